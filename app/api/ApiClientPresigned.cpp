/*
 * Moves file bytes to and from addresses given by the caller, using its own requests instead of
 * _send. A transfer checks the address, starts a reply and ties its signals to a shared
 * TransferState; either the end of the reply or a timer completes that state through the event
 * loop, which resumes the waiting call. The call then stops the timer and works out the result.
 * The order of those checks matters, because an abort made here leaves an error on the reply that
 * would hide the real cause. Signal handlers refer to locals of the waiting call, so their
 * connections hang on a context object that dies with it.
 */
#include "api/ApiClient.h"

#include "api/HttpLanes.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QIODevice>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <memory>

namespace norvash {

namespace {

// Bounds each of the two upload phases separately, but a download into memory as a whole.
constexpr std::chrono::seconds kPresignedTimeout{60};

// The file's bytes as a sequential device that the network stack reads while
// it sends, so at most a chunk or two sit in memory. A reading failure, or a
// file that turns out shorter or longer than declared, stops the copy: the
// error is kept for the caller and `onFailure` aborts the request, so storage
// never receives a partial or different file as complete.
class UploadBodyDevice final : public QIODevice {
public:
    UploadBodyDevice(UploadSource source, qint64 length)
        : m_source(std::move(source))
        , m_length(length)
    {
        // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so m_sent counts
        // only bytes the network stack has asked for.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    // Called from inside a read, so a handler must not abort the request directly. It is set only
    // after sending has begun; a failure before that has to be picked up through error().
    std::function<void()> onFailure;
    const std::exception_ptr &error() const { return m_error; }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        // Reports what is still owed of the declared length: with 10 declared and 4 sent, 6
        // remain. After a failure nothing more is offered.
        return m_error ? 0 : (m_length - m_sent) + QIODevice::bytesAvailable();
    }
    bool atEnd() const override { return m_error || m_sent == m_length; }

protected:
    // Serves the stack's reads from the current chunk and pulls the next one when it is used up.
    // With length 10, chunks of 6 and 4 and reads of at most 4, it returns 4, 2 and 4 bytes;
    // before the last 4 go out, another pull must come back empty.
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_error || m_sent == m_length)
            return -1;
        if (m_offset == m_pending.size()) {
            m_pending = pull();
            m_offset = 0;
            // Must be checked before the empty test below: a failed pull also returns an empty
            // array, and its own error would be replaced by the "ended" message.
            if (m_error)
                return -1;
            // An empty chunk means the end of the file, so a source must not return one while more
            // data is to come.
            if (m_pending.isEmpty())
                return fail(QStringLiteral("The file ended after %1 of %2 bytes").arg(m_sent).arg(m_length));
        }
        // The smallest of three limits: room in the caller's buffer, bytes left in the chunk, and
        // bytes left of the declared length.
        const qint64 count = std::min({maxSize, qint64(m_pending.size()) - m_offset, m_length - m_sent});
        if (m_sent + count == m_length) {
            // Hand out the last bytes only once the file is known to end here.
            const bool longer = m_offset + count < m_pending.size() || !pull().isEmpty();
            // The look-ahead pull can fail as well; the last bytes are then held back, which
            // leaves the upload incomplete.
            if (m_error)
                return -1;
            if (longer)
                return fail(QStringLiteral("The file is longer than the declared %1 bytes").arg(m_length));
        }
        std::memcpy(data, m_pending.constData() + m_offset, size_t(count));
        m_offset += count;
        m_sent += count;
        return count;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // Gets the next chunk. An exception is stored and signalled instead of passing through Qt's
    // network code, which is not built to be unwound by it. Callers must look at m_error before
    // trusting an empty result.
    QByteArray pull()
    {
        try {
            return m_source.next();
        } catch (...) {
            m_error = std::current_exception();
        }
        notifyFailure();
        return {};
    }

    qint64 fail(const QString &message)
    {
        m_error = std::make_exception_ptr(UploadReadException(message));
        notifyFailure();
        return -1;
    }

    void notifyFailure()
    {
        if (onFailure)
            onFailure();
    }

