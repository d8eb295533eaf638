/*
 * Offers four pickers, for a day, a range of days, a time and an entry of a list. Each one passes
 * showDModal a builder that creates the body and buttons, and awaits a value whose type must match
 * what the buttons pop; leaving without a choice gives none. The calendar keeps its selection in
 * CalendarBody, which the day cells read when painting and change through press(). The time
 * picker's state is the text of its field, with the chips following it. The list works with
 * positions in the caller's labels throughout, however many rows are filtered out.
 */
#include "ui/DPickers.h"

#include "core/Text.h"
#include "ui/AppTheme.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/FocusHighlight.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/PickerMath.h"
#include "ui/Tokens.h"

#include <QAbstractButton>
#include <QAction>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace norvash {

namespace {

// The fixed height of a calendar row, and the least height of a row in the select list.
constexpr int cellHeight = 48;

// ---- Calendar

enum class CalendarMode { single, range };

class CalendarBody;

// Holds no selection of its own but asks the CalendarBody each time it paints, so a repaint is
// enough after a change. The plain pointer holds because the cell lives in that body's grid.
class DayCell final : public QAbstractButton {
public:
    DayCell(CalendarBody *body, QDate date);
    QSize sizeHint() const override { return {40, cellHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    CalendarBody *m_body;
    QDate m_date;
};

// Shows one month at a time and holds the selection. The constructor leaves the grid empty, so a
// picker sets the selection fields and then calls showMonth. Single mode uses selected; range mode
// uses start and end.
class CalendarBody final : public QWidget {
public:
    CalendarBody(CalendarMode mode, QDate first, QDate last, QDate today, int currentYear)
        : m_mode(mode)
        , m_first(first)
        , m_last(last)
        , m_today(today)
        , m_currentYear(currentYear)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *header = new QHBoxLayout;
        header->setSpacing(0);
        m_prev = arrow(true);
        m_next = arrow(false);
        m_title = new ElidedText(QString(), TextRole::itemTitle, this);
        m_title->setObjectName(QStringLiteral("d-calendar-month"));
        m_title->setAlignment(Qt::AlignCenter);
        header->addWidget(m_prev);
        header->addWidget(m_title, 1);
        header->addWidget(m_next);
        column->addLayout(header);
        column->addSpacing(8);
        auto *weekdays = new QHBoxLayout;
        weekdays->setSpacing(0);
        const QStringList &names = weekdayInitials();
        for (int i = 0; i < 7; ++i) {
            auto *name = new ElidedText(names[i], TextRole::bodyMuted, this);
            name->setAlignment(Qt::AlignCenter);
            // Column 0 gets the error colour; in range mode DayCell gives Sundays the same one.
            name->setColorOverride(i == 0 ? tokens::error : tokens::muted);
            weekdays->addWidget(name, 1);
        }
        column->addLayout(weekdays);
        m_grid = new QWidget(this);
        m_gridLayout = new QGridLayout(m_grid);
        m_gridLayout->setContentsMargins(0, 0, 0, 0);
        m_gridLayout->setSpacing(0);
        column->addWidget(m_grid);
    }

    CalendarMode mode() const { return m_mode; }
    QDate selected;               // single
    QDate start;                  // range
    // Empty while a range has its first day but not yet its last.
    std::optional<QDate> end;     // range
    // Set by calendarParts, which runs after the constructor, so it may be used from callbacks but
    // not while the body is being built.
    QPushButton *choose = nullptr;
    std::function<void()> onChanged;

    bool inBounds(QDate d) const { return d >= m_first && d <= m_last; }
    bool isToday(QDate d) const { return d == m_today; }
    // False until the end is chosen, so the band between the endpoints appears only for a complete
    // range.
    bool inSelection(QDate d) const { return end && d >= start && d <= *end; }
    int currentYear() const { return m_currentYear; }

    // Rebuilds the grid for the month containing the given day. The selection is not touched, so a
    // range can be started in one month and finished in another.
    void showMonth(QDate month)
    {
        m_month = firstOfMonth(month);
        m_title->setText(QLocale().toString(m_month, QStringLiteral("yyyy년 M월")));
        // Both sides are first days of a month. With a first date of 15 March the arrow is off in
        // March, although the 1st is before the 15th, and on again in April.
        m_prev->setEnabled(m_month > firstOfMonth(m_first));
        m_next->setEnabled(m_month < firstOfMonth(m_last));
        m_prev->setIcon(arrowIcon(true, m_prev->isEnabled()));
        m_next->setIcon(arrowIcon(false, m_next->isEnabled()));
        // takeAt hands back the layout item alone; the widget would stay in the grid, so both are
        // deleted. Deleting at once works because the arrows lead here, not a click on one of
        // these cells.
        while (QLayoutItem *item = m_gridLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        const MonthGrid grid = MonthGrid::of(m_month);
        for (int row = 0; row < grid.rows; ++row) {
            for (int col = 0; col < 7; ++col) {
                const QDate d = grid.dayAt(row, col);
                // Positions without a day get an empty widget of the same height, so the rows keep
                // their shape.
                QWidget *cell = d.isValid() ? static_cast<QWidget *>(new DayCell(this, d)) : new QWidget;
                cell->setFixedHeight(cellHeight);
                m_gridLayout->addWidget(cell, row, col);
            }
        }
        // Equal stretch keeps the columns under the weekday names, which share their row equally
        // too.
        for (int col = 0; col < 7; ++col)
            m_gridLayout->setColumnStretch(col, 1);
        // Months can differ in their number of rows, so the dialog card has to measure the body
        // again.
        updateGeometry();
    }
    QDate month() const { return m_month; }

    // In range mode a press completes an open range or begins a new one. With 3 to 9 chosen,
    // pressing 12 makes 12 the start with no end. Then 15 gives 12 to 15, 12 again gives a range
    // of one day, and 10 starts over from 10.
    void press(QDate d)
    {
        if (m_mode == CalendarMode::single) {
            selected = d;
        } else if (!end && d >= start) {
            end = d;
        } else {
            start = d;
            end.reset();
        }
        // The cells are repainted rather than rebuilt, because this runs inside the clicked signal
        // of one of them and deleting the sender there would break it.
        const auto cells = m_grid->findChildren<DayCell *>();
        for (DayCell *cell : cells)
            cell->update();
        if (onChanged)
            onChanged();
    }

private:
    QToolButton *arrow(bool previous)
    {
        auto *button = new QToolButton(this);
        button->setObjectName(previous ? QStringLiteral("d-calendar-prev") : QStringLiteral("d-calendar-next"));
        const QString name = previous ? QStringLiteral("이전 달") : QStringLiteral("다음 달");
        button->setToolTip(name);
        button->setAccessibleName(name);
        button->setFixedSize(48, 48);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setIconSize(QSize(18, 18));
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 8px; background: transparent; }"
                                             "QToolButton:hover:enabled { background: rgba(112, 115, 124, 20); }"
                                             "QToolButton:focus { border: 1px solid rgba(41, 45, 55, 255); }"));
        // The month is read at the click, not when the button is made. There is no range check
        // here; showMonth disables the arrow at either limit.
        connect(button, &QToolButton::clicked, this, [this, previous] {
            showMonth(previous ? previousMonth(m_month) : nextMonth(m_month));
        });
        return button;
    }
    // The colour is drawn into the icon, so showMonth asks for a new one whenever the enabled
    // state may have changed.
    QIcon arrowIcon(bool previous, bool enabled) const
    {
        const QColor color = tokens::color(enabled ? tokens::strongSecondary : tokens::disabled);
        if (m_mode == CalendarMode::range)
            return kitIcon(previous ? KitIcon::chevronLeft : KitIcon::chevronRight, 18, color);
        // The single picker shows the arrow characters; they are not read out (the button has its name).
        QPixmap pixmap(36, 36);
        // 36 device pixels at ratio 2 make an icon of 18 × 18 logical pixels, which is why the
        // text below is drawn into an 18 × 18 box.
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        const TextStyle style = appText(this).body();
        QFont font = style.toFont();
        font.setPixelSize(14);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRectF(0, 0, 18, 18), Qt::AlignCenter, previous ? QStringLiteral("◀") : QStringLiteral("▶"));
        painter.end();
        return QIcon(pixmap);
    }

    CalendarMode m_mode;
    QDate m_first, m_last, m_today, m_month;
    int m_currentYear;
    QToolButton *m_prev, *m_next;
    ElidedText *m_title;
    QWidget *m_grid;
    QGridLayout *m_gridLayout;
};

