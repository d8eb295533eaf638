#pragma once

#include "account/store/DemoStore.h"
#include "desktop/today/TodayTodoForm.h"
#include "desktop/today/TodayTodosCard.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class QListView;
class QPushButton;

namespace norvash {

class ElidedText;

// The management dialog's undo of its last deletion: empty, or the deleted
// to-do with its former place. Goes with the dialog.
class TodayTodoUndoHolder final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TodayTodoUndoHolder)

public:
    explicit TodayTodoUndoHolder(QObject *parent = nullptr);

    const std::optional<_TodoUndo> &value() const { return m_value; }
    void set(std::optional<_TodoUndo> value);
    // The kept undo, and the holder empty.
    std::optional<_TodoUndo> take();

Q_SIGNALS:
    void changed();

private:
    std::optional<_TodoUndo> m_value;
};

// Every to-do of the store, done ones included, in the store's order.
class TodayTodoListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TodayTodoListModel)

public:
    enum Role {
        // "마감 3/7 · 매주" (empty with neither).
        dueLabelRole = Qt::UserRole + 1,
        doneRole,
    };

    explicit TodayTodoListModel(QObject *parent = nullptr);

    // The store's new list: the same to-dos in the same order only change
    // their rows' data (the view keeps its place); any other list resets.
    void setTodos(const QList<TodoPtr> &todos);
    TodoPtr todoAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<TodoPtr> m_todos;
};

// Paints a to-do row (check box, content struck through when done, the due
// line, "고치기" and "삭제") and turns clicks on its parts into requests.
class TodayTodoDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TodayTodoDelegate)

public:
    enum class Part { check, edit, remove };
    struct Geometry {
        QRect check;
        QRect content;
        QRect due;
        QRect edit;
        QRect remove;
    };

    explicit TodayTodoDelegate(QObject *parent = nullptr);

    // Where the parts of a row lie inside `row`, in the fonts of `widget`.
    static Geometry geometryFor(const QWidget *widget, const QRect &row, bool hasDueLine);

    std::function<void(int row, Part part)> onPart;
    // While a change runs the parts are drawn disabled and ignore clicks.
    bool busy = false;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
};

// What the management dialog asks of the page.
struct TodayTodosManagerActions {
    // Ticking and editing, as on the card.
    TodayTodoActions row;
    std::function<void(const Todo &, QPointer<TodayTodoUndoHolder>)> onDelete;
    std::function<void(const _TodoUndo &)> onUndo;
};

// The body of "할 일 관리": the bar that offers the undo of the last deletion,
// then the list of every to-do (or "할 일이 없어요."). Follows the store and
// the undo holder while it is open.
class TodayTodosManager final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TodayTodosManager)

public:
    TodayTodosManager(DemoStore &store, TodayTodosManagerActions actions, bool busy, QWidget *parent = nullptr);

    void setBusy(bool busy);
    TodayTodoUndoHolder *undoHolder() const { return m_undo; }
    QListView *view() const { return m_view; }
    TodayTodoListModel *model() const { return m_model; }
    // A part of a row in the view's viewport.
    QRect partRect(int row, TodayTodoDelegate::Part part) const;

private:
    void _rebuild();
    void _showUndo();
    void _fitView();

    QPointer<DemoStore> m_store;
    TodayTodosManagerActions m_actions;
    TodayTodoUndoHolder *m_undo = nullptr;
    TodayTodoListModel *m_model = nullptr;
    TodayTodoDelegate *m_delegate = nullptr;
    QListView *m_view = nullptr;
    QWidget *m_undoBar = nullptr;
    QPushButton *m_undoButton = nullptr;
    ElidedText *m_empty = nullptr;
};

} // namespace norvash
