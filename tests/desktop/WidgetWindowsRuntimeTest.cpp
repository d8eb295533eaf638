// The main window's side of the widget windows over a signed-in account:
// snapshot delivery, showing and hiding through a recording window host on a
// virtual clock, the command channel, and the command handler's writes to the
// real account database.
#include "RootTestSupport.h"
#include "RuntimeFakes.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/store/DemoStore.h"
#include "account/store/DesktopPreferences.h"
#include "core/Errors.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/runtime/RepositoryWidgetCommandHandler.h"
#include "desktop/widget/DesktopWidgetApp.h"
#include "desktop/widget/DesktopWidgetWindow.h"
#include "desktop/widget/QtWidgetWindowHost.h"
#include "desktop/widgetprotocol/WidgetChannel.h"
#include "desktop/widgetprotocol/WidgetCommandClient.h"
#include "domain/EntityIds.h"
#include "ui/SnackBar.h"
#include "support/WaitAssert.h"
#include "ui/ModalTestSupport.h"

#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <cmath>
#include <limits>
#include <utility>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;

// The account is signed up with this pair in signUp and signed in again with it after a sign-out,
// so both steps must keep using the same values.
const QString kWidgetRuntimePassword = QStringLiteral("password-s3cr3t");
const QString kWidgetRuntimeEmail = QStringLiteral("widgets@example.com");

// The widget windows as the multi-window facility would hold them; every
// call can be made to fail, and "snapshot" calls can be held.
class RecordingWidgetWindowHost final : public WidgetWindowHost {
public:
    // What one window was told, in order of arrival, so last() on either list is the newest
    // message. The arguments stay as the raw text given at creation; targetOf parses them when a
    // name is needed.
    struct Window {
        WindowId id = 0;
        QString arguments;
        bool visible = false;
        QList<Json> snapshots;
        QList<Json> invalidations;
    };

    WindowId createWindow(const QString &arguments) override
    {
        // The failure comes before adopt, so a creation that fails leaves no window in the list
        // and no create event.
        if (failing.contains(QStringLiteral("create")))
            throw std::runtime_error("no window made");
        return adopt(arguments);
    }
    // A window made earlier, by another part of the process.
    WindowId adopt(const QString &arguments)
    {
        Window window;
        // Ids run from 1 in order of creation, and no window is ever removed from the list, so the
        // size plus one cannot repeat an id.
        window.id = int(made.size()) + 1;
        window.arguments = arguments;
        made.push_back(window);
        // targetOf looks the window up by its id, so the event can be written only once the window
        // is in the list.
        events << QStringLiteral("create ") + targetOf(window.id);
        return window.id;
    }
    QList<WindowEntry> windows() const override
    {
        // Counting the calls lets a test prove that the runtime remembers its windows instead of
        // asking for the list again.
        ++listings;
        QList<WindowEntry> entries;
        for (const Window &window : made)
            entries.append({window.id, window.arguments});
        return entries;
    }
    void show(WindowId id) override
    {
        // A show that is made to fail throws before anything changes: the window keeps its
        // visibility and no event is written. hide works the same way.
        if (failing.contains(QStringLiteral("show")))
            throw std::runtime_error("not shown");
        at(id).visible = true;
        events << QStringLiteral("show ") + targetOf(id);
    }
    void hide(WindowId id) override
    {
        if (failing.contains(QStringLiteral("hide")))
            throw std::runtime_error("not hidden");
        at(id).visible = false;
        events << QStringLiteral("hide ") + targetOf(id);
    }
    QCoro::Task<Json> invoke(WindowId id, QString method, Json argument) override
    {
        // A held snapshot stops here before it is recorded, so neither the events nor the window
        // show it until the completion is done. After that, later snapshots pass straight through,
        // because the done flag stays set.
        if (method == QStringLiteral("snapshot") && hold && !hold->done) {
            norvash::detail::Completion<void>::Awaiter waiting{hold};
            co_await waiting;
        }
        // The failure list is read after the wait, so what counts is its content when the call
        // resumes, not when it was made. A failed call leaves no event.
        if (failing.contains(method))
            throw std::runtime_error("window did not answer");
        events << method + QLatin1Char(' ') + targetOf(id);
        // Every method other than "snapshot" lands in the invalidations, whatever its name.
        if (method == QStringLiteral("snapshot"))
            at(id).snapshots.append(argument);
        else
            at(id).invalidations.append(argument);
        co_return Json();
    }

    // Gives the first window with that target, or null when there is none yet, which tests use to
    // wait for a window to appear.
    Window *find(const QString &target)
    {
        for (Window &window : made)
            if (targetOf(window.id) == target)
                return &window;
        return nullptr;
    }
    QString targetOf(WindowId id) const
    {
        for (const Window &window : made)
            if (window.id == id) {
                // Arguments that are empty, are not a JSON object or have no "window" key count as
                // the primary window. So {"window":"widgetB"} gives widgetB, and an empty text
                // gives primary.
                const std::optional<Json> parsed = json::tryParse(window.arguments.toUtf8());
                return parsed && parsed->is_object() && parsed->contains("window")
                    ? json::string((*parsed)["window"]) : QStringLiteral("primary");
            }
        return {};
    }
    // Unlike find, an unknown id throws here, so a runtime that addresses a window never made
    // fails the call instead of passing unnoticed.
    Window &at(WindowId id)
    {
        for (Window &window : made)
            if (window.id == id)
                return window;
        throw std::runtime_error("no such window");
    }

    // Pointers to its windows stay valid as windows are added.
    std::deque<Window> made;
    QStringList events;
    QStringList failing;
    // Mutable because windows() is const in the interface and still has to count its calls.
    mutable int listings = 0;
    std::shared_ptr<norvash::detail::Completion<void>> hold;
};

QString snapshotEpochOf(const Json &snapshot)
{
    return json::string(snapshot["sessionEpoch"]);
}

