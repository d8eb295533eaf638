#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

// Where the chosen speech engine's wire name is kept between runs.
class SttEngineStorage {
public:
    virtual ~SttEngineStorage() = default;
    // The stored wire name, or none.
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    virtual QCoro::Task<> write(QString wireName) = 0;
};

} // namespace norvash
