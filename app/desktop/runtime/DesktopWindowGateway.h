#pragma once

#include <QSize>

#include <qcoro/qcorotask.h>

namespace norvash {

// What the runtime hears of the main window.
class DesktopWindowListener {
public:
    virtual ~DesktopWindowListener() = default;
    // The teacher asked to close the main window.
    virtual void onWindowClose() = 0;
};

// The main window as the resident runtime drives it.
class DesktopWindowGateway {
public:
    virtual ~DesktopWindowGateway() = default;
    // Makes sure the window is ready, then reports its events to `listener`.
    virtual QCoro::Task<> initialize(DesktopWindowListener &listener) = 0;
    virtual QCoro::Task<> setMinimumSize(QSize size) = 0;
    // On: the close button only reports the close; off: it closes the window.
    virtual QCoro::Task<> setPreventClose(bool prevent) = 0;
    virtual QCoro::Task<> show() = 0;
    // Restores a minimised window, then gives it the focus.
    virtual QCoro::Task<> focus() = 0;
    // Hides the window; the program keeps running.
    virtual QCoro::Task<> hide() = 0;
};

} // namespace norvash
