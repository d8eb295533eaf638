// Account deletion and the clean-up of a deleted account's local files.
//
// Once the service has accepted the deletion the account is signed out for
// good, and its files go. The program may stop half-way, so the paths to
// delete are first written to a marker file in "pending_account_cleanup";
// the marker goes only when every path is gone and the credentials are
// cleared, and retryPendingAccountCleanup finishes the work at a later start.
#include "account/session/SessionCoordinator.h"

#include "account/repositories/M4Repository.h"
#include "api/ApiClient.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "data/AppDatabase.h"
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

namespace norvash {

namespace {

// The writer and the retry both build the path from this name, so after a rename markers already
// on disk would not be found.
const QString kMarkerFolder = QStringLiteral("pending_account_cleanup");
const QString kMarkerSuffix = QStringLiteral(".json");

void printDeletionFailure(const QString &prefix, std::exception_ptr error)
{
    qCWarning(lcSession).noquote() << prefix + describeException(error);
}

// Adapts a deletion that gives a result to the transition chain, whose operations return nothing.
// The slot is shared, so it lives as long as either the waiting caller or the operation needs it.
QCoro::Task<> storeDeletion(QCoro::Task<AccountDeletionResult> task,
                            std::shared_ptr<std::optional<AccountDeletionResult>> slot)
{
    *slot = co_await task;
}

// "2026년 4월 3일 이후 영구 삭제돼요." for the local date of the purge.
QString deletionNotice(const QDateTime &purgeAfter)
{
    // The day depends on the computer's time zone: a purge at 16:00 UTC on 2 April is shown as 3
    // April at UTC+9.
    const QDate day = purgeAfter.toLocalTime().date();
    return QString::number(day.year()) + QStringLiteral("년 ") + QString::number(day.month()) + QStringLiteral("월 ")
        + QString::number(day.day()) + QStringLiteral("일 이후 영구 삭제돼요.");
}

// Joins as text only: ".." parts are kept, and an absolute name replaces the folder. The name may
// hold several parts, such as "audio/phone-relay".
QString joined(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

} // namespace

// The account a marker belongs to (the service's user id) and the paths to
// delete: texts, without duplicates, in order of first insertion.
struct SessionCoordinator::_AccountCleanupMarker {
    // Kept as the service gives it, because the retry compares it with the current user's id. It
    // is sanitized only where file names are built from it.
    QString accountId;
    QStringList paths;

    // The set starts with the paths already held, so repeats are dropped both against them and
    // within the new list: [a, b] plus [b, c, c] gives [a, b, c].
    void add(const QStringList &more)
    {
        QSet<QString> seen(paths.cbegin(), paths.cend());
        for (const QString &path : more) {
            if (!seen.contains(path)) {
                seen.insert(path);
                paths.append(path);
            }
        }
    }

    static _AccountCleanupMarker fromJson(const Json &value)
    {
        // find is called only on an object. The check below tests is_object first, so for any
        // other value neither iterator is dereferenced.
        const auto account = value.is_object() ? value.find("account_id") : value.end();
        const auto list = value.is_object() ? value.find("paths") : value.end();
        if (!value.is_object() || account == value.end() || !account->is_string() || list == value.end()
            || !list->is_array())
            throw FormatException(QStringLiteral("Invalid account cleanup marker"));
        _AccountCleanupMarker marker;
        marker.accountId = json::string(*account);
        QStringList texts;
        // Entries that are not texts are passed over instead of failing the whole marker: ["/a",
        // 5, "/b"] still gives two paths.
        for (const Json &item : *list)
            if (item.is_string())
                texts.append(json::string(item));
        marker.add(texts);
        return marker;
    }

    // Throws when the file cannot be opened, parsed or recognised. Each caller decides what that
    // means: the writer replaces such a marker, the retry logs it and leaves it in place.
    static _AccountCleanupMarker readFile(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Cannot read the marker: ") + file.errorString());
        return fromJson(json::parse(file.readAll()));
    }

