/*
 * Checks the record-slot calls of the client against a fake service, from the encoded path and the
 * exact JSON body to the parsed result. Tests register answers, run a call to its end and then
 * look at the recorded requests. The signed-in fixture also collects the jobs the client announces
 * and the failures it reports, in jobs and reported. Both lists keep growing during a test, so one
 * that makes several calls has to clear jobs and the recorded requests in between.
 */
#include "api/ApiClient.h"
#include "api/EndpointFixture.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"
#include "support/JsonText.h"

#include <gtest/gtest.h>

#include <functional>

using namespace norvash;
using namespace norvash::fake;

namespace {

// Builds a slot detail in which only the length preset varies. Tests pick the preset so that the
// parsed result shows which answer it was read from.
Json detailJson(const char *preset = "long")
{
    Json detail = test::jsonText(R"({"id": "d1", "slot_key": "behavior", "state": "edited"})");
    detail["length_preset"] = preset;
    return detail;
}

using ApiClientRecordSlotsTest = test::SignedInFixture;

// Slot keys such as "subject:국어" travel as one path segment. The colon is allowed there and stays
// as it is, while the Korean text becomes the escapes of its UTF-8 bytes, three for each syllable.
TEST_F(ApiClientRecordSlotsTest, GenerateKeepsTheColonAndEncodesTheRest)
{
    service.onJson("POST", QStringLiteral("/students/{student}/record-slots/{slot}/generate"), 200,
                   test::jsonText(R"({"student_id": "st1", "draft_id": "d1", "output_id": "o1", "job_id": "j1"})"));
    const RecordSlotGenerationDto generation = test::runCoro(
        client->generateRecordSlot(QStringLiteral("st1"), QStringLiteral("subject:국어"), 2, QStringLiteral("short")));
    EXPECT_EQ(generation.outputId, QStringLiteral("o1"));
    const FakeRequest &request = onlyRequest();
    EXPECT_EQ(request.target, "/students/st1/record-slots/subject:%EA%B5%AD%EC%96%B4/generate");
    // The service decodes the segment again, so this confirms that the key survives the round
    // trip.
    EXPECT_EQ(request.params.value(QStringLiteral("slot")), QStringLiteral("subject:국어"));
    // Bodies are compared as bytes, so the order of the keys and the lack of spaces count too.
    EXPECT_EQ(request.body, R"({"semester":2,"length_preset":"short"})");
    // An announced job consists of its id, the kind "output" and the id of the output it will
    // fill.
    EXPECT_EQ(jobs, (QList<QStringList>{{"j1", "output", "o1"}}));

    // A slash or question mark never leaves its segment; a literal "%3A" stays encoded.
    service.clearRequests();
    test::runCoro(client->generateRecordSlot(QStringLiteral("a/b?c"), QStringLiteral("x%3A:y"), 0, QStringLiteral("normal")));
    // The percent sign is itself escaped, so "%3A" becomes "%253A". Sent unchanged, it would be
    // decoded to a colon and name another slot.
    EXPECT_EQ(onlyRequest().target, "/students/a%2Fb%3Fc/record-slots/x%253A:y/generate");
    EXPECT_EQ(onlyRequest().params.value(QStringLiteral("student")), QStringLiteral("a/b?c"));
}

// An empty text needs no generation: its answer carries no job id, and no job may be announced. A
// batch announces one job for each item, in the order of the answer.
TEST_F(ApiClientRecordSlotsTest, EmptyAndBatchGeneration)
{
    service.onJson("POST", QStringLiteral("/students/{student}/record-slots/{slot}/generate"), 200,
                   test::jsonText(R"({"student_id": "st1", "draft_id": "d1", "output_id": "o1", "empty_text": true})"));
    const EmptyRecordSlotGenerationDto empty =
        test::runCoro(client->generateEmptyRecordSlot(QStringLiteral("st1"), QStringLiteral("subject:수학")));
    EXPECT_EQ(empty.draftId, QStringLiteral("d1"));
    // The call names neither semester nor preset, so the body shows the defaults, 0 and "normal".
    EXPECT_EQ(onlyRequest().body, R"({"semester":0,"length_preset":"normal","empty_text":true})");
    EXPECT_TRUE(jobs.isEmpty());

    service.clearRequests();
    service.onJson("POST", QStringLiteral("/classes/{class}/record-slots/{slot}/generate-batch"), 200, test::jsonText(R"({"items": [
        {"student_id": "a", "draft_id": "d1", "output_id": "o1", "job_id": "j1"},
        {"student_id": "b", "draft_id": "d2", "output_id": "o2", "job_id": "j2"}]})"));
    const QList<RecordSlotGenerationDto> items =
        test::runCoro(client->generateRecordSlotBatch(QStringLiteral("c1"), QStringLiteral("creative:career"), 1));
    EXPECT_EQ(items.size(), 2);
    EXPECT_EQ(onlyRequest().target, "/classes/c1/record-slots/creative:career/generate-batch");
    EXPECT_EQ(onlyRequest().body, R"({"semester":1,"length_preset":"normal"})");
    EXPECT_EQ(jobs, (QList<QStringList>{{"j1", "output", "o1"}, {"j2", "output", "o2"}}));

