#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <optional>

namespace norvash {
class SessionCoordinator;
}

namespace norvash::mobile {

enum class AuthStatus { signedOut, signingIn, signedIn };

// The sign-in state as the phone screens need it, followed from the session
// coordinator. `changed` fires on every change of the coordinator, whether
// or not anything here changed.
class AuthController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AuthController)

public:
    explicit AuthController(SessionCoordinator &coordinator, QObject *parent = nullptr);
    ~AuthController() override;

    SessionCoordinator &coordinator() const { return m_coordinator; }
    AuthStatus status() const { return m_status; }
    // The e-mail of the last signed-in profile; kept after a sign-out.
    const std::optional<QString> &lastEmail() const { return m_lastEmail; }

    // Stops following the coordinator and drops every listener.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void _onSession();

    SessionCoordinator &m_coordinator;
    AuthStatus m_status = AuthStatus::signedOut;
    std::optional<QString> m_lastEmail;
    QMetaObject::Connection m_subscription;
};

} // namespace norvash::mobile
