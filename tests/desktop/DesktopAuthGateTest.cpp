/*
 * Runs the desktop root in a real window over a local test service and checks which page the auth
 * gate puts in front for each session status and store state. The fixture builds the service, a
 * session over it, a runtime with its main window and the root. Sign-ups, sign-ins and sign-outs
 * then move the session, while a scripted gate store, or a DemoStore in one test, supplies the
 * load states. Tests with an account go in the order initialize, signUp, store state, page. The
 * shell is made over later turns of the event loop, so its arrival is polled instead of being read
 * right after the state changes.
 */
#include "RootTestSupport.h"

#include "account/store/DemoStore.h"
#include "account/store/DesktopPreferences.h"
#include "account/sync/ConflictStore.h"
#include "desktop/consent/PostAuthConsentGate.h"
#include "desktop/root/DesktopAuthGate.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/root/ProgressSpinner.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/shell/DesktopShell.h"
#include "ui/AppTheme.h"
#include "ui/KoreanWordText.h"
#include "core/Async.h"
#include "data/DatabaseException.h"
#include "ui/SnackBar.h"

#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <atomic>
#include <optional>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

const QString kDesktopAuthGateEmail = QStringLiteral("teacher@example.com");
const QString kDesktopAuthGatePassword = QStringLiteral("password-s3cr3t");

// What a signed-in account sees has to sit inside both of these, so the loading page, the failure
// card and the shell are all checked against this same list.
const QStringList kSignedInGates{QStringLiteral("post-auth-consent-gate"), QStringLiteral("password-change-gate")};

class DesktopAuthGateTest : public ::testing::Test {
public:
    void SetUp() override
    {
        registerAppFonts();
        // The session instance takes the service's base URL on the next line, so the service has
        // to be listening by then.
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<test::SessionInstance>(dev.service.baseUrl(), clock);
        showRoot(store.gateStore());
    }

    // A new main window with the root over `gateStore`.
    void showRoot(GateStore gateStore)
    {
        // The right side is built first, so when a test calls this a second time the old runtime
        // goes only after the new one has been constructed. The false means the window does not
        // start hidden, which the wait for exposure below depends on.
        runtime = std::make_unique<DesktopRuntime>(session(), false);
        runCoro(runtime->initialize());
        root = new NorvashApp(*instance->client, session(), *runtime, RootPages::standard(), std::move(gateStore));
        runtime->showRoot(root);
        runtime->mainWindow()->resize(1000, 640);
        // The visibility checks in the tests mean something only once the window is on screen. A
        // failed ASSERT leaves this helper alone; the caller carries on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(runtime->mainWindow()));
    }

    void TearDown() override
    {
        // The runtime was given a reference to the session that the instance owns, so it has to be
        // gone before the instance is.
        runtime.reset();
        instance.reset();
    }

    SessionCoordinator &session() { return *instance->session; }
    // Searches everything below the root, shown or not, so a result proves only that the widget
    // exists. current() tells which page the gate has in front.
    QWidget *named(const QString &name) const { return root->findChild<QWidget *>(name); }
    QWidget *current() const { return root->gate()->currentWidget(); }
    // The shell, once it shows.
    QWidget *shownShell() const
    {
        // The shell exists for some turns before it is shown, so finding it is not enough. Null
        // stands both for a shell not made and for one still hidden.
        QWidget *shell = named(QStringLiteral("desktop-shell"));
        return shell && shell->isVisible() ? shell : nullptr;
    }

    // Takes an initialized, signed-out session to a signed-in account that has passed the consent
    // gate. It leaves the store's state alone, so with the scripted store the gate's child is then
    // the loading page.
    void signUp()
    {
        runCoro(instance->client->startSignup(kDesktopAuthGateEmail));
        // The sign-up code comes from what the service has mailed to this address, so startSignup
        // must have finished before this line looks it up.
        runCoro(session().signUp(kDesktopAuthGateEmail, dev.mailed.value(kDesktopAuthGateEmail), kDesktopAuthGatePassword));
        ASSERT_EQ(session().status(), SessionStatus::signedIn);
        // The account agrees to the documents and the gate, which asked at
        // the sign-in, asks again.
        test::agreeToPendingConsents(*instance->client);
        auto *gate = root->findChild<PostAuthConsentGate *>();
        ASSERT_NE(gate, nullptr);
        // A load begun by the sign-in may have asked before the agreement was given. It has to end
        // first, so that the load called here is the one that decides the view.
        ASSERT_TRUE(test::waitUntil([gate] { return !gate->isInFlight(); }));
        runCoro(gate->load(false));
        ASSERT_EQ(gate->view(), PostAuthConsentGate::View::child);
    }

