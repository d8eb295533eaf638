/*
 * Tests the client's streamed summary call, which reads server-sent events from a fake service,
 * hands text pieces to the consumer and gives the final draft to a callback. Each test sets the
 * service's answer, then a consumer coroutine pulls the stream and writes what it sees into a
 * StreamRun, whose "ended" flag the test waits for while events are processed. Failures inside the
 * stream arrive as coded API exceptions, while those before it keep their own type. Time limits
 * are tested with a virtual clock, and a gate can hold the consumer between two pieces.
 */
#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "api/EndpointFixture.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "fakeservice/FakeService.h"
#include "platform/InMemorySecureStore.h"
#include "support/CoroTest.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <coroutine>

using namespace norvash;
using namespace norvash::fake;
using namespace std::chrono_literals;

namespace {

using test::errorAs;

const QString kSummarize = QStringLiteral("/ai/summarize");

// Builds one server-sent event: a line with its name, a line with the JSON, and the blank line
// that completes it. Without that blank line a reader would still be waiting for the rest of the
// event.
QByteArray event(const QByteArray &name, const Json &data)
{
    return "event: " + name + "\ndata: " + json::dump(data) + "\n\n";
}

QByteArray delta(const char *text)
{
    return event("delta", Json{{"text", text}});
}

// By default the answer ends properly after its last chunk. holdOpenMs keeps it open without
// sending more, and dropAfterChunks breaks the connection instead, so a test can tell these three
// endings apart.
FakeResponse eventStream(QList<FakeChunk> chunks, int holdOpenMs = 0, bool dropAfterChunks = false)
{
    FakeResponse response;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
    response.chunks = std::move(chunks);
    response.holdOpenMs = holdOpenMs;
    response.dropAfterChunks = dropAfterChunks;
    return response;
}

// One delta, then a data line of 2 MiB that never ends, in 64 KiB pieces.
QList<FakeChunk> endlessLine()
{
    // The delta gives the consumer one piece before the trouble starts. The "data: " behind it
    // opens the line that the chunks below keep extending without a line break: 32 times 64 KiB is
    // 2 MiB.
    QList<FakeChunk> chunks{{0, delta("a") + "data: "}};
    for (int i = 0; i < 32; ++i)
        chunks.append({2, QByteArray(64 * 1024, 'x')});
    return chunks;
}

// Lets the test decide when the consumer asks for the next piece.
struct Gate {
    // Room for one waiting coroutine; empty while nobody waits.
    std::coroutine_handle<> waiter;
    // Remembers a release that came before anyone waited, so that the next wait passes without
    // suspending.
    bool open = false;

