#pragma once

#include "desktop/root/GateStore.h"
#include "desktop/root/RootPages.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace norvash {

class ApiClient;
class ConflictStore;
class DesktopRuntime;
class SessionCoordinator;
class _DesktopAuthGate;
enum class AppFontSize;
enum class DesktopFontSize;

// The AppFontSize at the same position as the desktop preference's step.
AppFontSize appFontSizeFor(DesktopFontSize size);

// The root of the main window. It holds the services that screens look up
// (`NorvashApp::of`), keeps the window's theme on the teacher's font-size
// step and shows the authentication gate inside the required-update gate.
// The coordinator and the runtime belong to the entry and outlive it.
class NorvashApp final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NorvashApp)

public:
    NorvashApp(ApiClient &client, SessionCoordinator &coordinator, DesktopRuntime &runtime, RootPages pages,
               GateStore store, QWidget *parent = nullptr);
    ~NorvashApp() override;

    // The root above `widget`, or null outside the main window.
    static NorvashApp *of(const QWidget *widget);

    ApiClient &client() const { return m_client; }
    SessionCoordinator &coordinator() const { return m_coordinator; }
    DesktopRuntime &runtime() const { return m_runtime; }
    // Made on first look-up; goes with the root.
    ConflictStore &conflictStore();

    _DesktopAuthGate *gate() const { return m_gate; }
    // Shows a message once at the window's foot after the current frame.
    void showAtFoot(const QString &message);

protected:
    bool event(QEvent *event) override;

private:
    void _followWindowTheme();

    ApiClient &m_client;
    SessionCoordinator &m_coordinator;
    DesktopRuntime &m_runtime;
    _DesktopAuthGate *m_gate = nullptr;
    std::unique_ptr<ConflictStore> m_conflictStore;
    QPointer<QWidget> m_themedWindow;
};

} // namespace norvash
