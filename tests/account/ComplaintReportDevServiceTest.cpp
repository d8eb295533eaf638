// The development service's complaint incident reports through the
// program's service client: a request and its refusals, the job from
// "queued" to its end, and the report it leaves, written from the student's
// reviewed evidence of the period and the record kinds asked for.
#include "DevServiceTeacherFixture.h"

#include "api/ApiClient.h"
#include "api/ApiException.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

// Sets up a signed-in teacher with one student, s1, on whom the reports are made. Evidence is
// written into the service's state and reports are requested through the client.
class ComplaintReportDevServiceTest : public test::DevServiceTeacherFixture {
protected:
    ComplaintReportDevServiceTest() : DevServiceTeacherFixture(QDateTime(QDate(2025, 5, 15), QTime(1, 0), Qt::UTC)) { }
    void SetUp() override
    {
        DevServiceTeacherFixture::SetUp();
        // A failed ASSERT in the base set-up does not end this method, and the scope read below
        // exists only once the sign-in has worked.
        if (HasFatalFailure())
            return;
        userId = instance->session->scope()->userId();
        state->sync().writeServiceRow(userId, QStringLiteral("students"), QStringLiteral("s1"),
                                      Json{{"class_id", "c1"}, {"name", "김민준"}, {"number", 7}});
    }

    ApiClient &client() { return *instance->client; }
    // A record of the kind at the time with one evidence item of s1.
    void evidence(const char *id, const char *kind, const char *at, const char *review = "reviewed")
    {
        // The evidence row holds no kind of its own. It names this record, and the record's kind
        // is what a request for certain kinds is matched against, so both rows must use the same
        // id.
        const std::string recordId = std::string("r-") + id;
        state->sync().writeServiceRow(userId, QStringLiteral("records"), QString::fromStdString(recordId),
                                      Json{{"kind", kind}, {"occurred_at", at}, {"body", "기록"}});
        state->sync().writeServiceRow(userId, QStringLiteral("evidence_items"), QString::fromLatin1(id),
                                      Json{{"record_id", recordId}, {"student_id", "s1"}, {"domain", "peer"},
                                           {"valence", "concern"}, {"content", std::string("근거 ") + id},
                                           {"review_state", review}, {"occurred_at", at}});
    }
    // The period is fixed to March 2025. An empty list of kinds asks for every kind, as the job
    // test relies on.
    OutputCreationDto create(QStringList kinds, QString studentId = QStringLiteral("s1"))
    {
        return runCoro(client().createComplaintReport(studentId, QDate(2025, 3, 1).startOfDay(),
                                                      QDate(2025, 3, 31).startOfDay(), kinds));
    }
    // "status/error" of the job's next three polls.
    QStringList polls(const QString &jobId)
    {
        // Three polls take a job from queued through running to its end, so a caller that ignores
        // the answers still gets a finished report.
        QStringList answers;
        for (int i = 0; i < 3; ++i) {
            const JobDto job = runCoro(client().fetchJob(jobId));
            answers.append(job.status + QLatin1Char('/') + job.errorCode.value_or(QString()));
        }
        return answers;
    }

    QString userId;
};

// Covers what is checked when the request is made, in contrast to missing evidence, which is
// accepted here and fails later in the job.
TEST_F(ComplaintReportDevServiceTest, ARequestNamesALiveStudentOfTheAccountAndOfferedKinds)
{
    // Another account's student.
    auto other = std::make_unique<test::SessionInstance>(service.baseUrl(), clock);
    // The service hands the mailed code to the fixture, and the sign-up takes it from there by
    // address. The code therefore exists only after startSignup has finished.
    runCoro(other->client->startSignup(QStringLiteral("other@example.com")));
    runCoro(other->session->signUp(QStringLiteral("other@example.com"), mailed.value(QStringLiteral("other@example.com")),
                                   QStringLiteral("password-s3cr3t")));
    // s9 is a real row, but one of the other account. Its refusal shows that students are looked
    // up per account, and it gets the same code as an id nobody has.
    state->sync().writeServiceRow(other->session->scope()->userId(), QStringLiteral("students"), QStringLiteral("s9"),
                                  Json{{"class_id", "c9"}, {"name", "남의 학생"}, {"number", 1}});
    struct Case {
        const char *name;
        QString studentId;
        QStringList kinds;
        const char *code;
    };
    // The student cases send no kinds, which is valid for a live student, and the kind cases name
    // the live s1. Each request thus has one reason to be turned down.
    const Case cases[] = {
        {"unknown student", QStringLiteral("nobody"), {}, "student_invalid"},
        {"another account's student", QStringLiteral("s9"), {}, "student_invalid"},
        {"kind not offered", QStringLiteral("s1"), {QStringLiteral("counsel_unknown")}, "validation_error"},
        {"no kind at all", QStringLiteral("s1"), {QStringLiteral("observation"), QStringLiteral("memo")}, "validation_error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            create(c.kinds, c.studentId);
            // Reached only when the request went through. It is recorded without leaving the loop,
            // so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ApiException &error) {
            EXPECT_EQ(error.statusCode(), 422);
            EXPECT_EQ(error.code(), QString::fromLatin1(c.code));
        }
    }
    // A refused request must leave no waiting output behind, as no job would ever finish it.
    EXPECT_TRUE(state->outputs().outputsOf(userId).isEmpty());
}

