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
    // The token texts, which the program itself never reads back.
    static std::optional<QString> accessToken(const ApiClient &client) { return client.m_accessToken; }
    static std::optional<QString> refreshToken(const ApiClient &client) { return client.m_refreshToken; }
};

} // namespace norvash
