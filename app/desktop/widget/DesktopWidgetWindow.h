#pragma once

#include "desktop/widgetprotocol/WidgetWindowArguments.h"

#include <QPoint>
#include <QWidget>

namespace norvash {

// The top-level window of one widget: frameless, without a taskbar entry,
// on a transparent background, kept below other windows where the platform
// offers it. Closing it only hides it.
class DesktopWidgetWindow final : public QWidget {
    Q_OBJECT
public:
    explicit DesktopWidgetWindow(DesktopBootTarget target, QWidget *parent = nullptr);

    DesktopBootTarget target() const { return m_target; }

    // Starts moving the window with the pointer pressed at `globalPosition`:
    // the window manager's own move where the platform has one, by hand
    // otherwise (dragTo follows the pointer until endDrag).
    void beginDrag(QPoint globalPosition);
    void dragTo(QPoint globalPosition);
    void endDrag();

Q_SIGNALS:
    // The window was moved while shown.
    void moved();

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    DesktopBootTarget m_target;
    bool m_handDrag = false;
    QPoint m_dragOffset;
};

// Asks to keep the window below the others; a platform without that ignores
// the hint.
void setAlwaysOnBottomIfSupported(QWidget *window);

} // namespace norvash