// Runs a session against a local development service on a virtual clock. SetUp makes no runtime:
// each test calls make itself, before or after signUp, and so decides whether the runtime meets
// the account at its start or through a later scope change.
class WidgetWindowsRuntimeTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<test::SessionInstance>(dev.service.baseUrl(), clock);
        // The hook holds its own share of the flag, so a test can switch failures on and off after
        // the instance is built. Only INSERT and UPDATE statements that mention attendance fail;
        // reads and DELETE still run, so a test can check the row or empty the table.
        instance->statementHook = [fail = failWrites](const QString &sql) {
            if (fail->load() && sql.contains(QStringLiteral("attendance"))
                && (sql.startsWith(QStringLiteral("INSERT")) || sql.startsWith(QStringLiteral("UPDATE"))))
                throw std::runtime_error("disk I/O error");
        };
        runCoro(session().initialize());
    }

    void TearDown() override
    {
        // The runtime was built on the session and the store, so it goes first, then the store
        // lets go of its scope, and the instance that owns the session goes last.
        runtime.reset();
        store.clearScope();
        instance.reset();
    }

    SessionCoordinator &session() { return *instance->session; }
    // Goes through the session's current scope on each call, so it needs a signed-in account and
    // must not be called after a sign-out.
    RepositorySet &repositories() { return *session().scope()->resources()->repositories; }

    // `realWindows`: the program's own widget windows instead of the recording host.
    void make(bool realWindows = false)
    {
        DesktopRuntimeDeps deps = test::fakeRuntimeDeps(log, clock, store);
        if (realWindows) {
            auto windows = std::make_unique<QtWidgetWindowHost>(clock);
            // The raw pointer is taken before the move empties the unique pointer. The runtime
            // owns the host from then on, so the pointer is good only until the runtime is reset;
            // the recording host below is kept the same way.
            qtHost = windows.get();
            deps.widgetWindows = std::move(windows);
        } else {
            auto hostFake = std::make_unique<RecordingWidgetWindowHost>();
            host = hostFake.get();
            deps.widgetWindows = std::move(hostFake);
        }
        // Every named step the runtime reports goes through the fixture, which can log it, make it
        // take time, hold it or fail it.
        deps.pendingStep = [this](QString step) { return pendingStep(std::move(step)); };
        runtime = std::make_unique<DesktopRuntime>(session(), false, std::move(deps));
        // No root here: the shell counts as past the gates.
        runtime->setShellShown(true);
    }

    // The step is logged before anything else happens to it, so a count in the log includes steps
    // that are still held or that fail afterwards.
    QCoro::Task<> pendingStep(QString step)
    {
        *log << step;
        // The next broadcast takes this long, in the clock's time; those after
        // it (the store's own change after a mark brings one) take none.
        if (step == QStringLiteral("broadcastSnapshot") && broadcastTakes.count() > 0)
            clock.advance(std::exchange(broadcastTakes, std::chrono::milliseconds(0)));
        // The step waits only while the completion is open. Once it has succeeded, later steps of
        // the same name run through without holdStep being cleared.
        if (holdStep == step && hold && !hold->done) {
            norvash::detail::Completion<void>::Awaiter waiting{hold};
            co_await waiting;
        }
        // Checked after the hold, so a step that is both held and failing waits first and throws
        // once it is released.
        if (failStep == step)
            throw StateException(QStringLiteral("step failed: ") + step);
    }

    bool settle()
    {
        // Waits for the scope pass only. A broadcast may still be running when this returns true,
        // which is why startSignedIn waits for both.
        return test::waitUntil([this] { return !runtime->isScopeSyncRunning(); });
    }
    void signUp()
    {
        // Has to come first: the next line takes what the service mailed to this address and hands
        // it to the sign-up.
        runCoro(instance->client->startSignup(kWidgetRuntimeEmail));
        runCoro(session().signUp(kWidgetRuntimeEmail, dev.mailed.value(kWidgetRuntimeEmail), kWidgetRuntimePassword));
        ASSERT_EQ(session().status(), SessionStatus::signedIn);
    }
    // The runtime started signed out, then the account signed up and its passes run out.
    void startSignedIn()
    {
        // Call this helper inside ASSERT_NO_FATAL_FAILURE, since a fatal failure in a helper
        // leaves only the helper and the test body would go on without an account.
        make();
        runCoro(runtime->initialize());
        signUp();
        ASSERT_TRUE(settle());
        drain();
        NORVASH_ASSERT_EVENTUALLY(!runtime->isScopeSyncRunning() && !runtime->isBroadcastRunning());
    }
    // Lets the work started by a preference change or a pass run out.
    void drain() { QTest::qWait(200); }
    // Counts whole entries that are equal to the given name, not entries that contain it.
    int count(const QString &entry) const { return static_cast<int>(log->count(entry)); }

    // One minute before ten in local time: a counselling stored for 10:00 is still ahead, and
    // advancing by 60 s reaches its start exactly.
    VirtualClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 59), Qt::LocalTime)};
    test::RootDevService dev;
    std::unique_ptr<test::SessionInstance> instance;
    std::shared_ptr<std::atomic<bool>> failWrites = std::make_shared<std::atomic<bool>>(false);
    DemoStore store;
    test::CallLog log = std::make_shared<QStringList>();
    // Only one of the two host pointers is set, by make: this one for the recording host, the next
    // for the program's own windows.
    RecordingWidgetWindowHost *host = nullptr;
    QtWidgetWindowHost *qtHost = nullptr;
    QString holdStep;
    QString failStep;
    // How long the next broadcast takes, in the clock's time.
    std::chrono::milliseconds broadcastTakes{0};
    std::shared_ptr<norvash::detail::Completion<void>> hold;
    std::unique_ptr<DesktopRuntime> runtime;
};

// --- delivery, showing and hiding ----------------------------------------------------------

TEST_F(WidgetWindowsRuntimeTest, AWindowIsShownOnlyAfterASnapshotOfTheCurrentEpoch)
{
    make();
    runCoro(runtime->initialize());
    // Signed out, the runtime makes no window at all, so the one found later comes from the
    // sign-up.
    EXPECT_TRUE(host->made.empty());
    signUp();
    ASSERT_TRUE(settle());
    drain();

    // Widget A by default, made hidden, sent the snapshot, then shown.
    ASSERT_EQ(int(host->made.size()), 1);
    RecordingWidgetWindowHost::Window *a = host->find(QStringLiteral("widgetA"));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->visible);
    const qsizetype created = host->events.indexOf(QStringLiteral("create widgetA"));
    const qsizetype sent = host->events.indexOf(QStringLiteral("snapshot widgetA"));
    const qsizetype shown = host->events.indexOf(QStringLiteral("show widgetA"));
    // indexOf gives the first entry of each kind, so this compares the first creation, the first
    // delivery and the first show, for example 0, 1 and 2. A window shown early and again after
    // its snapshot would fail.
    EXPECT_LT(created, sent);
    EXPECT_LT(sent, shown);
    ASSERT_FALSE(a->snapshots.isEmpty());
    EXPECT_EQ(snapshotEpochOf(a->snapshots.last()), runtime->sessionEpoch());
    EXPECT_TRUE(runtime->isWidgetShown(DesktopBootTarget::widgetA));
}

TEST_F(WidgetWindowsRuntimeTest, TwoPreferenceChangesDuringABroadcastGiveExactlyOneMore)
{
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    // The step is logged and then held, so a count of one means the build has begun and is stuck
    // there. The log is cleared after the start-up passes so that the counts begin at zero.
    holdStep = QStringLiteral("buildSnapshot");
    hold = std::make_shared<norvash::detail::Completion<void>>();
    log->clear();
    // Started detached because waiting for it here would never return: the test itself has to
    // release the hold further down.
    launchDetached(runtime->broadcastSnapshot(), QStringLiteral("test broadcast"));
    // A broadcast that a late change of the new account started may still run: this
    // request is then its one more build.
    NORVASH_ASSERT_EVENTUALLY_EQ(count(QStringLiteral("buildSnapshot")), 1);
    runCoro(runtime->preferences()->setWidgetShowTodos(false));
    runCoro(runtime->preferences()->setWidgetShowMemo(false));
    // Each change asks for a broadcast once it has read the stored preferences.
    NORVASH_ASSERT_EVENTUALLY(count(QStringLiteral("broadcastSnapshot")) >= 3);
    drain();
    // Both changes have asked for a broadcast by now, three requests with the test's own, yet only
    // one build has begun. The drain before this gives a second build, if one were started side by
    // side, the time to show up.
    EXPECT_EQ(count(QStringLiteral("buildSnapshot")), 1);
    hold->succeed(std::monostate{});
    NORVASH_ASSERT_EVENTUALLY(!runtime->isBroadcastRunning());
    // One build was held and one follows it, so the two requests made meanwhile share a single
    // build instead of making a total of three.
    EXPECT_EQ(count(QStringLiteral("buildSnapshot")), 2);
    ASSERT_TRUE(runtime->latestSnapshot());
    // Both switches are off in the result, so the follow-up build read the preferences after the
    // second change and the held build's older view did not remain the latest.
    EXPECT_FALSE(runtime->latestSnapshot()->settings.showMemo);
    EXPECT_FALSE(runtime->latestSnapshot()->settings.showTodos);
}

