/*
 * Chooses at compile time how installers are started: on Windows through the process launcher,
 * elsewhere with a launcher that refuses each start by throwing a message for the user.
 */
#include "desktop/updates/InstallerLauncher.h"

#include "desktop/updates/DesktopInstallProgress.h"
#include "platform/PlatformShell.h"

namespace norvash {

void ProcessInstallerLauncher::launchDetached(const QString &program, const QStringList &arguments)
{
    m_processes.startDetached(program, arguments);
}

void PackageManagedInstallerLauncher::launchDetached(const QString &, const QStringList &)
{
    throw DesktopInstallException(message);
}

InstallerLauncher &InstallerLauncher::system()
{
#ifdef Q_OS_WIN
    static ProcessInstallerLauncher launcher(ProcessLauncher::system());
#else
    static PackageManagedInstallerLauncher launcher;
#endif
    return launcher;
}

} // namespace norvash
