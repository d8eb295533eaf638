#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace norvash {

// Starts a program without waiting for it. The arguments go to the program as
// a list, never through a command shell.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // StateException when the program cannot be started.
    virtual void startDetached(const QString &program, const QStringList &arguments) = 0;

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

    // The implementation of the platform the program runs on, over
    // ProcessLauncher::system(), unless another is installed.
    static PlatformShell &current();
    // Installs a shell that outlives its use; null restores the default.
    static void setCurrent(PlatformShell *shell);
};

// Keeps every revealed path.
class RecordingPlatformShell final : public PlatformShell {
public:
    void revealFile(const QString &path) override { m_revealed.append(path); }
    const QStringList &revealed() const { return m_revealed; }

private:
    QStringList m_revealed;
};

} // namespace norvash