TEST_F(WidgetWindowsRuntimeTest, AScopeChangeDuringABuildSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    RecordingWidgetWindowHost::Window *a = host->find(QStringLiteral("widgetA"));
    ASSERT_NE(a, nullptr);
    // The number delivered before the sign-out is the mark to compare with: any later snapshot to
    // this window would raise it.
    const qsizetype delivered = a->snapshots.size();
    holdStep = QStringLiteral("buildSnapshot");
    hold = std::make_shared<norvash::detail::Completion<void>>();
    bool ended = false;
    // The coroutine takes the task and the flag as parameters and captures nothing. The lambda
    // object is gone at the end of this statement, while parameters live in the coroutine's own
    // frame until it ends.
    launchDetached(
        [](QCoro::Task<> broadcast, bool *done) -> QCoro::Task<> {
            try {
                // The broken-off broadcast may return or throw; either is accepted, because the
                // test only needs to know that it has ended before it counts the deliveries.
                co_await std::move(broadcast);
            } catch (...) {
            }
            *done = true;
        }(runtime->broadcastSnapshot(), &ended),
        QStringLiteral("test broadcast"));
    // The sign-out has to finish while the build is still held. Only then does the released build
    // come back to a scope that is no longer the one it began with.
    runCoro(session().signOut());
    ASSERT_TRUE(settle());
    hold->succeed(std::monostate{});
    ASSERT_TRUE(test::waitUntil([&ended] { return ended; }));
    drain();
    EXPECT_EQ(host->find(QStringLiteral("widgetA"))->snapshots.size(), delivered);
    EXPECT_FALSE(host->find(QStringLiteral("widgetA"))->visible);
    ASSERT_FALSE(a->invalidations.isEmpty());
    // The window is told the epoch that holds after the sign-out and nothing else, so no account
    // data travels with the invalidation.
    EXPECT_EQ(a->invalidations.last(), (Json{{"sessionEpoch", json::toStd(runtime->sessionEpoch())}}));
    EXPECT_FALSE(runtime->latestSnapshot().has_value());
}

TEST_F(WidgetWindowsRuntimeTest, TheSwitchesDecideWhichWindowsExistAndShow)
{
    signUp();
    {
        // The switches are stored before the runtime exists, through a separate preferences object
        // over the same database, so the runtime meets them at its very first pass.
        DesktopPreferences preferences(session().scope()->sharedDatabase());
        runCoro(preferences.setWidgetAEnabled(false));
        runCoro(preferences.setWidgetBEnabled(true));
    }
    make();
    runCoro(runtime->initialize());
    drain();
    // Widget A is switched off and is not made at all, not even hidden; the only window is B.
    ASSERT_EQ(int(host->made.size()), 1);
    ASSERT_NE(host->find(QStringLiteral("widgetB")), nullptr);
    EXPECT_TRUE(host->find(QStringLiteral("widgetB"))->visible);

    runCoro(runtime->preferences()->setWidgetAEnabled(true));
    ASSERT_TRUE(test::waitUntil([this] { return host->find(QStringLiteral("widgetA")) && host->find(QStringLiteral("widgetA"))->visible; }));

    // Off hides both and closes neither.
    runCoro(runtime->preferences()->setWidgetEnabled(false));
    ASSERT_TRUE(test::waitUntil([this] {
        return !host->find(QStringLiteral("widgetA"))->visible && !host->find(QStringLiteral("widgetB"))->visible;
    }));
    // Still two windows, so switching off only hides them, and switching on again can use the same
    // ones.
    EXPECT_EQ(int(host->made.size()), 2);

    // On again: both shown once the current snapshot has reached them.
    host->events.clear();
    // The events were emptied just before, so the order checked below belongs to this switch alone
    // and not to the first time the windows were shown.
    runCoro(runtime->preferences()->setWidgetEnabled(true));
    ASSERT_TRUE(test::waitUntil([this] {
        return host->find(QStringLiteral("widgetA"))->visible && host->find(QStringLiteral("widgetB"))->visible;
    }));
    EXPECT_EQ(int(host->made.size()), 2);
    for (const QString target : {QStringLiteral("widgetA"), QStringLiteral("widgetB")}) {
        // If no further snapshot had to be sent, indexOf gives -1 and this still holds. The next
        // check therefore looks at the epoch of the last snapshot the window has.
        EXPECT_LT(host->events.indexOf(QStringLiteral("snapshot ") + target),
                  host->events.indexOf(QStringLiteral("show ") + target));
        EXPECT_EQ(snapshotEpochOf(host->find(target)->snapshots.last()), runtime->sessionEpoch());
    }
}

TEST_F(WidgetWindowsRuntimeTest, AWindowMadeBeforeAnySnapshotWaitsForTheNextReconciliation)
{
    signUp();
    make();
    failStep = QStringLiteral("buildSnapshot");
    {
        // The capture lives only in this block, around the start that is expected to fail. The
        // failing step is set before initialize, so no snapshot exists afterwards.
        test::LogCapture logs;
        EXPECT_THROW(runCoro(runtime->initialize()), StateException);
    }
    // The pass failed at its build; the windows follow on their own.
    runCoro(runtime->_reconcileWindows());
    RecordingWidgetWindowHost::Window *a = host->find(QStringLiteral("widgetA"));
    ASSERT_NE(a, nullptr);
    // A window may be made without a snapshot but may not be seen without one: it stays hidden and
    // empty until a delivery succeeds.
    EXPECT_FALSE(a->visible);
    EXPECT_TRUE(a->snapshots.isEmpty());

    failStep.clear();
    runCoro(runtime->broadcastSnapshot());
    // Taken after the broadcast so that the last check can tell a repeated delivery from the ones
    // already made.
    const qsizetype delivered = a->snapshots.size();
    EXPECT_GE(delivered, 1);
    // Whether a reconciliation of the runtime's own has shown it by now
    // depends on timing; the next one shows it in any case.
    runCoro(runtime->_reconcileWindows());
    EXPECT_TRUE(a->visible);
    // Already holding this epoch's snapshot, it is not sent again.
    EXPECT_EQ(a->snapshots.size(), delivered);
}

