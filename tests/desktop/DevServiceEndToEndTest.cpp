// The program's own root, gates and shell against the development service
// running as its own process: a newcomer signs up, agrees to the documents
// and reaches the shell; an administrator's temporary password leads through
// the required change; an announced update downloads and ends with this
// system's message.
#include "DevServiceProcess.h"
#include "RootTestSupport.h"

#include "account/store/DemoStore.h"
#include "api/SecretLogGuard.h"
#include "desktop/consent/ConsentPage.h"
#include "desktop/consent/LegalConsentChecklist.h"
#include "desktop/root/GateStore.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/root/RootPages.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/updates/InstallerLauncher.h"
#include "desktop/updates/WindowsInstallerUpdater.h"
#include "platform/UrlLauncher.h"
#include "ui/KoreanWordText.h"
#include "ui/AppTheme.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;
using test::waitUntil;

const QString kDevServiceEndToEndEmail = QStringLiteral("newcomer@school.kr");
const QString kDevServiceEndToEndPassword = QStringLiteral("first-s3cr3t");
const QString kNewPassword = QStringLiteral("second-s3cr3t");

class DevServiceEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { registerAppFonts(); }

    void TearDown() override
    {
        if (instance && instance->session->status() == SessionStatus::signedIn)
            runCoro(instance->session->signOut());
        runtime.reset();
        instance.reset();
        UrlLauncher::setServiceLoopbackHttpAllowed(false);
    }

    // The program against the running service, in a 1280 × 800 window.
    void start(test::DevServiceProcess &process)
    {
        const QString baseUrl = process.baseUrl();
        ASSERT_FALSE(baseUrl.isEmpty());
        instance = std::make_unique<test::SessionInstance>(baseUrl, Clock::system());
        DesktopRuntimeDeps deps;
        if (temporary.isValid())
            deps.temporaryFolder = [this] { return temporary.path(); };
        runtime = std::make_unique<DesktopRuntime>(session(), false, std::move(deps));
        runCoro(runtime->initialize());
        root = new NorvashApp(*instance->client, session(), *runtime, RootPages::standard(), GateStore::standard());
        runtime->showRoot(root);
        runtime->mainWindow()->resize(1280, 800);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(runtime->mainWindow()));
        runCoro(session().initialize());
        ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("desktop-auth-page")); }, 20s));
    }

    SessionCoordinator &session() { return *instance->session; }

    template<typename T = QWidget>
    T *named(const QString &name) const
    {
        return root ? root->findChild<T *>(name) : nullptr;
    }
    bool shown(const QString &name) const
    {
        QWidget *widget = named(name);
        return widget && widget->isVisible();
    }

    void type(const QString &name, const QString &text)
    {
        auto *edit = named<QLineEdit>(name);
        ASSERT_NE(edit, nullptr) << name.toStdString();
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    void click(const QString &name)
    {
        auto *target = named(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(target->isEnabled()) << name.toStdString();
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(target->width() / 3, target->height() / 2));
    }
    void screen(const QString &name) { test::saveRootScreen(runtime->mainWindow(), QStringLiteral("e2e-") + name); }

    void signUpThroughPage(test::DevServiceProcess &process)
    {
        click(QStringLiteral("desktop-email-signup"));
        type(QStringLiteral("desktop-signup-email"), kDevServiceEndToEndEmail);
        click(QStringLiteral("desktop-email-signup-submit"));
        const QString code = process.valueAfter(QStringLiteral("sign-up code for"), kDevServiceEndToEndEmail);
        ASSERT_FALSE(code.isEmpty());
        test::addSecret(code);
        ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("desktop-signup-code")); }, 20s));
        type(QStringLiteral("desktop-signup-code"), code);
        type(QStringLiteral("desktop-signup-password"), kDevServiceEndToEndPassword);
        type(QStringLiteral("desktop-signup-confirmation"), kDevServiceEndToEndPassword);
        screen(QStringLiteral("sign-up"));
        click(QStringLiteral("desktop-email-signup-submit"));
        ASSERT_TRUE(waitUntil([this] { return session().status() == SessionStatus::signedIn; }, 20s));
    }

    // The consent page with its three rows; "모두 동의", then "동의하고 시작하기".
    void agreeThroughPage()
    {
        ASSERT_TRUE(waitUntil([this] { return consentShown(); }, 20s));
        QStringList rows;
        for (const QString &wire : {QStringLiteral("terms"), QStringLiteral("privacy"), QStringLiteral("ai_notice")})
            if (shown(QStringLiteral("consent-row-") + wire))
                rows.append(wire);
        EXPECT_EQ(rows.size(), 3);
        EXPECT_FALSE(shown(QStringLiteral("consent-changed-notice")));
        screen(QStringLiteral("consent"));
        click(QStringLiteral("consent-all"));
        click(QStringLiteral("consent-agree"));
    }

    bool consentShown() const
    {
        auto *page = root ? root->findChild<ConsentPage *>() : nullptr;
        return page && page->isVisible();
    }

    // The service's password checks and the account's first sync take many
    // seconds in a sanitizer build on a machine loaded beyond its cores.
    bool reachesShell()
    {
        return waitUntil([this] { return shown(QStringLiteral("desktop-nav-0")); }, 90s);
    }

    void signInThroughPage(const QString &password)
    {
        ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("desktop-login-email")); }, 20s));
        type(QStringLiteral("desktop-login-email"), kDevServiceEndToEndEmail);
        type(QStringLiteral("desktop-login-password"), password);
        click(QStringLiteral("desktop-login-submit"));
    }

    void signOut()
    {
        runCoro(session().signOut());
        ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("desktop-auth-page")); }, 20s));
    }

    // The announced update's installer and feed; `digest` replaces the SHA-256.
    QStringList updateFeed(const QString &digest = QString())
    {
        // The service's installer address is plain http on the loopback.
        UrlLauncher::setServiceLoopbackHttpAllowed(true);
        QFile installer(QDir(temporary.path()).filePath(QStringLiteral("norvash-setup-99.0.0.exe")));
        if (installer.open(QIODevice::WriteOnly))
            installer.write(QByteArray(512 * 1024, 'N'));
        installer.close();
        QFile feed(QDir(temporary.path()).filePath(QStringLiteral("feed.json")));
        if (feed.open(QIODevice::WriteOnly))
            feed.write(QStringLiteral(R"({"latest_version": "99.0.0+1", "min_supported_version": "0.0.0",
                "release_notes": "새 버전", "installer": "norvash-setup-99.0.0.exe"%1})")
                           .arg(digest.isEmpty() ? QString() : QStringLiteral(R"(, "sha256": "%1")").arg(digest))
                           .toUtf8());
        feed.close();
        return {QStringLiteral("--update-feed"), feed.fileName()};
    }

    // After sign-in: the dialog is put off, the banner's "지금 업데이트" and
    // "업데이트" start the download; gives the banner's last message.
    QString updateThroughBanner()
    {
        const auto dialogButton = [this](const QString &key) -> QPushButton * {
            for (QPushButton *button : runtime->mainWindow()->findChildren<QPushButton *>(key))
                if (button->isVisible())
                    return button;
            return nullptr;
        };
        if (!waitUntil([&] { return dialogButton(QStringLiteral("desktop-update-dialog-later")); }, 20s))
            return QStringLiteral("no dialog");
        QTest::mouseClick(dialogButton(QStringLiteral("desktop-update-dialog-later")), Qt::LeftButton);
        if (!waitUntil([this] { return shown(QStringLiteral("desktop-update-available")); }, 20s))
            return QStringLiteral("no banner");
        screen(QStringLiteral("update-banner"));
        if (!waitUntil([&] { return dialogButton(QStringLiteral("desktop-update-download")); }))
            return QStringLiteral("no update button");
        QTest::mouseClick(dialogButton(QStringLiteral("desktop-update-download")), Qt::LeftButton);
        if (!waitUntil([&] { return dialogButton(QStringLiteral("desktop-update-install-confirm")); }))
            return QStringLiteral("no confirmation");
        QTest::mouseClick(dialogButton(QStringLiteral("desktop-update-install-confirm")), Qt::LeftButton);
        if (!waitUntil([this] { return shown(QStringLiteral("desktop-update-installing")); }, 20s))
            return QStringLiteral("no progress");
        screen(QStringLiteral("update-downloading"));
        if (!waitUntil([this] { return runtime->installProgress().value().phase == DesktopInstallPhase::failed; }, 30s))
            return QStringLiteral("did not end");
        QApplication::processEvents();
        screen(QStringLiteral("update-ended"));
        auto *message = named<KoreanWordText>(QStringLiteral("desktop-update-message"));
        return message ? message->text() : QString();
    }

    QTemporaryDir temporary;
    std::unique_ptr<test::SessionInstance> instance;
    std::unique_ptr<DesktopRuntime> runtime;
    QPointer<NorvashApp> root;
};

