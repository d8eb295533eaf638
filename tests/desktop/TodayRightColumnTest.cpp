// The today page's right column: today's periods from the term's timetable
// and the month grid with its marks, over the signed-in account of the
// today page fixture (Wednesday 4 March 2026).
#include "TodayPageFixture.h"

#include "desktop/today/TodayMiniCalendar.h"
#include "desktop/today/TodayTimetableCard.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/Tokens.h"
#include "ui/UiTestSupport.h"

#include <QTest>

#include <algorithm>

namespace norvash {
namespace {

using test::runCoro;
using test::waitUntil;

// One shown period: its number, subject and whether the subject is muted.
struct ShownPeriod {
    QString number;
    QString subject;
    bool muted = false;
    // Equality covers the three members together, so comparing two lists fails on a wrong number,
    // a wrong subject or a wrong muted flag alike.
    bool operator==(const ShownPeriod &) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of ShownPeriod. The second period of a blank day prints as "2 — (muted)".
void PrintTo(const ShownPeriod &period, std::ostream *out)
{
    *out << period.number.toStdString() << ' ' << period.subject.toStdString() << (period.muted ? " (muted)" : "");
}

class TodayRightColumnTest : public test::TodayPageFixture {
protected:
    // The term's grid, straight into the database: one list of five subjects a period.
    void putTimetable(const QList<QStringList> &periods)
    {
        // Indexes from 0 become weekdays and periods from 1: periods[2] at index 2 is stored as
        // Wednesday's third period. The id is built from the same weekday and period, so a later
        // grid writes to the same ids. Nothing is deleted here: a grid of one period leaves the
        // rows of periods 2 to 4 from an earlier call in place.
        for (qsizetype period = 0; period < periods.size(); ++period)
            for (int weekday = 0; weekday < 5; ++weekday)
                runCoro(repos().timetable().put(TimetableSlotEntity{
                    DemoStore::_timetableId(repos().userId(), 2026, 1, weekday + 1, int(period) + 1), 2026, 1,
                    weekday + 1, int(period) + 1, periods[period].value(weekday)}));
    }
    void openPage()
    {
        // An ASSERT in a void helper leaves the helper, not the test, so callers that go on to use
        // the page's widgets check those for null themselves.
        openShell();
        ASSERT_NE(todayPage, nullptr);
    }
    // Reads what the widgets show, not what the store holds. A row without its number or subject
    // label is skipped, so it turns up as a missing entry when the list is compared.
    QList<ShownPeriod> shownPeriods() const
    {
        QList<ShownPeriod> shown;
        auto *card = inPage(QStringLiteral("desktop-today-timetable-card"));
        if (!card)
            return shown;
        for (QWidget *row : card->findChildren<QWidget *>(QStringLiteral("desktop-today-period"))) {
            auto *number = row->findChild<ElidedText *>(QStringLiteral("desktop-today-period-number"));
            auto *subject = row->findChild<ElidedText *>(QStringLiteral("desktop-today-period-subject"));
            if (number && subject)
                shown.append({number->text(), subject->text(), subject->effectiveStyle().color == tokens::muted});
        }
        return shown;
    }
    // An empty result means no card or a card without a message; the list from shownPeriods tells
    // the two apart wherever periods are expected.
    QString timetableMessage() const
    {
        auto *card = inPage(QStringLiteral("desktop-today-timetable-card"));
        auto *text = card ? card->findChild<ElidedText *>(QStringLiteral("desktop-today-empty-text")) : nullptr;
        return text ? text->text() : QString();
    }
    TodayMiniCalendar *month() const { return inPage<TodayMiniCalendar>(QStringLiteral("desktop-today-mini-calendar")); }
};

TEST_F(TodayRightColumnTest, todaysPeriodsComeFromTheWeekdaysColumn)
{
    const QString dash = QStringLiteral("—");
    struct Case {
        const char *name;
        QDate day;
        // Monday to Friday of each period.
        QList<QStringList> grid;
        // A case fills either the periods or the message, and both are compared, so a message left
        // standing above a list of periods fails too.
        QList<ShownPeriod> periods;
        QString message;
    };
    const QStringList blankWeek{dash, dash, dash, dash, dash};
    const QList<Case> cases{
        {"Wednesday's column, numbered from 1, blanks muted",
         QDate(2026, 3, 4),
         {{QStringLiteral("국어"), QStringLiteral("영어"), QStringLiteral("수학"), dash, dash},
          {dash, dash, QStringLiteral("   "), dash, dash},
          {dash, dash, dash, dash, dash},
          {dash, dash, QStringLiteral("과학"), dash, dash}},
         {{QStringLiteral("1"), QStringLiteral("수학"), false},
          {QStringLiteral("2"), dash, true},
          {QStringLiteral("3"), dash, true},
          {QStringLiteral("4"), QStringLiteral("과학"), false}},
         {}},
        {"a subject only in the third period shows every period",
         QDate(2026, 3, 4),
         {blankWeek, blankWeek, {dash, dash, QStringLiteral("체육"), dash, dash}, blankWeek},
         {{QStringLiteral("1"), dash, true},
          {QStringLiteral("2"), dash, true},
          {QStringLiteral("3"), QStringLiteral("체육"), false},
          {QStringLiteral("4"), dash, true}},
         {}},
        {"a column of blanks and dashes is not filled in yet",
         QDate(2026, 3, 4),
         {{QStringLiteral("국어"), dash, dash, dash, dash},
          {dash, dash, QStringLiteral(" "), dash, dash},
          blankWeek,
          blankWeek},
         {},
         QStringLiteral("시간표를 아직 채우지 않았어요")},
        {"Saturday is a weekend whatever the grid holds",
         QDate(2026, 3, 7),
         {{QStringLiteral("국어"), QStringLiteral("영어"), QStringLiteral("수학"), QStringLiteral("과학"),
           QStringLiteral("음악")}},
         {},
         QStringLiteral("주말")},
        {"Sunday too",
         QDate(2026, 3, 8),
         {{QStringLiteral("국어"), QStringLiteral("영어"), QStringLiteral("수학"), QStringLiteral("과학"),
           QStringLiteral("음악")}},
         {},
         QStringLiteral("주말")},
    };
    // The page is opened once and the cases run on it in turn, so each one also checks that an
    // open card replaces what the case before left there. The weekday grids have four periods each
    // and come before the one-period weekend grids, so no row of a longer grid shows up in a
    // weekday case.
    openPage();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The clock and the rows are set before the reload and the nudge, because the card is read
        // right after settling. The day stays on 4 March for three cases and then moves to 7 and 8
        // March under the open page.
        now = QDateTime(c.day, QTime(10, 0));
        putTimetable(c.grid);
        reload();
        store.nudgeDateRollover();
        settle();
        EXPECT_EQ(shownPeriods(), c.periods);
        EXPECT_EQ(timetableMessage(), c.message);
    }
}

TEST_F(TodayRightColumnTest, aTimetableLongerThanEightPeriodsListsThemAll)
{
    QList<QStringList> grid;
    // The five weekdays get the same subject, so period 10 reads "10교시 과목" whichever column is
    // shown.
    for (int period = 1; period <= 10; ++period)
        grid.append(QStringList(5, QStringLiteral("%1교시 과목").arg(period)));
    // Here the rows are in the store before the page exists, so the card's first build is checked
    // instead of an update.
    putTimetable(grid);
    reload();
    openPage();
    const QList<ShownPeriod> shown = shownPeriods();
    // The size has to stop the test on a mismatch, since last() must not be called on an empty
    // list.
    ASSERT_EQ(shown.size(), 10);
    EXPECT_EQ(shown.last(), (ShownPeriod{QStringLiteral("10"), QStringLiteral("10교시 과목"), false}));
    test::saveScreen(window.get(), QStringLiteral("today-right-column"));
}

TEST_F(TodayRightColumnTest, theMonthGridPlacesTheDaysOfTheMonth)
{
    struct Case {
        QDate month;
        // Counts the empty cells before the 1st in a week that starts on Sunday. With the days of
        // the month it gives the rows: August 2026 has 6 + 31 = 37 cells, which need 6 rows of
        // seven, while March has 0 + 31 and needs 5.
        int leading;
        int rows;
        // A cell (row, column) and the day it holds (0: empty).
        QList<std::tuple<int, int, int>> cells;
    };
    const QList<Case> cases{
        // March 2026 begins on a Sunday.
        {QDate(2026, 3, 4), 0, 5, {{0, 0, 1}, {4, 2, 31}, {4, 3, 0}}},
        // August 2026: 31 days from a Saturday.
        {QDate(2026, 8, 20), 6, 6, {{0, 5, 0}, {0, 6, 1}, {5, 1, 31}, {5, 2, 0}}},
        // February 2026: a common year from a Sunday fills exactly four weeks.
        {QDate(2026, 2, 10), 0, 4, {{0, 0, 1}, {3, 6, 28}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.month.toString(Qt::ISODate).toStdString());
        // The month may be given by whichever of its days is at hand; the cases pass the 4th, the
        // 20th and the 10th.
        const MonthGrid grid = MonthGrid::of(c.month);
        EXPECT_EQ(grid.leading, c.leading);
        EXPECT_EQ(grid.rows, c.rows);
        // The day in a cell is row * 7 + column - leading + 1. For August, row 5 and column 1 give
        // 35 + 1 - 6 + 1 = 31, and the next cell would be 32, so its date is invalid and counts as
        // 0 here.
        for (const auto &[row, column, day] : c.cells)
            EXPECT_EQ(grid.dayAt(row, column).isValid() ? grid.dayAt(row, column).day() : 0, day);

        TodayMiniCalendar calendar(c.month, {}, {});
        // Empty cells get no day widget, so the count equals the length of the month: 31, 31 and
        // 28.
        EXPECT_EQ(calendar.findChildren<TodayMiniDay *>().size(), c.month.daysInMonth());
        ASSERT_NE(calendar.dayCell(1), nullptr);
        EXPECT_EQ(calendar.dayCell(1)->date(), QDate(c.month.year(), c.month.month(), 1));
    }
}

TEST_F(TodayRightColumnTest, theMonthSectionHasItsTitleHeaderAndNote)
{
    openPage();
    auto *section = inPage(QStringLiteral("desktop-today-month"));
    ASSERT_NE(section, nullptr);
    QStringList weekdays;
    QList<QRgb> colours;
    // The names are joined in the order the children are found, so the comparison below checks
    // Sunday first as well as the seven texts.
    for (ElidedText *name : section->findChildren<ElidedText *>(QStringLiteral("desktop-today-mini-weekday"))) {
        weekdays << name->text();
        colours << name->effectiveStyle().color;
    }
    EXPECT_EQ(weekdays.join(u' '), QStringLiteral("일 월 화 수 목 금 토"));
    // Stops the test before the colours are read by index.
    ASSERT_EQ(colours.size(), 7);
    EXPECT_EQ(colours[0], tokens::error);
    EXPECT_EQ(colours[1], tokens::muted);
    QStringList texts;
    for (KoreanWordText *text : section->findChildren<KoreanWordText *>())
        texts << text->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("날짜를 누르면 캘린더에서 그 날 일정을 볼 수 있어요.")))
        << texts.join(u'|').toStdString();
    auto *title = section->findChild<QWidget *>(QStringLiteral("desktop-today-section-title"));
    ASSERT_NE(title, nullptr);
    QStringList titleTexts;
    // The title's parts may be either of two text classes, so both are collected; children of
    // other kinds are passed over.
    for (QWidget *child : title->findChildren<QWidget *>())
        if (auto *text = qobject_cast<KoreanWordText *>(child))
            titleTexts << text->text();
        else if (auto *elided = qobject_cast<ElidedText *>(child))
            titleTexts << elided->text();
    EXPECT_TRUE(titleTexts.contains(QStringLiteral("3월"))) << titleTexts.join(u'|').toStdString();
}

TEST_F(TodayRightColumnTest, schedulesAndMemosOfThisMonthMarkTheirDaysButNeverToday)
{
    addSchedule(QStringLiteral("sc-10"), studentId(1), march(10, 9));
    addSchedule(QStringLiteral("sc-today"), studentId(2), march(4, 15));
    // The same month of another year.
    addSchedule(QStringLiteral("sc-2025"), studentId(3), QDateTime(QDate(2025, 3, 15), QTime(9, 0)));
    // The neighbours on both sides are covered: a schedule on 2 April here and a memo on 27
    // February below, neither of which may put a dot on the March grid.
    addSchedule(QStringLiteral("sc-april"), studentId(4), QDateTime(QDate(2026, 4, 2), QTime(9, 0)));
    putMemo(QStringLiteral("m-20"), QDate(2026, 3, 20), QStringLiteral("학부모 총회"));
    putMemo(QStringLiteral("m-feb"), QDate(2026, 2, 27), QStringLiteral("종업식"));
    reload();
    openPage();
    ASSERT_NE(month(), nullptr);
    QList<int> dotted;
    for (TodayMiniDay *day : month()->findChildren<TodayMiniDay *>())
        if (day->showsDot())
            dotted.append(day->date().day());
    // Sorted so that the comparison does not depend on the order in which the day widgets are
    // found.
    std::sort(dotted.begin(), dotted.end());
    // The 4th has a schedule too, but it is today, so it is missing from the dots.
    EXPECT_EQ(dotted, (QList<int>{10, 20}));
    ASSERT_NE(month()->dayCell(4), nullptr);
    EXPECT_TRUE(month()->dayCell(4)->isToday());
    EXPECT_FALSE(month()->dayCell(4)->showsDot());
    EXPECT_FALSE(month()->dayCell(10)->isToday());
    test::saveScreen(todayPage->rightColumn(), QStringLiteral("today-month"));

    // The pure rule, as the card uses it.
    EXPECT_EQ(todayMarkedDays(store.schedules(), store.dayMemos(), QDate(2026, 3, 1)), (QSet<int>{4, 10, 20}));
    // todayMarkedDays does not know about today: its March 2026 result still holds the 4th, and
    // the grid leaves that dot out. The year counts as well as the month, so March 2025 gives the
    // 15th alone.
    EXPECT_EQ(todayMarkedDays(store.schedules(), store.dayMemos(), QDate(2025, 3, 1)), (QSet<int>{15}));
}

TEST_F(TodayRightColumnTest, clickingADayOpensTheCalendarOnIt)
{
    openPage();
    ASSERT_NE(month(), nullptr);
    TodayMiniDay *twelfth = month()->dayCell(12);
    ASSERT_NE(twelfth, nullptr);
    QTest::mouseClick(twelfth, Qt::LeftButton, {}, twelfth->rect().center());
    settle();
    EXPECT_EQ(shell->selectedIndex(), int(DesktopShell::calendar));
    // The chosen day travels through the store: it is still waiting there after the shell has
    // switched to the calendar.
    EXPECT_EQ(store.consumePendingCalendarDate(), QDate(2026, 3, 12));
}

TEST_F(TodayRightColumnTest, withoutAShellOnlyTheStoreIsTold)
{
    // The page is put straight into the window's layout, which becomes its parent, and no shell is
    // opened. Choosing a day then has no section to switch, but must still leave its date in the
    // store.
    todayPage = new TodayPage(pageData(), &store);
    window->layout()->addWidget(todayPage);
    todayPage->show();
    // The page did not come through openShell, so its loads are waited for here before the grid is
    // looked up.
    waitForLoads();
    ASSERT_NE(month(), nullptr);
    TodayMiniDay *day = month()->dayCell(25);
    ASSERT_NE(day, nullptr);
    // The keyboard reaches the day as well.
    day->setFocus();
    QTest::keyClick(day, Qt::Key_Space);
    settle();
    EXPECT_EQ(store.consumePendingCalendarDate(), QDate(2026, 3, 25));
}

} // namespace
} // namespace norvash
