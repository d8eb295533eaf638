/*
 * Turns mouse events on the items' handles into a drag of one item, and hands the outcome to a
 * callback. An event filter drives it: a press records where the drag starts, moves shift the item
 * by hand and work out the gap under the pointer, and the release ends in _finish. These steps
 * share the pressed index, the gap and the dragging and armed flags. The lists of items keep their
 * order here; acting on a drop is left to the callback.
 */
#include "ui/ReorderableColumn.h"

#include "ui/Tokens.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace norvash {

ReorderableColumn::ReorderableColumn(int spacing, Reorder onReorder, QWidget *parent)
    : QWidget(parent)
    , m_onReorder(std::move(onReorder))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
}

void ReorderableColumn::addItem(QWidget *item, QWidget *handle)
{
    m_layout->addWidget(item);
    m_items.append(item);
    // A null handle still takes a place, so an index means the same item in both lists.
    m_handles.append(handle);
    if (handle) {
        handle->installEventFilter(this);
        handle->setCursor(Qt::OpenHandCursor);
    }
}

void ReorderableColumn::setHoldToDrag(std::chrono::milliseconds hold)
{
    if (!m_hold) {
        m_hold = new QTimer(this);
        m_hold->setSingleShot(true);
        connect(m_hold, &QTimer::timeout, this, [this] { m_armed = true; });
    }
    m_hold->setInterval(hold);
}

// With four items and item 1 dragged below item 2, items 0 and 2 lie above the pointer: above is
// 2, not less than 1, so the gap is 3. Between items 0 and 2 it is gap 2, the item's own place.
int ReorderableColumn::_gapAt(int y) const
{
    // Counted over the other items, which stay in place; past the dragged
    // item's own place the gap's index counts it too.
    int above = 0;
    for (int i = 0; i < count(); ++i)
        if (i != m_pressed && m_items[i] && m_items[i]->geometry().center().y() < y)
            ++above;
    return above < m_pressed ? above : above + 1;
}

int ReorderableColumn::_gapY(int gap) const
{
    const int spacing = m_layout->spacing();
    if (m_items.isEmpty())
        return 0;
    if (gap >= count())
        return m_items.last() ? m_items.last()->geometry().bottom() + spacing / 2 + 1 : height();
    return m_items[gap] ? m_items[gap]->y() - spacing / 2 - 1 : 0;
}

bool ReorderableColumn::eventFilter(QObject *watched, QEvent *event)
{
    const int index = int(m_handles.indexOf(qobject_cast<QWidget *>(watched)));
    if (index < 0)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !m_items[index])
            break;
        m_pressed = index;
        // Kept in the column's coordinates, because the handle moves along with the item during
        // the drag.
        m_pressAt = mapFromGlobal(mouse->globalPosition().toPoint());
        m_itemTop = m_items[index]->y();
        m_dragging = false;
        // With a hold time this stays false until the timer fires, so m_armed is only false when
        // m_hold exists.
        m_armed = !m_hold;
        if (m_hold)
            m_hold->start();
        return true;
    }
    case QEvent::MouseMove: {
        if (m_pressed != index || !m_items[index])
            break;
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint at = mapFromGlobal(mouse->globalPosition().toPoint());
        if (!m_dragging && (at - m_pressAt).manhattanLength() < QApplication::startDragDistance())
            return true;
        if (!m_armed) {
            // Moved before the hold was over: no drag for this press.
            m_hold->stop();
            m_pressed = -1;
            break;
        }
        m_dragging = true;
        QWidget *item = m_items[index];
        item->raise();
        item->move(item->x(), m_itemTop + at.y() - m_pressAt.y());
        m_gap = _gapAt(at.y());
        update();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (m_pressed != index)
            break;
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_dragging)
            m_gap = _gapAt(mapFromGlobal(mouse->globalPosition().toPoint()).y());
        _finish(m_dragging);
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ReorderableColumn::_finish(bool drop)
{
    // Copied and reset before the callback runs, so that it finds the column with no drag in
    // progress.
    const int from = m_pressed;
    const std::optional<int> gap = m_gap;
    m_pressed = -1;
    m_dragging = false;
    m_gap.reset();
    if (m_hold)
        m_hold->stop();
    // Put the dragged item back; the owner rebuilds the column in the new order.
    m_layout->invalidate();
    // The item was moved by hand, which the layout does not notice; without the invalidate above,
    // this would do nothing.
    m_layout->activate();
    update();
    if (!drop || !gap || from < 0)
        return;
    if (!m_reportUnmoved && (*gap == from || *gap == from + 1))
        return;
    if (m_onReorder)
        m_onReorder(from, *gap);
}

void ReorderableColumn::paintEvent(QPaintEvent *)
{
    // Gaps beside the dragged item get no line. This also keeps _gapY from measuring the dragged
    // item, which is away from its place.
    if (!m_dragging || !m_gap || *m_gap == m_pressed || *m_gap == m_pressed + 1)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int y = _gapY(*m_gap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(tokens::primary));
    painter.drawRoundedRect(QRectF(0, y - 1.5, width(), 3), 1.5, 1.5);
}

} // namespace norvash