    struct Awaiter {
        Gate &gate;
        bool await_ready() const { return gate.open; }
        void await_suspend(std::coroutine_handle<> handle) { gate.waiter = handle; }
        // Passing the gate shuts it again: one release lets through one wait.
        void await_resume() { gate.open = false; }
    };
    Awaiter wait() { return Awaiter{*this}; }
    void release()
    {
        open = true;
        // The slot is emptied before resuming, because the resumed coroutine may reach the gate
        // again within resume() and store a new handle, which must not be lost.
        if (auto handle = std::exchange(waiter, {}))
            handle.resume();
    }
};

// What one consumer saw. The coroutine and the draft callback write to it through a pointer, so it
// has to outlive both.
struct StreamRun {
    QStringList pieces;
    QStringList drafts;
    // How many pieces had arrived when the draft callback ran; -1 means that it never ran.
    int piecesAtDone = -1;
    // Stays null when the stream ended by itself or the consumer stopped listening.
    std::exception_ptr error;
    bool ended = false;
};

// Listens to the stream until it ends, fails, or `stopAfter` pieces came.
QCoro::Task<> consume(QCoro::AsyncGenerator<QString> stream, StreamRun *run, int stopAfter, Gate *gate)
{
    // A local, so that stopping drops the stream right here.
    auto generator = std::move(stream);
    try {
        auto begin = generator.begin();
        auto it = co_await begin;
        while (it != generator.end()) {
            run->pieces.append(*it);
            // A stopAfter of 0 means no limit.
            if (stopAfter > 0 && run->pieces.size() >= stopAfter)
                break;
            // The piece is already recorded, but the next one is not asked for until the gate
            // opens, so the stream stands still meanwhile.
            if (gate) {
                auto wait = gate->wait();
                co_await wait;
            }
            auto next = ++it;
            co_await next;
        }
    } catch (...) {
        // Kept for the test to examine: an exception that left the coroutine would stay in its
        // task, and "ended" would never be set.
        run->error = std::current_exception();
    }
    // Reached on every way out: normal end, early stop and failure. The tests wait for this flag,
    // so it is set after everything else in the run.
    run->ended = true;
}

// Owns the fake service and a default client. Every client from makeClient reports to the same two
// records, "reported" and "lost", so a test that runs several streams clears "reported" between
// them.
class ApiClientSummaryStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        client = makeClient(nullptr);
    }

    std::unique_ptr<ApiClient> makeClient(Clock *clock)
    {
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        settings.clock = clock;
        // New stores for each client, so tokens dropped by one client don't affect another.
        settings.tokenStorage = std::make_shared<SecureTokenStorage>(std::make_shared<InMemorySecureStore>());
        settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(std::make_shared<InMemorySecureStore>());
        auto made = std::make_unique<ApiClient>(std::nullopt, settings);
        made->onRequestFailure = [this](const QString &method, const QString &path, std::exception_ptr) {
            reported.append(method + QLatin1Char(' ') + path);
        };
        made->onAuthenticationLost = [this] { ++lost; };
        // Removes a visible mark, so that a cleaned draft can be told from the raw one in the
        // checks.
        made->draftTextCleaner = [](const QString &draft) { return QString(draft).remove(QStringLiteral(" (미상)")); };
        // Puts the tokens in place without a login; the first request then carries "Bearer
        // access-1".
        ApiClientTesting::adoptSession(*made, QStringLiteral("access-1"), QStringLiteral("refresh-1"));
        return made;
    }

    // Fills in the same arguments each time, apart from the grade. The callback keeps the run
    // pointer, so the run must live as long as the stream.
    QCoro::AsyncGenerator<QString> summarize(ApiClient &target, StreamRun *run, std::optional<qint64> grade = 3)
    {
        return target.summarizeTextStream(
            QStringLiteral("soap"),
            [run](const QString &draft) {
                run->drafts.append(draft);
                // Taken at the moment of the callback, to show that the draft came after the
                // pieces and not between them.
                run->piecesAtDone = int(run->pieces.size());
            },
            QDateTime(QDate(2025, 3, 5), QTime(10, 30), Qt::LocalTime), QStringLiteral("sess-1"),
            QStringLiteral("김민지"), QStringLiteral("친구와 다툼"), {QStringLiteral("교우 관계")}, grade);
    }

    // Runs one stream to its end on `target`.
    StreamRun runStream(ApiClient &target, int stopAfter = 0)
    {
        StreamRun run;
        auto task = consume(summarize(target, &run), &run, stopAfter, nullptr);
        // The coroutine writes into the local above, so the run may be returned only after it has
        // ended.
        EXPECT_TRUE(test::waitUntil([&] { return run.ended; }));
        return run;
    }

    // Needs at least one summary request in the log, as constLast() on an empty list is not
    // allowed.
    QByteArray requestIdOfLastSummary() const { return service.requestsTo(kSummarize).constLast().header("x-request-id"); }

    FakeService service;
    std::unique_ptr<ApiClient> client;
    QStringList reported;
    int lost = 0;
};

