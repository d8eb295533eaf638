/*
 * Builds what a widget window shows from the current snapshot, and sends the commands its controls
 * trigger. _buildContent picks the failed, waiting or filled face; the filled one stacks the
 * header over a scrolling column, whose sections depend on the widget and on the snapshot's
 * settings. Click handlers carry a copy of the snapshot they were drawn from, so a command names
 * the session the user saw. The memo section is the exception: it is one lasting widget, moved
 * into each new column, and it reads the current snapshot when saving.
 */
#include "desktop/widget/DesktopWidgetShellState.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "desktop/widget/DesktopWidgetWindow.h"
#include "ui/BrandMark.h"
#include "ui/CircularSpinner.h"
#include "ui/DPressable.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/PickerMath.h"
#include "ui/SlimScrollArea.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"
#include "ui/Typography.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace norvash {

namespace {

constexpr int kWidgetSectionGap = 14;

// Plain text keeps a name or memo containing something like <b> from being read as markup. The
// colour goes into the palette, so it needs no style sheet of its own.
QLabel *widgetPlainLabel(const QString &text, const TextStyle &style)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(style.toFont());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, tokens::color(style.color));
    label->setPalette(palette);
    return label;
}

ElidedText *widgetElidedText(const QString &text, TextRole role, std::optional<int> weight = std::nullopt)
{
    auto *label = new ElidedText(text, role);
    label->setWeightOverride(weight);
    // Ignoring the width hint lets the layout squeeze the label below its text's length, so a long
    // text is elided instead of widening the window. The label needs a stretch in its row to get
    // any width.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

// One day of the two-week calendar: a circle with the day of the month,
// filled for today, with a dot when the day has a schedule or a memo.
class WidgetCalendarDayFace final : public QWidget {
public:
    WidgetCalendarDayFace(int day, bool today, bool marked, const TextStyle &style)
        : m_day(day), m_today(today), m_marked(marked), m_style(style)
    {
        // The height follows the text size: a pixel size of 14 gives 30.8, rounded to 31. The
        // vertical policy is fixed, so every row of days has the same height while the width
        // shares out the column.
        setMinimumHeight(qRound(style.pixelSize * 2.2));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return {qRound(m_style.pixelSize * 2.2), qRound(m_style.pixelSize * 2.2)}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The circle is the largest that fits with a pixel spared on each side, centred both ways.
        // In a face 40 wide and 31 high the side is 29, so the circle starts at 5.5 across and 1
        // down.
        const qreal side = std::min(width(), height()) - 2;
        const QRectF circle(QPointF((width() - side) / 2.0, (height() - side) / 2.0), QSizeF(side, side));
        if (m_today) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tokens::color(tokens::lightApricot));
            painter.drawEllipse(circle);
        }
        QFont font = m_style.withWeight(m_today ? 700 : 500).toFont();
        painter.setFont(font);
        painter.setPen(tokens::color(tokens::ink));
        painter.drawText(circle, Qt::AlignCenter, QString::number(m_day));
        if (m_marked) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tokens::color(tokens::primary));
            // The dot is 4 across and hangs from the circle's lower edge, not the widget's. With
            // the circle ending at 30 it covers 23 to 27, leaving 3 below it. It is painted last,
            // so it also shows on top of today's filled circle.
            painter.drawEllipse(QRectF(width() / 2.0 - 2, circle.bottom() - 7, 4, 4));
        }
    }

private:
    int m_day;
    bool m_today;
    bool m_marked;
    TextStyle m_style;
};

// The empty box of a to-do row.
class WidgetTodoBox final : public QWidget {
public:
    explicit WidgetTodoBox(int side)
    {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tokens::color(tokens::disabledThumb), 1.5));
        // The stroke is centred on the outline, so without the inset its outer half would be cut
        // off at the widget's edge. A box of 16 draws a square of 13.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
    }
};

