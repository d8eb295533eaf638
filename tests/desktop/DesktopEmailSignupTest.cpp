#include "AuthPageFixture.h"

#include "desktop/DesktopEmailSignup.h"
#include "support/CoroTest.h"
#include "ui/KoreanWordText.h"

#include <QLabel>
#include <QTest>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;
using fake::FakeRequest;
using fake::FakeResponse;

namespace {

const QString kStart = QStringLiteral("/auth/signup/start");
const QString kVerify = QStringLiteral("/auth/signup/verify");
const QString kSubmit = QStringLiteral("desktop-email-signup-submit");

class DesktopEmailSignupTest : public AuthPageFixture {
protected:
    void SetUp() override
    {
        AuthPageFixture::SetUp();
        start();
    }

    void openSignup(const QString &email = QString())
    {
        type(QStringLiteral("desktop-login-email"), email);
        click(QStringLiteral("desktop-email-signup"));
        ASSERT_NE(page->signupForm(), nullptr);
        ASSERT_TRUE(isShown(QStringLiteral("desktop-signup-email")));
    }

    DesktopEmailSignup *form() const { return page->signupForm(); }

    QString cooldownText() const
    {
        const auto *text = window->findChild<QLabel *>(QStringLiteral("desktop-signup-cooldown"));
        return text && text->isVisible() ? text->text() : QString();
    }

    // Sends the code for the address (the service accepts) and waits for step 2.
    void reachStepTwo(const QString &email)
    {
        service.onJson("POST", kStart, 200, Json{{"status", "sent"}});
        openSignup(email);
        click(kSubmit);
        ASSERT_TRUE(settle());
        ASSERT_TRUE(form()->isCodeSent());
    }
};

} // namespace

TEST_F(DesktopEmailSignupTest, StartsWithTheTrimmedSignInEmailAndStepOne)
{
    openSignup(QStringLiteral("  t@school.kr "));
    EXPECT_EQ(field(QStringLiteral("desktop-signup-email"))->text(), QStringLiteral("t@school.kr"));
    EXPECT_FALSE(isShown(QStringLiteral("desktop-login-email")));
    EXPECT_FALSE(isShown(QStringLiteral("desktop-signup-code")));
    EXPECT_EQ(button(kSubmit)->text(), QStringLiteral("인증 코드 받기"));
    EXPECT_NE(buttonWithText(QStringLiteral("로그인으로 돌아가기")), nullptr);
    saveSettledScreen(window.get(), QStringLiteral("sign-up-step1"));
}

TEST_F(DesktopEmailSignupTest, EmailRuleRefusesAddressesWithoutAUsableAtSign)
{
    service.onJson("POST", kStart, 200, Json{{"status", "sent"}});
    openSignup();
    for (const QString &email : {QStringLiteral("@a"), QStringLiteral("a@"), QStringLiteral("a"), QStringLiteral(" @ ")}) {
        SCOPED_TRACE(email.toStdString());
        type(QStringLiteral("desktop-signup-email"), email);
        click(kSubmit);
        EXPECT_EQ(errorUnder(QStringLiteral("desktop-signup-email")), QStringLiteral("올바른 이메일을 입력해 주세요."));
        // An edit clears the message.
        QTest::keyClick(field(QStringLiteral("desktop-signup-email")), Qt::Key_X);
        EXPECT_EQ(errorUnder(QStringLiteral("desktop-signup-email")), QString());
    }
    EXPECT_TRUE(service.requestsTo(kStart).isEmpty());

    // Enter in the e-mail field asks for the code with the trimmed address.
    type(QStringLiteral("desktop-signup-email"), QStringLiteral(" t@school.kr  "));
    pressEnter(QStringLiteral("desktop-signup-email"));
    ASSERT_TRUE(settle());
    ASSERT_EQ(service.requestsTo(kStart).size(), 1);
    EXPECT_EQ(lastBody(kStart), (Json{{"email", "t@school.kr"}}));
}

