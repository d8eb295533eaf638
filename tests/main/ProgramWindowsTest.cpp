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
#include "platform/OpenFileDialog.h"
#include "platform/SaveDialog.h"
#include "support/StoreStartSteps.h"
#include "support/TestPaths.h"
#include "ui/DModal.h"
#include "ui/DialogHost.h"
#include "ui/PhoneSheets.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;
using test::waitUntil;

const QString kWindowsEmail = QStringLiteral("windows@example.com");
const QString kWindowsPassword = QStringLiteral("password-s3cr3t");

// Asks for a file to save or to open through the dialog the program installed.
QCoro::Task<> askForAFile(bool save)
{
    const QList<SaveFileTypeGroup> pdf{{QStringLiteral("PDF 문서"), {QStringLiteral("pdf")}, {}}};
    if (save) {
        auto choosing = SaveDialog::current().chooseSavePath(QStringLiteral("상담일지.pdf"), pdf);
        co_await choosing;
    } else {
        auto choosing = OpenFileDialog::current().chooseFiles(false, pdf);
        co_await choosing;
    }
}

// The screen as the X server holds it, read on a connection of this test's
// own with one GetImage of the root window: what the monitor shows, not what
// Qt's own grab or a screenshot tool makes of it (xwd -root puts windows with
// a colormap other than the root's together by colormap, and then shows a Qt
// window over another Qt window as black, or as see-through under a
// compositor, although the screen has it painted). A null image when the
// display is not a 24-bit TrueColor one in the usual byte order.
QImage screenAsXShowsIt(const QRect &wanted)
{
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, &screenNumber),
                                                                                  &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return {};
    const xcb_setup_t *setup = xcb_get_setup(connection.get());
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t *screen = screens.data;
    if (!screen || screen->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return {};
    int bitsPerPixel = 0;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == screen->root_depth)
            bitsPerPixel = formats.data->bits_per_pixel;
    if (bitsPerPixel != 32)
        return {};
    const QRect area = wanted & QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    if (area.isEmpty())
        return {};
    const std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(connection.get(),
                            xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, qint16(area.x()),
                                          qint16(area.y()), quint16(area.width()), quint16(area.height()), ~0u),
                            nullptr),
        &std::free);
    if (!reply || xcb_get_image_data_length(reply.get()) < area.width() * area.height() * 4)
        return {};
    // 32 bits a pixel, rows padded to 32 bits: the rows are whole pixels.
    QImage image(area.size(), QImage::Format_RGB32);
    const uchar *data = xcb_get_image_data(reply.get());
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(image.scanLine(y), data + qsizetype(y) * area.width() * 4, size_t(area.width()) * 4);
    return image;
}

// What the screen shows where a window is: the share of the pixels the
// window drew (every third of every third row) that the screen shows as
// drawn, and how many colours the screen shows there.
struct ScreenShowing {
    double drawnShare = 0;
    qsizetype colours = 0;
    QImage screen;
};

ScreenShowing screenShowing(QWidget *window)
{
    ScreenShowing showing;
    showing.screen = screenAsXShowsIt(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
    const QImage drawn = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (showing.screen.size() != drawn.size())
        return showing;
    qsizetype same = 0;
    qsizetype looked = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < drawn.height(); y += 3)
        for (int x = 0; x < drawn.width(); x += 3) {
            const QRgb a = showing.screen.pixel(x, y);
            const QRgb b = drawn.pixel(x, y);
            ++looked;
            colours.insert(a);
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) <= 24)
                ++same;
        }
    showing.drawnShare = looked ? double(same) / double(looked) : 0;
    showing.colours = colours.size();
    return showing;
}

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

// The system's save and open dialogs as a teacher sees them on an X display
// with a window manager (and with a compositor besides): painted, with their
// fields and buttons, over the main window, even after the main window comes
// to the front, whether they were asked for from a dialog on the main
// window's overlay or while a desktop widget window was the active one.
// tests/x11/run-on-display.sh runs it there; the suites' offscreen platform
// has no screen to look at.
TEST_F(ProgramWindowsTest, SystemFileDialogsShowPaintedOverTheMainWindowOnAnXDisplay)
{
    if (QGuiApplication::platformName() != u"xcb")
        GTEST_SKIP() << "needs an X display with a window manager (tests/x11/run-on-display.sh)";
    installDesktopProgramServices();
    savedNewAccount();
    start();
    agreeOnThePage();
    mainWindow()->move(0, 0);
    ASSERT_TRUE(waitUntil([this] { return !shownWidgetWindows().isEmpty(); }, 20s));
    const bool composited = qEnvironmentVariableIsSet("NORVASH_X11_COMPOSITOR");

    const struct {
        const char *name;
        bool save;
        // Asked from a dialog on the main window's overlay, else while a
        // widget window is the active window.
        bool fromOverlay;
    } cases[] = {
        {"save-from-overlay", true, true},
        {"open-from-overlay", false, true},
        {"save-beside-widget", true, false},
        {"open-beside-widget", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mainWindow()->raise();
        mainWindow()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow()));
        QPointer<ModalOverlay> overlay;
        std::shared_ptr<test::Pending> modal;
        if (c.fromOverlay) {
            const DModalBuilder build = [&overlay](ModalOverlay &dialog) {
                overlay = &dialog;
                DModalParts parts;
                parts.body = new QWidget;
                return parts;
            };
            QWidget *page = shell()->topPage() ? shell()->topPage() : shell();
            modal = test::startTask([](QWidget *context, DModalBuilder builder) -> QCoro::Task<> {
                auto showing = showDModalAny(context, QStringLiteral("내보내기"), std::move(builder));
                co_await showing;
            }(page, build));
            ASSERT_TRUE(waitUntil([&] { return overlay && overlay->isVisible(); }));
        } else {
            QWidget *widgetWindow = shownWidgetWindows().constFirst();
            widgetWindow->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(widgetWindow));
        }

        const auto asking = test::startTask(askForAFile(c.save));
        QPointer<QFileDialog> dialog;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *found = qobject_cast<QFileDialog *>(top); found && found->isVisible())
                    dialog = found;
            return dialog != nullptr;
        }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_EQ(dialog->parentWidget(), mainWindow()) << "kept on " << dialog->parentWidget()->metaObject()->className();
        // The teacher comes back to the main window: the dialog stays over it,
        // once it has painted and the window manager has raised the main
        // window, and still a second later.
        mainWindow()->raise();
        mainWindow()->activateWindow();
        ScreenShowing showing;
        const auto shows = [&] {
            showing = screenShowing(dialog);
            return showing.drawnShare >= 0.95;
        };
        bool painted = waitUntil(shows, 20s);
        QTest::qWait(1000);
        painted = painted && shows();
        QDir().mkpath(test::screensDir());
        showing.screen.save(test::screensDir() + QStringLiteral("/x11-file-dialog-%1%2.png")
                                                     .arg(QString::fromLatin1(c.name),
                                                          composited ? QStringLiteral("-composited") : QString()));
        ASSERT_FALSE(showing.screen.isNull()) << "the X screen could not be read";
        EXPECT_TRUE(painted) << "the screen shows " << showing.drawnShare * 100 << " % of the dialog as it drew itself";
        // Its fields, buttons and list, not one flat colour.
        EXPECT_GE(showing.colours, 16);

        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return asking->done; }));
        if (overlay)
            overlay->pop();
        if (modal)
            ASSERT_TRUE(waitUntil([&] { return modal->done; }));
    }
    SaveDialog::setCurrent(nullptr);
    OpenFileDialog::setCurrent(nullptr);
}

} // namespace
} // namespace norvash