DayCell::DayCell(CalendarBody *body, QDate date)
    : m_body(body)
    , m_date(date)
{
    // The ISO form makes each day findable by name, for example "2024-03-05".
    setObjectName(date.toString(Qt::ISODate));
    setText(QString::number(date.day()));
    setAccessibleName(QLocale(QLocale::Korean).toString(date, QStringLiteral("M월 d일")));
    // Days outside the bounds stay visible but cannot be clicked, so press() needs no check of its
    // own.
    setEnabled(body->inBounds(date));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { m_body->press(m_date); });
}

void DayCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    // The circle keeps its diameter of 32 however wide the column is; in a row of 48 it leaves 8
    // above and below.
    const QRectF circle(width() / 2.0 - 16, height() / 2.0 - 16, 32, 32);
    TextStyle style = appText(this).controlLabel();
    QRgb textColor;
    bool strong = false;
    if (m_body->mode() == CalendarMode::single) {
        const bool selected = m_date == m_body->selected;
        const bool today = m_body->isToday(m_date);
        // Today is tinted in single mode only, and the selection wins when both fall on the same
        // day.
        if (selected || today) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tokens::color(selected ? tokens::primary : tokens::lightApricot));
            painter.drawEllipse(circle);
        }
        strong = selected || today;
        textColor = selected ? tokens::white : enabled ? tokens::strongSecondary : tokens::disabled;
    } else {
        // The band fills the whole cell, and since the grid has no spacing the cells join into one
        // strip. The endpoint circle is painted afterwards so that it lies on top.
        if (m_body->inSelection(m_date))
            painter.fillRect(rect(), tokens::color(tokens::subtleFill));
        const bool endpoint = m_date == m_body->start || (m_body->end && m_date == *m_body->end);
        if (endpoint) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tokens::color(tokens::primary));
            painter.drawEllipse(circle);
        }
        strong = endpoint;
        // Endpoint comes first, then enabled, then weekday: a Sunday outside the bounds is shown
        // in the disabled colour. Qt numbers Sunday as 7.
        textColor = endpoint ? tokens::white
                    : enabled ? (m_date.dayOfWeek() == 7 ? tokens::error : tokens::strongSecondary)
                              : tokens::disabled;
    }
    style.weight = strong ? 600 : 400;
    painter.setFont(style.toFont());
    painter.setPen(QColor::fromRgba(textColor));
    painter.drawText(circle, Qt::AlignCenter, text());
    if (showsFocusRing(this)) {
        painter.setPen(QPen(tokens::color(tokens::primary), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(-2, -2, 2, 2));
    }
}

