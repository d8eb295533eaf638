/*
 * Takes attachments into a per-account folder, stores each as a database row and carries that row
 * from queued through uploading to done or failed. Enqueueing copies or converts the file, inserts
 * the row and starts a background reconcile. A reconcile reads the row afresh, runs a sync pass
 * and uploads once the parent record is synced. Temporary failures put the row back to queued and
 * arm a retry timer, so progress rests on the stored state and interrupted rows can be picked up
 * again. The set of running ids and the timer table keep runs of the same attachment from
 * overlapping.
 */
#include "account/outbox/AssetOutboxService.h"

#include "account/outbox/NativeAssetBridge.h"
#include "account/outbox/OutboxReconcile.h"
#include "account/repositories/LocalMirrorRow.h"
#include "account/repositories/M2Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncPass.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/UploadSource.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>

Q_LOGGING_CATEGORY(lcAssets, "norvash.assets")

namespace norvash {

namespace {

using AssetColumns = AssetOutboxRowsCompanion;

const QString kChecksumMismatch = QStringLiteral("checksum_mismatch");
const QString kUploadFailed = QStringLiteral("upload_failed");

// The service's refusal behind a failure, or none for anything else.
std::optional<ApiException> assetApiErrorOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
}

// The extension of a file name from its last dot, lower-cased and with the
// dot; empty when there is none.
QString extensionOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == fileName.size() - 1)
        return {};
    return fileName.mid(dot).toLower();
}

// A state text that cannot be parsed is treated like a final one, so such a row is left as it is
// and not uploaded.
bool isTerminalOrUnknown(const QString &state)
{
    const auto parsed = parseAssetOutboxState(state);
    return !parsed || *parsed == AssetOutboxState::done || *parsed == AssetOutboxState::failed;
}

} // namespace

QString assetOutboxStateName(AssetOutboxState state)
{
    switch (state) {
    case AssetOutboxState::queued:
        return QStringLiteral("queued");
    case AssetOutboxState::uploading:
        return QStringLiteral("uploading");
    case AssetOutboxState::done:
        return QStringLiteral("done");
    case AssetOutboxState::failed:
        return QStringLiteral("failed");
    }
    // Reached only by a value outside the enumeration, since the switch returns for each named
    // state.
    return QStringLiteral("queued");
}

std::optional<AssetOutboxState> parseAssetOutboxState(const QString &name)
{
    // Parsing goes through assetOutboxStateName, so both directions share one spelling. A new
    // state has to be added to this list too, or its rows would read as unknown and never be
    // reconciled.
    for (AssetOutboxState state : {AssetOutboxState::queued, AssetOutboxState::uploading, AssetOutboxState::done,
                                   AssetOutboxState::failed}) {
        if (assetOutboxStateName(state) == name)
            return state;
    }
    return std::nullopt;
}

