/*
 * Checks the calls for outputs: listing, creating, editing sentences, confirming and deleting.
 * Most tests put an answer on the fake service, run a client coroutine and compare the exact
 * target and body that arrived. The signed-in fixture supplies the client and two shared lists,
 * jobs for announced jobs and reported for failed requests. Tables of requests hold their calls as
 * functions, so a request is not made until its row is run and the earlier ones have been cleared.
 */
#include "api/ApiClient.h"
#include "api/EndpointFixture.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"
#include "support/JsonText.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace norvash;
using namespace norvash::fake;

namespace {

// One output with a single supported sentence. The status is set after parsing so that a test can
// ask for another one, such as confirmed.
Json outputJson(const char *status = "draft")
{
    Json output = test::jsonText(R"({"id": "o1", "type": "behavior_draft", "student": {"id": "st1", "name": "김하나"},
        "sentences": [{"id": "s1", "ord": 1, "text": "t", "support_state": "supported"}],
        "created_at": "2026-03-02T09:00:00Z"})");
    output["status"] = status;
    return output;
}

using ApiClientOutputsTest = test::SignedInFixture;

// Needs no service, since _dateOnly is called without a client. A moment given in UTC or with an
// offset is turned into Korean time, nine hours ahead of UTC, before its date is taken.
TEST(ApiClientDateOnly, WritesTheKoreanCalendarDate)
{
    // 20:00 UTC on March 31 is 05:00 on April 1 in Korea, while 14:59:59 UTC is 23:59:59, the last
    // second of March 31. Local moments keep the day they show, so 23:30 stays March 31. The last
    // row is 22:00 at one hour behind UTC, thus 23:00 UTC and 08:00 on April 1. Year 999 is padded
    // to four digits.
    const struct {
        QDateTime moment;
        const char *date;
    } cases[] = {
        {QDateTime(QDate(2026, 3, 31), QTime(20, 0), Qt::UTC), "2026-04-01"},
        {QDateTime(QDate(2026, 3, 31), QTime(14, 59, 59), Qt::UTC), "2026-03-31"},
        {QDateTime(QDate(2026, 3, 31), QTime(23, 30), Qt::LocalTime), "2026-03-31"},
        {QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime), "2026-03-02"},
        {QDateTime(QDate(999, 1, 5), QTime(12, 0), Qt::LocalTime), "0999-01-05"},
        // A moment with an offset is the same moment as its UTC form.
        {QDateTime(QDate(2026, 3, 31), QTime(22, 0), Qt::OffsetFromUTC, -3600), "2026-04-01"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ApiClient::_dateOnly(c.moment), QString::fromLatin1(c.date)) << c.moment.toString(Qt::ISODate).toStdString();
}

TEST_F(ApiClientOutputsTest, FetchOutputsSendsOnlyTheGivenFiltersInOrder)
{
    service.onJson("GET", QStringLiteral("/outputs"), 200,
                   test::jsonText(R"([{"id": "o1", "type": "complaint_report", "student_id": "st1", "status": "ready",
                              "created_at": "2026-03-02T09:00:00Z", "updated_at": "2026-03-02T09:00:00Z"}])"));
    // The filters are set as studentId, then type, but type comes first in the query, and an unset
    // filter leaves no empty parameter behind. The space in "st 1" is sent as %20.
    // fetchComplaintReports is expected to use the same route with its type fixed.
    const struct {
        // A stored task would not do: QCoro tasks start as soon as they are created, so the
        // requests would go out before the loop clears them.
        std::function<QCoro::Task<QList<OutputSummaryDto>>()> call;
        QByteArray target;
    } cases[] = {
        {[this] { return client->fetchOutputs(); }, "/outputs"},
        {[this] { return client->fetchOutputs({.studentId = QStringLiteral("st 1"), .type = QStringLiteral("behavior_draft")}); },
         "/outputs?type=behavior_draft&student_id=st%201"},
        {[this] { return client->fetchOutputs({.studentId = QStringLiteral("st1")}); }, "/outputs?student_id=st1"},
        {[this] { return client->fetchComplaintReports(); }, "/outputs?type=complaint_report"},
        {[this] { return client->fetchComplaintReports(QStringLiteral("st1")); },
         "/outputs?type=complaint_report&student_id=st1"},
    };
    for (const auto &c : cases) {
        service.clearRequests();
        const QList<OutputSummaryDto> outputs = test::runCoro(c.call());
        ASSERT_EQ(outputs.size(), 1);
        EXPECT_EQ(onlyRequest().target, c.target);
        EXPECT_EQ(onlyRequest().header("authorization"), "Bearer access-1");
    }
}

