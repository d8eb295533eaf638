/*
 * Checks the client's calls for evidence, conflicts, records, feedback and problem reports against
 * a fake HTTP service. A test registers a canned answer, runs the client's coroutine to its end or
 * captures what it throws, then compares the recorded request and the decoded result. The failure
 * hook fills one shared list, which separates refused requests from answers that arrived but could
 * not be read. Recorded requests stay on the service until they are cleared, so a second look at
 * the same path needs clearRequests first.
 */
#include "api/EndpointFixture.h"
#include "api/EvidenceVersionConflict.h"

#include "core/Clock.h"

using namespace norvash;
using namespace norvash::fake;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

// One evidence item as the service would send it. The version is the parameter because tests use
// it to tell copies apart, such as 5 for a patched item and 9 for the server's copy in a conflict.
Json evidenceJson(qint64 version)
{
    return Json{{"id", "ev-1"},         {"student_id", "st-1"}, {"domain", "peer"},
                {"valence", "positive"}, {"review_state", "accepted"}, {"version", version},
                {"updated_at", "2026-03-02T10:00:00Z"}};
}

class ApiClientEvidenceTest : public EndpointFixture {
protected:
    void SetUp() override
    {
        EndpointFixture::SetUp();
        client->onRequestFailure = [this](const QString &method, const QString &path, std::exception_ptr) {
            reported.append(method + QLatin1Char(' ') + path);
        };
    }

    // One entry for each hook call, method and path with the ids filled in, as in "PATCH
    // /evidence/ev-1".
    QStringList reported;
};

} // namespace

// The include flags separate leaving a field alone from setting it to null, which an unset value
// alone could not express. Bodies are compared byte for byte, so key order is part of what is
// checked: teacher_override, review_state, slot_override, then base_version.
TEST_F(ApiClientEvidenceTest, PatchEvidenceSendsOnlyWhatIsGiven)
{
    using Patch = ApiClient::EvidencePatch;
    struct Case {
        const char *name;
        Patch patch;
        const char *body;
    };
    // An unset teacherOverride with its flag gives null, while a value without the flag gives just
    // the base version. The review state has no flag in these cases and is sent once it has a
    // value. An empty slot list with its flag stays [] and does not turn into null.
    const QList<Case> cases{
        {"review state only", {.reviewState = QStringLiteral("accepted")}, R"({"review_state":"accepted","base_version":4})"},
        {"cleared override", {.includeTeacherOverride = true}, R"({"teacher_override":null,"base_version":4})"},
        {"an override without its flag is left alone", {.teacherOverride = Json{{"content", "x"}}}, R"({"base_version":4})"},
        {"everything, in order",
         {.reviewState = QStringLiteral("rejected"),
          .teacherOverride = Json{{"content", "고친 내용"}},
          .includeTeacherOverride = true,
          .slotOverride = QStringList{QStringLiteral("career")},
          .includeSlotOverride = true},
         R"({"teacher_override":{"content":"고친 내용"},"review_state":"rejected","slot_override":["career"],"base_version":4})"},
        {"cleared slot override", {.includeSlotOverride = true}, R"({"slot_override":null,"base_version":4})"},
        {"empty slot override", {.slotOverride = QStringList{}, .includeSlotOverride = true},
         R"({"slot_override":[],"base_version":4})"},
    };
    // The answer has version 5 and the call passes 4, so the check on the item proves that it was
    // read from the response.
    service.onJson("PATCH", QStringLiteral("/evidence/{id}"), 200, evidenceJson(5));
    for (const Case &c : cases) {
        // Without this the second case would find two requests to /evidence/ev-1 where a single
        // one is wanted.
        service.clearRequests();
        const EvidenceItemDto item = runCoro(client->patchEvidence(QStringLiteral("ev-1"), 4, c.patch));
        EXPECT_EQ(item.version, 5) << c.name;
        const FakeRequest request = onlyRequestTo(QStringLiteral("/evidence/ev-1"));
        EXPECT_EQ(request.method, "PATCH");
        EXPECT_EQ(request.body, QByteArray(c.body)) << c.name;
    }
}

