/*
 * Opens modal dialogs on the fixture's window, drives them with synthetic key and mouse events,
 * and checks their geometry, ways out, answers, focus and lifetime. start() runs the dialog's
 * coroutine as far as its first wait, so the dialog is already on top when the next statement
 * looks at it. An event then closes it, and the Started record shows done and the value. A dialog
 * left without an answer gives an empty inner optional, while an action pops a std::any that
 * becomes the value. Reduced motion lets many tests read done right after the event; the fade test
 * switches motion back on and has to wait.
 */
#include "ModalTestSupport.h"

#include "core/Async.h"
#include "ui/KoreanWordText.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace norvash {
namespace {

using test::start;

QWidget *textBody(const QString &text)
{
    return new KoreanWordText(text, TextRole::body);
}

// Builds a dialog whose single button pops 7, so a test can tell an answer (7) from a dismissal
// (no value). With a null body each call makes a new text; a given body is the same widget at
// every call, so such a builder suits one dialog.
DModalBuilder withOk(QWidget *body = nullptr)
{
    return [body](ModalOverlay &dialog) {
        // The button's handler holds a QPointer, which turns null when the dialog is destroyed, so
        // a late click skips the pop instead of reaching a dead object.
        QPointer<ModalOverlay> d(&dialog);
        DModalParts parts;
        parts.body = body ? body : textBody(QStringLiteral("학생 기록을 확인해 주세요"));
        parts.actions = {dFilledButton(QStringLiteral("확인"), [d] {
            if (d)
                d->pop(std::any(7));
        })};
        return parts;
    };
}

// Adds nothing to the fixture; TEST_F takes the suite name from this class.
class ModalKitTest : public test::ModalFixture {};

TEST_F(ModalKitTest, sizesGiveWidthRadiusAndPadding)
{
    // One expected set of dimensions per size. It is compared first with the table from _dims and
    // then with the card as laid out, so a correct table that the layout ignores still fails.
    struct Row {
        DModalSize size;
        DModalDims dims;
    };
    const Row rows[] = {{DModalSize::small, {360, 12, 20}}, {DModalSize::medium, {400, 12, 20}},
                        {DModalSize::large, {480, 20, 24}}, {DModalSize::xlarge, {560, 20, 32}}};
    for (const Row &row : rows) {
        const DModalDims dims = _dims(row.size);
        EXPECT_EQ(dims.width, row.dims.width);
        EXPECT_EQ(dims.radius, row.dims.radius);
        EXPECT_EQ(dims.padding, row.dims.padding);
        DModalOptions options;
        options.size = row.size;
        auto shown = start(showDModal<int>(window.get(), QStringLiteral("제목"), withOk(), options));
        ASSERT_NE(card(), nullptr);
        EXPECT_EQ(card()->width(), row.dims.width);
        EXPECT_EQ(card()->titleText()->x(), row.dims.padding);
        // QRect::center rounds down. Across a 1000 px window it gives x 499, and a 360 px card
        // spanning 320 to 679 gives 499 too.
        EXPECT_EQ(card()->geometry().center(), window->rect().center());
        pressEscape();
        // The row's dialog has to be finished before the next one opens, because card() looks at
        // whichever dialog is on top.
        ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
        // Two optionals are nested here: start() fills the outer one when the coroutine ends, and
        // the inner one stays empty because Escape gave no answer.
        EXPECT_FALSE(shown->value->has_value());
    }
}

TEST_F(ModalKitTest, narrowAndShortWindowsShrinkTheCardAndScrollOnlyTheBody)
{
    // The smallest size is 360 px wide, so at 300 px the window sets the card's width, not the
    // size table.
    window->resize(300, 320);
    QString longText;
    for (int i = 0; i < 30; ++i)
        longText += QStringLiteral("상담 기록을 차례로 확인해 주세요. ");
    auto shown = start(showDModal<int>(window.get(), QStringLiteral("긴 내용"), withOk(textBody(longText))));
    ASSERT_NE(card(), nullptr);
    // The window keeps 48 px free in each direction, so the card comes out at 252 by 272.
    EXPECT_EQ(card()->width(), 300 - 48);
    EXPECT_EQ(card()->height(), 320 - 48);
    QScrollArea *scroll = card()->bodyScroll();
    // The body needs more height at this width than the scroll area has. That proves there is
    // something to scroll, without which the title check below would pass for nothing.
    EXPECT_LT(scroll->height(), card()->body()->heightForWidth(scroll->width()));
    EXPECT_EQ(card()->titleText()->y(), 20);
    // QRect::bottom is the last row inside the rectangle, hence the extra 1: with 20 px of padding
    // in a 272 px card the actions end at row 251.
    EXPECT_EQ(card()->actionArea()->geometry().bottom(), card()->height() - 20 - 1);
    test::saveScreen(window.get(), QStringLiteral("modal-short-window"));
    const int titleY = card()->titleText()->y();
    // Going to the very end of the range shows that the title sits outside the scrolled part.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    EXPECT_EQ(card()->titleText()->y(), titleY);
    pressEscape();
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
}

// The ways to leave without an answer: the close button, the Escape key and a click beside the
// card.
enum class Trigger { close, escape, barrier };
// What stands in the way: nothing, a canDismiss coroutine answering true, false or no value, or a
// DismissalGuard set to true.
enum class Guarding { none, canTrue, canFalse, canNone, busy };

// Crosses each trigger with each kind of guarding. Setting canDismiss shuts the barrier whatever
// the answer would be, an answer without a value counts as yes, and a busy guard shuts all three
// ways.
TEST_F(ModalKitTest, dismissalMatrix)
{
    struct Row {
        Trigger trigger;
        Guarding guarding;
        bool closes;
    };
    const Row rows[] = {
        {Trigger::close, Guarding::none, true},     {Trigger::escape, Guarding::none, true},
        {Trigger::barrier, Guarding::none, true},   {Trigger::close, Guarding::canTrue, true},
        {Trigger::escape, Guarding::canTrue, true}, {Trigger::barrier, Guarding::canTrue, false},
        {Trigger::close, Guarding::canFalse, false}, {Trigger::escape, Guarding::canFalse, false},
        {Trigger::barrier, Guarding::canFalse, false}, {Trigger::close, Guarding::canNone, true},
        {Trigger::escape, Guarding::canNone, true}, {Trigger::barrier, Guarding::canNone, false},
        {Trigger::close, Guarding::busy, false},    {Trigger::escape, Guarding::busy, false},
        {Trigger::barrier, Guarding::busy, false},
    };
    for (const Row &row : rows) {
        // Failures print the enum numbers: "trigger 2 guarding 1" is a barrier click with
        // canDismiss answering true.
        SCOPED_TRACE(testing::Message() << "trigger " << int(row.trigger) << " guarding " << int(row.guarding));
        // The options hold the address of guard and canDismiss holds a reference to asked, so both
        // must live until this row's dialog has closed.
        DismissalGuard guard;
        DModalOptions options;
        int asked = 0;
        if (row.guarding == Guarding::busy) {
            guard.setValue(true);
            options.dismissalGuard = &guard;
        } else if (row.guarding != Guarding::none) {
            const std::optional<bool> answer = row.guarding == Guarding::canTrue    ? std::optional<bool>(true)
                                               : row.guarding == Guarding::canFalse ? std::optional<bool>(false)
                                                                                    : std::nullopt;
            options.canDismiss = [answer, &asked](QWidget *) -> QCoro::Task<std::optional<bool>> {
                ++asked;
                co_return answer;
            };
        }
        auto shown = start(showDModal<int>(window.get(), QStringLiteral("제목"), withOk(), options));
        auto *close = find<QToolButton>(QStringLiteral("d-modal-close"));
        ASSERT_NE(close, nullptr);
        // A busy guard also disables the close button, so the click below lands on a button that
        // cannot fire.
        EXPECT_EQ(close->isEnabled(), row.guarding != Guarding::busy);
        switch (row.trigger) {
        case Trigger::close:
            QTest::mouseClick(close, Qt::LeftButton);
            break;
        case Trigger::escape:
            pressEscape();
            break;
        case Trigger::barrier:
            clickBarrier();
            break;
        }
        // Runs whatever was queued, so that a dialog closing late by mistake is noticed before
        // done is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(shown->done, row.closes);
        if (row.closes)
            EXPECT_FALSE(shown->value->has_value());
        // canDismiss is asked for the close button and Escape. A barrier click with canDismiss set
        // is refused without asking, so asked stays 0 there.
        EXPECT_EQ(asked > 0, row.trigger != Trigger::barrier && row.guarding != Guarding::none
                                 && row.guarding != Guarding::busy);
        // A dialog that stayed open must be closed before the next row, and closing it also proves
        // that a way out is left.
        if (!shown->done) {
            if (row.guarding == Guarding::busy) {
                // The guard turning false brings every way out back.
                guard.setValue(false);
                EXPECT_TRUE(close->isEnabled());
                clickBarrier();
                EXPECT_TRUE(shown->done);
            } else {
                // An action's pop does not go through canDismiss: even where the answer is false,
                // the button closes the dialog and delivers 7.
                QTest::mouseClick(button(QStringLiteral("확인")), Qt::LeftButton);
                ASSERT_TRUE(shown->done);
                EXPECT_EQ(*shown->value, 7);
            }
        }
    }
}

// Covers two closings that overlap: Escape starts a canDismiss question that stays open, and the
// button answers before the question is settled.
TEST_F(ModalKitTest, aButtonPoppingWhileCanDismissWaitsClosesOnce)
{
    // The test decides when the question is answered: the coroutine stays suspended on this shared
    // Completion until succeed is called.
    auto decision = std::make_shared<detail::Completion<std::optional<bool>>>();
    int asked = 0;
    DModalOptions options;
    options.canDismiss = [decision, &asked](QWidget *) -> QCoro::Task<std::optional<bool>> {
        ++asked;
        // The awaiter is a named local, so it lives in the coroutine's frame for as long as the
        // wait lasts.
        detail::Completion<std::optional<bool>>::Awaiter awaiter{decision};
        co_return co_await awaiter;
    };
    auto shown = start(showDModal<int>(window.get(), QStringLiteral("제목"), withOk(), options));
    pressEscape();
    pressEscape(); // a second request while the first waits is ignored
    EXPECT_EQ(asked, 1);
    QTest::mouseClick(button(QStringLiteral("확인")), Qt::LeftButton);
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, 7);
    // The late yes reaches a dialog that has already gone. The value must stay 7 and the host must
    // be empty, with no second pop.
    decision->succeed(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(*shown->value, 7);
    EXPECT_EQ(DialogHost::of(window.get())->count(), 0);
}

TEST_F(ModalKitTest, confirmationsAnswerTrueOnlyForTheConfirmButton)
{
    // Four ways to end a confirmation; a fresh dialog is opened for each, since a dialog answers
    // once.
    enum class Way { cancel, escape, barrier, confirm };
    for (Way way : {Way::cancel, Way::escape, Way::barrier, Way::confirm}) {
        // The last argument is true in the confirm round alone, so both of its settings are opened
        // here.
        auto answer = start(showDConfirmModal(window.get(), QStringLiteral("삭제"), QStringLiteral("기록을 지울까요?"),
                                              QStringLiteral("기록 삭제"), way == Way::confirm));
        // Confirmations have no close button, which leaves the two buttons, Escape and the
        // barrier.
        ASSERT_EQ(find(QStringLiteral("d-modal-close")), nullptr);
        switch (way) {
        case Way::cancel:
            QTest::mouseClick(button(QStringLiteral("취소")), Qt::LeftButton);
            break;
        case Way::escape:
            pressEscape();
            break;
        case Way::barrier:
            clickBarrier();
            break;
        case Way::confirm:
            QTest::mouseClick(button(QStringLiteral("삭제")), Qt::LeftButton);
            break;
        }
        ASSERT_TRUE(answer->done) << int(way);
        // The answer is a plain bool, not an optional: backing out by any of the three other ways
        // reads as false, the same as cancelling.
        EXPECT_EQ(*answer->value, way == Way::confirm) << int(way);
    }

    auto discard = start(confirmDiscardChanges(window.get()));
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("저장 안 하고 닫을까요?"));
    EXPECT_EQ(qobject_cast<KoreanWordText *>(card()->body())->text(), QStringLiteral("입력한 내용이 사라져요."));
    ASSERT_NE(button(QStringLiteral("취소")), nullptr);
    test::saveScreen(window.get(), QStringLiteral("modal-discard-changes"));
    QTest::mouseClick(button(QStringLiteral("저장 안 하고 닫기")), Qt::LeftButton);
    ASSERT_TRUE(discard->done);
    EXPECT_TRUE(*discard->value);
}

