// The development service's behaviour drafts through the program's service
// client: a batch request and its refusals, each draft's job from "queued"
// to its end with the output it leaves, and the NEIS rows of a period.
#include "DevServiceTeacherFixture.h"

#include "api/ApiClient.h"
#include "api/ApiException.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

// Rows go straight into the service's state under the signed-in user's id, while drafts are asked
// for through the client. A test can therefore compare what the API answers with what the service
// has stored.
class BehaviorDraftDevServiceTest : public test::DevServiceTeacherFixture {
protected:
    // 01:00 UTC on 15 May is 10:00 in Korea, so both zones agree on today's date, and the day lies
    // inside the default period of create().
    BehaviorDraftDevServiceTest() : DevServiceTeacherFixture(QDateTime(QDate(2025, 5, 15), QTime(1, 0), Qt::UTC)) { }
    void SetUp() override
    {
        DevServiceTeacherFixture::SetUp();
        // A failed ASSERT in the base set-up returns from that method only, not from this one.
        // Without this check the scope of a session that never signed in could be dereferenced.
        if (!HasFatalFailure())
            userId = instance->session->scope()->userId();
    }

    ApiClient &client() { return *instance->client; }
    // Passing no number stores an explicit JSON null, the case the NEIS test needs for a student
    // who has none.
    void student(const char *id, std::optional<int> number, const char *name)
    {
        state->sync().writeServiceRow(userId, QStringLiteral("students"), QString::fromLatin1(id),
                                      Json{{"class_id", "c1"}, {"name", name}, {"number", number ? Json(*number) : Json(nullptr)}});
    }
    // The item names a record "r-<id>" but no such record row is written, so tests using this
    // helper draft from evidence alone. The content ends in the id, which lets an expected
    // sentence be traced back to its item.
    void evidence(const QString &id, const char *studentId, const char *at, const char *review = "reviewed")
    {
        state->sync().writeServiceRow(userId, QStringLiteral("evidence_items"), id,
                                      Json{{"record_id", QString(QStringLiteral("r-") + id).toStdString()}, {"student_id", studentId},
                                           {"domain", "peer"}, {"valence", "strength"},
                                           {"content", QString(QStringLiteral("근거 ") + id).toStdString()}, {"review_state", review},
                                           {"occurred_at", at}});
    }
    // Both days are sent as the start of the day in local time, yet the stored params are expected
    // to be plain dates, "2025-03-01" and "2025-08-31". The defaults are what the NEIS test uses
    // as its period too.
    QList<OutputBatchItemDto> create(QStringList ids, QDate from = QDate(2025, 3, 1), QDate to = QDate(2025, 8, 31))
    {
        return runCoro(client().createBehaviorDraftBatch(ids, from.startOfDay(), to.startOfDay(), QStringLiteral("1학기")));
    }
    // An accepted batch gives nullopt, so the caller must check before reading the refusal. Only
    // ApiException is turned into a value; another exception leaves the helper and fails the test.
    std::optional<ApiException> refusalOf(QStringList ids)
    {
        try {
            create(std::move(ids));
        } catch (const ApiException &error) {
            return error;
        }
        return std::nullopt;
    }
    // "status/error" of each of the job's next polls.
    QStringList polls(const QString &jobId, int count)
    {
        // Polling is not a mere read here: a job is seen as queued, then running, then ended on
        // successive fetches, with no test moving the clock between them. The number of polls thus
        // decides how far the job has got, and a third one ends it.
        QStringList answers;
        for (int i = 0; i < count; ++i) {
            const JobDto job = runCoro(client().fetchJob(jobId));
            answers.append(job.status + QLatin1Char('/') + job.errorCode.value_or(QString()));
        }
        return answers;
    }

    QString userId;
};

