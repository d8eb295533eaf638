/*
 * Follows the tokens of an ApiClient through login, refresh, password change, logout, rollback and
 * restore. The client talks to a local fake service and keeps its refresh token in an in-memory
 * store, reached through a wrapper that can watch and delay writes. Most tests sign in first, set
 * the next answers, act, and then compare what the client holds in memory, what the store holds
 * and which requests arrived. The generation counter shows whether the identity changed, and the
 * lost counter whether the client reported a session as gone.
 */
#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "api/EndpointFixture.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "core/Clock.h"
#include "SecretLogGuard.h"
#include "fakeservice/FakeService.h"
#include "platform/InMemorySecureStore.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::fake;
using namespace std::chrono_literals;
using Op = InMemorySecureStore::Operation;

namespace {

using test::errorAs;
using test::failureOf;

// Every token and password of these tests carries the marker that the log
// guard looks for.
const QString access1 = QStringLiteral("access-1-s3cr3t");
// The pairs numbered 1 come from the sign-in and those numbered 2 from later answers, so a check
// can tell which answer the client took its tokens from.
const QString access2 = QStringLiteral("access-2-s3cr3t");
const QString refresh1 = QStringLiteral("refresh-1-s3cr3t");
const QString refresh2 = QStringLiteral("refresh-2-s3cr3t");
const QString password = QStringLiteral("password-s3cr3t");
// These keys have to equal the ones the storage classes write under. The tests look into the
// stores directly, and with a different key a check that nothing is stored would pass without
// proving anything.
const QString tokenKey = QStringLiteral("norvash.refresh_token");
const QString markerKey = QStringLiteral("norvash.authenticated_user_id");

// A full answer with both tokens and a user object. Tests of incomplete answers start from it and
// erase or replace one key.
Json sessionAnswer(const QString &access, const QString &refresh)
{
    return Json{{"access_token", access.toStdString()},
                {"refresh_token", refresh.toStdString()},
                {"user", {{"id", "user-1"}, {"email", "t@example.com"}, {"display_name", "김선생"},
                          {"password_must_change", true}}}};
}

// Token storage that tells a test what the client looked like when it wrote,
// and can take 300 ms of a virtual clock for each write.
class ObservedTokenStorage final : public TokenStorage {
public:
    explicit ObservedTokenStorage(std::shared_ptr<TokenStorage> inner) : m_inner(std::move(inner)) {}
    // Runs before the inner storage is touched, so it sees the client as it was when the write was
    // requested.
    std::function<void()> onWrite;
    // Not owned. A test that sets it to a local clock has to reset it before that clock goes out
    // of scope.
    Clock *slowWrites = nullptr;

    QCoro::Task<std::optional<QString>> readRefreshToken() override { return m_inner->readRefreshToken(); }
    // The token is taken by value because the coroutine may be suspended before it uses the text,
    // when a caller's string could be gone.
    QCoro::Task<> writeRefreshToken(QString token) override
    {
        if (onWrite)
            onWrite();
        if (slowWrites) {
            // Virtual time stands still until a test advances the clock, so the write stays
            // pending here with nothing stored yet. That gives the test a window in which to do
            // something else.
            auto pause = slowWrites->sleep(300ms);
            co_await pause;
        }
        auto write = m_inner->writeRefreshToken(token);
        co_await write;
    }
    // Deletions are neither delayed nor reported, so a logout can remove the stored token while a
    // write is still waiting.
    QCoro::Task<> deleteRefreshToken() override { return m_inner->deleteRefreshToken(); }
    QCoro::Task<bool> verifyAvailability() override { return m_inner->verifyAvailability(); }

private:
    std::shared_ptr<TokenStorage> m_inner;
};

// A call of an authenticated endpoint that succeeds only with `accepted`.
FakeHandler acceptOnly(QString accepted)
{
    // The token is captured by value, since the service keeps the handler after this function has
    // returned. The 401 for other tokens is what sends the client to its refresh.
    return [accepted](const FakeRequest &request) {
        if (request.header("authorization") == "Bearer " + accepted.toUtf8())
            return FakeResponse::json(200, Json{{"ok", true}});
        return FakeResponse::json(401, Json{{"code", "token_expired"}});
    };
}

// Sends one call and notes how it ended: the status of the answer or of the ApiException, or -1
// for another exception. Callers may drop the returned task, because a QCoro task starts at once
// and runs on without its handle. Everything is caught, as nobody would receive an exception from
// a dropped task. The pointers must stay valid until the counter has gone up.
QCoro::Task<> callAndRecord(ApiClient *client, int *status, int *finished)
{
    try {
        auto send = client->_send(QStringLiteral("GET"), QStringLiteral("/records"));
        *status = (co_await send).statusCode;
    } catch (const ApiException &e) {
        *status = e.statusCode();
    } catch (...) {
        *status = -1;
    }
    // Comes last, so that a test that sees the count can rely on the status being written.
    ++*finished;
}

// Holds the service, the stores and the client under test. A client keeps the token storage it was
// made with, so a test that replaces tokenStore has to build a new tokenStorage and then a new
// client, in that order.
class ApiClientAuthenticationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service must be listening before makeClient() asks it for its base URL.
        ASSERT_TRUE(service.listen());
        tokenStorage = std::make_shared<ObservedTokenStorage>(std::make_shared<SecureTokenStorage>(tokenStore));
        client = makeClient();
    }

    std::unique_ptr<ApiClient> makeClient()
    {
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        // Bounds the wait in the time-out case below, whose answer takes 6000 ms and therefore
        // comes too late.
        settings.requestTimeout = 5s;
        settings.tokenStorage = tokenStorage;
        settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(markerStore);
        auto made = std::make_unique<ApiClient>(std::nullopt, settings);
        // Counts for whichever client reports the loss, as all clients made here share the
        // counter.
        made->onAuthenticationLost = [this] { ++lost; };
        return made;
    }

    // Logs in through the real call, so that memory and store are filled the way they are in use.
    // The requests are cleared at the end, which lets tests count requests without subtracting the
    // login. Repeated calls put the first token pair back, so loops can begin each round with it.
    void signIn(const QString &access = access1, const QString &refresh = refresh1)
    {
        service.onJson("POST", QStringLiteral("/auth/login"), 200, sessionAnswer(access, refresh));
        test::runCoro(client->login(QStringLiteral("t@example.com"), password));
        service.clearRequests();
    }

    std::optional<QString> accessToken() const { return ApiClientTesting::accessToken(*client); }
    std::optional<QString> refreshToken() const { return ApiClientTesting::refreshToken(*client); }
    // Looks into the store itself and not through the storage class, so it also works while reads
    // are set to fail. No value means that the key is absent; an entry with empty text would be
    // returned as a value.
    std::optional<QString> storedToken() const
    {
        const auto it = tokenStore->values().constFind(tokenKey);
        return it == tokenStore->values().constEnd() ? std::nullopt : std::optional<QString>(*it);
    }

    // Members are destroyed in reverse order, so the client goes before the stores and the service
    // it uses.
    FakeService service;
    std::shared_ptr<InMemorySecureStore> tokenStore = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<InMemorySecureStore> markerStore = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<ObservedTokenStorage> tokenStorage;
    std::unique_ptr<ApiClient> client;
    int lost = 0;
};

} // namespace

