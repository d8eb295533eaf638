/*
 * Draws one month as seven columns of week rows under a weekday header that stays put, and turns a
 * point back into the day or pill under it. The outer widget paints the card and the header; an
 * inner widget in a scroll area holds the rows and hands its paint, tap and tooltip events back to
 * the grid. Painting and hit testing both take their rectangles from _dayCell, so what is drawn
 * and what is tapped agree. Sizes follow from the theme's cell style, so _relayout has to run
 * again after new content or a theme change.
 */
#include "desktop/calendar/CalendarMonthGrid.h"

#include "account/session/SessionCoordinator.h"

#include "ui/AppTheme.h"
#include "ui/DashedBorderPainter.h"
#include "ui/PickerMath.h"
#include "ui/Tokens.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

constexpr QRgb sundayColor = tokens::error;
constexpr QRgb mutedColor = tokens::muted;
constexpr QRgb numberColor = tokens::strongSecondary;
constexpr QRgb todayFill = tokens::primary;
constexpr QRgb todayNumber = tokens::cream;
constexpr QRgb selectedFill = tokens::lightApricot;
constexpr QRgb dotColor = tokens::apricot;
constexpr QRgb pillFill = tokens::subtleFill;
constexpr QRgb importedText = tokens::primary;
constexpr QRgb lineColor = tokens::subtleFill;
constexpr double cardRadius = 16;
constexpr double cellInset = 6;
constexpr double dotSize = 5;
// Between the day mark and the dot, so that the dot stands apart from a filled mark.
constexpr double dotGap = 3;
// Lies above each pill and is counted in _eventPillHeight, so stacking pills by that height leaves
// the gap by itself.
constexpr double pillGap = 3;
constexpr double pillPaddingH = 6;
constexpr double pillPaddingV = 2;

// The height of one line of `text` laid out in `font`.
double laidOutHeight(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Far wider than a cell, so the text isn't wrapped and the first line's height is that of the
    // whole text.
    line.setLineWidth(1e6);
    layout.endLayout();
    return line.height();
}

// A pill has room for one line, so each line break becomes a space; a "\r\n" pair leaves two.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// A pill's whole text for its tooltip; text that Qt would take for markup
// (a teacher's memo may look like it) is handed over escaped.
QString calendarPillToolTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

} // namespace

