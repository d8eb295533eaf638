/*
 * Exercises the client's request layer over real local connections: headers, time limits, error
 * types, body decoding, size limits, token refresh and closing. The fixture connects one client to
 * a scripted fake service and collects in `reports` what the client's failure hook is given, so a
 * test can check both the exception its caller sees and whether it was reported. Simple calls run
 * to their end inside a helper. Calls that must be observed midway run as coroutines that write
 * their outcome through pointers while the test keeps the event loop turning.
 */
#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "api/EndpointFixture.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "platform/InMemorySecureStore.h"
#include "api/ApiPath.h"
#include "api/WireRead.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"

#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <typeinfo>

using namespace norvash;
using namespace norvash::fake;
using namespace std::chrono_literals;

namespace {

using test::errorAs;
using test::failureOf;

// Turns the outcome of a call into counters so that many calls can run side by side. Failures are
// swallowed here and show only as `succeeded` falling behind `finished`.
QCoro::Task<> sendAndCount(ApiClient *client, QString path, int *succeeded, int *finished)
{
    try {
        auto send = client->_send(QStringLiteral("GET"), path);
        const ApiResponse response = co_await send;
        if (response.statusCode == 200)
            ++*succeeded;
    } catch (...) {
    }
    // Counted after failures too, so a test waiting for a number of finished calls does not hang
    // on one that threw.
    ++*finished;
}

// Answers with 200 only to the bearer token `accepted`, else 401.
FakeHandler apiClientAcceptOnly(QByteArray accepted, int delayMs = 0)
{
    // The token is captured by value because the handler runs long after this function has
    // returned.
    return [accepted, delayMs](const FakeRequest &request) {
        FakeResponse response = request.header("authorization") == "Bearer " + accepted
            ? FakeResponse::json(200, Json{{"ok", true}})
            : FakeResponse::json(401, Json::object());
        // The delay holds for both answers, the 401 as well as the 200.
        response.delayMs = delayMs;
        return response;
    };
}

class ApiClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service has to listen before the client is built, because the client takes the base
        // URL once, from its settings. If listening fails, the assertion ends the set-up and the
        // test body does not run.
        ASSERT_TRUE(service.listen());
        client = makeClient(service.baseUrl());
        // Only this client gets the hook. A further client made by a test fails without leaving an
        // entry in `reports`.
        client->onRequestFailure = [this](const QString &method, const QString &path, std::exception_ptr error) {
            reports.append({method, path, error});
        };
    }

    std::unique_ptr<ApiClient> makeClient(const QString &baseUrl, Clock *clock = nullptr)
    {
        ApiClientSettings settings;
        settings.baseUrl = baseUrl;
        // Shorter than the client's default of 8 seconds. Tests that depend on a particular limit
        // set their own.
        settings.requestTimeout = 5s;
        settings.clock = clock;
        // Never the machine's own secret store in tests.
        auto store = std::make_shared<InMemorySecureStore>();
        // Both storages of a client write to the same store, but each client gets a new one, so
        // two clients of one test do not see each other's tokens.
        settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
        settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
        return std::make_unique<ApiClient>(QStringLiteral("device-1"), settings);
    }

    // For calls expected to succeed: a failure comes out as an exception and fails the test.
    // sendFailure() is the counterpart that hands the exception back for inspection.
    ApiResponse send(const QString &method, const QString &path, SendOptions options = {})
    {
        return test::runCoro(client->_send(method, path, std::move(options)));
    }
    // The service hands out `token` on a refresh, after `delayMs`.
    void scriptRefresh(QByteArray token, int delayMs = 0)
    {
        // The answer carries an access token only and no new refresh token.
        service.on("POST", QStringLiteral("/auth/refresh"), [token, delayMs](const FakeRequest &) {
            FakeResponse response = FakeResponse::json(200, Json{{"access_token", token.toStdString()}});
            response.delayMs = delayMs;
            return response;
        });
    }
    // Counts the requests that reached the service, so a refresh shared by two calls counts once.
    qsizetype refreshes() const { return service.requestsTo(QStringLiteral("/auth/refresh")).size(); }

    std::exception_ptr sendFailure(const QString &method, const QString &path, SendOptions options = {})
    {
        return failureOf(client->_send(method, path, std::move(options)));
    }

    // The arguments of one call of the failure hook, kept as given so that errorAs() can later
    // test the type of the error.
    struct Report {
        QString method;
        QString path;
        std::exception_ptr error;
    };

    // Members are destroyed in reverse order, so the client goes away before the service it is
    // connected to.
    FakeService service;
    std::unique_ptr<ApiClient> client;
    QList<Report> reports;
};

