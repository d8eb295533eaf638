// The session coordinator against a scripted service: the transition chain,
// the start-up restore, sign-in and sign-up, the scope's bootstrap, its change
// signal, its teardown and the return to the foreground.
#include "SessionFixture.h"

#include "RecordingPipelineFixture.h"

#include "account/outbox/AssetOutboxService.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/M4Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScopeSettings.h"
#include "account/sync/SyncEngine.h"
#include "core/Errors.h"
#include "domain/Entities.h"
#include "support/ScopedConnection.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using fake::FakeRequest;
using fake::FakeResponse;
using test::Pending;
using test::runCoro;
using test::startTask;
using test::waitUntil;

// The scripted sign-in and sign-up answers carry this id, refreshUser starts with it, and
// storeCredentials and seedCache use it too. A test that wants a mismatch changes one side, as the
// restore for another user does through refreshUser.
const QString kUser = QStringLiteral("teacher-1");
const QString kSessionCoordinatorEmail = QStringLiteral("teacher@example.com");
// Distinctive text, so a test can search error messages and log lines for it and show that a
// failed sign-in does not reveal what was typed.
const QString kSessionCoordinatorPassword = QStringLiteral("typed-secret-7");

// A secure store whose probe reads back another value than was written.
class ProbeMismatchStore final : public SecureStore {
public:
    // The inner store is shared with the test, which seeds and inspects it directly while the
    // client sees it through this wrapper.
    explicit ProbeMismatchStore(std::shared_ptr<InMemorySecureStore> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // Only the probe key is answered falsely. The marker and token reads pass through, so a
        // start with this store can fail at the probe comparison and nowhere else, with the stored
        // credentials still intact underneath.
        if (key == SecureTokenStorage::probeKey)
            co_return QStringLiteral("another value");
        auto reading = m_inner->read(key);
        co_return co_await reading;
    }
    QCoro::Task<> write(QString key, QString value) override { return m_inner->write(key, value); }
    QCoro::Task<> remove(QString key) override { return m_inner->remove(key); }

private:
    std::shared_ptr<InMemorySecureStore> m_inner;
};