// The clock is a reference taken from m_deps, so m_deps must stay declared before m_clock in the
// class. Either the given clock or the repository set must outlive the service.
AssetOutboxService::AssetOutboxService(AssetOutboxDependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_clock(m_deps.clock ? *m_deps.clock : m_deps.repositories->clock())
{
    // Built only when no loader was given; _loadCatalog tests the same condition before it uses
    // the repository.
    if (!m_deps.loadCatalogConfig)
        m_catalogRepository = std::make_unique<M2Repository>(*m_deps.client, m_deps.database, *m_deps.repositories,
                                                             m_deps.syncEngine);
    if (!m_deps.bridge)
        m_deps.bridge = std::make_shared<NativeAssetBridge>(QStringList{_assetsDirectory()});
    if (!m_deps.copyFile)
        m_deps.copyFile = [](QString source, QString target, qint64 maxBytes) {
            return copyAssetFileWithDigest(std::move(source), std::move(target), maxBytes);
        };
}

// Covers an outbox destroyed without dispose(); after dispose() the table is already empty.
AssetOutboxService::~AssetOutboxService()
{
    for (const auto &timer : std::as_const(m_retryTimers))
        timer->stop();
}

QString AssetOutboxService::_assetsDirectory() const
{
    // For the support directory /data and the account u@1 this gives /data/assets/u_1.
    return QDir::cleanPath(QDir(m_deps.database->supportDirectory()).filePath(
        QStringLiteral("assets/") + AppDatabase::sanitizeUserId(m_deps.accountId)));
}

void AssetOutboxService::dispose()
{
    if (m_disposed)
        return;
    // Set before the timers stop. A reconcile already under way is not cancelled: it may still
    // write its row, but the flag keeps it from arming a new timer or notifying anyone.
    m_disposed = true;
    for (const auto &timer : std::as_const(m_retryTimers))
        timer->stop();
    m_retryTimers.clear();
    disconnect(this, &AssetOutboxService::changed, nullptr, nullptr);
}

void AssetOutboxService::notifyListeners()
{
    if (!m_disposed)
        Q_EMIT changed();
}

// --- enqueue ------------------------------------------------------------------

QCoro::Task<std::optional<CatalogConfig>> AssetOutboxService::_loadCatalog()
{
    if (m_deps.loadCatalogConfig) {
        auto load = m_deps.loadCatalogConfig();
        co_return co_await load;
    }
    auto load = m_catalogRepository->loadCatalogConfig(true);
    co_return co_await load;
}

QCoro::Task<QString> AssetOutboxService::enqueue(QString contentType, QString kind, int ord, QString originalFilename,
                                                 QString recordId, QString sourcePath)
{
    // Held in this coroutine's frame until _enqueue has finished. It is null when the outbox is
    // not owned by a shared_ptr, and then the owner must keep it alive.
    const auto keepAlive = _keepAlive();
    auto run = _enqueue(std::move(contentType), std::move(kind), ord, std::move(originalFilename),
                        std::move(recordId), std::move(sourcePath));
    co_return co_await run;
}

QCoro::Task<QString> AssetOutboxService::_enqueue(QString contentType, QString kind, int ord,
                                                  QString originalFilename, QString recordId, QString sourcePath)
{
    auto load = _loadCatalog();
    const std::optional<CatalogConfig> catalog = co_await load;
    // Without both the list of types and the size limit nothing can be judged, so the file is
    // refused before the disk is touched.
    if (!catalog || !catalog->importAllowedTypes || !catalog->importMaxFileMb)
        throw AssetPolicyException::configMissing();
    const qint64 maxFileMb = *catalog->importMaxFileMb;
    // A policy of 10 MB gives 10 * 1048576 = 10485760 bytes; a file of exactly that size is
    // accepted.
    const qint64 limit = maxFileMb * bytesPerMb;

    const QString id = m_deps.repositories->newUuid();
    const QFileInfo source(sourcePath);
    if (sourcePath.isEmpty() || !source.isFile())
        throw AssetPolicyException::sourceMissing();
    // An early refusal that spares the copy. The source can still grow afterwards, so the limit is
    // passed to the copy or conversion and checked again on the result.
    if (source.size() > limit)
        throw AssetPolicyException::fileTooLarge(maxFileMb);

    const QString folder = _assetsDirectory();
    try {
        privatefiles::ensureFolder(folder);
    } catch (const PrivateFileException &error) {
        // Translated so that callers meet the same exception type for an unusable folder as for a
        // copy that cannot be written.
        throw AssetFileException(QStringLiteral("Cannot use the managed folder: %1").arg(error.message()));
    }

    const QString extension = extensionOf(originalFilename);
    // Decided by the original file name alone; a HEIC content type with another extension takes
    // the plain copy path.
    const bool heic = extension == QLatin1String(".heic") || extension == QLatin1String(".heif");
    QString mediaType;
    // The extension wins over the claimed content type, so a name ending in .pdf is taken as the
    // type the policy gives for pdf. Next comes the policy's canonical form of the claimed type,
    // then that type in lower case. The emptiness test ignores a match for a name without an
    // extension.
    if (auto byExtension = catalog->importMimeForExtension(extension.mid(1)); byExtension && !extension.isEmpty())
        mediaType = *byExtension;
    else if (auto canonical = catalog->canonicalImportMime(contentType))
        mediaType = *canonical;
    else
        mediaType = contentType.toLower();

    QString target;
    AssetFileDigest digest;
    if (heic) {
        target = QDir(folder).filePath(id + QStringLiteral(".jpg"));
        mediaType = QStringLiteral("image/jpeg");
        bool converted = false;
        try {
            auto convert = m_deps.bridge->convertHeicToJpeg(sourcePath, target, limit, heicMaxPixelSize);
            co_await convert;
            // Success is judged by the file being there, not by the call returning. An exception
            // and a missing result therefore end in the same refusal.
            converted = QFileInfo(target).isFile();
        } catch (...) {
            converted = false;
        }
        if (!converted) {
            _deleteBestEffort(target);
            throw AssetPolicyException::conversionFailed();
        }
        // The row will carry image/jpeg, so it is JPEG that the policy has to allow, whatever it
        // says about HEIC.
        if (!catalog->isImportMimeAllowed(mediaType)) {
            _deleteBestEffort(target);
            throw AssetPolicyException::typeNotAllowed();
        }
        if (QFileInfo(target).size() > limit) {
            _deleteBestEffort(target);
            throw AssetPolicyException::fileTooLarge(maxFileMb);
        }
        try {
            // Digest and size are taken from the converted JPEG, because those are the bytes that
            // get uploaded.
            auto read = assetFileDigest(target);
            digest = co_await read;
        } catch (...) {
            _deleteBestEffort(target);
            throw;
        }
    } else {
        // A refused type is refused before anything is copied.
        if (!catalog->isImportMimeAllowed(mediaType))
            throw AssetPolicyException::typeNotAllowed();
        // The name is the new id plus a checked extension, so two attachments with the same
        // original name do not collide.
        target = QDir(folder).filePath(id + _managedExtension(*catalog, mediaType, extension));
        AssetCopyOutcome outcome;
        try {
            auto copy = m_deps.copyFile(sourcePath, target, limit);
            outcome = co_await copy;
        } catch (...) {
            // Whatever the copy left half-written goes before the failure does.
            _deleteBestEffort(target);
            throw;
        }
        switch (outcome.kind) {
        case AssetCopyOutcome::Kind::copied:
            break;
        case AssetCopyOutcome::Kind::sourceUnreadable:
            _deleteBestEffort(target);
            throw AssetPolicyException::sourceMissing();
        case AssetCopyOutcome::Kind::tooLarge:
            _deleteBestEffort(target);
            throw AssetPolicyException::fileTooLarge(maxFileMb);
        }
        digest = outcome.digest;
        // The copy function can be supplied from outside, so the size it reports is held to the
        // limit here as well.
        if (digest.sizeBytes > limit) {
            _deleteBestEffort(target);
            throw AssetPolicyException::fileTooLarge(maxFileMb);
        }
    }

    try {
        // The row is inserted only once the managed file is complete, so a stored row points at a
        // finished copy. If the insert fails, the file is deleted, as no row would ever refer to
        // it.
        AssetColumns row;
        row.id = id;
        row.recordId = recordId;
        row.kind = kind;
        row.localPath = target;
        row.sha256 = digest.sha256;
        row.sizeBytes = digest.sizeBytes;
        row.contentType = mediaType;
        row.originalFilename = originalFilename;
        row.ord = qint64(ord);
        row.state = assetOutboxStateName(AssetOutboxState::queued);
        row.createdAt = m_clock.now().toUTC();
        auto insert = AssetOutboxRows::insert(m_deps.database->assetOutboxRows, std::move(row));
        co_await insert;
    } catch (...) {
        _deleteBestEffort(target);
        throw;
    }
    notifyListeners();
    // The upload is not awaited: the caller gets the id as soon as the row is stored, and later
    // progress shows through `changed`.
    _reconcileUnawaited(id);
    co_return id;
}

QString AssetOutboxService::_managedExtension(const CatalogConfig &catalog, const QString &contentType,
                                              const QString &originalExtension)
{
    // The teacher's extension stays only where the policy lists it for the
    // type the file was taken as; a program claimed to be a PDF is stored as
    // ".pdf" and never started by opening it. A name without one is ".bin".
    if (originalExtension.isEmpty())
        return QStringLiteral(".bin");
    if (catalog.importAllowedTypes) {
        for (const FileTypePolicy &policy : *catalog.importAllowedTypes) {
            if (!policy.matchesMime(contentType))
                continue;
            // The policy lists extensions without the dot. For a PDF type listing only pdf, ".pdf"
            // is kept, while ".exe" falls to the next test and becomes ".pdf".
            if (policy.extensions().contains(originalExtension.mid(1)))
                return originalExtension;
            if (!policy.extensions().isEmpty())
                return QLatin1Char('.') + policy.extensions().first();
            // The first policy that matches the type decides. If it lists no extensions, later
            // ones are not asked and the file is stored as ".bin".
            break;
        }
    }
    return QStringLiteral(".bin");
}

void AssetOutboxService::_deleteBestEffort(const QString &path)
{
    // Called while another failure is being handled, so nothing may escape from here and replace
    // the original error.
    try {
        const QFileInfo info(path);
        // exists() follows links and is false for a link whose target is gone; the second test
        // lets such a link be removed too.
        if (info.exists() || info.isSymLink())
            QFile::remove(path);
    } catch (...) {
    }
}

// --- reads and clean-up -------------------------------------------------------

QCoro::Task<QList<AssetOutboxRow>> AssetOutboxService::forRecord(QString recordId)
{
    const auto keepAlive = _keepAlive();
    auto select = AssetOutboxRows::select(m_deps.database->assetOutboxRows,
                                          SqlWhere{QStringLiteral("\"record_id\" = ?"), {recordId}},
                                          QStringLiteral("\"ord\" ASC"));
    co_return co_await select;
}

QCoro::Task<std::optional<AssetOutboxRow>> AssetOutboxService::_get(QString id)
{
    auto select = AssetOutboxRows::select(m_deps.database->assetOutboxRows, SqlWhere{QStringLiteral("\"id\" = ?"), {id}});
    const QList<AssetOutboxRow> rows = co_await select;
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first();
}

QString AssetOutboxService::_pathKey(const QString &path)
{
    const QFileInfo info(path);
    // The canonical path is empty when the file does not exist. The cleaned absolute path stands
    // in then, so a row whose file is gone still gets a key.
    QString key = info.canonicalFilePath();
    if (key.isEmpty())
        key = QDir::cleanPath(info.absoluteFilePath());
#ifdef Q_OS_WIN
    key = key.toCaseFolded();
#endif
    return key;
}

QCoro::Task<int> AssetOutboxService::garbageCollectManagedFiles()
{
    const auto keepAlive = _keepAlive();
    const QString folder = _assetsDirectory();
    if (!QFileInfo(folder).isDir())
        co_return 0;
    // With the clock at 12:00:00 the threshold is 11:50:00, so a file changed at 11:55 stays.
    // enqueue writes the file before its row, and this margin keeps a fresh copy from being taken
    // for an orphan in between.
    const QDateTime threshold = m_clock.now().addSecs(-cleanupAgeSeconds);
    auto select = m_deps.database->selectRows(QStringLiteral("SELECT \"local_path\" FROM \"asset_outbox_rows\""));
    const QList<SqlRow> rows = co_await select;
    // Rows in every state count, so the files of done and failed attachments are kept for as long
    // as their rows exist.
    QSet<QString> referenced;
    for (const SqlRow &row : rows)
        referenced.insert(_pathKey(row.text(QStringLiteral("local_path"))));

    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    int deleted = 0;
    for (const QFileInfo &entry : entries) {
        try {
            // isFile() follows links, so links are ruled out first; folders are skipped as well.
            if (entry.isSymLink() || !entry.isFile())
                continue;
            if (referenced.contains(_pathKey(entry.absoluteFilePath())))
                continue;
            if (entry.lastModified() > threshold)
                continue;
            if (QFile::remove(entry.absoluteFilePath()))
                ++deleted;
        } catch (...) {
            // One file never stops the clean-up.
        }
    }
    co_return deleted;
}

// --- reconcile ----------------------------------------------------------------

QCoro::Task<> AssetOutboxService::reconcileAll()
{
    const auto keepAlive = _keepAlive();
    // Uploading rows are included because a run cut short, for example by quitting, leaves its row
    // in that state with no timer to resume it.
    auto select = AssetOutboxRows::select(
        m_deps.database->assetOutboxRows,
        SqlWhere{QStringLiteral("\"state\" IN (?, ?)"),
                 {assetOutboxStateName(AssetOutboxState::queued), assetOutboxStateName(AssetOutboxState::uploading)}});
    const QList<AssetOutboxRow> rows = co_await select;
    std::vector<QCoro::Task<>> runs;
    runs.reserve(size_t(rows.size()));
    // A QCoro task starts running when it is called, so this loop already starts the reconciles
    // and whenAll only waits for them.
    for (const AssetOutboxRow &row : rows)
        runs.push_back(reconcile(row.id));
    auto all = whenAll(std::move(runs));
    co_await all;
}

QCoro::Task<> AssetOutboxService::reconcile(QString id)
{
    if (m_disposed)
        co_return;
    const auto keepAlive = _keepAlive();
    // A second request returns at once as if finished; it neither waits for the running one nor is
    // repeated after it.
    if (m_reconcilingIds.contains(id))
        co_return;
    // There is no co_await between the test and this insert, so on the one UI thread no other run
    // can slip in.
    m_reconcilingIds.insert(id);
    std::exception_ptr failure;
    try {
        auto steps = _reconcileSteps(id);
        co_await steps;
    } catch (...) {
        failure = std::current_exception();
    }
    // Must happen on success and failure alike, which is why the exception is held back until
    // here. An id left in the set would block its attachment for the life of the outbox.
    m_reconcilingIds.remove(id);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AssetOutboxService::_reconcileSteps(QString id)
{
    // This run takes the place of the pending retry. The entry must go, because _scheduleRetry
    // arms nothing while one exists for the id.
    if (const auto timer = m_retryTimers.take(id))
        timer->stop();
    auto read = _get(id);
    const std::optional<AssetOutboxRow> row = co_await read;
    // The row is read afresh on each run, so a late timer or repeated request for a removed or
    // finished attachment ends here.
    if (!row || isTerminalOrUnknown(row->state))
        co_return;
    // While the engine is down no request is made, yet the run counts as an attempt and so
    // lengthens the next delay.
    switch (_syncStatus()) {
    case SyncStatus::offline:
    case SyncStatus::initialSyncFailed:
    case SyncStatus::error:
    case SyncStatus::stopped: {
        auto temporary = _temporary(*row, QStringLiteral("offline"));
        co_await temporary;
        co_return;
    }
    case SyncStatus::idle:
    case SyncStatus::syncing:
        break;
    }
    // Gives the record's pending changes a chance to reach the service; the record must therefore
    // be read after this pass, not before.
    auto pass = _syncNow();
    co_await pass;
    auto readRecord = m_deps.repositories->get(QStringLiteral("records"), row->recordId);
    const std::optional<LocalMirrorRow> record = co_await readRecord;
    // The record needs a version and no local change still waiting. With mutation revision 5, a
    // synced revision of 4 leads to a retry and 5 lets the upload start.
    if (record && record->version && record->syncedRevision >= record->mutationRevision) {
        auto uploading = _setState(*row, AssetOutboxState::uploading, std::nullopt);
        co_await uploading;
        // Uploads from the row as stored after the state change, or from the earlier copy if it
        // can no longer be found.
        auto reread = _get(id);
        const AssetOutboxRow current = (co_await reread).value_or(*row);
        auto upload = _upload(current, false);
        co_await upload;
        co_return;
    }
    auto temporary = _temporary(*row, QStringLiteral("record_not_synced"));
    co_await temporary;
}

QCoro::Task<> AssetOutboxService::_upload(AssetOutboxRow row, bool retried)
{
    // A missing managed copy ends the attachment for good; it is not retried.
    if (!QFileInfo(row.localPath).isFile()) {
        auto fail = _fail(row, QStringLiteral("source_missing"));
        co_await fail;
        co_return;
    }
    std::exception_ptr failure;
    // Tells a refused creation from a failure of the later upload or confirmation. Only the former
    // may mean that the service already has the attachment.
    bool created = false;
    try {
        // The row's id is sent as the attachment's id, so each retry speaks of the same attachment
        // and does not create another one.
        auto create = m_deps.client->createAttachment(row.id, row.recordId, row.kind, row.contentType, row.sizeBytes,
                                                      row.sha256, row.originalFilename, int(row.ord));
        const AttachmentUploadDto slot = co_await create;
        created = true;
        // Only the answer's headers: the address's signature covers them.
        auto put = m_deps.client->putPresigned(UploadSource::fromFile(row.localPath), row.sizeBytes, row.contentType,
                                               slot.uploadHeaders, slot.uploadUrl, true);
        co_await put;
        auto complete = m_deps.client->completeAttachment(row.id);
        co_await complete;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::optional<ApiException> error = failure ? assetApiErrorOf(failure) : std::nullopt;
    bool completed = !failure;
    if (!created && error && error->statusCode() == 409 && error->code() == QStringLiteral("attachment_invalid")) {
        // The service refuses a second creation of an attachment it holds
        // complete: an upload that finished before a quit left its row
        // behind. Whether it holds the file tells that case apart.
        auto held = _serviceHoldsFile(row.id);
        // If the answer is no, the 409 goes on to the checks below, where attachment_invalid ends
        // as a permanent failure.
        completed = co_await held;
    }
    if (completed) {
        auto done = _setState(row, AssetOutboxState::done, std::nullopt);
        co_await done;
        // The service's attachment row comes down with the next pass.
        auto pass = _syncIfIdle();
        co_await pass;
        co_return;
    }

    if (!m_disposed)
        qCInfo(lcAssets).noquote() << "Upload of attachment" << row.id << "failed:" << describeException(failure);
    // An explicit "not retryable" comes before the checks by code, so even a checksum mismatch
    // marked that way fails at once without a new digest. An answer that leaves the flag out goes
    // on to the next checks.
    if (error && error->retryable() == std::optional<bool>(false)) {
        auto fail = _fail(row, error->code().value_or(kUploadFailed));
        co_await fail;
        co_return;
    }
    // A failure that is no ApiException has no code; it passes the checks below and ends as a
    // temporary one.
    const QString code = error ? error->code().value_or(QString()) : QString();
    // The stored digest may no longer match the file, so it is computed anew and the upload
    // repeated once. `retried` is true in that second round, where another mismatch is final.
    if (error && code == kChecksumMismatch && !retried) {
        auto renew = _renewDigestAndUpload(row);
        co_await renew;
        co_return;
    }
    if (error && code == kChecksumMismatch) {
        auto fail = _fail(row, kChecksumMismatch);
        co_await fail;
        co_return;
    }
    // Catches refusals known to be final when the answer itself did not mark them as not
    // retryable.
    if (error && _knownPermanentCode(code)) {
        auto fail = _fail(row, code);
        co_await fail;
        co_return;
    }
    auto temporary = _temporary(row, kUploadFailed);
    co_await temporary;
}

QCoro::Task<bool> AssetOutboxService::_serviceHoldsFile(QString id)
{
    // Only whether the request succeeds matters; the address is not used, and any exception counts
    // as no.
    try {
        auto address = m_deps.client->attachmentDownloadUrl(id);
        co_await address;
    } catch (...) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<> AssetOutboxService::_renewDigestAndUpload(AssetOutboxRow row)
{
    AssetFileDigest digest;
    bool renewed = false;
    try {
        auto read = assetFileDigest(row.localPath);
        digest = co_await read;
        renewed = true;
    } catch (...) {
        renewed = false;
    }
    if (!renewed) {
        // Unreadable now: the next reconcile finds out whether it is gone.
        auto temporary = _temporary(row, kUploadFailed);
        co_await temporary;
        co_return;
    }
    // The new digest must be stored before the upload is repeated, because _upload sends what it
    // finds in the row it is given.
    AssetColumns columns;
    columns.sha256 = digest.sha256;
    columns.sizeBytes = digest.sizeBytes;
    columns.attempts = row.attempts + 1;
    auto update = AssetOutboxRows::update(m_deps.database->assetOutboxRows, row.id, std::move(columns));
    co_await update;
    auto reread = _get(row.id);
    const std::optional<AssetOutboxRow> current = co_await reread;
    // The row may have been removed while the file was being hashed; then there is nothing left to
    // upload.
    if (!current)
        co_return;
    // Passing true bounds the mutual calls with _upload to one extra round.
    auto upload = _upload(*current, true);
    co_await upload;
}

QCoro::Task<> AssetOutboxService::_temporary(AssetOutboxRow row, QString error)
{
    AssetColumns columns;
    columns.state = assetOutboxStateName(AssetOutboxState::queued);
    // Raised in the database before the row is read back, since _scheduleRetry takes the delay
    // from the stored count. A first failure therefore stores 1 and waits 2 seconds.
    columns.attempts = row.attempts + 1;
    columns.lastError = std::optional<QString>(error);
    auto update = AssetOutboxRows::update(m_deps.database->assetOutboxRows, row.id, std::move(columns));
    co_await update;
    auto reread = _get(row.id);
    const std::optional<AssetOutboxRow> current = co_await reread;
    // No timer is armed for a row that has disappeared in the meantime.
    if (current)
        _scheduleRetry(*current);
    notifyListeners();
}

void AssetOutboxService::_scheduleRetry(const AssetOutboxRow &row)
{
    if (m_disposed || m_retryTimers.contains(row.id))
        return;
    // The delay is two to the power of the attempts: 1 gives 2 seconds, 5 gives 32, and 6 gives
    // 64, which is cut to 60. Capping the exponent at 6 keeps the shift small however often the
    // upload has failed.
    const qint64 exponent = std::clamp<qint64>(row.attempts, 0, 6);
    const qint64 seconds = std::clamp<qint64>(qint64(1) << exponent, 1, 60);
    std::shared_ptr<Timer> timer = m_clock.createTimer();
    timer->setSingleShot(true);
    // The callback does not own the outbox, so a waiting timer neither keeps it alive nor reaches
    // it after its destruction.
    QPointer<AssetOutboxService> self(this);
    // The timer holds this callback, so a shared pointer to the timer inside it would form a cycle
    // and the timer would never be freed.
    std::weak_ptr<Timer> weakTimer = timer;
    const QString id = row.id;
    timer->setCallback([self, weakTimer, id] {
        // Not from inside the timer's own callback: the entry owns the timer.
        QMetaObject::invokeMethod(
            self.data(),
            [self, weakTimer, id] {
                if (!self)
                    return;
                const auto fired = weakTimer.lock();
                // Between firing and this queued call, a reconcile may have dropped the timer and
                // armed another. Comparing them keeps the newer entry in the table.
                if (fired && self->m_retryTimers.value(id) == fired)
                    self->m_retryTimers.remove(id);
                self->_reconcileUnawaited(id);
            },
            Qt::QueuedConnection);
    });
    m_retryTimers.insert(id, timer);
    timer->start(std::chrono::seconds(seconds));
}

QCoro::Task<> AssetOutboxService::_setState(AssetOutboxRow row, AssetOutboxState state,
                                            std::optional<QString> lastError)
{
    AssetColumns columns;
    columns.state = assetOutboxStateName(state);
    columns.lastError = std::move(lastError);
    auto update = AssetOutboxRows::update(m_deps.database->assetOutboxRows, row.id, std::move(columns));
    co_await update;
    // Sent after the update has finished, so a listener that reads the rows again finds the new
    // state.
    notifyListeners();
}

QCoro::Task<> AssetOutboxService::_fail(AssetOutboxRow row, QString code)
{
    // The code is kept as the row's last error. No timer is armed, and later reconciles skip the
    // row because failed is final.
    auto set = _setState(std::move(row), AssetOutboxState::failed, std::optional<QString>(std::move(code)));
    co_await set;
}

bool AssetOutboxService::_knownPermanentCode(const QString &code)
{
    // checksum_mismatch is left out on purpose of this set's use: _upload settles it beforehand,
    // with its one renewed attempt.
    static const QSet<QString> codes{QStringLiteral("type_not_allowed"),    QStringLiteral("file_too_large"),
                                     QStringLiteral("record_invalid"),      QStringLiteral("attachment_invalid"),
                                     QStringLiteral("too_many_attachments"), QStringLiteral("pdf_too_many_pages"),
                                     QStringLiteral("hwp_unreadable"),      QStringLiteral("hwp_no_text"),
                                     QStringLiteral("doc_text_too_long")};
    return codes.contains(code);
}

void AssetOutboxService::_reconcileUnawaited(const QString &id)
{
    // For callers that cannot await the result, namely enqueue and the retry timer. The lambda
    // gives the helper a way to hold shared ownership of the outbox, as the other entry points do
    // for themselves.
    outbox::reconcileLater(
        this, id, [](AssetOutboxService *self) { return self->_keepAlive(); }, lcAssets,
        QStringLiteral("Asset reconciliation failed for "), QStringLiteral("attachment reconciliation"));
}

// --- sync engine --------------------------------------------------------------

QCoro::Task<> AssetOutboxService::_syncNow()
{
    auto pass = syncNowThrough(m_deps.syncEngine, m_deps.syncNow);
    co_await pass;
}

QCoro::Task<> AssetOutboxService::_syncIfIdle()
{
    auto pass = syncIfIdleThrough(m_deps.syncEngine, m_deps.syncIfIdle);
    co_await pass;
}

SyncStatus AssetOutboxService::_syncStatus() const
{
    // The engine takes precedence over the status function. With neither present the status is
    // idle, so reconciling goes ahead instead of waiting as if offline.
    if (m_deps.syncEngine)
        return m_deps.syncEngine->status();
    if (m_deps.syncStatus)
        return m_deps.syncStatus();
    return SyncStatus::idle;
}

} // namespace norvash
