#include "desktop/runtime/PluginDesktopTrayGateway.h"

#include "account/sync/WorkerTasks.h"
#include "core/Errors.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QThreadPool>

namespace norvash {

namespace {

// Tray icons are drawn at 16 to 32 points; 64 pixels cover them at twice the
// scale without drawing the full brand image each time.
constexpr int kTrayImageSize = 64;

QImage trayImage(const QString &path)
{
    QImage image(path);
    if (image.isNull())
        return image;
    if (image.width() > kTrayImageSize || image.height() > kTrayImageSize)
        image = image.scaled(kTrayImageSize, kTrayImageSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

PluginDesktopTrayGateway::PluginDesktopTrayGateway(QString iconPath, QObject *parent)
    : QObject(parent)
    , m_iconPath(iconPath.isEmpty() ? defaultIconPath() : std::move(iconPath))
{
}

PluginDesktopTrayGateway::~PluginDesktopTrayGateway()
{
    delete m_icon.data();
    delete m_menu.data();
}

QString PluginDesktopTrayGateway::defaultIconPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/brand/app_icon.png"));
}

QMenu *PluginDesktopTrayGateway::menu() const
{
    return m_menu.data();
}

void PluginDesktopTrayGateway::_retireMenu()
{
    QMenu *menu = m_menu.data();
    m_menu = nullptr;
    if (!menu)
        return;
    menu->hide();
    menu->deleteLater();
}

QCoro::Task<> PluginDesktopTrayGateway::initialize(DesktopTrayListener &listener)
{
    m_listener = &listener;
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (!m_listener)
                return;
            if (reason == QSystemTrayIcon::Trigger)
                m_listener->onTrayIconPressed(DesktopTrayPress::left);
            else if (reason == QSystemTrayIcon::Context)
                m_listener->onTrayIconPressed(DesktopTrayPress::right);
        });
    }
    // The brand image is far larger than a tray ever shows it: it is read
    // and brought down to tray size on a worker, not on the UI thread.
    QPointer<PluginDesktopTrayGateway> self(this);
    auto reading = syncwork::run([path = m_iconPath] { return trayImage(path); }, QThreadPool::globalInstance());
    QImage image = co_await reading;
    if (!self || !m_icon)
        co_return;
    m_icon->setIcon(QIcon(QPixmap::fromImage(std::move(image))));
    m_icon->setToolTip(QStringLiteral("노르바시"));
    m_icon->show();
}

QCoro::Task<> PluginDesktopTrayGateway::setMenu(QList<DesktopTrayItem> items)
{
    auto *menu = new QMenu;
    menu->setObjectName(QStringLiteral("tray-menu"));
    for (const DesktopTrayItem &item : items) {
        if (item.isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(item.label.value_or(QString()));
        action->setData(*item.key);
        connect(action, &QAction::triggered, this, [this, item] {
            if (m_listener)
                m_listener->onTrayMenuItemClick(item);
        });
    }
    _retireMenu();
    m_menu = menu;
    co_return;
}

QCoro::Task<> PluginDesktopTrayGateway::popup()
{
    if (!m_menu)
        throw StateException(QStringLiteral("The tray has no menu yet"));
    const QRect area = m_icon ? m_icon->geometry() : QRect();
    m_menu->popup(area.isValid() ? area.center() : QCursor::pos());
    co_return;
}

QCoro::Task<> PluginDesktopTrayGateway::destroy()
{
    // Called from the menu's own "종료" item or the icon's own press, so both
    // go once that event has been handled, never while Qt is still inside it.
    if (QSystemTrayIcon *icon = m_icon.data()) {
        m_icon = nullptr;
        icon->hide();
        icon->deleteLater();
    }
    _retireMenu();
    co_return;
}

bool PluginDesktopTrayGateway::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace norvash
