/*
 * Drives the account data download and the account deletion through the widgets of a settings
 * page, against a fake service, a scripted save dialog, a recording shell and a clock set by hand.
 * A test prepares its answers, opens the page, launches the operation and then acts on the dialog
 * while the operation is suspended. Once the operation has finished, the outcome is read from the
 * snack bar, the recorded requests, the session or the saved file. Answers must be in place before
 * the click that needs them.
 */
#include "SettingsDialogsFixture.h"

#include "api/SecretLogGuard.h"
#include "platform/PlatformShell.h"
#include "platform/SaveDialog.h"

#include <QTemporaryDir>

#include <quazip/quazip.h>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

// The leading space lets a test tell a password sent exactly as typed from one that was trimmed on
// the way.
const QString kPassword = QStringLiteral(" pw12345678");

class AccountDataDialogsTest : public SettingsDialogsTest {
protected:
    void SetUp() override
    {
        SettingsDialogsTest::SetUp();
        // The trimmed text is contained in the typed one, so a search for it finds both forms.
        addSecret(kPassword.trimmed());
        SaveDialog::setCurrent(&saveDialog);
        PlatformShell::setCurrent(&shell);
        // Monday 13 July 2026, 10:00 in Seoul.
        clock.setNow(QDateTime(QDate(2026, 7, 13), QTime(10, 0)));
    }
    void TearDown() override
    {
        // The base is torn down while both substitutes are still installed, so nothing it ends
        // finds them gone. The global pointers are then cleared before the members they point to
        // are destroyed.
        SettingsDialogsTest::TearDown();
        PlatformShell::setCurrent(nullptr);
        SaveDialog::setCurrent(nullptr);
    }

    // The service's answer to POST "/me/delete".
    void answerDeletion(fake::FakeResponse response)
    {
        // The handler outlives this call, so it holds its own copy of the response.
        service.on("POST", QStringLiteral("/me/delete"), [response](const fake::FakeRequest &) { return response; });
    }
    static fake::FakeResponse deleted()
    {
        // 01:00 UTC is 10:00 in Seoul, so purge_after falls on 12 August in either zone.
        return fake::FakeResponse::json(200, Json{{"deleted_at", "2026-07-13T01:00:00Z"},
                                                  {"purge_after", "2026-08-12T01:00:00Z"}});
    }

    std::shared_ptr<Running<bool>> openDeletion()
    {
        // The returned handle stays unfinished while the dialog waits for an answer; the caller
        // has to close or confirm the dialog and then wait for it.
        auto running = launch(requestAccountDeletion(page, &session()));
        EXPECT_EQ(dialogTitle(), QStringLiteral("계정을 지울까요?"));
        return running;
    }
    // Looked up on each call, since every opened dialog brings its own input and a kept pointer
    // could dangle.
    QLineEdit *passwordInput() const { return find<QLineEdit>(QStringLiteral("account-deletion-password-input")); }
    QPushButton *deleteButton() const { return button(QStringLiteral("account-deletion-confirm")); }
    void typePassword(const QString &password)
    {
        QLineEdit *input = passwordInput();
        ASSERT_NE(input, nullptr);
        // Clearing first makes repeated calls replace the text instead of adding to it.
        input->selectAll();
        QTest::keyClick(input, Qt::Key_Backspace);
        QTest::keyClicks(input, password);
    }
    // Types the password, confirms and waits for the operation to end.
    void deleteWith(const std::shared_ptr<Running<bool>> &running, const QString &password = kPassword)
    {
        typePassword(password);
        click(deleteButton());
        // A failed assertion leaves only this helper, not the calling test, which goes on to its
        // own checks.
        ASSERT_TRUE(finished(running));
    }
    QString notice() const
    {
        auto *text = find<KoreanWordText>(QStringLiteral("account-deletion-notice"));
        // An absent notice reads as empty text, so an expectation fails instead of dereferencing
        // null.
        return text ? text->text() : QString();
    }

