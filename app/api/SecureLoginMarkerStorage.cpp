/*
 * Keeps a user id as a single entry of a shared secret store. Each operation awaits one store call
 * under the same key, and an exception from that call passes on to the awaiting caller.
 */
#include "api/SecureLoginMarkerStorage.h"

#include "platform/SecureStore.h"

namespace norvash {

const QString SecureLoginMarkerStorage::userIdKey = QStringLiteral("norvash.authenticated_user_id");

SecureLoginMarkerStorage::SecureLoginMarkerStorage(std::shared_ptr<SecureStore> store)
    : m_store(std::move(store))
{
}

QCoro::Task<std::optional<QString>> SecureLoginMarkerStorage::readUserId()
{
    co_return co_await m_store->read(userIdKey);
}

QCoro::Task<> SecureLoginMarkerStorage::writeUserId(QString userId)
{
    co_await m_store->write(userIdKey, userId);
}

QCoro::Task<> SecureLoginMarkerStorage::remove()
{
    co_await m_store->remove(userIdKey);
}

} // namespace norvash
