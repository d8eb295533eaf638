/*
 * Checks the date, range, time and select pickers on two levels. The PickerMathTest cases call the
 * pure helpers for month grids, time parsing and option filtering with plain values and need no
 * window. The PickerDialogTest cases open the real dialogs through start(), find day cells and
 * options by object name, and send clicks and keys. Their answers are read only after done is
 * asserted, where the first dereference reaches the finished result and the second the chosen
 * value. A fixed clock decides which day is today and which year the range subtitle may leave out.
 */
#include "ModalTestSupport.h"

#include "core/Clock.h"
#include "ui/DPickers.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PickerMath.h"
#include "ui/Tokens.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QToolButton>

namespace norvash {
namespace {

using test::start;

// Noon in local time, well away from midnight on either side, so the date read back is the one
// passed in.
QDateTime seoulNoon(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(12, 0));
}

// The grid has Sunday as its first column. The rows needed are the leading blanks plus the days of
// the month, divided by 7 and rounded up: May 2026 gives 5 + 31 = 36 cells and so 6 rows, June
// 2025 gives 0 + 30 and so 5.
TEST(PickerMathTest, monthGrid)
{
    struct Row {
        QDate month;
        int leading, rows;
    };
    const Row rows[] = {
        {QDate(2015, 2, 1), 0, 4},  // 28-day February starting on Sunday
        {QDate(2026, 5, 1), 5, 6},  // 31 days starting on Friday
        {QDate(2025, 3, 1), 6, 6},  // 31 days starting on Saturday
        {QDate(2025, 11, 1), 6, 6}, // 30 days starting on Saturday
        {QDate(2025, 6, 1), 0, 5},
    };
    for (const Row &row : rows) {
        // Passes the 10th of the month, so of() has to find the first day itself.
        const MonthGrid grid = MonthGrid::of(row.month.addDays(9));
        EXPECT_EQ(grid.leading, row.leading) << row.month.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(grid.rows, row.rows) << row.month.toString(Qt::ISODate).toStdString();
        // Cells are addressed by row, then column. The first of the month follows the blanks
        // directly; a blank, or a row past the end, gives an invalid date.
        EXPECT_EQ(grid.dayAt(0, row.leading), row.month);
        if (row.leading > 0)
            EXPECT_FALSE(grid.dayAt(0, row.leading - 1).isValid());
        EXPECT_FALSE(grid.dayAt(grid.rows, 0).isValid());
    }
    EXPECT_EQ(nextMonth(QDate(2025, 12, 1)), QDate(2026, 1, 1));
    EXPECT_EQ(previousMonth(QDate(2026, 1, 1)), QDate(2025, 12, 1));
}

// The hour may have one or two digits, the minutes must have two and be a multiple of 5, and outer
// spaces are ignored. So "7:05" parses, while "7:5" and "12:03" give no time. The latest valid
// time in the table is 23:55.
TEST(PickerMathTest, parsedTimes)
{
    const std::pair<QString, std::optional<QTime>> rows[] = {
        {QStringLiteral("7:05"), QTime(7, 5)},   {QStringLiteral("07:05"), QTime(7, 5)},
        {QStringLiteral("00:00"), QTime(0, 0)},  {QStringLiteral("23:55"), QTime(23, 55)},
        {QStringLiteral(" 9:30 "), QTime(9, 30)}, {QStringLiteral("7:5"), std::nullopt},
        {QStringLiteral("24:00"), std::nullopt}, {QStringLiteral("12:60"), std::nullopt},
        {QStringLiteral("12:03"), std::nullopt}, {QStringLiteral("1205"), std::nullopt},
        {QString(), std::nullopt},               {QStringLiteral("12:05x"), std::nullopt},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(_parsed(text), expected) << text.toStdString();
    // The filter works on text while it is being typed, so it accepts incomplete times. It drops
    // the letter and cuts the text at five characters.
    EXPECT_EQ(timeFieldFilter(QStringLiteral("12:3a")), QStringLiteral("12:3"));
    EXPECT_EQ(timeFieldFilter(QStringLiteral("12:345")), QStringLiteral("12:34"));
    const QStringList presets = timePresets();
    // Half-hour steps account for the count: 19 steps of 30 minutes lead from 08:00 to 17:30, and
    // the start itself makes 20.
    EXPECT_EQ(presets.size(), 20);
    EXPECT_EQ(presets.first(), QStringLiteral("08:00"));
    EXPECT_EQ(presets.last(), QStringLiteral("17:30"));
    EXPECT_EQ(_hhmm(QTime(9, 5)), QStringLiteral("09:05"));
}

TEST(PickerMathTest, selectRules)
{
    EXPECT_TRUE(_isPickerPlaceholder(QStringLiteral(" 학생 선택 ")));
    EXPECT_TRUE(_isPickerPlaceholder(QStringLiteral("학년도·학기 선택")));
    EXPECT_FALSE(_isPickerPlaceholder(QStringLiteral("김민준")));
    // Search needs more than 10 options and a title that mentions 학생 outside the longer word 학생부.
    // The last title contains both words and therefore qualifies.
    EXPECT_TRUE(selectNeedsSearch(QStringLiteral("학생"), 11));
    EXPECT_FALSE(selectNeedsSearch(QStringLiteral("학생"), 10));
    EXPECT_FALSE(selectNeedsSearch(QStringLiteral("학생부 항목"), 30));
    EXPECT_TRUE(selectNeedsSearch(QStringLiteral("학생부 학생"), 30));
    const QStringList labels{QStringLiteral("Minjun"), QStringLiteral("Seoyeon"), QStringLiteral("minji")};
    // The query is trimmed and matched without regard to case. The result holds indexes into the
    // given labels, in their order, so the caller can map them back to options.
    EXPECT_EQ(selectFilter(labels, QStringLiteral(" MIN ")), (QList<int>{0, 2}));
    EXPECT_EQ(selectFilter(labels, QString()), (QList<int>{0, 1, 2}));
    EXPECT_TRUE(selectFilter(labels, QStringLiteral("zz")).isEmpty());
    // The second argument is the reference year. A day in that year is worded without it; a day in
    // another year carries it.
    EXPECT_EQ(_rangeDay(QDate(2025, 3, 5), 2025), QStringLiteral("3월 5일 (수)"));
    EXPECT_EQ(_rangeDay(QDate(2024, 3, 5), 2025), QStringLiteral("2024년 3월 5일 (화)"));
}

// The clock stands on 12 March 2025 unless a test moves it before opening a dialog.
class PickerDialogTest : public test::ModalFixture {
protected:
    VirtualClock clock{seoulNoon(2025, 3, 12)};

    // Day cells carry their ISO date as object name, so a test can address a day without knowing
    // its row or column.
    QAbstractButton *day(const QString &iso) const { return find<QAbstractButton>(iso); }
    QAbstractButton *choose() const { return find<QAbstractButton>(QStringLiteral("d-calendar-choose")); }
    // Grabs the widget anew on every call, so the same cell can be compared before and after a
    // click.
    QRgb pixel(QWidget *w, QPoint p) const { return w->grab().toImage().pixel(p); }
};

TEST_F(PickerDialogTest, singlePickerBoundsTodayAndArrows)
{
    // The arguments are first, initial and last day. Both bounds lie in March, so there is no
    // month to move to and both arrows are disabled.
    auto picked = start(showDCalendarPicker(window.get(), QDate(2025, 3, 3), QDate(2025, 3, 20), QDate(2025, 3, 28), clock));
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("날짜 선택"));
    auto *prev = find<QToolButton>(QStringLiteral("d-calendar-prev"));
    auto *next = find<QToolButton>(QStringLiteral("d-calendar-next"));
    EXPECT_EQ(prev->accessibleName(), QStringLiteral("이전 달"));
    EXPECT_EQ(next->accessibleName(), QStringLiteral("다음 달"));
    EXPECT_FALSE(prev->isEnabled());
    EXPECT_FALSE(next->isEnabled());
    // Both bounds are inclusive: the 3rd and the 28th can be picked, the 2nd and the 29th cannot.
    EXPECT_TRUE(day(QStringLiteral("2025-03-03"))->isEnabled());
    EXPECT_TRUE(day(QStringLiteral("2025-03-28"))->isEnabled());
    EXPECT_FALSE(day(QStringLiteral("2025-03-02"))->isEnabled());
    EXPECT_FALSE(day(QStringLiteral("2025-03-29"))->isEnabled());
    // Today tinted while not selected; greyed numbers outside the bounds.
    QAbstractButton *today = day(QStringLiteral("2025-03-12"));
    EXPECT_EQ(pixel(today, QPoint(today->width() / 2 - 12, today->height() / 2)), tokens::lightApricot);
    test::saveScreen(window.get(), QStringLiteral("calendar-picker"));
    // The 29th is disabled, so this click must change nothing. The answer below comes from the
    // click on the 12th.
    QTest::mouseClick(day(QStringLiteral("2025-03-29")), Qt::LeftButton);
    QTest::mouseClick(today, Qt::LeftButton);
    EXPECT_EQ(pixel(today, QPoint(today->width() / 2 - 12, today->height() / 2)), tokens::primary);
    QTest::mouseClick(choose(), Qt::LeftButton);
    ASSERT_TRUE(picked->done);
    EXPECT_EQ(**picked->value, QDate(2025, 3, 12));
}

// The initial day lies beyond the last bound. Its month is shown all the same, with the cell
// disabled and the back arrow enabled so the user can return to the allowed range. Choosing
// without a new pick hands the initial day back.
TEST_F(PickerDialogTest, initialDateOutsideTheBoundsComesBackUnchanged)
{
    auto picked = start(showDCalendarPicker(window.get(), QDate(2025, 3, 3), QDate(2025, 5, 7), QDate(2025, 3, 28), clock));
    QAbstractButton *initial = day(QStringLiteral("2025-05-07"));
    ASSERT_NE(initial, nullptr);
    EXPECT_FALSE(initial->isEnabled());
    EXPECT_TRUE(find<QToolButton>(QStringLiteral("d-calendar-prev"))->isEnabled());
    QTest::mouseClick(initial, Qt::LeftButton);
    QTest::mouseClick(choose(), Qt::LeftButton);
    ASSERT_TRUE(picked->done);
    EXPECT_EQ(**picked->value, QDate(2025, 5, 7));
}

TEST_F(PickerDialogTest, monthArrowsCrossTheYearAndKeysReachDays)
{
    auto picked = start(showDCalendarPicker(window.get(), QDate(2024, 1, 1), QDate(2025, 1, 15), QDate(2026, 12, 31), clock));
    // This pointer is read again after every move, so the dialog has to update the label in place
    // and not replace it.
    auto *month = find<ElidedText>(QStringLiteral("d-calendar-month"));
    EXPECT_EQ(month->text(), QStringLiteral("2025년 1월"));
    QTest::mouseClick(find<QToolButton>(QStringLiteral("d-calendar-prev")), Qt::LeftButton);
    EXPECT_EQ(month->text(), QStringLiteral("2024년 12월"));
    QTest::mouseClick(find<QToolButton>(QStringLiteral("d-calendar-next")), Qt::LeftButton);
    EXPECT_EQ(month->text(), QStringLiteral("2025년 1월"));
    QAbstractButton *cell = day(QStringLiteral("2025-01-20"));
    // Space on a focused cell has to select the day just as a click does; it does not close the
    // dialog.
    cell->setFocus();
    QTest::keyClick(cell, Qt::Key_Space);
    QTest::mouseClick(choose(), Qt::LeftButton);
    ASSERT_TRUE(picked->done);
    EXPECT_EQ(**picked->value, QDate(2025, 1, 20));
}

TEST_F(PickerDialogTest, rangePickerSelectsAndWordsItsSubtitle)
{
    // Must happen before the dialog opens. With the clock in 2025 the subtitle can leave out the
    // year.
    clock.setNow(seoulNoon(2025, 3, 5));
    auto full = start(showDCalendarRangePicker(window.get(), QDate(2025, 3, 1),
                                               {QDate(2025, 3, 5), QDate(2025, 3, 7)}, QDate(2025, 6, 30), clock));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("기간 선택"));
    EXPECT_EQ(card()->subtitleText()->text(), QStringLiteral("3월 5일 (수) ~ 3월 7일 (금)"));
    EXPECT_TRUE(choose()->isEnabled());
    QAbstractButton *inside = day(QStringLiteral("2025-03-06"));
    // Day 6 lies strictly between the two ends. Its left edge would be white if the band did not
    // run through the whole cell.
    EXPECT_NE(pixel(inside, QPoint(2, inside->height() / 2)), tokens::white);
    test::saveScreen(window.get(), QStringLiteral("calendar-range-band"));
    QTest::mouseClick(choose(), Qt::LeftButton);
    ASSERT_TRUE(full->done);
    EXPECT_EQ(**full->value, (DateRange{QDate(2025, 3, 5), QDate(2025, 3, 7)}));

