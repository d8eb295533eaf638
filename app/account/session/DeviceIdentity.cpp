#include "account/session/DeviceIdentity.h"

#include <QUuid>

namespace norvash {

DeviceIdentity::DeviceIdentity(SecureDeviceIdStore store, UuidGenerator generate)
    : m_store(std::move(store))
    , m_generate(generate ? std::move(generate)
                          : UuidGenerator([] { return QUuid::createUuid().toString(QUuid::WithoutBraces); }))
{
}

QCoro::Task<QString> DeviceIdentity::getOrCreate()
{
    auto first = m_store.read();
    const std::optional<QString> stored = co_await first;
    if (stored && !stored->isEmpty())
        co_return *stored;

    // A second look: a store that answered empty while waking up may have
    // the value now; it is written back so that it stays.
    auto second = m_store.read();
    const std::optional<QString> again = co_await second;
    if (again && !again->isEmpty()) {
        auto keeping = m_store.write(*again);
        co_await keeping;
        co_return *again;
    }

    const QString id = m_generate();
    auto writing = m_store.write(id);
    co_await writing;
    co_return id;
}

} // namespace norvash
