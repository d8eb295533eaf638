/*
 * Sends HTTP requests to the service and turns each answer into an ApiResponse or an exception.
 * _send gives a call its request id and shapes its failure, _sendOnce decides whether a 401 earns
 * a repeat, and _attempt does one network exchange under a size limit and its own timer.
 * Concurrent calls share the access token and the authentication generation, so both are compared
 * again after a wait. Once the client is closed, new calls throw.
 */
#include "api/ApiClient.h"

#include "api/HttpLanes.h"
#include "core/Env.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

Q_LOGGING_CATEGORY(lcApi, "norvash.api")

namespace norvash {

namespace {

// A 401 that refuses a password the user typed, not the token: it must not
// lead to a token refresh, a repeat or a sign-out.
bool refusesTypedCredential(const QString &path, const ApiResponse &response)
{
    if (path != QStringLiteral("/auth/password/change"))
        return false;
    // The exception is built only to read the error code from the body, so its message can stay
    // empty.
    const std::optional<QString> code = ApiException::fromResponse(response, QString())->code();
    return code == QStringLiteral("current_password_invalid");
}

// The comparison is case-sensitive: "get" is refused.
bool isAllowedMethod(const QString &method)
{
    static const QSet<QString> methods{QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT"),
                                       QStringLiteral("PATCH"), QStringLiteral("DELETE")};
    return methods.contains(method);
}

// An exception_ptr cannot be inspected directly, so it is rethrown here and sorted by the handler
// that catches it.
bool isTransportError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutException &) {
        return true;
    } catch (const HttpTransportException &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Raw timeouts and transport errors are not matched here; they count only after _requestFailure
// has wrapped them. Argument, format and state errors are not reported.
bool isReportable(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &) {
        return true;
    } catch (const ApiNetworkException &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Taking the pointer by value keeps the completion alive in this coroutine's frame, even when the
// caller has stopped waiting after a timeout.
QCoro::Task<> awaitCompletion(std::shared_ptr<detail::Completion<void>> done)
{
    detail::Completion<void>::Awaiter awaiter{done};
    co_await awaiter;
}

// Answers longer than this are joined from their pieces on a worker thread:
// copying into fresh memory costs milliseconds per megabyte.
constexpr qsizetype kJoinOnWorkerBytes = 256 * 1024;

// Takes what the reply holds as one piece: when that is the one block the
// network stack handed over, without copying it.
void takeAvailable(QNetworkReply &reply, QList<QByteArray> &pieces)
{
    // With nothing available no empty piece is added, so the piece count still tells joinPieces
    // and _attempt whether joining is needed.
    const qint64 available = reply.bytesAvailable();
    if (available > 0)
        pieces.append(reply.read(available));
}

// The answer's pieces, taken as they arrive: each in its own turn of the
// event loop, and none copied twice.
std::shared_ptr<QList<QByteArray>> collectAnswer(QNetworkReply *reply)
{
    // The list is shared by the signal handler and the waiting attempt, so it outlives whichever
    // of the two goes first.
    auto pieces = std::make_shared<QList<QByteArray>>();
    QPointer<QNetworkReply> guarded(reply);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [guarded, pieces] {
        if (guarded)
            takeAvailable(*guarded, *pieces);
    });
    return pieces;
}

QByteArray joinPieces(const QList<QByteArray> &pieces)
{
    // A single piece is handed on by implicit sharing, without copying its bytes.
    if (pieces.size() == 1)
        return pieces.first();
    // Summing first lets the buffer be allocated once instead of growing with each piece.
    qsizetype total = 0;
    for (const QByteArray &piece : pieces)
        total += piece.size();
    QByteArray joined;
    joined.reserve(total);
    for (const QByteArray &piece : pieces)
        joined.append(piece);
    return joined;
}

} // namespace

// Returns a flag the caller reads after the wait. With a limit of 1000, a declared length of 5000
// sets it at the first progress signal; an unknown length arrives as -1 and passes, leaving the
// received count to decide.
std::shared_ptr<bool> ApiClient::_limitAnswerSize(QNetworkReply *reply, qint64 limit)
{
    auto exceeded = std::make_shared<bool>(false);
    QPointer<QNetworkReply> guarded(reply);
    // The declared length tells before the body comes; without one the
    // count of received bytes does.
    connect(reply, &QNetworkReply::downloadProgress, reply, [guarded, exceeded, limit](qint64 received, qint64 total) {
        if (*exceeded || (received <= limit && total <= limit))
            return;
        *exceeded = true;
        // Not from inside the reply's own signal.
        QMetaObject::invokeMethod(guarded, [guarded] {
            // By the time this queued call runs the reply may have finished or been deleted, hence
            // both checks.
            if (guarded && guarded->isRunning())
                guarded->abort();
        }, Qt::QueuedConnection);
    });
    return exceeded;
}

// Returns normally once the reply has finished, also when it finished with an error: the caller
// has to judge status and error itself. A timeout or a vanished reply throws.
QCoro::Task<> ApiClient::_awaitReply(QPointer<QNetworkReply> reply, std::chrono::milliseconds limit,
                                     QString timeoutText)
{
    auto done = std::make_shared<detail::Completion<void>>();
    connect(reply, &QNetworkReply::finished, reply, [done] { done->succeed(std::monostate{}); });
    bool timedOut = false;
    try {
        auto finished = withTimeout(awaitCompletion(done), limit, *m_clock);
        co_await finished;
    } catch (const TimeoutException &) {
        timedOut = true;
    }
    if (timedOut) {
        // Abandon the attempt; a late answer is dropped with the reply.
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
        throw TimeoutException(timeoutText.arg(limit.count()));
    }
    // The guarded pointer is null if the reply was deleted during the wait. Throwing a transport
    // error lets _send wrap it like any other network failure.
    if (!reply)
        throw HttpTransportException(QNetworkReply::OperationCanceledError, QStringLiteral("Request was discarded"));
    // Deletion waits for the event loop, so the caller can still read status, headers and
    // remaining bytes as long as it does so before its next suspension.
    reply->deleteLater();
}

// An empty base URL falls back to the environment's, and a null clock to the system clock.
ApiClient::ApiClient(std::optional<QString> deviceId, ApiClientSettings settings, QObject *parent)
    : QObject(parent)
    , m_baseUrl(settings.baseUrl.isEmpty() ? Env::apiBaseUrl() : settings.baseUrl)
    , m_deviceId(std::move(deviceId))
    , m_requestTimeout(settings.requestTimeout)
    , m_clock(settings.clock ? settings.clock : &Clock::system())
    , m_allowLoopbackHttpTransfers(settings.allowLoopbackHttpTransfers)
    , m_lanes(new HttpLanes(this))
{
    _initAuthentication(settings);
}

ApiClient::~ApiClient()
{
    // Does nothing more if close was already called.
    close();
}

QString ApiClient::newRequestId()
{
    // One process-wide source seeded by the operating system's CSPRNG; each
    // of the 16 nibbles is uniform and independent.
    quint32 words[2];
    // Each 32-bit word gives eight zero-padded hex digits, so 0x1f becomes "0000001f" and the id
    // is 16 characters long whatever the values.
    QRandomGenerator::system()->fillRange(words);
    QString id;
    id.reserve(16);
    for (quint32 word : words)
        id += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return id;
}

void ApiClient::_ensureOpen() const
{
    if (m_isClosed)
        throw StateException(QStringLiteral("ApiClient is closed"));
}

void ApiClient::close()
{
    if (m_isClosed)
        return;
    // The flag is set before the lanes close, so calls that fail because of the closing are no
    // longer reported.
    m_isClosed = true;
    m_lanes->close();
}

// One request id covers the first attempt and a possible repeat. Failures leave through
// _requestFailure, which may wrap and report them before they are rethrown.
QCoro::Task<ApiResponse> ApiClient::_send(QString method, QString path, SendOptions options)
{
    _ensureOpen();
    const QString requestId = newRequestId();
    std::exception_ptr failure;
    try {
        auto once = _sendOnce(method, path, options, requestId);
        co_return co_await once;
    } catch (...) {
        failure = std::current_exception();
    }
    std::rethrow_exception(_requestFailure(method, path, failure, requestId, options.reportFailure));
}

std::exception_ptr ApiClient::_requestFailure(const QString &method, const QString &path, std::exception_ptr failure,
                                              const QString &requestId, bool report)
{
    // Wrapping must come before the report check, because isReportable knows ApiNetworkException
    // but not the raw timeout or transport types.
    if (isTransportError(failure))
        failure = std::make_exception_ptr(ApiNetworkException(method, path, failure, requestId));
    // After close nobody is left to take reports.
    if (report && !m_isClosed && isReportable(failure))
        _reportFailure(method, path, failure);
    return failure;
}

void ApiClient::_reportFailure(const QString &method, const QString &path, std::exception_ptr error)
{
    if (!onRequestFailure)
        return;
    // The hook must not turn a failed call into another failure.
    try {
        onRequestFailure(method, path, error);
    } catch (...) {
        qCWarning(lcApi).noquote() << "Request failure hook failed:" << describeException(std::current_exception());
    }
}

// Makes at most two attempts. A status outside 200 to 299 that the options do not accept is thrown
// as an ApiException.
QCoro::Task<ApiResponse> ApiClient::_sendOnce(QString method, QString path, SendOptions options, QString requestId)
{
    // Both are noted before the first suspension, as other calls may change them while this one
    // waits. If the generation has moved on, the call neither repeats nor invalidates anything.
    const quint64 generation = m_authGeneration;
    const std::optional<QString> token = m_accessToken;

    auto first = _attempt(method, path, options, requestId, token);
    ApiResponse response = co_await first;

    bool repeated = false;
    const bool typedCredentialRefused = response.statusCode == 401 && refusesTypedCredential(path, response);
    if (options.authenticated && options.retryAuthentication && response.statusCode == 401 && !typedCredentialRefused) {
        bool repeat = false;
        // Say two calls start with token A and the other one refreshes it to B: this call's 401
        // belongs to A, so it repeats with B and needs no refresh of its own.
        if (m_authGeneration == generation && m_accessToken != token) {
            // Another call refreshed the token meanwhile.
            repeat = true;
        } else if (m_authGeneration == generation) {
            auto refresh = _refreshAccessToken();
            const bool refreshed = co_await refresh;
            // The generation is checked again because the refresh suspended this call.
            repeat = refreshed && m_authGeneration == generation;
        }
        if (repeat) {
            auto second = _attempt(method, path, options, requestId, m_accessToken);
            response = co_await second;
            repeated = true;
        }
    }
    // Only a 401 on the repeat leads here; after a failed refresh the first 401 is simply thrown
    // below. The noted generation is passed along with the request to invalidate.
    if (repeated && response.statusCode == 401 && m_authGeneration == generation) {
        auto invalidate = _invalidateAuthentication(generation);
        co_await invalidate;
    }

    const int status = response.statusCode;
    // With 404 among the accepted statuses the caller receives it as a response; otherwise it is
    // raised like any other error.
    if ((status >= 200 && status <= 299) || options.acceptedErrorStatuses.contains(status))
        co_return response;
    ApiException::fromResponse(response, statusFallbackMessage(status))->raise();
}

QCoro::Task<ApiResponse> ApiClient::_attempt(QString method, QString path, SendOptions options, QString requestId,
                                             std::optional<QString> token)
{
    // These checks run before anything is sent, and their exceptions are neither wrapped as
    // network failures nor reported.
    if (!isAllowedMethod(method))
        throw ArgumentException(QStringLiteral("method"), QStringLiteral("unsupported HTTP method \"%1\"").arg(method));
    // Without the leading "/" the path would run into the host name.
    if (!path.startsWith(QLatin1Char('/')))
        throw ArgumentException(QStringLiteral("path"), QStringLiteral("must begin with \"/\""));
    // Checked again here because the client may have been closed while _sendOnce waited for a
    // token refresh.
    _ensureOpen();

    // Strict mode rejects a malformed path instead of letting QUrl repair it, so callers must
    // encode their paths.
    const QUrl url(m_baseUrl + path, QUrl::StrictMode);
    if (!url.isValid())
        throw FormatException(QStringLiteral("Invalid request URL for path \"%1\"").arg(path));

    // A body given with GET is ignored, and then no Content-Type is set either.
    const bool sendsBody =
        (options.body.has_value() || options.serializedBody.has_value()) && method != QStringLiteral("GET");
    QByteArray payload;
    if (sendsBody)
        payload = options.serializedBody ? *options.serializedBody : json::dump(*options.body);

    QNetworkRequest request(url);
    // A redirect is a failure, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt's own limit only measures inactivity; the attempt has its own timer.
    request.setTransferTimeout(0);
    if (sendsBody)
        request.setRawHeader("Content-Type", "application/json");
    if (options.authenticated && token)
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    request.setRawHeader("X-Request-ID", requestId.toLatin1());
    // Set last: setRawHeader replaces an earlier value, so an extra header wins over one of the
    // same name above.
    for (auto it = options.extraHeaders.cbegin(); it != options.extraHeaders.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());

    QPointer<QNetworkReply> reply = m_lanes->send(request, method.toLatin1(), payload, sendsBody);
    // The size limit and the piece collector are connected before the first suspension, so no
    // signal delivered by the event loop is missed.
    const std::shared_ptr<bool> tooLarge = _limitAnswerSize(reply, options.answerLimit.value_or(maxAnswerBytes));
    const std::shared_ptr<QList<QByteArray>> pieces = collectAnswer(reply);
    auto finished = _awaitReply(reply, options.timeout.value_or(m_requestTimeout),
                                QStringLiteral("No complete answer within %1 ms"));
    co_await finished;
    // Tested before status and error, since the abort leaves a cancellation on the reply that
    // would hide the real cause.
    if (*tooLarge)
        throw answerTooLargeError(requestId);

    // Whatever status the service sent is its answer; only a failure on the
    // way (also one after the status line) is a transport failure.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (!status.isValid() || isConnectionFailure(error))
        throw HttpTransportException(error, reply->errorString());

    ApiResponse response;
    response.statusCode = status.toInt();
    // Names are lowered so lookups need not care how the server wrote them.
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.append(qMakePair(name.toLower(), value));
    // Picks up bytes that arrived after the last readyRead; the size is only complete after this.
    takeAvailable(*reply, *pieces);
    qsizetype size = 0;
    for (const QByteArray &piece : std::as_const(*pieces))
        size += piece.size();
    // These statuses carry no body, yet a 304 may still declare the length of the content it
    // stands for, so the length check is skipped.
    const bool bodyless = response.statusCode == 204 || response.statusCode == 304;
    if (!bodyless && isCutShort(*reply, size))
        throw HttpTransportException(QNetworkReply::RemoteHostClosedError,
                                     QStringLiteral("The answer broke off after %1 bytes").arg(size));
    // For example, 300,000 bytes in five pieces are joined on a worker, while 200,000 bytes, or
    // one piece of any size, are handled here.
    if (pieces->size() > 1 && size > kJoinOnWorkerBytes) {
        // The reply is not touched after this point: it may be gone by then.
        QFuture<QByteArray> joining = QtConcurrent::run([taken = std::move(*pieces)] { return joinPieces(taken); });
        // Awaiting a void future leaves the result in the original one, from which takeResult then
        // moves it out without a copy.
        QFuture<void> joined(joining);
        co_await joined;
        response.body = joining.takeResult();
    } else {
        response.body = joinPieces(*pieces);
    }
    co_return response;
}

Json ApiClient::_json(const ApiResponse &response)
{
    // The bytes are UTF-8 whatever charset the answer names.
    if (response.body.isEmpty())
        throw FormatException(QStringLiteral("Empty answer body where JSON was expected"));
    return json::parse(response.body);
}

// An array or a bare value is refused, and the message names the type found, such as "array".
Json ApiClient::_object(const ApiResponse &response)
{
    Json value = _json(response);
    if (!value.is_object())
        throw TypeException(QStringLiteral("Expected a JSON object answer, got %1")
                                .arg(QString::fromUtf8(value.type_name())));
    return value;
}

void ApiClient::_emitJobCreated(const QString &jobId, const QString &targetType, const QString &targetId)
{
    if (!onJobCreated)
        return;
    // A throwing hook is logged and goes no further, so the caller carries on as if the notice had
    // succeeded.
    try {
        onJobCreated(jobId, targetType, targetId);
    } catch (...) {
        qCWarning(lcApi).noquote() << "Job notice failed:" << describeException(std::current_exception());
    }
}

// The version key is left out when unset, while an empty event list is still sent as an empty
// array.
QCoro::Task<> ApiClient::reportErrors(std::optional<QString> appVersion, QList<Json> events, QString platform)
{
    Json body = Json::object();
    body["platform"] = json::from(platform);
    if (appVersion)
        body["app_version"] = json::from(*appVersion);
    Json list = Json::array();
    for (const Json &event : events)
        list.push_back(event);
    body["events"] = std::move(list);

    SendOptions options;
    options.body = std::move(body);
    // A failed report must not reach onRequestFailure, where it could set off another report. The
    // exception itself still reaches the caller.
    options.reportFailure = false;
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/diagnostics/errors"), std::move(options));
    co_await send;
}

} // namespace norvash
