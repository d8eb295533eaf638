#pragma once

#include "api/ApiException.h"
#include "api/ApiResponse.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Json.h"

#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcApi)

namespace norvash {

class HttpLanes;

// Named options of ApiClient::_send; endpoint calls set only what differs.
struct SendOptions {
    // Sent as JSON text in UTF-8 with "Content-Type: application/json".
    std::optional<Json> body;
    // Sends the bearer token when one is held and allows the retry after a 401.
    bool authenticated = true;
    // With `authenticated`: one token refresh and one repeat after a 401.
    bool retryAuthentication = true;
    // Statuses outside 200-299 handed back as a normal response.
    QSet<int> acceptedErrorStatuses;
    // Added after the standard headers; the same name replaces a standard one.
    QMap<QString, QString> extraHeaders;
    // Limit of each attempt from sending until the whole body has arrived;
    // absent means the client's request timeout (8 seconds).
    std::optional<std::chrono::milliseconds> timeout;
    // Failures go to onRequestFailure.
    bool reportFailure = true;
};

// Construction settings; tests shorten the limits and point at a fake service.
struct ApiClientSettings {
    QString baseUrl;                                            // empty: the build's API base URL
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(8);
    Clock *clock = nullptr;                                     // null: the system clock
};

// The one client of the service's HTTP/JSON API. It owns all network access;
// every endpoint call goes through _send, which adds the request id and the
// bearer token, limits each attempt, repeats once after an expired token and
// turns failures into the ApiException family or ApiNetworkException.
//
// Endpoint calls are members declared below by family and defined in
// ApiClient<Family>.cpp files beside this one.
class ApiClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiClient)

public:
    using RequestFailureHook = std::function<void(const QString &method, const QString &path, std::exception_ptr error)>;
    using JobCreatedHook = std::function<void(const QString &jobId, const QString &targetType, const QString &targetId)>;
    using AuthenticationLostHook = std::function<void()>;

    explicit ApiClient(std::optional<QString> deviceId, ApiClientSettings settings = {}, QObject *parent = nullptr);
    ~ApiClient() override;

    const QString &baseUrl() const { return m_baseUrl; }
    const std::optional<QString> &deviceId() const { return m_deviceId; }
    // Readable by the session and the error reporter; never logged.
    const std::optional<QString> &accessToken() const { return m_accessToken; }
    const std::optional<QString> &refreshToken() const { return m_refreshToken; }
    quint64 authGeneration() const { return m_authGeneration; }
    bool isClosed() const { return m_isClosed; }
    std::chrono::milliseconds requestTimeout() const { return m_requestTimeout; }

    // Installed by the error reporter: every reportable failure, before the
    // caller sees it. A hook that throws is logged; the call keeps its error.
    RequestFailureHook onRequestFailure;
    // Installed by the resident runtime: a server job was started.
    JobCreatedHook onJobCreated;
    // Installed by the session coordinator: the tokens were invalidated.
    AuthenticationLostHook onAuthenticationLost;

    // Sixteen lowercase hexadecimal characters from a cryptographic source.
    static QString newRequestId();

    // Fails with "ApiClient is closed" once the client is closed.
    void _ensureOpen() const;
    // Aborts the calls in flight and refuses new ones; later calls do nothing.
    void close();

    // Uploads error reports; its failures are not reported again.
    QCoro::Task<> reportErrors(std::optional<QString> appVersion, QList<Json> events, QString platform);

    // The request pipeline of every endpoint call. Methods: GET, POST, PUT,
    // PATCH, DELETE. `path` begins with "/" and may carry an encoded query;
    // values inside it come from ApiPath.
    QCoro::Task<ApiResponse> _send(QString method, QString path, SendOptions options = {});
    // The body as a JSON object / as any JSON value (UTF-8 whatever the
    // charset); format or type errors are the calling endpoint's own.
    static Json _object(const ApiResponse &response);
    static Json _json(const ApiResponse &response);
    // Tells onJobCreated; a failing hook is logged and never fails the call.
    void _emitJobCreated(const QString &jobId, const QString &targetType, const QString &targetId);

    // --- Endpoint calls, by family ---

private:
    friend struct ApiClientTesting;

    QCoro::Task<ApiResponse> _sendOnce(QString method, QString path, SendOptions options, QString requestId);
    QCoro::Task<ApiResponse> _attempt(QString method, QString path, SendOptions options, QString requestId,
                                      std::optional<QString> token);
    void _reportFailure(const QString &method, const QString &path, std::exception_ptr error);

    // Token state (ApiClientAuthentication.cpp).
    QCoro::Task<bool> _refreshAccessToken();
    QCoro::Task<> _invalidateAuthentication(quint64 generation);
    void _adoptSession(QString accessToken, std::optional<QString> refreshToken);
    void _replaceAccessToken(QString accessToken);
    void _clearSession();

    QString m_baseUrl;
    std::optional<QString> m_deviceId;
    std::chrono::milliseconds m_requestTimeout;
    Clock *m_clock;
    HttpLanes *m_lanes;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    quint64 m_authGeneration = 0;
    bool m_isClosed = false;
    SharedFlight<bool> m_refreshInFlight;
    // Decides a token refresh until the authentication calls supply one.
    std::function<QCoro::Task<bool>()> m_refresher;
};

} // namespace norvash