TEST_F(DesktopEmailSignupTest, SentCodeLocksTheEmailAndCountsDownTheResend)
{
    reachStepTwo(QStringLiteral("t@school.kr"));
    EXPECT_FALSE(field(QStringLiteral("desktop-signup-email"))->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), field(QStringLiteral("desktop-signup-code")));
    EXPECT_EQ(button(kSubmit)->text(), QStringLiteral("가입하기"));
    EXPECT_TRUE(button(kSubmit)->isEnabled());
    QPushButton *resend = button(QStringLiteral("desktop-signup-resend"));
    EXPECT_EQ(resend->text(), QStringLiteral("코드 다시 받기"));
    EXPECT_EQ(cooldownText(), QStringLiteral("10초 후"));
    EXPECT_FALSE(resend->isEnabled());
    saveSettledScreen(window.get(), QStringLiteral("sign-up-step2"));
    for (int left = 9; left >= 1; --left) {
        clock.advance(1s);
        EXPECT_EQ(cooldownText(), QString::number(left) + QStringLiteral("초 후"));
        EXPECT_FALSE(resend->isEnabled());
    }
    clock.advance(1s);
    EXPECT_EQ(cooldownText(), QString());
    EXPECT_TRUE(resend->isEnabled());

    // A resend restarts the cooldown.
    click(resend);
    ASSERT_TRUE(settle());
    EXPECT_EQ(service.requestsTo(kStart).size(), 2);
    EXPECT_EQ(cooldownText(), QStringLiteral("10초 후"));
}

TEST_F(DesktopEmailSignupTest, RateLimitedFirstRequestKeepsStepOneAndWaitsTenSeconds)
{
    service.onJson("POST", kStart, 429, failureBody("too_many_requests", "잠시 후 다시 요청해 주세요."));
    openSignup(QStringLiteral("t@school.kr"));
    click(kSubmit);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(form()->isCodeSent());
    EXPECT_TRUE(isShown(QStringLiteral("desktop-signup-email")));
    EXPECT_FALSE(isShown(QStringLiteral("desktop-signup-code")));
    EXPECT_FALSE(snack().isEmpty());
    EXPECT_TRUE(snackHasRetry());
    EXPECT_FALSE(button(kSubmit)->isEnabled());
    EXPECT_EQ(button(kSubmit)->text(), QStringLiteral("인증 코드 받기"));

    // "다시 시도" does nothing until the cooldown is over.
    pressRetry();
    EXPECT_EQ(service.requestsTo(kStart).size(), 1);
    clock.advance(9s);
    EXPECT_FALSE(button(kSubmit)->isEnabled());
    clock.advance(1s);
    EXPECT_TRUE(button(kSubmit)->isEnabled());
}

TEST_F(DesktopEmailSignupTest, ClosedSignUpOffersNoRetry)
{
    struct Case {
        int status;
        const char *code;
        bool retry;
    };
    for (const Case &c : {Case{403, "signup_closed", false}, Case{404, "not_found", false},
                          Case{503, "mailer_not_configured", true}}) {
        SCOPED_TRACE(c.status);
        replacePage();
        dismissSnack();
        service.onJson("POST", kStart, c.status, failureBody(c.code, "closed"));
        openSignup(QStringLiteral("t@school.kr"));
        click(kSubmit);
        ASSERT_TRUE(settle());
        EXPECT_EQ(snack(), QStringLiteral("지금은 가입을 받지 않아요."));
        EXPECT_EQ(snackHasRetry(), c.retry);
        EXPECT_TRUE(button(kSubmit)->isEnabled());
    }
}

TEST_F(DesktopEmailSignupTest, CodeFieldTakesSixDigitsOnly)
{
    reachStepTwo(QStringLiteral("t@school.kr"));
    type(QStringLiteral("desktop-signup-code"), QStringLiteral("12a3b4567"));
    EXPECT_EQ(field(QStringLiteral("desktop-signup-code"))->text(), QStringLiteral("123456"));
    // Enter moves on: code → password → confirmation.
    pressEnter(QStringLiteral("desktop-signup-code"));
    EXPECT_EQ(QApplication::focusWidget(), field(QStringLiteral("desktop-signup-password")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), field(QStringLiteral("desktop-signup-confirmation")));
}

