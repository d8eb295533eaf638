/*
 * Applies the title bar theme to a window at once, then again when Windows reports a colour or
 * settings change.
 */
#ifdef _WIN32

#include "platform/windows/TitleBarThemeFollower.h"

#include "win32/TitleBarTheme.h"

#include <QCoreApplication>

#include <windows.h>

namespace norvash {

// The application object must exist already, since the filter is installed on it.
void TitleBarThemeFollower::follow(quintptr window)
{
    win32::applyTitleBarTheme(window);
    // Lives as long as the application that holds it.
    auto *follower = new TitleBarThemeFollower(window);
    QCoreApplication::instance()->installNativeEventFilter(follower);
}

bool TitleBarThemeFollower::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "windows_generic_MSG")
        return false;
    const auto *msg = static_cast<const MSG *>(message);
    // The filter sees messages for the thread's other windows too; those are passed over.
    if (reinterpret_cast<quintptr>(msg->hwnd) != m_window)
        return false;
    if (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED || msg->message == WM_SETTINGCHANGE)
        win32::applyTitleBarTheme(m_window);
    // Qt still handles the message itself.
    return false;
}

} // namespace norvash

#endif
