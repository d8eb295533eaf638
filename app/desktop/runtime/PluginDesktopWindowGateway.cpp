/*
 * Drives the main window and decides what a close of it means. The window is held weakly, and a
 * call that needs it throws StateException once it is gone. After initialize has installed the
 * event filter, a close reaches the listener first and is then either swallowed or allowed to end
 * the program.
 */
#include "desktop/runtime/PluginDesktopWindowGateway.h"

#include "core/Errors.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QTimer>

namespace norvash {

PluginDesktopWindowGateway::PluginDesktopWindowGateway(QMainWindow &window, std::function<void(int)> exitApplication)
    : m_window(&window)
    , m_exitApplication(std::move(exitApplication))
{
}

PluginDesktopWindowGateway::~PluginDesktopWindowGateway()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

QMainWindow &PluginDesktopWindowGateway::_window() const
{
    if (!m_window)
        throw StateException(QStringLiteral("The main window is gone"));
    return *m_window;
}

QCoro::Task<> PluginDesktopWindowGateway::initialize(DesktopWindowListener &listener)
{
    QMainWindow &window = _window();
    // Hidden to the tray, the program must live on without any window.
    QApplication::setQuitOnLastWindowClosed(false);
    m_listener = &listener;
    window.installEventFilter(this);
    co_return;
}

QCoro::Task<> PluginDesktopWindowGateway::setMinimumSize(QSize size)
{
    _window().setMinimumSize(size);
    co_return;
}

QCoro::Task<> PluginDesktopWindowGateway::setPreventClose(bool prevent)
{
    // Called only for its check: without a window this throws and the flag stays as it was.
    _window();
    m_preventClose = prevent;
    co_return;
}

QCoro::Task<> PluginDesktopWindowGateway::show()
{
    _window().show();
    co_return;
}

QCoro::Task<> PluginDesktopWindowGateway::focus()
{
    QMainWindow &window = _window();
    // Clears just the minimized bit, so a window that was maximized before comes back maximized.
    if (window.isMinimized())
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.raise();
    window.activateWindow();
    co_return;
}

QCoro::Task<> PluginDesktopWindowGateway::hide()
{
    _window().hide();
    co_return;
}

bool PluginDesktopWindowGateway::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window.data() || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    if (m_listener)
        m_listener->onWindowClose();
    // Read after the listener has returned, so a setPreventClose made during that call already
    // counts for this close.
    if (m_preventClose) {
        // Returning true as well keeps the event from the window's own close handling.
        event->ignore();
        return true;
    }
    // The window closes; the program ends once the event has been handled.
    if (m_exitApplication)
        QTimer::singleShot(0, this, [exit = m_exitApplication] { exit(0); });
    return false;
}

} // namespace norvash
