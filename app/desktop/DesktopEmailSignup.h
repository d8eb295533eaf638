#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace norvash {

class Clock;
class DesktopAuthField;
class DPressable;
class SessionCoordinator;
class Timer;

// The e-mail sign-up form inside the sign-in card, in two steps: the address,
// to which the service mails a six-digit code; then the code, a password and
// its confirmation, which finish the sign-up through the session coordinator
// (the root gate then moves on by itself). After each code request the code
// can be asked for again only after a 10-second cooldown on the clock.
class DesktopEmailSignup final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopEmailSignup)

public:
    using ReturnAction = std::function<void(const QString &email)>;

    static constexpr int cooldownSeconds = 10;

    DesktopEmailSignup(const QString &startingEmail, ReturnAction onReturn, SessionCoordinator &session,
                       Clock &clock, QWidget *parent = nullptr);
    ~DesktopEmailSignup() override;

    bool isBusy() const { return m_busy; }
    bool isCodeSent() const { return m_codeSent; }
    int cooldown() const { return m_cooldown; }

private:
    QString _trimmedEmail() const;
    bool _validateEmail();
    QCoro::Task<> _requestCode();
    void _startCooldown();
    void _tick();
    bool _validateVerification();
    QCoro::Task<> _verify();
    void _refresh();
    void _run(QCoro::Task<> task);

    ReturnAction m_onReturn;
    SessionCoordinator &m_session;
    Clock &m_clock;

    DesktopAuthField *m_email = nullptr;
    DesktopAuthField *m_code = nullptr;
    DesktopAuthField *m_password = nullptr;
    DesktopAuthField *m_confirmation = nullptr;
    QWidget *m_codeStep = nullptr;
    QPushButton *m_resend = nullptr;
    QLabel *m_cooldownText = nullptr;
    QPushButton *m_submit = nullptr;
    DPressable *m_submitPress = nullptr;
    QPushButton *m_back = nullptr;

    bool m_codeSent = false;
    bool m_busy = false;
    int m_cooldown = 0;
    std::unique_ptr<Timer> m_cooldownTimer;
};

} // namespace norvash