TEST_F(WidgetWindowsRuntimeTest, TheNextCounsellingsStartRebuildsTheSnapshotOneSecondLater)
{
    signUp();
    // Class, student and schedule are stored before the runtime starts, so its first snapshot
    // already holds the counselling and can plan for its start.
    runCoro(repositories().classes().put({QStringLiteral("c1"), 2026, 2, QStringLiteral("2학년 3반")}));
    runCoro(repositories().students().put({QStringLiteral("s7"), QStringLiteral("c1"), QStringLiteral("김하늘"), 7}));
    ScheduleEntity counselling;
    counselling.id = QStringLiteral("sch-10");
    counselling.studentId = QStringLiteral("s7");
    counselling.startsAt = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::LocalTime);
    runCoro(repositories().schedules().put(counselling));
    make();
    runCoro(runtime->initialize());
    drain();
    ASSERT_TRUE(runtime->latestSnapshot()->nextCounseling.has_value());
    EXPECT_EQ(runtime->latestSnapshot()->nextCounseling->id, QStringLiteral("sch-10"));
    EXPECT_EQ(runtime->latestSnapshot()->schedules.size(), 1);

    // The clock is now exactly 10:00:00, the moment the counselling starts, and it still counts as
    // the next one.
    clock.advance(60s);
    drain();
    EXPECT_TRUE(runtime->latestSnapshot()->nextCounseling.has_value());
    log->clear();
    // At 10:00:01 the rebuild is due. Nobody asks for a broadcast here, and the log was cleared
    // just before, so a build counted below was brought on by the clock.
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([this] { return !runtime->latestSnapshot()->nextCounseling; }));
    // The snapshot carries the virtual time of the rebuild, 10:00:01, which shows it was built
    // anew and not just delivered again.
    EXPECT_EQ(runtime->latestSnapshot()->generatedAt, QDateTime(QDate(2026, 3, 2), QTime(10, 0, 1), Qt::LocalTime));
    EXPECT_TRUE(runtime->latestSnapshot()->schedules.isEmpty());
    EXPECT_GE(count(QStringLiteral("buildSnapshot")), 1);
}

TEST_F(WidgetWindowsRuntimeTest, KnownWindowsAreNotListedAgainAndEarlierOnesAreAdopted)
{
    make();
    // The host exists once make has run, but the runtime has not yet looked at it. This window
    // gets id 1, as the first one made.
    const int earlier = host->adopt(QStringLiteral("{\"window\":\"widgetB\"}"));
    // Arguments without a window name count as the primary window. The runtime must leave it
    // alone: it is missing from widgetWindows below.
    host->adopt(QString());
    runCoro(runtime->initialize());
    signUp();
    ASSERT_TRUE(settle());
    drain();
    // B, made before the runtime, was adopted and not made again.
    ASSERT_EQ(runtime->widgetWindows().size(), 2);
    EXPECT_EQ(runtime->widgetWindows().first(), std::make_pair(DesktopBootTarget::widgetB, earlier));
    // Adopting a window does not show it: B stays hidden, since A is the only widget switched on
    // by default.
    EXPECT_FALSE(host->at(earlier).visible);
    // Three in the host: the adopted B, the primary one and the A that the runtime made. The
    // runtime itself knows only the two widgets.
    EXPECT_EQ(int(host->made.size()), 3);

    const int listings = host->listings;
    // Both a broadcast and a reconciliation need the windows, and neither adds to the count of
    // listings.
    runCoro(runtime->broadcastSnapshot());
    runCoro(runtime->_reconcileWindows());
    EXPECT_EQ(host->listings, listings);
}

TEST_F(WidgetWindowsRuntimeTest, FailuresOfDeliveryInvalidationAndWindowsAreLoggedAndTheNextRequestRuns)
{
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    RecordingWidgetWindowHost::Window *a = host->find(QStringLiteral("widgetA"));
    ASSERT_TRUE(a && a->visible);

    test::LogCapture logs;
    // Only the invalidation fails. Hiding still works, so a window that does not answer must
    // nevertheless disappear when its account signs out.
    host->failing = {QStringLiteral("invalidate")};
    runCoro(session().signOut());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(logs.contains(QStringLiteral("window did not answer")));
    EXPECT_FALSE(a->visible);

    // A failed delivery keeps the window hidden and is logged; a failing
    // creation fails the reconciliation, and the next one runs.
    host->failing = {QStringLiteral("snapshot")};
    // The same account signs in again while deliveries fail. The window from before is still
    // there, but without a snapshot of the new epoch it may not be shown.
    runCoro(session().signIn(kWidgetRuntimeEmail, kWidgetRuntimePassword));
    ASSERT_TRUE(settle());
    drain();
    EXPECT_FALSE(a->visible);
    // The list is replaced, not added to, so deliveries work again from here and only the creation
    // of B fails.
    host->failing = {QStringLiteral("create")};
    runCoro(runtime->preferences()->setWidgetBEnabled(true));
    // The switch's own change notice reconciles first and logs its failure; a request
    // made while it still ran would only have asked it to run once more.
    NORVASH_ASSERT_EVENTUALLY(logs.contains(QStringLiteral("no window made")));
    // A reconciliation that is asked for directly throws to its caller, while one started by a
    // change notice has nobody to throw to and is logged.
    EXPECT_ANY_THROW(runCoro(runtime->_reconcileWindows()));
    host->failing.clear();
    // The switch's own change notice may be reconciling still; this request
    // then runs after it.
    runCoro(runtime->_reconcileWindows());
    // Waits instead of checking at once, because a reconciliation already under way may take over
    // this request and finish it later.
    NORVASH_ASSERT_EVENTUALLY(a->visible);
    NORVASH_ASSERT_EVENTUALLY(host->find(QStringLiteral("widgetB")) && host->find(QStringLiteral("widgetB"))->visible);
}

TEST_F(WidgetWindowsRuntimeTest, AStoredPositionIsPassedOnAndOneThatDoesNotDecodeCountsAsNone)
{
    signUp();
    {
        DesktopPreferences preferences(session().scope()->sharedDatabase());
        runCoro(preferences.setWidgetBEnabled(true));
        runCoro(preferences.setWidgetPosition(QStringLiteral("widgetA"), QStringLiteral("{\"x\":812.0,\"y\":40.0}")));
        // Valid JSON of the wrong shape: x is a text and y is missing. It has to be dropped as a
        // whole, so no coordinate reaches the window.
        runCoro(preferences.setWidgetPosition(QStringLiteral("widgetB"), QStringLiteral("{\"x\":\"left\"}")));
    }
    test::LogCapture logs;
    make();
    runCoro(runtime->initialize());
    drain();
    ASSERT_EQ(int(host->made.size()), 2);
    EXPECT_EQ(json::parse(host->find(QStringLiteral("widgetA"))->arguments),
              (Json{{"window", "widgetA"}, {"x", 812.0}, {"y", 40.0}}));
    // No x and y at all, not zeros: a window without a stored position must be told apart from one
    // placed at the corner.
    EXPECT_EQ(json::parse(host->find(QStringLiteral("widgetB"))->arguments), (Json{{"window", "widgetB"}}));
    // A position that cannot be read costs the window its place but not its appearance; it is made
    // and shown like the others.
    EXPECT_TRUE(host->find(QStringLiteral("widgetB"))->visible);
    EXPECT_TRUE(logs.contains(QStringLiteral("_createWidget, stored position of widgetB")));
}

// --- the widget window, its modal and the runtime in one process ----------------------------

