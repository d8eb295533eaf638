/*
 * Checks the assessment plan calls of the API client, and the upload sequence built on them,
 * against a scripted HTTP service. The fixture installs the service's answers, and the tests then
 * look at the recorded requests as well as at the returned values. An upload runs as a coroutine
 * that stores its end in an `Outcome`, while the test moves a virtual clock to let it poll. Each
 * advance has to wait until the upload is asleep, or there would be no timer for it to fire.
 */
#include "api/AssessmentPlanUpload.h"
#include "api/EndpointFixture.h"

#include "core/Clock.h"

#include <QCryptographicHash>

using namespace norvash;
using namespace norvash::fake;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

// The extraction status is the one field that varies, because it decides whether the upload goes
// on polling, fetches the items or stops.
Json planJson(const char *extractionStatus)
{
    return Json{{"id", "plan-1"},        {"class_id", "c1"},        {"academic_year", 2026},
                {"semester", 1},         {"subject_id", "math"},    {"revision", 1},
                {"status", "draft"},     {"source_file_id", "f1"},  {"extraction_status", extractionStatus},
                {"created_at", "2026-03-02T10:00:00Z"}, {"updated_at", "2026-03-02T10:00:00Z"}};
}

// The cell is keyed by "i1", the id of the one column, which is how a level is matched to its
// item.
Json gridJson()
{
    return Json{{"plan", planJson("done")},
                {"levels", Json::array({"상", "하"})},
                {"columns", Json::array({Json{{"id", "i1"}}})},
                {"rows", Json::array({Json{{"student_id", "s1"}, {"name", "김하늘"}, {"cells", {{"i1", "상"}}}}})}};
}

class ApiClientAssessmentTest : public EndpointFixture {
protected:
    void SetUp() override
    {
        // The base class has to set up first, since the next line already uses the client.
        EndpointFixture::SetUp();
        client->onRequestFailure = [this](const QString &, const QString &, std::exception_ptr) { ++reported; };
    }

    // A service that takes the whole upload and answers the plan polls with
    // `statuses` in turn (the last one repeats).
    void scriptUpload(QList<const char *> statuses, int putStatus = 200)
    {
        // The upload address leads back to the same fake service, so the storage step is recorded
        // with the others. Its query holds an escaped slash to show whether the client keeps the
        // address unchanged, and one header value is a number that the client has to turn into
        // text.
        service.on("POST", QStringLiteral("/assessment-files/presign"), [this](const FakeRequest &) {
            return FakeResponse::json(
                200, Json{{"upload",
                           {{"url", QString(service.baseUrl() + QStringLiteral("/bucket/plan.pdf?sig=a%2Fb")).toStdString()},
                            {"headers", {{"Content-Type", "application/pdf"}, {"x-amz-meta-size", 11}}}}},
                          {"file_id", "f1"},
                          {"status", "pending"},
                          {"expires_in", 900}});
        });
        service.on("PUT", QStringLiteral("/bucket/{key}"),
                   [putStatus](const FakeRequest &) { return FakeResponse::empty(putStatus); });
        service.onJson("POST", QStringLiteral("/assessment-files/{id}/complete"), 200,
                       Json{{"file_id", "f1"}, {"status", "uploaded"}, {"page_count", 3}});
        service.onJson("POST", QStringLiteral("/assessment-plans/import"), 200,
                       Json{{"plan_id", "plan-1"}, {"job_id", "job-1"}, {"revision", 1}, {"status", "draft"},
                            {"extraction_status", "queued"}});
        // The handler owns its copy of the list and uses it up. With "queued", "extracting",
        // "done" the first three polls get these in turn, and each later one gets "done". The list
        // must not be empty.
        service.on("GET", QStringLiteral("/assessment-plans/{id}"), [statuses](const FakeRequest &) mutable {
            const char *status = statuses.size() > 1 ? statuses.takeFirst() : statuses.first();
            return FakeResponse::json(200, planJson(status));
        });
        service.onJson("GET", QStringLiteral("/assessment-plans/{id}/items"), 200,
                       Json{{"plan_id", "plan-1"}, {"items", Json::array({Json{{"id", "i1"}, {"area", "수"}}})}});
    }

    int polls() const { return int(service.requestsTo(QStringLiteral("/assessment-plans/plan-1")).size()); }

    // Waits until the upload sleeps before its next poll (the client's own
    // requests run on the system clock, so the virtual clock holds only that).
    bool sleeping() { return waitUntil([this] { return pollClock.activeTimerCount() == 1; }); }