// Adds the two buttons to a calendar body. The result function is called at the click, not now, so
// it returns the selection as it stands at that moment. alwaysEnabled sets just the opening state
// of the choose button.
template<typename Result>
DModalParts calendarParts(ModalOverlay &dialog, CalendarBody *body, std::function<Result()> result, bool alwaysEnabled)
{
    QPointer<ModalOverlay> d(&dialog);
    DModalParts parts;
    parts.body = body;
    QWidget *choose = dFilledButton(QStringLiteral("선택"), [d, result] {
        // The value inside the std::any must have exactly the type given to showDModal, because
        // any_cast does not convert; another type would arrive as none.
        if (d)
            d->pop(std::any(result()));
    });
    body->choose = choose->findChild<QPushButton *>();
    body->choose->setObjectName(QStringLiteral("d-calendar-choose"));
    body->choose->setEnabled(alwaysEnabled);
    // dAssistiveButton ignores its context, and without a callback it closes the dialog with no
    // value.
    parts.actions = {dAssistiveButton(nullptr, QStringLiteral("취소")), choose};
    return parts;
}

// ---- Time picker

class PresetChip final : public QAbstractButton {
public:
    explicit PresetChip(const QString &label)
    {
        setObjectName(label);
        setText(label);
        setCheckable(false);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    // A plain field with no setter, so code that changes it has to call update() for the chip to
    // be redrawn.
    bool selected = false;
    QSize sizeHint() const override
    {
        // Measured with the weight of the selected state, so a chip keeps its size when it is
        // selected and the rows do not shift.
        const TextStyle style = appText(this).body().withWeight(600);
        const qreal w = QFontMetricsF(style.toFont()).horizontalAdvance(text()) + 20;
        // A text 34.2 wide gives 54.2, rounded up to 55, and so the minimum of 64 applies. A line
        // height of 21 gives 29, which is raised to 36.
        return {qMax(64, static_cast<int>(std::ceil(w))), qMax(36, static_cast<int>(std::ceil(style.lineHeight())) + 8)};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(selected ? QPen(tokens::color(tokens::primary), 1) : QPen(Qt::transparent));
        painter.setBrush(tokens::color(selected ? tokens::lightApricot : tokens::subtleFill));
        painter.drawRoundedRect(box, 8, 8);
        TextStyle style = appText(this).body().withWeight(selected ? 600 : 500);
        QFont font = style.toFont();
        // Qt 6.4 sets no OpenType features; Pretendard's digits are close to even widths.
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(style.color));
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (showsFocusRing(this)) {
            painter.setPen(QPen(tokens::color(tokens::primary), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box, 8, 8);
        }
    }
};

// ---- Select dialog

class SelectCell final : public QAbstractButton {
public:
    SelectCell(const QString &label, bool selected)
        : m_selected(selected)
    {
        setObjectName(label);
        setAccessibleName(label);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 10, 8, 10);
        row->setSpacing(8);
        m_label = new KoreanWordText(label, TextRole::body, this);
        m_label->setWeightOverride(selected ? 600 : 500);
        m_label->setColorOverride(tokens::ink);
        // The label covers most of the row, so it must let the mouse through for the button to get
        // its clicks.
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_label, 1);
        if (selected) {
            auto *check = new KitIconView(KitIcon::check, 18, tokens::color(tokens::ink), this);
            check->setObjectName(QStringLiteral("d-select-check"));
            row->addWidget(check, 0, Qt::AlignVCenter);
        }
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Makes the layout ask for heightForWidth, so a long label wraps and its row grows instead
        // of being cut off.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool isSelectedRow() const { return m_selected; }
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // 16 is the side margins, 26 the check mark of 18 with its gap of 8, and 20 the margins
        // above and below. A selected row 200 wide leaves 158 for the label; a label 24 high gives
        // 44, raised to 48, and one 48 high gives 68.
        return qMax(cellHeight, m_label->heightForWidth(qMax(1, width - 16 - (m_selected ? 26 : 0))) + 20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || showsFocusRing(this))
            painter.fillPath([&] {
                QPainterPath p;
                p.addRoundedRect(QRectF(rect()), 8, 8);
                return p;
            }(), tokens::color(tokens::faintFill));
        if (showsFocusRing(this)) {
            painter.setPen(QPen(tokens::color(tokens::primary), 1));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        }
    }
    // Up and Down are handled here because QAbstractButton would move the focus by its own rules,
    // which do not know the way back to the search field. Enter acts as a click, and other keys
    // keep their usual meaning.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
            moveRequested(event->key() == Qt::Key_Down ? 1 : -1);
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