// Pressing on the header and dragging moves the window.
class WidgetHeaderDrag final : public QObject {
public:
    // The header is the parent, so the filter is deleted together with the header it watches and
    // the caller need not keep the pointer.
    WidgetHeaderDrag(QWidget *header, DesktopWidgetWindow *window)
        : QObject(header), m_window(window)
    {
        header->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_window)
            return QObject::eventFilter(watched, event);
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // Positions are global because the window moves under the pointer during a drag, which
            // would shift local coordinates. Only the left button begins a drag, but moves and
            // releases are passed on unchecked, so dragTo and endDrag have to cope with no drag
            // begun.
            if (mouse->button() == Qt::LeftButton)
                m_window->beginDrag(mouse->globalPosition().toPoint());
            break;
        }
        case QEvent::MouseMove:
            m_window->dragTo(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            break;
        case QEvent::MouseButtonRelease:
            m_window->endDrag();
            break;
        default:
            break;
        }
        // The events are watched, not consumed, so the header and its parents still receive them.
        // A press on the hide button is accepted by the button and does not reach the header.
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<DesktopWidgetWindow> m_window;
};

// A section's column: its title and rows 8 apart.
QVBoxLayout *widgetSectionColumn(QWidget *section)
{
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    return column;
}

QWidget *widgetRule()
{
    auto *rule = new QWidget;
    rule->setFixedHeight(1);
    rule->setAttribute(Qt::WA_StyledBackground, true);
    rule->setStyleSheet(QStringLiteral("background: #eaebec;"));
    return rule;
}

QCoro::Task<> sendWidgetOpenMain(WidgetCommandClient client, WidgetCommand command)
{
    // The main window shows itself; nothing is said here, whatever comes back.
    try {
        auto sending = client.send(std::move(command));
        co_await std::move(sending);
    } catch (...) {
    }
}

// Turns a refusal into an exception, so that a reply with ok false and a failed call take the same
// path and give the same error text in runWidgetMemoSave.
QCoro::Task<> sendWidgetMemo(WidgetCommandClient client, WidgetCommand command)
{
    auto sending = client.send(std::move(command));
    const WidgetCommandResult result = co_await std::move(sending);
    if (!result.ok)
        throw StateException(QStringLiteral("The main window did not store the memo"));
}

// Runs the send through the controller, which supplies the saved flag, and calls onSaved only on
// success. On failure the typed text is left in the field for another try.
QCoro::Task<> runWidgetMemoSave(QPointer<_DesktopWidgetShellState> state, MutationController *action,
                                QPointer<QWidget> context, WidgetCommandClient client, WidgetCommand command,
                                std::function<void()> onSaved)
{
    auto running = action->run(
        context,
        [client, command]() { return sendWidgetMemo(client, command); },
        [](std::exception_ptr) -> std::optional<QString> {
            return QStringLiteral("메모를 저장하지 못했어요. 다시 시도해 주세요.");
        });
    const bool saved = co_await std::move(running);
    // Both pointers are checked after the wait, because the state or the shell may have been
    // destroyed meanwhile.
    if (saved && state && context)
        onSaved();
}

} // namespace

// Returns a fresh widget tree for the present state. The failed and waiting faces appear only
// while there is no snapshot; once one exists, loadFailed no longer matters here and the last
// known content stays on view.
QWidget *_DesktopWidgetShellState::_buildContent()
{
    if (!snapshot) {
        if (loadFailed) {
            QPointer<_DesktopWidgetShellState> guard(this);
            auto *message = new DesktopStateMessage(QStringLiteral("위젯을 불러오지 못했어요"),
                                                    QStringLiteral("노르바시를 연 뒤 다시 시도해 주세요."), [guard] {
                                                        if (guard)
                                                            guard->_requestSnapshot();
                                                    });
            message->setObjectName(QStringLiteral("widget-failed"));
            auto *holder = new QWidget;
            auto *column = new QVBoxLayout(holder);
            column->addStretch(1);
            column->addWidget(message);
            column->addStretch(1);
            return holder;
        }
        auto *holder = new QWidget;
        holder->setObjectName(QStringLiteral("widget-waiting"));
        auto *column = new QVBoxLayout(holder);
        auto *spinner = new CircularSpinner(24, 2.5, tokens::color(tokens::muted));
        spinner->setObjectName(QStringLiteral("widget-spinner"));
        column->addWidget(spinner, 0, Qt::AlignCenter);
        return holder;
    }
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("widget-content"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_header());
    // The target picks the column: widget B gets its own, and any other target gets widget A's.
    QScrollArea *scroll = slimScrollArea(target == DesktopBootTarget::widgetB ? _widgetB(*snapshot) : _widgetA(*snapshot));
    scroll->setObjectName(QStringLiteral("widget-scroll"));
    column->addWidget(scroll, 1);
    if (m_attendanceModal) {
        // The blank face behind the attendance modal.
        auto *face = new QWidget(content);
        // Kept out of the column layout and created after the header and the scroll area, so it
        // lies over both instead of taking a row below them.
        face->setAttribute(Qt::WA_StyledBackground, true);
        face->setStyleSheet(QStringLiteral("background: #ffffff; border-radius: 20px;"));
        face->setGeometry(content->rect());
    }
    return content;
}

