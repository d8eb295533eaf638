// The required password change against the development service: the gate
// and its page after a sign-in with a temporary password and after a
// restored session.
#include "DesktopGateFixture.h"

#include "support/QtPrinters.h"

#include "desktop/password/PasswordChangeGate.h"
#include "desktop/password/RequiredPasswordChangePage.h"
#include "shared/support/SupportPrimaryButton.h"

#include <QLineEdit>

namespace norvash {
namespace {

using fake::FakeRequest;
using fake::FakeResponse;
using test::runCoro;
using test::waitUntil;

const QString kPasswordChangeGateEmail = QStringLiteral("temp@example.com");
const QString kTemporary = QStringLiteral("temporary-1");
// Used both to install canned answers and to count or read the requests sent, so the two always
// refer to the same path.
const QString kChange = QStringLiteral("/auth/password/change");

// Puts a signed-in account with a temporary password behind the gate and works the page by its
// object names. A test signs in first, then calls openGate(), types, submits and waits until the
// gate shows its child, which is the sign that no change is required any more.
class PasswordChangeGateTest : public test::DesktopGateTest {
protected:
    // An account whose administrator handed out a temporary password, signed
    // in with it.
    void signInWithTemporaryPassword(std::shared_ptr<InMemorySecureStore> store = {})
    {
        makeInstance(std::move(store));
        signUp(kPasswordChangeGateEmail, kTemporary);
        // The flag is set on the service after sign-up, so the account has to sign out and in
        // again for the session to learn of it. That second sign-in also leaves the temporary
        // password held in the session, which the page relies on.
        ASSERT_TRUE(dev->setPasswordMustChange(kPasswordChangeGateEmail, true));
        runCoro(instance->session->signOut());
        signIn(kPasswordChangeGateEmail, kTemporary);
        // A failed assertion here leaves this helper but not the test that called it.
        ASSERT_TRUE(instance->session->passwordMustChange());
    }

    PasswordChangeGate &openGate()
    {
        gate = new PasswordChangeGate(*instance->session, makeChild());
        show(gate);
        return *gate;
    }
    QLineEdit *edit(const QString &key) const { return find<QLineEdit>(key); }
    // A missing field counts as not shown. Unlike a check relative to a parent, isVisible() needs
    // the window itself to be shown, which openGate() sees to.
    bool shown(const QString &key) const { return edit(key) && edit(key)->isVisible(); }
    // Key clicks add to the text already in the field, so a test that reuses a field clears it
    // first.
    void type(const QString &key, const QString &text) { QTest::keyClicks(edit(key), text); }
    void submit() { QTest::mouseClick(find<QWidget>(QStringLiteral("required-password-submit")), Qt::LeftButton); }
    int changeRequests() const { return int(service.requestsTo(kChange).size()); }

    PasswordChangeGate *gate = nullptr;
};

TEST_F(PasswordChangeGateTest, AfterASignInOnlyTheNewPasswordIsAskedAndTheChildFollows)
{
    signInWithTemporaryPassword();
    openGate();
    ASSERT_FALSE(gate->showsChild());
    ASSERT_NE(gate->page(), nullptr);
    EXPECT_EQ(gate->page()->objectName(), QStringLiteral("password-change-") + *instance->session->userId());
    // The session still holds the password used at sign-in, so the page has no need to ask for it.
    EXPECT_FALSE(shown(QStringLiteral("required-password-current")));
    EXPECT_TRUE(shown(QStringLiteral("required-password-new")));
    EXPECT_TRUE(shown(QStringLiteral("required-password-confirm")));
    // Centred in the wider window, at most 560 wide.
    auto *list = gate->page()->findChild<QWidget *>(QStringLiteral("required-password-list"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->width(), 560);
    // The tolerance absorbs rounding to whole pixels: on a page 1001 wide the list would sit at x
    // = 220, giving a centre of 500 against 500.5.
    EXPECT_NEAR(list->x() + list->width() / 2.0, gate->page()->width() / 2.0, 1.0);
    test::saveScreen(window.get(), QStringLiteral("required-password-after-sign-in"));

    // The temporary password again is refused before anything is sent.
    type(QStringLiteral("required-password-new"), kTemporary);
    type(QStringLiteral("required-password-confirm"), kTemporary);
    submit();
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("받은 비밀번호와 다른 비밀번호로 정해 주세요."));
    // A refusal made on the page offers no retry, since the same input would be refused again.
    EXPECT_EQ(snackRetry(), nullptr);
    EXPECT_EQ(changeRequests(), 0);
    snacks()->dismissCurrent();

    edit(QStringLiteral("required-password-new"))->clear();
    edit(QStringLiteral("required-password-confirm"))->clear();
    type(QStringLiteral("required-password-new"), QStringLiteral("my-own-pass"));
    type(QStringLiteral("required-password-confirm"), QStringLiteral("my-own-pass"));
    // Submits with Return from the confirmation field instead of the button, so both ways are
    // covered by this test.
    QTest::keyClick(edit(QStringLiteral("required-password-confirm")), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return gate->showsChild(); }));
    EXPECT_FALSE(instance->session->passwordMustChange());
    // The note comes once the change's step resumes, which may be after the gate switched.
    EXPECT_TRUE(waitUntil([&] { return snacks()->currentMessage() == QStringLiteral("새 비밀번호로 정했어요."); }))
        << snacks()->currentMessage().toStdString();
    // The request carries the held temporary password as the current one, although no field for it
    // was shown.
    EXPECT_EQ(service.requestsTo(kChange).first().json(),
              (Json{{"current_password", kTemporary.toStdString()}, {"new_password", "my-own-pass"}}));

