/*
 * Runs the record tables of an account database against a real SQLite file and checks that their
 * columns, defaults, constraints and stored formats hold. Small builder functions produce rows
 * with just the required columns; a test changes or removes one column, inserts the row and
 * compares the outcome with an expected result code. The fixture first inserts one class, two
 * students and the record r1, because the rows built later refer to them. Further tests compare
 * stored text and an SQL expression with the program's own C++ rules for the same values.
 */
#include "data/DatabaseException.h"
#include "data/MirrorTables.h"
#include "data/RecordLinkTables.h"
#include "data/RecordTables.h"
#include "data/StoredValues.h"
#include "domain/EvidenceDisplay.h"
#include "DatabaseFixture.h"

#include <QTimeZone>

namespace norvash {
namespace {

using test::runCoro;

// A fixed moment instead of the clock, so that a run does not depend on the day it happens.
const QDateTime kRecordTablesNow(QDate(2026, 3, 2), QTime(9, 0), Qt::LocalTime);

// Also used for column and table names that come from arrays of plain literals, not just for row
// ids.
QString id(const char *text)
{
    return QString::fromUtf8(text);
}

// The base of the other builders. It sets just two of the sync columns, so a successful insert
// also shows that the rest have defaults or accept NULL.
SqlRow mirrorRow(const QString &rowId)
{
    return SqlRow{{QStringLiteral("id"), rowId}, {QStringLiteral("local_updated_at"), kRecordTablesNow}};
}

// Minimal rows: the required columns only.
SqlRow recordRow(const QString &rowId)
{
    // The columns left out here, such as ai_fields and risk_flag, are the ones
    // MinimalRecordGetsItsDefaults reads back. Adding one of them to this builder would make that
    // test check the builder instead of the schema.
    SqlRow row = mirrorRow(rowId);
    row.set(QStringLiteral("kind"), QStringLiteral("observation"));
    row.set(QStringLiteral("capture_source"), QStringLiteral("typed"));
    row.set(QStringLiteral("occurred_at"), kRecordTablesNow);
    row.set(QStringLiteral("academic_year"), 2025);
    row.set(QStringLiteral("review_state"), QStringLiteral("draft"));
    return row;
}

// The record has to be inserted before this row, because record_id is a foreign key.
SqlRow extractionRow(const QString &rowId, const QString &recordId)
{
    SqlRow row = mirrorRow(rowId);
    row.set(QStringLiteral("record_id"), recordId);
    row.set(QStringLiteral("status"), QStringLiteral("done"));
    return row;
}

// The student is fixed to s1, which SetUp inserts. reported_speech and teacher_override are left
// out so that tests can see them as NULL or set them on their own.
SqlRow evidenceRow(const QString &rowId, const QString &recordId)
{
    SqlRow row = mirrorRow(rowId);
    row.set(QStringLiteral("record_id"), recordId);
    row.set(QStringLiteral("student_id"), QStringLiteral("s1"));
    row.set(QStringLiteral("domain"), QStringLiteral("peer"));
    row.set(QStringLiteral("valence"), QStringLiteral("concern"));
    row.set(QStringLiteral("content"), QStringLiteral("친구와 다툼이 잦다"));
    row.set(QStringLiteral("review_state"), QStringLiteral("pending"));
    row.set(QStringLiteral("occurred_at"), kRecordTablesNow);
    return row;
}

// Takes the record id as a QVariant so that an invalid one can stand for NULL: a session may exist
// without a record.
SqlRow sessionRow(const QString &rowId, const QVariant &recordId)
{
    SqlRow row = mirrorRow(rowId);
    row.set(QStringLiteral("record_id"), recordId);
    row.set(QStringLiteral("source"), QStringLiteral("text"));
    row.set(QStringLiteral("status"), QStringLiteral("draft_ready"));
    row.set(QStringLiteral("occurred_at"), kRecordTablesNow);
    row.set(QStringLiteral("academic_year"), 2025);
    return row;
}

SqlRow attachmentRow(const QString &rowId, const QString &recordId)
{
    SqlRow row = mirrorRow(rowId);
    row.set(QStringLiteral("record_id"), recordId);
    row.set(QStringLiteral("kind"), QStringLiteral("photo"));
    row.set(QStringLiteral("content_type"), QStringLiteral("image/jpeg"));
    row.set(QStringLiteral("size_bytes"), 2048);
    row.set(QStringLiteral("sha256"), QStringLiteral("n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg="));
    row.set(QStringLiteral("original_filename"), QStringLiteral("알림장.jpg"));
    row.set(QStringLiteral("ord"), 0);
    row.set(QStringLiteral("status"), QStringLiteral("stored"));
    row.set(QStringLiteral("created_at"), kRecordTablesNow);
    return row;
}

// Both ends of the link are parameters, because its uniqueness depends on the pair and the tests
// vary one end at a time.
SqlRow linkRow(const QString &rowId, const QString &recordId, const QString &studentId)
{
    SqlRow row = mirrorRow(rowId);
    row.set(QStringLiteral("record_id"), recordId);
    row.set(QStringLiteral("student_id"), studentId);
    row.set(QStringLiteral("role"), QStringLiteral("primary"));
    row.set(QStringLiteral("link_source"), QStringLiteral("teacher"));
    return row;
}

// Leaves out the record, the student and the due day, which are optional; a test that needs one
// sets it on the returned row.
SqlRow promiseRow(const QString &rowId)
{
    SqlRow row = mirrorRow(rowId);
    row.set(QStringLiteral("content"), QStringLiteral("다음 주까지 독서록 제출"));
    row.set(QStringLiteral("review_state"), QStringLiteral("accepted"));
    row.set(QStringLiteral("status"), QStringLiteral("open"));
    return row;
}

// Dropping a column is not the same as setting it to NULL. An absent column takes its default if
// it has one, while an explicit NULL goes straight to the NOT NULL rule. The row is passed by
// value, so the caller's copy keeps the column.
SqlRow without(SqlRow row, const QString &column)
{
    QVariantMap values = row.values();
    values.remove(column);
    return SqlRow(values);
}

// Extended SQLite result codes of the constraint failures.
const QString kUnique = QStringLiteral("2067");
// An extended code is the primary code 19 (constraint) plus 256 times a detail number: 275 = 19 +
// 1 * 256, 787 = 19 + 3 * 256, 1299 = 19 + 5 * 256 and 2067 = 19 + 8 * 256. A repeated primary key
// has its own code, 1555, so kUnique cannot be mistaken for a clash of row ids.
const QString kCheck = QStringLiteral("275");
const QString kNotNull = QStringLiteral("1299");
const QString kForeignKey = QStringLiteral("787");

// Empty when the task succeeds; SQLite's extended code when it fails with a
// database error; the message of any other failure.
template<typename T>
QString failureCode(QCoro::Task<T> task)
{
    try {
        runCoro(std::move(task));
    } catch (const DatabaseException &error) {
        // This handler has to come before the catch-all, which would otherwise turn a constraint
        // code into a message.
        return error.sqliteCode();
    } catch (...) {
        // The prefix keeps an unrelated failure from being equal to a code or to the empty string
        // that means success.
        return QStringLiteral("other: ") + describeException(std::current_exception());
    }
    // A null QString compares equal to an empty one, so tests can expect QString() for success.
    return {};
}

// An account with one class, two students and one record r1.
class RecordTablesTest : public test::DatabaseTest {
protected:
    // The order follows the references: the class, then the students that name it. r1 comes last
    // and is the record that most tests hang their rows on.
    void SetUp() override
    {
        db = open();
        SqlRow classRow = mirrorRow(QStringLiteral("c1"));
        classRow.set(QStringLiteral("academic_year"), 2025);
        classRow.set(QStringLiteral("name"), QStringLiteral("3-2"));
        runCoro(db->classRows.insert(classRow));
        // Both students carry the same name on purpose or not, but the tests tell them apart by id
        // alone.
        for (const char *student : {"s1", "s2"}) {
            SqlRow row = mirrorRow(id(student));
            row.set(QStringLiteral("class_id"), QStringLiteral("c1"));
            row.set(QStringLiteral("name"), QStringLiteral("김민준"));
            runCoro(db->studentRows.insert(row));
        }
        runCoro(db->recordRows.insert(recordRow(QStringLiteral("r1"))));
    }

