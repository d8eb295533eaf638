/*
 * Runs the client's recording, session and sync calls against a fake HTTP service and checks what
 * goes over the wire and what comes back. A test first registers an answer for a route, then runs
 * a client coroutine to its end, and last reads the service's request log or the list of job
 * notices. Registering a route again changes its answer for the calls that follow. The log is
 * shared by the calls within a test, so they use different ids, clear the log or look at its last
 * entry. The timeout test drives a virtual clock in place of real waiting.
 */
#include "api/EndpointFixture.h"

#include "core/Clock.h"

using namespace norvash;
using namespace norvash::fake;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

// Adds nothing to the fixture: gtest takes the suite name from this class, so these tests are
// listed under a name of their own.
class SessionPipelineCallsTest : public EndpointFixture {};

} // namespace

TEST_F(SessionPipelineCallsTest, BodiesAndContentTypeFollowEachCall)
{
    // The job id has to be there: recordingUploaded fails with a TypeException when the answer has
    // none.
    service.onJson("POST", QStringLiteral("/recordings/{id}/uploaded"), 200, Json{{"job_id", "job-u"}});
    service.onJson("POST", QStringLiteral("/recordings/{id}/cancel"), 200, Json::object());
    service.onJson("POST", QStringLiteral("/recordings/{id}/transcribe/retry"), 204, Json::object());
    service.onJson("POST", QStringLiteral("/recordings/{id}/relay-ready"), 200,
                   Json{{"recording_id", "rec-2"}, {"status", "awaiting_phone"}});
    service.onJson("POST", QStringLiteral("/sessions/{id}/recording"), 200,
                   Json{{"recording_id", "rec-1"}, {"s3_key", "k"}, {"upload_url", "https://s.example/p"},
                        {"expires_in", 900}, {"headers", {{"x-amz-acl", "private"}}}});

    // The two numbers are the original and the uploaded length in seconds, in that order. They
    // differ (125 and 120) so that a swap would show in the expected body.
    const RecordingUpload upload = runCoro(client->createRecording(
        QStringLiteral("s-1"), QStringLiteral("m4a"), QStringLiteral("q1w2=="), 125, 120));
    EXPECT_EQ(upload.recordingId, QStringLiteral("rec-1"));
    // A relay recording takes no lengths. Its body says where to transcribe instead, with
    // "transcribe_on" set to "phone".
    runCoro(client->createPhoneRelayRecording(QStringLiteral("s-2"), QStringLiteral("m4a"), QStringLiteral("z9==")));
    runCoro(client->recordingUploaded(QStringLiteral("rec-1")));
    const Json transcript{{"engine", "on_device"}, {"model_version", "1"}, {"enrolled", false}, {"segments", Json::array()}};
    runCoro(client->recordingUploaded(QStringLiteral("rec-3"), transcript));
    EXPECT_EQ(runCoro(client->markPhoneRelayReady(QStringLiteral("rec-2"))).status, QStringLiteral("awaiting_phone"));
    runCoro(client->cancelRecording(QStringLiteral("rec-1")));
    runCoro(client->retryRecordingTranscription(QStringLiteral("rec-1")));

    struct Expected {
        QString path;
        std::optional<Json> body; // none: no body and no Content-Type
    };
    // Every row has a path of its own, which is why the two uploads use rec-1 and rec-3: one path
    // then names one request.
    const QList<Expected> expected{
        {QStringLiteral("/sessions/s-1/recording"),
         Json{{"original_duration_seconds", 125}, {"uploaded_duration_seconds", 120}, {"ext", "m4a"}, {"sha256", "q1w2=="}}},
        {QStringLiteral("/sessions/s-2/recording"), Json{{"transcribe_on", "phone"}, {"ext", "m4a"}, {"sha256", "z9=="}}},
        {QStringLiteral("/recordings/rec-1/uploaded"), Json::object()},
        {QStringLiteral("/recordings/rec-3/uploaded"), Json{{"transcript", transcript}}},
        {QStringLiteral("/recordings/rec-2/relay-ready"), std::nullopt},
        {QStringLiteral("/recordings/rec-1/cancel"), std::nullopt},
        {QStringLiteral("/recordings/rec-1/transcribe/retry"), std::nullopt},
    };
    for (const Expected &e : expected) {
        const FakeRequest request = onlyRequestTo(e.path);
        EXPECT_EQ(request.method, "POST") << e.path.toStdString();
        if (e.body) {
            EXPECT_EQ(request.header("content-type"), "application/json") << e.path.toStdString();
            EXPECT_EQ(request.json(), *e.body) << e.path.toStdString();
        } else {
            // A call without a body must leave out the header as well, not announce JSON and then
            // send nothing.
            EXPECT_FALSE(request.hasHeader("content-type")) << e.path.toStdString();
            EXPECT_TRUE(request.body.isEmpty()) << e.path.toStdString();
        }
        // The fixture's client does have a device id, as the sync test shows, so its absence here
        // means that these calls leave it out.
        EXPECT_FALSE(request.hasHeader("x-device-id")) << e.path.toStdString();
    }
    // Compares the raw bytes: an upload without a transcript still sends an empty object, not null
    // and not an empty body.
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/recordings/rec-1/uploaded")).body, "{}");
}

