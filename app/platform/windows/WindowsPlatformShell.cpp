/*
 * Starts Windows Explorer with a path in native separators: showing a file starts it detached,
 * while opening one awaits the launcher's run.
 */
#include "platform/windows/WindowsPlatformShell.h"

#include <QDir>

namespace norvash {

void WindowsPlatformShell::revealFile(const QString &path)
{
    m_launcher.startDetached(QStringLiteral("explorer.exe"), {QStringLiteral("/select,"), QDir::toNativeSeparators(path)});
}

QCoro::Task<> WindowsPlatformShell::openFile(QString path)
{
    auto run = m_launcher.run(QStringLiteral("explorer.exe"), {QDir::toNativeSeparators(path)});
    co_await run;
}

} // namespace norvash
