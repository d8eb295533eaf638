#pragma once

#include "account/session/SessionCoordinator.h"

#include <QMetaObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace norvash {

// How shared widgets find the session coordinator: a root provides it, and
// a widget walks up its parents to the nearest provider. Windows count their
// parent widget as a parent, so dialogs of a provided window find it too.
class SharedSession final {
public:
    SharedSession() = delete;

    // Makes `coordinator` the one that `root` and everything inside it find;
    // a later call on the same root replaces it. The root does not own it.
    static void provide(QWidget *root, SessionCoordinator *coordinator);

    // The coordinator of the nearest provider above (or at) the widget; null
    // without a provider or once the provided coordinator is gone.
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
