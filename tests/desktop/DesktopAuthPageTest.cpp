/*
 * Works the desktop sign-in page through its real fields and buttons, and compares what it shows
 * with the requests that reach a fake local service. A test scripts the answer for a path, types
 * and clicks, then calls settle() so that the page is done before messages and requests are read.
 * The page moves between sign-in, reset confirmation and sign-up; the first two share the password
 * field, so what carries over from one form to the next is checked too. Broken sign-in field rules
 * are shown under the fields, while reset checks and failed requests appear in the snack bar, with
 * a retry where the tests ask for one.
 */
#include "AuthPageFixture.h"
#include "SessionFixture.h"

#include "api/SecretLogGuard.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "desktop/DesktopEmailSignup.h"
#include "support/CoroTest.h"
#include "ui/BrandMark.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QScrollArea>
#include <QTcpServer>
#include <QTest>

using namespace norvash;
using namespace norvash::test;
using fake::FakeRequest;
using fake::FakeResponse;

namespace {

// The same constants script the routes and look up the requests, so a check cannot end up reading
// a different path from the one that was answered.
const QString kLogin = QStringLiteral("/auth/login");
const QString kResetRequest = QStringLiteral("/auth/password-reset/request");
const QString kResetConfirm = QStringLiteral("/auth/password-reset/confirm");
const QString kCannotConnect = QStringLiteral("서버에 연결할 수 없어요. 인터넷 연결을 확인해 주세요.");
const QString kWrongCredentials = QStringLiteral("이메일 또는 비밀번호가 맞지 않아요.");

// Counts captured log lines that contain the text; a line containing it twice still counts once.
// Lines from earlier steps are included, so callers take the count before they act and compare the
// difference.
int countLines(const QString &text)
{
    int count = 0;
    for (const QString &line : capturedLines())
        if (line.contains(text))
            ++count;
    return count;
}

class DesktopAuthPageTest : public AuthPageFixture {
protected:
    void SetUp() override
    {
        AuthPageFixture::SetUp();
        // Unless a test scripts this path again, sign-ins that reach the service are refused. A
        // test that sees the wrong-credentials message therefore knows its request was sent and
        // answered.
        service.onJson("POST", kLogin, 401, failureBody("invalid_credentials", "이메일 또는 비밀번호가 맞지 않아요."));
        start();
    }

    // Signs in from the keyboard's point of view: types both fields and clicks.
    void signIn(const QString &email, const QString &password)
    {
        // Returns as soon as the click is delivered, with the request still running. Callers
        // either look at the busy state right away or call settle() before reading the result.
        type(QStringLiteral("desktop-login-email"), email);
        type(QStringLiteral("desktop-login-password"), password);
        click(QStringLiteral("desktop-login-submit"));
    }

    // Opens reset confirmation through a scripted "email" delivery.
    void openResetConfirmation(const QString &email)
    {
        service.onJson("POST", kResetRequest, 200, Json{{"delivery", "email"}});
        type(QStringLiteral("desktop-login-email"), email);
        click(QStringLiteral("desktop-forgot-password"));
        // A failed ASSERT ends only this helper, so the calling test goes on to its own checks.
        ASSERT_TRUE(settle());
        ASSERT_TRUE(page->isResetConfirmation());
    }
};

} // namespace