TEST_F(ApiClientSummaryStreamTest, PiecesArriveAsTheyComeAndTheCleanedDraftOnceAtTheEnd)
{
    service.on("POST", kSummarize, [](const FakeRequest &) {
        // The line starting with a colon is a comment and gives no piece. The delta behind "done"
        // sits in the same chunk and must not be read. As the answer stays open for five more
        // seconds, the stream has to end on "done" itself and not on the end of the connection.
        return eventStream({{0, delta("안")},
                            {40, ": still working\n"},
                            {40, event("done", Json{{"draft", "친구와 다툼 (미상)."}}) + delta("never read")}},
                           5'000);
    });

    StreamRun run;
    auto stream = summarize(*client, &run);
    // Creating the stream sends nothing: the request goes out when the consumer first asks for a
    // piece. Processing events here gives a request sent too early the chance to show up.
    QCoreApplication::processEvents();
    EXPECT_TRUE(service.requests().isEmpty()) << "sent before anyone listened";

    auto task = consume(std::move(stream), &run, 0, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return run.ended; }));
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.pieces, QStringList{QStringLiteral("안")});
    EXPECT_EQ(run.drafts, QStringList{QStringLiteral("친구와 다툼.")});
    EXPECT_EQ(run.piecesAtDone, 1);
    EXPECT_TRUE(reported.isEmpty());

    ASSERT_EQ(service.requests().size(), 1);
    const FakeRequest &request = service.requests().constFirst();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/ai/summarize");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("accept"), "text/event-stream");
    EXPECT_EQ(request.header("authorization"), "Bearer access-1");
    EXPECT_EQ(request.header("x-request-id").size(), 16);
    // Compared as bytes to fix the key order too. The local time is sent without a zone offset,
    // and values that are not set are sent as null, not left out.
    EXPECT_EQ(request.body, QByteArrayLiteral(R"({"text":"친구와 다툼","format_key":"soap","student_name":"김민지",)"
                                              R"("session_datetime":"2025-03-05T10:30:00.000","school_level":null,)"
                                              R"("grade":3,"pre_memo":null,"topics":["교우 관계"],"session_id":"sess-1"})"));

    StreamRun withoutGrade;
    auto second = consume(summarize(*client, &withoutGrade, std::nullopt), &withoutGrade, 0, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return withoutGrade.ended; }));
    EXPECT_TRUE(service.requests().constLast().json().at("grade").is_null());
}