    UploadSource m_source;
    qint64 m_length;
    qint64 m_sent = 0;
    QByteArray m_pending;
    qint64 m_offset = 0;
    std::exception_ptr m_error;
};

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A line break inside a header would end it early and turn the remainder into another header line.
bool hasLineBreakOrNul(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

// Addresses handed out by the service must be https with a host; loopback
// http only when the client was made for tests to allow it.
QUrl checkedTransferUrl(const QString &text, bool allowLoopbackHttp)
{
    // Strict parsing rejects a malformed address, where the tolerant mode would try to repair it
    // and might send to something else.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw ArgumentException(QStringLiteral("url"), QStringLiteral("Not a transfer address with a host"));
    const QString scheme = url.scheme();
    if (scheme == QStringLiteral("https"))
        return url;
    if (scheme == QStringLiteral("http") && allowLoopbackHttp && isLoopbackHost(url.host()))
        return url;
    throw ArgumentException(QStringLiteral("url"), QStringLiteral("Transfers accept only https addresses"));
}

// Sets the rules that uploads and downloads share. downloadToDevice later overrides the one on
// redirects.
QNetworkRequest transferRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // A redirect could lead off https or elsewhere: it is a failed status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Manual keeps stored cookies and cached credentials out of the request, and cookies in the
    // answer out of the store.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // Zero turns off Qt's own transfer time-out, so that the Timer of each call is the only one
    // that limits the wait.
    request.setTransferTimeout(0);
    return request;
}

// Shared between the waiting call and the callbacks queued for it. After waking, the call reads
// timedOut to tell an expired timer from a finished reply.
struct TransferState {
    std::shared_ptr<detail::Completion<void>> done = std::make_shared<detail::Completion<void>>();
    bool timedOut = false;
};

// Arms `timer` to end the wait of `state` with a time-out. The wait ends from
// the event loop, never inside the timer's own callback.
void armTimeout(Timer &timer, const std::shared_ptr<TransferState> &state)
{
    // Weak, so that a timer callback still queued after the call has ended finds nothing and does
    // nothing.
    std::weak_ptr<TransferState> weak = state;
    timer.setSingleShot(true);
    timer.setCallback([weak] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [weak] {
            // Tested when the queued step runs, not when the timer fires: the reply may have
            // completed the wait in between, and its result must then stand.
            if (auto alive = weak.lock(); alive && !alive->done->done) {
                // Set before the wait is completed, so the flag is already in place when the call
                // resumes.
                alive->timedOut = true;
                alive->done->succeed(std::monostate{});
            }
        }, Qt::QueuedConnection);
    });
}

// Resumes the waiting call from the event loop, not inside the reply's signal.
void finishLater(const std::shared_ptr<TransferState> &state)
{
    // The strong pointer keeps the state alive until this step has run, even if the waiting call
    // is gone by then.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [state] {
        state->done->succeed(std::monostate{});
    }, Qt::QueuedConnection);
}

// Takes the pointer by value, so the coroutine's frame holds the state for as long as it is
// suspended.
QCoro::Task<> awaitTransfer(std::shared_ptr<TransferState> state)
{
    detail::Completion<void>::Awaiter awaiter{state->done};
    co_await awaiter;
}

[[noreturn]] void throwTransportFailure(QNetworkReply *reply)
{
    // The callers pass a QPointer, which turns null when the reply object has been destroyed;
    // there is then no error left to ask for.
    if (!reply)
        throw HttpTransportException(QNetworkReply::OperationCanceledError, QStringLiteral("Transfer was discarded"));
    throw HttpTransportException(reply->error(), reply->errorString());
}

} // namespace

