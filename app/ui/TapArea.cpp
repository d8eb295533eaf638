/*
 * A left release inside the bounds queues the stored action, and both handlers accept their event
 * so it does not travel on to the parent widget.
 */
#include "ui/TapArea.h"

#include <QMouseEvent>

namespace norvash {

TapArea::TapArea(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
}

void TapArea::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void TapArea::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_onTap || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // The copy outlives the member if the action deletes this widget.
    auto onTap = m_onTap;
    QMetaObject::invokeMethod(this, [onTap] { onTap(); }, Qt::QueuedConnection);
}

} // namespace norvash
