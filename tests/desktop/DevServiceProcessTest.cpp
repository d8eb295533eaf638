/*
 * Runs the desktop sign-in page against a development service started as its own program, and
 * checks sign-up, password reset and limits end to end. Each test builds a service process, points
 * the page fixture at its base URL and signs one newcomer up. Codes and temporary passwords are
 * picked out of the lines the service prints, then typed into the page as a person would. The
 * page, client and session come from the base fixture, so a test has to call its start step before
 * it touches the page.
 */
#include "AuthPageFixture.h"
#include "DevServiceProcess.h"

#include "api/ApiException.h"
#include "api/ErrorReporter.h"
#include "api/SecretLogGuard.h"
#include "desktop/DesktopEmailSignup.h"
#include "platform/PlatformName.h"
#include "shared/report/ReportProblemPage.h"
#include "support/CoroTest.h"
#include "ui/KoreanWordText.h"

#include <QPlainTextEdit>
#include <QTest>


using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

const QString kDevServiceProcessEmail = QStringLiteral("newcomer@school.kr");
const QString kDevServiceProcessPassword = QStringLiteral("first-s3cr3t");
const QString kDevServiceProcessNewPassword = QStringLiteral("second-s3cr3t");

// Adds two page walks to the base fixture. Both use the same fixed address, and they cannot
// collide between tests because each test starts a service of its own.
class DevServiceProcessTest : public AuthPageFixture {
protected:
    // Signs the newcomer up through the page with the code from the console.
    void signUpThroughPage(DevServiceProcess &process)
    {
        // Two submits are needed: the first sends just the address and makes the service print a
        // code, the second sends the code with the password typed twice.
        click(QStringLiteral("desktop-email-signup"));
        type(QStringLiteral("desktop-signup-email"), kDevServiceProcessEmail);
        click(QStringLiteral("desktop-email-signup-submit"));
        const QString code = process.valueAfter(QStringLiteral("sign-up code for"), kDevServiceProcessEmail);
        // ASSERT macros return from the function they stand in, which is why this helper returns
        // void and hands nothing back.
        ASSERT_FALSE(code.isEmpty());
        addSecret(code);
        ASSERT_TRUE(settle());
        type(QStringLiteral("desktop-signup-code"), code);
        type(QStringLiteral("desktop-signup-password"), kDevServiceProcessPassword);
        type(QStringLiteral("desktop-signup-confirmation"), kDevServiceProcessPassword);
        click(QStringLiteral("desktop-email-signup-submit"));
        // Success is read from the session and not from the page. If the wait runs out, the
        // message on the page is printed as the likely reason.
        ASSERT_TRUE(waitUntil([this] { return session->status() == SessionStatus::signedIn; }, 20s)) << snack().toStdString();
        // What the root gate does: the page goes, and a fresh one comes after the sign-out.
        destroyPage();
        // Signing out leaves a registered account and a fresh login page, which is the state the
        // callers go on from.
        runCoro(session->signOut());
        replacePage();
    }

    void signInThroughPage(const QString &password)
    {
        // Only presses the button and does not wait, because the callers expect different ends: a
        // refusal message in one case, a signed-in session in the others.
        type(QStringLiteral("desktop-login-email"), kDevServiceProcessEmail);
        type(QStringLiteral("desktop-login-password"), password);
        click(QStringLiteral("desktop-login-submit"));
    }
};

} // namespace