TEST_F(SessionPipelineCallsTest, SyncSendsTheDeviceIdOnlyWhenTheClientHasOne)
{
    const Json body{{"cursor", "c-7"}, {"changes", Json::array({Json{{"table", "records"}}})}};
    // The "extra" key must survive: sync hands back the whole answer, not just the cursor and the
    // changes.
    const Json answer{{"cursor", "c-8"}, {"changes", Json::array()}, {"extra", {{"kept", 2.0}}}};
    service.onJson("POST", QStringLiteral("/sync"), 200, answer);

    EXPECT_EQ(runCoro(client->sync(body)), answer);
    const FakeRequest withId = service.requests().last();
    EXPECT_EQ(withId.header("x-device-id"), "device-1");
    EXPECT_EQ(withId.json(), body);
    EXPECT_EQ(withId.header("x-request-id").size(), 16);

    // Without a device id the header is left out altogether, not sent with an empty value.
    const auto anonymous = makeClient(std::nullopt);
    runCoro(anonymous->sync(body));
    EXPECT_FALSE(service.requests().last().hasHeader("x-device-id"));

    // A 200 is not enough: an answer that is an array and not an object makes sync fail.
    service.onJson("POST", QStringLiteral("/sync"), 200, Json::array());
    EXPECT_NE(failureOf(client->sync(body)), nullptr);
}