// Enter in a text field works as a press of the dialog's one filled button. A destructive
// confirmation is the exception and must survive Enter.
TEST_F(ModalKitTest, enterPressesTheOnlyFilledButtonButNeverConfirmsADestructiveAction)
{
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("name-field"));
    auto saved = start(showDModal<int>(window.get(), QStringLiteral("이름"), [field](ModalOverlay &dialog) {
        QPointer<ModalOverlay> d(&dialog);
        DModalParts parts;
        parts.body = field;
        parts.actions = {dAssistiveButton(nullptr, QStringLiteral("취소")), dFilledButton(QStringLiteral("저장"), [d] {
                             if (d)
                                 d->pop(std::any(1));
                         })};
        return parts;
    }));
    // The click moves the focus into the field, so the Return key below starts from an ordinary
    // text input and not from a button.
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("minjun"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(saved->done);
    EXPECT_EQ(*saved->value, 1);

    auto destructive = start(showDConfirmModal(window.get(), QStringLiteral("빼기"), QStringLiteral("명부에서 뺄까요?"),
                                               QStringLiteral("학생 빼기"), true));
    // A destructive confirmation opens with the focus on its cancel button, and Return pressed
    // there neither cancels nor confirms: the dialog stays open.
    ASSERT_EQ(QApplication::focusWidget(), button(QStringLiteral("취소")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(destructive->done);
    pressEscape();
    ASSERT_TRUE(destructive->done);
    EXPECT_FALSE(*destructive->value);
}

TEST_F(ModalKitTest, tabStaysInsideTheCardAndFocusReturnsOnClose)
{
    // The opener takes the focus before the dialog opens, so there is a definite widget for the
    // focus to return to.
    auto *opener = new QLineEdit(window.get());
    opener->setObjectName(QStringLiteral("opener"));
    opener->show();
    opener->setFocus();
    auto *first = new QLineEdit;
    auto *second = new QLineEdit;
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->addWidget(first);
    column->addWidget(second);
    auto shown = start(showDModal<int>(window.get(), QStringLiteral("두 칸"), [body](ModalOverlay &dialog) {
        QPointer<ModalOverlay> d(&dialog);
        DModalParts parts;
        parts.body = body;
        parts.actions = {dAssistiveButton(nullptr, QStringLiteral("취소")),
                         dFilledButton(QStringLiteral("저장"), [d] { d->pop(std::any(1)); })};
        return parts;
    }));
    QList<QWidget *> visited;
    // The focus widget is read again before each key, because each Tab moves it and keys have to
    // go where the focus is.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget());
    }
    // The order is body fields, actions, then the close button. That makes five stops, so the
    // sixth Tab shows the wrap back to the first field.
    const QList<QWidget *> expected{first, second, button(QStringLiteral("취소")), button(QStringLiteral("저장")),
                                    find(QStringLiteral("d-modal-close")), first};
    EXPECT_EQ(visited, expected);
    // The focus is on the first field after the wrap, so one step backwards must cross the same
    // seam to the close button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), find(QStringLiteral("d-modal-close")));
    // The page beneath takes no clicks.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(shown->done);
    EXPECT_FALSE(opener->hasFocus());
    QTest::mouseClick(button(QStringLiteral("저장")), Qt::LeftButton);
    ASSERT_TRUE(shown->done);
    // Closing hands the focus back to the widget that had it before the dialog opened.
    EXPECT_TRUE(opener->hasFocus());
}

TEST_F(ModalKitTest, layoutOfActionsLeadingActionCloseButtonAndPlainTextBody)
{
    auto empty = start(showDModal<int>(window.get(), QStringLiteral("빈 버튼"), [](ModalOverlay &) {
        // The parts are given in the order body, actions, leading action; here there are neither
        // actions nor a leading action.
        return DModalParts{textBody(QStringLiteral("내용")), {}, nullptr};
    }));
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->actionArea(), nullptr);
    // bottom() + 1 is the first row below the body. Only the 20 px padding may follow it, so a
    // missing action area leaves no gap.
    EXPECT_EQ(card()->height(), card()->bodyScroll()->geometry().bottom() + 1 + 20);
    pressEscape();
    ASSERT_TRUE(empty->done);

    auto leading = start(showDModal<int>(window.get(), QStringLiteral("앞 버튼"), [](ModalOverlay &) {
        return DModalParts{textBody(QStringLiteral("내용")), {}, dAssistiveButton(nullptr, QStringLiteral("도움말"))};
    }));
    // A leading action is enough to create the action area, even with an empty list of actions.
    ASSERT_NE(card()->actionArea(), nullptr);
    // The button's own x is relative to its parent, so it is mapped to the card before it is
    // compared with the 20 px padding.
    EXPECT_EQ(button(QStringLiteral("도움말"))->mapTo(card(), QPoint(0, 0)).x(), 20);
    EXPECT_EQ(card()->actionArea()->y(), card()->bodyScroll()->geometry().bottom() + 1 + 20);
    pressEscape();
    ASSERT_TRUE(leading->done);

    auto *label = new QLabel(QStringLiteral("학생 기록을 확인해 주세요"));
    label->setWordWrap(true);
    DModalOptions noClose;
    // Hiding the close button takes away that one control; Escape still closes the dialog below.
    noClose.showClose = false;
    auto plain = start(showDModal<int>(window.get(), QStringLiteral("닫기 없음"), withOk(label), noClose));
    EXPECT_EQ(find(QStringLiteral("d-modal-close")), nullptr);
    // A word-wrapped QLabel used as a body gets its text rewritten by keepKoreanWordsTogether, so
    // its text() no longer has to equal the string it was made with.
    EXPECT_EQ(label->text(), keepKoreanWordsTogether(QStringLiteral("학생 기록을 확인해 주세요")));
    pressEscape();
    ASSERT_TRUE(plain->done);
}

