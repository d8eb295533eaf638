#pragma once

#include "desktop/runtime/DesktopTrayGateway.h"

#include <QObject>

#include <QPointer>
#include <QSystemTrayIcon>

class QMenu;


namespace norvash {

// The tray icon through QSystemTrayIcon, with a menu of its own that opens on
// a right press. Where the desktop has no tray the icon simply never shows.
class PluginDesktopTrayGateway final : public QObject, public DesktopTrayGateway {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PluginDesktopTrayGateway)

public:
    // `iconPath` empty: the brand icon beside the executable.
    explicit PluginDesktopTrayGateway(QString iconPath = QString(), QObject *parent = nullptr);
    ~PluginDesktopTrayGateway() override;

    QCoro::Task<> initialize(DesktopTrayListener &listener) override;
    QCoro::Task<> setMenu(QList<DesktopTrayItem> items) override;
    QCoro::Task<> popup() override;
    QCoro::Task<> destroy() override;
    bool isAvailable() const override;

    // Null before initialize and after destroy.
    QSystemTrayIcon *trayIcon() const { return m_icon; }
    QMenu *menu() const;

    static QString defaultIconPath();

private:
    // Removes the menu once control is back in the event loop: a click on one
    // of its items may be what asked for it to go, and QMenu still writes to
    // itself after the item's handler returns.
    void _retireMenu();

    QString m_iconPath;
    QPointer<QSystemTrayIcon> m_icon;
    QPointer<QMenu> m_menu;
    DesktopTrayListener *m_listener = nullptr;
};

} // namespace norvash
