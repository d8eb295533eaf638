#pragma once

#include "stt/SttEngineStorage.h"

#include <memory>

namespace norvash {

class SecureStore;

// The engine choice under "norvash.stt_engine" of the secure store. Failures
// of the store pass on.
class SecureSttEngineStorage final : public SttEngineStorage {
public:
    static const QString key;

    explicit SecureSttEngineStorage(std::shared_ptr<SecureStore> store);

    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<> write(QString wireName) override;

private:
    std::shared_ptr<SecureStore> m_store;
};

} // namespace norvash
