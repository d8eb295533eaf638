/*
 * Checks the resident runtime from start-up to quit by its logged calls, its notices and its exit
 * codes. The fixture's cases start the runtime, change the session, the clock or a fake, let the
 * resulting work settle, and then read the log or the fakes. A session change leads to a pass;
 * when the account or its database differs from the last one, that pass also renews the epoch and
 * clears what the old account left. The cases about closing and quitting use the real window. The
 * two tests at the end leave the runtime out and drive the tray facility with Qt's own signals and
 * mouse events.
 */
#include "DesktopRuntimeFixture.h"
#include "RootTestSupport.h"
#include "RuntimeFakes.h"

#include "account/store/DemoStore.h"
#include "account/store/DesktopPreferences.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/runtime/PluginDesktopTrayGateway.h"
#include "desktop/runtime/PluginDesktopWindowGateway.h"
#include "desktop/settings/SettingsPage.h"
#include "account/sync/SyncEngine.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace norvash {
namespace {

using namespace std::chrono_literals;

using test::runCoro;
using test::DesktopRuntimeTest;
using test::RuntimeOptions;
using test::kDesktopRuntimePassword;
using test::kFirst;
using test::kSecond;
using test::kPassSteps;

// --- start-up ------------------------------------------------------------------------------

TEST_F(DesktopRuntimeTest, InitializeRunsItsStepsInOrderAndEndsWithTheFirstPass)
{
    makeAndInitialize();
    // From _invalidateAndHideWidgets on, this is the first pass. It counts as a scope change, and
    // being signed out it sets preventClose off a second time and builds no snapshot.
    EXPECT_EQ(*log, (QStringList{QStringLiteral("window.initialize"), QStringLiteral("window.minimumSize 760x440"),
                                 QStringLiteral("window.preventClose off"), QStringLiteral("installCommandChannel"),
                                 QStringLiteral("notifier.initialize 노르바시"), QStringLiteral("tray.initialize"),
                                 QStringLiteral("setJobCreatedHook"), QStringLiteral("_invalidateAndHideWidgets"),
                                 QStringLiteral("window.preventClose off"), QStringLiteral("broadcastSnapshot"),
                                 QStringLiteral("_reconcileWindows"), QStringLiteral("tray.setMenu"),
                                 QStringLiteral("_rearmToasts"), QStringLiteral("_checkAiTransitions")}));
    EXPECT_TRUE(runtime->isMainWindowVisible());
    // Signed out there is no update check and no widget entry.
    EXPECT_EQ(tray->labels(), (QStringList{QStringLiteral("노르바시 열기"), QStringLiteral("지금 동기화"),
                                           QStringLiteral("-"), QStringLiteral("종료")}));
    // A UUID written without braces has 36 characters: 32 hexadecimal digits and 4 hyphens. With
    // braces it would have 38.
    EXPECT_EQ(runtime->sessionEpoch().size(), 36);
    EXPECT_FALSE(QUuid::fromString(runtime->sessionEpoch()).isNull());
}

TEST_F(DesktopRuntimeTest, FailuresOfTheWindowNotifierOrTrayAreLoggedAndStartUpGoesOn)
{
    test::LogCapture logs;
    make({.failWindow = true});
    // This has to stand between make, which creates the notifier, and initialize, which uses it.
    notifier->failInitialize = true;
    runCoro(runtime->initialize());
    // The failing window.initialize is still logged, but the rest of the window's set-up is
    // skipped. That is why preventClose off is counted once below, from the first pass, where a
    // normal start has it twice.
    EXPECT_EQ(count(QStringLiteral("window.minimumSize 760x440")), 0);
    EXPECT_EQ(log->indexOf(QStringLiteral("window.initialize")), 0);
    EXPECT_EQ(log->at(1), QStringLiteral("installCommandChannel"));
    // The first pass still sets prevent-close and the tray menu.
    EXPECT_EQ(count(QStringLiteral("window.preventClose off")), 1);
    EXPECT_EQ(count(QStringLiteral("tray.setMenu")), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("no window facility\n    at DesktopRuntime::initialize, window")));
    EXPECT_TRUE(logs.contains(QStringLiteral("no notification service")));
}

// Unlike the window and the notifier, the command channel is not optional: an exception thrown at
// its step travels out of initialize to the caller.
TEST_F(DesktopRuntimeTest, FailingTheCommandChannelFailsStartUp)
{
    make();
    onStep = [](QString step) -> QCoro::Task<> {
        if (step == QStringLiteral("installCommandChannel"))
            throw StateException(QStringLiteral("channel taken"));
        co_return;
    };
    EXPECT_THROW(runCoro(runtime->initialize()), StateException);
}