    static AssessmentPlanUploadRequest request()
    {
        return {QStringLiteral("c1"), 2026, 1, QStringLiteral("math"), QStringLiteral("평가계획.pdf"),
                QStringLiteral("application/pdf"), QByteArrayLiteral("%PDF-1.7 hi")};
    }

    // An end with neither a result nor an error is a cancelled upload, so the tests have to look
    // at both fields.
    struct Outcome {
        bool done = false;
        std::optional<AssessmentPlanUploadResult> result;
        std::exception_ptr error;
    };
    // Turns an exception into data, so that a failed upload can be examined after the event loop
    // has run. The upload and the outcome are passed as pointers and have to outlive the
    // coroutine.
    static QCoro::Task<> runInto(AssessmentPlanUpload *upload, AssessmentPlanUploadRequest request, Outcome *out)
    {
        try {
            auto run = upload->run(std::move(request));
            out->result = co_await run;
        } catch (...) {
            out->error = std::current_exception();
        }
        // Set last on both paths, so a test that waits for it finds the result or the error
        // already in place.
        out->done = true;
    }

    VirtualClock pollClock;
    // Goes up once for each call of the client's failure callback.
    int reported = 0;
};

} // namespace

TEST_F(ApiClientAssessmentTest, PresignSendsTheBase64DigestAndTheByteCount)
{
    scriptUpload({"done"});
    const QByteArray bytes = request().bytes;
    const QString digest = AssessmentPlanUpload::sha256Base64(bytes);
    // A SHA-256 digest has 32 bytes. Base64 turns the first 30 into 40 characters and the last 2
    // into three characters and one "=", which makes 44. The usual hex form would have 64.
    EXPECT_EQ(digest.size(), 44);
    EXPECT_TRUE(digest.endsWith(QLatin1Char('=')) && !digest.endsWith(QStringLiteral("==")));
    const auto presign = runCoro(client->presignAssessmentFile(QStringLiteral("c1"), QStringLiteral("application/pdf"),
                                                               QStringLiteral("평가계획.pdf"), digest, bytes.size()));
    // The service sent this value as the JSON number 11, and it has to arrive as header text.
    EXPECT_EQ(presign.headers.value(QStringLiteral("x-amz-meta-size")), QStringLiteral("11"));
    const Json expected = Json{{"class_id", "c1"},
                               {"content_type", "application/pdf"},
                               {"size_bytes", 11},
                               {"sha256", QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64().toStdString()},
                               {"original_filename", "평가계획.pdf"}};
    // The whole body is compared as text, so an extra field would fail the test as well.
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/assessment-files/presign")).body, json::dump(expected));
}

