#include "DesktopRuntimeFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "data/AppDatabase.h"
#include "desktop/runtime/ToastScheduler.h"
#include "domain/Entities.h"
#include "domain/ReminderLead.h"
#include "ui/DesktopNavigationIntent.h"

#include <QTest>
#include <QTimeZone>

#include <chrono>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;

QDateTime seoul(int month, int day, int hour, int minute, int second = 0, int year = 2026)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

// --- texts and keys ---------------------------------------------------------------------------

TEST(DesktopReminderTextTest, BodiesAndKeysReadAsTheTeacherAndTheStoreExpect)
{
    const struct {
        const char *what;
        bool counselling;
        QDateTime start;
        std::optional<QString> student;
        std::optional<QString> title;
        QString body;
    } bodies[] = {
        {"counselling with a student", true, seoul(3, 14, 9, 5), QStringLiteral("김하나"), QStringLiteral("진로"),
         QStringLiteral("09:05 김하나 상담")},
        {"other schedule, padded title", false, seoul(3, 14, 14, 0), std::nullopt, QStringLiteral(" 학부모 면담 "),
         QStringLiteral("14:00 학부모 면담")},
        {"other schedule, blank title", false, seoul(3, 14, 14, 0), std::nullopt, QStringLiteral(" \uFEFF"),
         QStringLiteral("14:00 일정")},
        {"other schedule, no title", false, seoul(3, 14, 14, 0), QStringLiteral("  "), std::nullopt,
         QStringLiteral("14:00 일정")},
    };
    for (const auto &c : bodies) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(desktopReminderBody(c.counselling, c.start, c.student, c.title), c.body);
    }

    const QList<ToastCandidate> candidates = toastCandidatesFor(QStringLiteral("s1"), seoul(3, 14, 9, 0), {10, 1440});
    ASSERT_EQ(candidates.size(), 2);
    EXPECT_EQ(candidates[0].dedupeKey(), QStringLiteral("s1@2026-03-14T00:00:00.000Z"));
    EXPECT_EQ(candidates[0].fireAt, seoul(3, 14, 8, 50));
    EXPECT_EQ(candidates[1].dedupeKey(), QStringLiteral("s1@2026-03-14T00:00:00.000Z@evening-before"));
    EXPECT_EQ(candidates[1].fireAt, seoul(3, 13, 21, 0));
    // The evening before the first of a month and of a year.
    EXPECT_EQ(toastCandidatesFor(QStringLiteral("s"), seoul(4, 1, 8, 0), {1440}).at(0).fireAt, seoul(3, 31, 21, 0));
    EXPECT_EQ(toastCandidatesFor(QStringLiteral("s"), seoul(1, 1, 8, 0, 0, 2027), {1440}).at(0).fireAt,
              seoul(12, 31, 21, 0));
}

TEST(DesktopReminderTextTest, ADeliveryThatFailsKeepsItsKeyAndOneInFlightIsNotRepeated)
{
    const ToastCandidate candidate = toastCandidatesFor(QStringLiteral("s1"), seoul(3, 14, 9, 0), {10}).at(0);
    auto dedupe = std::make_shared<ToastDedupe>();
    auto inFlight = std::make_shared<QSet<QString>>();
    QStringList errors;
    const auto onError = [&errors](std::exception_ptr) { errors << QStringLiteral("logged"); };
    const auto failing = []() -> QCoro::Task<> {
        throw std::runtime_error("no display");
        co_return;
    };
    EXPECT_FALSE(runCoro(deliverToastCandidate(candidate, dedupe, inFlight, onError, failing)));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(dedupe->contains(candidate));
    EXPECT_TRUE(inFlight->isEmpty());

    auto fresh = std::make_shared<ToastDedupe>();
    inFlight->insert(candidate.dedupeKey());
    EXPECT_FALSE(runCoro(deliverToastCandidate(candidate, fresh, inFlight, onError, [] {
        return []() -> QCoro::Task<> { co_return; }();
    })));
    EXPECT_FALSE(fresh->contains(candidate));
    EXPECT_TRUE(inFlight->contains(candidate.dedupeKey()));
}