TEST_F(DesktopRuntimeTest, AutostartHidesTheWindowBeforeAnyListener)
{
    makeAndInitialize({.autostart = true});
    const qsizetype hidden = log->indexOf(QStringLiteral("window.hide"));
    // Fatal on purpose: indexOf gives -1 for a missing entry, and -1 would pass the comparison
    // with the command channel below.
    ASSERT_GE(hidden, 0);
    EXPECT_LT(hidden, log->indexOf(QStringLiteral("installCommandChannel")));
    EXPECT_GT(hidden, log->indexOf(QStringLiteral("window.preventClose off")));
    EXPECT_FALSE(runtime->isMainWindowVisible());
    auto *root = new QWidget;
    // Installing the content must not bring the window up either.
    runtime->showRoot(root);
    EXPECT_FALSE(runtime->mainWindow()->isVisible());
}

// --- timers --------------------------------------------------------------------------------

TEST_F(DesktopRuntimeTest, TheFirstUpdateCheckComesSixHoursAfterStartUp)
{
    makeAndInitialize();
    log->clear();
    // One second short of six hours, which are 21600 s. The safety tick comes every 60 s, so 21599
    // / 60 leaves 359 whole ticks, and the 360th falls together with the update check.
    clock.advance(21599s);
    EXPECT_EQ(count(QStringLiteral("checkForUpdates")), 0);
    // The safety tick ran all along.
    EXPECT_EQ(count(QStringLiteral("_rearmToasts")), 359);
    clock.advance(1s);
    EXPECT_EQ(count(QStringLiteral("checkForUpdates")), 1);
    // The check repeats at the same interval. The session is signed out all the while, so the
    // timed check does not depend on an account.
    clock.advance(21600s);
    EXPECT_EQ(count(QStringLiteral("checkForUpdates")), 2);
}

TEST_F(DesktopRuntimeTest, MidnightRollsOverOneSecondAfterMidnightAndReArms)
{
    // Set before the runtime starts, so that its midnight timer is armed from this time: 61 s
    // remain until 00:00:01.
    clock.setNow(QDateTime(QDate(2026, 3, 2), QTime(23, 59), Qt::LocalTime));
    makeAndInitialize();
    QSignalSpy rolled(&store, &DemoStore::changed);
    clock.advance(60s); // 00:00:00, with a safety tick
    // The tick at exactly 00:00:00 leaves the rollover to the timer one second later, so the new
    // day is announced once and not twice.
    EXPECT_EQ(rolled.count(), 0);
    clock.advance(1s);
    EXPECT_EQ(rolled.count(), 1);
    EXPECT_EQ(clock.now().toLocalTime().time(), QTime(0, 0, 1));
    // This leads to 00:00:00 on 4 March, through a whole day of ticks without another rollover.
    // The re-armed timer then fires at 00:00:01.
    clock.advance(24h - 1s);
    EXPECT_EQ(rolled.count(), 1);
    clock.advance(1s);
    EXPECT_EQ(rolled.count(), 2);
}

TEST_F(DesktopRuntimeTest, AfterSleepingOverMidnightTheNextTickRollsOverOnce)
{
    clock.setNow(QDateTime(QDate(2026, 3, 2), QTime(20, 0), Qt::LocalTime));
    test::SleepingClock wall(clock);
    makeAndInitialize({.clock = &wall});
    QSignalSpy rolled(&store, &DemoStore::changed);
    // Nine hours asleep: the wall clock reads 05:00 the next day, while the
    // midnight timer still counts four hours.
    wall.jump(9h);
    // The wall clock now reads 05:01 on 3 March, and the safety tick makes up for the missed
    // midnight without waiting for the timer.
    clock.advance(60s);
    EXPECT_EQ(rolled.count(), 1);
    // Six hours take the virtual clock from 20:01 to 02:01, past the moment at which the timer
    // armed at start-up was due. There is still one rollover, so the tick must have replaced that
    // timer. The wall clock reads 11:01 here, and the thirteen hours below bring it to 00:01 on 4
    // March.
    clock.advance(6h);
    EXPECT_EQ(rolled.count(), 1);
    // The next night rolls over at its own midnight (wall 00:00:01 on 4 March).
    clock.advance(13h);
    EXPECT_EQ(rolled.count(), 2);
    runtime.reset(); // before the wall clock it reads
}

TEST_F(DesktopRuntimeTest, ResumingNudgesTheDateAndReArmsMidnight)
{
    makeAndInitialize();
    QSignalSpy rolled(&store, &DemoStore::changed);
    log->clear();
    // The date is the same as at start-up, so the single signal below comes from the resume
    // itself; going inactive sends none.
    runtime->_onLifecycleState(AppLifecycleState::inactive);
    EXPECT_EQ(rolled.count(), 0);
    runtime->_onLifecycleState(AppLifecycleState::resumed);
    EXPECT_EQ(rolled.count(), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("_rearmToasts")));
    EXPECT_TRUE(log->contains(QStringLiteral("broadcastSnapshot")));
}

// --- scope synchronisation -----------------------------------------------------------------

