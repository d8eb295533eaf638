#pragma once

#include "account/store/DemoStore.h"
#include "ui/PickerMath.h"
#include "ui/Typography.h"

#include <QDate>
#include <QList>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QScrollArea;

namespace norvash {

// One line of a day cell: a schedule (filled, or outlined when it came from
// a spreadsheet) or a day memo (outlined, muted).
struct CalendarPill {
    enum class Kind { schedule, imported, memo };
    Kind kind = Kind::schedule;
    QString text;
    // The schedule of a schedule pill.
    SchedulePtr schedule;
};

// What the grid shows of one month.
struct CalendarMonthContent {
    MonthGrid month = MonthGrid::of(QDate(2000, 1, 1));
    QDate today;
    QDate selected;
    // Indexed by day − 1: the day's schedules in time order, then its memos.
    QList<QList<CalendarPill>> pills;
    // Indexed by day − 1: whether the day has a schedule (it gets the dot).
    QList<bool> hasSchedules;
};

// How many pills a pill area shows and the count of the "+m" line after
// them (0: no line).
struct CalendarCapacity {
    int shown = 0;
    int more = 0;
    bool operator==(const CalendarCapacity &) const = default;
};

// Where the parts of one day cell lie, in the coordinates of the week rows.
struct CalendarCellGeometry {
    QDate date;
    QRectF cell;
    QRectF mark;
    std::optional<QRectF> dot;
    QRectF pillArea;
    // The pills shown and their rectangles (without the 3 above each).
    QList<CalendarPill> pills;
    QList<QRectF> pillRects;
    int more = 0;
    QRectF moreLine;
};

// The calendar's month: a white card with the weekday header over the week
// rows, Sunday first. The rows share the card's height, or keep their
// minimum height and scroll under the header. One painted widget with its
// own hit testing; it reads nothing but the content it is given.
class CalendarMonthGrid final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalendarMonthGrid)

public:
    explicit CalendarMonthGrid(QWidget *parent = nullptr);

    void setContent(CalendarMonthContent content);
    const CalendarMonthContent &content() const { return m_content; }

    // A tap on a day (or on a memo pill or "+m" line in it).
    std::function<void(QDate)> onSelect;
    // A tap on a schedule pill of that day.
    std::function<void(QDate, SchedulePtr)> onSchedule;

    // The medium-weight style of day numbers, weekday names, pills and "+m".
    TextStyle cellStyle() const;
    double cellFontSize() const;
    // 1.3 × the cell font size + 16.
    int headerHeight() const;
    // The circle of the day number: the cell font size + 12.
    double _dayMarkSize() const;
    // One pill: the laid-out height of "+99" in the cell style, plus 7.
    double _eventPillHeight() const;
    // The larger of 64 and mark + pill + 12.
    double minimumRowHeight() const;
    // Pills that fit a pill area `height` high, `count` pills to show.
    static CalendarCapacity _eventCapacity(double height, double pillHeight, int count);

    // The widget that holds the week rows (and scrolls under the header).
    QWidget *weeks() const { return m_weeks; }
    QScrollArea *scrollArea() const { return m_scroll; }
    double rowHeight() const;
    // The cell of a day of the shown month, or none.
    std::optional<CalendarCellGeometry> cellOf(QDate date) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    friend class CalendarWeekRows;
    void _relayout();
    CalendarCellGeometry _dayCell(int row, int column) const;
    void _paintWeeks(QPainter &painter, const QRect &exposed) const;
    void _tap(const QPointF &at);
    // The text of the pill under a point of the week rows, and the pill's box.
    std::optional<std::pair<QString, QRect>> _pillAt(const QPointF &at) const;

    CalendarMonthContent m_content;
    QWidget *m_weeks = nullptr;
    QScrollArea *m_scroll = nullptr;
};

} // namespace norvash