// --- runs over an account --------------------------------------------------------------------

class DesktopRemindersTest : public test::DesktopRuntimeTest {
protected:
    void SetUp() override
    {
        DesktopRuntimeTest::SetUp();
        // Near the reminders, so that the periodic timers have little to
        // catch up with when a test lets time run.
        clock.setNow(seoul(3, 14, 7, 0));
        makeAndInitialize();
        signUp(test::kFirst);
        // The tests move the clock by minutes at once, and the requests' time
        // limits run on it: a sync pass out at such a jump would fail, and
        // its change notices would start reminder runs of their own at the
        // times in between. The reminders need nothing from the service.
        runCoro(session().scope()->syncEngine().stopAndWait());
    }
    void TearDown() override
    {
        DesktopNavigationIntent::clearAll();
        DesktopRuntimeTest::TearDown();
    }

    RepositorySet &repositories() { return *session().scope()->resources()->repositories; }

    void putSchedule(const QString &id, const QDateTime &start, QList<int> leads,
                     std::optional<QString> studentId = std::nullopt)
    {
        ScheduleEntity schedule;
        schedule.id = id;
        schedule.studentId = studentId;
        schedule.startsAt = start;
        schedule.notifyMinutesBefore = std::move(leads);
        runCoro(repositories().schedules().put(schedule));
        settleWrites();
    }
    // The write's change notice runs a scope pass, with its own reminder run.
    void settleWrites()
    {
        QCoreApplication::processEvents();
        ASSERT_TRUE(settle());
    }
    // A run the account's own change notices overtake shows nothing: runs
    // again until one ends as the newest.
    void runAt(const QDateTime &now)
    {
        clock.setNow(now);
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int before = runtime->reminderRunsStarted();
            runCoro(runtime->_rearmToasts());
            if (runtime->reminderRunsStarted() == before + 1)
                return;
            QCoreApplication::processEvents();
        }
        ADD_FAILURE() << "every reminder run was overtaken";
    }
    QStringList shownIds() const
    {
        QStringList ids;
        for (const DesktopNotice &notice : notifier->shown)
            ids << notice.id;
        return ids;
    }
};

