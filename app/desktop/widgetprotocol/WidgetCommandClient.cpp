/*
 * Carries widget commands to the main window and replies back over one named channel.
 * WidgetCommandClient turns a typed command into its wire map, hands it to a transport and parses
 * the answer; the channel transport invokes the method that setWidgetCommandHandler serves on the
 * receiving side.
 */
#include "desktop/widgetprotocol/WidgetCommandClient.h"

#include "core/Errors.h"

namespace norvash {

WidgetChannel &widgetCommandChannel()
{
    return WidgetChannel::named(QString::fromUtf16(kWidgetCommandChannelName));
}

void setWidgetCommandHandler(std::function<QCoro::Task<Json>(Json command)> handler)
{
    if (!handler) {
        widgetCommandChannel().setHandler({});
        return;
    }
    // The lambda is no coroutine itself: it returns the handler's own task, so a wrong method name
    // throws before any task exists.
    widgetCommandChannel().setHandler([handler = std::move(handler)](QString method, Json argument) -> QCoro::Task<Json> {
        if (method != QStringView(kWidgetCommandMethod))
            throw WidgetChannelException(WidgetChannelException::Kind::notImplemented,
                                         QStringLiteral("Method %1 is not implemented").arg(method));
        return handler(std::move(argument));
    });
}

QCoro::Task<Json> WindowChannelCommandTransport::send(Json command) const
{
    QCoro::Task<Json> call = widgetCommandChannel().invoke(QString::fromUtf16(kWidgetCommandMethod), std::move(command));
    Json answer = co_await std::move(call);
    // A null answer therefore ends as a result with ok false and an empty payload, not as a format
    // error.
    if (answer.is_null())
        co_return Json::object();
    co_return answer;
}

WidgetCommandClient::WidgetCommandClient(std::shared_ptr<const WidgetCommandTransport> transport)
    : m_transport(std::move(transport))
{
    if (!m_transport)
        throw ArgumentException(QStringLiteral("transport"), QStringLiteral("A widget command client needs a transport"));
}

const WidgetCommandClient &WidgetCommandClient::shared()
{
    static const WidgetCommandClient client(std::make_shared<WindowChannelCommandTransport>());
    return client;
}

QCoro::Task<WidgetCommandResult> WidgetCommandClient::send(WidgetCommand command) const
{
    // The local copy keeps the transport alive while the coroutine is suspended; nothing of this
    // object is touched after the await.
    std::shared_ptr<const WidgetCommandTransport> transport = m_transport;
    QCoro::Task<Json> sending = transport->send(command.toJson());
    const Json reply = co_await std::move(sending);
    co_return WidgetCommandResult::fromJson(reply);
}

} // namespace norvash