// A secure store whose removal of the refresh token waits until the test
// lets it go; everything else passes straight through.
class HeldTokenRemovalStore final : public SecureStore {
public:
    explicit HeldTokenRemovalStore(std::shared_ptr<InMemorySecureStore> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override { return m_inner->read(key); }
    QCoro::Task<> write(QString key, QString value) override { return m_inner->write(key, value); }
    QCoro::Task<> remove(QString key) override
    {
        if (key == SecureTokenStorage::refreshTokenKey) {
            // Counted before the wait begins, so held == 1 tells a test that the removal has
            // arrived here, not that it has finished. The inner store still has the token until
            // the gate is completed.
            ++held;
            detail::Completion<void>::Awaiter waiting{gate};
            co_await waiting;
        }
        auto removing = m_inner->remove(key);
        co_await removing;
    }

    // Public so that the test can complete it with succeed(). Until then a removal of the refresh
    // token stays suspended, and the caller awaiting it stays suspended too.
    std::shared_ptr<detail::Completion<void>> gate = std::make_shared<detail::Completion<void>>();
    int held = 0;

private:
    std::shared_ptr<InMemorySecureStore> m_inner;
};

using SessionInstance = test::SessionInstance;

// Shared fixture: one scripted service, one virtual clock and at most one session instance at a
// time. The service handlers read the fields below when a request arrives, so a test steers the
// next answer by assigning a field, even in the middle of a sign-in.
class SessionCoordinatorTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        script();
    }

    // Ends the instance while the fields declared after it still exist. Members are destroyed in
    // reverse order, so without this the answers the handlers read would go before the instance
    // that may still be sending requests.
    void TearDown() override { instance.reset(); }

    // The new instance is built before the old one is released by the assignment, and references
    // into the old one end there. A test passes both stores when the client must see a wrapper
    // while the test itself looks at the plain store behind it.
    SessionInstance &make(std::shared_ptr<InMemorySecureStore> store = {}, std::shared_ptr<SecureStore> clientStore = {})
    {
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), clock, std::move(store),
                                                           std::move(clientStore));
        return *instance;
    }
    // Dereferences both pointers, so it must not be called before make() or after a test has reset
    // the instance or its session.
    SessionCoordinator &session() { return *instance->session; }

    // Signs in, then holds a write lease of the account's recording pipeline:
    // a teardown then waits for the lease before it closes the database.
    struct HeldScope {
        // Held by shared pointer so that a test can still ask whether the database is closed after
        // the scope, or even the coordinator, is gone.
        std::shared_ptr<AccountScopeResources> resources;
        // Optional so that a test can let go of the lease at a chosen moment with reset().
        // Declared after the resources, it is also destroyed before them.
        std::optional<RecordingWriteLease> lease;
    };
    HeldScope signInHoldingALease()
    {
        make();
        runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
        HeldScope held{session().scope()->resources(), std::nullopt};
        // The opening may take write leases of its own. Waiting for a count of zero makes the
        // lease taken next the only one that a later teardown has to wait for.
        EXPECT_TRUE(waitUntil([&] { return held.resources->pipeline->writeLeaseCount() == 0; }));
        held.lease.emplace(RecordingPipelineTesting::acquireWriteLease(*held.resources->pipeline));
        return held;
    }

    // An unreachable service is played by a 503 answer, not by a broken connection. The handler
    // still runs first, so a /sync request raises syncRequests even when it then gets the 503.
    FakeResponse unreachableOr(FakeResponse response) const
    {
        return unreachable ? FakeResponse::json(503, Json{{"detail", "unavailable"}}) : response;
    }

    // The access token and the user object name the same user, and the refresh token is a fixed
    // text that a test can look for in a later logout request.
    Json sessionAnswer(const QString &user, bool mustChange) const
    {
        return Json{{"access_token", test::accessTokenFor(user).toStdString()},
                    {"refresh_token", "refresh-new"},
                    {"token_type", "bearer"},
                    {"user", Json{{"id", user.toStdString()},
                                  {"email", kSessionCoordinatorEmail.toStdString()},
                                  {"display_name", "담임"},
                                  {"password_must_change", mustChange}}}};
    }

    // The first of the three bootstrap requests arms the hold, and holdArmed keeps the other two
    // from arming it again. Answers then wait until three requests are pending, which happens only
    // if they are sent together. The catalogue request does not arm it.
    void armBootstrapHold()
    {
        if (holdBootstrap && !holdArmed) {
            holdArmed = true;
            service.holdAnswersUntilWaiting(3);
        }
    }

    // Registers the default answers. Sign-up, logout and password change are not wrapped in
    // unreachableOr, so they keep answering normally while the unreachable flag is set.
    void script()
    {
        service.on("POST", QStringLiteral("/auth/login"), [this](const FakeRequest &) {
            return unreachableOr(FakeResponse::json(200, sessionAnswer(kUser, loginMustChange)));
        });
        // Asks for a password change regardless of loginMustChange, so a test can show that the
        // coordinator ignores the request after a sign-up.
        service.on("POST", QStringLiteral("/auth/signup/verify"), [this](const FakeRequest &) {
            return FakeResponse::json(200, sessionAnswer(kUser, true));
        });
        // This answer has no user object, so the access token is the one place that says whom the
        // refresh was for. Changing refreshUser makes it disagree with the stored marker.
        service.on("POST", QStringLiteral("/auth/refresh"), [this](const FakeRequest &) {
            return unreachableOr(FakeResponse::json(200, Json{{"access_token", test::accessTokenFor(refreshUser).toStdString()},
                                                              {"refresh_token", "refresh-rotated"}}));
        });
        service.on("POST", QStringLiteral("/auth/logout"), [](const FakeRequest &) { return FakeResponse::empty(204); });
        service.on("POST", QStringLiteral("/auth/password/change"), [](const FakeRequest &) {
            return FakeResponse::json(200, Json::object());
        });
        service.on("GET", QStringLiteral("/config"), [this](const FakeRequest &) {
            armBootstrapHold();
            return unreachableOr(configStatus == 200 ? FakeResponse::json(200, Json{{"config", config}})
                                                     : FakeResponse::json(configStatus, Json{{"detail", "down"}}));
        });
        service.on("GET", QStringLiteral("/formats"), [this](const FakeRequest &) {
            armBootstrapHold();
            return unreachableOr(FakeResponse::json(formatsStatus, formats));
        });
        service.on("GET", QStringLiteral("/me"), [this](const FakeRequest &) {
            armBootstrapHold();
            return unreachableOr(FakeResponse::json(meStatus, profile));
        });
        // The hook runs before the answer is sent, so whatever a test does in it happens while the
        // opening is still waiting for its catalogue.
        service.on("GET", QStringLiteral("/catalog/config"), [this](const FakeRequest &r) {
            if (onCatalog)
                onCatalog(r);
            return unreachableOr(FakeResponse::json(catalogStatus, catalog));
        });
        service.on("POST", QStringLiteral("/sync"), [this](const FakeRequest &) {
            ++syncRequests;
            return unreachableOr(FakeResponse::json(200, Json{{"changes", Json::object()},
                                                              {"server_time", "2026-01-01T00:00:00Z"}}));
        });
    }

    // Puts the marker and a refresh token straight into the store, as an earlier sign-in would
    // have left them. Call it before initialize(), which reads them. The token text differs from
    // those the service hands out.
    void storeCredentials(SessionInstance &target, const QString &marker = kUser)
    {
        target.store->setValue(target.markerKey(), marker);
        target.store->setValue(target.tokenKey(), QStringLiteral("refresh-0"));
    }

    // Writes a raw cache row into the account's database before any session opens it.
    void seedCache(SessionInstance &target, const QString &key, const QString &text)
    {
        // Uses the instance's own support directory, so the row lands in the file that the session
        // opens later. The connection is closed again before that, and the file staying behind
        // also makes the account count as opened before.
        AppDatabaseOptions options;
        options.supportDirectory = target.supportDirectory;
        auto db = runCoro(AppDatabase::openForUser(kUser, options));
        runCoro(db->runStatement(QStringLiteral("INSERT OR REPLACE INTO cache_rows (key, json, updated_at) VALUES (?, ?, 0)"),
                                 {key, text}));
        runCoro(db->close());
    }

    // Reads through the open scope's database, so it needs a signed-in session. An absent row
    // comes back as an empty optional.
    std::optional<Json> cacheOf(const QString &key)
    {
        return runCoro(session().scope()->database().readCache(key));
    }

    // Answers false when no scope was built, so a check on it cannot pass merely because the
    // opening never got that far.
    bool lastScopeClosed() const
    {
        return !instance->builtScopes.isEmpty() && instance->builtScopes.last()->database->isClosed();
    }

    VirtualClock clock;
    fake::FakeService service;
    test::LogCapture logs;
    std::unique_ptr<test::SessionInstance> instance;

    bool unreachable = false;
    // Sets the flag in the login answer only. The profile below carries its own
    // password_must_change, and either one can make the coordinator ask for the change.
    bool loginMustChange = false;
    QString refreshUser = kUser;
    bool holdBootstrap = false;
    bool holdArmed = false;
    int configStatus = 200;
    int formatsStatus = 200;
    int meStatus = 200;
    int catalogStatus = 200;
    // Counts the requests reaching the scripted /sync handler. Tests compare it with an earlier
    // reading, because a sign-in starts passes of its own.
    int syncRequests = 0;
    std::function<void(const FakeRequest &)> onCatalog;
    Json config = Json{{"status_poll_interval_seconds", 5}};
    Json formats = Json::array({Json{{"key", "fmt_neis"}, {"name", "나이스"}, {"description", ""}}});
    Json profile = Json{{"email", "teacher@example.com"},
                        {"display_name", "담임"},
                        {"school_name", "한빛초"},
                        {"password_must_change", false},
                        {"has_mobile_device", false}};
    Json catalog = Json{{"taxonomy", Json::object()}, {"risk", Json::object()}, {"errors", Json::array()}};
};

