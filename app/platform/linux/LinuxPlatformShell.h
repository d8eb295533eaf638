#pragma once

#include "platform/PlatformShell.h"

namespace norvash {

// The desktop's file manager through xdg-open. It cannot select a file, so it
// opens the folder that holds it.
class LinuxPlatformShell final : public PlatformShell {
public:
    explicit LinuxPlatformShell(ProcessLauncher &launcher) : m_launcher(launcher) { }

    // "xdg-open" with the absolute path of the file's folder.
    void revealFile(const QString &path) override;
    // "xdg-open" with the path: the desktop opens the file with its program.
    QCoro::Task<> openFile(QString path) override;

private:
    ProcessLauncher &m_launcher;
};

} // namespace norvash
