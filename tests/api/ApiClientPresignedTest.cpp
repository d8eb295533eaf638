/*
 * Runs the client's presigned uploads and downloads against a fake service that plays the storage.
 * A test sets the answer for the bucket route, runs the client's task to its end, and then checks
 * the requests the service recorded or the exception that came out. The fixture gives the client a
 * session and counts calls of its failure hook, so the tests can show that the token stays out of
 * these requests and that their failures are not reported through the hook. Length checks, size
 * limits, address rules and time-outs are covered with fixed sizes and a virtual clock.
 */
#include "api/ApiClientTesting.h"
#include "api/EndpointFixture.h"

#include "core/Clock.h"

#include <QTemporaryDir>

using namespace norvash;
using namespace norvash::fake;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

// Hands out `chunks` one by one, then fails with a reading error when
// `failAfter` is set.
UploadSource chunked(QList<QByteArray> chunks, bool failAfter = false)
{
    // The list sits behind a shared pointer so that the lambda can take chunks out although its
    // captures are const, and so that copies of the lambda go on from the same position.
    auto pending = std::make_shared<QList<QByteArray>>(std::move(chunks));
    return UploadSource([pending, failAfter]() -> QByteArray {
        if (!pending->isEmpty())
            return pending->takeFirst();
        if (failAfter)
            throw UploadReadException(QStringLiteral("disk went away"));
        // An empty array marks the end of the data, so an empty chunk in the list would end the
        // upload early.
        return {};
    });
}

class PresignedTransferTest : public EndpointFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the lines below already use the client and the
        // service.
        EndpointFixture::SetUp();
        // Holding a session proves the token stays away from storage.
        ApiClientTesting::adoptSession(*client, QStringLiteral("access-secret"), QStringLiteral("refresh-secret"));
        // Counts failures passed to the hook. Tests that expect zero at the end prove that a
        // failed transfer is left to the caller alone.
        client->onRequestFailure = [this](const QString &, const QString &, std::exception_ptr) { ++reported; };
        // Default answer for uploads. A test that needs another one registers the same method and
        // pattern again, which takes the place of this handler.
        service.on("PUT", QStringLiteral("/bucket/{key}"), [](const FakeRequest &) { return FakeResponse::empty(200); });
    }

    QString storageUrl(const QString &key = QStringLiteral("obj")) const
    {
        // The signature holds an escaped slash on purpose. A client that decoded and rebuilt the
        // address would send "abc/" instead of "abc%2F", and the comparison of the request target
        // would notice.
        return service.baseUrl() + QStringLiteral("/bucket/") + key + QStringLiteral("?X-Amz-Signature=abc%2F");
    }

    int reported = 0;
};

} // namespace

// Sends the same body under four header settings. With providedOnly set, the content-type argument
// is ignored, so a type is sent only if the given headers name one; otherwise the argument fills
// in when no given header does, whatever the spelling of its name.
TEST_F(PresignedTransferTest, PutSendsTheStreamWithTheRightHeaders)
{
    struct Case {
        const char *name;
        QMap<QString, QString> headers;
        bool providedOnly;
        QByteArray contentType; // empty: none sent
    };
    const QList<Case> cases{
        {"provided headers only, none names a type", {{QStringLiteral("x-amz-acl"), QStringLiteral("private")}}, true, {}},
        {"provided headers only, with a type", {{QStringLiteral("Content-Type"), QStringLiteral("image/png")}}, true, "image/png"},
        {"the content-type argument", {}, false, "audio/mp4"},
        {"a given header wins over the argument", {{QStringLiteral("content-type"), QStringLiteral("audio/x-m4a")}}, false,
         "audio/x-m4a"},
    };
    // The sizes add up to 75,007 bytes: 70,000, six for the two Korean syllables in UTF-8, one NUL
    // and 5,000. The NUL chunk is not empty, so it must neither end the stream nor cut the body
    // short.
    const QList<QByteArray> chunks{QByteArray(70'000, 'a'), QByteArray("짧은"), QByteArray(1, '\0'), QByteArray(5'000, 'z')};
    const QByteArray whole = chunks.join();
    for (const Case &c : cases) {
        service.clearRequests();
        runCoro(client->putPresigned(chunked(chunks), whole.size(), QStringLiteral("audio/mp4"), c.headers, storageUrl(),
                                     c.providedOnly));
        ASSERT_EQ(service.requests().size(), 1) << c.name;
        const FakeRequest request = service.requests().first();
        EXPECT_EQ(request.method, "PUT") << c.name;
        EXPECT_EQ(request.target, "/bucket/obj?X-Amz-Signature=abc%2F") << c.name;
        EXPECT_EQ(request.header("content-type"), c.contentType) << c.name;
        EXPECT_EQ(request.hasHeader("content-type"), !c.contentType.isEmpty()) << c.name;
        // The declared length has to go out as a header, since the source itself only hands out
        // chunks and cannot tell its size in advance.
        EXPECT_EQ(request.header("content-length"), QByteArray::number(whole.size())) << c.name;
        EXPECT_EQ(request.body, whole) << c.name;
        for (const auto &[name, value] : c.headers.asKeyValueRange())
            EXPECT_EQ(request.header(name.toUtf8()), value.toUtf8()) << c.name;
        // The fixture's client holds a session, so a missing header here means the client left the
        // token out, not that it had none.
        EXPECT_FALSE(request.hasHeader("authorization")) << c.name;
        EXPECT_FALSE(request.hasHeader("x-request-id")) << c.name;
    }
}