    // A sign-in the service refuses: the status passes opening and ends signed out.
    void failedSignIn()
    {
        EXPECT_THROW(runCoro(session().signIn(QStringLiteral("nobody@example.com"), kDesktopAuthGatePassword)), std::exception);
        EXPECT_EQ(session().status(), SessionStatus::signedOut);
    }

    // Members are destroyed from the bottom up, so the clock, the service and the store outlive
    // the instance, the runtime and the root built on them.
    VirtualClock clock;
    test::RootDevService dev;
    test::ScriptedGateStore store;
    std::unique_ptr<test::SessionInstance> instance;
    std::unique_ptr<DesktopRuntime> runtime;
    // A QPointer becomes null when the widget is destroyed, so it cannot be left dangling after
    // its window goes.
    QPointer<NorvashApp> root;
};

// The session has not been initialized here, so it is still in its first status. Until it is known
// whether there is an account, the store may be neither bound nor cleared, which is why both
// counts must add up to zero.
TEST_F(DesktopAuthGateTest, RestoringShowsACentredSpinnerPage)
{
    ASSERT_EQ(session().status(), SessionStatus::restoring);
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->objectName(), QStringLiteral("desktop-auth-gate-restoring"));
    auto *spinner = current()->findChild<ProgressSpinner *>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    // Integer halves round differently: a spinner 40 pixels wide has its QRect centre at 19, not
    // 20. Two pixels of tolerance absorb that without hiding a wrong layout.
    const QPoint centre = spinner->mapTo(current(), spinner->rect().center());
    EXPECT_LE(std::abs(centre.x() - current()->width() / 2), 2);
    EXPECT_LE(std::abs(centre.y() - current()->height() / 2), 2);
    EXPECT_EQ(store.binds + store.clears, 0);
    test::saveRootScreen(runtime->mainWindow(), QStringLiteral("root-restoring"));
}

TEST_F(DesktopAuthGateTest, OpeningAndSignedOutShowTheSignInPageAndClearTheStore)
{
    runCoro(session().initialize());
    ASSERT_EQ(session().status(), SessionStatus::signedOut);
    QWidget *signIn = named(QStringLiteral("desktop-auth-page"));
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(current(), signIn);
    EXPECT_TRUE(signIn->isVisible());
    EXPECT_GE(store.clears, 1);
    EXPECT_EQ(store.binds, 0);
    test::saveRootScreen(runtime->mainWindow(), QStringLiteral("root-sign-in"));

    // While a sign-in runs the same page stays on screen.
    QList<QString> shownWhileOpening;
    QObject::connect(&session(), &SessionCoordinator::changed, root, [&] {
        // Only what is in front during opening is recorded. The single name expected below
        // therefore means opening was announced once, with the sign-in page still showing.
        if (session().status() == SessionStatus::opening)
            shownWhileOpening.append(current() ? current()->objectName() : QString());
    });
    const int clearsBefore = store.clears;
    failedSignIn();
    EXPECT_EQ(shownWhileOpening, QList<QString>{QStringLiteral("desktop-auth-page")});
    EXPECT_EQ(current(), signIn); // the same page, kept across the builds
    // One clear belongs to opening and one to the return to signed out, hence two more. Further
    // builds may clear again, so this is a lower bound.
    EXPECT_GE(store.clears, clearsBefore + 2);
}

