#pragma once

#include "core/Json.h"
#include "desktop/widgetprotocol/WidgetCommandClient.h"
#include "desktop/widgetprotocol/WidgetWindowHost.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace norvash {

class Clock;
class DesktopWidgetApp;
class WidgetChannel;

// The widget windows of this process, as the main window sees them: each is
// made hidden from its argument text, lives to the end of the host, and is
// reached by its id to show it, hide it or send it "snapshot" and
// "invalidate" on its own channel.
class QtWidgetWindowHost final : public WidgetWindowHost {
public:
    explicit QtWidgetWindowHost(Clock &clock, WidgetCommandClient client = WidgetCommandClient::shared());
    ~QtWidgetWindowHost() override;
    QtWidgetWindowHost(const QtWidgetWindowHost &) = delete;
    QtWidgetWindowHost &operator=(const QtWidgetWindowHost &) = delete;

    // A new widget window, placed and hidden, for an argument text that
    // names "widgetA" or "widgetB" (ArgumentException for any other).
    WindowId createWindow(const QString &arguments) override;
    // Every window made so far, in order, with its argument text.
    QList<WindowEntry> windows() const override;
    void show(WindowId id) override;
    void hide(WindowId id) override;
    // Calls `method` on the window's channel and completes with its answer;
    // ArgumentException for an unknown id.
    QCoro::Task<Json> invoke(WindowId id, QString method, Json argument) override;

    DesktopWidgetApp *app(WindowId id) const;

private:
    struct Window;
    Window &_window(WindowId id) const;

    Clock &m_clock;
    WidgetCommandClient m_client;
    std::vector<std::unique_ptr<Window>> m_windows;
};

} // namespace norvash
