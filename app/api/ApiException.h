#pragma once

#include "api/ApiResponse.h"
#include "core/Errors.h"
#include "core/Json.h"

#include <QNetworkReply>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace norvash {

// The fallback message of a failed status, used when the service sends none.
QString statusFallbackMessage(int statusCode);

class ApiException;
// The failure of a call whose answer exceeds the client's size limit.
ApiException answerTooLargeError(const QString &requestId);

// The service answered with a status outside 200-299 (or a streamed or
// presigned transfer failed). Callers rely on the class, `statusCode` and
// `code`; `message` reaches the teacher only through the friendly messages.
class ApiException : public std::exception {
public:
    ApiException(QString message, int statusCode, std::optional<QString> code = std::nullopt,
                 std::optional<Json> detail = std::nullopt, std::optional<bool> retryable = std::nullopt,
                 std::optional<QString> requestId = std::nullopt);

    ~ApiException() override = default;

    // Builds the exception of the right class from a failed answer.
    static std::unique_ptr<ApiException> fromResponse(const ApiResponse &response, const QString &fallbackMessage);
    // The body's "detail" when it is a JSON object; never fails.
    static std::optional<Json> bodyDetail(const ApiResponse &response);

    const QString &message() const noexcept { return m_message; }
    int statusCode() const noexcept { return m_statusCode; }
    const std::optional<QString> &code() const noexcept { return m_code; }
    const std::optional<Json> &detail() const noexcept { return m_detail; }
    const std::optional<bool> &retryable() const noexcept { return m_retryable; }
    const std::optional<QString> &requestId() const noexcept { return m_requestId; }

    // "[code] message (HTTP status, request id)"
    QString toString() const;
    const char *what() const noexcept override { return m_text.c_str(); }
    // Throws this exception as its own class.
    [[noreturn]] virtual void raise() const { throw *this; }

private:
    QString m_message;
    int m_statusCode;
    std::optional<QString> m_code;
    std::optional<Json> m_detail;
    std::optional<bool> m_retryable;
    std::optional<QString> m_requestId;
    std::string m_text;
};

// A coded refusal of an upload, attachment or vision request, whatever the status.
class M4RequestException : public ApiException {
public:
    using ApiException::ApiException;
    [[noreturn]] void raise() const override { throw *this; }
};

// A 409 with a code: the confirmation was blocked; `detail` holds the reasons.
class OutputConflictException : public ApiException {
public:
    OutputConflictException(QString message, std::optional<QString> code, std::optional<Json> detail,
                            std::optional<QString> requestId, QStringList sentenceIds);
    const QStringList &sentenceIds() const noexcept { return m_sentenceIds; }
    [[noreturn]] void raise() const override { throw *this; }

private:
    QStringList m_sentenceIds;
};

// A 400 with a code.
class OutputRequestException : public ApiException {
public:
    using ApiException::ApiException;
    [[noreturn]] void raise() const override { throw *this; }
};

// The failure of the HTTP client itself (refused connection, broken socket,
// TLS, malformed answer): the cause of an ApiNetworkException.
class HttpTransportException : public Exception {
public:
    HttpTransportException(QNetworkReply::NetworkError error, QString text);
    QNetworkReply::NetworkError error() const noexcept { return m_error; }

private:
    QNetworkReply::NetworkError m_error;
};

// No usable answer arrived: the attempt timed out or the connection failed.
class ApiNetworkException : public std::exception {
public:
    ApiNetworkException(QString method, QString path, std::exception_ptr cause, QString requestId);

    const QString &method() const noexcept { return m_method; }
    const QString &path() const noexcept { return m_path; }
    const std::exception_ptr &cause() const noexcept { return m_cause; }
    const QString &requestId() const noexcept { return m_requestId; }
    bool isTimeout() const noexcept { return m_isTimeout; }

    QString message() const;
    // "ApiNetworkException(GET /path, request id): cause"
    QString toString() const;
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    QString m_method;
    QString m_path;
    std::exception_ptr m_cause;
    QString m_requestId;
    bool m_isTimeout = false;
    std::string m_text;
};

} // namespace norvash
