#pragma once

#include "desktop/root/GateStore.h"
#include "desktop/root/RootPages.h"

#include <QPointer>
#include <QStackedWidget>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

class DesktopRuntime;
class SessionCoordinator;

// The main window's home: turns the coordinator's sign-in status and the
// desktop store's load state into what the window shows. Restoring: a
// spinner. Signed in: the store bound, and behind the consent and
// password-change gates the shell once loaded (a spinner while loading, a
// card with "다시 시도" when loading failed). Opening or signed out: the store
// cleared and the sign-in page, with the account-deletion notice shown once
// at the window's foot. Tells the runtime whether the shell is what shows, so
// that the widget windows stay behind the gates. The shell is made after
// the window's first frame (the runtime's watch), its frame, its section's
// page and its showing each on a turn of the event loop of its own, the
// loading page showing until then: the first frame never waits on the
// shell, and no single turn holds the window for all of it.
class _DesktopAuthGate final : public QStackedWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_DesktopAuthGate)

public:
    _DesktopAuthGate(SessionCoordinator &coordinator, RootPages pages, GateStore store,
                     DesktopRuntime *runtime = nullptr, QWidget *parent = nullptr);
    ~_DesktopAuthGate() override;

    // Shows the message once at the window's foot after the current frame.
    void showAtFoot(const QString &message);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _watchShell();
    void _reportShell();
    void _build();
    void _buildStoreView();
    void _makeShellAfterFirstFrame(QPointer<QStackedWidget> view);
    QCoro::Task<> _makeShell(QPointer<QStackedWidget> view);
    void _showSignedIn();
    void _showSignIn();
    void _show(QWidget *page);
    void _drop(QPointer<QWidget> &page);
    QWidget *_failureCard();

    SessionCoordinator &m_coordinator;
    DesktopRuntime *m_runtime;
    RootPages m_pages;
    GateStore m_store;
    QPointer<QWidget> m_restoring;
    QPointer<QWidget> m_signIn;
    // While signed in: the gates around the store view and its three pages.
    QPointer<QWidget> m_signedIn;
    QPointer<QStackedWidget> m_storeView;
    QPointer<QWidget> m_shell;
    // The store view a shell is being made for, or was made for.
    QPointer<QStackedWidget> m_shellFor;
    QPointer<QWidget> m_loading;
    QPointer<QWidget> m_failed;
};

} // namespace norvash
