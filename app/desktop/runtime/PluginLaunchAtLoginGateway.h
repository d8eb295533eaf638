#pragma once

#include "desktop/runtime/LaunchAtLoginGateway.h"

namespace norvash {

class LaunchAtLogin;

// The launch-at-login entry of this computer for the running executable.
class PluginLaunchAtLoginGateway final : public LaunchAtLoginGateway {
public:
    // Null: LaunchAtLogin::current(). Reads and writes nothing yet.
    explicit PluginLaunchAtLoginGateway(LaunchAtLogin *entry = nullptr);

    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<bool> setEnabled(bool enabled) override;

private:
    LaunchAtLogin &m_entry;
};

} // namespace norvash
