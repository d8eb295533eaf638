#pragma once

#include "desktop/widgetprotocol/WidgetCommandClient.h"
#include "desktop/widgetprotocol/WidgetWindowArguments.h"

#include <QList>
#include <QRect>

#include <memory>

namespace norvash {

class Clock;
class DesktopWidgetShell;
class DesktopWidgetWindow;
class WidgetChannel;

// The root of one widget window: the window with its title and its own
// text-size step (step3 until a snapshot names another), and the screen in
// it. `windowController` is the window's own channel, on which the main
// window sends "snapshot" and "invalidate".
class DesktopWidgetApp final {
public:
    DesktopWidgetApp(DesktopBootTarget target, WidgetChannel &windowController, Clock &clock,
                     WidgetCommandClient client = WidgetCommandClient::shared());
    ~DesktopWidgetApp();
    DesktopWidgetApp(const DesktopWidgetApp &) = delete;
    DesktopWidgetApp &operator=(const DesktopWidgetApp &) = delete;

    DesktopBootTarget target() const { return m_target; }
    DesktopWidgetWindow *window() const { return m_window.get(); }
    DesktopWidgetShell *shell() const { return m_shell; }

    // Sizes the window at its first size and places it: at the saved place
    // when it is on a screen, else at the primary work area's top-right
    // corner (widget B beside widget A). The window stays hidden; the main
    // window shows it once it holds a snapshot of the current session.
    void configureSecondaryWidgetWindow(const WidgetWindowArguments &arguments);

private:
    DesktopBootTarget m_target;
    std::unique_ptr<DesktopWidgetWindow> m_window;
    DesktopWidgetShell *m_shell = nullptr;
};

// The screens' work areas, the primary one first (empty without screens).
QList<QRect> widgetWorkAreas();

} // namespace norvash
