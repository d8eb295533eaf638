// The phone store's passes: one shared refresh loop, failures, disposal,
// sign-out and account switches mid-pass, and the reminder rebuild after
// each pass.
#include "MobileStoreFixture.h"

#include "core/Async.h"
#include "mobile/services/CounselNotifications.h"

#include <QSignalSpy>

using namespace norvash;
using namespace norvash::mobile;
using namespace norvash::test;

namespace {

// The tests usually end their setup with a full refresh, so that no earlier pass is still open,
// and then note the pass number or clear the recorders. From there they start refreshes without
// waiting and judge the store by its pass number, its changed signal, its log and the calls that
// reached the fake device.
class MobileStorePasses : public MobileStoreTest {
protected:
    // A student of class c1 written without the change notice that starts a
    // pass by itself, so that the passes a test counts are its own.
    void putStudentUnannounced(const QString &id, const QString &name, int number)
    {
        // A test that writes this way must call refresh itself before students() can show the row.
        runCoro(repos().put(QStringLiteral("students"),
                            {{QStringLiteral("class_id"), QStringLiteral("c1")},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("number"), number}},
                            id, false));
    }
};

// One caller of refresh: when it ended, which pass number the store had
// then, and its error text.
struct RefreshCaller {
    // Set last, so whoever sees it true can also rely on the two other fields.
    bool done = false;
    // Read when this caller resumes, which tells whether it was let go after the running pass or
    // after the extra one.
    quint64 passAtEnd = 0;
    // Stays empty when refresh ended normally.
    QString error;
};

// The record is shared because a failed ASSERT may end the test while this coroutine still waits.
// The store is a plain pointer and has to outlive the coroutine.
QCoro::Task<> followRefresh(MobileStore *store, std::shared_ptr<RefreshCaller> caller)
{
    // The exception becomes text here instead of leaving the detached coroutine, and two callers'
    // failures can then be compared as strings.
    try {
        auto refreshing = store->refresh();
        co_await refreshing;
    } catch (...) {
        caller->error = describeException(std::current_exception());
    }
    // Reached after success and after failure alike, so a waiting test doesn't hang on a failing
    // pass.
    caller->passAtEnd = store->hydrationGeneration();
    caller->done = true;
}

std::shared_ptr<RefreshCaller> startRefresh(MobileStore &store)
{
    // The refresh has already begun when this returns: the tests read the raised pass number on
    // the very next line. Calling it twice in a row therefore gives one caller that starts the
    // pass and one that joins it.
    auto caller = std::make_shared<RefreshCaller>();
    launchDetached(followRefresh(&store, caller), QStringLiteral("test refresh"));
    return caller;
}

// The (schedule id, kind) of every reminder handed to the device.
QStringList scheduledReminders(const RecordingNotificationsPlatform &platform)
{
    QStringList reminders;
    for (const LocalNotificationRequest &request : platform.scheduled) {
        // Reads the payload back the way a tap would, so a payload that no longer parses turns up
        // as "?" and breaks the comparison.
        const std::optional<NotificationTap> tap = notificationTapFromPayload(request.payload, std::nullopt);
        reminders.append(tap ? tap->scheduleId + u':' + wire(tap->kind) : QStringLiteral("?"));
    }
    // Sorted by text, so expected lists are alphabetical and say nothing about the firing order.
    reminders.sort();
    return reminders;
}

} // namespace

// --- the refresh loop -----------------------------------------------------------------

