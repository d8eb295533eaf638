/*
 * Drives the desktop app's real root widget through its settings section, with a local development
 * service behind it and fakes for the notifier, the tray and start at login. The fixture signs up
 * a fresh account, clears the consent gate and waits for the shell to show, so each test begins at
 * a visible, signed-in shell. The tests then select the settings section and work its rows with
 * synthetic clicks and keys. Effects are checked on the page, the shell's top page, the dialog
 * host, the fake gateway and the window's font size. Most steps finish asynchronously, so
 * coroutines are run through runCoro and interface changes are polled with waitUntil.
 */
#include "RootTestSupport.h"
#include "RuntimeFakes.h"

#include "account/store/DesktopPreferences.h"
#include "account/sync/ConflictStore.h"
#include "desktop/consent/PostAuthConsentGate.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/settings/FontSizeChoice.h"
#include "desktop/settings/SettingsPage.h"
#include "desktop/settings/SettingsTile.h"
#include "desktop/shell/DesktopShell.h"
#include "ui/AppTheme.h"
#include "ui/DPressable.h"
#include "ui/DialogHost.h"
#include "ui/KoreanWordText.h"

#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

// Used to sign up in SetUp and expected again as the subtitle of the email row.
const QString kSettingsRootEmail = QStringLiteral("teacher@example.com");
const QString kSettingsRootPassword = QStringLiteral("password-s3cr3t");

// The program's own root: the settings section of its shell is the settings
// page, wired to the root's conflict counter and the window's theme.
class SettingsRootTest : public ::testing::Test {
protected:
    // A fatal assertion here returns early and the test body is skipped, but TearDown still runs,
    // so it has to cope with a half-built fixture.
    void SetUp() override
    {
        registerAppFonts();
        // The service must be listening before the session instance is built, because its base URL
        // is passed to that constructor.
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<test::SessionInstance>(dev.service.baseUrl(), clock);
        DesktopRuntimeDeps deps;
        deps.clock = &clock;
        auto log = std::make_shared<QStringList>();
        deps.notifier = std::make_unique<test::FakeDesktopNotifier>(log);
        deps.trayGateway = std::make_unique<test::FakeTrayGateway>(log);
        auto launchFake = std::make_unique<test::FakeLaunchAtLoginGateway>();
        // Keep a raw pointer before ownership moves into the deps; afterwards the unique_ptr is
        // empty and the test could not reach the fake.
        launch = launchFake.get();
        // Start from enabled, so that the switch first has to show on and a single click has to
        // turn the entry off.
        launch->enabled = true;
        deps.launchAtLoginGateway = std::move(launchFake);
        // A no-op, so an exit requested through the runtime cannot end the test process.
        deps.exitApplication = [](int) {};
        runtime = std::make_unique<DesktopRuntime>(*instance->session, false, std::move(deps));
        runCoro(runtime->initialize());
        root = new NorvashApp(*instance->client, *instance->session, *runtime, RootPages::standard(),
                              store.gateStore());
        runtime->showRoot(root);
        runtime->mainWindow()->resize(1280, 900);
        // The tests depend on isVisible() and on synthetic clicks, so the window has to be on
        // screen before they go on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(runtime->mainWindow()));
        runCoro(instance->session->initialize());
        runCoro(instance->client->startSignup(kSettingsRootEmail));
        // startSignup has to complete first: the value mailed for this address is looked up in the
        // service here and passed to signUp.
        runCoro(instance->session->signUp(kSettingsRootEmail, dev.mailed.value(kSettingsRootEmail), kSettingsRootPassword));
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        test::agreeToPendingConsents(*instance->client);
        auto *gate = root->findChild<PostAuthConsentGate *>();
        ASSERT_NE(gate, nullptr);
        // Let a load already in flight finish before starting another, so that the one below runs
        // after the consents were agreed to.
        ASSERT_TRUE(test::waitUntil([gate] { return !gate->isInFlight(); }));
        runCoro(gate->load(false));
        // The shell is awaited only after the consents are loaded and the store reports hydrated;
        // the tests look it up by type and need it visible.
        store.set(GateStoreState::hydrated);
        ASSERT_TRUE(test::waitUntil([this] {
            auto *shell = root->findChild<DesktopShell *>();
            return shell && shell->isVisible();
        }));
    }
    void TearDown() override
    {
        // The runtime was built on the instance's session, so it goes first; the session is signed
        // out while the instance still exists, and the instance goes last.
        runtime.reset();
        if (instance)
            runCoro(instance->session->signOut());
        instance.reset();
        // Both notifiers are shared by the whole process. Without this reset, the step 5 chosen in
        // one test would carry over into the next, which expects the step 3 size.
        DesktopPreferences::fontSizeNotifier().setValue(DesktopFontSize::step3);
        AppFontSizeNotifier::instance().setValue(AppFontSize::step3);
    }