TEST_F(PresignedTransferTest, PutStreamsAFileFromDisk)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.m4a"));
    QByteArray content;
    // 251 does not divide 4096, so each block of 4096 bytes starts 80 values further on (4096 = 16
    // * 251 + 80). A block that is lost, repeated or out of place therefore changes the content.
    for (int i = 0; i < 300'000; ++i)
        content.append(char(i % 251));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing writes out what QFile still buffers; without it the upload could find a shorter file
    // than content.size() declares.
    file.close();

    runCoro(client->putPresigned(UploadSource::fromFile(path, 4096), content.size(), QStringLiteral("audio/mp4"), {},
                                 storageUrl()));
    ASSERT_EQ(service.requests().size(), 1);
    EXPECT_EQ(service.requests().first().body, content);

    // A file that is gone gives its reading error, and storage gets nothing whole.
    service.clearRequests();
    const auto missing = failureOf(client->putPresigned(UploadSource::fromFile(dir.filePath(QStringLiteral("gone"))), 10,
                                                        QStringLiteral("audio/mp4"), {}, storageUrl()));
    EXPECT_TRUE(errorAs<UploadReadException>(missing).has_value());
    EXPECT_TRUE(service.requests().isEmpty());
}

// Covers a source that throws and sources that give fewer or more bytes than declared. In each
// case the caller gets an UploadReadException, and the service must not have recorded a request,
// although the first chunks were readable.
TEST_F(PresignedTransferTest, ASourceThatFailsOrDisagreesWithTheLengthStopsTheUpload)
{
    struct Case {
        const char *name;
        QList<QByteArray> chunks;
        bool failAfter;
        qint64 length;
        QString message; // part of the error text
    };
    const QByteArray block(64 * 1024, 'x');
    // With blocks of 65,536 bytes, the third case declares 65,546, so the second block crosses the
    // limit after 10 bytes. The last case declares exactly one block, so the surplus shows only if
    // the client asks the source again once the declared length is reached.
    const QList<Case> cases{
        {"unreadable after two chunks", {block, block}, true, 10 * block.size(), QStringLiteral("disk went away")},
        {"shorter than declared", {block, block}, false, 3 * block.size(), QStringLiteral("ended after")},
        {"longer than declared", {block, block}, false, block.size() + 10, QStringLiteral("longer than")},
        {"longer by a later chunk", {block, block}, false, block.size(), QStringLiteral("longer than")},
    };
    for (const Case &c : cases) {
        service.clearRequests();
        const auto error = errorAs<UploadReadException>(failureOf(client->putPresigned(
            chunked(c.chunks, c.failAfter), c.length, QStringLiteral("audio/mp4"), {}, storageUrl())));
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_TRUE(error->message().contains(c.message)) << c.name << ": " << error->message().toStdString();
        EXPECT_TRUE(service.requests().isEmpty()) << c.name;
    }
    EXPECT_EQ(reported, 0);
}

