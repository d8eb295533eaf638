// The problem report page driven by keys and clicks against a scripted
// service: the recent records and the attach choice, the message rules, the
// answers of the service and the confirmation view.
#include "api/ApiClient.h"
#include "api/ErrorReporter.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "core/Clock.h"
#include "fakeservice/FakeService.h"
#include "platform/InMemorySecureStore.h"
#include "platform/PlatformUi.h"
#include "shared/support/SupportPageFrame.h"
#include "shared/support/SupportPlatform.h"
#include "shared/support/SupportPrimaryButton.h"
#include "shared/report/ReportMessageField.h"
#include "shared/report/ReportProblemPage.h"
#include "support/CoroTest.h"
#include "support/QtPrinters.h"
#include "ui/DialogHost.h"
#include "ui/SnackBar.h"
#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace norvash {
namespace {

using fake::FakeRequest;
using fake::FakeResponse;
using test::runCoro;
using test::waitUntil;

// Each test runs the real client against a local service whose report answer it can swap. open()
// builds the page, the helpers type and click, and sent() waits for the report id that marks
// success.
class ReportProblemPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform.setReduceMotion(true);
        // The current platform is a plain pointer to a member of this fixture, so TearDown() has
        // to clear it before the fixture is destroyed.
        PlatformUi::setCurrent(&platform);
        ASSERT_TRUE(service.listen());
        answer = FakeResponse::json(200, Json{{"report_id", "RPT-7F3A"}});
        // The handler reads the member when a request arrives, not when it is registered. A test
        // can therefore change the outcome by assigning to answer, even between a failed send and
        // its retry.
        service.on("POST", QStringLiteral("/diagnostics/report"), [this](const FakeRequest &) { return answer; });
        // The token and the login marker share one store in memory, so the tests leave the
        // machine's own secure storage alone.
        auto store = std::make_shared<InMemorySecureStore>();
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        settings.tokenStorage = std::make_shared<SecureTokenStorage>(store);
        settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(store);
        client = std::make_unique<ApiClient>(QStringLiteral("device-1"), settings);
        // The reporter starts with nothing but a clock. Until a test calls attach() it has no
        // client, no version and no platform name, and a report then gives the platform as
        // unknown.
        reporter = std::make_unique<ErrorReporter>(clock);
    }

    void TearDown() override
    {
        // The window goes first because its page was given the client and the reporter. The
        // reporter goes next, while the client it may be attached to still exists.
        window.reset();
        reporter.reset();
        // The override is global state, so leaving it set would turn the pages of later tests into
        // phone pages.
        setSupportIsPhoneOverride(std::nullopt);
        PlatformUi::setCurrent(nullptr);
    }

    // Records one handled failure per message, a minute apart.
    void recordFailures(const QStringList &messages)
    {
        for (const QString &message : messages) {
            // The exception is wrapped without being thrown. Its text becomes the message of the
            // record, which later checks use to tell the records apart.
            reporter->recordHandled(QStringLiteral("Screen"),
                                    std::make_exception_ptr(std::runtime_error(message.toStdString())), QString());
            clock.advance(std::chrono::minutes(1));
        }
    }

    // May be called several times in one test. Each call replaces the window together with the
    // page inside it and starts a new spy, so the count of popped signals begins at zero again.
    // The page takes the reporter's records as they are at this moment.
    ReportProblemPage &open()
    {
        window = test::themedWindow(QSize(900, 720));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page = new ReportProblemPage(*client, reporter.get(), window.get());
        layout->addWidget(page);
        spy = std::make_unique<QSignalSpy>(page, &ReportProblemPage::popped);
        window->show();
        // Simulated keys and the paste shortcut need the window to have focus, so the helper waits
        // until it is active.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *page;
    }

    // Finds hidden children too. Null means that the widget was never built or is gone, so tests
    // check visibility separately where that is the point.
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return page->findChild<T *>(name);
    }
    QPlainTextEdit *message() const { return find<QPlainTextEdit>(QStringLiteral("report-message")); }
    ReportMessageField *field() const { return find<ReportMessageField>(QStringLiteral("report-message-field")); }
    // Types the text key by key; Hangul goes in as key events carrying the text.
    void type(const QString &text)
    {
        // Walks UTF-16 units. A line break becomes the Return key, ASCII goes through keyClick(),
        // and anything else is sent as text on an unknown key. A character made of two units would
        // arrive as two halves, which is why the emoji cases paste instead.
        for (const QChar c : text) {
            if (c == QLatin1Char('\n'))
                QTest::keyClick(message(), Qt::Key_Return);
            else if (c.unicode() < 0x80)
                QTest::keyClick(message(), c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, message(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
    void clickSend() { QTest::mouseClick(find<QPushButton>(QStringLiteral("report-send")), Qt::LeftButton); }
    QList<FakeRequest> reports() const { return service.requestsTo(QStringLiteral("/diagnostics/report")); }
    SnackBarHost *snacks() const { return SnackBarHost::of(window.get()); }
    // Looks for the button by its label and accepts it only while it is visible, so a snack on its
    // way out does not count. Returns null when no retry is on offer.
    QPushButton *snackRetry() const
    {
        for (QPushButton *button : snacks()->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("다시 시도") && button->isVisible())
                return button;
        return nullptr;
    }
    // The report id is set only once the service has accepted the report, so this waits for
    // success and gives false when the wait runs out.
    bool sent() { return waitUntil([&] { return page->reportId().has_value(); }); }

    DesktopPlatformUi platform;
    VirtualClock clock;
    fake::FakeService service;
    FakeResponse answer;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<ErrorReporter> reporter;
    std::unique_ptr<QWidget> window;
    // Owned by the window through its parent, so it is valid only until the next open() or the end
    // of the window. The test that deletes the page itself has to reset this pointer.
    ReportProblemPage *page = nullptr;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(ReportProblemPageTest, WithoutRecordsThereIsNoChoiceAndNothingIsAttached)
{
    open();
    auto *none = find<QLabel>(QStringLiteral("report-no-records"));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->isVisible());
    EXPECT_EQ(none->text(), QStringLiteral("이 기기에 남은 오류 기록이 없어요."));
    // Null shows that the check box was not built at all, which is stronger than being hidden or
    // unticked.
    EXPECT_EQ(find<QCheckBox>(QStringLiteral("report-attach")), nullptr);
    EXPECT_EQ(find(QStringLiteral("report-records")), nullptr);
    EXPECT_EQ(page->frame()->titleLabel()->text(), QStringLiteral("문제 알리기"));
    EXPECT_EQ(page->frame()->backLink()->text(), QStringLiteral("← 설정"));
    test::saveScreen(window.get(), QStringLiteral("report-problem-empty"));

    // The spaces at both ends and the final line break are typed on purpose: the request must
    // carry the text without them while the spaces between the words stay.
    type(QStringLiteral("  녹음 정리가 끝나지 않아요 \n"));
    clickSend();
    ASSERT_TRUE(sent());
    ASSERT_EQ(reports().size(), 1);
    // Trimmed, with the reporter's platform and no version while it has none.
    EXPECT_EQ(reports().first().json(),
              (Json{{"message", "녹음 정리가 끝나지 않아요"}, {"platform", "unknown"}, {"recent", Json::array()}}));
}

TEST_F(ReportProblemPageTest, RecentRecordsStartTickedAndUntickingSendsNone)
{
    recordFailures({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")});
    // Attaching after the failures keeps the records already made. It supplies the version and the
    // platform name that the report below carries.
    reporter->attach(client.get(), QStringLiteral("1.4.0+12"), QStringLiteral("windows"));
    open();
    auto *attach = find<QCheckBox>(QStringLiteral("report-attach"));
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach->text(), QStringLiteral("최근 오류 기록 3건 같이 보내기"));
    EXPECT_TRUE(attach->isChecked());
    EXPECT_EQ(find<QLabel>(QStringLiteral("report-attach-subtitle"))->text(),
              QStringLiteral("원인을 찾는 데 필요한 화면·요청 번호만 담겨요."));
    // A record made after the page opened is neither counted nor sent.
    recordFailures({QStringLiteral("late")});

    // The list is collapsed and shows the records newest first when opened.
    auto *list = find(QStringLiteral("report-records"));
    ASSERT_NE(list, nullptr);
    // The list already exists while it is collapsed, so the first check is about visibility and
    // not about finding it.
    EXPECT_FALSE(list->isVisible());
    QTest::mouseClick(find<QToolButton>(QStringLiteral("report-records-toggle")), Qt::LeftButton);
    EXPECT_TRUE(list->isVisible());
    QStringList shown;
    for (QLabel *line : list->findChildren<QLabel *>(QStringLiteral("report-record-line")))
        shown.append(line->text());
    // The page keeps its own copy, oldest first. Three entries show that the late record stayed
    // out, and the visible lines are this list read backwards.
    const QList<ErrorRecord> taken = page->recentRecords();
    ASSERT_EQ(taken.size(), 3);
    EXPECT_EQ(shown, (QStringList{taken[2].summary(), taken[1].summary(), taken[0].summary()}));

    type(QStringLiteral("앱이 멈춰요"));
    test::saveScreen(window.get(), QStringLiteral("report-problem-records"));
    // The click lands 8 pixels from the left edge, on the tick box itself. The centre of a wide
    // check box can lie beyond the part that reacts to clicks.
    QTest::mouseClick(attach, Qt::LeftButton, {}, QPoint(8, attach->height() / 2));
    EXPECT_FALSE(attach->isChecked());
    EXPECT_TRUE(list->isVisible());
    clickSend();
    ASSERT_TRUE(sent());
    // Unticking sends an empty array and does not leave the key out. The version appears here
    // because attach() was given one; without it the key is absent.
    EXPECT_EQ(reports().first().json(), (Json{{"message", "앱이 멈춰요"},
                                              {"platform", "windows"},
                                              {"app_version", "1.4.0+12"},
                                              {"recent", Json::array()}}));
}

TEST_F(ReportProblemPageTest, TickedRecordsGoOldestFirstAsTheirJson)
{
    recordFailures({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")});
    open();
    type(QStringLiteral("느려요"));
    clickSend();
    ASSERT_TRUE(sent());
    // The expected value is built from the page's own records, which proves the format and that
    // nothing is reordered on the way. The check on the first message then fixes the direction as
    // oldest first.
    Json expected = Json::array();
    for (const ErrorRecord &record : page->recentRecords())
        expected.push_back(record.toJson());
    EXPECT_EQ(reports().first().json()["recent"], expected);
    EXPECT_EQ(expected[0]["message"], "first");
}

TEST_F(ReportProblemPageTest, AServiceFailureRecordCarriesNoRequestText)
{
    // Once attached, the reporter records failed calls of the client by itself. That is why one
    // record exists below without any call to recordFailures().
    reporter->attach(client.get(), std::nullopt, QStringLiteral("windows"));
    service.onJson("POST", QStringLiteral("/me/consents"), 500,
                   Json{{"code", "internal_error"}, {"message", "server error"}});
    // The free text passed in here ends up in the failing request. It serves as a marker: the
    // report may name the path and the status of that call but must not repeat what was sent.
    EXPECT_THROW(runCoro(client->agreeToConsents({}, QStringLiteral("김민준 password=hunter2"))), ApiException);
    ASSERT_EQ(reporter->recent().size(), 1);

    open();
    type(QStringLiteral("동의가 안 돼요"));
    clickSend();
    ASSERT_TRUE(sent());
    const QByteArray body = reports().first().body;
    const Json recent = reports().first().json()["recent"];
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0]["api_path"], "/me/consents");
    EXPECT_EQ(recent[0]["http_status"], 500);
    // The search goes over the raw body and not over chosen keys, so the text would be found in
    // whichever field it turned up.
    EXPECT_FALSE(body.contains("김민준"));
    EXPECT_FALSE(body.contains("password"));
    EXPECT_FALSE(body.contains("hunter2"));
}

TEST_F(ReportProblemPageTest, BlankMessagesAreRefusedUnderTheField)
{
    open();
    type(QStringLiteral("   "));
    QTest::keyClick(message(), Qt::Key_Return);
    type(QStringLiteral("  "));
    QTest::keyClick(message(), Qt::Key_Return);
    // The field keeps blank input exactly as typed. Only the tests for dirty and for sending
    // ignore white space, so closing such a page would not ask and sending it is refused.
    EXPECT_EQ(message()->toPlainText(), QStringLiteral("   \n  \n"));
    EXPECT_FALSE(page->isDirty());
    clickSend();
    EXPECT_EQ(field()->errorText(), QStringLiteral("어떤 문제가 있었는지 적어 주세요."));
    EXPECT_TRUE(field()->errorLabel()->isVisible());
    test::saveScreen(window.get(), QStringLiteral("report-problem-blank"));
    // Gives a request sent by mistake time to reach the service before the list of reports is
    // checked.
    QTest::qWait(50);
    EXPECT_TRUE(reports().isEmpty());
    EXPECT_FALSE(snacks()->isShowingSnack());
    // Typing clears the error.
    type(QStringLiteral("x"));
    // The error is an optional value, so clearing it means no value and not an empty text.
    EXPECT_FALSE(field()->errorText().has_value());
}

TEST_F(ReportProblemPageTest, InputStopsAtTwoThousandCharacters)
{
    open();
    message()->setPlainText(QString(1998, QLatin1Char('a')));
    message()->moveCursor(QTextCursor::End);
    // With 1998 characters present there is room for two more: b and c go in and d is dropped,
    // which leaves the text at 2000 and ending in bc.
    type(QStringLiteral("bcd"));
    EXPECT_EQ(message()->toPlainText().size(), 2000);
    EXPECT_TRUE(message()->toPlainText().endsWith(QStringLiteral("bc")));
    EXPECT_EQ(field()->counterLabel()->text(), QStringLiteral("2000/2000"));
    // A paste in the middle keeps what fits and leaves the rest of the text alone.
    message()->setPlainText(QString(1995, QLatin1Char('a')) + QStringLiteral("END"));
    // The text is 1995 + 3 = 1998 long, so two of the ten inserted characters fit, and they land
    // at positions 10 and 11. textCursor() returns a copy, so the moved cursor has to be set back
    // on the field before the insertion.
    QTextCursor cursor = message()->textCursor();
    cursor.setPosition(10);
    message()->setTextCursor(cursor);
    message()->insertPlainText(QStringLiteral("0123456789"));
    EXPECT_EQ(message()->toPlainText().size(), 2000);
    EXPECT_TRUE(message()->toPlainText().endsWith(QStringLiteral("END")));
    EXPECT_EQ(message()->toPlainText().mid(10, 2), QStringLiteral("01"));
}

TEST_F(ReportProblemPageTest, APasteIsCutAtTheLimitWithoutSplittingAPair)
{
    open();
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    struct Case {
        const char *name;
        QString before, pasted, expected;
    };
    // Lengths count UTF-16 units. After 1999 units a pair would need 2001, so it is left out
    // whole, and the b behind it is dropped as well although one unit is free. After 1996 units
    // two pairs fill the field to exactly 2000 and the third is dropped.
    const QList<Case> cases{
        {"5,000 characters into the empty field", QString(), QString(5000, QLatin1Char('a')),
         QString(2000, QLatin1Char('a'))},
        {"a pair across the limit", QString(1999, QLatin1Char('a')), emoji + QStringLiteral("b"),
         QString(1999, QLatin1Char('a'))},
        {"pairs up to the limit", QString(1996, QLatin1Char('a')), emoji + emoji + emoji,
         QString(1996, QLatin1Char('a')) + emoji + emoji},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        message()->setPlainText(c.before);
        message()->moveCursor(QTextCursor::End);
        // Goes through the clipboard and the shortcut so that the field's paste handling is
        // tested, not its handling of typed keys. Each case starts from its own text with the
        // cursor at the end.
        QApplication::clipboard()->setText(c.pasted);
        QTest::keyClick(message(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(message()->toPlainText(), c.expected);
        EXPECT_EQ(field()->counterLabel()->text(), QStringLiteral("%1/2000").arg(c.expected.size()));
    }
    message()->setPlainText(QString());
    // A Hangul syllable of this range is a single UTF-16 unit, so 5000 of them are cut to 2000
    // just like Latin letters.
    QApplication::clipboard()->setText(QString(5000, QChar(0xAC00)));
    QTest::keyClick(message(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field()->counterLabel()->text(), QStringLiteral("2000/2000"));
    test::saveScreen(window.get(), QStringLiteral("report-problem-pasted-over-limit"));
}

TEST_F(ReportProblemPageTest, TheConfirmationShowsTheIdAndCopiesItAlone)
{
    open();
    type(QStringLiteral("화면이 하얘져요"));
    clickSend();
    ASSERT_TRUE(sent());
    EXPECT_EQ(*page->reportId(), QStringLiteral("RPT-7F3A"));
    auto *heading = find<QLabel>(QStringLiteral("report-sent-heading"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), QStringLiteral("접수됐어요"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("report-id"))->text(), QStringLiteral("접수 번호  RPT-7F3A"));
    // The form is taken away after a success, so the same report cannot be sent twice from this
    // page.
    EXPECT_EQ(find<QPushButton>(QStringLiteral("report-send")), nullptr);
    // Clears the clipboard first, so that the check after the click can pass only if the button
    // wrote the id. The label puts a caption in front of the id, and the copy leaves it out.
    QGuiApplication::clipboard()->clear();
    auto *copy = find<QToolButton>(QStringLiteral("report-copy"));
    EXPECT_EQ(copy->toolTip(), QStringLiteral("복사"));
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("RPT-7F3A"));
    ASSERT_TRUE(waitUntil([&] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("접수 번호를 복사했어요."));
    test::saveScreen(window.get(), QStringLiteral("report-problem-sent"));
    // The text typed earlier no longer counts as unsaved once it has been sent. This is what lets
    // the back link below close the page without a dialog.
    EXPECT_FALSE(page->isDirty());

    // The back link closes at once, without asking.
    EXPECT_TRUE(page->frame()->backLink()->isVisible());
    QTest::mouseClick(page->frame()->backLink(), Qt::LeftButton);
    EXPECT_EQ(DialogHost::of(window.get())->count(), 0);
    EXPECT_EQ(spy->size(), 1);

    // The first page has already reported its closing, so the other way out needs a new one. The
    // new spy starts at zero, hence the count of 1 again.
    open();
    type(QStringLiteral("또 하얘져요"));
    clickSend();
    ASSERT_TRUE(sent());
    QTest::mouseClick(find<SupportPrimaryButton>(QStringLiteral("report-close")), Qt::LeftButton);
    EXPECT_EQ(spy->size(), 1);
}

TEST_F(ReportProblemPageTest, EveryFailureOffersARetryAndKeepsTheForm)
{
    struct Case {
        const char *name;
        FakeResponse response;
    };
    FakeResponse dropped;
    // Stands for a connection that ends without any response, so the client has no status or error
    // code to go by.
    dropped.dropConnection = true;
    const QList<Case> cases{
        {"unavailable", FakeResponse::json(503, Json{{"code", "unavailable"}})},
        {"refused", FakeResponse::json(422, Json{{"code", "validation_error"}, {"message", "입력 내용을 확인해 주세요."}})},
        {"no answer", dropped},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds a record because the check box exists only when there is at least one.
        // The reporter is shared by the cases, so the records add up from one to three.
        recordFailures({QString::fromLatin1(c.name)});
        answer = c.response;
        open();
        auto *attach = find<QCheckBox>(QStringLiteral("report-attach"));
        // Unticks the default choice, so that a form which was reset by the failure would be
        // noticed.
        QTest::mouseClick(attach, Qt::LeftButton, {}, QPoint(8, attach->height() / 2));
        type(QStringLiteral("저장이 안 돼요"));
        service.clearRequests();
        clickSend();
        ASSERT_TRUE(waitUntil([&] { return snacks()->isShowingSnack(); }));
        EXPECT_FALSE(page->isBusy());
        ASSERT_NE(snackRetry(), nullptr);
        EXPECT_EQ(message()->toPlainText(), QStringLiteral("저장이 안 돼요"));
        EXPECT_FALSE(attach->isChecked());
        // The answer is swapped before the retry, so the first try fails and the second succeeds.
        // The retry must send the form as it stands: its request is the last one, and its empty
        // array shows that the unticked choice was kept.
        answer = FakeResponse::json(200, Json{{"report_id", "RPT-2"}});
        QTest::mouseClick(snackRetry(), Qt::LeftButton);
        ASSERT_TRUE(sent());
        EXPECT_EQ(reports().last().json()["recent"], Json::array());
        snacks()->dismissCurrent();
    }
}

TEST_F(ReportProblemPageTest, ClosingAsksOnlyWhileTextIsTyped)
{
    open();
    QTest::mouseClick(page->frame()->backLink(), Qt::LeftButton);
    EXPECT_EQ(spy->size(), 1);

    open();
    // A single typed character is enough to make the page dirty, and the back link then opens a
    // dialog instead of closing.
    type(QStringLiteral("음"));
    QTest::mouseClick(page->frame()->backLink(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return DialogHost::of(window.get())->count() == 1; }));
    QPushButton *discard = nullptr;
    QWidget *dialog = DialogHost::of(window.get())->top();
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("저장 안 하고 닫기"))
            discard = button;
    ASSERT_NE(discard, nullptr);
    EXPECT_EQ(page->isDirty(), true);
    test::saveScreen(window.get(), QStringLiteral("report-problem-discard"));
    QTest::mouseClick(discard, Qt::LeftButton);
    // The page closes only after the dialog has delivered its answer, which takes a turn of the
    // event loop, so the signal is waited for here. With an empty field it came at once.
    ASSERT_TRUE(waitUntil([&] { return spy->size() == 1; }));
}

TEST_F(ReportProblemPageTest, AnAnswerAfterThePageIsGoneShowsNothing)
{
    // The answer is held back for 300 ms and the test waits 500 ms after deleting the page, so it
    // arrives while the test is still watching.
    answer.delayMs = 300;
    open();
    type(QStringLiteral("느려요"));
    clickSend();
    EXPECT_TRUE(page->isBusy());
    EXPECT_FALSE(page->frame()->isPhoneRole());
    // Only the page goes. The window and its snack host stay, so a message from the finished
    // request would still have a place to appear.
    delete page;
    page = nullptr;
    QTest::qWait(500);
    EXPECT_FALSE(snacks()->isShowingSnack());
}

TEST_F(ReportProblemPageTest, ThePhoneRolePutsSendAtTheFoot)
{
    // Set before the page is built so that its frame takes the phone role from the start.
    setSupportIsPhoneOverride(true);
    open();
    EXPECT_TRUE(page->frame()->isPhoneRole());
    // Compares the objects themselves: the frame's primary button is the send button that the
    // other tests find by name, not a second one beside it.
    EXPECT_EQ(page->frame()->primaryButton(), find<SupportPrimaryButton>(QStringLiteral("report-send")));
    test::saveScreen(window.get(), QStringLiteral("report-problem-phone"));
}

} // namespace
} // namespace norvash
