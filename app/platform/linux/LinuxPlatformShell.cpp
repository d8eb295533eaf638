#include "platform/linux/LinuxPlatformShell.h"

#include <QFileInfo>

namespace norvash {

void LinuxPlatformShell::revealFile(const QString &path)
{
    m_launcher.startDetached(QStringLiteral("xdg-open"), {QFileInfo(path).absolutePath()});
}

} // namespace norvash