    // Without this, the two jobs of the batch above would still be in the list and the last check
    // would fail.
    jobs.clear();
    service.onJson("POST", QStringLiteral("/classes/{class}/record-slots/{slot}/generate-batch"), 200, test::jsonText("{}"));
    // An answer without "items" counts as an empty batch and not as an error.
    EXPECT_TRUE(test::runCoro(client->generateRecordSlotBatch(QStringLiteral("c1"), QStringLiteral("behavior"), 0)).isEmpty());
    EXPECT_TRUE(jobs.isEmpty());
}

TEST_F(ApiClientRecordSlotsTest, ConfirmSendsTheChecklist)
{
    service.onJson("POST", QStringLiteral("/outputs/{o}/confirm"), 200,
                   test::jsonText(R"({"id": "o1", "type": "record_slot", "status": "confirmed",
                             "student": {"id": "st1", "name": "김하나"}, "created_at": "2026-03-02T09:00:00Z"})"));
    // The flag has three states. Without a value its key is left out, while false is sent as
    // false, so the service can tell "not answered" from "no". The other two keys are true in all
    // three cases.
    const struct {
        std::optional<bool> flag;
        QByteArray body;
    } cases[] = {
        {std::nullopt, R"({"actual_performance":true,"school_activity_only":true})"},
        {false, R"({"actual_performance":true,"school_activity_only":true,"no_school_identity":false})"},
        {true, R"({"actual_performance":true,"school_activity_only":true,"no_school_identity":true})"},
    };
    for (const auto &c : cases) {
        service.clearRequests();
        EXPECT_EQ(test::runCoro(client->confirmRecordSlot(QStringLiteral("o1"), c.flag)).status, QStringLiteral("confirmed"));
        EXPECT_EQ(onlyRequest().target, "/outputs/o1/confirm");
        EXPECT_EQ(onlyRequest().body, c.body);
    }
}

// The answer to the PATCH holds no detail, so the client reads the draft again and returns that.
// Each successful change therefore makes two requests, in this order.
TEST_F(ApiClientRecordSlotsTest, PatchSendsOnlyWhatIsGivenThenReReads)
{
    service.onJson("PATCH", QStringLiteral("/record-slots/{draft}"), 200, test::jsonText(R"({"ok": true})"));
    service.onJson("GET", QStringLiteral("/record-slots/{draft}"), 200, detailJson());
    // The include flag decides whether career_hope is sent: with the flag but no value it goes out
    // as null, which differs from leaving the key out. The preset is a separate argument and comes
    // last in the body.
    const struct {
        std::optional<QString> preset;
        RecordSlotPatch patch;
        QByteArray body;
    } cases[] = {
        {std::nullopt, {.includeCareerHope = true}, R"({"career_hope":null})"},
        {std::nullopt, {}, "{}"},
        // A career hope without the include flag is not sent.
        {std::nullopt, {.careerHope = QStringLiteral("교사")}, "{}"},
        {QStringLiteral("long"), {.careerHope = QStringLiteral("교사"), .includeCareerHope = true, .notRequired = false},
         R"({"career_hope":"교사","not_required":false,"length_preset":"long"})"},
    };
    for (const auto &c : cases) {
        service.clearRequests();
        const RecordSlotDetailDto detail = test::runCoro(client->patchRecordSlot(QStringLiteral("d1"), c.preset, c.patch));
        // Three of the cases send no preset, so "long" can only come from the answer to the GET.
        EXPECT_EQ(detail.lengthPreset, QStringLiteral("long"));
        // Stops the test here when a request is missing, since the lines below index into the
        // list.
        ASSERT_EQ(service.requests().size(), 2);
        EXPECT_EQ(service.requests()[0].method, "PATCH");
        EXPECT_EQ(service.requests()[0].body, c.body);
        EXPECT_EQ(service.requests()[1].method, "GET");
        EXPECT_EQ(service.requests()[1].target, "/record-slots/d1");
    }

    // A refused change is not followed by a read.
    service.clearRequests();
    service.onJson("PATCH", QStringLiteral("/record-slots/{draft}"), 422, test::jsonText(R"({"code": "invalid_preset"})"));
    // The GET route is still registered and would answer, so a count of one proves that the client
    // did not try to read.
    EXPECT_THROW(test::runCoro(client->patchRecordSlot(QStringLiteral("d1"), QStringLiteral("huge"))), ApiException);
    EXPECT_EQ(service.requests().size(), 1);
}

