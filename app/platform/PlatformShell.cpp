/*
 * Runs outside programs through QProcess and picks the shell the program uses. An installed shell
 * wins; otherwise the first call that needs the default builds the platform's own over the system
 * launcher, and later calls reuse it. The recording classes only append what they are given, so
 * their coroutines complete without waiting for anything.
 */
#include "platform/PlatformShell.h"

#include "core/Errors.h"

#include <QProcess>
#include <QtGlobal>

#include <qcoro/qcoroprocess.h>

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

    QCoro::Task<> run(QString program, QStringList arguments) override
    {
        // Lives in the coroutine's frame, so it survives both waits below; the parameters are
        // taken by value for the same reason.
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        // The program's own output is of no interest here.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        auto start = qCoro(process).start();
        if (!co_await start)
            throw StateException(QStringLiteral("Could not start %1.").arg(program));
        // The -1 removes the time limit, so a program the user keeps open for hours is still
        // waited for.
        auto finish = qCoro(process).waitForFinished(-1);
        co_await finish;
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

QCoro::Task<> RecordingProcessLauncher::run(QString program, QStringList arguments)
{
    m_starts.append({std::move(program), std::move(arguments)});
    co_return;
}

QCoro::Task<> RecordingPlatformShell::openFile(QString path)
{
    m_opened.append(std::move(path));
    co_return;
}

PlatformShell &PlatformShell::current()
{
    // Checked on every call, so installing a shell takes effect even after the default was built.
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
