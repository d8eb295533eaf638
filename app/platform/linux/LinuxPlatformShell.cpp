/*
 * Hands paths to xdg-open, detached for a folder and awaited for a file, through the launcher
 * given at construction.
 */
#include "platform/linux/LinuxPlatformShell.h"

#include <QFileInfo>

namespace norvash {

void LinuxPlatformShell::revealFile(const QString &path)
{
    m_launcher.startDetached(QStringLiteral("xdg-open"), {QFileInfo(path).absolutePath()});
}

QCoro::Task<> LinuxPlatformShell::openFile(QString path)
{
    auto run = m_launcher.run(QStringLiteral("xdg-open"), {path});
    co_await run;
}

} // namespace norvash
