// The AI feedback bar over a signed-in account against the development
// service, which checks and keeps every rating, and the reason form as a
// dialog on wide windows and a sheet on narrow ones.
#include "DevServiceAccount.h"

#include "api/ApiException.h"
#include "platform/PlatformUi.h"
#include "shared/session/SharedSession.h"
#include "shared/ai/AiFeedbackBar.h"
#include "ui/DesktopWidgets.h"
#include "ui/DialogHost.h"
#include "ui/DsDialog.h"
#include "ui/PhoneSheets.h"
#include "ui/UiTestSupport.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace aifeedback;
using test::runCoro;
using test::waitUntil;

// The address under which the service records ratings. sent() reads the requests to it, and the
// failure test replaces its answer.
const QString kFeedbackPath = QStringLiteral("/feedback/ai");

// Log lines of the bar's category, while a test runs.
QStringList g_logged;
// The handler that was installed before the test. It is put back in TearDown, and messages are
// passed on to it meanwhile.
QtMessageHandler g_previousHandler = nullptr;
void keepLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A message may come without a category, so the pointer is tested before it is compared.
    if (context.category && QByteArray(context.category) == "norvash.shared.aifeedback")
        g_logged.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

TEST(AiFeedbackRules, WireNamesAndKeys)
{
    const struct {
        AiFeedbackTarget target;
        const char *wire;
    } cases[] = {
        {AiFeedbackTarget::recordSummary, "record_summary"},
        {AiFeedbackTarget::counselDraft, "counsel_draft"},
        {AiFeedbackTarget::import, "import"},
        {AiFeedbackTarget::output, "output"},
    };
    // A rating's key is the wire name, a colon and the id. The same id under two targets thus
    // gives two keys, such as output:x and import:x, and their ratings stay apart.
    for (const auto &c : cases) {
        EXPECT_EQ(aiFeedbackTargetWireName(c.target), QString::fromUtf8(c.wire));
        EXPECT_EQ(_ratingKey(c.target, QStringLiteral("x")), QString::fromUtf8(c.wire) + QStringLiteral(":x"));
    }
}

class AiFeedbackBarTest : public test::DevServiceAccountTest {
protected:
    // The base set-up runs first because the session provided to the window comes from it. The
    // platform settings are in place before the window is built.
    void SetUp() override
    {
        DevServiceAccountTest::SetUp();
        platform.setReduceMotion(true);
        PlatformUi::setCurrent(&platform);
        window = test::themedWindow(QSize(900, 600));
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(16, 16, 16, 16);
        // The stretch fills the rest of the window, and bars are inserted above it at index 0.
        layout->addStretch(1);
        // Bars find their session through the window they are in, so this comes before the first
        // addBar. A window without it keeps its bars hidden.
        SharedSession::provide(window.get(), instance->session.get());
        window->show();
        window->activateWindow();
        // The comment and Escape tests send keys to focused widgets, which needs an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Emptied before the handler is installed, so a line logged by an earlier test cannot
        // satisfy a wait in this one.
        g_logged.clear();
        g_previousHandler = qInstallMessageHandler(keepLog);
    }

    void TearDown() override
    {
        // The handler goes back first, then the window is destroyed while the account is still set
        // up. The platform pointer is cleared because it refers to a member of this fixture.
        qInstallMessageHandler(g_previousHandler);
        window.reset();
        PlatformUi::setCurrent(nullptr);
        DevServiceAccountTest::TearDown();
    }

    // A bar in the window; every test rates its own target ids, since the
    // ratings given are kept for the whole process.
    AiFeedbackBar *addBar(AiFeedbackTarget target, const QString &id, QWidget *into = nullptr)
    {
        // The layout gives the bar its parent, so the window owns it. The cast relies on the
        // parent having a QVBoxLayout, which a test that passes its own window must install.
        auto *bar = new AiFeedbackBar(target, id, QStringLiteral("이 정리 어땠나요?"));
        QWidget *parent = into ? into : window.get();
        static_cast<QVBoxLayout *>(parent->layout())->insertWidget(0, bar);
        // Lets the events of the insertion run, so that callers can check visibility straight
        // away.
        QCoreApplication::processEvents();
        return bar;
    }

