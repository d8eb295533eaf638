/*
 * Carries calls between two sides of one process as if they were apart. invoke encodes the
 * argument, queues the delivery and waits on a completion; deliver runs the handler on a decoded
 * copy, encodes its answer or keeps its failure, and queues the completion in turn. The handler
 * sits in a shared endpoint that queued calls hold weakly, so a channel may go away while calls
 * are still waiting.
 */
#include "desktop/widgetprotocol/WidgetChannel.h"

#include "core/Async.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>

#include <vector>

namespace norvash {

namespace {

// Walks maps and lists to any depth, so that one binary value deep inside refuses the whole value.
// The check is needed because CBOR itself could encode binary data.
void requireCrossable(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::object:
        for (const auto &member : value.items())
            requireCrossable(member.value());
        return;
    case Json::value_t::array:
        for (const Json &item : value)
            requireCrossable(item);
        return;
    case Json::value_t::null:
    case Json::value_t::string:
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return;
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    throw FormatException(QStringLiteral("A widget channel value holds data that cannot cross"));
}

// The encoded form that crosses the channel.
std::vector<std::uint8_t> encode(const Json &value)
{
    requireCrossable(value);
    return Json::to_cbor(value);
}

Json decode(const std::vector<std::uint8_t> &bytes)
{
    return Json::from_cbor(bytes);
}

// Runs `step` from the event loop, never inside the current call.
template<typename Step>
void post(Step step)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(step), Qt::QueuedConnection);
}

using CallCompletion = detail::Completion<Json>;

} // namespace

WidgetChannelException::WidgetChannelException(Kind kind, QString message)
    : Exception(std::move(message))
    , m_kind(kind)
{
}

// Held by shared pointer so that a queued delivery can tell whether the channel still exists
// without keeping it alive.
struct WidgetChannel::Endpoint {
    Handler handler;
};

WidgetChannel::WidgetChannel()
    : m_endpoint(std::make_shared<Endpoint>())
{
}

WidgetChannel::~WidgetChannel() = default;

WidgetChannel &WidgetChannel::named(const QString &name)
{
    // Channels live to the end of the process, like the windows' engines.
    static QHash<QString, WidgetChannel *> channels;
    // A reference to the slot in the hash: a new name starts as a null pointer, and the assignment
    // below fills the slot in place.
    WidgetChannel *&channel = channels[name];
    if (!channel)
        channel = new WidgetChannel();
    return *channel;
}

void WidgetChannel::setHandler(Handler handler)
{
    m_endpoint->handler = std::move(handler);
}

bool WidgetChannel::hasHandler() const
{
    return bool(m_endpoint->handler);
}

Json WidgetChannel::copyAcross(const Json &value)
{
    return decode(encode(value));
}

namespace {

// Takes its parameters by value because the coroutine can outlive the queued step that started it.
// Its own copy of the handler also keeps the captured state alive if setHandler replaces the
// handler during the call.
QCoro::Task<> deliver(WidgetChannel::Handler handler, QString method, std::vector<std::uint8_t> argument,
                      std::shared_ptr<CallCompletion> call)
{
    std::exception_ptr failure;
    std::vector<std::uint8_t> answer;
    try {
        QCoro::Task<Json> running = handler(std::move(method), decode(argument));
        const Json result = co_await std::move(running);
        answer = encode(result);
    } catch (const WidgetChannelException &) {
        // Passed on unchanged, so a handler's notImplemented keeps its kind; other errors cross as
        // text with the kind failed.
        failure = std::current_exception();
    } catch (...) {
        failure = std::make_exception_ptr(
            WidgetChannelException(WidgetChannelException::Kind::failed, describeException(std::current_exception())));
    }
    // The caller resumes from the event loop, after the handler has returned.
    post([call, failure, answer = std::move(answer)] {
        if (failure)
            call->fail(failure);
        else
            call->succeed(decode(answer));
    });
}

} // namespace

QCoro::Task<Json> WidgetChannel::invoke(QString method, Json argument) const
{
    auto call = std::make_shared<CallCompletion>();
    std::weak_ptr<Endpoint> endpoint = m_endpoint;
    // The argument is encoded while this capture is built, before anything is queued, so a value
    // that cannot cross fails here. The handler is looked up at delivery, so one set after the
    // call but before its delivery still takes it.
    post([endpoint, method = std::move(method), encoded = encode(argument), call]() mutable {
        const std::shared_ptr<Endpoint> alive = endpoint.lock();
        if (!alive || !alive->handler) {
            call->fail(std::make_exception_ptr(WidgetChannelException(
                WidgetChannelException::Kind::noHandler, QStringLiteral("No handler for the widget channel"))));
            return;
        }
        launchDetached(deliver(alive->handler, std::move(method), std::move(encoded), call),
                       QStringLiteral("Widget channel delivery"));
    });
    CallCompletion::Awaiter awaiter{call};
    co_return co_await awaiter;
}

} // namespace norvash
