#pragma once

#include "account/outbox/AssetOutboxFiles.h"
#include "account/outbox/AssetPolicyException.h"
#include "account/sync/SyncEngine.h"
#include "api/CatalogConfig.h"
#include "data/AssetOutboxRows.h"

#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcAssets)

namespace norvash {

class ApiClient;
class AppDatabase;
class Clock;
class M2Repository;
class NativeAssetBridge;
class RepositorySet;
class Timer;

// The states of an attachment in `asset_outbox_rows`, stored under their
// names. `done` and `failed` are final.
enum class AssetOutboxState { queued, uploading, done, failed };

QString assetOutboxStateName(AssetOutboxState state);
// None for a text that names no state.
std::optional<AssetOutboxState> parseAssetOutboxState(const QString &name);

// What the account scope hands the outbox.
struct AssetOutboxDependencies {
    // Names the managed folder: support directory / "assets" / the id with
    // every character outside [A-Za-z0-9_-] turned into "_".
    QString accountId;
    ApiClient *client = nullptr;
    std::shared_ptr<AppDatabase> database;
    RepositorySet *repositories = nullptr;
    SyncEngine *syncEngine = nullptr;
    // Without a sync engine (tests and tools): the pass to run, the pass to
    // ask for when none runs, and the engine status; missing ones do nothing
    // and read as idle.
    std::function<QCoro::Task<>()> syncNow;
    std::function<QCoro::Task<>()> syncIfIdle;
    std::function<SyncStatus()> syncStatus;
    // Null: the repository set's clock.
    Clock *clock = nullptr;
    // The catalogue with its import file policy. Unset: a fresh one through
    // M2Repository::loadCatalogConfig, or the cached one when offline.
    std::function<QCoro::Task<std::optional<CatalogConfig>>()> loadCatalogConfig;
    // Null: a bridge without a native handler (HEIC photos are refused) that
    // opens files of the managed folder only.
    std::shared_ptr<NativeAssetBridge> bridge;
    // Test seam: the copy into the managed folder (copyAssetFileWithDigest
    // unless set).
    std::function<QCoro::Task<AssetCopyOutcome>(QString source, QString target, qint64 maxBytes)> copyFile;
};

// One account's attachment upload outbox. Files the teacher attaches to a
// record are copied into the account's managed folder, queued in
// `asset_outbox_rows` and uploaded in the background: once the record has
// reached the service, the outbox asks for a presigned address, uploads the
// copy, confirms it, and retries temporary failures after 2, 4, 8, 16, 32
// and then every 60 seconds.
//
// Built and disposed by the account scope; UI thread only. When it is owned
// by a shared_ptr, its running work keeps it alive until that work ends. One reconcile runs
// per attachment at a time (a second request meanwhile is dropped) and at
// most one retry timer exists per attachment. After dispose() no reconcile
// starts and `changed` is not emitted.
class AssetOutboxService final : public QObject, public std::enable_shared_from_this<AssetOutboxService> {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AssetOutboxService)

public:
    static constexpr qint64 bytesPerMb = 1024 * 1024;
    static constexpr int heicMaxPixelSize = 4096;
    // Unreferenced managed files younger than this survive the clean-up.
    static constexpr qint64 cleanupAgeSeconds = 600;

    explicit AssetOutboxService(AssetOutboxDependencies dependencies, QObject *parent = nullptr);
    ~AssetOutboxService() override;

    bool isDisposed() const { return m_disposed; }
    NativeAssetBridge &bridge() { return *m_deps.bridge; }

    // Copies the file into the managed folder under a new id, queues it and
    // starts its upload; gives the id. Refusals are AssetPolicyException
    // and leave no file and no row behind; a copy that cannot be written
    // fails with AssetFileException, a failed insert with its own error.
    QCoro::Task<QString> enqueue(QString contentType, QString kind, int ord, QString originalFilename, QString recordId,
                                 QString sourcePath);
    // The record's attachments by `ord`.
    QCoro::Task<QList<AssetOutboxRow>> forRecord(QString recordId);
    // Deletes the managed folder's plain files that no row refers to and that
    // were last changed more than 600 seconds ago; gives how many.
    QCoro::Task<int> garbageCollectManagedFiles();

    // Advances one attachment.
    QCoro::Task<> reconcile(QString id);
    // Reconciles every queued or uploading attachment side by side; fails
    // with the first failure once all have finished.
    QCoro::Task<> reconcileAll();

    void dispose();

    // The managed folder (not created here).
    QString _assetsDirectory() const;
    // The extension (with its dot) a local copy of a file of this type may
    // carry: the original one where the import policy lists it for the type.
    static QString _managedExtension(const CatalogConfig &catalog, const QString &contentType,
                                     const QString &originalExtension);

Q_SIGNALS:
    // An attachment was queued or changed state.
    void changed();

private:
    friend struct AssetOutboxTesting;

    QCoro::Task<std::optional<CatalogConfig>> _loadCatalog();
    QCoro::Task<QString> _enqueue(QString contentType, QString kind, int ord, QString originalFilename,
                                  QString recordId, QString sourcePath);
    QCoro::Task<> _reconcileSteps(QString id);
    QCoro::Task<> _upload(AssetOutboxRow row, bool retried);
    QCoro::Task<> _renewDigestAndUpload(AssetOutboxRow row);
    // Whether the service gives a download address for the attachment, that
    // is, holds its file.
    QCoro::Task<bool> _serviceHoldsFile(QString id);
    QCoro::Task<> _temporary(AssetOutboxRow row, QString error = QStringLiteral("upload_failed"));
    void _scheduleRetry(const AssetOutboxRow &row);
    QCoro::Task<> _setState(AssetOutboxRow row, AssetOutboxState state, std::optional<QString> lastError);
    QCoro::Task<> _fail(AssetOutboxRow row, QString code);
    QCoro::Task<std::optional<AssetOutboxRow>> _get(QString id);
    void _reconcileUnawaited(const QString &id);
    // Keeps a shared-owned outbox alive for as long as the caller holds it.
    std::shared_ptr<AssetOutboxService> _keepAlive() { return weak_from_this().lock(); }
    static bool _knownPermanentCode(const QString &code);
    static void _deleteBestEffort(const QString &path);
    // How the clean-up compares paths: canonical where the file exists,
    // case-insensitive on Windows.
    static QString _pathKey(const QString &path);
    QCoro::Task<> _syncNow();
    QCoro::Task<> _syncIfIdle();
    SyncStatus _syncStatus() const;
    void notifyListeners();

    AssetOutboxDependencies m_deps;
    Clock &m_clock;
    std::unique_ptr<M2Repository> m_catalogRepository;
    bool m_disposed = false;
    QSet<QString> m_reconcilingIds;
    QHash<QString, std::shared_ptr<Timer>> m_retryTimers;
};

} // namespace norvash
