/*
 * Lets one coroutine read a network reply piece by piece. The reply's signals and the deadline
 * timer both end in State::wake(), which queues the resumption on the event loop; the reader then
 * checks headers, bytes and end itself and waits again. The shared State holds the waiter and the
 * flags, and the callbacks hold it only weakly, so one that runs late finds nothing to resume.
 */
#include "api/StreamedReply.h"

#include "api/HttpLanes.h"

#include <QCoreApplication>
#include <QNetworkRequest>

namespace norvash {

struct StreamedReply::State {
    std::coroutine_handle<> waiter;
    bool signalled = false;
    bool finished = false;
    bool resumePosted = false;
    std::unique_ptr<Timer> timer;

    // Resumes the waiter from the event loop, never from inside a reply
    // signal or a timer callback whose object the resumed reader may delete.
    static void wake(const std::shared_ptr<State> &state)
    {
        // Signals that come in a burst, such as readyRead followed by finished, share one queued
        // call. Without a waiter nothing is queued, but the signal handlers have set signalled, so
        // the next wait returns at once.
        if (!state->waiter || state->resumePosted)
            return;
        state->resumePosted = true;
        std::weak_ptr<State> weak = state;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                const auto alive = weak.lock();
                if (!alive)
                    return;
                alive->resumePosted = false;
                // The handle is taken out before resuming, because the resumed coroutine may wait
                // again and store a new one. The local shared pointer keeps the State alive even
                // if the reader drops its StreamedReply meanwhile.
                if (auto handle = std::exchange(alive->waiter, {}))
                    handle.resume();
            },
            Qt::QueuedConnection);
    }
};

StreamedReply::StreamedReply(QNetworkReply *reply, Clock &clock)
    : m_reply(reply)
    , m_clock(clock)
    , m_state(std::make_shared<State>())
{
    m_state->timer = clock.createTimer();
    m_state->timer->setSingleShot(true);
    // The State owns the timer, so a callback holding a shared pointer would keep both alive
    // forever.
    std::weak_ptr<State> weak = m_state;
    m_state->timer->setCallback([weak] {
        if (auto alive = weak.lock())
            State::wake(alive);
    });
    const auto signal = [weak] {
        if (auto alive = weak.lock()) {
            alive->signalled = true;
            State::wake(alive);
        }
    };
    m_connections.append(QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, signal));
    m_connections.append(QObject::connect(reply, &QIODevice::readyRead, reply, signal));
    m_connections.append(QObject::connect(reply, &QNetworkReply::finished, reply, [weak] {
        if (auto alive = weak.lock()) {
            alive->finished = true;
            alive->signalled = true;
            State::wake(alive);
        }
    }));
    // A reply that ended before the connections were made emits no further finished signal, so its
    // state is read here.
    m_state->finished = reply->isFinished();
}

StreamedReply::~StreamedReply()
{
    // Order matters: the waiter is dropped and the signals are disconnected before abort(), which
    // emits finished itself and would otherwise call back into the handlers.
    m_state->waiter = {};
    m_state->timer->stop();
    for (const auto &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    if (m_reply) {
        if (!m_state->finished)
            m_reply->abort();
        m_reply->deleteLater();
    }
}

bool StreamedReply::hasHeaders() const
{
    // The end counts too, so a reader waiting for headers is not stuck on a reply that failed
    // before any came.
    return m_state->finished || (m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
}

bool StreamedReply::isFinished() const
{
    return m_state->finished || !m_reply;
}

int StreamedReply::statusCode() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QNetworkReply::NetworkError StreamedReply::error() const
{
    return m_reply ? m_reply->error() : QNetworkReply::OperationCanceledError;
}

QString StreamedReply::errorString() const
{
    return m_reply ? m_reply->errorString() : QStringLiteral("Request was discarded");
}

bool StreamedReply::hasTransportError() const
{
    // Qt also reports an error for HTTP statuses such as 404, so the code alone does not decide; a
    // missing status, read as 0, means that no answer arrived.
    const QNetworkReply::NetworkError code = error();
    if (code == QNetworkReply::NoError)
        return false;
    return statusCode() == 0 || isConnectionFailure(code);
}

QByteArray StreamedReply::readAvailable()
{
    return m_reply ? m_reply->readAll() : QByteArray();
}

ApiResponse StreamedReply::response(QByteArray body) const
{
    ApiResponse answer;
    answer.statusCode = statusCode();
    if (m_reply)
        for (const auto &[name, value] : m_reply->rawHeaderPairs())
            answer.headers.append(qMakePair(name.toLower(), value));
    answer.body = std::move(body);
    return answer;
}

StreamedReply::Activity::Activity(StreamedReply &reply, qint64 deadlineMs)
    : m_reply(reply)
    , m_deadlineMs(deadlineMs)
{
}

bool StreamedReply::Activity::await_ready() const
{
    // Once the reply has finished, a wait no longer suspends, so a reading loop has to end on
    // isFinished().
    return m_reply.m_state->signalled || m_reply.isFinished() || m_reply.m_clock.nowMs() >= m_deadlineMs;
}

void StreamedReply::Activity::await_suspend(std::coroutine_handle<> handle)
{
    State &state = *m_reply.m_state;
    state.waiter = handle;
    // The timer takes the time left: a deadline of 5000 at clock time 4200 gives 800 ms.
    state.timer->start(std::chrono::milliseconds(m_deadlineMs - m_reply.m_clock.nowMs()));
}

void StreamedReply::Activity::await_resume()
{
    // Cleared before the reader looks at the reply, so a sign that comes later counts for the next
    // wait.
    m_reply.m_state->signalled = false;
    m_reply.m_state->timer->stop();
}

} // namespace norvash