TEST_F(ApiClientOutputsTest, ListAnswersOfTheWrongShapeAreReadingErrors)
{
    // An object around the list, a number as an entry, and an entry with just an id. Both routes
    // get the same body, and both calls must reject it whole.
    for (const char *body : {R"({"items": []})", R"([1])", R"([{"id": "o1"}])"}) {
        service.onJson("GET", QStringLiteral("/outputs"), 200, test::jsonText(body));
        service.onJson("GET", QStringLiteral("/outputs/neis"), 200, test::jsonText(body));
        EXPECT_THROW(test::runCoro(client->fetchOutputs()), TypeException) << body;
        EXPECT_THROW(test::runCoro(client->fetchNeisOutputs(QDateTime::currentDateTime(), QDateTime::currentDateTime())),
                     TypeException)
            << body;
    }
    // The request succeeded, so nothing is reported as a failed request.
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(ApiClientOutputsTest, CreateComplaintReportSendsDatesAndReportsItsJob)
{
    service.onJson("POST", QStringLiteral("/outputs"), 201, test::jsonText(R"({"output_id": "o9", "job_id": "j9"})"));
    // The start is 20:00 UTC on March 31, already April 1 in Korea, and the end is a local time
    // that stays March 31. The body thus has "from" later than "to": the dates are converted one
    // by one and are not compared or swapped.
    const OutputCreationDto created = test::runCoro(client->createComplaintReport(
        QStringLiteral("st1"), QDateTime(QDate(2026, 3, 31), QTime(20, 0), Qt::UTC),
        QDateTime(QDate(2026, 3, 31), QTime(23, 30)), {QStringLiteral("incident"), QStringLiteral("call")}));
    EXPECT_EQ(created.outputId, QStringLiteral("o9"));
    EXPECT_EQ(created.jobId, QStringLiteral("j9"));
    EXPECT_EQ(json::dump(onlyRequest().json()),
              QByteArrayLiteral(R"({"type":"complaint_report","student_id":"st1","from":"2026-04-01","to":"2026-03-31",)"
                                R"("record_kinds":["incident","call"]})"));
    // A job is announced as its id, the target type and the target id, here the new output.
    EXPECT_EQ(jobs, (QList<QStringList>{{"j9", "output", "o9"}}));

    // Neither a missing nor a throwing hook changes the result.
    for (int round = 0; round < 2; ++round) {
        // Round 0 has no hook at all and round 1 has one that throws. The service has already
        // answered with the new ids by then, so the caller must still get them.
        if (round == 0)
            client->onJobCreated = nullptr;
        else
            client->onJobCreated = [](const QString &, const QString &, const QString &) {
                throw std::runtime_error("runtime not ready");
            };
        const OutputCreationDto again = test::runCoro(client->createComplaintReport(
            QStringLiteral("st1"), QDateTime::currentDateTime(), QDateTime::currentDateTime(), {}));
        EXPECT_EQ(again.jobId, QStringLiteral("j9"));
    }
}

TEST_F(ApiClientOutputsTest, BehaviorDraftBatchReportsEachJobInOrder)
{
    // Replaces the fixture's hook. The job is recorded before the throw, so j2 is in the list, and
    // j3 after it shows that one failing announcement does not stop the rest.
    client->onJobCreated = [this](const QString &jobId, const QString &targetType, const QString &targetId) {
        jobs.append(QStringList{jobId, targetType, targetId});
        if (jobId == QStringLiteral("j2"))
            throw std::runtime_error("hook failed");
    };
    service.onJson("POST", QStringLiteral("/outputs/batch"), 200, test::jsonText(R"({"items": [
        {"student_id": "a", "output_id": "o1", "job_id": "j1"},
        {"student_id": "b", "output_id": "o2", "job_id": "j2"},
        {"student_id": "c", "output_id": "o3", "job_id": "j3"}]})"));
    const QList<OutputBatchItemDto> items = test::runCoro(client->createBehaviorDraftBatch(
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, QDateTime(QDate(2026, 3, 2), QTime(0, 0)),
        QDateTime(QDate(2026, 7, 20), QTime(0, 0)), QStringLiteral("1학기")));
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[2].studentId, QStringLiteral("c"));
    EXPECT_EQ(jobs, (QList<QStringList>{{"j1", "output", "o1"}, {"j2", "output", "o2"}, {"j3", "output", "o3"}}));
    EXPECT_EQ(json::dump(onlyRequest().json()),
              QByteArrayLiteral(R"({"type":"behavior_draft","student_ids":["a","b","c"],"from":"2026-03-02",)"
                                R"("to":"2026-07-20","label":"1학기"})"));

    // A missing or null list reads as an empty batch, not as an error.
    const struct {
        const char *body;
        bool fails;
    } cases[] = {{R"({})", false}, {R"({"items": null})", false},
                 // A malformed item fails the call before any job is reported.
                 {R"({"items": [{"student_id": "a", "output_id": "o1", "job_id": "j1"}, {"student_id": "b"}]})", true}};
    for (const auto &c : cases) {
        jobs.clear();
        service.onJson("POST", QStringLiteral("/outputs/batch"), 200, test::jsonText(c.body));
        // Wrapped so that the same call can be used in either macro and runs just in the branch
        // taken.
        auto call = [this] {
            return test::runCoro(client->createBehaviorDraftBatch({QStringLiteral("a")}, QDateTime::currentDateTime(),
                                                                  QDateTime::currentDateTime(), QStringLiteral("l")));
        };
        if (c.fails)
            EXPECT_THROW(call(), TypeException) << c.body;
        else
            EXPECT_TRUE(call().isEmpty()) << c.body;
        EXPECT_TRUE(jobs.isEmpty()) << c.body;
    }
}

