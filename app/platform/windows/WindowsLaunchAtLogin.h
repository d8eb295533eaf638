#pragma once

#ifdef _WIN32

#include "platform/LaunchAtLogin.h"

namespace norvash {

// Launch at login through the current user's Run key.
class WindowsLaunchAtLogin final : public LaunchAtLogin {
public:
    bool isEnabled() override;
    void setEnabled(bool enabled) override;
};

} // namespace norvash

#endif