    ScriptedSaveDialog saveDialog;
    RecordingPlatformShell shell;
    QTemporaryDir folder;
};

} // namespace

TEST_F(AccountDataDialogsTest, TheDataDownloadSavesTheArchiveWhereTheTeacherChooses)
{
    signIn();
    putStudent(QStringLiteral("s3"), QStringLiteral("박서연"), 3);
    open();
    const QString path = folder.filePath(QStringLiteral("내 자료.zip"));
    saveDialog.setAnswer(path);
    auto running = launch(downloadAccountData(page, &session(), clock));
    ASSERT_TRUE(finished(running));
    ASSERT_EQ(saveDialog.requests().size(), 1);
    // The date in the suggested name comes from the clock set in SetUp: 13 July 2026 gives
    // 20260713.
    EXPECT_EQ(saveDialog.requests().first().suggestedName, QStringLiteral("노르바시_데이터_20260713.zip"));
    ASSERT_EQ(saveDialog.requests().first().groups.size(), 1);
    EXPECT_EQ(saveDialog.requests().first().groups.first().label, QStringLiteral("ZIP 압축 파일"));

    // The snack may appear after the operation has ended, so it is waited for rather than read at
    // once.
    ASSERT_TRUE(waitUntil([this] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), QStringLiteral("내 자료.zip 파일로 저장했어요."));
    ASSERT_TRUE(snackAction()->isVisible());
    EXPECT_EQ(snackAction()->text(), QStringLiteral("폴더 열기"));
    saveScreen(window.get(), QStringLiteral("settings-data-download-saved"));
    click(snackAction());
    ASSERT_TRUE(waitUntil([this] { return !shell.revealed().isEmpty(); }));
    EXPECT_EQ(shell.revealed(), QStringList{path});

    // Opening the file with a zip reader proves that a complete archive was written, not just that
    // a file with the right name exists.
    QuaZip zip(path);
    ASSERT_TRUE(zip.open(QuaZip::mdUnzip));
    const QStringList entries = zip.getFileNameList();
    EXPECT_TRUE(entries.contains(QStringLiteral("README.txt"))) << entries.join(u',').toStdString();
    EXPECT_TRUE(entries.contains(QStringLiteral("학생.csv"))) << entries.join(u',').toStdString();
}

TEST_F(AccountDataDialogsTest, ACancelledSaveShowsNothingAndAFailedOneOffersARetry)
{
    open();
    saveDialog.setAnswer(std::nullopt);
    auto running = launch(downloadAccountData(page, &session(), clock));
    ASSERT_TRUE(finished(running));
    // The archive was built first, then the dialog was offered.
    EXPECT_EQ(saveDialog.requests().size(), 1);
    // Absence cannot be waited for, so the event loop runs briefly to give an unwanted snack the
    // chance to show.
    QTest::qWait(20);
    EXPECT_EQ(snackText(), QString());

    // A folder that does not exist cannot take the file.
    saveDialog.setAnswer(folder.filePath(QStringLiteral("없는 폴더/자료.zip")));
    running = launch(downloadAccountData(page, &session(), clock));
    ASSERT_TRUE(finished(running));
    ASSERT_TRUE(waitUntil([this] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), QStringLiteral("데이터를 내보내지 못했어요. 다시 시도해 주세요."));
    EXPECT_EQ(snackAction()->text(), QStringLiteral("다시 시도"));
    const QString good = folder.filePath(QStringLiteral("자료.zip"));
    // The new answer has to be set before the click, because the retry runs the whole download
    // again, dialog included.
    saveDialog.setAnswer(good);
    click(snackAction());
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(good); }));
    // One request each for the cancelled save, the failed save and the retry.
    EXPECT_EQ(saveDialog.requests().size(), 3);
    // Waits for the exact text, since the failure message may still be showing and would satisfy a
    // check for a non-empty snack.
    ASSERT_TRUE(waitUntil([this] { return snackText() == QStringLiteral("자료.zip 파일로 저장했어요."); }));
}

