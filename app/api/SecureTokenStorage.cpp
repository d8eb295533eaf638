/*
 * Keeps the refresh token in a shared secret store and can test whether that store really holds
 * what it is given. Reading, writing and deleting each forward to one store call, while the test
 * works under its own key and so leaves the token untouched.
 */
#include "api/SecureTokenStorage.h"

#include "platform/SecureStore.h"

#include <chrono>
#include <exception>

namespace norvash {

const QString SecureTokenStorage::refreshTokenKey = QStringLiteral("norvash.refresh_token");
const QString SecureTokenStorage::probeKey = QStringLiteral("norvash.secure_storage_probe");

SecureTokenStorage::SecureTokenStorage(std::shared_ptr<SecureStore> store)
    : m_store(std::move(store))
{
}

QCoro::Task<std::optional<QString>> SecureTokenStorage::readRefreshToken()
{
    co_return co_await m_store->read(refreshTokenKey);
}

QCoro::Task<> SecureTokenStorage::writeRefreshToken(QString token)
{
    co_await m_store->write(refreshTokenKey, token);
}

QCoro::Task<> SecureTokenStorage::deleteRefreshToken()
{
    co_await m_store->remove(refreshTokenKey);
}

QCoro::Task<bool> SecureTokenStorage::verifyAvailability()
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    // The current time makes the value differ from that of an earlier run, so an old probe entry
    // does not pass for a successful write.
    const QString written = QString::number(qint64(micros));
    bool matches = false;
    std::exception_ptr failure;
    try {
        co_await m_store->write(probeKey, written);
        const auto read = co_await m_store->read(probeKey);
        matches = read.has_value() && *read == written;
    } catch (...) {
        // The language forbids co_await inside a handler, so the exception is kept and the removal
        // runs after it. The first failure wins over one from the removal.
        failure = std::current_exception();
    }
    // The probe never stays behind, whatever happened above.
    try {
        co_await m_store->remove(probeKey);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return matches;
}

} // namespace norvash