TEST_F(ApiClientTest, SendsStandardHeadersOnlyWhereTheyApply)
{
    service.on("GET", QStringLiteral("/echo"), [](const FakeRequest &) { return FakeResponse::json(200, Json::object()); });
    service.on("POST", QStringLiteral("/echo"), [](const FakeRequest &) { return FakeResponse::json(200, Json::object()); });
    service.on("GET", QStringLiteral("/stt/models"), [](const FakeRequest &) { return FakeResponse::json(200, Json::object()); });

    // One row is one call and the headers expected of it. A bearer header is expected only where
    // the call is authenticated and the client also holds a token, and a content type only where
    // there is a body.
    struct Case {
        const char *name;
        QString method;
        QString path;
        std::optional<Json> body;
        bool authenticated;
        bool holdsToken;
        QMap<QString, QString> extraHeaders;
        QByteArray target;
        bool contentType;
        bool bearer;
        QByteArray requestId; // empty: a generated one
    };
    const QList<Case> cases{
        {"get without token", "GET", "/echo", std::nullopt, true, false, {}, "/echo", false, false, {}},
        {"get with token", "GET", "/echo", std::nullopt, true, true, {}, "/echo", false, true, {}},
        {"post with body and token", "POST", "/echo", Json{{"이름", "김하나"}}, true, true, {}, "/echo", true, true, {}},
        {"post without body", "POST", "/echo", std::nullopt, true, true, {}, "/echo", false, true, {}},
        {"unauthenticated call holding a token", "POST", "/echo", Json::object(), false, true, {}, "/echo", true, false, {}},
        {"request id given by the caller", "GET", "/echo", std::nullopt, true, false,
         {{"X-Request-ID", "caller-id"}}, "/echo", false, false, "caller-id"},
        {"encoded query arrives unchanged", "GET", "/stt/models?asr=online", std::nullopt, true, false, {},
         "/stt/models?asr=online", false, false, {}},
    };
    static const QRegularExpression requestIdPattern(QStringLiteral("^[0-9a-f]{16}$"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.holdsToken)
            ApiClientTesting::adoptSession(*client, QStringLiteral("t"));
        else
            ApiClientTesting::clearSession(*client);
        // The client and service are shared by the rows, so session and request list are reset
        // each time. Without this the count of one below would fail from the second row on.
        service.clearRequests();
        SendOptions options;
        options.body = c.body;
        options.authenticated = c.authenticated;
        options.extraHeaders = c.extraHeaders;
        EXPECT_EQ(send(c.method, c.path, options).statusCode, 200);
        ASSERT_EQ(service.requests().size(), 1);
        const FakeRequest &request = service.requests()[0];
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.hasHeader("content-type"), c.contentType);
        if (c.contentType) {
            EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
        }
        // An absent header reads as an empty array, so this one comparison covers both the sent
        // and the withheld token.
        EXPECT_EQ(request.header("authorization"), c.bearer ? QByteArray("Bearer t") : QByteArray());
        if (c.requestId.isEmpty()) {
            EXPECT_TRUE(requestIdPattern.match(QString::fromLatin1(request.header("x-request-id"))).hasMatch())
                << request.header("x-request-id").constData();
        } else {
            EXPECT_EQ(request.header("x-request-id"), c.requestId);
        }
        if (c.body && c.method != QStringLiteral("GET")) {
            EXPECT_EQ(request.json(), *c.body);
        } else {
            EXPECT_TRUE(request.body.isEmpty());
        }
    }
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(ApiClientTest, RequestIdsAreFreshLowercaseHex)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{16}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = ApiClient::newRequestId();
        EXPECT_TRUE(pattern.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    // The set drops duplicates, so a single repeated id among the 200 would leave 199 or fewer.
    EXPECT_EQ(seen.size(), 200);
}

TEST_F(ApiClientTest, FailedStatusesGiveTheFallbackMessage)
{
    // The route answers with whatever status its path names, and with no body. There is then no
    // text from the service, so the client has to choose the message by status alone.
    service.on("GET", QStringLiteral("/status/{code}"), [](const FakeRequest &request) {
        return FakeResponse::empty(request.params.value(QStringLiteral("code")).toInt());
    });
    // Some statuses share a text: 418 and 407 fall to the general message, 500 and 502 to the
    // server one. The 304 and 199 rows show that a status outside the error range fails as well
    // when it is not a success.
    const QList<QPair<int, QString>> cases{
        {401, "로그인이 풀렸어요. 다시 로그인해 주세요."},
        {403, "이 기능을 쓸 수 없어요."},
        {404, "찾을 수 없어요. 이미 지워졌을 수 있어요."},
        {409, "다른 곳에서 먼저 바뀌었어요. 새로 불러온 뒤 다시 해 주세요."},
        {413, "보내는 내용이 너무 커요."},
        {422, "입력 내용을 확인해 주세요."},
        {429, "요청이 너무 잦아요. 잠시 후 다시 해 주세요."},
        {418, "요청을 처리하지 못했어요."},
        {407, "요청을 처리하지 못했어요."},
        {500, "서버에서 문제가 생겼어요. 잠시 후 다시 해 주세요."},
        {502, "서버에서 문제가 생겼어요. 잠시 후 다시 해 주세요."},
        {304, "요청을 처리하지 못했어요."},
        {199, "요청을 처리하지 못했어요."},
    };
    for (const auto &[status, message] : cases) {
        SCOPED_TRACE(status);
        const auto error = sendFailure(QStringLiteral("GET"), QStringLiteral("/status/%1").arg(status));
        const auto api = errorAs<ApiException>(error);
        ASSERT_TRUE(api.has_value()) << describeException(error).toStdString();
        EXPECT_EQ(api->statusCode(), status);
        EXPECT_EQ(api->message(), message);
        EXPECT_FALSE(api->code().has_value());
        // The id of a status error is taken from the answer's X-Request-ID header, which these
        // empty answers do not carry.
        EXPECT_TRUE(api->requestId().has_value() == false);
    }
    EXPECT_EQ(reports.size(), cases.size());
}