    // The service now takes the new password only.
    runCoro(instance->session->signOut());
    signIn(kPasswordChangeGateEmail, QStringLiteral("my-own-pass"));
    EXPECT_FALSE(instance->session->passwordMustChange());
}

// Pins the order of the field rules, length before equality, and that a failed rule sends no
// request.
TEST_F(PasswordChangeGateTest, FieldRulesAreCheckedInOrderWithoutSending)
{
    signInWithTemporaryPassword();
    openGate();
    struct Case {
        const char *name;
        QString next, confirmation, message;
    };
    // The second case breaks both rules, seven characters and a different confirmation, and must
    // report the length. The third has eight characters, the shortest length accepted, and differs
    // in the last one, so it gets as far as the equality rule.
    const QList<Case> cases{
        {"seven characters", QStringLiteral("abcdefg"), QStringLiteral("abcdefg"),
         QStringLiteral("새 비밀번호는 8자 이상으로 정해 주세요.")},
        {"seven characters that differ", QStringLiteral("abcdefg"), QStringLiteral("x"),
         QStringLiteral("새 비밀번호는 8자 이상으로 정해 주세요.")},
        {"mismatch", QStringLiteral("abcdefgh"), QStringLiteral("abcdefgX"), QStringLiteral("새 비밀번호가 서로 같지 않아요.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        edit(QStringLiteral("required-password-new"))->clear();
        edit(QStringLiteral("required-password-confirm"))->clear();
        type(QStringLiteral("required-password-new"), c.next);
        type(QStringLiteral("required-password-confirm"), c.confirmation);
        submit();
        EXPECT_EQ(snacks()->currentMessage(), c.message);
        // The first two cases expect the same message, so without this a leftover snack could
        // satisfy the second one.
        snacks()->dismissCurrent();
    }
    EXPECT_EQ(changeRequests(), 0);
}

TEST_F(PasswordChangeGateTest, ARestoredSessionAsksForTheTemporaryPassword)
{
    // The store is shared by both instances; it is what carries the sign-in over to the second
    // one.
    auto store = std::make_shared<InMemorySecureStore>();
    signInWithTemporaryPassword(store);
    // The program starts again: the session is restored, no password held.
    makeInstance(store);
    runCoro(instance->session->initialize());
    ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
    // The password is held in memory for the running session and does not come back with the
    // restore, while the obligation to change it does.
    ASSERT_FALSE(instance->session->loginPassword().has_value());
    ASSERT_TRUE(instance->session->passwordMustChange());
    openGate();
    ASSERT_TRUE(shown(QStringLiteral("required-password-current")));
    test::saveScreen(window.get(), QStringLiteral("required-password-restored"));

    // The new password is filled in and valid, so the refusal below can come only from the empty
    // temporary field.
    type(QStringLiteral("required-password-new"), QStringLiteral("my-own-pass"));
    type(QStringLiteral("required-password-confirm"), QStringLiteral("my-own-pass"));
    submit();
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("받은 임시 비밀번호를 넣어 주세요."));
    EXPECT_EQ(changeRequests(), 0);
    snacks()->dismissCurrent();

    // The other two fields are not typed again: the refusal must leave them as they were for this
    // submit to succeed.
    type(QStringLiteral("required-password-current"), kTemporary);
    submit();
    ASSERT_TRUE(waitUntil([&] { return gate->showsChild(); }));
}

TEST_F(PasswordChangeGateTest, ARefusedHeldPasswordRevealsTheEmptyTemporaryField)
{
    signInWithTemporaryPassword();
    // The canned 401 stands in for the service refusing the held password, although the sign-in
    // with it has just succeeded.
    service.onJson("POST", kChange, 401, Json{{"code", "current_password_invalid"}, {"message", "맞지 않아요."}});
    openGate();
    type(QStringLiteral("required-password-new"), QStringLiteral("my-own-pass"));
    type(QStringLiteral("required-password-confirm"), QStringLiteral("my-own-pass"));
    submit();
    // The field's appearance is what shows that the answer has arrived, so the checks below run
    // after the request has ended.
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("required-password-current")); }));
    EXPECT_TRUE(edit(QStringLiteral("required-password-current"))->text().isEmpty());
    EXPECT_FALSE(gate->page()->isBusy());
    EXPECT_TRUE(snacks()->isShowingSnack());
    EXPECT_EQ(snackRetry(), nullptr);
    // Still signed in: the refusal was of the password, not of the sign-in.
    EXPECT_EQ(instance->session->status(), SessionStatus::signedIn);
    snacks()->dismissCurrent();

    // The next submit uses what the teacher types.
    service.clearRequests();
    // A 503 is a failure of the service and not of the input, so this time a retry is expected on
    // the snack.
    service.onJson("POST", kChange, 503, Json{{"code", "unavailable"}});
    type(QStringLiteral("required-password-current"), QStringLiteral("typed-temporary"));
    submit();
    ASSERT_TRUE(waitUntil([&] { return !gate->page()->isBusy() && snacks()->isShowingSnack(); }));
    // The typed text must replace the held password, or each further submit would repeat the
    // refused one.
    EXPECT_EQ(service.requestsTo(kChange).first().json()["current_password"], "typed-temporary");
    EXPECT_NE(snackRetry(), nullptr);
}

