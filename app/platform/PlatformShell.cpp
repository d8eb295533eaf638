#include "platform/PlatformShell.h"

#include "core/Errors.h"

#include <QProcess>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include "platform/windows/WindowsPlatformShell.h"
#else
#include "platform/linux/LinuxPlatformShell.h"
#endif

namespace norvash {

namespace {

class QtProcessLauncher final : public ProcessLauncher {
public:
    void startDetached(const QString &program, const QStringList &arguments) override
    {
        if (!QProcess::startDetached(program, arguments))
            throw StateException(QStringLiteral("Could not start %1.").arg(program));
    }
};

PlatformShell *installedShell = nullptr;

} // namespace

ProcessLauncher &ProcessLauncher::system()
{
    static QtProcessLauncher launcher;
    return launcher;
}

void RecordingProcessLauncher::startDetached(const QString &program, const QStringList &arguments)
{
    m_starts.append({program, arguments});
}

PlatformShell &PlatformShell::current()
{
    if (installedShell)
        return *installedShell;
#ifdef Q_OS_WIN
    static WindowsPlatformShell shell(ProcessLauncher::system());
#else
    static LinuxPlatformShell shell(ProcessLauncher::system());
#endif
    return shell;
}

void PlatformShell::setCurrent(PlatformShell *shell)
{
    installedShell = shell;
}

} // namespace norvash