TEST_F(DesktopEmailSignupTest, VerificationShowsAllThreeMessagesTogether)
{
    reachStepTwo(QStringLiteral("t@school.kr"));
    type(QStringLiteral("desktop-signup-code"), QString());
    type(QStringLiteral("desktop-signup-password"), QStringLiteral("s3cr3"));
    type(QStringLiteral("desktop-signup-confirmation"), QStringLiteral("s3cr3t-other"));
    click(kSubmit);
    EXPECT_EQ(errorUnder(QStringLiteral("desktop-signup-code")), QStringLiteral("인증 코드 6자리를 입력해 주세요."));
    EXPECT_EQ(errorUnder(QStringLiteral("desktop-signup-password")), QStringLiteral("비밀번호는 8자 이상으로 정해 주세요."));
    EXPECT_EQ(errorUnder(QStringLiteral("desktop-signup-confirmation")), QStringLiteral("비밀번호가 서로 같지 않아요."));
    EXPECT_TRUE(service.requestsTo(kVerify).isEmpty());
    saveSettledScreen(window.get(), QStringLiteral("sign-up-errors"));

    // A five-digit code is refused as well; each edit clears its own message.
    type(QStringLiteral("desktop-signup-code"), QStringLiteral("12345"));
    EXPECT_EQ(errorUnder(QStringLiteral("desktop-signup-code")), QString());
    EXPECT_FALSE(errorUnder(QStringLiteral("desktop-signup-password")).isEmpty());
    click(kSubmit);
    EXPECT_EQ(errorUnder(QStringLiteral("desktop-signup-code")), QStringLiteral("인증 코드 6자리를 입력해 주세요."));
    EXPECT_TRUE(service.requestsTo(kVerify).isEmpty());
}

TEST_F(DesktopEmailSignupTest, RefusedSignUpKeepsStepTwoAndItsFields)
{
    reachStepTwo(QStringLiteral("t@school.kr"));
    service.onJson("POST", kVerify, 400, failureBody("invalid_code", "wrong"));
    type(QStringLiteral("desktop-signup-code"), QStringLiteral("123456"));
    type(QStringLiteral("desktop-signup-password"), QStringLiteral("pass-s3cr3t"));
    type(QStringLiteral("desktop-signup-confirmation"), QStringLiteral("pass-s3cr3t"));
    pressEnter(QStringLiteral("desktop-signup-confirmation"));
    EXPECT_EQ(button(kSubmit)->text(), QStringLiteral("처리 중…"));
    EXPECT_FALSE(buttonWithText(QStringLiteral("로그인으로 돌아가기"))->isEnabled());
    ASSERT_TRUE(settle());
    ASSERT_EQ(service.requestsTo(kVerify).size(), 1);
    EXPECT_EQ(lastBody(kVerify), (Json{{"email", "t@school.kr"}, {"code", "123456"}, {"password", "pass-s3cr3t"}}));
    EXPECT_EQ(snack(), QStringLiteral("인증 코드가 올바르지 않아요."));
    EXPECT_FALSE(snackHasRetry());
    EXPECT_TRUE(form()->isCodeSent());
    EXPECT_EQ(field(QStringLiteral("desktop-signup-code"))->text(), QStringLiteral("123456"));
    EXPECT_EQ(field(QStringLiteral("desktop-signup-password"))->text(), QStringLiteral("pass-s3cr3t"));
    EXPECT_TRUE(button(kSubmit)->isEnabled());
    EXPECT_TRUE(buttonWithText(QStringLiteral("로그인으로 돌아가기"))->isEnabled());
    EXPECT_EQ(session->status(), SessionStatus::signedOut);
}

TEST_F(DesktopEmailSignupTest, BackToSignInHandsOverTheTrimmedEmail)
{
    struct Case {
        const char *name;
        QString changedTo; // empty: left as it came
        QString expected;
    };
    for (const Case &c : {Case{"unchanged", QString(), QStringLiteral("t@school.kr")},
                          Case{"changed here", QStringLiteral("  other@school.kr "), QStringLiteral("other@school.kr")}}) {
        SCOPED_TRACE(c.name);
        replacePage();
        openSignup(QStringLiteral(" t@school.kr"));
        if (!c.changedTo.isEmpty())
            type(QStringLiteral("desktop-signup-email"), c.changedTo);
        click(buttonWithText(QStringLiteral("로그인으로 돌아가기")));
        ASSERT_TRUE(waitUntil([this] { return page->signupForm() == nullptr; }));
        EXPECT_FALSE(page->isSignupMode());
        EXPECT_TRUE(isShown(QStringLiteral("desktop-login-email")));
        EXPECT_EQ(field(QStringLiteral("desktop-login-email"))->text(), c.expected);
    }
}

TEST_F(DesktopEmailSignupTest, LeavingDuringTheCooldownStopsItsTimer)
{
    reachStepTwo(QStringLiteral("t@school.kr"));
    EXPECT_GT(clock.activeTimerCount(), 0);
    const int running = clock.activeTimerCount();
    click(buttonWithText(QStringLiteral("로그인으로 돌아가기")));
    ASSERT_TRUE(waitUntil([this] { return page->signupForm() == nullptr; }));
    QTest::qWait(10);
    EXPECT_LT(clock.activeTimerCount(), running);
    clock.advance(11s);
}
