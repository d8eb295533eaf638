// The kind filter: eight chips in their order, taps on the selected chip, one
// scrolling row or a wrapping flow.
#include "shared/records/RecordFilterBar.h"

#include "domain/RecordLabels.h"
#include "ui/KitText.h"
#include "ui/UiTestSupport.h"

#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace norvash {
namespace {

// Ties the chips' order to what a tap reports, with one chip selected from the start.
TEST(RecordFilterBarTest, EightChipsInOrderAndEveryTapCallsBack)
{
    auto window = test::themedWindow(QSize(900, 120));
    // Collects the callback's arguments in call order. The lambda holds it by reference, so it has
    // to be alive at each click.
    QList<std::optional<RecordKind>> tapped;
    // The window is the bar's parent and there is no layout, and the empty braces leave the
    // options at their defaults.
    auto *bar = new RecordFilterBar(RecordKind::counselStudent,
                                    [&tapped](std::optional<RecordKind> kind) { tapped.append(kind); }, {}, window.get());
    ASSERT_TRUE(test::showAndWait(window.get()));

    QStringList labels;
    // Names are read in the order chips() returns them, so the comparison below checks wording,
    // order and count together.
    for (const QWidget *chip : bar->chips())
        labels.append(chip->accessibleName());
    EXPECT_EQ(labels, (QStringList{QStringLiteral("모든 종류"), QStringLiteral("관찰"), QStringLiteral("말 메모"),
                                   QStringLiteral("학생 상담"), QStringLiteral("학부모 상담"), QStringLiteral("통화"),
                                   QStringLiteral("대화"), QStringLiteral("서류")}));

    // The selected chip taps again; "모든 종류" gives no kind.
    QWidget *selected = bar->findChild<QWidget *>(QStringLiteral("record-filter-counsel_student"));
    QWidget *all = bar->findChild<QWidget *>(QStringLiteral("record-filter-all"));
    // These stop the test on a missing chip, before the clicks below dereference the pointers.
    ASSERT_NE(selected, nullptr);
    ASSERT_NE(all, nullptr);
    QTest::mouseClick(selected, Qt::LeftButton, {}, selected->rect().center());
    QTest::mouseClick(selected, Qt::LeftButton, {}, selected->rect().center());
    QTest::mouseClick(all, Qt::LeftButton, {}, all->rect().center());
    // Comparing the whole list also rules out extra calls. A second tap on the selected kind
    // reports that kind again instead of clearing it, and only the chip for all kinds yields
    // nullopt.
    EXPECT_EQ(tapped, (QList<std::optional<RecordKind>>{RecordKind::counselStudent, RecordKind::counselStudent,
                                                        std::nullopt}));
}

// Both windows are 320 wide, so the different layouts come from the wrap option and not from the
// space on offer.
TEST(RecordFilterBarTest, OneScrollingRowOrAWrappingFlow)
{
    // One row 48 high however narrow, the trailing element after the eighth chip.
    auto narrow = test::themedWindow(QSize(320, 200));
    auto *layout = new QVBoxLayout(narrow.get());
    RecordFilterBarOptions row;
    // The options carry a plain pointer, which the test keeps using after the bar is built to read
    // where the element ended up.
    row.trailing = new QWidget;
    row.trailing->setObjectName(QStringLiteral("trailing"));
    row.trailing->setFixedSize(40, 32);
    auto *single = new RecordFilterBar(std::nullopt, [](std::optional<RecordKind>) {}, row);
    layout->addWidget(single);
    // The stretch takes the spare height of the window, so the height checked below is the bar's
    // own.
    layout->addStretch(1);
    ASSERT_TRUE(test::showAndWait(narrow.get()));
    EXPECT_EQ(single->height(), RecordFilterBar::rowHeight);
    ASSERT_NE(single->findChild<QScrollArea *>(), nullptr);
    const QWidget *last = single->chips().last();
    // Equal tops put the first and the eighth chip on the same line.
    EXPECT_EQ(last->geometry().top(), single->chips().first()->geometry().top());
    // QRect::right() is left + width - 1, hence the + 1: a chip at 0 with width 50 has right() 49,
    // and the next element starts at 50 + gap.
    EXPECT_EQ(row.trailing->geometry().left(), last->geometry().right() + 1 + RecordFilterBar::gap);
    for (int i = 1; i < single->chips().size(); ++i)
        EXPECT_EQ(single->chips()[i]->geometry().left(),
                  single->chips()[i - 1]->geometry().right() + 1 + RecordFilterBar::gap);

    // Wrapping: several lines at the same width, nothing scrolls.
    auto tall = test::themedWindow(QSize(320, 300));
    auto *column = new QVBoxLayout(tall.get());
    RecordFilterBarOptions flow;
    flow.wrap = true;
    auto *wrapped = new RecordFilterBar(std::nullopt, [](std::optional<RecordKind>) {}, flow);
    column->addWidget(wrapped);
    column->addStretch(1);
    ASSERT_TRUE(test::showAndWait(tall.get()));
    EXPECT_EQ(wrapped->findChild<QScrollArea *>(), nullptr);
    const auto *wrap = wrapped->findChild<ActionWrap *>(QStringLiteral("record-filter-wrap"));
    ASSERT_NE(wrap, nullptr);
    EXPECT_GT(wrap->rowCount(), 1);
    EXPECT_GT(wrapped->height(), RecordFilterBar::rowHeight);
    // Chips may sit inside a nested widget, so the right edge is mapped into the bar's coordinates
    // first. The point at x = width lies one past the last pixel, so being equal to the bar's
    // width still fits.
    for (const QWidget *chip : wrapped->chips())
        EXPECT_LE(chip->mapTo(wrapped, QPoint(chip->width(), 0)).x(), wrapped->width());
}

TEST(RecordFilterBarTest, Screenshot)
{
    auto window = test::themedWindow(QSize(520, 260));
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(0xF7, 0xF7, 0xF8));
    // The colour is changed on a copy of the palette and takes effect only once it is set back on
    // the window.
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(window.get());
    layout->setSpacing(12);
    RecordFilterBarOptions dark;
    dark.darkSelection = true;
    // Three variants are stacked in one picture: dark selection in the default row, raised chips
    // that wrap, and plain wrapping chips with no kind selected.
    layout->addWidget(new RecordFilterBar(RecordKind::observation, [](std::optional<RecordKind>) {}, dark));
    RecordFilterBarOptions raised;
    raised.raised = true;
    raised.wrap = true;
    layout->addWidget(new RecordFilterBar(RecordKind::counselStudent, [](std::optional<RecordKind>) {}, raised));
    RecordFilterBarOptions plain;
    plain.wrap = true;
    layout->addWidget(new RecordFilterBar(std::nullopt, [](std::optional<RecordKind>) {}, plain));
    layout->addStretch(1);
    ASSERT_TRUE(test::showAndWait(window.get()));
    // Only a non-empty result from saving is checked; the picture is not compared with a reference
    // here.
    EXPECT_FALSE(test::saveScreen(window.get(), QStringLiteral("record-filter-bar")).isEmpty());
}

} // namespace
} // namespace norvash
