/*
 * Runs the read side of the record store against a real database and checks the lists, details,
 * searches and statistics it returns. Tests write rows with raw SQL through the fixture, ask
 * RecordQueries for a result, and compare ids in order, since sort order is part of what is
 * promised. A statement observer collects the SQL and bound values that RecordQueries issues, so a
 * test can also check which search path ran and how the work was batched. That list keeps growing
 * until it is cleared, so tests that look at its first entry clear it just before the query in
 * question.
 */
#include "core/Errors.h"
#include "data/RecordQueries.h"
#include "DatabaseFixture.h"
#include "RecordTablesFixture.h"

#include <QTimeZone>

#include <gmock/gmock.h>

namespace norvash {
namespace {

using test::runCoro;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Whole seconds of 2026-03-02 09:00 in Seoul; records are placed around it.
const qint64 kBase = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::LocalTime).toSecsSinceEpoch();

// One statement as the observer on RecordQueries reported it. Both members are copies, so a
// Statement taken out of the list stays usable after the list is cleared. The values stand in the
// order of the placeholders in the SQL.
struct Statement {
    QString sql;
    QVariantList values;
};

// Wraps a plain bool in a coroutine that finishes without waiting. The value is a by-value
// parameter and so lives in the coroutine's own frame, which means the lambda that calls this in
// setFts need not outlive the returned task.
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

// Keeps the order and any duplicates of the list, so comparing the result checks sorting and
// single listing as well as which records were found.
QStringList idsOf(const QList<RecordQueryItem> &items)
{
    QStringList ids;
    for (const auto &item : items)
        ids.append(item.id);
    return ids;
}

// The same reduction for promises, again with order and duplicates kept.
QStringList idsOf(const QList<PromiseQueryItem> &items)
{
    QStringList ids;
    for (const auto &item : items)
        ids.append(item.id);
    return ids;
}

// An account with one class and three students (김하나 no. 1, 이두리 no. 2,
// 박세나 no. 3); records and details are added per test through raw inserts.
class RecordQueriesTest : public test::DatabaseTest {
protected:
    // Builds the account first and the query object last. The observer hangs on queries, while
    // exec() talks to db directly, so the raw inserts made by the tests are not what the statement
    // list is meant to show. The lambda appends to a member of this fixture through its captured
    // pointer.
    void SetUp() override
    {
        db = open();
        exec("INSERT INTO classes (id, local_updated_at, academic_year, name) VALUES ('c1', 0, 2025, '3-2')");
        addStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
        addStudent(QStringLiteral("s2"), QStringLiteral("이두리"), 2);
        addStudent(QStringLiteral("s3"), QStringLiteral("박세나"), 3);
        queries = std::make_unique<RecordQueries>(db);
        queries->setStatementObserver([this](const QString &sql, const QVariantList &values) {
            statements.append(Statement{sql, values});
        });
    }

    // Takes the SQL as UTF-8, so Korean text can stand directly in a literal. runCoro waits for
    // the statement, which lets the next line of a test rely on the row being there.
    void exec(const char *sql, QVariantList values = {}) { runCoro(db->runStatement(QString::fromUtf8(sql), values)); }
    // The variant for SQL that is put together at run time, as insert() and softDelete() do for
    // their table names.
    void exec(const QString &sql, QVariantList values = {}) { runCoro(db->runStatement(sql, values)); }

    // Places every student in class c1. The number does not have to be unique: one test adds a
    // second student with number 2 to force the tie that is then broken by name.
    void addStudent(const QString &id, const QString &name, int number)
    {
        exec("INSERT INTO students (id, local_updated_at, class_id, name, number) VALUES (?, 0, 'c1', ?, ?)",
             {id, name, number});
    }

    // A live observation record; `columns` sets or overrides columns.
    void addRecord(const QString &id, qint64 occurredAt = kBase, const QVariantMap &columns = {})
    {
        // Defaults that make a complete, undeleted record. The academic year is a fixed 2025 and
        // is not derived from occurredAt.
        QVariantMap row{{QStringLiteral("id"), id},
                        {QStringLiteral("local_updated_at"), 0},
                        {QStringLiteral("kind"), QStringLiteral("observation")},
                        {QStringLiteral("capture_source"), QStringLiteral("typed")},
                        {QStringLiteral("occurred_at"), occurredAt},
                        {QStringLiteral("academic_year"), 2025},
                        {QStringLiteral("review_state"), QStringLiteral("draft")}};
        // Inserting one map into another replaces the value of a key that both have, so the
        // caller's columns win over the defaults. Passing kind = parent_call replaces observation,
        // while passing deleted_at adds a column the defaults leave out.
        row.insert(columns);
        insert(QStringLiteral("records"), row);
    }

    // Builds the statement from the map itself. QVariantMap returns keys() and values() in the
    // same ascending key order, so column n and placeholder n belong together however the caller
    // wrote the map. A row with kind and id gives "(id, kind) VALUES (?, ?)". Table and column
    // names go into the SQL text because placeholders can stand only for values.
    void insert(const QString &table, const QVariantMap &row)
    {
        QStringList marks;
        // One placeholder for each column. The count has to equal the number of values bound
        // below.
        for (qsizetype i = 0; i < row.size(); ++i)
            marks.append(QStringLiteral("?"));
        exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                 .arg(table, row.keys().join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
             row.values());
    }

    // Adds a live link between a record and a student. The role matters to the order of the linked
    // students: "primary" goes ahead of the default "mentioned", whatever the students' numbers
    // are.
    void link(const QString &id, const QString &recordId, const QString &studentId,
              const QString &role = QStringLiteral("mentioned"))
    {
        insert(QStringLiteral("record_students"), {{QStringLiteral("id"), id},
                                                   {QStringLiteral("local_updated_at"), 0},
                                                   {QStringLiteral("record_id"), recordId},
                                                   {QStringLiteral("student_id"), studentId},
                                                   {QStringLiteral("role"), role},
                                                   {QStringLiteral("link_source"), QStringLiteral("teacher")}});
    }

    // The default is a confirmed voice session. Both defaults count for results: the search reads
    // final_text from confirmed sessions only, and the storage statistics count voice sessions but
    // not text ones.
    void addSession(const QString &id, const QString &recordId, const QVariantMap &columns = {})
    {
        QVariantMap row{{QStringLiteral("id"), id},
                        {QStringLiteral("local_updated_at"), 0},
                        {QStringLiteral("record_id"), recordId},
                        {QStringLiteral("source"), QStringLiteral("voice")},
                        {QStringLiteral("status"), QStringLiteral("confirmed")},
                        {QStringLiteral("occurred_at"), kBase},
                        {QStringLiteral("academic_year"), 2025}};
        // As in addRecord(), the caller's columns replace the defaults, for instance to turn a
        // confirmed session into a draft.
        row.insert(columns);
        insert(QStringLiteral("sessions"), row);
    }

    // Valence and review state are spelled out by each caller because together they decide what an
    // item counts as: a reviewed item marks strength or concern, a pending one only asks for
    // review. Extra columns add a teacher_override or the purged flag. No link between the student
    // and the record is created here, and tests make use of that.
    void addEvidence(const QString &id, const QString &recordId, const QString &studentId, const QString &valence,
                     const QString &reviewState, const QVariantMap &columns = {})
    {
        QVariantMap row{{QStringLiteral("id"), id},
                        {QStringLiteral("local_updated_at"), 0},
                        {QStringLiteral("record_id"), recordId},
                        {QStringLiteral("student_id"), studentId},
                        {QStringLiteral("domain"), QStringLiteral("peer")},
                        {QStringLiteral("valence"), valence},
                        {QStringLiteral("content"), QStringLiteral("친구를 도와줌")},
                        {QStringLiteral("review_state"), reviewState},
                        {QStringLiteral("occurred_at"), kBase}};
        row.insert(columns);
        insert(QStringLiteral("evidence_items"), row);
    }

    // updatedAt is a parameter because a session can have several outbox rows, and the most
    // recently updated one supplies the recording state of the record.
    void addRecordingOutbox(const QString &id, const QString &sessionId, const QString &state, qint64 updatedAt)
    {
        insert(QStringLiteral("recording_outbox_rows"), {{QStringLiteral("id"), id},
                                                         {QStringLiteral("state"), state},
                                                         {QStringLiteral("file_path"), QStringLiteral("/tmp/a.m4a")},
                                                         {QStringLiteral("session_id"), sessionId},
                                                         {QStringLiteral("created_at"), kBase},
                                                         {QStringLiteral("updated_at"), updatedAt}});
    }

    // A photo that waits on this device. Its id may equal that of an attachment, which is how a
    // test describes one original that is both uploaded and still in the outbox. State and size
    // are parameters because the statistics depend on them.
    void addAssetOutbox(const QString &id, const QString &recordId, const QString &state, qint64 bytes)
    {
        insert(QStringLiteral("asset_outbox_rows"),
               {{QStringLiteral("id"), id},
                {QStringLiteral("record_id"), recordId},
                {QStringLiteral("kind"), QStringLiteral("photo")},
                {QStringLiteral("local_path"), QStringLiteral("/tmp/a.jpg")},
                {QStringLiteral("sha256"), QStringLiteral("n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=")},
                {QStringLiteral("size_bytes"), bytes},
                {QStringLiteral("content_type"), QStringLiteral("image/jpeg")},
                {QStringLiteral("original_filename"), QStringLiteral("알림장.jpg")},
                {QStringLiteral("ord"), 0},
                {QStringLiteral("state"), state},
                {QStringLiteral("created_at"), kBase}});
    }

    // An original that has already been stored. The kind is the key under which the storage
    // statistics group it, and the size adds to their total of bytes.
    void addAttachment(const QString &id, const QString &recordId, const QString &kind, qint64 bytes)
    {
        insert(QStringLiteral("attachments"),
               {{QStringLiteral("id"), id},
                {QStringLiteral("local_updated_at"), 0},
                {QStringLiteral("record_id"), recordId},
                {QStringLiteral("kind"), kind},
                {QStringLiteral("content_type"), QStringLiteral("image/jpeg")},
                {QStringLiteral("size_bytes"), bytes},
                {QStringLiteral("sha256"), QStringLiteral("n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=")},
                {QStringLiteral("original_filename"), QStringLiteral("알림장.jpg")},
                {QStringLiteral("ord"), 0},
                {QStringLiteral("status"), QStringLiteral("stored")},
                {QStringLiteral("created_at"), kBase}});
    }

    // Marks the row as deleted and leaves it in the table, along with the rows that refer to it.
    // Queries therefore have to filter on deleted_at for each table they touch: deleting a student
    // here does not remove the student's links.
    void softDelete(const QString &table, const QString &id)
    {
        exec(QStringLiteral("UPDATE %1 SET deleted_at = 1 WHERE id = ?").arg(table), {id});
    }