TEST_F(PasswordChangeGateTest, SignOutIsDisabledWhileTheChangeRuns)
{
    signInWithTemporaryPassword();
    service.on("POST", kChange, [](const FakeRequest &) {
        FakeResponse response = FakeResponse::json(503, Json{{"code", "unavailable"}});
        // The delay keeps the request in flight long enough to look at the busy page.
        response.delayMs = 300;
        return response;
    });
    openGate();
    // The same button is checked before, during and after the request, so the page must not
    // rebuild it in between.
    auto *signOut = find<QPushButton>(QStringLiteral("required-password-sign-out"));
    ASSERT_NE(signOut, nullptr);
    EXPECT_TRUE(signOut->isEnabled());
    type(QStringLiteral("required-password-new"), QStringLiteral("my-own-pass"));
    type(QStringLiteral("required-password-confirm"), QStringLiteral("my-own-pass"));
    submit();
    // Checked straight after the click without waiting: the page has to turn busy within the
    // submit itself, which leaves no moment for a second action.
    ASSERT_TRUE(gate->page()->isBusy());
    EXPECT_FALSE(signOut->isEnabled());
    EXPECT_TRUE(gate->page()->submitButton()->isBusy());
    test::saveScreen(window.get(), QStringLiteral("required-password-busy"));
    ASSERT_TRUE(waitUntil([&] { return !gate->page()->isBusy(); }));
    // The change failed with a 503, so the obligation remains, and signing out must be possible
    // again as the way off this page.
    EXPECT_TRUE(signOut->isEnabled());
    QTest::mouseClick(signOut, Qt::LeftButton);
    ASSERT_TRUE(waitForSignOut());
    // With nobody signed in there is no password to change, so the gate steps aside for its child
    // although the change never succeeded.
    EXPECT_TRUE(gate->showsChild());
}

} // namespace
} // namespace norvash
