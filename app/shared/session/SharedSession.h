#pragma once

#include "account/session/SessionCoordinator.h"

#include <QMetaObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace norvash {

// How shared widgets find the session coordinator: a root provides it, and
// a widget walks up to the nearest provider. The walk goes from a dialog or
// sheet to the widget that opened it (WidgetOpener), since the window's
// overlay that holds it is not inside the root; windows count their parent
// widget as a parent. Widgets under no provider (a window of its own, such
// as a widget window) find the program root's.
class SharedSession final {
public:
    SharedSession() = delete;

    // Makes `coordinator` the one that `root` and everything inside it find;
    // a later call on the same root replaces it. The root does not own it.
    static void provide(QWidget *root, SessionCoordinator *coordinator);

    // Makes `root`, already provided, the program's root: its coordinator is
    // the one found where no provider is above. Kept while the root lives; a
    // later call replaces it and null clears it.
    static void setProgramRoot(QWidget *root);

    // The coordinator of the nearest provider above (or at) the widget, else
    // the program root's; null without either or once the provided
    // coordinator is gone.
    static SessionCoordinator *of(const QWidget *widget);
};

// The coordinator a widget finds through SharedSession, followed: each
// follow() looks it up again and, when another one (or the first) is found,
// moves the change handler over to it. The widget is the handler's context,
// so nothing is called once it is gone.
class SharedSessionFollower final {
public:
    SharedSessionFollower() = default;
    ~SharedSessionFollower();
    SharedSessionFollower(const SharedSessionFollower &) = delete;
    SharedSessionFollower &operator=(const SharedSessionFollower &) = delete;

    // Gives the coordinator now followed (null without one). `onChanged`
    // runs on every change notification of a newly followed coordinator.
    SessionCoordinator *follow(QWidget *widget, std::function<void()> onChanged);
    SessionCoordinator *coordinator() const { return m_coordinator.data(); }
    const QPointer<SessionCoordinator> &pointer() const { return m_coordinator; }

private:
    QPointer<SessionCoordinator> m_coordinator;
    QMetaObject::Connection m_changed;
};

} // namespace norvash
