/*
 * Puts the desktop page frame, its header and the smaller desktop widgets into a themed window and
 * checks them by geometry, pixels, accessibility data and simulated clicks. Callbacks only raise
 * local counters, so a test can tell which handler ran and that no other did. The counters run on
 * through a test, and each expected number includes the earlier clicks. Sizes and positions are
 * set by hand where no layout does it, and most clicks need the window shown first.
 */
#include "UiTestSupport.h"

#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/DPressable.h"
#include "ui/KitText.h"
#include "ui/Tokens.h"

#include <QAccessible>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using desktop::DBadgeVariant;

QPushButton *actionButton(const QString &text)
{
    auto *b = new QPushButton(text);
    b->setProperty("dKind", QStringLiteral("outlined"));
    return b;
}

TEST(DesktopPageFrameTest, headerBorderFollowsVerticalScrollingOfAnyInnerList)
{
    auto window = test::themedWindow(QSize(1280, 800));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    auto *list = new QListWidget;
    for (int i = 0; i < 200; ++i)
        list->addItem(QStringLiteral("학생 %1").arg(i));
    // Forty columns are wider than the page, so this table can scroll sideways, which must not
    // count as scrolling the page.
    auto *table = new QTableWidget(3, 40);
    table->setFixedHeight(120);
    column->addWidget(table);
    column->addWidget(list);
    auto *frame = new DesktopPageFrame(QStringLiteral("학생"), content, {}, window.get());
    frame->resize(window->size());
    // Scroll bars get their range only when the views are laid out. Before that setValue would be
    // clamped to 0 and the checks below would test nothing.
    ASSERT_TRUE(test::showAndWait(window.get()));
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame->isScrolled());
    table->horizontalScrollBar()->setValue(5);
    EXPECT_FALSE(frame->isScrolled());
    // The smallest step away from the top is already enough.
    list->verticalScrollBar()->setValue(1);
    EXPECT_TRUE(frame->isScrolled());
    test::saveScreen(window.get(), QStringLiteral("page-frame-scrolled"));
    list->verticalScrollBar()->setValue(0);
    EXPECT_FALSE(frame->isScrolled());
    // A scrolled list that is taken away leaves the header unscrolled.
    list->verticalScrollBar()->setValue(3);
    EXPECT_TRUE(frame->isScrolled());
    // Deleted while still at 3, so no move back to 0 ever announces the change. The frame has to
    // notice that the list itself is gone, for which it is given a turn of the event loop.
    delete list;
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame->isScrolled());
}

TEST(DesktopPageFrameTest, headerPutsActionsBesideTheTitleFrom760Pixels)
{
    auto window = test::themedWindow(QSize(900, 400));
    auto *header = new DesktopPageHeader(QStringLiteral("설정"), QStringLiteral("계정과 알림을 관리해요"),
                                         {actionButton(QStringLiteral("내보내기")), actionButton(QStringLiteral("추가"))},
                                         std::nullopt, {}, window.get());
    ASSERT_TRUE(test::showAndWait(window.get()));
    // No layout manages the header here, so its height has to be worked out for each width; 760
    // and 759 are the two sides of the switch.
    header->resize(760, header->heightForWidth(760));
    EXPECT_TRUE(header->isSingleRow());
    // In a single row the actions line up with the lower edge of the title column.
    EXPECT_EQ(header->actionWrap()->geometry().bottom(), header->titleColumn()->geometry().bottom());
    header->resize(759, header->heightForWidth(759));
    EXPECT_FALSE(header->isSingleRow());
    // QRect::bottom() is the last row inside the rectangle. A title column of rows 0 to 49 has
    // bottom 49, so the actions start at 61 or lower and at least 11 rows stay free.
    EXPECT_GE(header->actionWrap()->y(), header->titleColumn()->geometry().bottom() + 12);
    const auto actions = header->actionWrap()->actions();
    // The last pixel column of a wrap 300 wide is 299, so this says that the last action touches
    // the right edge.
    EXPECT_EQ(actions.last()->geometry().right(), header->actionWrap()->width() - 1);
}