// During login the new refresh token is written first, while the client still holds no token and
// has its old generation. Only after the write does the client switch, raising the generation by
// exactly one.
TEST_F(ApiClientAuthenticationTest, LoginStoresTheRefreshTokenBeforeSwitchingIdentity)
{
    const quint64 before = client->authGeneration();
    // Both start with values that fail the checks below, or at least the first one does, so a
    // callback that never runs cannot pass unnoticed.
    bool heldAtWrite = true;
    quint64 generationAtWrite = 0;
    tokenStorage->onWrite = [&] {
        heldAtWrite = client->hasAccessToken() || client->hasRefreshToken();
        generationAtWrite = client->authGeneration();
    };
    service.onJson("POST", QStringLiteral("/auth/login"), 200, sessionAnswer(access1, refresh1));
    const AuthUser user = test::runCoro(client->login(QStringLiteral("t@example.com"), password));

    EXPECT_FALSE(heldAtWrite);
    EXPECT_EQ(generationAtWrite, before);
    EXPECT_EQ(user.id, QStringLiteral("user-1"));
    EXPECT_TRUE(user.passwordMustChange);
    EXPECT_EQ(client->authGeneration(), before + 1);
    EXPECT_EQ(accessToken(), access1);
    EXPECT_EQ(refreshToken(), refresh1);
    EXPECT_EQ(storedToken(), refresh1);
    // value(0) gives an empty request when none arrived, so the comparison below fails instead of
    // reading out of range.
    const FakeRequest request = service.requestsTo(QStringLiteral("/auth/login")).value(0);
    EXPECT_FALSE(request.hasHeader("authorization"));
    // The extra parentheses keep the preprocessor from splitting the braces at their commas into
    // several macro arguments.
    EXPECT_EQ(request.json(), (Json{{"email", "t@example.com"}, {"password", password.toStdString()}}));
}

