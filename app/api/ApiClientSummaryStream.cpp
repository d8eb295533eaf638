/*
 * Requests an AI summary and passes its text on piece by piece while the answer is still arriving.
 * summarizeTextStream builds the body and turns lines into pieces; _sendStreamed opens the stream
 * and prepares the error if that fails; _sendStreamedOnce deals with the token and repeats the
 * request at most once after a 401; startAttempt and readWhole handle a single reply. Each wait
 * returns to the event loop, where the client may be destroyed, so the member coroutines hold a
 * QPointer to test before going on. The finished text goes to onDone, and a failure ends the
 * generator with an exception.
 */
#include "api/ApiClient.h"

#include "api/HttpLanes.h"
#include "api/StreamedReply.h"
#include "api/SummaryEventReader.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace norvash {

namespace {

using namespace std::chrono_literals;

// The answer's status and headers must come within 30 seconds, then a line at
// least every 90 seconds.
constexpr qint64 kHeaderLimitMs = std::chrono::milliseconds(30s).count();
// Restarted in two ways: readWhole counts from the last bytes received, summarizeTextStream from
// the last complete line. Bytes that trickle in without a line break therefore do not keep a
// stream alive.
constexpr qint64 kIdleLimitMs = std::chrono::milliseconds(90s).count();

const QString kMethod = QStringLiteral("POST");
const QString kPath = QStringLiteral("/ai/summarize");

// Values that are not known are sent as null, not left out, so the body has the same keys on each
// call; an absent grade becomes "grade": null.
Json summaryBody(const QString &formatKey, const QDateTime &sessionDateTime, const QString &sessionId,
                 const QString &studentName, const QString &text, const QStringList &topics,
                 const std::optional<qint64> &grade)
{
    Json topicList = Json::array();
    for (const QString &topic : topics)
        topicList.push_back(json::from(topic));
    Json body = Json::object();
    body["text"] = json::from(text);
    body["format_key"] = json::from(formatKey);
    body["student_name"] = json::from(studentName);
    // A local time goes without a zone suffix, as the teacher entered it.
    body["session_datetime"] = json::from(sessionDateTime.toString(Qt::ISODateWithMs));
    body["school_level"] = nullptr;
    body["grade"] = grade ? Json(*grade) : Json(nullptr);
    body["pre_memo"] = nullptr;
    body["topics"] = std::move(topicList);
    body["session_id"] = json::from(sessionId);
    return body;
}

// One attempt: sends the request and waits for the answer's status line and
// headers. The body is left to the caller.
QCoro::Task<std::unique_ptr<StreamedReply>> startAttempt(HttpLanes *lanes, Clock *clock, QUrl url, QByteArray body,
                                                         QString requestId, std::optional<QString> token)
{
    QNetworkRequest request(url);
    // Qt must not follow a redirect by itself. A 3xx comes back as an ordinary status, which
    // _sendStreamedOnce treats as a failure, and the bearer token is not carried to another
    // address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The limits run on the client's clock.
    request.setTransferTimeout(0);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "text/event-stream");
    if (token)
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    request.setRawHeader("X-Request-ID", requestId.toLatin1());

    auto reply = std::make_unique<StreamedReply>(lanes->send(request, "POST", body, true), *clock);
    // Fixed once and not moved by activity: started at 1000 ms on the clock, the wait ends at
    // 31000 ms however often the loop wakes in between.
    const qint64 deadline = clock->nowMs() + kHeaderLimitMs;
    while (!reply->hasHeaders()) {
        if (clock->nowMs() >= deadline)
            throw TimeoutException(QStringLiteral("No answer headers within %1 ms").arg(kHeaderLimitMs));
        auto activity = reply->activity(deadline);
        co_await activity;
    }
    // A status such as 401 or 500 is no error at this stage; the reply is returned and
    // _sendStreamedOnce decides. Only a missing status or a transfer that has already broken off
    // throws here.
    if (reply->statusCode() == 0 || (reply->isFinished() && reply->hasTransportError()))
        throw HttpTransportException(reply->error(), reply->errorString());
    co_return reply;
}

