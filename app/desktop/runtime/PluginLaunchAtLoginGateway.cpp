/*
 * Passes the launch-at-login calls to one entry, held by reference, which must outlive the
 * gateway.
 */
#include "desktop/runtime/PluginLaunchAtLoginGateway.h"

#include "platform/LaunchAtLogin.h"

namespace norvash {

PluginLaunchAtLoginGateway::PluginLaunchAtLoginGateway(LaunchAtLogin *entry)
    : m_entry(entry ? *entry : LaunchAtLogin::current())
{
}

QCoro::Task<bool> PluginLaunchAtLoginGateway::isEnabled()
{
    co_return m_entry.isEnabled();
}

QCoro::Task<bool> PluginLaunchAtLoginGateway::setEnabled(bool enabled)
{
    m_entry.setEnabled(enabled);
    // Reached only when the entry did not throw.
    co_return true;
}

} // namespace norvash