TEST_F(ApiClientRecordSlotsTest, ReadCallsAndProposals)
{
    service.onJson("GET", QStringLiteral("/record-slots/catalog"), 200,
                   test::jsonText(R"({"slots": [], "rulebook": {"year": 2026, "revision": 1, "sha256": "ab"}, "default_semester": 1})"));
    service.onJson("GET", QStringLiteral("/students/{s}/record-slots"), 200,
                   test::jsonText(R"([{"draft_id": "d1", "slot_key": "behavior", "display_name": "행동특성", "state": "ai"}])"));
    service.onJson("GET", QStringLiteral("/students/{s}/record-slots/untagged"), 200, test::jsonText(R"({"items": [], "count": 0})"));
    service.onJson("GET", QStringLiteral("/record-slots/neis"), 200, test::jsonText(R"([{"name": "김하나", "state": "ai"}])"));
    // The three actions answer with the preset "short", which the check of the accept call looks
    // for.
    for (const char *action : {"accept", "merge", "dismiss"})
        service.onJson("POST", QString(QStringLiteral("/record-slots/{d}/proposal/") + QLatin1String(action)), 200,
                       detailJson("short"));

    EXPECT_EQ(test::runCoro(client->fetchRecordSlotCatalog(QStringLiteral("c 1"))).defaultSemester, 1);
    EXPECT_EQ(test::runCoro(client->fetchStudentRecordSlots(QStringLiteral("st1"))).size(), 1);
    EXPECT_TRUE(test::runCoro(client->fetchUntaggedRecordSlotEvidence(QStringLiteral("st1"))).items.isEmpty());
    // In a query value the colon is escaped as "%3A", unlike in the path, where it stays.
    EXPECT_EQ(test::runCoro(client->fetchRecordSlotNeis(QStringLiteral("c1"), QStringLiteral("subject:국어"), 2)).size(), 1);
    EXPECT_EQ(test::runCoro(client->acceptRecordSlotProposal(QStringLiteral("d1"))).lengthPreset, QStringLiteral("short"));
    // The ids are given in reverse order on purpose; the body has to keep the caller's order.
    test::runCoro(client->mergeRecordSlotProposal(QStringLiteral("d1"), {QStringLiteral("s2"), QStringLiteral("s1")}));
    test::runCoro(client->dismissRecordSlotProposal(QStringLiteral("d1")));

    QList<QByteArray> targets;
    // Joins method, target and body with spaces, so one comparison covers the order of the calls
    // as well. A request without a body leaves a space at the end of its line.
    for (const FakeRequest &request : service.requests())
        targets.append(QByteArray(request.method + ' ' + request.target + ' ' + request.body));
    EXPECT_EQ(targets, (QList<QByteArray>{
                           "GET /record-slots/catalog?class_id=c%201 ",
                           "GET /students/st1/record-slots ",
                           "GET /students/st1/record-slots/untagged ",
                           "GET /record-slots/neis?class_id=c1&slot_key=subject%3A%EA%B5%AD%EC%96%B4&semester=2 ",
                           "POST /record-slots/d1/proposal/accept ",
                           R"(POST /record-slots/d1/proposal/merge {"sentence_ids":["s2","s1"]})",
                           "POST /record-slots/d1/proposal/dismiss ",
                       }));

    // Answers of the wrong shape fail as reading errors, not as refusals.
    service.onJson("GET", QStringLiteral("/students/{s}/record-slots"), 200, test::jsonText(R"({"cards": []})"));
    EXPECT_THROW(test::runCoro(client->fetchStudentRecordSlots(QStringLiteral("st1"))), TypeException);
    // This catalog lacks the rulebook and the default semester, and the client must not fill them
    // in silently.
    service.onJson("GET", QStringLiteral("/record-slots/catalog"), 200, test::jsonText(R"({"slots": []})"));
    EXPECT_THROW(test::runCoro(client->fetchRecordSlotCatalog(QStringLiteral("c1"))), TypeException);
    // The service did answer these calls with 200, so the reading errors reach only the caller and
    // are not reported as failed requests.
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(ApiClientRecordSlotsTest, ConflictOnGenerationIsTyped)
{
    service.onJson("POST", QStringLiteral("/students/{student}/record-slots/{slot}/generate"), 409,
                   test::jsonText(R"({"code": "generation_running", "detail": {"sentence_ids": ["s1"]}})"));
    // Caught by hand because the ids inside the exception are checked too. They come from the
    // "detail" object of the 409 answer.
    try {
        test::runCoro(client->generateRecordSlot(QStringLiteral("st1"), QStringLiteral("behavior"), 0, QStringLiteral("normal")));
        ADD_FAILURE() << "not refused";
    } catch (const OutputConflictException &conflict) {
        EXPECT_EQ(conflict.sentenceIds(), QStringList{"s1"});
    }
    EXPECT_TRUE(jobs.isEmpty());
    // Unlike the reading errors above, a refusal by the service is reported, with the method and
    // the path but without the host.
    EXPECT_EQ(reported, QStringList{"POST /students/st1/record-slots/behavior/generate"});
}

} // namespace