// Every failure of the summary carries the call's request id, also when the
// answer does not echo it.
ApiResponse withRequestId(ApiResponse response, const QString &requestId)
{
    // An id sent by the server wins over the call's own. The comparison is exact, so it relies on
    // header names being held in lower case.
    for (const auto &header : std::as_const(response.headers))
        if (header.first == "x-request-id")
            return response;
    response.headers.append(qMakePair(QByteArray("x-request-id"), requestId.toLatin1()));
    return response;
}

// Reads the rest of an answer that is not streamed on (an error status), up
// to the client's answer size limit.
QCoro::Task<ApiResponse> readWhole(std::unique_ptr<StreamedReply> reply, QString requestId)
{
    QByteArray body;
    qint64 deadline = reply->nowMs() + kIdleLimitMs;
    for (;;) {
        const QByteArray bytes = reply->readAvailable();
        if (!bytes.isEmpty()) {
            // Tested before appending, so the buffer never grows past the limit; an answer of
            // exactly maxAnswerBytes still passes.
            if (body.size() + bytes.size() > ApiClient::maxAnswerBytes)
                throw answerTooLargeError(requestId);
            body += bytes;
            deadline = reply->nowMs() + kIdleLimitMs;
        }
        if (reply->isFinished())
            break;
        if (reply->nowMs() >= deadline)
            throw TimeoutException(QStringLiteral("The answer stalled for %1 ms").arg(kIdleLimitMs));
        auto activity = reply->activity(deadline);
        co_await activity;
    }
    // Takes whatever is still readable once the reply has finished. These bytes have not been
    // through the check in the loop, so the limit is tested again.
    const QByteArray last = reply->readAvailable();
    if (body.size() + last.size() > ApiClient::maxAnswerBytes)
        throw answerTooLargeError(requestId);
    body += last;
    // Tested before the body is used, so an answer that was cut short is not passed on as a whole
    // one.
    if (reply->hasTransportError())
        throw HttpTransportException(reply->error(), reply->errorString());
    co_return reply->response(std::move(body));
}

} // namespace

QCoro::Task<std::unique_ptr<StreamedReply>> ApiClient::_sendStreamed(QByteArray body, QString requestId)
{
    // The reply's waits resume from the event loop, possibly after this client
    // was destroyed; nothing of it may be touched then.
    const QPointer<ApiClient> self(this);
    std::exception_ptr failure;
    try {
        auto once = _sendStreamedOnce(std::move(body), requestId);
        co_return co_await once;
    } catch (...) {
        failure = std::current_exception();
    }
    // With the client gone the exception goes on as it was caught. Otherwise _requestFailure makes
    // the one to throw from it, with the method, path and request id.
    if (!self)
        std::rethrow_exception(failure);
    std::rethrow_exception(_requestFailure(kMethod, kPath, failure, requestId, true));
}