public:
    // Receives 1 for Down and -1 for Up. SelectBody sets it, since a cell does not know its
    // neighbours.
    std::function<void(int)> onMove;

private:
    void moveRequested(int step)
    {
        if (onMove)
            onMove(step);
    }
    bool m_selected;
    KoreanWordText *m_label;
};

// A list of rows with an optional search field above it. m_indexes names the labels that may be
// offered, and both the selection and the picked value are positions in m_labels, not row numbers.
class SelectBody final : public QWidget {
public:
    SelectBody(QStringList labels, QList<int> indexes, std::optional<int> selected, bool search,
               std::function<void(int)> pick)
        : m_labels(std::move(labels))
        , m_indexes(std::move(indexes))
        , m_selected(selected)
        , m_pick(std::move(pick))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        if (search) {
            m_search = new QLineEdit(this);
            m_search->setObjectName(QStringLiteral("d-select-search"));
            m_search->setPlaceholderText(QStringLiteral("이름 검색"));
            m_search->addAction(dSearchFieldIcon(), QLineEdit::LeadingPosition);
            column->addWidget(m_search);
            column->addSpacing(8);
            connect(m_search, &QLineEdit::textChanged, this, [this] { rebuild(); });
            // Enter in the search field takes the first match; with no match it does nothing.
            connect(m_search, &QLineEdit::returnPressed, this, [this] {
                const auto visible = visibleOptions();
                if (!visible.isEmpty())
                    m_pick(visible.first());
            });
            m_search->installEventFilter(this);
        }
        m_list = new QWidget(this);
        m_listLayout = new QVBoxLayout(m_list);
        m_listLayout->setContentsMargins(0, 0, 0, 0);
        m_listLayout->setSpacing(0);
        // Counts all options and not the matches, so the list does not collapse while typing.
        // Three options reserve 144, and from eight on it is 384.
        if (search)
            m_list->setMinimumHeight(qMin(static_cast<int>(m_indexes.size()), 8) * cellHeight);
        column->addWidget(m_list);
        rebuild();
    }

    QLineEdit *search() const { return m_search; }
    // Filters a shortened list and maps the hits back. With labels "-", "Kim", "Lee" and m_indexes
    // {1, 2}, a hit on "Lee" is position 1 of the shortened list and so index 2 of the labels.
    QList<int> visibleOptions() const
    {
        QStringList shown;
        for (int index : m_indexes)
            shown.append(m_labels[index]);
        const QList<int> positions = selectFilter(shown, m_search ? m_search->text() : QString());
        QList<int> visible;
        for (int position : positions)
            visible.append(m_indexes[position]);
        return visible;
    }