TEST_F(ApiClientTest, AcceptedStatusesAreHandedBack)
{
    service.onJson("DELETE", QStringLiteral("/items/1"), 404, Json{{"detail", "not_found"}});
    SendOptions options;
    // A listed status is returned like a success: nothing is thrown, the body stays readable and
    // the hook is not called.
    options.acceptedErrorStatuses = {404};
    const ApiResponse response = send(QStringLiteral("DELETE"), QStringLiteral("/items/1"), options);
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_EQ(ApiClient::_object(response), (Json{{"detail", "not_found"}}));
    EXPECT_EQ(response.header("Content-Type"), QStringLiteral("application/json"));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(ApiClientTest, ServiceErrorBodiesReachTheCaller)
{
    service.on("POST", QStringLiteral("/outputs/{id}/confirm"), [](const FakeRequest &) {
        // The code stands at the top of the body, while the message and the sentence ids are
        // nested under `detail`. The client has to look in both places.
        return FakeResponse::json(409, Json{{"code", "sentences_unresolved"},
                                            {"detail", {{"message", "확인할 문장이 남았어요."},
                                                        {"sentence_ids", {"s1", 7, "s2"}}}}})
            .withHeader("X-Request-ID", "0123456789abcdef");
    });
    const auto error = sendFailure(QStringLiteral("POST"), ApiPath::build(u"/outputs/{}/confirm", {QStringLiteral("o1")}));
    const auto conflict = errorAs<OutputConflictException>(error);
    ASSERT_TRUE(conflict.has_value());
    EXPECT_EQ(conflict->code(), QStringLiteral("sentences_unresolved"));
    // The service's own text wins over the fallback message for 409.
    EXPECT_EQ(conflict->message(), QStringLiteral("확인할 문장이 남았어요."));
    // The 7 is not text and is dropped, and the ids around it keep their order.
    EXPECT_EQ(conflict->sentenceIds(), (QStringList{"s1", "s2"}));
    EXPECT_EQ(conflict->requestId(), QStringLiteral("0123456789abcdef"));
}

TEST_F(ApiClientTest, TimeOutsAndRefusedConnectionsBecomeNetworkErrors)
{
    service.on("GET", QStringLiteral("/slow"), [](const FakeRequest &) {
        FakeResponse response = FakeResponse::json(200, Json::object());
        response.delayMs = 3000;
        return response;
    });
    SendOptions shortLimit;
    // Overrides the client's 5 seconds for this call alone. The answer would come after 3 seconds,
    // so only this limit can end the call as a timeout.
    shortLimit.timeout = 100ms;
    const auto slow = errorAs<ApiNetworkException>(sendFailure(QStringLiteral("GET"), QStringLiteral("/slow"), shortLimit));
    ASSERT_TRUE(slow.has_value());
    EXPECT_TRUE(slow->isTimeout());
    EXPECT_EQ(slow->message(), QStringLiteral("서버 응답이 늦어요. 잠시 후 다시 해 주세요."));
    EXPECT_EQ(slow->method(), QStringLiteral("GET"));
    EXPECT_EQ(slow->path(), QStringLiteral("/slow"));
    // The text names the limit that was in force for the call, here 100 ms, and the id under which
    // the request was sent.
    EXPECT_EQ(slow->toString(), QStringLiteral("ApiNetworkException(GET /slow, request ") + slow->requestId()
                                    + QStringLiteral("): No complete answer within 100 ms"));
    // The abandoned attempt is cancelled on the wire.
    EXPECT_TRUE(test::waitUntil([&] { return service.abortedByClient() == 1; }));

    // Listening and closing again yields a local port on which nothing answers, so the connection
    // is refused at once instead of running into the time limit.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    auto refusing = makeClient(QStringLiteral("http://127.0.0.1:%1").arg(port));
    const auto refused = errorAs<ApiNetworkException>(failureOf(refusing->_send(QStringLiteral("GET"), QStringLiteral("/x"))));
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->isTimeout());
    EXPECT_EQ(refused->message(), QStringLiteral("서버에 연결할 수 없어요. 인터넷 연결을 확인해 주세요."));
    EXPECT_TRUE(refused->toString().startsWith(QStringLiteral("ApiNetworkException(GET /x, request ")
                                               + refused->requestId() + QStringLiteral("): ")));
    // The network error keeps the lower-level failure as its cause, so the reason is not lost when
    // it is wrapped.
    EXPECT_TRUE(errorAs<HttpTransportException>(refused->cause()).has_value());

    service.on("GET", QStringLiteral("/dropped"), [](const FakeRequest &) {
        FakeResponse response;
        response.dropConnection = true;
        return response;
    });
    EXPECT_TRUE(errorAs<ApiNetworkException>(sendFailure(QStringLiteral("GET"), QStringLiteral("/dropped"))).has_value());
    // Three calls failed but only two are listed: the slow one and the dropped one. The refused
    // call went through a second client that has no hook.
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(errorAs<ApiNetworkException>(reports[1].error).has_value());
}