    Json toJson() const
    {
        // Started as an explicit array so that a marker without paths is written as [], which
        // fromJson accepts.
        Json list = Json::array();
        for (const QString &path : paths)
            list.push_back(path.toStdString());
        Json object = Json::object();
        object["account_id"] = accountId.toStdString();
        object["paths"] = list;
        return object;
    }
};

// Where the clean-up may delete: the account's own places under the
// application-support directory, compared by canonical path with the last
// part not followed. A marker is a file on disk that anything could have
// written, so a path it names elsewhere is never touched.
struct SessionCoordinator::_CleanupPlaces {
    // Folders deleted with everything in them, and files under them.
    QStringList trees;
    // Folders whose direct files may go, one by one.
    QStringList fileFolders;
    // Single files (never a folder at that path).
    QSet<QString> files;

    // tree allows a path to be removed with its contents, fileOnly allows it only when it is not a
    // directory, and none makes _deleteCleanupPath skip it.
    enum class Access { none, tree, fileOnly };

    // Resolves symbolic links. Qt gives an empty text when the folder does not exist, and callers
    // treat that as "no such place".
    static QString canonical(const QString &folder)
    {
        return QFileInfo(folder).canonicalFilePath();
    }

    static _CleanupPlaces forAccount(const QString &supportDirectory, const QString &accountId)
    {
        // Must be canonical because accessFor compares these places as text with resolved paths.
        // When the support folder is missing, the places stay empty and every path gets
        // Access::none.
        const QString support = canonical(supportDirectory);
        _CleanupPlaces places;
        if (support.isEmpty())
            return places;
        const QString safeId = AppDatabase::sanitizeUserId(accountId);
        places.trees = {joined(support, QStringLiteral("audio/") + safeId),
                        joined(support, QStringLiteral("assets/") + safeId)};
        // Recordings relayed to the phone are kept in one folder for every account.
        places.fileFolders = {joined(support, QStringLiteral("audio/phone-relay"))};
        // The two side files are named after the main database file, as SQLite does with its
        // write-ahead log and shared memory. They are listed one by one because files are matched
        // by their exact path.
        const QString database = joined(support, AppDatabase::fileNameForUser(accountId));
        places.files = {joined(support, QStringLiteral("stt/voice/") + safeId + QStringLiteral(".f32")),
                        joined(support, QStringLiteral("stt/voice/") + safeId + QStringLiteral(".json")),
                        database, database + QStringLiteral("-wal"), database + QStringLiteral("-shm")};
        return places;
    }

    // The marker folder is not among the account's places, so removing a marker needs this
    // separate permission, which covers that one file. If the path cannot be resolved, it covers
    // nothing.
    static _CleanupPlaces forMarkerFile(const QString &markerPath)
    {
        _CleanupPlaces places;
        const QString resolved = resolve(markerPath);
        if (!resolved.isEmpty())
            places.files.insert(resolved);
        return places;
    }

    // The absolute path with its folder canonical and its last part as
    // given; empty for a relative path or a missing folder.
    static QString resolve(const QString &path)
    {
        // A relative path would depend on the working directory, so it resolves to nothing.
        if (path.isEmpty() || QDir::isRelativePath(path))
            return QString();
        // Cleaning removes ".." before any comparison: "/s/audio/u1/../u2/a.wav" becomes
        // "/s/audio/u2/a.wav" and so falls outside the tree of u1.
        const QFileInfo info(QDir::cleanPath(path));
        // Only the parent is resolved. A link as the last part is therefore judged by where it
        // lies, while a linked parent folder is judged by where it leads.
        const QString folder = canonical(info.absolutePath());
        const QString name = info.fileName();
        if (folder.isEmpty() || name.isEmpty() || name == QLatin1String("..") || name == QLatin1String("."))
            return QString();
        return joined(folder, name);
    }