// Runs three reports over the same evidence, narrowed by kind, unrestricted, and for a kind
// without evidence, to show which filter keeps each item out.
TEST_F(ComplaintReportDevServiceTest, AJobWritesFromReviewedEvidenceOfThePeriodAndKinds)
{
    // Of these four only e1 passes every filter for a report on calls in March: e2 has another
    // kind, e3 falls on 1 April at 00:30 in Korea, and e4 is pending.
    evidence("e1", "parent_call", "2025-03-10T01:00:00Z");
    evidence("e2", "observation", "2025-03-05T01:00:00Z");
    evidence("e3", "parent_call", "2025-03-31T15:30:00Z"); // 1 April in Korea
    evidence("e4", "parent_call", "2025-03-12T01:00:00Z", "pending");

    // Kept to the calls: one item in the period.
    const OutputCreationDto calls = create({QStringLiteral("parent_call")});
    // Taken before the first poll, this is the output as the request made it: typed, waiting, and
    // holding the period and kinds its job will work from.
    const Json waiting = *state->outputs().output(userId, calls.outputId);
    EXPECT_EQ(waiting["type"], "complaint_report");
    EXPECT_EQ(waiting["status"], "generating");
    EXPECT_EQ(waiting["params"], (Json{{"from", "2025-03-01"}, {"to", "2025-03-31"}, {"record_kinds", {"parent_call"}}}));
    EXPECT_EQ(polls(calls.jobId), (QStringList{"queued/", "running/", "succeeded/"}));
    const OutputDto made = runCoro(client().fetchOutput(calls.outputId));
    EXPECT_EQ(made.status, QStringLiteral("ready"));
    // Asserted before the sentence is indexed. One sentence means that the kind, the Korean date
    // and the review state were all applied.
    ASSERT_EQ(made.sentences.size(), 1);
    EXPECT_EQ(made.sentences[0].evidenceIds, QStringList{"e1"});
    EXPECT_EQ(made.sentences[0].evidenceLabels, QStringList{"E1"});
    // Read again from the state, since the copy taken earlier was made before the job wrote the
    // snapshot and the provenance.
    const Json stored = *state->outputs().output(userId, calls.outputId);
    EXPECT_EQ(stored["snapshot"]["table"][0]["label"], "E1");
    EXPECT_EQ(stored["snapshot"]["table"][0]["record_kind"], "parent_call");
    EXPECT_EQ(stored["provenance"]["prompt_version"], 1);
    // The provenance lists only the evidence used, not the items that were filtered out.
    EXPECT_EQ(stored["provenance"]["evidence_ids"], Json::array({"e1"}));

    // Every kind: both reviewed items, oldest first.
    const OutputCreationDto all = create({});
    polls(all.jobId);
    const OutputDto both = runCoro(client().fetchOutput(all.outputId));
    // Lifting the limit on kinds adds e2 but neither e3 nor e4. It comes first because 5 March
    // precedes 10 March, although it was written second.
    ASSERT_EQ(both.sentences.size(), 2);
    EXPECT_EQ(both.sentences[0].evidenceIds, QStringList{"e2"});
    EXPECT_EQ(both.sentences[1].evidenceIds, QStringList{"e1"});

    // No reviewed evidence of the kind: the job fails and so does the report.
    const OutputCreationDto none = create({QStringLiteral("document")});
    // The kind itself is accepted by the request; only the job finds that no record of it exists,
    // so the failure shows at the third poll.
    EXPECT_EQ(polls(none.jobId), (QStringList{"queued/", "running/", "failed/no_reviewed_evidence"}));
    const QList<OutputSummaryDto> listed = runCoro(client().fetchComplaintReports(QStringLiteral("s1")));
    // The failed report is listed beside the two that succeeded.
    ASSERT_EQ(listed.size(), 3);
    // Found by id, so the test does not depend on the order of the list.
    const auto failed = std::find_if(listed.begin(), listed.end(),
                                     [&](const OutputSummaryDto &summary) { return summary.id == none.outputId; });
    // Stops before the end iterator would be dereferenced.
    ASSERT_NE(failed, listed.end());
    EXPECT_EQ(failed->status, QStringLiteral("failed"));
    EXPECT_EQ(failed->errorCode, QStringLiteral("no_reviewed_evidence"));
}

} // namespace
} // namespace norvash