TEST_F(DesktopRemindersTest, EachLeadIsShownOnceWithinItsWindowAndNeverOutsideIt)
{
    struct Step {
        QDateTime at;
        int shown;
    };
    const struct {
        const char *what;
        QList<int> leads;
        QDateTime start;
        QList<Step> steps;
    } cases[] = {
        {"[10] from its fire time to the start",
         {10},
         seoul(3, 14, 9, 0),
         {{seoul(3, 14, 8, 49, 59), 0}, {seoul(3, 14, 8, 50), 1}, {seoul(3, 14, 8, 55), 1}, {seoul(3, 14, 9, 0), 1}}},
        {"[10] first run at the start", {10}, seoul(3, 15, 9, 0), {{seoul(3, 15, 9, 0), 1}}},
        {"[10] dropped after the start", {10}, seoul(3, 16, 9, 0), {{seoul(3, 16, 9, 0, 1), 0}}},
        {"[0] not before the start", {0}, seoul(3, 17, 9, 0), {{seoul(3, 17, 8, 59, 59), 0}, {seoul(3, 17, 9, 2), 1}}},
        {"[0] dropped after two minutes", {0}, seoul(3, 18, 9, 0), {{seoul(3, 18, 9, 2, 1), 0}}},
        {"[1440] from 21:00 on the last day of the month before",
         {1440},
         seoul(4, 1, 8, 0),
         {{seoul(3, 31, 20, 59, 59), 0}, {seoul(3, 31, 21, 0), 1}, {seoul(4, 1, 7, 0), 1}}},
        {"[30, 10] only the 30-minute one",
         {30, 10},
         seoul(3, 19, 9, 0),
         {{seoul(3, 19, 8, 30), 1}, {seoul(3, 19, 8, 50), 1}, {seoul(3, 19, 8, 59), 1}}},
        {"[30, 10] both due at once", {30, 10}, seoul(3, 20, 9, 0), {{seoul(3, 20, 8, 55), 1}}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = QStringLiteral("case-%1").arg(++n);
        putSchedule(id, c.start, c.leads);
        notifier->shown.clear();
        for (const Step &step : c.steps) {
            SCOPED_TRACE(step.at.toString(Qt::ISODate).toStdString());
            runAt(step.at);
            EXPECT_EQ(notifier->shown.size(), step.shown);
        }
        for (const DesktopNotice &notice : notifier->shown) {
            EXPECT_TRUE(notice.id.startsWith(id + u'@'));
            EXPECT_TRUE(notice.silent); // the sound preference is off by default
        }
        runCoro(repositories().schedules().softDelete(id));
    }
    // Two primary leads due in one run share a key: the second counts as a
    // failure, so the run looks again in a minute.
    EXPECT_EQ(runtime->reminderTimerInterval(), std::optional<std::chrono::milliseconds>(60s));
}

TEST_F(DesktopRemindersTest, MovingTheStartShowsItAgainAndARestartDoesNotRepeatIt)
{
    putSchedule(QStringLiteral("s1"), seoul(3, 14, 9, 0), {10});
    runAt(seoul(3, 14, 8, 50));
    ASSERT_EQ(shownIds(), QStringList{QStringLiteral("s1@2026-03-14T00:00:00.000Z")});

    putSchedule(QStringLiteral("s1"), seoul(3, 14, 10, 0), {10});
    runAt(seoul(3, 14, 9, 50));
    EXPECT_EQ(shownIds().value(1), QStringLiteral("s1@2026-03-14T01:00:00.000Z"));
    // The old start's key is pruned.
    EXPECT_EQ(runtime->toastDedupeKeys(), QStringList{QStringLiteral("s1@2026-03-14T01:00:00.000Z")});
    EXPECT_EQ(runCoro(runtime->preferences()->toastDedupeKeys()),
              std::optional<QString>(QStringLiteral("[\"s1@2026-03-14T01:00:00.000Z\"]")));

    // Between the fire time and the start, the program starts again.
    signOut();
    signIn(test::kFirst);
    runAt(seoul(3, 14, 9, 55));
    EXPECT_EQ(notifier->shown.size(), 2);

    // With the sound on, the reminder plays it.
    runCoro(runtime->preferences()->setNotificationSound(true));
    putSchedule(QStringLiteral("s2"), seoul(3, 14, 11, 0), {10});
    runAt(seoul(3, 14, 10, 50));
    ASSERT_EQ(notifier->shown.size(), 3);
    EXPECT_FALSE(notifier->shown.last().silent);
}

TEST_F(DesktopRemindersTest, TheNoticeNamesTheStudentAndSkipsLeadsThatAreNoWholeNumber)
{
    runCoro(repositories().classes().put(ClassEntity{QStringLiteral("c1"), 2026, 2, QStringLiteral("2-1")}));
    runCoro(repositories().students().put(StudentEntity{QStringLiteral("st1"), QStringLiteral("c1"),
                                                         QStringLiteral("김하나"), 1}));
    putSchedule(QStringLiteral("s1"), seoul(3, 14, 9, 5), {}, QStringLiteral("st1"));
    // Leads written by another device, one of them no whole number.
    runCoro(session().scope()->sharedDatabase()->runStatement(
        QStringLiteral("UPDATE schedules SET notify_minutes_before = ? WHERE id = ?"),
        {QStringLiteral("[\"x\", 7.5, 20]"), QStringLiteral("s1")}));
    runAt(seoul(3, 14, 8, 45));
    ASSERT_EQ(notifier->shown.size(), 1);
    EXPECT_EQ(notifier->shown[0].title, QStringLiteral("상담 일정 알림"));
    EXPECT_EQ(notifier->shown[0].body, QStringLiteral("09:05 김하나 상담"));
    // Nothing else is pending: no timer.
    EXPECT_EQ(runtime->reminderTimerInterval(), std::nullopt);

    // A schedule of another kind without a student reads its title.
    putSchedule(QStringLiteral("s2"), seoul(3, 14, 14, 0), {10});
    runCoro(session().scope()->sharedDatabase()->runStatement(
        QStringLiteral("UPDATE schedules SET type = 'meeting', title = ' 학부모 면담 ' WHERE id = ?"),
        {QStringLiteral("s2")}));
    runAt(seoul(3, 14, 13, 50));
    ASSERT_EQ(notifier->shown.size(), 2);
    EXPECT_EQ(notifier->shown[1].body, QStringLiteral("14:00 학부모 면담"));
}

TEST_F(DesktopRemindersTest, ThePolicyValuesReachTheRemindersThroughTheResolver)
{
    const struct {
        const char *what;
        Json configured;
        int lead;
    } cases[] = {
        {"not a number", Json("x"), kDefaultReminderLeadMinutes},
        {"a text number", Json("20"), 20},
        {"a fraction", Json(7.9), 7},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = QStringLiteral("policy-%1").arg(++n);
        const QDateTime start = seoul(3, 10 + n, 9, 0);
        putSchedule(id, start, defaultScheduleReminderMinutes(false, c.configured));
        notifier->shown.clear();
        runAt(start.addSecs(-c.lead * 60 - 1));
        EXPECT_TRUE(notifier->shown.isEmpty());
        runAt(start.addSecs(-c.lead * 60));
        EXPECT_EQ(notifier->shown.size(), 1);
        runCoro(repositories().schedules().softDelete(id));
    }
}

TEST_F(DesktopRemindersTest, TheTimerWaitsForTheEarliestReminderAndAFailedDisplayRetriesInAMinute)
{
    clock.setNow(seoul(3, 14, 8, 0));
    putSchedule(QStringLiteral("late"), seoul(3, 14, 9, 0), {30});
    putSchedule(QStringLiteral("early"), seoul(3, 14, 8, 20), {10});
    runCoro(runtime->_rearmToasts());
    EXPECT_EQ(runtime->reminderTimerInterval(), std::optional<std::chrono::milliseconds>(10min));
    clock.advance(10min - 1s);
    EXPECT_TRUE(notifier->shown.isEmpty());
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([this] { return notifier->shown.size() == 1; }));
    EXPECT_TRUE(shownIds().at(0).startsWith(QStringLiteral("early@")));
    ASSERT_TRUE(test::waitUntil([this] { return runtime->reminderTimerInterval() == 20min; }));

    // The next one fails on display: it counts as delivered, and the run
    // looks again in a minute.
    notifier->failures = {true};
    test::LogCapture logs;
    clock.advance(20min);
    ASSERT_TRUE(test::waitUntil([this] { return runtime->reminderTimerInterval() == 60s; }));
    EXPECT_TRUE(logs.contains(QStringLiteral("notice refused")));
    clock.advance(60s);
    EXPECT_EQ(notifier->shown.size(), 2);
    ASSERT_TRUE(test::waitUntil([this] { return runtime->reminderTimerInterval() == std::nullopt; }));

    // A display that hangs is given up after 10 seconds, the same way.
    putSchedule(QStringLiteral("hang"), seoul(3, 14, 9, 0), {0});
    notifier->hangNext = true;
    clock.setNow(seoul(3, 14, 9, 0));
    auto run = test::startTask(runtime->_rearmToasts());
    ASSERT_TRUE(test::waitUntil([this] { return notifier->shown.size() == 3; }));
    clock.advance(10s);
    ASSERT_TRUE(test::waitUntil([&run] { return run->done; }));
    EXPECT_EQ(runtime->reminderTimerInterval(), std::optional<std::chrono::milliseconds>(60s));
    runAt(clock.now());
    EXPECT_EQ(notifier->shown.size(), 3);
}

