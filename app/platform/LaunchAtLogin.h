#pragma once

#include <QString>

namespace norvash {

// The program's own entry that starts it when the teacher signs in to the
// computer, with "--autostart".
class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;
    // True when the entry is present for this very executable and switched on.
    virtual bool isEnabled() = 0;
    // Writes or removes the entry; throws when the system refuses.
    virtual void setEnabled(bool enabled) = 0;

    // The one for this computer, for the running executable.
    static LaunchAtLogin &current();
};

} // namespace norvash