// Streams a body of known length to storage. Failures come out in three kinds: the source's own
// exception if reading failed, a transport or time-out exception if no answer came, and
// ApiException for a status outside 200 to 299.
QCoro::Task<> ApiClient::putPresigned(UploadSource source, qint64 length, QString contentType,
                                      QMap<QString, QString> headers, QString url, bool useProvidedHeadersOnly)
{
    _ensureOpen();
    if (length < 0)
        throw ArgumentException(QStringLiteral("length"), QStringLiteral("A length cannot be negative"));
    QNetworkRequest request = transferRequest(checkedTransferUrl(url, m_allowLoopbackHttpTransfers));
    // Set before the caller's headers, so a Content-Type among them replaces this one. With
    // useProvidedHeadersOnly, contentType is not used.
    if (!useProvidedHeadersOnly)
        request.setRawHeader("Content-Type", contentType.toUtf8());
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().isEmpty() || hasLineBreakOrNul(it.key()) || hasLineBreakOrNul(it.value()))
            throw ArgumentException(QStringLiteral("headers"), QStringLiteral("A header name or value is malformed"));
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    // Set after the loop, so a Content-Length among the caller's headers cannot contradict the
    // length that the body device enforces.
    request.setHeader(QNetworkRequest::ContentLengthHeader, length);
    // With the length declared the body goes out as it is read, never
    // collected in memory first.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    // Object storage speaks HTTP/1.1, the one path this streaming is proven on.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    auto *body = new UploadBodyDevice(std::move(source), length);
    QPointer<QNetworkReply> reply = m_lanes->sendStreamed(request, "PUT", body);
    // From here the reply owns the body and deletes it along with itself. Later code may therefore
    // touch body only while reply is not null.
    body->setParent(reply);
    body->onFailure = [reply] {
        // The network stack usually ends the request itself after the failed
        // read; this makes sure of it. Not from inside the stack's read.
        if (QNetworkReply *running = reply.data()) {
            // Queued on the reply itself, so the call is dropped if the reply is destroyed first.
            // It may also have ended by then, hence the second check.
            QMetaObject::invokeMethod(running, [reply] {
                if (reply && reply->isRunning())
                    reply->abort();
            }, Qt::QueuedConnection);
        }
    };
    // The stack may already read the body during sendStreamed, when no handler was set; such an
    // early failure is passed on here.
    if (body->error())
        body->onFailure();

    auto state = std::make_shared<TransferState>();
    // Owns this call's connections, which must not outlive its frame.
    auto context = std::make_unique<QObject>();
    connect(reply, &QNetworkReply::finished, context.get(), [state] { finishLater(state); });
    auto timer = m_clock->createTimer();
    armTimeout(*timer, state);
    timer->start(kPresignedTimeout); // the copy of the body
    // Once the whole body is handed over, the timer restarts a single time for the answer. If
    // copying ends after 50 s, the answer may take until 110 s after the start. The copying flag
    // keeps later progress signals from extending that.
    connect(reply, &QNetworkReply::uploadProgress, context.get(), [&timer, length, copying = true](qint64 sent, qint64) mutable {
        if (copying && sent >= length) {
            copying = false;
            timer->start(kPresignedTimeout); // the answer
        }
    });
    if (length == 0)
        timer->start(kPresignedTimeout);

    auto transfer = awaitTransfer(state);
    co_await transfer;
    timer->stop();
    // Dropped before any abort below, because abort emits finished and the handlers would run
    // again.
    context.reset();

    if (state->timedOut) {
        // A read failure explains the time-out better and wins over it. The pointer is copied
        // first, since the body shares the reply's lifetime.
        const std::exception_ptr readError = reply ? body->error() : nullptr;
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
        if (readError)
            std::rethrow_exception(readError);
        throw TimeoutException(QStringLiteral("Presigned upload did not finish within %1 s").arg(kPresignedTimeout.count()));
    }
    if (!reply)
        throwTransportFailure(reply);
    // Deletion waits for the event loop, so reply and body can still be read for the rest of this
    // call, which does not suspend again.
    reply->deleteLater();
    // Comes before the status, because the abort after a failed read would otherwise be reported
    // as a cancelled request.
    if (body->error())
        std::rethrow_exception(body->error());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived, so it is a transport failure. With one, say 403,
    // the server did answer and the caller gets ApiException.
    if (!status.isValid())
        throwTransportFailure(reply);
    const int statusCode = status.toInt();
    if (statusCode < 200 || statusCode > 299)
        throw ApiException(QStringLiteral("파일을 올리지 못했어요."), statusCode, QStringLiteral("presigned_put_failed"));
}

