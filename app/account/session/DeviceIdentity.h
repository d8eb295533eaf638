#pragma once

#include "platform/SecureDeviceIdStore.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace norvash {

// The installation's device id: a random UUID made once per installation,
// independent of the account, kept in the secret store for good. The API
// client sends it with every sync request.
class DeviceIdentity {
public:
    using UuidGenerator = std::function<QString()>;

    // Without a generator: random (version 4) UUIDs in the hyphenated form.
    explicit DeviceIdentity(SecureDeviceIdStore store, UuidGenerator generate = {});

    // The stored id, or a new one written to the store first. A stored empty
    // text counts as none. Fails when the store fails.
    QCoro::Task<QString> getOrCreate();

private:
    SecureDeviceIdStore m_store;
    UuidGenerator m_generate;
};

} // namespace norvash
