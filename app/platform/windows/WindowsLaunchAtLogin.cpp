/*
 * Reads and changes the login entry for the running executable by handing a registry store and the
 * program's path to the run-entry functions. Registry errors leave as StateException with the same
 * message, so callers need not know the registry type.
 */
#ifdef _WIN32

#include "platform/windows/WindowsLaunchAtLogin.h"

#include "core/Errors.h"
#include "win32/RegistryRunEntryStore.h"

namespace norvash {

bool WindowsLaunchAtLogin::isEnabled()
{
    win32::RegistryRunEntryStore store;
    try {
        return runentry::isEnabled(store, win32::currentExecutablePath());
    } catch (const win32::RegistryError &e) {
        throw StateException(QString::fromUtf8(e.what()));
    }
}

void WindowsLaunchAtLogin::setEnabled(bool enabled)
{
    win32::RegistryRunEntryStore store;
    try {
        runentry::setEnabled(store, win32::currentExecutablePath(), enabled);
    } catch (const win32::RegistryError &e) {
        throw StateException(QString::fromUtf8(e.what()));
    }
}

} // namespace norvash

#endif
