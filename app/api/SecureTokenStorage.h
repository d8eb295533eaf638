/*
 * Declares the token storage that works on a shared SecureStore, with separate keys for the token
 * and the availability probe.
 */
#pragma once

#include "api/TokenStorage.h"

#include <memory>

namespace norvash {

// A forward declaration is enough, as a shared_ptr member does not need the complete type here.
class SecureStore;

// The refresh token in the operating system's secret store.
class SecureTokenStorage final : public TokenStorage {
public:
    static const QString refreshTokenKey;
    static const QString probeKey;

    explicit SecureTokenStorage(std::shared_ptr<SecureStore> store);

    QCoro::Task<std::optional<QString>> readRefreshToken() override;
    QCoro::Task<> writeRefreshToken(QString token) override;
    QCoro::Task<> deleteRefreshToken() override;
    QCoro::Task<bool> verifyAvailability() override;

private:
    std::shared_ptr<SecureStore> m_store;
};

} // namespace norvash