TEST_F(MobileStorePasses, RefreshesDuringAPassCauseExactlyOneMoreAndAllWaitForIt)
{
    signIn();
    putHomeroom();
    // The passes the writes started have ended.
    runCoro(store->refresh());
    // The base for the counts below: before + 1 is the running pass, before + 2 the one extra
    // pass.
    const quint64 before = store->hydrationGeneration();

    auto running = startRefresh(*store);
    ASSERT_EQ(store->hydrationGeneration(), before + 1);
    ASSERT_FALSE(running->done);
    // Three callers arrive while pass before + 1 is open. It may have read its rows already, so
    // they need a later pass, but one pass serves all three.
    QList<std::shared_ptr<RefreshCaller>> joined{startRefresh(*store), startRefresh(*store), startRefresh(*store)};
    EXPECT_EQ(store->hydrationGeneration(), before + 1) << "joining callers start no pass of their own";

    // Waits for the first and the last caller; the loop below checks the others without further
    // waiting.
    ASSERT_TRUE(waitUntil([&] { return running->done && joined[2]->done; }));
    EXPECT_EQ(store->hydrationGeneration(), before + 2);
    for (const auto &caller : joined) {
        EXPECT_TRUE(caller->done);
        EXPECT_EQ(caller->passAtEnd, before + 2) << "completed after the extra pass";
        EXPECT_EQ(caller->error, QString());
    }
    // The caller that began the loop is also held until the extra pass is over, not released after
    // its own.
    EXPECT_EQ(running->passAtEnd, before + 2);
    EXPECT_EQ(store->students().size(), 1);
}

TEST_F(MobileStorePasses, AFailingPassReachesEveryCallerAndTheNextRefreshStartsAfresh)
{
    signIn();
    putHomeroom();
    runCoro(store->refresh());
    ASSERT_EQ(store->students().size(), 1);

    // Without a notice no pass picks this row up before it is spoiled below.
    putStudentUnannounced(QStringLiteral("s2"), QStringLiteral("이두리"), 2);
    // Text in a numeric field makes reading s2 fail. Plain SQL goes around the repository, so this
    // too starts no pass.
    exec(QStringLiteral("UPDATE students SET number = 'seven' WHERE id = 's2'"));
    // The second caller joins the first one's loop, and the failure has to reach both of them.
    QList<std::shared_ptr<RefreshCaller>> callers{startRefresh(*store), startRefresh(*store)};
    ASSERT_TRUE(waitUntil([&] { return callers[0]->done && callers[1]->done; }));
    EXPECT_TRUE(callers[0]->error.contains(QStringLiteral("number")));
    EXPECT_EQ(callers[1]->error, callers[0]->error);
    EXPECT_EQ(store->hydrationStatus(), MobileHydrationStatus::failure);
    EXPECT_TRUE(logs.contains(QStringLiteral("Mobile data hydration failed: ")));
    // The earlier pass left one student. The failing one replaced nothing, although s1 itself
    // could still be read.
    EXPECT_EQ(store->students().size(), 1) << "no half-read account";

    // With the row repaired, a new refresh must not meet the old failure again.
    exec(QStringLiteral("UPDATE students SET number = 2 WHERE id = 's2'"));
    runCoro(store->refresh());
    EXPECT_EQ(store->hydrationStatus(), MobileHydrationStatus::success);
    EXPECT_EQ(store->students().size(), 2);
}

TEST_F(MobileStorePasses, ADisposedStoreStopsAfterItsCurrentPassAndDropsItsResults)
{
    runCoro(session().signIn(QStringLiteral("teacher@example.com"), QStringLiteral("secret-7")));
    putHomeroom();
    ASSERT_TRUE(waitUntil([this] { return store->hydrated(); }));
    // The passes the writes started have ended.
    runCoro(store->refresh());
    const quint64 before = store->hydrationGeneration();
    // The row is in the database but not yet in the store, so a count of two would betray results
    // applied after dispose.
    putStudentUnannounced(QStringLiteral("s2"), QStringLiteral("이두리"), 2);
    // Created after the setup's refresh, so its count starts at zero for the disposed store.
    QSignalSpy notified(store.get(), &MobileStore::changed);

    // The second call asks for an extra pass. Without dispose the number would reach before + 2;
    // here the loop ends at before + 1 and both callers still complete.
    auto first = startRefresh(*store);
    auto second = startRefresh(*store);
    store->dispose();
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(store->hydrationGeneration(), before + 1);
    EXPECT_EQ(notified.count(), 0);
    EXPECT_NE(store->students().size(), 2);

    // It no longer follows the coordinator either.
    runCoro(session().signOut());
    // A sign-out makes a live store start a pass, so an unchanged number shows that the store has
    // let go of the session.
    EXPECT_EQ(store->hydrationGeneration(), before + 1);
}

