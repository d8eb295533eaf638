#pragma once

#ifdef _WIN32

#include <QAbstractNativeEventFilter>
#include <QtGlobal>

namespace norvash {

// Keeps a top-level window's title bar on the system's app theme: applied
// once at once, then again on every colourisation or setting change the
// window receives. An unreadable theme value leaves the title bar alone.
class TitleBarThemeFollower final : public QAbstractNativeEventFilter {
public:
    // Follows the window with this native handle for the rest of the
    // process; installs itself on the application.
    static void follow(quintptr window);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    explicit TitleBarThemeFollower(quintptr window) : m_window(window) { }
    quintptr m_window;
};

} // namespace norvash

#endif