TEST_F(BehaviorDraftDevServiceTest, ABatchNamesOnlyLiveStudentsOfTheAccountWithinTheLimit)
{
    // Eleven live students are one more than a batch may hold. The temporary byte array behind
    // constData() lives until the call returns, which is long enough because student() builds its
    // own string from it.
    for (int i = 1; i <= 11; ++i)
        student(QStringLiteral("s%1").arg(i).toLatin1().constData(), i, "학생");
    QStringList eleven;
    for (int i = 1; i <= 11; ++i)
        eleven.append(QStringLiteral("s%1").arg(i));
    struct Case {
        const char *name;
        QStringList ids;
        const char *code;
    };
    // Each case has one reason to be refused. The first pairs the live s1 with an unknown id,
    // showing that one bad id turns down the whole batch; the second uses live students
    // throughout, so only their number can be at fault.
    const Case cases[] = {
        {"unknown student", {QStringLiteral("s1"), QStringLiteral("nobody")}, "student_invalid"},
        {"more than the batch max", eleven, "batch_too_large"},
        {"no students", {}, "validation_error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ApiException> refusal = refusalOf(c.ids);
        // An accepted batch must stop the test here, since the next lines dereference the refusal.
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->statusCode(), 422);
        EXPECT_EQ(refusal->code(), QString::fromLatin1(c.code));
    }
    // Nothing was made by a refused batch.
    EXPECT_TRUE(state->outputs().outputsOf(userId).isEmpty());

    // Ten at once, in the order sent, each output waiting for its job.
    const QList<OutputBatchItemDto> items = create(eleven.mid(0, 10));
    // The size is asserted first because the loop and the lookups below index into the list.
    ASSERT_EQ(items.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(items[i].studentId, eleven[i]);
    // Read from the service's state before any poll, so this is the output as the request left it.
    const Json made = *state->outputs().output(userId, items[0].outputId);
    EXPECT_EQ(made["status"], "generating");
    EXPECT_EQ(made["params"], (Json{{"from", "2025-03-01"}, {"to", "2025-08-31"}}));
    EXPECT_EQ(made["label"], "1학기");
    // The output carries the student's number along with the id, taken from the row written above
    // for s1.
    EXPECT_EQ(made["student"]["number"], 1);
}

// Follows two jobs of one batch to different ends. s1 has enough reviewed evidence to overflow the
// draft, while s2 has a single item that still awaits review.
TEST_F(BehaviorDraftDevServiceTest, AJobWritesFromTheReviewedEvidenceOfThePeriodOrFails)
{
    student("s1", 1, "김하늘");
    student("s2", 2, "이도윤");
    // Six reviewed items of s1 in the period, one before it and one awaiting review.
    const char *times[] = {"2025-06-01T01:00:00Z", "2025-03-01T00:00:00Z", "2025-04-01T01:00:00Z",
                           "2025-05-01T01:00:00Z", "2025-07-01T01:00:00Z", "2025-08-31T14:00:00Z"};
    // The index gives the id but not the order in time: sorted by date the items run e1, e2, e3,
    // e0, e4, e5. The last, 31 August 14:00 UTC, is 23:00 in Korea and so still within the period;
    // it is left out of the draft only because five come before it.
    for (int i = 0; i < 6; ++i)
        evidence(QStringLiteral("e%1").arg(i), "s1", times[i]);
    // 14:00 UTC on 28 February is 23:00 in Korea, one hour short of the period's first day.
    evidence(QStringLiteral("before"), "s1", "2025-02-28T14:00:00Z");
    evidence(QStringLiteral("pending"), "s1", "2025-04-02T01:00:00Z", "pending");
    // The only item of s2 falls in the period but is pending, which is what makes the second job
    // fail rather than write an empty draft.
    evidence(QStringLiteral("other"), "s2", "2025-04-02T01:00:00Z", "pending");

    const QList<OutputBatchItemDto> items = create({QStringLiteral("s1"), QStringLiteral("s2")});
    ASSERT_EQ(items.size(), 2);
    // Two polls stop the job at running, so the next line can show that the output does not become
    // ready before its job ends.
    EXPECT_EQ(polls(items[0].jobId, 2), (QStringList{QStringLiteral("queued/"), QStringLiteral("running/")}));
    EXPECT_EQ((*state->outputs().output(userId, items[0].outputId))["status"], "generating");
    // The third poll ends the job and the fourth repeats the answer: an ended job stays as it is.
    EXPECT_EQ(polls(items[0].jobId, 2), (QStringList{QStringLiteral("succeeded/"), QStringLiteral("succeeded/")}));
    // The second job begins at queued although the first has already ended, so polling one job
    // does not advance the other.
    EXPECT_EQ(polls(items[1].jobId, 4),
              (QStringList{QStringLiteral("queued/"), QStringLiteral("running/"),
                           QStringLiteral("failed/no_reviewed_evidence"), QStringLiteral("failed/no_reviewed_evidence")}));

    // Five sentences, oldest first, each citing its item; the day counts in Korean time.
    const OutputDto ready = runCoro(client().fetchOutput(items[0].outputId));
    EXPECT_EQ(ready.status, QStringLiteral("ready"));
    QStringList texts;
    // Text, evidence ids and labels are joined into one string per sentence, so a single
    // comparison checks all three and their order.
    for (const OutputSentenceDto &sentence : ready.sentences)
        texts.append(sentence.text + QLatin1Char('@') + sentence.evidenceIds.join(QLatin1Char(',')) + QLatin1Char('@')
                     + sentence.evidenceLabels.join(QLatin1Char(',')));
    // Labels are numbered by place in the draft and not by id: e0, dated 1 June, comes fourth and
    // gets E4. Each text is the item's content with a full stop added.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("근거 e1.@e1@E1"), QStringLiteral("근거 e2.@e2@E2"),
                                  QStringLiteral("근거 e3.@e3@E3"), QStringLiteral("근거 e0.@e0@E4"),
                                  QStringLiteral("근거 e4.@e4@E5")}));
    // The labels are explained by the snapshot's evidence table, which the editor's evidence view reads.
    ASSERT_TRUE(ready.snapshot);
    QStringList rows;
    // The table holds just the five cited items, in the order of their labels, so neither e5 nor
    // the pending item appears in it.
    for (const OutputEvidenceRowDto &row : ready.snapshot->table)
        rows.append(row.label + QLatin1Char(' ') + row.date + QLatin1Char(' ') + row.content);
    EXPECT_EQ(rows, (QStringList{QStringLiteral("E1 2025-03-01 근거 e1"), QStringLiteral("E2 2025-04-01 근거 e2"),
                                 QStringLiteral("E3 2025-05-01 근거 e3"), QStringLiteral("E4 2025-06-01 근거 e0"),
                                 QStringLiteral("E5 2025-07-01 근거 e4")}));
    // Filtering by s2 leaves one output. A failed draft is still listed, and it carries the error
    // code of its job.
    const QList<OutputSummaryDto> listed = runCoro(client().fetchOutputs(OutputListFilter{QStringLiteral("s2"), std::nullopt}));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].status, QStringLiteral("failed"));
    EXPECT_EQ(listed[0].errorCode, QStringLiteral("no_reviewed_evidence"));
}