TEST(DesktopPageFrameTest, blankSubtitleAndBackLinkRules)
{
    auto window = test::themedWindow();
    int backs = 0;
    // A subtitle of spaces counts as none, and a back callback without a label makes no link.
    auto *blank = new DesktopPageHeader(QStringLiteral("제목"), QStringLiteral("   "), {}, std::nullopt,
                                        [&] { ++backs; }, window.get());
    EXPECT_EQ(blank->subtitleText(), nullptr);
    EXPECT_EQ(blank->backLink(), nullptr);
    auto *withBack = new DesktopPageHeader(QStringLiteral("비밀번호 변경"), std::nullopt, {}, QStringLiteral("설정"),
                                           [&] { ++backs; }, window.get());
    ASSERT_TRUE(test::showAndWait(window.get()));
    ASSERT_NE(withBack->backLink(), nullptr);
    EXPECT_EQ(withBack->backLink()->text(), QStringLiteral("← 설정"));
    QTest::mouseClick(withBack->backLink(), Qt::LeftButton);
    // Both headers raise the same counter, and only the one with a link can be clicked.
    EXPECT_EQ(backs, 1);
}

TEST(DesktopWidgetsTest, filterChipCounterClearButtonAndFeedback)
{
    struct Row {
        bool selected;
        int count;
        QRgb fill, digits;
    };
    // For an unselected chip only zero or not zero matters, so 1 and 12 share their colours. A
    // selected chip ignores its count.
    const Row rows[] = {{false, 0, 0x1470737C, 0x9C37383C}, {false, 1, 0x1AFF9200, 0xFFD17600},
                        {false, 12, 0x1AFF9200, 0xFFD17600}, {true, 0, tokens::apricot, tokens::primary},
                        {true, 5, tokens::apricot, tokens::primary}};
    for (const Row &row : rows) {
        const auto [fill, digits] = dFilterChipCounterColors(row.selected, row.count);
        EXPECT_EQ(fill, row.fill);
        EXPECT_EQ(digits, row.digits);
    }
    auto window = test::themedWindow();
    int taps = 0, clears = 0;
    // Both chips get a clear callback, yet only the selected one shows the button, so the callback
    // alone is not enough. Without a tap callback the chip also cannot be pressed and sets no
    // cursor of its own.
    auto *idle = new DFilterChip(QStringLiteral("미배정"), false, {}, std::nullopt, 0, std::nullopt, [&] { ++clears; },
                                 window.get());
    auto *selected = new DFilterChip(QStringLiteral("검토 필요"), true, [&] { ++taps; }, std::nullopt, 3, std::nullopt,
                                     [&] { ++clears; }, window.get());
    // Moved down so that the chips do not overlap and each click reaches the chip it is meant for.
    selected->move(0, 60);
    ASSERT_TRUE(test::showAndWait(window.get()));
    EXPECT_EQ(idle->clearButton(), nullptr);
    EXPECT_FALSE(idle->pressable()->isPressEnabled());
    EXPECT_FALSE(idle->testAttribute(Qt::WA_SetCursor));
    ASSERT_NE(selected->clearButton(), nullptr);
    EXPECT_EQ(selected->clearButton()->toolTip(), QStringLiteral("지우기"));
    EXPECT_EQ(selected->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(selected->clearButton(), Qt::LeftButton);
    EXPECT_EQ(clears, 1);
    // The clear button lies within the chip, and its click must not count as a tap on the chip as
    // well.
    EXPECT_EQ(taps, 0);
    QTest::mouseClick(selected, Qt::LeftButton, {}, QPoint(12, selected->height() / 2));
    EXPECT_EQ(taps, 1);
    // The selected counter is apricot.
    const QImage image = selected->grab().toImage();
    // Walks the middle row until one pixel has exactly this colour. One is enough, since digits
    // and rounded edges blend others.
    bool apricot = false;
    for (int x = 0; x < image.width() && !apricot; ++x)
        apricot = image.pixel(x, image.height() / 2) == tokens::apricot;
    EXPECT_TRUE(apricot);
}

TEST(DesktopWidgetsTest, stateMessageShowsItsButtonOnlyWithAnAction)
{
    int retries = 0, actions = 0;
    DesktopStateMessage none(QStringLiteral("기록이 없어요"), QStringLiteral("새 기록을 만들어 보세요"));
    EXPECT_EQ(none.button(), nullptr);
    DesktopStateMessage retry(QStringLiteral("불러오지 못했어요"), QStringLiteral("잠시 후 다시 시도해 주세요"),
                              [&] { ++retries; });
    ASSERT_NE(retry.button(), nullptr);
    EXPECT_EQ(retry.button()->text(), QStringLiteral("다시 시도"));
    // With both callbacks given, the action takes the button over: its label is shown and a click
    // leaves the retry counter at 0.
    DesktopStateMessage action(QStringLiteral("학생이 없어요"), QStringLiteral("명부를 가져와 주세요"), [&] { ++retries; },
                               QStringLiteral("명부 가져오기"), [&] { ++actions; });
    ASSERT_NE(action.button(), nullptr);
    EXPECT_EQ(action.button()->text(), QStringLiteral("명부 가져오기"));
    action.button()->click();
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(retries, 0);
    // An action without a label of its own falls back to the retry wording.
    DesktopStateMessage onlyAction(QStringLiteral("a"), QStringLiteral("b"), {}, std::nullopt, [&] { ++actions; });
    ASSERT_NE(onlyAction.button(), nullptr);
    EXPECT_EQ(onlyAction.button()->text(), QStringLiteral("다시 시도"));
}

TEST(DesktopWidgetsTest, accessibilityOfCheckboxListCellAndSelectRow)
{
    auto window = test::themedWindow();
    int taps = 0;
    // A checkbox without a callback still tells its state and name but offers no press action, so
    // assistive tools are not promised something that does nothing.
    auto *plainBox = new DCheckbox(true, QStringLiteral("선택"), {}, window.get());
    auto *box = new DCheckbox(false, QStringLiteral("선택"), [&] { ++taps; }, window.get());
    auto *cell = new DesktopListCell(QStringLiteral("김민준"), QStringLiteral("3학년 2반"), nullptr, [&] { ++taps; }, true,
                                     true, window.get());
    auto *row = new DSelectRow(QStringLiteral("학년도"), QStringLiteral("2025"), [&] { ++taps; }, window.get());
    // The first box stays at the origin and the others are spread below it, so that no widget
    // covers another's click point.
    box->move(0, 30);
    cell->setGeometry(0, 60, 400, 64);
    row->setGeometry(0, 140, 400, 48);
    ASSERT_TRUE(test::showAndWait(window.get()));

    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(plainBox);
    EXPECT_EQ(a->role(), QAccessible::CheckBox);
    EXPECT_TRUE(a->state().checked);
    EXPECT_TRUE(a->actionInterface()->actionNames().isEmpty());
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("선택"));
    QAccessibleInterface *b = QAccessible::queryAccessibleInterface(box);
    EXPECT_FALSE(b->state().checked);
    EXPECT_EQ(b->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    // The names are the title and the label alone; the cell's subtitle and the row's value are not
    // part of them.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(cell)->text(QAccessible::Name), QStringLiteral("김민준"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row)->text(QAccessible::Name), QStringLiteral("학년도"));

    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(9, 9));
    EXPECT_EQ(taps, 1);
    QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(200, 30));
    EXPECT_EQ(taps, 2);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(200, 24));
    EXPECT_EQ(taps, 3);
    QTest::mouseClick(plainBox, Qt::LeftButton, {}, QPoint(9, 9));
    // The box without a callback swallows the click: the count stays at the 3 reached by box, cell
    // and row.
    EXPECT_EQ(taps, 3);
}

