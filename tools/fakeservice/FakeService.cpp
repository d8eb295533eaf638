/*
 * Serves scripted HTTP answers on the loopback address, driven by the event loop. Each accepted
 * socket gets a Connection that collects bytes, parses them phase by phase into a request and
 * passes it to dispatch, which records it and runs the matching handler. The answer then goes
 * through admit, which may hold it back, and a delay before it is written whole or in timed
 * pieces. A connection reads its next request only after the current answer is finished, so
 * requests sent ahead wait in its buffer and are answered in order.
 */
#include "fakeservice/FakeService.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace norvash::fake {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // A neutral word for codes not listed, so a test can script any number and still get a
    // complete status line.
    default: return "Status";
    }
}

} // namespace

// Sets no Content-Length; Connection::answer works it out when it writes the head.
FakeResponse FakeResponse::json(int status, const Json &value)
{
    FakeResponse response;
    response.status = status;
    response.body = norvash::json::dump(value);
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return response;
}

FakeResponse FakeResponse::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    FakeResponse response;
    response.status = status;
    response.body = body;
    response.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return response;
}

FakeResponse FakeResponse::empty(int status)
{
    FakeResponse response;
    response.status = status;
    return response;
}

// Appends without replacing: adding "Content-Type" to a json() answer sends that header twice.
// Returns the response itself so that calls can be chained.
FakeResponse &FakeResponse::withHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append(qMakePair(name, value));
    return *this;
}