// Collects a whole file in memory, up to maxBytes. The limit is tested against the declared
// length, against each arriving piece and against the remainder at the end, because a server may
// declare no length at all.
QCoro::Task<QByteArray> ApiClient::downloadPresigned(QString url, qint64 maxBytes)
{
    _ensureOpen();
    if (maxBytes < 0)
        throw ArgumentException(QStringLiteral("maxBytes"), QStringLiteral("A limit cannot be negative"));
    const QNetworkRequest request = transferRequest(checkedTransferUrl(url, m_allowLoopbackHttpTransfers));
    QPointer<QNetworkReply> reply = m_lanes->send(request, "GET", {}, false);

    auto state = std::make_shared<TransferState>();
    auto context = std::make_unique<QObject>();
    QByteArray bytes;
    bool tooLarge = false;
    // Stops the transfer once the body turns out larger than allowed; what
    // came so far is dropped at once. Not from inside the reply's own signal.
    const auto refuse = [&bytes, &tooLarge, reply] {
        tooLarge = true;
        bytes = QByteArray();
        QMetaObject::invokeMethod(reply, [reply] {
            if (reply && reply->isRunning())
                reply->abort();
        }, Qt::QueuedConnection);
    };
    connect(reply, &QNetworkReply::metaDataChanged, context.get(), [&bytes, &tooLarge, reply, maxBytes, refuse] {
        if (!reply || tooLarge)
            return;
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        bool ok = false;
        const qint64 declared = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
        // Content-Length counts bytes as sent. For an encoded body it says nothing exact about the
        // decoded size, so it is used only for plain ones.
        if (!ok || declared < 0 || !(encoding.isEmpty() || encoding == "identity"))
            return;
        if (declared > maxBytes)
            refuse();
        else
            bytes.reserve(declared);
    });
    // Taken as it arrives, so the network stack does not hold a second copy.
    connect(reply, &QNetworkReply::readyRead, context.get(), [&bytes, &tooLarge, reply, maxBytes, refuse] {
        if (!reply)
            return;
        // Read even after a refusal, so the reply does not pile up data until the queued abort
        // runs.
        const QByteArray piece = reply->readAll();
        if (tooLarge)
            return;
        // The sum is tested before appending: with a limit of 8 and 6 bytes held, a piece of 3 is
        // refused and the buffer never exceeds 8.
        if (bytes.size() + piece.size() > maxBytes)
            refuse();
        else
            bytes += piece;
    });
    connect(reply, &QNetworkReply::finished, context.get(), [state] { finishLater(state); });
    auto timer = m_clock->createTimer();
    armTimeout(*timer, state);
    // Not restarted by arriving data, so slow but steady downloads also end here.
    timer->start(kPresignedTimeout);

    auto transfer = awaitTransfer(state);
    co_await transfer;
    timer->stop();
    context.reset();

    if (state->timedOut) {
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
        throw TimeoutException(QStringLiteral("Presigned download did not finish within %1 s").arg(kPresignedTimeout.count()));
    }
    if (!reply)
        throwTransportFailure(reply);
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throwTransportFailure(reply);
    const int statusCode = status.toInt();
    if (statusCode < 200 || statusCode > 299)
        throw ApiException(QStringLiteral("파일을 받지 못했어요."), statusCode, QStringLiteral("presigned_get_failed"));
    // The 502 is set here and not received: at this point the server has answered with a 2xx
    // status.
    const auto refused = [] {
        return ApiException(QStringLiteral("파일이 너무 커서 받지 못했어요."), 502, QStringLiteral("file_too_large"),
                            std::nullopt, false);
    };
    // Must precede the error check, since refusing aborts the reply and would show up as a
    // cancelled transfer.
    if (tooLarge)
        throw refused();
    // A 2xx whose body broke off is no download.
    if (reply->error() != QNetworkReply::NoError)
        throwTransportFailure(reply);
    // Data may be left that no readyRead handler took; it counts towards the limit like the rest.
    const QByteArray rest = reply->readAll();
    if (bytes.size() + rest.size() > maxBytes)
        throw refused();
    bytes += rest;
    if (isCutShort(*reply, bytes.size()))
        throw HttpTransportException(QNetworkReply::RemoteHostClosedError,
                                     QStringLiteral("The download broke off after %1 bytes").arg(bytes.size()));
    co_return bytes;
}