// The locale is fixed to Korean so that the weekday is Korean whatever the system language. Month
// and day are not padded, while the time is: five past nine reads 09:05.
QString _DesktopWidgetShellState::_clockText() const
{
    return QLocale(QLocale::Korean, QLocale::SouthKorea).toString(m_clockTime, QStringLiteral("M월 d일 (ddd) HH:mm"));
}

QWidget *_DesktopWidgetShellState::_header()
{
    const AppSemanticTypography type = appText(m_shell);
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("widget-header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(14, 10, 8, 8);
    row->setSpacing(8);
    row->addWidget(new BrandMark(22, 5));
    row->addWidget(widgetPlainLabel(QStringLiteral("노르바시"), type.body().withWeight(700)));
    row->addStretch(1);
    QLabel *clock = widgetPlainLabel(_clockText(), type.caption().withColor(tokens::muted));
    clock->setObjectName(QStringLiteral("widget-clock"));
    // Each rebuild makes a new label and this member follows it, so it must be set again here or
    // it would keep naming the label of an earlier header.
    m_clockLabel = clock;
    row->addWidget(clock);
    auto *hide = new QPushButton(QStringLiteral("숨기기"));
    hide->setObjectName(QStringLiteral("widget-hide"));
    hide->setProperty("dKind", QStringLiteral("text"));
    hide->setIcon(kitIcon(KitIcon::close, 14, tokens::color(tokens::muted)));
    hide->setCursor(Qt::PointingHandCursor);
    // The top-level window is looked up while building, so the shell must already sit in its
    // window by then. The button hides that window and does not close it, which keeps the shell
    // and its state.
    QPointer<QWidget> top = m_shell->window();
    connect(hide, &QPushButton::clicked, this, [top] {
        if (top)
            top->hide();
    });
    row->addWidget(hide);
    new WidgetHeaderDrag(header, m_window);
    return header;
}

QWidget *_DesktopWidgetShellState::_sectionTitle(const QString &text)
{
    return widgetPlainLabel(text, appText(m_shell).sectionTitle());
}

// Widget A leads with the calendar and asks for the next counseling section. Widget B leads with
// today's schedules and leaves that section out.
QWidget *_DesktopWidgetShellState::_widgetA(const DesktopWidgetSnapshot &shown)
{
    return _column(shown, QStringLiteral("widget-a"), _calendar(shown), true);
}

QWidget *_DesktopWidgetShellState::_widgetB(const DesktopWidgetSnapshot &shown)
{
    auto *schedules = new QWidget;
    QVBoxLayout *scheduleColumn = widgetSectionColumn(schedules);
    scheduleColumn->addWidget(widgetPlainLabel(QStringLiteral("오늘의 일정"), appText(m_shell).sectionTitle().withWeight(800)));
    for (const WidgetScheduleItem &item : shown.schedules)
        scheduleColumn->addWidget(_scheduleRow(shown, item));
    // The placeholder takes the place of the rows, so the section keeps its title and some height
    // on a free day.
    if (shown.schedules.isEmpty())
        scheduleColumn->addWidget(_empty(QStringLiteral("오늘 남은 일정이 없어요")));
    return _column(shown, QStringLiteral("widget-b"), schedules, false);
}

// Stacks the sections both widgets share under the given top part. The timetable appears when it
// has entries and has no setting of its own here; the next counseling needs both the caller's flag
// and its setting; attendance, to-dos and memo each follow their setting. The new column takes
// ownership of top.
QWidget *_DesktopWidgetShellState::_column(const DesktopWidgetSnapshot &shown, const QString &objectName, QWidget *top,
                                           bool withNextCounseling)
{
    auto *column = new QWidget;
    column->setObjectName(objectName);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(14, 4, 14, 14);
    layout->setSpacing(kWidgetSectionGap);
    layout->addWidget(top);
    if (!shown.timetable.isEmpty())
        layout->addWidget(_timetable(shown));
    if (withNextCounseling && shown.settings.showNextCounseling)
        layout->addWidget(_nextCounseling(shown));
    if (shown.settings.showAttendance)
        layout->addWidget(_attendanceButton(shown));
    if (shown.settings.showTodos)
        layout->addWidget(_todos(shown));
    if (shown.settings.showMemo) {
        // Adding the section moves the same widget into this column, so a half-typed memo survives
        // a rebuild. A parent deletes its children, so the section has to be taken out of an old
        // column before that column is destroyed.
        layout->addWidget(m_memoSection);
        // A widget hidden explicitly, or moved to a new parent, does not reappear with its parent,
        // so it has to be shown here.
        m_memoSection->show();
    }
    layout->addStretch(1);
    return column;
}

// Lays the days out by their position in the list, seven to a row, under a row of weekday
// initials. The date is not consulted for the column, so the list must begin on the weekday of the
// first initial to line up.
QWidget *_DesktopWidgetShellState::_calendar(const DesktopWidgetSnapshot &shown)
{
    const AppSemanticTypography type = appText(m_shell);
    auto *grid = new QWidget;
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(2);
    layout->setVerticalSpacing(2);
    const QStringList &weekdays = weekdayInitials();
    for (int column = 0; column < 7; ++column) {
        QLabel *initial = widgetPlainLabel(weekdays[column], type.caption().withColor(tokens::muted));
        initial->setAlignment(Qt::AlignCenter);
        layout->addWidget(initial, 0, column);
        layout->setColumnStretch(column, 1);
    }
    const QDate today = shown.today.date();
    for (int index = 0; index < shown.calendarDays.size(); ++index) {
        const WidgetCalendarDay &day = shown.calendarDays[index];
        const QDate date = day.date.date();
        // Today is judged by the snapshot's date, not the system clock, so the filled day agrees
        // with the rest of the snapshot. A schedule and a memo on the same day still give one dot.
        auto *face = new WidgetCalendarDayFace(date.day(), date == today, day.hasSchedule || day.hasMemo,
                                               type.bodyMuted());
        QPointer<_DesktopWidgetShellState> guard(this);
        auto *cell = new Pressable(face, [guard, shown] {
            if (guard)
                guard->_openMain(shown, std::nullopt);
        }, 0.97);
        cell->setObjectName(QStringLiteral("widget-day-") + date.toString(Qt::ISODate));
        // Row 0 holds the initials, hence the added 1. Index 9, for example, lands in row 2,
        // column 2.
        layout->addWidget(cell, 1 + index / 7, index % 7);
    }
    grid->setObjectName(QStringLiteral("widget-calendar"));
    return _card(grid);
}

QWidget *_DesktopWidgetShellState::_timetable(const DesktopWidgetSnapshot &shown)
{
    const AppSemanticTypography type = appText(m_shell);
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("widget-timetable"));
    QVBoxLayout *column = widgetSectionColumn(section);
    column->addWidget(_sectionTitle(QStringLiteral("오늘 시간표")));
    auto *lines = new QWidget;
    auto *lineColumn = new QVBoxLayout(lines);
    lineColumn->setContentsMargins(0, 0, 0, 0);
    lineColumn->setSpacing(6);
    // A rule follows each line except the last, so three periods give two rules.
    for (int index = 0; index < shown.timetable.size(); ++index) {
        const WidgetTimetableItem &item = shown.timetable[index];
        auto *line = new QWidget;
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        QLabel *period = widgetPlainLabel(QString::number(item.period) + QStringLiteral("교시"),
                                          type.bodyMuted().withWeight(600));
        // A common minimum width lines the subjects up for short period labels.
        period->setMinimumWidth(40);
        row->addWidget(period);
        row->addWidget(widgetElidedText(item.subject, TextRole::body), 1);
        lineColumn->addWidget(line);
        if (index + 1 < shown.timetable.size())
            lineColumn->addWidget(widgetRule());
    }
    column->addWidget(_card(lines));
    return section;
}