TEST_F(ApiClientEvidenceTest, PatchEvidenceConflictCarriesTheServersItem)
{
    service.onJson("PATCH", QStringLiteral("/evidence/{id}"), 409,
                   Json{{"code", "version_conflict"}, {"detail", {{"current", evidenceJson(9)}}}});
    const auto error = failureOf(client->patchEvidence(QStringLiteral("ev-1"), 4, {.reviewState = QStringLiteral("accepted")}));
    const auto conflict = errorAs<EvidenceVersionConflict>(error);
    ASSERT_TRUE(conflict.has_value());
    // The canned answer has no message, so this text is supplied by the client.
    EXPECT_EQ(conflict->message(), QStringLiteral("다른 기기에서 바뀌었어요."));
    EXPECT_EQ(conflict->statusCode(), 409);
    EXPECT_EQ(conflict->code(), QStringLiteral("version_conflict"));
    // The answer did have a detail, but the conflict exposes its item through current() and leaves
    // detail() unset.
    EXPECT_FALSE(conflict->detail().has_value());
    EXPECT_FALSE(conflict->requestId().has_value());
    EXPECT_EQ(conflict->current().version, 9);
    // An accepted status is no failure of the request.
    EXPECT_TRUE(reported.isEmpty());
}

// Shows the limits of the typed conflict: it needs both the status 409 and a readable item. A 409
// without such an item is a reading error, and another status is an ordinary refusal.
TEST_F(ApiClientEvidenceTest, PatchEvidenceOtherRefusals)
{
    // In turn the detail is a string, an object with no "current", and a "current" that has an id
    // but lacks the other fields of an item.
    for (const char *body : {R"({"detail": "version_conflict"})", R"({"detail": {"message": "x"}})",
                             R"({"detail": {"current": {"id": "ev-1"}}})"}) {
        service.onJson("PATCH", QStringLiteral("/evidence/{id}"), 409, json::parse(QByteArray(body)));
        const auto error = failureOf(client->patchEvidence(QStringLiteral("ev-1"), 4, {}));
        EXPECT_TRUE(errorAs<TypeException>(error).has_value()) << body;
    }

    service.onJson("PATCH", QStringLiteral("/evidence/{id}"), 412, Json{{"detail", {{"current", evidenceJson(9)}}}});
    const auto error = failureOf(client->patchEvidence(QStringLiteral("ev-1"), 4, {}));
    const auto plain = errorAs<ApiException>(error);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->statusCode(), 412);
    EXPECT_FALSE(errorAs<EvidenceVersionConflict>(error).has_value());
    // One entry for four failed calls: the 412 was reported, the three unreadable 409 answers were
    // not.
    EXPECT_EQ(reported, QStringList{QStringLiteral("PATCH /evidence/ev-1")});
}

TEST_F(ApiClientEvidenceTest, SlotOverrideBatchSendsTheListAndReadsTheItems)
{
    service.onJson("POST", QStringLiteral("/evidence/slot-override-batch"), 200,
                   Json{{"items", Json::array({evidenceJson(2), evidenceJson(3)})}});
    const auto items = runCoro(client->patchEvidenceSlotOverrideBatch(
        {{QStringLiteral("ev-1"), {QStringLiteral("career")}}, {QStringLiteral("ev-2"), {}}}));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1].version, 3);
    // Checked before the next batch call, because the requests are not cleared in this test and a
    // later look would find more than one.
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/evidence/slot-override-batch")).body,
              QByteArray(R"({"items":[{"evidence_id":"ev-1","slot_override":["career"]},{"evidence_id":"ev-2","slot_override":[]}]})"));

    // A null list reads as no items, while a wrong entry inside a list is an error that fails the
    // whole call, even after a valid first entry.
    service.onJson("POST", QStringLiteral("/evidence/slot-override-batch"), 200, Json{{"items", nullptr}});
    EXPECT_TRUE(runCoro(client->patchEvidenceSlotOverrideBatch({})).isEmpty());
    service.onJson("POST", QStringLiteral("/evidence/slot-override-batch"), 200,
                   Json{{"items", Json::array({evidenceJson(2), "ev-3"})}});
    EXPECT_TRUE(errorAs<TypeException>(failureOf(client->patchEvidenceSlotOverrideBatch({}))).has_value());
}

