#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace norvash {

// One desktop notice as the system shows it.
struct DesktopNotice {
    QString id;
    QString title;
    QString body;
    // No sound.
    bool silent = false;
    // Called on the UI thread when the teacher clicks the notice.
    std::function<void()> onClick;
    // Called on the UI thread when the notice has gone from the screen.
    std::function<void()> onClose;
};

// The system's desktop notices (the notification service on Linux, the tray
// balloon on Windows).
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Sets the facility up once under the program's name; fails when there
    // is no facility to show notices through.
    virtual QCoro::Task<> initialize(QString applicationName) = 0;
    // Shows a notice; one with the id of a notice still shown replaces it.
    // Completes once the system has taken it.
    virtual QCoro::Task<> show(DesktopNotice notice) = 0;
    // Takes the notice of that id off the screen; its callbacks are dropped.
    virtual QCoro::Task<> remove(QString id) = 0;
};

} // namespace norvash
