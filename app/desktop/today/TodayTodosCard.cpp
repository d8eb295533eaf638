/*
 * Builds the today page's to-do card and the short texts for dates and labels that go with it. The
 * card makes one row per to-do, and each row reports taps and long presses through the callbacks
 * it was given without changing the to-do itself. A long press is told from a tap by a timer that
 * starts on the press and stops on the release. Rows keep no link to later data, so a changed list
 * needs a new card; only the busy state can be switched afterwards.
 */
#include "desktop/today/TodayTodosCard.h"

#include "ui/KitIcons.h"
#include "ui/KitText.h"
#include "ui/Tokens.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>

namespace norvash {

bool todoIsOverdue(const QDateTime &due, const QDate &today)
{
    // Whole local days are compared, so a to-do due on 7 March at 09:00 is not overdue that
    // evening, only from 8 March.
    return due.toLocalTime().date() < today;
}

QString todoShortDate(const QDateTime &date)
{
    const QDate day = date.toLocalTime().date();
    return QString::number(day.month()) + QLatin1Char('/') + QString::number(day.day());
}

TodoDueBadge todoDueBadge(const QDateTime &due, const QDate &today)
{
    return {QStringLiteral("~") + todoShortDate(due),
            todoIsOverdue(due, today) ? desktop::DBadgeVariant::red : desktop::DBadgeVariant::orange};
}

QString todoDueLabel(const Todo &todo)
{
    QStringList parts;
    if (todo.dueDate)
        parts.append(QStringLiteral("마감 ") + todoShortDate(*todo.dueDate));
    if (todo.weekly)
        parts.append(QStringLiteral("매주"));
    return parts.join(QStringLiteral(" · "));
}

QString todoCheckLabel(const Todo &todo)
{
    return todo.content + QStringLiteral(" 완료");
}

// The callbacks capture copies of the to-do and of the action functions, so the row does not rely
// on the caller's list or actions staying alive.
TodayTodoRow::TodayTodoRow(const Todo &todo, const QDate &today, const TodayTodoActions &actions, bool divider,
                           QWidget *parent)
    : TodayTapRow(
        [onToggle = actions.onToggle, todo] {
            if (onToggle)
                onToggle(todo);
        },
        divider, parent)
{
    setObjectName(QStringLiteral("desktop-today-todo-") + todo.id.value_or(QString()));
    setMinimumHeight(48);
    setAccessibleName(todo.content);
    auto *line = new QHBoxLayout(this);
    // A row with a divider gets one pixel more at the bottom (9 instead of 8), which keeps its
    // content clear of the line.
    line->setContentsMargins(16, 8, 16, 8 + (divider ? 1 : 0));
    line->setSpacing(10);
    auto *check = new DCheckbox(todo.done, todoCheckLabel(todo), [onToggle = actions.onToggle, todo] {
        if (onToggle)
            onToggle(todo);
    });
    check->setObjectName(QStringLiteral("desktop-today-todo-check"));
    line->addWidget(check, 0, Qt::AlignVCenter);
    auto *content = new ElidedText(todo.content, TextRole::body);
    content->setObjectName(QStringLiteral("desktop-today-todo-content"));
    if (todo.done) {
        content->setStrikeOut(true);
        content->setColorOverride(tokens::hint);
    }
    line->addWidget(content, 1, Qt::AlignVCenter);
    // The repeat icon and the due badge are left out once the to-do is done, so a finished row
    // never shows a red badge.
    if (todo.weekly && !todo.done) {
        auto *repeat = new KitIconView(KitIcon::repeat, 14, tokens::color(tokens::muted));
        repeat->setObjectName(QStringLiteral("desktop-today-todo-repeat"));
        repeat->setToolTip(QStringLiteral("매주 반복"));
        line->addWidget(repeat, 0, Qt::AlignVCenter);
    }
    if (todo.dueDate && !todo.done) {
        const TodoDueBadge due = todoDueBadge(*todo.dueDate, today);
        auto *badge = new desktop::DBadge(due.label, due.variant);
        badge->setObjectName(QStringLiteral("desktop-today-todo-due"));
        line->addWidget(badge, 0, Qt::AlignVCenter);
    }
    m_hold = new QTimer(this);
    m_hold->setSingleShot(true);
    // The platform's own long-press time, so the row feels like other controls on the system.
    m_hold->setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(m_hold, &QTimer::timeout, this, [this, onEdit = actions.onEdit, todo] {
        // Set before the form is asked for, so that the release that follows finds the mark and is
        // swallowed.
        m_held = true;
        if (onEdit)
            onEdit(todo);
    });
}

void TodayTodoRow::mousePressEvent(QMouseEvent *event)
{
    // Cleared on every press, so a long press whose release never arrived here cannot swallow the
    // next click.
    m_held = false;
    TodayTapRow::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        m_hold->start();
}

void TodayTodoRow::mouseReleaseEvent(QMouseEvent *event)
{
    // Stopped before anything else: a release within the interval is a plain tap and must not open
    // the form later.
    m_hold->stop();
    // A long press has opened the form: its release ticks nothing.
    if (std::exchange(m_held, false)) {
        event->accept();
        return;
    }
    TodayTapRow::mouseReleaseEvent(event);
}

TodayTodosCard::TodayTodosCard(const QList<TodoPtr> &todos, const QDate &today, TodayTodoActions actions, bool busy,
                               QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-today-todos-card"));
    QWidget *inside = nullptr;
    if (todos.isEmpty()) {
        inside = todayEmptyRow(QStringLiteral("할 일이 없어요. 관리에서 추가할 수 있어요."),
                               QStringLiteral("desktop-today-todos-empty"));
    } else {
        inside = new QWidget;
        auto *rows = new QVBoxLayout(inside);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (qsizetype i = 0; i < todos.size(); ++i) {
            // A null entry gets no row, and m_rows therefore holds only real widgets.
            if (!todos[i])
                continue;
            auto *row = new TodayTodoRow(*todos[i], today, actions, i + 1 < todos.size());
            m_rows.append(row);
            rows->addWidget(row);
        }
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new desktop::DCard(inside, QMargins(0, 4, 0, 4)));
    // Has to follow the loop, as it works on the rows collected there.
    setBusy(busy);
}

void TodayTodosCard::setBusy(bool busy)
{
    // Disabling a row also disables the check box inside it, since Qt passes the state on to child
    // widgets.
    for (TodayTodoRow *row : std::as_const(m_rows))
        row->setEnabled(!busy);
}

} // namespace norvash
