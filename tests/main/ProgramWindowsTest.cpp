// The windows of the started program and the signed-in session: dialogs on
// the main window's overlay, sheets, pages pushed over a section and the
// widget windows all find the session the root provides, and the widget
// windows wait behind the consent gate.
#include "SessionFixture.h"

#include "account/session/AccountScope.h"
#include "account/session/SttEngineController.h"
#include "api/ApiClient.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/widget/DesktopWidgetWindow.h"
#include "desktop/widget/QtWidgetWindowHost.h"
#include "dev-service/DevServiceState.h"
#include "main/AppStart.h"
#include "main/LaunchOptions.h"
#include "shared/session/SharedSession.h"
#include "support/StoreStartSteps.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/PhoneSheets.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;
using test::waitUntil;

const QString kWindowsEmail = QStringLiteral("windows@example.com");
const QString kWindowsPassword = QStringLiteral("password-s3cr3t");

class ProgramWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.listen()); }

    void TearDown() override
    {
        started.reset();
        QTest::qWait(50); // the database closes on its worker
    }

    ApiClientSettings clientSettings() { return test::storeClientSettings(service.baseUrl(), store); }

    // The program's start over this test's service, secret store and folder,
    // with the program's own widget windows.
    StartSteps steps()
    {
        StartSteps s = test::storeStartSteps(store, service.baseUrl());
        s.makeCoordinator = [this](ApiClient &client, SttEngineController &stt, SessionCoordinatorOptions options) {
            options.supportDirectory = folder.path();
            return std::make_unique<SessionCoordinator>(client, false, stt, options);
        };
        s.makeRuntime = [](SessionCoordinator &coordinator, bool autostart) {
            DesktopRuntimeDeps deps;
            deps.widgetWindows = std::make_unique<QtWidgetWindowHost>(Clock::system());
            return std::make_unique<DesktopRuntime>(coordinator, autostart, std::move(deps));
        };
        return s;
    }

    // A new account with its session saved, as a sign-up on an earlier run
    // leaves it; the documents are not agreed to yet.
    void savedNewAccount()
    {
        ApiClient previous(std::nullopt, clientSettings());
        runCoro(previous.startSignup(kWindowsEmail));
        const AuthUser user = runCoro(previous.verifySignup(kWindowsEmail, mailed.value(kWindowsEmail), kWindowsPassword));
        runCoro(previous.writeLoginMarker(user.id));
    }

    void start()
    {
        started = runCoro(startMainWindow(LaunchOptions::parse({QStringLiteral("norvash")}), steps()));
        ASSERT_TRUE(started && started->root);
        started->runtime->mainWindow()->resize(1280, 800);
    }

    QMainWindow *mainWindow() const { return started->runtime->mainWindow(); }
    SessionCoordinator *coordinator() const { return started->coordinator.get(); }
    template<typename T = QWidget>
    T *shownInMain(const QString &name) const
    {
        for (T *found : mainWindow()->findChildren<T *>(name))
            if (found->isVisible())
                return found;
        return nullptr;
    }
    DesktopShell *shell() const
    {
        auto *found = started->root->findChild<DesktopShell *>();
        return found && found->isVisible() ? found : nullptr;
    }
    // The widget windows the runtime shows.
    QList<DesktopWidgetWindow *> shownWidgetWindows() const
    {
        QList<DesktopWidgetWindow *> shown;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<DesktopWidgetWindow *>(top); window && window->isVisible())
                shown.append(window);
        return shown;
    }
    bool runtimeSettled() const
    {
        return !started->runtime->isScopeSyncRunning() && !started->runtime->isBroadcastRunning();
    }

    void agreeOnThePage()
    {
        ASSERT_TRUE(waitUntil([this] { return shownInMain(QStringLiteral("consent-agree")) != nullptr; }, 20s));
        QTest::mouseClick(shownInMain(QStringLiteral("consent-all")), Qt::LeftButton);
        QTest::mouseClick(shownInMain(QStringLiteral("consent-agree")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([this] { return shell() != nullptr; }, 30s));
    }

    // What a widget opened by each way finds, while it is open.
    SessionCoordinator *foundInModal(QWidget *context)
    {
        SessionCoordinator *found = nullptr;
        const DModalBuilder build = [&found](ModalOverlay &dialog) {
            auto *probe = new QWidget;
            DModalParts parts;
            parts.body = probe;
            QMetaObject::invokeMethod(probe, [&found, probe, &dialog] {
                found = SharedSession::of(probe);
                dialog.pop();
            }, Qt::QueuedConnection);
            return parts;
        };
        runCoro(showDModalAny(context, QStringLiteral("확인"), build));
        return found;
    }
    SessionCoordinator *foundInSheet(QWidget *context)
    {
        SessionCoordinator *found = nullptr;
        runCoro(ui::phone::showDSheetAny(context, QStringLiteral("확인"), [&found](ModalOverlay &sheet) -> QWidget * {
            auto *probe = new QWidget;
            QMetaObject::invokeMethod(probe, [&found, probe, &sheet] {
                found = SharedSession::of(probe);
                sheet.pop();
            }, Qt::QueuedConnection);
            return probe;
        }));
        return found;
    }

    fake::FakeService service;
    QHash<QString, QString> mailed;
    fake::DevServiceState devState{service, [this](const QString &email, const QString &code) { mailed.insert(email, code); }};
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    QTemporaryDir folder;
    std::unique_ptr<StartedApp> started;
};