TEST_F(DesktopRemindersTest, ARunOvertakenWhileItsDisplayFailsStillLooksAgainInAMinute)
{
    // The periodic tick's run can start while a display is still out, and
    // end first: the look again the failure asks for must not be lost.
    putSchedule(QStringLiteral("hang"), seoul(3, 14, 9, 0), {0});
    notifier->hangNext = true;
    clock.setNow(seoul(3, 14, 9, 0));
    auto failing = test::startTask(runtime->_rearmToasts());
    ASSERT_TRUE(test::waitUntil([this] { return notifier->shown.size() == 1; }));
    runCoro(runtime->_rearmToasts());
    EXPECT_EQ(runtime->reminderTimerInterval(), std::nullopt);
    clock.advance(10s);
    ASSERT_TRUE(test::waitUntil([&failing] { return failing->done; }));
    EXPECT_EQ(runtime->reminderTimerInterval(), std::optional<std::chrono::milliseconds>(60s));
    // A newer run before the minute is up keeps it; the run at the minute
    // is the look again and arms nothing more.
    runAt(clock.now().addSecs(30));
    ASSERT_TRUE(test::waitUntil([this] { return runtime->reminderTimerInterval() == 30s; }));
    clock.advance(30s);
    ASSERT_TRUE(test::waitUntil([this] { return runtime->reminderTimerInterval() == std::nullopt; }));
    EXPECT_EQ(notifier->shown.size(), 1);
}