    // Runs a task that is expected to fail and returns the message of its Exception. Other
    // exception types pass through and fail the test by themselves. A task that succeeds gives a
    // fixed text that contains none of the expected messages, so the caller's substring check
    // fails instead of passing by accident.
    template<typename T>
    QString failureOf(QCoro::Task<T> task)
    {
        try {
            // The task is moved because it is a by-value parameter whose ownership goes on to
            // runCoro.
            runCoro(std::move(task));
        } catch (const Exception &error) {
            return error.message();
        }
        return QStringLiteral("(no failure)");
    }

    // Declared ahead of queries, and members are destroyed in reverse order, so the fixture still
    // holds the database while the query object is being destroyed.
    std::shared_ptr<AppDatabase> db;
    // Created in SetUp() once the class and students exist. Held by pointer because it needs an
    // open database to be built.
    std::unique_ptr<RecordQueries> queries;
    // What the observer has seen since the last clear(), oldest first. For a list query the first
    // entry is the statement that finds the records, and those after it fetch their details.
    QList<Statement> statements;
};

// --- record lists --------------------------------------------------------------

TEST_F(RecordQueriesTest, AllRecordsAreNewestFirstWithTiesByIdAndFilterByKind)
{
    // r-b goes in before r-a with the same time, so the expected r-a, r-b can come only from the
    // tie-break on the id and not from the order of insertion.
    addRecord(QStringLiteral("r-b"), kBase);
    addRecord(QStringLiteral("r-a"), kBase);
    addRecord(QStringLiteral("r-c"), kBase + 60, {{QStringLiteral("kind"), QStringLiteral("parent_call")}});
    addRecord(QStringLiteral("r-old"), kBase - 60, {{QStringLiteral("kind"), QStringLiteral("voice_memo")}});
    // This would be the newest record of all. If deleted rows were not filtered it would show up
    // at the head of the list.
    addRecord(QStringLiteral("r-gone"), kBase + 120);
    softDelete(QStringLiteral("records"), QStringLiteral("r-gone"));

    const QStringList everything{"r-c", "r-a", "r-b", "r-old"};
    EXPECT_EQ(idsOf(runCoro(queries->allRecords())), everything);
    // An empty kind set means no filter, exactly like passing none. Turning it into an empty IN
    // list would match no record at all, and the loop below checks that no statement contains one.
    EXPECT_EQ(idsOf(runCoro(queries->allRecords(RecordQueries::KindSet{}))), everything);
    for (const Statement &statement : statements)
        EXPECT_THAT(statement.sql.toStdString(), Not(HasSubstr("IN ()")));

    statements.clear();
    // voiceMemo is written first here, yet parent_call is expected as the first bound value below.
    // The order of the values does not follow the order in which the caller names the kinds.
    const auto filtered = runCoro(queries->allRecords(RecordQueries::KindSet{RecordKind::voiceMemo, RecordKind::parentCall}));
    EXPECT_EQ(idsOf(filtered), (QStringList{"r-c", "r-old"}));
    // first() must not be called on an empty list, so this has to stop the test rather than merely
    // record a failure.
    ASSERT_FALSE(statements.isEmpty());
    EXPECT_THAT(statements.first().sql.toStdString(), HasSubstr("AND r.kind IN (?, ?)"));
    EXPECT_EQ(statements.first().values, (QVariantList{QStringLiteral("parent_call"), QStringLiteral("voice_memo")}));
    EXPECT_EQ(filtered.first().kind, RecordKind::parentCall);
}

TEST_F(RecordQueriesTest, RecordByIdRecentRecordsAndUnknownKinds)
{
    // A kind this program does not know is kept readable: the record comes back as counselUnknown
    // instead of failing or disappearing.
    addRecord(QStringLiteral("r1"), kBase, {{QStringLiteral("kind"), QStringLiteral("future_kind")}});
    addRecord(QStringLiteral("r2"), kBase + 1);
    addRecord(QStringLiteral("r3"), kBase + 2);
    addRecord(QStringLiteral("r4"), kBase + 3);
    addRecord(QStringLiteral("gone"), kBase + 4);
    softDelete(QStringLiteral("records"), QStringLiteral("gone"));

    const auto r1 = runCoro(queries->recordById(QStringLiteral("r1")));
    ASSERT_TRUE(r1.has_value());
    EXPECT_EQ(r1->kind, RecordKind::counselUnknown);
    EXPECT_EQ(r1->occurredAt, QDateTime::fromSecsSinceEpoch(kBase));
    // Comparing two QDateTime values compares the moments they stand for, so the check above would
    // also pass for a UTC value. The time spec therefore needs a check of its own.
    EXPECT_EQ(r1->occurredAt.timeSpec(), Qt::LocalTime);
    // A deleted record and an id that never existed give the same answer, an empty optional.
    EXPECT_FALSE(runCoro(queries->recordById(QStringLiteral("gone"))).has_value());
    EXPECT_FALSE(runCoro(queries->recordById(QStringLiteral("missing"))).has_value());

    // Without an argument the limit is three: of the four live records the oldest, r1, drops out.
    // The deleted record is newer than all of them, so a limit applied before the filter on
    // deleted_at would return only r4 and r3.
    EXPECT_EQ(idsOf(runCoro(queries->recentRecords())), (QStringList{"r4", "r3", "r2"}));
    EXPECT_EQ(idsOf(runCoro(queries->recentRecords(1))), (QStringList{"r4"}));
}

TEST_F(RecordQueriesTest, UnassignedRecordsIgnoreDeletedStudentsAndLinks)
{
    // The one record here with a live link to a live student, and so the one that must stay out of
    // the result.
    addRecord(QStringLiteral("linked"));
    link(QStringLiteral("l1"), QStringLiteral("linked"), QStringLiteral("s1"));
    addRecord(QStringLiteral("deleted-student"), kBase + 1);
    link(QStringLiteral("l2"), QStringLiteral("deleted-student"), QStringLiteral("s2"));
    // Only the student is deleted and link l2 stays live. Looking at the link alone would wrongly
    // treat this record as assigned.
    softDelete(QStringLiteral("students"), QStringLiteral("s2"));
    addRecord(QStringLiteral("deleted-link"), kBase + 2);
    link(QStringLiteral("l3"), QStringLiteral("deleted-link"), QStringLiteral("s3"));
    softDelete(QStringLiteral("record_students"), QStringLiteral("l3"));
    addRecord(QStringLiteral("none"), kBase + 3);

    const auto unassigned = runCoro(queries->unassignedRecords());
    EXPECT_EQ(idsOf(unassigned), (QStringList{"none", "deleted-link", "deleted-student"}));
    // The deleted student is no linked student of the record either.
    EXPECT_TRUE(unassigned.last().studentIds.isEmpty());
    // The count comes from a separate call and has to apply the same rules as the list, which is
    // three records here.
    EXPECT_EQ(runCoro(queries->unassignedRecordCount()), 3);
}

TEST_F(RecordQueriesTest, LinkedStudentsListThePrimaryFirstThenByNumberAndName)
{
    // Shares number 2 with s2 so that the name decides between them. 가나다 sorts before 이두리, while
    // the ids would give the opposite order.
    addStudent(QStringLiteral("s4"), QStringLiteral("가나다"), 2);
    addRecord(QStringLiteral("r1"));
    link(QStringLiteral("l1"), QStringLiteral("r1"), QStringLiteral("s1"));
    link(QStringLiteral("l2"), QStringLiteral("r1"), QStringLiteral("s2"));
    link(QStringLiteral("l3"), QStringLiteral("r1"), QStringLiteral("s3"), QStringLiteral("primary"));
    link(QStringLiteral("l4"), QStringLiteral("r1"), QStringLiteral("s4"));

    const auto items = runCoro(queries->allRecords());
    ASSERT_EQ(items.size(), 1);
    // s3 leads as the primary although its number is 3. Then come s1 with number 1, and s4 and s2,
    // which both have number 2 and are ordered by name. The names checked next have to run
    // parallel to these ids.
    EXPECT_EQ(items[0].studentIds, (QStringList{"s3", "s1", "s4", "s2"}));
    EXPECT_EQ(items[0].studentNames,
              (QStringList{QStringLiteral("박세나"), QStringLiteral("김하나"), QStringLiteral("가나다"),
                           QStringLiteral("이두리")}));
}

TEST_F(RecordQueriesTest, EvidenceAndTimelineLists)
{
    // r1 and r2 belong to s1 and r3 to s2. Only r1 has the kind counsel_student, which is what the
    // filtered timeline further down has to pick out.
    addRecord(QStringLiteral("r1"), kBase + 1, {{QStringLiteral("kind"), QStringLiteral("counsel_student")}});
    addRecord(QStringLiteral("r2"), kBase + 2);
    addRecord(QStringLiteral("r3"), kBase + 3);
    link(QStringLiteral("l1"), QStringLiteral("r1"), QStringLiteral("s1"));
    link(QStringLiteral("l2"), QStringLiteral("r2"), QStringLiteral("s1"));
    link(QStringLiteral("l3"), QStringLiteral("r3"), QStringLiteral("s2"));
    addEvidence(QStringLiteral("e1"), QStringLiteral("r1"), QStringLiteral("s1"), QStringLiteral("concern"),
                QStringLiteral("pending"));
    addEvidence(QStringLiteral("e2"), QStringLiteral("r1"), QStringLiteral("s1"), QStringLiteral("concern"),
                QStringLiteral("pending"));
    addEvidence(QStringLiteral("e3"), QStringLiteral("r3"), QStringLiteral("s2"), QStringLiteral("concern"),
                QStringLiteral("pending"));
    // Together with e5 this keeps r2 out of the pending lists: e4 is already reviewed, and e5 is
    // pending but purged.
    addEvidence(QStringLiteral("e4"), QStringLiteral("r2"), QStringLiteral("s1"), QStringLiteral("concern"),
                QStringLiteral("reviewed"));
    addEvidence(QStringLiteral("e5"), QStringLiteral("r2"), QStringLiteral("s1"), QStringLiteral("concern"),
                QStringLiteral("pending"), {{QStringLiteral("purged"), 1}});
    // The topics decide the guidance timeline. "peer" alone does not put r1 there, while r2 has
    // two topics that do, which would list it twice if the query returned one row for each
    // matching topic.
    addSession(QStringLiteral("x1"), QStringLiteral("r1"), {{QStringLiteral("topics"), QStringLiteral("[\"peer\"]")}});
    addSession(QStringLiteral("x2"), QStringLiteral("r2"),
               {{QStringLiteral("topics"), QStringLiteral("[\"school_life\", \"behavior\"]")}});

    // Two pending items of r1 still list it once.
    EXPECT_EQ(idsOf(runCoro(queries->pendingEvidenceRecords())), (QStringList{"r3", "r1"}));
    // Restricting the list to s1 drops r3, whose pending item belongs to s2.
    EXPECT_EQ(idsOf(runCoro(queries->pendingEvidenceRecordsForStudent(QStringLiteral("s1")))), (QStringList{"r1"}));

    EXPECT_EQ(idsOf(runCoro(queries->studentTimeline(QStringLiteral("s1")))), (QStringList{"r2", "r1"}));
    statements.clear();
    EXPECT_EQ(idsOf(runCoro(queries->studentTimeline(QStringLiteral("s1"),
                                                     RecordQueries::KindSet{RecordKind::counselStudent}))),
              (QStringList{"r1"}));
    // The student id is bound ahead of the kinds, matching the order of the placeholders in the
    // timeline statement.
    EXPECT_EQ(statements.first().values, (QVariantList{QStringLiteral("s1"), QStringLiteral("counsel_student")}));
    softDelete(QStringLiteral("students"), QStringLiteral("s2"));
    // The link from r3 to s2 is still live, so the empty result shows that the timeline checks the
    // student as well as the link.
    EXPECT_TRUE(runCoro(queries->studentTimeline(QStringLiteral("s2"))).isEmpty());

    // Two matching topics still list r2 once.
    EXPECT_EQ(idsOf(runCoro(queries->studentGuidanceTimeline(QStringLiteral("s1")))), (QStringList{"r2"}));
}

TEST_F(RecordQueriesTest, TimelineCardsReadOnlyTheStartOfABody)
{
    // Five characters of each body, counted from its first one that is not
    // white space; a longer body is marked as cut.
    struct Case {
        // Name of the case, printed through SCOPED_TRACE when a check in the loop fails.
        const char *name;
        QVariant body;
        // No value means the record has no body, which differs from an empty string: a body of
        // nothing but white space is present and reads as "".
        std::optional<QString> expected;
        bool cut;
    };
    // Length is counted in code points. 가나다라😀 is five characters but six UTF-16 units, and it must
    // come back with the surrogate pair whole. In the case with leading white space, four
    // characters are skipped first, then five are kept, and the remaining 바사 makes the body count
    // as cut.
    const Case cases[] = {
        {"none", QVariant(), std::nullopt, false},
        {"short", QStringLiteral("가나다"), QStringLiteral("가나다"), false},
        {"exactly five", QStringLiteral("가나다라마"), QStringLiteral("가나다라마"), false},
        {"one more", QStringLiteral("가나다라마바"), QStringLiteral("가나다라마"), true},
        {"after white space", QStringLiteral("\u00a0\ufeff \n가나다라마바사"), QStringLiteral("가나다라마"), true},
        {"only white space", QStringLiteral(" \t\u3000"), QStringLiteral(""), false},
        {"a pair at the cut", QStringLiteral("가나다라😀바"), QStringLiteral("가나다라😀"), true},
        {"a pair beyond the cut", QStringLiteral("가나다라마😀"), QStringLiteral("가나다라마"), true},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The id takes n before the increment and the time below takes it after: case 0 becomes r0
        // at kBase - 1 and case 7 becomes r7 at kBase - 8. Each record is one second older than
        // the one before, so the newest-first list comes back in the order of the cases and
        // items[i] can be compared with cases[i].
        const QString id = QStringLiteral("r%1").arg(n++);
        addRecord(id, kBase - n, {{QStringLiteral("body"), c.body}});
        link(QStringLiteral("l-") + id, id, QStringLiteral("s1"));
        // The recognition text would match the whole body, not its start.
        addSession(QStringLiteral("x-") + id, id,
                   {{QStringLiteral("transcript_text"), c.body}, {QStringLiteral("transcript_asr_text"), QStringLiteral("음")}});
    }
    // The empty second argument leaves the kinds unfiltered, and 5 is the number of body
    // characters to read.
    const QList<RecordQueryItem> items = runCoro(queries->studentTimeline(QStringLiteral("s1"), std::nullopt, 5));
    // Guards the indexing below, as a shorter list would be read past its end.
    ASSERT_EQ(items.size(), n);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(items[i].body, cases[i].expected);
        EXPECT_EQ(items[i].bodyCut, cases[i].cut);
        // A cut body no longer equals the transcript, so the recognition text has to be missing
        // exactly where the body was cut. The record without a body keeps it, since body and
        // transcript are both null there.
        EXPECT_EQ(items[i].asrText.has_value(), !cases[i].cut);
        // The record by id has the whole body.
        const std::optional<RecordQueryItem> whole = runCoro(queries->recordById(items[i].id));
        ASSERT_TRUE(whole);
        EXPECT_FALSE(whole->bodyCut);
        // An invalid QVariant was stored as NULL, so the body is present exactly when the case
        // supplied one. Where it is present, it comes back with its white space untrimmed.
        EXPECT_EQ(whole->body.has_value(), cases[i].body.isValid());
        if (whole->body)
            EXPECT_EQ(*whole->body, cases[i].body.toString());
    }
    // Without a length, bodies are read whole.
    EXPECT_EQ(runCoro(queries->studentTimeline(QStringLiteral("s1"))).at(3).body, QStringLiteral("가나다라마바"));
}