QCoro::Task<std::unique_ptr<StreamedReply>> ApiClient::_sendStreamedOnce(QByteArray body, QString requestId)
{
    const QPointer<ApiClient> self(this);
    const auto ensureAlive = [&self] {
        if (!self)
            throw StateException(QStringLiteral("ApiClient is closed"));
    };
    const QUrl url(m_baseUrl + kPath, QUrl::StrictMode);
    // Taken before the first await, to be compared after a 401: the generation shows whether the
    // call still belongs to the same authentication, the token whether it has been replaced since.
    const quint64 generation = m_authGeneration;
    const std::optional<QString> token = m_accessToken;

    auto first = startAttempt(m_lanes, m_clock, url, body, requestId, token);
    std::unique_ptr<StreamedReply> reply = co_await first;
    ensureAlive();

    if (reply->statusCode() == 401) {
        // The body is read first because it supplies the error if the request is not repeated. The
        // move leaves reply null until the second attempt sets it, so nothing may use it in
        // between.
        auto whole = readWhole(std::move(reply), requestId);
        const ApiResponse unauthorized = co_await whole;
        ensureAlive();
        bool repeat = false;
        // Say the call began with generation 4 and token A. Now 4 and B: repeat with B, no refresh
        // needed. 4 and A: refresh, then repeat if that worked and the generation is still 4.
        // Generation 5: do not repeat, since the request would go out under another
        // authentication; the 401 is thrown.
        if (m_authGeneration == generation && m_accessToken != token) {
            // Another call refreshed the token meanwhile.
            repeat = true;
        } else if (m_authGeneration == generation) {
            auto refresh = _refreshAccessToken();
            const bool refreshed = co_await refresh;
            repeat = refreshed && m_authGeneration == generation;
        }
        if (!repeat)
            ApiException::fromResponse(withRequestId(unauthorized, requestId), statusFallbackMessage(401))->raise();
        // The client may have been closed, though not destroyed, during the waits above.
        _ensureOpen();
        // Uses the current m_accessToken, not the copy taken at the start, which was just refused.
        // The request id stays the same for both attempts.
        auto second = startAttempt(m_lanes, m_clock, url, body, requestId, m_accessToken);
        reply = co_await second;
        ensureAlive();
        if (reply->statusCode() == 401) {
            auto rest = readWhole(std::move(reply), requestId);
            const ApiResponse again = co_await rest;
            ensureAlive();
            // A second 401 is final. The authentication is dropped only if it is still the one
            // this call began with; a late answer must not end a newer one.
            if (m_authGeneration == generation) {
                auto invalidate = _invalidateAuthentication(generation);
                co_await invalidate;
            }
            ApiException::fromResponse(withRequestId(again, requestId), statusFallbackMessage(401))->raise();
        }
    }

    const int status = reply->statusCode();
    // The reply goes back with its body unread, for summarizeTextStream to read as it arrives.
    if (status >= 200 && status <= 299)
        co_return reply;
    auto whole = readWhole(std::move(reply), requestId);
    const ApiResponse answer = co_await whole;
    ensureAlive();
    // raise() throws, so the coroutine does not run off its end without a value.
    ApiException::fromResponse(withRequestId(answer, requestId), statusFallbackMessage(status))->raise();
}