TEST_F(DevServiceProcessTest, NewcomerSignsUpResetsThePasswordAndSignsInWithIt)
{
    DevServiceProcess process({});
    const QString baseUrl = process.baseUrl();
    ASSERT_FALSE(baseUrl.isEmpty());
    start(baseUrl);
    signUpThroughPage(process);

    // The service has already printed lines for the sign-up. The count taken here is the point the
    // search for the reset code starts from, so older lines are not considered.
    const qsizetype before = process.lineCount();
    type(QStringLiteral("desktop-login-email"), kDevServiceProcessEmail);
    click(QStringLiteral("desktop-forgot-password"));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(page->isResetConfirmation());
    const QString code = process.valueAfter(QStringLiteral("password reset code for"), kDevServiceProcessEmail, before);
    ASSERT_FALSE(code.isEmpty());
    addSecret(code);
    type(QStringLiteral("desktop-reset-token"), code);
    // In the reset step the login password field takes the new password, and the login button
    // submits the reset.
    type(QStringLiteral("desktop-login-password"), kDevServiceProcessNewPassword);
    type(QStringLiteral("desktop-reset-confirmation"), kDevServiceProcessNewPassword);
    click(QStringLiteral("desktop-login-submit"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(snack(), QString());
    EXPECT_EQ(page->infoMessage(), DesktopAuthPage::resetDoneMessage);

    // The old password is refused, the new one opens the account.
    signInThroughPage(kDevServiceProcessPassword);
    ASSERT_TRUE(settle());
    EXPECT_EQ(snack(), QStringLiteral("이메일 또는 비밀번호가 맞지 않아요."));
    // Removes the refusal, so that the text printed if the next wait fails belongs to the second
    // sign-in.
    dismissSnack();
    signInThroughPage(kDevServiceProcessNewPassword);
    ASSERT_TRUE(waitUntil([this] { return session->status() == SessionStatus::signedIn; }, 20s)) << snack().toStdString();
    // The person chose this password, so no change is asked for, unlike the temporary password in
    // the next test.
    EXPECT_FALSE(session->passwordMustChange());
}

TEST_F(DevServiceProcessTest, WithMailOffTheTemporaryPasswordMustBeChanged)
{
    DevServiceProcess process({QStringLiteral("--mail"), QStringLiteral("off")});
    const QString baseUrl = process.baseUrl();
    ASSERT_FALSE(baseUrl.isEmpty());
    start(baseUrl);
    signUpThroughPage(process);

    const qsizetype before = process.lineCount();
    type(QStringLiteral("desktop-login-email"), kDevServiceProcessEmail);
    click(QStringLiteral("desktop-forgot-password"));
    ASSERT_TRUE(settle());
    // With mail off there is no code to type, so the page stays on the login form and shows its
    // notice there.
    EXPECT_FALSE(page->isResetConfirmation());
    EXPECT_EQ(page->infoMessage(), DesktopAuthPage::adminResetMessage);
    EXPECT_TRUE(isShown(QStringLiteral("desktop-reset-success")));
    const QString temporary = process.valueAfter(QStringLiteral("temporary password for"), kDevServiceProcessEmail, before);
    ASSERT_FALSE(temporary.isEmpty());
    addSecret(temporary);

    signInThroughPage(temporary);
    ASSERT_TRUE(waitUntil([this] { return session->status() == SessionStatus::signedIn; }, 20s)) << snack().toStdString();
    // The temporary password does open the account, but the session carries the demand to change
    // it.
    EXPECT_TRUE(session->passwordMustChange());
}

TEST_F(DevServiceProcessTest, AddressesPastTheMailLimitRetentionAndTheReportPlatform)
{
    DevServiceProcess process({});
    const QString baseUrl = process.baseUrl();
    ASSERT_FALSE(baseUrl.isEmpty());
    start(baseUrl);

    // 254 characters is the longest address mail can carry.
    const QString domain = QStringLiteral("@school.kr");
    // The domain has 10 characters, so 254 is reached with 244 letters and is accepted, while 255
    // takes 245 letters and is refused.
    for (const auto &[length, refused] : {std::pair{254, false}, std::pair{255, true}}) {
        SCOPED_TRACE(length);
        const QString email = QString(length - domain.size(), QLatin1Char('a')) + domain;
        try {
            runCoro(client->startSignup(email));
            // Reached only when the request did not throw, so the longer address fails the test
            // here if the service takes it.
            EXPECT_FALSE(refused);
        } catch (const ApiException &error) {
            EXPECT_TRUE(refused);
            EXPECT_EQ(error.statusCode(), 422);
            EXPECT_EQ(error.code(), QStringLiteral("validation_error"));
        }
    }

    signUpThroughPage(process);
    signInThroughPage(kDevServiceProcessPassword);
    ASSERT_TRUE(waitUntil([this] { return session->status() == SessionStatus::signedIn; }, 20s)) << snack().toStdString();
    ASSERT_TRUE(session->scope() && session->scope()->appConfig());
    EXPECT_EQ(session->scope()->appConfig()->value(QStringLiteral("retention.audio_purge")), Json("next_feb_end"));

    // A report names the platform the program runs on, as the program's entry attaches it.
    EXPECT_EQ(runningPlatformName(), QStringLiteral("linux"));
    // Declared before the reporter built on it, so it is destroyed after it.
    VirtualClock reporterClock;
    ErrorReporter reporter(reporterClock);
    reporter.attach(client.get(), QStringLiteral("1.0.0+1"), runningPlatformName());
    destroyPage();
    auto *report = new ReportProblemPage(*client, &reporter, window.get());
    report->resize(window->size());
    report->show();
    report->findChild<QPlainTextEdit *>(QStringLiteral("report-message"))->setPlainText(QStringLiteral("멈춰요"));
    QTest::mouseClick(report->findChild<QPushButton *>(QStringLiteral("report-send")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return report->reportId().has_value(); }, 20s));
    const QString id = *report->reportId();
    // The line comes from another process and may arrive after the page has its id, so it is
    // waited for. The stricter check below needs no wait, as the line is there by then.
    ASSERT_TRUE(waitUntil([&] { return process.hasLineStartingWith(QStringLiteral("problem report ") + id); }));
    EXPECT_TRUE(process.hasLineStartingWith(QStringLiteral("problem report %1 from linux ").arg(id)));
}