TEST_F(RecordQueriesTest, TimelineCountAndEarliestRecordCountWhatTheTimelineLists)
{
    // With nothing linked yet, the count is zero and there is no earliest time, rather than some
    // default date.
    EXPECT_EQ(runCoro(queries->studentTimelineCount(QStringLiteral("s1"))).records, 0);
    EXPECT_FALSE(runCoro(queries->studentTimelineCount(QStringLiteral("s1"))).earliest);
    addRecord(QStringLiteral("r1"), kBase + 5);
    addRecord(QStringLiteral("r2"), kBase + 2);
    // This record and r-unlinked are both older than r2. Counting either would raise the number to
    // three and also move the earliest time back to kBase - 10 or kBase - 20.
    addRecord(QStringLiteral("r-deleted"), kBase - 10, {{QStringLiteral("deleted_at"), 1}});
    addRecord(QStringLiteral("r-unlinked"), kBase - 20);
    link(QStringLiteral("l1"), QStringLiteral("r1"), QStringLiteral("s1"));
    // A second student on r1 must not make the record count twice for s1.
    link(QStringLiteral("l1b"), QStringLiteral("r1"), QStringLiteral("s2"));
    link(QStringLiteral("l2"), QStringLiteral("r2"), QStringLiteral("s1"));
    link(QStringLiteral("l3"), QStringLiteral("r-deleted"), QStringLiteral("s1"));
    link(QStringLiteral("l4"), QStringLiteral("r-unlinked"), QStringLiteral("s1"));
    softDelete(QStringLiteral("record_students"), QStringLiteral("l4"));

    const StudentTimelineCount count = runCoro(queries->studentTimelineCount(QStringLiteral("s1")));
    const QList<RecordQueryItem> timeline = runCoro(queries->studentTimeline(QStringLiteral("s1")));
    // Compared with the list itself as well as with the fixed number, so the count and the
    // timeline cannot drift apart unnoticed.
    EXPECT_EQ(count.records, timeline.size());
    EXPECT_EQ(count.records, 2);
    // The timeline runs newest first, so its last entry is the earliest: r2 at kBase + 2.
    EXPECT_EQ(count.earliest, timeline.last().occurredAt);
    softDelete(QStringLiteral("students"), QStringLiteral("s1"));
    // Both links are still live, yet a deleted student has nothing to count.
    EXPECT_EQ(runCoro(queries->studentTimelineCount(QStringLiteral("s1"))).records, 0);
}

// --- per-record details --------------------------------------------------------

TEST_F(RecordQueriesTest, AsrTextStaysOnlyWhileTheBodyEqualsTheTranscript)
{
    // Body, transcript and recognition text go in as stored cells, where an invalid QVariant means
    // NULL. The expected value is what the record shows as its recognition text, if anything.
    struct Case {
        const char *name;
        QVariant body;
        QVariant transcript;
        QVariant asr;
        std::optional<QString> expected;
    };
    // Has white space at both ends on purpose. The text has to come back exactly as stored,
    // because trimming is used only when body and transcript are compared.
    const QString raw = QStringLiteral("  음 오늘은 친구랑 다퉜어요 ");
    // Two NULLs count as equal, but NULL and an empty string do not, so the recognition text stays
    // in the first case and goes in the second. A recognition text made up only of white space,
    // the no-break space included, counts as absent even though body and transcript match.
    const Case cases[] = {
        {"unedited", QStringLiteral("오늘은 친구랑 다퉜어요"), QStringLiteral("오늘은 친구랑 다퉜어요"), raw, raw},
        {"equal after trimming", QStringLiteral(" 오늘은 친구랑 다퉜어요\n"), QStringLiteral("오늘은 친구랑 다퉜어요"),
         raw, raw},
        {"edited", QStringLiteral("오늘은 친구와 다툼"), QStringLiteral("오늘은 친구랑 다퉜어요"), raw, std::nullopt},
        {"both null", QVariant(), QVariant(), raw, raw},
        {"body null, transcript empty", QVariant(), QStringLiteral(""), raw, std::nullopt},
        {"blank recognition text", QStringLiteral("a"), QStringLiteral("a"), QStringLiteral(" \u00a0"), std::nullopt},
        {"no recognition text", QStringLiteral("a"), QStringLiteral("a"), QVariant(), std::nullopt},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString id = QStringLiteral("r%1").arg(n++);
        // n has already been incremented, so each record is a second older than the previous one
        // and the result lines up with the cases.
        addRecord(id, kBase - n, {{QStringLiteral("body"), c.body}});
        addSession(QStringLiteral("x-") + id, id,
                   {{QStringLiteral("transcript_text"), c.transcript}, {QStringLiteral("transcript_asr_text"), c.asr}});
    }
    const auto items = runCoro(queries->allRecords());
    ASSERT_EQ(items.size(), n);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(items[i].asrText, cases[i].expected);
        // Confirms that the details were matched to the right record and not merely returned in a
        // plausible order.
        EXPECT_EQ(items[i].sessionId, QString(QStringLiteral("x-r%1").arg(i)));
    }
}