    auto range = start(showDCalendarRangePicker(window.get(), QDate(2025, 3, 1),
                                                {QDate(2025, 3, 5), QDate(2025, 3, 7)}, QDate(2025, 6, 30), clock));
    // The range was already complete, so this click starts a new one at the 10th. Until an end is
    // picked there is nothing to return and the choose button stays disabled.
    QTest::mouseClick(day(QStringLiteral("2025-03-10")), Qt::LeftButton);
    EXPECT_FALSE(choose()->isEnabled());
    EXPECT_EQ(card()->subtitleText()->text(), QStringLiteral("3월 10일 (월)부터 끝 날짜를 골라 주세요"));
    QTest::mouseClick(day(QStringLiteral("2025-03-08")), Qt::LeftButton); // before the start: moves it
    EXPECT_FALSE(choose()->isEnabled());
    QTest::mouseClick(day(QStringLiteral("2025-03-08")), Qt::LeftButton); // the start again: one day
    EXPECT_TRUE(choose()->isEnabled());
    QTest::mouseClick(choose(), Qt::LeftButton);
    ASSERT_TRUE(range->done);
    EXPECT_EQ(**range->value, (DateRange{QDate(2025, 3, 8), QDate(2025, 3, 8)}));

    // The year 2024 differs from the clock's, so the subtitle has to name it. A one-day range
    // counts as complete, so clicking its day starts over.
    auto other = start(showDCalendarRangePicker(window.get(), QDate(2024, 1, 1),
                                                {QDate(2024, 3, 5), QDate(2024, 3, 5)}, QDate(2025, 6, 30), clock));
    QTest::mouseClick(day(QStringLiteral("2024-03-05")), Qt::LeftButton);
    EXPECT_EQ(card()->subtitleText()->text(), QStringLiteral("2024년 3월 5일 (화)부터 끝 날짜를 골라 주세요"));
    // Leaving with only a start picked gives no answer, not a half-filled range.
    pressEscape();
    ASSERT_TRUE(other->done);
    EXPECT_FALSE(other->value->has_value());
}

