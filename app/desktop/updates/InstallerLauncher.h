#pragma once

#include <QString>
#include <QStringList>

namespace norvash {

class ProcessLauncher;

// Starts a downloaded installer of the program, detached from this process.
class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    // Returns once the installer has been started; DesktopInstallException
    // with a message for the teacher where this system cannot install, any
    // other error when the program cannot be started.
    virtual void launchDetached(const QString &program, const QStringList &arguments) = 0;

    // The launcher of the system the program runs on.
    static InstallerLauncher &system();
};

// Windows: the installer itself, without pipes and without waiting.
class ProcessInstallerLauncher final : public InstallerLauncher {
public:
    explicit ProcessInstallerLauncher(ProcessLauncher &processes) : m_processes(processes) { }
    void launchDetached(const QString &program, const QStringList &arguments) override;

private:
    ProcessLauncher &m_processes;
};

// Elsewhere the system's package manager installs the program: the
// installer is downloaded and verified, then this refuses to start it.
class PackageManagedInstallerLauncher final : public InstallerLauncher {
public:
    static inline const QString message =
        QStringLiteral("이 컴퓨터에서는 앱 안에서 설치할 수 없어요. 시스템의 패키지 관리자로 업데이트해 주세요.");
    void launchDetached(const QString &program, const QStringList &arguments) override;
};

} // namespace norvash