TEST_F(RecordQueriesTest, TheSessionTextIsTheDraftedTextUnlessBlankElseTheTypedOrTranscribedText)
{
    // The four text columns of a session, in the order in which they are considered, and the
    // single text that should come out.
    struct Case {
        const char *name;
        QVariant finalText;
        QVariant draft;
        QVariant input;
        QVariant transcript;
        std::optional<QString> expected;
    };
    const QVariant none;
    // The draft stands in only when the final text is NULL. If the text chosen that way is blank,
    // the typed input is used, and the transcript after that. In the "transcribed" case the final
    // text is "" and there is no typed input, so 전사 is shown.
    const Case cases[] = {
        {"final first", QStringLiteral("최종"), QStringLiteral("초안"), QStringLiteral("입력"), QStringLiteral("전사"),
         QStringLiteral("최종")},
        {"draft without final", none, QStringLiteral("초안"), QStringLiteral("입력"), QStringLiteral("전사"),
         QStringLiteral("초안")},
        // A blank final text is the drafted text, so the draft is not asked.
        {"blank final", QStringLiteral(" \n"), QStringLiteral("초안"), QStringLiteral("입력"), QStringLiteral("전사"),
         QStringLiteral("입력")},
        {"typed", none, none, QStringLiteral("입력"), QStringLiteral("전사"), QStringLiteral("입력")},
        {"transcribed", QStringLiteral(""), none, none, QStringLiteral("전사"), QStringLiteral("전사")},
        {"nothing", none, none, none, none, std::nullopt},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString id = QStringLiteral("r%1").arg(n++);
        // Decreasing times again keep the result in the order of the cases.
        addRecord(id, kBase - n);
        addSession(QStringLiteral("x-") + id, id,
                   {{QStringLiteral("final_text"), c.finalText},
                    {QStringLiteral("draft_text"), c.draft},
                    {QStringLiteral("input_text"), c.input},
                    {QStringLiteral("transcript_text"), c.transcript}});
    }
    const auto items = runCoro(queries->allRecords());
    ASSERT_EQ(items.size(), n);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(items[i].sessionText, cases[i].expected);
    }
}

TEST_F(RecordQueriesTest, DetailsAreJoinedToTheirRecords)
{
    // Sets every optional column the test looks at, while "bare" below leaves them out. Reading
    // both from the same list shows that details of one record do not leak into the other.
    addRecord(QStringLiteral("full"), kBase + 1,
              {{QStringLiteral("period"), 3},
               {QStringLiteral("body"), QStringLiteral("본문")},
               {QStringLiteral("summary"), QStringLiteral("요약")},
               {QStringLiteral("primary_student_id"), QStringLiteral("s1")},
               {QStringLiteral("ai_fields"), QStringLiteral("{\"mood\":\"calm\",\"score\":2}")},
               {QStringLiteral("record_no"), QStringLiteral("2026-0042")},
               {QStringLiteral("revision_count"), 4}});
    addRecord(QStringLiteral("bare"), kBase);

    addSession(QStringLiteral("x1"), QStringLiteral("full"),
               {{QStringLiteral("status"), QStringLiteral("draft_ready")},
                {QStringLiteral("pipeline"), QStringLiteral("transcribe_only")}});
    // The later update is inserted first, so neither taking the first row nor taking the last one
    // explains the expected state. kBase + 50 beats kBase + 10, which makes it "uploaded" and not
    // "failed".
    addRecordingOutbox(QStringLiteral("o-late"), QStringLiteral("x1"), QStringLiteral("uploaded"), kBase + 50);
    addRecordingOutbox(QStringLiteral("o-early"), QStringLiteral("x1"), QStringLiteral("failed"), kBase + 10);
    insert(QStringLiteral("record_extractions"), {{QStringLiteral("id"), QStringLiteral("ex1")},
                                                  {QStringLiteral("local_updated_at"), 0},
                                                  {QStringLiteral("record_id"), QStringLiteral("full")},
                                                  {QStringLiteral("status"), QStringLiteral("done")},
                                                  {QStringLiteral("summary"), QStringLiteral("AI 요약")},
                                                  {QStringLiteral("risk_flag"), 1}});
    // The teacher's override decides the valence shown.
    addEvidence(QStringLiteral("e1"), QStringLiteral("full"), QStringLiteral("s1"), QStringLiteral("concern"),
                QStringLiteral("reviewed"), {{QStringLiteral("teacher_override"), QStringLiteral("{\"valence\":\"strength\"}")}});
    // Still pending, so it must not give the bare record a concern. A reviewed item is needed for
    // that.
    addEvidence(QStringLiteral("e2"), QStringLiteral("bare"), QStringLiteral("s1"), QStringLiteral("concern"),
                QStringLiteral("pending"));
    // The key ends in the id of the record. This row is what makes hasPendingImport true for
    // "full", and the bare record has no such row.
    exec("INSERT INTO cache_rows (key, json, updated_at) VALUES ('m4.pending.full', '{}', 0)");
    // seal-b and seal-a share a time and go in out of order. Sorted by time and then by id they
    // become seal-c, seal-a, seal-b, which makes seal-a the wrap-up seal that is returned although
    // seal-b was inserted first.
    for (const auto &[id, kind, at] : {std::tuple{"seal-b", "wrapup", kBase + 5}, std::tuple{"seal-c", "original", kBase + 1},
                                       std::tuple{"seal-a", "wrapup", kBase + 5}}) {
        insert(QStringLiteral("record_seals"), {{QStringLiteral("id"), QString::fromUtf8(id)},
                                                {QStringLiteral("record_id"), QStringLiteral("full")},
                                                {QStringLiteral("kind"), QString::fromUtf8(kind)},
                                                {QStringLiteral("sha256"), QStringLiteral("abc")},
                                                {QStringLiteral("canonical_version"), 1},
                                                {QStringLiteral("sealed_at"), at}});
    }

    const auto items = runCoro(queries->allRecords());
    ASSERT_EQ(idsOf(items), (QStringList{"full", "bare"}));
    const RecordQueryItem &full = items[0];
    EXPECT_EQ(full.captureSource, QStringLiteral("typed"));
    EXPECT_EQ(full.period, 3);
    EXPECT_EQ(full.body, QStringLiteral("본문"));
    EXPECT_EQ(full.summary, QStringLiteral("요약"));
    EXPECT_EQ(full.primaryStudentId, QStringLiteral("s1"));
    EXPECT_EQ(full.reviewState, QStringLiteral("draft"));
    // Both sides are parsed, so the comparison is about the content of the object and not about
    // how its text is laid out.
    EXPECT_EQ(full.aiFields, json::parse(QStringLiteral("{\"mood\":\"calm\",\"score\":2}")));
    EXPECT_TRUE(full.riskFlag);
    // The item's own valence is concern, so the pair of checks here holds only if the override
    // replaces it instead of adding to it.
    EXPECT_TRUE(full.hasStrength);
    EXPECT_FALSE(full.hasConcern);
    EXPECT_EQ(full.extractionSummary, QStringLiteral("AI 요약"));
    EXPECT_EQ(full.sessionId, QStringLiteral("x1"));
    EXPECT_EQ(full.sessionStatus, QStringLiteral("draft_ready"));
    EXPECT_EQ(full.sessionPipeline, QStringLiteral("transcribe_only"));
    EXPECT_EQ(full.recordingState, QStringLiteral("uploaded"));
    EXPECT_TRUE(full.hasPendingImport);
    EXPECT_EQ(full.recordNo, QStringLiteral("2026-0042"));
    EXPECT_EQ(full.revisionCount, 4);
    QStringList sealIds;
    for (const auto &seal : full.seals)
        sealIds.append(seal.id);
    EXPECT_EQ(sealIds, (QStringList{"seal-c", "seal-a", "seal-b"}));
    // Both seals are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(full.originalSeal() && full.wrapupSeal());
    EXPECT_EQ(full.originalSeal()->id, QStringLiteral("seal-c"));
    EXPECT_EQ(full.originalSeal()->sealedAt, QDateTime::fromSecsSinceEpoch(kBase + 1));
    EXPECT_EQ(full.wrapupSeal()->id, QStringLiteral("seal-a"));

    // Missing optional rows give nulls, false and empty lists.
    const RecordQueryItem &bare = items[1];
    // A record without stored fields gives an empty object and not a null value, so callers can
    // look up keys without checking first.
    EXPECT_EQ(bare.aiFields, Json::object());
    EXPECT_FALSE(bare.riskFlag || bare.hasStrength || bare.hasConcern || bare.hasPendingImport);
    EXPECT_FALSE(bare.sessionId || bare.sessionStatus || bare.sessionPipeline || bare.recordingState
                 || bare.extractionSummary || bare.asrText || bare.period || bare.recordNo);
    EXPECT_TRUE(bare.seals.isEmpty());
    EXPECT_FALSE(bare.originalSeal() || bare.wrapupSeal());
    EXPECT_EQ(bare.revisionCount, 0);
}