// The section stays even with nothing planned and then shows a placeholder, so its absence means
// the setting is off.
QWidget *_DesktopWidgetShellState::_nextCounseling(const DesktopWidgetSnapshot &shown)
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("widget-next-counseling"));
    QVBoxLayout *column = widgetSectionColumn(section);
    column->addWidget(_sectionTitle(QStringLiteral("다음 상담")));
    if (shown.nextCounseling)
        column->addWidget(_scheduleRow(shown, *shown.nextCounseling));
    else
        column->addWidget(_empty(QStringLiteral("예정된 상담이 없어요")));
    return section;
}

// Builds a tile with two separate targets: the face opens the main window at this schedule, and
// the optional attendance button opens the modal for its student. They are siblings in the row, so
// a click on one does not set off the other.
QWidget *_DesktopWidgetShellState::_scheduleRow(const DesktopWidgetSnapshot &shown, const WidgetScheduleItem &item)
{
    const AppSemanticTypography type = appText(m_shell);
    auto *tile = new QWidget;
    tile->setObjectName(QStringLiteral("widget-schedule-tile"));
    tile->setAttribute(Qt::WA_StyledBackground, true);
    tile->setStyleSheet(QStringLiteral("#widget-schedule-tile { background: rgba(112, 115, 124, 0.06); border-radius: 12px; }"));
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(6);

    auto *face = new QWidget;
    auto *faceRow = new QHBoxLayout(face);
    faceRow->setContentsMargins(12, 10, 4, 10);
    faceRow->setSpacing(10);
    // Start times are converted to the computer's own time zone before formatting.
    faceRow->addWidget(widgetPlainLabel(item.startsAt.toLocalTime().toString(QStringLiteral("HH:mm")),
                                        type.body().withWeight(800)));
    // An entry without a student uses its label as the name, and the pill beside it then shows the
    // same label again.
    const QString name = item.studentName.isEmpty() ? item.label : item.studentName;
    ElidedText *nameText = widgetElidedText(name, TextRole::body, 600);
    nameText->setObjectName(QStringLiteral("widget-schedule-name"));
    faceRow->addWidget(nameText, 1);
    faceRow->addWidget(_pill(item.label));
    QPointer<_DesktopWidgetShellState> guard(this);
    // The id is copied because item is a reference that need not last until the click.
    const QString id = item.id;
    auto *pressable = new Pressable(face, [guard, shown, id] {
        if (guard)
            guard->_openMain(shown, id);
    }, 0.99);
    pressable->setObjectName(QStringLiteral("widget-schedule-") + item.id);
    row->addWidget(pressable, 1);

    // Both conditions are needed: an entry with no student has nobody to record, and the setting
    // switches off every way into the modal from this window.
    if (shown.settings.showAttendance && item.studentId) {
        auto *attendance = new QPushButton(QStringLiteral("출결"));
        attendance->setObjectName(QStringLiteral("widget-schedule-attendance-") + item.id);
        attendance->setProperty("dKind", QStringLiteral("text"));
        attendance->setIcon(kitIcon(KitIcon::check, 14, tokens::color(tokens::primary)));
        attendance->setCursor(Qt::PointingHandCursor);
        const QString studentId = *item.studentId;
        connect(attendance, &QPushButton::clicked, this, [guard, shown, studentId] {
            if (guard)
                guard->_showAttendance(shown, studentId);
        });
        row->addWidget(new DPressable(attendance, 0.97));
    }
    return tile;
}

