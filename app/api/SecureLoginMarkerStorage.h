#pragma once

#include "api/LoginMarkerStorage.h"

#include <memory>

namespace norvash {

class SecureStore;

// The login marker in the operating system's secret store.
class SecureLoginMarkerStorage final : public LoginMarkerStorage {
public:
    static const QString userIdKey;

    explicit SecureLoginMarkerStorage(std::shared_ptr<SecureStore> store);

    QCoro::Task<std::optional<QString>> readUserId() override;
    QCoro::Task<> writeUserId(QString userId) override;
    QCoro::Task<> remove() override;

private:
    std::shared_ptr<SecureStore> m_store;
};

} // namespace norvash
