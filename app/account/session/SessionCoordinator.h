#pragma once

#include "account/session/AccountCleanupFileSystem.h"
#include "account/session/AccountScope.h"
#include "api/PipelineStatus.h"
#include "core/Async.h"
#include "stt/SttPipelineSettings.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace norvash {

class ApiClient;
class AppDatabase;
class Clock;
class RecordingTranscriber;
class RepositorySet;
class SttEngineController;
class SyncEngine;

enum class SessionStatus { restoring, opening, signedIn, signedOut };

// The application's lifecycle as the entry sequence reports it (the account
// layer links no Gui, so Qt's own enum is mapped onto this one).
enum class AppLifecycleState { resumed, inactive, hidden, suspended };

struct SessionCoordinatorOptions {
    // Where the account databases live; empty: the platform's default. The
    // on-device transcriber reads the teacher's voice profile there and, when
    // a folder is given, the speech models from its "models/stt".
    QString supportDirectory;
    // Null: the system clock.
    Clock *clock = nullptr;
    // The text clean-up handed to every scope's repository set.
    DraftTextCleaner cleanDraftText;
    // Test seams: see each scope's resources as soon as its database is open
    // (the other members fill in later), and once the scope is built, before
    // the login marker is written and the scope installed.
    std::function<void(const std::shared_ptr<AccountScopeResources> &)> databaseOpened;
    std::function<void(const std::shared_ptr<AccountScopeResources> &)> scopeBuilt;
    // Test seam for storage faults: handed to every account database it opens
    // (see AppDatabaseOptions::statementHook).
    std::function<void(const QString &sql)> statementHook;
    // The file operations of the deleted-account clean-up; empty members use
    // the real file system.
    AccountCleanupFileSystem cleanupFiles;
};

// The one owner of the sign-in state. Every change of it (start-up restore,
// sign-in, sign-up, sign-out, loss of authentication) runs as a transition in
// one serial chain numbered by a generation counter: a transition overtaken by
// a newer one stops at its next wait without touching the state. It holds the
// current account scope and the data revision that tells stores to reload.
// UI thread only.
class SessionCoordinator final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SessionCoordinator)

