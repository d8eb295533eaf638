/*
 * Opens the confirmation dialog once for each way of answering it and checks the result handed
 * back: only the destructive button gives true, while Escape, cancel and a click on the barrier
 * give false. The fixture supplies the window and finds the open card and its buttons.
 */
#include "ModalTestSupport.h"

#include "ui/DConfirm.h"
#include "ui/KoreanWordText.h"

#include <QTest>

namespace norvash {
namespace {

using DConfirmTest = test::ModalFixture;

TEST_F(DConfirmTest, onlyTheRedButtonConfirms)
{
    struct Case {
        const char *name;
        std::function<void()> answer;
        bool confirmed;
    };
    // The answers look up their buttons when called, because no dialog exists yet while this table
    // is built.
    const QList<Case> cases{
        {"Escape", [this] { pressEscape(); }, false},
        {"취소", [this] { QTest::mouseClick(button(QStringLiteral("취소")), Qt::LeftButton); }, false},
        {"the barrier", [this] { clickBarrier(); }, false},
        {"삭제", [this] { QTest::mouseClick(button(QStringLiteral("삭제")), Qt::LeftButton); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto asked = test::start(showDConfirm(window.get(), QStringLiteral("삭제"),
                                              QStringLiteral("삭제한 기록은 설정의 휴지통에서 복원할 수 있어요."),
                                              QStringLiteral("기록을 삭제할까요?")));
        // Checked without waiting: the card must already be up when start returns.
        ASSERT_NE(card(), nullptr);
        EXPECT_EQ(card()->titleText()->text(), QStringLiteral("기록을 삭제할까요?"));
        EXPECT_EQ(card()->closeButton(), nullptr);
        ASSERT_NE(button(QStringLiteral("삭제")), nullptr);
        EXPECT_EQ(button(QStringLiteral("삭제"))->property("dKind").toString(), QStringLiteral("destructive"));
        c.answer();
        // The dialog has to finish before the next pass, which opens another one in the same
        // window.
        ASSERT_TRUE(test::waitUntil([&] { return asked->done; }));
        EXPECT_EQ(asked->value, c.confirmed);
    }
}

} // namespace
} // namespace norvash