TEST_F(DesktopRuntimeTest, AnUnchangedScopeRenewsNothingButRunsThePassSteps)
{
    makeAndInitialize();
    signUp(kFirst);
    EXPECT_NE(runtime->preferences(), nullptr);
    EXPECT_TRUE(runtime->hasCommandHandler());
    // One each, because a sign-up is one scope change, however many passes its notifications and
    // the first sync cause.
    EXPECT_EQ(count(QStringLiteral("checkForUpdates")), 1);
    EXPECT_EQ(count(QStringLiteral("_restoreAiState")), 1);
    runCoro(runtime->_showNotification({QStringLiteral("n1"), QStringLiteral("t"), QStringLiteral("b"), true, {}},
                                       runtime->sessionEpoch()));
    const QString epoch = runtime->sessionEpoch();
    const auto preferences = runtime->preferences();
    log->clear();

    // The same account and database are announced again. The log is compared whole, so a single
    // extra step, such as _invalidateAndHideWidgets or checkForUpdates, would fail the test.
    runtime->_onSessionChanged();
    ASSERT_TRUE(settle());
    EXPECT_EQ(*log, kPassSteps);
    EXPECT_EQ(runtime->sessionEpoch(), epoch);
    EXPECT_EQ(runtime->preferences(), preferences);
    EXPECT_TRUE(notifier->removed.isEmpty());
    EXPECT_EQ(runtime->notifier().heldIds(), QStringList{QStringLiteral("n1")});
}

TEST_F(DesktopRuntimeTest, NotificationsDuringAPassGiveExactlyOneMorePass)
{
    makeAndInitialize();
    holdStep = QStringLiteral("broadcastSnapshot");
    hold = std::make_shared<norvash::detail::Completion<void>>();
    log->clear();
    runtime->_onSessionChanged();
    ASSERT_TRUE(runtime->isScopeSyncRunning());
    // The pass waits inside broadcastSnapshot, which is already logged once. Five notifications
    // arriving meanwhile collapse into one pending rerun, so each counted step ends at two entries
    // and not at six.
    for (int i = 0; i < 5; ++i)
        runtime->_onSessionChanged();
    // Completing hold frees the waiting pass and also leaves the step open for the rerun, which
    // would otherwise stop there too.
    hold->succeed(std::monostate{});
    ASSERT_TRUE(settle());
    EXPECT_EQ(count(QStringLiteral("broadcastSnapshot")), 2);
    EXPECT_EQ(count(QStringLiteral("_checkAiTransitions")), 2);
}

TEST_F(DesktopRuntimeTest, SignOutRenewsTheEpochClearsNoticesAndDropsTheScope)
{
    makeAndInitialize();
    signUp(kFirst);
    EXPECT_TRUE(window->preventClose);
    // Sent under the current epoch, so the notice is shown and held, and the sign-out has
    // something to withdraw.
    runCoro(runtime->_showNotification({QStringLiteral("n1"), QStringLiteral("t"), QStringLiteral("b"), true, {}},
                                       runtime->sessionEpoch()));
    const QString epoch = runtime->sessionEpoch();
    log->clear();

    signOut();
    EXPECT_NE(runtime->sessionEpoch(), epoch);
    EXPECT_EQ(notifier->removed, QStringList{QStringLiteral("n1")});
    EXPECT_TRUE(runtime->notifier().heldIds().isEmpty());
    EXPECT_TRUE(log->contains(QStringLiteral("_invalidateAndHideWidgets")));
    EXPECT_EQ(runtime->preferences(), nullptr);
    EXPECT_FALSE(runtime->hasCommandHandler());
    EXPECT_FALSE(window->preventClose);
    // A scope change alone asks for no update check; it takes a signed-in account.
    EXPECT_EQ(count(QStringLiteral("checkForUpdates")), 0);
    EXPECT_EQ(tray->labels(), (QStringList{QStringLiteral("노르바시 열기"), QStringLiteral("지금 동기화"),
                                           QStringLiteral("-"), QStringLiteral("종료")}));
}

TEST_F(DesktopRuntimeTest, AnotherAccountOrTheSameAccountsReopenedDatabaseIsAChange)
{
    makeAndInitialize();
    signUp(kFirst);
    signOut();
    signUp(kSecond);
    const QString secondEpoch = runtime->sessionEpoch();
    const auto secondDatabase = session().scope()->sharedDatabase();

    // Straight to the other account, the runtime told only at the end.
    {
        // With its signals blocked the session does not report the signed-out state in between.
        // The runtime has to notice the change by comparing account and database with those it
        // recorded.
        QSignalBlocker quiet(&session());
        runCoro(session().signOut());
        runCoro(session().signIn(kFirst, kDesktopRuntimePassword));
    }
    runtime->_onSessionChanged();
    ASSERT_TRUE(settle());
    EXPECT_NE(runtime->sessionEpoch(), secondEpoch);
    EXPECT_NE(runtime->preferences(), nullptr);

    // The same user again, on a database reopened as a new object after the
    // first one was freed.
    const QString firstEpoch = runtime->sessionEpoch();
    {
        QSignalBlocker quiet(&session());
        runCoro(session().signOut());
        // Dropped while nobody is signed in, so that the old database can go before the next
        // sign-in opens a new one.
        instance->builtScopes.clear();
        runCoro(session().signIn(kFirst, kDesktopRuntimePassword));
    }
    runtime->_onSessionChanged();
    ASSERT_TRUE(settle());
    // The user is the same on both sides, so only the database tells the two scopes apart. If it
    // were ignored, the old epoch and preferences would stay in use.
    EXPECT_NE(runtime->sessionEpoch(), firstEpoch);
    EXPECT_NE(runtime->preferences(), nullptr);
}