TEST_F(ApiClientSummaryStreamTest, StreamFailuresAreCodedAndReportedOnce)
{
    struct Case {
        const char *name;
        FakeResponse answer;
        QStringList pieces;
        QString code;
        QString message;
    };
    const QString cutOff = QStringLiteral("AI 응답이 중간에 끊겼어요. 다시 해 주세요.");
    // A draft of 3 is valid JSON but no text, hence "malformed". A proper end without "done" is
    // "incomplete", whereas a connection lost in the middle of an event is "broken", though both
    // show the same message. An error event passes on its own code and message; the one that holds
    // an array has neither and gets the defaults.
    const QList<Case> cases{
        {"done without a text draft", eventStream({{0, delta("a")}, {30, event("done", Json{{"draft", 3}})}}),
         {QStringLiteral("a")}, QStringLiteral("ai_stream_malformed"), QStringLiteral("AI 정리 결과를 읽지 못했어요. 다시 해 주세요.")},
        {"answer ends without done", eventStream({{0, delta("a")}, {30, delta("b")}}),
         {QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("ai_stream_incomplete"), cutOff},
        {"connection drops", eventStream({{0, delta("a")}, {30, "event: delta\ndata: {\"te"}}, 0, true),
         {QStringLiteral("a")}, QStringLiteral("ai_stream_broken"), cutOff},
        {"error event", eventStream({{0, event("error", Json{{"code", "ai_quota"}, {"message", "오늘은 더 못 해요."}})}}),
         {}, QStringLiteral("ai_quota"), QStringLiteral("오늘은 더 못 해요.")},
        {"error event without code and message", eventStream({{0, event("error", Json::array())}}),
         {}, QStringLiteral("ai_failed"), QStringLiteral("AI가 정리하지 못했어요. 잠시 후 다시 해 주세요.")},
        // Held open afterwards: the stream must end on the size, not wait for
        // the answer's end (which would be "ai_stream_incomplete").
        {"a 2 MiB line without an end", eventStream(endlessLine(), 5000),
         {QStringLiteral("a")}, QStringLiteral("ai_stream_malformed"), QStringLiteral("AI 정리 결과를 읽지 못했어요. 다시 해 주세요.")},
    };
    for (const Case &c : cases) {
        reported.clear();
        const FakeResponse answer = c.answer;
        service.on("POST", kSummarize, [answer](const FakeRequest &) { return answer; });
        const StreamRun run = runStream(*client);
        EXPECT_EQ(run.pieces, c.pieces) << c.name;
        EXPECT_TRUE(run.drafts.isEmpty()) << c.name;
        const auto failure = errorAs<ApiException>(run.error);
        ASSERT_TRUE(failure.has_value()) << c.name;
        // The service sent no such status: the client gives 502 to failures that it meets inside
        // the stream.
        EXPECT_EQ(failure->statusCode(), 502) << c.name;
        EXPECT_EQ(failure->code(), c.code) << c.name;
        EXPECT_EQ(failure->message(), c.message) << c.name;
        EXPECT_EQ(failure->retryable(), true) << c.name;
        // The failure carries the id that was sent in the request header, so the two can be
        // matched.
        EXPECT_EQ(failure->requestId(), QString::fromLatin1(requestIdOfLastSummary())) << c.name;
        EXPECT_EQ(reported, QStringList{QStringLiteral("POST /ai/summarize")}) << c.name;
    }
}

// As long as no event has been read, a failure is not recoded as an "ai_stream" one: an HTTP error
// keeps the service's status and code, and a lost connection is a network exception.
TEST_F(ApiClientSummaryStreamTest, FailuresBeforeTheEventsKeepTheirOwnKind)
{
    service.onJson("POST", kSummarize, 500, Json{{"code", "ai_down"}, {"message", "점검 중"}});
    StreamRun run = runStream(*client);
    auto failure = errorAs<ApiException>(run.error);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->statusCode(), 500);
    EXPECT_EQ(failure->code(), QStringLiteral("ai_down"));
    EXPECT_EQ(failure->requestId(), QString::fromLatin1(requestIdOfLastSummary()));
    EXPECT_EQ(reported, QStringList{QStringLiteral("POST /ai/summarize")});

    reported.clear();
    service.on("POST", kSummarize, [](const FakeRequest &) {
        FakeResponse response;
        // The connection goes before any answer, unlike dropAfterChunks, which breaks it after the
        // events have begun.
        response.dropConnection = true;
        return response;
    });
    run = runStream(*client);
    const auto network = errorAs<ApiNetworkException>(run.error);
    ASSERT_TRUE(network.has_value());
    EXPECT_EQ(network->path(), kSummarize);
    EXPECT_EQ(network->method(), QStringLiteral("POST"));
    EXPECT_EQ(reported, QStringList{QStringLiteral("POST /ai/summarize")});

    // Any status the service sends is its answer, also one Qt takes for a
    // proxy's.
    reported.clear();
    service.onJson("POST", kSummarize, 407, Json::object());
    run = runStream(*client);
    failure = errorAs<ApiException>(run.error);
    ASSERT_TRUE(failure.has_value()) << describeException(run.error).toStdString();
    EXPECT_EQ(failure->statusCode(), 407);
    EXPECT_EQ(reported, QStringList{QStringLiteral("POST /ai/summarize")});

    // Text that is no JSON is a reading error of its own, not reported.
    reported.clear();
    service.on("POST", kSummarize, [](const FakeRequest &) { return eventStream({{0, "event: delta\ndata: nope\n\n"}}); });
    run = runStream(*client);
    EXPECT_TRUE(errorAs<FormatException>(run.error).has_value());
    EXPECT_TRUE(reported.isEmpty());

    // A closed client fails when the stream is listened to, before anything is sent. The log is
    // cleared so that the check for no requests covers this run alone.
    client->close();
    service.clearRequests();
    run = runStream(*client);
    const auto closed = errorAs<StateException>(run.error);
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->message(), QStringLiteral("ApiClient is closed"));
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_TRUE(reported.isEmpty());
}

// This limit covers the wait for the answer to begin and gives a network timeout; a stall after
// that gives a coded API exception, as the next test shows.
TEST_F(ApiClientSummaryStreamTest, HeadersMustComeWithinThirtySeconds)
{
    VirtualClock clock;
    auto slowClient = makeClient(&clock);
    service.on("POST", kSummarize, [](const FakeRequest &) {
        FakeResponse response = eventStream({{0, delta("a")}});
        // Sixty seconds of real time, so that only the virtual clock can bring about the end.
        response.delayMs = 60'000;
        return response;
    });
    StreamRun run;
    auto task = consume(summarize(*slowClient, &run), &run, 0, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return service.requests().size() == 1; }));
    // One millisecond short of the limit, then that last one: 29,999 + 1 = 30,000 ms.
    clock.advance(29'999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(run.ended);
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return run.ended; }));
    const auto network = errorAs<ApiNetworkException>(run.error);
    ASSERT_TRUE(network.has_value());
    EXPECT_TRUE(network->isTimeout());
    EXPECT_EQ(reported, QStringList{QStringLiteral("POST /ai/summarize")});
}

