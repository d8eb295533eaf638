#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;
class QVBoxLayout;

namespace norvash {

// A column of items that the user moves by dragging an item's handle. It does
// not scroll itself (it sits in its page's scrolling column). A drop reports
// the item's index and the gap it was dropped into, counted in the column as
// it was before the move (0 above the first item, count() below the last);
// a drop back into the item's own place reports nothing unless asked to. While dragging, the
// item follows the pointer and a line marks the gap.
//
// With a hold time, a drag starts only once the press has been held that
// long without moving; a press that moves sooner is left alone (the item may
// then be its own handle, pressed anywhere).
class ReorderableColumn final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReorderableColumn)
public:
    using Reorder = std::function<void(int oldIndex, int newIndex)>;

    explicit ReorderableColumn(int spacing, Reorder onReorder, QWidget *parent = nullptr);

    // Adds an item at the end; pressing `handle` (a descendant of the item)
    // and moving starts a drag.
    void addItem(QWidget *item, QWidget *handle);
    int count() const { return int(m_items.size()); }
    bool isDragging() const { return m_dragging; }
    void setHoldToDrag(std::chrono::milliseconds hold);
    // Reports a drop back into the item's own place as well (as the gap
    // just above or below it).
    void setReportsUnmovedDrops(bool report) { m_reportUnmoved = report; }
    // A press has been held long enough to drag.
    bool isArmed() const { return m_pressed >= 0 && m_armed; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The gap under a height in the column's coordinates.
    int _gapAt(int y) const;
    int _gapY(int gap) const;
    void _finish(bool drop);

    QVBoxLayout *m_layout = nullptr;
    Reorder m_onReorder;
    QList<QPointer<QWidget>> m_items;
    QList<QPointer<QWidget>> m_handles;
    int m_pressed = -1;
    QPoint m_pressAt;   // in the column
    int m_itemTop = 0;  // of the pressed item when pressed
    bool m_dragging = false;
    std::optional<int> m_gap;
    QTimer *m_hold = nullptr;
    bool m_armed = true;
    bool m_reportUnmoved = false;
};

} // namespace norvash