// One client connection: reads requests one after another (keep-alive) and
// writes each scripted answer with its pauses.
class FakeService::Connection final : public QObject {
public:
    Connection(FakeService *service, QTcpSocket *socket)
        : QObject(service)
        , m_service(service)
        , m_socket(socket)
    {
        // The socket now belongs to this object and is deleted with it; the connection in turn
        // belongs to the service.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &Connection::onDisconnected);
    }

private:
    // A request goes from Head to Body, or through ChunkSize and ChunkData to ChunkTrailer, or
    // straight to Answering when it has no body. finishAnswer leads back to Head.
    enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkTrailer, Answering };

    void onReadyRead()
    {
        m_buffer += m_socket->readAll();
        parse();
    }

    void onDisconnected()
    {
        // Still set here only if the client left while an answer was due. The places where this
        // side closes clear the flag first, so they are not counted.
        if (m_answering) {
            ++m_service->m_abortedByClient;
            Q_EMIT m_service->clientAborted();
        }
        // Deletion waits for the event loop, so timers may still fire until then; they test this
        // flag before touching the socket.
        m_closed = true;
        deleteLater();
    }

    // Loops because one read can hold several phases or requests, and returns as soon as a phase
    // lacks bytes. What is left stays in m_buffer for the next call.
    void parse()
    {
        for (;;) {
            switch (m_phase) {
            case Phase::Head: {
                const qsizetype end = m_buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // With no body to wait for, this already finishes the request. Removing the head
                // afterwards still works, because the answer starts from a timer and cannot
                // re-enter parse before that.
                readHead(m_buffer.left(end));
                m_buffer.remove(0, end + 4);
                break;
            }
            case Phase::Body: {
                // Takes no more than belongs to this request: with 10 bytes due and 25 buffered,
                // 15 stay for the next one. With 4 buffered, 6 remain due and the loop waits.
                const qint64 take = std::min<qint64>(m_remaining, m_buffer.size());
                takeBody(take);
                m_remaining -= take;
                if (m_remaining > 0)
                    return;
                finishRequest();
                break;
            }
            case Phase::ChunkSize: {
                const qsizetype end = m_buffer.indexOf("\r\n");
                if (end < 0)
                    return;
                bool ok = false;
                // The size is hexadecimal, and an extension after ";" is dropped: "1a;x=y" means
                // 26 bytes.
                const QByteArray sizeText = m_buffer.left(end).split(';').first().trimmed();
                m_remaining = sizeText.toLongLong(&ok, 16);
                m_buffer.remove(0, end + 2);
                // Without a valid size the start of the next chunk cannot be found, so the
                // connection is given up.
                if (!ok || m_remaining < 0) {
                    m_socket->abort();
                    return;
                }
                m_phase = m_remaining == 0 ? Phase::ChunkTrailer : Phase::ChunkData;
                break;
            }
            case Phase::ChunkData: {
                const qint64 take = std::min<qint64>(m_remaining, m_buffer.size());
                takeBody(take);
                m_remaining -= take;
                // Waits for the line end as well. If the data is complete but those two bytes are
                // not, the next pass takes 0 bytes and checks again.
                if (m_remaining > 0 || m_buffer.size() < 2)
                    return;
                m_buffer.remove(0, 2); // CRLF after the chunk
                m_phase = Phase::ChunkSize;
                break;
            }
            case Phase::ChunkTrailer: {
                const qsizetype end = m_buffer.indexOf("\r\n");
                if (end < 0)
                    return;
                // An empty line ends the trailer; other lines are trailer fields and are
                // discarded. After a plain "0" size line the empty line follows at once.
                const bool last = end == 0;
                m_buffer.remove(0, end + 2);
                if (last)
                    finishRequest();
                break;
            }
            case Phase::Answering:
                return;
            }
        }
    }

    void takeBody(qint64 count)
    {
        if (m_service->m_keepBodies)
            m_request.body += m_buffer.left(count);
        // Counted even when the bodies are not kept, so the length of an upload can still be
        // checked.
        m_request.bodySize += count;
        m_buffer.remove(0, count);
    }

    void readHead(const QByteArray &head)
    {
        m_request = FakeRequest();
        const QList<QByteArray> lines = head.split('\n');
        // value() gives an empty array for a missing part, so a malformed request line leads to an
        // empty method or target instead of an out-of-range access.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        m_request.method = requestLine.value(0);
        m_request.target = requestLine.value(1);
        const QUrl url(QString::fromUtf8(m_request.target));
        // The decoded path serves the log and requestsTo. dispatch works from the raw target,
        // since decoding loses the difference between "/" and "%2F".
        m_request.path = url.path(QUrl::FullyDecoded);
        m_request.query = QUrlQuery(url.query(QUrl::FullyEncoded));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            m_request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        // Chunked framing takes precedence, so a Content-Length sent beside it is ignored.
        if (m_request.header("transfer-encoding").toLower().contains("chunked")) {
            m_phase = Phase::ChunkSize;
        } else {
            // A missing or unreadable length converts to 0, and the request is then finished
            // without a body.
            m_remaining = m_request.header("content-length").toLongLong();
            m_phase = m_remaining > 0 ? Phase::Body : Phase::Head;
            if (m_remaining <= 0)
                finishRequest();
        }
    }

    // The handler runs at once, and only its answer is held or delayed. Changes it makes are
    // visible to other requests before this client hears of them.
    void finishRequest()
    {
        m_phase = Phase::Answering;
        // Set from here on, so a client that leaves during the hold or the delay counts as aborted
        // too.
        m_answering = true;
        FakeResponse response = m_service->dispatch(m_request);
        m_keepAlive = m_request.header("connection").toLower() != "close";
        // The callback may wait in the service's list longer than this connection lives, so it
        // must notice when the object is gone.
        QPointer<Connection> self(this);
        m_service->admit(this, [self, response] {
            if (!self)
                return;
            // Even a delay of 0 goes through the event loop, which keeps answer from running
            // inside parse.
            QTimer::singleShot(response.delayMs, self, [self, response] {
                if (self && !self->m_closed)
                    self->answer(response);
            });
        });
    }

    void answer(const FakeResponse &response)
    {
        if (response.dropConnection) {
            // Cleared first, because abort() emits disconnected right away and onDisconnected
            // would take this for a client abort.
            m_answering = false;
            m_socket->abort();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        // Three framings follow: pieces under a fixed Content-Length, pieces in chunked coding, or
        // one whole body. For a whole body a larger declared length is sent as it is, a smaller
        // one has no effect.
        const bool streamed = !response.chunks.isEmpty();
        if (streamed && response.streamedLength >= 0)
            head += "Content-Length: " + QByteArray::number(response.streamedLength) + "\r\n";
        else if (streamed)
            head += "Transfer-Encoding: chunked\r\n";
        else
            head += "Content-Length: " + QByteArray::number(std::max<qint64>(response.declaredLength, response.body.size())) + "\r\n";
        if (!m_keepAlive)
            head += "Connection: close\r\n";
        head += "\r\n";
        m_socket->write(head);
        if (!streamed) {
            m_socket->write(response.body);
            // With 100 bytes declared and 40 in the body, the client gets 40 and then the end of
            // the connection, which shows it a broken-off answer.
            if (response.declaredLength > response.body.size()) {
                // Broken off: closed once what was written has gone out.
                m_answering = false;
                m_socket->disconnectFromHost();
                return;
            }
            finishAnswer();
            return;
        }
        writeChunk(response, 0);
    }

    // Sends one piece per timer and calls itself for the next. Each callback holds its own copy of
    // the response, since the caller's is gone by the time it runs.
    void writeChunk(const FakeResponse &response, qsizetype index)
    {
        if (m_closed)
            return;
        // After the last piece the answer stays open for holdOpenMs, and then either breaks off or
        // ends properly.
        if (index >= response.chunks.size()) {
            QPointer<Connection> self(this);
            QTimer::singleShot(response.holdOpenMs, this, [self, response] {
                if (!self || self->m_closed)
                    return;
                if (response.dropAfterChunks) {
                    // Close after what was written has gone out; a reset could
                    // make the client discard the pieces it has not read yet.
                    self->m_answering = false;
                    self->m_socket->disconnectFromHost();
                    return;
                }
                // The zero-size chunk ends a chunked body; with a fixed length the byte count does
                // that.
                if (response.streamedLength < 0)
                    self->m_socket->write("0\r\n\r\n");
                self->finishAnswer();
            });
            return;
        }
        const FakeChunk &chunk = response.chunks[index];
        QPointer<Connection> self(this);
        QTimer::singleShot(chunk.delayMs, this, [self, response, index] {
            if (!self || self->m_closed)
                return;
            const QByteArray &data = response.chunks[index].data;
            // An empty piece is not written, since in chunked coding it would read as the end of
            // the body. Its delay still passes, so it can serve as a pause.
            if (!data.isEmpty() && response.streamedLength >= 0) {
                self->m_socket->write(data);
                self->m_socket->flush();
            } else if (!data.isEmpty()) {
                // The size goes out in hexadecimal: 26 bytes are announced as "1a". Flushing sends
                // each piece now rather than together with later ones.
                self->m_socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
                self->m_socket->flush();
            }
            self->writeChunk(response, index + 1);
        });
    }

    void finishAnswer()
    {
        m_answering = false;
        m_socket->flush();
        if (!m_keepAlive) {
            m_socket->disconnectFromHost();
            return;
        }
        m_phase = Phase::Head;
        // Bytes already read cause no further readyRead, so a request that arrived during the
        // answer has to be parsed from here.
        if (!m_buffer.isEmpty())
            parse();
    }

    FakeService *m_service;
    QTcpSocket *m_socket;
    QByteArray m_buffer;
    FakeRequest m_request;
    Phase m_phase = Phase::Head;
    // Bytes still due of the body or, with chunked coding, of the current chunk.
    qint64 m_remaining = 0;
    bool m_answering = false;
    bool m_keepAlive = true;
    bool m_closed = false;
};