// The week rows under the header; the grid paints them and takes their taps.
class CalendarWeekRows final : public QWidget {
public:
    explicit CalendarWeekRows(CalendarMonthGrid *grid)
        : m_grid(grid)
    {
        setObjectName(QStringLiteral("calendar-weeks"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        m_grid->_paintWeeks(painter, event->rect());
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // A press of another button clears the mark, so it also cancels a left press still being
        // held.
        m_pressed = event->button() == Qt::LeftButton ? std::optional<QPointF>(event->position()) : std::nullopt;
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release point decides which day is hit; the press only has to have begun on the
        // rows.
        const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
        m_pressed.reset();
        if (tap)
            m_grid->_tap(event->position());
    }
    // A pill cuts its text to one line; hovering it shows all of it.
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip)
            return QWidget::event(event);
        auto *help = static_cast<QHelpEvent *>(event);
        if (const auto pill = m_grid->_pillAt(help->pos())) {
            // The pill's box goes along so that Qt hides the tip once the pointer leaves that
            // pill, even while it stays on this widget.
            QToolTip::showText(help->globalPos(), calendarPillToolTip(pill->first), this, pill->second);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }

private:
    CalendarMonthGrid *m_grid;
    std::optional<QPointF> m_pressed;
};

CalendarMonthGrid::CalendarMonthGrid(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("calendar-month-grid"));
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("calendar-weeks-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Stretches the rows to the viewport's height but not below their minimum height: tall windows
    // give taller rows, low ones make them scroll.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_weeks = new CalendarWeekRows(this);
    // The scroll area takes ownership here and switches on background filling for the widget, so
    // the call that switches it off has to come after.
    m_scroll->setWidget(m_weeks);
    // The card paints the white under the rows.
    m_weeks->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    // Keeps the strip free in which paintEvent draws the weekday names; the rows scroll below it.
    layout->setContentsMargins(0, headerHeight(), 0, 0);
    layout->addWidget(m_scroll);
    _relayout();
}

void CalendarMonthGrid::setContent(CalendarMonthContent content)
{
    // The new month may have another number of rows, so the minimum height is set again before
    // both widgets repaint.
    m_content = std::move(content);
    _relayout();
    update();
    m_weeks->update();
}

TextStyle CalendarMonthGrid::cellStyle() const
{
    TextStyle style = appText(this).caption().withWeight(500);
    // A style without a pixel size would collapse every measure derived from it.
    if (style.pixelSize <= 0)
        style.pixelSize = 14;
    return style;
}

double CalendarMonthGrid::cellFontSize() const
{
    return cellStyle().pixelSize;
}

int CalendarMonthGrid::headerHeight() const
{
    // Rounded up to whole pixels, as layout margins are integers: a font size of 14 gives 34.2, so
    // 35.
    return int(std::ceil(1.3 * cellFontSize() + 16));
}

double CalendarMonthGrid::_dayMarkSize() const
{
    return cellFontSize() + 12;
}

double CalendarMonthGrid::_eventPillHeight() const
{
    // Measured on a fixed text, so all pills are equally high whatever they say. The result is the
    // step from one pill to the next; the painted box is lower by the gap.
    return laidOutHeight(QStringLiteral("+99"), cellStyle().toFont()) + 2 * pillPaddingV + pillGap;
}

double CalendarMonthGrid::minimumRowHeight() const
{
    // Leaves room for the day mark and one pill. At font size 14 the mark takes 26 and the insets
    // 12, so 64 holds until a pill needs more than 26.
    return std::max(64.0, _dayMarkSize() + _eventPillHeight() + 2 * cellInset);
}

CalendarCapacity CalendarMonthGrid::_eventCapacity(double height, double pillHeight, int count)
{
    // A pill height of zero or less would make the division meaningless; it counts as unlimited
    // room instead.
    const double fits = pillHeight > 0 ? std::floor(height / pillHeight) : 999;
    // At least one line is granted even in an area that is too low, so a day with pills shows
    // something.
    const int capacity = int(std::clamp(fits, 1.0, 999.0));
    if (count <= capacity)
        return {count, 0};
    // The "+m" line uses up one of the places. With room for 3 and 5 pills, 2 are shown and 3 are
    // counted; with room for 1, none is shown and all 5 are counted.
    const int shown = std::min(std::max(capacity - 1, 0), count);
    return {shown, count - shown};
}

double CalendarMonthGrid::rowHeight() const
{
    const int rows = std::max(1, m_content.month.rows);
    // Five rows in a height of 600 get 120 each; if that falls below the minimum, the minimum
    // wins. The row count is taken as at least 1 to keep the division valid.
    return std::max(minimumRowHeight(), double(m_weeks->height()) / rows);
}

void CalendarMonthGrid::_relayout()
{
    layout()->setContentsMargins(0, headerHeight(), 0, 0);
    // Rounded up so that the last row at minimum height still ends inside the widget.
    m_weeks->setMinimumHeight(int(std::ceil(minimumRowHeight() * std::max(1, m_content.month.rows))));
}

bool CalendarMonthGrid::event(QEvent *event)
{
    // The base class still gets the event afterwards, since the new sizes are only this widget's
    // share of a theme change.
    if (event->type() == themeChangeEventType()) {
        _relayout();
        update();
        m_weeks->update();
    }
    return QWidget::event(event);
}

void CalendarMonthGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The rows clip themselves to this widget's rounded card, so its new size changes their
    // picture too.
    m_weeks->update();
}