// The sanitizer build never hands a freed address out again, so the reuse is
// made here with aliasing pointers: one address, two owners.
TEST(DesktopRuntimeScopeKeyTest, ADatabaseAtAFreedOnesAddressIsAnotherDatabase)
{
    // Raw storage of the right size and alignment, in which no database is ever constructed. The
    // test only passes the address around and must not dereference it.
    alignas(AppDatabase) static unsigned char place[sizeof(AppDatabase)];
    auto *address = reinterpret_cast<AppDatabase *>(place);
    std::weak_ptr<AppDatabase> recorded;
    {
        const auto firstOwner = std::make_shared<int>(1);
        // The aliasing constructor shares firstOwner's control block but points at address, so the
        // weak pointer expires when firstOwner's number is released.
        const std::shared_ptr<AppDatabase> first(firstOwner, address);
        recorded = first;
        EXPECT_TRUE(DesktopRuntime::_sameDatabase(recorded, first));
    }
    ASSERT_TRUE(recorded.expired());
    const auto secondOwner = std::make_shared<int>(2);
    const std::shared_ptr<AppDatabase> second(secondOwner, address);
    ASSERT_EQ(recorded.lock(), nullptr);
    // Both pointers were made with the same address; only their owners differ. A comparison of
    // addresses would take the new database for the old one.
    EXPECT_FALSE(DesktopRuntime::_sameDatabase(recorded, second));
    // An expired pointer still equals itself, and two empty ones are equal, so having no database
    // before and after is no change. Empty against a live one is a change.
    EXPECT_TRUE(DesktopRuntime::_sameDatabase(recorded, recorded));
    EXPECT_TRUE(DesktopRuntime::_sameDatabase(std::weak_ptr<AppDatabase>(), std::weak_ptr<AppDatabase>()));
    EXPECT_FALSE(DesktopRuntime::_sameDatabase(std::weak_ptr<AppDatabase>(), second));
}

TEST_F(DesktopRuntimeTest, APassWhoseScopeMovesWhileWidgetsAreInvalidatedEndsEarly)
{
    makeAndInitialize();
    bool signedOutOnce = false;
    // Signs out from within the step, so the pass returns from its await to another scope than the
    // one it began with. The flag is set before the sign-out because the next pass reaches the
    // same step. The captures live in the closure that onStep holds, so they stay valid while the
    // coroutine is suspended.
    onStep = [this, &signedOutOnce](QString step) -> QCoro::Task<> {
        if (step != QStringLiteral("_invalidateAndHideWidgets") || signedOutOnce
            || session().status() != SessionStatus::signedIn)
            co_return;
        signedOutOnce = true;
        auto out = session().signOut();
        co_await out;
    };
    log->clear();
    signUp(kFirst);
    ASSERT_TRUE(signedOutOnce);
    EXPECT_EQ(session().status(), SessionStatus::signedOut);
    // The signed-in pass stopped at the invalidation; the next one ran for
    // the signed-out scope.
    const qsizetype first = log->indexOf(QStringLiteral("_invalidateAndHideWidgets"));
    const qsizetype second = log->indexOf(QStringLiteral("_invalidateAndHideWidgets"), first + 1);
    ASSERT_GE(first, 0);
    ASSERT_GT(second, first);
    // Neighbouring entries show that nothing of the stopped pass ran after this step, not even
    // window.preventClose.
    EXPECT_EQ(second, first + 1);
    EXPECT_FALSE(log->contains(QStringLiteral("_restoreAiState")));
    EXPECT_FALSE(log->contains(QStringLiteral("checkForUpdates")));
    EXPECT_EQ(runtime->preferences(), nullptr);
}