TEST_F(ModalKitTest, workspaceModalHeaderCloseAndPopGuard)
{
    auto *body = new QWidget;
    body->setMinimumHeight(300);
    auto shown = start(showDWorkspaceModal(window.get(), body, QStringLiteral("미리 보기"), 720));
    // top() is used here because the fixture's card() answers only for a DModalCard.
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(top()->card()->width(), 720);
    // The body starts below a 52 px header.
    EXPECT_EQ(body->y(), 52);
    bool mayPop = false;
    // mayPop stays false to the end. Escape is therefore held back, while the header's close
    // button closes the dialog without the guard's consent.
    top()->popGuard = [&] { return mayPop; };
    pressEscape();
    EXPECT_FALSE(shown->done);
    test::saveScreen(window.get(), QStringLiteral("workspace-modal"));
    QTest::mouseClick(find<QToolButton>(QStringLiteral("d-workspace-close")), Qt::LeftButton);
    ASSERT_TRUE(shown->done);
    EXPECT_FALSE(shown->value->has_value());
}

TEST_F(ModalKitTest, resultArrivesAfterTheCloseFade)
{
    // Has to come before the dialog opens and closes, as SetUp has switched the fade off.
    platform.setReduceMotion(false);
    auto shown = start(showDModal<int>(window.get(), QStringLiteral("제목"), withOk()));
    QTest::mouseClick(button(QStringLiteral("확인")), Qt::LeftButton);
    // The click has begun the close but not ended it; the caller gets its result after the fade,
    // which needs the event loop that waitUntil runs.
    EXPECT_FALSE(shown->done);
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
    EXPECT_EQ(*shown->value, 7);
}

TEST_F(ModalKitTest, dialogOutlivesItsOpenerPageAndClosesWithItsWindow)
{
    // The dialog is opened from a page inside the window, but it belongs to the window: deleting
    // the page leaves it open and usable.
    auto *page = new QWidget(window.get());
    auto shown = start(showDModal<int>(page, QStringLiteral("제목"), withOk()));
    delete page;
    EXPECT_FALSE(shown->done);
    pressEscape();
    ASSERT_TRUE(shown->done);

    auto second = start(showDModal<int>(window.get(), QStringLiteral("제목"), withOk()));
    // The window pointer is empty from here on, so the reset in TearDown has nothing left to do,
    // and the lookup helpers must not be used any more.
    window.reset();
    // Completed from the event loop once the window's teardown is over.
    ASSERT_TRUE(test::waitUntil([&second] { return second->done; }));
    // A dialog lost with its window ends like a dismissal, so the waiting coroutine still
    // finishes.
    EXPECT_FALSE(second->value->has_value());
}

} // namespace
} // namespace norvash
