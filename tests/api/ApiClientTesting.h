#pragma once

#include "api/ApiClient.h"

#include <functional>
#include <optional>

namespace norvash {

// Reaches the token state of ApiClient that only the authentication calls
// change in the program.
struct ApiClientTesting {
    static void adoptSession(ApiClient &client, QString accessToken, std::optional<QString> refreshToken = std::nullopt)
    {
        client._adoptSession(std::move(accessToken), std::move(refreshToken));
    }
    static void replaceAccessToken(ApiClient &client, QString accessToken)
    {
        client._replaceAccessToken(std::move(accessToken));
    }
    static void clearSession(ApiClient &client) { client._clearSession(); }
    static void setRefresher(ApiClient &client, std::function<QCoro::Task<bool>()> refresher)
    {
        client.m_refresher = std::move(refresher);
    }
};

} // namespace norvash