TEST_F(ApiClientEvidenceTest, ConflictListAndDetail)
{
    // The five entries differ in what they leave out. losing_version appears as a number, as null
    // and not at all, and the three are accepted. The null display_title of c3 is treated like a
    // missing one, and the page 3.0 is read as 3.
    service.onJson("GET", QStringLiteral("/conflicts"), 200, json::parse(QByteArrayLiteral(R"({"page": 3.0, "items": [
        {"id": "c1", "entity_table": "promises", "entity_id": "p1", "losing_version": 2, "created_at": "2026-03-02T10:00:00Z"},
        {"id": "c2", "entity_table": "sessions", "entity_id": "s1", "losing_version": null, "created_at": "2026-03-02T10:00:00Z",
         "display_description": "설명"},
        {"id": "c3", "entity_table": "schedules", "entity_id": "s2", "created_at": "2026-03-02T10:00:00Z", "display_title": null},
        {"id": "c4", "entity_table": "records", "entity_id": "r1", "created_at": "2026-03-02T10:00:00Z", "display_title": "제목"},
        {"id": "c5", "entity_table": "records", "entity_id": "r2", "created_at": "2026-03-02T10:00:00Z"}
    ]})")));
    const ConflictPage page = runCoro(client->fetchConflicts(3));
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/conflicts")).target, "/conflicts?page=3");
    EXPECT_EQ(page.page, 3);
    QStringList titles;
    for (const ConflictSummary &summary : page.items)
        titles.append(summary.displayTitle);
    // Without a title the entity table picks one: sessions, schedules and records have their own
    // text, and promises gets the general first one. c4 and c5 are both records, but c4 brings a
    // title and keeps it.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("동기화된 내용"), QStringLiteral("상담 기록"), QStringLiteral("상담 일정"),
                                   QStringLiteral("제목"), QStringLiteral("학생 기록")}));
    EXPECT_EQ(page.items[0].displayDescription, QStringLiteral("다른 기기에서 저장한 내용을 확인해 주세요."));
    EXPECT_EQ(page.items[1].displayDescription, QStringLiteral("설명"));
    EXPECT_EQ(page.items[0].createdAt, QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC));

    // In order: no items, a page given as a string, an entry without created_at, and a
    // losing_version given as a string. Unlike a missing or null losing_version, a wrong type is
    // not forgiven.
    for (const char *body : {R"({"page": 1})", R"({"page": "1", "items": []})",
                             R"({"page": 1, "items": [{"id": "c1", "entity_table": "t", "entity_id": "e"}]})",
                             R"({"page": 1, "items": [{"id": "c1", "entity_table": "t", "entity_id": "e",
                                 "created_at": "2026-03-02T10:00:00Z", "losing_version": "2"}]})"}) {
        service.onJson("GET", QStringLiteral("/conflicts"), 200, json::parse(QByteArray(body)));
        EXPECT_TRUE(errorAs<TypeException>(failureOf(client->fetchConflicts(1))).has_value()) << body;
    }
    // A strict date that does not parse fails the whole page.
    service.onJson("GET", QStringLiteral("/conflicts"), 200, json::parse(QByteArrayLiteral(R"({"page": 1, "items": [
        {"id": "c1", "entity_table": "t", "entity_id": "e", "created_at": "2026-02-30T10:00:00Z"}]})")));
    // The value is a string as expected, so the error is one of format, not of type: February 30
    // does not exist.
    EXPECT_TRUE(errorAs<FormatException>(failureOf(client->fetchConflicts(1))).has_value());

    service.onJson("GET", QStringLiteral("/conflicts/count"), 200, Json{{"count", 4}});
    EXPECT_EQ(runCoro(client->fetchConflictCount()), 4);

    service.onJson("GET", QStringLiteral("/conflicts/{id}"), 200,
                   Json{{"id", "c1"}, {"entity_table", "promises"}, {"entity_id", "p1"},
                        {"losing_payload", {{"title", "숙제"}}}});
    const ConflictDetail detail = runCoro(client->fetchConflictDetail(QStringLiteral("c1")));
    EXPECT_EQ(detail.losingPayload, Json({{"title", "숙제"}}));
    service.onJson("GET", QStringLiteral("/conflicts/{id}"), 200,
                   Json{{"id", "c1"}, {"entity_table", "promises"}, {"entity_id", "p1"}, {"losing_payload", "x"}});
    EXPECT_TRUE(errorAs<TypeException>(failureOf(client->fetchConflictDetail(QStringLiteral("c1")))).has_value());
}

