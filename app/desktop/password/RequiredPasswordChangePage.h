#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;

namespace norvash {

class SessionCoordinator;
class SupportPrimaryButton;
class SupportTextField;

// The teacher who signed in with a temporary password chooses a password of
// their own before anything else. Right after such a sign-in the typed
// password serves as the current one; otherwise (a restored session, or the
// service refused the held one) the page asks for the temporary password too.
class RequiredPasswordChangePage final : public QWidget {
    Q_OBJECT
public:
    explicit RequiredPasswordChangePage(SessionCoordinator &session, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    bool needsCurrent() const { return m_needsCurrent; }
    SupportPrimaryButton *submitButton() const { return m_submit; }
    QPushButton *signOutButton() const { return m_signOut; }

    QCoro::Task<> submit();

private:
    SupportTextField *_field(const QString &label, const QString &key);
    void _setBusy(bool busy);
    void _setNeedsCurrent(bool needsCurrent);

    SessionCoordinator &m_session;
    bool m_busy = false;
    bool m_needsCurrent = false;
    SupportTextField *m_current = nullptr;
    QWidget *m_currentGap = nullptr;
    SupportTextField *m_new = nullptr;
    SupportTextField *m_confirm = nullptr;
    SupportPrimaryButton *m_submit = nullptr;
    QPushButton *m_signOut = nullptr;
};

} // namespace norvash
