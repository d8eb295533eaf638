#pragma once

#include "api/ApiResponse.h"
#include "core/Clock.h"

#include <QByteArray>
#include <QMetaObject>
#include <QNetworkReply>
#include <QPointer>
#include <QString>

#include <coroutine>
#include <memory>

namespace norvash {

// An answer read while it arrives. The reading coroutine waits for the next
// sign of the reply (headers, bytes, the end) or a deadline on the client's
// clock, and takes the bytes that came. Dropping the object stops the
// transfer: an unfinished reply is aborted, which closes the connection.
class StreamedReply final {
    Q_DISABLE_COPY_MOVE(StreamedReply)

public:
    StreamedReply(QNetworkReply *reply, Clock &clock);
    ~StreamedReply();

    // The status line and headers have arrived (or the reply ended).
    bool hasHeaders() const;
    bool isFinished() const;
    int statusCode() const;
    // Whether the reply ended by a failure of the connection rather than
    // normally (an error status is not a transport failure).
    bool hasTransportError() const;
    QNetworkReply::NetworkError error() const;
    QString errorString() const;

    // The bytes that arrived since the last call.
    QByteArray readAvailable();
    // Status and headers (names in lower case) with the given body.
    ApiResponse response(QByteArray body) const;

    // Awaitable: resumes at the next sign of the reply, or once the clock
    // reaches `deadlineMs`. Either way the caller checks what changed.
    class Activity {
    public:
        Activity(StreamedReply &reply, qint64 deadlineMs);
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume();

    private:
        StreamedReply &m_reply;
        qint64 m_deadlineMs;
    };
    Activity activity(qint64 deadlineMs) { return Activity(*this, deadlineMs); }

    qint64 nowMs() const { return m_clock.nowMs(); }

private:
    struct State;

    QPointer<QNetworkReply> m_reply;
    Clock &m_clock;
    std::shared_ptr<State> m_state;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace norvash