FakeService::FakeService(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeService::onNewConnection);
}

FakeService::~FakeService() = default;

// Port 0 lets the system choose a free one, which port() and baseUrl() then report.
bool FakeService::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

quint16 FakeService::port() const
{
    return m_server.serverPort();
}

QString FakeService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// Routes are compared by the text of their pattern, so "/a/{id}" and "/a/{x}" count as different
// ones. dispatch takes the first that fits, and a replaced route moves to the end of the list.
void FakeService::on(const QByteArray &method, const QString &route, FakeHandler handler)
{
    // A later script for the same route replaces the earlier one.
    const QStringList segments = route.split(QLatin1Char('/'));
    m_routes.removeIf([&](const Route &r) { return r.method == method && r.segments == segments; });
    m_routes.append({method, segments, std::move(handler)});
}

// Expects the pattern as it was registered, not a concrete path, and gives an empty function when
// there is none. A test can use it to wrap an existing handler.
FakeHandler FakeService::handler(const QByteArray &method, const QString &route) const
{
    const QStringList segments = route.split(QLatin1Char('/'));
    for (const Route &r : m_routes) {
        if (r.method == method && r.segments == segments)
            return r.handler;
    }
    return {};
}

void FakeService::onJson(const QByteArray &method, const QString &route, int status, const Json &body)
{
    on(method, route, [status, body](const FakeRequest &) { return FakeResponse::json(status, body); });
}

