#include "api/HttpLanes.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace norvash {

namespace {

// Qt's fixed number of HTTP/1.1 connections per host and manager.
constexpr int kHttp1Capacity = 6;
// Streams one HTTP/2 connection carries at once by Qt's default.
constexpr int kHttp2Capacity = 100;
// Bounds the connections a burst of calls can open; past it, calls queue
// inside the least busy lane.
constexpr std::size_t kMaxLanes = 32;

} // namespace

bool isConnectionFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError:
    // 407 from the service itself, and 400.
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return false;
    // The request could not be sent again when the server asked for it.
    case QNetworkReply::ContentReSendError:
        return true;
    default:
        break;
    }
    // Errors Qt makes of 4xx and 5xx statuses.
    if (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        return false;
    if (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError)
        return false;
    return true;
}

HttpLanes::HttpLanes(QObject *parent)
    : QObject(parent)
{
}

HttpLanes::~HttpLanes()
{
    close();
}

HttpLanes::Lane &HttpLanes::pickLane()
{
    Lane *leastBusy = nullptr;
    for (const auto &lane : m_lanes) {
        const int capacity = lane->multiplexed ? kHttp2Capacity : kHttp1Capacity;
        if (lane->inFlight < capacity)
            return *lane;
        if (!leastBusy || lane->inFlight < leastBusy->inFlight)
            leastBusy = lane.get();
    }
    if (leastBusy && m_lanes.size() >= kMaxLanes)
        return *leastBusy;
    auto lane = std::make_unique<Lane>();
    lane->manager = new QNetworkAccessManager(this);
    m_lanes.push_back(std::move(lane));
    return *m_lanes.back();
}

QNetworkReply *HttpLanes::send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body,
                               bool hasBody)
{
    Lane &lane = pickLane();
    QNetworkReply *reply = nullptr;
    if (verb == "GET")
        reply = lane.manager->get(request);
    else if (hasBody)
        reply = lane.manager->sendCustomRequest(request, verb, body);
    else
        reply = lane.manager->sendCustomRequest(request, verb);
    track(lane, reply);
    return reply;
}

QNetworkReply *HttpLanes::sendStreamed(const QNetworkRequest &request, const QByteArray &verb, QIODevice *body)
{
    Lane &lane = pickLane();
    QNetworkReply *reply = lane.manager->sendCustomRequest(request, verb, body);
    track(lane, reply);
    return reply;
}

void HttpLanes::track(Lane &lane, QNetworkReply *reply)
{
    ++lane.inFlight;
    m_replies.insert(reply);
    Lane *lanePtr = &lane;
    connect(reply, &QNetworkReply::finished, this, [this, lanePtr, reply] {
        if (!m_replies.remove(reply))
            return;
        --lanePtr->inFlight;
        if (reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool())
            lanePtr->multiplexed = true;
    });
}

void HttpLanes::close()
{
    // Aborting finishes each reply at once; its waiting call fails then.
    const QSet<QNetworkReply *> replies = m_replies;
    for (QNetworkReply *reply : replies)
        if (m_replies.contains(reply))
            reply->abort();
    for (const auto &lane : m_lanes)
        lane->manager->clearConnectionCache();
}

} // namespace norvash