TEST_F(DesktopRuntimeTest, StoredReminderKeysAreRestoredAndAnUndecodableValueGivesNone)
{
    makeAndInitialize();
    signUp(kFirst);
    // Reminder runs would prune the keys that no schedule produces.
    runCoro(runtime->preferences()->setReminderNotificationsEnabled(false));
    // The stored text is a JSON array of strings, and its entries are taken as they are: s2@x
    // holds no date and is still kept. Any other shape here, even valid JSON such as [1,2], gives
    // an empty list and a log entry.
    const struct {
        const char *what;
        QString stored;
        QStringList keys;
        bool logged;
    } cases[] = {
        {"array", QStringLiteral("[\"s1@2026-03-02T01:00:00.000Z\",\"s2@x\"]"),
         {QStringLiteral("s1@2026-03-02T01:00:00.000Z"), QStringLiteral("s2@x")}, false},
        {"not json", QStringLiteral("not json"), {}, true},
        {"object", QStringLiteral("{\"a\":1}"), {}, true},
        {"array of numbers", QStringLiteral("[1,2]"), {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        runCoro(runtime->preferences()->setToastDedupeKeys(c.stored));
        // Made anew for each case, so that an entry logged by an earlier case cannot satisfy the
        // check. The keys are read back at the sign-in below, since that is a scope change.
        test::LogCapture logs;
        signOut();
        signIn(kFirst);
        EXPECT_EQ(runtime->toastDedupeKeys(), c.keys);
        EXPECT_EQ(logs.contains(QStringLiteral("at scope change, reading the stored reminder keys")), c.logged);
        // An unreadable value costs only the keys; the rest of the sign-in still completes.
        EXPECT_TRUE(runtime->hasCommandHandler());
    }
}

// --- tray ----------------------------------------------------------------------------------

TEST_F(DesktopRuntimeTest, TheTrayMenuFollowsSignInAndTheWidgetPreference)
{
    makeAndInitialize();
    signUp(kFirst);
    const QStringList shown{QStringLiteral("노르바시 열기"), QStringLiteral("바탕화면 위젯 숨기기"),
                            QStringLiteral("지금 동기화"), QStringLiteral("-"), QStringLiteral("종료")};
    EXPECT_EQ(tray->labels(), shown);
    EXPECT_EQ(tray->menu.at(1).key, QStringLiteral("widget"));

    ASSERT_TRUE(tray->click(QStringLiteral("widget")));
    // The click takes effect asynchronously, so the new label is waited for. value(1) gives an
    // empty string when the menu is too short, where at(1) would be out of range.
    ASSERT_TRUE(test::waitUntil([this] { return tray->labels().value(1) == QStringLiteral("바탕화면 위젯 보이기"); }));
    EXPECT_FALSE(runCoro(runtime->preferences()->widgetEnabled()));
    ASSERT_TRUE(tray->click(QStringLiteral("widget")));
    ASSERT_TRUE(test::waitUntil([this] { return tray->labels().value(1) == QStringLiteral("바탕화면 위젯 숨기기"); }));

    // A stored "false" reads as off at the next sign-in.
    runCoro(runtime->preferences()->setWidgetEnabled(false));
    signOut();
    // Four entries signed out against five signed in: the widget entry at index 1 is gone.
    EXPECT_EQ(tray->labels().size(), 4);
    signIn(kFirst);
    EXPECT_EQ(tray->labels().value(1), QStringLiteral("바탕화면 위젯 보이기"));
}

TEST_F(DesktopRuntimeTest, LeftPressOpensTheWindowAndRightPressOnlyPopsTheMenu)
{
    makeAndInitialize({.realWindow = true});
    QMainWindow *main = runtime->mainWindow();
    main->showMinimized();
    // A minimized window may not count as exposed, but Qt still reports it as visible, so either
    // answer will do.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main) || main->isVisible());
    tray->listener->onTrayIconPressed(DesktopTrayPress::left);
    ASSERT_TRUE(test::waitUntil([main] { return main->isVisible() && !main->isMinimized(); }));
    EXPECT_TRUE(runtime->isMainWindowVisible());

    main->hide();
    log->clear();
    tray->listener->onTrayIconPressed(DesktopTrayPress::right);
    ASSERT_TRUE(test::waitUntil([this] { return log->contains(QStringLiteral("tray.popup")); }));
    // Something that must not happen cannot be waited for, so a short pause gives a wrongly
    // triggered show the time to appear.
    QTest::qWait(20);
    EXPECT_FALSE(main->isVisible());
}

TEST_F(DesktopRuntimeTest, SyncFromTheTrayRunsTheForegroundRefresh)
{
    makeAndInitialize();
    signUp(kFirst);
    ASSERT_TRUE(test::waitUntil([this] { return session().scope()->syncEngine().status() != SyncStatus::syncing; }));
    // The sign-up has sent sync requests of its own. They are cleared once the engine is at rest,
    // so that a request found below belongs to the click.
    dev.service.clearRequests();
    ASSERT_TRUE(tray->click(QStringLiteral("sync")));
    EXPECT_TRUE(test::waitUntil([this] { return !dev.service.requestsTo(QStringLiteral("/sync")).isEmpty(); }));
}

// --- close and quit ------------------------------------------------------------------------

TEST_F(DesktopRuntimeTest, ClosingWhileSignedInHidesAndShowsTheHintOncePerAccount)
{
    makeAndInitialize({.realWindow = true});
    signUp(kFirst);
    QMainWindow *main = runtime->mainWindow();
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));

    main->close();
    // The flag is stored only after the notice went through, so once it reads true the hint is in
    // the fake's list.
    ASSERT_TRUE(test::waitUntil([this] { return runCoro(runtime->preferences()->trayHintShown()); }));
    EXPECT_FALSE(main->isVisible());
    EXPECT_FALSE(runtime->isMainWindowVisible());
    ASSERT_EQ(notifier->shown.size(), 1);
    // A reference into the fake's list, to be used only until another notice is added.
    const DesktopNotice &hint = notifier->shown.at(0);
    EXPECT_EQ(hint.id, QStringLiteral("tray-residency-hint"));
    EXPECT_EQ(hint.title, QStringLiteral("노르바시는 트레이에서 계속 실행돼요"));
    EXPECT_EQ(hint.body, QStringLiteral("작업 표시줄의 노르바시 아이콘을 누르면 다시 열 수 있어요."));
    EXPECT_FALSE(hint.silent);
    // Its click brings the window back.
    notifier->clickLast(QStringLiteral("tray-residency-hint"));
    ASSERT_TRUE(test::waitUntil([main] { return main->isVisible(); }));

    main->close();
    ASSERT_TRUE(test::waitUntil([main] { return !main->isVisible(); }));
    // Leaves time for a second hint to appear, which it would if the stored flag were ignored.
    QTest::qWait(50);
    EXPECT_EQ(notifier->shown.size(), 1);
    EXPECT_TRUE(exits.isEmpty());

    // Another account sees it once too.
    signOut();
    signUp(kSecond);
    main->show();
    main->close();
    ASSERT_TRUE(test::waitUntil([this] { return notifier->shown.size() == 2; }));
}