// An empty body is not the same as "{}": with nothing to send, there must be no content type
// either.
TEST_F(ApiClientEvidenceTest, BodilessCallsSendNoContentType)
{
    service.on("POST", QStringLiteral("/conflicts/{id}/ack"), [](const FakeRequest &) { return FakeResponse::empty(); });
    service.on("DELETE", QStringLiteral("/records/{id}/student-work"), [](const FakeRequest &) { return FakeResponse::empty(); });
    runCoro(client->acknowledgeConflict(QStringLiteral("c1")));
    runCoro(client->deleteStudentWork(QStringLiteral("r1")));
    for (const QString &path : {QStringLiteral("/conflicts/c1/ack"), QStringLiteral("/records/r1/student-work")}) {
        const FakeRequest request = onlyRequestTo(path);
        EXPECT_TRUE(request.body.isEmpty()) << path.toStdString();
        EXPECT_FALSE(request.hasHeader("content-type")) << path.toStdString();
    }
}

TEST_F(ApiClientEvidenceTest, RecordExtractionReportsTheJob)
{
    service.onJson("POST", QStringLiteral("/records/{id}/extract"), 200, Json{{"job_id", "job-7"}});
    EXPECT_EQ(runCoro(client->requestRecordExtraction(QStringLiteral("rec-1"))), QStringLiteral("job-7"));
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/records/rec-1/extract")).body, "{}");
    EXPECT_EQ(jobNotices, (QList<JobNotice>{{QStringLiteral("job-7"), QStringLiteral("record"), QStringLiteral("rec-1")}}));

    service.onJson("POST", QStringLiteral("/records/{id}/extract"), 200, Json{{"job", "job-8"}});
    EXPECT_TRUE(errorAs<TypeException>(failureOf(client->requestRecordExtraction(QStringLiteral("rec-1")))).has_value());
    // Still the one notice from the first call: the id is read before a job is announced.
    EXPECT_EQ(jobNotices.size(), 1);
}