// The scripted store changes state only when the test tells it to, so each step, loading, shell,
// reload and sign-out, can be held and looked at on its own.
TEST_F(DesktopAuthGateTest, SignedInBindsTheStoreAndShowsTheShellBehindBothGatesOnceLoaded)
{
    runCoro(session().initialize());
    signUp();
    EXPECT_GE(store.binds, 1);

    QWidget *loading = named(QStringLiteral("desktop-store-loading"));
    ASSERT_NE(loading, nullptr);
    EXPECT_TRUE(test::shownInside(loading, kSignedInGates));
    EXPECT_NE(loading->findChild<ProgressSpinner *>(), nullptr);
    EXPECT_EQ(named(QStringLiteral("desktop-shell")), nullptr);

    // The loading page shows until the shell is ready, its section's page
    // made, then the shell: no page comes twice, nothing comes between them.
    auto *view = root->findChild<QStackedWidget *>(QStringLiteral("desktop-store-view"));
    ASSERT_NE(view, nullptr);
    QStringList shown;
    // A shell that comes to the front before its section's page exists is recorded with a suffix,
    // so it cannot match the plain name expected below. The loading page was in front before this
    // connection and so does not appear in the list.
    QObject::connect(view, &QStackedWidget::currentChanged, view, [&shown, view] {
        QWidget *page = view->currentWidget();
        const auto *shell = qobject_cast<DesktopShell *>(page);
        shown.append(page->objectName() + (shell && !shell->rootPage() ? QStringLiteral(" without its page") : QString()));
    });
    store.set(GateStoreState::hydrated);
    ASSERT_TRUE(test::waitUntil([&] { return shownShell() != nullptr; }));
    QWidget *shell = shownShell();
    EXPECT_TRUE(test::shownInside(shell, kSignedInGates));
    EXPECT_FALSE(loading->isVisible());
    EXPECT_EQ(NorvashApp::of(shell), root.data());
    EXPECT_EQ(shown, QStringList{QStringLiteral("desktop-shell")});
    test::saveRootScreen(runtime->mainWindow(), QStringLiteral("root-shell"));

    // A reload keeps the same shell.
    store.set(GateStoreState::hydrated);
    EXPECT_EQ(named(QStringLiteral("desktop-shell")), shell);

    const int clearsBefore = store.clears;
    runCoro(session().signOut());
    QTest::qWait(0); // the shell goes after the current event
    EXPECT_EQ(current(), named(QStringLiteral("desktop-auth-page")));
    EXPECT_EQ(named(QStringLiteral("desktop-shell")), nullptr);
    EXPECT_GT(store.clears, clearsBefore);
}

