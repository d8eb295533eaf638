#pragma once

#include "core/Json.h"
#include "desktop/widgetprotocol/WidgetChannel.h"
#include "desktop/widgetprotocol/WidgetCommand.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace norvash {

// The named channel on which widget windows send commands to the main window.
inline constexpr char16_t kWidgetCommandChannelName[] = u"norvash/widget/commands";
// Its one method; the argument is a command's wire map, the answer a reply's.
inline constexpr char16_t kWidgetCommandMethod[] = u"command";
// The messages the main window sends to a widget window's own channel.
inline constexpr char16_t kWidgetSnapshotMethod[] = u"snapshot";
inline constexpr char16_t kWidgetInvalidateMethod[] = u"invalidate";

// The command channel of this process.
WidgetChannel &widgetCommandChannel();
// Installs the main window's command handler on the command channel: calls
// of method "command" reach `handler` with their wire map; any other method
// fails as not implemented. An empty handler removes it.
void setWidgetCommandHandler(std::function<QCoro::Task<Json>(Json command)> handler);

// Sends one command's wire map and gives the reply's wire map.
class WidgetCommandTransport {
public:
    virtual ~WidgetCommandTransport() = default;
    virtual QCoro::Task<Json> send(Json command) const = 0;
};

// The transport over the command channel: method "command"; a null answer
// reads as an empty map, and failures of the channel reach the caller.
class WindowChannelCommandTransport final : public WidgetCommandTransport {
public:
    QCoro::Task<Json> send(Json command) const override;
};

// Sends typed commands through one transport; keeps no state.
class WidgetCommandClient {
public:
    explicit WidgetCommandClient(std::shared_ptr<const WidgetCommandTransport> transport);

    // The instance every widget window uses, over the command channel.
    static const WidgetCommandClient &shared();

    // The reply read with WidgetCommandResult::fromJson; errors of the
    // transport reach the caller unchanged.
    QCoro::Task<WidgetCommandResult> send(WidgetCommand command) const;

private:
    std::shared_ptr<const WidgetCommandTransport> m_transport;
};

} // namespace norvash
