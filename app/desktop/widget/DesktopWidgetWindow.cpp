/*
 * Implements the widget's top-level window: dragging goes to the system or is done by hand,
 * closing becomes hiding, and moves are announced while the window is visible.
 */
#include "desktop/widget/DesktopWidgetWindow.h"

#include <QCloseEvent>
#include <QMoveEvent>
#include <QWindow>

namespace norvash {

DesktopWidgetWindow::DesktopWidgetWindow(DesktopBootTarget target, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
    , m_target(target)
{
    setObjectName(QStringLiteral("widget-window"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAlwaysOnBottomIfSupported(this);
}

void DesktopWidgetWindow::beginDrag(QPoint globalPosition)
{
    if (QWindow *handle = windowHandle(); handle && handle->startSystemMove())
        return;
    m_handDrag = true;
    // Grabbed at (500, 300) with the window at (480, 290), the offset is (20, 10); a pointer at
    // (530, 310) then puts the window at (510, 300).
    m_dragOffset = globalPosition - pos();
}

void DesktopWidgetWindow::dragTo(QPoint globalPosition)
{
    if (m_handDrag)
        move(globalPosition - m_dragOffset);
}

void DesktopWidgetWindow::endDrag()
{
    m_handDrag = false;
}

void DesktopWidgetWindow::closeEvent(QCloseEvent *event)
{
    // The widget lives on; the main window shows it again.
    event->ignore();
    hide();
}

void DesktopWidgetWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (isVisible())
        Q_EMIT moved();
}

void setAlwaysOnBottomIfSupported(QWidget *window)
{
    // Qt hides a shown widget when its window flags change, so this belongs before show().
    if (window)
        window->setWindowFlag(Qt::WindowStaysOnBottomHint, true);
}

} // namespace norvash