    // Members are destroyed in reverse order, so the clock, service and store declared here
    // outlive the instance and runtime that use them.
    VirtualClock clock;
    test::RootDevService dev;
    test::ScriptedGateStore store;
    std::unique_ptr<test::SessionInstance> instance;
    std::unique_ptr<DesktopRuntime> runtime;
    // Not owned: the fake belongs to the deps handed to the runtime, so don't use this after the
    // runtime is reset.
    test::FakeLaunchAtLoginGateway *launch = nullptr;
    // A QPointer turns null by itself when the widget is destroyed, so it never dangles.
    QPointer<NorvashApp> root;
};

TEST_F(SettingsRootTest, TheShellsSettingsSectionIsTheSettingsPage)
{
    auto *shell = root->findChild<DesktopShell *>();
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(test::waitUntil([shell] { return shell->isVisible(); }));
    runCoro(shell->select(DesktopShell::settings));
    auto *page = qobject_cast<SettingsPage *>(shell->rootPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(test::waitUntil([page] { return page->preferencesLoaded() && page->isVisible(); }));
    // Compares addresses: the page must share the root's own store, not hold a second one with
    // equal contents.
    EXPECT_EQ(page->conflictStore(), &root->conflictStore());
    auto *email = page->findChild<_SettingsTile *>(QStringLiteral("desktop-settings-email"));
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(email->subtitleText()->text(), kSettingsRootEmail);
    // Start at login is the runtime's: the row reads and writes its entry.
    ASSERT_NE(page->launchAtLoginSwitch(), nullptr);
    ASSERT_TRUE(test::waitUntil([page] { return page->launchAtLoginSwitch()->value(); }));
    QTest::mouseClick(page->launchAtLoginSwitch(), Qt::LeftButton);
    // The click is judged at the gateway first, then on the switch, so a switch that only changed
    // its look would fail.
    ASSERT_TRUE(test::waitUntil([this] { return !launch->enabled; }));
    EXPECT_FALSE(page->launchAtLoginSwitch()->value());

    // Step 5 restyles the window at once through the root's theme.
    KoreanWordText *body = email->titleText();
    // Pins the starting size, so the 24 below proves a change: 20 pixels at step 3 becomes 24 at
    // step 5.
    ASSERT_EQ(body->effectiveStyle().pixelSize, 20);
    QPushButton *five = page->fontSizeChoice()->button(DesktopFontSize::step5);
    QTest::mouseClick(five, Qt::LeftButton);
    // Checked without waiting, so the restyle has to happen within the click itself; only the busy
    // state is waited for, further down.
    EXPECT_EQ(body->effectiveStyle().pixelSize, 24);
    EXPECT_EQ(appFontSizeOf(runtime->mainWindow()), AppFontSize::step5);
    ASSERT_TRUE(test::waitUntil([page] { return !page->fontSizeChoice()->isBusy(); }));
    test::saveRootScreen(runtime->mainWindow(), QStringLiteral("settings-step5"));
}

// The trash, the conflicts and the problem report open over the settings page
// from their rows (mouse and keyboard), and their "설정" link brings it back.
TEST_F(SettingsRootTest, TheDataAndHelpRowsOpenTheirPagesOverTheSettingsPage)
{
    auto *shell = root->findChild<DesktopShell *>();
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(test::waitUntil([shell] { return shell->isVisible(); }));
    runCoro(shell->select(DesktopShell::settings));
    auto *page = qobject_cast<SettingsPage *>(shell->rootPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(test::waitUntil([page] { return page->preferencesLoaded() && page->isVisible(); }));

    struct Case {
        const char *row;
        const char *pageClass;
        const char *screen;
    };
    for (const Case &c : {Case{"desktop-settings-trash", "norvash::TrashPage", "settings-trash"},
                          Case{"desktop-settings-conflicts", "norvash::ConflictsPage", "settings-conflicts"},
                          Case{"desktop-settings-report-problem", "norvash::ReportProblemPage", "settings-report"}}) {
        SCOPED_TRACE(c.row);
        auto *row = page->findChild<QWidget *>(QString::fromLatin1(c.row));
        ASSERT_NE(row, nullptr);
        row->setFocus();
        QTest::keyClick(row, Qt::Key_Return);
        ASSERT_TRUE(test::waitUntil([&] {
            QWidget *top = shell->topPage();
            // className() includes the namespace, hence the qualified names in the table. The
            // comparison is exact, so a subclass would not match.
            return top && top != page && qstrcmp(top->metaObject()->className(), c.pageClass) == 0 && top->isVisible();
        }));
        // The sidebar stays beside the pushed page.
        EXPECT_TRUE(root->findChild<QWidget *>(QStringLiteral("desktop-nav-7"))->isVisible());
        test::saveRootScreen(runtime->mainWindow(), QString::fromLatin1(c.screen));
        QWidget *top = shell->topPage();
        QPushButton *back = nullptr;
        // Matches on the end of the text, so a back link with something in front of the word still
        // counts. If several visible buttons match, the last one wins.
        for (QPushButton *button : top->findChildren<QPushButton *>())
            if (button->isVisible() && button->text().endsWith(QStringLiteral("설정")))
                back = button;
        ASSERT_NE(back, nullptr);
        QTest::mouseClick(back, Qt::LeftButton);
        // Waits for the same page object, not a new one, because the next round looks up its row
        // in it.
        ASSERT_TRUE(test::waitUntil([&] { return shell->topPage() == page; }));
    }
}

// The rows whose work is a dialog open it over the window (not "준비 중입니다.");
// Escape closes it again and the page stays as it was.
TEST_F(SettingsRootTest, TheDialogRowsOpenTheirDialogs)
{
    auto *shell = root->findChild<DesktopShell *>();
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(test::waitUntil([shell] { return shell->isVisible(); }));
    runCoro(shell->select(DesktopShell::settings));
    auto *page = qobject_cast<SettingsPage *>(shell->rootPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(test::waitUntil([page] { return page->preferencesLoaded() && page->isVisible(); }));
    DialogHost *dialogs = DialogHost::of(runtime->mainWindow());
    // A copy taken before any dialog opens; the comparison after the loop covers all the rows
    // together.
    const SettingsValues before = page->values();

    for (const char *name : {"desktop-settings-notifications", "desktop-settings-widget", "desktop-settings-roster",
                             "desktop-settings-retention", "desktop-settings-delete-account"}) {
        SCOPED_TRACE(name);
        auto *row = page->findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_NE(row, nullptr);
        row->setFocus();
        QTest::keyClick(row, Qt::Key_Return);
        // Exactly one dialog: a row that opened two, or one left over from the previous round,
        // would fail here.
        ASSERT_TRUE(test::waitUntil([dialogs] { return dialogs->count() == 1 && dialogs->top()->isVisible(); }));
        if (qstrcmp(name, "desktop-settings-notifications") == 0)
            test::saveRootScreen(runtime->mainWindow(), QStringLiteral("settings-root-notifications"));
        QTest::keyClick(dialogs->top()->card(), Qt::Key_Escape);
        // The host must be empty before the next row is tried, or its count of one could be met by
        // the old dialog.
        ASSERT_TRUE(test::waitUntil([dialogs] { return dialogs->count() == 0; }));
    }
    EXPECT_EQ(page->values(), before);
}

} // namespace
} // namespace norvash