public:
    static constexpr std::chrono::seconds quiesceLimit{5};

    SessionCoordinator(ApiClient &client, bool onDeviceTranscription, SttEngineController &sttEngine,
                       SessionCoordinatorOptions options = {}, QObject *parent = nullptr);
    ~SessionCoordinator() override;

    SessionStatus status() const { return m_status; }
    // The client every page reaches the service through.
    ApiClient &client() const { return m_client; }
    // The on-device speech engine's choice, which pages read to describe it.
    SttEngineController &sttEngine() const { return m_sttEngine; }
    bool isAuthenticated() const { return m_status == SessionStatus::signedIn; }
    const std::optional<AccountScope> &scope() const { return m_scope; }
    std::optional<QString> userId() const;
    RepositorySet *repositories() const;
    qint64 dataRevision() const { return m_dataRevision; }
    quint64 generation() const { return m_generation; }
    // The scope's first-sync failure, only while its engine is in initialSyncFailed.
    std::exception_ptr initialSyncError() const;
    bool passwordMustChange() const;
    const std::optional<QString> &loginPassword() const { return m_loginPassword; }
    bool isDisposed() const { return m_disposed; }

    QCoro::Task<> initialize();
    QCoro::Task<> signIn(QString email, QString password);
    QCoro::Task<> signUp(QString email, QString code, QString password);
    QCoro::Task<> signOut();
    // Deletes the account on the service with the teacher's password, signs
    // out and removes everything of the account from this computer. A
    // refused password (or any failure of the call) changes nothing.
    QCoro::Task<AccountDeletionResult> deleteAccount(QString password);
    QCoro::Task<> completeRequiredPasswordChange(QString currentPassword, QString newPassword);
    std::optional<QString> takeAccountDeletionNotice();
    // Test seam: the notice that a finished account deletion leaves.
    void _setAccountDeletionNotice(QString notice) { m_accountDeletionNotice = std::move(notice); }
    void didChangeAppLifecycleState(AppLifecycleState state);
    QCoro::Task<> onForeground();
    QCoro::Task<> retryInitialSync();
    void dispose();

    // Finishes the clean-up of deleted accounts that an earlier run left
    // half done (their markers in "pending_account_cleanup"). The current
    // user's own marker is only removed. Never fails.
    QCoro::Task<> retryPendingAccountCleanup(std::optional<QString> currentUserId);
    // Removes the trash rows whose retention ("trash_retention_days") has
    // passed and whose deletion is synced, when the account database holds
    // "automatic_trash_purge_enabled" = "true". Gives the rows removed.
    QCoro::Task<int> purgeExpiredLocalPayloads();

    // Refreshes of the installed scope's server configuration
    // (SessionCoordinatorRefresh.cpp). Each replaces the scope by a copy and
    // keeps the scope's cache row in step, but only while the scope taken at
    // its start is still the installed value after every wait.
    //
    // The catalogue configuration; never fails: on a failure, the catalogue
    // of the scope taken at the start (signed out: of the current scope, or
    // none). Notifies only when the catalogue changed.
    QCoro::Task<std::optional<CatalogConfig>> refreshCatalogConfig();
    // The app configuration; a failed fetch or cache write reaches the caller.
    // Notifies after every stored refresh.
    QCoro::Task<AppConfig> refreshAppConfig();
    // The speech-engine choice the service publishes in the catalogue; the
    // recording pipeline's refresh callback. Never fails: failures are logged.
    QCoro::Task<> refreshSttEngine();
    // Confirms the server-made draft of a counselling session with the
    // teacher's final text, and waits until a sync pass has carried it.
    // Fails with a StateException when the draft cannot be confirmed yet.
    QCoro::Task<> confirmDraft(QString sessionId, QString finalText, std::optional<QString> formatKey);

    // Whether two catalogue configurations have the same JSON text; false
    // without a current one.
    static bool _sameCatalog(const std::optional<CatalogConfig> &current, const CatalogConfig &next);

    // The account's on-device transcriber (SessionCoordinatorTranscriber.cpp),
    // which each scope's pipeline asks for at its first use when the
    // on-device option is on: the speech settings of the account's catalogue,
    // hotwords from its students' names, the teacher's voice profile and the
    // installed models. Public for the tests.
    std::shared_ptr<RecordingTranscriber> _deviceTranscriber(std::shared_ptr<AppDatabase> database,
                                                             std::weak_ptr<RepositorySet> repositories,
                                                             std::weak_ptr<SyncEngine> syncEngine,
                                                             const QString &userId);
    // The "stt" settings of the cached catalogue; when it has none, of a
    // freshly fetched one; else none. Fails once the account is closed.
    static QCoro::Task<std::optional<SttPipelineSettings>> _sttSettings(ApiClient *client,
                                                                        std::shared_ptr<AppDatabase> database,
                                                                        std::weak_ptr<RepositorySet> repositories,
                                                                        std::weak_ptr<SyncEngine> syncEngine);
    // Hotwords from the names of the account's students; fails once the
    // account is closed.
    static QCoro::Task<QStringList> _sttHotwords(std::weak_ptr<RepositorySet> repositories);

Q_SIGNALS:
    void changed();

