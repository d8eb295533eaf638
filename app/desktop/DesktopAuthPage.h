#pragma once

#include "desktop/DesktopEmailSignup.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPushButton;
class QScrollArea;

namespace norvash {

class Clock;
class DesktopAuthField;
class DPressable;
class KoreanWordText;
class SessionCoordinator;

// What the main window shows while no account is signed in (and while one is
// opening): one card to sign in, to switch to the e-mail sign-up form, and to
// reset a forgotten password with a mailed code. The page never navigates by
// itself: a successful sign-in or sign-up changes the session status and the
// root gate replaces it. A fresh page starts empty in sign-in mode.
class DesktopAuthPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopAuthPage)

public:
    // `clock` times the sign-up form's cooldown.
    explicit DesktopAuthPage(SessionCoordinator &session, Clock &clock, QWidget *parent = nullptr);
    ~DesktopAuthPage() override;

    bool isBusy() const { return m_busy; }
    bool isSignupMode() const { return m_signupMode; }
    bool isResetConfirmation() const { return m_resetConfirmation; }
    const std::optional<QString> &infoMessage() const { return m_info; }
    // The sign-up form while e-mail sign-up mode is on.
    DesktopEmailSignup *signupForm() const { return m_signup; }

    static const QString adminResetMessage;
    static const QString resetDoneMessage;

private:
    void _refresh();
    void _setBusy(bool busy);
    bool _validate();
    void _clearFieldErrors();
    QCoro::Task<> _submit();
    QCoro::Task<> _requestReset();
    QCoro::Task<> _confirmReset();
    void _show(const QString &message, std::function<void()> retry = {});
    void _run(QCoro::Task<> task);
    void _openSignup();
    void _closeSignup(const QString &email);

    SessionCoordinator &m_session;
    Clock &m_clock;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_form = nullptr;
    QWidget *m_infoRow = nullptr;
    KoreanWordText *m_infoText = nullptr;
    DesktopAuthField *m_email = nullptr;
    QWidget *m_sentRow = nullptr;
    KoreanWordText *m_sentNote = nullptr;
    QWidget *m_tokenRow = nullptr;
    DesktopAuthField *m_token = nullptr;
    DesktopAuthField *m_password = nullptr;
    QWidget *m_confirmationRow = nullptr;
    DesktopAuthField *m_confirmation = nullptr;
    QPushButton *m_submit = nullptr;
    DPressable *m_submitPress = nullptr;
    QPushButton *m_signupLink = nullptr;
    QPushButton *m_forgotLink = nullptr;
    QPushButton *m_backLink = nullptr;
    QPointer<DesktopEmailSignup> m_signup;

    bool m_busy = false;
    bool m_signupMode = false;
    bool m_resetConfirmation = false;
    std::optional<QString> m_info;
};

} // namespace norvash
