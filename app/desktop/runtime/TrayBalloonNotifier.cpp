/*
 * Shows notices as tray balloons and routes a click to the notice shown last. A new notice
 * replaces the stored id, click handler and signal connection together, so an older handler can no
 * longer run.
 */
#ifdef _WIN32

#include "desktop/runtime/TrayBalloonNotifier.h"

#include "core/Errors.h"
#include "desktop/runtime/PluginDesktopTrayGateway.h"

#include <QSystemTrayIcon>

namespace norvash {

TrayBalloonNotifier::TrayBalloonNotifier(PluginDesktopTrayGateway *tray, QObject *parent)
    : QObject(parent)
    , m_tray(tray)
{
}

QCoro::Task<> TrayBalloonNotifier::initialize(QString)
{
    if (!m_tray || !QSystemTrayIcon::supportsMessages())
        throw StateException(QStringLiteral("This desktop shows no tray balloons"));
    co_return;
}

QCoro::Task<> TrayBalloonNotifier::show(DesktopNotice notice)
{
    QSystemTrayIcon *icon = m_tray ? m_tray->trayIcon() : nullptr;
    if (!icon)
        throw StateException(QStringLiteral("No tray icon to show a notice from"));
    disconnect(m_clicked);
    m_shownId = notice.id;
    m_onClick = std::move(notice.onClick);
    m_clicked = connect(icon, &QSystemTrayIcon::messageClicked, this, [this] {
        // Runs a copy, since the handler may itself call show or remove and so replace m_onClick
        // while it is running.
        if (const auto click = m_onClick)
            click();
    });
    // Balloons take plain text; the silent flag has no counterpart here.
    icon->showMessage(notice.title, notice.body, QSystemTrayIcon::Information, 10000);
    co_return;
}

QCoro::Task<> TrayBalloonNotifier::remove(QString id)
{
    // A late removal of an earlier notice must not drop the click handler of the one that replaced
    // it.
    if (id != m_shownId)
        co_return;
    disconnect(m_clicked);
    m_onClick = {};
    m_shownId.clear();
    co_return;
}

} // namespace norvash

#endif
