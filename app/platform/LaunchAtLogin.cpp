/*
 * Chooses the platform's sign-in entry at compile time and builds it on first use; outside Windows
 * that needs an existing QCoreApplication for the executable's path.
 */
#include "platform/LaunchAtLogin.h"

#ifdef _WIN32
#include "platform/windows/WindowsLaunchAtLogin.h"
#else
#include "platform/linux/XdgLaunchAtLogin.h"
#include <QCoreApplication>
#endif

namespace norvash {

LaunchAtLogin &LaunchAtLogin::current()
{
#ifdef _WIN32
    static WindowsLaunchAtLogin entry;
#else
    static XdgLaunchAtLogin entry(QCoreApplication::applicationFilePath());
#endif
    return entry;
}

} // namespace norvash
