#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "api/JobDto.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "domain/EntityEnums.h"
#include "domain/chat/ImportedChatMessage.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace norvash {

class ApiClient;
class AppDatabase;
class AssetOutboxService;
class CatalogConfig;
class Clock;
class M2Repository;
class RepositorySet;
class SyncEngine;

// One file chosen for an import.
struct ImportSourceFile {
    QString path;
    QString mimeType;
    // As the teacher chose it; becomes the attachment's original file name.
    QString name;
    // "pdf", "hwp", "text" or "image".
    QString kind;
};

// The state of one import, stored as its pending-import marker.
struct M4ImportHandle {
    QString recordId;
    QStringList attachmentIds;
    std::optional<QString> extractionId;
    std::optional<QString> jobId;
    // What the service reads the files as; none for a text import.
    std::optional<QString> purpose;
    std::optional<QString> studentId;

    // The six keys in order, all always written.
    Json toJson() const;
    // "record_id" text; "attachment_ids" missing, null or a list whose
    // elements are read as texts; the other four text or null. Anything else
    // fails with FormatException.
    static M4ImportHandle fromJson(const Json &value);
    M4ImportHandle withJob(QString extractionId, QString jobId) const;

    friend bool operator==(const M4ImportHandle &, const M4ImportHandle &) = default;
};

// One flag, set for good by cancel().
class M4CancellationToken {
public:
    bool isCancelled() const { return m_cancelled; }
    void cancel() { m_cancelled = true; }

private:
    bool m_cancelled = false;
};

// An import failure the teacher sees.
class M4FlowException : public Exception {
public:
    M4FlowException(QString code, QString message);
    const QString &code() const noexcept { return m_code; }

private:
    QString m_code;
};

// The work stopped: a cancellation token was set, the repository was
// disposed, the marker disappeared or the account scope changed.
class M4PollingCancelledException : public Exception {
public:
    M4PollingCancelledException();
};

// The extraction did not finish within the poll time-out.
class M4PollingTimeoutException : public Exception {
public:
    M4PollingTimeoutException();
};

// What the account scope hands the import repository.
struct M4RepositoryDependencies {
    ApiClient *client = nullptr;
    AssetOutboxService *outbox = nullptr;
    std::shared_ptr<AppDatabase> database;
    RepositorySet *repositories = nullptr;
    SyncEngine *syncEngine = nullptr;
    // Without a sync engine (tests and tools): the pass a reviewed save runs.
    std::function<QCoro::Task<>()> syncNow;
    // Each returns while the account scope that built the repository is the
    // current one, and otherwise throws M4PollingCancelledException.
    std::function<void()> ensureScopeCurrent;
    std::function<void()> ensureVisionRequestAllowed;
    std::chrono::milliseconds pollInterval{std::chrono::seconds(3)};
    std::chrono::milliseconds pollTimeout{std::chrono::seconds(120)};
    // Null: the repository set's clock. Every wait runs on it.
    Clock *clock = nullptr;
};

// Turns outside material (photos, screenshots, PDF and HWP documents, chat
// exports) into counselling records: a draft record at once, its files on
// the attachment upload outbox, and for pictures and documents a vision
// extraction on the service, followed until its result can be reviewed. An
// unsettled vision import is remembered as a pending-import marker in
// `cache_rows` ("m4.pending." + record id) so that it survives restarts.
//
// UI thread only. One start and one restart per record and one poll per job
// run at a time, shared by every caller meanwhile. Keep the repository alive
// until quiesceCreations() has completed after dispose().
class M4Repository final {
public:
    static constexpr const char *markerPrefix = "m4.pending.";
    // The largest chat text (UTF-8) one record takes: every record must fit
    // in one sync answer, which carries a row whole.
    static constexpr qint64 maxChatBodyBytes = 24 * 1024 * 1024;

    explicit M4Repository(M4RepositoryDependencies dependencies);
    ~M4Repository();
    M4Repository(const M4Repository &) = delete;
    M4Repository &operator=(const M4Repository &) = delete;

    std::chrono::milliseconds pollInterval() const { return m_deps.pollInterval; }
    std::chrono::milliseconds pollTimeout() const { return m_deps.pollTimeout; }
    void configurePolling(std::chrono::milliseconds interval, std::chrono::milliseconds timeout);