TEST_F(ApiClientAssessmentTest, PlanCallsUseTheirPathsAndBodies)
{
    service.onJson("POST", QStringLiteral("/assessment-plans/{id}/activate"), 200,
                   Json{{"plan_id", "plan-1"}, {"status", "active"}, {"carried_count", 5}});
    // The items are null here on purpose. The client has to read that as an empty list, which is
    // checked after the call below.
    service.onJson("PUT", QStringLiteral("/assessment-plans/{id}/items"), 200, Json{{"plan_id", "plan-1"}, {"items", nullptr}});
    service.onJson("GET", QStringLiteral("/classes/{id}/assessment-plans/current"), 200,
                   Json{{"plan", nullptr}, {"items", Json::array()}});
    service.onJson("GET", QStringLiteral("/classes/{id}/achievements"), 200, gridJson());
    service.onJson("PUT", QStringLiteral("/classes/{id}/achievements"), 200, gridJson());
    service.onJson("POST", QStringLiteral("/assessment-plans/import"), 200,
                   Json{{"plan_id", "plan-1"}, {"job_id", "job-1"}, {"revision", 1}, {"status", "draft"},
                        {"extraction_status", "queued"}});

    runCoro(client->importAssessmentPlan(QStringLiteral("c1"), 2026, 2, QStringLiteral("math"), QStringLiteral("f1")));
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/assessment-plans/import")).body,
              QByteArray(R"({"class_id":"c1","academic_year":2026,"semester":2,"subject_id":"math","file_id":"f1"})"));

    const auto activation = runCoro(client->activateAssessmentPlan(QStringLiteral("plan-1")));
    EXPECT_EQ(activation.carriedCount, 5);
    // The answer has no such count, so it falls back to 0 instead of failing.
    EXPECT_EQ(activation.unmatchedCount, 0);
    // A call without arguments still sends an empty JSON object, not an empty body.
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/assessment-plans/plan-1/activate")).body, "{}");

    // One item is known to the service and one is new. The first keeps its id but is sent without
    // its sort value. The second has a null id and an empty description for its one level.
    AssessmentItemDto kept = AssessmentItemDto::fromJson(Json{{"id", "i1"}, {"sort", 2}});
    AssessmentItemDto added = AssessmentItemDto::added({QString(), {QStringLiteral("상")}});
    EXPECT_TRUE(runCoro(client->putAssessmentItems(QStringLiteral("plan-1"), {kept, added})).items.isEmpty());
    const Json items = onlyRequestTo(QStringLiteral("/assessment-plans/plan-1/items")).json()["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["id"], "i1");
    EXPECT_FALSE(items[0].contains("sort"));
    EXPECT_EQ(items[1]["id"], nullptr);
    EXPECT_EQ(items[1]["level_descriptions"], Json({{"상", ""}}));

    // The subject holds a space and Korean letters, which have to be escaped in the address. The
    // query is compared after decoding, so the check does not depend on how they were escaped.
    runCoro(client->fetchCurrentAssessmentPlan(QStringLiteral("c1"), 2, QStringLiteral("국어 1")));
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/classes/c1/assessment-plans/current")).query.toString(QUrl::FullyDecoded),
              QStringLiteral("subject_id=국어 1&semester=2"));

    const auto grid = runCoro(client->fetchAchievements(QStringLiteral("c1"), 1, QStringLiteral("math")));
    EXPECT_EQ(grid.rows.value(0).cells.value(QStringLiteral("i1")), QStringLiteral("상"));

    // The fetch above used the same path, and `onlyRequestTo` below expects a single request
    // there.
    service.clearRequests();
    runCoro(client->putAchievements(QStringLiteral("c1"),
                                    {{QStringLiteral("s1"), QStringLiteral("i1"), std::nullopt},
                                     {QStringLiteral("s2"), QStringLiteral("i1"), QStringLiteral("하")}},
                                    1, QStringLiteral("math")));
    // The student without a level is sent with an explicit null, not left out, so the service can
    // tell an emptied cell from one that was not touched.
    const FakeRequest put = onlyRequestTo(QStringLiteral("/classes/c1/achievements"));
    EXPECT_EQ(put.target, "/classes/c1/achievements?subject_id=math&semester=1");
    EXPECT_EQ(put.body, QByteArray(R"({"items":[{"student_id":"s1","item_id":"i1","level":null},)"
                                   R"({"student_id":"s2","item_id":"i1","level":"하"}]})"));
}

TEST_F(ApiClientAssessmentTest, RefusalsKeepTheirClasses)
{
    service.onJson("POST", QStringLiteral("/assessment-plans/{id}/activate"), 409,
                   Json{{"code", "plan_not_ready"}, {"message", "아직이에요"}});
    // A 409 and a 400 have to surface as different exception classes, so that a caller can tell a
    // plan in the wrong state from a bad request. Each failure is also reported once, which gives
    // the count of 2.
    EXPECT_TRUE(errorAs<OutputConflictException>(failureOf(client->activateAssessmentPlan(QStringLiteral("p1")))).has_value());
    service.onJson("PUT", QStringLiteral("/assessment-plans/{id}/items"), 400, Json{{"code", "items_invalid"}});
    EXPECT_TRUE(errorAs<OutputRequestException>(failureOf(client->putAssessmentItems(QStringLiteral("p1"), {}))).has_value());
    EXPECT_EQ(reported, 2);
}

