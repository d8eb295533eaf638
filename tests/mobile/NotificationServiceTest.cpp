// The notification service over a recording back-end: the serial queue, the
// reminders it hands over, its notices, taps, disposal and scope changes.
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "mobile/RecordingNotificationsPlatform.h"
#include "mobile/services/NotificationService.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

#include <memory>

namespace norvash::mobile {
namespace {

using test::runCoro;

// Follows a task started without waiting for it.
struct Started {
    // Set after success and failure alike, and after the error, so the error may be read once this
    // is true.
    bool done = false;
    // Null when the task ended normally.
    std::exception_ptr error;
};
// Takes the task by value, so the coroutine's own frame keeps it alive after start has returned; a
// reference would dangle.
QCoro::Task<> follow(QCoro::Task<> task, std::shared_ptr<Started> started)
{
    try {
        co_await task;
    } catch (...) {
        started->error = std::current_exception();
    }
    started->done = true;
}
std::shared_ptr<Started> start(QCoro::Task<> task)
{
    auto started = std::make_shared<Started>();
    // The returned task is dropped on purpose. A QCoro task runs at once up to its first
    // suspension and carries on without its handle, so the operation is already in the service's
    // queue when start returns.
    follow(std::move(task), started);
    return started;
}

// The recording back-end lists its calls in order, and it can hold one call open or fail the next
// one of a given name. Holding a call keeps the service's queue occupied, so a test can line up
// further work, change something and then release it all.
class NotificationServiceTest : public ::testing::Test {
protected:
    // Gives four reminders when its start is far enough ahead: a lead 10 minutes before, the
    // start, a nudge and a follow-up.
    CounselNotificationSchedule oneTap(QString id, QDateTime startsAt)
    {
        return {std::move(id), std::move(startsAt), {10}, true, QStringLiteral("가나"), false};
    }

