/*
 * Runs the fake HTTP service on a local port and talks to it with real clients, mostly
 * QNetworkAccessManager and once a bare socket. Each test listens first, scripts its routes, sends
 * requests and then waits with the event loop running until the answer or the recorded effect is
 * there. Checks look at both ends: what the client received and what the service noted about
 * requests and aborts.
 */
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::fake;

namespace {

// Returns before any answer has arrived, so callers wait for the reply and release it with
// deleteLater.
QNetworkReply *get(QNetworkAccessManager &nam, const FakeService &service, const QString &path)
{
    return nam.get(QNetworkRequest(QUrl(service.baseUrl() + path)));
}

} // namespace

TEST(FakeService, AnswersScriptedRoutesWithParamsAndRecordsRequests)
{
    FakeService service;
    ASSERT_TRUE(service.listen());
    service.on("POST", QStringLiteral("/records/{id}/notes"), [](const FakeRequest &request) {
        return FakeResponse::json(201, Json{{"id", request.params.value(QStringLiteral("id")).toStdString()},
                                           {"echo", request.json()}});
    });
    QNetworkAccessManager nam;
    // The escaped slash must not split the segment: {id} matches "a%2Fb" as one piece and its
    // handler sees "a/b", while the recorded target keeps the escape and the query as sent.
    QNetworkRequest request(QUrl(service.baseUrl() + QStringLiteral("/records/a%2Fb/notes?x=1")));
    request.setRawHeader("X-Test", "yes");
    QNetworkReply *reply = nam.post(request, QByteArray(R"({"n":1})"));
    ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    EXPECT_EQ(json::parse(reply->readAll()), (Json{{"id", "a/b"}, {"echo", {{"n", 1}}}}));
    ASSERT_EQ(service.requests().size(), 1);
    // Sent as X-Test and looked up in lower case, since HTTP header names ignore case.
    EXPECT_EQ(service.requests()[0].header("x-test"), QByteArray("yes"));
    EXPECT_EQ(service.requests()[0].target, QByteArray("/records/a%2Fb/notes?x=1"));
    reply->deleteLater();

    QNetworkReply *missing = get(nam, service, QStringLiteral("/nowhere"));
    ASSERT_TRUE(test::waitUntil([&] { return missing->isFinished(); }));
    // A path without a route is answered with 404, so a mistyped path in a test ends at once and
    // does not hang.
    EXPECT_EQ(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    missing->deleteLater();
}

TEST(FakeService, StreamsChunksThatArriveAsSeparateReads)
{
    FakeService service;
    ASSERT_TRUE(service.listen());
    service.on("GET", QStringLiteral("/stream"), [](const FakeRequest &) {
        FakeResponse response;
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
        // The pauses keep the chunks apart on the wire. Without them several could reach the
        // client in one read and the list below would have fewer than three entries.
        response.chunks = {{0, "data: one\n\n"}, {80, "data: two\n\n"}, {80, "data: three\n\n"}};
        return response;
    });
    QNetworkAccessManager nam;
    QNetworkReply *reply = get(nam, service, QStringLiteral("/stream"));
    QList<QByteArray> reads;
    // Emptying the reply at every signal makes one list entry per arrival, which is what the
    // comparison counts on.
    QObject::connect(reply, &QIODevice::readyRead, [&] { reads.append(reply->readAll()); });
    ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reads, (QList<QByteArray>{"data: one\n\n", "data: two\n\n", "data: three\n\n"}));
    reply->deleteLater();
}

TEST(FakeService, DropsConnectionsAndSeesClientAborts)
{
    FakeService service;
    ASSERT_TRUE(service.listen());
    service.on("GET", QStringLiteral("/drop"), [](const FakeRequest &) {
        FakeResponse response;
        response.dropConnection = true;
        return response;
    });
    service.on("GET", QStringLiteral("/slow"), [](const FakeRequest &) {
        FakeResponse response;
        // The second chunk is so late that the response is still open when the client aborts.
        response.chunks = {{0, "data: first\n\n"}, {5000, "data: late\n\n"}};
        return response;
    });
    QNetworkAccessManager nam;
    QNetworkReply *dropped = get(nam, service, QStringLiteral("/drop"));
    ASSERT_TRUE(test::waitUntil([&] { return dropped->isFinished(); }));
    // A reply also counts as finished when it failed, so the error has to be checked separately.
    EXPECT_NE(dropped->error(), QNetworkReply::NoError);
    dropped->deleteLater();

    QNetworkReply *slow = get(nam, service, QStringLiteral("/slow"));
    // Once the first bytes are here, the service is certainly in the middle of its answer, and the
    // abort cannot come before the request was handled.
    ASSERT_TRUE(test::waitUntil([&] { return slow->bytesAvailable() > 0; }));
    slow->abort();
    // The service learns of the abort only through the event loop. The count of 1 also shows that
    // the connection it dropped itself is not counted.
    EXPECT_TRUE(test::waitUntil([&] { return service.abortedByClient() == 1; }));
    slow->deleteLater();
}

TEST(FakeService, ReadsChunkedRequestBodiesAndKeepsConnectionsAlive)
{
    FakeService service;
    ASSERT_TRUE(service.listen());
    service.on("PUT", QStringLiteral("/upload"), [](const FakeRequest &request) {
        return FakeResponse::text(200, QByteArray::number(request.body.size()));
    });
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, service.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Both requests go out in one write on one connection. The first body is 3 + 2 = 5 bytes and
    // ends at the zero chunk; the parser must stop exactly there, because the next request follows
    // directly, with 4 bytes by Content-Length.
    socket.write("PUT /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
                 "PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nwxyz");
    QByteArray received;
    ASSERT_TRUE(test::waitUntil([&] {
        // Answers may come in pieces, so they are collected over all polls before counting.
        received += socket.readAll();
        return received.count("HTTP/1.1 200") == 2;
    }));
    EXPECT_TRUE(received.contains("\r\n\r\n5"));
    // The handler replies with the body size, so 5 and then 4 at the very end prove both framings
    // and the order of the answers.
    EXPECT_TRUE(received.endsWith("\r\n\r\n4"));
}