TEST_F(WidgetWindowsRuntimeTest, AChipInTheWidgetWindowIsStoredShownOnTheAttendancePageAndUndone)
{
    // The widget marks the clock's day, so the row looked up below is that of 14 March 2025, and
    // the class belongs to the same year.
    clock.setNow(QDateTime(QDate(2025, 3, 14), QTime(10, 0), Qt::LocalTime));
    signUp();
    runCoro(repositories().classes().put({QStringLiteral("c1"), 2025, 2, QStringLiteral("2학년 3반")}));
    runCoro(repositories().students().put({QStringLiteral("s7"), QStringLiteral("c1"), QStringLiteral("김하늘"), 7}));
    // The same store is handed to the runtime by make. Bound to the session and loaded here, it
    // shows what the attendance page would show after each command.
    store.bindSession(session());
    runCoro(store.retryHydration());
    make(true);
    runCoro(runtime->initialize());
    ASSERT_EQ(runtime->widgetWindows().size(), 1);
    const auto windowId = runtime->widgetWindows().first().second;
    DesktopWidgetWindow *window = qtHost->app(windowId)->window();
    // The window is real and is filled only after its snapshot has arrived, so the test waits for
    // the button itself and not just for the window.
    ASSERT_TRUE(test::waitUntil([&] { return window->isVisible() && window->findChild<QPushButton *>(QStringLiteral("widget-attendance")); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto listShown = [window] {
        auto *list = window->findChild<QWidget *>(QStringLiteral("widget-attendance-list"));
        return list && list->isVisible();
    };
    // The message host is searched for on every call, so the answer is right even if it does not
    // exist when the lambda is made. Without one the text is empty.
    const auto snack = [window] {
        auto *messenger = window->findChild<SnackBarHost *>();
        return messenger ? messenger->currentMessage() : QString();
    };

    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("widget-attendance")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil(listShown, 5s));
    auto *late = window->findChild<QPushButton *>(QStringLiteral("widget-attendance-chip-s7-late"));
    ASSERT_NE(late, nullptr);
    QTest::mouseClick(late, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return snack() == QStringLiteral("김하늘 출결을 저장했어요."); }));
    const QDateTime day(QDate(2025, 3, 14), QTime(0, 0), Qt::LocalTime);
    // The row is found by an id made from the user, the student and the day, so a mark stored
    // under another day or account would not be found.
    const auto stored = runCoro(repositories().get(QStringLiteral("attendance"),
                                                   attendanceRowId(*session().userId(), QStringLiteral("s7"), day.date())));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->payload.value(QStringLiteral("status")), MirrorValue(QStringLiteral("late")));
    // The database is checked directly, but the store learns of the write only afterwards, so its
    // view has to be waited for.
    ASSERT_TRUE(test::waitUntil([&] { return store.attendanceOf(day, QStringLiteral("s7")).status == AttendanceStatus::late; }));

    auto *undo = window->findChild<SnackBarHost *>()->findChild<QPushButton *>();
    ASSERT_TRUE(undo && undo->isVisible());
    EXPECT_EQ(undo->text(), QStringLiteral("되돌리기"));
    QTest::mouseClick(undo, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return snack() == QStringLiteral("출결 변경을 되돌렸어요."); }));
    const auto undone = runCoro(repositories().get(QStringLiteral("attendance"),
                                                   attendanceRowId(*session().userId(), QStringLiteral("s7"), day.date())));
    ASSERT_TRUE(undone.has_value());
    // The mark was the first of the day, so undoing it has no earlier status to go back to. The
    // row stays in the table, marked as deleted.
    EXPECT_TRUE(undone->isDeleted());
    // The store reads a deleted row as present, the same as a student without any mark.
    ASSERT_TRUE(test::waitUntil([&] { return store.attendanceOf(day, QStringLiteral("s7")).status == AttendanceStatus::present; }));
}

TEST_F(WidgetWindowsRuntimeTest, TheUndoStaysGoodForAsLongAsItsMessageShowsAfterASlowBroadcast)
{
    clock.setNow(QDateTime(QDate(2025, 3, 14), QTime(10, 0), Qt::LocalTime));
    signUp();
    runCoro(repositories().classes().put({QStringLiteral("c1"), 2025, 2, QStringLiteral("2학년 3반")}));
    runCoro(repositories().students().put({QStringLiteral("s7"), QStringLiteral("c1"), QStringLiteral("김하늘"), 7}));
    store.bindSession(session());
    runCoro(store.retryHydration());
    make(true);
    runCoro(runtime->initialize());
    ASSERT_EQ(runtime->widgetWindows().size(), 1);
    DesktopWidgetWindow *window = qtHost->app(runtime->widgetWindows().first().second)->window();
    ASSERT_TRUE(test::waitUntil([&] { return window->isVisible() && window->findChild<QPushButton *>(QStringLiteral("widget-attendance")); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // No broadcast may be running at this point. One left over from the start could use up the
    // delay set below, and the mark would then be answered at once.
    NORVASH_ASSERT_EVENTUALLY(!runtime->isScopeSyncRunning() && !runtime->isBroadcastRunning());
    const auto snack = [window] {
        auto *messenger = window->findChild<SnackBarHost *>();
        return messenger ? messenger->currentMessage() : QString();
    };

    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("widget-attendance")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([window] {
        auto *list = window->findChild<QWidget *>(QStringLiteral("widget-attendance-list"));
        return list && list->isVisible();
    }, 5s));
    // The broadcast that follows the mark takes a second and a half, and the
    // main window answers the mark once it has gone out.
    broadcastTakes = 1500ms;
    const QDateTime marked = clock.now();
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("widget-attendance-chip-s7-late")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return snack() == QStringLiteral("김하늘 출결을 저장했어요."); }));
    // Proves that the delay fell between the click and the message. Without it the test would pass
    // without having tried a slow broadcast.
    ASSERT_GE(marked.msecsTo(clock.now()), 1500);

    // Four and a half seconds into its five, the message still offers the undo, and it works.
    clock.advance(4500ms);
    // With the 1.5 s of the broadcast this is at least 6 s after the click. An undo time of 5 s
    // counted from the click would be over, while one counted from the answer has half a second
    // left.
    ASSERT_EQ(snack(), QStringLiteral("김하늘 출결을 저장했어요."));
    auto *undo = window->findChild<SnackBarHost *>()->findChild<QPushButton *>();
    ASSERT_TRUE(undo && undo->isVisible());
    QTest::mouseClick(undo, Qt::LeftButton);
    // Any new message ends the wait, so a refused undo is seen in the saved picture and in the
    // comparison below, not just as a timeout.
    ASSERT_TRUE(test::waitUntil([&] { return !snack().isEmpty() && snack() != QStringLiteral("김하늘 출결을 저장했어요."); }));
    test::saveScreen(window, QStringLiteral("widget-attendance-late-undo"));
    EXPECT_EQ(snack(), QStringLiteral("출결 변경을 되돌렸어요."));
    const QDate day(2025, 3, 14);
    const auto undone = runCoro(repositories().get(QStringLiteral("attendance"),
                                                   attendanceRowId(*session().userId(), QStringLiteral("s7"), day)));
    ASSERT_TRUE(undone.has_value());
    EXPECT_TRUE(undone->isDeleted());
}

// --- the command channel --------------------------------------------------------------------

WidgetCommandResult widgetRuntimeCommand(DesktopRuntime &runtime, const QString &type, std::optional<QString> epoch,
                                         Json payload = Json::object())
{
    // The command goes through its JSON form and the result comes back the same way, so the
    // encoding is tested along with the handling. The type has to be a known name, since the
    // optional is read without a check.
    WidgetCommand command;
    command.type = *widgetCommandTypeFromName(type);
    command.sessionEpoch = std::move(epoch);
    command.payload = std::move(payload);
    return WidgetCommandResult::fromJson(runCoro(runtime._onCommand(QStringLiteral("command"), command.toJson())));
}