// A success status with an unusable body must leave the running session alone, in memory, in the
// store and in the generation. The spoiled answers carry the second token pair, so taking over
// even one value would show.
TEST_F(ApiClientAuthenticationTest, AnswersWithoutTokensOrUserChangeNothing)
{
    signIn();
    const quint64 generation = client->authGeneration();
    Json noAccess = sessionAnswer(access2, refresh2);
    noAccess.erase("access_token");
    Json noRefresh = sessionAnswer(access2, refresh2);
    noRefresh.erase("refresh_token");
    Json numericAccess = sessionAnswer(access2, refresh2);
    numericAccess["access_token"] = 42;
    // Both tokens are valid here and just the user is incomplete. The unchanged store therefore
    // proves that the user is read before the refresh token is written.
    Json userWithoutName = sessionAnswer(access2, refresh2);
    userWithoutName["user"].erase("display_name");

    struct Case {
        const char *name;
        bool signup;
        FakeResponse answer;
        QString expectedMessage; // empty: a reading error of the user object
    };
    const Case cases[] = {
        {"login without access token", false, FakeResponse::json(200, noAccess), QStringLiteral("Login response omitted tokens")},
        {"login without refresh token", false, FakeResponse::json(200, noRefresh), QStringLiteral("Login response omitted tokens")},
        {"login with a numeric token", false, FakeResponse::json(200, numericAccess), QStringLiteral("Login response omitted tokens")},
        {"login with an empty body", false, FakeResponse::empty(200), QStringLiteral("Login response omitted tokens")},
        {"signup without refresh token", true, FakeResponse::json(200, noRefresh), QStringLiteral("Signup response omitted tokens")},
        {"login whose user lacks a name", false, FakeResponse::json(200, userWithoutName), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FakeResponse answer = c.answer;
        service.on("POST", c.signup ? QStringLiteral("/auth/signup/verify") : QStringLiteral("/auth/login"),
                   [answer](const FakeRequest &) { return answer; });
        const std::exception_ptr error = c.signup
            ? failureOf(client->verifySignup(QStringLiteral("t@example.com"), QStringLiteral("123456"), password))
            : failureOf(client->login(QStringLiteral("t@example.com"), password));
        // A missing or mistyped token gives a format error with a fixed message, while a defect in
        // the user object comes through as a type error from reading it.
        if (c.expectedMessage.isEmpty()) {
            EXPECT_TRUE(errorAs<TypeException>(error).has_value());
        } else {
            ASSERT_TRUE(errorAs<FormatException>(error).has_value());
            EXPECT_EQ(errorAs<FormatException>(error)->message(), c.expectedMessage);
        }
        EXPECT_EQ(client->authGeneration(), generation);
        EXPECT_EQ(accessToken(), access1);
        EXPECT_EQ(refreshToken(), refresh1);
        EXPECT_EQ(storedToken(), refresh1);
    }
}

// Many calls fail with the old token at about the same time, yet the service must see one refresh.
// A call whose 401 comes after that refresh has ended must repeat with the new token as well,
// since a second refresh would break the count.
TEST_F(ApiClientAuthenticationTest, ConcurrentUnauthorisedCallsShareOneRefresh)
{
    for (const int callers : {2, 50}) {
        SCOPED_TRACE(callers);
        signIn();
        const quint64 generation = client->authGeneration();
        service.on("GET", QStringLiteral("/records"), acceptOnly(access2));
        service.on("POST", QStringLiteral("/auth/refresh"), [](const FakeRequest &) {
            FakeResponse answer = FakeResponse::json(200, Json{{"access_token", access2.toStdString()},
                                                               {"refresh_token", refresh2.toStdString()}});
            // Keeps the refresh open for a while, so that other calls can run into their 401 and
            // join it.
            answer.delayMs = 50;
            return answer;
        });

        // The calls keep pointers into this vector, so it gets its full size up front and must not
        // grow while they run.
        std::vector<int> statuses(std::size_t(callers), 0);
        int finished = 0;
        for (int i = 0; i < callers; ++i)
            callAndRecord(client.get(), &statuses[std::size_t(i)], &finished);
        ASSERT_TRUE(test::waitUntil([&] { return finished == callers; }));

        EXPECT_EQ(statuses, std::vector<int>(std::size_t(callers), 200));
        const auto refreshes = service.requestsTo(QStringLiteral("/auth/refresh"));
        ASSERT_EQ(refreshes.size(), 1);
        // The refresh is identified by the token in its body alone; it carries neither the expired
        // access token nor a request id.
        EXPECT_EQ(refreshes[0].json(), (Json{{"refresh_token", refresh1.toStdString()}}));
        EXPECT_FALSE(refreshes[0].hasHeader("x-request-id"));
        EXPECT_FALSE(refreshes[0].hasHeader("authorization"));
        // Each call repeats under its own request id with the new token.
        QHash<QByteArray, QList<QByteArray>> tokensById;
        for (const FakeRequest &request : service.requestsTo(QStringLiteral("/records")))
            tokensById[request.header("x-request-id")].append(request.header("authorization"));
        // As many ids as callers means that a repeat reuses the id of its first attempt. With
        // fresh ids for repeats, 50 callers would leave up to 100 entries.
        EXPECT_EQ(tokensById.size(), callers);
        for (const auto &tokens : std::as_const(tokensById))
            EXPECT_EQ(tokens.last(), "Bearer " + access2.toUtf8());
        EXPECT_EQ(accessToken(), access2);
        EXPECT_EQ(refreshToken(), refresh2);
        EXPECT_EQ(storedToken(), refresh2);
        // A refresh renews the same identity, so the generation stays as it was.
        EXPECT_EQ(client->authGeneration(), generation);
        EXPECT_EQ(lost, 0);
    }
}

// Only a refusal by the service ends the session. After a time-out, a dropped connection or an
// unusable answer the old refresh token may still be good, so both tokens stay in memory and in
// the store for a later attempt.
TEST_F(ApiClientAuthenticationTest, FailedRefreshKeepsTokensUnlessTheServiceRefusedThem)
{
    struct Case {
        const char *name;
        FakeResponse answer;
        bool invalidates;
    };
    FakeResponse slow = FakeResponse::json(200, Json{{"access_token", access2.toStdString()}});
    // One second longer than the client's request time-out of 5 s.
    slow.delayMs = 6000;
    FakeResponse dropped;
    dropped.dropConnection = true;
    // The last cases contain a usable access token and must still be turned down as a whole: one
    // has a number as its refresh token, the other comes with status 201 instead of 200.
    const Case cases[] = {
        {"refused", FakeResponse::json(401, Json{{"code", "invalid_refresh_token"}}), true},
        {"server error", FakeResponse::json(500, Json::object()), false},
        {"time-out", slow, false},
        {"dropped connection", dropped, false},
        {"not JSON", FakeResponse::text(200, "access_token=x"), false},
        {"no access token", FakeResponse::json(200, Json{{"refresh_token", refresh2.toStdString()}}), false},
        {"numeric refresh token", FakeResponse::json(200, Json{{"access_token", access2.toStdString()}, {"refresh_token", 7}}), false},
        {"created instead of ok", FakeResponse::json(201, Json{{"access_token", access2.toStdString()}}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter belongs to the fixture and would otherwise carry the loss of the first round
        // into the next ones.
        lost = 0;
        signIn();
        service.on("GET", QStringLiteral("/records"), acceptOnly(access2));
        const FakeResponse answer = c.answer;
        service.on("POST", QStringLiteral("/auth/refresh"), [answer](const FakeRequest &) { return answer; });

        const auto error = errorAs<ApiException>(failureOf(client->_send(QStringLiteral("GET"), QStringLiteral("/records"))));
        ASSERT_TRUE(error.has_value());
        // The caller gets the 401 of its own call and not the failure of the refresh, such as the
        // 500 or the time-out.
        EXPECT_EQ(error->statusCode(), 401);
        // Qt itself sends once more when a kept-alive connection drops.
        EXPECT_GE(service.requestsTo(QStringLiteral("/auth/refresh")).size(), 1);
        // Without a new token there is nothing to repeat the call with, so it is sent once.
        EXPECT_EQ(service.requestsTo(QStringLiteral("/records")).size(), 1);
        if (c.invalidates) {
            EXPECT_EQ(lost, 1);
            EXPECT_FALSE(client->hasAccessToken());
            EXPECT_FALSE(client->hasRefreshToken());
            EXPECT_EQ(storedToken(), std::nullopt);
        } else {
            EXPECT_EQ(lost, 0);
            EXPECT_EQ(accessToken(), access1);
            EXPECT_EQ(refreshToken(), refresh1);
            EXPECT_EQ(storedToken(), refresh1);
        }
    }
}

// The logout finishes while a refresh is still waiting for its answer. The tokens that arrive
// afterwards belong to a session that has ended, so the client has to drop them and must not
// repeat the call.
TEST_F(ApiClientAuthenticationTest, SignOutDuringRefreshKeepsTheSignedOutState)
{
    signIn();
    service.on("GET", QStringLiteral("/records"), acceptOnly(access2));
    service.on("POST", QStringLiteral("/auth/refresh"), [](const FakeRequest &) {
        FakeResponse answer = FakeResponse::json(200, Json{{"access_token", access2.toStdString()},
                                                           {"refresh_token", refresh2.toStdString()}});
        answer.delayMs = 200;
        return answer;
    });
    service.on("POST", QStringLiteral("/auth/logout"), [](const FakeRequest &) { return FakeResponse::empty(204); });
    int status = 0;
    int finished = 0;
    callAndRecord(client.get(), &status, &finished);
    // The logout has to start after the refresh has reached the service; started earlier, it would
    // not meet a running refresh. The answer's 200 ms delay leaves the time for it.
    ASSERT_TRUE(test::waitUntil([&] { return !service.requestsTo(QStringLiteral("/auth/refresh")).isEmpty(); }));
    test::runCoro(client->logout());
    ASSERT_TRUE(test::waitUntil([&] { return finished == 1; }));

    EXPECT_EQ(status, 401);
    EXPECT_FALSE(client->hasAccessToken());
    EXPECT_FALSE(client->hasRefreshToken());
    EXPECT_EQ(storedToken(), std::nullopt);
    // Signing out on purpose is not reported as a lost session.
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(service.requestsTo(QStringLiteral("/records")).size(), 1);
}

// The refresh succeeds but the repeated call gets a 401 again, which also ends the session. Two
// calls go through this together, and the loss must be reported once and raise the generation by
// one, not once for each call.
TEST_F(ApiClientAuthenticationTest, RepeatAnsweringUnauthorisedInvalidatesOnce)
{
    signIn();
    const quint64 generation = client->authGeneration();
    // Neither token of these tests matches this text, so the calls fail before and after the
    // refresh.
    service.on("GET", QStringLiteral("/records"), acceptOnly(QStringLiteral("never")));
    service.onJson("POST", QStringLiteral("/auth/refresh"), 200, Json{{"access_token", access2.toStdString()}});
    int statuses[2] = {0, 0};
    int finished = 0;
    callAndRecord(client.get(), &statuses[0], &finished);
    callAndRecord(client.get(), &statuses[1], &finished);
    ASSERT_TRUE(test::waitUntil([&] { return finished == 2; }));

    EXPECT_EQ(statuses[0], 401);
    EXPECT_EQ(statuses[1], 401);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(client->authGeneration(), generation + 1);
    EXPECT_FALSE(client->hasAccessToken());
    EXPECT_FALSE(client->hasRefreshToken());
    EXPECT_EQ(storedToken(), std::nullopt);
}

TEST_F(ApiClientAuthenticationTest, RollbackClearsTheSessionAndRestoreThenAnswersNo)
{
    signIn();
    // Gives the rollback a marker to remove besides the token.
    test::runCoro(client->writeLoginMarker(QStringLiteral("user-1")));
    ASSERT_EQ(test::runCoro(client->readLoginMarker()), QStringLiteral("user-1"));
    const quint64 generation = client->authGeneration();
    test::runCoro(client->rollbackLogin());
    EXPECT_GT(client->authGeneration(), generation);
    EXPECT_FALSE(client->hasAccessToken());
    EXPECT_FALSE(client->hasRefreshToken());
    EXPECT_EQ(storedToken(), std::nullopt);
    EXPECT_FALSE(markerStore->values().contains(markerKey));

    // With nothing left in the store the restore ends there, without a request.
    EXPECT_FALSE(test::runCoro(client->restoreSession()));
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/auth/refresh")).isEmpty());
}

// Deleting the stored token counts as done only when a read confirms it. A try is one removal and
// one read, and both happen even when the removal failed, which gives three of each after three
// tries. The error then carries the text of the storage failure.
TEST_F(ApiClientAuthenticationTest, RobustDeletionGivesUpAfterThreeTries)
{
    struct Case {
        const char *name;
        Op failing;
        QString error;
    };
    const Case cases[] = {
        {"delete keeps failing", Op::Remove, QStringLiteral("keyring locked")},
        {"read-back keeps failing", Op::Read, QStringLiteral("keyring gone")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store starts its call counters at zero; with the old one the second round would
        // count on from the first.
        tokenStore = std::make_shared<InMemorySecureStore>();
        tokenStorage = std::make_shared<ObservedTokenStorage>(std::make_shared<SecureTokenStorage>(tokenStore));
        client = makeClient();
        signIn();
        // Set after the sign-in, so that the login itself meets a working store.
        tokenStore->setFailing(c.failing, true, c.error);

        const auto error = errorAs<StateException>(failureOf(client->rollbackLogin()));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message(), QString(QStringLiteral("Persisted refresh token could not be cleared: ") + c.error));
        EXPECT_EQ(tokenStore->callCount(Op::Remove), 3);
        EXPECT_EQ(tokenStore->callCount(Op::Read), 3);
        // The token in memory is gone even though the stored one could not be cleared.
        EXPECT_FALSE(client->hasRefreshToken());

        // Once the storage works again, the untrusted leftover is deleted
        // instead of being used.
        tokenStore->setFailing(c.failing, false);
        // In the second case the removals worked and left the store empty, so the token is put
        // back to give both rounds a leftover. The client is the same one, which has to remember
        // that its deletion was never confirmed.
        tokenStore->setValue(tokenKey, refresh1);
        EXPECT_FALSE(test::runCoro(client->restoreSession()));
        EXPECT_EQ(storedToken(), std::nullopt);
        EXPECT_TRUE(service.requestsTo(QStringLiteral("/auth/refresh")).isEmpty());
    }
}

// Rollback clears the token before it turns to the marker, so a marker failure leaves no session
// behind. The storage error arrives with its own type and text, unlike a failed token deletion,
// which becomes a StateException.
TEST_F(ApiClientAuthenticationTest, RollbackPassesOnAMarkerFailureAfterClearingTheToken)
{
    signIn();
    markerStore->setFailing(Op::Remove, true, QStringLiteral("marker locked"));
    const auto error = errorAs<SecureStoreException>(failureOf(client->rollbackLogin()));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), QStringLiteral("marker locked"));
    EXPECT_EQ(storedToken(), std::nullopt);
    EXPECT_FALSE(client->hasAccessToken());
}

TEST_F(ApiClientAuthenticationTest, RestoreRefreshesWithTheStoredToken)
{
    // Written straight into the store, as if an earlier run of the program had left it there.
    tokenStore->setValue(tokenKey, refresh1);
    service.onJson("POST", QStringLiteral("/auth/refresh"), 200, Json{{"access_token", access2.toStdString()}});
    EXPECT_TRUE(test::runCoro(client->restoreSession()));
    EXPECT_EQ(accessToken(), access2);
    // The answer holds no new refresh token, so the stored one stays in use.
    EXPECT_EQ(refreshToken(), refresh1);

    // The service unreachable: no, but the stored token stays held, so the
    // session can open offline.
    auto offline = makeClient();
    // The helpers of the fixture look at `client`, so the new client has to take that place; the
    // first one lives on in the local variable until the test ends.
    std::swap(client, offline);
    service.onJson("POST", QStringLiteral("/auth/refresh"), 503, Json::object());
    EXPECT_FALSE(test::runCoro(client->restoreSession()));
    EXPECT_TRUE(client->hasRefreshToken());
    EXPECT_FALSE(client->hasAccessToken());

    // Nothing stored: no, without asking the service.
    tokenStore->setValue(tokenKey, QString());
    tokenStore = std::make_shared<InMemorySecureStore>();
    tokenStorage = std::make_shared<ObservedTokenStorage>(std::make_shared<SecureTokenStorage>(tokenStore));
    client = makeClient();
    // Drops the requests of the steps above, so that an empty list speaks for this step alone.
    service.clearRequests();
    EXPECT_FALSE(test::runCoro(client->restoreSession()));
    EXPECT_TRUE(service.requests().isEmpty());

    // A failing read reaches the caller; a closed client refuses.
    tokenStore->setFailing(Op::Read, true, QStringLiteral("keyring gone"));
    EXPECT_TRUE(errorAs<SecureStoreException>(failureOf(client->restoreSession())).has_value());
    // Reads are still set to fail, so getting the closed error and not the storage error shows
    // that the client checks for closing first.
    client->close();
    const auto closed = errorAs<StateException>(failureOf(client->restoreSession()));
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->message(), QStringLiteral("ApiClient is closed"));
}