    // Gives an empty string when the row is accepted, so accepted and refused inserts can be
    // compared in the same way.
    QString insertCode(Table table, SqlRow row) { return failureCode(table.insert(std::move(row))); }

    // Marks the row as deleted but leaves it in the table, where an unconditional unique key still
    // counts it. The table name is joined into the text because SQLite binds values, not
    // identifiers. The row must exist: an UPDATE that matches nothing also succeeds.
    void softDelete(const QString &tableName, const QString &rowId)
    {
        runCoro(db->updateRows(QStringLiteral("UPDATE ") + tableName + QStringLiteral(" SET deleted_at = ? WHERE id = ?"),
                               {kRecordTablesNow, rowId}));
    }

    std::shared_ptr<AppDatabase> db;
};

TEST_F(RecordTablesTest, TablesHaveTheirColumnCountsAndKeys)
{
    struct Case {
        const TableDeclaration &declaration;
        int columns;
        QList<QStringList> uniqueKeys;
    };
    // The expected counts are written out so that a column added to a declaration has to be
    // confirmed here. record_students lists no unique key although duplicates are refused, because
    // its rule covers live rows alone; LiveLinkOfAStudentToARecordIsUnique tests it.
    const Case cases[] = {
        {RecordRows::declaration(), 22, {}},
        {RecordExtractionRows::declaration(), 24, {{QStringLiteral("record_id")}}},
        {EvidenceItemRows::declaration(), 35, {}},
        {SessionRows::declaration(), 28, {{QStringLiteral("record_id")}}},
        {AttachmentRows::declaration(), 19, {}},
        {RecordStudentRows::declaration(), 12, {}},
        {PromiseRows::declaration(), 14, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.declaration.name().toStdString());
        // The function form of table_info accepts the table name as a bound value. For a table
        // that does not exist it returns no rows, so the count check fails.
        const auto info = runCoro(db->selectRows(QStringLiteral("SELECT name FROM pragma_table_info(?)"),
                                                 {c.declaration.name()}));
        EXPECT_EQ(info.size(), c.columns);
        EXPECT_EQ(c.declaration.columns().size(), c.columns);
        // Declaring a mirrored table without columns of its own yields just the sync columns.
        // Comparing the lists demands that these eight come first and in the same order in each
        // table.
        EXPECT_EQ(c.declaration.columnNames().mid(0, 8), SyncColumns::mirrored(QStringLiteral("x"), {}).columnNames());
        EXPECT_EQ(c.declaration.primaryKey(), QStringList{QStringLiteral("id")});
        EXPECT_EQ(c.declaration.uniqueKeys(), c.uniqueKeys);
    }
}

// Reads r1 from SetUp, whose builder sets none of the columns selected here.
TEST_F(RecordTablesTest, MinimalRecordGetsItsDefaults)
{
    const SqlRow row = runCoro(db->selectOne(
        QStringLiteral("SELECT ai_fields, sensitive, risk_flag, revision_count, body, summary, period, "
                       "primary_student_id, record_no FROM records WHERE id = 'r1'")));
    EXPECT_EQ(row.text(QStringLiteral("ai_fields")), QStringLiteral("{}"));
    EXPECT_EQ(row.integer(QStringLiteral("sensitive")), 0);
    EXPECT_EQ(row.integer(QStringLiteral("risk_flag")), 0);
    EXPECT_EQ(row.integer(QStringLiteral("revision_count")), 0);
    // Optional columns have to come back as NULL, not as empty text, so that a value not given
    // stays distinct from an empty one.
    for (const char *column : {"body", "summary", "period", "primary_student_id", "record_no"})
        EXPECT_TRUE(row.isNull(id(column))) << column;
}

// Each table receives a single row, which is why the queries below need no WHERE clause.
TEST_F(RecordTablesTest, OtherTablesGetTheirDefaults)
{
    runCoro(db->recordExtractionRows.insert(extractionRow(QStringLiteral("x1"), QStringLiteral("r1"))));
    runCoro(db->evidenceItemRows.insert(evidenceRow(QStringLiteral("e1"), QStringLiteral("r1"))));
    runCoro(db->sessionRows.insert(sessionRow(QStringLiteral("n1"), QStringLiteral("r1"))));
    runCoro(db->attachmentRows.insert(attachmentRow(QStringLiteral("a1"), QStringLiteral("r1"))));

    const SqlRow extraction = runCoro(db->selectOne(
        QStringLiteral("SELECT domains, risk_reasons, risk_flag, sensitive, purged FROM record_extractions")));
    EXPECT_EQ(extraction.text(QStringLiteral("domains")), QStringLiteral("[]"));
    EXPECT_EQ(extraction.text(QStringLiteral("risk_reasons")), QStringLiteral("[]"));
    // The flags hold 0 or 1, so a sum of zero means that all three are zero.
    EXPECT_EQ(extraction.integer(QStringLiteral("risk_flag")) + extraction.integer(QStringLiteral("sensitive"))
                  + extraction.integer(QStringLiteral("purged")),
              0);

    const SqlRow evidence = runCoro(db->selectOne(QStringLiteral(
        "SELECT impact, abuse_suspected, stale, purged, reported_speech, teacher_override, extraction_id "
        "FROM evidence_items")));
    EXPECT_EQ(evidence.text(QStringLiteral("impact")), QStringLiteral("[]"));
    EXPECT_EQ(evidence.integer(QStringLiteral("abuse_suspected")) + evidence.integer(QStringLiteral("stale"))
                  + evidence.integer(QStringLiteral("purged")),
              0);
    // reported_speech gets no default, unlike the flags above: NULL is a third state next to 0 and
    // 1.
    EXPECT_TRUE(evidence.isNull(QStringLiteral("reported_speech")));
    EXPECT_TRUE(evidence.isNull(QStringLiteral("teacher_override")));
    EXPECT_TRUE(evidence.isNull(QStringLiteral("extraction_id")));

    const SqlRow session = runCoro(db->selectOne(QStringLiteral(
        "SELECT pipeline, topics, suggested_topics, needs_student, pending_confirmation FROM sessions")));
    EXPECT_EQ(session.text(QStringLiteral("pipeline")), QStringLiteral("counsel"));
    // topics falls back to an empty JSON list while suggested_topics stays NULL, so readers meet
    // both forms.
    EXPECT_EQ(session.text(QStringLiteral("topics")), QStringLiteral("[]"));
    EXPECT_TRUE(session.isNull(QStringLiteral("suggested_topics")));
    EXPECT_EQ(session.integer(QStringLiteral("needs_student")), 0);
    EXPECT_EQ(session.integer(QStringLiteral("pending_confirmation")), 0);

    EXPECT_EQ(runCoro(db->selectOne(QStringLiteral("SELECT purged FROM attachments"))).integer(QStringLiteral("purged")), 0);
}

// Each row breaks one rule and is otherwise complete, so the code returned identifies the rule
// that refused it.
TEST_F(RecordTablesTest, RequiredColumnsAndBooleanChecksRefuseBadRows)
{
    struct Case {
        const char *what;
        Table table;
        SqlRow row;
        QString code;
    };
    SqlRow riskTwo = recordRow(QStringLiteral("r2"));
    riskTwo.set(QStringLiteral("risk_flag"), 2);
    SqlRow speech = evidenceRow(QStringLiteral("e9"), QStringLiteral("r1"));
    speech.set(QStringLiteral("reported_speech"), 2);
    SqlRow needsStudent = sessionRow(QStringLiteral("n9"), QVariant());
    needsStudent.set(QStringLiteral("needs_student"), 2);
    // Tests the range from below, where the other flag cases use 2.
    SqlRow purged = attachmentRow(QStringLiteral("a9"), QStringLiteral("r1"));
    purged.set(QStringLiteral("purged"), -1);
    // ai_fields has the default '{}', but a default applies to an absent column only. An explicit
    // NULL reaches the NOT NULL rule and is refused.
    SqlRow nullAiFields = recordRow(QStringLiteral("r3"));
    nullAiFields.set(QStringLiteral("ai_fields"), QVariant());

    // The session cases carry no record, which keeps the rule of one session per record out of the
    // result. The last row is complete and fails just because no student has the id it names.
    const Case cases[] = {
        {"records risk_flag 2", db->recordRows, riskTwo, kCheck},
        {"evidence reported_speech 2", db->evidenceItemRows, speech, kCheck},
        {"sessions needs_student 2", db->sessionRows, needsStudent, kCheck},
        {"attachments purged -1", db->attachmentRows, purged, kCheck},
        {"records ai_fields NULL", db->recordRows, nullAiFields, kNotNull},
        {"records without kind", db->recordRows, without(recordRow(QStringLiteral("r4")), QStringLiteral("kind")), kNotNull},
        {"extraction without status", db->recordExtractionRows,
         without(extractionRow(QStringLiteral("x9"), QStringLiteral("r1")), QStringLiteral("status")), kNotNull},
        {"evidence without student", db->evidenceItemRows,
         without(evidenceRow(QStringLiteral("e8"), QStringLiteral("r1")), QStringLiteral("student_id")), kNotNull},
        {"session without status", db->sessionRows, without(sessionRow(QStringLiteral("n8"), QVariant()), QStringLiteral("status")),
         kNotNull},
        {"attachment without created_at", db->attachmentRows,
         without(attachmentRow(QStringLiteral("a8"), QStringLiteral("r1")), QStringLiteral("created_at")), kNotNull},
        {"link without role", db->recordStudentRows,
         without(linkRow(QStringLiteral("l9"), QStringLiteral("r1"), QStringLiteral("s1")), QStringLiteral("role")), kNotNull},
        {"promise without status", db->promiseRows, without(promiseRow(QStringLiteral("p9")), QStringLiteral("status")),
         kNotNull},
        {"link to an unknown student", db->recordStudentRows,
         linkRow(QStringLiteral("l8"), QStringLiteral("r1"), QStringLiteral("nobody")), kForeignKey},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(insertCode(c.table, c.row), c.code);
    }
    // Only r1 from SetUp is left, so none of the refused records was stored.
    EXPECT_EQ(runCoro(db->selectOne(QStringLiteral("SELECT COUNT(*) AS n FROM records"))).integer(QStringLiteral("n")), 1);
}

TEST_F(RecordTablesTest, ReportedSpeechAcceptsNullZeroAndOne)
{
    // In SQLite a CHECK whose expression comes out as NULL passes, so a missing value is accepted
    // beside 0 and 1.
    const QVariant values[] = {QVariant(), 0, 1};
    int n = 0;
    for (const QVariant &value : values) {
        SqlRow row = evidenceRow(QStringLiteral("e%1").arg(++n), QStringLiteral("r1"));
        row.set(QStringLiteral("reported_speech"), value);
        EXPECT_EQ(insertCode(db->evidenceItemRows, row), QString()) << n;
    }
}

TEST_F(RecordTablesTest, OneExtractionPerRecordEvenWhenTheFirstIsSoftDeleted)
{
    runCoro(db->recordExtractionRows.insert(extractionRow(QStringLiteral("x1"), QStringLiteral("r1"))));
    // The second row has a new id, so the refusal comes from record_id and not from the primary
    // key.
    EXPECT_EQ(insertCode(db->recordExtractionRows, extractionRow(QStringLiteral("x2"), QStringLiteral("r1"))), kUnique);
    softDelete(QStringLiteral("record_extractions"), QStringLiteral("x1"));
    // The soft-deleted row still occupies the record's place. Code that wants a new extraction has
    // to reuse the existing row instead of adding another.
    EXPECT_EQ(insertCode(db->recordExtractionRows, extractionRow(QStringLiteral("x2"), QStringLiteral("r1"))), kUnique);
}

TEST_F(RecordTablesTest, OneSessionPerRecordButAnyNumberWithoutOne)
{
    runCoro(db->sessionRows.insert(sessionRow(QStringLiteral("n1"), QStringLiteral("r1"))));
    EXPECT_EQ(insertCode(db->sessionRows, sessionRow(QStringLiteral("n2"), QStringLiteral("r1"))), kUnique);
    softDelete(QStringLiteral("sessions"), QStringLiteral("n1"));
    EXPECT_EQ(insertCode(db->sessionRows, sessionRow(QStringLiteral("n2"), QStringLiteral("r1"))), kUnique);

    // SQLite treats NULLs in a unique key as different from one another, so sessions without a
    // record do not collide.
    for (const char *session : {"n3", "n4", "n5"})
        EXPECT_EQ(insertCode(db->sessionRows, sessionRow(id(session), QVariant())), QString()) << session;
}

TEST_F(RecordTablesTest, LiveLinkOfAStudentToARecordIsUnique)
{
    runCoro(db->recordStudentRows.insert(linkRow(QStringLiteral("l1"), QStringLiteral("r1"), QStringLiteral("s1"))));
    EXPECT_EQ(insertCode(db->recordStudentRows, linkRow(QStringLiteral("l2"), QStringLiteral("r1"), QStringLiteral("s1"))),
              kUnique);
    // The same record with another student is accepted, which shows that the key is the pair.
    EXPECT_EQ(insertCode(db->recordStudentRows, linkRow(QStringLiteral("l3"), QStringLiteral("r1"), QStringLiteral("s2"))),
              QString());
    // Unlike extractions and sessions, a soft-deleted link frees its pair: l2, refused above, now
    // goes in beside the deleted l1.
    softDelete(QStringLiteral("record_students"), QStringLiteral("l1"));
    EXPECT_EQ(insertCode(db->recordStudentRows, linkRow(QStringLiteral("l2"), QStringLiteral("r1"), QStringLiteral("s1"))),
              QString());
}

TEST_F(RecordTablesTest, RecordCannotBeDeletedWhileARowNamesIt)
{
    struct Case {
        const char *table;
        Table rows;
        SqlRow row;
    };
    // promiseRow names no record, so the reference under test has to be added here.
    SqlRow promise = promiseRow(QStringLiteral("p1"));
    promise.set(QStringLiteral("record_id"), QStringLiteral("rx"));
    const Case cases[] = {
        {"record_extractions", db->recordExtractionRows, extractionRow(QStringLiteral("x1"), QStringLiteral("rx"))},
        {"evidence_items", db->evidenceItemRows, evidenceRow(QStringLiteral("e1"), QStringLiteral("rx"))},
        {"attachments", db->attachmentRows, attachmentRow(QStringLiteral("a1"), QStringLiteral("rx"))},
        {"sessions", db->sessionRows, sessionRow(QStringLiteral("n1"), QStringLiteral("rx"))},
        {"record_students", db->recordStudentRows, linkRow(QStringLiteral("l1"), QStringLiteral("rx"), QStringLiteral("s1"))},
        {"promises", db->promiseRows, promise},
    };
    // A real DELETE. Marking the record as deleted is an UPDATE and would not set off the foreign
    // key.
    const QString deleteRecord = QStringLiteral("DELETE FROM records WHERE id = 'rx'");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        // The same id is inserted in each round. That works because the round before ended by
        // deleting rx.
        runCoro(db->recordRows.insert(recordRow(QStringLiteral("rx"))));
        runCoro(c.rows.insert(c.row));
        EXPECT_EQ(failureCode(db->runStatement(deleteRecord)), kForeignKey);
        runCoro(db->runStatement(QStringLiteral("DELETE FROM ") + id(c.table)));
        // Succeeds once the referring row is gone, so that row was the sole obstacle.
        EXPECT_EQ(failureCode(db->runStatement(deleteRecord)), QString());
    }
}

TEST_F(RecordTablesTest, PromisesNeedNoRecordStudentOrDueDay)
{
    EXPECT_EQ(insertCode(db->promiseRows, promiseRow(QStringLiteral("p1"))), QString());
    const SqlRow row = runCoro(db->selectOne(QStringLiteral("SELECT record_id, student_id, due_on FROM promises")));
    EXPECT_TRUE(row.isNull(QStringLiteral("record_id")));
    EXPECT_TRUE(row.isNull(QStringLiteral("student_id")));
    EXPECT_TRUE(row.isNull(QStringLiteral("due_on")));
}

// In a zone nine hours ahead of UTC, 08:59:59 on 4 March is 23:59:59 UTC on the 3rd, and 00:30 is
// 15:30 UTC on the 3rd. Taking the date in UTC would store 2025-03-03 for these, so the conversion
// has to go through local time first.
TEST_F(RecordTablesTest, DueDayIsStoredAsTheLocalDateText)
{
    const QDate day(2025, 3, 4);
    const QDateTime values[] = {
        QDateTime(day, QTime(0, 0), Qt::LocalTime),
        QDateTime(day, QTime(8, 59, 59), Qt::LocalTime),
        QDateTime(day, QTime(23, 59, 59, 999), Qt::LocalTime),
        QDateTime(day, QTime(0, 30), Qt::LocalTime).toUTC(), // 3 March 15:30 UTC
    };
    int n = 0;
    for (const QDateTime &value : values) {
        SCOPED_TRACE(value.toString(Qt::ISODateWithMs).toStdString());
        const QString rowId = QStringLiteral("p%1").arg(++n);
        SqlRow row = promiseRow(rowId);
        row.set(QStringLiteral("student_id"), QStringLiteral("s1"));
        row.set(QStringLiteral("due_on"), stored::calendarDayText(value));
        runCoro(db->promiseRows.insert(row));
        // typeof reports how SQLite really stored the value, which rules out a number that merely
        // reads back as the same text.
        const SqlRow read = runCoro(
            db->selectOne(QStringLiteral("SELECT due_on, typeof(due_on) AS kind FROM promises WHERE id = ?"), {rowId}));
        EXPECT_EQ(read.text(QStringLiteral("due_on")), QStringLiteral("2025-03-04"));
        EXPECT_EQ(read.text(QStringLiteral("kind")), QStringLiteral("text"));
        EXPECT_EQ(stored::readCalendarDay(read.value(QStringLiteral("due_on"))), day);
    }
}

// e1 has a correction and e2 has none. Both are stored as "concern", so a difference in what is
// shown can come only from teacher_override.
TEST_F(RecordTablesTest, DisplayValenceCountsTheTeachersCorrection)
{
    SqlRow corrected = evidenceRow(QStringLiteral("e1"), QStringLiteral("r1"));
    corrected.set(QStringLiteral("review_state"), QStringLiteral("reviewed"));
    corrected.set(QStringLiteral("teacher_override"), stored::jsonVariant(Json{{"valence", "strength"}}));
    runCoro(db->evidenceItemRows.insert(corrected));
    runCoro(db->evidenceItemRows.insert(evidenceRow(QStringLiteral("e2"), QStringLiteral("r1"))));

    const auto rows = runCoro(db->selectRows(QStringLiteral("SELECT id, teacher_override, ")
                                             + EvidenceItemRows::displayValenceSql()
                                             + QStringLiteral(" AS shown FROM evidence_items ORDER BY id")));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].text(QStringLiteral("shown")), QStringLiteral("strength"));
    EXPECT_EQ(rows[1].text(QStringLiteral("shown")), QStringLiteral("concern"));
    // The program's own rule agrees with the SQL readers.
    for (const SqlRow &row : rows) {
        // A NULL override becomes a default Json value, so the C++ rule also runs for the row
        // without a correction. The first argument is the valence stored in both rows.
        const Json correction = row.optionalJsonMap(QStringLiteral("teacher_override")).value_or(Json());
        EXPECT_EQ(evidenceDisplayValence(QStringLiteral("concern"), correction), row.text(QStringLiteral("shown")));
    }
}

} // namespace
} // namespace norvash
