/*
 * Opens dialogs, form pieces and a select field in a fixture window and checks their sizes,
 * colours, accessibility state and answers. A dialog is started as a pending task, then driven by
 * clicks on its buttons or barrier, or by Escape; the result is read from the task's done flag and
 * value. The helpers that look at the open dialog go by what is on top, so the tests close one
 * dialog before they start the next. Colours are compared with the design tokens, either through
 * getters or as grabbed pixels.
 */
#include "ModalTestSupport.h"

#include "ui/DsDialog.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"

#include <QAccessible>
#include <QLineEdit>

namespace norvash {
namespace {

using test::start;

class DsDialogTest : public test::ModalFixture {};

TEST_F(DsDialogTest, sizesAndContentWidth)
{
    const DsDialogDims mobile = _dimensions(DsDialogSize::mobile);
    EXPECT_EQ(mobile.maxWidth, 335);
    EXPECT_EQ(mobile.radius, 12);
    EXPECT_EQ(mobile.padding, 20);
    const DsDialogDims xlarge = _dimensions(DsDialogSize::xlarge);
    EXPECT_EQ(xlarge.maxWidth, 560);
    EXPECT_EQ(xlarge.radius, 20);
    EXPECT_EQ(xlarge.padding, 32);

    // Without actions the card takes its width from its content: wider than 40 px of bare padding,
    // yet under the 400 px that the same size gets below once it has an action.
    auto bare = start(showDsDialog<int>(window.get(), [](ModalOverlay &) -> QWidget * {
        return new DsDialog(QStringLiteral("안내"), QStringLiteral("저장했어요."), {}, DsDialogSize::medium);
    }));
    ASSERT_NE(top(), nullptr);
    EXPECT_LT(top()->card()->width(), 400);
    EXPECT_GT(top()->card()->width(), 40);
    clickBarrier();
    // The later checks read the top dialog, so this one must be gone before the next is started.
    ASSERT_TRUE(bare->done);

    auto withAction = start(showDsDialog<int>(window.get(), [](ModalOverlay &dialog) -> QWidget * {
        // The callback can outlive the overlay, so it holds a QPointer, which turns null when the
        // overlay is destroyed, instead of a raw pointer.
        QPointer<ModalOverlay> d(&dialog);
        return new DsDialog(QStringLiteral("안내"), QStringLiteral("저장했어요."),
                            {new DsDialogAction(QStringLiteral("확인"), [d] { d->pop(std::any(1)); })},
                            DsDialogSize::medium);
    }));
    // One action is enough to stretch the medium card to its full 400 px, although the texts are
    // the same as in the bare dialog.
    EXPECT_EQ(top()->card()->width(), 400);
    test::saveScreen(window.get(), QStringLiteral("ds-dialog-action"));
    QTest::mouseClick(button(QStringLiteral("확인")), Qt::LeftButton);
    ASSERT_TRUE(withAction->done);
    // The value is dereferenced twice: once for the stored result, once for the optional int
    // inside it, which is empty when a dialog closes without an answer.
    EXPECT_EQ(**withAction->value, 1);

    // A 300 px window is too narrow for the mobile size's 335 px, so the card gets the window
    // width less 40 px of margin, which is 260.
    window->resize(300, 600);
    auto narrow = start(showDsDialog<int>(window.get(), [](ModalOverlay &dialog) -> QWidget * {
        QPointer<ModalOverlay> d(&dialog);
        return new DsDialog(std::nullopt, QStringLiteral("내용"), {new DsDialogAction(QStringLiteral("확인"), [d] { d->pop(); })},
                            DsDialogSize::mobile);
    }));
    EXPECT_EQ(top()->card()->width(), 300 - 40);
    pressEscape();
    ASSERT_TRUE(narrow->done);
}

TEST_F(DsDialogTest, disabledActionsShareOneLookAndConfirmationAnswers)
{
    // The kind must make no difference once an action is disabled, so the same two colours are
    // expected for all three kinds.
    for (auto kind : {DsDialogActionKind::primary, DsDialogActionKind::assistive, DsDialogActionKind::destructive}) {
        const DsActionColors colors = dsActionColors(kind, false);
        EXPECT_EQ(colors.fill, tokens::disabledFill);
        EXPECT_EQ(colors.text, tokens::disabled);
        // The empty callback is what disables the action; no separate flag is passed.
        DsDialogAction action(QStringLiteral("저장"), {}, kind);
        action.resize(action.sizeHint());
        EXPECT_FALSE(action.isEnabled());
        // The sample lies 4 px in from the left edge at half height, so it hits the fill and not
        // the label or a rounded corner.
        EXPECT_EQ(action.grab().toImage().pixel(4, action.height() / 2), tokens::disabledFill);
    }
    // Both ways of dismissing a confirmation must end in a plain false, so callers don't have to
    // handle a missing answer.
    for (bool useBarrier : {true, false}) {
        auto answer = start(showDsConfirmation(window.get(), QStringLiteral("삭제"), QStringLiteral("지울까요?"),
                                               QStringLiteral("삭제"), QStringLiteral("취소"), true));
        auto *ok = find<QWidget>(QStringLiteral("ds-confirm-ok"));
        ASSERT_NE(ok, nullptr);
        // The last argument, true, asks for the destructive look, which shows as the error colour
        // on the confirm button.
        EXPECT_EQ(ok->grab().toImage().pixel(4, ok->height() / 2), tokens::error);
        EXPECT_LE(top()->card()->width(), 335);
        if (useBarrier)
            clickBarrier();
        else
            pressEscape();
        ASSERT_TRUE(answer->done);
        EXPECT_FALSE(*answer->value);
    }
    // The cancel label and the destructive flag are left at their defaults here.
    auto yes = start(showDsConfirmation(window.get(), QStringLiteral("확인"), QStringLiteral("보낼까요?"),
                                        QStringLiteral("보내기")));
    test::saveScreen(window.get(), QStringLiteral("ds-confirmation"));
    QTest::mouseClick(find<QWidget>(QStringLiteral("ds-confirm-ok")), Qt::LeftButton);
    ASSERT_TRUE(yes->done);
    EXPECT_TRUE(*yes->value);

    // The trailing false makes the dialog ignore the barrier and Escape. It stays pending through
    // both and ends only when code pops it.
    auto locked = start(showDsDialog<int>(window.get(), [](ModalOverlay &) -> QWidget * {
        return new DsDialog(QStringLiteral("진행 중"), QStringLiteral("잠시만요."), {});
    }, false));
    clickBarrier();
    pressEscape();
    EXPECT_FALSE(locked->done);
    top()->pop();
    ASSERT_TRUE(locked->done);
}

TEST_F(DsDialogTest, formPieces)
{
    DsTextFieldOptions obscured;
    // Obscuring wins over the line count: five lines are asked for, but the field must stay a
    // single line, because the password echo mode belongs to QLineEdit.
    obscured.obscure = true;
    obscured.maxLines = 5;
    DsTextField password(QStringLiteral("비밀번호"), QString(), obscured);
    EXPECT_TRUE(password.isSingleLine());
    EXPECT_EQ(password.lineEdit()->echoMode(), QLineEdit::Password);
    DsTextFieldOptions multi;
    multi.maxLines = 5;
    DsTextField note(QStringLiteral("메모"), QString(), multi);
    EXPECT_FALSE(note.isSingleLine());

    int changes = 0;
    auto *quiet = new DsCheckRow(false, QStringLiteral("기록도 지우기"), QString(), {}, window.get());
    // The callback adds 1 for true and 100 for false, so the sum tells which values came as well
    // as how many.
    auto *live = new DsCheckRow(false, QStringLiteral("알림 받기"), QStringLiteral("상담 전에 알려 줘요"),
                                [&](bool v) { changes += v ? 1 : 100; }, window.get());
    quiet->setGeometry(0, 0, 300, 48);
    live->setGeometry(0, 60, 300, 72);
    quiet->show();
    live->show();
    // A row without a callback counts as disabled, so neither the row nor its box may react. The
    // callback of the other row would show up in the same counter.
    QTest::mouseClick(quiet, Qt::LeftButton, {}, QPoint(150, 24));
    QTest::mouseClick(quiet->box(), Qt::LeftButton);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(quiet)->state().disabled);
    QTest::mouseClick(live, Qt::LeftButton, {}, QPoint(150, 24));
    QTest::mouseClick(live->box(), Qt::LeftButton);
    // The row reports the wanted value but does not flip itself: both clicks start from false and
    // report true, giving 1 + 1 = 2. Had the first click changed the row, the second would have
    // reported false and the sum would be 101.
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(live)->state().disabled);

