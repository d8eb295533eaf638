/*
 * Declares a notifier that finds its notices in two ways: calls start from the caller's id, D-Bus
 * signals from the number the server gave.
 */
#pragma once

#include "platform/DesktopNotifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

namespace norvash {

// Desktop notices through the session bus's "org.freedesktop.Notifications"
// service. Titles and bodies are escaped, since servers may read markup.
class FreedesktopNotifier final : public QObject, public DesktopNotifier {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FreedesktopNotifier)

public:
    explicit FreedesktopNotifier(QDBusConnection connection = QDBusConnection::sessionBus(),
                                 QObject *parent = nullptr);
    ~FreedesktopNotifier() override;

    QCoro::Task<> initialize(QString applicationName) override;
    QCoro::Task<> show(DesktopNotice notice) override;
    QCoro::Task<> remove(QString id) override;

private Q_SLOTS:
    void onActionInvoked(uint serverId, const QString &actionKey);
    void onNotificationClosed(uint serverId, uint reason);

private:
    struct Shown {
        QString id;
        std::function<void()> onClick;
        std::function<void()> onClose;
    };

    QDBusConnection m_connection;
    QString m_applicationName;
    // Set once the signals are subscribed to.
    bool m_initialized = false;
    // Server number by caller's id; a lookup that gives 0 means no known notice.
    QHash<QString, uint> m_serverIds;
    // Callbacks by server number, kept until the notice is closed, removed or replaced under
    // another number.
    QHash<uint, Shown> m_shown;
};

} // namespace norvash
