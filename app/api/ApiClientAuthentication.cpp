/*
 * Signs users in and out, renews the access token and keeps the stored refresh token in step with
 * the one in memory. Login and signup pass their answers to _installAuthentication, which stores
 * the refresh token and then adopts the new identity. Renewal runs from _refreshAccessToken
 * through _performRefresh to _postRefresh, and a 401 there ends the session through
 * _invalidateAuthentication. Code that waits notes m_authGeneration first and compares it
 * afterwards. m_persistedTokenTrusted decides whether restoreSession may use what is in storage;
 * while it is false, the stored token has to be deleted first.
 */
#include "api/ApiClient.h"

#include "api/HttpLanes.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "api/WireRead.h"
#include "platform/KeychainSecureStore.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <coroutine>

namespace norvash {

// The signed-in identity: the access token in memory, the refresh token in
// memory and in secure storage, and the generation that every change of
// identity raises, so that a decision taken after a wait can tell whether the
// identity it was made for still holds. No token or password ever reaches a
// log line or an error text.

namespace {

const QString refreshPath = QStringLiteral("/auth/refresh");
// Three tries mean at most two pauses, since there is none before the first.
constexpr int robustDeletionTries = 3;

// Lets other pending work run before the coroutine goes on.
struct YieldToEventLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        // A zero timer fires once control is back in the event loop, so events already waiting get
        // their turn. With the application object as context, the coroutine resumes on that
        // object's thread.
        QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

// A text value under a key, or absent for a missing key or any other kind.
std::optional<QString> textOrAbsent(const Json &object, const char *key)
{
    // A key that holds null or a number counts as absent: {"sub": 7} gives no value for "sub".
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// The answer as a JSON object, or absent. Parse errors are dropped: their
// texts can quote the body, and these bodies carry tokens.
std::optional<Json> objectOrAbsent(const QByteArray &body)
{
    auto value = json::tryParse(body);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

// Reads the "sub" claim from a token of three parts joined by dots. For "aaa.bbb.ccc" only "bbb"
// is decoded; the other two parts are counted but not looked at. Any malformed step gives an
// absent value instead of an exception.
std::optional<QString> subjectOfToken(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    const QByteArray encoded = parts[1].toLatin1();
    // toLatin1 replaces characters it cannot represent, so a part that does not survive the way
    // back held such a character and is refused.
    if (QString::fromLatin1(encoded) != parts[1])
        return std::nullopt;
    // The URL alphabet uses - and _ where plain Base64 has + and /. Without the abort flag Qt
    // skips invalid characters and decodes the rest, which would turn a damaged token into other
    // data.
    const auto decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // The JSON reader refuses text that is not UTF-8.
    const auto payload = objectOrAbsent(*decoded);
    if (!payload)
        return std::nullopt;
    auto subject = textOrAbsent(*payload, "sub");
    // An empty subject counts as none, so callers have a single case to test.
    if (subject && subject->isEmpty())
        return std::nullopt;
    return subject;
}

} // namespace

void ApiClient::_initAuthentication(const ApiClientSettings &settings)
{
    // One keychain store is created when at least one of the two storages is not supplied, and
    // both defaults share it. When the settings supply both, it stays null and is not used.
    std::shared_ptr<SecureStore> keychain;
    if (!settings.tokenStorage || !settings.loginMarkerStorage)
        keychain = std::make_shared<KeychainSecureStore>();
    m_tokenStorage = settings.tokenStorage ? settings.tokenStorage : std::make_shared<SecureTokenStorage>(keychain);
    m_loginMarkerStorage = settings.loginMarkerStorage ? settings.loginMarkerStorage
                                                       : std::make_shared<SecureLoginMarkerStorage>(keychain);
}

// Answered from the access token in memory, without a request. It is absent when nobody is signed
// in and also when the token cannot be read; the token's expiry is not considered.
std::optional<QString> ApiClient::authenticatedUserId() const
{
    if (!m_accessToken)
        return std::nullopt;
    return subjectOfToken(*m_accessToken);
}

// --- Account calls ---

QCoro::Task<AuthUser> ApiClient::login(QString email, QString password)
{
    SendOptions options;
    // Marks the request as one that does not depend on a signed-in identity, as do the signup and
    // password reset calls below.
    options.authenticated = false;
    options.body = Json{{"email", json::from(email)}, {"password", json::from(password)}};
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/auth/login"), std::move(options));
    const ApiResponse response = co_await send;
    // Reached only when the send returned, so a failed login does not get as far as replacing the
    // tokens. The label ends up in the error text, as in "Login response omitted tokens".
    auto install = _installAuthentication(response, QStringLiteral("Login"));
    co_return co_await install;
}

QCoro::Task<> ApiClient::startSignup(QString email)
{
    SendOptions options;
    options.authenticated = false;
    options.body = Json{{"email", json::from(email)}};
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/auth/signup/start"), std::move(options));
    // The answer's content is not used; returning without an exception is the whole result.
    co_await send;
}

QCoro::Task<AuthUser> ApiClient::verifySignup(QString email, QString code, QString password)
{
    SendOptions options;
    options.authenticated = false;
    options.body = Json{{"email", json::from(email)}, {"code", json::from(code)}, {"password", json::from(password)}};
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/auth/signup/verify"), std::move(options));
    const ApiResponse response = co_await send;
    auto install = _installAuthentication(response, QStringLiteral("Signup"));
    co_return co_await install;
}

QCoro::Task<QString> ApiClient::requestPasswordReset(QString email)
{
    SendOptions options;
    options.authenticated = false;
    options.body = Json{{"email", json::from(email)}};
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/auth/password-reset/request"), std::move(options));
    const ApiResponse response = co_await send;
    // "admin": mail is switched off and an administrator resets the password.
    if (const auto answer = objectOrAbsent(response.body))
        if (auto delivery = textOrAbsent(*answer, "delivery"))
            co_return *delivery;
    // The fallback for an answer that is no JSON object or has no text under "delivery":
    // {"delivery": "admin"} gives "admin", while {"delivery": 1} gives "email".
    co_return QStringLiteral("email");
}

QCoro::Task<> ApiClient::confirmPasswordReset(QString token, QString newPassword)
{
    SendOptions options;
    options.authenticated = false;
    options.body = Json{{"token", json::from(token)}, {"new_password", json::from(newPassword)}};
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/auth/password-reset/confirm"), std::move(options));
    co_await send;
}

QCoro::Task<> ApiClient::changePassword(QString currentPassword, QString newPassword)
{
    // Noted before the first wait, so that a sign-out or another sign-in during the request can be
    // noticed below.
    const quint64 generation = m_authGeneration;
    SendOptions options;
    options.body = Json{{"current_password", json::from(currentPassword)}, {"new_password", json::from(newPassword)}};
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/auth/password/change"), std::move(options));
    const ApiResponse response = co_await send;
    const auto answer = objectOrAbsent(response.body);
    // Not an error: the send has returned, and an answer without a body to read simply brings no
    // new tokens.
    if (!answer)
        co_return;
    const auto access = textOrAbsent(*answer, "access_token");
    const auto refresh = textOrAbsent(*answer, "refresh_token");
    // The tokens are replaced as a pair or not at all. If the identity changed during the request,
    // they belong to the earlier one and are dropped.
    if (!access || !refresh || m_authGeneration != generation)
        co_return;
    auto write = _writeRefreshTokenFor(*refresh, generation);
    // A sign-out while the token was being stored wins.
    if (!co_await write)
        co_return;
    m_persistedTokenTrusted = true;
    // The generation is not raised, because the identity is the same one with new tokens. A
    // refresh still waiting with the old refresh token is caught by the token comparison in
    // _performRefresh.
    m_accessToken = access;
    m_refreshToken = refresh;
}

QCoro::Task<MeProfile> ApiClient::fetchMe()
{
    auto send = _send(QStringLiteral("GET"), QStringLiteral("/me"));
    const ApiResponse response = co_await send;
    co_return MeProfile::fromJson(_object(response));
}

QCoro::Task<AccountDeletionResult> ApiClient::deleteAccount(QString password)
{
    SendOptions options;
    // Turns off the authentication retry for this request. The method itself clears neither the
    // tokens nor the login marker, even on success; that is left to the caller.
    options.retryAuthentication = false;
    options.body = Json{{"password", json::from(password)}};
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/me/delete"), std::move(options));
    const ApiResponse response = co_await send;
    co_return AccountDeletionResult::fromJson(_object(response));
}

QCoro::Task<> ApiClient::logout()
{
    // Copied before _clearSession resets the member, because the service still has to be told
    // which token to end.
    const std::optional<QString> token = m_refreshToken;
    // Clearing first raises the generation, so a refresh or password change that is still waiting
    // will discard its result. The local sign-out also does not depend on the service being
    // reachable. The login marker is left alone.
    _clearSession();
    auto remove = _deleteRefreshTokenBestEffort();
    co_await remove;
    if (!token)
        co_return;
    SendOptions options;
    // The access token is already gone at this point; the refresh token in the body identifies the
    // session instead.
    options.authenticated = false;
    options.retryAuthentication = false;
    options.body = Json{{"refresh_token", json::from(*token)}};
    try {
        auto send = _send(QStringLiteral("POST"), QStringLiteral("/auth/logout"), std::move(options));
        co_await send;
    } catch (...) {
        // Signed out locally either way; the service lets the token expire.
    }
}

// --- Session transitions ---

QCoro::Task<> ApiClient::rollbackLogin()
{
    _clearSession();
    // Until the deletion below is confirmed, restoreSession must not use the stored token.
    // _deleteRefreshTokenRobustly sets the flag back to true once storage reads as empty.
    m_persistedTokenTrusted = false;
    // A failure to remove the marker is kept, so that the token is deleted in any case, and is
    // rethrown at the end. If deleting the token fails too, that exception is the one the caller
    // sees.
    std::exception_ptr markerFailure;
    try {
        auto remove = m_loginMarkerStorage->remove();
        co_await remove;
    } catch (...) {
        markerFailure = std::current_exception();
    }
    auto clear = _deleteRefreshTokenRobustly();
    co_await clear;
    if (markerFailure)
        std::rethrow_exception(markerFailure);
}

// Returns true only when a stored token was found and exchanged for a new access token. A failure
// to read or to clear the storage reaches the caller as an exception, not as false.
QCoro::Task<bool> ApiClient::restoreSession()
{
    _ensureOpen();
    // The stored token may belong to a login that was rolled back, so it is deleted and not used.
    if (!m_persistedTokenTrusted) {
        auto clear = _deleteRefreshTokenRobustly();
        co_await clear;
        co_return false;
    }
    auto read = m_tokenStorage->readRefreshToken();
    const std::optional<QString> stored = co_await read;
    if (!stored)
        co_return false;
    // The refresh takes its token from memory, so it has to be set first. If the service cannot be
    // reached the result is false but the token stays in memory, and a later refresh can use it.
    m_refreshToken = stored;
    auto refresh = _refreshAccessToken();
    co_return co_await refresh;
}

// The three marker calls pass storage failures on to the caller, unlike the best-effort token
// helpers below, which log them.
QCoro::Task<std::optional<QString>> ApiClient::readLoginMarker()
{
    auto read = m_loginMarkerStorage->readUserId();
    co_return co_await read;
}

QCoro::Task<> ApiClient::writeLoginMarker(QString userId)
{
    auto write = m_loginMarkerStorage->writeUserId(userId);
    co_await write;
}

QCoro::Task<> ApiClient::deleteLoginMarker()
{
    auto remove = m_loginMarkerStorage->remove();
    co_await remove;
}

QCoro::Task<bool> ApiClient::verifyTokenStorage()
{
    auto verify = m_tokenStorage->verifyAvailability();
    co_return co_await verify;
}

// --- Token state ---

void ApiClient::_adoptSession(QString accessToken, std::optional<QString> refreshToken)
{
    m_accessToken = std::move(accessToken);
    m_refreshToken = std::move(refreshToken);
    ++m_authGeneration;
}

// Leaves the refresh token and the generation alone: the identity is unchanged, and work waiting
// on it stays valid.
void ApiClient::_replaceAccessToken(QString accessToken)
{
    m_accessToken = std::move(accessToken);
}

// Affects memory only; the callers delete the stored token themselves. The generation rises even
// when no tokens were held.
void ApiClient::_clearSession()
{
    m_accessToken.reset();
    m_refreshToken.reset();
    ++m_authGeneration;
}

QCoro::Task<AuthUser> ApiClient::_installAuthentication(ApiResponse response, QString label)
{
    const auto answer = objectOrAbsent(response.body);
    const auto access = answer ? textOrAbsent(*answer, "access_token") : std::nullopt;
    const auto refresh = answer ? textOrAbsent(*answer, "refresh_token") : std::nullopt;
    // Both tokens and the user are checked before anything is stored or adopted, so an incomplete
    // answer leaves the current session as it was.
    if (!access || !refresh)
        throw FormatException(QString(label % QStringLiteral(" response omitted tokens")));
    const AuthUser user = AuthUser::fromJson(wire::requiredObject(*answer, "user"));
    // Stored first, so that a sign-in that returned is also persisted as far
    // as the storage allowed.
    auto write = _writeRefreshTokenBestEffort(*refresh);
    co_await write;
    m_persistedTokenTrusted = true;
    _adoptSession(*access, refresh);
    co_return user;
}

QCoro::Task<bool> ApiClient::_refreshAccessToken()
{
    // Concurrent callers share one refresh and its answer.
    auto refresh = m_refreshInFlight.run([this] { return _performRefresh(); });
    co_return co_await refresh;
}

// Exchanges the refresh token for a new access token. False means no new access token was taken,
// but only a 401 also ends the session; network errors and other statuses leave the tokens in
// place.
QCoro::Task<bool> ApiClient::_performRefresh()
{
    if (!m_refreshToken)
        co_return false;
    const quint64 generation = m_authGeneration;
    const QString token = *m_refreshToken;

    // Filled inside the try block and judged after it, because a co_await is not allowed in a
    // catch handler. An empty value means the request failed.
    std::optional<ApiResponse> response;
    try {
        auto post = _postRefresh(token);
        response = co_await post;
    } catch (...) {
        qCWarning(lcApi).noquote() << "Token refresh failed:" << describeException(std::current_exception());
    }
    if (!response)
        co_return false;
    // The generation shows a change of identity, the token comparison a replacement within the
    // same identity, as after changePassword. In both cases the answer is out of date; even a 401
    // must then not end the current session.
    if (m_authGeneration != generation || m_refreshToken != token)
        co_return false;
    if (response->statusCode == 401) {
        auto invalidate = _invalidateAuthentication(generation);
        co_await invalidate;
        co_return false;
    }
    // A status such as 503 says nothing about the token, so the session is kept.
    if (response->statusCode != 200)
        co_return false;

    const auto answer = objectOrAbsent(response->body);
    if (!answer)
        co_return false;
    const auto access = textOrAbsent(*answer, "access_token");
    const auto refreshIt = answer->find("refresh_token");
    // A missing or null refresh token is fine and means that the present one stays in use. Any
    // other kind, such as a number, makes the whole answer unusable, and the access token is not
    // taken either.
    const bool refreshMistyped = refreshIt != answer->end() && !refreshIt->is_string() && !refreshIt->is_null();
    if (!access || refreshMistyped)
        co_return false;
    m_accessToken = access;
    if (const auto rotated = textOrAbsent(*answer, "refresh_token")) {
        // Set in memory before the write, so the session goes on with the new token even if
        // storage refuses it.
        m_refreshToken = rotated;
        auto write = _writeRefreshTokenFor(*rotated, generation);
        co_await write;
    }
    co_return true;
}

QCoro::Task<ApiResponse> ApiClient::_postRefresh(QString token)
{
    _ensureOpen();
    // Outside the pipeline: no request id, no bearer token, no failure report.
    QNetworkRequest request(QUrl(m_baseUrl + refreshPath, QUrl::StrictMode));
    // Redirects are not followed: a 3xx status comes back as the answer and fails the test for
    // 200, and the refresh token in the body is not sent on to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Zero switches off Qt's own transfer timeout; the time limit is the one given to _awaitReply.
    request.setTransferTimeout(0);
    request.setRawHeader("Content-Type", "application/json");
    const QByteArray payload = json::dump(Json{{"refresh_token", json::from(token)}});

    QPointer<QNetworkReply> reply = m_lanes->send(request, "POST", payload, true);
    const std::shared_ptr<bool> tooLarge = _limitAnswerSize(reply);
    auto finished = _awaitReply(reply, m_requestTimeout, QStringLiteral("No answer to the token refresh within %1 ms"));
    co_await finished;
    // Tested before the status, because a reply cut off for its size may already have received
    // one.
    if (*tooLarge)
        throw HttpTransportException(QNetworkReply::OperationCanceledError,
                                     QStringLiteral("The answer to the token refresh is too large"));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived, which is a transport error. Error statuses are
    // returned like any other, so that _performRefresh can see a 401.
    if (!status.isValid())
        throw HttpTransportException(reply->error(), reply->errorString());
    ApiResponse response;
    response.statusCode = status.toInt();
    response.body = reply->readAll();
    co_return response;
}

QCoro::Task<> ApiClient::_invalidateAuthentication(quint64 generation)
{
    // A stale generation does nothing: one identity is invalidated once.
    if (generation != m_authGeneration)
        co_return;
    _clearSession();
    auto remove = _deleteRefreshTokenBestEffort();
    co_await remove;
    // Called after the session has been cleared and the stored token's deletion attempted. An
    // exception from the handler is logged and goes no further, so it cannot break the refresh
    // that led here.
    if (onAuthenticationLost) {
        try {
            onAuthenticationLost();
        } catch (...) {
            qCWarning(lcApi).noquote() << "Authentication-lost handler failed:"
                                       << describeException(std::current_exception());
        }
    }
}

// A storage failure is only logged: the session then lives in memory until the program ends.
QCoro::Task<> ApiClient::_writeRefreshTokenBestEffort(QString token)
{
    try {
        auto write = m_tokenStorage->writeRefreshToken(token);
        co_await write;
    } catch (...) {
        qCWarning(lcApi).noquote() << QString(u"Warning: secure storage unavailable — session will not persist across restarts: "
                                              % describeException(std::current_exception()));
    }
}

// The result tells whether the identity is still the one the token was written for, not whether
// the write succeeded. For example, with generation 4 at the call and a sign-out raising it to 5
// during the write, the token is deleted again and the result is false.
QCoro::Task<bool> ApiClient::_writeRefreshTokenFor(QString token, quint64 generation)
{
    auto write = _writeRefreshTokenBestEffort(std::move(token));
    co_await write;
    if (m_authGeneration == generation)
        co_return true;
    // The identity changed while the token was being written (a sign-out, a
    // loss of authentication, another sign-in): the written token must not
    // outlive it. Storage ends as the current identity has it.
    if (m_refreshToken) {
        auto restore = _writeRefreshTokenBestEffort(*m_refreshToken);
        co_await restore;
    } else {
        auto remove = _deleteRefreshTokenBestEffort();
        co_await remove;
    }
    co_return false;
}

// For sign-outs that must go through even when storage fails. Where the deletion has to be
// certain, _deleteRefreshTokenRobustly is used.
QCoro::Task<> ApiClient::_deleteRefreshTokenBestEffort()
{
    try {
        auto remove = m_tokenStorage->deleteRefreshToken();
        co_await remove;
    } catch (...) {
        qCWarning(lcApi).noquote() << QString(u"Warning: secure storage unavailable — persisted session could not be cleared: "
                                              % describeException(std::current_exception()));
    }
}

// Deletes the stored token and reads it back, up to three times, and throws if storage was never
// seen empty.
QCoro::Task<> ApiClient::_deleteRefreshTokenRobustly()
{
    std::exception_ptr lastError;
    for (int attempt = 1; attempt <= robustDeletionTries; ++attempt) {
        // The pause stands here and not in the catch handlers below, where a co_await is not
        // allowed.
        if (attempt > 1) {
            YieldToEventLoop pause;
            co_await pause;
        }
        try {
            auto remove = m_tokenStorage->deleteRefreshToken();
            co_await remove;
        } catch (...) {
            // A failed deletion does not end the attempt, since the read below decides. If the
            // deletion throws but nothing is stored, the token counts as cleared.
            lastError = std::current_exception();
        }
        std::optional<QString> stillStored;
        bool readFailed = false;
        try {
            auto read = m_tokenStorage->readRefreshToken();
            stillStored = co_await read;
        } catch (...) {
            lastError = std::current_exception();
            // Keeps a failed read apart from an empty storage: both leave stillStored without a
            // value, but only the second proves that the token is gone.
            readFailed = true;
        }
        if (!readFailed && !stillStored) {
            // With nothing left in storage there is no doubtful token, so restoreSession may read
            // from it again.
            m_persistedTokenTrusted = true;
            co_return;
        }
    }
    // Gives the latest exception from any of the tries. The fixed text is used only when no step
    // threw and the token was still there each time.
    const QString reason = lastError ? describeException(lastError) : QStringLiteral("the token is still stored");
    throw StateException(QString(QStringLiteral("Persisted refresh token could not be cleared: ") % reason));
}

} // namespace norvash