    // The added slash keeps ids with a common beginning apart: the tree "/s/audio/u1" covers
    // "/s/audio/u1/a.wav" but not "/s/audio/u12/a.wav".
    Access accessFor(const QString &path) const
    {
        const QString resolved = resolve(path);
        if (resolved.isEmpty())
            return Access::none;
        for (const QString &tree : trees)
            if (resolved == tree || resolved.startsWith(tree + u'/'))
                return Access::tree;
        if (files.contains(resolved))
            return Access::fileOnly;
        // Comparing the direct parent admits "audio/phone-relay/a.wav", but neither a file one
        // folder deeper nor the phone-relay folder itself.
        const QString folder = QFileInfo(resolved).path();
        for (const QString &fileFolder : fileFolders)
            if (folder == fileFolder)
                return Access::fileOnly;
        return Access::none;
    }
};

QString SessionCoordinator::_supportDirectory() const
{
    QString directory = m_options.supportDirectory;
    if (directory.isEmpty())
        directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An empty folder must not be returned: joining names onto it would give paths relative to the
    // working directory.
    if (directory.isEmpty())
        throw StateException(QStringLiteral("The application-support directory is unknown"));
    return directory;
}

QString SessionCoordinator::_attachmentCacheSupport() const
{
    // An unknown directory is logged and becomes an empty text, so the cache step still runs in
    // the middle of a deletion.
    try {
        return _supportDirectory();
    } catch (...) {
        printDeletionFailure(QStringLiteral("Attachment cache cleanup failed: "), std::current_exception());
    }
    return QString();
}

QCoro::Task<AccountDeletionResult> SessionCoordinator::deleteAccount(QString password)
{
    auto slot = std::make_shared<std::optional<AccountDeletionResult>>();
    auto transition = _serializeAuthTransition([this, password, slot](quint64 g) {
        return storeDeletion(_deleteAccountNow(password, g), slot);
    });
    co_await transition;
    // The transition can end without an error and without storeDeletion having filled the slot.
    // There is then no result to return, so the caller gets an exception.
    if (!*slot)
        throw StateException(QStringLiteral("Authentication transition expired."));
    co_return std::move(**slot);
}

QCoro::Task<AccountDeletionResult> SessionCoordinator::_deleteAccountNow(QString password, quint64 g)
{
    // A copy, because m_scope is reset below while the teardown still needs the scope.
    std::optional<AccountScope> taken = m_scope;
    // Checked before the service is called, so a missing scope or database stops the deletion
    // while the account still exists.
    if (!taken || taken->userId().isEmpty() || !taken->sharedDatabase() || m_status != SessionStatus::signedIn)
        throw StateException(QStringLiteral("Account storage is unavailable."));
    const QString userId = taken->userId();
    const std::shared_ptr<AppDatabase> database = taken->sharedDatabase();

    _AccountCleanupMarker marker;
    marker.accountId = userId;
    // These tables are read now because the database is torn down and its file deleted further on.
    // Their rows can name files in the relay folder, which the fixed list in _deleteAccountFiles
    // does not contain.
    const std::pair<QString, QString> pathColumns[] = {
        {QStringLiteral("recording_outbox_rows"), QStringLiteral("file_path")},
        {QStringLiteral("asset_outbox_rows"), QStringLiteral("local_path")},
    };
    for (const auto &[table, column] : pathColumns) {
        // Each table has its own try: a failed read loses only that table's paths, and the
        // account's fixed folders are still deleted.
        try {
            auto select = database->selectRows(QString(u"SELECT " + column + u" FROM " + table));
            const QList<SqlRow> rows = co_await select;
            QStringList paths;
            for (const SqlRow &row : rows)
                if (!row.isNull(column) && !row.text(column).isEmpty())
                    paths.append(row.text(column));
            marker.add(paths);
        } catch (...) {
            printDeletionFailure(QString(u"Deleted-account " + table + u" path collection failed: "), std::current_exception());
        }
    }

    // A refusal (a wrong password, no connection) leaves everything as it was.
    auto call = m_client.deleteAccount(password);
    // The point of no return. An exception here leaves the method with only local variables
    // changed; the clean-up steps after it log their failures and go on.
    AccountDeletionResult result = co_await call;

    // Both members change before the next wait, so other code running meanwhile does not find the
    // deleted account's scope installed.
    m_scope.reset();
    m_status = SessionStatus::signedOut;

    // Written before the first local deletion, so that a stop at any later step leaves a list to
    // continue from.
    auto writing = _writeAccountCleanupMarker(marker);
    const std::optional<QString> markerFile = co_await writing;
    // A newer transition suppresses only the notice and the signal. The clean-up below runs in
    // either case.
    if (_isCurrent(g)) {
        m_accountDeletionNotice = deletionNotice(result.purgeAfter);
        _notify();
    }

    auto credentials = _attemptAccountCleanup(QStringLiteral("Deleted-account credential cleanup failed"),
                                              [this] { return _clearDeletedAccountCredentials(); });
    const bool credentialsCleared = co_await credentials;
    // The teardown has to come before the file deletion, since the database file is among the
    // paths. Its own result is not used: a file that stays behind shows up in filesGone.
    auto scope = _attemptAccountCleanup(QStringLiteral("Deleted-account scope cleanup failed"),
                                        [this, taken]() mutable { return _teardownScope(std::move(taken), m_clock); });
    co_await scope;
    // A failure here is only logged and does not keep the marker. The support folder is looked up
    // when the lambda is created, not when it runs.
    auto cache = _attemptAccountCleanup(QStringLiteral("Deleted-account attachment cache cleanup failed"),
                                        [support = _attachmentCacheSupport()]() -> QCoro::Task<> {
                                            M4Repository::clearAttachmentCache(support);
                                            co_return;
                                        });
    co_await cache;
    auto files = _deleteAccountFiles(marker);
    const bool filesGone = co_await files;

    // If, say, the database file could not be removed, filesGone is false and the marker stays for
    // the retry.
    if (credentialsCleared && filesGone && markerFile) {
        const _CleanupPlaces markerPlace = _CleanupPlaces::forMarkerFile(*markerFile);
        auto removing = _deleteCleanupPath(*markerFile, markerPlace);
        co_await removing;
    }
    if (_isCurrent(g))
        _notify();
    co_return result;
}

QCoro::Task<std::optional<QString>> SessionCoordinator::_writeAccountCleanupMarker(const _AccountCleanupMarker &marker)
{
    try {
        const QString folder = joined(_supportDirectory(), kMarkerFolder);
        privatefiles::ensureFolder(folder);
        const QString file = joined(folder, AppDatabase::sanitizeUserId(marker.accountId) + kMarkerSuffix);

        // Paths left over from an earlier attempt are kept: an old marker with [a] and a new one
        // with [b] are saved as [a, b].
        _AccountCleanupMarker merged;
        merged.accountId = marker.accountId;
        if (QFileInfo::exists(file)) {
            // An unreadable earlier marker is replaced by this one.
            try {
                merged.add(_AccountCleanupMarker::readFile(file).paths);
            } catch (...) {
            }
        }
        merged.add(marker.paths);

        // QSaveFile writes to a temporary file and replaces the marker only at commit. A failure
        // on the way leaves an earlier marker as it was.
        QSaveFile save(file);
        // Narrowed before anything is written; the rename keeps the mode.
        if (!save.open(QIODevice::WriteOnly) || !save.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw Exception(save.errorString());
        const QByteArray bytes = json::dump(merged.toJson());
        if (save.write(bytes) != bytes.size())
            throw Exception(save.errorString());
        if (!save.commit())
            throw Exception(save.errorString());
        co_return file;
    } catch (...) {
        // The service has already deleted the account, so a failed write gives no file name
        // instead of an exception, and the caller carries on with the clean-up.
        printDeletionFailure(QStringLiteral("Deleted-account cleanup marker write failed: "), std::current_exception());
    }
    co_return std::nullopt;
}

// The marker is taken by reference, so the caller must keep it alive until the task ends; both
// callers hold it in their own frame across the wait.
QCoro::Task<bool> SessionCoordinator::_deleteAccountFiles(const _AccountCleanupMarker &marker)
{
    QString support;
    try {
        support = _supportDirectory();
    } catch (...) {
        printDeletionFailure(QStringLiteral("Deleted-account support directory lookup failed: "), std::current_exception());
        co_return false;
    }
    const QString safeId = AppDatabase::sanitizeUserId(marker.accountId);
    const QString database = joined(support, AppDatabase::fileNameForUser(marker.accountId));
    _AccountCleanupMarker all = marker;
    // The fixed places are added whatever the marker lists, so even one with no paths removes the
    // account's folders, voice profile and database.
    all.add({joined(support, QStringLiteral("audio/") + safeId),
             joined(support, QStringLiteral("assets/") + safeId),
             joined(support, QStringLiteral("stt/voice/") + safeId + QStringLiteral(".f32")),
             joined(support, QStringLiteral("stt/voice/") + safeId + QStringLiteral(".json")),
             database,
             database + QStringLiteral("-wal"),
             database + QStringLiteral("-shm")});

    const _CleanupPlaces places = _CleanupPlaces::forAccount(support, marker.accountId);
    bool everyPathGone = true;
    // The list says what should go, places what may go. A failure does not end the loop, so one
    // stuck file does not keep the rest on disk.
    for (const QString &path : std::as_const(all.paths)) {
        auto deleting = _deleteCleanupPath(path, places);
        if (!co_await deleting)
            everyPathGone = false;
    }
    co_return everyPathGone;
}

QCoro::Task<bool> SessionCoordinator::_deleteCleanupPath(QString path, const _CleanupPlaces &places)
{
    try {
        const AccountCleanupFileSystem files = _cleanupFiles();
        const AccountCleanupFileSystem::Kind kind = files.lookUp(path);
        // Tested before the access check, so a path that is already gone counts as done without a
        // warning, even when its parent folder no longer exists.
        if (kind == AccountCleanupFileSystem::Kind::missing)
            co_return true;
        const _CleanupPlaces::Access access = places.accessFor(path);
        // A directory needs tree access: a folder found at "stt/voice/u1.json", where a file is
        // expected, is skipped and not emptied.
        if (access == _CleanupPlaces::Access::none
            || (kind == AccountCleanupFileSystem::Kind::directory && access != _CleanupPlaces::Access::tree)) {
            // Counts as done: a path that is not the account's never keeps a marker alive.
            qCWarning(lcSession).noquote() << QStringLiteral("Deleted-account path outside the account's folders skipped: ")
                    + path;
            co_return true;
        }
        if (kind == AccountCleanupFileSystem::Kind::directory)
            files.removeTree(path);
        else
            files.removeEntry(path);
        // Success is judged by looking the path up again, so an entry that survives the removal is
        // reported as not gone.
        co_return files.lookUp(path) == AccountCleanupFileSystem::Kind::missing;
    } catch (...) {
        printDeletionFailure(QString(u"Deleted-account path cleanup failed for " + path + u": "), std::current_exception());
    }
    co_return false;
}

// Turns an exception into a log line and false. The step is held by value, so the captures of a
// coroutine lambda stay alive in this frame until its task has finished.
QCoro::Task<bool> SessionCoordinator::_attemptAccountCleanup(QString label, std::function<QCoro::Task<>()> step)
{
    try {
        auto running = step();
        co_await running;
        co_return true;
    } catch (...) {
        printDeletionFailure(label + QStringLiteral(": "), std::current_exception());
    }
    co_return false;
}

QCoro::Task<> SessionCoordinator::_clearDeletedAccountCredentials()
{
    // The failure is stored because C++ does not allow co_await inside a catch block, and the
    // rollback has to be awaited.
    std::exception_ptr logoutFailure;
    try {
        auto logout = m_client.logout();
        co_await logout;
    } catch (...) {
        logoutFailure = std::current_exception();
    }
    // The rollback runs whatever the logout gave; its own failure comes first.
    auto rollback = m_client.rollbackLogin();
    co_await rollback;
    // A failed logout still fails the step after a successful rollback, so the caller sees the
    // credentials as not cleared and keeps the marker.
    if (logoutFailure)
        std::rethrow_exception(logoutFailure);
}

QCoro::Task<> SessionCoordinator::retryPendingAccountCleanup(std::optional<QString> currentUserId)
{
    // The coordinator may be destroyed while a step waits; the rest is then
    // left to the next start.
    QPointer<SessionCoordinator> self(this);
    QString support;
    try {
        support = _supportDirectory();
    } catch (...) {
        printDeletionFailure(QStringLiteral("Pending account cleanup lookup failed: "), std::current_exception());
        co_return;
    }
    const QString folder = joined(support, kMarkerFolder);
    const AccountCleanupFileSystem files = _cleanupFiles();
    try {
        const AccountCleanupFileSystem::Kind kind = files.lookUp(folder);
        // Without a marker folder nothing is pending, and the method ends before it touches any
        // credentials.
        if (kind == AccountCleanupFileSystem::Kind::missing)
            co_return;
        if (kind != AccountCleanupFileSystem::Kind::directory)
            throw Exception(folder + QStringLiteral(" is not a folder"));
    } catch (...) {
        printDeletionFailure(QStringLiteral("Pending account cleanup directory check failed: "), std::current_exception());
        co_return;
    }

    // With a user signed in, the stored credentials are that user's and must not be rolled back,
    // so this stays true. With no user, a failed rollback leaves every marker for a later start.
    bool credentialsCleared = true;
    if (!currentUserId) {
        auto rollback = _attemptAccountCleanup(QStringLiteral("Pending deleted-account credential cleanup failed"),
                                               [this] { return m_client.rollbackLogin(); });
        credentialsCleared = co_await rollback;
        if (!self)
            co_return;
    }

    // The list is taken once before the loop, which itself removes markers from the folder.
    QList<AccountCleanupFileSystem::Entry> entries;
    try {
        entries = files.listFolder(folder);
    } catch (...) {
        printDeletionFailure(QStringLiteral("Pending account cleanup scan failed: "), std::current_exception());
        co_return;
    }
    for (const AccountCleanupFileSystem::Entry &entry : std::as_const(entries)) {
        if (!self)
            co_return;
        if (!entry.isFile || !entry.path.endsWith(kMarkerSuffix))
            continue;
        // The try is inside the loop so that an unreadable marker is logged and the next ones are
        // still handled.
        try {
            const _AccountCleanupMarker marker = _AccountCleanupMarker::readFile(entry.path);
            const _CleanupPlaces markerPlace = _CleanupPlaces::forMarkerFile(entry.path);
            // With u1 signed in and markers for u1 and u2, the first marker is dropped and its
            // files kept, while the files of u2 are deleted.
            if (currentUserId && marker.accountId == *currentUserId) {
                // The account is signed in again on this computer: its files stay.
                auto removing = _deleteCleanupPath(entry.path, markerPlace);
                co_await removing;
            } else if (credentialsCleared) {
                auto deleting = _deleteAccountFiles(marker);
                // The marker goes last. If any path remains, it stays and the whole list is tried
                // again; paths already gone then count as done.
                if (co_await deleting) {
                    auto removing = _deleteCleanupPath(entry.path, markerPlace);
                    co_await removing;
                }
            }
        } catch (...) {
            printDeletionFailure(QString(u"Pending account cleanup failed for " + entry.path + u": "), std::current_exception());
        }
    }
}

} // namespace norvash