protected:
    // Down moves from the search field to the first row. Returning true keeps the key from the
    // field; without rows the field handles it as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_search && event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down && !m_cells.isEmpty()) {
            m_cells.first()->setFocus(Qt::TabFocusReason);
            return true;
        }
        return false;
    }

private:
    // Deletes all rows and creates those that match now. It runs from the constructor and on
    // changes of the search text, never from a row's own signal, so the rows can be deleted
    // directly.
    void rebuild()
    {
        while (QLayoutItem *item = m_listLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // The pointers refer to rows that were just deleted, so the list is emptied before
        // anything can look into it.
        m_cells.clear();
        const QList<int> visible = visibleOptions();
        if (visible.isEmpty()) {
            auto *empty = new KoreanWordText(QStringLiteral("찾는 학생이 없어요"), TextRole::body);
            empty->setObjectName(QStringLiteral("d-select-empty"));
            auto *holder = new QWidget;
            auto *holderLayout = new QVBoxLayout(holder);
            holderLayout->setContentsMargins(0, 20, 0, 20);
            holderLayout->addWidget(empty);
            m_listLayout->addWidget(holder);
            holder->show();
        }
        for (int index : visible) {
            auto *cell = new SelectCell(m_labels[index], m_selected && *m_selected == index);
            connect(cell, &QAbstractButton::clicked, this, [this, index] { m_pick(index); });
            // The row's place is looked up when the key is pressed. Up from the first row returns
            // to the search field if there is one, and Down on the last row does nothing.
            cell->onMove = [this, cell](int step) {
                const qsizetype at = m_cells.indexOf(cell) + step;
                if (at >= 0 && at < m_cells.size())
                    m_cells[at]->setFocus(Qt::TabFocusReason);
                else if (at < 0 && m_search)
                    m_search->setFocus(Qt::BacktabFocusReason);
            };
            m_cells.append(cell);
            m_listLayout->addWidget(cell);
            // Shown explicitly so that the row is there at once rather than after a queued layout
            // pass, and can take the focus.
            cell->show();
        }
        // Takes up the reserved height below a short list, so the rows stay at the top at their
        // own height.
        m_listLayout->addStretch();
        updateGeometry();
    }

    QStringList m_labels;
    QList<int> m_indexes;
    std::optional<int> m_selected;
    std::function<void(int)> m_pick;
    QLineEdit *m_search = nullptr;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QList<SelectCell *> m_cells;
};

} // namespace