CalendarCellGeometry CalendarMonthGrid::_dayCell(int row, int column) const
{
    CalendarCellGeometry geometry;
    const double width = double(m_weeks->width()) / 7;
    const double height = rowHeight();
    geometry.cell = QRectF(column * width, row * height, width, height);
    geometry.date = m_content.month.dayAt(row, column);
    // A slot before the first or after the last day keeps only its cell rectangle; callers test
    // the date before they use the other parts.
    if (!geometry.date.isValid())
        return geometry;
    const int index = geometry.date.day() - 1;
    const QRectF inner = geometry.cell.adjusted(cellInset, cellInset, -cellInset, -cellInset);
    const double mark = _dayMarkSize();
    geometry.mark = QRectF(inner.topLeft(), QSizeF(mark, mark));
    double top = geometry.mark.bottom();
    // Lists shorter than the month are accepted: a day beyond their end has no dot and no pills.
    if (index < m_content.hasSchedules.size() && m_content.hasSchedules[index]) {
        geometry.dot = QRectF(geometry.mark.center().x() - dotSize / 2, top + dotGap, dotSize, dotSize);
        // The dot pushes the pills down by 8, which can cost a day one visible pill compared with
        // the same cell without a dot.
        top += dotGap + dotSize;
    }
    geometry.pillArea = QRectF(inner.left(), top, inner.width(), std::max(0.0, inner.bottom() - top));
    // Has to be a named object: the reference below binds to it when the day has no entry.
    const QList<CalendarPill> none;
    const QList<CalendarPill> &pills = index < m_content.pills.size() ? m_content.pills[index] : none;
    const double pillHeight = _eventPillHeight();
    const CalendarCapacity capacity = _eventCapacity(geometry.pillArea.height(), pillHeight, int(pills.size()));
    double y = top;
    for (int i = 0; i < capacity.shown; ++i) {
        geometry.pills.append(pills[i]);
        // With a pill height of 24 and the area starting at 100, the boxes start at 103 and 127
        // and are 21 high.
        geometry.pillRects.append(QRectF(inner.left(), y + pillGap, inner.width(), pillHeight - pillGap));
        y += pillHeight;
    }
    geometry.more = capacity.more;
    if (capacity.more > 0)
        geometry.moreLine = QRectF(inner.left(), y + pillGap, inner.width(), pillHeight - pillGap - 2 * pillPaddingV);
    return geometry;
}

std::optional<CalendarCellGeometry> CalendarMonthGrid::cellOf(QDate date) const
{
    const MonthGrid &month = m_content.month;
    if (!date.isValid() || date.year() != month.firstDay.year() || date.month() != month.firstDay.month())
        return std::nullopt;
    // The slot counts from the first cell of the grid: with 3 leading blanks the 15th is slot 17,
    // so row 2, column 3.
    const int slot = month.leading + date.day() - 1;
    return _dayCell(slot / 7, slot % 7);
}

void CalendarMonthGrid::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), cardRadius, cardRadius);
    painter.fillPath(card, Qt::white);
    const TextStyle style = cellStyle();
    painter.setFont(style.toFont());
    const double columnWidth = double(width()) / 7;
    for (int column = 0; column < 7; ++column) {
        // Column 0 is Sunday, the one weekday with a colour of its own.
        painter.setPen(QColor::fromRgba(column == 0 ? sundayColor : mutedColor));
        painter.drawText(QRectF(column * columnWidth, 0, columnWidth, headerHeight()), Qt::AlignCenter,
                         weekdayInitials()[column]);
    }
}

