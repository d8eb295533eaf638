#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace norvash {

// Starts a program without waiting for it. The arguments go to the program as
// a list, never through a command shell.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // StateException when the program cannot be started.
    virtual void startDetached(const QString &program, const QStringList &arguments) = 0;
    // Starts the program and completes when it has ended, whatever its exit
    // code; StateException when it cannot be started.
    virtual QCoro::Task<> run(QString program, QStringList arguments) = 0;

    // QProcess::startDetached.
    static ProcessLauncher &system();
};

// Keeps every start instead of starting anything.
class RecordingProcessLauncher final : public ProcessLauncher {
public:
    struct Start {
        QString program;
        QStringList arguments;
    };

    void startDetached(const QString &program, const QStringList &arguments) override;
    // Kept like a start, and ends at once.
    QCoro::Task<> run(QString program, QStringList arguments) override;
    const QList<Start> &starts() const { return m_starts; }

private:
    QList<Start> m_starts;
};

// What the desktop asks of the system's file manager.
class PlatformShell {
public:
    virtual ~PlatformShell() = default;
    // Shows the file in its folder (selected where the system can) and
    // returns without waiting for the file manager.
    virtual void revealFile(const QString &path) = 0;
    // Opens the file with the program the system has for it and completes
    // when the program that was started has ended. The caller decides which
    // files may be opened.
    virtual QCoro::Task<> openFile(QString path) = 0;

    // The implementation of the platform the program runs on, over
    // ProcessLauncher::system(), unless another is installed.
    static PlatformShell &current();
    // Installs a shell that outlives its use; null restores the default.
    static void setCurrent(PlatformShell *shell);
};

// Keeps every revealed and opened path.
class RecordingPlatformShell final : public PlatformShell {
public:
    void revealFile(const QString &path) override { m_revealed.append(path); }
    QCoro::Task<> openFile(QString path) override;
    const QStringList &revealed() const { return m_revealed; }
    const QStringList &opened() const { return m_opened; }

private:
    QStringList m_revealed;
    QStringList m_opened;
};

} // namespace norvash
