#pragma once

#include "platform/PlatformShell.h"

namespace norvash {

// Windows Explorer. Plain Qt, so its arguments are tested on every platform.
class WindowsPlatformShell final : public PlatformShell {
public:
    explicit WindowsPlatformShell(ProcessLauncher &launcher) : m_launcher(launcher) { }

    // "explorer.exe" with the two arguments "/select," and the native path.
    void revealFile(const QString &path) override;
    // "explorer.exe" with the native path as its only argument.
    QCoro::Task<> openFile(QString path) override;

private:
    ProcessLauncher &m_launcher;
};

} // namespace norvash