    QList<Json> sent() const
    {
        // Bodies come in order of arrival and include requests the service answered with an error.
        QList<Json> bodies;
        for (const fake::FakeRequest &request : service.requestsTo(kFeedbackPath))
            bodies.append(request.json());
        return bodies;
    }

    ModalOverlay *top() const { return DialogHost::of(window.get())->top(); }
    // Searches just the card of the topmost modal, so it gives null when no form is open as well
    // as when the name is unknown.
    template<typename T = QWidget>
    T *inForm(const QString &name) const
    {
        return top() && top()->card() ? top()->card()->findChild<T *>(name) : nullptr;
    }
    void press(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
    void pressChip(const QString &code)
    {
        auto *chip = inForm<DFilterChip>(QStringLiteral("ai-feedback-reason-") + code);
        ASSERT_NE(chip, nullptr);
        press(chip);
        // A press on a chip replaces it with a new widget of the same name, and the wait ends when
        // that one is found. The old pointer is merely compared, and callers must look a chip up
        // again after each press.
        ASSERT_TRUE(waitUntil([&] {
            auto *again = inForm<DFilterChip>(QStringLiteral("ai-feedback-reason-") + code);
            return again && again != chip;
        }));
    }
    QPushButton *formButton(const QString &text) const
    {
        // Expects an open form, since top() is used unchecked. It gives null when no button has
        // the text.
        for (QPushButton *button : top()->card()->findChildren<QPushButton *>())
            if (button->text() == text)
                return button;
        return nullptr;
    }
    // A form that is closing may still be on top, so it is not counted as open.
    bool formOpen() const { return top() && !top()->isClosing() && inForm(QStringLiteral("ai-feedback-form")); }

    DesktopPlatformUi platform;
    std::unique_ptr<QWidget> window;
};

TEST_F(AiFeedbackBarTest, ShowsNothingWithoutSessionOrTarget)
{
    AiFeedbackBar *shown = addBar(AiFeedbackTarget::recordSummary, QStringLiteral("r-shown"));
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->shownText(), QStringLiteral("이 정리 어땠나요?"));
    EXPECT_EQ(shown->accessibleName(), QStringLiteral("AI 정리 평가"));

    // An empty id hides the bar even though the window has a signed-in session.
    AiFeedbackBar *noId = addBar(AiFeedbackTarget::recordSummary, QString());
    EXPECT_FALSE(noId->isVisible());

    // A window without a provided coordinator.
    auto bare = test::themedWindow(QSize(400, 200));
    // addBar inserts into this layout; the window itself is given no session.
    new QVBoxLayout(bare.get());
    AiFeedbackBar *orphan = addBar(AiFeedbackTarget::recordSummary, QStringLiteral("r-orphan"), bare.get());
    ASSERT_TRUE(test::showAndWait(bare.get()));
    EXPECT_FALSE(orphan->isVisible());
    EXPECT_EQ(orphan->sizeHint().isValid() && orphan->isVisible(), false);

