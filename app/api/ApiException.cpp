/*
 * Turns failed answers and failed transports into typed exceptions. For an answer, fromResponse
 * parses the body, lets readErrorBody collect what it can, and picks the class from code and
 * status, with ApiException as the last resort. ApiNetworkException stands for the case without a
 * usable answer and derives its timeout flag from the stored cause. Both families build their
 * what() text once, during construction, from the members set before it.
 */
#include "api/ApiException.h"

#include <QSet>

namespace norvash {

namespace {

// Shared by the 422 fallback and by bodies whose detail is an array, so both show the same
// sentence.
const QString kValidationMessage = QStringLiteral("입력 내용을 확인해 주세요.");

// Codes of upload, attachment and vision refusals; they outrank the status.
const QSet<QString> &m4Codes()
{
    // Built on the first call and kept from then on; the language makes this initialization
    // thread-safe.
    static const QSet<QString> codes{
        QStringLiteral("type_not_allowed"), QStringLiteral("file_too_large"), QStringLiteral("record_invalid"),
        QStringLiteral("checksum_mismatch"), QStringLiteral("attachment_invalid"),
        QStringLiteral("too_many_attachments"), QStringLiteral("pdf_too_many_pages"),
        QStringLiteral("hwp_unreadable"), QStringLiteral("hwp_no_text"), QStringLiteral("doc_text_too_long"),
        QStringLiteral("vision_daily_limit"),
    };
    return codes;
}

// Reads a text key: missing or null leaves `out` alone; another type tells
// the caller to stop reading.
bool readText(const Json &object, const char *key, std::optional<QString> &out)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = json::string(*it);
    return true;
}

// Follows the contract of readText for booleans: the number 1 or the string "true" counts as a
// wrong type and stops the reading.
bool readFlag(const Json &object, const char *key, std::optional<bool> &out)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_boolean())
        return false;
    out = it->get<bool>();
    return true;
}

// What has been read so far from an error body. Fields stay empty until their key is reached, and
// fromResponse uses a partly filled value as it is.
struct ErrorBody {
    std::optional<QString> code;
    std::optional<QString> message;
    std::optional<bool> retryable;
    std::optional<Json> detail; // the body's "detail" when it was read and is not null
};

// Reads the body in the fixed key order; a value of the wrong type ends the
// reading there and keeps what was read before.
void readErrorBody(const Json &body, ErrorBody &out)
{
    // Kept apart from out.code because the string case below must know whether the top level had a
    // code of its own.
    std::optional<QString> topCode;
    if (!readText(body, "code", topCode))
        return;
    out.code = topCode;
    if (!readText(body, "message", out.message))
        return;
    if (!readFlag(body, "retryable", out.retryable))
        return;
    const auto it = body.find("detail");
    if (it == body.end() || it->is_null())
        return;
    // Stored before the inner keys are read, so a wrong type inside the object does not lose the
    // detail.
    out.detail = *it;
    const Json &detail = *it;
    if (detail.is_object()) {
        std::optional<QString> code;
        if (!readText(detail, "code", code))
            return;
        // The inner code wins: {"code":"a","detail":{"code":"b"}} ends with "b". Without an inner
        // code, "a" stays.
        if (code)
            out.code = code;
        if (!readText(detail, "message", out.message))
            return;
        std::optional<bool> retryable;
        if (!readFlag(detail, "retryable", retryable))
            return;
        if (retryable)
            out.retryable = retryable;
    } else if (detail.is_string()) {
        // A string detail replaces the message and serves as code only if the top level gave none:
        // {"detail":"not_found"} sets both to "not_found".
        out.message = json::string(detail);
        if (!topCode)
            out.code = out.message;
    } else if (detail.is_array()) {
        // An array detail overrides even a code and message read from the top level.
        out.message = kValidationMessage;
        out.code = QStringLiteral("validation_error");
    }
}

} // namespace

QString statusFallbackMessage(int statusCode)
{
    switch (statusCode) {
    case 401: return QStringLiteral("로그인이 풀렸어요. 다시 로그인해 주세요.");
    case 403: return QStringLiteral("이 기능을 쓸 수 없어요.");
    case 404: return QStringLiteral("찾을 수 없어요. 이미 지워졌을 수 있어요.");
    case 409: return QStringLiteral("다른 곳에서 먼저 바뀌었어요. 새로 불러온 뒤 다시 해 주세요.");
    case 413: return QStringLiteral("보내는 내용이 너무 커요.");
    case 422: return kValidationMessage;
    case 429: return QStringLiteral("요청이 너무 잦아요. 잠시 후 다시 해 주세요.");
    default:
        // Covers the statuses without their own text: 503 gets the server sentence, 418 the
        // general one.
        return statusCode >= 500 ? QStringLiteral("서버에서 문제가 생겼어요. 잠시 후 다시 해 주세요.")
                                 : QStringLiteral("요청을 처리하지 못했어요.");
    }
}

ApiException answerTooLargeError(const QString &requestId)
{
    // No status is passed in, so 502 is fixed here, and retryable is an explicit false rather than
    // unset.
    return ApiException(QStringLiteral("서버 응답이 너무 커서 읽지 못했어요."), 502, QStringLiteral("response_too_large"),
                        std::nullopt, false, requestId);
}

