#include "api/ApiClient.h"

namespace norvash {

// The token state of the signed-in identity. Every change of identity raises
// the generation, so that a decision taken after a wait can tell whether the
// identity it was made for still holds.

void ApiClient::_adoptSession(QString accessToken, std::optional<QString> refreshToken)
{
    m_accessToken = std::move(accessToken);
    m_refreshToken = std::move(refreshToken);
    ++m_authGeneration;
}

void ApiClient::_replaceAccessToken(QString accessToken)
{
    m_accessToken = std::move(accessToken);
}

void ApiClient::_clearSession()
{
    m_accessToken.reset();
    m_refreshToken.reset();
    ++m_authGeneration;
}

QCoro::Task<bool> ApiClient::_refreshAccessToken()
{
    // Concurrent callers share one refresh.
    if (!m_refresher)
        co_return false;
    auto refresh = m_refreshInFlight.run([this] { return m_refresher(); });
    co_return co_await refresh;
}

QCoro::Task<> ApiClient::_invalidateAuthentication(quint64 generation)
{
    if (generation != m_authGeneration)
        co_return;
    _clearSession();
    if (onAuthenticationLost) {
        try {
            onAuthenticationLost();
        } catch (...) {
            qCWarning(lcApi).noquote() << "Authentication-lost handler failed:"
                                       << describeException(std::current_exception());
        }
    }
}

} // namespace norvash