TEST_F(ApiClientOutputsTest, NeisOutputsQuery)
{
    service.onJson("GET", QStringLiteral("/outputs/neis"), 200,
                   test::jsonText(R"([{"student": {"id": "st1", "name": "김하나"}, "status": "confirmed", "limit_bytes": 1500}])"));
    // 15:00 UTC on March 1 is midnight on March 2 in Korea, hence from=2026-03-02. The type is not
    // an argument; the client adds it.
    const QList<NeisOutputRowDto> rows = test::runCoro(client->fetchNeisOutputs(
        QDateTime(QDate(2026, 3, 1), QTime(15, 0), Qt::UTC), QDateTime(QDate(2026, 7, 20), QTime(9, 0))));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(onlyRequest().target, "/outputs/neis?type=behavior_draft&from=2026-03-02&to=2026-07-20");
}

TEST_F(ApiClientOutputsTest, SentenceRequestShapes)
{
    // Each route answers to the three methods alike, so a call with the wrong method still gets an
    // answer and is caught by the method check with a clear message, not as a refusal.
    for (const char *route : {"/outputs/{o}/sentences", "/outputs/{o}/sentences/{s}", "/outputs/{o}/sentences/order",
                              "/outputs/{o}/confirm", "/outputs/{o}/unconfirm"})
        for (const QByteArray method : {"POST", "PATCH", "PUT"})
            service.onJson(method, QString::fromLatin1(route), 200, outputJson());
    const QString o = QStringLiteral("o1");
    const QString s = QStringLiteral("s1");
    // The calls treat an unset value differently. A new sentence without a position sends
    // after_ord as null, whereas a patch leaves out what is unset, down to "{}". An empty evidence
    // list in a patch is sent as [], which differs from leaving it alone. confirmOutput sends
    // nothing at all, unconfirmOutput an empty object.
    const struct {
        std::function<QCoro::Task<OutputDto>()> call;
        QByteArray method;
        QByteArray target;
        std::optional<QByteArray> body; // none: no body at all
    } cases[] = {
        {[&] { return client->createOutputSentence(o, QStringLiteral("새 문장"), {QStringLiteral("e1")}); }, "POST",
         "/outputs/o1/sentences", R"({"text":"새 문장","evidence_ids":["e1"],"after_ord":null})"},
        {[&] { return client->createOutputSentence(o, QStringLiteral("t"), {}, 3); }, "POST", "/outputs/o1/sentences",
         R"({"text":"t","evidence_ids":[],"after_ord":3})"},
        {[&] { return client->patchOutputSentence(o, s, std::nullopt, std::nullopt); }, "PATCH",
         "/outputs/o1/sentences/s1", "{}"},
        {[&] { return client->patchOutputSentence(o, s, QStringLiteral("t"), std::nullopt); }, "PATCH",
         "/outputs/o1/sentences/s1", R"({"text":"t"})"},
        {[&] { return client->patchOutputSentence(o, s, QStringLiteral("t"), QStringList{}); }, "PATCH",
         "/outputs/o1/sentences/s1", R"({"text":"t","evidence_ids":[]})"},
        {[&] { return client->orderOutputSentences(o, {QStringLiteral("s2"), s}); }, "PUT",
         "/outputs/o1/sentences/order", R"({"ids":["s2","s1"]})"},
        {[&] { return client->confirmOutput(o); }, "POST", "/outputs/o1/confirm", std::nullopt},
        {[&] { return client->unconfirmOutput(o); }, "POST", "/outputs/o1/unconfirm", "{}"},
    };
    for (const auto &c : cases) {
        service.clearRequests();
        const OutputDto output = test::runCoro(c.call());
        EXPECT_EQ(output.id, QStringLiteral("o1"));
        const FakeRequest &request = onlyRequest();
        // Adds the target to the failure messages below, which would not say which row failed.
        SCOPED_TRACE(request.target.constData());
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.target, c.target);
        if (c.body) {
            EXPECT_EQ(request.body, *c.body);
            EXPECT_EQ(request.header("content-type"), "application/json");
        } else {
            EXPECT_TRUE(request.body.isEmpty());
            EXPECT_FALSE(request.hasHeader("content-type"));
        }
    }
}

