#pragma once

#include <qcoro/qcorotask.h>

namespace norvash {

// The entry that starts the program, hidden, when the teacher signs in to the computer.
class LaunchAtLoginGateway {
public:
    virtual ~LaunchAtLoginGateway() = default;
    // Present for this executable and switched on.
    virtual QCoro::Task<bool> isEnabled() = 0;
    // Writes or removes the entry; true when done, an error when the system refuses.
    virtual QCoro::Task<bool> setEnabled(bool enabled) = 0;
};

} // namespace norvash