TEST_F(ProgramWindowsTest, WidgetWindowsWaitBehindTheConsentGate)
{
    savedNewAccount();
    start();
    ASSERT_EQ(coordinator()->status(), SessionStatus::signedIn);
    ASSERT_TRUE(waitUntil([this] { return shownInMain(QStringLiteral("consent-agree")) != nullptr; }, 20s));
    ASSERT_TRUE(waitUntil([this] { return runtimeSettled(); }, 20s));
    QTest::qWait(300);
    EXPECT_TRUE(shownWidgetWindows().isEmpty()) << "a widget window over the consent page";

    agreeOnThePage();
    EXPECT_TRUE(waitUntil([this] { return !shownWidgetWindows().isEmpty(); }, 20s));

    // Signed out: hidden again, and not back over the sign-in page.
    runCoro(coordinator()->signOut());
    EXPECT_TRUE(waitUntil([this] { return shownWidgetWindows().isEmpty(); }, 20s));
}

TEST_F(ProgramWindowsTest, EveryWayAWindowIsHostedFindsTheSignedInSession)
{
    savedNewAccount();
    start();
    agreeOnThePage();
    SessionCoordinator *const session = coordinator();
    QWidget *page = shell()->topPage() ? shell()->topPage() : shell();

    EXPECT_EQ(foundInModal(page), session) << "a dialog on the main window's overlay";
    EXPECT_EQ(foundInSheet(page), session) << "a sheet";

    // A dialog opened from inside a dialog.
    SessionCoordinator *nested = nullptr;
    const DModalBuilder outer = [this, &nested](ModalOverlay &dialog) {
        auto *inside = new QWidget;
        DModalParts parts;
        parts.body = inside;
        QMetaObject::invokeMethod(inside, [this, &nested, inside, &dialog] {
            nested = foundInModal(inside);
            dialog.pop();
        }, Qt::QueuedConnection);
        return parts;
    };
    runCoro(showDModalAny(page, QStringLiteral("바깥"), outer));
    EXPECT_EQ(nested, session) << "a dialog over a dialog";

    // A page pushed over the section.
    auto *pushed = new QWidget;
    auto pushing = test::startTask(shell()->pushPage(pushed));
    ASSERT_TRUE(waitUntil([&] { return pushed->isVisible(); }));
    EXPECT_EQ(SharedSession::of(pushed), session) << "a pushed page";
    EXPECT_EQ(foundInModal(pushed), session) << "a dialog of a pushed page";
    shell()->popPage(pushed);
    ASSERT_TRUE(waitUntil([&] { return pushing->done; }));

    // A widget window and a dialog on it.
    ASSERT_TRUE(waitUntil([this] { return !shownWidgetWindows().isEmpty(); }, 20s));
    DesktopWidgetWindow *widgetWindow = shownWidgetWindows().first();
    EXPECT_EQ(SharedSession::of(widgetWindow), session) << "a widget window";
    EXPECT_EQ(foundInModal(widgetWindow), session) << "a dialog of a widget window";

    // Signed out: the same coordinator, with no account behind it.
    runCoro(session->signOut());
    ASSERT_TRUE(waitUntil([this] { return shell() == nullptr; }, 20s));
    SessionCoordinator *afterSignOut = foundInModal(started->root);
    ASSERT_EQ(afterSignOut, session);
    EXPECT_EQ(afterSignOut->status(), SessionStatus::signedOut);
    EXPECT_FALSE(afterSignOut->scope().has_value());
}

} // namespace
} // namespace norvash