    // Signing out hides a shown bar; a tap on a hidden bar sends nothing.
    runCoro(instance->session->signOut());
    ASSERT_TRUE(waitUntil([&] { return !shown->isVisible(); }));
    // rate() is called directly because a hidden bar cannot be clicked by a user. The pause after
    // it gives a wrongly sent request time to show up.
    shown->rate(1);
    QTest::qWait(50);
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(AiFeedbackBarTest, ThumbUpSendsOneRatingAndThanks)
{
    AiFeedbackBar *bar = addBar(AiFeedbackTarget::recordSummary, QStringLiteral("r-up"));
    press(bar->upButton());
    ASSERT_TRUE(waitUntil([&] { return sent().size() == 1; }));
    // The whole body is compared, so an additional field such as an empty comment would fail here.
    EXPECT_EQ(sent()[0], (Json{{"target_kind", "record_summary"}, {"target_id", "r-up"}, {"rating", 1},
                               {"reasons", Json::array()}}));
    EXPECT_EQ(bar->shownText(), QStringLiteral("알려 주셔서 고마워요"));
    EXPECT_TRUE(bar->upButton()->isChecked());
    EXPECT_FALSE(bar->downButton()->isChecked());
    // The wait gives a late form or a second request time to appear; a thumb up must cause
    // neither.
    QTest::qWait(100);
    EXPECT_FALSE(formOpen());
    EXPECT_EQ(sent().size(), 1);

    // Thumb down after thumb up switches the selection; then thumb up again.
    press(bar->downButton());
    // The thumb down sends its own rating as well and opens the form, and skipping adds nothing.
    // Together with the thumb ups before and after it that makes three requests.
    ASSERT_TRUE(waitUntil([&] { return formOpen(); }));
    EXPECT_TRUE(bar->downButton()->isChecked());
    EXPECT_FALSE(bar->upButton()->isChecked());
    press(formButton(QStringLiteral("건너뛰기")));
    ASSERT_TRUE(waitUntil([&] { return !top(); }));
    press(bar->upButton());
    ASSERT_TRUE(waitUntil([&] { return sent().size() == 3; }));
    EXPECT_EQ(sent()[2]["rating"], 1);
    EXPECT_TRUE(bar->upButton()->isChecked());
    // The service kept all three.
    EXPECT_EQ(state->aiFeedback().ratings(instance->session->scope()->userId()).size(), 3);
}

TEST_F(AiFeedbackBarTest, ThumbDownThenSkipSendsOnce)
{
    AiFeedbackBar *bar = addBar(AiFeedbackTarget::output, QStringLiteral("o-skip"));
    press(bar->downButton());
    ASSERT_TRUE(waitUntil([&] { return formOpen(); }));
    // The rating has gone out by the time the form is up, with no reasons. Skipping the form
    // therefore loses nothing.
    ASSERT_EQ(sent().size(), 1);
    EXPECT_EQ(sent()[0]["rating"], -1);
    EXPECT_EQ(sent()[0]["reasons"], Json::array());
    press(formButton(QStringLiteral("건너뛰기")));
    ASSERT_TRUE(waitUntil([&] { return !top(); }));
    QTest::qWait(100);
    EXPECT_EQ(sent().size(), 1);
    // Skipping leaves the thumb down selected.
    EXPECT_EQ(bar->rating(), -1);
}

TEST_F(AiFeedbackBarTest, ReasonsInChosenOrderAndBlankCommentLeftOut)
{
    AiFeedbackBar *bar = addBar(AiFeedbackTarget::recordSummary, QStringLiteral("r-why"));
    press(bar->downButton());
    ASSERT_TRUE(waitUntil([&] { return formOpen(); }));
    auto *send = inForm<QPushButton>(QStringLiteral("ai-feedback-send"));
    ASSERT_NE(send, nullptr);
    // Sending needs a chosen reason or a comment that is more than white space.
    EXPECT_FALSE(send->isEnabled());
    // One letter enables it; clearing it disables it again.
    auto *edit = inForm<QPlainTextEdit>(QStringLiteral("ai-feedback-comment"));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("a"));
    EXPECT_TRUE(send->isEnabled());
    // The letter is removed and three spaces are typed, which still counts as no comment. The
    // spaces stay in the field until the form is sent.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QStringLiteral("   "));
    EXPECT_FALSE(send->isEnabled());

    // Reasons are kept in the order they are pressed. Pressing other twice takes it out again,
    // which leaves tone and missing.
    pressChip(QStringLiteral("tone"));
    pressChip(QStringLiteral("missing"));
    pressChip(QStringLiteral("other"));
    pressChip(QStringLiteral("other"));
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(inForm<DFilterChip>(QStringLiteral("ai-feedback-reason-tone"))->isSelected());
    EXPECT_FALSE(inForm<DFilterChip>(QStringLiteral("ai-feedback-reason-other"))->isSelected());
    test::saveScreen(window.get(), QStringLiteral("ai-feedback-form"));

    // The send button found before the chips were pressed is still in use here; unlike them it is
    // not replaced.
    press(send);
    // The first request was the bare thumb down. The second repeats the rating of -1 and adds the
    // reasons.
    ASSERT_TRUE(waitUntil([&] { return sent().size() == 2; }));
    const Json second = sent()[1];
    EXPECT_EQ(second, (Json{{"target_kind", "record_summary"}, {"target_id", "r-why"}, {"rating", -1},
                            {"reasons", Json::array({"tone", "missing"})}}));
    // The three spaces are trimmed to nothing, and then the key is left out rather than sent
    // empty.
    EXPECT_FALSE(second.contains("comment"));
    EXPECT_EQ(bar->shownText(), QStringLiteral("알려 주셔서 고마워요"));
}

