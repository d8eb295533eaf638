/*
 * Switches a stacked layout between the child widget and a password page, following the session.
 * The constructor and each change signal run the same _build, which creates the page on demand and
 * drops it once it isn't needed.
 */
#include "desktop/password/PasswordChangeGate.h"

#include "account/session/SessionCoordinator.h"
#include "desktop/password/RequiredPasswordChangePage.h"

#include <QStackedLayout>

namespace norvash {

PasswordChangeGate::PasswordChangeGate(SessionCoordinator &session, QWidget *child, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_child(child)
{
    setObjectName(QStringLiteral("password-change-gate"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_child->setParent(this);
    m_stack->addWidget(m_child);
    connect(&m_session, &SessionCoordinator::changed, this, &PasswordChangeGate::_build);
    _build();
}

bool PasswordChangeGate::showsChild() const
{
    return m_stack->currentWidget() == m_child;
}

void PasswordChangeGate::_build()
{
    if (!m_session.passwordMustChange()) {
        m_stack->setCurrentWidget(m_child);
        if (m_page) {
            m_stack->removeWidget(m_page);
            // Deletion is deferred because the change can arrive while a submit started by this
            // page is still running.
            m_page->deleteLater();
            m_page = nullptr;
        }
        return;
    }
    // Another account gets a fresh page.
    const auto &scope = m_session.scope();
    // The page's object name doubles as its account mark: user u1 gives "password-change-u1", and
    // a differing name means the page belongs to another account.
    const QString key = QStringLiteral("password-change-") + (scope ? scope->userId() : QString());
    if (!m_page || m_page->objectName() != key) {
        if (m_page) {
            m_stack->removeWidget(m_page);
            m_page->deleteLater();
        }
        m_page = new RequiredPasswordChangePage(m_session, this);
        m_page->setObjectName(key);
        m_stack->addWidget(m_page);
    }
    m_stack->setCurrentWidget(m_page);
}

} // namespace norvash
