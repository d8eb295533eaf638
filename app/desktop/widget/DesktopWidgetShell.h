#pragma once

#include "desktop/widgetprotocol/DesktopWidgetSnapshot.h"
#include "desktop/widgetprotocol/WidgetCommandClient.h"
#include "desktop/widgetprotocol/WidgetWindowArguments.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace norvash {

class Clock;
class WidgetChannel;
class _DesktopWidgetShellState;

// The screen of one widget window: it asks the main window for a snapshot,
// shows the one it holds (a spinner while it waits, a failure message when
// none comes), fits the window's height to it, keeps the header's clock on
// the minute, reports moves, and sends the teacher's actions as commands.
class DesktopWidgetShell final : public QWidget {
    Q_OBJECT
public:
    DesktopWidgetShell(DesktopBootTarget target, WidgetChannel &windowController, Clock &clock,
                       WidgetCommandClient client, QWidget *parent = nullptr);
    ~DesktopWidgetShell() override;

    DesktopBootTarget target() const;
    const std::optional<DesktopWidgetSnapshot> &snapshot() const;
    const std::optional<QString> &knownEpoch() const;
    bool isLoadFailed() const;

private:
    std::unique_ptr<_DesktopWidgetShellState> m_state;
};

} // namespace norvash