void CalendarMonthGrid::_paintWeeks(QPainter &painter, const QRect &exposed) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    // The card clips its content: the last row follows its rounded corners.
    const QPointF origin = m_weeks->mapTo(this, QPoint(0, 0));
    QPainterPath card;
    // Moves the card into the coordinates of the rows. With a header of 35 and 40 scrolled away,
    // the rows begin at -5 in the card, so the card's top lies at 5 here.
    card.addRoundedRect(QRectF(rect()).translated(-origin), cardRadius, cardRadius);
    painter.setClipPath(card);

    const TextStyle style = cellStyle();
    const QFont font = style.toFont();
    QFont bold = font;
    bold.setWeight(QFont::Bold);
    const QFontMetricsF metrics(font);
    const double pillText = _eventPillHeight() - pillGap - 2 * pillPaddingV;
    const QPen border(QColor::fromRgba(lineColor), 1);
    const DashedBorderPainter outline = DashedBorderPainter::calendarPill();

    for (int row = 0; row < m_content.month.rows; ++row) {
        for (int column = 0; column < 7; ++column) {
            const CalendarCellGeometry cell = _dayCell(row, column);
            // Only cells touching the exposed area are painted, which keeps partial repaints
            // cheap.
            if (!cell.cell.intersects(QRectF(exposed)))
                continue;
            // Borders on the top and right edges.
            painter.setPen(border);
            // A pen 1 wide is centred on its line, so half a pixel inwards puts the whole stroke
            // inside the cell.
            const QRectF edge = cell.cell.adjusted(0, 0.5, -0.5, 0);
            painter.drawLine(QPointF(cell.cell.left(), edge.top()), QPointF(cell.cell.right(), edge.top()));
            painter.drawLine(QPointF(edge.right(), cell.cell.top()), QPointF(edge.right(), cell.cell.bottom()));
            // Blank slots get their borders and nothing else. Leaving before the save below keeps
            // save and restore paired.
            if (!cell.date.isValid())
                continue;
            painter.save();
            // Intersecting keeps the card's rounded clip in force. The cell clip is needed because
            // at least one line is granted even where it doesn't fit, and it would run into the
            // next row.
            painter.setClipRect(cell.cell, Qt::IntersectClip);

            const bool today = cell.date == m_content.today;
            const bool selected = cell.date == m_content.selected;
            if (today || selected) {
                painter.setPen(Qt::NoPen);
                // Today's fill wins when today is also the selected day.
                painter.setBrush(QColor::fromRgba(today ? todayFill : selectedFill));
                painter.drawEllipse(cell.mark);
            }
            painter.setFont(today || selected ? bold : font);
            painter.setPen(QColor::fromRgba(today ? todayNumber : numberColor));
            painter.drawText(cell.mark, Qt::AlignCenter, QString::number(cell.date.day()));
            if (cell.dot) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor::fromRgba(dotColor));
                painter.drawEllipse(*cell.dot);
            }

            painter.setFont(font);
            for (int i = 0; i < cell.pills.size(); ++i) {
                const CalendarPill &pill = cell.pills[i];
                const QRectF box = cell.pillRects[i];
                QRgb text = numberColor;
                if (pill.kind == CalendarPill::Kind::schedule) {
                    QPainterPath fill;
                    fill.addRoundedRect(box, 5, 5);
                    painter.fillPath(fill, QColor::fromRgba(pillFill));
                } else {
                    painter.save();
                    // The outline is painted from the origin with a size alone, so the painter is
                    // moved to the pill first.
                    painter.translate(box.topLeft());
                    outline.paint(painter, box.size());
                    painter.restore();
                    text = pill.kind == CalendarPill::Kind::imported ? importedText : mutedColor;
                }
                const QRectF textBox = box.adjusted(pillPaddingH, pillPaddingV, -pillPaddingH, -pillPaddingV);
                painter.setPen(QColor::fromRgba(text));
                painter.drawText(QRectF(textBox.left(), textBox.top(), textBox.width(), pillText),
                                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                 metrics.elidedText(oneLine(pill.text), Qt::ElideRight, textBox.width()));
            }
            if (cell.more > 0) {
                painter.setPen(QColor::fromRgba(mutedColor));
                painter.drawText(cell.moreLine.adjusted(pillPaddingH, 0, -pillPaddingH, 0),
                                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                 QStringLiteral("+%1").arg(cell.more));
            }
            painter.restore();
        }
    }
}

std::optional<std::pair<QString, QRect>> CalendarMonthGrid::_pillAt(const QPointF &at) const
{
    const double width = double(m_weeks->width()) / 7;
    const int row = int(at.y() / rowHeight());
    const int column = std::clamp(int(at.x() / width), 0, 6);
    // Conversion to int cuts towards zero, so a point just above the rows would count as row 0;
    // its y is therefore tested directly.
    if (at.y() < 0 || row >= m_content.month.rows)
        return std::nullopt;
    const CalendarCellGeometry cell = _dayCell(row, column);
    for (int i = 0; i < cell.pills.size(); ++i)
        if (cell.pillRects[i].contains(at))
            return std::pair{cell.pills[i].text, cell.pillRects[i].toAlignedRect()};
    return std::nullopt;
}

void CalendarMonthGrid::_tap(const QPointF &at)
{
    const double width = double(m_weeks->width()) / 7;
    const int row = int(at.y() / rowHeight());
    const int column = std::clamp(int(at.x() / width), 0, 6);
    if (row < 0 || row >= m_content.month.rows)
        return;
    // The cell is a local copy, so a handler that calls setContent while it runs doesn't disturb
    // the loop below.
    const CalendarCellGeometry cell = _dayCell(row, column);
    if (!cell.date.isValid())
        return;
    for (int i = 0; i < cell.pills.size(); ++i) {
        const CalendarPill &pill = cell.pills[i];
        // Memo pills and pills without a schedule fall through, so a tap on them selects the day
        // like a tap on its empty space.
        if (pill.kind != CalendarPill::Kind::memo && pill.schedule && cell.pillRects[i].contains(at)) {
            if (onSchedule)
                onSchedule(cell.date, pill.schedule);
            return;
        }
    }
    if (onSelect)
        onSelect(cell.date);
}

} // namespace norvash