// Works once: with 2, the first answer waits, the second releases both, and a third starts without
// waiting.
void FakeService::holdAnswersUntilWaiting(int count)
{
    m_holdUntil = count;
}

void FakeService::admit(QObject *context, std::function<void()> startAnswer)
{
    if (m_holdUntil <= 0) {
        startAnswer();
        return;
    }
    // The context is watched through a QPointer, so an answer whose connection has gone is skipped
    // on release; it still counts towards the number waited for.
    m_held.append(qMakePair(QPointer<QObject>(context), std::move(startAnswer)));
    if (m_held.size() < m_holdUntil)
        return;
    m_holdUntil = 0;
    // The list is emptied before the callbacks start, so nothing they trigger can alter the one
    // being walked.
    const auto released = std::exchange(m_held, {});
    for (const auto &[alive, start] : released)
        if (alive)
            start();
}

void FakeService::clearRoutes()
{
    m_routes.clear();
}

// Compares with the decoded path without its query, and includes requests that no route matched.
QList<FakeRequest> FakeService::requestsTo(const QString &path) const
{
    QList<FakeRequest> matching;
    for (const auto &request : m_requests)
        if (request.path == path)
            matching.append(request);
    return matching;
}

void FakeService::onNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket *socket = m_server.nextPendingConnection())
        new Connection(this, socket);
}

FakeResponse FakeService::dispatch(FakeRequest &request)
{
    // Split the path as sent, so that an encoded "/" stays inside its segment.
    const QByteArray rawPath = request.target.split('?').first();
    // "/sessions/a%2Fb/status" gives "", "sessions", "a/b" and "status", so an id with a slash
    // still fits a single placeholder. Patterns start with the same empty segment.
    QStringList segments;
    for (const QByteArray &segment : rawPath.split('/'))
        segments.append(QUrl::fromPercentEncoding(segment));
    for (const Route &route : m_routes) {
        // Placeholders stand for exactly one segment, so a different number of segments rules a
        // route out.
        if (route.method != request.method || route.segments.size() != segments.size())
            continue;
        QHash<QString, QString> params;
        bool matches = true;
        for (qsizetype i = 0; i < segments.size() && matches; ++i) {
            const QString &pattern = route.segments[i];
            if (pattern.startsWith(QLatin1Char('{')) && pattern.endsWith(QLatin1Char('}')))
                params.insert(pattern.mid(1, pattern.size() - 2), segments[i]);
            else
                matches = pattern == segments[i];
        }
        if (!matches)
            continue;
        request.params = params;
        // Recorded before the handler runs, with its params filled in, so the handler already
        // finds its own request in the log.
        m_requests.append(request);
        Q_EMIT requestReceived(QString::fromUtf8(request.method), request.path);
        return route.handler(request);
    }
    // Requests without a route are logged and signalled too, which lets a test notice calls it did
    // not expect.
    m_requests.append(request);
    Q_EMIT requestReceived(QString::fromUtf8(request.method), request.path);
    return FakeResponse::json(404, Json{{"detail", "Not Found"}});
}

} // namespace norvash::fake