    int opens = 0;
    DsDialogField field(QStringLiteral("학년도"), QStringLiteral("2025"), [&] { ++opens; });
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(field.box());
    EXPECT_EQ(a->role(), QAccessible::Button);
    // Label and value are joined into one accessible name, so a screen reader speaks both on the
    // one button.
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("학년도, 2025"));
    EXPECT_FALSE(a->state().disabled);
    field.box()->click();
    EXPECT_EQ(opens, 1);
    // As with actions and check rows, an empty callback disables the field, and its value then
    // takes the disabled colour.
    DsDialogField off(QStringLiteral("학년도"), QStringLiteral("2025"), {});
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(off.box())->state().disabled);
    EXPECT_EQ(off.valueColor(), tokens::disabled);
}

TEST_F(DsDialogTest, selectFieldShowsPicksAndDismisses)
{
    using Field = DSSelectField<QString>;
    // Two options carry no value. The first one in the list serves as the placeholder; the later
    // one is a real choice that clears the pick.
    const QList<Field::Option> options{{std::nullopt, QStringLiteral("학생 선택")},
                                       {QStringLiteral("s1"), QStringLiteral("김민준")},
                                       {std::nullopt, QStringLiteral("(없음)")},
                                       {QStringLiteral("s2"), QStringLiteral("이서연")}};
    std::vector<std::optional<QString>> changes;
    auto onChanged = [&](std::optional<QString> v) { changes.push_back(v); };

    // A value that matches no option shows as empty in the hint colour, and the accessible name
    // ends after the comma. It must not fall back to the placeholder text.
    Field unknown(QStringLiteral("zz"), QStringLiteral("학생"), options, onChanged);
    EXPECT_EQ(unknown.field()->valueColor(), tokens::hint);
    EXPECT_EQ(unknown.field()->box()->accessibleName(), QStringLiteral("학생, "));

    auto *none = new Field(std::nullopt, QStringLiteral("학생"), options, onChanged, true, window.get());
    none->setGeometry(20, 20, 300, 90);
    none->show();
    EXPECT_EQ(none->field()->box()->accessibleName(), QStringLiteral("학생, 학생 선택"));
    EXPECT_EQ(none->field()->valueColor(), tokens::hint);
    QTest::mouseClick(none->field()->box(), Qt::LeftButton);
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("학생"));
    // The placeholder is shown in the field but is not offered as a row in the dialog.
    EXPECT_EQ(find(QStringLiteral("학생 선택")), nullptr);
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("(없음)")), Qt::LeftButton);
    // The pick reaches the callback through the event loop after the click, so the test has to
    // wait for it. The callback must run even though the value picked is empty.
    ASSERT_TRUE(test::waitUntil([&] { return !changes.empty(); }));
    EXPECT_EQ(changes.back(), std::nullopt);

    QTest::mouseClick(none->field()->box(), Qt::LeftButton);
    pressEscape();
    // Lets a late callback arrive before the count is checked. Dismissing is not the same as
    // picking the empty option, so the count stays at 1.
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.size(), 1u);

    auto *chosen = new Field(QStringLiteral("s2"), QStringLiteral("학생"), options, onChanged, true, window.get());
    chosen->setGeometry(20, 120, 300, 90);
    chosen->show();
    EXPECT_EQ(chosen->field()->valueColor(), tokens::ink);
    QTest::mouseClick(chosen->field()->box(), Qt::LeftButton);
    // The row of the current value carries the check mark.
    EXPECT_NE(find(QStringLiteral("이서연"))->findChild<QWidget *>(QStringLiteral("d-select-check")), nullptr);
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("김민준")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return changes.size() == 2; }));
    EXPECT_EQ(changes.back(), QStringLiteral("s1"));

    // The fifth argument turns the field off. Its value is valid, yet it is drawn in the disabled
    // colour and a click opens nothing.
    auto *disabled = new Field(QStringLiteral("s1"), QStringLiteral("학생"), options, onChanged, false, window.get());
    disabled->setGeometry(20, 220, 300, 90);
    disabled->show();
    EXPECT_EQ(disabled->field()->valueColor(), tokens::disabled);
    QTest::mouseClick(disabled->field()->box(), Qt::LeftButton);
    EXPECT_EQ(top(), nullptr);
    test::saveScreen(window.get(), QStringLiteral("select-fields"));
}

} // namespace
} // namespace norvash