TEST_F(ApiClientAssessmentTest, UploadRunsTheStepsAndPollsEveryTwoSeconds)
{
    scriptUpload({"queued", "extracting", "done"});
    AssessmentPlanUpload upload(*client, pollClock);
    Outcome outcome;
    auto task = runInto(&upload, request(), &outcome);

    // The upload sleeps before the first poll too. In each round nothing may be sent after 1999
    // ms, and one more millisecond brings exactly one poll.
    for (int poll = 0; poll < 3; ++poll) {
        ASSERT_TRUE(sleeping()) << poll;
        EXPECT_EQ(polls(), poll);
        pollClock.advance(1999ms);
        // Gives a poll that came too early the chance to go out, so the next check would catch it.
        QCoreApplication::processEvents();
        EXPECT_EQ(polls(), poll);
        pollClock.advance(1ms);
        ASSERT_TRUE(waitUntil([&] { return polls() == poll + 1; })) << poll;
    }
    ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
    ASSERT_FALSE(outcome.error) << describeException(outcome.error).toStdString();
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->plan.extractionStatus, QStringLiteral("done"));
    ASSERT_TRUE(outcome.result->items.has_value());
    EXPECT_EQ(outcome.result->items->items.value(0).area, QStringLiteral("수"));

    QStringList steps;
    for (const FakeRequest &r : service.requests())
        steps.append(QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path);
    // The three plan requests match the three scripted states, and the items are fetched once,
    // after "done".
    EXPECT_EQ(steps, (QStringList{QStringLiteral("POST /assessment-files/presign"), QStringLiteral("PUT /bucket/plan.pdf"),
                                  QStringLiteral("POST /assessment-files/f1/complete"),
                                  QStringLiteral("POST /assessment-plans/import"), QStringLiteral("GET /assessment-plans/plan-1"),
                                  QStringLiteral("GET /assessment-plans/plan-1"), QStringLiteral("GET /assessment-plans/plan-1"),
                                  QStringLiteral("GET /assessment-plans/plan-1/items")}));

    // The storage PUT carries the presigned headers and nothing of the client's own.
    const FakeRequest put = service.requests().at(1);
    // The target is compared undecoded. Had the client turned %2F into a plain slash, a signed
    // address would no longer match its signature.
    EXPECT_EQ(put.target, "/bucket/plan.pdf?sig=a%2Fb");
    EXPECT_EQ(put.body, request().bytes);
    EXPECT_EQ(put.header("content-type"), "application/pdf");
    EXPECT_EQ(put.header("x-amz-meta-size"), "11");
    EXPECT_FALSE(put.hasHeader("authorization"));
    EXPECT_FALSE(put.hasHeader("x-request-id"));
    EXPECT_EQ(service.requests().at(3).json(),
              Json({{"class_id", "c1"}, {"academic_year", 2026}, {"semester", 1}, {"subject_id", "math"}, {"file_id", "f1"}}));
}

TEST_F(ApiClientAssessmentTest, UploadEndsOnFailedExtraction)
{
    scriptUpload({"failed"});
    AssessmentPlanUpload upload(*client, pollClock);
    Outcome outcome;
    auto task = runInto(&upload, request(), &outcome);
    ASSERT_TRUE(sleeping());
    pollClock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.result.has_value());
    // A failed extraction is an ordinary result and not an error. The plan comes back with its
    // status, and the items are not requested.
    EXPECT_EQ(outcome.result->plan.extractionStatus, QStringLiteral("failed"));
    EXPECT_FALSE(outcome.result->items.has_value());
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/assessment-plans/plan-1/items")).isEmpty());
}

TEST_F(ApiClientAssessmentTest, CancellingStopsThePolling)
{
    // The single state repeats without end, so nothing but the cancellation can finish this
    // upload.
    scriptUpload({"extracting"});
    AssessmentPlanUpload upload(*client, pollClock);
    Outcome outcome;
    auto task = runInto(&upload, request(), &outcome);
    for (int poll = 0; poll < 2; ++poll) {
        ASSERT_TRUE(sleeping());
        pollClock.advance(2s);
        ASSERT_TRUE(waitUntil([&] { return polls() == poll + 1; }));
    }
    // Cancelling happens while the upload waits for its third poll. The 10 seconds that follow
    // would have been enough for five more, yet the count has to stay at 2 and no timer may be
    // left behind.
    ASSERT_TRUE(sleeping());
    upload.cancel();
    pollClock.advance(10s);
    ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
    EXPECT_FALSE(outcome.error);
    EXPECT_FALSE(outcome.result.has_value());
    EXPECT_EQ(polls(), 2);
    EXPECT_EQ(pollClock.activeTimerCount(), 0);
}

TEST_F(ApiClientAssessmentTest, AFailedStepEndsTheSequence)
{
    // Storage refuses the file, so the upload ends before it ever sleeps and the virtual clock
    // need not be moved.
    scriptUpload({"done"}, 403);
    AssessmentPlanUpload upload(*client, pollClock);
    Outcome outcome;
    auto task = runInto(&upload, request(), &outcome);
    ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
    const auto refused = errorAs<ApiException>(outcome.error);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->statusCode(), 403);
    // The refusal has an empty body, so this code comes from the client, while the 403 is the
    // status that storage gave. Neither the completion nor the import may follow, as there is no
    // stored file for them to work on.
    EXPECT_EQ(refused->code(), QStringLiteral("presigned_put_failed"));
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/assessment-files/f1/complete")).isEmpty());
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/assessment-plans/import")).isEmpty());
}