TEST_F(WidgetWindowsRuntimeTest, CommandsOfAnotherEpochOrWhileSignedOutAreRefused)
{
    make();
    runCoro(runtime->initialize());
    // The epoch of the signed-out state. It is current for the first calls and serves as the
    // outdated one after the sign-up.
    const QString epoch = runtime->sessionEpoch();
    log->clear();

    EXPECT_EQ(widgetRuntimeCommand(*runtime, QStringLiteral("requestSnapshot"), QStringLiteral("old-epoch")),
              (WidgetCommandResult{false, Json{{"error", "stale_session"}}}));
    // The epoch is right here, so the refusal comes from being signed out, and the payload is
    // empty instead of naming an error.
    EXPECT_EQ(widgetRuntimeCommand(*runtime, QStringLiteral("memoAdd"), epoch, Json{{"content", "메모"}}),
              (WidgetCommandResult{false, Json::object()}));
    // A request without an epoch is not called stale. The answer is still negative, but it carries
    // the current epoch, which a window that has just started can take from it.
    EXPECT_EQ(widgetRuntimeCommand(*runtime, QStringLiteral("requestSnapshot"), std::nullopt),
              (WidgetCommandResult{false, Json{{"sessionEpoch", json::toStd(epoch)}}}));
    // None of the three calls reached a build, not even the two that asked for a snapshot.
    EXPECT_EQ(count(QStringLiteral("buildSnapshot")), 0);
    EXPECT_THROW(runCoro(runtime->_onCommand(QStringLiteral("x"), Json::object())), WidgetChannelException);

    // Signed in, through the channel a widget window uses.
    signUp();
    ASSERT_TRUE(settle());
    const WidgetCommandClient &client = WidgetCommandClient::shared();
    WidgetCommand request;
    request.type = WidgetCommandType::requestSnapshot;
    // This request names no epoch and succeeds once an account is signed in; the answer gives the
    // epoch to use from then on.
    EXPECT_EQ(runCoro(client.send(request)),
              (WidgetCommandResult{true, Json{{"sessionEpoch", json::toStd(runtime->sessionEpoch())}}}));
    WidgetCommand stale = request;
    // The epoch was current before the sign-up, so the refusal below shows that signing up starts
    // a new one.
    stale.sessionEpoch = epoch;
    EXPECT_EQ(runCoro(client.send(stale)), (WidgetCommandResult{false, Json{{"error", "stale_session"}}}));
    // Written as a try block because the kind of the exception matters as well as its type; the
    // added failure catches the case where the call returns.
    try {
        runCoro(widgetCommandChannel().invoke(QStringLiteral("x"), Json::object()));
        ADD_FAILURE() << "method x answered";
    } catch (const WidgetChannelException &failure) {
        EXPECT_EQ(failure.kind(), WidgetChannelException::Kind::notImplemented);
    }
}

// --- the command handler over the account database -----------------------------------------

class WidgetCommandHandlerTest : public WidgetWindowsRuntimeTest {
protected:
    void SetUp() override
    {
        // The base class opens the service and the session first; the account and the rows below
        // need both.
        WidgetWindowsRuntimeTest::SetUp();
        signUp();
        runCoro(repositories().classes().put({QStringLiteral("c1"), 2026, 2, QStringLiteral("2학년 3반")}));
        runCoro(repositories().students().put({QStringLiteral("s7"), QStringLiteral("c1"), QStringLiteral("김하늘"), 7}));
        runCoro(repositories().students().put({QStringLiteral("s8"), QStringLiteral("c1"), QStringLiteral("박바다"), 8}));
        preferences = std::make_shared<DesktopPreferences>(session().scope()->sharedDatabase());
        // The handler is used directly and no runtime is made in these tests. The fixture takes
        // the runtime's place through the two callbacks, so it can count, hold or fail the
        // broadcasts.
        handler = std::make_unique<RepositoryWidgetCommandHandler>(
            session().scope()->resources()->repositories, session().userId().value_or(QString()), preferences,
            [this]() -> QCoro::Task<> { return broadcast(); },
            [this](std::optional<QString> scheduleId) -> QCoro::Task<> { return openMain(std::move(scheduleId)); },
            clock);
    }
    void TearDown() override
    {
        // The handler holds the repositories, the preferences and callbacks into this fixture, so
        // it goes before the session they come from is taken down.
        handler.reset();
        preferences.reset();
        WidgetWindowsRuntimeTest::TearDown();
    }

    QCoro::Task<> broadcast()
    {
        // Counted before the hold and the failure, so a broadcast that waits or throws is
        // included.
        ++broadcasts;
        if (holdBroadcast && !holdBroadcast->done) {
            // The member is cleared before the wait, so only the first broadcast is held and the
            // ones after it run through. A test that wants to release it has to keep its own
            // pointer.
            auto held = holdBroadcast;
            holdBroadcast.reset();
            norvash::detail::Completion<void>::Awaiter waiting{held};
            co_await waiting;
        }
        if (failBroadcast)
            throw StateException(QStringLiteral("broadcast failed"));
    }
    QCoro::Task<> openMain(std::optional<QString> scheduleId)
    {
        // A dash stands for a call without a schedule, so that it can be told apart from a missing
        // call in the list.
        opened.append(scheduleId.value_or(QStringLiteral("-")));
        co_return;
    }

    WidgetCommandResult send(const QString &type, Json payload)
    {
        WidgetCommand command;
        command.type = *widgetCommandTypeFromName(type);
        command.payload = std::move(payload);
        // No epoch is set: checking it is the runtime's part, and the handler takes the command as
        // it is.
        return runCoro(handler->call(command));
    }
    static Json markOf(const QString &student, const QString &status, const QDate &day = QDate(2026, 3, 2))
    {
        return Json{{"studentId", json::toStd(student)},
                    {"date", widgetDateTimeJson(QDateTime(day, QTime(0, 0), Qt::LocalTime))},
                    {"status", json::toStd(status)}};
    }
    static QString tokenOf(const WidgetCommandResult &result)
    {
        // An empty text when the result carries no token, which is the case for refused commands.
        return result.payload.contains("undoToken") ? json::string(result.payload["undoToken"]) : QString();
    }
    QString rowIdOf(const QString &student, const QDate &day = QDate(2026, 3, 2))
    {
        return attendanceRowId(*session().userId(), student, day);
    }
    std::optional<LocalMirrorRow> row(const QString &student, const QDate &day = QDate(2026, 3, 2))
    {
        return runCoro(repositories().get(QStringLiteral("attendance"), rowIdOf(student, day)));
    }
    std::optional<QString> statusOf(const QString &student)
    {
        // Nothing is returned both for a row that does not exist and for a deleted one. A test
        // that has to tell them apart uses row, which gives deleted rows as well.
        const auto stored = row(student);
        if (!stored || stored->isDeleted())
            return std::nullopt;
        return stored->payload.value(QStringLiteral("status")).text();
    }
    int attendanceRows() { return int(runCoro(repositories().all(QStringLiteral("attendance"), true)).size()); }
    // The attendance page's own write of a student's mark.
    void pageMark(int number, AttendanceStatus status, const QString &memo = QString())
    {
        // The store is bound and loaded again on each call, so it knows the rows the handler has
        // written before it writes its own. The number becomes the student's id, 7 giving s7.
        store.bindSession(session());
        runCoro(store.retryHydration());
        runCoro(store.setAttendance(QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime),
                                    QStringLiteral("s%1").arg(number), AttendanceEntry{status, memo}));
    }

    std::shared_ptr<DesktopPreferences> preferences;
    std::unique_ptr<RepositoryWidgetCommandHandler> handler;
    int broadcasts = 0;
    bool failBroadcast = false;
    std::shared_ptr<norvash::detail::Completion<void>> holdBroadcast;
    QStringList opened;
};