TEST_F(ApiClientTest, DefaultLimitRunsOnTheInjectedClock)
{
    VirtualClock clock;
    // Built by hand, because makeClient() would set a limit of 5 seconds and hide the default
    // under test.
    ApiClientSettings settings;
    settings.baseUrl = service.baseUrl();
    settings.clock = &clock; // default limit of 8 seconds
    ApiClient virtualClient(std::nullopt, settings);
    service.on("GET", QStringLiteral("/slow"), [](const FakeRequest &) {
        FakeResponse response = FakeResponse::json(200, Json::object());
        response.delayMs = 60'000;
        return response;
    });
    std::exception_ptr error;
    bool done = false;
    // Takes pointers as parameters instead of capturing, since parameters live in the coroutine's
    // frame and stay valid while it is suspended.
    auto run = [](ApiClient *c, std::exception_ptr *out, bool *finished) -> QCoro::Task<> {
        try {
            auto send = c->_send(QStringLiteral("GET"), QStringLiteral("/slow"));
            co_await send;
        } catch (...) {
            *out = std::current_exception();
        }
        *finished = true;
    };
    auto task = run(&virtualClient, &error, &done);
    // Time stands still until the request has arrived, so the call is in flight before the clock
    // is moved.
    ASSERT_TRUE(test::waitUntil([&] { return service.requests().size() == 1; }));
    // One millisecond short of the limit: 7,999 must leave the call waiting, and the single one
    // added below makes 8,000 and ends it.
    clock.advance(7999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    const auto network = errorAs<ApiNetworkException>(error);
    ASSERT_TRUE(network.has_value());
    EXPECT_TRUE(network->isTimeout());
}

TEST_F(ApiClientTest, FailureHookRunsOncePerFailedCallBeforeTheCaller)
{
    service.onJson("GET", QStringLiteral("/missing"), 404, Json{{"detail", "not_found"}});
    service.on("GET", QStringLiteral("/html"), [](const FakeRequest &) {
        return FakeResponse::text(200, "<html><body>maintenance</body></html>", "text/html");
    });

    // Seen by the hook before the caller's catch runs.
    int reportsWhenCaught = -1;
    // Notes how many reports exist at the moment of the catch. If the hook ran only after the
    // caller had resumed, the number would be 0.
    auto caller = [](ApiClient *c, QList<Report> *seen, int *atCatch) -> QCoro::Task<> {
        try {
            auto send = c->_send(QStringLiteral("GET"), QStringLiteral("/missing"));
            co_await send;
        } catch (const ApiException &) {
            *atCatch = int(seen->size());
        }
    };
    test::runCoro(caller(client.get(), &reports, &reportsWhenCaught));
    // Would still be -1 if the call had not thrown an ApiException.
    EXPECT_EQ(reportsWhenCaught, 1);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].method, QStringLiteral("GET"));
    EXPECT_EQ(reports[0].path, QStringLiteral("/missing"));
    // Here `detail` is plain text instead of an object, and that text becomes the code.
    EXPECT_EQ(errorAs<ApiException>(reports[0].error)->code(), QStringLiteral("not_found"));

    SendOptions quiet;
    // Silences the hook only. The caller still gets the exception.
    quiet.reportFailure = false;
    EXPECT_TRUE(errorAs<ApiException>(sendFailure(QStringLiteral("GET"), QStringLiteral("/missing"), quiet)));
    // A reading error of a delivered answer belongs to the endpoint call.
    const ApiResponse html = send(QStringLiteral("GET"), QStringLiteral("/html"));
    EXPECT_THROW(ApiClient::_object(html), FormatException);
    // Still the single report of the first call: neither the quiet failure nor the unreadable page
    // added one.
    EXPECT_EQ(reports.size(), 1);

    // A hook that throws must not replace the error of the call. The caller still has to receive
    // the 404 and not the runtime_error.
    client->onRequestFailure = [](const QString &, const QString &, std::exception_ptr) {
        throw std::runtime_error("reporter broke");
    };
    const auto error = sendFailure(QStringLiteral("GET"), QStringLiteral("/missing"));
    ASSERT_TRUE(errorAs<ApiException>(error).has_value());
    EXPECT_EQ(errorAs<ApiException>(error)->statusCode(), 404);
}