TEST_F(PickerDialogTest, timePickerTypingPresetsAndRefusal)
{
    // 09:05 is valid but not a preset, so the field has to show a time that no chip offers.
    auto first = start(showDTimePicker(window.get(), QTime(9, 5), QStringLiteral("시작 시간")));
    auto *field = find<QLineEdit>(QStringLiteral("d-time-direct-input"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("09:05"));
    EXPECT_TRUE(field->hasFocus());
    QWidget *presets = find(QStringLiteral("d-time-presets"));
    EXPECT_EQ(presets->findChildren<QAbstractButton *>().size(), 20);
    field->clear();
    // The keys pass through the field's filter one by one; the letter is dropped and "12:3"
    // remains.
    QTest::keyClicks(field, QStringLiteral("1a2:3"));
    EXPECT_EQ(field->text(), QStringLiteral("12:3"));
    // "12:3" has only one minute digit, so Return is refused: the helper states the rule and the
    // dialog stays open.
    QTest::keyClick(field, Qt::Key_Return);
    auto *helper = find<KoreanWordText>(QStringLiteral("d-time-helper"));
    EXPECT_EQ(helper->text(), QStringLiteral("00:00~23:55 사이에서 5분 단위로 입력해 주세요"));
    EXPECT_FALSE(first->done);
    test::saveScreen(window.get(), QStringLiteral("time-picker-refused"));
    // The 0 completes "12:30" and the 9 would be a sixth character, so it is dropped. Editing also
    // brings back the normal helper text.
    QTest::keyClicks(field, QStringLiteral("09"));
    EXPECT_EQ(field->text(), QStringLiteral("12:30"));
    EXPECT_EQ(helper->text(), QStringLiteral("아래에서 고르거나 5분 단위로 직접 입력해요"));
    // A preset only fills the field; the dialog answers once the confirm button is pressed.
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("10:30")), Qt::LeftButton);
    EXPECT_EQ(field->text(), QStringLiteral("10:30"));
    QTest::mouseClick(button(QStringLiteral("선택")), Qt::LeftButton);
    ASSERT_TRUE(first->done);
    EXPECT_EQ(**first->value, QTime(10, 30));

    auto second = start(showDTimePicker(window.get(), QTime(14, 30), QStringLiteral("끝 시간")));
    QAbstractButton *chip = find<QAbstractButton>(QStringLiteral("14:30"));
    // The chip for the current time is marked twice: a tinted fill, sampled 3 pixels down, and a
    // border in the primary colour on its top row.
    EXPECT_EQ(pixel(chip, QPoint(chip->width() / 2, 3)), tokens::lightApricot);
    EXPECT_EQ(pixel(chip, QPoint(chip->width() / 2, 0)), tokens::primary);
    test::saveScreen(window.get(), QStringLiteral("time-picker-preset"));
    // Return in the untouched field confirms the initial time.
    QTest::keyClick(find<QLineEdit>(QStringLiteral("d-time-direct-input")), Qt::Key_Return);
    ASSERT_TRUE(second->done);
    EXPECT_EQ(**second->value, QTime(14, 30));
}

