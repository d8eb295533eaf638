// The password change page driven by keys and clicks against a scripted
// service: field rules, the answers of the service, closing and the eye.
#include "api/ApiClient.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "fakeservice/FakeService.h"
#include "platform/InMemorySecureStore.h"
#include "platform/PlatformUi.h"
#include "shared/support/ChangePasswordPage.h"
#include "shared/support/PasswordVisibilityButton.h"
#include "shared/support/SupportFieldDecoration.h"
#include "shared/support/SupportPageFrame.h"
#include "shared/support/SupportPlatform.h"
#include "shared/support/SupportPrimaryButton.h"
#include "support/CoroTest.h"
#include "support/QtPrinters.h"
#include "ui/DialogHost.h"
#include "ui/SnackBar.h"
#include "ui/UiTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using fake::FakeRequest;
using fake::FakeResponse;
using test::waitUntil;

// Each test runs in the same order: SetUp starts the service and builds a client against it, the
// test may set `answer`, open() puts a fresh page in a window, and the helpers type, click and
// read back. What the page did is read from three places: the `popped` spy, the service's request
// log, and the errors and snacks on screen. Replies come through the event loop, so checks after a
// request wait for a condition first.
class ChangePasswordPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform.setReduceMotion(true);
        PlatformUi::setCurrent(&platform);
        // A fatal failure here ends SetUp and gtest skips the test body, but TearDown still runs,
        // so it has to cope with a window that was never opened.
        ASSERT_TRUE(service.listen());
        answer = FakeResponse::empty(204);
        // The handler returns a copy of `answer` made when the request arrives, so a test can
        // change the reply at any time before the click that sends it.
        service.on("POST", QStringLiteral("/auth/password/change"), [this](const FakeRequest &) { return answer; });
        auto store = std::make_shared<InMemorySecureStore>();
        ApiClientSettings settings;
        // Read after listen(), so the client gets the address of a service that is already
        // listening.
        settings.baseUrl = service.baseUrl();
        settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
        settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
        client = std::make_unique<ApiClient>(QStringLiteral("device-1"), settings);
    }

    void TearDown() override
    {
        // The window goes first: the page in it was built on a reference to the client, and the
        // platform stays current until the widgets are gone.
        window.reset();
        // The phone override is not part of the fixture, so it is cleared here and cannot carry
        // over into the next test.
        setSupportIsPhoneOverride(std::nullopt);
        PlatformUi::setCurrent(nullptr);
    }

    // May be called several times in one test. Each call replaces the window, and with it the old
    // page, and starts a new spy at zero. The service's request log and `answer` carry on
    // unchanged.
    ChangePasswordPage &open()
    {
        window = test::themedWindow(QSize(900, 640));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page = new ChangePasswordPage(*client, window.get());
        layout->addWidget(page);
        spy = std::make_unique<QSignalSpy>(page, &ChangePasswordPage::popped);
        window->show();
        // Keyboard focus needs an active window in Qt; without this the hasFocus() checks of the
        // tests would fail.
        window->activateWindow();
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *page;
    }

    QLineEdit *edit(const QString &key) const { return page->findChild<QLineEdit *>(key); }
    // The edit and its surrounding field have separate object names: "change-password-new" is the
    // edit, "change-password-new-field" the field that carries the error.
    SupportTextField *field(const QString &key) const
    {
        return page->findChild<SupportTextField *>(key + QStringLiteral("-field"));
    }
    std::optional<QString> errorOf(const QString &key) const { return field(key)->errorText(); }
    void type(const QString &key, const QString &text) { QTest::keyClicks(edit(key), text); }
    // Keys are added to what a field already holds, so this belongs on a freshly opened page. An
    // empty string sends no key and leaves its field untouched.
    void fill(const QString &current, const QString &next, const QString &confirmation)
    {
        type(QStringLiteral("change-password-current"), current);
        type(QStringLiteral("change-password-new"), next);
        type(QStringLiteral("change-password-confirm"), confirmation);
    }
    void clickSubmit() { QTest::mouseClick(page->submitButton(), Qt::LeftButton); }
    // Counts over every page opened so far in the test, unless the log was cleared in between.
    int changeRequests() const { return int(service.requestsTo(QStringLiteral("/auth/password/change")).size()); }
    SnackBarHost *snacks() const { return SnackBarHost::of(window.get()); }
    // Returns null when no visible button carries the retry text, which is how a test tells a
    // snack with a retry from one without.
    QPushButton *snackRetry() const
    {
        for (QPushButton *button : snacks()->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("다시 시도") && button->isVisible())
                return button;
        return nullptr;
    }

    DesktopPlatformUi platform;
    fake::FakeService service;
    // The reply to the next password change; SetUp makes it an empty 204, which the page takes as
    // success.
    FakeResponse answer;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<QWidget> window;
    // Owned by the window through its Qt parent, so it is valid only from one open() until the
    // next one or TearDown.
    ChangePasswordPage *page = nullptr;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(ChangePasswordPageTest, FieldRulesSetTheirOwnErrorsAndSendNothing)
{
    struct Case {
        const char *name;
        QString current, next, confirmation;
        QString key;
        QString error;
    };
    // Each case breaks a single rule and keeps the others: "abcdefg" has seven characters but
    // matches its confirmation, and "abcdefgX" differs from "abcdefgh" only in the last letter.
    const QList<Case> cases{
        {"empty current", QString(), QStringLiteral("abcdefgh"), QStringLiteral("abcdefgh"),
         QStringLiteral("change-password-current"), QStringLiteral("지금 비밀번호를 넣어 주세요.")},
        {"seven characters", QStringLiteral("old-pass"), QStringLiteral("abcdefg"), QStringLiteral("abcdefg"),
         QStringLiteral("change-password-new"), QStringLiteral("새 비밀번호는 8자 이상으로 정해 주세요.")},
        {"mismatch", QStringLiteral("old-pass"), QStringLiteral("abcdefgh"), QStringLiteral("abcdefgX"),
         QStringLiteral("change-password-confirm"), QStringLiteral("새 비밀번호가 서로 같지 않아요.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open();
        fill(c.current, c.next, c.confirmation);
        clickSubmit();
        EXPECT_EQ(errorOf(c.key), c.error);
        EXPECT_TRUE(field(c.key)->errorLabel()->isVisible());
        // The log is never cleared here, so a request sent by an earlier case would show up as
        // well.
        EXPECT_EQ(changeRequests(), 0);
        EXPECT_FALSE(snacks()->isShowingSnack());
        // Typing in the field clears its error.
        type(c.key, QStringLiteral("x"));
        // The edit itself clears the error, not a new check: in the mismatch case the field now
        // holds "abcdefgXx", which still differs from "abcdefgh".
        EXPECT_FALSE(errorOf(c.key).has_value());
    }
}

TEST_F(ChangePasswordPageTest, BlanksCountAsACurrentPasswordAndEightCharactersPass)
{
    open();
    test::saveScreen(window.get(), QStringLiteral("change-password-empty"));
    fill(QStringLiteral("   "), QStringLiteral("abcdefgh"), QStringLiteral("abcdefgh"));
    clickSubmit();
    // Checked without waiting: the page turns busy within the click, before the event loop can
    // deliver an answer.
    EXPECT_TRUE(page->isBusy());
    ASSERT_TRUE(waitUntil([&] { return spy->size() == 1; }));
    // The first argument of the first `popped`: true stands for a changed password, while leaving
    // without a change gives nullopt.
    EXPECT_EQ(spy->first().first().value<std::optional<bool>>(), std::optional<bool>(true));
    const Json body = service.requestsTo(QStringLiteral("/auth/password/change")).first().json();
    // The three blanks arrive untrimmed, and the confirmation is compared on the page only and
    // never sent.
    EXPECT_EQ(body, (Json{{"current_password", "   "}, {"new_password", "abcdefgh"}}));
    EXPECT_EQ(snacks()->currentMessage(),
              QStringLiteral("비밀번호를 바꿨어요. 다른 기기에서는 새 비밀번호로 다시 로그인해 주세요."));
}

TEST_F(ChangePasswordPageTest, ServiceAnswersShowUnderTheFieldOrAsASnack)
{
    struct Case {
        const char *name;
        FakeResponse response;
        bool fieldError;
        bool retry;
    };
    // Only status and code vary between the cases; the message is fixed and none of the checks
    // expects it on screen.
    const auto failure = [](int status, const char *code) {
        return FakeResponse::json(status, Json{{"code", code}, {"message", "refused"}});
    };
    // The same code with 401 and with 400 gives the same field error, so the code decides there
    // and not the status. Of the two snack cases only the 503 offers a retry.
    const QList<Case> cases{
        {"wrong current", failure(401, "current_password_invalid"), true, false},
        {"wrong current as 400", failure(400, "current_password_invalid"), true, false},
        {"unprocessable", failure(422, "password_too_short"), false, false},
        {"unavailable", failure(503, "unavailable"), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.response;
        open();
        fill(QStringLiteral("old-pass"), QStringLiteral("new-password"), QStringLiteral("new-password"));
        clickSubmit();
        // A refusal emits no `popped`, so the end of the busy state is the signal to wait for.
        // Busy is already set when clickSubmit() returns, so the wait cannot pass too early.
        ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
        EXPECT_EQ(spy->size(), 0);
        if (c.fieldError) {
            EXPECT_EQ(errorOf(QStringLiteral("change-password-current")), QStringLiteral("지금 비밀번호가 맞지 않아요."));
            EXPECT_FALSE(snacks()->isShowingSnack());
            continue;
        }
        EXPECT_FALSE(errorOf(QStringLiteral("change-password-current")).has_value());
        ASSERT_TRUE(snacks()->isShowingSnack());
        EXPECT_EQ(snackRetry() != nullptr, c.retry);
        if (c.retry) {
            // Without this the requests of the four cases so far would be counted along with the
            // one the retry sends.
            service.clearRequests();
            answer = FakeResponse::empty(204);
            // The fields are not filled again: the retry has to send the change by itself and then
            // close the page like a first success.
            QTest::mouseClick(snackRetry(), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return spy->size() == 1; }));
            EXPECT_EQ(changeRequests(), 1);
        }
        snacks()->dismissCurrent();
    }
}

TEST_F(ChangePasswordPageTest, AWrongCurrentPasswordKeepsTheSignIn)
{
    answer = FakeResponse::json(401, Json{{"code", "current_password_invalid"}});
    open();
    fill(QStringLiteral("old-pass"), QStringLiteral("new-password"), QStringLiteral("new-password"));
    clickSubmit();
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
    // Refused typing is no expired sign-in: no refresh, no repeat.
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/auth/refresh")).isEmpty());
    EXPECT_EQ(changeRequests(), 1);
}

TEST_F(ChangePasswordPageTest, BusyPageIgnoresSubmitAndClose)
{
    answer = FakeResponse::empty(204);
    // The delay keeps the page busy while the clicks and keys below are tried; an immediate answer
    // could end that state first.
    answer.delayMs = 400;
    open();
    fill(QStringLiteral("old-pass"), QStringLiteral("new-password"), QStringLiteral("new-password"));
    clickSubmit();
    ASSERT_TRUE(page->isBusy());
    EXPECT_FALSE(page->submitButton()->isEnabled());
    test::saveScreen(window.get(), QStringLiteral("change-password-busy"));
    // All three fields hold text, so on an idle page Escape or the back link would bring up the
    // discard question.
    QTest::keyClick(page, Qt::Key_Escape);
    QTest::mouseClick(page->frame()->backLink(), Qt::LeftButton);
    EXPECT_EQ(DialogHost::of(window.get())->count(), 0);
    // The ignored attempts to close do not disturb the running request: the page still closes
    // once, on the answer.
    ASSERT_TRUE(waitUntil([&] { return spy->size() == 1; }));
    EXPECT_EQ(changeRequests(), 1);
}

TEST_F(ChangePasswordPageTest, ClosingAsksOnlyWhenAFieldHoldsText)
{
    open();
    QTest::mouseClick(page->frame()->backLink(), Qt::LeftButton);
    // With empty fields the page closes within the click, so there is nothing to wait for.
    ASSERT_EQ(spy->size(), 1);
    EXPECT_EQ(spy->first().first().value<std::optional<bool>>(), std::nullopt);

    open();
    // One letter in the last field is enough; the question does not depend on the current password
    // being filled.
    type(QStringLiteral("change-password-confirm"), QStringLiteral("a"));
    // The key goes to the edit and not to the page, so this also covers Escape pressed while
    // typing.
    QTest::keyClick(edit(QStringLiteral("change-password-confirm")), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return DialogHost::of(window.get())->count() == 1; }));
    test::saveScreen(window.get(), QStringLiteral("change-password-discard"));
    auto *cancel = DialogHost::of(window.get())->top()->findChild<QPushButton *>(QStringLiteral("d-discard-cancel"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return DialogHost::of(window.get())->count() == 0; }));
    EXPECT_EQ(spy->size(), 0);

    // Cancelling kept the text, so the second attempt asks again, this time by way of the back
    // link.
    QTest::mouseClick(page->frame()->backLink(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return DialogHost::of(window.get())->count() == 1; }));
    QPushButton *discard = nullptr;
    for (QPushButton *button : DialogHost::of(window.get())->top()->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("저장 안 하고 닫기"))
            discard = button;
    ASSERT_NE(discard, nullptr);
    QTest::mouseClick(discard, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return spy->size() == 1; }));
    // Discarding ends like closing an empty page: nullopt, not false.
    EXPECT_EQ(spy->first().first().value<std::optional<bool>>(), std::nullopt);
}