// --- reminders ----------------------------------------------------------------------------

TEST_F(MobileStorePasses, RemindersGoToTheDeviceForReservationsStillToBeRecorded)
{
    signIn();
    putHomeroom();
    putSchedule(QStringLiteral("open"));
    putSchedule(QStringLiteral("confirmed"));
    putSchedule(QStringLiteral("recording"));
    putSchedule(QStringLiteral("drafted"));
    putSchedule(QStringLiteral("started"));
    // A schedule of this type gets no reminder, though its time is the same as that of the others.
    putSchedule(QStringLiteral("event"), {10}, QStringLiteral("event"));
    // Begun half an hour ago: only its follow-up is still to come.
    putSchedule(QStringLiteral("begun"), {10}, QStringLiteral("counsel"), QDateTime(QDate(2026, 3, 10), QTime(9, 30)));
    putSchedule(QStringLiteral("yesterday"), {10}, QStringLiteral("counsel"), QDateTime(QDate(2026, 3, 9), QTime(15, 0)));
    // A session linked to a schedule decides what is left of its reminders: those of "confirmed"
    // and "recording" vanish, while "drafted" keeps lead and start and loses nudge and follow-up.
    putSession(QStringLiteral("r1"), {{QStringLiteral("schedule_id"), QStringLiteral("confirmed")}});
    putSession(QStringLiteral("r2"), {{QStringLiteral("schedule_id"), QStringLiteral("recording")},
                                      {QStringLiteral("status"), QStringLiteral("recording")}});
    putSession(QStringLiteral("r3"), {{QStringLiteral("schedule_id"), QStringLiteral("drafted")},
                                      {QStringLiteral("status"), QStringLiteral("draft_ready")}});
    // The stored mark has the same effect as a draft: "started" keeps lead and start. The value
    // "false" for "open" counts as no mark, so all four of its reminders stay.
    writeState(QStringLiteral("mobile.schedule.recording_started.started"), QStringLiteral("true"));
    writeState(QStringLiteral("mobile.schedule.recording_started.open"), QStringLiteral("false"));
    // The passes the writes started have ended; then one pass alone.
    runCoro(store->refresh());
    // The setup's passes have filled this list too; without clearing it the reminders would appear
    // several times.
    platform->scheduled.clear();
    runCoro(store->refresh());

    // One-tap reservations at 15:00 with a 10-minute lead: a reservation not
    // handled yet also gets the nudge and follow-up after its start.
    EXPECT_EQ(scheduledReminders(*platform),
              (QStringList{QStringLiteral("begun:followup"), QStringLiteral("drafted:lead"), QStringLiteral("drafted:start"),
                           QStringLiteral("open:followup"), QStringLiteral("open:lead"), QStringLiteral("open:nudge"),
                           QStringLiteral("open:start"), QStringLiteral("started:lead"),
                           QStringLiteral("started:start")}));
}

TEST_F(MobileStorePasses, AFailingRebuildIsLoggedAndThePassStillSucceeds)
{
    signIn();
    putHomeroom();
    putSchedule(QStringLiteral("open"));
    // Set after the writes and just before the refresh. Cancelling is the first step of a rebuild,
    // so nothing is scheduled after it fails.
    platform->failNext = QStringLiteral("cancelScheduled");
    runCoro(store->refresh());
    EXPECT_TRUE(logs.contains(QStringLiteral("Counsel notification rescheduling failed: ")));
    // The rebuild follows the reading of the data, so its failure costs the reminders but not the
    // rows.
    EXPECT_EQ(store->hydrationStatus(), MobileHydrationStatus::success);
    EXPECT_EQ(store->schedules().size(), 1);
}

// --- sign-out and account switches ------------------------------------------------------------