// Yields pieces as the reader gives them, without cleaning, and calls onDone once with the cleaned
// text of the closing event. When the stream fails, onDone is not called. As a QCoro generator it
// starts lazily: nothing is sent until the consumer asks for the first piece.
QCoro::AsyncGenerator<QString> ApiClient::summarizeTextStream(QString formatKey,
                                                              std::function<void(const QString &)> onDone,
                                                              QDateTime sessionDateTime, QString sessionId,
                                                              QString studentName, QString text, QStringList topics,
                                                              std::optional<qint64> grade)
{
    const QString requestId = newRequestId();
    _ensureOpen();
    QByteArray body = json::dump(summaryBody(formatKey, sessionDateTime, sessionId, studentName, text, topics, grade));

    // Reading waits on the event loop; the client may be destroyed meanwhile
    // (or while the consumer holds a piece), and then only this frame's own
    // state may be touched.
    const QPointer<ApiClient> self(this);
    // Copied out so that the loop can read the time without going through the client. The clock
    // must therefore outlive the stream, not just the client.
    Clock *const clock = m_clock;
    // Only reports and builds the exception; the caller has to rethrow it. The server has already
    // answered with a 2xx by then, so there is no HTTP status to pass on: 502 is set here and the
    // code tells the cases apart. A closed or destroyed client skips the report, not the
    // exception.
    const auto streamFailure = [&self, &requestId](const QString &code, const QString &message) {
        const auto failure = std::make_exception_ptr(ApiException(message, 502, code, std::nullopt, true, requestId));
        // Reported, then thrown as the stream's error.
        if (self && !self->m_isClosed)
            self->_reportFailure(kMethod, kPath, failure);
        return failure;
    };
    // A client destroyed under the stream ends it as an aborted transfer.
    const auto ensureAlive = [&self, &streamFailure] {
        if (!self)
            std::rethrow_exception(streamFailure(QStringLiteral("ai_stream_broken"),
                                                 QStringLiteral("AI 응답이 중간에 끊겼어요. 다시 해 주세요.")));
    };

    // An error while opening the stream does not go through streamFailure, as _sendStreamed has
    // already prepared it.
    auto send = _sendStreamed(std::move(body), requestId);
    // Owned by this frame: when the consumer stops listening the frame goes,
    // and with it the transfer.
    std::unique_ptr<StreamedReply> reply = co_await send;
    ensureAlive();

    // Uses self without a test, so it may be called only where nothing has been awaited or yielded
    // since the last ensureAlive.
    const auto deliver = [&self, &onDone](const QString &draft) {
        const QString cleaned = self->draftTextCleaner ? self->draftTextCleaner(draft) : draft;
        if (onDone)
            onDone(cleaned);
    };

    const auto overLimit = [&streamFailure] {
        return streamFailure(QStringLiteral("ai_stream_malformed"),
                             QStringLiteral("AI 정리 결과를 읽지 못했어요. 다시 해 주세요."));
    };

    using Kind = SummaryEventReader::Step::Kind;
    SummaryEventReader reader;
    qint64 deadline = clock->nowMs() + kIdleLimitMs;
    for (;;) {
        // Read before the bytes are taken. In the other order, data that came in between the two
        // steps could be missed when the loop ends; this way, ended means that the read below got
        // the last of it.
        const bool ended = reply->isFinished();
        reader.append(reply->readAvailable());

        // One read can hold several lines, so all complete ones are used up before waiting again;
        // the wait is for new activity, not for lines already buffered.
        for (;;) {
            std::optional<QString> line = reader.nextLine();
            if (!line)
                break;
            deadline = clock->nowMs() + kIdleLimitMs;
            SummaryEventReader::Step step = reader.onLine(*line);
            if (step.kind == Kind::piece) {
                co_yield step.text;
                ensureAlive();
            } else if (step.kind == Kind::failed) {
                std::rethrow_exception(streamFailure(step.code, step.text));
            } else if (step.kind == Kind::done) {
                // The closing event ends the stream at once, without waiting for the transfer to
                // finish; the reply goes with this frame.
                deliver(step.text);
                co_return;
            }
        }

        // An endless line or event is not waited for.
        if (reader.isOverLimit())
            std::rethrow_exception(overLimit());

        // Tested after the complete lines were handled, so a closing event that did arrive counts
        // even if the connection broke right after it.
        if (ended) {
            if (reply->hasTransportError())
                std::rethrow_exception(streamFailure(QStringLiteral("ai_stream_broken"),
                                                     QStringLiteral("AI 응답이 중간에 끊겼어요. 다시 해 주세요.")));
            // The last event may lack its blank line, the last line its break.
            if (std::optional<QString> rest = reader.takeRest())
                reader.onLine(*rest);
            SummaryEventReader::Step step = reader.finish();
            if (step.kind == Kind::piece) {
                co_yield step.text;
                ensureAlive();
            } else if (step.kind == Kind::failed) {
                std::rethrow_exception(streamFailure(step.code, step.text));
            } else if (step.kind == Kind::done) {
                deliver(step.text);
                co_return;
            }
            // The transfer ended without a closing event. This counts as a failure, so that a
            // partial text is not taken for the finished summary.
            std::rethrow_exception(streamFailure(QStringLiteral("ai_stream_incomplete"),
                                                 QStringLiteral("AI 응답이 중간에 끊겼어요. 다시 해 주세요.")));
        }

        // Reached only when the buffered lines are used up and the transfer is still open. With
        // the last line at 5000 ms, the stream is given up from 95000 ms on.
        if (clock->nowMs() >= deadline)
            std::rethrow_exception(streamFailure(QStringLiteral("ai_stream_timeout"),
                                                 QStringLiteral("AI 응답이 너무 오래 걸려요. 잠시 후 다시 해 주세요.")));
        auto activity = reply->activity(deadline);
        co_await activity;
        ensureAlive();
    }
}

} // namespace norvash