TEST_F(ChangePasswordPageTest, EyeButtonShowsAndHidesTheText)
{
    open();
    QLineEdit *current = edit(QStringLiteral("change-password-current"));
    auto *eye = page->findChild<PasswordVisibilityButton *>(QStringLiteral("change-password-current-visibility"));
    ASSERT_NE(eye, nullptr);
    // The page puts the focus in the first field by itself; nothing was clicked before this check.
    EXPECT_TRUE(current->hasFocus());
    EXPECT_EQ(current->echoMode(), QLineEdit::Password);
    // The tooltip names what the next click will do, so it changes together with the echo mode.
    EXPECT_EQ(eye->toolTip(), QStringLiteral("비밀번호 보기"));
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_EQ(current->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("비밀번호 숨기기"));
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_EQ(current->echoMode(), QLineEdit::Password);
}

TEST_F(ChangePasswordPageTest, EnterMovesThroughTheFieldsAndSubmitsFromTheLast)
{
    open();
    type(QStringLiteral("change-password-current"), QStringLiteral("old-pass"));
    QTest::keyClick(edit(QStringLiteral("change-password-current")), Qt::Key_Return);
    // type() sends its keys straight to the named edit whatever has the focus, so only this check
    // proves that Enter moved on.
    EXPECT_TRUE(edit(QStringLiteral("change-password-new"))->hasFocus());
    type(QStringLiteral("change-password-new"), QStringLiteral("new-password"));
    QTest::keyClick(edit(QStringLiteral("change-password-new")), Qt::Key_Return);
    EXPECT_TRUE(edit(QStringLiteral("change-password-confirm"))->hasFocus());
    type(QStringLiteral("change-password-confirm"), QStringLiteral("new-password"));
    test::saveScreen(window.get(), QStringLiteral("change-password-filled"));
    QTest::keyClick(edit(QStringLiteral("change-password-confirm")), Qt::Key_Return);
    // A single `popped` shows that Enter in the last field submitted the form and that the 204
    // came back.
    ASSERT_TRUE(waitUntil([&] { return spy->size() == 1; }));
}

TEST_F(ChangePasswordPageTest, ThePhoneRolePutsTheButtonAtTheFoot)
{
    // Set before open(), here and again below, so that each page is built under the role it is
    // checked for.
    setSupportIsPhoneOverride(true);
    open();
    EXPECT_TRUE(page->frame()->isPhoneRole());
    EXPECT_EQ(page->frame()->backLink(), nullptr);
    // In the phone role the frame holds the page's own submit button; in the other role the frame
    // has no primary button and shows a back link instead.
    EXPECT_EQ(page->frame()->primaryButton(), page->submitButton());
    test::saveScreen(window.get(), QStringLiteral("change-password-phone"));
    setSupportIsPhoneOverride(false);
    open();
    EXPECT_EQ(page->frame()->primaryButton(), nullptr);
    EXPECT_NE(page->frame()->backLink(), nullptr);
}

} // namespace
} // namespace norvash
