/*
 * Checks that the repository set's operations on counselling sessions move several tables
 * together: creating a session with its record and student link, confirming it, updating it from
 * the recording pipeline, and deleting a student. The tests call the operation on the inherited
 * `set`, then read the stored rows back through `row`, `raw` or `all`. They share the fixture's
 * clock, its generated ids, its count of change signals in `mutations`, and its statement counter,
 * which can also make a chosen statement fail. A test that has prepared rows therefore sets
 * `mutations` back to 0 before the call it measures.
 */
#include "MirrorFixture.h"

#include <gmock/gmock.h>

namespace norvash {
namespace {

using test::failureOf;
using test::MirrorTest;
using test::runCoro;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

const QString kSessionOperationsSessions = QStringLiteral("sessions");
const QString kSessionOperationsRecords = QStringLiteral("records");
const QString kLinks = QStringLiteral("record_students");

// Adds builders and lookups for sessions to the mirror fixture. The students s1 and s2 and the
// class c1, which the tests use without creating them, come from the base class.
class SessionOperationsTest : public MirrorTest {
protected:
    // Builds a session in memory; nothing is stored until a test hands it to the set. The defaults
    // describe a draft about s1, so a test names a student or status where those matter.
    SessionEntity session(const QString &id, std::optional<QString> student = QStringLiteral("s1"),
                          CounselSessionStatus status = CounselSessionStatus::draftReady)
    {
        SessionEntity value;
        value.id = id;
        value.studentId = std::move(student);
        value.source = CounselSource::voice;
        value.status = status;
        // Taken from the fixture's clock. The rollback test below clears this value to make the
        // database refuse the row.
        value.occurredAt = clock.now();
        value.academicYear = 2025;
        value.topics = {CounselTopic::peer, CounselTopic::academic};
        return value;
    }

    QStringList liveIds(const QString &table)
    {
        QStringList ids;
        for (const auto &row : runCoro(set->all(table)))
            ids.append(row.id);
        return ids;
    }