TEST(DesktopWidgetsTest, everyBadgeVariantHasItsColours)
{
    struct Row {
        DBadgeVariant variant;
        QRgb fill, text;
        int weight;
    };
    // Colours are alpha, red, green, blue: 0x1470737C has alpha 0x14, 20 of 255, a tint of about 8
    // percent. Neutral and memo share that fill and differ only in their text, and apricot alone
    // is opaque and bold.
    const Row rows[] = {
        {DBadgeVariant::apricot, 0xFFF9BB83, 0xFF292D37, 700}, {DBadgeVariant::neutral, 0x1470737C, 0xE12E2F33, 500},
        {DBadgeVariant::memo, 0x1470737C, 0x9C37383C, 500},    {DBadgeVariant::green, 0x1400BF40, 0xFF009632, 500},
        {DBadgeVariant::violet, 0x145B37ED, 0xFF5B37ED, 500},  {DBadgeVariant::orange, 0x1AFF9200, 0xFFD17600, 500},
        {DBadgeVariant::red, 0x1AFF4242, 0xFFE52222, 500},
    };
    auto window = test::themedWindow();
    for (const Row &row : rows) {
        const auto colors = desktop::dBadgeColors(row.variant);
        EXPECT_EQ(colors.fill, row.fill);
        EXPECT_EQ(colors.text, row.text);
        EXPECT_EQ(colors.weight, row.weight);
        desktop::DBadge badge(QStringLiteral("검토 필요"), row.variant);
        // As a child of the themed window the badge inherits its font and style sheet before its
        // height is measured.
        badge.setParent(window.get());
        EXPECT_GE(badge.sizeHint().height(), 28);
        // The badge is a local variable, so it is taken out of the window again before it is
        // destroyed at the end of the pass.
        badge.setParent(nullptr);
    }
}

} // namespace
} // namespace norvash