TEST_F(MobileStorePasses, SigningOutDuringAPassDropsItAndClearsTheStoreAndTheDevice)
{
    signIn();
    putHomeroom();
    runCoro(store->refresh());
    ASSERT_EQ(store->students().size(), 1);
    // Holds the student count at every changed notice from here on. A 1 would mean that the
    // overtaken pass still published its rows.
    QList<qsizetype> shown;
    // Context object of the connection. Declared after the list, it is destroyed first and cuts
    // the connection before the lambda's captures go away.
    QObject guard;
    QObject::connect(store.get(), &MobileStore::changed, &guard, [&] { shown.append(store->students().size()); });

    auto pass = startRefresh(*store);
    ASSERT_FALSE(pass->done);
    runCoro(session().signOut());
    ASSERT_TRUE(waitUntil([&] { return pass->done; }));
    // Being overtaken is no failure for the caller; its refresh simply ends.
    EXPECT_EQ(pass->error, QString());
    EXPECT_FALSE(shown.contains(1)) << "the overtaken pass showed nothing";
    EXPECT_TRUE(store->students().isEmpty());
    EXPECT_TRUE(store->records().isEmpty());
    // Without an account the store goes back to loading, not to success with empty lists.
    EXPECT_EQ(store->hydrationStatus(), MobileHydrationStatus::loading);
    EXPECT_FALSE(store->hydrated());
    // The device is cleared on its own path, so its call may come after the store is already
    // empty.
    ASSERT_TRUE(waitUntil([&] { return platform->calls.contains(QStringLiteral("cancelAll")); }));
}

TEST_F(MobileStorePasses, AStuckDeviceDelaysTheSignOutTeardownByAtMostThreeSeconds)
{
    signIn();
    const QString timedOut = QStringLiteral("Notification cleanup timed out during account teardown.");
    // The call is recorded but doesn't return until release.
    platform->hold = QStringLiteral("cancelAll");
    // The sign-out itself starts the pass that tears the device down.
    runCoro(session().signOut());
    ASSERT_TRUE(waitUntil([&] { return platform->calls.contains(QStringLiteral("cancelAll")); }));
    EXPECT_TRUE(store->students().isEmpty());

    // 2900 of the 3000 ms have passed, so the teardown must still be waiting.
    clock.advance(std::chrono::milliseconds(2900));
    // The condition is never met. The call just runs the event loop for a moment, so a message
    // logged too early would have time to appear.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(logs.contains(timedOut));
    // Now 3100 ms in total, past the limit: the teardown gives up on the device and logs it.
    clock.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(waitUntil([&] { return logs.contains(timedOut); }));

    // The device answers again: the next pass finishes at once.
    platform->release();
    runCoro(store->refresh());
    // Nobody is signed in, so a finished pass leaves the status at loading.
    EXPECT_EQ(store->hydrationStatus(), MobileHydrationStatus::loading);
}

TEST_F(MobileStorePasses, AnAccountSwitchMidPassNeverShowsTheFirstAccountsRows)
{
    signIn();
    putHomeroom();
    runCoro(store->refresh());
    ASSERT_EQ(store->students().size(), 1);

    // Raised after the refresh has begun, so rightful notices about s1 before the switch don't
    // count as a leak.
    bool switching = false;
    bool leaked = false;
    QObject guard;
    QObject::connect(store.get(), &MobileStore::changed, &guard, [&] {
        if (switching && store->studentForId(QStringLiteral("s1")))
            leaked = true;
    });
    auto pass = startRefresh(*store);
    switching = true;
    runCoro(session().signOut());
    runCoro(session().signIn(QStringLiteral("second@example.com"), QStringLiteral("secret-7")));
    runCoro(store->refresh());
    // Not waited for: once the second account's refresh has returned, the overtaken one must have
    // ended too.
    EXPECT_TRUE(pass->done);
    EXPECT_FALSE(leaked);
    EXPECT_EQ(session().scope()->userId(), QStringLiteral("teacher-2"));
    EXPECT_EQ(store->hydrationStatus(), MobileHydrationStatus::success);
    // The second account has no rows of its own, so any student here would come from the first.
    EXPECT_TRUE(store->students().isEmpty());
}
