/*
 * Takes one account through its deletion in the real desktop window against a development service
 * process. Sign-up yields a session, a runtime built on that session shows the root page, and the
 * deletion dialog opened over the page is filled and confirmed with simulated input. The result is
 * then read from the session status, the page the gate shows and the snack bar, and last from the
 * service, which must refuse a new sign-in.
 */
#include "DevServiceProcessAccount.h"
#include "SessionFixture.h"

#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "api/SecretLogGuard.h"
#include "desktop/root/DesktopAuthGate.h"
#include "desktop/root/GateStore.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/root/RootPages.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/settings/dialogs/SettingsDialogs.h"
#include "platform/PlatformUi.h"
#include "ui/AppTheme.h"
#include "ui/DialogHost.h"
#include "ui/SnackBar.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

const QString kEmail = QStringLiteral("leaving@school.kr");
// The leading blank is part of the password. Sign-up, the typed confirmation and the last sign-in
// all use this constant, so a step that trimmed it on its own would send a different password from
// the others.
const QString kAccountDeletionDevServicePassword = QStringLiteral(" leave-s3cr3t");

} // namespace

TEST(AccountDeletionDevServiceTest, ADeletionSignsOutLeavesTheNoticeAndClosesTheAccount)
{
    registerAppFonts();
    DesktopPlatformUi platform;
    platform.setReduceMotion(true);
    PlatformUi::setCurrent(&platform);
    DevServiceProcess program({});
    std::unique_ptr<SessionInstance> instance =
        signUpOnDevServiceProcess(program, Clock::system(), kEmail, kAccountDeletionDevServicePassword);
    ASSERT_TRUE(instance);
    SessionCoordinator &session = *instance->session;
    ASSERT_EQ(session.status(), SessionStatus::signedIn);

    DemoStore store;
    auto runtime = std::make_unique<DesktopRuntime>(session, false);
    runCoro(runtime->initialize());
    auto *root = new NorvashApp(*instance->client, session, *runtime, RootPages::standard(), GateStore::forDemoStore(store));
    runtime->showRoot(root);
    runtime->mainWindow()->resize(1000, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(runtime->mainWindow()));

    bool done = false;
    // The lambda takes its pointers as parameters and captures nothing. Parameters are copied into
    // the coroutine's frame, while captures would live in the temporary closure, which is gone
    // once this statement ends.
    auto deletion = [](QWidget *page, SessionCoordinator *coordinator, bool *finished) -> QCoro::Task<> {
        auto request = requestAccountDeletion(page, coordinator);
        co_await std::move(request);
        *finished = true;
    }(root, &session, &done);
    DialogHost *dialogs = DialogHost::of(root);
    // A QCoro task runs at once up to its first suspension, so the dialog is expected here without
    // a turn of the event loop.
    ASSERT_EQ(dialogs->count(), 1);
    auto *password = dialogs->top()->card()->findChild<QLineEdit *>(QStringLiteral("account-deletion-password-input"));
    ASSERT_NE(password, nullptr);
    QTest::keyClicks(password, kAccountDeletionDevServicePassword);
    auto *confirm = dialogs->top()->card()->findChild<QPushButton *>(QStringLiteral("account-deletion-confirm"));
    ASSERT_TRUE(confirm && confirm->isEnabled());
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done; }, 20s));

    EXPECT_EQ(session.status(), SessionStatus::signedOut);
    EXPECT_EQ(root->gate()->currentWidget()->objectName(), QStringLiteral("desktop-auth-page"));
    SnackBarHost *snacks = SnackBarHost::of(root);
    ASSERT_TRUE(waitUntil([&] { return snacks->isShowingSnack(); }));
    // The date depends on the day of the run, so only its form is checked: four digits for the
    // year, one or two for month and day, as in "2026년 4월 3일 이후 영구 삭제돼요."
    static const QRegularExpression notice(QStringLiteral("^\\d{4}년 \\d{1,2}월 \\d{1,2}일 이후 영구 삭제돼요\\.$"));
    EXPECT_TRUE(notice.match(snacks->currentMessage()).hasMatch()) << snacks->currentMessage().toStdString();

    // The account is gone at the service.
    EXPECT_THROW(runCoro(session.signIn(kEmail, kAccountDeletionDevServicePassword)), std::exception);
    EXPECT_EQ(session.status(), SessionStatus::signedOut);

    // The runtime goes first because it was built on the instance's session. The platform is a
    // local object, so the global pointer to it is cleared before the function returns.
    runtime.reset();
    instance.reset();
    PlatformUi::setCurrent(nullptr);
}