TEST_F(ApiClientOutputsTest, ChecksFetchAndDeleteCalls)
{
    service.onJson("PATCH", QStringLiteral("/outputs/{o}/sentences/{s}/evidence-gate"), 200,
                   test::jsonText(R"({"status": "teacher_confirmed", "reason_codes": []})"));
    // The answer does not name the flag kind, so the review has to take it from the call.
    service.onJson("PATCH", QStringLiteral("/outputs/{o}/sentences/{s}/bias-flags/{kind}"), 200,
                   test::jsonText(R"({"flag_count": 2, "teacher_judgment": "fixed"})"));
    service.onJson("GET", QStringLiteral("/outputs/{o}"), 200, outputJson("confirmed"));
    service.on("DELETE", QStringLiteral("/outputs/{o}"), [](const FakeRequest &) { return FakeResponse::empty(); });
    service.on("DELETE", QStringLiteral("/outputs/{o}/sentences/{s}"),
               [](const FakeRequest &) { return FakeResponse::empty(); });

    // No judgment is passed, and the client sends "confirmed" by itself.
    const OutputSentenceEvidenceGateDto gate =
        test::runCoro(client->patchOutputSentenceEvidenceGate(QStringLiteral("o1"), QStringLiteral("s1")));
    EXPECT_EQ(gate.status, QStringLiteral("teacher_confirmed"));
    EXPECT_EQ(onlyRequest().body, R"({"judgment":"confirmed"})");

    // Ids and flag kinds holding "/" or "?" stay one path segment each.
    service.clearRequests();
    const BiasReviewDto review = test::runCoro(client->patchOutputSentenceBiasFlag(
        QStringLiteral("o/1"), QStringLiteral("s?2"), QStringLiteral("R3/x"), QStringLiteral("fixed")));
    EXPECT_EQ(review.flagKind, QStringLiteral("R3/x"));
    EXPECT_EQ(review.count, 2);
    EXPECT_EQ(onlyRequest().target, "/outputs/o%2F1/sentences/s%3F2/bias-flags/R3%2Fx");
    EXPECT_EQ(onlyRequest().params.value(QStringLiteral("kind")), QStringLiteral("R3/x"));
    EXPECT_EQ(onlyRequest().body, R"({"judgment":"fixed"})");

    service.clearRequests();
    // Unescaped, "?x=1" would turn into a query and the id would shrink to o1.
    EXPECT_EQ(test::runCoro(client->fetchOutput(QStringLiteral("o1?x=1"))).status, QStringLiteral("confirmed"));
    EXPECT_EQ(onlyRequest().target, "/outputs/o1%3Fx%3D1");

    service.clearRequests();
    test::runCoro(client->deleteOutput(QStringLiteral("o1")));
    // This call returns the response itself, so the status 204 of the empty answer can be checked.
    const ApiResponse deleted = test::runCoro(client->deleteOutputSentence(QStringLiteral("o1"), QStringLiteral("s1")));
    EXPECT_EQ(deleted.statusCode, 204);
    ASSERT_EQ(service.requests().size(), 2);
    EXPECT_EQ(service.requests()[0].target, "/outputs/o1");
    EXPECT_EQ(service.requests()[1].target, "/outputs/o1/sentences/s1");
    EXPECT_EQ(service.requests()[1].method, "DELETE");
}

