#include "platform/windows/WindowsPlatformShell.h"

#include <QDir>

namespace norvash {

void WindowsPlatformShell::revealFile(const QString &path)
{
    m_launcher.startDetached(QStringLiteral("explorer.exe"), {QStringLiteral("/select,"), QDir::toNativeSeparators(path)});
}

} // namespace norvash
