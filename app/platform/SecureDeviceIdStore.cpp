/*
 * Passes device id reads and writes to the shared secret store.
 */
#include "platform/SecureDeviceIdStore.h"

namespace norvash {

SecureDeviceIdStore::SecureDeviceIdStore(std::shared_ptr<SecureStore> store)
    : m_store(std::move(store))
{
}

QCoro::Task<std::optional<QString>> SecureDeviceIdStore::read()
{
    // The local copy keeps the store alive while suspended, even if this object goes.
    auto store = m_store;
    auto reading = store->read(key);
    co_return co_await reading;
}

QCoro::Task<> SecureDeviceIdStore::write(QString id)
{
    auto store = m_store;
    auto writing = store->write(key, std::move(id));
    co_await writing;
}

} // namespace norvash
