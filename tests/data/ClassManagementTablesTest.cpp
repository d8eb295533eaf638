#include "RecordTablesFixture.h"

#include "data/ClassManagementTables.h"
#include "data/DatabaseException.h"
#include "data/StoredValues.h"
#include "support/CoroTest.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;
using test::TestDatabase;

// QDateTime built from a date and a time alone is in the process's local zone, so the day written
// here is also the local day that calendarDayText yields.
QDateTime local(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi));
}

class ClassManagementTablesTest : public ::testing::Test {
protected:
    // The student has to be there before a test marks attendance, because a mark for an id with no
    // student row is refused, as AttendanceForAnUnknownStudentIsRefused shows.
    void SetUp() override
    {
        m = TestDatabase::create();
        runCoro(test::insertClassAndStudent(m.db, QStringLiteral("st-1")));
    }
    void TearDown() override { m.close(); }

    // A mark the way the mirror writes it: the day as its local date text.
    QCoro::Task<> mark(QString id, QString studentId, QDateTime when, QString status)
    {
        // A second call with the same id updates the row. deleted_at is passed as an explicit null
        // so that the update also clears an earlier soft delete; a column left out, such as note,
        // is not mentioned in the write at all.
        auto task = m.db->attendanceRows.insertOrUpdate(SqlRow{{QStringLiteral("id"), id},
                                   {QStringLiteral("local_updated_at"), when},
                                   {QStringLiteral("student_id"), studentId},
                                   {QStringLiteral("date"), stored::calendarDayText(when)},
                                   {QStringLiteral("status"), status},
                                   {QStringLiteral("deleted_at"), QVariant()}});
        co_await task;
    }

    // The cell is fixed at year 2025, semester 1, day 2, period 3, and the caller varies just the
    // id and subject. Two calls with different ids therefore compete for one cell. This uses
    // insert, so a clash is reported and does not turn into an update.
    QCoro::Task<> slot(QString id, QString subject)
    {
        auto task = m.db->timetableSlotRows.insert(SqlRow{{QStringLiteral("id"), id},
                                                       {QStringLiteral("local_updated_at"), local(2025, 3, 4, 9, 0)},
                                                       {QStringLiteral("academic_year"), 2025},
                                                       {QStringLiteral("semester"), 1},
                                                       {QStringLiteral("day_of_week"), 2},
                                                       {QStringLiteral("period"), 3},
                                                       {QStringLiteral("subject"), subject}});
        co_await task;
    }

    TestDatabase m;
};

TEST_F(ClassManagementTablesTest, OneRowPerStudentAndDay)
{
    // Absent in the morning, late in the evening of the same local day.
    runCoro(mark(QStringLiteral("a-1"), QStringLiteral("st-1"), local(2025, 3, 4, 8, 10), QStringLiteral("absent")));
    // Same id, same day, later time: 08:10 and 17:45 both reduce to 2025-03-04, so the write
    // replaces the status of the first row and adds none.
    runCoro(mark(QStringLiteral("a-1"), QStringLiteral("st-1"), local(2025, 3, 4, 17, 45), QStringLiteral("late")));
    const QList<SqlRow> rows = runCoro(m.db->selectRows(QStringLiteral("SELECT date, status, note FROM attendance")));
    // An ASSERT, because the lines below index rows[0] and must not run on an empty list.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].text(QStringLiteral("date")), QStringLiteral("2025-03-04"));
    EXPECT_EQ(rows[0].text(QStringLiteral("status")), QStringLiteral("late"));
    EXPECT_TRUE(rows[0].isNull(QStringLiteral("note")));

    // Another id for the same student and day is refused, also once soft-deleted.
    EXPECT_THROW(runCoro(mark(QStringLiteral("a-2"), QStringLiteral("st-1"), local(2025, 3, 4, 12, 0),
                              QStringLiteral("present"))),
                 DatabaseException);
    // The soft delete goes through raw SQL and touches deleted_at alone. The row stays in the
    // table and still holds its student and day, so a-2 is refused just as before.
    runCoro(m.db->runStatement(QStringLiteral("UPDATE attendance SET deleted_at = 1 WHERE id = 'a-1'")));
    EXPECT_THROW(runCoro(mark(QStringLiteral("a-2"), QStringLiteral("st-1"), local(2025, 3, 4, 12, 0),
                              QStringLiteral("present"))),
                 DatabaseException);
    // Marking the day again under its own id revives the row.
    runCoro(mark(QStringLiteral("a-1"), QStringLiteral("st-1"), local(2025, 3, 4, 13, 0), QStringLiteral("absent")));
    // The null comes from the deleted_at that mark() passes; the raw update had set it to 1.
    EXPECT_TRUE(runCoro(m.db->selectOne(QStringLiteral("SELECT deleted_at FROM attendance WHERE id = 'a-1'")))
                    .isNull(QStringLiteral("deleted_at")));
}