TEST_F(DesktopRemindersTest, WithEitherSwitchOffNoReminderIsShownAndNoTimerArmed)
{
    putSchedule(QStringLiteral("s1"), seoul(3, 14, 9, 0), {10});
    putSchedule(QStringLiteral("s2"), seoul(3, 14, 10, 0), {10});
    const struct {
        const char *what;
        bool toast;
        bool reminder;
    } cases[] = {{"notices off", false, true}, {"reminders off", true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        runCoro(runtime->preferences()->setNotificationToast(c.toast));
        runCoro(runtime->preferences()->setReminderNotificationsEnabled(c.reminder));
        runAt(seoul(3, 14, 8, 55));
        QTest::qWait(50); // the runs the switches' change notices start
        EXPECT_TRUE(notifier->shown.isEmpty());
        EXPECT_EQ(runtime->reminderTimerInterval(), std::nullopt);
    }
    // Switching on runs the reminders again by itself.
    runCoro(runtime->preferences()->setReminderNotificationsEnabled(true));
    runCoro(runtime->preferences()->setNotificationToast(true));
    ASSERT_TRUE(test::waitUntil([this] {
        return notifier->shown.size() == 1 && runtime->reminderTimerInterval() == 55min;
    }));
}

TEST_F(DesktopRemindersTest, AnOvertakenRunWritesNothingAndAClickFollowsTheAccount)
{
    putSchedule(QStringLiteral("s1"), seoul(3, 14, 9, 0), {10});
    clock.setNow(seoul(3, 14, 8, 50));
    notifier->hangNext = true;
    auto older = test::startTask(runtime->_rearmToasts());
    ASSERT_TRUE(test::waitUntil([this] { return notifier->shown.size() == 1; }));
    // A newer run finds the key delivered and in flight, writes and moves on.
    runCoro(runtime->_rearmToasts());
    runCoro(runtime->preferences()->setToastDedupeKeys(QStringLiteral("[\"marker\"]")));
    clock.advance(10s);
    ASSERT_TRUE(test::waitUntil([&older] { return older->done; }));
    EXPECT_EQ(runCoro(runtime->preferences()->toastDedupeKeys()), std::optional<QString>(QStringLiteral("[\"marker\"]")));

    // Clicking the reminder opens the main window at its schedule.
    log->clear();
    const auto click = notifier->shown.last().onClick;
    click();
    ASSERT_TRUE(test::waitUntil([this] { return log->contains(QStringLiteral("window.show")); }));
    EXPECT_EQ(DesktopNavigationIntent::scheduleId().value(), std::optional<QString>(QStringLiteral("s1")));
    DesktopNavigationIntent::clearAll();

    // After the account changed, the same click does nothing.
    signOut();
    signIn(test::kFirst);
    log->clear();
    click();
    QTest::qWait(20);
    EXPECT_FALSE(log->contains(QStringLiteral("window.show")));
    EXPECT_FALSE(DesktopNavigationIntent::scheduleId().hasValue());
}

} // namespace
} // namespace norvash