// Hands a file to the sink piece by piece without holding it whole, and without a size limit. Only
// silence is limited, not the total time. The sink may have received part of the file when the
// call throws, so the caller has to discard what it wrote.
QCoro::Task<> ApiClient::downloadToDevice(QString url, DownloadSink sink, DownloadProgress progress)
{
    _ensureOpen();
    QNetworkRequest request = transferRequest(checkedTransferUrl(url, m_allowLoopbackHttpTransfers));
    // Followed, but never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxDownloadRedirects);
    QPointer<QNetworkReply> reply = m_lanes->send(request, "GET", {}, false);

    auto state = std::make_shared<TransferState>();
    auto context = std::make_unique<QObject>();
    auto timer = m_clock->createTimer();
    armTimeout(*timer, state);
    // The head, and then every piece, must come within the limit of the last sign of life.
    timer->start(downloadWaitLimit);
    // Restarts the full wait; redirects, a new head and arriving data all call it.
    const auto alive = [&timer] { timer->start(downloadWaitLimit); };

    // Counts bytes the sink has accepted, not bytes that arrived.
    qint64 received = 0;
    std::optional<qint64> total;
    bool headChecked = false;
    std::optional<int> refusedStatus;
    std::exception_ptr sinkError;
    const auto stop = [reply] {
        QMetaObject::invokeMethod(reply, [reply] {
            if (reply && reply->isRunning())
                reply->abort();
        }, Qt::QueuedConnection);
    };
    // Whether the body may reach the sink: the final answer's status is 200.
    const auto checkHead = [&] {
        // The verdict is formed once and reused for later pieces.
        if (headChecked)
            return !refusedStatus;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status yet: the head stays unchecked so that a later call can decide.
        if (!status.isValid())
            return false;
        headChecked = true;
        // Stricter than the other transfers: 204 or 206 is refused too, since only 200 stands for
        // the complete file.
        if (status.toInt() != 200) {
            refusedStatus = status.toInt();
            stop();
            return false;
        }
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        bool ok = false;
        const qint64 declared = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
        // In other cases total stays empty, and progress is reported without a known size.
        if (ok && declared > 0 && (encoding.isEmpty() || encoding == "identity"))
            total = declared;
        return true;
    };
    // Moves what the reply holds into the sink. It runs for each readyRead and once more after the
    // end, and does nothing after a sink failure.
    const auto take = [&] {
        if (!reply || sinkError)
            return;
        if (!checkHead()) {
            // The body of a refused answer is emptied out and dropped, so an error page never
            // lands in the file.
            reply->readAll();
            return;
        }
        const QByteArray piece = reply->readAll();
        if (piece.isEmpty())
            return;
        try {
            sink(piece);
            received += piece.size();
            if (progress)
                progress(received, total);
        } catch (...) {
            // Kept for the waiting call instead of being thrown through Qt's signal code. An
            // exception from progress is treated like one from the sink.
            sinkError = std::current_exception();
            stop();
        }
    };
    connect(reply, &QNetworkReply::redirected, context.get(), alive);
    connect(reply, &QNetworkReply::metaDataChanged, context.get(), alive);
    connect(reply, &QNetworkReply::readyRead, context.get(), [&] {
        alive();
        take();
    });
    connect(reply, &QNetworkReply::finished, context.get(), [state] { finishLater(state); });

    auto transfer = awaitTransfer(state);
    co_await transfer;
    timer->stop();

    if (state->timedOut) {
        // Cut before the abort, whose signals would otherwise reach handlers that write to the
        // sink or restart the timer.
        context.reset();
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
        throw TimeoutException(QStringLiteral("The download sent nothing for %1 s").arg(downloadWaitLimit.count()));
    }
    if (!reply)
        throwTransportFailure(reply);
    reply->deleteLater();
    // Checked first, because stopping after a sink failure leaves only a cancelled error on the
    // reply.
    if (sinkError)
        std::rethrow_exception(sinkError);
    // Too many redirects, a redirect off https, a broken connection.
    const QNetworkReply::NetworkError error = reply->error();
    // Runs before the last take(), so a blocked redirect is reported as such and not as a refused
    // 3xx status. A refused status is exempt from the connection test, as the stop it triggered
    // sets an error itself.
    if ((isConnectionFailure(error) && !refusedStatus) || error == QNetworkReply::TooManyRedirectsError
        || error == QNetworkReply::InsecureRedirectError)
        throwTransportFailure(reply);
    // Passes on the remaining bytes. For an empty answer without readyRead this is also the first
    // time the head is checked, so the tests below must come after it.
    take();
    context.reset();
    // Repeated because the last take() can fail in the sink as well.
    if (sinkError)
        std::rethrow_exception(sinkError);
    if (!headChecked)
        throwTransportFailure(reply);
    // Precedes the error test below, so a 404 is reported with its status rather than as a broken
    // download.
    if (refusedStatus)
        throw ApiException(QStringLiteral("파일을 받지 못했어요."), *refusedStatus, QStringLiteral("download_failed"));
    if (reply->error() != QNetworkReply::NoError || isCutShort(*reply, received))
        throw HttpTransportException(reply->error() != QNetworkReply::NoError ? reply->error()
                                                                              : QNetworkReply::RemoteHostClosedError,
                                     QStringLiteral("The download broke off after %1 bytes").arg(received));
}

} // namespace norvash