    // The draft record, its files queued in order, then the marker.
    QCoro::Task<M4ImportHandle> saveVisionImport(RecordCaptureSource captureSource, QList<ImportSourceFile> files,
                                                 QString purpose, RecordKind recordKind,
                                                 std::optional<QString> studentId);
    // Requests the extraction when the handle has none yet, then waits for
    // its result ("done" with a result).
    QCoro::Task<ImportExtractionDto> waitForExtraction(M4ImportHandle handle,
                                                       std::shared_ptr<M4CancellationToken> cancellationToken = {});
    // A new extraction of the same files after a failure.
    QCoro::Task<M4ImportHandle> restartVisionExtraction(M4ImportHandle handle);
    // Waits again on every marker, ignoring their failures.
    QCoro::Task<> resumePendingExtractions(std::shared_ptr<M4CancellationToken> cancellationToken);
    QCoro::Task<std::optional<M4ImportHandle>> pendingVisionImport(QString recordId);
    // The markers that decode, in the order read.
    QCoro::Task<QList<M4ImportHandle>> pendingVisionImports();
    // Waits for the creations, starts and restarts running now (not polls).
    QCoro::Task<> quiesceCreations();
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // A chat export: the draft record and its one file; no marker.
    QCoro::Task<M4ImportHandle> beginTextImport(RecordCaptureSource captureSource, ImportSourceFile file);
    // A chat whose text is longer than maxChatBodyBytes is refused with
    // M4FlowException "chat_too_long", and nothing is written.
    QCoro::Task<> saveChat(QDateTime fallback, QList<ImportedChatMessage> messages, QString recordId,
                           std::optional<QString> studentId);
    QCoro::Task<> saveDocument(QString activity, std::optional<QDate> documentDate, QString recordId,
                               std::optional<QString> studentId, QString summary, QString title);
    // Throws an unsettled import away; finished uploads and a reviewed record stay.
    QCoro::Task<> cancelImport(QString recordId);

    // The local copy of an attachment (a mirror row of "attachments") in the
    // account's owner-only cache folder, downloaded when missing or empty.
    // A cache folder that is a link, another user's or open to others is
    // refused (StateException), never used.
    QCoro::Task<QString> cacheAttachment(LocalMirrorRow attachment);
    // Deletes the attachment cache of every account kept in the support
    // directory, and the shared one in the temporary directory that earlier
    // versions used when it is this user's; never fails.
    static void clearAttachmentCache(const QString &supportDirectory);
    // "attachment_cache" in the support directory, one folder per account.
    static QString _attachmentCacheRoot(const QString &supportDirectory);
    static QString _attachmentCacheDirectory(const QString &supportDirectory, const QString &userId);
    // "norvash_attachments" in the system's temporary directory.
    static QString _legacyAttachmentCacheDirectory();
    // "id-name" with each part made one safe file-name segment.
    static QString _attachmentCacheFileName(const QString &attachmentId, const QString &fileName);
    // The name as the service gave it with its extension replaced by one the
    // import policy allows for the type (none when it had none).
    static QString _cachedName(const QString &originalName, const QString &contentType, const CatalogConfig *catalog);

    static QString _markerKey(const QString &recordId);
    static QString _visionFailureMessage(const std::optional<QString> &code);

private:
    QCoro::Task<M4ImportHandle> _beginVisionImport(RecordCaptureSource captureSource, QList<ImportSourceFile> files,
                                                   QString purpose, RecordKind recordKind,
                                                   std::optional<QString> studentId);
    QCoro::Task<QString> _writeDraftRecord(RecordKind kind, RecordCaptureSource captureSource);
    QCoro::Task<> _rollbackVisionImport(QString recordId);
    QCoro::Task<> _persistHandle(M4ImportHandle handle);
    QCoro::Task<> _clearHandle(QString recordId);
    QCoro::Task<> _waitForAssets(QString recordId, QStringList attachmentIds);
    QCoro::Task<M4ImportHandle> _ensureStarted(M4ImportHandle handle);
    QCoro::Task<M4ImportHandle> _startExtraction(M4ImportHandle handle);
    QCoro::Task<M4ImportHandle> _restartVisionExtraction(M4ImportHandle handle);
    QCoro::Task<M4ImportHandle> _requestAndPersist(M4ImportHandle handle);
    QCoro::Task<ImportExtractionDto> _startExtractionPoll(M4ImportHandle handle);
    QCoro::Task<ImportExtractionDto> _waitForExtraction(M4ImportHandle handle);
    QCoro::Task<> _saveReviewed(QString body, RecordKind kind, QDateTime occurredAt, QString recordId,
                                std::optional<QString> studentId, std::optional<QString> summary = std::nullopt,
                                std::optional<Json> aiFields = std::nullopt);
    QCoro::Task<> _syncNow();
    QCoro::Task<> _discardOutcome(QCoro::Task<ImportExtractionDto> wait);
    // The failure of an upload the teacher sees, by the row's last error.
    QCoro::Task<M4FlowException> _uploadFailure(std::optional<QString> lastError);
    void _checkNotCancelled() const;
    // Runs `task` as tracked work that quiesceCreations waits for.
    template<typename T>
    QCoro::Task<T> _tracked(std::set<std::shared_ptr<detail::Completion<void>>> &set, QCoro::Task<T> task);

    M4RepositoryDependencies m_deps;
    Clock &m_clock;
    std::unique_ptr<M2Repository> m_catalog;
    std::set<std::shared_ptr<detail::Completion<void>>> _creations;
    std::set<std::shared_ptr<detail::Completion<void>>> m_startsAndRestarts;
    SharedFlightMap<QString, M4ImportHandle> _starts;
    SharedFlightMap<QString, M4ImportHandle> _restarts;
    SharedFlightMap<QString, ImportExtractionDto> _polls;
    M4CancellationToken _cancellation;
    bool m_disposed = false;
};

} // namespace norvash