// The fixed size policy keeps the pill at its text's size, so spare width in the row goes to the
// name. Its side margins add 8 on each side of the text.
QWidget *_DesktopWidgetShellState::_pill(const QString &text)
{
    QLabel *pill = widgetPlainLabel(text, appText(m_shell).caption().withColor(tokens::strongSecondary).withWeight(600));
    pill->setObjectName(QStringLiteral("widget-pill"));
    pill->setAlignment(Qt::AlignCenter);
    pill->setMinimumHeight(28);
    pill->setContentsMargins(8, 0, 8, 0);
    pill->setAttribute(Qt::WA_StyledBackground, true);
    pill->setStyleSheet(QStringLiteral("#widget-pill { background: rgba(112, 115, 124, 0.12); border-radius: 8px; }"));
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return pill;
}

// Lists the to-dos under a title that carries their count. The boxes are only drawn: clicking a
// row opens the main window without a schedule id, and nothing is ticked off here.
QWidget *_DesktopWidgetShellState::_todos(const DesktopWidgetSnapshot &shown)
{
    const AppSemanticTypography type = appText(m_shell);
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("widget-todos"));
    QVBoxLayout *column = widgetSectionColumn(section);
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(_sectionTitle(QStringLiteral("오늘 할 일 ") + QString::number(shown.todos.size())));
    titleRow->addStretch(1);
    QPointer<_DesktopWidgetShellState> guard(this);
    // The attention line is left out for a count of zero. The count comes from the snapshot and is
    // separate from the number of to-dos in the title.
    if (shown.attentionCount >= 1) {
        QLabel *line = widgetPlainLabel(QStringLiteral("앱에서 확인할 것 ") + QString::number(shown.attentionCount)
                                            + QStringLiteral("건 ›"),
                                        type.caption().withColor(tokens::warning).withWeight(600));
        auto *attention = new Pressable(line, [guard, shown] {
            if (guard)
                guard->_openMain(shown, std::nullopt);
        }, 0.97);
        attention->setObjectName(QStringLiteral("widget-attention-count"));
        attention->setCursor(Qt::PointingHandCursor);
        titleRow->addWidget(attention);
    }
    column->addLayout(titleRow);
    for (const WidgetTodoItem &todo : shown.todos) {
        auto *face = new QWidget;
        auto *row = new QHBoxLayout(face);
        row->setContentsMargins(2, 2, 2, 2);
        row->setSpacing(8);
        row->addWidget(new WidgetTodoBox(16));
        row->addWidget(widgetElidedText(todo.content, TextRole::body), 1);
        auto *pressable = new Pressable(face, [guard, shown] {
            if (guard)
                guard->_openMain(shown, std::nullopt);
        }, 0.99);
        pressable->setObjectName(QStringLiteral("widget-todo-") + todo.id);
        column->addWidget(pressable);
    }
    if (shown.todos.isEmpty())
        column->addWidget(_empty(QStringLiteral("오늘 할 일이 없어요")));
    return section;
}