TEST_F(AccountDataDialogsTest, TheDeletionDialogNamesTheGracePeriodAndWantsAPassword)
{
    // The period is given as a string here and must still be read as a number of days. It is set
    // before the page opens.
    config = Json{{"account.purge_grace_days", "14"}};
    open();
    auto running = openDeletion();
    EXPECT_TRUE(notice().startsWith(QStringLiteral("계정을 지우면 바로 로그아웃되고, 14일 뒤 "))) << notice().toStdString();
    EXPECT_EQ(notice().count(QStringLiteral("14일")), 2);
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("account-deletion-support"))->text(),
              QStringLiteral("고객센터: ") + settingsSupportEmail());
    EXPECT_EQ(passwordInput()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(passwordInput()->hasFocus());
    EXPECT_FALSE(deleteButton()->isEnabled());
    // Blanks alone do not count as a password, even though the input is not empty.
    typePassword(QStringLiteral("   "));
    EXPECT_FALSE(deleteButton()->isEnabled());
    // Return must not get round the disabled button: the dialog has to stay open.
    QTest::keyClick(passwordInput(), Qt::Key_Return);
    EXPECT_EQ(dialogCount(), 1);
    typePassword(kPassword);
    EXPECT_TRUE(deleteButton()->isEnabled());
    saveScreen(window.get(), QStringLiteral("settings-account-deletion-dialog"));

    // The barrier does nothing; Escape closes without sending anything.
    clickBarrier();
    EXPECT_EQ(dialogCount(), 1);
    pressEscape();
    ASSERT_TRUE(finished(running));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/me/delete")).size(), 0);
    EXPECT_EQ(snackText(), QString());

    // Cancelling ends the operation just as Escape does, and the count of requests stays at zero
    // over both rounds.
    running = openDeletion();
    click(button(QStringLiteral("account-deletion-cancel")));
    ASSERT_TRUE(finished(running));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/me/delete")).size(), 0);
}

TEST_F(AccountDataDialogsTest, AFractionalGracePeriodCountsItsWholeDays)
{
    config = Json{{"account.purge_grace_days", 14.9}};
    open();
    auto running = openDeletion();
    // 14.9 is cut to 14, not rounded to 15, in both places where the notice names the period.
    EXPECT_EQ(notice().count(QStringLiteral("14일")), 2);
    pressEscape();
    ASSERT_TRUE(finished(running));
}

TEST_F(AccountDataDialogsTest, WithNoGracePeriodTheServerPeriodIsNamedTwice)
{
    open();
    auto running = openDeletion();
    // Without a configured number the wording points to the period the server gives, in the same
    // two places.
    EXPECT_EQ(notice().count(QStringLiteral("서버가 안내한 기간")), 2);
    pressEscape();
    ASSERT_TRUE(finished(running));
}

TEST_F(AccountDataDialogsTest, ADeletionSendsThePasswordAsTypedAndSignsOut)
{
    open();
    answerDeletion(deleted());
    auto running = openDeletion();
    deleteWith(running);
    const auto requests = service.requestsTo(QStringLiteral("/me/delete"));
    ASSERT_EQ(requests.size(), 1);
    // The leading space must survive: trimming serves only to decide whether the button is
    // enabled, not to alter what is sent.
    EXPECT_EQ(requests.first().json().value("password", std::string()), kPassword.toStdString());
    EXPECT_EQ(session().status(), SessionStatus::signedOut);
    // The session carries the notice past the sign-out. Its date is the purge_after of the answer,
    // 12 August, and no snack is shown as well.
    const std::optional<QString> notice = session().takeAccountDeletionNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, QStringLiteral("2026년 8월 12일 이후 영구 삭제돼요."));
    EXPECT_EQ(snackText(), QString());
}

