#pragma once

#include <QList>
#include <QUrl>

namespace norvash {

class ProcessLauncher;

// Opens a web address in the system's browser.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;

    // Opens the address and answers whether the browser could be started.
    // Only http and https addresses with a host are opened; anything else
    // (file:, javascript:, a scheme that starts another program) is refused.
    virtual bool openUrl(const QUrl &url) = 0;

    // Whether the address is a web page this launcher may hand on.
    static bool isWebAddress(const QUrl &url);
    // An address the service gave us: https with a host, or http on a loopback
    // host when the development setting allows it.
    static bool isServiceAddress(const QUrl &url);
    // The development setting, installed once by the program's entry (off
    // unless set).
    static void setServiceLoopbackHttpAllowed(bool allowed);
    static bool serviceLoopbackHttpAllowed();

    // The system's launcher unless another is installed.
    static UrlLauncher &current();
    // Installs a launcher that outlives its use; null restores the default.
    static void setCurrent(UrlLauncher *launcher);
};

// Starts the browser through a program launcher: "explorer.exe" with the
// address on Windows, "xdg-open" elsewhere.
class SystemUrlLauncher final : public UrlLauncher {
public:
    explicit SystemUrlLauncher(ProcessLauncher &processes);
    bool openUrl(const QUrl &url) override;

private:
    ProcessLauncher &m_processes;
};

// Keeps every address instead of opening it and answers as told.
class RecordingUrlLauncher final : public UrlLauncher {
public:
    bool openUrl(const QUrl &url) override;

    void setSucceeds(bool succeeds) { m_succeeds = succeeds; }
    const QList<QUrl> &opened() const { return m_opened; }

private:
    bool m_succeeds = true;
    QList<QUrl> m_opened;
};

} // namespace norvash