TEST_F(SessionPipelineCallsTest, SyncWaitsThirtySecondsNotEight)
{
    // Declared before the client that keeps a pointer to it, so that it is destroyed after that
    // client.
    VirtualClock clock;
    const auto slowClient = makeClient(QStringLiteral("device-1"), &clock);
    service.on("POST", QStringLiteral("/sync"), [](const FakeRequest &) {
        FakeResponse response = FakeResponse::json(200, Json::object());
        // Ten minutes of real time, so the answer can't come before the virtual limit is reached.
        response.delayMs = 600'000;
        return response;
    });
    std::exception_ptr error;
    bool done = false;
    // Takes what it needs as parameters, because those are copied into the coroutine frame, while
    // captures would stay in the lambda object.
    auto run = [](ApiClient *c, std::exception_ptr *out, bool *finished) -> QCoro::Task<> {
        try {
            auto call = c->sync(Json::object());
            co_await call;
        } catch (...) {
            *out = std::current_exception();
        }
        *finished = true;
    };
    auto task = run(slowClient.get(), &error, &done);
    // The clock may move only once the request is out, otherwise the advance could come before the
    // limit has started to count.
    ASSERT_TRUE(waitUntil([&] { return service.requests().size() == 1; }));
    clock.advance(29'999ms);
    // Lets a timeout that fired too early reach the coroutine, so that the check below would
    // notice it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    // 29,999 ms plus this one make exactly 30,000 ms, the moment at which the call has to give up.
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const auto network = errorAs<ApiNetworkException>(error);
    ASSERT_TRUE(network.has_value());
    EXPECT_TRUE(network->isTimeout());
}

TEST_F(SessionPipelineCallsTest, DraftOptionsBodyKeepsKeyOrderAndSortsOverrides)
{
    service.onJson("POST", QStringLiteral("/sessions/{id}/options"), 200, Json{{"job_id", "job-o"}});
    struct Case {
        const char *name;
        std::optional<CounselKind> kind;
        QMap<int, QString> overrides;
        // Compared as bytes, not as parsed JSON, because the order of the keys is part of what is
        // checked.
        QByteArray body;
    };
    // A missing kind or an empty override map leaves its key out of the body. Overrides follow the
    // QMap's key order: given as 3 and 1, they are sent as 1 and 3.
    const QList<Case> cases{
        {"no kind, no overrides", std::nullopt, {}, R"({"topics":["peer","career"],"format_key":"brief"})"},
        {"student with overrides for 3 and 1", CounselKind::student,
         {{3, QStringLiteral("학생")}, {1, QStringLiteral("교사")}},
         R"({"topics":["peer","career"],"format_key":"brief","counsel_kind":"student","speaker_overrides":[{"index":1,"speaker":"교사"},{"index":3,"speaker":"학생"}]})"},
        {"parent", CounselKind::parent, {}, R"({"topics":["peer","career"],"format_key":"brief","counsel_kind":"parent"})"},
    };
    for (const Case &c : cases) {
        // All cases post to the same path, so the requests of the case before must go first.
        service.clearRequests();
        const QString jobId = runCoro(client->confirmDraftOptions(
            c.kind, QStringLiteral("brief"), QStringLiteral("s-1"), {QStringLiteral("peer"), QStringLiteral("career")},
            c.overrides));
        EXPECT_EQ(jobId, QStringLiteral("job-o"));
        EXPECT_EQ(onlyRequestTo(QStringLiteral("/sessions/s-1/options")).body, c.body) << c.name;
    }
}

// No kind at all is allowed, but the value "unknown" is refused by the client itself. No route is
// registered here because nothing may be sent.
TEST_F(SessionPipelineCallsTest, UnknownCounselKindFailsBeforeAnyRequest)
{
    const auto error = errorAs<ArgumentException>(failureOf(client->confirmDraftOptions(
        CounselKind::unknown, QStringLiteral("brief"), QStringLiteral("s-1"), {})));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->argumentName(), QStringLiteral("counselKind"));
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_TRUE(jobNotices.isEmpty());
}

// Unlike the draft options, which drop an empty override map, this call sends "speaker_overrides"
// as an empty list.
TEST_F(SessionPipelineCallsTest, SpeakerConfirmationSendsTheListEvenWhenEmpty)
{
    // Null segments are a valid answer: the calls below must not fail on them.
    service.onJson("POST", QStringLiteral("/sessions/{id}/speakers"), 200,
                   Json{{"body_updated", true}, {"transcript_text", "본문"}, {"segments", nullptr}});
    runCoro(client->confirmSessionSpeakers(QStringLiteral("s-1"), {}));
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/sessions/s-1/speakers")).body, R"({"speaker_overrides":[]})");
    // Given as 2 and 0, expected as 0 and 2; index 0 is an ordinary index and is not dropped.
    runCoro(client->confirmSessionSpeakers(QStringLiteral("s-2"), {{2, QStringLiteral("B")}, {0, QStringLiteral("A")}}));
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/sessions/s-2/speakers")).json(),
              Json::parse(R"({"speaker_overrides":[{"index":0,"speaker":"A"},{"index":2,"speaker":"B"}]})"));
}

