/*
 * Keeps the engine choice as one text entry in the secure store; reading and writing hand the
 * shared key to the store and wait for its answer.
 */
#include "stt/SecureSttEngineStorage.h"

#include "platform/SecureStore.h"

namespace norvash {

const QString SecureSttEngineStorage::key = QStringLiteral("norvash.stt_engine");

SecureSttEngineStorage::SecureSttEngineStorage(std::shared_ptr<SecureStore> store)
    : m_store(std::move(store))
{
}

QCoro::Task<std::optional<QString>> SecureSttEngineStorage::read()
{
    auto value = m_store->read(key);
    co_return co_await value;
}

QCoro::Task<> SecureSttEngineStorage::write(QString wireName)
{
    auto written = m_store->write(key, std::move(wireName));
    co_await written;
}

} // namespace norvash