// The user id comes from the "sub" entry in the middle part of the access token. A token with
// another number of parts, a wrong encoding, or a payload without a textual subject gives no id,
// and never an exception.
TEST_F(ApiClientAuthenticationTest, AuthenticatedUserIdReadsTheTokenSubject)
{
    // Encodes one part the way a JWT does: URL-safe base64 without the trailing equals signs.
    const auto part = [](const QByteArray &bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    const QString header = part(R"({"alg":"HS256"})");
    // Plain text that signs nothing: the client reads the subject without looking at this part's
    // content.
    const QString signature = QStringLiteral("sig-s3cr3t");
    // The return type is spelled out because, with Qt's string builder switched on, the + chain
    // yields an expression that refers to its operands, among them temporaries.
    const auto token = [&](const QString &payload) -> QString { return header + u'.' + payload + u'.' + signature; };
    // A subject whose encoding holds the two characters that differ from
    // standard base64.
    const QString urlOnly = part(R"({"sub":"a>>>?"})");
    ASSERT_TRUE(urlOnly.contains(u'-') || urlOnly.contains(u'_'));

    struct Case {
        const char *name;
        std::optional<QString> token;
        std::optional<QString> expected;
    };
    // The payload with user-7 is 16 bytes long, one more than a multiple of three, so its padded
    // form ends in two equals signs; it is accepted with and without them. The byte 0xff cannot
    // occur in UTF-8, which makes that payload unreadable as JSON text.
    const Case cases[] = {
        {"no token", std::nullopt, std::nullopt},
        {"three parts without padding", token(part(R"({"sub":"user-7"})")), QStringLiteral("user-7")},
        {"url-safe characters", token(urlOnly), QStringLiteral("a>>>?")},
        {"padding present", token(QString::fromLatin1(QByteArray(R"({"sub":"user-7"})").toBase64(QByteArray::Base64UrlEncoding))), QStringLiteral("user-7")},
        {"two parts", QString(header + u'.' + part(R"({"sub":"user-7"})")), std::nullopt},
        {"four parts", QString(token(part(R"({"sub":"user-7"})")) + u".x"), std::nullopt},
        {"bad base64url", token(QStringLiteral("e30*")), std::nullopt},
        {"standard base64 characters", token(QStringLiteral("ab+/")), std::nullopt},
        {"payload not JSON", token(part("not json")), std::nullopt},
        {"payload not an object", token(part(R"(["sub"])")), std::nullopt},
        {"payload not UTF-8", token(part("{\"sub\":\"\xff\"}")), std::nullopt},
        {"missing sub", token(part(R"({"user":"user-7"})")), std::nullopt},
        {"numeric sub", token(part(R"({"sub":7})")), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the token into the client directly, since a login could not produce the case
        // without a token.
        if (c.token)
            ApiClientTesting::adoptSession(*client, *c.token);
        else
            ApiClientTesting::clearSession(*client);
        EXPECT_EQ(client->authenticatedUserId(), c.expected);
    }
}

// Logout has to end signed out whatever the service or the store does, and it must not throw. A
// storage failure is written to the log instead, because the caller gets no other sign of it.
TEST_F(ApiClientAuthenticationTest, LogoutClearsEverythingAndNeverFails)
{
    // Signed out already: nothing is sent.
    test::runCoro(client->logout());
    EXPECT_TRUE(service.requests().isEmpty());

    signIn();
    const quint64 generation = client->authGeneration();
    service.on("POST", QStringLiteral("/auth/logout"), [](const FakeRequest &) { return FakeResponse::empty(204); });
    test::runCoro(client->logout());
    EXPECT_GT(client->authGeneration(), generation);
    EXPECT_FALSE(client->hasAccessToken());
    EXPECT_FALSE(client->hasRefreshToken());
    EXPECT_EQ(storedToken(), std::nullopt);
    const auto requests = service.requestsTo(QStringLiteral("/auth/logout"));
    ASSERT_EQ(requests.size(), 1);
    // The session to end is named by the refresh token in the body, so the request needs no access
    // token.
    EXPECT_EQ(requests[0].json(), (Json{{"refresh_token", refresh1.toStdString()}}));
    EXPECT_FALSE(requests[0].hasHeader("authorization"));

    // The service failing and the storage failing still sign out.
    signIn();
    service.onJson("POST", QStringLiteral("/auth/logout"), 500, Json::object());
    // Set after signIn(), so it hits the deletion and not the login.
    tokenStore->setFailing(Op::Remove, true, QStringLiteral("keyring locked"));
    EXPECT_NO_THROW(test::runCoro(client->logout()));
    EXPECT_FALSE(client->hasRefreshToken());
    EXPECT_TRUE(test::capturedLines().contains(QStringLiteral(
        "Warning: secure storage unavailable — persisted session could not be cleared: keyring locked")));
}

// A failing store costs the user persistence but not the login: the tokens live in memory, and the
// warning says that they will not outlast the program.
TEST_F(ApiClientAuthenticationTest, SignInGoesOnWhenTheTokenCannotBeStored)
{
    tokenStore->setFailing(Op::Write, true, QStringLiteral("no keyring"));
    signIn();
    EXPECT_EQ(accessToken(), access1);
    EXPECT_EQ(storedToken(), std::nullopt);
    EXPECT_TRUE(test::capturedLines().contains(QStringLiteral(
        "Warning: secure storage unavailable — session will not persist across restarts: no keyring")));
}

// Half a pair is ignored here, although a refresh accepts an answer with an access token alone.
// The first answer therefore leaves the first pair in place, and the second one replaces both
// tokens and the stored one.
TEST_F(ApiClientAuthenticationTest, PasswordChangeReplacesTokensOnlyWhenTheAnswerHasBoth)
{
    signIn();
    const quint64 generation = client->authGeneration();
    service.onJson("POST", QStringLiteral("/auth/password/change"), 200, Json{{"access_token", access2.toStdString()}});
    test::runCoro(client->changePassword(password, QStringLiteral("new-password-s3cr3t")));
    EXPECT_EQ(accessToken(), access1);
    EXPECT_EQ(refreshToken(), refresh1);
    // Taken before the second change, so the header is compared with the access token that was
    // valid at that time.
    const FakeRequest request = service.requestsTo(QStringLiteral("/auth/password/change")).value(0);
    EXPECT_EQ(request.header("authorization"), "Bearer " + access1.toUtf8());
    EXPECT_EQ(request.json(), (Json{{"current_password", password.toStdString()},
                                    {"new_password", "new-password-s3cr3t"}}));

    service.onJson("POST", QStringLiteral("/auth/password/change"), 200,
                   Json{{"access_token", access2.toStdString()}, {"refresh_token", refresh2.toStdString()}});
    test::runCoro(client->changePassword(password, QStringLiteral("new-password-s3cr3t")));
    EXPECT_EQ(accessToken(), access2);
    EXPECT_EQ(refreshToken(), refresh2);
    EXPECT_EQ(storedToken(), refresh2);
    // A new password does not make a new identity, so the generation stays the same.
    EXPECT_EQ(client->authGeneration(), generation);
}

// A logout overtakes a token write that is still pending. The late write then lands in a store
// that was already cleared, so the client must notice on its return that the session has ended and
// delete the token again. The test runs this once for a password change and once for a refresh.
TEST_F(ApiClientAuthenticationTest, ATokenStoredWhileSigningOutDoesNotStayStored)
{
    service.on("POST", QStringLiteral("/auth/logout"), [](const FakeRequest &) { return FakeResponse::empty(204); });
    service.on("GET", QStringLiteral("/records"), acceptOnly(access2));
    const Json newTokens{{"access_token", access2.toStdString()}, {"refresh_token", refresh2.toStdString()}};
    service.onJson("POST", QStringLiteral("/auth/password/change"), 200, newTokens);
    service.onJson("POST", QStringLiteral("/auth/refresh"), 200, newTokens);

    for (const bool rotation : {false, true}) {
        SCOPED_TRACE(rotation ? "rotated by a refresh" : "changed with the password");
        signIn();
        // Connected after signIn(), whose own write would otherwise wait for a clock that nobody
        // advances.
        VirtualClock storageClock;
        int writes = 0;
        tokenStorage->slowWrites = &storageClock;
        tokenStorage->onWrite = [&writes] { ++writes; };

        int status = 0;
        int finished = 0;
        // The client and the counter are passed as parameters, which are copied into the
        // coroutine's frame. Captures would live in the lambda object instead and would have to
        // outlast the suspension there.
        auto change = [](ApiClient *c, int *done) -> QCoro::Task<> {
            auto send = c->changePassword(password, QStringLiteral("new-password-s3cr3t"));
            co_await send;
            ++*done;
        };
        auto running = rotation ? callAndRecord(client.get(), &status, &finished) : change(client.get(), &finished);
        // One write means that the storage has been called and now waits in its 300 ms pause, with
        // nothing of the new token stored.
        ASSERT_TRUE(test::waitUntil([&] { return writes == 1; }));
        test::runCoro(client->logout());
        EXPECT_EQ(storedToken(), std::nullopt);

        // Lets the pause end, so that the new token reaches the store after the logout has cleared
        // it.
        storageClock.advance(300ms);
        ASSERT_TRUE(test::waitUntil([&] { return finished == 1; }));
        EXPECT_EQ(storedToken(), std::nullopt);
        EXPECT_FALSE(client->hasAccessToken());
        EXPECT_FALSE(client->hasRefreshToken());
        EXPECT_EQ(lost, 0);
        // Both refer to locals of this round, and the next signIn() writes through the same
        // storage.
        tokenStorage->slowWrites = nullptr;
        tokenStorage->onWrite = {};
    }
}

// Goes through the remaining account calls in turn: sign-up, password reset, profile and account
// deletion. It stays signed in throughout, which makes a missing authorization header a choice of
// the call and not a lack of a token.
TEST_F(ApiClientAuthenticationTest, AccountCallsSendTheirBodiesAndReadTheirAnswers)
{
    signIn();
    service.on("POST", QStringLiteral("/auth/signup/start"), [](const FakeRequest &) { return FakeResponse::empty(202); });
    test::runCoro(client->startSignup(QStringLiteral("new@example.com")));
    const FakeRequest start = service.requestsTo(QStringLiteral("/auth/signup/start")).value(0);
    EXPECT_EQ(start.json(), (Json{{"email", "new@example.com"}}));
    EXPECT_FALSE(start.hasHeader("authorization"));

    struct ResetCase {
        const char *name;
        FakeResponse answer;
        QString expected;
    };
    // Only a textual delivery is taken from the answer; an empty body, a number or a list falls
    // back to "email" instead of failing.
    const ResetCase resets[] = {
        {"admin", FakeResponse::json(200, Json{{"delivery", "admin"}}), QStringLiteral("admin")},
        {"email", FakeResponse::json(200, Json{{"delivery", "email"}}), QStringLiteral("email")},
        {"empty body", FakeResponse::empty(200), QStringLiteral("email")},
        {"numeric delivery", FakeResponse::json(200, Json{{"delivery", 1}}), QStringLiteral("email")},
        {"list", FakeResponse::json(200, Json::array()), QStringLiteral("email")},
    };
    for (const ResetCase &c : resets) {
        SCOPED_TRACE(c.name);
        const FakeResponse answer = c.answer;
        service.on("POST", QStringLiteral("/auth/password-reset/request"), [answer](const FakeRequest &) { return answer; });
        EXPECT_EQ(test::runCoro(client->requestPasswordReset(QStringLiteral("t@example.com"))), c.expected);
    }

    service.on("POST", QStringLiteral("/auth/password-reset/confirm"), [](const FakeRequest &) { return FakeResponse::empty(204); });
    test::runCoro(client->confirmPasswordReset(QStringLiteral("reset-s3cr3t"), QStringLiteral("new-password-s3cr3t")));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/auth/password-reset/confirm")).value(0).json(),
              (Json{{"token", "reset-s3cr3t"}, {"new_password", "new-password-s3cr3t"}}));

    // A flag that is not a boolean, such as "yes", reads as false, and a null school becomes an
    // absent value.
    service.onJson("GET", QStringLiteral("/me"), 200,
                   Json{{"email", "t@example.com"}, {"display_name", "김선생"}, {"school_name", nullptr},
                        {"password_must_change", "yes"}, {"has_mobile_device", true}});
    const MeProfile me = test::runCoro(client->fetchMe());
    EXPECT_EQ(me.email, QStringLiteral("t@example.com"));
    EXPECT_EQ(me.displayName, QStringLiteral("김선생"));
    EXPECT_EQ(me.schoolName, std::nullopt);
    EXPECT_FALSE(me.passwordMustChange);
    EXPECT_TRUE(me.hasMobileDevice);
    // Writing and reading the profile must give back an equal one. The absent school is written as
    // an explicit null and not left out.
    EXPECT_EQ(MeProfile::fromJson(me.toJson()), me);
    EXPECT_EQ(me.toJson()["school_name"], Json(nullptr));
    // The display name is missing along with both flags, and this answer is refused, unlike the
    // wrongly typed flag above.
    service.onJson("GET", QStringLiteral("/me"), 200, Json{{"email", "t@example.com"}, {"school_name", "한빛초"}});
    EXPECT_TRUE(errorAs<TypeException>(failureOf(client->fetchMe())).has_value());

    service.onJson("POST", QStringLiteral("/me/delete"), 200,
                   Json{{"deleted_at", "2026-03-01T09:00:00Z"}, {"purge_after", "2026-03-31T09:00:00Z"}});
    const AccountDeletionResult deletion = test::runCoro(client->deleteAccount(password));
    EXPECT_EQ(deletion.purgeAfter, QDateTime(QDate(2026, 3, 31), QTime(9, 0), Qt::UTC));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/me/delete")).value(0).json(), (Json{{"password", password.toStdString()}}));
    // A deletion date that cannot be parsed fails the call even though the purge date is valid.
    service.onJson("POST", QStringLiteral("/me/delete"), 200, Json{{"deleted_at", "yesterday"}, {"purge_after", "2026-03-31T09:00:00Z"}});
    EXPECT_TRUE(errorAs<FormatException>(failureOf(client->deleteAccount(password))).has_value());

    // A wrong password answer is not taken for an expired token.
    service.onJson("POST", QStringLiteral("/me/delete"), 401, Json{{"code", "invalid_credentials"}});
    const auto refused = errorAs<ApiException>(failureOf(client->deleteAccount(password)));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->statusCode(), 401);
    // Covers the whole test, as no requests were cleared since the sign-in. The session goes on
    // with its first access token.
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/auth/refresh")).isEmpty());
    EXPECT_EQ(accessToken(), access1);
}
