#pragma once

#include <functional>

class QWidget;

namespace norvash {

class DesktopRuntime;
class SessionCoordinator;

// The pages and gates the root puts together. Each is made through its
// factory, so a page replaces its stand-in here without touching the gate.
struct RootPages {
    // Sign-in, sign-up and password reset; shown while signed out or opening.
    std::function<QWidget *(SessionCoordinator &)> signInPage;
    // The main window's frame, once the desktop store has loaded.
    // With the runtime it shows the update banner and dialog. It may leave
    // a part to finishShell.
    std::function<QWidget *(SessionCoordinator &, DesktopRuntime *)> shell;
    // Makes what the shell left for a turn of the event loop of its own (the
    // section's page), before the shell first shows; none when empty.
    std::function<void(QWidget *shell)> finishShell;
    // Each gate wraps one child and shows it once its condition is met.
    std::function<QWidget *(SessionCoordinator &, QWidget *child)> consentGate;
    std::function<QWidget *(SessionCoordinator &, QWidget *child)> passwordChangeGate;
    std::function<QWidget *(DesktopRuntime &, QWidget *child)> requiredUpdateGate;

    // The pages of this build.
    static RootPages standard();
};

} // namespace norvash