// --- the transition chain ---------------------------------------------------

TEST_F(SessionCoordinatorTest, TwoSignInsRunOneAfterTheOther)
{
    make();
    QStringList paths;
    const test::ScopedConnection listening(
        QObject::connect(&service, &fake::FakeService::requestReceived,
                         [&paths](const QString &, const QString &path) { paths.append(path); }));
    // Both tasks are started before the test waits, so the second sign-in is requested while the
    // first is still under way and has to queue behind it.
    auto first = startTask(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    auto second = startTask(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    // The second opening first closes the first scope, which may wait for its
    // running sync pass; under load that takes far longer than one sign-in.
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }, std::chrono::seconds(60)));
    EXPECT_EQ(first->errorText(), QString());
    EXPECT_EQ(second->errorText(), QString());
    EXPECT_EQ(session().status(), SessionStatus::signedIn);

    const qsizetype firstLogin = paths.indexOf(QStringLiteral("/auth/login"));
    // The search begins one past the first login. If no second one was sent the result is -1 and
    // the assertion below stops the test.
    const qsizetype secondLogin = paths.indexOf(QStringLiteral("/auth/login"), firstLogin + 1);
    ASSERT_GE(secondLogin, 0);
    // The whole first opening (its catalogue fetch is its last request) came before the second login.
    EXPECT_LT(paths.indexOf(QStringLiteral("/catalog/config")), secondLogin);
    // The first scope was torn down by the second opening.
    ASSERT_EQ(instance->builtScopes.size(), 2);
    EXPECT_TRUE(instance->builtScopes.first()->database->isClosed());
}

