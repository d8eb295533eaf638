#pragma once

#include "desktop/password/RequiredPasswordChangePage.h"

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace norvash {

class SessionCoordinator;

// Shows the required password change in place of its child while the
// session says the password must change, and the child again as soon as it
// no longer does. Re-evaluated on every change of the session.
class PasswordChangeGate final : public QWidget {
    Q_OBJECT
public:
    PasswordChangeGate(SessionCoordinator &session, QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    RequiredPasswordChangePage *page() const { return m_page; }
    bool showsChild() const;

private:
    void _build();

    SessionCoordinator &m_session;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_child;
    QPointer<RequiredPasswordChangePage> m_page;
};

} // namespace norvash