TEST_F(DesktopRuntimeTest, AHintThatCannotBeShownStaysUnmarked)
{
    makeAndInitialize({.realWindow = true});
    signUp(kFirst);
    QMainWindow *main = runtime->mainWindow();
    main->show();
    test::LogCapture logs;
    // One answer for each notice, in order: the first is refused and later ones go through. The
    // fake lists a refused notice as well, which is why two are counted at the end.
    notifier->failures = {true};
    main->close();
    ASSERT_TRUE(test::waitUntil([&logs] { return logs.contains(QStringLiteral("notice refused")); }));
    EXPECT_FALSE(runCoro(runtime->preferences()->trayHintShown()));
    // The hide does not depend on the hint: the window is gone although the notice was refused.
    EXPECT_FALSE(main->isVisible());
    // The next hide offers it again.
    main->show();
    main->close();
    ASSERT_TRUE(test::waitUntil([this] { return runCoro(runtime->preferences()->trayHintShown()); }));
    EXPECT_EQ(notifier->shown.size(), 2);
}

TEST_F(DesktopRuntimeTest, ClosingWhileSignedOutEndsTheProgramWithZero)
{
    makeAndInitialize({.realWindow = true});
    QMainWindow *main = runtime->mainWindow();
    main->show();
    main->close();
    ASSERT_TRUE(test::waitUntil([this] { return !exits.isEmpty(); }));
    // The runtime's exit callback and the real window's gateway both append to this list, so the
    // comparison also shows that just one of them ran, and once.
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_TRUE(notifier->shown.isEmpty());
}

TEST_F(DesktopRuntimeTest, ClosingWhileSignedInWithoutATrayQuitsAsTheTrayQuitDoes)
{
    makeAndInitialize({.realWindow = true});
    // Changed after start-up, so the runtime has to ask for the tray's availability later than in
    // initialize for this to take effect.
    tray->available = false;
    signUp(kFirst);
    QMainWindow *main = runtime->mainWindow();
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    main->close();
    ASSERT_TRUE(test::waitUntil([this] { return !exits.isEmpty(); }));
    EXPECT_EQ(exits, QList<int>{0});
    // The same marks as the tray's own quit leaves: the quitting state, the removal of the icon
    // and exit code 0.
    EXPECT_TRUE(runtime->isQuitting());
    EXPECT_TRUE(log->contains(QStringLiteral("tray.destroy")));
    // No hint of a tray that is not there.
    EXPECT_TRUE(notifier->shown.isEmpty());
    // Still signed in: the quit signs nobody out.
    EXPECT_EQ(session().status(), SessionStatus::signedIn);
}

TEST_F(DesktopRuntimeTest, QuitEndsWithZeroEvenWhenRemovingTheTrayIconFails)
{
    makeAndInitialize({.realWindow = true});
    signUp(kFirst);
    // The refusal to remove the icon is logged, and the exit must be requested all the same.
    tray->failDestroy = true;
    test::LogCapture logs;
    ASSERT_TRUE(tray->click(QStringLiteral("quit")));
    ASSERT_TRUE(test::waitUntil([this] { return !exits.isEmpty(); }));
    EXPECT_EQ(exits.first(), 0);
    EXPECT_TRUE(runtime->isQuitting());
    EXPECT_TRUE(logs.contains(QStringLiteral("tray refused")));
    // Quitting, the close is no longer turned into a hide.
    QMainWindow *main = runtime->mainWindow();
    // The exit callback only records its code, so the window is still there to be closed.
    main->show();
    main->close();
    QTest::qWait(20);
    EXPECT_TRUE(notifier->shown.isEmpty());
}

// --- notification queue --------------------------------------------------------------------

