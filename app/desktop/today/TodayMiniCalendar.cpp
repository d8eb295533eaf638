/*
 * Draws the month of a given day as a small grid of tappable days, with a dot on days that have
 * something planned or noted. The marked days are worked out first as plain day numbers and handed
 * to the calendar, which builds its cells once in the constructor. Another day or other marks
 * therefore need a new calendar. Cells are found again by object name, and a tap passes the cell's
 * full date to the callback.
 */
#include "desktop/today/TodayMiniCalendar.h"

#include "ui/DesktopWidgets.h"
#include "ui/FocusHighlight.h"
#include "ui/KitText.h"
#include "ui/PickerMath.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QGridLayout>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

namespace norvash {

namespace {

constexpr int kMiniDayHeight = 34;
constexpr int kMiniDayCircle = 28;
constexpr int kMiniDayDot = 4;

} // namespace

// The result holds day numbers from 1 to 31 without month or year, so it is valid only for a
// calendar of the same month. A day with several schedules or memos appears once.
QSet<int> todayMarkedDays(const QList<SchedulePtr> &schedules, const QMap<QDate, QStringList> &dayMemos,
                          const QDate &month)
{
    QSet<int> marked;
    for (const SchedulePtr &schedule : schedules) {
        if (!schedule)
            continue;
        // Year and month are both compared, so the same month of another year doesn't count.
        const QDate day = schedule->date.date();
        if (day.year() == month.year() && day.month() == month.month())
            marked.insert(day.day());
    }
    // The memo map is ordered by day: only this month's range is visited.
    const QDate first(month.year(), month.month(), 1);
    // Starts at the first key on or after the 1st and stops at the first key outside the month. A
    // day whose memo list is empty is passed over without a mark.
    for (auto it = dayMemos.lowerBound(first); it != dayMemos.cend() && it.key().month() == month.month()
                                                && it.key().year() == month.year();
         ++it)
        if (!it.value().isEmpty())
            marked.insert(it.key().day());
    return marked;
}

TodayMiniDay::TodayMiniDay(const QDate &date, bool today, bool marked, std::function<void()> onTap, QWidget *parent)
    : TodayTapArea(std::move(onTap), parent)
    , m_date(date)
    , m_today(today)
    , m_marked(marked)
{
    setObjectName(QStringLiteral("desktop-today-mini-day-") + QString::number(date.day()));
    setFixedHeight(kMiniDayHeight);
    // A narrow column can't shrink the cell below the circle's width.
    setMinimumWidth(kMiniDayCircle);
    setAccessibleName(QLocale(QLocale::Korean).toString(date, QStringLiteral("M월 d일")));
    setToolTip(accessibleName());
}

// Paints from back to front: today's filled circle, the number, the dot, then the focus ring.
void TodayMiniDay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The circle covers 1 to 29 of the 34 high cell. In a cell 40 wide its left edge is at 20 - 14
    // = 6.
    painter.setRenderHint(QPainter::Antialiasing);
    // The circle and the number sit a little above the middle, leaving room for the dot.
    const QRectF circle(width() / 2.0 - kMiniDayCircle / 2.0, 1, kMiniDayCircle, kMiniDayCircle);
    if (m_today) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens::color(tokens::primary));
        painter.drawEllipse(circle);
    }
    TextStyle style = appText(this).caption();
    style.weight = m_today ? 600 : 400;
    painter.setFont(style.toFont());
    painter.setPen(tokens::color(m_today ? tokens::white : tokens::ink));
    painter.drawText(circle, Qt::AlignCenter, QString::number(m_date.day()));
    // Today has no dot even when marked, so the dot is never drawn on the filled circle. Its top
    // is at 29 - 3 = 26, which makes it reach from 26 to 30, just under the number.
    if (showsDot()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens::color(tokens::apricot));
        painter.drawEllipse(QRectF(width() / 2.0 - kMiniDayDot / 2.0, circle.bottom() - 3, kMiniDayDot, kMiniDayDot));
    }
    if (showsFocusRing(this)) {
        painter.setPen(QPen(tokens::color(tokens::primary), 1));
        painter.setBrush(Qt::NoBrush);
        // The ring lies 1.5 outside the circle, which keeps it visible around today's circle of
        // the same colour.
        painter.drawEllipse(circle.adjusted(-1.5, -1.5, 1.5, 1.5));
    }
}

TodayMiniCalendar::TodayMiniCalendar(const QDate &today, const QSet<int> &marked, std::function<void(QDate)> onOpen,
                                     QWidget *parent)
    : QWidget(parent)
    , m_today(today)
    , m_grid(MonthGrid::of(today))
    , m_onOpen(std::move(onOpen))
{
    setObjectName(QStringLiteral("desktop-today-mini-calendar"));
    auto *inside = new QWidget;
    auto *cells = new QGridLayout(inside);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setHorizontalSpacing(0);
    cells->setVerticalSpacing(2);
    const QStringList &weekdays = weekdayInitials();
    for (int column = 0; column < 7; ++column) {
        auto *name = new ElidedText(weekdays[column], TextRole::caption);
        name->setObjectName(QStringLiteral("desktop-today-mini-weekday"));
        name->setAlignment(Qt::AlignCenter);
        // Column 0 is Sunday, matching the day cells below, which are placed by the same column
        // numbers.
        name->setColorOverride(column == 0 ? tokens::error : tokens::muted);
        cells->addWidget(name, 0, column);
        // Equal stretch gives the seven columns the same share of spare width, whatever their
        // texts need.
        cells->setColumnStretch(column, 1);
    }
    // The 1st lands in column m_grid.leading of the first week. With leading 3, column 0 gives 0 -
    // 3 + 1 = -2, a blank, column 3 gives day 1, and the next week starts with 7 - 3 + 1 = 5. Grid
    // row 0 holds the weekday names, hence row + 1.
    for (int row = 0; row < m_grid.rows; ++row)
        for (int column = 0; column < 7; ++column)
            cells->addWidget(_miniDay(row * 7 + column - m_grid.leading + 1, m_grid.days, marked), row + 1, column);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new desktop::DCard(inside, QMargins(12, 12, 12, 12)));
}

// Searches through all descendants, as the cells sit inside the card. Blank cells have no name, so
// a number outside the month gives null.
TodayMiniDay *TodayMiniCalendar::dayCell(int day) const
{
    return findChild<TodayMiniDay *>(QStringLiteral("desktop-today-mini-day-") + QString::number(day));
}

QWidget *TodayMiniCalendar::_miniDay(int day, int daysInMonth, const QSet<int> &marked)
{
    // Numbers before the 1st or past the last day become plain widgets of the same height, which
    // hold the place in the grid but take no tap.
    if (day < 1 || day > daysInMonth) {
        auto *empty = new QWidget;
        empty->setFixedHeight(kMiniDayHeight);
        return empty;
    }
    const QDate date(m_grid.firstDay.year(), m_grid.firstDay.month(), day);
    // The date is copied into the callback, and the cell is a descendant of this calendar, so this
    // outlives it. Without an onOpen callback the tap has no effect.
    return new TodayMiniDay(date, date == m_today, marked.contains(day), [this, date] {
        if (m_onOpen)
            m_onOpen(date);
    });
}

} // namespace norvash