TEST_F(AiFeedbackBarTest, CommentIsSentTrimmed)
{
    AiFeedbackBar *bar = addBar(AiFeedbackTarget::import, QStringLiteral("i-comment"));
    press(bar->downButton());
    ASSERT_TRUE(waitUntil([&] { return formOpen(); }));
    auto *edit = inForm<QPlainTextEdit>(QStringLiteral("ai-feedback-comment"));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    // Typed keys cannot carry Hangul; the text is put in as an input method would.
    QTest::keyClicks(edit, QStringLiteral("  "));
    // Goes in behind the two typed spaces and ends with one of its own, so both ends of the
    // comment need trimming.
    edit->insertPlainText(QStringLiteral("요약이 짧아요 "));
    press(inForm<QPushButton>(QStringLiteral("ai-feedback-send")));
    ASSERT_TRUE(waitUntil([&] { return sent().size() == 2; }));
    EXPECT_EQ(sent()[1]["comment"], "요약이 짧아요");
    // A comment alone is enough to send; no reason has to be chosen.
    EXPECT_EQ(sent()[1]["reasons"], Json::array());
}

TEST_F(AiFeedbackBarTest, BarsOfOneTargetAgree)
{
    AiFeedbackBar *first = addBar(AiFeedbackTarget::output, QStringLiteral("x-agree"));
    AiFeedbackBar *second = addBar(AiFeedbackTarget::output, QStringLiteral("x-agree"));
    // Shares its id with the others but has another target, so it must stay unrated.
    AiFeedbackBar *other = addBar(AiFeedbackTarget::import, QStringLiteral("x-agree"));
    press(first->upButton());
    ASSERT_TRUE(waitUntil([&] { return sent().size() == 1; }));
    // This bar was not pressed. Ratings are shared by target and id, and bars already on screen
    // follow a change made through another one.
    EXPECT_TRUE(second->upButton()->isChecked());
    EXPECT_EQ(second->shownText(), QStringLiteral("알려 주셔서 고마워요"));
    EXPECT_FALSE(other->upButton()->isChecked());
    EXPECT_EQ(other->shownText(), QStringLiteral("이 정리 어땠나요?"));
    // A bar made later for the same target shows it rated.
    AiFeedbackBar *later = addBar(AiFeedbackTarget::output, QStringLiteral("x-agree"));
    // The rating is read from the shared store when the bar is made, with no press and no further
    // request.
    EXPECT_EQ(later->rating(), 1);
    EXPECT_TRUE(later->upButton()->isChecked());
}

TEST_F(AiFeedbackBarTest, DialogFromSevenHundredTwentyWideElseSheet)
{
    // 720 is the narrowest width that gives a dialog, and 719 gives the sheet.
    const struct {
        int width;
        bool dialog;
    } cases[] = {{720, true}, {719, false}};
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        window->resize(c.width, 600);
        QCoreApplication::processEvents();
        // The counter gives each round its own id, because a rating from the first round would
        // otherwise still be in place in the second.
        AiFeedbackBar *bar = addBar(AiFeedbackTarget::output, QStringLiteral("w-%1").arg(round++));
        press(bar->downButton());
        ASSERT_TRUE(waitUntil([&] { return formOpen(); }));
        EXPECT_EQ(qobject_cast<DsDialog *>(top()->card()) != nullptr, c.dialog);
        EXPECT_EQ(qobject_cast<ui::phone::SheetFrame *>(top()->card()) != nullptr, !c.dialog);
        if (c.dialog)
            EXPECT_EQ(qobject_cast<DsDialog *>(top()->card())->dims().maxWidth,
                      _dimensions(DsDialogSize::large).maxWidth);
        // Escape dismisses it like "건너뛰기".
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : top(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !top(); }));
    }
    QTest::qWait(50);
    // One thumb down was sent in each round, and dismissing the form with Escape added nothing.
    EXPECT_EQ(sent().size(), 2);
}

