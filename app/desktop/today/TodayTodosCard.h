#pragma once

#include "account/store/DemoStore.h"
#include "desktop/today/TodayWidgets.h"
#include "ui/DesktopWidgets.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QWidget>

#include <functional>

class QTimer;

namespace norvash {

// Whether the due date's calendar day lies before today.
bool todoIsOverdue(const QDateTime &due, const QDate &today);
// "3/7".
QString todoShortDate(const QDateTime &date);
// "~3/7": red when overdue, orange otherwise (so also on the due day).
struct TodoDueBadge {
    QString label;
    desktop::DBadgeVariant variant;
};
TodoDueBadge todoDueBadge(const QDateTime &due, const QDate &today);
// "마감 3/7", "매주" or both joined by " · "; empty with neither.
QString todoDueLabel(const Todo &todo);
// What the to-do's check box is called: its content and " 완료".
QString todoCheckLabel(const Todo &todo);

// What a to-do row asks of the page.
struct TodayTodoActions {
    std::function<void(const Todo &)> onToggle;
    std::function<void(const Todo &)> onEdit;
};

// One to-do of the card: a click or its check box ticks it, a long press
// edits it.
class TodayTodoRow final : public TodayTapRow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TodayTodoRow)

public:
    TodayTodoRow(const Todo &todo, const QDate &today, const TodayTodoActions &actions, bool divider,
                 QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QTimer *m_hold = nullptr;
    bool m_held = false;
};

// The card of the to-dos the today page shows, in the given order; one muted
// row when there are none. While a change runs its rows do not react.
class TodayTodosCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TodayTodosCard)

public:
    TodayTodosCard(const QList<TodoPtr> &todos, const QDate &today, TodayTodoActions actions, bool busy,
                   QWidget *parent = nullptr);

    void setBusy(bool busy);

private:
    QList<TodayTodoRow *> m_rows;
};

} // namespace norvash
