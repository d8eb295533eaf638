#pragma once

#include "platform/SecureStore.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace norvash {

// The installation's device id in the secret store, under one key. Both
// calls fail with SecureStoreException when the store fails.
class SecureDeviceIdStore {
public:
    static inline const QString key = QStringLiteral("norvash.installation_device_id");

    explicit SecureDeviceIdStore(std::shared_ptr<SecureStore> store);

    QCoro::Task<std::optional<QString>> read();
    QCoro::Task<> write(QString id);

private:
    std::shared_ptr<SecureStore> m_store;
};

} // namespace norvash