TEST_F(WidgetCommandHandlerTest, AttendanceMarksAndUndos)
{
    const auto undo = [this](const QString &token) {
        return send(QStringLiteral("attendanceUndo"), Json{{"undoToken", json::toStd(token)}});
    };
    // Moves the clock to the limit of an undo plus the given milliseconds: 0 is exactly 5.000 s
    // after the mark, 1 is 5.001 s.
    const auto fiveSecondsOn = [this](qint64 extraMs) { clock.setNow(clock.now().addMSecs(5000 + extraMs)); };
    const struct {
        const char *name;
        std::function<void()> run;
    } cases[] = {
        {"present is no status a widget may write",
         [&] {
             EXPECT_EQ(send(QStringLiteral("attendanceMark"), markOf(QStringLiteral("s7"), QStringLiteral("present"))),
                       (WidgetCommandResult{false, Json{{"error", "status"}}}));
             EXPECT_EQ(attendanceRows(), 0);
             EXPECT_EQ(broadcasts, 0);
         }},
        {"late twice, then undo: the row as the first mark left it",
         [&] {
             const auto first = send(QStringLiteral("attendanceMark"), markOf(QStringLiteral("s7"), QStringLiteral("late")));
             ASSERT_TRUE(first.ok);
             const auto second = send(QStringLiteral("attendanceMark"), markOf(QStringLiteral("s7"), QStringLiteral("late")));
             ASSERT_TRUE(second.ok);
             // The second undo goes back to what the first mark left, which is also late. The row
             // is therefore neither deleted nor doubled.
             EXPECT_EQ(undo(tokenOf(second)), (WidgetCommandResult{true, Json::object()}));
             EXPECT_EQ(statusOf(QStringLiteral("s7")), QStringLiteral("late"));
             EXPECT_EQ(attendanceRows(), 1);
             // One for each of the two marks and one for the undo: a mark that changes nothing
             // visible is still broadcast.
             EXPECT_EQ(broadcasts, 3);
         }},
        {"undo at 5 s is honoured, at 5.001 s and a second time it has expired",
         [&] {
             const auto onTime = send(QStringLiteral("attendanceMark"), markOf(QStringLiteral("s7"), QStringLiteral("absent")));
             fiveSecondsOn(0);
             EXPECT_TRUE(undo(tokenOf(onTime)).ok);
             // The first undo used the token up, so the same one is refused although the time has
             // not moved since it worked.
             EXPECT_EQ(undo(tokenOf(onTime)), (WidgetCommandResult{false, Json{{"expired", true}}}));
             const auto late = send(QStringLiteral("attendanceMark"), markOf(QStringLiteral("s8"), QStringLiteral("absent")));
             fiveSecondsOn(1);
             EXPECT_EQ(undo(tokenOf(late)), (WidgetCommandResult{false, Json{{"expired", true}}}));
             EXPECT_EQ(statusOf(QStringLiteral("s8")), QStringLiteral("absent"));
             // A token that was never given out gets the same answer as an expired one.
             EXPECT_EQ(undo(QStringLiteral("never-issued")), (WidgetCommandResult{false, Json{{"expired", true}}}));
         }},
        {"the attendance page changed the row meanwhile: conflict, the row stays",
         [&] {
             const auto mark = send(QStringLiteral("attendanceMark"), markOf(QStringLiteral("s7"), QStringLiteral("late")));
             // The page writes between the mark and its undo. The row no longer holds what the
             // mark wrote, so the undo must not overwrite the newer entry.
             pageMark(7, AttendanceStatus::absent);
             EXPECT_EQ(undo(tokenOf(mark)), (WidgetCommandResult{false, Json{{"conflict", true}}}));
             EXPECT_EQ(statusOf(QStringLiteral("s7")), QStringLiteral("absent"));
         }},
        {"undoing the day's first mark deletes the row; undoing a revival restores the old deletion",
         [&] {
             const auto first = send(QStringLiteral("attendanceMark"), markOf(QStringLiteral("s7"), QStringLiteral("early_leave")));
             EXPECT_TRUE(undo(tokenOf(first)).ok);
             const std::optional<QDateTime> deletedAt = row(QStringLiteral("s7"))->deletedAt;
             ASSERT_TRUE(deletedAt.has_value());
             // The minute makes the two deletions distinguishable: if the second undo deleted the
             // row anew, its time would differ from the one kept above.
             clock.setNow(clock.now().addSecs(60));
             const auto revived = send(QStringLiteral("attendanceMark"), markOf(QStringLiteral("s7"), QStringLiteral("late")));
             EXPECT_EQ(statusOf(QStringLiteral("s7")), QStringLiteral("late"));
             EXPECT_TRUE(undo(tokenOf(revived)).ok);
             EXPECT_EQ(row(QStringLiteral("s7"))->deletedAt, deletedAt);
             // The old status comes back along with the old deletion time, so the whole earlier
             // row is restored and not just its deleted state.
             EXPECT_EQ(row(QStringLiteral("s7"))->payload.value(QStringLiteral("status")), MirrorValue(QStringLiteral("early_leave")));
         }},
        {"a mark keeps the page's note and writes the page's row",
         [&] {
             pageMark(8, AttendanceStatus::late, QStringLiteral("버스 지연"));
             ASSERT_EQ(attendanceRows(), 1);
             EXPECT_TRUE(send(QStringLiteral("attendanceMark"), markOf(QStringLiteral("s8"), QStringLiteral("absent"))).ok);
             // Still one row, so the handler and the page derive the same id for a student and a
             // day and write over each other's entry.
             EXPECT_EQ(attendanceRows(), 1);
             EXPECT_EQ(statusOf(QStringLiteral("s8")), QStringLiteral("absent"));
             EXPECT_EQ(row(QStringLiteral("s8"))->payload.value(QStringLiteral("note")), MirrorValue(QStringLiteral("버스 지연")));
         }},
        {"a failing write leaves the row and fails the command; a failing broadcast fails it after the write",
         [&] {
             send(QStringLiteral("attendanceMark"), markOf(QStringLiteral("s7"), QStringLiteral("late")));
             failWrites->store(true);
             EXPECT_ANY_THROW(send(QStringLiteral("attendanceMark"), markOf(QStringLiteral("s7"), QStringLiteral("absent"))));
             // Has to be switched off inside the case: the loop below resets the broadcast failure
             // for each case, but not this flag.
             failWrites->store(false);
             EXPECT_EQ(statusOf(QStringLiteral("s7")), QStringLiteral("late"));
             failBroadcast = true;
             EXPECT_THROW(send(QStringLiteral("attendanceMark"), markOf(QStringLiteral("s8"), QStringLiteral("absent"))),
                          StateException);
             // The write came before the broadcast and is not taken back, so the caller sees a
             // failure although the mark is stored.
             EXPECT_EQ(statusOf(QStringLiteral("s8")), QStringLiteral("absent"));
         }},
        {"payloads of the wrong type fail and write nothing",
         [&] {
             Json noStudent = markOf(QStringLiteral("s7"), QStringLiteral("late"));
             noStudent.erase("studentId");
             Json badDate = markOf(QStringLiteral("s7"), QStringLiteral("late"));
             badDate["date"] = "3월 2일";
             for (const Json &payload : {noStudent, badDate})
                 EXPECT_THROW(send(QStringLiteral("attendanceMark"), payload), FormatException);
             // A token of the wrong type is a malformed payload and throws; only a token that is a
             // text can be answered as expired.
             EXPECT_THROW(send(QStringLiteral("attendanceUndo"), Json{{"undoToken", 3}}), FormatException);
             EXPECT_EQ(attendanceRows(), 0);
         }},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case starts with an empty table, counted from zero. The handler and the clock are
        // carried over, so the time moved on by one case stays moved for the next.
        runCoro(session().scope()->sharedDatabase()->runStatement(QStringLiteral("DELETE FROM attendance")));
        broadcasts = 0;
        failBroadcast = false;
        testCase.run();
    }
}

