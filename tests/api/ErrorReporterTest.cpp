#include "api/ErrorReporter.h"

#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "api/ApiException.h"
#include "api/ErrorHooks.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "fakeservice/FakeService.h"
#include "platform/InMemorySecureStore.h"
#include "support/CoroTest.h"

#include <QException>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace norvash;
using namespace norvash::fake;
using namespace std::chrono_literals;

namespace {

const QString kUploadPath = QStringLiteral("/diagnostics/errors");

std::exception_ptr errorReporterApiError(int status, std::optional<QString> code = std::nullopt,
                            QString message = QStringLiteral("server trouble"),
                            std::optional<QString> requestId = QStringLiteral("abcdef1234567890"))
{
    return std::make_exception_ptr(
        ApiException(std::move(message), status, std::move(code), std::nullopt, std::nullopt, std::move(requestId)));
}

std::exception_ptr errorReporterNetworkError(bool timeout)
{
    std::exception_ptr cause = timeout
        ? std::make_exception_ptr(TimeoutException(QStringLiteral("Operation timed out")))
        : std::make_exception_ptr(HttpTransportException(QNetworkReply::ConnectionRefusedError,
                                                         QStringLiteral("Connection refused")));
    return std::make_exception_ptr(
        ApiNetworkException(QStringLiteral("GET"), QStringLiteral("/records"), cause, QStringLiteral("0123456789abcdef")));
}

QCoro::Task<> failingTask()
{
    throw StateException(QStringLiteral("escaped from a detached task"));
    co_return;
}

class ErrorReporterTest : public ::testing::Test {
protected:
    std::unique_ptr<ApiClient> makeClient()
    {
        EXPECT_TRUE(service.listen());
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        auto store = std::make_shared<InMemorySecureStore>();
        settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
        settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
        return std::make_unique<ApiClient>(QStringLiteral("device-1"), settings);
    }

    qsizetype uploads() const { return service.requestsTo(kUploadPath).size(); }
    // Lets the upload that a timer started finish on the real event loop.
    bool uploadsSettle(qsizetype count)
    {
        return test::waitUntil([&] { return uploads() == count && !reporter.isUploading(); });
    }

