#pragma once

#ifdef _WIN32

#include "platform/DesktopNotifier.h"

#include <QObject>
#include <QPointer>

namespace norvash {

class PluginDesktopTrayGateway;

// Desktop notices as balloons of the program's tray icon. Windows shows one
// balloon at a time, so a new notice takes the place of the last.
class TrayBalloonNotifier final : public QObject, public DesktopNotifier {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayBalloonNotifier)

public:
    explicit TrayBalloonNotifier(PluginDesktopTrayGateway *tray, QObject *parent = nullptr);

    QCoro::Task<> initialize(QString applicationName) override;
    QCoro::Task<> show(DesktopNotice notice) override;
    QCoro::Task<> remove(QString id) override;

private:
    PluginDesktopTrayGateway *m_tray;
    QString m_shownId;
    std::function<void()> m_onClick;
    QMetaObject::Connection m_clicked;
};

} // namespace norvash

#endif