TEST_F(DesktopAuthGateTest, AFailedLoadShowsTheCardAndRetryBringsTheShellBack)
{
    runCoro(session().initialize());
    signUp();
    // The store fails before it has ever loaded, so there is no shell behind the card yet. The end
    // of this test covers a failure that comes with the shell already made.
    store.set(GateStoreState::failed);

    QWidget *card = named(QStringLiteral("desktop-store-failed-card"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(test::shownInside(card, kSignedInGates));
    auto *message = root->findChild<KoreanWordText *>(QStringLiteral("desktop-store-failed-message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("데이터를 불러오지 못했어요."));
    auto *retry = root->findChild<QPushButton *>(QStringLiteral("desktop-store-retry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("다시 시도"));
    EXPECT_TRUE(retry->isVisible());
    test::saveRootScreen(runtime->mainWindow(), QStringLiteral("root-store-failed"));

    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return store.retries == 1; }));
    ASSERT_TRUE(test::waitUntil([&] { return shownShell() != nullptr; }));
    QWidget *shell = shownShell();
    EXPECT_TRUE(test::shownInside(shell, kSignedInGates));
    EXPECT_FALSE(card->isVisible());

    // A reload that fails after loading puts the card back over the shell.
    store.afterRetry = GateStoreState::failed;
    store.set(GateStoreState::failed);
    EXPECT_TRUE(card->isVisible());
    // Space presses the focused button, so the second retry also shows that the card can be used
    // from the keyboard.
    QTest::keyClick(retry, Qt::Key_Space);
    EXPECT_TRUE(test::waitUntil([&] { return store.retries == 2; }));
    EXPECT_TRUE(card->isVisible());
}

TEST_F(DesktopAuthGateTest, TheDesktopStoreLoadsBehindTheGatesAndAStorageFaultIsRetriedFromTheCard)
{
    DemoStore demo;
    std::atomic<bool> failing = false; // read on the database's worker
    // Only statements that read students throw, and only while the flag is up, so the account's
    // sign-up runs undisturbed and the fault meets the store's reload.
    instance->statementHook = [&failing](const QString &sql) {
        if (failing && sql.contains(QStringLiteral("FROM students")))
            throw DatabaseException(QStringLiteral("Injected storage fault"));
    };
    // This root replaces the one from SetUp. From here on the demo store decides the pages and the
    // scripted store has no part.
    showRoot(GateStore::forDemoStore(demo));
    runCoro(session().initialize());
    EXPECT_EQ(demo.state(), DemoStoreState::unbound);
    signUp();
    // Signing in is what binds the store: it was unbound after initialize and now points at this
    // session.
    EXPECT_EQ(demo.coordinator(), &session());
    ASSERT_TRUE(test::waitUntil([&] { return demo.state() == DemoStoreState::hydrated; }));
    ASSERT_TRUE(test::waitUntil([&] { return shownShell() != nullptr; }));
    QWidget *shell = shownShell();
    EXPECT_TRUE(test::shownInside(shell, kSignedInGates));

    // A reload that meets a storage fault fails the store: the card replaces the shell.
    failing = true;
    launchDetached(demo.retryHydration(), QStringLiteral("test reload"));
    ASSERT_TRUE(test::waitUntil([&] { return demo.state() == DemoStoreState::failed; }));
    QWidget *card = named(QStringLiteral("desktop-store-failed-card"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(test::shownInside(card, kSignedInGates));
    // The shell is hidden, not destroyed. The same pointer is used again after the retry, where it
    // has to be visible once more.
    EXPECT_FALSE(shell->isVisible());

    // The fault has to be lifted before the click, or the retry would run into it again.
    failing = false;
    auto *retry = root->findChild<QPushButton *>(QStringLiteral("desktop-store-retry"));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return demo.state() == DemoStoreState::hydrated; }));
    EXPECT_TRUE(shell->isVisible());
    EXPECT_FALSE(card->isVisible());

    // Signing out unbinds the store.
    runCoro(session().signOut());
    EXPECT_EQ(demo.state(), DemoStoreState::unbound);
    EXPECT_EQ(current(), named(QStringLiteral("desktop-auth-page")));
}

// The shell is made over turns of the event loop; what happens meanwhile
// wins over it.
TEST_F(DesktopAuthGateTest, AStoreThatFailsWhileTheShellIsMadeKeepsItsCardOnTop)
{
    runCoro(session().initialize());
    signUp();
    // Both states are set before the event loop turns, so the failure arrives while the shell is
    // still to be made. A shell that came forward without looking at the store again would cover
    // the card.
    store.set(GateStoreState::hydrated);
    store.set(GateStoreState::failed);
    // These turns let a shell already under way reach its end. Checking at once could pass merely
    // because nothing had happened yet.
    for (int turn = 0; turn < 5; ++turn)
        runCoro(nextEventLoopTurn());
    QWidget *card = named(QStringLiteral("desktop-store-failed-card"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(test::shownInside(card, kSignedInGates));
    EXPECT_EQ(shownShell(), nullptr);

    // Loaded again, the shell comes.
    store.set(GateStoreState::hydrated);
    ASSERT_TRUE(test::waitUntil([&] { return shownShell() != nullptr; }));
    EXPECT_FALSE(card->isVisible());
}

// The shell and the runtime's start work wait for the same first frame of the
// main window: the one the window draws, none for a window that starts hidden,
// and for a window that never draws, the runtime's limit on its own clock.
TEST_F(DesktopAuthGateTest, TheShellAndTheStartWorkWaitForOneFirstFrame)
{
    // The three ways to the first frame differ in the start-hidden flag given to the runtime and
    // in whether the window may paint.
    enum class Window { drawn, hidden, neverDrawn };
    const struct {
        const char *name;
        Window window;
    } cases[] = {{"drawn", Window::drawn}, {"hidden at the start", Window::hidden}, {"never drawn", Window::neverDrawn}};
    runCoro(session().initialize());
    signUp();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The account stays signed in through all the cases; the runtime, its window and the root
        // are made anew for each.
        root.clear();
        runtime.reset();
        DesktopRuntimeDeps deps;
        // The wait for the first frame runs on the virtual clock, so the test can step right up to
        // its limit.
        deps.clock = &clock;
        runtime = std::make_unique<DesktopRuntime>(session(), c.window == Window::hidden, std::move(deps));
        runtime->deferStartWorkToFirstFrame();
        runCoro(runtime->initialize());
        // What the first frame had been when the shell was made.
        std::optional<bool> drawnAtShell;
        std::optional<bool> startWorkPendingAtShell;
        RootPages pages = RootPages::standard();
        // The standard factory is copied into the lambda before pages.shell is overwritten.
        // Captured by reference, it would be this lambda itself and call itself without end. The
        // wrapper notes the state at the moment of making and then makes the usual shell.
        pages.shell = [&, make = pages.shell](SessionCoordinator &coordinator, DesktopRuntime *owner) {
            drawnAtShell = owner->firstFrame().isDrawn();
            startWorkPendingAtShell = owner->isStartWorkPending();
            return make(coordinator, owner);
        };
        root = new NorvashApp(*instance->client, session(), *runtime, std::move(pages), store.gateStore());
        store.set(GateStoreState::hydrated);
        // A platform that never exposes the window: nothing of it is painted.
        if (c.window == Window::neverDrawn)
            runtime->mainWindow()->setUpdatesEnabled(false);
        // Nothing starts before the window is shown.
        for (int turn = 0; turn < 3; ++turn)
            runCoro(nextEventLoopTurn());
        // The account is signed in and the store is loaded, so the first frame is the one thing
        // still being waited for.
        EXPECT_FALSE(drawnAtShell.has_value());
        EXPECT_TRUE(runtime->isStartWorkPending());

        runtime->showRoot(root);
        if (c.window == Window::neverDrawn) {
            // Real time passes but the virtual clock stands still, so the limit cannot run out
            // during this wait.
            QTest::qWait(100);
            EXPECT_FALSE(drawnAtShell.has_value());
            EXPECT_TRUE(runtime->isStartWorkPending());
            // With a limit of N milliseconds, nothing may happen at N - 1, and the last
            // millisecond, added below, must release both the shell and the start work.
            clock.advance(DesktopRuntime::firstFrameWait - std::chrono::milliseconds(1));
            QTest::qWait(20);
            EXPECT_FALSE(drawnAtShell.has_value());
            EXPECT_TRUE(runtime->isStartWorkPending());
            clock.advance(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(test::waitUntil([&] { return drawnAtShell.has_value(); }));
        // This holds in all three cases, so isDrawn also answers true for a window that started
        // hidden and for one whose limit has run out, though neither was painted.
        EXPECT_TRUE(*drawnAtShell);
        // The start work has already been released when the shell is made, so the two follow the
        // same frame in that order.
        EXPECT_EQ(startWorkPendingAtShell, false);
        // And it shows, in the window whether that shows or not.
        EXPECT_TRUE(test::waitUntil([&] {
            QWidget *shell = named(QStringLiteral("desktop-shell"));
            // For a window that is itself hidden, isVisible would be false whatever the shell
            // does. isVisibleTo asks whether the shell would show along with the window.
            return shell && shell->isVisibleTo(runtime->mainWindow());
        }));
        // The next case's root must not find the store already loaded from this one.
        store.set(GateStoreState::loading);
    }
}

// How many turns of the event loop pass between the store's load and the
// account's close: before the shell is made, before its section's page is,
// before it shows, and after.
class DesktopAuthGateClosingTest : public DesktopAuthGateTest, public ::testing::WithParamInterface<int> {};

TEST_P(DesktopAuthGateClosingTest, AnAccountClosedWhileItsShellIsMadeLeavesTheSignInPageAlone)
{
    runCoro(session().initialize());
    signUp();
    store.set(GateStoreState::hydrated);
    for (int turn = 0; turn < GetParam(); ++turn)
        runCoro(nextEventLoopTurn());
    // The call runs the sign-out up to its first wait and hands back the rest as a task. The
    // status can therefore be checked before that task is awaited.
    auto signingOut = session().signOut();
    // Closed on this turn, before the sign-out's own waits.
    ASSERT_EQ(session().status(), SessionStatus::signedOut);
    runCoro(std::move(signingOut));
    // A shell that was still being made gets the turns it needs to come forward wrongly, so the
    // checks below are not passed too early.
    for (int turn = 0; turn < 5; ++turn)
        runCoro(nextEventLoopTurn());
    QWidget *signIn = named(QStringLiteral("desktop-auth-page"));
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(current(), signIn);
    EXPECT_TRUE(signIn->isVisible());
    EXPECT_TRUE(test::waitUntil([&] { return named(QStringLiteral("desktop-shell")) == nullptr; }));

    // The next sign-in gets a shell of its own.
    runCoro(session().signIn(kDesktopAuthGateEmail, kDesktopAuthGatePassword));
    // The account agreed to the documents in signUp, so this sign-in needs no consent step before
    // the shell.
    ASSERT_EQ(session().status(), SessionStatus::signedIn);
    ASSERT_TRUE(test::waitUntil([&] { return shownShell() != nullptr; }, std::chrono::seconds(20)));
    EXPECT_TRUE(test::shownInside(shownShell(), kSignedInGates));
}

// With 0 the account closes in the same turn as the load; each higher value lets the making of the
// shell get one turn further.
INSTANTIATE_TEST_SUITE_P(Turns, DesktopAuthGateClosingTest, ::testing::Values(0, 1, 2, 3, 4));

TEST_F(DesktopAuthGateTest, TheAccountDeletionNoticeShowsOnceAtTheFoot)
{
    runCoro(session().initialize());
    SnackBarHost *host = SnackBarHost::of(root);
    ASSERT_NE(host, nullptr);
    EXPECT_FALSE(host->isShowingSnack());

    const QString notice = QStringLiteral("계정을 삭제했어요. 그동안 노르바시를 써 주셔서 고마워요.");
    session()._setAccountDeletionNotice(notice);
    failedSignIn(); // rebuilds on opening and again on signed out
    ASSERT_TRUE(test::waitUntil([&] { return host->isShowingSnack(); }));
    EXPECT_EQ(host->currentMessage(), notice);
    // The failed sign-in builds the gate twice, and the second build may not leave another copy of
    // the notice waiting.
    EXPECT_EQ(host->queuedCount(), 0);
    test::saveRootScreen(runtime->mainWindow(), QStringLiteral("root-deletion-notice"));

    host->dismissCurrent();
    // The same two builds run again. A notice that was not used up by its first showing would come
    // back here.
    failedSignIn();
    // An unwanted notice needs time to appear, so the check waits before it concludes that there
    // is none.
    QTest::qWait(50);
    EXPECT_FALSE(host->isShowingSnack());
    EXPECT_EQ(host->queuedCount(), 0);
}

TEST_F(DesktopAuthGateTest, TheFontSizePreferenceSetsTheThemeStepAtTheSamePosition)
{
    // Neither notifier is reset afterwards, so the last pair, step3, is the size left behind.
    const std::pair<DesktopFontSize, AppFontSize> steps[] = {
        {DesktopFontSize::step1, AppFontSize::step1}, {DesktopFontSize::step2, AppFontSize::step2},
        {DesktopFontSize::step5, AppFontSize::step5}, {DesktopFontSize::step4, AppFontSize::step4},
        {DesktopFontSize::step3, AppFontSize::step3},
    };
    for (const auto &[preference, theme] : steps) {
        DesktopPreferences::fontSizeNotifier().setValue(preference);
        // The step has to reach the shared notifier, the root and also the main window around the
        // root.
        EXPECT_EQ(AppFontSizeNotifier::instance().value(), theme);
        EXPECT_EQ(appFontSizeOf(root), theme);
        EXPECT_EQ(appFontSizeOf(runtime->mainWindow()), theme);
    }
}

TEST_F(DesktopAuthGateTest, TheRootMakesTheConflictStoreOnFirstLookUp)
{
    ConflictStore &conflicts = root->conflictStore();
    // Two look-ups must give the same object, because a second store would not know the conflicts
    // held by the first.
    EXPECT_EQ(&root->conflictStore(), &conflicts);
    EXPECT_EQ(&root->client(), instance->client.get());
    EXPECT_EQ(&root->coordinator(), &session());
    EXPECT_EQ(NorvashApp::of(root->gate()), root.data());
    // Looking up the root from no widget gives null, so callers have to check the result.
    EXPECT_EQ(NorvashApp::of(nullptr), nullptr);
    EXPECT_EQ(runtime->mainWindow()->windowTitle(), QStringLiteral("노르바시"));
    EXPECT_NE(named(QStringLiteral("desktop-required-update-gate")), nullptr);
}

} // namespace
} // namespace norvash