QCoro::Task<std::optional<QDate>> showDCalendarPicker(QWidget *context, QDate firstDate, QDate initialDate,
                                                      QDate lastDate, Clock &clock)
{
    // Read once before the dialog opens and in local time, so the day marked as today does not
    // change while it is open.
    const QDate today = clock.now().toLocalTime().date();
    DModalOptions options;
    options.size = DModalSize::small;
    options.showClose = false;
    auto task = showDModal<QDate>(context, QStringLiteral("날짜 선택"), [=](ModalOverlay &dialog) {
        auto *body = new CalendarBody(CalendarMode::single, firstDate, lastDate, today, today.year());
        body->selected = initialDate;
        // Opens on the month of the initial date; without this call the grid would stay empty.
        body->showMonth(initialDate);
        return calendarParts<QDate>(dialog, body, [body] { return body->selected; }, true);
    }, options);
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<DateRange>> showDCalendarRangePicker(QWidget *context, QDate firstDate,
                                                               DateRange initialRange, QDate lastDate, Clock &clock)
{
    const QDate today = clock.now().toLocalTime().date();
    const int year = today.year();
    // Copied into the dialog's callback as well, so the subtitle reads the same way at the start
    // and after each press. With no end chosen it asks for one.
    auto subtitleOf = [year](QDate start, std::optional<QDate> end) -> QString {
        if (!end)
            return _rangeDay(start, year) + QStringLiteral("부터 끝 날짜를 골라 주세요");
        return _rangeDay(start, year) + QStringLiteral(" ~ ") + _rangeDay(*end, year);
    };
    DModalOptions options;
    options.size = DModalSize::small;
    options.showClose = false;
    options.subtitle = subtitleOf(initialRange.start, initialRange.end);
    auto task = showDModal<DateRange>(context, QStringLiteral("기간 선택"), [=](ModalOverlay &dialog) {
        auto *body = new CalendarBody(CalendarMode::range, firstDate, lastDate, today, year);
        body->start = initialRange.start;
        body->end = initialRange.end;
        body->showMonth(initialRange.start);
        QPointer<ModalOverlay> d(&dialog);
        // Keeps the button and subtitle in step with the selection. After the first press of a new
        // range the end is empty and the button is disabled until a second press completes it. The
        // card is fetched through the overlay at that time, because it does not exist yet while
        // this builder runs.
        body->onChanged = [body, d, subtitleOf] {
            body->choose->setEnabled(body->end.has_value());
            if (d)
                if (auto *card = qobject_cast<DModalCard *>(d->card()))
                    card->setSubtitle(subtitleOf(body->start, body->end));
        };
        return calendarParts<DateRange>(dialog, body, [body] { return DateRange{body->start, body->end.value_or(body->start)}; },
                                        true);
    }, options);
    co_return co_await std::move(task);
}

// The text field holds the one value that counts: chips write into it, and submit parses it again.
// An invalid text leaves the dialog open with the error in place of the hint.
QCoro::Task<std::optional<QTime>> showDTimePicker(QWidget *context, QTime initialTime, QString title)
{
    DModalOptions options;
    options.size = DModalSize::medium;
    options.showClose = false;
    options.initialFocus = QStringLiteral("d-time-direct-input");
    auto task = showDModal<QTime>(context, std::move(title), [=](ModalOverlay &dialog) {
        QPointer<ModalOverlay> d(&dialog);
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *label = new KoreanWordText(QStringLiteral("시간"), TextRole::controlLabel, body);
        label->setWeightOverride(600);
        column->addWidget(label);
        column->addSpacing(8);
        auto *field = new QLineEdit(_hhmm(initialTime), body);
        field->setObjectName(QStringLiteral("d-time-direct-input"));
        field->setPlaceholderText(QStringLiteral("예: 14:05"));
        field->setInputMethodHints(Qt::ImhTime | Qt::ImhPreferNumbers);
        column->addWidget(field);
        column->addSpacing(6);
        const QString helper = QStringLiteral("아래에서 고르거나 5분 단위로 직접 입력해요");
        auto *note = new KoreanWordText(helper, TextRole::bodyMuted, body);
        note->setObjectName(QStringLiteral("d-time-helper"));
        column->addWidget(note);
        column->addSpacing(16);
        QList<QWidget *> chips;
        // The chips are kept twice: the wrappers go into the layout, while the chips themselves
        // are needed to set the selection.
        QList<PresetChip *> presetChips;
        for (const QString &preset : timePresets()) {
            auto *chip = new PresetChip(preset);
            presetChips.append(chip);
            chips.append(new DPressable(chip, 0.97));
        }
        auto *presets = new ActionWrap(chips, 8, Qt::AlignLeft, body);
        presets->setObjectName(QStringLiteral("d-time-presets"));
        column->addWidget(presets);

        // One note serves for both hint and error. Passing nullopt removes the override, so the
        // note returns to the colour of its role.
        auto showError = [note, helper](bool error) {
            note->setText(error ? QStringLiteral("00:00~23:55 사이에서 5분 단위로 입력해 주세요") : helper);
            note->setColorOverride(error ? std::optional<QRgb>(tokens::error) : std::nullopt);
        };
        // Compares the trimmed text with each label, so typing a preset by hand marks its chip
        // just as clicking it does.
        auto syncChips = [field, presetChips] {
            const QString current = text::trim(field->text());
            for (PresetChip *chip : presetChips) {
                chip->selected = chip->text() == current;
                chip->update();
            }
        };
        // When the filter drops something, setText enters this handler again with the filtered
        // text, and that inner call does the rest; hence the return. It relies on the filter
        // leaving its own output unchanged, or the calls would not end.
        QObject::connect(field, &QLineEdit::textChanged, field, [field, showError, syncChips](const QString &text) {
            const QString kept = timeFieldFilter(text);
            if (kept != text) {
                // The cursor is taken before setText moves it to the end, and limited to the new
                // length: position 6 becomes 5 if five characters are kept.
                const int cursor = qMin(field->cursorPosition(), static_cast<int>(kept.size()));
                field->setText(kept);
                field->setCursorPosition(cursor);
                return;
            }
            showError(false);
            syncChips();
        });
        for (PresetChip *chip : presetChips)
            QObject::connect(chip, &QAbstractButton::clicked, chip, [field, chip, showError] {
                field->setText(chip->text());
                // If the field already holds this text, setText emits no textChanged, so an error
                // still showing has to be cleared here.
                showError(false);
            });
        // The initial text was set before the handler was connected, so the matching chip is
        // marked by hand once.
        syncChips();
        auto submit = [d, field, showError] {
            if (const auto time = _parsed(field->text())) {
                if (d)
                    d->pop(std::any(*time));
                return;
            }
            showError(true);
        };
        DModalParts parts;
        parts.body = body;
        parts.actions = {dAssistiveButton(nullptr, QStringLiteral("취소")), dFilledButton(QStringLiteral("선택"), submit)};
        return parts;
    }, options);
    co_return co_await std::move(task);
}

QIcon dSearchFieldIcon()
{
    // Drawn at ratio 2, so the coordinates below run from 0 to 18 and not to 36.
    QPixmap pixmap(36, 36);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens::color(tokens::muted), 1.6));
    painter.drawEllipse(QRectF(3, 3, 9, 9));
    painter.drawLine(QPointF(10.5, 10.5), QPointF(15, 15));
    painter.end();
    return QIcon(pixmap);
}

// Returns a position in the labels as passed in. Placeholder entries are left out of the rows but
// keep their number: if entry 0 is a placeholder, the first row still answers 1.
QCoro::Task<std::optional<int>> showDSelectIndex(QWidget *context, std::optional<int> selectedIndex,
                                                 QStringList labels, QString title)
{
    QList<int> indexes;
    for (int i = 0; i < labels.size(); ++i)
        if (!_isPickerPlaceholder(labels[i]))
            indexes.append(i);
    // The decision uses the number of real options, without placeholders. It also controls the
    // initial focus below, since the search field exists only in that case.
    const bool search = selectNeedsSearch(title, static_cast<int>(indexes.size()));
    DModalOptions options;
    options.size = DModalSize::small;
    options.showClose = true;
    if (search)
        options.initialFocus = QStringLiteral("d-select-search");
    auto task = showDModal<int>(context, title, [=](ModalOverlay &dialog) {
        QPointer<ModalOverlay> d(&dialog);
        DModalParts parts;
        parts.body = new SelectBody(labels, indexes, selectedIndex, search, [d](int index) {
            if (d)
                d->pop(std::any(index));
        });
        return parts;
    }, options);
    co_return co_await std::move(task);
}

} // namespace norvash