TEST_F(AccountDataDialogsTest, FailedDeletionsAreWordedAndChangeNothing)
{
    open();
    // A 401 and a 400 with its own code lead to the same wording, and the service's "nope" is
    // never what the teacher reads. The last case gets no response at all.
    const std::pair<fake::FakeResponse, QString> cases[] = {
        {fake::FakeResponse::json(401, Json{{"code", "unauthorized"}, {"message", "nope"}}),
         QStringLiteral("비밀번호가 맞지 않아요. 다시 확인해 주세요.")},
        {fake::FakeResponse::json(400, Json{{"code", "password_incorrect"}, {"message", "nope"}}),
         QStringLiteral("비밀번호가 맞지 않아요. 다시 확인해 주세요.")},
        {[] {
             fake::FakeResponse dropped;
             dropped.dropConnection = true;
             return dropped;
         }(),
         QStringLiteral("서버에 연결할 수 없어요. 인터넷 연결을 확인해 주세요.")},
    };
    for (const auto &[response, message] : cases) {
        answerDeletion(response);
        auto running = openDeletion();
        deleteWith(running);
        ASSERT_TRUE(waitUntil([this] { return !snackText().isEmpty(); }));
        EXPECT_EQ(snackText(), message);
        EXPECT_FALSE(snackAction()->isVisible());
        // Without this, the next round's wait would be satisfied at once by the old message.
        snacks()->dismissCurrent();
        // Even the 401 must leave the teacher signed in: here it means a wrong password, not an
        // ended session.
        EXPECT_EQ(session().status(), SessionStatus::signedIn);
    }
}

TEST_F(AccountDataDialogsTest, ASlowServiceIsToldApart)
{
    open();
    fake::FakeResponse slow = deleted();
    slow.delayMs = 2000;
    answerDeletion(slow);
    auto running = openDeletion();
    typePassword(kPassword);
    click(deleteButton());
    // The clock may move only once the request has arrived; advanced earlier, the nine seconds
    // could pass before the wait for the answer had begun.
    ASSERT_TRUE(waitUntil([this] { return !service.requestsTo(QStringLiteral("/me/delete")).isEmpty(); }));
    // Moving the clock ends the wait at once, while the service is still holding its answer back
    // for 2000 ms.
    clock.advance(9s);
    ASSERT_TRUE(finished(running));
    ASSERT_TRUE(waitUntil([this] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), QStringLiteral("서버 응답이 늦어요. 잠시 후 다시 해 주세요."));
    EXPECT_EQ(session().status(), SessionStatus::signedIn);
}

TEST_F(AccountDataDialogsTest, LeavingThePageHidesTheAnswer)
{
    open();
    fake::FakeResponse refused = fake::FakeResponse::json(401, Json{{"code", "password_incorrect"}});
    // The delay leaves time to hide the page between the closing of the dialog and the arrival of
    // the refusal.
    refused.delayMs = 300;
    answerDeletion(refused);
    auto running = openDeletion();
    typePassword(kPassword);
    click(deleteButton());
    // The dialog closes on confirming, before the answer is known, so the page can be left while
    // the request is under way.
    ASSERT_TRUE(dialogsBecome(0));
    page->hide();
    ASSERT_TRUE(finished(running));
    QTest::qWait(20);
    // The refusal would normally be worded in a snack; with the page hidden it is dropped.
    EXPECT_EQ(snackText(), QString());
}

TEST_F(AccountDataDialogsTest, ADeletionOvertakenByASignOutFails)
{
    open();
    answerDeletion(deleted());
    auto running = openDeletion();
    typePassword(kPassword);
    // A sign-out starts first; the deletion waits behind it and finds no account.
    auto signOut = launch(session().signOut());
    click(deleteButton());
    ASSERT_TRUE(finished(running));
    // The deletion fails before anything is sent, so the general failure message appears rather
    // than one about the password or the connection.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/me/delete")).size(), 0);
    ASSERT_TRUE(waitUntil([this] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), QStringLiteral("계정을 지우지 못했어요. 다시 시도해 주세요."));
    // The sign-out is awaited too, so it does not outlast the session it works on.
    ASSERT_TRUE(finished(signOut));
}
