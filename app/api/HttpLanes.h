#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>

#include <memory>
#include <vector>

class QIODevice;
class QNetworkAccessManager;

namespace norvash {

// Whether a finished reply that carries an HTTP status failed on the way
// (connection refused, reset or closed mid-body, time-out, a broken protocol)
// rather than by the status the service sent. Qt turns many statuses into
// errors of its own (407 even into a proxy error); those answers arrived whole.
bool isConnectionFailure(QNetworkReply::NetworkError error);

// The client's network access to the service, owned by ApiClient alone.
//
// One QNetworkAccessManager opens at most six HTTP/1.1 connections per host
// (Qt 6.4 has no setting for it) and queues every further request behind
// them. So that any number of calls can be in flight without waiting for one
// another, the requests are spread over lanes: each lane is one manager with
// its own connections, and a lane is added when every lane is full. A lane
// whose answers came over HTTP/2 multiplexes its calls on one connection and
// takes far more of them.
class HttpLanes final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpLanes)

public:
    explicit HttpLanes(QObject *parent = nullptr);
    ~HttpLanes() override;

    // Starts a request on a lane with room. An empty verb body is sent as
    // no body.
    QNetworkReply *send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body, bool hasBody);
    // Starts a request whose body is read from `body` while it is sent; the
    // device must outlive the reply.
    QNetworkReply *sendStreamed(const QNetworkRequest &request, const QByteArray &verb, QIODevice *body);

    // Aborts every request in flight and drops the idle connections.
    void close();

    int laneCount() const { return int(m_lanes.size()); }
    int inFlight() const { return int(m_replies.size()); }

private:
    struct Lane {
        QNetworkAccessManager *manager = nullptr;
        int inFlight = 0;
        bool multiplexed = false;
    };

    Lane &pickLane();
    void track(Lane &lane, QNetworkReply *reply);

    std::vector<std::unique_ptr<Lane>> m_lanes;
    QSet<QNetworkReply *> m_replies;
};

} // namespace norvash