    VirtualClock clock;
    ErrorReporter reporter{clock};
    FakeService service;
};

TEST_F(ErrorReporterTest, DeDuplicatesTheRingAndTheUploads)
{
    // The same time-out three times within 20 seconds.
    for (int i = 0; i < 3; ++i) {
        reporter.recordApiFailure(QStringLiteral("GET"), QStringLiteral("/records"), errorReporterNetworkError(true));
        clock.advance(9s);
    }
    EXPECT_EQ(reporter.recent().size(), 1);
    EXPECT_EQ(reporter.pending().size(), 1);

    // The same server error twice, 40 seconds apart.
    reporter.recordApiFailure(QStringLiteral("POST"), QStringLiteral("/sync"), errorReporterApiError(500));
    clock.advance(40s);
    reporter.recordApiFailure(QStringLiteral("POST"), QStringLiteral("/sync"), errorReporterApiError(500));
    EXPECT_EQ(reporter.recent().size(), 3);
    EXPECT_EQ(reporter.pending().size(), 2);

    // Past 10 minutes the same error is uploaded again.
    clock.advance(10min);
    reporter.recordApiFailure(QStringLiteral("POST"), QStringLiteral("/sync"), errorReporterApiError(500));
    EXPECT_EQ(reporter.recent().size(), 4);
    EXPECT_EQ(reporter.pending().size(), 3);

    // Other 4xx statuses are not recorded; 422 is.
    reporter.recordApiFailure(QStringLiteral("GET"), QStringLiteral("/records/1"), errorReporterApiError(404));
    reporter.recordApiFailure(QStringLiteral("GET"), QStringLiteral("/records/1"), errorReporterApiError(409, QStringLiteral("x")));
    EXPECT_EQ(reporter.recent().size(), 4);
    reporter.recordApiFailure(QStringLiteral("PUT"), QStringLiteral("/records/1"), errorReporterApiError(422));
    EXPECT_EQ(reporter.recent().size(), 5);
    EXPECT_EQ(reporter.pending().size(), 4);

    // A network failure is listed but never uploaded.
    reporter.recordApiFailure(QStringLiteral("GET"), QStringLiteral("/records?since=3"), errorReporterNetworkError(false));
    ASSERT_EQ(reporter.recent().size(), 6);
    EXPECT_EQ(reporter.pending().size(), 4);
    const ErrorRecord network = reporter.recent().constLast();
    EXPECT_EQ(network.kind(), QStringLiteral("network"));
    EXPECT_EQ(network.code(), QStringLiteral("network"));
    EXPECT_EQ(network.status(), 0);
    EXPECT_EQ(network.path(), QStringLiteral("/records"));
    EXPECT_EQ(network.message(), QStringLiteral("Connection refused"));
    EXPECT_TRUE(network.summary().endsWith(QStringLiteral("  GET /records · 연결 안 됨"))) << network.summary().toStdString();
}

TEST_F(ErrorReporterTest, KeepsTheNewestThirtyRecentAndTwentyPending)
{
    // Signed out (nothing attached): 25 distinct errors wait.
    for (int i = 0; i < 35; ++i) {
        reporter.recordHandled(QStringLiteral("page"), std::make_exception_ptr(std::runtime_error(std::to_string(i))),
                               QString());
    }
    ASSERT_EQ(reporter.recent().size(), ErrorReporter::recentLimit);
    EXPECT_EQ(reporter.recent().constFirst().message(), QStringLiteral("5"));
    ASSERT_EQ(reporter.pending().size(), ErrorReporter::pendingLimit);
    EXPECT_EQ(reporter.pending().constFirst().message(), QStringLiteral("15"));
    EXPECT_EQ(reporter.pending().constLast().message(), QStringLiteral("34"));
    clock.advance(10min);
    EXPECT_EQ(reporter.pending().size(), ErrorReporter::pendingLimit);
}

TEST_F(ErrorReporterTest, RecordsEveryKindOfErrorWithoutThrowing)
{
    struct Case {
        const char *name;
        std::exception_ptr error;
        QString kind;
        QString message;
    };
    const QList<Case> cases{
        {"std", std::make_exception_ptr(std::out_of_range("index 7")), QStringLiteral("std::out_of_range"),
         QStringLiteral("index 7")},
        {"own", std::make_exception_ptr(FormatException(QStringLiteral("날짜가 아니에요"))),
         QStringLiteral("FormatException"), QStringLiteral("날짜가 아니에요")},
        {"Qt", std::make_exception_ptr(QUnhandledException()), QStringLiteral("QUnhandledException"), QString()},
        {"not derived from std::exception", std::make_exception_ptr(42), QStringLiteral("int"),
         QStringLiteral("unknown exception")},
        {"null", nullptr, QStringLiteral("unknown"), QStringLiteral("no error")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW(reporter.recordHandled(QStringLiteral("학생 목록"), c.error, QStringLiteral("#0 main")));
        ASSERT_FALSE(reporter.recent().isEmpty());
        const ErrorRecord handled = reporter.recent().constLast();
        EXPECT_EQ(handled.kind(), c.kind);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(handled.message(), c.message);
        }
        EXPECT_EQ(handled.screen(), QStringLiteral("학생 목록"));
        EXPECT_EQ(handled.detail(), QStringLiteral("#0 main"));

        EXPECT_NO_THROW(reporter.recordUncaught(c.error, QString()));
        EXPECT_EQ(reporter.recent().constLast().kind(), QString(QStringLiteral("uncaught:") + (c.error ? c.kind : QStringLiteral("terminate"))));
        EXPECT_NO_THROW(reporter.recordApiFailure(QStringLiteral("GET"), QStringLiteral("/x"), c.error));
        clock.advance(31s);
    }

    // Service-call failures were reported by the pipeline already.
    const qsizetype before = reporter.recent().size();
    reporter.recordHandled(QStringLiteral("page"), errorReporterApiError(500), QString());
    reporter.recordHandled(QStringLiteral("page"), errorReporterNetworkError(true), QString());
    EXPECT_EQ(reporter.recent().size(), before);

    reporter.recordToolkitError({QStringLiteral("paint failed"), std::nullopt, QStringLiteral("qt.widgets")});
    const ErrorRecord toolkit = reporter.recent().constLast();
    EXPECT_EQ(toolkit.kind(), ErrorReporter::toolkitErrorKind());
    EXPECT_EQ(toolkit.screen(), QStringLiteral("qt.widgets"));
    EXPECT_FALSE(toolkit.detail().has_value());
    EXPECT_TRUE(toolkit.summary().endsWith(QStringLiteral("qt.widgets · toolkit_error")));
}

TEST_F(ErrorReporterTest, ScrubsSecretsBeforeKeepingARecord)
{
    const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyLTEifQ.c2lnbmF0dXJlc2lnbmF0dXJl");
    struct Case {
        const char *name;
        QString text;
        QStringList gone;
        QStringList kept;
    };
    const QList<Case> cases{
        {"bearer token", QStringLiteral("header Authorization: Bearer abc.def.ghi was refused"), {"abc.def.ghi"},
         {"Authorization: Bearer", "was refused"}},
        {"JWT-shaped string", QStringLiteral("token ") + jwt + QStringLiteral(" expired"), {jwt, "eyJzdWIi"},
         {"token ", " expired"}},
        {"form field", QStringLiteral("password=hunter2&email=a@b.kr"), {"hunter2"}, {"password="}},
        {"unquoted password with blanks, to the end of its line", QStringLiteral("password: my secret pass\nnext line"),
         {"secret", "pass\n"}, {"password: ", "\nnext line"}},
        {"token of a password reset", QStringLiteral(R"({"token": "reset-abc", "new_password": "n3w"})"),
         {"reset-abc", "n3w"}, {"\"token\": "}},
        {"Basic credentials", QStringLiteral("header Authorization: Basic dXNlcjpwYXNz was refused"), {"dXNlcjpwYXNz"},
         {"Authorization: Basic", "was refused"}},
        {"user and password in a URL", QStringLiteral("GET https://teacher:pa55@api.example.kr/records failed"),
         {"teacher", "pa55"}, {"https://", "@api.example.kr/records failed"}},
        {"JSON fields",
         QStringLiteral(R"({"current_password": "old pass", "new_password":"n3w", "refresh_token":"rt-1"})"),
         {"old pass", "n3w", "rt-1"}, {"current_password", "new_password"}},
        {"escaped JSON field", QStringLiteral(R"(body {\"access_token\":\"at-9\"} failed)"), {"at-9"}, {"failed"}},
        {"URL query", QStringLiteral("GET https://api.example.kr/records?token=zz9&x=1 failed at /sync?since=5"),
         {"zz9", "x=1", "since=5"}, {"https://api.example.kr/records", "/sync", "failed"}},
        {"Korean text stays", QStringLiteral("저장하지 못했어요. 왜 그럴까요?"), {}, {"저장하지 못했어요. 왜 그럴까요?"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ErrorRecord record(QStringLiteral("kind"), c.text, {.detail = c.text, .screen = c.text}, clock);
        for (const QString &text : {record.message(), *record.detail(), *record.screen()}) {
            for (const QString &secret : c.gone)
                EXPECT_FALSE(text.contains(secret)) << text.toStdString();
            for (const QString &part : c.kept)
                EXPECT_TRUE(text.contains(part)) << text.toStdString();
        }
    }

    // Through the reporter too, including the path and the upload form.
    reporter.recordHandled(QStringLiteral("로그인"),
                           std::make_exception_ptr(std::runtime_error("login failed: password=hunter2")),
                           QStringLiteral("#0 send(Bearer ") + jwt + QStringLiteral(")"));
    const QByteArray uploaded = json::dump(reporter.pending().constLast().toJson());
    EXPECT_FALSE(uploaded.contains("hunter2"));
    EXPECT_FALSE(uploaded.contains(jwt.toUtf8()));
}

TEST_F(ErrorReporterTest, UploadFormAndSummary)
{
    const ErrorRecord record(QStringLiteral("api_error"), QString(2100, QLatin1Char('m')),
                             {.code = QStringLiteral("server_busy"),
                              .detail = QString(7501, QLatin1Char('d')),
                              .method = QStringLiteral("DELETE_LONG_METHOD"),
                              .path = QStringLiteral("/records/1?x=2"),
                              .requestId = QStringLiteral("abcdef1234567890"),
                              .screen = QString(150, QLatin1Char('s')),
                              .status = 503},
                             clock);
    const Json event = record.toJson();
    std::vector<std::string> keys;
    for (auto it = event.begin(); it != event.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "message", "detail", "request_id", "occurred_at", "screen",
                                              "api_method", "api_path", "http_status", "error_code"}));
    EXPECT_EQ(json::string(event["message"]).size(), 2000);
    EXPECT_EQ(json::string(event["screen"]).size(), 100);
    EXPECT_EQ(json::string(event["api_method"]), QStringLiteral("DELETE_LON"));
    EXPECT_EQ(json::string(event["api_path"]), QStringLiteral("/records/1"));
    EXPECT_EQ(event["http_status"], 503);
    EXPECT_EQ(json::string(event["occurred_at"]), QStringLiteral("2026-01-01T00:00:00.000Z"));
    EXPECT_EQ(json::string(event["detail"]), clipStackMiddle(QString(7501, QLatin1Char('d'))));
    EXPECT_EQ(record.summary(), QStringLiteral("09:00  DELETE_LONG_METHOD /records/1 · 503 server_busy"));

    // Optional keys only when present.
    const ErrorRecord bare(QStringLiteral("uncaught:int"), QStringLiteral("x"), {}, clock);
    EXPECT_EQ(bare.toJson(), (Json{{"kind", "uncaught:int"}, {"message", "x"}, {"occurred_at", "2026-01-01T00:00:00.000Z"}}));
    EXPECT_EQ(bare.summary(), QStringLiteral("09:00  uncaught:int · uncaught:int"));
    const ErrorRecord noCode(QStringLiteral("api_error"), QStringLiteral("x"), {.screen = QStringLiteral("설정"), .status = 500}, clock);
    EXPECT_EQ(noCode.summary(), QStringLiteral("09:00  설정 · 500"));
    const ErrorRecord timeout(QStringLiteral("timeout"), QStringLiteral("x"), {}, clock);
    EXPECT_EQ(timeout.summary(), QStringLiteral("09:00  timeout · 응답 늦음"));
}

TEST(ClipStackMiddleTest, CutsTheMiddleOfLongStacks)
{
    const QString whole = QString(7500, QLatin1Char('a'));
    EXPECT_EQ(clipStackMiddle(whole), whole);

    const QString longer = QString(5000, QLatin1Char('h')) + QStringLiteral("x") + QString(2500, QLatin1Char('t'));
    EXPECT_EQ(clipStackMiddle(longer),
              QString(5000, QLatin1Char('h')) + QStringLiteral("\n… (1자 생략) …\n") + QString(2500, QLatin1Char('t')));

    // Counted in UTF-16 units: a surrogate pair counts twice.
    const QString emoji = QString(7751, QChar(u'가')) + QStringLiteral("😀");
    ASSERT_EQ(emoji.size(), 7753);
    EXPECT_TRUE(clipStackMiddle(emoji).contains(QStringLiteral("(253자 생략)")));
}

TEST_F(ErrorReporterTest, UploadRetriesAfterOneTwoAndThreeMinutesThenDrops)
{
    service.on("POST", kUploadPath, [](const FakeRequest &) { return FakeResponse::json(500, Json::object()); });
    auto client = makeClient();
    ApiClientTesting::adoptSession(*client, QStringLiteral("t"));
    reporter.attach(client.get(), QStringLiteral("0.1.0+7"), QStringLiteral("windows"));

    reporter.recordApiFailure(QStringLiteral("GET"), QStringLiteral("/records?since=1"), errorReporterApiError(502));
    clock.advance(4999ms);
    EXPECT_EQ(uploads(), 0);
    clock.advance(1ms);
    ASSERT_TRUE(uploadsSettle(1));

    for (int minutes = 1; minutes <= 3; ++minutes) {
        SCOPED_TRACE(minutes);
        EXPECT_EQ(reporter.pending().size(), 1);
        clock.advance(std::chrono::minutes(minutes) - 1ms);
        EXPECT_EQ(uploads(), minutes);
        clock.advance(1ms);
        ASSERT_TRUE(uploadsSettle(minutes + 1));
    }
    // The fourth failure in a row drops the batch.
    EXPECT_TRUE(reporter.pending().isEmpty());
    clock.advance(15min);
    EXPECT_EQ(uploads(), 4);

    const Json body = service.requestsTo(kUploadPath).constFirst().json();
    EXPECT_EQ(body["platform"], "windows");
    EXPECT_EQ(body["app_version"], "0.1.0+7");
    ASSERT_EQ(body["events"].size(), 1u);
    EXPECT_EQ(body["events"][0]["api_path"], "/records");
    EXPECT_EQ(body["events"][0]["request_id"], "abcdef1234567890");
    // The failing uploads themselves were never recorded.
    EXPECT_EQ(reporter.recent().size(), 1);

    // A new record starts the cycle again, without the dropped batch.
    reporter.recordApiFailure(QStringLiteral("POST"), QStringLiteral("/sync"), errorReporterApiError(500));
    clock.advance(5s);
    ASSERT_TRUE(uploadsSettle(5));
    const Json again = service.requestsTo(kUploadPath).constLast().json();
    ASSERT_EQ(again["events"].size(), 1u);
    EXPECT_EQ(again["events"][0]["api_path"], "/sync");
    clock.advance(1min);
    ASSERT_TRUE(uploadsSettle(6));
    EXPECT_EQ(reporter.recent().size(), 2);
}

TEST_F(ErrorReporterTest, UploadsOnlyWhileSignedInAndRecordsThroughTheClient)
{
    service.on("POST", kUploadPath, [](const FakeRequest &) { return FakeResponse::empty(204); });
    service.on("GET", QStringLiteral("/records"), [](const FakeRequest &request) {
        FakeResponse response = FakeResponse::json(503, Json{{"code", "server_busy"}, {"message", "busy"}});
        response.headers.append({"X-Request-ID", request.header("x-request-id")});
        return response;
    });
    auto client = makeClient();

    // Records before attach schedule nothing.
    reporter.recordUncaught(std::make_exception_ptr(std::runtime_error("early")), QString());
    reporter.attach(client.get(), std::nullopt, QStringLiteral("windows"));
    clock.advance(1min);
    EXPECT_EQ(uploads(), 0);

    // Attached but signed out: the timer fires, nothing is sent.
    reporter.recordUncaught(std::make_exception_ptr(std::runtime_error("signed out")), QString());
    clock.advance(5s);
    EXPECT_EQ(uploads(), 0);
    EXPECT_EQ(reporter.pending().size(), 2);

    // A failed call through the client reaches the reporter by itself.
    ApiClientTesting::adoptSession(*client, QStringLiteral("t"));
    EXPECT_ANY_THROW(test::runCoro(client->_send(QStringLiteral("GET"), QStringLiteral("/records?page=2"))));
    ASSERT_EQ(reporter.recent().size(), 3);
    const ErrorRecord failure = reporter.recent().constLast();
    EXPECT_EQ(failure.kind(), QStringLiteral("api_error"));
    EXPECT_EQ(failure.status(), 503);
    EXPECT_EQ(failure.code(), QStringLiteral("server_busy"));
    EXPECT_EQ(failure.path(), QStringLiteral("/records"));
    ASSERT_TRUE(failure.requestId().has_value());
    EXPECT_EQ(failure.requestId()->size(), 16);

    clock.advance(5s);
    ASSERT_TRUE(uploadsSettle(1));
    EXPECT_TRUE(reporter.pending().isEmpty());
    const Json body = service.requestsTo(kUploadPath).constFirst().json();
    EXPECT_FALSE(body.contains("app_version"));
    ASSERT_EQ(body["events"].size(), 3u);
    EXPECT_EQ(body["events"][0]["message"], "early");
    EXPECT_EQ(body["events"][2]["http_status"], 503);
    EXPECT_EQ(service.requestsTo(kUploadPath).constFirst().header("authorization"), QByteArray("Bearer t"));
}

TEST_F(ErrorReporterTest, UploadsAgainAfterTheRepeatWindowAndSendsWhatCameDuringAnUpload)
{
    service.on("POST", kUploadPath, [](const FakeRequest &) { return FakeResponse::empty(204); });
    service.on("GET", QStringLiteral("/ping"), [](const FakeRequest &) { return FakeResponse::empty(204); });
    auto client = makeClient();
    ApiClientTesting::adoptSession(*client, QStringLiteral("t"));
    reporter.attach(client.get(), std::nullopt, QStringLiteral("windows"));
    const auto uploadedPaths = [&](qsizetype upload) {
        QStringList paths;
        const Json body = service.requestsTo(kUploadPath).value(upload).json();
        for (const Json &event : body["events"])
            paths.append(json::string(event["api_path"]));
        return paths;
    };

    // Uploaded once; the same error is uploaded again from ten minutes on.
    reporter.recordApiFailure(QStringLiteral("POST"), QStringLiteral("/sync"), errorReporterApiError(500));
    clock.advance(5s);
    ASSERT_TRUE(uploadsSettle(1));
    clock.advance(10min - 5s - 1ms);
    reporter.recordApiFailure(QStringLiteral("POST"), QStringLiteral("/sync"), errorReporterApiError(500));
    EXPECT_TRUE(reporter.pending().isEmpty());
    clock.advance(1ms);
    reporter.recordApiFailure(QStringLiteral("POST"), QStringLiteral("/sync"), errorReporterApiError(500));
    clock.advance(5s);
    ASSERT_TRUE(uploadsSettle(2));
    EXPECT_EQ(uploadedPaths(1), QStringList{QStringLiteral("/sync")});

    // A record that comes while an upload is held, and whose own flush finds
    // that upload still running, is sent after it.
    service.holdAnswersUntilWaiting(2);
    reporter.recordApiFailure(QStringLiteral("GET"), QStringLiteral("/records"), errorReporterApiError(502));
    clock.advance(5s);
    ASSERT_TRUE(test::waitUntil([&] { return uploads() == 3; }));
    ASSERT_TRUE(reporter.isUploading());
    reporter.recordApiFailure(QStringLiteral("GET"), QStringLiteral("/students"), errorReporterApiError(503));
    clock.advance(5s);
    EXPECT_EQ(uploads(), 3);
    // A second request lets both held answers go.
    launchDetached(
        [](ApiClient *c) -> QCoro::Task<> {
            auto send = c->_send(QStringLiteral("GET"), QStringLiteral("/ping"));
            co_await send;
        }(client.get()),
        QStringLiteral("ping"));
    ASSERT_TRUE(test::waitUntil([&] { return !reporter.isUploading(); }));
    EXPECT_EQ(uploadedPaths(2), QStringList{QStringLiteral("/records")});
    EXPECT_EQ(reporter.pending().size(), 1);
    clock.advance(5s);
    ASSERT_TRUE(uploadsSettle(4));
    EXPECT_EQ(uploadedPaths(3), QStringList{QStringLiteral("/students")});
}

TEST_F(ErrorReporterTest, AttachingToAnotherClientLeavesTheFirstWithoutAHook)
{
    auto first = makeClient();
    ApiClientSettings settings;
    settings.baseUrl = service.baseUrl();
    settings.tokenStorage = std::make_shared<SecureTokenStorage>(std::make_shared<InMemorySecureStore>());
    settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(std::make_shared<InMemorySecureStore>());
    ApiClient second(std::nullopt, settings);
    reporter.attach(first.get(), std::nullopt, QStringLiteral("windows"));
    reporter.attach(&second, std::nullopt, QStringLiteral("windows"));
    EXPECT_FALSE(static_cast<bool>(first->onRequestFailure));
    EXPECT_TRUE(static_cast<bool>(second.onRequestFailure));

    service.onJson("GET", QStringLiteral("/records"), 500, Json::object());
    EXPECT_ANY_THROW(test::runCoro(first->_send(QStringLiteral("GET"), QStringLiteral("/records"))));
    EXPECT_TRUE(reporter.recent().isEmpty());
    EXPECT_ANY_THROW(test::runCoro(second._send(QStringLiteral("GET"), QStringLiteral("/records"))));
    EXPECT_EQ(reporter.recent().size(), 1);
}

TEST_F(ErrorReporterTest, DetachesFromAClientWhenDestroyed)
{
    auto client = makeClient();
    {
        ErrorReporter shortLived(clock);
        shortLived.attach(client.get(), std::nullopt, QStringLiteral("windows"));
        EXPECT_TRUE(static_cast<bool>(client->onRequestFailure));
    }
    EXPECT_FALSE(static_cast<bool>(client->onRequestFailure));
}

TEST_F(ErrorReporterTest, HooksFeedToolkitAndDetachedErrors)
{
    // Uninstalls even when an assertion leaves the block early.
    struct Hooks {
        explicit Hooks(ErrorReporter &reporter) { installErrorHooks(reporter); }
        ~Hooks() { uninstallErrorHooks(); }
    };
    {
        Hooks hooks(reporter);
        qCritical("widget painter is not active");
        qWarning("only a warning");
        launchDetached(failingTask(), QStringLiteral("Refresh of the roster"));
        // From another thread the record is handed to the UI thread.
        std::unique_ptr<QThread> worker(QThread::create([] { qCritical("database worker stalled"); }));
        worker->start();
        ASSERT_TRUE(worker->wait(10'000));
        ASSERT_TRUE(test::waitUntil([&] { return reporter.recent().size() == 3; }));
    }
    qCritical("after uninstall");
    launchDetached(failingTask(), QStringLiteral("after uninstall"));

    const QList<ErrorRecord> recent = reporter.recent();
    ASSERT_EQ(recent.size(), 3);
    EXPECT_EQ(recent[0].kind(), ErrorReporter::toolkitErrorKind());
    EXPECT_EQ(recent[0].message(), QStringLiteral("widget painter is not active"));
    EXPECT_EQ(recent[0].screen(), QStringLiteral("default"));
    EXPECT_EQ(recent[1].kind(), QStringLiteral("uncaught:StateException"));
    EXPECT_EQ(recent[1].message(), QStringLiteral("escaped from a detached task"));
    EXPECT_EQ(recent[1].detail(), QStringLiteral("Refresh of the roster"));
    EXPECT_EQ(recent[2].message(), QStringLiteral("database worker stalled"));
}

} // namespace