// The time of the evidence cannot settle the order when the items come from one record, so the
// place of each quote in the record's body must.
TEST_F(BehaviorDraftDevServiceTest, SentencesOfOneRecordKeepTheRecordsOrder)
{
    student("s1", 1, "김하늘");
    state->sync().writeServiceRow(userId, QStringLiteral("records"), QStringLiteral("r1"),
                                  Json{{"kind", "observation"}, {"body", "모둠 활동을 도움. 청소를 끝까지 함. 질문에 답함."},
                                       {"occurred_at", "2025-04-01T01:00:00Z"}});
    // Extracted at one moment; their ids sort against the body's order.
    const char *quotes[][2] = {{"a", "질문에 답함."}, {"b", "청소를 끝까지 함."}, {"c", "모둠 활동을 도움."}};
    for (const auto &[id, quote] : quotes)
        state->sync().writeServiceRow(userId, QStringLiteral("evidence_items"), QString::fromLatin1(id),
                                      Json{{"record_id", "r1"}, {"student_id", "s1"}, {"valence", "strength"},
                                           {"content", quote}, {"quote", quote}, {"review_state", "reviewed"},
                                           {"occurred_at", "2025-04-01T01:00:00Z"}});

    const QList<OutputBatchItemDto> items = create({QStringLiteral("s1")});
    ASSERT_EQ(items.size(), 1);
    // Only the effect of the polls matters: the third one ends the job, and the output is ready to
    // be fetched.
    polls(items[0].jobId, 3);
    const OutputDto ready = runCoro(client().fetchOutput(items[0].outputId));
    QStringList ids;
    for (const OutputSentenceDto &sentence : ready.sentences)
        ids.append(sentence.evidenceIds.join(QLatin1Char(',')));
    EXPECT_EQ(ids, (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
    ASSERT_TRUE(ready.snapshot);
    ASSERT_EQ(ready.snapshot->table.size(), 3);
    // The row's kind comes from the record written above, as the evidence items name the record
    // but hold no kind.
    EXPECT_EQ(ready.snapshot->table[0].recordKind, QStringLiteral("observation"));
}

TEST_F(BehaviorDraftDevServiceTest, NeisRowsTakeTheLatestConfirmedDraftOfThePeriod)
{
    // Written in reverse on purpose: the rows must come back as s1, s2, s3, with the numberless
    // student last, and not in the order of writing.
    student("s3", std::nullopt, "번호없음");
    student("s2", 2, "이도윤");
    student("s1", 1, "김하늘");
    // Puts a finished output directly into the state, with no job behind it, so its status and
    // times can be chosen freely. The params default to the period asked for below.
    const auto output = [this](const char *id, const char *studentId, const char *status, const char *updated,
                               const char *text, Json params = Json{{"from", "2025-03-01"}, {"to", "2025-08-31"}}) {
        state->outputs().addOutput(userId, Json{{"id", id}, {"type", "behavior_draft"}, {"status", status},
                                                {"student", Json{{"id", studentId}, {"name", "x"}}},
                                                {"params", std::move(params)}, {"created_at", updated}, {"updated_at", updated},
                                                {"sentences", Json::array({Json{{"id", "a"}, {"text", text}}})}});
    };
    // s1 has two confirmed drafts and a later one that is only ready. The confirmed draft of May
    // must win: over April because it is newer, and over June because confirmation counts before
    // date.
    output("old-confirmed", "s1", "confirmed", "2025-04-01T00:00:00Z", "예전 글.");
    output("new-confirmed", "s1", "confirmed", "2025-05-01T00:00:00Z", "새 글.");
    output("newer-ready", "s1", "ready", "2025-06-01T00:00:00Z", "초안 글.");
    output("ready", "s2", "ready", "2025-05-01T00:00:00Z", "둘째 초안.");
    // This confirmed draft starts one day later than the period asked for. Overlapping is not
    // enough, the period must match, and as the other output of s3 has failed, the student is left
    // with nothing.
    output("other-period", "s3", "confirmed", "2025-05-01T00:00:00Z", "다른 기간.", Json{{"from", "2025-03-02"}, {"to", "2025-08-31"}});
    output("failed", "s3", "failed", "2025-05-01T00:00:00Z", "");

    const QList<NeisOutputRowDto> rows =
        runCoro(client().fetchNeisOutputs(QDate(2025, 3, 1).startOfDay(), QDate(2025, 8, 31).startOfDay()));
    QStringList shown;
    // Absent optionals are shown as "-", so a missing value and an empty text remain distinct in
    // the comparison.
    for (const NeisOutputRowDto &row : rows)
        shown.append(QStringList{row.student.id, row.student.number ? QString::number(*row.student.number) : QStringLiteral("-"),
                                 row.status, row.outputId.value_or(QStringLiteral("-")), row.text.value_or(QStringLiteral("-")),
                                 row.byteCount ? QString::number(*row.byteCount) : QStringLiteral("-"),
                                 QString::number(row.limitBytes)}
                         .join(QLatin1Char('|')));
    // The row of s2 reports status draft and withholds the text, yet it gives the byte count of
    // that text. The expected counts come from the service's own function, so this checks which
    // text was counted and not how counting works. s3 keeps its row and the limit even with no
    // output.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("s1|1|confirmed|new-confirmed|새 글.|%1|1500")
                                      .arg(fake::DevOutputState::neisByteCount(QStringLiteral("새 글."))),
                                  QStringLiteral("s2|2|draft|ready|-|%1|1500")
                                      .arg(fake::DevOutputState::neisByteCount(QStringLiteral("둘째 초안."))),
                                  QStringLiteral("s3|-|none|-|-|-|1500")}));
}

} // namespace
} // namespace norvash
