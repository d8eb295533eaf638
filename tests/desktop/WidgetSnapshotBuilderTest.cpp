// The widget snapshot built over a real account database: rows written
// through the repositories, read back by the builder at a chosen moment.
#include "desktop/runtime/WidgetSnapshotBuilder.h"

#include "RootTestSupport.h"
#include "SessionFixture.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/store/DesktopPreferences.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "data/AppDatabase.h"
#include "support/CoroTest.h"

#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace norvash {
namespace {

using test::runCoro;

const QString kSnapshotUser = QStringLiteral("teacher-1");
// The builder is given this value and has to hand it on unchanged in the snapshot.
const QString kSnapshotEpoch = QStringLiteral("2d1f6a7e-3c55-4a8e-9d0b-5f3e2a1c4b6d");

// 2026-03-08 is a Sunday; the times are local (Asia/Seoul).
QDateTime snapshotDay(int day, int hour = 0, int minute = 0)
{
    // The hour defaults to midnight, the form in which the cases write plain days such as due
    // dates and memo days.
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::LocalTime);
}

// Keeps the order of the items, so one comparison covers both which schedules were chosen and how
// they were sorted.
QStringList widgetScheduleIds(const QList<WidgetScheduleItem> &items)
{
    QStringList ids;
    for (const WidgetScheduleItem &item : items)
        ids.append(item.id);
    return ids;
}

// One account database in its own folder, written through the repositories.
struct SnapshotAccount {
    explicit SnapshotAccount(Clock &clock)
    {
        AppDatabaseOptions options;
        options.supportDirectory = folder.path();
        options.clock = &clock;
        // Sees the text of the statements the database runs and throws for those containing
        // failWhere; an empty failWhere lets them through. It captures this object, so the
        // database must be closed before the members it reads are gone.
        options.statementHook = [this](const QString &sql) {
            QMutexLocker locked(&faultMutex);
            if (!failWhere.isEmpty() && sql.contains(failWhere))
                throw std::runtime_error("disk I/O error");
        };
        database = runCoro(AppDatabase::openForUser(kSnapshotUser, options));
        repositories = std::make_unique<RepositorySet>(database, kSnapshotUser, clock);
        preferences = std::make_unique<DesktopPreferences>(database);
    }
    ~SnapshotAccount()
    {
        // The preferences and repositories were built on the database and are released before it
        // is closed.
        preferences.reset();
        repositories.reset();
        runCoro(database->close());
    }

    // Every row the cases write, and the preferences.
    void clear()
    {
        // Marks and schedules go before the students they refer to, and students before their
        // classes.
        for (const char *table : {"attendance", "schedules", "todos", "memos", "timetable_slots", "students", "classes"})
            runCoro(database->runStatement(QStringLiteral("DELETE FROM ") + QLatin1String(table)));
        // Preferences share this table with other state, so just the keys beginning with "pref."
        // are removed.
        runCoro(database->runStatement(QStringLiteral("DELETE FROM sync_state_rows WHERE key LIKE 'pref.%'")));
    }
    // Makes later statements that contain this text fail, until it is called again with an empty
    // string. The lock is the one the statement hook takes before it reads the text.
    void failStatements(const QString &containing)
    {
        QMutexLocker locked(&faultMutex);
        failWhere = containing;
    }

    // Class c1 of the clock's school year (March 2026); others as given.
    void classRow(std::optional<int> grade, const QString &name, const QString &id = QStringLiteral("c1"),
                  int academicYear = 2026)
    {
        runCoro(repositories->classes().put({id, academicYear, grade, name}));
    }
    void student(const QString &id, const QString &name, std::optional<int> number,
                 const QString &classId = QStringLiteral("c1"))
    {
        // The number may be left out, and the snapshot then shows the student with number 0.
        runCoro(repositories->students().put({id, classId, name, number}));
    }
    // A soft delete, after which the name can still be found for the schedules that refer to the
    // student.
    void deleteStudent(const QString &id) { runCoro(repositories->students().softDelete(id)); }
    void counselling(const QString &id, const QDateTime &startsAt, std::optional<QString> studentId = std::nullopt)
    {
        // The type is not set, and the label case expects a schedule written this way to be shown
        // as counselling.
        ScheduleEntity schedule;
        schedule.id = id;
        schedule.studentId = studentId;
        schedule.startsAt = startsAt;
        runCoro(repositories->schedules().put(schedule));
    }
    // A schedule of another type, with a title.
    void event(const QString &id, const QDateTime &startsAt, const QString &title)
    {
        // Written column by column through the general put, since the type and the title have to
        // be chosen here. The title may be a topic key such as "career" or free text.
        runCoro(repositories->put(QStringLiteral("schedules"),
                                  {{QStringLiteral("type"), QStringLiteral("event")},
                                   {QStringLiteral("title"), title},
                                   {QStringLiteral("starts_at"), startsAt},
                                   {QStringLiteral("notify_minutes_before"), QList<qint64>()},
                                   {QStringLiteral("one_tap_record"), false}},
                                  id));
    }
    void todo(const QString &id, const QString &content, std::optional<QDateTime> due,
              std::optional<QDateTime> done = std::nullopt)
    {
        // The due and done times are the third and fifth fields; the one between them is left
        // empty in these cases.
        runCoro(repositories->todos().put({id, content, due, std::nullopt, done}));
    }
    void mark(const QString &studentId, const QDateTime &day, AttendanceKind kind)
    {
        // The id is made of the student and the day: s1 on 10 March gives "a-s10310". The case
        // with days in other forms addresses its marks by these ids.
        runCoro(repositories->attendance().put({QStringLiteral("a-") + studentId + day.toString(u"MMdd"), studentId, day,
                                                kind, std::nullopt}));
    }
    void slot(int year, int semester, int weekday, int period, const QString &subject)
    {
        // Weekdays count from Monday as 1, so Wednesday 11 March is 3 and a Sunday is 7. The id
        // holds the term, weekday and period, so slots that differ in one of them do not replace
        // each other.
        runCoro(repositories->timetable().put({QStringLiteral("t-%1-%2-%3-%4").arg(year).arg(semester).arg(weekday).arg(period),
                                               year, semester, weekday, period, subject}));
    }
    void memo(const QString &id, const QDateTime &day)
    {
        runCoro(repositories->memos().put({id, day, QStringLiteral("메모")}));
    }
    // A value written past the repositories, in a form they never write.
    void storeRaw(const char *table, const QString &id, const char *column, const QVariant &value)
    {
        // Table and column names cannot be bound as SQL parameters and are put into the text; the
        // value and the id are bound.
        runCoro(database->runStatement(QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?")
                                           .arg(QLatin1String(table), QLatin1String(column)),
                                       {value, id}));
    }