TEST_F(DevServiceEndToEndTest, ANewcomerAgreesOnceAndThenGoesStraightToTheShell)
{
    test::DevServiceProcess process({});
    start(process);
    screen(QStringLiteral("sign-in"));
    signUpThroughPage(process);
    agreeThroughPage();
    ASSERT_TRUE(reachesShell());
    screen(QStringLiteral("shell"));

    // The agreement is on record: the next sign-in shows no consent page.
    signOut();
    bool consentSeen = false;
    const auto watch = QObject::connect(&session(), &SessionCoordinator::changed, root,
                                        [&] { consentSeen = consentSeen || consentShown(); });
    signInThroughPage(kDevServiceEndToEndPassword);
    const bool reached = reachesShell();
    QObject::disconnect(watch);
    ASSERT_TRUE(reached);
    EXPECT_FALSE(consentSeen || consentShown());
    EXPECT_FALSE(session().passwordMustChange());
    screen(QStringLiteral("shell-again"));
}

TEST_F(DevServiceEndToEndTest, WithMailOffTheTemporaryPasswordLeadsThroughTheRequiredChange)
{
    test::DevServiceProcess process({QStringLiteral("--mail"), QStringLiteral("off")});
    start(process);
    signUpThroughPage(process);
    agreeThroughPage();
    ASSERT_TRUE(reachesShell());
    signOut();

    // "비밀번호 찾기" without mail: the service prints a temporary password.
    const qsizetype before = process.lineCount();
    type(QStringLiteral("desktop-login-email"), kDevServiceEndToEndEmail);
    click(QStringLiteral("desktop-forgot-password"));
    const QString temporary = process.valueAfter(QStringLiteral("temporary password for"), kDevServiceEndToEndEmail, before);
    ASSERT_FALSE(temporary.isEmpty());
    test::addSecret(temporary);
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("desktop-reset-success")); }, 20s));
    screen(QStringLiteral("temporary-password"));

    signInThroughPage(temporary);
    ASSERT_TRUE(waitUntil([this] { return shown(QStringLiteral("required-password-new")); }, 20s));
    EXPECT_TRUE(session().passwordMustChange());
    // Right after a sign-in the held password stands for the temporary one.
    EXPECT_FALSE(shown(QStringLiteral("required-password-current")));
    EXPECT_TRUE(shown(QStringLiteral("required-password-confirm")));
    screen(QStringLiteral("required-change"));
    type(QStringLiteral("required-password-new"), kNewPassword);
    type(QStringLiteral("required-password-confirm"), kNewPassword);
    click(QStringLiteral("required-password-submit"));
    ASSERT_TRUE(reachesShell());
    EXPECT_FALSE(session().passwordMustChange());
    screen(QStringLiteral("shell-after-change"));

    // The new password is the account's now.
    signOut();
    signInThroughPage(kNewPassword);
    ASSERT_TRUE(reachesShell());
}