TEST_F(ApiClientSummaryStreamTest, NinetySecondsWithoutALineEndTheStream)
{
    VirtualClock clock;
    auto slowClient = makeClient(&clock);
    // After one delta the service stays silent but connected, which leaves the idle limit as the
    // only way for the stream to end.
    service.on("POST", kSummarize, [](const FakeRequest &) { return eventStream({{0, delta("a")}}, 60'000); });
    StreamRun run;
    auto task = consume(summarize(*slowClient, &run), &run, 0, nullptr);
    // The clock stands still until the piece is in, so the 90 seconds are counted from that line:
    // 89,999 ms must pass quietly and one more ends the stream.
    ASSERT_TRUE(test::waitUntil([&] { return run.pieces.size() == 1; }));
    clock.advance(89'999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(run.ended);
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return run.ended; }));
    const auto failure = errorAs<ApiException>(run.error);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code(), QStringLiteral("ai_stream_timeout"));
    EXPECT_EQ(failure->message(), QStringLiteral("AI 응답이 너무 오래 걸려요. 잠시 후 다시 해 주세요."));
    EXPECT_EQ(failure->statusCode(), 502);
    EXPECT_EQ(reported, QStringList{QStringLiteral("POST /ai/summarize")});
    // The stalled transfer is given up on the wire too.
    EXPECT_TRUE(test::waitUntil([&] { return service.abortedByClient() == 1; }));
}

TEST_F(ApiClientSummaryStreamTest, ACommentLineRestartsTheIdleLimit)
{
    VirtualClock clock;
    auto slowClient = makeClient(&clock);
    // The comment is read only once the consumer asks for more, 80 seconds
    // after the piece before it.
    service.on("POST", kSummarize,
               [](const FakeRequest &) { return eventStream({{0, delta("a") + ": keep-alive\n"}}, 60'000); });
    StreamRun run;
    Gate gate;
    auto task = consume(summarize(*slowClient, &run), &run, 0, &gate);
    ASSERT_TRUE(test::waitUntil([&] { return run.pieces.size() == 1; }));
    // Counted from the piece, the comment is read at 80 s and starts the limit anew. The stream is
    // then still alive at 169.999 s and ends at 170 s; without the restart it would have ended at
    // 90 s.
    clock.advance(80s);
    // Resumes the consumer within this call, so it is already asking for more before the clock
    // moves on.
    gate.release();
    clock.advance(89'999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(run.ended) << "the comment did not count as a line";
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return run.ended; }));
    EXPECT_EQ(errorAs<ApiException>(run.error)->code(), QStringLiteral("ai_stream_timeout"));
}

TEST_F(ApiClientSummaryStreamTest, AnExpiredTokenIsRefreshedOnceAndTheRequestRepeated)
{
    service.onJson("POST", QStringLiteral("/auth/refresh"), 200, Json{{"access_token", "access-2"}});
    int calls = 0;
    service.on("POST", kSummarize, [&calls](const FakeRequest &) {
        // Only the first attempt is refused; the repeated one gets the events.
        if (++calls == 1)
            return FakeResponse::json(401, Json{{"detail", "token_expired"}});
        return eventStream({{0, delta("a")}, {20, event("done", Json{{"draft", "a"}})}});
    });
    const StreamRun run = runStream(*client);
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.pieces, QStringList{QStringLiteral("a")});
    EXPECT_EQ(run.drafts.size(), 1);
    const QList<FakeRequest> attempts = service.requestsTo(kSummarize);
    ASSERT_EQ(attempts.size(), 2);
    EXPECT_EQ(attempts[1].header("authorization"), "Bearer access-2");
    // The repeat is the same request with a new token: its id and body do not change, and the
    // consumer notices nothing of the first refusal.
    EXPECT_EQ(attempts[1].header("x-request-id"), attempts[0].header("x-request-id"));
    EXPECT_EQ(attempts[1].body, attempts[0].body);
    EXPECT_TRUE(reported.isEmpty());

    // Refused again after the refresh: the identity is gone.
    service.clearRequests();
    service.onJson("POST", kSummarize, 401, Json{{"detail", "token_revoked"}});
    const StreamRun refused = runStream(*client);
    const auto failure = errorAs<ApiException>(refused.error);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->statusCode(), 401);
    EXPECT_EQ(failure->requestId(), QString::fromLatin1(requestIdOfLastSummary()));
    // Two attempts and one refresh: the second refusal ends it instead of starting another round.
    // Both tokens are then dropped, and the failure is reported once, not once per attempt.
    EXPECT_EQ(service.requestsTo(kSummarize).size(), 2);
    EXPECT_EQ(service.requestsTo(QStringLiteral("/auth/refresh")).size(), 1);
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(client->hasAccessToken());
    EXPECT_FALSE(client->hasRefreshToken());
    EXPECT_EQ(reported, QStringList{QStringLiteral("POST /ai/summarize")});
}