TEST_F(ApiClientOutputsTest, RefusedConfirmationCarriesTheBlockingSentences)
{
    // The number 2 among the ids is passed over and the two strings are kept; a detail without
    // sentence_ids gives an empty list. Both are still conflicts, so the caller need not handle a
    // second error type.
    const struct {
        const char *body;
        QStringList sentenceIds;
    } conflicts[] = {
        {R"({"code": "confirm_blocked", "detail": {"sentence_ids": ["s1", 2, "s3"],
            "reasons": [{"code": "bias_flag_unreviewed", "flag_kind": "R3"}]}})",
         {"s1", "s3"}},
        {R"({"code": "confirm_blocked", "detail": {"reasons": []}})", {}},
    };
    for (const auto &c : conflicts) {
        service.onJson("POST", QStringLiteral("/outputs/{o}/confirm"), 409, test::jsonText(c.body));
        try {
            test::runCoro(client->confirmOutput(QStringLiteral("o1")));
            // Without this a confirmation that went through would pass these checks unnoticed, as
            // they are in the handler.
            ADD_FAILURE() << "confirmation was not refused";
        } catch (const OutputConflictException &conflict) {
            EXPECT_EQ(conflict.sentenceIds(), c.sentenceIds);
            EXPECT_EQ(conflict.code(), QStringLiteral("confirm_blocked"));
            ASSERT_TRUE(conflict.detail().has_value());
            EXPECT_TRUE(conflict.detail()->contains("reasons"));
        }
    }
    // One entry per refused call: here a 409 counts as a failed request, unlike the 409 of the
    // evidence patch.
    EXPECT_EQ(reported, (QStringList{"POST /outputs/o1/confirm", "POST /outputs/o1/confirm"}));

    // Without a code it is a plain refusal.
    service.onJson("POST", QStringLiteral("/outputs/{o}/confirm"), 409, test::jsonText(R"({"message": "x"})"));
    // The conflict handler comes first so that a conflict raised without a code is caught as such
    // and not taken for the plain ApiException that is wanted.
    try {
        test::runCoro(client->confirmOutput(QStringLiteral("o1")));
        ADD_FAILURE() << "confirmation was not refused";
    } catch (const OutputConflictException &) {
        ADD_FAILURE() << "a conflict needs a code";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.statusCode(), 409);
    }
    // A coded 400 has its own type, apart from the 409 conflict.
    service.onJson("POST", QStringLiteral("/outputs/{o}/unconfirm"), 400, test::jsonText(R"({"code": "not_confirmed"})"));
    EXPECT_THROW(test::runCoro(client->unconfirmOutput(QStringLiteral("o1"))), OutputRequestException);
}

} // namespace
