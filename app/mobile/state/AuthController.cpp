/*
 * Condenses the coordinator's session states into three and republishes them, reading the state
 * once on construction and again on each coordinator signal until dispose() cuts the link.
 */
#include "mobile/state/AuthController.h"

#include "account/session/SessionCoordinator.h"

namespace norvash::mobile {

AuthController::AuthController(SessionCoordinator &coordinator, QObject *parent)
    : QObject(parent)
    , m_coordinator(coordinator)
{
    m_subscription = connect(&m_coordinator, &SessionCoordinator::changed, this, &AuthController::_onSession);
    _onSession();
}

AuthController::~AuthController() = default;

void AuthController::dispose()
{
    disconnect(m_subscription);
    disconnect(this, &AuthController::changed, nullptr, nullptr);
}

void AuthController::_onSession()
{
    switch (m_coordinator.status()) {
    case SessionStatus::signedIn:
        m_status = AuthStatus::signedIn;
        break;
    case SessionStatus::opening:
    case SessionStatus::restoring:
        m_status = AuthStatus::signingIn;
        break;
    case SessionStatus::signedOut:
        m_status = AuthStatus::signedOut;
        break;
    }
    const auto &scope = m_coordinator.scope();
    // Without a profile the earlier e-mail is left alone, which is how it outlasts a sign-out.
    if (scope && scope->profile())
        m_lastEmail = scope->profile()->email;
    Q_EMIT changed();
}

} // namespace norvash::mobile