// Covers the first look of the page: the size and place of the card, its texts, what must stay
// hidden, and the keyboard order.
TEST_F(DesktopAuthPageTest, SignInCardShowsBrandTitleFieldsAndLinks)
{
    auto *card = window->findChild<QWidget *>(QStringLiteral("desktop-auth-card"));
    ASSERT_NE(card, nullptr);
    EXPECT_LE(card->width(), 420);
    EXPECT_GE(card->width(), 400);
    // Centred across the window.
    const QPoint cardCentre = card->mapTo(window.get(), card->rect().center());
    // Halving whole pixels can put two exact centres a pixel apart, so the comparison allows two.
    EXPECT_NEAR(cardCentre.x(), window->width() / 2, 2);
    EXPECT_NEAR(cardCentre.y(), window->height() / 2, 2);

    auto *mark = window->findChild<BrandMark *>();
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->markSize(), 64);
    auto *title = window->findChild<KoreanWordText *>(QStringLiteral("desktop-auth-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("노르바시"));
    // The expected style is asked of the theme for this same widget, so the check holds at
    // whatever font size is in force.
    EXPECT_EQ(title->effectiveStyle(), appText(title).pageTitle());

    EXPECT_TRUE(isShown(QStringLiteral("desktop-auth-scroll")));
    EXPECT_EQ(window->findChild<KoreanWordText *>(QStringLiteral("desktop-login-email-label"))->text(),
              QStringLiteral("이메일"));
    EXPECT_EQ(window->findChild<KoreanWordText *>(QStringLiteral("desktop-login-password-label"))->text(),
              QStringLiteral("비밀번호"));
    EXPECT_EQ(field(QStringLiteral("desktop-login-password"))->echoMode(), QLineEdit::Password);
    EXPECT_EQ(button(QStringLiteral("desktop-login-submit"))->text(), QStringLiteral("로그인"));
    EXPECT_EQ(button(QStringLiteral("desktop-email-signup"))->text(), QStringLiteral("처음이세요? 가입하기"));
    EXPECT_EQ(button(QStringLiteral("desktop-forgot-password"))->text(), QStringLiteral("비밀번호를 잊으셨나요?"));
    // The reset code, the repeated password and the notice belong to the reset flow and may not be
    // seen on a fresh sign-in card.
    EXPECT_FALSE(isShown(QStringLiteral("desktop-reset-token")));
    EXPECT_FALSE(isShown(QStringLiteral("desktop-reset-confirmation")));
    EXPECT_FALSE(isShown(QStringLiteral("desktop-reset-success")));
    saveSettledScreen(window.get(), QStringLiteral("sign-in"));

    // Tab walks the visible order.
    field(QStringLiteral("desktop-login-email"))->setFocus();
    // Each Tab goes to whichever widget has the focus at that moment, so one wrong step also shows
    // in the checks that follow it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), field(QStringLiteral("desktop-login-password")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), button(QStringLiteral("desktop-login-submit")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), button(QStringLiteral("desktop-email-signup")));
}

// Each row gives what is typed, the message expected under each field, and the e-mail that should
// reach the service. Both fields are judged in one submit, so a row can expect two messages.
TEST_F(DesktopAuthPageTest, SignInFieldRulesDecideWhatIsSent)
{
    struct Case {
        const char *name;
        QString email;
        QString password;
        QString emailError;
        QString passwordError;
        std::optional<QString> sentEmail; // none: nothing is sent
    };
    const QString badEmail = QStringLiteral("올바른 이메일을 입력해 주세요.");
    const QString shortPassword = QStringLiteral("비밀번호를 8자 이상 입력해 주세요.");
    const QString password = QStringLiteral("pass-s3cr3t");
    // The limits are met from both sides. "s3cr3tX" has seven characters and is refused, while
    // eight blanks pass, because the password is counted without trimming. "a@" passes as an
    // e-mail, since nothing is required around the at sign.
    const QList<Case> cases = {
        {"only an at sign is required", QStringLiteral("a@"), password, {}, {}, QStringLiteral("a@")},
        {"no at sign", QStringLiteral("abc"), password, badEmail, {}, std::nullopt},
        {"seven characters", QStringLiteral("t@school.kr"), QStringLiteral("s3cr3tX"), {}, shortPassword, std::nullopt},
        {"both wrong at once", QStringLiteral("abc"), QStringLiteral("s3cr3t"), badEmail, shortPassword, std::nullopt},
        {"eight blanks", QStringLiteral("t@school.kr"), QStringLiteral("        "), {}, {}, QStringLiteral("t@school.kr")},
        {"blanks around the e-mail", QStringLiteral("  t@school.kr \t"), password, {}, {}, QStringLiteral("t@school.kr")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Requests and messages left from the row before would be mistaken for this row's result,
        // so both are cleared first.
        service.clearRequests();
        dismissSnack();
        signIn(c.email, c.password);
        ASSERT_TRUE(settle());
        EXPECT_EQ(errorUnder(QStringLiteral("desktop-login-email")), c.emailError);
        EXPECT_EQ(errorUnder(QStringLiteral("desktop-login-password")), c.passwordError);
        const auto requests = service.requestsTo(kLogin);
        // When a field rule fails, the form stops before the network: no request goes out and the
        // snack bar stays empty, as the message is already under the field.
        if (!c.sentEmail) {
            EXPECT_TRUE(requests.isEmpty());
            EXPECT_EQ(snack(), QString());
            continue;
        }
        ASSERT_EQ(requests.size(), 1);
        const Json body = requests.first().json();
        EXPECT_EQ(QString::fromStdString(body["email"].get<std::string>()), *c.sentEmail);
        // The password goes out exactly as typed.
        EXPECT_EQ(QString::fromStdString(body["password"].get<std::string>()), c.password);
        EXPECT_EQ(snack(), kWrongCredentials);
    }
}

TEST_F(DesktopAuthPageTest, EnterSignsInOnlyFromThePasswordField)
{
    type(QStringLiteral("desktop-login-email"), QStringLiteral("t@school.kr"));
    type(QStringLiteral("desktop-login-password"), QStringLiteral("pass-s3cr3t"));
    pressEnter(QStringLiteral("desktop-login-email"));
    // A request sent by mistake would need a moment to arrive, so the test waits before it
    // concludes that there is none.
    QTest::qWait(50);
    EXPECT_TRUE(service.requestsTo(kLogin).isEmpty());
    EXPECT_FALSE(page->isBusy());

    pressEnter(QStringLiteral("desktop-login-password"));
    // The page turns busy within the key press itself, so this is read without waiting for an
    // answer.
    EXPECT_TRUE(page->isBusy());
    ASSERT_TRUE(settle());
    EXPECT_EQ(service.requestsTo(kLogin).size(), 1);
}

// Each row runs against its own kind of failure on a freshly started page. Besides the message, it
// checks that the failure is logged once, that the session stays signed out and that the typed
// text survives for another try.
TEST_F(DesktopAuthPageTest, FailedSignInsShowTheirMessageWithRetryAndKeepTheFields)
{
    struct Case {
        const char *name;
        std::function<void()> script; // null: nothing listens at the address
        QString message;
    };
    const QList<Case> cases = {
        {"no connection", nullptr, kCannotConnect},
        {"refused", [this] {
             // The service's text differs from the expected message on purpose of the check: for
             // this error code the page shows its own wording.
             service.onJson("POST", kLogin, 401, failureBody("invalid_credentials", "맞지 않아요."));
         }, kWrongCredentials},
        {"server error with a request id", [this] {
             service.on("POST", kLogin, [](const FakeRequest &) {
                 // The request id is shown in short form: of "abcdef1234" the first eight
                 // characters are kept and put in capitals, giving ABCDEF12. The service's own
                 // text, "server", does not appear.
                 return FakeResponse::json(500, failureBody("internal_error", "server"))
                     .withHeader("X-Request-ID", "abcdef1234");
             });
         }, QStringLiteral("서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요.\n오류 번호: ABCDEF12")},
    };
    // Listening for a moment obtains a free port, and closing it again leaves an address where no
    // one answers.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString unreachable = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is taken down and started again by hand, because the address is fixed at the
        // start. TearDown therefore has to cope with being run more than once in a test, as
        // GoogleTest calls it again at the end.
        TearDown();
        service.clearRoutes();
        service.clearRequests();
        // The clock has to be in place before start() makes the new window, so that the snack bar
        // made with it runs on the test's time.
        SnackBarHost::setDefaultClock(&clock);
        if (c.script)
            c.script();
        start(c.script ? QString() : unreachable);
        // Taken after the restart and before the sign-in, so the difference counted below comes
        // from this one attempt.
        const int logged = countLines(QStringLiteral("Desktop authentication failed: "));

        signIn(QStringLiteral(" t@school.kr"), QStringLiteral("pass-s3cr3t"));
        ASSERT_TRUE(settle());
        EXPECT_EQ(snack(), c.message);
        EXPECT_TRUE(snackHasRetry());
        EXPECT_EQ(countLines(QStringLiteral("Desktop authentication failed: ")), logged + 1);
        EXPECT_EQ(session->status(), SessionStatus::signedOut);
        // The leading blank is still there: trimming applies to what is sent and not to what the
        // user sees in the field.
        EXPECT_EQ(field(QStringLiteral("desktop-login-email"))->text(), QStringLiteral(" t@school.kr"));
        EXPECT_EQ(field(QStringLiteral("desktop-login-password"))->text(), QStringLiteral("pass-s3cr3t"));
        EXPECT_TRUE(button(QStringLiteral("desktop-login-submit"))->isEnabled());

        // "다시 시도" signs in again.
        if (c.script) {
            // With no service at the address there would be no requests to count, so only the
            // scripted rows try again. The total of two is the first attempt plus this one.
            pressRetry();
            ASSERT_TRUE(settle());
            EXPECT_EQ(service.requestsTo(kLogin).size(), 2);
        }
    }
}

// The service accepts the sign-in, but the tokens cannot be kept on this computer. The page then
// has to end signed out, with nothing left behind locally or open at the service.
TEST_F(DesktopAuthPageTest, WithoutAWorkingSecretStoreASignInIsUndoneAndSaysWhy)
{
    const QString user = QStringLiteral("teacher-1");
    service.onJson("POST", kLogin, 200,
                   Json{{"access_token", accessTokenFor(user).toStdString()},
                        {"refresh_token", "refresh-s3cr3t"},
                        {"user", Json{{"id", user.toStdString()}, {"email", "t@school.kr"}, {"display_name", "담임"}, {"password_must_change", false}}}});
    // These are answers for the requests of an account that gets in. They are scripted up front
    // because the second attempt in this test goes all the way through.
    service.onJson("GET", QStringLiteral("/config"), 200, Json{{"config", Json::object()}});
    service.onJson("GET", QStringLiteral("/formats"), 200, Json::array());
    service.onJson("GET", QStringLiteral("/me"), 200,
                   Json{{"email", "t@school.kr"}, {"display_name", "담임"}, {"school_name", "한빛초"},
                        {"password_must_change", false}, {"has_mobile_device", false}});
    service.onJson("GET", QStringLiteral("/catalog/config"), 200,
                   Json{{"taxonomy", Json::object()}, {"risk", Json::object()}, {"errors", Json::array()}});
    service.onJson("POST", QStringLiteral("/sync"), 200, Json{{"changes", Json::object()}, {"server_time", "2026-03-02T00:00:00Z"}});
    service.on("POST", QStringLiteral("/auth/logout"), [](const FakeRequest &) { return FakeResponse::empty(204); });
    // Only writing fails, so the trouble starts when the sign-in tries to save its secrets and not
    // earlier.
    store->setFailing(InMemorySecureStore::Operation::Write, true);

    signIn(QStringLiteral("t@school.kr"), QStringLiteral("pass-s3cr3t"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(snack(), QStringLiteral("이 컴퓨터의 보안 저장소를 열 수 없어 로그인하지 못했어요. "
                                      "키링(Secret Service)이 실행 중인지 확인해 주세요."));
    saveSettledScreen(window.get(), QStringLiteral("sign-in-without-secret-store"));
    EXPECT_EQ(session->status(), SessionStatus::signedOut);
    // Undoing the sign-in includes the service's side: the refresh token it has just issued is
    // handed back in one logout request.
    const auto logouts = service.requestsTo(QStringLiteral("/auth/logout"));
    ASSERT_EQ(logouts.size(), 1);
    EXPECT_EQ(json::parse(logouts.first().body), (Json{{"refresh_token", "refresh-s3cr3t"}}));
    // The account's database may not remain either, and the check after it makes sure that no
    // secret was half stored.
    EXPECT_FALSE(QFileInfo::exists(QDir(folder.path()).filePath(AppDatabase::fileNameForUser(user))));
    EXPECT_TRUE(store->values().isEmpty());

    // Once a secret store runs, the same sign-in gets in.
    store->setFailing(InMemorySecureStore::Operation::Write, false);
    dismissSnack();
    // The failed attempt kept both fields filled, so a click is enough to send the same sign-in
    // again.
    click(QStringLiteral("desktop-login-submit"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(session->status(), SessionStatus::signedIn);
    // The database missing after the failed attempt is there now, which shows that the earlier
    // check looked for the right file.
    EXPECT_TRUE(QFileInfo::exists(QDir(folder.path()).filePath(AppDatabase::fileNameForUser(user))));
}

TEST_F(DesktopAuthPageTest, BusyDisablesEveryButtonAndDoubleClicksSendOneRequest)
{
    service.on("POST", kLogin, [](const FakeRequest &) {
        FakeResponse answer = FakeResponse::json(401, failureBody("invalid_credentials", "no"));
        // The delayed answer holds the request open while the extra clicks, the busy look and the
        // screenshot are dealt with.
        answer.delayMs = 300;
        return answer;
    });
    type(QStringLiteral("desktop-login-email"), QStringLiteral("t@school.kr"));
    type(QStringLiteral("desktop-login-password"), QStringLiteral("pass-s3cr3t"));
    // A double click and one more click make several attempts to submit. Only the first finds the
    // page idle, so a single request may arrive.
    QTest::mouseDClick(button(QStringLiteral("desktop-login-submit")), Qt::LeftButton);
    click(QStringLiteral("desktop-login-submit"));
    EXPECT_TRUE(page->isBusy());
    EXPECT_EQ(button(QStringLiteral("desktop-login-submit"))->text(), QStringLiteral("처리 중…"));
    // The links are locked together with the submit button, so the form cannot be changed under a
    // running request.
    for (const char *key : {"desktop-login-submit", "desktop-email-signup", "desktop-forgot-password"})
        EXPECT_FALSE(button(QString::fromLatin1(key))->isEnabled()) << key;
    saveSettledScreen(window.get(), QStringLiteral("sign-in-busy"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(service.requestsTo(kLogin).size(), 1);
    EXPECT_EQ(button(QStringLiteral("desktop-login-submit"))->text(), QStringLiteral("로그인"));
}

// For each request the page can start here, the page is destroyed between the request and its
// answer. The late failure then has no page to speak for, and no message may appear in the window
// that is still there.
TEST_F(DesktopAuthPageTest, AnswersAfterThePageIsGoneShowNothing)
{
    struct Case {
        const char *name;
        QString path;
        std::function<void()> act;
    };
    const QList<Case> cases = {
        {"sign-in", kLogin, [this] {
             type(QStringLiteral("desktop-login-email"), QStringLiteral("t@school.kr"));
             type(QStringLiteral("desktop-login-password"), QStringLiteral("pass-s3cr3t"));
             click(QStringLiteral("desktop-login-submit"));
         }},
        {"reset request", kResetRequest, [this] {
             type(QStringLiteral("desktop-login-email"), QStringLiteral("t@school.kr"));
             click(QStringLiteral("desktop-forgot-password"));
         }},
        {"sign-up code", QStringLiteral("/auth/signup/start"), [this] {
             // The e-mail typed at sign-in is taken over by the sign-up form, so the code can be
             // requested without typing it again.
             type(QStringLiteral("desktop-login-email"), QStringLiteral("t@school.kr"));
             click(QStringLiteral("desktop-email-signup"));
             click(QStringLiteral("desktop-email-signup-submit"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The row before destroyed its page, and each row needs a live one to act on.
        replacePage();
        service.clearRequests();
        service.on("POST", c.path, [](const FakeRequest &) {
            FakeResponse answer = FakeResponse::json(500, failureBody("internal_error", "late"));
            // The delay leaves time to destroy the page after the request has arrived and before
            // the answer goes out.
            answer.delayMs = 150;
            return answer;
        });
        c.act();
        // The request has to be at the service before the page goes. Destroyed earlier, the page
        // might never have sent it, and the test would prove nothing about late answers.
        ASSERT_TRUE(waitUntil([&] { return service.requestsTo(c.path).size() == 1; }));
        destroyPage();
        // Waiting 400 ms outlasts the answer's delay of 150 ms, so by the check below the answer
        // has had time to come in.
        QTest::qWait(400);
        EXPECT_EQ(snack(), QString());
    }
}

TEST_F(DesktopAuthPageTest, OvertakenSignInOnlyClearsBusy)
{
    service.on("POST", kLogin, [](const FakeRequest &) {
        FakeResponse answer = FakeResponse::json(401, failureBody("invalid_credentials", "no"));
        // The answer has to be still on its way when the loss of authentication comes in.
        answer.delayMs = 200;
        return answer;
    });
    const int logged = countLines(QStringLiteral("Desktop authentication failed: "));
    signIn(QStringLiteral("t@school.kr"), QStringLiteral("pass-s3cr3t"));
    ASSERT_TRUE(page->isBusy());
    // A loss of authentication is a newer transition that overtakes the sign-in.
    client->onAuthenticationLost();
    ASSERT_TRUE(settle());
    // The refusal now belongs to an attempt that no longer counts, so it is neither shown nor
    // logged, and no second request follows. All that remains of it is the end of the busy state,
    // which settle() has waited for.
    EXPECT_EQ(snack(), QString());
    EXPECT_EQ(countLines(QStringLiteral("Desktop authentication failed: ")), logged);
    EXPECT_EQ(service.requestsTo(kLogin).size(), 1);
}

TEST_F(DesktopAuthPageTest, ResetNeedsAnAccountEmail)
{
    // Nothing, only blanks, and a text without an at sign are treated alike: each is refused with
    // the same message.
    for (const QString &email : {QString(), QStringLiteral("   "), QStringLiteral("teacher")}) {
        SCOPED_TRACE(email.toStdString());
        // With the last message still up, the check below could be satisfied by the row before.
        dismissSnack();
        type(QStringLiteral("desktop-login-email"), email);
        click(QStringLiteral("desktop-forgot-password"));
        // Read without settle(), because the refusal is made on the page itself and is there when
        // the click returns.
        EXPECT_EQ(snack(), QStringLiteral("계정 이메일을 입력해 주세요."));
        EXPECT_TRUE(snackHasRetry());
        EXPECT_FALSE(page->isResetConfirmation());
    }
    EXPECT_TRUE(service.requestsTo(kResetRequest).isEmpty());
}

TEST_F(DesktopAuthPageTest, AdminDeliveryShowsTheGreenNoticeAndNoCodeFields)
{
    // With the "admin" delivery no code is mailed, so the page stays on sign-in and explains this
    // instead of asking for a code.
    service.onJson("POST", kResetRequest, 200, Json{{"delivery", "admin"}});
    type(QStringLiteral("desktop-login-email"), QStringLiteral(" t@school.kr "));
    click(QStringLiteral("desktop-forgot-password"));
    ASSERT_TRUE(settle());
    // The e-mail was typed with a blank on each side and is trimmed before it is sent.
    EXPECT_EQ(QString::fromStdString(lastBody(kResetRequest)["email"].get<std::string>()), QStringLiteral("t@school.kr"));
    EXPECT_FALSE(page->isResetConfirmation());
    ASSERT_TRUE(isShown(QStringLiteral("desktop-reset-success")));
    auto *info = window->findChild<KoreanWordText *>(QStringLiteral("desktop-reset-success"));
    EXPECT_TRUE(info->text().startsWith(QStringLiteral("지금은 메일 발송이 꺼져 있어요. ")));
    EXPECT_EQ(info->effectiveStyle().color, 0xFF00BF40u);
    EXPECT_FALSE(isShown(QStringLiteral("desktop-reset-token")));
    EXPECT_FALSE(isShown(QStringLiteral("desktop-reset-confirmation")));
    saveSettledScreen(window.get(), QStringLiteral("sign-in-reset-admin"));

    // Switching to sign-up clears the notice.
    click(QStringLiteral("desktop-email-signup"));
    click(QStringLiteral("desktop-signup-back"));
    // The page must have dropped the notice itself and not merely hidden it, or it would come back
    // with the next update.
    EXPECT_FALSE(page->infoMessage().has_value());
    EXPECT_FALSE(isShown(QStringLiteral("desktop-reset-success")));
}

TEST_F(DesktopAuthPageTest, OtherDeliveriesOpenConfirmationWithTheSignInPasswordOffered)
{
    // Only "admin" is handled apart. A delivery of "email", an answer without the field and one
    // where it is a number all open the confirmation form, so an unexpected answer does not keep
    // the user from entering a code.
    for (const Json &answer : {Json{{"delivery", "email"}}, Json::object(), Json{{"delivery", 3}}}) {
        SCOPED_TRACE(answer.dump());
        // The round before ended on the confirmation form, while each round has to begin at
        // sign-in.
        replacePage();
        service.onJson("POST", kResetRequest, 200, answer);
        type(QStringLiteral("desktop-login-email"), QStringLiteral("t@school.kr "));
        type(QStringLiteral("desktop-login-password"), QStringLiteral("typed-s3cr3t"));
        click(QStringLiteral("desktop-forgot-password"));
        ASSERT_TRUE(settle());
        ASSERT_TRUE(page->isResetConfirmation());
        // The typed e-mail ends in a blank, but the sentence shows it trimmed.
        EXPECT_EQ(window->findChild<KoreanWordText *>(QStringLiteral("desktop-reset-sent"))->text(),
                  QStringLiteral("t@school.kr 로 재설정 안내를 보냈어요."));
        EXPECT_TRUE(isShown(QStringLiteral("desktop-reset-token")));
        EXPECT_TRUE(isShown(QStringLiteral("desktop-reset-confirmation")));
        // Both forms use the same password field. Here it is labelled as the new password, and
        // what was typed for the sign-in stays in it as a first suggestion.
        EXPECT_EQ(window->findChild<KoreanWordText *>(QStringLiteral("desktop-login-password-label"))->text(),
                  QStringLiteral("새 비밀번호"));
        EXPECT_EQ(field(QStringLiteral("desktop-login-password"))->text(), QStringLiteral("typed-s3cr3t"));
        EXPECT_EQ(button(QStringLiteral("desktop-login-submit"))->text(), QStringLiteral("비밀번호 변경"));
        EXPECT_FALSE(isShown(QStringLiteral("desktop-email-signup")));
        EXPECT_FALSE(isShown(QStringLiteral("desktop-forgot-password")));
        EXPECT_NE(buttonWithText(QStringLiteral("로그인으로 돌아가기")), nullptr);
    }
    // The loop's last page is still open on the confirmation form and is used for the way back.
    type(QStringLiteral("desktop-reset-token"), QStringLiteral("123456"));
    type(QStringLiteral("desktop-reset-confirmation"), QStringLiteral("typed-s3cr3t"));
    saveSettledScreen(window.get(), QStringLiteral("sign-in-reset-confirmation"));

    // Back to sign-in keeps everything as it is.
    click(buttonWithText(QStringLiteral("로그인으로 돌아가기")));
    EXPECT_FALSE(page->isResetConfirmation());
    EXPECT_EQ(field(QStringLiteral("desktop-login-password"))->text(), QStringLiteral("typed-s3cr3t"));
    // The reset code is kept though its field belongs to the other form, so going back by mistake
    // loses nothing.
    EXPECT_EQ(field(QStringLiteral("desktop-reset-token"))->text(), QStringLiteral("123456"));
    EXPECT_EQ(button(QStringLiteral("desktop-login-submit"))->text(), QStringLiteral("로그인"));
}

TEST_F(DesktopAuthPageTest, ResetConfirmationChecksAndRefusals)
{
    // Opened once for all rows: each refusal has to leave the page on this form, and the next row
    // relies on that.
    openResetConfirmation(QStringLiteral("t@school.kr"));
    struct Case {
        const char *name;
        QString token;
        QString password;
        QString confirmation;
        std::optional<std::pair<int, Json>> answer; // none: nothing may be sent
        QString message;
    };
    // The first three rows are stopped on the page and may send nothing; the others reach the
    // service and show how its refusals are worded. A code of blanks counts as no code, and the
    // mismatch differs only in the case of the last letter, so the comparison is exact.
    const QList<Case> cases = {
        {"no code", QStringLiteral("  "), QStringLiteral("new-s3cr3t"), QStringLiteral("new-s3cr3t"), std::nullopt,
         QStringLiteral("메일의 재설정 코드와 새 비밀번호를 입력해 주세요.")},
        {"no password", QStringLiteral("123456"), QString(), QString(), std::nullopt,
         QStringLiteral("메일의 재설정 코드와 새 비밀번호를 입력해 주세요.")},
        {"mismatch", QStringLiteral("123456"), QStringLiteral("new-s3cr3t"), QStringLiteral("new-s3cr3T"), std::nullopt,
         QStringLiteral("새 비밀번호가 서로 같지 않아요.")},
        {"unknown code", QStringLiteral("123456"), QStringLiteral("new-s3cr3t"), QStringLiteral("new-s3cr3t"),
         std::pair{400, failureBody("reset_token_invalid", "invalid")}, QStringLiteral("재설정 코드가 올바르지 않아요.")},
        {"expired code", QStringLiteral("123456"), QStringLiteral("new-s3cr3t"), QStringLiteral("new-s3cr3t"),
         std::pair{400, failureBody("reset_token_expired", "expired")},
         QStringLiteral("재설정 코드의 사용 기간이 지났어요. 안내 메일을 다시 받아 주세요.")},
        // No length rule on the page: the service judges, and its Korean text is shown.
        {"three characters", QStringLiteral("123456"), QStringLiteral("abc"), QStringLiteral("abc"),
         std::pair{422, failureBody("weak_password", "비밀번호는 8자 이상이어야 해요.")},
         QStringLiteral("비밀번호는 8자 이상이어야 해요.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        dismissSnack();
        // Rows without an answer need no route of their own, as they are expected to send nothing.
        if (c.answer)
            service.onJson("POST", kResetConfirm, c.answer->first, c.answer->second);
        type(QStringLiteral("desktop-reset-token"), c.token);
        type(QStringLiteral("desktop-login-password"), c.password);
        type(QStringLiteral("desktop-reset-confirmation"), c.confirmation);
        click(QStringLiteral("desktop-login-submit"));
        ASSERT_TRUE(settle());
        // Only the beginning is compared, so text that the page adds after the message does not
        // matter here.
        EXPECT_TRUE(snack().startsWith(c.message)) << snack().toStdString();
        EXPECT_TRUE(snackHasRetry());
        EXPECT_TRUE(page->isResetConfirmation());
        const auto sent = service.requestsTo(kResetConfirm);
        if (!c.answer) {
            EXPECT_TRUE(sent.isEmpty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1);
        // The code is sent trimmed and the new password as typed. The repeated password is only
        // for the page's own comparison and is not part of the body.
        EXPECT_EQ(sent.first().json(), (Json{{"token", text::trim(c.token).toStdString()},
                                             {"new_password", c.password.toStdString()}}));
    }
}

// Follows a reset that succeeds, from the keys that may send it to the state in which the page
// returns to sign-in.
TEST_F(DesktopAuthPageTest, SuccessfulResetEmptiesThePasswordsAndKeepsTheEmail)
{
    openResetConfirmation(QStringLiteral("t@school.kr"));
    service.on("POST", kResetConfirm, [](const FakeRequest &) { return FakeResponse::empty(204); });
    type(QStringLiteral("desktop-reset-token"), QStringLiteral(" 654321 "));
    type(QStringLiteral("desktop-login-password"), QStringLiteral("new-s3cr3t"));
    type(QStringLiteral("desktop-reset-confirmation"), QStringLiteral("new-s3cr3t"));
    // Enter in the reset code field does nothing; in the confirmation it resets.
    pressEnter(QStringLiteral("desktop-reset-token"));
    // On the sign-in form Enter in this field submits. Here the repeated password still follows
    // it, so Enter must not send anything yet.
    pressEnter(QStringLiteral("desktop-login-password"));
    QTest::qWait(50);
    EXPECT_TRUE(service.requestsTo(kResetConfirm).isEmpty());
    pressEnter(QStringLiteral("desktop-reset-confirmation"));
    ASSERT_TRUE(settle());
    ASSERT_EQ(service.requestsTo(kResetConfirm).size(), 1);
    // The code was typed with blanks around it and arrives without them.
    EXPECT_EQ(lastBody(kResetConfirm)["token"], "654321");

    EXPECT_FALSE(page->isResetConfirmation());
    EXPECT_EQ(field(QStringLiteral("desktop-login-email"))->text(), QStringLiteral("t@school.kr"));
    // The used code and both passwords are emptied, while the e-mail stays, so only the new
    // password has to be typed to sign in.
    for (const char *key : {"desktop-login-password", "desktop-reset-token", "desktop-reset-confirmation"})
        EXPECT_EQ(field(QString::fromLatin1(key))->text(), QString()) << key;
    EXPECT_EQ(window->findChild<KoreanWordText *>(QStringLiteral("desktop-reset-success"))->text(),
              QStringLiteral("비밀번호를 바꿨어요. 새 비밀번호로 로그인해 주세요."));
    EXPECT_TRUE(isShown(QStringLiteral("desktop-reset-success")));
    EXPECT_EQ(button(QStringLiteral("desktop-login-submit"))->text(), QStringLiteral("로그인"));
    // Success is told by the notice on the card alone; the snack bar stays empty.
    EXPECT_EQ(snack(), QString());
    saveSettledScreen(window.get(), QStringLiteral("sign-in-reset-done"));
}

TEST_F(DesktopAuthPageTest, FailedResetRequestOffersRetry)
{
    service.onJson("POST", kResetRequest, 500, failureBody("internal_error", "down"));
    type(QStringLiteral("desktop-login-email"), QStringLiteral("t@school.kr"));
    click(QStringLiteral("desktop-forgot-password"));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(snackHasRetry());
    EXPECT_FALSE(page->isResetConfirmation());
    // The route is changed before the retry is pressed, so the second request meets a working
    // service and opens the form that the first one could not.
    service.onJson("POST", kResetRequest, 200, Json{{"delivery", "email"}});
    pressRetry();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(page->isResetConfirmation());
    // The failed request counts too, so the retry makes two.
    EXPECT_EQ(service.requestsTo(kResetRequest).size(), 2);
}

TEST_F(DesktopAuthPageTest, MessagesUnderTheFieldsBelongToTheLastSubmitOfThisForm)
{
    // Both fields are still empty, so this one submit breaks both rules and leaves a message under
    // each field.
    click(QStringLiteral("desktop-login-submit"));
    ASSERT_TRUE(settle());
    ASSERT_EQ(errorUnder(QStringLiteral("desktop-login-email")), QStringLiteral("올바른 이메일을 입력해 주세요."));
    ASSERT_EQ(errorUnder(QStringLiteral("desktop-login-password")), QStringLiteral("비밀번호를 8자 이상 입력해 주세요."));

    click(QStringLiteral("desktop-email-signup"));
    // The e-mail is typed on the sign-up form only. Finding it in the sign-in field afterwards
    // shows that it is carried back as well.
    type(QStringLiteral("desktop-signup-email"), QStringLiteral("t@school.kr"));
    click(QStringLiteral("desktop-signup-back"));
    ASSERT_TRUE(isShown(QStringLiteral("desktop-login-email")));
    EXPECT_EQ(field(QStringLiteral("desktop-login-email"))->text(), QStringLiteral("t@school.kr"));
    // The messages spoke of the empty fields of the earlier submit. Left standing, the first would
    // now sit under a valid e-mail.
    EXPECT_EQ(errorUnder(QStringLiteral("desktop-login-email")), QString());
    EXPECT_EQ(errorUnder(QStringLiteral("desktop-login-password")), QString());
    saveSettledScreen(window.get(), QStringLiteral("desktop-auth-back-from-signup"));

    // The next submit shows only its own findings.
    click(QStringLiteral("desktop-login-submit"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(errorUnder(QStringLiteral("desktop-login-email")), QString());
    // The e-mail is valid by now and the password is still empty, so just one of the two messages
    // returns.
    EXPECT_EQ(errorUnder(QStringLiteral("desktop-login-password")), QStringLiteral("비밀번호를 8자 이상 입력해 주세요."));
}

TEST_F(DesktopAuthPageTest, RepeatedWrongPasswordsAreOneNoticeAndANewMessageIsNext)
{
    // The passwords differ, so these are ten separate attempts and ten requests, but each is
    // refused with the same message.
    for (int attempt = 0; attempt < 10; ++attempt) {
        signIn(QStringLiteral("t@school.kr"), QStringLiteral("wrong-pass-%1").arg(attempt));
        ASSERT_TRUE(settle());
    }
    EXPECT_EQ(service.requestsTo(kLogin).size(), 10);
    SnackBarHost *snacks = SnackBarHost::of(window.get());
    EXPECT_EQ(snack(), kWrongCredentials);
    // The repeats have merged into the notice already on screen, so nothing is waiting behind it.
    EXPECT_EQ(snacks->queuedCount(), 0);
    saveSettledScreen(window.get(), QStringLiteral("desktop-auth-repeated-wrong-password"));

    // Another message waits behind the one notice only, and comes right after it.
    service.onJson("POST", kLogin, 503, failureBody("service_unavailable", "잠시 후 다시 시도해 주세요."));
    signIn(QStringLiteral("t@school.kr"), QStringLiteral("wrong-pass-x"));
    ASSERT_TRUE(settle());
    // Had the refusals been queued one by one, nine of them would stand ahead of this message
    // after the one on screen.
    EXPECT_EQ(snacks->queuedCount(), 1);
    dismissSnack();
    // The wording is left open here; what counts is that the new message follows directly and is
    // not another copy of the old one.
    EXPECT_NE(snack(), kWrongCredentials);
    EXPECT_FALSE(snack().isEmpty());
    EXPECT_EQ(snacks->queuedCount(), 0);
}

TEST_F(DesktopAuthPageTest, SignInAndSignUpSitOnTheThemePageColour)
{
    // Reads one pixel of the painted window near its top left corner. The card is centred and at
    // most 420 pixels wide, so this spot shows the page's own background.
    const auto corner = [this] { return window->grab().toImage().pixel(5, 5); };
    EXPECT_EQ(corner(), tokens::pageBackground);
    click(QStringLiteral("desktop-email-signup"));
    ASSERT_TRUE(isShown(QStringLiteral("desktop-signup-email")));
    // Checked again after the switch, since the sign-up form could bring a background of its own.
    EXPECT_EQ(corner(), tokens::pageBackground);
    saveSettledScreen(window.get(), QStringLiteral("desktop-auth-signup-page"));
}