TEST_F(DevServiceEndToEndTest, AnAnnouncedUpdateIsDownloadedAndVerifiedButInstalledByThePackageManager)
{
    ASSERT_TRUE(temporary.isValid());
    test::DevServiceProcess process(updateFeed());
    start(process);
    signUpThroughPage(process);
    agreeThroughPage();
    ASSERT_TRUE(reachesShell());
    EXPECT_EQ(updateThroughBanner(), PackageManagedInstallerLauncher::message);
    // Verified and left where an installer would start from.
    EXPECT_TRUE(QFile::exists(QDir(temporary.path()).filePath(QStringLiteral("norvash-update/norvash-setup-99.0.0+1.exe"))));
}

TEST_F(DevServiceEndToEndTest, AnInstallerWithAnotherDigestIsRefused)
{
    ASSERT_TRUE(temporary.isValid());
    test::DevServiceProcess process(updateFeed(QString(64, u'0')));
    start(process);
    signUpThroughPage(process);
    agreeThroughPage();
    ASSERT_TRUE(reachesShell());
    EXPECT_EQ(updateThroughBanner(), WindowsInstallerUpdater::digestMessage);
    EXPECT_TRUE(QDir(QDir(temporary.path()).filePath(QStringLiteral("norvash-update"))).isEmpty());
}

} // namespace
} // namespace norvash
