#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

// Where the refresh token survives restarts. Every operation may fail when the
// storage is unavailable (SecureStoreException).
class TokenStorage {
public:
    virtual ~TokenStorage() = default;
    virtual QCoro::Task<std::optional<QString>> readRefreshToken() = 0;
    virtual QCoro::Task<> writeRefreshToken(QString token) = 0;
    virtual QCoro::Task<> deleteRefreshToken() = 0;
    // Whether a value written to the storage reads back unchanged.
    virtual QCoro::Task<bool> verifyAvailability() = 0;
};

} // namespace norvash