    // Stands at 08:00 until a test moves it.
    VirtualClock clock{QDateTime(QDate(2026, 3, 10), QTime(8, 0))};
    // Shared with the service, so the test can steer the back-end and read what arrived there.
    std::shared_ptr<test::RecordingNotificationsPlatform> platform =
        std::make_shared<test::RecordingNotificationsPlatform>();
    // Declared last: it is built from the clock and the platform and destroyed before them.
    NotificationService service{platform, clock};
};

TEST_F(NotificationServiceTest, RescheduleCancelsThenSchedulesInFireOrderUpToTheDeviceLimit)
{
    // The later reservation comes first on purpose, so firing order can't come from the order of
    // the list.
    const QList<CounselNotificationSchedule> schedules{
        oneTap(QStringLiteral("late"), QDateTime(QDate(2026, 3, 10), QTime(15, 0))),
        oneTap(QStringLiteral("early"), QDateTime(QDate(2026, 3, 10), QTime(9, 0))),
        // Already over by the clock: nothing of it.
        oneTap(QStringLiteral("past"), QDateTime(QDate(2026, 3, 10), QTime(6, 0))),
    };
    runCoro(service.rescheduleAll(schedules, {.startNudgeMinutes = 3}));
    EXPECT_EQ(platform->calls.first(), QStringLiteral("cancelScheduled"));
    // Two coming reservations with four reminders each; the one at 06:00 adds none.
    ASSERT_EQ(platform->scheduled.size(), 8);
    // One cancelling and eight schedulings.
    EXPECT_EQ(platform->calls.size(), 9);
    // The lead of "early": 09:00 less 10 minutes.
    EXPECT_EQ(platform->scheduled[0].fireAt, QDateTime(QDate(2026, 3, 10), QTime(8, 50)));
    // Index 2 follows the lead at 08:50 and the start at 09:00. With the policy's 3 minutes the
    // nudge falls at 09:03.
    EXPECT_EQ(platform->scheduled[2].kind, CounselNotificationKind::nudge);
    EXPECT_EQ(platform->scheduled[2].fireAt, QDateTime(QDate(2026, 3, 10), QTime(9, 3)));
    for (qsizetype i = 1; i < platform->scheduled.size(); ++i)
        EXPECT_LE(platform->scheduled[i - 1].fireAt, platform->scheduled[i].fireAt);

    // The time and the limit are read when the replacement runs.
    platform->calls.clear();
    platform->scheduled.clear();
    platform->maxCount = 2;
    // At 09:00 the lead of "early" is past and its start is no longer ahead, so the nudge is the
    // next to fire. The empty policy puts it 5 minutes after the start, at 09:05, and the limit of
    // 2 leaves room for one more.
    clock.setNow(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
    runCoro(service.rescheduleAll(schedules, {}));
    EXPECT_EQ(platform->calls, (QStringList{QStringLiteral("cancelScheduled"), QStringLiteral("schedule"),
                                            QStringLiteral("schedule")}));
    ASSERT_EQ(platform->scheduled.size(), 2);
    EXPECT_EQ(platform->scheduled[0].kind, CounselNotificationKind::nudge);
    EXPECT_EQ(platform->scheduled[0].fireAt, QDateTime(QDate(2026, 3, 10), QTime(9, 5)));
}

TEST_F(NotificationServiceTest, OperationsRunOneAtATimeInCallOrderAndThePolicyAppliesAtOnce)
{
    // The first replacement stops inside its cancelling, so the two operations after it have to
    // queue.
    platform->hold = QStringLiteral("cancelScheduled");
    const auto first = start(service.rescheduleAll({oneTap(QStringLiteral("s1"), QDateTime(QDate(2026, 3, 10), QTime(9, 0)))}, {}));
    const auto clearing = start(service.clearAllForSignOut());
    const auto second = start(service.rescheduleAll({}, {.startNudgeMinutes = 9}));
    // The policy changes at the call itself, although its replacement is still third in the queue.
    EXPECT_EQ(service.policy().startNudgeMinutes, 9);
    // Neither the sign-out clearing nor the second replacement has touched the device yet.
    EXPECT_EQ(platform->calls, QStringList{QStringLiteral("cancelScheduled")});

    platform->release();
    ASSERT_TRUE(test::waitUntil([&] { return first->done && clearing->done && second->done; }));
    // The first replacement ran under the policy current when it ran.
    EXPECT_EQ(platform->scheduled[2].fireAt, QDateTime(QDate(2026, 3, 10), QTime(9, 9)));
    // The queue kept its order: after the first replacement comes the clearing, then the second
    // replacement, which has nothing to schedule.
    EXPECT_EQ(platform->calls.mid(platform->calls.size() - 2),
              (QStringList{QStringLiteral("cancelAll"), QStringLiteral("cancelScheduled")}));
    // All four belong to the first replacement.
    EXPECT_EQ(platform->calls.count(QStringLiteral("schedule")), 4);
}

TEST_F(NotificationServiceTest, JobNoticesOfOneSessionShareAnIdAndOtherEventsShowNothing)
{
    runCoro(service.showJobEvent(QStringLiteral("topic_suggestion_ready"), QStringLiteral("sess")));
    runCoro(service.showJobEvent(QStringLiteral("draft_ready"), QStringLiteral("sess")));
    // This event has no notice of its own and is passed over without an error.
    runCoro(service.showJobEvent(QStringLiteral("transcribed"), QStringLiteral("sess")));
    // Without a session id there is nothing a tap could open, so nothing is shown.
    runCoro(service.showJobEvent(QStringLiteral("draft_ready"), QString()));
    ASSERT_EQ(platform->shown.size(), 2);
    // One id per session lets the draft notice take the place of the earlier topic notice.
    EXPECT_EQ(platform->shown[0].id, platform->shown[1].id);
    EXPECT_EQ(platform->shown[0].id, jobEventNotificationId(QStringLiteral("sess")));
    EXPECT_EQ(platform->shown[0].title, QStringLiteral("주제 제안이 준비됐어요"));
    EXPECT_EQ(platform->shown[1].title, QStringLiteral("AI 초안이 완성됐어요"));
    EXPECT_EQ(platform->shown[1].body, QStringLiteral("탭해서 확인해 주세요."));
    // Compared as text, so the order of the keys counts as well.
    EXPECT_EQ(platform->shown[1].payload,
              QStringLiteral(R"({"type":"job_event","event":"draft_ready","session_id":"sess"})"));
}

TEST_F(NotificationServiceTest, ImportNoticesTellSuccessOrFailure)
{
    runCoro(service.showImportReady(QStringLiteral("r1"), true));
    runCoro(service.showImportReady(QStringLiteral("r2"), false));
    // An empty record id shows nothing, hence two notices from three calls.
    runCoro(service.showImportReady(QString(), true));
    ASSERT_EQ(platform->shown.size(), 2);
    // The id is made from "import:" and the record id, which keeps it apart from the job notice of
    // a session with the same id.
    EXPECT_EQ(platform->shown[0], (ImmediateLocalNotificationRequest{
                                      jobEventNotificationId(QStringLiteral("import:r1")),
                                      QStringLiteral("가져온 자료 정리가 끝났어요"),
                                      QStringLiteral("탭해서 내용을 확인해 주세요."),
                                      QStringLiteral(R"({"type":"import_ready","record_id":"r1"})")}));
    EXPECT_EQ(platform->shown[1].title, QStringLiteral("가져온 자료를 정리하지 못했어요"));
    EXPECT_EQ(platform->shown[1].body, QStringLiteral("탭해서 다시 시도해 주세요."));
}

TEST_F(NotificationServiceTest, TapsArriveUntilDisposeAndTheLaunchTapComesFromTheLaunchingResponse)
{
    // Has to be in place before initialize, which reads the response that launched the app.
    platform->launching = LocalNotificationResponse{
        QStringLiteral(R"({"type":"job_event","event":"draft_ready","session_id":"sess"})"), std::nullopt};
    QList<NotificationTap> taps;
    QObject::connect(&service, &NotificationService::taps, [&](const NotificationTap &tap) { taps.append(tap); });
    runCoro(service.initialize());
    ASSERT_TRUE(service.launchTap());
    EXPECT_EQ(service.launchTap()->sessionId, QStringLiteral("sess"));

    // Stands in for the device reporting a tap. The action id travels beside the payload and ends
    // up in the same tap.
    platform->tapCallback({QStringLiteral(R"({"scheduleId":"s1","notifyMinutesBefore":0,"kind":"start"})"),
                           QStringLiteral("record_now")});
    // A payload that can't be read raises no signal, so the count below stays at one.
    platform->tapCallback({QStringLiteral("garbage"), std::nullopt});
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps[0].kind, CounselNotificationKind::start);
    EXPECT_EQ(taps[0].actionId, QStringLiteral("record_now"));

    service.dispose();
    // A second dispose must do no harm.
    service.dispose();
    // The platform still holds the callback, so the service itself has to ignore taps after
    // dispose.
    platform->tapCallback({QStringLiteral(R"({"scheduleId":"s1","kind":"lead"})"), std::nullopt});
    EXPECT_EQ(taps.size(), 1);
}

TEST_F(NotificationServiceTest, LaunchTapIsNoneWhenTheLaunchingPayloadDoesNotParse)
{
    // A JSON object cut off after its first brace: initialize must neither throw nor make up a
    // tap.
    platform->launching = LocalNotificationResponse{QStringLiteral("{"), std::nullopt};
    runCoro(service.initialize());
    EXPECT_FALSE(service.launchTap());
}

TEST_F(NotificationServiceTest, AfterDisposeQueuedWorkCompletesWithoutRunning)
{
    // Keeps the first notice inside the platform while two more operations queue behind it.
    platform->hold = QStringLiteral("show");
    const auto running = start(service.showJobEvent(QStringLiteral("draft_ready"), QStringLiteral("sess")));
    const auto queued = start(service.rescheduleAll({oneTap(QStringLiteral("s1"), QDateTime(QDate(2026, 3, 10), QTime(9, 0)))}, {}));
    const auto clearing = start(service.clearAllForSignOut());
    // Comes before the release, so the queued operations find the service disposed when their turn
    // comes.
    service.dispose();
    platform->release();
    ASSERT_TRUE(test::waitUntil([&] { return running->done && queued->done && clearing->done; }));
    // Dropped work ends normally for its caller instead of throwing.
    EXPECT_FALSE(queued->error);
    EXPECT_FALSE(clearing->error);
    // The running notice finished; nothing queued behind it ran.
    EXPECT_EQ(platform->calls, QStringList{QStringLiteral("show")});
    EXPECT_EQ(platform->shown.size(), 1);
    // A call made after dispose returns at once as well, without reaching the platform.
    runCoro(service.showImportReady(QStringLiteral("r1"), true));
    EXPECT_EQ(platform->calls.size(), 1);
}

TEST_F(NotificationServiceTest, ScopeBoundWorkQueuedForAnotherScopeIsSkipped)
{
    AccountScopeTokenPtr current = std::make_shared<const AccountScopeToken>();
    // Captures the variable by reference, so assigning a new token below switches the account for
    // the service.
    service.setScopeKeyProvider([&] { return current; });

    platform->hold = QStringLiteral("cancelAll");
    const auto clearing = start(service.clearAllForSignOut());
    // This notice and the reminders after it belong to the scope current at the call, not to the
    // one current when their turn comes.
    const auto staleNotice = start(service.showJobEvent(QStringLiteral("draft_ready"), QStringLiteral("old")));
    const auto staleReminders = start(service.rescheduleAll({oneTap(QStringLiteral("s1"), QDateTime(QDate(2026, 3, 10), QTime(9, 0)))}, {}));
    const auto laterClearing = start(service.clearAllForSignOut());
    // A different token object is a different scope, even though both are built alike. The three
    // operations already queued now belong to the old one.
    current = std::make_shared<const AccountScopeToken>();
    const auto freshNotice = start(service.showJobEvent(QStringLiteral("draft_ready"), QStringLiteral("new")));

    platform->release();
    ASSERT_TRUE(test::waitUntil([&] { return freshNotice->done; }));
    // Skipped work still completes; otherwise its callers would wait forever.
    EXPECT_TRUE(staleNotice->done && staleReminders->done && laterClearing->done);
    EXPECT_FALSE(staleNotice->error);
    // Both clearings ran: wiping the device at sign-out isn't bound to a scope, since it is needed
    // precisely when the account has gone. The old notice and the old reminders left no call at
    // all.
    EXPECT_EQ(platform->calls,
              (QStringList{QStringLiteral("cancelAll"), QStringLiteral("cancelAll"), QStringLiteral("show")}));
    ASSERT_EQ(platform->shown.size(), 1);
    EXPECT_EQ(platform->shown[0].id, jobEventNotificationId(QStringLiteral("new")));
}

TEST_F(NotificationServiceTest, AFailureReachesItsCallerAndTheNextOperationRuns)
{
    // Fails one call and then lets the platform work again.
    platform->failNext = QStringLiteral("show");
    EXPECT_THROW(runCoro(service.showJobEvent(QStringLiteral("draft_ready"), QStringLiteral("sess"))),
                 StateException);
    // Shows that the failure didn't block the queue for the operation behind it.
    runCoro(service.showImportReady(QStringLiteral("r1"), true));
    EXPECT_EQ(platform->shown.size(), 1);

    platform->failNext = QStringLiteral("cancelScheduled");
    // The cancelling is the first call of a replacement, so even an empty list can fail.
    EXPECT_THROW(runCoro(service.rescheduleAll({}, {})), StateException);
    runCoro(service.clearAllForSignOut());
    EXPECT_EQ(platform->calls.last(), QStringLiteral("cancelAll"));
}

// The back-end chosen here accepts each of these calls without an effect and knows of no launching
// tap. The test asks no more than that they complete.
TEST(NotificationServiceForCurrentPlatformTest, RunsOverTheNoOpBackEndHere)
{
    VirtualClock clock;
    const auto service = NotificationService::forCurrentPlatform(clock);
    runCoro(service->initialize());
    EXPECT_FALSE(service->launchTap());
    runCoro(service->rescheduleAll({{QStringLiteral("s1"), clock.now().addDays(1), {10}, true, QStringLiteral("가나"), false}}, {}));
    runCoro(service->showJobEvent(QStringLiteral("draft_ready"), QStringLiteral("sess")));
    runCoro(service->clearAllForSignOut());
}

} // namespace
} // namespace norvash::mobile
