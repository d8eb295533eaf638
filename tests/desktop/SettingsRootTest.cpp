#include "RootTestSupport.h"

#include "account/store/DesktopPreferences.h"
#include "account/sync/ConflictStore.h"
#include "desktop/consent/PostAuthConsentGate.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/runtime/ResidentRuntime.h"
#include "desktop/settings/FontSizeChoice.h"
#include "desktop/settings/SettingsPage.h"
#include "desktop/settings/SettingsTile.h"
#include "desktop/shell/DesktopShell.h"
#include "ui/AppTheme.h"
#include "ui/KoreanWordText.h"

#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

const QString kEmail = QStringLiteral("teacher@example.com");
const QString kPassword = QStringLiteral("password-s3cr3t");

// The program's own root: the settings section of its shell is the settings
// page, wired to the root's conflict counter and the window's theme.
class SettingsRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerAppFonts();
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<test::SessionInstance>(dev.service.baseUrl(), clock);
        runtime = std::make_unique<ResidentRuntime>(*instance->session, false);
        runCoro(runtime->initialize());
        root = new NorvashApp(*instance->client, *instance->session, *runtime, RootPages::standard(),
                              store.gateStore());
        runtime->showRoot(root);
        runtime->mainWindow()->resize(1280, 900);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(runtime->mainWindow()));
        runCoro(instance->session->initialize());
        runCoro(instance->client->startSignup(kEmail));
        runCoro(instance->session->signUp(kEmail, dev.mailed.value(kEmail), kPassword));
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        test::agreeToPendingConsents(*instance->client);
        auto *gate = root->findChild<PostAuthConsentGate *>();
        ASSERT_NE(gate, nullptr);
        ASSERT_TRUE(test::waitUntil([gate] { return !gate->isInFlight(); }));
        runCoro(gate->load(false));
        store.set(GateStoreState::hydrated);
    }
    void TearDown() override
    {
        runtime.reset();
        if (instance)
            runCoro(instance->session->signOut());
        instance.reset();
        DesktopPreferences::fontSizeNotifier().setValue(DesktopFontSize::step3);
        AppFontSizeNotifier::instance().setValue(AppFontSize::step3);
    }

    VirtualClock clock;
    test::RootDevService dev;
    test::ScriptedGateStore store;
    std::unique_ptr<test::SessionInstance> instance;
    std::unique_ptr<ResidentRuntime> runtime;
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
    EXPECT_EQ(page->conflictStore(), &root->conflictStore());
    auto *email = page->findChild<_SettingsTile *>(QStringLiteral("desktop-settings-email"));
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(email->subtitleText()->text(), kEmail);
    // Without the resident runtime's services the start-at-login row is absent.
    EXPECT_EQ(page->launchAtLoginSwitch(), nullptr);

    // Step 5 restyles the window at once through the root's theme.
    KoreanWordText *body = email->titleText();
    ASSERT_EQ(body->effectiveStyle().pixelSize, 20);
    QPushButton *five = page->fontSizeChoice()->button(DesktopFontSize::step5);
    QTest::mouseClick(five, Qt::LeftButton);
    EXPECT_EQ(body->effectiveStyle().pixelSize, 24);
    EXPECT_EQ(appFontSizeOf(runtime->mainWindow()), AppFontSize::step5);
    ASSERT_TRUE(test::waitUntil([page] { return !page->fontSizeChoice()->isBusy(); }));
    test::saveRootScreen(runtime->mainWindow(), QStringLiteral("settings-step5"));
}

} // namespace
} // namespace norvash
