#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace norvash {

class DesktopNotifier;

// One notice of the runtime: reminders, AI completions, updates, the tray hint.
struct DesktopNotificationRequest {
    QString id;
    QString title;
    QString body;
    bool silent = false;
    std::function<void()> onClick;
};

// The notices the runtime has shown and not yet seen closed, by id, over the
// system's notifier. A click on a notice that was replaced or cleared does nothing.
class LocalDesktopNotifier {
public:
    explicit LocalDesktopNotifier(DesktopNotifier &notifier);
    ~LocalDesktopNotifier();

    // Sets the system's notices up under "노르바시".
    QCoro::Task<> initialize();
    // Replaces a held notice of the same id, then shows this one.
    QCoro::Task<> show(DesktopNotificationRequest request);
    // Takes every held notice off the screen; a failure is logged and the rest go on.
    QCoro::Task<> clearAll();

    QStringList heldIds() const;

private:
    struct Held {
        std::function<void()> onClick;
    };
    using HeldMap = QHash<QString, std::shared_ptr<Held>>;

    DesktopNotifier &m_notifier;
    // Shared with the callbacks handed to the system, which may outlive a notice.
    std::shared_ptr<HeldMap> m_held = std::make_shared<HeldMap>();
};

} // namespace norvash
