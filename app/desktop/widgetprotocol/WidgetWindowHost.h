#pragma once

#include "core/Json.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace norvash {

// The multi-window facility as the main window uses it for its widget
// windows: make a window hidden from its argument text, list the windows
// made so far with their argument texts, show and hide one, and call a
// method on its own channel. Every call may fail.
class WidgetWindowHost {
public:
    using WindowId = int;

    struct WindowEntry {
        WindowId id = 0;
        QString arguments;
    };

    virtual ~WidgetWindowHost() = default;

    virtual WindowId createWindow(const QString &arguments) = 0;
    // Every window of the process, in the order made.
    virtual QList<WindowEntry> windows() const = 0;
    virtual void show(WindowId id) = 0;
    virtual void hide(WindowId id) = 0;
    // Completes with the window's answer.
    virtual QCoro::Task<Json> invoke(WindowId id, QString method, Json argument) = 0;
};

} // namespace norvash
