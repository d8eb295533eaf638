/*
 * Runs the session of the signed-in account: restores it at start, opens it on sign-in or sign-up,
 * and takes it down on sign-out, authentication loss or dispose(). Apart from dispose(), these
 * transitions go through _serializeAuthTransition, which runs them one at a time and gives each a
 * generation number; a step whose number is no longer current leaves the state to the newer one.
 * m_scope holds the open account and is moved out before its teardown, so other callers stop
 * seeing it at once.
 */
#include "account/session/SessionCoordinator.h"

#include "account/outbox/AssetOutboxService.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/M4Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/session/SttEngineController.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "data/AppDatabase.h"

#include <QCoreApplication>
#include <QPointer>

Q_LOGGING_CATEGORY(lcSession, "norvash.session")

namespace norvash {

namespace {

const QString kCoordinatorDisposed = QStringLiteral("Session coordinator is disposed.");
const QString kTransitionExpired = QStringLiteral("Authentication transition expired.");

void printFailure(const QString &prefix, std::exception_ptr error)
{
    qCWarning(lcSession).noquote() << prefix + describeException(error);
}

} // namespace

SessionCoordinator::SessionCoordinator(ApiClient &client, bool onDeviceTranscription, SttEngineController &sttEngine,
                                       SessionCoordinatorOptions options, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_onDeviceTranscription(onDeviceTranscription)
    , m_sttEngine(sttEngine)
    , m_options(std::move(options))
    , m_clock(m_options.clock != nullptr ? *m_options.clock : Clock::system())
    , m_chainTail(std::make_shared<detail::Completion<void>>())
{
    // The chain starts with a finished step, so the first transition has nothing to wait for.
    m_chainTail->succeed(std::monostate{});
    m_client.onAuthenticationLost = [this] { _onAuthenticationLost(); };
}

SessionCoordinator::~SessionCoordinator()
{
    // The callback captures this; left in place, the client, which is only referenced here, could
    // call into a destroyed coordinator.
    if (m_client.onAuthenticationLost)
        m_client.onAuthenticationLost = nullptr;
}

std::optional<QString> SessionCoordinator::userId() const
{
    if (!m_scope)
        return std::nullopt;
    return m_scope->userId();
}

RepositorySet *SessionCoordinator::repositories() const
{
    return m_scope ? &m_scope->repositories() : nullptr;
}

std::exception_ptr SessionCoordinator::initialSyncError() const
{
    // Only a failed first sync is reported; an error the engine holds in another status gives null
    // here.
    if (!m_scope || m_scope->syncEngine().status() != SyncStatus::initialSyncFailed)
        return nullptr;
    return m_scope->syncEngine().lastError();
}

bool SessionCoordinator::passwordMustChange() const
{
    // The flag below is set while the status is still opening, so it must not show before the
    // sign-in is complete.
    if (m_status != SessionStatus::signedIn)
        return false;
    if (m_passwordChangeRequired)
        return true;
    return m_scope && m_scope->profile() && m_scope->profile()->passwordMustChange;
}

void SessionCoordinator::_notify()
{
    if (!m_notificationsEnded)
        Q_EMIT changed();
}

void SessionCoordinator::_clearRequiredPasswordChange()
{
    m_passwordChangeRequired = false;
    m_loginPassword.reset();
}

// Queues one transition behind those already asked for and passes on its failure. With
// invalidateImmediately the generation number is taken at the call, otherwise when the turn comes.
// Example: while transition 4 runs, a sign-in is queued and then an authentication loss takes 5 at
// once, so 4 is outdated. The sign-in takes 6 on its turn, and the loss, still holding 5, then
// ends as expired instead of closing the newer session.
QCoro::Task<> SessionCoordinator::_serializeAuthTransition(Operation operation, bool invalidateImmediately)
{
    // The coordinator may be destroyed while a step waits; after each wait
    // `self` tells whether it is still there.
    QPointer<SessionCoordinator> self(this);
    std::optional<quint64> remembered;
    if (invalidateImmediately)
        remembered = ++m_generation;
    // The tail is swapped before the first wait, so transitions run in the order of their calls,
    // even when several are made while one is running.
    auto previous = m_chainTail;
    auto step = std::make_shared<detail::Completion<void>>();
    m_chainTail = step;

    detail::Completion<void>::Awaiter before{previous};
    co_await before; // earlier steps never fail

    std::exception_ptr failure;
    try {
        // Tested after the wait, as the coordinator may have been destroyed or disposed of in the
        // queue; self comes first because m_disposed cannot be read without it.
        if (!self || m_disposed)
            throw StateException(kCoordinatorDisposed);
        const quint64 generation = remembered ? *remembered : ++m_generation;
        if (generation != m_generation)
            throw StateException(kTransitionExpired);
        auto running = operation(generation);
        co_await running;
    } catch (...) {
        // Held back until the release is arranged. Thrown from here, it would leave the step
        // unfinished and block each transition queued behind it.
        failure = std::current_exception();
    }
    // The next transition starts once this caller has its answer; without a
    // coordinator it starts now, and finds it gone. The release is queued on
    // the application, not on the coordinator: a coordinator destroyed before
    // the release arrives would take it along, and the next transition would
    // wait for ever.
    auto release = [step] { step->succeed(std::monostate{}); };
    QCoreApplication *application = QCoreApplication::instance();
    if (self && application)
        QMetaObject::invokeMethod(application, release, Qt::QueuedConnection);
    else
        release();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SessionCoordinator::initialize()
{
    auto transition = _serializeAuthTransition([this](quint64 g) { return _initializeNow(g); });
    co_await transition;
}

// Decides in stages whether the start ends signed in: the token storage must work, a login marker
// must exist, and the session must be restored for that same account or a refresh token must at
// least remain. A stage that fails ends signed out. After each wait self is tested first, then
// whether g is still current.
QCoro::Task<> SessionCoordinator::_initializeNow(quint64 g)
{
    // The coordinator may be destroyed while a step waits; nothing more is
    // done then, and a left-over clean-up waits for the next start.
    QPointer<SessionCoordinator> self(this);
    m_status = SessionStatus::restoring;
    _notify();
    // Downloads left by a run that crashed or lost its sign-in.
    M4Repository::clearAttachmentCache(_attachmentCacheSupport());

    // Failures are stored and handled after the try block, because C++ allows no co_await inside a
    // catch handler.
    std::exception_ptr probeFailure;
    try {
        const bool matches = co_await m_client.verifyTokenStorage();
        if (!matches)
            throw StateException(QStringLiteral("secure storage probe returned a different value"));
    } catch (...) {
        probeFailure = std::current_exception();
    }
    if (!self)
        co_return;
    if (probeFailure) {
        printFailure(QStringLiteral("Secure token storage is unavailable; starting signed out: "), probeFailure);
        // False leaves the stored credentials alone: the storage did not answer properly, which
        // says nothing about whether the sign-in is still good.
        co_await _finishInitializationSignedOut(g, false);
        co_return;
    }
    if (!_isCurrent(g))
        co_return;

    std::optional<QString> marker;
    std::exception_ptr markerFailure;
    try {
        marker = co_await m_client.readLoginMarker();
    } catch (...) {
        markerFailure = std::current_exception();
    }
    if (!self)
        co_return;
    if (markerFailure) {
        printFailure(QStringLiteral("Login marker could not be read; starting signed out: "), markerFailure);
        // An unreadable marker is not a missing one, so the credentials stay for a later start.
        co_await _finishInitializationSignedOut(g, false);
        co_return;
    }
    if (!_isCurrent(g))
        co_return;

    // A sign-out deletes the marker before its other work, so one cut short by the end of the
    // program also arrives here and has its credentials rolled back.
    if (!marker) {
        co_await retryPendingAccountCleanup(std::nullopt);
        if (!self)
            co_return;
        co_await _finishInitializationSignedOut(g, true);
        co_return;
    }

    bool restored = false;
    std::exception_ptr restoreFailure;
    try {
        restored = co_await m_client.restoreSession();
    } catch (...) {
        restoreFailure = std::current_exception();
    }
    if (!self)
        co_return;
    if (restoreFailure) {
        printFailure(QStringLiteral("Secure token storage could not restore the session; starting signed out: "),
                     restoreFailure);
        co_await retryPendingAccountCleanup(marker);
        if (!self)
            co_return;
        co_await _finishInitializationSignedOut(g, false);
        co_return;
    }
    if (!_isCurrent(g))
        co_return;

    std::optional<QString> openFor;
    if (restored) {
        const std::optional<QString> authenticated = m_client.authenticatedUserId();
        co_await retryPendingAccountCleanup(authenticated);
        if (!self)
            co_return;
        // The account is opened only if the restored session belongs to the one the marker names.
        // Any other answer, none included, leaves openFor empty, and the start ends signed out
        // with the credentials rolled back.
        if (authenticated == marker)
            openFor = marker;
    } else if (m_client.hasRefreshToken()) {
        // The service could not be reached: the account works offline.
        co_await retryPendingAccountCleanup(marker);
        if (!self)
            co_return;
        openFor = marker;
    } else {
        // Neither a restored session nor a refresh token is left, so there is nothing to open, not
        // even offline.
        co_await retryPendingAccountCleanup(std::nullopt);
        if (!self)
            co_return;
    }
    if (!openFor) {
        co_await _finishInitializationSignedOut(g, true);
        co_return;
    }

    std::exception_ptr openFailure;
    try {
        co_await _openScope(*openFor, g);
    } catch (...) {
        openFailure = std::current_exception();
    }
    // Unlike a failed sign-in, this rolls no credentials back, so the next start can try the same
    // account again. The failure reaches the caller of initialize() even when a newer transition
    // has taken over the status.
    if (openFailure) {
        if (self && _isCurrent(g)) {
            m_status = SessionStatus::signedOut;
            _notify();
        }
        std::rethrow_exception(openFailure);
    }
}

QCoro::Task<> SessionCoordinator::_finishInitializationSignedOut(quint64 g, bool clearCredentials)
{
    QPointer<SessionCoordinator> self(this);
    // A failed rollback is only logged, since the start must still arrive at signedOut.
    if (clearCredentials) {
        try {
            co_await m_client.rollbackLogin();
        } catch (...) {
            printFailure(QStringLiteral("Credential cleanup failed during initialization: "), std::current_exception());
        }
    }
    if (self && _isCurrent(g)) {
        m_status = SessionStatus::signedOut;
        _notify();
    }
}

QCoro::Task<> SessionCoordinator::signIn(QString email, QString password)
{
    // The lambda holds its own copies of the texts, because it may run only after earlier
    // transitions have finished.
    auto transition = _serializeAuthTransition([this, email, password](quint64 g) {
        return _signInNow(email, password, g);
    });
    co_await transition;
}

QCoro::Task<> SessionCoordinator::signUp(QString email, QString code, QString password)
{
    auto transition = _serializeAuthTransition([this, email, code, password](quint64 g) {
        return _signUpNow(email, code, password, g);
    });
    co_await transition;
}

QCoro::Task<> SessionCoordinator::_signInNow(QString email, QString password, quint64 g)
{
    m_status = SessionStatus::opening;
    _clearRequiredPasswordChange();
    _notify();

    // Tells the two kinds of failure apart: a refused login leaves nothing to undo, while a scope
    // that fails to open after a login leaves credentials that must be rolled back.
    bool loggedIn = false;
    std::exception_ptr failure;
    try {
        AuthUser user = co_await m_client.login(email, password);
        loggedIn = true;
        co_await _openAuthenticatedUser(std::move(user), g, password);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Overtaken: the newer transition decides the state.
    if (!_isCurrent(g))
        co_return;
    if (loggedIn) {
        try {
            co_await _rollbackLogin();
        } catch (...) {
            printFailure(QStringLiteral("Login credential rollback failed after scope open failure: "),
                         std::current_exception());
        }
    }
    // Cleared again, since _openAuthenticatedUser may have set the flag and kept the password
    // before the opening failed.
    _clearRequiredPasswordChange();
    m_status = SessionStatus::signedOut;
    _notify();
    std::rethrow_exception(failure);
}

QCoro::Task<> SessionCoordinator::_signUpNow(QString email, QString code, QString password, quint64 g)
{
    m_status = SessionStatus::opening;
    _clearRequiredPasswordChange();
    _notify();

    bool verified = false;
    std::exception_ptr failure;
    try {
        AuthUser user = co_await m_client.verifySignup(email, code, password);
        verified = true;
        // A sign-up never asks for the required password change.
        co_await _openAuthenticatedUser(std::move(user), g, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    // An overtaken sign-up ends quietly: it rolls nothing back, leaves the status alone and gives
    // its caller no error.
    if (!failure || !_isCurrent(g))
        co_return;
    if (verified) {
        try {
            co_await _rollbackLogin();
        } catch (...) {
            printFailure(QStringLiteral("Signup credential rollback failed after scope open failure: "),
                         std::current_exception());
        }
    }
    _clearRequiredPasswordChange();
    m_status = SessionStatus::signedOut;
    _notify();
    std::rethrow_exception(failure);
}

QCoro::Task<> SessionCoordinator::_openAuthenticatedUser(AuthUser user, quint64 g,
                                                         std::optional<QString> loginPassword)
{
    if (!_isCurrent(g))
        co_return;
    // Set before the scope opens, so that passwordMustChange() already answers true when the
    // status turns to signedIn. Both conditions are needed: a sign-up passes no password and
    // leaves the flag unset.
    if (user.passwordMustChange && loginPassword) {
        m_passwordChangeRequired = true;
        m_loginPassword = std::move(loginPassword);
    }
    co_await _openScope(user.id, g);
}

QCoro::Task<> SessionCoordinator::_rollbackLogin()
{
    // Taken before the first wait, so that the rollback after it does not read a member of the
    // coordinator.
    ApiClient &client = m_client;
    // A service that cannot be reached must not keep the local credentials in place, so this
    // failure is logged and the rollback still runs. A failure of the rollback itself goes to the
    // caller.
    try {
        co_await client.logout();
    } catch (...) {
        printFailure(QStringLiteral("Ending the service session failed during login rollback: "), std::current_exception());
    }
    co_await client.rollbackLogin();
}

QCoro::Task<> SessionCoordinator::signOut()
{
    auto transition = _serializeAuthTransition([this](quint64 g) { return _signOutNow(g); });
    co_await transition;
}

QCoro::Task<> SessionCoordinator::_signOutNow(quint64 g)
{
    // A coordinator destroyed while this waits does not stop the sign-out:
    // the tokens are still forgotten and the database still closed, through
    // what is taken here, never through the coordinator.
    QPointer<SessionCoordinator> self(this);
    ApiClient &client = m_client;
    Clock &clock = m_clock;
    std::optional<AccountScope> taken = std::move(m_scope);
    // A moved-from optional still counts as holding a value; without the reset m_scope would test
    // true, and userId() would go through an empty resources pointer.
    m_scope.reset();
    _clearRequiredPasswordChange();
    m_status = SessionStatus::signedOut;
    // Listeners see the signed-out state before any wait; a slow or failing service does not delay
    // it.
    _notify();

    try {
        // Goes first, so that a program ending during the steps below starts signed out next time.
        // A failure here does not stop them.
        co_await client.deleteLoginMarker();
    } catch (...) {
        printFailure(QStringLiteral("Login marker cleanup failed during logout: "), std::current_exception());
    }

    // The teardown, the service logout and the cache clearing are started together, so the logout
    // request does not hold up the closing of the account.
    std::vector<QCoro::Task<>> together;
    together.push_back(_teardownScope(std::move(taken), clock));
    together.push_back(client.logout());
    // The lambda is a temporary and its capture goes with it at the end of this statement. That
    // works because the task starts at once and its body has no wait; a wait before the use of
    // support would leave it reading a destroyed capture.
    together.push_back([support = _attachmentCacheSupport()]() -> QCoro::Task<> {
        M4Repository::clearAttachmentCache(support);
        co_return;
    }());
    std::exception_ptr failure;
    try {
        co_await whenAll(std::move(together));
    } catch (...) {
        failure = std::current_exception();
    }
    // A second signal, now that the teardown is over; it is sent even when one of the three tasks
    // failed, before that failure is passed on.
    if (self && _isCurrent(g))
        _notify();
    if (failure)
        std::rethrow_exception(failure);
}

void SessionCoordinator::_onAuthenticationLost()
{
    // Nobody waits for this transition; a failure (an expired request) goes to
    // the error reporter through the detached launcher.
    launchDetached(_serializeAuthTransition([this](quint64 g) { return _authenticationLostNow(g); }, true),
                   QStringLiteral("Authentication loss"));
}

QCoro::Task<> SessionCoordinator::_authenticationLostNow(quint64 g)
{
    if (!_isCurrent(g))
        co_return;
    // As with a sign-out, a coordinator destroyed while this waits does not
    // keep the marker or the open database: both go through what is taken
    // here. The pending account clean-up needs the coordinator; without one
    // it is left to the next start.
    QPointer<SessionCoordinator> self(this);
    ApiClient &client = m_client;
    Clock &clock = m_clock;
    // Taken out before the first wait, as in _signOutNow. There is no service logout here, since
    // the authentication is already gone, and the attachment cache is left to the clearing at the
    // next start.
    std::optional<AccountScope> taken = std::move(m_scope);
    m_scope.reset();
    m_status = SessionStatus::signedOut;
    _notify();

    try {
        co_await client.deleteLoginMarker();
    } catch (...) {
        printFailure(QStringLiteral("Login marker cleanup failed after authentication loss: "),
                     std::current_exception());
    }
    // Must come before the account clean-up, which may delete database files: Windows refuses that
    // while a file is still open.
    co_await _teardownScope(std::move(taken), clock);
    if (!self)
        co_return;
    co_await retryPendingAccountCleanup(std::nullopt);
    if (self && _isCurrent(g))
        _notify();
}

QCoro::Task<> SessionCoordinator::completeRequiredPasswordChange(QString currentPassword, QString newPassword)
{
    // If the service refuses the change, this throws and the requirement, the kept password and
    // the profile stay as they were.
    co_await m_client.changePassword(std::move(currentPassword), std::move(newPassword));
    _clearRequiredPasswordChange();
    if (m_scope && m_scope->profile()) {
        MeProfile changed = m_scope->profile()->copyWith();
        _updateScope(changed);
        // A shared pointer of its own keeps the database object alive through the write, even if
        // the scope is replaced or closed meanwhile.
        auto database = m_scope->sharedDatabase();
        // The password is already changed at this point, so a cache that cannot be written is
        // logged and does not make the call fail.
        try {
            co_await database->writeCache(QStringLiteral("bootstrap.me"), changed.toJson());
        } catch (...) {
            printFailure(QStringLiteral("Profile cache update failed after password change: "),
                         std::current_exception());
        }
    }
    _notify();
}

std::optional<QString> SessionCoordinator::takeAccountDeletionNotice()
{
    auto notice = std::move(m_accountDeletionNotice);
    // The move alone would leave an empty text behind; after the reset a second call returns none,
    // so a notice is handed out once.
    m_accountDeletionNotice.reset();
    return notice;
}

void SessionCoordinator::didChangeAppLifecycleState(AppLifecycleState state)
{
    if (state == AppLifecycleState::resumed && !m_disposed)
        launchDetached(onForeground(), QStringLiteral("Foreground refresh"));
}

// Refreshes the open account step by step when the app returns to the front. A step that throws
// ends the whole run, and the remaining ones wait for the next return.
QCoro::Task<> SessionCoordinator::onForeground()
{
    // Each step takes the scope that is current when it starts. The program
    // may end (or the account close) while a step waits: the steps after it
    // then find no coordinator and end.
    QPointer<SessionCoordinator> self(this);
    // Returns a copy of the scope, whose shared resources keep the part in use alive during the
    // step even if the account is closed meanwhile.
    const auto scopeNow = [&self]() -> std::optional<AccountScope> {
        if (!self || self->m_disposed)
            return std::nullopt;
        return self->m_scope;
    };
    if (auto scope = scopeNow()) {
        auto running = scope->recordingPipeline().refreshSttEngine(true);
        co_await running;
    }
    if (auto scope = scopeNow()) {
        auto running = scope->syncEngine().syncNow();
        co_await running;
    }
    // This step is a method of the coordinator itself, so the test also makes sure that the object
    // still exists.
    if (scopeNow()) {
        auto running = purgeExpiredLocalPayloads();
        co_await running;
    }
    if (auto scope = scopeNow()) {
        auto running = scope->recordingPipeline().cleanupConfiguredRetention();
        co_await running;
    }
    if (auto scope = scopeNow()) {
        auto running = scope->recordingPipeline().reconcileAll();
        co_await running;
    }
    if (auto scope = scopeNow()) {
        auto running = scope->uploadOutbox().reconcileAll();
        co_await running;
    }
}

QCoro::Task<> SessionCoordinator::retryInitialSync()
{
    // The local copy keeps the engine alive during the sync if m_scope is replaced or closed;
    // without an open account the call does nothing.
    if (auto scope = m_scope) {
        auto running = scope->syncEngine().syncNow();
        co_await running;
    }
}

// Ends the coordinator for good; a second call does nothing. The parts are told to stop at once,
// while waiting for their running work and closing the database happen in a detached task, so the
// database may still be open when this returns.
void SessionCoordinator::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // Makes a running transition outdated at its next check; those still queued fail as disposed
    // when their turn comes.
    ++m_generation;

    std::optional<AccountScope> taken = std::move(m_scope);
    m_scope.reset();
    if (taken) {
        auto resources = taken->resources();
        if (resources->syncEngine)
            resources->syncEngine->stop();
        if (resources->pipeline)
            resources->pipeline->dispose();
        if (resources->outbox)
            resources->outbox->dispose();
        if (resources->imports)
            resources->imports->dispose();
        // The resources come in as a parameter, not a capture: a parameter is kept in the task's
        // own frame, whereas a capture would die with the lambda when dispose() returns.
        auto close = [](std::shared_ptr<AccountScopeResources> resources) -> QCoro::Task<> {
            if (resources->pipeline) {
                auto quiesce = resources->pipeline->quiesce();
                co_await quiesce;
            }
            if (resources->imports) {
                auto quiesce = resources->imports->quiesceCreations();
                co_await quiesce;
            }
            if (resources->syncEngine) {
                auto stopping = resources->syncEngine->stopAndWait();
                co_await stopping;
            }
            // Comes last, when the pipeline, the imports and the sync engine have finished their
            // work, so that none of them meets a closed database.
            co_await _closeDatabase(resources->database);
        };
        launchDetached(close(std::move(resources)), QStringLiteral("Session disposal"));
    }
    m_client.close();
    m_notificationsEnded = true;
}

} // namespace norvash