TEST_F(SessionPipelineCallsTest, JobsAreReportedAfterTheAnswerWithTheirTargets)
{
    service.onJson("POST", QStringLiteral("/recordings/{id}/uploaded"), 200, Json{{"job_id", "job-u"}});
    service.onJson("POST", QStringLiteral("/sessions/{id}/options"), 200, Json{{"job_id", "job-o"}});
    service.onJson("POST", QStringLiteral("/sessions/{id}/reformat"), 200, Json{{"job_id", "job-f"}});

    runCoro(client->recordingUploaded(QStringLiteral("rec-1")));
    runCoro(client->confirmDraftOptions(std::nullopt, QStringLiteral("brief"), QStringLiteral("s-1"), {}));
    EXPECT_EQ(runCoro(client->reformatSession(QStringLiteral("long"), QStringLiteral("s-2"))), QStringLiteral("job-f"));
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/sessions/s-2/reformat")).json(), Json({{"format_key", "long"}}));
    // A notice holds the job id, the word "session" and the id that the call was made with, which
    // for an upload is the recording's. The list also fixes the order: notices come in the order
    // of the calls.
    const QList<JobNotice> expected{{QStringLiteral("job-u"), QStringLiteral("session"), QStringLiteral("rec-1")},
                                    {QStringLiteral("job-o"), QStringLiteral("session"), QStringLiteral("s-1")},
                                    {QStringLiteral("job-f"), QStringLiteral("session"), QStringLiteral("s-2")}};
    EXPECT_EQ(jobNotices, expected);

    // Without a hook, and with one that throws, the calls still give their results.
    client->onJobCreated = nullptr;
    EXPECT_EQ(runCoro(client->recordingUploaded(QStringLiteral("rec-2"))).jobId, QStringLiteral("job-u"));
    // The job already exists on the service when the hook runs, so an exception from the hook must
    // not turn the call into a failure.
    client->onJobCreated = [](const QString &, const QString &, const QString &) {
        throw StateException(QStringLiteral("runtime not ready"));
    };
    EXPECT_EQ(runCoro(client->reformatSession(QStringLiteral("long"), QStringLiteral("s-2"))), QStringLiteral("job-f"));
    EXPECT_EQ(runCoro(client->confirmDraftOptions(std::nullopt, QStringLiteral("b"), QStringLiteral("s-1"), {})),
              QStringLiteral("job-o"));
}

// Covers an answer without the key and one where it is null. Both requests did reach the service,
// so the failure does not mean that nothing happened there, and no notice is given for a job
// without an id.
TEST_F(SessionPipelineCallsTest, AMissingJobIdFailsAfterTheServiceActed)
{
    service.onJson("POST", QStringLiteral("/sessions/{id}/reformat"), 200, Json{{"job", 1}});
    service.onJson("POST", QStringLiteral("/recordings/{id}/uploaded"), 200, Json{{"job_id", nullptr}});
    EXPECT_TRUE(errorAs<TypeException>(failureOf(client->reformatSession(QStringLiteral("f"), QStringLiteral("s")))));
    EXPECT_TRUE(errorAs<TypeException>(failureOf(client->recordingUploaded(QStringLiteral("r")))));
    EXPECT_EQ(service.requests().size(), 2);
    EXPECT_TRUE(jobNotices.isEmpty());
}

TEST_F(SessionPipelineCallsTest, StatusIsFetchedAndItsDraftCleaned)
{
    service.onJson("GET", QStringLiteral("/sessions/{id}/status"), 200,
                   Json{{"session_status", "draft_ready"}, {"jobs", Json::array()}, {"draft_text", "초안 "}});
    // With no cleaner set the draft comes through untouched, trailing space included; the cleaner
    // set next is applied to later fetches.
    EXPECT_EQ(runCoro(client->fetchSessionStatus(QStringLiteral("s-1"))).draftText, QStringLiteral("초안 "));
    client->draftTextCleaner = [](const QString &text) { return text.trimmed(); };
    EXPECT_EQ(runCoro(client->fetchSessionStatus(QStringLiteral("s-1"))).draftText, QStringLiteral("초안"));

    service.onJson("GET", QStringLiteral("/sessions/{id}/status"), 404, Json{{"detail", "not_found"}});
    const auto missing = errorAs<ApiException>(failureOf(client->fetchSessionStatus(QStringLiteral("s-1"))));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->statusCode(), 404);
}

// An id can't add path segments or start a query: in "../x?y" the slash becomes %2F and the
// question mark %3F, while the dots stay as they are.
TEST_F(SessionPipelineCallsTest, IdsBecomeOneEncodedPathSegment)
{
    service.onJson("GET", QStringLiteral("/sessions/{id}/status"), 200,
                   Json{{"session_status", "processing"}, {"jobs", Json::array()}});
    runCoro(client->fetchSessionStatus(QStringLiteral("../x?y")));
    // Has to be an ASSERT, since first() on an empty list is not allowed.
    ASSERT_EQ(service.requests().size(), 1);
    EXPECT_EQ(service.requests().first().target, "/sessions/..%2Fx%3Fy/status");
}