QWidget *_DesktopWidgetShellState::_empty(const QString &text)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("widget-empty"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    // The rule is tied to the object name; without a selector, the border and background would
    // also apply to the label inside. The schedule tile, the pill and the card do the same.
    box->setStyleSheet(QStringLiteral("#widget-empty { background: #ffffff; border: 1px solid rgba(112, 115, 124, 0.08);"
                                      " border-radius: 12px; }"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 12, 12, 12);
    row->addWidget(widgetPlainLabel(text, appText(m_shell).bodyMuted()));
    return box;
}

// Wraps a widget in a bordered box and takes ownership of it through the layout.
QWidget *_DesktopWidgetShellState::_card(QWidget *content)
{
    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("widget-box"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#widget-box { background: #ffffff; border: 1px solid rgba(112, 115, 124, 0.16);"
                                       " border-radius: 12px; }"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(content);
    return card;
}

QWidget *_DesktopWidgetShellState::_attendanceButton(const DesktopWidgetSnapshot &shown)
{
    auto *button = new QPushButton(QStringLiteral("지각·결석 기록"));
    button->setObjectName(QStringLiteral("widget-attendance"));
    button->setProperty("dKind", QStringLiteral("outlined"));
    button->setIcon(kitIcon(KitIcon::check, 16, tokens::color(tokens::ink)));
    button->setCursor(Qt::PointingHandCursor);
    QPointer<_DesktopWidgetShellState> guard(this);
    connect(button, &QPushButton::clicked, this, [guard, shown] {
        // No student id means the modal lists the whole class.
        if (guard)
            guard->_showAttendance(shown, std::nullopt);
    });
    return new DPressable(button, 0.97);
}

// Creates the memo section and keeps its field, button and spinner in members, so that _saveMemo
// and _setMemoBusy can reach them after any rebuild. It belongs to the shell at first, until a
// column takes it.
QWidget *_DesktopWidgetShellState::_memo()
{
    const AppSemanticTypography type = appText(m_shell);
    auto *section = new QWidget(m_shell);
    section->setObjectName(QStringLiteral("widget-memo"));
    QVBoxLayout *column = widgetSectionColumn(section);
    column->addWidget(_sectionTitle(QStringLiteral("관찰 메모")));
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_memoField = new QLineEdit;
    m_memoField->setObjectName(QStringLiteral("widget-memo-field"));
    m_memoField->setPlaceholderText(QStringLiteral("학생 이름과 함께 입력"));
    m_memoField->setStyleSheet(QStringLiteral("QLineEdit { background: #f7f7f8; border-color: transparent; }"));
    row->addWidget(m_memoField, 1);
    m_memoSave = new QPushButton(QStringLiteral("저장"));
    m_memoSave->setObjectName(QStringLiteral("widget-memo-save"));
    m_memoSave->setProperty("dKind", QStringLiteral("filled"));
    m_memoSave->setCursor(Qt::PointingHandCursor);
    // The spinner is a child of the button and in no layout, so _setMemoBusy has to position it.
    m_memoSpinner = new CircularSpinner(16, 2, tokens::color(tokens::disabled), m_memoSave);
    m_memoSpinner->setObjectName(QStringLiteral("widget-memo-spinner"));
    m_memoSpinner->hide();
    row->addWidget(new DPressable(m_memoSave, 0.97));
    column->addLayout(row);
    // Enter and the button lead to the same slot, so the checks for an empty or running save live
    // there once.
    connect(m_memoField, &QLineEdit::returnPressed, this, &_DesktopWidgetShellState::_saveMemo);
    connect(m_memoSave, &QPushButton::clicked, this, &_DesktopWidgetShellState::_saveMemo);
    // No layout holds the section yet, so if left visible it would appear at the shell's top-left
    // corner.
    section->hide();
    return section;
}

// Switches the memo controls between idle and saving. It does nothing before the section exists;
// the field stands for all three controls, which _memo creates together.
void _DesktopWidgetShellState::_setMemoBusy(bool busy)
{
    if (!m_memoField)
        return;
    // Read-only rather than disabled, so the field keeps the keyboard focus during the save.
    m_memoField->setReadOnly(busy);
    m_memoSave->setEnabled(!busy);
    m_memoSave->setText(busy ? QString() : QStringLiteral("저장"));
    if (busy) {
        // Clearing the text does not resize the button until the next layout pass, so width()
        // still gives the width with its label. Holding that as the minimum stops the button from
        // shrinking around the spinner.
        m_memoSave->setMinimumWidth(m_memoSave->width());
        // Centres the spinner by hand: 16 wide in a button 60 wide, it starts at 22.
        m_memoSpinner->move((m_memoSave->width() - m_memoSpinner->width()) / 2,
                            (m_memoSave->height() - m_memoSpinner->height()) / 2);
        m_memoSpinner->show();
    } else {
        m_memoSpinner->hide();
    }
}

// Asks the main window to come forward, at a given schedule if there is one. The scheduleId key is
// always present and is null when there is none, so the receiver sees one payload shape. No result
// is reported in this window.
void _DesktopWidgetShellState::_openMain(const DesktopWidgetSnapshot &shown, std::optional<QString> scheduleId)
{
    WidgetCommand command;
    command.type = WidgetCommandType::openMain;
    command.sessionEpoch = shown.sessionEpoch;
    command.payload = Json::object();
    command.payload["scheduleId"] = scheduleId ? json::from(*scheduleId) : Json();
    launchDetached(sendWidgetOpenMain(_client, std::move(command)), QStringLiteral("Desktop widget open main"));
}

// Sends the trimmed field text as a memo for the snapshot's day. Nothing happens without a
// snapshot, since it supplies the session epoch and the date, nor while a save is running, which
// keeps a second Enter from storing the memo twice. Text of spaces alone counts as empty.
void _DesktopWidgetShellState::_saveMemo()
{
    if (!snapshot || _memoAction->isBusy())
        return;
    const QString content = text::trim(m_memoField->text());
    if (content.isEmpty())
        return;
    WidgetCommand command;
    command.type = WidgetCommandType::memoAdd;
    // The section outlives rebuilds, so the epoch comes from the snapshot held now, not from one
    // captured when the section was made.
    command.sessionEpoch = snapshot->sessionEpoch;
    command.payload = Json::object();
    command.payload["date"] = widgetDateTimeJson(snapshot->today);
    command.payload["content"] = json::from(content);
    QPointer<_DesktopWidgetShellState> guard(this);
    launchDetached(runWidgetMemoSave(guard, _memoAction.get(), m_shell, _client, std::move(command),
                                     [guard] {
                                         if (!guard)
                                             return;
                                         // Cleared only after the save succeeded, so a failed save
                                         // does not lose the text.
                                         guard->m_memoField->clear();
                                         guard->_showSnack(QStringLiteral("메모를 저장했어요."));
                                     }),
                   QStringLiteral("Desktop widget memo"));
}

// Queues a plain message with no action, behind any already waiting, and drops it when there is no
// messenger.
void _DesktopWidgetShellState::_showSnack(const QString &text)
{
    if (!m_messenger)
        return;
    SnackRequest request;
    request.message = text;
    request.origin = m_shell;
    m_messenger->enqueue(std::move(request));
}

} // namespace norvash