TEST_F(AiFeedbackBarTest, FailedSendIsOnlyLogged)
{
    // Takes the place of the service's normal answer for this path, so the rating reaches it but
    // is refused with status 500.
    service.on("POST", kFeedbackPath, [](const fake::FakeRequest &) {
        return fake::FakeResponse::json(500, Json{{"code", "internal"}, {"message", "boom"}});
    });
    AiFeedbackBar *bar = addBar(AiFeedbackTarget::recordSummary, QStringLiteral("r-fail"));
    press(bar->upButton());
    ASSERT_TRUE(waitUntil([&] { return !g_logged.isEmpty(); }));
    EXPECT_TRUE(g_logged.first().startsWith(QStringLiteral("AI feedback send failed: "))) << g_logged.first().toStdString();
    // The thanks and the selected thumb stay after the failure, and no modal opens. The log line
    // is what tells of the error.
    EXPECT_EQ(bar->shownText(), QStringLiteral("알려 주셔서 고마워요"));
    EXPECT_TRUE(bar->upButton()->isChecked());
    EXPECT_EQ(top(), nullptr);
    EXPECT_EQ(sent().size(), 1);
}

TEST_F(AiFeedbackBarTest, RemovedBarSendsNoReasons)
{
    // The QPointer turns null when the bar is deleted. The form belongs to the window's modal
    // layer and stays usable after that.
    QPointer<AiFeedbackBar> bar = addBar(AiFeedbackTarget::recordSummary, QStringLiteral("r-gone"));
    press(bar->downButton());
    ASSERT_TRUE(waitUntil([&] { return formOpen(); }));
    delete bar.data();
    pressChip(QStringLiteral("tone"));
    press(inForm<QPushButton>(QStringLiteral("ai-feedback-send")));
    ASSERT_TRUE(waitUntil([&] { return !top(); }));
    QTest::qWait(100);
    // The form still closes on send, but the reasons are dropped with the bar. The one request is
    // the thumb down sent before.
    EXPECT_EQ(sent().size(), 1);
}

// The service checks every field of a rating and refuses the rest with 422.
TEST_F(AiFeedbackBarTest, ServiceRefusesMalformedRatings)
{
    // Exactly 500 characters, the longest comment accepted; the last row adds one more and is
    // refused.
    const QString longest(500, QChar(u'가'));
    const struct {
        const char *name;
        QString kind;
        QString id;
        int rating;
        QStringList reasons;
        std::optional<QString> comment;
        bool accepted;
    } cases[] = {
        {"plain up", "record_summary", "r", 1, {}, std::nullopt, true},
        {"every reason and a full comment", "counsel_draft", "c", -1,
         {"wrong_fact", "missing", "too_long", "tone", "other"}, longest, true},
        {"unknown kind", "summary", "r", 1, {}, std::nullopt, false},
        {"empty id", "output", "", 1, {}, std::nullopt, false},
        {"rating 2", "output", "o", 2, {}, std::nullopt, false},
        {"rating 0", "output", "o", 0, {}, std::nullopt, false},
        {"unknown reason", "import", "i", -1, {"boring"}, std::nullopt, false},
        {"comment too long", "import", "i", -1, {}, longest + QStringLiteral("가"), false},
    };
    // Counts the accepted rows, so the number of kept ratings can be checked without a fixed
    // figure.
    int accepted = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The client is called directly, past the bar, so that values its buttons do not offer,
        // such as a rating of 2, reach the service.
        auto send = instance->client->sendAiFeedback(c.kind, c.id, c.rating, c.reasons, c.comment);
        if (c.accepted) {
            EXPECT_NO_THROW(runCoro(std::move(send)));
            ++accepted;
        } else {
            try {
                runCoro(std::move(send));
                // Reached just when no exception was thrown. An exception of another type is not
                // caught here and fails the test.
                ADD_FAILURE() << "accepted";
            } catch (const ApiException &error) {
                EXPECT_EQ(error.statusCode(), 422);
            }
        }
    }
    const QList<fake::DevAiRating> kept = state->aiFeedback().ratings(instance->session->scope()->userId());
    // Refused ratings must leave nothing behind, so the count matches the accepted rows. It is
    // asserted fatally because index 1, the second accepted row, is read next.
    ASSERT_EQ(kept.size(), accepted);
    EXPECT_EQ(kept[1].reasons.size(), 5);
    EXPECT_EQ(kept[1].comment, longest);
    // Another account keeps its own.
    EXPECT_TRUE(state->aiFeedback().ratings(QStringLiteral("someone-else")).isEmpty());
}

} // namespace
} // namespace norvash
