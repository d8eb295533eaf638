#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

// Where the id of the last signed-in user (the login marker) is kept.
class LoginMarkerStorage {
public:
    virtual ~LoginMarkerStorage() = default;
    virtual QCoro::Task<std::optional<QString>> readUserId() = 0;
    virtual QCoro::Task<> writeUserId(QString userId) = 0;
    virtual QCoro::Task<> remove() = 0;
};

} // namespace norvash