private:
    struct BootstrapSnapshot {
        std::optional<AppConfig> appConfig;
        std::optional<CatalogConfig> catalogConfig;
        QList<AiFormat> formats;
        std::optional<MeProfile> profile;
    };
    using Operation = std::function<QCoro::Task<>(quint64 generation)>;

    void _notify();
    bool _isCurrent(quint64 generation) const { return !m_disposed && generation == m_generation; }
    void _clearRequiredPasswordChange();
    void _onAuthenticationLost();

    QCoro::Task<> _serializeAuthTransition(Operation operation, bool invalidateImmediately = false);
    QCoro::Task<> _initializeNow(quint64 generation);
    QCoro::Task<> _finishInitializationSignedOut(quint64 generation, bool clearCredentials);
    QCoro::Task<> _signInNow(QString email, QString password, quint64 generation);
    QCoro::Task<> _signUpNow(QString email, QString code, QString password, quint64 generation);
    QCoro::Task<> _openAuthenticatedUser(AuthUser user, quint64 generation, std::optional<QString> loginPassword);
    // Undoes a sign-in whose account could not be opened: ends the service's
    // session as a sign-out does (best effort), then forgets the tokens, the
    // stored refresh token and the login marker (ApiClient::rollbackLogin).
    QCoro::Task<> _rollbackLogin();
    QCoro::Task<> _signOutNow(quint64 generation);
    QCoro::Task<> _authenticationLostNow(quint64 generation);

    // Account deletion and clean-up (SessionCoordinatorDeletion.cpp).
    struct _AccountCleanupMarker;
    struct _CleanupPlaces;
    QCoro::Task<AccountDeletionResult> _deleteAccountNow(QString password, quint64 generation);
    QCoro::Task<std::optional<QString>> _writeAccountCleanupMarker(const _AccountCleanupMarker &marker);
    QCoro::Task<bool> _deleteAccountFiles(const _AccountCleanupMarker &marker);
    QCoro::Task<bool> _deleteCleanupPath(QString path, const _CleanupPlaces &places);
    QCoro::Task<bool> _attemptAccountCleanup(QString label, std::function<QCoro::Task<>()> step);
    QCoro::Task<> _clearDeletedAccountCredentials();
    // The application-support directory; throws when it cannot be told.
    QString _supportDirectory() const;
    // The same for clearing the attachment cache: empty (only the cache of
    // earlier versions goes) when it cannot be told.
    QString _attachmentCacheSupport() const;
    AccountCleanupFileSystem _cleanupFiles() const { return m_options.cleanupFiles.completed(); }

    // Account scope (SessionCoordinatorScope.cpp).
    QCoro::Task<> _openScope(QString userId, quint64 generation);
    QCoro::Task<BootstrapSnapshot> _bootstrap(std::shared_ptr<AppDatabase> database);
    std::shared_ptr<SyncEngine> _createSyncEngine(AppDatabase &database, RepositorySet &repositories,
                                                  const std::optional<AppConfig> &appConfig, quint64 generation,
                                                  AccountScopeTokenPtr token);
    bool _scopeMatches(const AccountScopeTokenPtr &token, quint64 generation) const;
    // Static: a sign-out's teardown goes on when the coordinator is destroyed
    // while it waits.
    static QCoro::Task<> _teardownScope(std::optional<AccountScope> scope, Clock &clock);
    static QCoro::Task<> _teardownResources(std::shared_ptr<AccountScopeResources> resources, Clock &clock);
    static QCoro::Task<> _closeDatabase(std::shared_ptr<AppDatabase> database);
    // Deletes the closed database file of a failed opening that created it,
    // with SQLite's side files.
    static void _removeCreatedDatabase(const AppDatabase &database);
    void _updateScope(MeProfile profile);
    bool _signedInWithDatabase() const;
    bool _scopeUnchanged(const AccountScope &taken) const;
    static QCoro::Task<> _waitForSync(SyncEngine &engine);
    void _installScope(AccountScope scope);

    ApiClient &m_client;
    bool m_onDeviceTranscription;
    SttEngineController &m_sttEngine;
    SessionCoordinatorOptions m_options;
    Clock &m_clock;

    SessionStatus m_status = SessionStatus::restoring;
    std::optional<AccountScope> m_scope;
    quint64 m_generation = 0;
    std::shared_ptr<detail::Completion<void>> m_chainTail;
    bool m_disposed = false;
    bool m_notificationsEnded = false;
    qint64 m_dataRevision = 0;
    std::optional<QString> m_accountDeletionNotice;
    bool m_passwordChangeRequired = false;
    std::optional<QString> m_loginPassword;
};

} // namespace norvash
