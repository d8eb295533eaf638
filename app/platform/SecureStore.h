#pragma once

#include "core/Errors.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

// A failure of the operating system's secret store.
class SecureStoreException : public Exception {
public:
    using Exception::Exception;
};

// Small secret values (tokens, the device id, markers) kept by the operating
// system's secret store. Every call may fail with SecureStoreException.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    // The stored value, or none when the key holds nothing.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing a key that holds nothing succeeds.
    virtual QCoro::Task<> remove(QString key) = 0;
};

} // namespace norvash
