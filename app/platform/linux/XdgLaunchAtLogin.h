#pragma once

#include "platform/LaunchAtLogin.h"

#include <QString>

namespace norvash {

// Launch at login through an XDG autostart file,
// "<config home>/autostart/norvash.desktop".
class XdgLaunchAtLogin final : public LaunchAtLogin {
public:
    // `configHome` empty: $XDG_CONFIG_HOME, else ~/.config.
    XdgLaunchAtLogin(QString executablePath, QString configHome = QString());

    bool isEnabled() override;
    void setEnabled(bool enabled) override;

    QString entryPath() const;
    // The Exec line's value for the executable: the path quoted as the
    // desktop entry format asks, then "--autostart".
    static QString execValue(const QString &executablePath);

private:
    QString m_executablePath;
    QString m_configHome;
};

} // namespace norvash