TEST_F(ApiClientTest, ClosedClientUnknownMethodsAndBadPathsFailWithoutReport)
{
    service.on("GET", QStringLiteral("/held"), [](const FakeRequest &) {
        FakeResponse response = FakeResponse::json(200, Json::object());
        response.delayMs = 5000;
        return response;
    });
    service.onJson("GET", QStringLiteral("/ok"), 200, Json::object());

    // The route /ok exists, so the failure comes from the method being refused by the client and
    // not from the service.
    const auto head = sendFailure(QStringLiteral("HEAD"), QStringLiteral("/ok"));
    ASSERT_TRUE(errorAs<ArgumentException>(head).has_value());
    EXPECT_EQ(errorAs<ArgumentException>(head)->argumentName(), QStringLiteral("method"));
    // Joined directly to a base URL, text starting with @ would turn the real host into user
    // information and make what follows the new host.
    const auto hostLike = sendFailure(QStringLiteral("GET"), QStringLiteral("@elsewhere.example/ok"));
    ASSERT_TRUE(errorAs<ArgumentException>(hostLike).has_value());
    EXPECT_EQ(errorAs<ArgumentException>(hostLike)->argumentName(), QStringLiteral("path"));

    // A call in flight when the client closes is not waited for.
    std::exception_ptr inFlightError;
    bool inFlightDone = false;
    auto run = [](ApiClient *c, std::exception_ptr *out, bool *finished) -> QCoro::Task<> {
        try {
            auto send = c->_send(QStringLiteral("GET"), QStringLiteral("/held"));
            co_await send;
        } catch (...) {
            *out = std::current_exception();
        }
        *finished = true;
    };
    auto task = run(client.get(), &inFlightError, &inFlightDone);
    // A count of exactly one also shows that the two refused calls above never reached the
    // service.
    ASSERT_TRUE(test::waitUntil([&] { return service.requests().size() == 1; }));
    client->close();
    // Closing a second time has to be harmless.
    client->close();
    // The service holds its answer for 5 seconds. Closing ends the call with a network error
    // instead.
    ASSERT_TRUE(test::waitUntil([&] { return inFlightDone; }));
    EXPECT_TRUE(errorAs<ApiNetworkException>(inFlightError).has_value());

    const auto closed = sendFailure(QStringLiteral("GET"), QStringLiteral("/ok"));
    ASSERT_TRUE(errorAs<StateException>(closed).has_value());
    EXPECT_EQ(errorAs<StateException>(closed)->message(), QStringLiteral("ApiClient is closed"));
    // The call made after closing failed before anything was sent, so the held request is still
    // the only one.
    EXPECT_EQ(service.requests().size(), 1);
    // Wrong arguments, a call cut off by closing and a call on a closed client all reach their
    // caller but not the hook.
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(ApiClientTest, RedirectIsAFailureAndNotFollowed)
{
    service.on("GET", QStringLiteral("/moved"), [](const FakeRequest &) {
        return FakeResponse::empty(302).withHeader("Location", "/target");
    });
    service.onJson("GET", QStringLiteral("/target"), 200, Json::object());
    const auto error = errorAs<ApiException>(sendFailure(QStringLiteral("GET"), QStringLiteral("/moved")));
    ASSERT_TRUE(error.has_value());
    // The 302 itself is the failure. The Location header is not acted on, as the untouched target
    // route confirms.
    EXPECT_EQ(error->statusCode(), 302);
    EXPECT_EQ(error->message(), QStringLiteral("요청을 처리하지 못했어요."));
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/target")).isEmpty());
}

TEST_F(ApiClientTest, HundredParallelCallsAreAllAtTheServiceTogether)
{
    service.on("GET", QStringLiteral("/slow/{n}"), [](const FakeRequest &) {
        FakeResponse response = FakeResponse::json(200, Json::object());
        response.delayMs = 50;
        return response;
    });
    // No answer goes out until all hundred requests wait at once, so a
    // request queued behind another would never arrive.
    service.holdAnswersUntilWaiting(100);
    int succeeded = 0;
    int finished = 0;
    // Keeps the tasks in one place until all the calls have finished.
    std::vector<QCoro::Task<>> calls;
    for (int i = 0; i < 100; ++i)
        calls.push_back(sendAndCount(client.get(), QStringLiteral("/slow/%1").arg(i), &succeeded, &finished));
    // On failure the message tells how many requests got through, which separates calls queued in
    // the client from answers that were lost.
    ASSERT_TRUE(test::waitUntil([&] { return finished == 100; }, 20s)) << service.requests().size() << " arrived";
    EXPECT_EQ(succeeded, 100);
}

TEST_F(ApiClientTest, AnswerBodiesDecodeAsUtf8AndBadBodiesGiveTypedErrors)
{
    struct Case {
        const char *name;
        QByteArray body;
        QByteArray contentType;
        std::function<void(const ApiResponse &)> check;
    };
    // Bodies are read as UTF-8 whatever charset the header names, and the last of two equal keys
    // wins. Text that cannot be parsed gives a FormatException, while valid JSON of the wrong kind
    // gives a TypeException. The thirty-digit number parses but does not fit 64 bits, so it falls
    // in the second group.
    const QList<Case> cases{
        {"charset named otherwise", QByteArray(R"({"name":"김하나"})"), "application/json; charset=iso-8859-1",
         [](const ApiResponse &r) { EXPECT_EQ(wire::required<QString>(ApiClient::_object(r), "name"), QStringLiteral("김하나")); }},
        {"duplicate keys", QByteArray(R"({"a":1,"a":2})"), "application/json",
         [](const ApiResponse &r) { EXPECT_EQ(ApiClient::_object(r)["a"], 2); }},
        {"empty body", QByteArray(), "application/json",
         [](const ApiResponse &r) { EXPECT_THROW(ApiClient::_json(r), FormatException); }},
        {"not JSON", QByteArray("OK"), "text/plain",
         [](const ApiResponse &r) { EXPECT_THROW(ApiClient::_json(r), FormatException); }},
        {"a list where an object is needed", QByteArray("[1,2]"), "application/json",
         [](const ApiResponse &r) {
             // The same answer is fine as plain JSON and fails only when an object is demanded.
             EXPECT_EQ(ApiClient::_json(r), Json::array({1, 2}));
             EXPECT_THROW(ApiClient::_object(r), TypeException);
         }},
        {"oversized number", QByteArray(R"({"n":123456789012345678901234567890})"), "application/json",
         [](const ApiResponse &r) { EXPECT_THROW(wire::required<qint64>(ApiClient::_object(r), "n"), TypeException); }},
        {"invalid UTF-8", QByteArray("{\"a\":\"\xff\"}"), "application/json",
         [](const ApiResponse &r) { EXPECT_THROW(ApiClient::_object(r), FormatException); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The row is captured by value, and registering the path again replaces the handler of the
        // previous row.
        service.on("GET", QStringLiteral("/body"), [c](const FakeRequest &) { return FakeResponse::text(200, c.body, c.contentType); });
        // Sending succeeds for each row, unreadable bodies included. Decoding happens only when
        // the check asks for it.
        c.check(send(QStringLiteral("GET"), QStringLiteral("/body")));
    }
}

TEST_F(ApiClientTest, AnswerCutOffAfterItsStatusLineIsATransportFailure)
{
    service.on("GET", QStringLiteral("/records"), [](const FakeRequest &) {
        FakeResponse response = FakeResponse::text(200, R"({"records":[{"id":"r1"},)", "application/json");
        // Promises far more bytes than the body holds, so the connection ends before the announced
        // length is reached.
        response.declaredLength = 4000;
        return response;
    });
    const auto error = sendFailure(QStringLiteral("GET"), QStringLiteral("/records"));
    const auto network = errorAs<ApiNetworkException>(error);
    ASSERT_TRUE(network.has_value()) << describeException(error).toStdString();
    EXPECT_FALSE(network->isTimeout());
    EXPECT_TRUE(errorAs<HttpTransportException>(network->cause()).has_value());
    // Unlike an unreadable but complete answer, a cut-off one counts as a failed request and is
    // reported.
    ASSERT_EQ(reports.size(), 1);
}

TEST_F(ApiClientTest, DeeplyNestedAnswersFailLikeOtherUnreadableAnswers)
{
    // A depth of 2 gives [[1]] here, and {"a":{"a":1}} from the helper below. Both are well-formed
    // JSON, so nothing but the nesting can make them unreadable.
    const auto arrays = [](int depth) -> QByteArray { return QByteArray(depth, '[') + '1' + QByteArray(depth, ']'); };
    const auto objects = [](int depth) -> QByteArray { return QByteArray("{\"a\":").repeated(depth) + '1' + QByteArray(depth, '}'); };
    service.on("GET", QStringLiteral("/config"), [&](const FakeRequest &) {
        return FakeResponse::text(200, "{\"config\":{\"desktop.update\":" + arrays(20'000) + "}}", "application/json");
    });
    service.on("GET", QStringLiteral("/sessions/{id}/status"), [&](const FakeRequest &) {
        return FakeResponse::text(200, "{\"session_status\":\"processing\",\"jobs\":[" + objects(11'000) + "]}",
                                  "application/json");
    });
    // The shallowest of the bodies: with the outer object and the attachment list it nests 8,002
    // levels. A reader that accepts that depth would no longer fail as this test expects.
    service.on("GET", QStringLiteral("/import-extractions/{id}"), [&](const FakeRequest &) {
        return FakeResponse::text(200,
                                  R"({"id":"x1","record_id":"r1","job_id":"j1","purpose":"chat","status":"done",)"
                                  R"("attachment_ids":[)" + arrays(8'000) + "]}",
                                  "application/json");
    });
    struct Case {
        const char *name;
        std::function<QCoro::Task<>()> call;
    };
    ApiClient *api = client.get();
    // These coroutines read `api` from their lambda's capture, so the lambda must outlive the
    // call. The list does, as it lives until the end of the test.
    const QList<Case> cases{
        {"configuration", [api]() -> QCoro::Task<> {
             auto call = api->fetchConfig();
             co_await call;
         }},
        {"pipeline status", [api]() -> QCoro::Task<> {
             auto call = api->fetchSessionStatus(QStringLiteral("s1"));
             co_await call;
         }},
        {"import extraction", [api]() -> QCoro::Task<> {
             auto call = api->getImportExtraction(QStringLiteral("x1"));
             co_await call;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = failureOf(c.call());
        EXPECT_TRUE(errorAs<FormatException>(error).has_value()) << describeException(error).toStdString();
    }
    // The answers arrived whole with status 200, so failing to read them is no request failure and
    // the hook stays silent.
    EXPECT_TRUE(reports.isEmpty());

    // A failed status with such a body still fails with its status and request id.
    service.on("POST", QStringLiteral("/sync"), [&](const FakeRequest &request) {
        return FakeResponse::text(500, "{\"detail\":" + arrays(20'000) + '}', "application/json")
            .withHeader("X-Request-ID", request.header("x-request-id"));
    });
    // For a failed status the unreadable body is only a loss of detail: the call ends as a plain
    // 500 with the fallback message and no FormatException.
    const auto failed = errorAs<ApiException>(failureOf(client->sync(Json::object())));
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->statusCode(), 500);
    EXPECT_EQ(failed->message(), QStringLiteral("서버에서 문제가 생겼어요. 잠시 후 다시 해 주세요."));
    EXPECT_FALSE(failed->detail().has_value());
    // The handler sends the request's own id back in the header, which makes the two comparable
    // here.
    EXPECT_EQ(failed->requestId(), QString::fromLatin1(service.requestsTo(QStringLiteral("/sync")).constLast().header("x-request-id")));
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(ApiClientTest, AnswersBeyondTheSizeLimitFailInsteadOfBeingHeld)
{
    // A body of exactly the limit must pass. One byte more, as in the declared case, must not.
    const QByteArray atLimit(ApiClient::maxAnswerBytes, 'a');
    service.on("GET", QStringLiteral("/export/{kind}"), [&](const FakeRequest &request) {
        const QString kind = request.params.value(QStringLiteral("kind"));
        if (kind == QStringLiteral("at-limit"))
            return FakeResponse::text(200, atLimit);
        if (kind == QStringLiteral("declared"))
            return FakeResponse::text(200, atLimit + 'b');
        // Without a declared length: counted as it comes.
        FakeResponse response;
        // Running while `sent` is at most the limit adds one piece beyond it: for a limit of 16
        // MiB that makes 17 pieces of 1 MiB.
        for (qint64 sent = 0; sent <= ApiClient::maxAnswerBytes; sent += 1 << 20)
            response.chunks.append({0, QByteArray(1 << 20, 'c')});
        return response;
    });
    // 16 MiB through a sanitized client and service can outlast the usual limit on a busy machine;
    // this case is about size, not time.
    SendOptions patient;
    patient.timeout = std::chrono::seconds(90);
    EXPECT_EQ(send(QStringLiteral("GET"), QStringLiteral("/export/at-limit"), patient).body.size(), ApiClient::maxAnswerBytes);
    // The second kind matches neither branch of the handler and so gets the answer in pieces.
    for (const QString &kind : {QStringLiteral("declared"), QStringLiteral("chunked")}) {
        SCOPED_TRACE(kind.toStdString());
        // Cleared for each kind, so that exactly one report can be expected each time.
        reports.clear();
        const auto error = errorAs<ApiException>(sendFailure(QStringLiteral("GET"), QStringLiteral("/export/") + kind, patient));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code(), QStringLiteral("response_too_large"));
        // The service answered 200. The 502 and the code are set by the client when it gives up on
        // the body.
        EXPECT_EQ(error->statusCode(), 502);
        // The answer names no id, so the error carries the one the client sent.
        EXPECT_EQ(error->requestId(),
                  QString::fromLatin1(service.requestsTo(QStringLiteral("/export/") + kind).constLast().header("x-request-id")));
        EXPECT_EQ(reports.size(), 1);
    }
}

TEST_F(ApiClientTest, ASyncAnswerTakesOneRowLargerThanAnyOtherAnswer)
{
    // A pass that brings a long chat record: larger than any other call may
    // answer, within what a sync answer holds.
    const std::string body(ApiClient::maxAnswerBytes + (1 << 20), 'a');
    const QByteArray answer =
        json::dump(Json{{"changes", Json{{"records", Json::array({Json{{"id", "r1"}, {"body", body}}})}}}});
    // Captured by reference in the handler, so flipping it later changes the next answer without
    // scripting the route again.
    bool declareBeyond = false;
    service.on("POST", QStringLiteral("/sync"), [&](const FakeRequest &) {
        FakeResponse response = FakeResponse::text(200, answer, "application/json");
        // Announcing one byte more than allowed is enough to test the sync limit. A body of that
        // size is never built.
        if (declareBeyond)
            response.declaredLength = ApiClient::maxSyncAnswerBytes + 1;
        return response;
    });
    const Json read = runCoro(client->sync(Json::object()));
    EXPECT_EQ(read["changes"]["records"][0]["body"].get<std::string>().size(), body.size());

    declareBeyond = true;
    const auto error = errorAs<ApiException>(failureOf(client->sync(Json::object())));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), QStringLiteral("response_too_large"));
}

TEST_F(ApiClientTest, AnswersArrivingInPiecesAreReassembledInOrder)
{
    // Pieces that arrive apart are taken one by one; a long answer is joined
    // elsewhere than a short one, so both must come back byte for byte.
    struct Case {
        const char *name;
        int pieces;
        int pieceBytes;
    };
    // The totals are 4,000 bytes for the short answer and 600,000 for the long one.
    const Case cases[] = {{"short", 4, 1'000}, {"long", 6, 100'000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray expected;
        FakeResponse response;
        for (int i = 0; i < c.pieces; ++i) {
            // Each piece has its own letter, a, b, c and so on, so a swapped, doubled or lost
            // piece changes the result.
            const QByteArray piece(c.pieceBytes, char('a' + i));
            expected += piece;
            response.chunks.append({20, piece});
        }
        service.on("GET", QStringLiteral("/export/pieces"), [response](const FakeRequest &) { return response; });
        EXPECT_EQ(send(QStringLiteral("GET"), QStringLiteral("/export/pieces")).body, expected);
    }
}

TEST_F(ApiClientTest, PathValuesStayInsideTheirSegment)
{
    // Sends back the id as the service decoded it, and the query it saw. Anything that leaked out
    // of the segment would shorten the first or fill the second.
    service.on("GET", QStringLiteral("/records/{id}/notes"), [](const FakeRequest &request) {
        return FakeResponse::json(200, Json{{"id", request.params.value(QStringLiteral("id")).toStdString()},
                                            {"query", request.query.toString().toStdString()}});
    });
    for (const QString &id : {QStringLiteral("3f2b8c1e-9d4a-4e7b-8a6c-2d1e0f9b7a55"), QStringLiteral("a/b?x=1#frag"),
                             QStringLiteral("%2F../김"), QStringLiteral("..")}) {
        SCOPED_TRACE(id.toStdString());
        // Encoding cannot help here: %2E%2E still means the parent directory in a URL. The value
        // is therefore refused before a path is built.
        if (id == QStringLiteral("..")) {
            EXPECT_THROW(ApiPath::build(u"/records/{}/notes", {id}), ArgumentException);
            continue;
        }
        // The id a/b?x=1#frag comes back whole with an empty query. In the one starting with %2F
        // the percent sign is itself encoded, so decoding once restores the text and not a slash.
        const Json answer = ApiClient::_object(send(QStringLiteral("GET"), ApiPath::build(u"/records/{}/notes", {id})));
        EXPECT_EQ(answer, (Json{{"id", id.toStdString()}, {"query", ""}}));
    }
}

TEST_F(ApiClientTest, ExpiredTokenIsRefreshedOnceAndTheCallRepeated)
{
    // The delay keeps both calls open together, so both were sent with the stale token before
    // either saw its 401.
    service.on("GET", QStringLiteral("/me"), apiClientAcceptOnly("fresh", 30));
    ApiClientTesting::adoptSession(*client, QStringLiteral("stale"), QStringLiteral("refresh"));
    scriptRefresh("fresh", 20);

    // Two calls meet the 401 together: one refresh, each repeats with its own id.
    int succeeded = 0;
    int finished = 0;
    auto a = sendAndCount(client.get(), QStringLiteral("/me"), &succeeded, &finished);
    auto b = sendAndCount(client.get(), QStringLiteral("/me"), &succeeded, &finished);
    ASSERT_TRUE(test::waitUntil([&] { return finished == 2; }));
    EXPECT_EQ(succeeded, 2);
    EXPECT_EQ(refreshes(), 1);
    const auto requests = service.requestsTo(QStringLiteral("/me"));
    // Two first attempts and two repeats.
    ASSERT_EQ(requests.size(), 4);
    // Groups the tokens by request id. Two ids, each seen first with the stale and then with the
    // fresh token, show that a repeat keeps the id of its call.
    QHash<QByteArray, QList<QByteArray>> tokensById;
    for (const FakeRequest &request : requests)
        tokensById[request.header("x-request-id")].append(request.header("authorization"));
    ASSERT_EQ(tokensById.size(), 2);
    for (const auto &tokens : tokensById)
        EXPECT_EQ(tokens, (QList<QByteArray>{"Bearer stale", "Bearer fresh"}));
    EXPECT_TRUE(reports.isEmpty());

    // A 401 listed as accepted is handed back only after the repeat failed too.
    ApiClientTesting::replaceAccessToken(*client, QStringLiteral("stale"));
    SendOptions accept401;
    accept401.acceptedErrorStatuses = {401};
    // Although 401 is accepted, the client refreshes first and the repeat succeeds, so the caller
    // sees 200.
    EXPECT_EQ(send(QStringLiteral("GET"), QStringLiteral("/me"), accept401).statusCode, 200);
    EXPECT_EQ(refreshes(), 2);
}

TEST_F(ApiClientTest, UnrepeatableUnauthorisedCallsFailWithoutRefresh)
{
    service.on("GET", QStringLiteral("/me"), apiClientAcceptOnly("fresh"));
    ApiClientTesting::adoptSession(*client, QStringLiteral("stale"), QStringLiteral("refresh"));
    scriptRefresh("fresh");
    SendOptions noRetry;
    // The caller rules out the repeat, so the 401 is final even though a refresh token is at hand.
    noRetry.retryAuthentication = false;
    SendOptions unauthenticated;
    // Such a call sends no token, so its 401 says nothing about whether the session is still good.
    unauthenticated.authenticated = false;
    for (const SendOptions &options : {noRetry, unauthenticated}) {
        const auto error = errorAs<ApiException>(sendFailure(QStringLiteral("GET"), QStringLiteral("/me"), options));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->statusCode(), 401);
        EXPECT_EQ(error->message(), QStringLiteral("로그인이 풀렸어요. 다시 로그인해 주세요."));
    }
    EXPECT_EQ(refreshes(), 0);
    // Neither failure touches the session: both tokens are as they were.
    EXPECT_EQ(ApiClientTesting::accessToken(*client), QStringLiteral("stale"));
    EXPECT_EQ(ApiClientTesting::refreshToken(*client), QStringLiteral("refresh"));
}

TEST_F(ApiClientTest, SignOutDuringTheCallPreventsRefreshAndInvalidation)
{
    // The delay leaves time to change the session while the call is waiting for its 401.
    service.on("GET", QStringLiteral("/me"), apiClientAcceptOnly("fresh", 100));
    ApiClientTesting::adoptSession(*client, QStringLiteral("stale"), QStringLiteral("refresh"));
    scriptRefresh("fresh");
    int lost = 0;
    client->onAuthenticationLost = [&] { ++lost; };
    std::exception_ptr error;
    bool done = false;
    auto run = [](ApiClient *c, std::exception_ptr *out, bool *finished) -> QCoro::Task<> {
        try {
            auto send = c->_send(QStringLiteral("GET"), QStringLiteral("/me"));
            co_await send;
        } catch (...) {
            *out = std::current_exception();
        }
        *finished = true;
    };
    auto task = run(client.get(), &error, &done);
    ASSERT_TRUE(test::waitUntil([&] { return service.requests().size() == 1; }));
    // Signs out and signs in as someone else before the 401 arrives. That answer belongs to a
    // session that is gone, so it must not affect the new one.
    ApiClientTesting::clearSession(*client);
    ApiClientTesting::adoptSession(*client, QStringLiteral("other-user"));
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(errorAs<ApiException>(error)->statusCode(), 401);
    EXPECT_EQ(refreshes(), 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(ApiClientTesting::accessToken(*client), QStringLiteral("other-user"));
    // The call is not repeated, which would have sent it with the other user's token.
    EXPECT_EQ(service.requests().size(), 1);
}

TEST_F(ApiClientTest, RepeatAnsweringUnauthorisedInvalidatesTheSession)
{
    // No token handed out in this test matches, so the repeat after a successful refresh is turned
    // down as well.
    service.on("GET", QStringLiteral("/me"), apiClientAcceptOnly("never"));
    ApiClientTesting::adoptSession(*client, QStringLiteral("stale"), QStringLiteral("refresh"));
    scriptRefresh("fresh");
    int lost = 0;
    client->onAuthenticationLost = [&] { ++lost; };
    // Taken beforehand, because losing the session must raise this number.
    const quint64 generation = client->authGeneration();
    const auto error = errorAs<ApiException>(sendFailure(QStringLiteral("GET"), QStringLiteral("/me")));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->statusCode(), 401);
    // Two 401 answers but a single notice: only the second one ends the session.
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(ApiClientTesting::accessToken(*client).has_value());
    EXPECT_FALSE(ApiClientTesting::refreshToken(*client).has_value());
    EXPECT_GT(client->authGeneration(), generation);
    // The first attempt and one repeat. A third request would mean that the client refreshes in a
    // loop.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/me")).size(), 2);
}

TEST_F(ApiClientTest, ErrorReportsAreUploadedWithoutBeingReportedAgain)
{
    service.onJson("POST", QStringLiteral("/diagnostics/errors"), 500, Json{{"detail", "down"}});
    const QList<Json> events{Json{{"kind", "uncaught"}}};
    // The caller learns of the failed upload but the hook does not. Otherwise a failed report
    // could itself become a new error to report.
    EXPECT_THROW(test::runCoro(client->reportErrors(QStringLiteral("1.2.0+7"), events, QStringLiteral("windows"))),
                 ApiException);
    service.onJson("POST", QStringLiteral("/diagnostics/errors"), 204, Json::object());
    test::runCoro(client->reportErrors(std::nullopt, events, QStringLiteral("windows")));
    const auto requests = service.requestsTo(QStringLiteral("/diagnostics/errors"));
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].json(), (Json{{"platform", "windows"}, {"app_version", "1.2.0+7"}, {"events", Json::array({events[0]})}}));
    // Without a version the key is left out entirely and not sent as null.
    EXPECT_EQ(requests[1].json(), (Json{{"platform", "windows"}, {"events", Json::array({events[0]})}}));
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(ApiClientTest, JobNoticesNeverFailTheCall)
{
    QStringList seen;
    // Records its arguments before it throws, so the last check can tell a swallowed exception
    // from a hook that was never called.
    client->onJobCreated = [&](const QString &jobId, const QString &type, const QString &target) {
        seen << jobId << type << target;
        throw std::runtime_error("runtime gone");
    };
    EXPECT_NO_THROW(client->_emitJobCreated(QStringLiteral("j1"), QStringLiteral("session"), QStringLiteral("s1")));
    EXPECT_EQ(seen, (QStringList{"j1", "session", "s1"}));
}

} // namespace