// m_text is filled by toString(), which reads the other members. Members are initialized in
// declaration order, so m_text must stay declared last.
ApiException::ApiException(QString message, int statusCode, std::optional<QString> code, std::optional<Json> detail,
                           std::optional<bool> retryable, std::optional<QString> requestId)
    : m_message(std::move(message))
    , m_statusCode(statusCode)
    , m_code(std::move(code))
    , m_detail(std::move(detail))
    , m_retryable(retryable)
    , m_requestId(std::move(requestId))
    , m_text(toString().toStdString())
{
}

QString ApiException::toString() const
{
    QString text;
    if (m_code)
        text += QStringLiteral("[") + *m_code + QStringLiteral("] ");
    text += m_message + QStringLiteral(" (HTTP ") + QString::number(m_statusCode);
    if (m_requestId)
        text += QStringLiteral(", request ") + *m_requestId;
    text += QStringLiteral(")");
    return text;
}

std::optional<Json> ApiException::bodyDetail(const ApiResponse &response)
{
    const auto body = json::tryParse(response.body);
    if (!body || !body->is_object())
        return std::nullopt;
    const auto it = body->find("detail");
    // Stricter than readErrorBody, which also keeps a detail that is a string, an array or another
    // plain value.
    if (it == body->end() || !it->is_object())
        return std::nullopt;
    return *it;
}

std::unique_ptr<ApiException> ApiException::fromResponse(const ApiResponse &response, const QString &fallbackMessage)
{
    ErrorBody read;
    // A body that is not a JSON object leaves every field empty, and the message is then the
    // caller's fallback.
    if (const auto body = json::tryParse(response.body); body && body->is_object())
        readErrorBody(*body, read);
    const QString message = read.message.value_or(fallbackMessage);
    const std::optional<Json> detailObject = bodyDetail(response);

    // The header takes precedence; the id inside the detail is used only when the header is
    // absent.
    std::optional<QString> requestId = response.header("x-request-id");
    if (!requestId && detailObject) {
        const auto it = detailObject->find("request_id");
        if (it != detailObject->end() && it->is_string())
            requestId = json::string(*it);
    }

    const int status = response.statusCode;
    // Must come before the status checks: a 409 with "file_too_large" becomes an
    // M4RequestException, not an OutputConflictException.
    if (read.code && m4Codes().contains(*read.code))
        return std::make_unique<M4RequestException>(message, status, read.code, detailObject, read.retryable, requestId);
    if (status == 409 && read.code) {
        // Stays empty when the detail is no object or has no "sentence_ids" array; entries that
        // are not strings are skipped.
        QStringList sentenceIds;
        if (detailObject) {
            const auto it = detailObject->find("sentence_ids");
            if (it != detailObject->end() && it->is_array()) {
                for (const Json &id : *it)
                    if (id.is_string())
                        sentenceIds.append(json::string(id));
            }
        }
        return std::make_unique<OutputConflictException>(message, read.code, detailObject, requestId, sentenceIds);
    }
    if (status == 400 && read.code)
        return std::make_unique<OutputRequestException>(message, status, read.code, detailObject, read.retryable, requestId);
    // Only this class can receive a detail that is not an object. The second choice matters when
    // reading stopped early: with {"code":5,"detail":{}} the numeric code ends it before "detail",
    // but bodyDetail still finds the object.
    return std::make_unique<ApiException>(message, status, read.code, read.detail ? read.detail : detailObject,
                                          read.retryable, requestId);
}

// The status is fixed at 409 and retryable is left unset, whatever the body said.
OutputConflictException::OutputConflictException(QString message, std::optional<QString> code,
                                                 std::optional<Json> detail, std::optional<QString> requestId,
                                                 QStringList sentenceIds)
    : ApiException(std::move(message), 409, std::move(code), std::move(detail), std::nullopt, std::move(requestId))
    , m_sentenceIds(std::move(sentenceIds))
{
}

HttpTransportException::HttpTransportException(QNetworkReply::NetworkError error, QString text)
    : Exception(std::move(text))
    , m_error(error)
{
}

ApiNetworkException::ApiNetworkException(QString method, QString path, std::exception_ptr cause, QString requestId)
    : m_method(std::move(method))
    , m_path(std::move(path))
    , m_cause(std::move(cause))
    , m_requestId(std::move(requestId))
{
    // Rethrowing is how the type behind an exception_ptr is found. The null check is required
    // because rethrowing a null pointer is undefined, and catch (...) keeps other causes from
    // leaving the constructor. The member is used since the parameter has been moved from.
    try {
        if (m_cause)
            std::rethrow_exception(m_cause);
    } catch (const TimeoutException &) {
        m_isTimeout = true;
    } catch (...) {
    }
    m_text = toString().toStdString();
}

QString ApiNetworkException::message() const
{
    // Any cause other than a timeout, a null one included, gets the connection sentence.
    return m_isTimeout ? QStringLiteral("서버 응답이 늦어요. 잠시 후 다시 해 주세요.")
                       : QStringLiteral("서버에 연결할 수 없어요. 인터넷 연결을 확인해 주세요.");
}

QString ApiNetworkException::toString() const
{
    return QStringLiteral("ApiNetworkException(") + m_method + QStringLiteral(" ") + m_path
        + QStringLiteral(", request ") + m_requestId + QStringLiteral("): ") + describeException(m_cause);
}

} // namespace norvash