TEST_F(ApiClientSummaryStreamTest, DestroyingTheClientEndsTheStreamWithoutTouchingIt)
{
    service.on("POST", kSummarize, [](const FakeRequest &) {
        // The second delta is held back for so long that "a" is the only piece in both cases.
        return eventStream({{0, delta("a")}, {30'000, delta("b")}}, 60'000);
    });
    // The consumer is suspended at a different place each time: at the gate, outside the stream,
    // or inside the stream while it waits for data.
    for (const bool holdingAPiece : {false, true}) {
        SCOPED_TRACE(holdingAPiece ? "while the consumer holds a piece" : "while waiting for more");
        reported.clear();
        auto doomed = makeClient(nullptr);
        StreamRun run;
        Gate gate;
        auto task = consume(summarize(*doomed, &run), &run, 0, holdingAPiece ? &gate : nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return run.pieces.size() == 1; }));
        bool destroyed = false;
        // Destroys the client from the event loop, while the consumer is suspended and its stream
        // still exists.
        QTimer::singleShot(50ms, [&] {
            doomed.reset();
            destroyed = true;
        });
        ASSERT_TRUE(test::waitUntil([&] { return destroyed; }));
        // In the first round nobody waits at the gate, so this merely leaves it open.
        gate.release();
        ASSERT_TRUE(test::waitUntil([&] { return run.ended; }));
        // Both a quiet end and a "broken" failure are accepted here; any other kind of error is
        // not.
        if (run.error) {
            const auto failure = errorAs<ApiException>(run.error);
            ASSERT_TRUE(failure.has_value()) << describeException(run.error).toStdString();
            EXPECT_EQ(failure->code(), QStringLiteral("ai_stream_broken"));
        }
        EXPECT_EQ(run.pieces, QStringList{QStringLiteral("a")});
        EXPECT_TRUE(run.drafts.isEmpty());
        // The hook belonged to the client, so nothing may be reported once that is gone.
        EXPECT_TRUE(reported.isEmpty());
    }
}

TEST_F(ApiClientSummaryStreamTest, StoppingToListenClosesTheConnection)
{
    service.on("POST", kSummarize, [](const FakeRequest &) {
        return eventStream({{0, delta("a")}, {30, delta("b")}}, 60'000);
    });
    // The consumer leaves after one piece and drops the stream with it. As the service would hold
    // the answer open for a minute, the abort seen below comes from the client's side.
    const StreamRun run = runStream(*client, 1);
    EXPECT_EQ(run.pieces, QStringList{QStringLiteral("a")});
    EXPECT_FALSE(run.error);
    EXPECT_TRUE(test::waitUntil([&] { return service.abortedByClient() == 1; }));
    // Stopping early is neither a success nor a failure: no draft is delivered and nothing is
    // reported.
    EXPECT_TRUE(run.drafts.isEmpty());
    EXPECT_TRUE(reported.isEmpty());
}

} // namespace