TEST_F(ClassManagementTablesTest, AMarkGivenInUtcIsStoredUnderItsLocalDay)
{
    // 2025-03-04 20:00 UTC is 05:00 on 5 March in Seoul.
    const QDateTime utc(QDate(2025, 3, 4), QTime(20, 0), Qt::UTC);
    // The day text must come from the converted local time. Taking the date of the UTC value
    // directly would store 2025-03-04 and fail the expectation below.
    runCoro(mark(QStringLiteral("a-1"), QStringLiteral("st-1"), utc, QStringLiteral("present")));
    EXPECT_EQ(runCoro(m.db->selectOne(QStringLiteral("SELECT date FROM attendance"))).text(QStringLiteral("date")),
              QStringLiteral("2025-03-05"));
}

TEST_F(ClassManagementTablesTest, AttendanceForAnUnknownStudentIsRefused)
{
    // SQLite checks references only on a connection with foreign key enforcement switched on, so
    // this expectation also fails if the database is opened without it.
    EXPECT_THROW(runCoro(mark(QStringLiteral("a-1"), QStringLiteral("nobody"), local(2025, 3, 4, 9, 0),
                              QStringLiteral("present"))),
                 DatabaseException);
}

TEST_F(ClassManagementTablesTest, ATimetableCellHasOneRowAcrossIds)
{
    runCoro(slot(QStringLiteral("t-1"), QStringLiteral("국어")));
    // The id differs from t-1, so the primary key has no objection; the refusal comes from the
    // year, semester, day and period being taken.
    EXPECT_THROW(runCoro(slot(QStringLiteral("t-2"), QStringLiteral("수학"))), DatabaseException);
    // A soft-deleted slot keeps its cell, which the next insert confirms: t-2 is still refused
    // after t-1 has its deleted_at set.
    runCoro(m.db->runStatement(QStringLiteral("UPDATE timetable_slots SET deleted_at = 1 WHERE id = 't-1'")));
    EXPECT_THROW(runCoro(slot(QStringLiteral("t-2"), QStringLiteral("수학"))), DatabaseException);
}

TEST_F(ClassManagementTablesTest, MemosAndTodosTakeTheMirrorDefaults)
{
    const QDateTime at = local(2025, 3, 4, 14, 30);
    // Two memos with the same day and text are both accepted. Unlike attendance, a memo's date
    // carries no uniqueness rule.
    for (const QString &id : {QStringLiteral("m-1"), QStringLiteral("m-2")}) {
        runCoro(m.db->memoRows.insert(SqlRow{{QStringLiteral("id"), id},
                                             {QStringLiteral("local_updated_at"), at},
                                             {QStringLiteral("date"), stored::calendarDayText(at)},
                                             {QStringLiteral("content"), QStringLiteral("학부모 총회")}}));
    }
    runCoro(m.db->todoRows.insert(SqlRow{{QStringLiteral("id"), QStringLiteral("t-1")},
                                         {QStringLiteral("local_updated_at"), at},
                                         {QStringLiteral("content"), QStringLiteral("가정통신문 배부")}}));

    const QList<SqlRow> memos = runCoro(m.db->memoRows.select({}, QStringLiteral("id")));
    ASSERT_EQ(memos.size(), 2);
    for (const SqlRow &memo : memos) {
        EXPECT_EQ(memo.text(QStringLiteral("date")), QStringLiteral("2025-03-04"));
        // Neither revision was passed to the insert, so the zeros here are the defaults declared
        // by the table.
        EXPECT_EQ(memo.integer(QStringLiteral("mutation_revision")), 0);
        EXPECT_EQ(memo.integer(QStringLiteral("synced_revision")), 0);
        EXPECT_FALSE(memo.boolean(QStringLiteral("has_conflict")));
        for (const char *column : {"version", "server_updated_at", "deleted_at"})
            EXPECT_TRUE(memo.isNull(QLatin1String(column))) << column;
    }
    const SqlRow todo = runCoro(m.db->selectOne(QStringLiteral("SELECT * FROM todos")));
    for (const char *column : {"due_date", "repeat_rule", "done_at"})
        EXPECT_TRUE(todo.isNull(QLatin1String(column))) << column;

    // Required columns are enforced by SQLite.
    EXPECT_THROW(runCoro(m.db->runStatement(QStringLiteral(
                     "INSERT INTO memos (id, local_updated_at, date) VALUES ('m-3', 1, '2025-03-04')"))),
                 DatabaseException);
    // id, local_updated_at and content are present, so what SQLite rejects is has_conflict = 2:
    // the column accepts 0 or 1.
    EXPECT_THROW(runCoro(m.db->runStatement(QStringLiteral(
                     "INSERT INTO todos (id, local_updated_at, content, has_conflict) VALUES ('t-2', 1, 'x', 2)"))),
                 DatabaseException);
}

} // namespace
} // namespace norvash