TEST_F(DesktopRuntimeTest, NoticesRunInOrderAndNeitherAFailureNorAHangBlocksTheNext)
{
    makeAndInitialize();
    signUp(kFirst);
    const QString epoch = runtime->sessionEpoch();
    // Both are set before the first notice starts. The show of a never completes by itself, and
    // failures answers the three in order, so b is the one refused.
    notifier->hangNext = true;
    notifier->failures = {false, true, false};
    auto a = test::startTask(runtime->_showNotification({QStringLiteral("a"), QStringLiteral("A"), QString(), true, {}}, epoch));
    auto b = test::startTask(runtime->_showNotification({QStringLiteral("b"), QStringLiteral("B"), QString(), true, {}}, epoch));
    auto c = test::startTask(runtime->_showNotification({QStringLiteral("c"), QStringLiteral("C"), QString(), true, {}}, epoch));
    QCoreApplication::processEvents();
    ASSERT_EQ(notifier->shown.size(), 1); // b waits behind the hanging a
    // The limit is ten seconds on the virtual clock. After 9 s the first notice is still pending;
    // one second more makes it fail with a timeout, and the queue goes on to b and c.
    clock.advance(9s);
    EXPECT_FALSE(a->done);
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return a->done && b->done && c->done; }));
    EXPECT_TRUE(a->errorText().contains(QStringLiteral("timed out"))) << a->errorText().toStdString();
    EXPECT_TRUE(b->errorText().contains(QStringLiteral("notice refused")));
    EXPECT_EQ(c->error, nullptr);
    QStringList order;
    for (const DesktopNotice &notice : notifier->shown)
        order << notice.id;
    EXPECT_EQ(order, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

TEST_F(DesktopRuntimeTest, ANoticeOfAnOldEpochOrSignedOutShowsNothingAndSucceeds)
{
    makeAndInitialize();
    // Signed out, even the current epoch shows nothing. The second call is the reverse: signed in,
    // but with an epoch that is not the runtime's. runCoro passes exceptions on, so returning
    // quietly is part of the check.
    runCoro(runtime->_showNotification({QStringLiteral("a"), QStringLiteral("A"), QString(), true, {}},
                                       runtime->sessionEpoch()));
    signUp(kFirst);
    runCoro(runtime->_showNotification({QStringLiteral("b"), QStringLiteral("B"), QString(), true, {}},
                                       QStringLiteral("00000000-0000-4000-8000-000000000000")));
    EXPECT_TRUE(notifier->shown.isEmpty());
}

TEST_F(DesktopRuntimeTest, OneIdReplacesItsNoticeAndAClickAfterClearingDoesNothing)
{
    makeAndInitialize();
    signUp(kFirst);
    const QString epoch = runtime->sessionEpoch();
    int firstClicks = 0;
    int secondClicks = 0;
    runCoro(runtime->_showNotification(
        {QStringLiteral("x"), QStringLiteral("1"), QString(), true, [&firstClicks] { ++firstClicks; }}, epoch));
    runCoro(runtime->_showNotification(
        {QStringLiteral("x"), QStringLiteral("2"), QString(), true, [&secondClicks] { ++secondClicks; }}, epoch));
    // The first x is withdrawn when the second is shown, so the id is held once.
    EXPECT_EQ(notifier->removed, QStringList{QStringLiteral("x")});
    EXPECT_EQ(runtime->notifier().heldIds(), QStringList{QStringLiteral("x")});
    // A late click on the replaced notice does nothing; the shown one works.
    notifier->shown.at(0).onClick();
    notifier->shown.at(1).onClick();
    // Both handlers were called directly, so what the fake received must be wrappers that check
    // whether their own notice is still the current one. The id cannot decide this, since both are
    // x.
    EXPECT_EQ(firstClicks, 0);
    EXPECT_EQ(secondClicks, 1);

    runCoro(runtime->_clearNotifications());
    // One removal for the replacement and one for the clearing.
    EXPECT_EQ(notifier->removed, (QStringList{QStringLiteral("x"), QStringLiteral("x")}));
    notifier->shown.at(1).onClick();
    EXPECT_EQ(secondClicks, 1);
    EXPECT_TRUE(runtime->notifier().heldIds().isEmpty());
}

// --- launch at login -----------------------------------------------------------------------

TEST_F(DesktopRuntimeTest, LaunchAtLoginGoesThroughTheGatewayAndItsFailuresReachTheCaller)
{
    make();
    // There was no initialize here: the launch settings work on a runtime that has only been
    // constructed.
    auto settings = runtime->settingsRuntime();
    EXPECT_FALSE(runCoro(settings->launchAtLoginEnabled()));
    EXPECT_TRUE(runCoro(settings->setLaunchAtLoginEnabled(true)));
    EXPECT_TRUE(launch->enabled);
    EXPECT_TRUE(runCoro(settings->launchAtLoginEnabled()));
    // From here the gateway refuses, and the exception has to come out of the settings call so
    // that its caller can learn of it.
    launch->refuse = true;
    EXPECT_THROW(runCoro(settings->setLaunchAtLoginEnabled(false)), std::runtime_error);
    // Checks only that a handler is set; it is not called.
    EXPECT_TRUE(settings->checkForUpdates);
}

} // namespace
} // namespace norvash