// Refusals by storage become ApiException with the HTTP status kept. The code and the message are
// the client's own, one pair for each direction; the code inside the XML body does not come
// through as code().
TEST_F(PresignedTransferTest, StorageRefusalsGiveTheirCodes)
{
    service.on("PUT", QStringLiteral("/bucket/{key}"), [](const FakeRequest &) {
        return FakeResponse::text(403, "<Error><Code>AccessDenied</Code></Error>", "application/xml");
    });
    service.on("GET", QStringLiteral("/bucket/{key}"), [](const FakeRequest &) {
        return FakeResponse::text(404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml");
    });

    const auto put = errorAs<ApiException>(failureOf(client->putPresigned(
        UploadSource::fromBytes("abc"), 3, QStringLiteral("text/plain"), {}, storageUrl())));
    ASSERT_TRUE(put.has_value());
    EXPECT_EQ(put->statusCode(), 403);
    EXPECT_EQ(put->code(), QStringLiteral("presigned_put_failed"));
    EXPECT_EQ(put->message(), QStringLiteral("파일을 올리지 못했어요."));
    // The request carried no request id and the XML answer names none, so there is nothing to give
    // to the caller.
    EXPECT_FALSE(put->requestId().has_value());

    const auto get = errorAs<ApiException>(failureOf(client->downloadPresigned(storageUrl())));
    ASSERT_TRUE(get.has_value());
    EXPECT_EQ(get->statusCode(), 404);
    EXPECT_EQ(get->code(), QStringLiteral("presigned_get_failed"));
    EXPECT_EQ(get->message(), QStringLiteral("파일을 받지 못했어요."));
    EXPECT_EQ(reported, 0);
}

TEST_F(PresignedTransferTest, DownloadGivesTheBytesWithoutServiceHeaders)
{
    const QByteArray content = QByteArray(200'000, 'q') + "끝";
    service.on("GET", QStringLiteral("/bucket/{key}"), [content](const FakeRequest &) {
        FakeResponse response;
        // The 200,003 bytes come in two pieces, 1,000 and then 199,003, so the client has to join
        // them. The Korean syllable at the end takes three bytes and shows that the tail arrives
        // intact.
        response.chunks = {{0, content.left(1000)}, {20, content.mid(1000)}};
        return response;
    });
    EXPECT_EQ(runCoro(client->downloadPresigned(storageUrl())), content);
    const FakeRequest request = service.requests().last();
    EXPECT_FALSE(request.hasHeader("authorization"));
    EXPECT_FALSE(request.hasHeader("x-request-id"));

    // A body that breaks off before its announced length is no download,
    // also when the close reaches the client together with the last bytes
    // (which Qt itself takes for a normal end).
    service.on("GET", QStringLiteral("/bucket/{key}"), [content](const FakeRequest &) {
        FakeResponse response = FakeResponse::text(200, content.left(1000), "application/octet-stream");
        // Announces 200,003 bytes while the body holds 1,000, so the client can find the break
        // only by comparing the two numbers.
        response.declaredLength = content.size();
        return response;
    });
    const auto broken = failureOf(client->downloadPresigned(storageUrl()));
    EXPECT_TRUE(errorAs<HttpTransportException>(broken).has_value()) << describeException(broken).toStdString();
    // The transport error must come out as it is, not wrapped in the exception type for network
    // trouble.
    EXPECT_FALSE(errorAs<ApiNetworkException>(broken).has_value());
}

TEST_F(PresignedTransferTest, ADownloadOverItsLimitStopsAndKeepsNothing)
{
    constexpr qint64 limit = 1024 * 1024;
    const QByteArray whole(limit, 'p');
    // 2 MiB without an announced length, so only counting can stop it.
    FakeResponse unannounced;
    // Sixteen pieces of 64 KiB make exactly the limit of 1,048,576 bytes, so the seventeenth is
    // the first to go over it, with fifteen more still to come.
    for (int i = 0; i < 32; ++i)
        unannounced.chunks.append({2, QByteArray(64 * 1024, 'c')});
    struct Case {
        const char *name;
        FakeResponse answer;
        bool refused;
    };
    const QList<Case> cases{
        {"announced one byte over", FakeResponse::text(200, whole + "x", "application/octet-stream"), true},
        {"unannounced and twice the limit", unannounced, true},
        {"exactly the limit", FakeResponse::text(200, whole, "application/octet-stream"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The handler stays registered after this pass of the loop, so it gets its own copy of the
        // answer.
        const FakeResponse answer = c.answer;
        service.on("GET", QStringLiteral("/bucket/{key}"), [answer](const FakeRequest &) { return answer; });
        // The counter keeps running over the cases, so the check below compares against its value
        // before this download.
        const int aborted = service.abortedByClient();
        QByteArray bytes;
        std::exception_ptr error;
        // Errors are caught by hand because one of the cases is meant to succeed and its bytes are
        // needed as well.
        try {
            bytes = runCoro(client->downloadPresigned(storageUrl(), limit));
        } catch (...) {
            error = std::current_exception();
        }
        if (!c.refused) {
            EXPECT_FALSE(error) << describeException(error).toStdString();
            EXPECT_EQ(bytes, whole);
            continue;
        }
        const auto refusal = errorAs<ApiException>(error);
        ASSERT_TRUE(refusal.has_value()) << describeException(error).toStdString();
        EXPECT_EQ(refusal->code(), QStringLiteral("file_too_large"));
        EXPECT_EQ(refusal->message(), QStringLiteral("파일이 너무 커서 받지 못했어요."));
        // Asking again would bring the same oversized file, so the error must not invite a retry.
        EXPECT_EQ(refusal->retryable(), false);
        // The client hung up instead of reading the rest of what was still coming.
        if (!answer.chunks.isEmpty())
            EXPECT_TRUE(test::waitUntil([&] { return service.abortedByClient() > aborted; }));
    }
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(ApiClient::defaultDownloadLimitBytes, 512LL * 1024 * 1024);
}

TEST_F(PresignedTransferTest, OnlyHttpsAddressesUnlessLoopbackHttpIsAllowedForTests)
{
    // These settings leave out the permission for loopback http that the fixture's client has, so
    // even storageUrl() is refused here.
    ApiClientSettings settings; // as the program makes it
    settings.baseUrl = service.baseUrl();
    ApiClient release(std::nullopt, settings);
    const QList<QString> refused{
        storageUrl(),
        QStringLiteral("http://storage.example/bucket/obj"),
        QStringLiteral("ftp://storage.example/obj"),
        QStringLiteral("https:///no-host"),
        QStringLiteral("file:///etc/passwd"),
        QStringLiteral("not a url"),
    };
    for (const QString &url : refused) {
        EXPECT_TRUE(errorAs<ArgumentException>(failureOf(release.putPresigned(
                        UploadSource::fromBytes("a"), 1, QStringLiteral("text/plain"), {}, url))).has_value())
            << url.toStdString();
        EXPECT_TRUE(errorAs<ArgumentException>(failureOf(release.downloadPresigned(url))).has_value())
            << url.toStdString();
    }
    // Even the test setting allows http only on a loopback address.
    EXPECT_TRUE(errorAs<ArgumentException>(failureOf(client->downloadPresigned(
                    QStringLiteral("http://storage.example/obj")))).has_value());
    // storageUrl() is among the refused addresses and does lead to the fake service, so an empty
    // list shows that the refusal came before anything was sent.
    EXPECT_TRUE(service.requests().isEmpty());

    // A line break inside a header value would end that header and start another one, so the
    // client has to reject the value before it sends the request.
    const auto injected = failureOf(client->putPresigned(UploadSource::fromBytes("a"), 1, QStringLiteral("text/plain"),
                                                         {{QStringLiteral("x-a"), QStringLiteral("1\r\nX-Evil: 2")}},
                                                         storageUrl()));
    EXPECT_TRUE(errorAs<ArgumentException>(injected).has_value());
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(PresignedTransferTest, TransportFailuresAndTimeOutsReachTheCallerUnchanged)
{
    service.on("PUT", QStringLiteral("/bucket/{key}"), [](const FakeRequest &) {
        FakeResponse response;
        response.dropConnection = true;
        return response;
    });
    const auto dropped = failureOf(client->putPresigned(UploadSource::fromBytes("abc"), 3, QStringLiteral("text/plain"),
                                                        {}, storageUrl()));
    EXPECT_TRUE(errorAs<HttpTransportException>(dropped).has_value());

    // Declared before the client that uses it, so that it is destroyed after it.
    VirtualClock clock;
    const auto timed = makeClient(std::nullopt, &clock);
    service.on("PUT", QStringLiteral("/bucket/{key}"), [](const FakeRequest &) {
        FakeResponse response = FakeResponse::empty(200);
        // Ten minutes, far beyond the time limit under test, so the answer cannot arrive before
        // the time-out.
        response.delayMs = 600'000;
        return response;
    });
    std::exception_ptr error;
    bool done = false;
    // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine frame, while captures would stay in the lambda object and depend on its
    // lifetime.
    auto run = [](ApiClient *c, QString url, std::exception_ptr *out, bool *finished) -> QCoro::Task<> {
        try {
            auto put = c->putPresigned(UploadSource::fromBytes("abc"), 3, QStringLiteral("text/plain"), {}, url);
            co_await put;
        } catch (...) {
            *out = std::current_exception();
        }
        *finished = true;
    };
    auto task = run(timed.get(), storageUrl(), &error, &done);
    ASSERT_TRUE(waitUntil([&] { return !service.requestsTo(QStringLiteral("/bucket/obj")).isEmpty(); }));
    // The limit is 60,000 ms: at 59,999 the upload must still be running, and one more millisecond
    // ends it. The virtual clock spares the test a real minute of waiting.
    clock.advance(59'999ms);
    // Lets a time-out that fired too early run its handlers, so that the check of done below would
    // see it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(errorAs<TimeoutException>(error).has_value());
    EXPECT_EQ(reported, 0);
}

TEST_F(PresignedTransferTest, AClosedClientRefusesTransfers)
{
    client->close();
    // The refusal has to come out of the task. An exception thrown by the call itself would escape
    // before failureOf could receive it.
    for (const auto &error : {failureOf(client->putPresigned(UploadSource::fromBytes("a"), 1, {}, {}, storageUrl())),
                              failureOf(client->downloadPresigned(storageUrl()))}) {
        const auto closed = errorAs<StateException>(error);
        ASSERT_TRUE(closed.has_value());
        EXPECT_EQ(closed->message(), QStringLiteral("ApiClient is closed"));
    }
    EXPECT_TRUE(service.requests().isEmpty());
}
