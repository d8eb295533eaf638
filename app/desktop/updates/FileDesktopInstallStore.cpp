/*
 * Keeps one JSON object in memory and on disk. The first access loads the file through _object,
 * and later reads are answered from memory. A write is queued by _writeKey, which copies the
 * object, replaces one key, saves the copy and only then makes it the remembered object. The state
 * sits behind a shared pointer that queued writes hold as well.
 */
#include "desktop/updates/FileDesktopInstallStore.h"

#include "core/Errors.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>

#include <algorithm>

namespace norvash {

namespace {

Q_LOGGING_CATEGORY(lcInstallStore, "norvash.desktop.install")

constexpr const char *notifiedKey = "notified_update_versions";

} // namespace

struct FileDesktopInstallStore::State {
    FolderProvider folder;
    std::optional<Json> object;

    // The folder provider is asked on every call, so its answer must stay the same for reads and
    // writes to meet in one file.
    QString path() const { return QDir(folder()).filePath(fileName); }
};

FileDesktopInstallStore::FileDesktopInstallStore(FolderProvider applicationSupport)
    : m_state(std::make_shared<State>(State{std::move(applicationSupport), std::nullopt}))
{
}

FileDesktopInstallStore::~FileDesktopInstallStore() = default;

const Json &FileDesktopInstallStore::_object(State &state)
{
    if (state.object)
        return *state.object;
    // Whatever cannot be read counts as a new installation's empty object.
    state.object = Json::object();
    // The empty object is already in place, so every early return or caught exception below leaves
    // it there, and this store does not try the file again.
    try {
        QFile file(state.path());
        if (!file.exists())
            return *state.object;
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcInstallStore).noquote() << "Cannot read" << file.fileName() << ":" << file.errorString();
            return *state.object;
        }
        std::optional<Json> decoded = json::tryParse(file.readAll());
        if (decoded && decoded->is_object())
            state.object = std::move(*decoded);
        else
            qCWarning(lcInstallStore).noquote() << file.fileName() << "holds no JSON object; read as empty";
    } catch (const std::exception &error) {
        qCWarning(lcInstallStore).noquote() << "Cannot read the install store:" << error.what();
    }
    return *state.object;
}

QCoro::Task<QSet<QString>> FileDesktopInstallStore::notifiedUpdateVersions()
{
    const Json &object = _object(*m_state);
    QSet<QString> versions;
    const auto it = object.find(notifiedKey);
    // A missing key and an explicit null both mean that nothing has been announced yet.
    if (it == object.end() || it->is_null())
        co_return versions;
    if (!it->is_array())
        throw FormatException(QStringLiteral("The install store's announced versions are not a list"));
    // An item that is not a string is taken as its JSON text and does not make the whole list
    // fail.
    for (const Json &item : *it)
        versions.insert(item.is_string() ? json::toQString(item.get<std::string>()) : json::dumpString(item));
    co_return versions;
}

QCoro::Task<> FileDesktopInstallStore::setNotifiedUpdateVersions(QSet<QString> versions)
{
    // A QSet has no fixed iteration order; sorting makes equal sets produce the same list in the
    // file.
    QStringList sorted(versions.begin(), versions.end());
    std::sort(sorted.begin(), sorted.end());
    Json list = Json::array();
    for (const QString &version : sorted)
        list.push_back(json::from(version));
    auto writing = _writeKey(notifiedKey, std::move(list));
    co_await writing;
}

QCoro::Task<> FileDesktopInstallStore::_writeKey(std::string key, Json value)
{
    // The task captures the shared state and not this, so the state lives as long as the queued
    // task needs it.
    const std::shared_ptr<State> state = m_state;
    auto queued = m_writes.run([state, key = std::move(key), value = std::move(value)]() -> QCoro::Task<> {
        // The copy is made when the task's turn comes, not when it was queued, so it contains what
        // earlier writes stored. Changing the remembered object directly would leave it altered if
        // a step below threw.
        Json next = _object(*state);
        next[key] = value;
        const QByteArray bytes = json::dump(next);
        const QString path = state->path();
        // QSaveFile does not create missing folders, so the folder has to exist before the file is
        // opened.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw StateException(QStringLiteral("Cannot create the folder of %1").arg(path));
        // QSaveFile writes to a temporary file that replaces the real one at commit(). Throwing
        // before that leaves the previous file as it was.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw StateException(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
        // Only what reached the disk is remembered, so a version whose
        // announcement was not written is announced again.
        state->object = std::move(next);
        co_return;
    });
    co_await queued;
}

} // namespace norvash