TEST_F(PickerDialogTest, selectDialogSearchFilterAndCheck)
{
    // Two placeholders come before the real options. They get negative values, while the names
    // below take their list index as value.
    QList<std::pair<int, QString>> options{{-1, QStringLiteral("학생 선택")}, {-2, QStringLiteral("학년도·학기 선택")}};
    const QStringList names{QStringLiteral("Minjun"), QStringLiteral("Seoyeon"), QStringLiteral("Hajun"),
                            QStringLiteral("Jiwoo"), QStringLiteral("Doyun"), QStringLiteral("Eunwoo"),
                            QStringLiteral("Siwoo"), QStringLiteral("Jian"), QStringLiteral("Yuna"),
                            QStringLiteral("Haeun"), QStringLiteral("Minseo")};
    for (int i = 0; i < names.size(); ++i)
        options.append({i, names[i]});
    auto picked = start(showDSelect<int>(window.get(), 1, options, QStringLiteral("학생")));
    auto *search = find<QLineEdit>(QStringLiteral("d-select-search"));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), QStringLiteral("이름 검색"));
    EXPECT_TRUE(search->hasFocus());
    // Placeholders are dropped from the list and not shown as rows.
    EXPECT_EQ(find(QStringLiteral("학생 선택")), nullptr);
    // One check in the whole card, and it belongs to value 1, which is Seoyeon.
    EXPECT_EQ(top()->card()->findChildren<QWidget *>(QStringLiteral("d-select-check")).size(), 1);
    EXPECT_NE(find(QStringLiteral("Seoyeon"))->findChild<QWidget *>(QStringLiteral("d-select-check")), nullptr);
    // The list is reached through the parent of a row and kept, so the same widget must survive
    // filtering. Its height must stay at 8 * 48 = 384 or more, even when just two rows match.
    QWidget *list = find(QStringLiteral("Minjun"))->parentWidget();
    const int listHeight = list->height();
    EXPECT_GE(listHeight, 8 * 48);
    test::saveScreen(window.get(), QStringLiteral("select-with-search"));
    QTest::keyClicks(search, QStringLiteral("zz"));
    EXPECT_NE(find(QStringLiteral("d-select-empty")), nullptr);
    // With no match there is nothing to pick, so Return must leave the dialog open.
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_FALSE(picked->done);
    search->clear();
    QTest::keyClicks(search, QStringLiteral(" MIN "));
    EXPECT_NE(find(QStringLiteral("Minjun")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Seoyeon")), nullptr);
    EXPECT_GE(list->height(), 8 * 48);
    // The filter leaves Minjun and Minseo. The first Down moves the focus from the field to
    // Minjun, so the second has to be sent to whichever widget holds the focus by then.
    QTest::keyClick(search, Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("Minseo"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(picked->done);
    // Minseo is the eleventh name and so has the value 10; filtering does not renumber the
    // options.
    EXPECT_EQ(**picked->value, 10);

    // Twelve options remain, two of them placeholders. That no search field appears shows that
    // only the ten real ones are counted.
    options.removeLast();
    auto ten = start(showDSelect<int>(window.get(), std::nullopt, options, QStringLiteral("학생")));
    EXPECT_EQ(find(QStringLiteral("d-select-search")), nullptr);
    EXPECT_TRUE(top()->card()->findChildren<QWidget *>(QStringLiteral("d-select-check")).isEmpty());
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("Jiwoo")), Qt::LeftButton);
    ASSERT_TRUE(ten->done);
    EXPECT_EQ(**ten->value, 3);

    // With nothing but a placeholder the dialog shows its empty state, and closing it gives no
    // value.
    auto placeholders = start(showDSelect<int>(window.get(), std::nullopt,
                                               {{-1, QStringLiteral("학생 선택")}}, QStringLiteral("학생부 항목")));
    EXPECT_NE(find(QStringLiteral("d-select-empty")), nullptr);
    QTest::mouseClick(find<QToolButton>(QStringLiteral("d-modal-close")), Qt::LeftButton);
    ASSERT_TRUE(placeholders->done);
    EXPECT_FALSE(placeholders->value->has_value());
}

} // namespace
} // namespace norvash