namespace norvash {
namespace {

// The tray facility itself: presses by activation reason, entries keyed
// through their action's data.
TEST(PluginDesktopTrayGatewayTest, ReportsPressesAndKeyedMenuClicks)
{
    struct Listener final : DesktopTrayListener {
        QList<DesktopTrayPress> presses;
        QStringList clicked;
        void onTrayIconPressed(DesktopTrayPress press) override { presses << press; }
        void onTrayMenuItemClick(const DesktopTrayItem &item) override { clicked << item.key.value_or(QString()); }
    } listener;
    PluginDesktopTrayGateway tray;
    runCoro(tray.initialize(listener));
    ASSERT_NE(tray.trayIcon(), nullptr);
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("노르바시"));
    EXPECT_FALSE(tray.trayIcon()->icon().isNull());

    // Trigger is reported as left and Context as right. DoubleClick is not reported, so three
    // signals make two presses.
    Q_EMIT tray.trayIcon()->activated(QSystemTrayIcon::Trigger);
    Q_EMIT tray.trayIcon()->activated(QSystemTrayIcon::Context);
    Q_EMIT tray.trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(listener.presses, (QList<DesktopTrayPress>{DesktopTrayPress::left, DesktopTrayPress::right}));
    // Qt does not open a menu of its own on the right press.
    EXPECT_EQ(tray.trayIcon()->contextMenu(), nullptr);

    runCoro(tray.setMenu({{QStringLiteral("open"), QStringLiteral("노르바시 열기")}, DesktopTrayItem::separator(),
                          {QStringLiteral("quit"), QStringLiteral("종료")}}));
    const QList<QAction *> actions = tray.menu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions.at(1)->isSeparator());
    EXPECT_EQ(actions.at(2)->text(), QStringLiteral("종료"));
    EXPECT_EQ(actions.at(2)->data().toString(), QStringLiteral("quit"));
    // Triggered last entry first, so the expected list matches only if each action leads to its
    // own key.
    actions.at(2)->trigger();
    actions.at(0)->trigger();
    EXPECT_EQ(listener.clicked, (QStringList{QStringLiteral("quit"), QStringLiteral("open")}));

    runCoro(tray.destroy());
    EXPECT_EQ(tray.trayIcon(), nullptr);
}

// "종료" removes the tray from inside a click on its own menu, and QMenu goes on
// writing to itself after the item's handler returns: deleting the menu there
// corrupted the heap, and the program aborted on its way out. The tray goes
// once the click has been handled.
TEST(PluginDesktopTrayGatewayTest, QuitFromItsOwnMenuRemovesTheTrayOnlyAfterTheClick)
{
    PluginDesktopTrayGateway tray;
    struct Listener final : DesktopTrayListener {
        PluginDesktopTrayGateway *tray = nullptr;
        QStringList clicked;
        void onTrayIconPressed(DesktopTrayPress) override {}
        void onTrayMenuItemClick(const DesktopTrayItem &item) override
        {
            clicked << item.key.value_or(QString());
            // As the runtime's quit does, within the click.
            launchDetached(tray->destroy(), QStringLiteral("tray destroy"));
        }
    } listener;
    // Set before the listener is handed over, because a click uses it to remove the tray.
    listener.tray = &tray;
    runCoro(tray.initialize(listener));
    runCoro(tray.setMenu({{QStringLiteral("open"), QStringLiteral("노르바시 열기")}, DesktopTrayItem::separator(),
                          {QStringLiteral("quit"), QStringLiteral("종료")}}));
    // A QPointer turns null when its object is deleted, so these two tell real destruction apart
    // from the gateway merely letting go of its own pointers.
    const QPointer<QMenu> menu = tray.menu();
    const QPointer<QSystemTrayIcon> icon = tray.trayIcon();
    ASSERT_FALSE(menu.isNull());
    runCoro(tray.popup());
    // The menu must really be on screen, because the mouse event has to pass through QMenu's own
    // handling. Calling trigger() on the action would bypass the code that goes on after the
    // handler returns.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.data()));
    QAction *quit = menu->actions().at(2);
    ASSERT_EQ(quit->text(), QStringLiteral("종료"));

    bool clicking = false;
    bool goneWithinTheClick = false;
    // destroyed is emitted during the deletion itself, so the value of clicking at that moment
    // records whether the deletion fell within the click.
    QObject::connect(menu.data(), &QObject::destroyed, &tray, [&] { goneWithinTheClick = clicking; });
    clicking = true;
    // mouseClick delivers press and release before it returns, so the handler and the detached
    // destroy it starts run while clicking is true.
    QTest::mouseClick(menu.data(), Qt::LeftButton, {}, menu->actionGeometry(quit).center());
    clicking = false;

    EXPECT_EQ(listener.clicked, QStringList{QStringLiteral("quit")});
    EXPECT_FALSE(goneWithinTheClick) << "the menu was deleted while it still handled the click";
    // The gateway has already let go of both objects, whether or not their deletion has been
    // carried out yet.
    EXPECT_EQ(tray.menu(), nullptr);
    EXPECT_EQ(tray.trayIcon(), nullptr);
    // Processing events in the ordinary way can leave deferred deletions pending, so they are
    // requested by type. After this both objects must be gone, which shows that the delay does not
    // turn into a leak.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(menu.isNull());
    EXPECT_TRUE(icon.isNull());
}

} // namespace
} // namespace norvash