TEST_F(SessionCoordinatorTest, AuthenticationLostWhileOpeningEndsSignedOutWithoutErrorForTheSignIn)
{
    make();
    onCatalog = [this](const FakeRequest &) {
        onCatalog = nullptr;
        instance->client->onAuthenticationLost();
    };
    auto signIn = startTask(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    ASSERT_TRUE(waitUntil([&] { return signIn->done; }));
    // The sign-in was overtaken rather than refused, so its caller sees a normal end. The
    // signed-out state arrives through the loss, which is why the status is waited for separately.
    EXPECT_EQ(signIn->errorText(), QString());
    ASSERT_TRUE(waitUntil([&] { return session().status() == SessionStatus::signedOut && lastScopeClosed(); }));
    EXPECT_FALSE(session().scope().has_value());
    // The marker was never written for the overtaken opening.
    EXPECT_FALSE(instance->hasStoredMarker());
}

TEST_F(SessionCoordinatorTest, SignOutQueuedBeforeAuthenticationLossRunsFirstAndTheLossExpires)
{
    make();
    runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    QStringList detached;
    // Nobody awaits an authentication loss, so its error can only be seen through the detached
    // error handler. The handler writes into a local list and is therefore removed again before
    // the test ends.
    setDetachedErrorHandler([&detached](std::exception_ptr error, const QString &) {
        detached.append(describeException(error));
    });
    auto signOut = startTask(session().signOut());
    // Reported while the sign-out is already queued. By the time the loss gets its turn, the
    // sign-in it refers to has ended, so it fails as expired instead of tearing down a second
    // time.
    instance->client->onAuthenticationLost();
    ASSERT_TRUE(waitUntil([&] { return signOut->done && !detached.isEmpty(); }));
    setDetachedErrorHandler({});
    EXPECT_EQ(signOut->errorText(), QString());
    EXPECT_EQ(detached, QStringList{QStringLiteral("Authentication transition expired.")});
    EXPECT_EQ(session().status(), SessionStatus::signedOut);
    EXPECT_FALSE(instance->hasStoredMarker());
}

TEST_F(SessionCoordinatorTest, QueuedTransitionsFailAfterDisposeAndNothingIsNotified)
{
    make();
    auto signIn = startTask(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    auto signOut = startTask(session().signOut());
    // Attached after both transitions were requested, so it counts the notices from here on. None
    // may come once the coordinator is disposed, even though the two tasks still have to end.
    QSignalSpy notified(&session(), &SessionCoordinator::changed);
    session().dispose();
    ASSERT_TRUE(waitUntil([&] { return signIn->done && signOut->done; }));
    EXPECT_EQ(signOut->errorText(), QStringLiteral("Session coordinator is disposed."));
    // A transition requested after dispose() must also end with the error. A task that never
    // finished would leave its caller waiting for good.
    auto later = startTask(session().initialize());
    ASSERT_TRUE(waitUntil([&] { return later->done; }));
    EXPECT_EQ(later->errorText(), QStringLiteral("Session coordinator is disposed."));
    EXPECT_EQ(notified.count(), 0);
    EXPECT_FALSE(session().scope().has_value());
}

// --- start-up restore -------------------------------------------------------

TEST_F(SessionCoordinatorTest, InitializeRestoresOrStartsSignedOutAsTheStoredStateSays)
{
    // Kept means that the marker and the refresh token are both still stored after the start,
    // cleared means that both are gone. A store that cannot be read is no reason to clear them; a
    // restore that does not hold up is.
    enum class Credentials { kept, cleared };
    struct Case {
        const char *name;
        // Changes the service's answers through the fixture. It is separate from prepare, which
        // needs the instance's store and so has to run after make().
        std::function<void(SessionCoordinatorTest &)> arrange; // before the instance
        std::function<void(SessionInstance &)> prepare;        // the instance's store
        bool probeMismatch = false;
        SessionStatus status;
        Credentials credentials;
        QString logLine;
    };
    const QList<Case> cases = {
        {"probe reads back another value", {}, [this](SessionInstance &i) { storeCredentials(i); }, true,
         SessionStatus::signedOut, Credentials::kept,
         QStringLiteral("Secure token storage is unavailable; starting signed out: secure storage probe returned a different value")},
        {"probe fails", {}, [this](SessionInstance &i) {
             storeCredentials(i);
             // The first write of a start is the probe's, so failing it stops the start before the
             // marker is looked at.
             i.store->failCall(InMemorySecureStore::Operation::Write, 1);
         }, false, SessionStatus::signedOut, Credentials::kept,
         QStringLiteral("Secure token storage is unavailable; starting signed out: ")},
        {"marker unreadable", {}, [this](SessionInstance &i) {
             storeCredentials(i);
             // The first read checks the probe value and the second fetches the marker. Failing
             // call 2 therefore lets the probe pass and hits the marker, as the expected log line
             // shows.
             i.store->failCall(InMemorySecureStore::Operation::Read, 2);
         }, false, SessionStatus::signedOut, Credentials::kept,
         QStringLiteral("Login marker could not be read; starting signed out: ")},
        {"no marker", {}, [](SessionInstance &i) { i.store->setValue(i.tokenKey(), QStringLiteral("refresh-0")); },
         false, SessionStatus::signedOut, Credentials::cleared, {}},
        {"restored for the marker's user", {}, [this](SessionInstance &i) { storeCredentials(i); }, false,
         SessionStatus::signedIn, Credentials::kept, {}},
        {"restored for another user", [](SessionCoordinatorTest &t) { t.refreshUser = QStringLiteral("someone-else"); },
         [this](SessionInstance &i) { storeCredentials(i); }, false, SessionStatus::signedOut, Credentials::cleared, {}},
        {"service unreachable with a refresh token", [](SessionCoordinatorTest &t) { t.unreachable = true; },
         [this](SessionInstance &i) { storeCredentials(i); }, false, SessionStatus::signedIn, Credentials::kept, {}},
        {"no refresh token", {}, [](SessionInstance &i) { i.store->setValue(i.markerKey(), kUser); }, false,
         SessionStatus::signedOut, Credentials::cleared, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so what an earlier case arranged is undone here. The log is
        // cleared too, or a line from an earlier case could satisfy this one's check.
        unreachable = false;
        refreshUser = kUser;
        logs.clear();
        if (c.arrange)
            c.arrange(*this);
        auto store = std::make_shared<InMemorySecureStore>();
        std::shared_ptr<SecureStore> clientStore;
        // The client gets the wrapper while the test keeps the plain store, so the checks below
        // see the real contents and not the altered probe reading.
        if (c.probeMismatch)
            clientStore = std::make_shared<ProbeMismatchStore>(store);
        SessionInstance &i = make(store, clientStore);
        c.prepare(i);
        runCoro(session().initialize());
        EXPECT_EQ(session().status(), c.status);
        if (c.status == SessionStatus::signedIn) {
            EXPECT_EQ(session().userId(), kUser);
            EXPECT_TRUE(i.hasStoredMarker());
        }
        // Clearing must remove both halves: a marker without a token, or a token without a marker,
        // would be a half-restored state at the next start. For a case that ends signed out with
        // its credentials kept, both must still be there.
        if (c.credentials == Credentials::cleared) {
            EXPECT_FALSE(i.hasStoredMarker());
            EXPECT_FALSE(i.hasStoredToken());
        } else if (c.status == SessionStatus::signedOut) {
            EXPECT_TRUE(i.hasStoredMarker());
            EXPECT_TRUE(i.hasStoredToken());
        }
        if (!c.logLine.isEmpty())
            EXPECT_TRUE(logs.contains(c.logLine)) << logs.lines().join(u'\n').toStdString();
        instance.reset();
    }
}

// --- sign-in, sign-up and the required password change ----------------------

TEST_F(SessionCoordinatorTest, SignInThatCannotFinishOpeningLeavesNoTokenNoMarkerAndSignsOut)
{
    struct Case {
        const char *name;
        std::function<void(SessionCoordinatorTest &, SessionInstance &)> arrange;
        // Whether a database file of the account is there afterwards: one
        // this sign-in made goes with it, an earlier one stays.
        bool databaseLeft;
        // Whether the next sign-in, with the store working again, gets in.
        bool retryGetsIn;
    };
    const auto failMarkerWrite = [](SessionInstance &i) {
        // Writes are left working until the scope has been built, so the sign-in gets through its
        // earlier steps and fails at the marker, which is written late in the opening.
        i.onScopeBuilt = [&i](const auto &) { i.store->setFailing(InMemorySecureStore::Operation::Write, true); };
    };
    const QList<Case> cases = {
        {"marker write fails", [&](SessionCoordinatorTest &, SessionInstance &i) { failMarkerWrite(i); }, false, true},
        {"marker write fails for an account opened before", [&](SessionCoordinatorTest &t, SessionInstance &i) {
             // Seeding opens and closes the account's database, so the file exists before this
             // sign-in. The failed opening must then leave it in place.
             t.seedCache(i, QStringLiteral("test.earlier"), QStringLiteral("{}"));
             failMarkerWrite(i);
         }, true, true},
        {"database cannot be opened", [](SessionCoordinatorTest &, SessionInstance &i) {
             // A folder where the database file belongs.
             QDir(i.supportDirectory).mkpath(AppDatabase::fileNameForUser(kUser) + QStringLiteral("/blocked"));
         }, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionInstance &i = make();
        c.arrange(*this, i);
        service.clearRequests();
        QString error;
        try {
            runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
        } catch (...) {
            error = describeException(std::current_exception());
        }
        EXPECT_FALSE(error.isEmpty());
        // The message may reach a log or the screen, so it must not carry the typed password. The
        // log lines are checked for the same thing below.
        EXPECT_FALSE(error.contains(kSessionCoordinatorPassword));
        EXPECT_EQ(session().status(), SessionStatus::signedOut);
        EXPECT_TRUE(lastScopeClosed());
        EXPECT_FALSE(instance->client->hasAccessToken());
        EXPECT_FALSE(instance->client->hasRefreshToken());
        i.store->setFailing(InMemorySecureStore::Operation::Write, false);
        EXPECT_FALSE(i.hasStoredMarker());
        EXPECT_FALSE(i.hasStoredToken());
        EXPECT_FALSE(session().passwordMustChange());
        EXPECT_FALSE(logs.lines().join(u'\n').contains(kSessionCoordinatorPassword));
        // The service's session ended as at a sign-out.
        const auto logouts = service.requestsTo(QStringLiteral("/auth/logout"));
        ASSERT_EQ(logouts.size(), 1);
        // The body holds the refresh token that the login had just handed out, so it is this
        // session that gets ended at the service and not some earlier one.
        EXPECT_EQ(json::parse(logouts.first().body), (Json{{"refresh_token", "refresh-new"}}));
        const QString database = QDir(i.supportDirectory).filePath(AppDatabase::fileNameForUser(kUser));
        EXPECT_EQ(QFileInfo::exists(database), c.databaseLeft);
        // SQLite keeps a rollback journal under this name beside the database. One left behind
        // would be a trace of the account even where the database itself was removed.
        EXPECT_FALSE(QFileInfo::exists(database + QStringLiteral("-journal")));

        if (c.retryGetsIn) {
            // The hook would make writes fail again as soon as the retry builds its scope, so it
            // goes first.
            i.onScopeBuilt = nullptr;
            runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
            EXPECT_EQ(session().status(), SessionStatus::signedIn);
            EXPECT_TRUE(i.hasStoredMarker());
        }
        instance.reset();
    }
}

TEST_F(SessionCoordinatorTest, RequiredPasswordChangeHoldsOnlyWhileSignedInAfterASignIn)
{
    loginMustChange = true;
    make();
    // Started rather than run to its end, so the loop below can look at the coordinator between
    // events and catch a flag that shows too early.
    auto signIn = startTask(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    // While opening the flag may be set, but the page must not show yet.
    while (!signIn->done) {
        if (session().status() != SessionStatus::signedIn)
            EXPECT_FALSE(session().passwordMustChange());
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    ASSERT_EQ(signIn->errorText(), QString());
    EXPECT_TRUE(session().passwordMustChange());
    // The typed password is kept while the change is still required, and the sign-out below must
    // drop it together with the flag.
    EXPECT_EQ(session().loginPassword(), kSessionCoordinatorPassword);

    runCoro(session().signOut());
    EXPECT_FALSE(session().passwordMustChange());
    EXPECT_FALSE(session().loginPassword().has_value());

    // A sign-up never asks for it, whatever the service answers.
    runCoro(session().signUp(kSessionCoordinatorEmail, QStringLiteral("123456"), kSessionCoordinatorPassword));
    EXPECT_EQ(session().status(), SessionStatus::signedIn);
    EXPECT_FALSE(session().passwordMustChange());
    EXPECT_FALSE(session().loginPassword().has_value());
}

TEST_F(SessionCoordinatorTest, CompletedPasswordChangeReplacesTheScopeAndRewritesTheProfileCache)
{
    // Here the requirement comes from the profile, while the login answer says false. The
    // coordinator has to honour either source.
    profile["password_must_change"] = true;
    make();
    runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    ASSERT_TRUE(session().passwordMustChange());
    const AccountScopeTokenPtr token = session().scope()->token();

    QSignalSpy notified(&session(), &SessionCoordinator::changed);
    // The scripted profile still says true and the change answer is an empty object. The false
    // seen below can therefore come only from the coordinator rewriting its own copy, not from the
    // service.
    runCoro(session().completeRequiredPasswordChange(kSessionCoordinatorPassword, QStringLiteral("new-secret-8")));
    EXPECT_GE(notified.count(), 1);
    EXPECT_FALSE(session().passwordMustChange());
    ASSERT_TRUE(session().scope()->profile().has_value());
    EXPECT_FALSE(session().scope()->profile()->passwordMustChange);
    // The scope is a new value with a new profile but keeps its token, so it counts as the same
    // session: nothing was torn down or opened again.
    EXPECT_TRUE(session().scope()->sameTokenAs(token));
    EXPECT_EQ(cacheOf(QStringLiteral("bootstrap.me"))->at("password_must_change"), Json(false));
}

// --- bootstrap ---------------------------------------------------------------

TEST_F(SessionCoordinatorTest, BootstrapFetchesTogetherAndCachesAllThree)
{
    // Must be set before the sign-in, because the first bootstrap request is what arms the hold.
    holdBootstrap = true;
    catalog["stt_engine"] = "clova";
    make();
    ASSERT_EQ(instance->sttEngine->mode(), SttEngineMode::onDevice);
    auto signIn = startTask(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    // Fetched one after another, the held answers would never be released.
    ASSERT_TRUE(waitUntil([&] { return signIn->done; }, std::chrono::seconds(5)));
    ASSERT_EQ(signIn->errorText(), QString());
    EXPECT_EQ(cacheOf(QStringLiteral("bootstrap.config")), Json({{"config", config}}));
    // The service answers with a bare array, but the cached row has to be an object, so the list
    // is stored under "items".
    EXPECT_EQ(cacheOf(QStringLiteral("bootstrap.formats")), Json({{"items", formats}}));
    EXPECT_EQ(cacheOf(QStringLiteral("bootstrap.me"))->at("school_name"), Json("한빛초"));
    EXPECT_TRUE(cacheOf(QStringLiteral("m2.catalog_config")).has_value());
    EXPECT_EQ(session().scope()->formats().size(), 1);
    // A known engine in the catalogue switches the controller.
    EXPECT_EQ(instance->sttEngine->mode(), SttEngineMode::server);
}

TEST_F(SessionCoordinatorTest, OneFailedFetchKeepsTheCacheAndAFailedCatalogueKeepsTheCachedOne)
{
    make();
    // Fills the cache from a complete bootstrap. The second sign-in below has to fall back on
    // these rows.
    runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    const Json cachedConfig = config;
    runCoro(session().signOut());

    config = Json{{"status_poll_interval_seconds", 9}};
    formats = Json::array();
    // The configuration and the formats would both be fetched with new values here, yet the failed
    // profile makes the whole set unusable. The scope then keeps interval 5, not 9, and one
    // format, not none, so values from two different fetches are not mixed.
    meStatus = 500;
    // The catalogue fails by itself and falls back to its own cached row, apart from the other
    // three.
    catalogStatus = 502;
    runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    ASSERT_EQ(session().status(), SessionStatus::signedIn);
    EXPECT_EQ(session().scope()->appConfig()->values(), cachedConfig);
    EXPECT_EQ(session().scope()->formats().size(), 1);
    EXPECT_EQ(cacheOf(QStringLiteral("bootstrap.config")), Json({{"config", cachedConfig}}));
    EXPECT_TRUE(session().scope()->catalogConfig().has_value());
}

TEST_F(SessionCoordinatorTest, OfflineWithAnEmptyCacheOpensWithoutConfiguration)
{
    make();
    storeCredentials(*instance);
    // The refresh gets a 503 too. That says nothing against the stored token, so the start still
    // ends signed in, but with no fetched values and no cached ones.
    unreachable = true;
    runCoro(session().initialize());
    ASSERT_EQ(session().status(), SessionStatus::signedIn);
    const AccountScope &scope = *session().scope();
    EXPECT_FALSE(scope.appConfig().has_value());
    EXPECT_FALSE(scope.catalogConfig().has_value());
    EXPECT_FALSE(scope.profile().has_value());
    EXPECT_TRUE(scope.formats().isEmpty());
    // With no configuration the settings fall back to fixed values: 30 seconds of overlap and 3
    // seconds between import polls.
    EXPECT_EQ(scopesettings::syncOverlapSeconds(scope.appConfig()), 30);
    EXPECT_EQ(scopesettings::importPollInterval(scope.appConfig()), std::chrono::seconds(3));
    EXPECT_FALSE(cacheOf(QStringLiteral("bootstrap.config")).has_value());
}

TEST(AccountScopeSettingsTest, OverlapAndPollIntervalsFromTheConfiguration)
{
    struct Case {
        const char *name;
        Json config;
        int overlap;
        // Empty when the configuration gives no usable interval. The import poll is built on the
        // same value but needs a number, so it turns an empty one into 3: an interval of 0 gives
        // no status poll and an import poll of 3, while 2.5 gives 2 for both.
        std::optional<int> statusPoll;
        qint64 importPoll;
    };
    const QList<Case> cases = {
        {"empty", Json::object(), 30, std::nullopt, 3},
        {"whole numbers", Json{{"sync_overlap_seconds", 45}, {"status_poll_interval_seconds", 7}}, 45, 7, 7},
        {"fractions truncate", Json{{"sync_overlap_seconds", 12.9}, {"status_poll_interval_seconds", 2.5}}, 12, 2, 2},
        {"poll interval 0 counts as absent", Json{{"status_poll_interval_seconds", 0}}, 30, std::nullopt, 3},
        {"negative poll interval", Json{{"status_poll_interval_seconds", -4}}, 30, std::nullopt, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = AppConfig::fromJson(Json{{"config", c.config}});
        EXPECT_EQ(scopesettings::syncOverlapSeconds(config), c.overlap);
        EXPECT_EQ(scopesettings::statusPollIntervalSeconds(config), c.statusPoll);
        EXPECT_EQ(scopesettings::importPollInterval(config), std::chrono::seconds(c.importPoll));
    }
    // A number written as text is not converted. It throws instead of quietly using the default of
    // 30.
    EXPECT_THROW(scopesettings::syncOverlapSeconds(AppConfig::fromJson(Json{{"config", {{"sync_overlap_seconds", "30"}}}})),
                 TypeException);
}

TEST_F(SessionCoordinatorTest, UnusableConfigurationOrCacheFailsTheOpeningAndClosesItsDatabase)
{
    struct Case {
        const char *name;
        std::function<void(SessionCoordinatorTest &, SessionInstance &)> arrange;
    };
    const QList<Case> cases = {
        {"overlap given as text", [](SessionCoordinatorTest &t, SessionInstance &) {
             // The overlap is needed while the scope is being opened, so a value of the wrong type
             // fails the sign-in itself and not some later sync.
             t.config = Json{{"sync_overlap_seconds", "30"}};
         }},
        {"cached row is not an object", [](SessionCoordinatorTest &t, SessionInstance &i) {
             // The service answers properly in this case. The opening still fails, because a
             // cached row that is valid JSON but not an object is not skipped.
             t.seedCache(i, QStringLiteral("bootstrap.formats"), QStringLiteral("[1, 2]"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first case replaces the configuration in the fixture. Without this reset the second
        // would fail for the first one's reason.
        config = Json{{"status_poll_interval_seconds", 5}};
        SessionInstance &i = make();
        c.arrange(*this, i);
        EXPECT_ANY_THROW(runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword)));
        EXPECT_EQ(session().status(), SessionStatus::signedOut);
        EXPECT_TRUE(lastScopeClosed());
        EXPECT_FALSE(i.hasStoredToken());
        EXPECT_FALSE(session().scope().has_value());
        instance.reset();
    }
}

// --- the change signal -------------------------------------------------------

TEST_F(SessionCoordinatorTest, OnlyTheInstalledScopesWritesScheduleSyncAndRaiseTheRevision)
{
    make();
    // Starts at -1, so the later comparison with 0 also shows that the hook ran during the
    // opening.
    qint64 revisionWhileOpening = -1;
    instance->onScopeBuilt = [&](const std::shared_ptr<AccountScopeResources> &resources) {
        const qint64 before = session().dataRevision();
        // The scope has been built but not installed yet, so a write reported now must not move
        // the coordinator's revision.
        resources->repositories->onMutation();
        revisionWhileOpening = session().dataRevision() - before;
    };
    runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    EXPECT_EQ(revisionWhileOpening, 0);
    ASSERT_TRUE(waitUntil([&] { return !session().scope()->syncEngine().isSyncing(); }));
    // The passes started by the sign-in have to be over before the counters are read, or one of
    // them could be taken for the pass that the write asks for.
    runCoro(session().scope()->syncEngine().idle());

    const int syncsBefore = syncRequests;
    const qint64 revision = session().dataRevision();
    QSignalSpy notified(&session(), &SessionCoordinator::changed);
    ClassesRepository classes(session().scope()->repositories());
    ClassEntity homeroom;
    homeroom.id = QStringLiteral("class-1");
    homeroom.academicYear = 2026;
    homeroom.name = QStringLiteral("3학년 2반");
    runCoro(classes.put(homeroom));
    EXPECT_EQ(session().dataRevision(), revision + 1);
    EXPECT_EQ(notified.count(), 1);
    // The write asked for a pass: it runs after the 3 s debounce.
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(waitUntil([&] { return syncRequests > syncsBefore; }));

    // A replaced scope's hook does nothing any more.
    const AccountScope replaced = *session().scope();
    runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    ASSERT_FALSE(session().scope()->sameTokenAs(replaced.token()));
    const qint64 afterReopen = session().dataRevision();
    replaced.repositories().onMutation();
    EXPECT_EQ(session().dataRevision(), afterReopen);
}

// --- teardown ------------------------------------------------------------------

TEST_F(SessionCoordinatorTest, TeardownWaitsFiveSecondsForAHeldLeaseThenClosesTheDatabaseLater)
{
    auto [resources, lease] = signInHoldingALease();

    auto signOut = startTask(session().signOut());
    // Lets the sign-out run as far as its wait for the lease before the clock is moved.
    QCoreApplication::processEvents();
    EXPECT_FALSE(signOut->done);
    clock.advance(std::chrono::milliseconds(4900));
    EXPECT_FALSE(signOut->done);
    // The steps add up to 4900 + 200 = 5100 ms, just past the limit of five seconds, while the
    // first alone stayed just below it.
    clock.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(waitUntil([&] { return signOut->done; }));
    EXPECT_EQ(signOut->errorText(), QString());
    EXPECT_TRUE(logs.contains(QStringLiteral("Recording pipeline quiesce timed out; delaying database close.")));
    // The sign-out has finished for its caller, but the lease holder may still be writing, so the
    // database stays open until the lease is let go.
    EXPECT_FALSE(resources->database->isClosed());

    lease.reset();
    ASSERT_TRUE(waitUntil([&] { return resources->database->isClosed(); }));
}

TEST_F(SessionCoordinatorTest, TeardownWithNothingHeldClosesAtOnce)
{
    make();
    runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    auto resources = session().scope()->resources();
    ASSERT_TRUE(waitUntil([&] { return resources->pipeline->writeLeaseCount() == 0; }));
    runCoro(session().signOut());
    // Checked directly after the sign-out without waiting, so the close has to be part of the
    // sign-out. The virtual clock is not moved either, so no timeout could have helped.
    EXPECT_TRUE(resources->database->isClosed());
    EXPECT_TRUE(resources->pipeline->isDisposed());
    EXPECT_TRUE(resources->outbox->isDisposed());
    EXPECT_TRUE(resources->imports->isDisposed());
    EXPECT_FALSE(logs.contains(QStringLiteral("quiesce timed out")));
}

TEST_F(SessionCoordinatorTest, ASignOutOutlivingTheCoordinatorStillForgetsTheTokensAndClosesTheDatabase)
{
    // The held lease keeps the teardown waiting until after the coordinator is gone.
    auto [resources, lease] = signInHoldingALease();

    auto signOut = startTask(session().signOut());
    // Queued behind the sign-out that is waiting for the lease. It must end with an error and not
    // open a scope for a coordinator that is gone, which the count of one built scope confirms.
    auto queued = startTask(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    QCoreApplication::processEvents();
    ASSERT_FALSE(signOut->done);
    // From here the rest of the sign-out has to work with what it holds itself: it still forgets
    // the credentials and closes the database.
    instance->session.reset();

    clock.advance(std::chrono::milliseconds(5100));
    ASSERT_TRUE(waitUntil([&] { return signOut->done && queued->done; }));
    EXPECT_EQ(signOut->errorText(), QString());
    EXPECT_EQ(queued->errorText(), QStringLiteral("Session coordinator is disposed."));
    EXPECT_FALSE(instance->hasStoredToken());
    EXPECT_FALSE(instance->hasStoredMarker());
    EXPECT_EQ(instance->builtScopes.size(), 1);
    EXPECT_FALSE(resources->database->isClosed());

    lease.reset();
    ASSERT_TRUE(waitUntil([&] { return resources->database->isClosed(); }));
}

TEST_F(SessionCoordinatorTest, AnAuthenticationLossOutlivingTheCoordinatorStillForgetsTheMarkerAndClosesTheDatabase)
{
    // The held lease keeps the teardown waiting until after the coordinator is gone.
    auto [resources, lease] = signInHoldingALease();
    QStringList detached;
    setDetachedErrorHandler([&detached](std::exception_ptr error, const QString &) {
        detached.append(describeException(error));
    });
    instance->client->onAuthenticationLost();
    // The loss gives the test no task to wait on. This sign-in queues behind it, so its end shows
    // that the loss has finished its turn.
    auto queued = startTask(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    QCoreApplication::processEvents();
    ASSERT_FALSE(queued->done);
    instance->session.reset();

    clock.advance(std::chrono::milliseconds(5100));
    ASSERT_TRUE(waitUntil([&] { return queued->done; }));
    EXPECT_EQ(queued->errorText(), QStringLiteral("Session coordinator is disposed."));
    EXPECT_FALSE(instance->hasStoredMarker());
    EXPECT_EQ(instance->builtScopes.size(), 1);
    EXPECT_FALSE(resources->database->isClosed());

    lease.reset();
    ASSERT_TRUE(waitUntil([&] { return resources->database->isClosed(); }));
    // Removed only after the database has closed, so an error from the delayed close would have
    // been recorded as well.
    setDetachedErrorHandler({});
    EXPECT_EQ(detached, QStringList());
}

// A start that finds another account's clean-up left over clears the
// credentials first; the coordinator is destroyed while that waits.
TEST_F(SessionCoordinatorTest, AStartOutlivingTheCoordinatorDuringTheLeftOverCleanUpEndsQuietly)
{
    auto store = std::make_shared<InMemorySecureStore>();
    auto held = std::make_shared<HeldTokenRemovalStore>(store);
    // The client removes tokens through the holding wrapper, which lets the test stop the start in
    // the middle of its clean-up.
    make(store, held);
    const QString folder = QDir(instance->supportDirectory).filePath(QStringLiteral("pending_account_cleanup"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The leftover belongs to another account than kUser and lists no paths, so what matters here
    // is that the file is found and that it is still there afterwards.
    QFile marker(QDir(folder).filePath(QStringLiteral("teacher-2.json")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write(R"({"account_id":"teacher-2","paths":[]})");
    marker.close();

    auto start = startTask(session().initialize());
    ASSERT_TRUE(waitUntil([&] { return held->held == 1; }));
    instance->session.reset();
    // Completed after the coordinator is gone, so the start resumes without it and has to end
    // without an error.
    held->gate->succeed(std::monostate{});

    ASSERT_TRUE(waitUntil([&] { return start->done; }));
    EXPECT_EQ(start->errorText(), QString());
    // The clean-up is left to the next start.
    EXPECT_TRUE(marker.exists());
}

TEST_F(SessionCoordinatorTest, ATransitionQueuedBehindOneWhoseCoordinatorIsDestroyedBeforeItsHandOverStillEnds)
{
    make();
    runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    // The sign-out's closing notice comes just before it hands over to the
    // next transition; the coordinator is destroyed in between.
    int notices = 0;
    // The coordinator is also the context object, so Qt drops this connection when it is
    // destroyed.
    QObject::connect(&session(), &SessionCoordinator::changed, &session(), [this, &notices] {
        if (++notices == 2)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [this] { instance->session.reset(); }, Qt::QueuedConnection);
    });
    auto signOut = startTask(session().signOut());
    auto queued = startTask(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));

    ASSERT_TRUE(waitUntil([&] { return signOut->done && queued->done; }));
    EXPECT_EQ(instance->session, nullptr);
    EXPECT_EQ(signOut->errorText(), QString());
    // The waiting sign-in must be released even though the coordinator did not live to start it;
    // otherwise its task would stay pending for good.
    EXPECT_EQ(queued->errorText(), QStringLiteral("Session coordinator is disposed."));
}

TEST_F(SessionCoordinatorTest, FailingMarkerDeleteOnSignOutIsPrintedAndTheSignOutCompletes)
{
    make();
    runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    // Set after the sign-in, so that one runs normally and the failure hits the removals of the
    // sign-out. The coordinator logs it and still closes the scope.
    instance->store->setFailing(InMemorySecureStore::Operation::Remove, true);
    runCoro(session().signOut());
    EXPECT_EQ(session().status(), SessionStatus::signedOut);
    EXPECT_TRUE(logs.contains(QStringLiteral("Login marker cleanup failed during logout: ")));
    EXPECT_TRUE(instance->builtScopes.last()->database->isClosed());
    instance->store->setFailing(InMemorySecureStore::Operation::Remove, false);
}

// --- foreground and initial sync -------------------------------------------------

TEST_F(SessionCoordinatorTest, ForegroundSyncsWithAScopeStopsAtAFailureAndSkipsWithoutOne)
{
    make();
    runCoro(session().onForeground()); // no scope: nothing runs
    EXPECT_EQ(syncRequests, 0);

    runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    // Waits out the passes that the sign-in started, so the increase of one below can be put down
    // to the foreground call.
    runCoro(session().scope()->syncEngine().idle());
    int before = syncRequests;
    runCoro(session().onForeground());
    EXPECT_EQ(syncRequests, before + 1);

    before = syncRequests;
    runCoro(session().retryInitialSync());
    EXPECT_EQ(syncRequests, before + 1);
    EXPECT_EQ(session().initialSyncError(), nullptr);

    // Only a resume of the application starts the sequence.
    before = syncRequests;
    // Hiding the application must not sync. One round of events gives a wrongly started sequence
    // the chance to show up in the counter.
    session().didChangeAppLifecycleState(AppLifecycleState::hidden);
    QCoreApplication::processEvents();
    EXPECT_EQ(syncRequests, before);
    session().didChangeAppLifecycleState(AppLifecycleState::resumed);
    EXPECT_TRUE(waitUntil([&] { return syncRequests == before + 1; }));
    runCoro(session().scope()->syncEngine().idle());

    // A failing step ends the sequence and reaches the caller.
    session().scope()->recordingPipeline().dispose();
    EXPECT_THROW(runCoro(session().onForeground()), StateException);
}

TEST_F(SessionCoordinatorTest, InitialSyncErrorIsTheEnginesOnlyWhileTheFirstSyncFailed)
{
    // Replaces the handler from script(), so the first sync after the sign-in is refused. This one
    // does not raise syncRequests.
    service.on("POST", QStringLiteral("/sync"), [](const FakeRequest &) {
        return FakeResponse::json(400, Json{{"detail", "bad request"}});
    });
    make();
    runCoro(session().signIn(kSessionCoordinatorEmail, kSessionCoordinatorPassword));
    SyncEngine &engine = session().scope()->syncEngine();
    // Waits for the status and for the end of the pass, so that the error read below is settled
    // and not about to be replaced.
    ASSERT_TRUE(waitUntil([&] { return engine.status() == SyncStatus::initialSyncFailed && !engine.isSyncing(); }));
    EXPECT_NE(session().initialSyncError(), nullptr);
    // Both must point to the same exception object: the coordinator passes on the engine's error
    // and does not make one of its own.
    EXPECT_EQ(session().initialSyncError(), engine.lastError());

    // The retry awaits the pass it asks for.
    const int before = syncRequests;
    // Counts again and answers properly, so the retry can succeed within the same scope without a
    // new sign-in.
    service.on("POST", QStringLiteral("/sync"), [&](const FakeRequest &) {
        ++syncRequests;
        return FakeResponse::json(200, Json{{"changes", Json::object()}, {"server_time", "2026-01-01T00:00:00Z"}});
    });
    runCoro(session().retryInitialSync());
    // Read directly after the retry returns, so at least one request must have been made by then.
    // More than one is allowed here.
    EXPECT_GT(syncRequests, before);
    runCoro(engine.idle());
    EXPECT_EQ(engine.status(), SyncStatus::idle);
    EXPECT_EQ(session().initialSyncError(), nullptr);
}

} // namespace
} // namespace norvash