TEST_F(RecordQueriesTest, UnreadableStoredValuesFailTheWholeList)
{
    // The damage is an SQL statement applied to the record "bad" after it was inserted normally,
    // and the message is the part of the error text that must appear.
    struct Case {
        const char *name;
        const char *damage;
        const char *message;
    };
    // The values are wrong in type, not missing. SQLite can keep text or a fraction in a column
    // meant for whole numbers, and 1.5 must be rejected rather than rounded. The list '[1]' is
    // valid JSON, but ai_fields has to hold an object.
    const Case cases[] = {
        {"occurred_at text", "UPDATE records SET occurred_at = 'soon' WHERE id = 'bad'", "Invalid datetime: soon"},
        {"occurred_at real", "UPDATE records SET occurred_at = 1.5 WHERE id = 'bad'", "Invalid datetime: 1.5"},
        {"sealed_at text",
         "INSERT INTO record_seals (id, record_id, kind, sha256, canonical_version, sealed_at)"
         " VALUES ('seal', 'bad', 'original', 'abc', 1, 'yesterday')",
         "Invalid datetime: yesterday"},
        {"ai_fields list", "UPDATE records SET ai_fields = '[1]' WHERE id = 'bad'", "not a JSON object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Seals go before the records they refer to, and both are cleared because each round uses
        // the ids again.
        exec("DELETE FROM record_seals");
        exec("DELETE FROM records");
        // This record is intact and newer, so it precedes the damaged one in the list. The call
        // still has to fail as a whole instead of returning the good part.
        addRecord(QStringLiteral("good"), kBase + 1);
        addRecord(QStringLiteral("bad"));
        exec(c.damage);
        EXPECT_THAT(failureOf(queries->allRecords()).toStdString(), HasSubstr(c.message));
    }
}

TEST_F(RecordQueriesTest, ReviewedValenceMarksStrengthOrConcern)
{
    // A reviewed item without an override, so its own valence alone decides the two flags.
    struct Case {
        const char *valence;
        bool hasStrength;
        bool hasConcern;
    };
    const Case cases[] = {
        {"strength", true, false},
        {"concern", false, true},
        {"neutral", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.valence);
        // Clears the previous round, evidence first, because e1 and r1 are inserted again under
        // the same ids.
        exec("DELETE FROM evidence_items");
        exec("DELETE FROM records");
        addRecord(QStringLiteral("r1"));
        // s1 is never linked to r1 here. The flags of a record come from its evidence and do not
        // depend on a link.
        addEvidence(QStringLiteral("e1"), QStringLiteral("r1"), QStringLiteral("s1"), QString::fromLatin1(c.valence),
                    QStringLiteral("reviewed"));
        const auto items = runCoro(queries->allRecords());
        ASSERT_EQ(items.size(), 1);
        // Both flags are checked each time, so neutral has to leave both false and the other two
        // must set exactly one.
        EXPECT_EQ(items[0].hasStrength, c.hasStrength);
        EXPECT_EQ(items[0].hasConcern, c.hasConcern);
    }
}

TEST_F(RecordQueriesTest, MalformedJsonCellsReadAsAbsent)
{
    // The name doubles as the switch below that tells which of the two cells was damaged.
    struct Case {
        const char *name;
        const char *damage;
    };
    // Hand-edited or cut short: not JSON at all.
    const Case cases[] = {
        {"sessions.topics", "UPDATE sessions SET topics = '[\"behavior\"' WHERE id = 'x2'"},
        {"evidence_items.teacher_override", "UPDATE evidence_items SET teacher_override = '{\"valence\":' WHERE id = 'e2'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that refer to a record are removed before the records themselves, so no round
        // leaves a reference to a record that is gone.
        for (const char *table : {"evidence_items", "sessions", "record_students", "records"})
            exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
        // r1 and r2 get the same topics and the same evidence. The damage hits only r2, which
        // leaves r1 as the intact comparison in every check.
        addRecord(QStringLiteral("r1"), kBase + 1);
        addRecord(QStringLiteral("r2"), kBase + 2);
        link(QStringLiteral("l1"), QStringLiteral("r1"), QStringLiteral("s1"));
        link(QStringLiteral("l2"), QStringLiteral("r2"), QStringLiteral("s1"));
        addSession(QStringLiteral("x1"), QStringLiteral("r1"), {{QStringLiteral("topics"), QStringLiteral("[\"behavior\"]")}});
        addSession(QStringLiteral("x2"), QStringLiteral("r2"), {{QStringLiteral("topics"), QStringLiteral("[\"behavior\"]")}});
        addEvidence(QStringLiteral("e1"), QStringLiteral("r1"), QStringLiteral("s1"), QStringLiteral("strength"),
                    QStringLiteral("reviewed"), {{QStringLiteral("teacher_override"), QStringLiteral("{\"valence\":\"concern\"}")}});
        addEvidence(QStringLiteral("e2"), QStringLiteral("r2"), QStringLiteral("s1"), QStringLiteral("strength"),
                    QStringLiteral("reviewed"), {{QStringLiteral("teacher_override"), QStringLiteral("{\"valence\":\"concern\"}")}});
        exec(c.damage);

        // Unlike a bad time or a non-object in ai_fields, cut-off JSON in these two cells must not
        // fail the list or hide the record.
        EXPECT_EQ(idsOf(runCoro(queries->allRecords())), (QStringList{"r2", "r1"}));
        EXPECT_EQ(idsOf(runCoro(queries->studentTimeline(QStringLiteral("s1")))), (QStringList{"r2", "r1"}));
        const bool topicsDamaged = QByteArray(c.name) == "sessions.topics";
        // A session whose topics cannot be read has no topics.
        EXPECT_EQ(idsOf(runCoro(queries->studentGuidanceTimeline(QStringLiteral("s1")))),
                  topicsDamaged ? QStringList{"r1"} : (QStringList{"r2", "r1"}));
        // The four numbers are records, pending, strength and concern. With only the topics
        // damaged, both overrides still read as concern, which gives 2, 0, 0, 2. With the override
        // of e2 damaged, that item falls back to its own strength, which gives 2, 0, 1, 1.
        const auto stats = runCoro(queries->studentRecordStats());
        // An override that cannot be read leaves the item's own valence.
        EXPECT_EQ(stats.value(QStringLiteral("s1")),
                  topicsDamaged ? (StudentRecordStats{2, 0, 0, 2}) : (StudentRecordStats{2, 0, 1, 1}));
        const auto r2 = runCoro(queries->recordById(QStringLiteral("r2")));
        ASSERT_TRUE(r2);
        // The details of a single record have to agree with the statistics: r2 shows concern while
        // its override is readable and strength once it is not.
        EXPECT_EQ(r2->hasConcern, topicsDamaged);
        EXPECT_EQ(r2->hasStrength, !topicsDamaged);
    }
}

// --- search ----------------------------------------------------------------------

class RecordSearchTest : public RecordQueriesTest {
protected:
    // Adds eight records, one of them deleted, on top of the base account, which must be set up
    // first because it creates the database and queries. Several are near misses in pairs: 100%
    // and 1000 differ only if % is taken literally, file_name and fileXname only if the underscore
    // is. The deleted record repeats the text of "percent", so a search that ignored deleted_at
    // would return both.
    void SetUp() override
    {
        RecordQueriesTest::SetUp();
        addRecord(QStringLiteral("percent"), kBase + 1, {{QStringLiteral("body"), QStringLiteral("목표 100% 달성")}});
        addRecord(QStringLiteral("hundred"), kBase + 2, {{QStringLiteral("body"), QStringLiteral("목표 1000 달성")}});
        addRecord(QStringLiteral("underscore"), kBase + 3, {{QStringLiteral("body"), QStringLiteral("file_name")}});
        addRecord(QStringLiteral("lookalike"), kBase + 4, {{QStringLiteral("body"), QStringLiteral("fileXname")}});
        addRecord(QStringLiteral("backslash"), kBase + 5, {{QStringLiteral("body"), QStringLiteral("C:\\temp")}});
        addRecord(QStringLiteral("quoted"), kBase + 6, {{QStringLiteral("body"), QStringLiteral("그가 \"싫다\"고 했다")}});
        addRecord(QStringLiteral("numbered"), kBase + 7,
                  {{QStringLiteral("body"), QStringLiteral("상담 기록")}, {QStringLiteral("record_no"), QStringLiteral("2026-0042")}});
        addRecord(QStringLiteral("gone"), kBase + 8, {{QStringLiteral("body"), QStringLiteral("목표 100% 달성")}});
        softDelete(QStringLiteral("records"), QStringLiteral("gone"));
    }

    // Makes the index look available or not and counts the questions.
    void setFts(bool available)
    {
        // Replaces the question that RecordQueries would otherwise put to its database. The flag
        // is captured by value because the lambda outlives this call, while the counter is reached
        // through the fixture.
        queries->setFtsAvailability([this, available]() {
            ++ftsQuestions;
            return answer(available);
        });
    }

    // Clears the recorded statements first, so statements.first() is the search statement of this
    // very call. Anything needed from an earlier search has to be copied before calling this
    // again.
    QStringList search(const QString &query, bool includeRecordNo = false)
    {
        statements.clear();
        return idsOf(runCoro(queries->searchRecords(query, includeRecordNo)));
    }

    // How often the availability of the index was asked for. It is not reset by setFts() or
    // search(), so a test that expects an exact number sets it to zero itself.
    int ftsQuestions = 0;
};

TEST_F(RecordSearchTest, ShortQueriesUseLikeAndLongerOnesTheIndex)
{
    // expectFts names the path the SQL must take. expectQuestions is separate because a short
    // query has to choose LIKE without asking about the index at all.
    struct Case {
        const char *name;
        QString query;
        bool available;
        bool expectFts;
        int expectQuestions;
    };
    const Case cases[] = {
        {"two letters", QStringLiteral("ab"), true, false, 0},
        {"three letters", QStringLiteral("abc"), true, true, 1},
        {"three letters, no index", QStringLiteral("abc"), false, false, 1},
        // Four UTF-16 code units but two code points.
        {"two emoji", QStringLiteral("\U0001F600\U0001F601"), true, false, 0},
        {"three emoji", QStringLiteral("\U0001F600\U0001F601\U0001F602"), true, true, 1},
        {"two letters in spaces", QStringLiteral("  ab \u00a0"), true, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setFts(c.available);
        ftsQuestions = 0;
        search(c.query);
        EXPECT_EQ(ftsQuestions, c.expectQuestions);
        ASSERT_FALSE(statements.isEmpty());
        const std::string sql = statements.first().sql.toStdString();
        // Exactly one of the two conditions may appear, so each is checked for both presence and
        // absence.
        EXPECT_EQ(sql.find("records_fts MATCH ?") != std::string::npos, c.expectFts);
        EXPECT_EQ(sql.find("COALESCE(r.body, '') LIKE ?") != std::string::npos, !c.expectFts);
    }
}

TEST_F(RecordSearchTest, TheQueryIsAlwaysOneBoundPhrase)
{
    setFts(true);
    search(QStringLiteral("상담 기록"));
    // Copied by value, since the searches in the loop clear the list this statement comes from.
    const Statement plain = statements.first();
    EXPECT_EQ(plain.values.first(), QVariant(QStringLiteral("\"상담 기록\"")));

    struct Case {
        const char *name;
        QString query;
        QString phrase;
    };
    // The query is put in double quotes and each quote inside it is doubled, which makes index
    // operators and column filters plain text. For example \"싫다\"고 becomes \"\"\"싫다\"\"고\".
    const Case cases[] = {
        {"double quote", QStringLiteral("\"싫다\"고"), QStringLiteral("\"\"\"싫다\"\"고\"")},
        {"operators", QStringLiteral("a OR b* NEAR(c)"), QStringLiteral("\"a OR b* NEAR(c)\"")},
        {"column filter", QStringLiteral("body: 상담"), QStringLiteral("\"body: 상담\"")},
        {"jamo", QStringLiteral("ㄱㄴㄷ"), QStringLiteral("\"ㄱㄴㄷ\"")},
        {"sql", QStringLiteral("'); DROP TABLE records; --"), QStringLiteral("\"'); DROP TABLE records; --\"")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        search(c.query);
        ASSERT_FALSE(statements.isEmpty());
        // The SQL text is the same for every query, which shows that the input travels only as a
        // bound value and never becomes part of the statement.
        EXPECT_EQ(statements.first().sql, plain.sql);
        EXPECT_EQ(statements.first().values.first(), QVariant(c.phrase));
    }
    // The phrase with a doubled quote matches the stored text literally.
    EXPECT_EQ(search(QStringLiteral("\"싫다\"")), (QStringList{"quoted"}));
    // Read as operators this might match something, but as one phrase it occurs in no record.
    EXPECT_TRUE(search(QStringLiteral("a OR b* NEAR(c)")).isEmpty());
    // Seven live records and the deleted one: the query that spelled out DROP TABLE was only ever
    // text to look for.
    EXPECT_EQ(runCoro(db->selectOne(QStringLiteral("SELECT COUNT(*) AS n FROM records"))).integer(QStringLiteral("n")), 8);
}

TEST_F(RecordSearchTest, LikeMatchesWildcardsAndBackslashLiterally)
{
    // Turns the index off so that the longer queries here, such as C:\\t, also take the LIKE path.
    setFts(false);
    struct Case {
        QString query;
        QStringList expected;
    };
    // Each query would match more if its special character kept its LIKE meaning: 0% would find
    // 1000 as well, and e_n would also find fileXname.
    const Case cases[] = {
        {QStringLiteral("0%"), {"percent"}},
        {QStringLiteral("e_n"), {"underscore"}},
        {QStringLiteral("C:\\t"), {"backslash"}},
        {QStringLiteral("\\"), {"backslash"}},
        {QStringLiteral("%"), {"percent"}},
        {QStringLiteral("_"), {"underscore"}},
        {QStringLiteral("\"싫다\""), {"quoted"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(search(c.query), c.expected);
    }
    search(QStringLiteral("0%"));
    // The outer percent signs are the wildcards that allow a match anywhere. The one from the
    // query is preceded by the escape character, so 0% is bound as %0\\%%.
    EXPECT_EQ(statements.first().values.first(), QVariant(QStringLiteral("%0\\%%")));
}

TEST_F(RecordSearchTest, BlankQueryListsEveryLiveRecord)
{
    setFts(true);
    // The plain list serves as the expected value, so a blank search has to return the same
    // records in the same order.
    const QStringList all = idsOf(runCoro(queries->allRecords()));
    EXPECT_EQ(search(QStringLiteral("   ")), all);
    // A null string counts as blank just like one made of spaces.
    EXPECT_EQ(search(QString()), all);
    // Neither blank search may even ask whether the index is available.
    EXPECT_EQ(ftsQuestions, 0);
    // Eight records were inserted and one of them is deleted.
    EXPECT_EQ(all.size(), 7);
}

TEST_F(RecordSearchTest, RecordNumbersAreSearchedOnlyWhenAsked)
{
    // The same expectations hold on both paths, because switching to the index must not change
    // which columns are searched.
    for (const bool fts : {false, true}) {
        SCOPED_TRACE(fts ? "index" : "like");
        setFts(fts);
        EXPECT_TRUE(search(QStringLiteral("0042")).isEmpty());
        EXPECT_EQ(search(QStringLiteral("0042"), true), (QStringList{"numbered"}));
        // The record number is bound last, after the text and name patterns, and as a LIKE pattern
        // even when the index handles the texts.
        EXPECT_EQ(statements.first().values.last(), QVariant(QStringLiteral("%0042%")));
    }
    // Without the flag, a fragment that also occurs in the body still finds it.
    exec("UPDATE records SET body = '번호 0042 확인' WHERE id = 'numbered'");
    setFts(false);
    EXPECT_EQ(search(QStringLiteral("0042")), (QStringList{"numbered"}));
}

TEST_F(RecordSearchTest, FindsStudentNamesSummariesAndConfirmedTexts)
{
    addRecord(QStringLiteral("linked"), kBase - 1);
    link(QStringLiteral("l1"), QStringLiteral("linked"), QStringLiteral("s2"));
    // Names s3 only in primary_student_id and has no link, so a search that followed links alone
    // would miss it.
    addRecord(QStringLiteral("primary"), kBase - 2, {{QStringLiteral("primary_student_id"), QStringLiteral("s3")}});
    addRecord(QStringLiteral("extracted"), kBase - 3);
    insert(QStringLiteral("record_extractions"), {{QStringLiteral("id"), QStringLiteral("ex1")},
                                                  {QStringLiteral("local_updated_at"), 0},
                                                  {QStringLiteral("record_id"), QStringLiteral("extracted")},
                                                  {QStringLiteral("status"), QStringLiteral("done")},
                                                  {QStringLiteral("summary"), QStringLiteral("진로 고민 상담")}});
    addRecord(QStringLiteral("confirmed"), kBase - 4);
    addSession(QStringLiteral("x1"), QStringLiteral("confirmed"), {{QStringLiteral("final_text"), QStringLiteral("진로 체험 계획")}});
    addRecord(QStringLiteral("drafted"), kBase - 5);
    // Same column as the confirmed session above, but the status is draft_ready, so its text must
    // not be found.
    addSession(QStringLiteral("x2"), QStringLiteral("drafted"),
               {{QStringLiteral("status"), QStringLiteral("draft_ready")}, {QStringLiteral("final_text"), QStringLiteral("진로 초안")}});

    // Each query has at least three characters, so the second round really uses the index for the
    // texts. Names, extraction summaries and session texts have to be found in both rounds.
    for (const bool fts : {false, true}) {
        SCOPED_TRACE(fts ? "index" : "like");
        setFts(fts);
        EXPECT_EQ(search(QStringLiteral("이두리")), (QStringList{"linked"}));
        EXPECT_EQ(search(QStringLiteral("박세나")), (QStringList{"primary"}));
        EXPECT_EQ(search(QStringLiteral("진로 고민")), (QStringList{"extracted"}));
        EXPECT_EQ(search(QStringLiteral("진로 체험")), (QStringList{"confirmed"}));
        EXPECT_TRUE(search(QStringLiteral("진로 초안")).isEmpty());
    }
}

TEST_F(RecordSearchTest, EachHitIsListedOnceAndOnlyLiveLinksAndStudentsCount)
{
    addStudent(QStringLiteral("s4"), QStringLiteral("최다온"), 4);
    addStudent(QStringLiteral("s5"), QStringLiteral("최다온"), 5);
    // s4 and s5 have the same name, and only s5 is deleted. A record that reaches the name through
    // s5 alone must therefore stay out.
    softDelete(QStringLiteral("students"), QStringLiteral("s5"));
    // Found by its text, its link and its primary student at once.
    addRecord(QStringLiteral("everywhere"), kBase - 1,
              {{QStringLiteral("body"), QStringLiteral("최다온과 상담")}, {QStringLiteral("primary_student_id"), QStringLiteral("s4")}});
    link(QStringLiteral("l1"), QStringLiteral("everywhere"), QStringLiteral("s4"), QStringLiteral("primary"));
    // Two live links to students of the same name.
    addRecord(QStringLiteral("twice"), kBase - 2);
    link(QStringLiteral("l2"), QStringLiteral("twice"), QStringLiteral("s4"));
    link(QStringLiteral("l3"), QStringLiteral("twice"), QStringLiteral("s1"));
    // Renaming s1 gives "twice" two live links that both match, which would list it twice without
    // some removal of duplicates.
    exec("UPDATE students SET name = '최다온' WHERE id = 's1'");
    // Only a deleted student of that name, through a live link and as primary.
    addRecord(QStringLiteral("deleted-student"), kBase - 3, {{QStringLiteral("primary_student_id"), QStringLiteral("s5")}});
    link(QStringLiteral("l4"), QStringLiteral("deleted-student"), QStringLiteral("s5"));
    // A live student of that name through a deleted link only.
    addRecord(QStringLiteral("deleted-link"), kBase - 4);
    link(QStringLiteral("l5"), QStringLiteral("deleted-link"), QStringLiteral("s4"));
    softDelete(QStringLiteral("record_students"), QStringLiteral("l5"));
    // A deleted record that every part would find.
    addRecord(QStringLiteral("deleted-record"), kBase - 5,
              {{QStringLiteral("body"), QStringLiteral("최다온")}, {QStringLiteral("primary_student_id"), QStringLiteral("s4")}});
    link(QStringLiteral("l6"), QStringLiteral("deleted-record"), QStringLiteral("s4"));
    softDelete(QStringLiteral("records"), QStringLiteral("deleted-record"));

    for (const bool fts : {false, true}) {
        SCOPED_TRACE(fts ? "index" : "like");
        setFts(fts);
        // Two hits, newest first. The three records that depend on a deleted student, link or
        // record are missing although each contains or points to the name.
        EXPECT_EQ(search(QStringLiteral("최다온")), (QStringList{"everywhere", "twice"}));
        // Two code points: the LIKE path, whatever the index.
        EXPECT_EQ(search(QStringLiteral("다온")), (QStringList{"everywhere", "twice"}));
        // Searching the record numbers as well adds one more condition and must not bring back
        // duplicates.
        EXPECT_EQ(search(QStringLiteral("최다온"), true), (QStringList{"everywhere", "twice"}));
    }
}

// The statement this search replaced, which joins every record with its
// links and students: kept here as the reference for the hits and their order.
QString joinedSearchSql(bool fts, bool includeRecordNo)
{
    // The index condition takes one bound value and the LIKE condition four, one for each text
    // column. Two names follow, then the record number if wanted, so the statement needs 3 or 4
    // values with the index and 6 or 7 without. The order has to match the search under test,
    // because its values are bound here unchanged.
    const QString text = fts ? QStringLiteral("r.rowid IN (SELECT rowid FROM records_fts WHERE records_fts MATCH ?)")
                             : QStringLiteral("(COALESCE(r.body, '') LIKE ? ESCAPE '\\'"
                                              " OR COALESCE(r.summary, '') LIKE ? ESCAPE '\\'"
                                              " OR COALESCE(x.summary, '') LIKE ? ESCAPE '\\'"
                                              " OR COALESCE(cs.final_text, '') LIKE ? ESCAPE '\\')");
    // The deletion and status conditions sit in the ON clauses, so a record with no live match
    // still keeps its row, with NULLs that COALESCE turns into empty text. In the WHERE clause
    // they would drop such records. DISTINCT folds together the rows that several links to one
    // record produce.
    return QString(QStringLiteral("SELECT DISTINCT r.id FROM records r"
                                  " LEFT JOIN record_extractions x"
                                  " ON x.record_id = r.id AND x.deleted_at IS NULL AND x.purged = 0"
                                  " AND x.status = 'done'"
                                  " LEFT JOIN sessions cs"
                                  " ON cs.record_id = r.id AND cs.deleted_at IS NULL AND cs.status = 'confirmed'"
                                  " LEFT JOIN record_students rs ON rs.record_id = r.id AND rs.deleted_at IS NULL"
                                  " LEFT JOIN students s ON s.id = rs.student_id AND s.deleted_at IS NULL"
                                  " LEFT JOIN students ps ON ps.id = r.primary_student_id AND ps.deleted_at IS NULL"
                                  " WHERE r.deleted_at IS NULL AND (")
                   + text
                   + QStringLiteral(" OR COALESCE(s.name, '') LIKE ? ESCAPE '\\'"
                                    " OR COALESCE(ps.name, '') LIKE ? ESCAPE '\\'")
                   + (includeRecordNo ? QStringLiteral(" OR COALESCE(r.record_no, '') LIKE ? ESCAPE '\\'") : QString())
                   + QStringLiteral(") ORDER BY r.occurred_at DESC, r.id"));
}

TEST_F(RecordSearchTest, GeneratedAccountGivesTheHitsAndOrderOfTheJoinedStatement)
{
    // 10k records over 40 students (every tenth deleted): a primary link per
    // record and a second link on some, deleted links, primary students with
    // no link or deleted, records that mention a student by name, confirmed
    // and draft sessions, done, purged and deleted extractions, record
    // numbers, deleted records and equal times.
    const char *const fill[] = {
        "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 40)"
        " INSERT INTO students (id, local_updated_at, class_id, name, number, deleted_at)"
        " SELECT printf('g%02d', i), 0, 'c1', printf('학생%02d', i), i, CASE WHEN i % 10 = 0 THEN 1 END FROM seq",
        "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 10000)"
        " INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year, review_state,"
        " body, summary, primary_student_id, record_no, deleted_at)"
        " SELECT printf('q%05d', i), 0, 'counsel_student', 'typed', 1772400000 + i / 3, 2025, 'draft',"
        " 'rec ' || i || CASE WHEN i % 50 = 0 THEN ' 등교 거부' WHEN i % 77 = 0 THEN ' 학생07 언급'"
        " WHEN i % 500 = 1 THEN ' 목표 100% 달성' ELSE ' 일상 대화' END,"
        " CASE WHEN i % 9 = 0 THEN '요약 ' || i END,"
        " CASE WHEN i % 13 = 0 THEN NULL WHEN i % 17 = 0 THEN printf('g%02d', (i + 5) % 40 + 1)"
        " ELSE printf('g%02d', i % 40 + 1) END,"
        " CASE WHEN i % 4 = 0 THEN printf('N-%05d', i) END, CASE WHEN i % 19 = 0 THEN 1 END FROM seq",
        "INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, link_source, deleted_at)"
        " SELECT 'p' || id, 0, id, printf('g%02d', CAST(substr(id, 2) AS INTEGER) % 40 + 1), 'primary', 'teacher',"
        " CASE WHEN rowid % 29 = 0 THEN 1 END FROM records WHERE id LIKE 'q%'",
        "INSERT OR IGNORE INTO record_students (id, local_updated_at, record_id, student_id, role, link_source,"
        " deleted_at) SELECT 'm' || id, 0, id, printf('g%02d', (rowid * 3) % 40 + 1), 'mentioned', 'teacher',"
        " CASE WHEN rowid % 11 = 0 THEN 1 END FROM records WHERE id LIKE 'q%' AND rowid % 7 = 0",
        "INSERT INTO sessions (id, local_updated_at, record_id, source, status, occurred_at, academic_year,"
        " final_text, deleted_at)"
        " SELECT 'x' || id, 0, id, 'text', CASE WHEN rowid % 2 = 0 THEN 'confirmed' ELSE 'draft_ready' END,"
        " occurred_at, 2025, 'fin' || CASE WHEN rowid % 40 = 0 OR rowid % 45 = 0 THEN ' 진로 상담' ELSE '' END,"
        " CASE WHEN rowid % 23 = 0 THEN 1 END FROM records WHERE id LIKE 'q%' AND rowid % 3 = 0",
        "INSERT INTO record_extractions (id, local_updated_at, record_id, status, summary, purged, deleted_at)"
        " SELECT 'e' || id, 0, id, CASE WHEN rowid % 10 = 5 THEN 'pending' ELSE 'done' END,"
        " CASE WHEN rowid % 15 = 0 THEN '교우 갈등 해결' ELSE '기타' END, CASE WHEN rowid % 120 = 0 THEN 1 ELSE 0 END,"
        " CASE WHEN rowid % 35 = 0 THEN 1 END FROM records WHERE id LIKE 'q%' AND rowid % 5 = 0",
    };
    // The order matters: links, sessions and extractions are selected from the records inserted
    // earlier in the list. Times are a fixed start plus i / 3 in whole numbers, so i = 3, 4 and 5
    // share one time and the tie-break on the id is exercised throughout.
    for (const char *sql : fill)
        exec(sql);

    // Whether the reference finds something without and with record numbers.
    struct Case {
        // The two flags say whether the reference itself must find something. Without them, two
        // empty results would agree and a query that matches nothing would prove nothing.
        QString query;
        bool hits;
        bool hitsWithNumbers;
    };
    // With the record numbers, N-0012 finds N-00120, N-00124 and N-00128, since only every fourth
    // record has a number. 학생0 covers students 01 to 09, none of whom is deleted, while 학생10 is
    // deleted and mentioned in no body.
    const Case cases[] = {
        {QStringLiteral("등교 거부"), true, true},    // bodies
        {QStringLiteral("학생07"), true, true},       // links, primary students and bodies at once
        {QStringLiteral("학생10"), false, false},     // a deleted student only
        {QStringLiteral("학생0"), true, true},        // nine students at once
        {QStringLiteral("07"), true, true},           // short: LIKE over texts, names and numbers
        {QStringLiteral("진로 상담"), true, true},    // confirmed session texts, not drafts
        {QStringLiteral("교우 갈등"), true, true},    // done extractions, not purged or deleted ones
        {QStringLiteral("요약 18"), true, true},      // record summaries
        {QStringLiteral("N-0012"), false, true},      // record numbers, only when asked
        {QStringLiteral("100%"), true, true},         // wildcards taken literally
        {QStringLiteral("%"), true, true},
    };
    for (const bool fts : {false, true}) {
        setFts(fts);
        for (const bool includeRecordNo : {false, true}) {
            for (const Case &c : cases) {
                SCOPED_TRACE(QStringLiteral("%1, %2, «%3»")
                                 .arg(fts ? QStringLiteral("index") : QStringLiteral("like"),
                                      includeRecordNo ? QStringLiteral("numbers") : QStringLiteral("no numbers"), c.query)
                                 .toStdString());
                const QStringList found = search(c.query, includeRecordNo);
                ASSERT_FALSE(statements.isEmpty());
                // The reference follows the path the search actually took, because the two paths
                // need a different number of bound values.
                const bool usedFts = statements.first().sql.contains(QStringLiteral("records_fts MATCH ?"));
                // size() counts UTF-16 units, which equals the number of characters here since
                // none of these queries contains a surrogate pair.
                EXPECT_EQ(usedFts, fts && c.query.size() >= 3);
                // Takes the bound values of the search as they are, so both statements look for
                // the same patterns. The reference runs on db directly and not through queries.
                QVariantList values = statements.first().values;
                const QStringList expected = runCoro(db->selectMapped<QString>(
                    joinedSearchSql(usedFts, includeRecordNo), values,
                    [](const SqlRow &row) { return row.text(QStringLiteral("id")); }));
                // Whole lists are compared, which covers missing hits, extra hits, duplicates and
                // order in one check.
                EXPECT_EQ(found, expected);
                // Checks the reference against the table of cases, so that generated data which
                // stopped producing hits would be noticed.
                EXPECT_EQ(!expected.isEmpty(), includeRecordNo ? c.hitsWithNumbers : c.hits);
            }
        }
    }
}

TEST_F(RecordQueriesTest, SearchAsksTheDatabaseWhetherTheIndexIsUsable)
{
    // A schema in which setting up the record index fails. The database still has to open and
    // serve searches without it.
    AppDatabaseOptions broken;
    broken.schema = std::make_shared<test::RecordTablesSchema>(/*failRecordFts=*/true);
    // Opened under another name, so it is separate from db and both can hold their own record r1.
    const std::shared_ptr<AppDatabase> withoutIndex = open(QStringLiteral("teacher-2"), broken);
    struct Case {
        const char *name;
        std::shared_ptr<AppDatabase> database;
        bool expectFts;
    };
    const Case cases[] = {{"index ready", db, true}, {"index unavailable", withoutIndex, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runCoro(c.database->runStatement(
            QStringLiteral("INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at,"
                           " academic_year, review_state, body) VALUES ('r1', 0, 'observation', 'typed', ?, 2025,"
                           " 'draft', '쉬는 시간에 친구 관계로 다툼')"),
            {kBase}));
        // Declared before the query object that writes to it through a reference, so it is
        // destroyed after that object.
        QList<Statement> seen;
        RecordQueries search(c.database);
        search.setStatementObserver([&seen](const QString &sql, const QVariantList &values) {
            seen.append(Statement{sql, values});
        });
        // The query is long enough for the index, so availability alone decides the path, and the
        // hit must be the same either way.
        EXPECT_EQ(idsOf(runCoro(search.searchRecords(QStringLiteral("친구 관계")))), QStringList{"r1"});
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.first().sql.contains(QStringLiteral("records_fts MATCH ?")), c.expectFts);
    }
}

// --- promises and statistics -------------------------------------------------------

TEST_F(RecordQueriesTest, PromisesAreSortedByDueDateWithUndatedLast)
{
    addRecord(QStringLiteral("live"));
    addRecord(QStringLiteral("deleted"));
    softDelete(QStringLiteral("records"), QStringLiteral("deleted"));
    // Record, student and due date are QVariants so that a case can leave them NULL with
    // QVariant(). The due date may also be text or a number, and both forms are used below.
    const auto promise = [this](const char *id, QVariant recordId, QVariant studentId, QVariant dueOn) {
        insert(QStringLiteral("promises"), {{QStringLiteral("id"), QString::fromUtf8(id)},
                                            {QStringLiteral("local_updated_at"), 0},
                                            {QStringLiteral("record_id"), recordId},
                                            {QStringLiteral("student_id"), studentId},
                                            {QStringLiteral("content"), QStringLiteral("독서록 제출")},
                                            {QStringLiteral("review_state"), QStringLiteral("accepted")},
                                            {QStringLiteral("status"), QStringLiteral("open")},
                                            {QStringLiteral("due_on"), dueOn}});
    };
    const QString live = QStringLiteral("live");
    const QString s1 = QStringLiteral("s1");
    promise("undated", live, s1, QVariant());
    promise("late", live, s1, QStringLiteral("2026-03-20"));
    // Belongs to no record. It still has to appear for the student, and it cannot appear in the
    // list of the record.
    promise("early", QVariant(), s1, QStringLiteral("2026-03-05"));
    // A due date stored as seconds: one day after kBase, which falls on 3 March and so sorts
    // before the text date 2026-03-05.
    promise("seconds", live, s1, kBase + 86400);
    // Has the earliest date of all, as does "removed" below, so either of them would head the list
    // if deletion were ignored.
    promise("of-deleted-record", QStringLiteral("deleted"), s1, QStringLiteral("2026-03-01"));
    promise("removed", live, s1, QStringLiteral("2026-03-01"));
    softDelete(QStringLiteral("promises"), QStringLiteral("removed"));
    promise("other-student", live, QStringLiteral("s2"), QVariant());

    const auto forStudent = runCoro(queries->promisesForStudent(s1));
    EXPECT_EQ(idsOf(forStudent), (QStringList{"seconds", "early", "late", "undated"}));
    // A date without a time is read as midnight in local time.
    EXPECT_EQ(forStudent[1].dueOn, QDateTime(QDate(2026, 3, 5), QTime(0, 0)));
    EXPECT_FALSE(forStudent[1].recordId.has_value());
    EXPECT_EQ(forStudent[1].content, QStringLiteral("독서록 제출"));
    EXPECT_EQ(forStudent[1].reviewState, QStringLiteral("accepted"));
    EXPECT_EQ(forStudent[1].status, QStringLiteral("open"));
    // "early" is missing because it has no record. The promise of the other student is included,
    // since this list does not filter by student. The two undated promises end the list in the
    // order they were inserted, not by id.
    EXPECT_EQ(idsOf(runCoro(queries->promisesForRecord(live))),
              (QStringList{"seconds", "late", "undated", "other-student"}));
    // The promise itself is live, but its record is deleted, so nothing is listed.
    EXPECT_TRUE(runCoro(queries->promisesForRecord(QStringLiteral("deleted"))).isEmpty());
}

TEST_F(RecordQueriesTest, StudentStatisticsCountRecordsAndEvidence)
{
    addRecord(QStringLiteral("r1"));
    addRecord(QStringLiteral("r2"));
    addRecord(QStringLiteral("gone"));
    link(QStringLiteral("l1"), QStringLiteral("r1"), QStringLiteral("s1"));
    link(QStringLiteral("l2"), QStringLiteral("r2"), QStringLiteral("s1"));
    link(QStringLiteral("l3"), QStringLiteral("gone"), QStringLiteral("s1"));
    softDelete(QStringLiteral("records"), QStringLiteral("gone"));
    const QString s1 = QStringLiteral("s1");
    const QString s2 = QStringLiteral("s2");
    // For s1 these four items spread over the counters: e1 counts as strength, e2 as concern
    // through its override, e3 as pending only, and the rejected e4 as nothing.
    addEvidence(QStringLiteral("e1"), QStringLiteral("r1"), s1, QStringLiteral("strength"), QStringLiteral("reviewed"));
    addEvidence(QStringLiteral("e2"), QStringLiteral("r1"), s1, QStringLiteral("strength"), QStringLiteral("reviewed"),
                {{QStringLiteral("teacher_override"), QStringLiteral("{\"valence\":\"concern\"}")}});
    addEvidence(QStringLiteral("e3"), QStringLiteral("r1"), s1, QStringLiteral("concern"), QStringLiteral("pending"));
    addEvidence(QStringLiteral("e4"), QStringLiteral("r1"), s1, QStringLiteral("concern"), QStringLiteral("rejected"));
    // s2 has evidence on a record it is not linked to.
    addEvidence(QStringLiteral("e5"), QStringLiteral("r1"), s2, QStringLiteral("strength"), QStringLiteral("reviewed"));
    addEvidence(QStringLiteral("e6"), QStringLiteral("r1"), s2, QStringLiteral("strength"), QStringLiteral("reviewed"),
                {{QStringLiteral("purged"), 1}});

    const auto stats = runCoro(queries->studentRecordStats());
    EXPECT_EQ(stats.size(), 2);
    // Two records, as the deleted one does not count, then one pending, one strength and one
    // concern.
    EXPECT_EQ(stats.value(s1), (StudentRecordStats{2, 1, 1, 1}));
    // No linked records but one strength, because evidence counts even without a link. The purged
    // e6 would have made it two.
    EXPECT_EQ(stats.value(s2), (StudentRecordStats{0, 0, 1, 0}));
    // A student with no records and no evidence has no entry at all, so callers need a default, as
    // the next line does with zero().
    EXPECT_FALSE(stats.contains(QStringLiteral("s3")));
    EXPECT_EQ(stats.value(QStringLiteral("s3"), StudentRecordStats::zero()), (StudentRecordStats{0, 0, 0, 0}));
}

TEST_F(RecordQueriesTest, StorageStatsCountOriginalsOnceAndBucketRecordings)
{
    addRecord(QStringLiteral("r1"), kBase, {{QStringLiteral("kind"), QStringLiteral("document")}});
    // An unknown kind falls into counselUnknown together with r3, which really has that kind. That
    // is why two records are expected under it.
    addRecord(QStringLiteral("r2"), kBase, {{QStringLiteral("kind"), QStringLiteral("unheard_of")}});
    addRecord(QStringLiteral("r3"), kBase, {{QStringLiteral("kind"), QStringLiteral("counsel_unknown")}});
    addRecord(QStringLiteral("gone"), kBase, {{QStringLiteral("kind"), QStringLiteral("document")}});
    softDelete(QStringLiteral("records"), QStringLiteral("gone"));

    // The stored originals add 1000 and 500 bytes. The one on the deleted record has to be left
    // out, both from the count and from the bytes.
    addAttachment(QStringLiteral("a1"), QStringLiteral("r1"), QStringLiteral("photo"), 1000);
    addAttachment(QStringLiteral("a2"), QStringLiteral("r1"), QStringLiteral("pdf"), 500);
    addAttachment(QStringLiteral("a-gone"), QStringLiteral("gone"), QStringLiteral("photo"), 7);
    // a1 is both uploaded and still in the outbox: counted once.
    addAssetOutbox(QStringLiteral("a1"), QStringLiteral("r1"), QStringLiteral("done"), 1000);
    // The queued and the uploading photo count as originals and also as assets on their way. The
    // failed one counts only as failed and adds neither to the originals nor to their bytes.
    addAssetOutbox(QStringLiteral("q1"), QStringLiteral("r1"), QStringLiteral("queued"), 30);
    addAssetOutbox(QStringLiteral("q2"), QStringLiteral("r1"), QStringLiteral("uploading"), 20);
    addAssetOutbox(QStringLiteral("f1"), QStringLiteral("r1"), QStringLiteral("failed"), 10);

    // The only voice session on a live record: x2 is a text session, and the record of x3 is
    // deleted. Its thirteen outbox rows below must not multiply the number of voice records.
    addSession(QStringLiteral("x1"), QStringLiteral("r1"));
    addSession(QStringLiteral("x2"), QStringLiteral("r2"), {{QStringLiteral("source"), QStringLiteral("text")}});
    addSession(QStringLiteral("x3"), QStringLiteral("gone"));
    // One recording in each of thirteen states. The three buckets checked below add up to 6 + 2 +
    // 1 = 9, so at least four of these states are counted in none of them.
    const char *states[] = {"capturing", "captured", "waiting_session_sync", "creating", "pending_upload", "put_unknown",
                            "uploaded",  "processing", "options_pending", "awaiting_phone", "done", "failed", "cancelled"};
    int n = 0;
    for (const char *state : states)
        addRecordingOutbox(QStringLiteral("o%1").arg(n++), QStringLiteral("x1"), QString::fromUtf8(state), kBase);

    const StorageStats stats = runCoro(queries->storageStats());
    EXPECT_EQ(stats.recordsByKind, (std::map<RecordKind, qint64>{{RecordKind::document, 1}, {RecordKind::counselUnknown, 2}}));
    EXPECT_EQ(stats.recordCount(), 3);
    // The photos are a1 once, q1 and q2, and the pdf is a2.
    EXPECT_EQ(stats.originalsByKind, (QMap<QString, qint64>{{QStringLiteral("photo"), 3}, {QStringLiteral("pdf"), 1}}));
    EXPECT_EQ(stats.originalCount(), 4);
    // 1000 + 500 + 30 + 20. Counting a1 twice would add another 1000, and counting the failed
    // photo another 10.
    EXPECT_EQ(stats.originalBytes, 1550);
    EXPECT_EQ(stats.voiceRecords, 1);
    EXPECT_EQ(stats.assetsUploading, 2);
    EXPECT_EQ(stats.assetsFailed, 1);
    EXPECT_EQ(stats.recordingsUploading, 6);
    EXPECT_EQ(stats.recordingsProcessing, 2);
    EXPECT_EQ(stats.recordingsAwaitingChoice, 1);

    // A default-constructed value has to be usable as "nothing stored", with both totals at zero.
    const StorageStats empty;
    EXPECT_EQ(empty.recordCount(), 0);
    EXPECT_EQ(empty.originalCount(), 0);
}

// --- statement batching -------------------------------------------------------------

TEST_F(RecordQueriesTest, DetailsAreFetchedInSlicesOfFourHundred)
{
    // How many records exist so far. Each round adds only the difference, so the ids r0001, r0002
    // and so on are never inserted twice.
    int inserted = 0;
    // The sizes sit at the edges of a slice: nothing, a single record, exactly one full slice, one
    // record beyond it, and a last slice that is only partly filled.
    for (const int n : {0, 1, 400, 401, 1000}) {
        SCOPED_TRACE(n);
        // Needed for the round with zero records: the recursive query always yields its starting
        // row, so running it with a start of 1 and an end of 0 would still insert one record.
        if (n > inserted)
            exec("WITH RECURSIVE seq(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM seq WHERE i < ?)"
                 " INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year,"
                 " review_state)"
                 " SELECT printf('r%04d', i), 0, 'observation', 'typed', ? + i, 2025, 'draft' FROM seq",
                 {inserted + 1, n, kBase});
        inserted = n;
        // Clears the statements of the previous round, because the number of statements is checked
        // exactly.
        statements.clear();
        const auto items = runCoro(queries->allRecords());
        ASSERT_EQ(items.size(), n);
        // Rounds up: 0 gives 0 slices, 1 and 400 give 1, 401 gives 2 and 1000 gives 3.
        const int slices = (n + 399) / 400;
        // One statement finds the records, and each slice then takes seven more for the details.
        // For 1000 records that makes 1 + 7 * 3 = 22, and for none only the first statement runs.
        EXPECT_EQ(statements.size(), 1 + 7 * slices);
        // Starts at 1 because entry 0 is the statement that lists the records. The detail
        // statements after it may bind at most one slice of ids each.
        for (qsizetype i = 1; i < statements.size(); ++i)
            EXPECT_LE(statements[i].values.size(), 400);
    }
}

} // namespace
} // namespace norvash