    QString linkOf(const QString &record, const QString &student)
    {
        for (const auto &row : runCoro(set->all(kLinks, true))) {
            if (row.payload.value(QStringLiteral("record_id")).text() == record
                && row.payload.value(QStringLiteral("student_id")).text() == student)
                return row.id;
        }
        return {};
    }
};

TEST_F(SessionOperationsTest, CreatingASessionWritesItsRecordAndLinkOnce)
{
    // The record id r1 is supplied by the caller here. The later call for v2 leaves it out and
    // gets a generated one.
    const QString recordId = runCoro(set->createAudioSession(session(QStringLiteral("v1")), RecordCaptureSource::recording,
                                                             true, RecordKind::counselStudent, QStringLiteral("r1")));
    EXPECT_EQ(recordId, QStringLiteral("r1"));
    // Three rows are written, in records, record_students and sessions, but they are announced as
    // one change.
    EXPECT_EQ(mutations, 1);
    const auto record = *row(kSessionOperationsRecords, QStringLiteral("r1"));
    EXPECT_EQ(record.payload.value(QStringLiteral("kind")), MirrorValue(QStringLiteral("counsel_student")));
    EXPECT_EQ(record.payload.value(QStringLiteral("review_state")), MirrorValue(QStringLiteral("draft")));
    EXPECT_EQ(record.payload.value(QStringLiteral("primary_student_id")), MirrorValue(QStringLiteral("s1")));
    const auto links = runCoro(set->all(kLinks));
    ASSERT_EQ(links.size(), 1);
    // The record came with its own id, so the link takes the first generated one.
    EXPECT_EQ(links.first().id, QStringLiteral("uuid-1"));
    EXPECT_EQ(links.first().payload.value(QStringLiteral("role")), MirrorValue(QStringLiteral("primary")));
    const auto stored = *row(kSessionOperationsSessions, QStringLiteral("v1"));
    // The topics keep the order given in the entity, peer before academic, and are stored under
    // their wire names.
    EXPECT_EQ(stored.payload.value(QStringLiteral("topics")),
              MirrorValue(QStringList{QStringLiteral("peer"), QStringLiteral("academic")}));
    EXPECT_EQ(stored.payload.value(QStringLiteral("status")), MirrorValue(QStringLiteral("draft_ready")));
    EXPECT_FALSE(stored.needsStudent);

    // Again with the same session id: nothing written, the first record id.
    const int before = statementCount;
    // A different record id is offered for the known session v1. The id already stored with the
    // session wins, so a repeated call, say after a retry, cannot leave a second record behind.
    EXPECT_EQ(runCoro(set->createCounselSession(session(QStringLiteral("v1")), RecordCaptureSource::typed, true,
                                                QStringLiteral("other"))),
              QStringLiteral("r1"));
    EXPECT_EQ(statementCount - before, 3); // BEGIN, the session read, COMMIT
    EXPECT_EQ(mutations, 1);
    EXPECT_FALSE(row(kSessionOperationsRecords, QStringLiteral("other")).has_value());

    // Without a student: no link, the session needs one; confirmed: reviewed.
    const QString second = runCoro(set->createCounselSession(
        session(QStringLiteral("v2"), std::nullopt, CounselSessionStatus::confirmed), RecordCaptureSource::typed));
    // The record had no id this time and takes the next generated one. That it is uuid-2 also
    // shows that the repeated call above used up none.
    EXPECT_EQ(second, QStringLiteral("uuid-2"));
    // The student decides the kind and the session's status decides the review state: no student
    // gives counsel_unknown, and a session created as confirmed gives reviewed where v1's draft
    // gave draft.
    EXPECT_EQ(row(kSessionOperationsRecords, second)->payload.value(QStringLiteral("kind")), MirrorValue(QStringLiteral("counsel_unknown")));
    EXPECT_EQ(row(kSessionOperationsRecords, second)->payload.value(QStringLiteral("review_state")), MirrorValue(QStringLiteral("reviewed")));
    EXPECT_TRUE(row(kSessionOperationsSessions, QStringLiteral("v2"))->needsStudent);
    // Still the link of v1, because a session without a student adds none.
    EXPECT_EQ(runCoro(set->all(kLinks)).size(), 1);
}

// Fails the last write of the creation, when the record and the link have already been written, to
// show that one transaction covers all three. BEGIN and the session read are two statements and
// each row takes three, so the session's upsert is number 2 + 3 * 3 = 11. A statement added to the
// creation moves this number.
TEST_F(SessionOperationsTest, AFailedSessionInsertLeavesNoRecordAndNoLink)
{
    // BEGIN, session read; record: read, marker, upsert; link: read, marker,
    // upsert; session: read, marker, upsert <- fails.
    failStatementAfter(11);
    EXPECT_TRUE(failureOf(set->createCounselSession(session(QStringLiteral("v1")), RecordCaptureSource::typed)));
    // Switches the failure off before the checks, whose reads are statements too.
    failAtStatement = 0;
    EXPECT_TRUE(runCoro(set->all(kSessionOperationsRecords, true)).isEmpty());
    EXPECT_TRUE(runCoro(set->all(kLinks, true)).isEmpty());
    EXPECT_TRUE(runCoro(set->all(kSessionOperationsSessions, true)).isEmpty());
    // The signal belongs to the committed transaction, so a rolled back creation announces
    // nothing.
    EXPECT_EQ(mutations, 0);

    // A session value without its time fails in the database.
    SessionEntity broken = session(QStringLiteral("v2"));
    // An injected failure could differ from a real one, so the same rollback is checked with a row
    // the database itself rejects.
    broken.occurredAt = QDateTime();
    EXPECT_TRUE(failureOf(set->createCounselSession(broken, RecordCaptureSource::typed)));
    EXPECT_TRUE(runCoro(set->all(kSessionOperationsRecords, true)).isEmpty());
}

TEST_F(SessionOperationsTest, ConfirmingKeepsAnEarlierTimeAndReviewsTheRecord)
{
    runCoro(set->createCounselSession(session(QStringLiteral("v1")), RecordCaptureSource::recording, true,
                                      QStringLiteral("r1")));
    // Set directly in the table, since creation was given no format. The first confirmation passes
    // none either and has to leave this one in place.
    exec("UPDATE sessions SET format_key = 'basic' WHERE id = 'v1'");
    // Kept for the end of the test, where the second confirmation must not have replaced it.
    const QDateTime first = clock.now();
    mutations = 0;
    runCoro(set->confirmSession(QStringLiteral("v1"), first, QStringLiteral("최종")));
    auto confirmed = *row(kSessionOperationsSessions, QStringLiteral("v1"));
    EXPECT_EQ(confirmed.payload.value(QStringLiteral("status")), MirrorValue(QStringLiteral("confirmed")));
    EXPECT_EQ(confirmed.payload.value(QStringLiteral("format_key")), MirrorValue(QStringLiteral("basic")));
    EXPECT_TRUE(confirmed.pendingConfirmation);
    EXPECT_EQ(row(kSessionOperationsRecords, QStringLiteral("r1"))->payload.value(QStringLiteral("review_state")),
              MirrorValue(QStringLiteral("reviewed")));
    // The session and its record are announced separately here, unlike in creation, where one
    // signal covers the three rows.
    EXPECT_EQ(mutations, 2);

    // Without this step both confirmations would carry the same time, and an overwritten
    // confirmed_at would go unnoticed.
    clock.advance(std::chrono::hours(1));
    runCoro(set->confirmSession(QStringLiteral("v1"), clock.now(), QStringLiteral("다시"), QStringLiteral("short")));
    confirmed = *row(kSessionOperationsSessions, QStringLiteral("v1"));
    EXPECT_EQ(confirmed.payload.value(QStringLiteral("confirmed_at")), MirrorValue(first));
    // The two fields follow different rules on a repeated confirmation: the first time is kept,
    // while a format that is given replaces the stored one.
    EXPECT_EQ(confirmed.payload.value(QStringLiteral("format_key")), MirrorValue(QStringLiteral("short")));
}

// The pipeline mirrors what the service has already done, so its statements must not look like
// local edits. A raised mutation revision would mark the row as waiting for a push.
TEST_F(SessionOperationsTest, PipelineStatementsLeaveRevisionsAndSignalsAlone)
{
    runCoro(set->createCounselSession(session(QStringLiteral("v1")), RecordCaptureSource::recording));
    // Set by hand so that the draft's arrival below has a flag to clear.
    exec("UPDATE sessions SET pending_confirmation = 1 WHERE id = 'v1'");
    mutations = 0;
    const auto before = *row(kSessionOperationsSessions, QStringLiteral("v1"));

    clock.advance(std::chrono::seconds(10));
    runCoro(set->markPipelineTranscribing(QStringLiteral("v1")));
    EXPECT_EQ(row(kSessionOperationsSessions, QStringLiteral("v1"))->payload.value(QStringLiteral("status")),
              MirrorValue(QStringLiteral("transcribing")));
    runCoro(set->markPipelineFailed(QStringLiteral("v1")));
    const auto failed = *row(kSessionOperationsSessions, QStringLiteral("v1"));
    EXPECT_EQ(failed.localUpdatedAt, clock.now());
    // The row is already failed, so marking it again must write nothing. The clock is now 10
    // seconds past the first failure, and a second write would show in localUpdatedAt.
    clock.advance(std::chrono::seconds(10));
    runCoro(set->markPipelineFailed(QStringLiteral("v1")));
    EXPECT_EQ(row(kSessionOperationsSessions, QStringLiteral("v1"))->localUpdatedAt, failed.localUpdatedAt);

    runCoro(set->hydratePipelineDraft(QStringLiteral("초안 장소(미상)"), QStringLiteral("basic"), QStringLiteral("v1"),
                                      QStringLiteral("draft_ready"), std::nullopt));
    const auto hydrated = *row(kSessionOperationsSessions, QStringLiteral("v1"));
    // The trailing place marker with an unknown value is cut from the draft before it is stored,
    // leaving the first word alone.
    EXPECT_EQ(raw(kSessionOperationsSessions, QStringLiteral("v1"), QStringLiteral("draft_text")).toString(), QStringLiteral("초안"));
    // Absent topics are stored as SQL NULL, which is distinct from an empty JSON list. The second
    // call gives a list and it is kept as JSON text.
    EXPECT_FALSE(raw(kSessionOperationsSessions, QStringLiteral("v1"), QStringLiteral("suggested_topics")).isValid());
    EXPECT_FALSE(hydrated.pendingConfirmation);
    EXPECT_EQ(hydrated.mutationRevision, before.mutationRevision);
    runCoro(set->hydratePipelineDraft(QStringLiteral("초안"), QStringLiteral("basic"), QStringLiteral("v1"),
                                      QStringLiteral("draft_ready"), QStringList{QStringLiteral("peer")}));
    EXPECT_EQ(raw(kSessionOperationsSessions, QStringLiteral("v1"), QStringLiteral("suggested_topics")).toString(), QStringLiteral(R"(["peer"])"));
    EXPECT_EQ(row(kSessionOperationsSessions, QStringLiteral("v1"))->mutationRevision, before.mutationRevision);
    // Covers the five pipeline calls above, the repeated failure included.
    EXPECT_EQ(mutations, 0);
}

// Sets up one record for each relation a student can have to it, deletes s1, and then compares the
// rows with a table of what must be gone and what must stay.
TEST_F(SessionOperationsTest, DeletingAStudentTakesOnlyWhatIsTheirs)
{
    // The link id is made from both ends, so the link between rs and s1 is l-rs-s1. The
    // expectations below refer to links by these ids.
    auto link = [this](const QString &record, const QString &student, const QString &role) {
        runCoro(set->put(kLinks,
                         {{QStringLiteral("record_id"), record}, {QStringLiteral("student_id"), student},
                          {QStringLiteral("role"), role}, {QStringLiteral("link_source"), QStringLiteral("teacher")}},
                         QString(u"l-" + record + u'-' + student), false));
    };
    // rs: s1 alone; rp: primary s1, shared with s2 (mentioned); ro: primary s2,
    // s1 mentioned; v1's record rv: primary s2 with a link of s2 only.
    addRecord(QStringLiteral("rs"), QStringLiteral("s1"));
    link(QStringLiteral("rs"), QStringLiteral("s1"), QStringLiteral("primary"));
    addRecord(QStringLiteral("rp"), QStringLiteral("s1"));
    link(QStringLiteral("rp"), QStringLiteral("s1"), QStringLiteral("primary"));
    link(QStringLiteral("rp"), QStringLiteral("s2"), QStringLiteral("mentioned"));
    addRecord(QStringLiteral("ro"), QStringLiteral("s2"));
    link(QStringLiteral("ro"), QStringLiteral("s2"), QStringLiteral("primary"));
    link(QStringLiteral("ro"), QStringLiteral("s1"), QStringLiteral("mentioned"));
    addRecord(QStringLiteral("rv"), QStringLiteral("s2"));
    link(QStringLiteral("rv"), QStringLiteral("s2"), QStringLiteral("primary"));
    addSession(QStringLiteral("v1"), QStringLiteral("rv"));
    // A memo belongs to no student and must survive. The attendance row of s2 further down is the
    // same kind of control.
    runCoro(set->memos().put({QStringLiteral("m1"), clock.now(), QStringLiteral("메모")}));
    runCoro(set->promises().put({QStringLiteral("p1"), std::nullopt, QStringLiteral("s1"), QStringLiteral("약속")}));
    runCoro(set->attendance().put({QStringLiteral("a1"), QStringLiteral("s1"), clock.now(), AttendanceKind::late, std::nullopt}));
    runCoro(set->attendance().put({QStringLiteral("a2"), QStringLiteral("s2"), clock.now(), AttendanceKind::late, std::nullopt}));
    // Read before the deletion, so that the exact number of writes to the shared record can be
    // checked afterwards.
    const qint64 rpRevision = row(kSessionOperationsRecords, QStringLiteral("rp"))->mutationRevision;
    mutations = 0;

    // Moves time past the setup, so a deletedAt equal to the clock can come from this deletion
    // alone.
    clock.advance(std::chrono::minutes(1));
    runCoro(set->deleteStudentWithData(QStringLiteral("s1")));
    EXPECT_EQ(mutations, 1);

    struct Expectation {
        QString table;
        QString id;
        bool deleted;
    };
    // The record rv goes although its primary student and its one link are s2, because the session
    // v1 attached to it is about s1. Its link to s2 goes with it, whereas links of s2 on the
    // merely shared records stay.
    const Expectation expectations[] = {
        {kSessionOperationsRecords, "rs", true},      {kLinks, "l-rs-s1", true},           // sole student
        {kSessionOperationsRecords, "rp", false},     {kLinks, "l-rp-s1", true},  {kLinks, "l-rp-s2", false}, // shared, s1 primary
        {kSessionOperationsRecords, "ro", false},     {kLinks, "l-ro-s1", true},  {kLinks, "l-ro-s2", false}, // shared, s2 primary
        {kSessionOperationsRecords, "rv", true},      {kLinks, "l-rv-s2", true},  {kSessionOperationsSessions, "v1", true},    // the student's session
        {QStringLiteral("promises"), "p1", true}, {QStringLiteral("attendance"), "a1", true},
        {QStringLiteral("attendance"), "a2", false}, {QStringLiteral("memos"), "m1", false},
        {QStringLiteral("students"), "s1", true}, {QStringLiteral("students"), "s2", false},
        {QStringLiteral("classes"), "c1", false},
    };
    for (const Expectation &e : expectations) {
        SCOPED_TRACE(QString(e.table + u':' + e.id).toStdString());
        const auto read = row(e.table, e.id);
        // Deleted rows are still found: deletion marks a row with a time and does not remove it,
        // so a missing row is an error in both cases.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->isDeleted(), e.deleted);
        if (e.deleted) {
            EXPECT_EQ(read->deletedAt, clock.now());
        }
    }
    const auto shared = *row(kSessionOperationsRecords, QStringLiteral("rp"));
    // With s1 gone, the remaining student moves up. The record and the link's role have to change
    // together, or they would name different primary students.
    EXPECT_EQ(shared.payload.value(QStringLiteral("primary_student_id")), MirrorValue(QStringLiteral("s2")));
    // Exactly one revision, so the change of primary student is a single write to the record.
    EXPECT_EQ(shared.mutationRevision, rpRevision + 1);
    EXPECT_EQ(row(kLinks, QStringLiteral("l-rp-s2"))->payload.value(QStringLiteral("role")), MirrorValue(QStringLiteral("primary")));
    EXPECT_EQ(row(kSessionOperationsRecords, QStringLiteral("ro"))->payload.value(QStringLiteral("primary_student_id")),
              MirrorValue(QStringLiteral("s2")));
}

} // namespace
} // namespace norvash
