#pragma once

#include "core/Json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>

namespace norvash::fake {

// One request as the service received it.
struct FakeRequest {
    QByteArray method;
    QByteArray target;             // path and query exactly as sent
    QString path;                  // decoded path without the query
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;               // empty when bodies are not kept
    qint64 bodySize = 0;           // bytes of the body as received
    QHash<QString, QString> params; // values of "{name}" segments of the route

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
    Json json() const { return json::parse(body); }
};

// A piece of a streamed answer, written after a pause.
struct FakeChunk {
    int delayMs = 0;
    QByteArray data;
};

// How the service answers one request.
struct FakeResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;              // wait before anything is written
    bool dropConnection = false;  // close without answering
    // When larger than `body`: the length announced, after which the body
    // breaks off and the connection closes.
    qint64 declaredLength = -1;
    // When set, the answer uses chunked transfer and writes these pieces one by
    // one; `body` is ignored.
    QList<FakeChunk> chunks;
    bool dropAfterChunks = false; // close after the pieces without ending the stream
    int holdOpenMs = 0;           // keep the stream open this long after the pieces
    // With `chunks`: the pieces are written as they are, without chunked
    // transfer, after "Content-Length" with this value.
    qint64 streamedLength = -1;

    static FakeResponse json(int status, const Json &value);
    static FakeResponse text(int status, const QByteArray &body, const QByteArray &contentType = "text/plain; charset=utf-8");
    static FakeResponse empty(int status = 204);
    FakeResponse &withHeader(const QByteArray &name, const QByteArray &value);
};

using FakeHandler = std::function<FakeResponse(const FakeRequest &)>;

// A small HTTP/1.1 service on 127.0.0.1 that a test scripts per route.
// Routes match the method and the path; a segment "{name}" matches any one
// segment and is passed in FakeRequest::params. Unscripted requests get 404.
class FakeService final : public QObject {
    Q_OBJECT

public:
    explicit FakeService(QObject *parent = nullptr);
    ~FakeService() override;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString baseUrl() const;

    void on(const QByteArray &method, const QString &route, FakeHandler handler);
    void onJson(const QByteArray &method, const QString &route, int status, const Json &body);
    // The handler scripted for exactly that route, empty when there is none:
    // a test wraps it to change what a stateful route answers.
    FakeHandler handler(const QByteArray &method, const QString &route) const;
    void clearRoutes();

    const QList<FakeRequest> &requests() const { return m_requests; }
    QList<FakeRequest> requestsTo(const QString &path) const;
    void clearRequests() { m_requests.clear(); }
    // Connections the client closed before the answer was complete.
    int abortedByClient() const { return m_abortedByClient; }

    // Holds every answer (its delay not yet started) until `count` requests
    // wait at the same time, then lets them all go. A client that sends them
    // one after another never gets there.
    void holdAnswersUntilWaiting(int count);

    // Whether request bodies are kept in FakeRequest::body (by default) or
    // only counted, so that a very large upload costs no memory here.
    void setKeepBodies(bool keep) { m_keepBodies = keep; }

Q_SIGNALS:
    void requestReceived(const QString &method, const QString &path);
    void clientAborted();

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        FakeHandler handler;
    };
    class Connection;

    void onNewConnection();
    FakeResponse dispatch(FakeRequest &request);

    QTcpServer m_server;
    QList<Route> m_routes;
    void admit(QObject *context, std::function<void()> startAnswer);

    QList<FakeRequest> m_requests;
    int m_abortedByClient = 0;
    int m_holdUntil = 0;
    bool m_keepBodies = true;
    QList<QPair<QPointer<QObject>, std::function<void()>>> m_held;
};

} // namespace norvash::fake