    // Declared first and so destroyed last, after the database whose files lie in it has been
    // closed.
    QTemporaryDir folder;
    QMutex faultMutex;
    // Read by the statement hook and written by failStatements(), both under faultMutex.
    QString failWhere;
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<RepositorySet> repositories;
    std::unique_ptr<DesktopPreferences> preferences;
};

// A session coordinator with no account open: the attention count is 0.
class WidgetSnapshotBuilderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service is there just to give the session its address; nobody signs in.
        ASSERT_TRUE(service.listen());
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), clock);
    }

    DesktopWidgetSnapshot build(SnapshotAccount &account, const QDateTime &now)
    {
        // The moment reaches the builder through the clock alone. A new builder is made for each
        // snapshot, so it carries nothing over from an earlier case.
        clock.setNow(now);
        WidgetSnapshotBuilder builder(*account.repositories, *account.preferences, *instance->session, clock);
        return runCoro(builder.build(kSnapshotEpoch));
    }

    fake::FakeService service;
    // Wednesday 11 March 2026 at 10:00, the moment most cases use; build() sets it again for its
    // case.
    VirtualClock clock{snapshotDay(11, 10)};
    std::unique_ptr<test::SessionInstance> instance;
};

// The cases share one database. For each of them it is emptied, seeded and read at the case's
// moment, so a case depends on its own rows and not on those before it.
TEST_F(WidgetSnapshotBuilderTest, BuildsFromTheAccountsRows)
{
    const struct {
        const char *what;
        // The moment at which the snapshot is built; it decides which day is today and where the
        // calendar begins.
        QDateTime now;
        std::function<void(SnapshotAccount &)> seed;
        std::function<void(const DesktopWidgetSnapshot &)> check;
    } cases[] = {
        {"no class row", snapshotDay(11, 10), [](SnapshotAccount &) {},
         [](const DesktopWidgetSnapshot &s) {
             EXPECT_EQ(s.sessionEpoch, kSnapshotEpoch);
             EXPECT_EQ(s.className, QString());
             // The time of building keeps the hour, while today is cut down to midnight.
             EXPECT_EQ(s.generatedAt, snapshotDay(11, 10));
             EXPECT_EQ(s.today, snapshotDay(11));
             EXPECT_TRUE(s.students.isEmpty());
             EXPECT_EQ(s.nextCounseling, std::nullopt);
             EXPECT_EQ(s.attentionCount, 0);
         }},
        {"grade 3 without a name", snapshotDay(11, 10), [](SnapshotAccount &a) { a.classRow(3, QString()); },
         [](const DesktopWidgetSnapshot &s) { EXPECT_EQ(s.className, QStringLiteral("3학년 ")); }},
        {"grade and name", snapshotDay(11, 10), [](SnapshotAccount &a) { a.classRow(3, QStringLiteral("2반")); },
         [](const DesktopWidgetSnapshot &s) { EXPECT_EQ(s.className, QStringLiteral("3학년 2반")); }},
        {"a name without grade", snapshotDay(11, 10), [](SnapshotAccount &a) { a.classRow(std::nullopt, QStringLiteral("햇살반")); },
         [](const DesktopWidgetSnapshot &s) { EXPECT_EQ(s.className, QStringLiteral("햇살반")); }},
        {"a weekday's periods in order, of this term only", snapshotDay(11, 10),
         [](SnapshotAccount &a) {
             // The second period is written first, so the order expected below has to come from
             // sorting by period.
             a.slot(2026, 1, 3, 2, QStringLiteral("수학"));
             a.slot(2026, 1, 3, 1, QStringLiteral("국어"));
             // This slot and the next two each differ from Wednesday of the first semester of 2026
             // in one respect: the weekday, the semester or the year.
             a.slot(2026, 1, 4, 1, QStringLiteral("체육"));
             a.slot(2026, 2, 3, 3, QStringLiteral("음악"));
             a.slot(2025, 1, 3, 4, QStringLiteral("미술"));
         },
         [](const DesktopWidgetSnapshot &s) {
             EXPECT_EQ(s.timetable, (QList<WidgetTimetableItem>{{1, QStringLiteral("국어")}, {2, QStringLiteral("수학")}}));
         }},
        {"a Saturday: no periods, the calendar from six days earlier", snapshotDay(14, 10),
         [](SnapshotAccount &a) { a.slot(2026, 1, 6, 1, QStringLiteral("토요 방과후")); },
         [](const DesktopWidgetSnapshot &s) {
             // A slot is stored for this very weekday, so the empty list shows that weekends are
             // left out and not merely unfilled.
             EXPECT_TRUE(s.timetable.isEmpty());
             ASSERT_EQ(s.calendarDays.size(), 14);
             // The calendar is two weeks beginning with the Sunday on or before today. For
             // Saturday 14 March that is the 8th, and thirteen days on the 21st.
             EXPECT_EQ(s.calendarDays.first().date, snapshotDay(8));
             EXPECT_EQ(s.calendarDays.last().date, snapshotDay(21));
         }},
        {"a Sunday: the calendar starts that day", snapshotDay(15, 10),
         [](SnapshotAccount &a) { a.slot(2026, 1, 7, 1, QStringLiteral("일요 보충")); },
         [](const DesktopWidgetSnapshot &s) {
             EXPECT_TRUE(s.timetable.isEmpty());
             ASSERT_EQ(s.calendarDays.size(), 14);
             // A Sunday begins its own week, so the calendar runs from the 15th to the 28th and
             // not from the 8th.
             EXPECT_EQ(s.calendarDays.first().date, snapshotDay(15));
             EXPECT_EQ(s.calendarDays[13].date, snapshotDay(28));
         }},
        {"a schedule starting now counts, one a minute ago does not", snapshotDay(11, 10),
         [](SnapshotAccount &a) {
             // The pair sits on either side of the limit: a start equal to now still counts as
             // coming, 9:59 is over.
             a.counselling(QStringLiteral("past"), snapshotDay(11, 9, 59));
             a.counselling(QStringLiteral("now"), snapshotDay(11, 10));
         },
         [](const DesktopWidgetSnapshot &s) {
             ASSERT_TRUE(s.nextCounseling.has_value());
             EXPECT_EQ(s.nextCounseling->id, QStringLiteral("now"));
             EXPECT_EQ(widgetScheduleIds(s.schedules), QStringList{QStringLiteral("now")});
             // Calendar places count from Sunday the 8th, so the 11th is at 3.
             EXPECT_TRUE(s.calendarDays[3].hasSchedule);
         }},
        {"five later today: the first four", snapshotDay(11, 10),
         [](SnapshotAccount &a) {
             // Written out of order on purpose. Sorted by start they run a, b, c, d, e from 11 to
             // 16 o'clock, and the fifth, e, is cut off.
             for (const auto &[id, hour] : {std::pair{"e", 16}, {"b", 12}, {"d", 15}, {"a", 11}, {"c", 13}})
                 a.counselling(QString::fromLatin1(id), snapshotDay(11, hour));
         },
         [](const DesktopWidgetSnapshot &s) {
             EXPECT_EQ(widgetScheduleIds(s.schedules), (QStringList{"a", "b", "c", "d"}));
             EXPECT_EQ(s.nextCounseling->id, QStringLiteral("a"));
         }},
        {"the next schedule on a later day", snapshotDay(11, 10),
         [](SnapshotAccount &a) { a.counselling(QStringLiteral("later"), snapshotDay(13, 9)); },
         [](const DesktopWidgetSnapshot &s) {
             // The list is for today alone, while the next schedule is looked for beyond it.
             EXPECT_TRUE(s.schedules.isEmpty());
             ASSERT_TRUE(s.nextCounseling.has_value());
             EXPECT_EQ(s.nextCounseling->startsAt, snapshotDay(13, 9));
             EXPECT_FALSE(s.calendarDays[3].hasSchedule);
             // The 13th is five days after the 8th.
             EXPECT_TRUE(s.calendarDays[5].hasSchedule);
         }},
        {"a deleted student's schedule keeps the name", snapshotDay(11, 10),
         [](SnapshotAccount &a) {
             a.classRow(3, QStringLiteral("2반"));
             a.student(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
             a.student(QStringLiteral("s2"), QStringLiteral("이두리"), 2);
             a.counselling(QStringLiteral("x1"), snapshotDay(11, 11), QStringLiteral("s1"));
             a.counselling(QStringLiteral("x2"), snapshotDay(11, 12), QStringLiteral("s2"));
             a.counselling(QStringLiteral("x3"), snapshotDay(11, 13));
             // Deleted after its schedule was written, so the row still refers to s2.
             a.deleteStudent(QStringLiteral("s2"));
         },
         [](const DesktopWidgetSnapshot &s) {
             ASSERT_EQ(s.schedules.size(), 3);
             EXPECT_EQ(s.schedules[0].studentId, QStringLiteral("s1"));
             EXPECT_EQ(s.schedules[0].studentName, QStringLiteral("김하나"));
             // The id of the deleted student is withheld and just the name is left. The third
             // schedule never had a student, and its name is empty.
             EXPECT_EQ(s.schedules[1].studentId, std::nullopt);
             EXPECT_EQ(s.schedules[1].studentName, QStringLiteral("이두리"));
             EXPECT_EQ(s.schedules[2].studentId, std::nullopt);
             EXPECT_EQ(s.schedules[2].studentName, QString());
             ASSERT_EQ(s.students.size(), 1);
         }},
        {"to-dos of today and undated, never done ones", snapshotDay(11, 10),
         [](SnapshotAccount &a) {
             // Still open but due yesterday, so it must not appear; the same goes for the one due
             // tomorrow. The done one is undated, so its completion alone keeps it out.
             a.todo(QStringLiteral("yesterday"), QStringLiteral("어제 할 일"), snapshotDay(10));
             a.todo(QStringLiteral("undated"), QStringLiteral("언제든"), std::nullopt);
             a.todo(QStringLiteral("done"), QStringLiteral("끝낸 일"), std::nullopt, snapshotDay(11, 8));
             a.todo(QStringLiteral("today"), QStringLiteral("오늘 할 일"), snapshotDay(11));
             a.todo(QStringLiteral("tomorrow"), QStringLiteral("내일 할 일"), snapshotDay(12));
         },
         [](const DesktopWidgetSnapshot &s) {
             EXPECT_EQ(s.todos, (QList<WidgetTodoItem>{{QStringLiteral("undated"), QStringLiteral("언제든")},
                                                       {QStringLiteral("today"), QStringLiteral("오늘 할 일")}}));
         }},
        {"the calendar's first and last moments, and the days just outside", snapshotDay(11, 10),
         [](SnapshotAccount &a) {
             // These four stand on both sides of each edge: the calendar takes in everything from
             // the 8th at 0:00 up to, but not including, the 22nd at 0:00.
             a.counselling(QStringLiteral("before"), snapshotDay(7, 23, 59));
             a.counselling(QStringLiteral("first"), snapshotDay(8));
             a.counselling(QStringLiteral("last"), snapshotDay(21, 23, 59));
             a.counselling(QStringLiteral("after"), snapshotDay(22));
             a.memo(QStringLiteral("m0"), snapshotDay(7));
             a.memo(QStringLiteral("m1"), snapshotDay(8));
             a.memo(QStringLiteral("m2"), snapshotDay(21));
             a.memo(QStringLiteral("m3"), snapshotDay(22));
         },
         [](const DesktopWidgetSnapshot &s) {
             QList<int> scheduleDays, memoDays;
             for (int i = 0; i < s.calendarDays.size(); ++i) {
                 if (s.calendarDays[i].hasSchedule)
                     scheduleDays.append(i);
                 if (s.calendarDays[i].hasMemo)
                     memoDays.append(i);
             }
             // Just the first and last places are marked, so neither the 7th nor the 22nd has
             // slipped into a neighbouring day.
             EXPECT_EQ(scheduleDays, (QList<int>{0, 13}));
             EXPECT_EQ(memoDays, (QList<int>{0, 13}));
             ASSERT_TRUE(s.nextCounseling.has_value());
             // The schedules of the 7th and 8th are over by the 11th, which leaves the one on the
             // 21st as the earliest to come.
             EXPECT_EQ(s.nextCounseling->id, QStringLiteral("last"));
         }},
        {"the next schedule weeks away: the earliest, the first written of a tie", snapshotDay(11, 10),
         [](SnapshotAccount &a) {
             a.classRow(3, QStringLiteral("2반"));
             a.student(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
             a.counselling(QStringLiteral("past"), snapshotDay(2, 9), QStringLiteral("s1"));
             // Written before the April ones, so taking the first row written would give the wrong
             // answer.
             a.counselling(QStringLiteral("june"), QDateTime(QDate(2026, 6, 1), QTime(9, 0), Qt::LocalTime));
             a.counselling(QStringLiteral("april"), QDateTime(QDate(2026, 4, 2), QTime(9, 0), Qt::LocalTime),
                           QStringLiteral("s1"));
             // Starts at the same moment as "april" and is written after it, so it loses the tie.
             a.counselling(QStringLiteral("april-too"), QDateTime(QDate(2026, 4, 2), QTime(9, 0), Qt::LocalTime));
             // Would be the earliest of those to come, but it is deleted on the next line.
             a.counselling(QStringLiteral("gone"), QDateTime(QDate(2026, 3, 30), QTime(9, 0), Qt::LocalTime));
             runCoro(a.repositories->schedules().softDelete(QStringLiteral("gone")));
         },
         [](const DesktopWidgetSnapshot &s) {
             EXPECT_TRUE(s.schedules.isEmpty());
             // The schedules to come lie beyond the 21st and the past one before the 8th, so no
             // calendar day is marked although there is a next schedule.
             for (const WidgetCalendarDay &day : s.calendarDays)
                 EXPECT_FALSE(day.hasSchedule);
             ASSERT_TRUE(s.nextCounseling.has_value());
             EXPECT_EQ(s.nextCounseling->id, QStringLiteral("april"));
             EXPECT_EQ(s.nextCounseling->studentName, QStringLiteral("김하나"));
         }},
        {"open to-dos written long ago: undated ones only; today's done one out", snapshotDay(11, 10),
         [](SnapshotAccount &a) {
             // Open and long overdue, but it has a date other than today, so it stays out.
             a.todo(QStringLiteral("old-due"), QStringLiteral("지난달 할 일"), QDateTime(QDate(2025, 12, 1), QTime(0, 0), Qt::LocalTime));
             a.todo(QStringLiteral("old-undated"), QStringLiteral("오래된 할 일"), std::nullopt);
             // Due today, yet done, and so left out.
             a.todo(QStringLiteral("today-done"), QStringLiteral("끝낸 오늘 일"), snapshotDay(11), snapshotDay(11, 9));
             // Open and undated like "kept", so the deletion is what removes it from the list.
             runCoro(a.repositories->todos().softDelete(QStringLiteral("old-undated")));
             a.todo(QStringLiteral("kept"), QStringLiteral("남은 할 일"), std::nullopt);
         },
         [](const DesktopWidgetSnapshot &s) {
             EXPECT_EQ(s.todos, (QList<WidgetTodoItem>{{QStringLiteral("kept"), QStringLiteral("남은 할 일")}}));
         }},
        // Days stored as seconds or as text with a time still count by the
        // local calendar day they fall on.
        {"days stored in other forms", snapshotDay(11, 10),
         [](SnapshotAccount &a) {
             a.classRow(3, QStringLiteral("2반"));
             a.student(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
             a.student(QStringLiteral("s2"), QStringLiteral("이두리"), 2);
             a.mark(QStringLiteral("s1"), snapshotDay(10), AttendanceKind::late);
             // The mark was written for the 10th, and its id still says so; the new value in
             // seconds moves it to today. It counts only if the seconds are read as a local day.
             a.storeRaw("attendance", QStringLiteral("a-s10310"), "date", snapshotDay(11, 8).toSecsSinceEpoch());
             a.mark(QStringLiteral("s2"), snapshotDay(9), AttendanceKind::absent);
             // The same for s2, with a text that holds a time and milliseconds in place of a plain
             // day.
             a.storeRaw("attendance", QStringLiteral("a-s20309"), "date", snapshotDay(11, 8, 30).toString(Qt::ISODateWithMs));
             a.todo(QStringLiteral("t1"), QStringLiteral("오늘 할 일"), snapshotDay(5));
             // Moves the due date from the 5th to today at 9:00; the time of day must not keep it
             // from counting as today.
             a.storeRaw("todos", QStringLiteral("t1"), "due_date", snapshotDay(11, 9).toString(Qt::ISODate));
             a.todo(QStringLiteral("t2"), QStringLiteral("지난 일"), snapshotDay(5));
             // The stored form changes but the day stays the 5th, so this one must remain out of
             // the list.
             a.storeRaw("todos", QStringLiteral("t2"), "due_date", snapshotDay(5, 9).toSecsSinceEpoch());
             a.memo(QStringLiteral("m1"), snapshotDay(1));
             a.storeRaw("memos", QStringLiteral("m1"), "date", snapshotDay(20, 18).toSecsSinceEpoch());
         },
         [](const DesktopWidgetSnapshot &s) {
             EXPECT_EQ(s.students,
                       (QList<WidgetStudentItem>{{QStringLiteral("s1"), 1, QStringLiteral("김하나"), QStringLiteral("late")},
                                                 {QStringLiteral("s2"), 2, QStringLiteral("이두리"), QStringLiteral("absent")}}));
             EXPECT_EQ(s.todos, (QList<WidgetTodoItem>{{QStringLiteral("t1"), QStringLiteral("오늘 할 일")}}));
             ASSERT_EQ(s.calendarDays.size(), 14);
             // The 20th is twelve days after the 8th. At 18:00 it still belongs to that day.
             EXPECT_TRUE(s.calendarDays[12].hasMemo);
         }},
        {"today's attendance, present without a mark, by number", snapshotDay(11, 10),
         [](SnapshotAccount &a) {
             a.classRow(3, QStringLiteral("2반"));
             // Written before s1, so the order by number has to come from the builder.
             a.student(QStringLiteral("s2"), QStringLiteral("이두리"), 2);
             a.student(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
             // Without a number the student is shown as 0 and therefore comes first.
             a.student(QStringLiteral("s0"), QStringLiteral("전학생"), std::nullopt);
             a.mark(QStringLiteral("s1"), snapshotDay(11), AttendanceKind::late);
             // Absent yesterday, which says nothing about today, so s2 is expected as present.
             a.mark(QStringLiteral("s2"), snapshotDay(10), AttendanceKind::absent);
         },
         [](const DesktopWidgetSnapshot &s) {
             EXPECT_EQ(s.students,
                       (QList<WidgetStudentItem>{{QStringLiteral("s0"), 0, QStringLiteral("전학생"), QStringLiteral("present")},
                                                 {QStringLiteral("s1"), 1, QStringLiteral("김하나"), QStringLiteral("late")},
                                                 {QStringLiteral("s2"), 2, QStringLiteral("이두리"), QStringLiteral("present")}}));
         }},
        {"last year's class stays out of the class name and today's attendance", snapshotDay(11, 10),
         [](SnapshotAccount &a) {
             a.classRow(5, QStringLiteral("1반"), QStringLiteral("old"), 2025);
             a.student(QStringLiteral("o1"), QStringLiteral("작년하나"), 1, QStringLiteral("old"));
             a.classRow(6, QStringLiteral("3반"));
             a.student(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
             // The mark is of today, so the student's class of 2025 is the one thing that keeps it
             // out.
             a.mark(QStringLiteral("o1"), snapshotDay(11), AttendanceKind::absent);
             a.mark(QStringLiteral("s1"), snapshotDay(11), AttendanceKind::late);
         },
         [](const DesktopWidgetSnapshot &s) {
             EXPECT_EQ(s.className, QStringLiteral("6학년 3반"));
             EXPECT_EQ(s.students,
                       (QList<WidgetStudentItem>{{QStringLiteral("s1"), 1, QStringLiteral("김하나"), QStringLiteral("late")}}));
         }},
        {"only last year's class: no name and nobody to mark", snapshotDay(11, 10),
         [](SnapshotAccount &a) {
             a.classRow(5, QStringLiteral("1반"), QStringLiteral("old"), 2025);
             a.student(QStringLiteral("o1"), QStringLiteral("작년하나"), 1, QStringLiteral("old"));
         },
         [](const DesktopWidgetSnapshot &s) {
             // A class of another year is not used as a substitute: the name is empty, as with no
             // class at all.
             EXPECT_EQ(s.className, QString());
             EXPECT_TRUE(s.students.isEmpty());
         }},
        {"labels of the schedule kinds and topics", snapshotDay(11, 10),
         [](SnapshotAccount &a) {
             a.counselling(QStringLiteral("l1"), snapshotDay(11, 11));
             a.event(QStringLiteral("l2"), snapshotDay(11, 12), QStringLiteral("career"));
             a.event(QStringLiteral("l3"), snapshotDay(11, 13), QStringLiteral("학년 회의"));
         },
         [](const DesktopWidgetSnapshot &s) {
             ASSERT_EQ(s.schedules.size(), 3);
             EXPECT_EQ(s.schedules[0].label, QStringLiteral("상담"));
             // The title "career" is known as a topic and gets its own label, whereas the free
             // title of the next one falls back to the general label.
             EXPECT_EQ(s.schedules[1].label, QStringLiteral("진로"));
             EXPECT_EQ(s.schedules[2].label, QStringLiteral("기타"));
         }},
        {"memo days, switches and font size", snapshotDay(11, 10),
         [](SnapshotAccount &a) {
             // The 12th is at place 4 of the calendar; the 22nd is the first day after it.
             a.memo(QStringLiteral("m1"), snapshotDay(12));
             a.memo(QStringLiteral("m2"), snapshotDay(22));
             runCoro(a.preferences->setWidgetShowTodos(false));
             runCoro(a.preferences->setWidgetShowMemo(false));
             runCoro(a.preferences->setFontSize(DesktopFontSize::step5));
         },
         [](const DesktopWidgetSnapshot &s) {
             QList<int> memoDays;
             for (int i = 0; i < s.calendarDays.size(); ++i)
                 if (s.calendarDays[i].hasMemo)
                     memoDays.append(i);
             // The memo switch is off, yet the day is still marked: the switches travel in the
             // settings and do not thin out the data.
             EXPECT_EQ(memoDays, QList<int>{4});
             // The flags stand for the next counselling, to-dos, attendance and memos, in that
             // order; the second and fourth were switched off.
             EXPECT_EQ(s.settings, (WidgetDisplaySettings{true, false, true, false}));
             EXPECT_EQ(s.fontSize, QStringLiteral("step5"));
         }},
    };
    // Opened once for the whole table and given the fixture's clock, which build() moves for each
    // case.
    SnapshotAccount account(clock);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        account.clear();
        c.seed(account);
        const DesktopWidgetSnapshot snapshot = build(account, c.now);
        c.check(snapshot);
    }
    // The notifier is shared by the whole process and outlives this account, so it is set back to
    // step3 after the case that stored step5.
    DesktopFontSizeNotifier &notifier = DesktopPreferences::fontSizeNotifier();
    notifier.setValue(DesktopFontSize::step3);
}

// Looks at two kinds of failure. Unusable rows are handed straight to _assemble(), without a
// database, and failing reads are provoked in the database during a full build.
TEST_F(WidgetSnapshotBuilderTest, FailsOnRowsItCannotShowAndOnFailedReads)
{
    SnapshotAccount account(clock);
    // One row of each kind the changes below touch, so that index 0 exists in each list they reach
    // into.
    account.classRow(3, QStringLiteral("2반"));
    account.student(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
    account.counselling(QStringLiteral("x1"), snapshotDay(11, 11), QStringLiteral("s1"));
    account.todo(QStringLiteral("t1"), QStringLiteral("할 일"), std::nullopt);
    account.mark(QStringLiteral("s1"), snapshotDay(11), AttendanceKind::late);

    WidgetSnapshotBuilder::Rows rows;
    rows.classes = runCoro(account.repositories->classes().all());
    rows.students = runCoro(account.repositories->students().all());
    // No student is deleted here, so the same rows serve for both lists.
    rows.allStudents = rows.students;
    rows.schedules = runCoro(account.repositories->schedules().all());
    rows.todos = runCoro(account.repositories->todos().all());
    rows.attendance = runCoro(account.repositories->attendance().all());
    // The untouched rows must assemble, which ties the exceptions below to the one change made
    // before each of them.
    EXPECT_NO_THROW(WidgetSnapshotBuilder::_assemble(rows, snapshotDay(11, 10)));

    // The database never holds these rows; the service or an older program
    // might send them, and the snapshot refuses them as a whole.
    const struct {
        const char *what;
        std::function<void(WidgetSnapshotBuilder::Rows &)> change;
    } broken[] = {
        {"a schedule without starts_at", [](auto &r) { r.schedules[0].payload.remove(QStringLiteral("starts_at")); }},
        {"a student without name", [](auto &r) { r.students[0].payload.set(QStringLiteral("name"), nullptr); }},
        {"a listed to-do without content", [](auto &r) { r.todos[0].payload.remove(QStringLiteral("content")); }},
        {"today's mark without status", [](auto &r) { r.attendance[0].payload.set(QStringLiteral("status"), nullptr); }},
    };
    for (const auto &b : broken) {
        SCOPED_TRACE(b.what);
        // A fresh copy for each case, so that the rows carry a single defect at a time.
        WidgetSnapshotBuilder::Rows changed = rows;
        b.change(changed);
        EXPECT_THROW(WidgetSnapshotBuilder::_assemble(changed, snapshotDay(11, 10)), FormatException);
    }

    // A failing read of the repositories or the preferences fails the build.
    for (const char *table : {"FROM todos", "sync_state_rows"}) {
        // The texts are matched against the SQL: the first hits the reading of the to-dos, the
        // second the table that holds the preferences.
        SCOPED_TRACE(table);
        account.failStatements(QString::fromLatin1(table));
        EXPECT_ANY_THROW(build(account, snapshotDay(11, 10)));
        account.failStatements(QString());
    }
    // With the faults lifted the same account can be built again, so the failed builds left
    // nothing behind that stops a later one.
    EXPECT_EQ(build(account, snapshotDay(11, 10)).todos.size(), 1);
}

// The attention count of a signed-in account, on Wednesday 11 March.
class WidgetAttentionCountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dev.listen());
        // The service's catalogue, with strength gaps counted after two
        // weeks; the program caches it at sign-in and again soon after.
        const fake::FakeHandler served = dev.service.handler("GET", QStringLiteral("/catalog/config"));
        dev.service.on("GET", QStringLiteral("/catalog/config"), [this, served](const fake::FakeRequest &request) {
            fake::FakeResponse response = served(request);
            // An answer other than 200 carries no catalogue to edit and is passed on as it is.
            if (response.status != 200)
                return response;
            Json catalog = json::parse(response.body);
            catalog["feedback"] = Json{{"strength_gap_days", 14}};
            if (!withCompetencies)
                catalog["taxonomy"].erase("competencies");
            return fake::FakeResponse::json(200, catalog);
        });
        // Created after the handler was replaced, so the catalogue cached at sign-in is already
        // the altered one.
        instance = std::make_unique<test::SessionInstance>(dev.service.baseUrl(), clock);
        const QString email = QStringLiteral("attention@example.com");
        runCoro(instance->client->startSignup(email));
        runCoro(instance->session->signUp(email, dev.mailed.value(email), QStringLiteral("password-s3cr3t")));
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
    }
    // The service drops the competency list and the cache follows.
    void dropCompetencies()
    {
        // The flag goes first, so that a later fetch does not bring the list back. The cached copy
        // is then changed by hand, because the count is taken at once and does not wait for a
        // fetch.
        withCompetencies = false;
        Json cached = *runCoro(scope().database().readCache(kCatalogKey));
        cached["taxonomy"]["competencies"] = nullptr;
        runCoro(scope().database().writeCache(kCatalogKey, cached));
    }
    void TearDown() override { instance.reset(); }

    const AccountScope &scope() const { return *instance->session->scope(); }
    // Asks the builder for the attention count alone, at the clock's time and for the ids of the
    // stored students. Errors inside that count do not surface here; the last step of the test
    // relies on this.
    int count()
    {
        DesktopPreferences preferences(scope().sharedDatabase());
        WidgetSnapshotBuilder builder(scope().repositories(), preferences, *instance->session, clock);
        QStringList ids;
        for (const LocalMirrorRow &row : runCoro(scope().repositories().students().all()))
            ids.append(row.id);
        return runCoro(builder._attentionCount(clock.now(), ids));
    }

    // The cache entry in which the program keeps the service's catalogue; dropCompetencies() reads
    // and rewrites it.
    const QString kCatalogKey = QStringLiteral("m2.catalog_config");
    test::RootDevService dev;
    VirtualClock clock{snapshotDay(11, 10)};
    std::unique_ptr<test::SessionInstance> instance;
    // Looked up by the handler at each request, so changing it takes effect from the next fetch.
    bool withCompetencies = true;
};

// The steps build on one another, and each number expected includes what the earlier rows
// contribute: 0, then 2, 4, 3, and 0 after the failure.
TEST_F(WidgetAttentionCountTest, CountsEachTermAndFallsBack)
{
    RepositorySet &repositories = scope().repositories();
    EXPECT_EQ(count(), 0);


    runCoro(repositories.classes().put({QStringLiteral("c1"), 2026, 3, QStringLiteral("2반")}));
    runCoro(repositories.students().put({QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("김하나"), 1}));
    // Due on Monday: overdue and due this week, so it counts twice.
    runCoro(repositories.promises().put({QStringLiteral("p1"), std::nullopt, QStringLiteral("s1"),
                                         QStringLiteral("숙제 챙기기"), PromiseReviewState::accepted,
                                         PromiseStatus::open, snapshotDay(9)}));
    // Suggested or done promises never count.
    runCoro(repositories.promises().put({QStringLiteral("p2"), std::nullopt, QStringLiteral("s1"), QStringLiteral("제안"),
                                         PromiseReviewState::suggested, PromiseStatus::open, snapshotDay(9)}));
    runCoro(repositories.promises().put({QStringLiteral("p3"), std::nullopt, QStringLiteral("s1"), QStringLiteral("끝남"),
                                         PromiseReviewState::accepted, PromiseStatus::done, snapshotDay(9)}));
    EXPECT_EQ(count(), 2);

    // A record of a month ago linked to no student: one unassigned record,
    // and since then no strength noted for the one student.
    RecordEntity record;
    record.id = QStringLiteral("r1");
    record.kind = RecordKind::observation;
    // 30 days before 11 March is 9 February, further back than the 14 days set in the catalogue.
    // It also falls in the school year before, hence 2025 on the next line.
    record.occurredAt = snapshotDay(11, 10).addDays(-30);
    record.academicYear = 2025;
    record.body = QStringLiteral("관찰");
    runCoro(repositories.records().put(record));
    // The two from the promise, plus one for the unassigned record and one for the student's
    // strength gap.
    EXPECT_EQ(count(), 4);

    // Without the competency list only the strength-gap term goes.
    dropCompetencies();
    // The list is needed for the strength gap alone; the promise's two and the unassigned record
    // remain.
    EXPECT_EQ(count(), 3);

    // A failing record query makes the count 0, and the build still succeeds.
    // (The numbers are read again only after a row they come from changed:
    // a suggested promise, which counts for nothing.)
    runCoro(repositories.promises().put({QStringLiteral("p4"), std::nullopt, QStringLiteral("s1"), QStringLiteral("제안 둘"),
                                         PromiseReviewState::suggested, PromiseStatus::open, snapshotDay(9)}));
    // Matches the one query that counts records, so the other reads of the count and the snapshot
    // still succeed.
    instance->statementHook = [](const QString &sql) {
        if (sql.contains(QStringLiteral("COUNT(*) AS value FROM records r")))
            throw std::runtime_error("disk I/O error");
    };
    // The failure drops the whole count, including the two from the promise, which could still
    // have been read.
    EXPECT_EQ(count(), 0);
    DesktopPreferences preferences(scope().sharedDatabase());
    WidgetSnapshotBuilder builder(repositories, preferences, *instance->session, clock);
    // A full build with the same fault in place. Failing to-do or preference reads make a build
    // fail, but the attention count falls back to 0 and the rest is delivered.
    const DesktopWidgetSnapshot snapshot = runCoro(builder.build(kSnapshotEpoch));
    EXPECT_EQ(snapshot.attentionCount, 0);
    // The student shows that the snapshot was filled from the database and is not an empty
    // stand-by.
    EXPECT_EQ(snapshot.students.size(), 1);
    // Taken off before the fixture lets the session go, so that closing it runs without the fault.
    instance->statementHook = {};
}

} // namespace
} // namespace norvash