TEST_F(ApiClientEvidenceTest, RecordDetailRevisionsAndStudentWork)
{
    const Json work = Json{{"record_id", "rec-1"}, {"work_type", "essay"}, {"confirmed_by", "t1"},
                           {"confirmed_at", "2026-03-02T10:00:00Z"}};
    service.onJson("GET", QStringLiteral("/records/{id}"), 200,
                   Json{{"id", "rec-1"}, {"kind", "observation"}, {"occurred_at", "2026-03-02T10:00:00+09:00"},
                        {"academic_year", 2026}, {"body", nullptr}, {"student_work", work}});
    const RemoteRecordDetailDto detail = runCoro(client->fetchRemoteRecordDetail(QStringLiteral("rec-1")));
    // 10:00 at +09:00 is 01:00 UTC. Converting first keeps the check independent of the form in
    // which the moment is held.
    EXPECT_EQ(detail.occurredAt.toUTC(), QDateTime(QDate(2026, 3, 2), QTime(1, 0), Qt::UTC));
    EXPECT_FALSE(detail.body.has_value());
    ASSERT_TRUE(detail.studentWork.has_value());
    EXPECT_EQ(detail.studentWork->workType, QStringLiteral("essay"));

    // A copy with one bad field. The nested work is read with the record, so its unreadable date
    // fails the whole detail and is not dropped as if there were no work.
    Json badWork = work;
    badWork["confirmed_at"] = "soon";
    service.onJson("GET", QStringLiteral("/records/{id}"), 200,
                   Json{{"id", "rec-1"}, {"kind", "observation"}, {"occurred_at", "2026-03-02T10:00:00Z"},
                        {"academic_year", 2026}, {"student_work", badWork}});
    EXPECT_TRUE(errorAs<FormatException>(failureOf(client->fetchRemoteRecordDetail(QStringLiteral("rec-1")))).has_value());

    service.onJson("PUT", QStringLiteral("/records/{id}/student-work"), 200, work);
    EXPECT_EQ(runCoro(client->putStudentWork(QStringLiteral("rec-1"), QStringLiteral("essay"))).workType,
              QStringLiteral("essay"));
    // Just the type is sent: the record is named by the path, and who confirmed and when appear in
    // the answer.
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/records/rec-1/student-work")).json(), Json({{"work_type", "essay"}}));

    const Json revision = Json{{"id", "rv1"}, {"source", "desktop"}, {"actor", "teacher"}, {"device_id", nullptr},
                               {"device_name", "교무실 PC"}, {"changed_at", "2026-03-02T10:00:00Z"},
                               {"record_version", 3}, {"old_body", "예전 내용"}, {"old_hmac", nullptr}, {"new_hmac", "h"}};
    service.onJson("GET", QStringLiteral("/records/{id}/revisions"), 200, Json::array({revision}));
    const auto revisions = runCoro(client->fetchRecordRevisions(QStringLiteral("rec-1")));
    ASSERT_EQ(revisions.size(), 1);
    EXPECT_EQ(revisions[0].deviceName, QStringLiteral("교무실 PC"));
    EXPECT_EQ(revisions[0].oldBody, QStringLiteral("예전 내용"));

    // The list must be a bare array of objects. Wrapping it in "items" fails, and so does one
    // number after a valid revision.
    for (const Json &body : {Json{{"items", Json::array({revision})}}, Json::array({revision, 1})}) {
        service.onJson("GET", QStringLiteral("/records/{id}/revisions"), 200, body);
        EXPECT_TRUE(errorAs<TypeException>(failureOf(client->fetchRecordRevisions(QStringLiteral("rec-1")))).has_value())
            << json::dump(body).toStdString();
    }
    // Reading errors are the caller's, not failures of the request.
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(ApiClientEvidenceTest, FeedbackAndProblemReportsAreNotReportedButStillThrow)
{
    service.on("POST", QStringLiteral("/feedback/ai"), [](const FakeRequest &) { return FakeResponse::empty(); });
    // Without a comment the key is left out of the body, while empty reasons are sent as [].
    runCoro(client->sendAiFeedback(QStringLiteral("output"), QStringLiteral("out-1"), -1, {QStringLiteral("tone")}));
    runCoro(client->sendAiFeedback(QStringLiteral("output"), QStringLiteral("out-1"), 1, {}, QStringLiteral("좋아요")));
    const auto feedback = service.requestsTo(QStringLiteral("/feedback/ai"));
    ASSERT_EQ(feedback.size(), 2);
    EXPECT_EQ(feedback[0].body, QByteArray(R"({"target_kind":"output","target_id":"out-1","rating":-1,"reasons":["tone"]})"));
    EXPECT_EQ(feedback[1].body,
              QByteArray(R"({"target_kind":"output","target_id":"out-1","rating":1,"reasons":[],"comment":"좋아요"})"));

    service.onJson("POST", QStringLiteral("/diagnostics/report"), 200, Json{{"report_id", "rep-1"}});
    const Json recent = Json{{"message", "boom"}};
    EXPECT_EQ(runCoro(client->reportProblem(QStringLiteral("안 돼요"), QStringLiteral("windows"), {recent})),
              QStringLiteral("rep-1"));
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/diagnostics/report")).body,
              QByteArray(R"({"message":"안 돼요","platform":"windows","recent":[{"message":"boom"}]})"));
    service.clearRequests();
    runCoro(client->reportProblem(QStringLiteral("m"), QStringLiteral("windows"), {}, QStringLiteral("1.2.0")));
    EXPECT_EQ(onlyRequestTo(QStringLiteral("/diagnostics/report")).body,
              QByteArray(R"({"message":"m","platform":"windows","app_version":"1.2.0","recent":[]})"));

    service.onJson("POST", QStringLiteral("/feedback/ai"), 500, Json{{"detail", "boom"}});
    service.onJson("POST", QStringLiteral("/diagnostics/report"), 503, Json::object());
    EXPECT_TRUE(errorAs<ApiException>(failureOf(client->sendAiFeedback(QStringLiteral("output"), QStringLiteral("o"), 1, {})))
                    .has_value());
    EXPECT_TRUE(errorAs<ApiException>(failureOf(client->reportProblem(QStringLiteral("m"), QStringLiteral("w"), {})))
                    .has_value());
    // Both refusals reached the caller as ApiException without calling the hook, unlike the 412 on
    // the evidence patch.
    EXPECT_TRUE(reported.isEmpty());
}

