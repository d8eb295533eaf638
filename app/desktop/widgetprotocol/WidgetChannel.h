#pragma once

#include "core/Errors.h"
#include "core/Json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace norvash {

// A call on a WidgetChannel that failed: its handler threw (the message is
// the handler's error text), the method is not one the handler serves, or no
// handler was there to take it.
class WidgetChannelException : public Exception {
public:
    enum class Kind { failed, notImplemented, noHandler };
    WidgetChannelException(Kind kind, QString message);
    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// One endpoint between the main window and a widget window, both in this
// process: callers send a method name and a value, the one handler answers
// with a value. Nothing is shared by reference: the argument and the answer
// cross as encoded copies, and only strings, numbers, booleans, null, maps and
// lists may cross. Every delivery is queued on the event loop, so a handler
// never runs inside its caller and a caller resumes only after its handler
// has returned. Everything runs on the thread of the event loop.
class WidgetChannel {
public:
    using Handler = std::function<QCoro::Task<Json>(QString method, Json argument)>;

    WidgetChannel();
    ~WidgetChannel();
    WidgetChannel(const WidgetChannel &) = delete;
    WidgetChannel &operator=(const WidgetChannel &) = delete;

    // The process's channel of that name, made on first use; it lives to the
    // end of the process.
    static WidgetChannel &named(const QString &name);

    // Replaces the handler; an empty one removes it. Calls already delivered
    // finish with the handler that took them.
    void setHandler(Handler handler);
    bool hasHandler() const;

    // Delivers a copy of `argument` to the handler from the event loop and
    // completes with a copy of its answer. Fails with WidgetChannelException
    // when the handler fails (kind `failed`, or the handler's own
    // WidgetChannelException), when there is no handler at delivery and when
    // the channel is gone before delivery (`noHandler`); a value that cannot
    // cross fails with FormatException before anything is sent.
    QCoro::Task<Json> invoke(QString method, Json argument) const;

    // The value as it reaches the other side; FormatException for a value of
    // a kind that cannot cross (binary data).
    static Json copyAcross(const Json &value);

private:
    struct Endpoint;
    std::shared_ptr<Endpoint> m_endpoint;
};

} // namespace norvash