TEST_F(WidgetCommandHandlerTest, AMarkWhoseWriteWaitsLongerFinishesBeforeTheUndoBehindIt)
{
    const auto first = send(QStringLiteral("attendanceMark"), markOf(QStringLiteral("s7"), QStringLiteral("late")));
    // Set after the first mark has been answered, so the broadcast that gets held is the one of
    // the second mark.
    holdBroadcast = std::make_shared<norvash::detail::Completion<void>>();
    // broadcast clears the member when it begins to wait, so this copy is the only way left to
    // release it.
    const auto held = holdBroadcast;
    QStringList finished;
    // As a coroutine it must not rely on captures, since the lambda is gone when it resumes;
    // everything it needs is passed in. The command is a local of its own frame and lives until
    // the call has ended.
    auto mark = test::start([](RepositoryWidgetCommandHandler *h, Json payload, QStringList *done) -> QCoro::Task<WidgetCommandResult> {
        WidgetCommand command;
        command.type = WidgetCommandType::attendanceMark;
        command.payload = std::move(payload);
        auto calling = h->call(command);
        WidgetCommandResult result = co_await calling;
        done->append(QStringLiteral("mark"));
        co_return result;
    }(handler.get(), markOf(QStringLiteral("s7"), QStringLiteral("absent")), &finished));
    auto undo = test::start([](RepositoryWidgetCommandHandler *h, QString token, QStringList *done) -> QCoro::Task<WidgetCommandResult> {
        WidgetCommand command;
        command.type = WidgetCommandType::attendanceUndo;
        command.payload = Json{{"undoToken", json::toStd(token)}};
        auto calling = h->call(command);
        WidgetCommandResult result = co_await calling;
        done->append(QStringLiteral("undo"));
        co_return result;
    }(handler.get(), tokenOf(first), &finished));
    drain();
    // The undo needs no hold of its own and could have been answered by now. That it has not shows
    // that commands wait for the one before them, broadcast included.
    EXPECT_TRUE(finished.isEmpty());
    held->succeed(std::monostate{});
    ASSERT_TRUE(test::waitUntil([&] { return mark->done && undo->done; }));
    // The order of finishing is the order of sending.
    EXPECT_EQ(finished, (QStringList{QStringLiteral("mark"), QStringLiteral("undo")}));
    // The undo saw the later mark's absent and left it.
    EXPECT_EQ(undo->value, (WidgetCommandResult{false, Json{{"conflict", true}}}));
    EXPECT_EQ(statusOf(QStringLiteral("s7")), QStringLiteral("absent"));
}

TEST_F(WidgetCommandHandlerTest, MemosOpeningAndMoves)
{
    // A memo of blanks only and one without any content are both refused with an empty payload,
    // and neither leads to a broadcast.
    EXPECT_EQ(send(QStringLiteral("memoAdd"), Json{{"content", "  \t"}}), (WidgetCommandResult{false, Json::object()}));
    EXPECT_EQ(send(QStringLiteral("memoAdd"), Json::object()), (WidgetCommandResult{false, Json::object()}));
    EXPECT_EQ(broadcasts, 0);
    EXPECT_TRUE(send(QStringLiteral("memoAdd"), Json{{"date", "2026-03-02T00:00:00.000"}, {"content", " 김하늘 발표 잘함 "}}).ok);
    const QList<LocalMirrorRow> records = runCoro(repositories().all(QStringLiteral("records")));
    ASSERT_EQ(records.size(), 1);
    // The blanks around the text are removed before it is stored.
    EXPECT_EQ(records.first().payload.value(QStringLiteral("body")).text(), QStringLiteral("김하늘 발표 잘함"));
    const QList<LocalMirrorRow> links = runCoro(repositories().all(QStringLiteral("record_students")));
    ASSERT_EQ(links.size(), 1);
    // The memo names one of the class's two students, and only that one is linked: the text has
    // 김하늘, which is s7, and not 박바다.
    EXPECT_EQ(links.first().payload.value(QStringLiteral("student_id")), MirrorValue(QStringLiteral("s7")));
    // The record and its link to the student are two rows, but they are announced with a single
    // broadcast.
    EXPECT_EQ(broadcasts, 1);

    EXPECT_EQ(send(QStringLiteral("openMain"), Json{{"scheduleId", "sch-1"}}), (WidgetCommandResult{true, Json::object()}));
    EXPECT_TRUE(send(QStringLiteral("openMain"), Json{{"scheduleId", nullptr}}).ok);
    EXPECT_EQ(opened, (QStringList{QStringLiteral("sch-1"), QStringLiteral("-")}));

    // Watches the notice that preference changes give, so the end of the test can show that a move
    // does not cause one.
    QSignalSpy changes(&DesktopPreferences::changes(), &DesktopPreferenceChanges::changed);
    EXPECT_EQ(send(QStringLiteral("widgetMoved"), Json{{"widget", "widgetB"}, {"x", 120}, {"y", 80}}),
              (WidgetCommandResult{true, Json::object()}));
    const std::optional<QString> stored = runCoro(preferences->widgetPosition(QStringLiteral("widgetB")));
    ASSERT_TRUE(stored.has_value());
    // The whole numbers 120 and 80 are stored as decimals, the same form as the positions the
    // runtime reads when it makes a window.
    EXPECT_EQ(*stored, QStringLiteral("{\"x\":120.0,\"y\":80.0}"));
    // One payload for each way to be refused: an unknown widget, a missing x, an x that is not a
    // number in the floating-point sense, and an x given as text.
    const Json refused[] = {
        Json{{"widget", "widgetC"}, {"x", 1}, {"y", 2}},
        Json{{"widget", "widgetA"}, {"y", 2}},
        Json{{"widget", "widgetA"}, {"x", std::numeric_limits<double>::quiet_NaN()}, {"y", 2}},
        Json{{"widget", "widgetA"}, {"x", "10"}, {"y", 2}},
    };
    for (const Json &payload : refused)
        EXPECT_THROW(send(QStringLiteral("widgetMoved"), payload), FormatException) << json::dumpString(payload).toStdString();
    // Three of the refused payloads named widget A, and none of them left a position behind, not
    // even the valid y.
    EXPECT_FALSE(runCoro(preferences->widgetPosition(QStringLiteral("widgetA"))).has_value());
    // Gives a notice that might arrive through the event loop the time to come in before they are
    // counted.
    QTest::qWait(50);
    EXPECT_EQ(changes.count(), 0);
}

} // namespace
} // namespace norvash