// Moves a virtual clock to one millisecond short of the limit and then onto it, so the test need
// not take fifteen seconds of real time.
TEST_F(ApiClientEvidenceTest, ProblemReportWaitsFifteenSeconds)
{
    // Declared before the client, which is given a pointer to it, so that it is destroyed after
    // the client.
    VirtualClock clock;
    auto slowClient = makeClient(std::nullopt, &clock);
    bool hookCalled = false;
    slowClient->onRequestFailure = [&](const QString &, const QString &, std::exception_ptr) { hookCalled = true; };
    service.on("POST", QStringLiteral("/diagnostics/report"), [](const FakeRequest &) {
        FakeResponse response = FakeResponse::json(200, Json{{"report_id", "late"}});
        response.delayMs = 60'000;
        return response;
    });
    std::exception_ptr error;
    bool done = false;
    // Pointers come in as parameters because parameters are copied into the coroutine frame,
    // whereas captures would stay in the lambda object. What they point to has to outlive the
    // task, as the locals above do.
    auto run = [](ApiClient *c, std::exception_ptr *out, bool *finished) -> QCoro::Task<> {
        // Catching here keeps the exception for the checks below and lets the last line set the
        // flag on success and failure alike.
        try {
            auto report = c->reportProblem(QStringLiteral("m"), QStringLiteral("windows"), {});
            co_await report;
        } catch (...) {
            *out = std::current_exception();
        }
        *finished = true;
    };
    auto task = run(slowClient.get(), &error, &done);
    // The clock is moved once the request has arrived, or the advance could come before the limit
    // started to run.
    ASSERT_TRUE(waitUntil([&] { return service.requests().size() == 1; }));
    clock.advance(14'999ms); // past the usual 8 seconds
    // Gives a timeout that came too early the chance to finish the task and be noticed by the next
    // check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const auto network = errorAs<ApiNetworkException>(error);
    ASSERT_TRUE(network.has_value());
    EXPECT_TRUE(network->isTimeout());
    EXPECT_FALSE(hookCalled);
}
