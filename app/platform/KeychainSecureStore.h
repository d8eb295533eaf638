#pragma once

#include "platform/SecureStore.h"

namespace norvash {

// The system secret store through QtKeychain (Credential Manager on Windows,
// the Secret Service here). The plain-text fallback stays off: where no
// secret store is available the calls fail and nothing is written to disk.
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("norvash"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
};

} // namespace norvash
