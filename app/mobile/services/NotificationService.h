#pragma once

#include "account/session/AccountScope.h"
#include "mobile/services/CounselNotifications.h"
#include "mobile/services/CounselReminderPolicy.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace norvash {
class Clock;
}

namespace norvash::mobile {

class LocalNotificationsPlatform;

// The phone edition's local notifications: counselling reminders from the
// reservations, notices of finished AI jobs and imports, and taps read back
// for routing. Every device operation runs through one serial queue, so a
// clearing at sign-out never interleaves with a rescheduling. UI thread only.
class NotificationService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotificationService)

public:
    // The key of the account scope that is open now (null while none is).
    using ScopeKeyProvider = std::function<AccountScopeTokenPtr()>;

    explicit NotificationService(std::shared_ptr<LocalNotificationsPlatform> platform, Clock &clock,
                                 QObject *parent = nullptr);
    ~NotificationService() override;

    // The service over the device's facility where the program has one; over
    // the no-op back-end everywhere else.
    static std::unique_ptr<NotificationService> forCurrentPlatform(Clock &clock);

    // Prepares the back-end: taps from now on arrive through `taps`, and
    // launchTap() tells the tap that launched the program.
    QCoro::Task<> initialize();
    // Replaces every scheduled reminder by those of `schedules` under
    // `policy` (which applies at once). Skipped when the scope has changed
    // by its turn in the queue.
    QCoro::Task<> rescheduleAll(QList<CounselNotificationSchedule> schedules, CounselReminderPolicy policy);
    // Cancels every notification of the program, whatever the scope.
    QCoro::Task<> clearAllForSignOut();
    // Tells that an import was put in order (or was not); nothing for an
    // empty record id.
    QCoro::Task<> showImportReady(QString recordId, bool succeeded);
    // Tells that topic suggestions ("topic_suggestion_ready") or a draft
    // ("draft_ready") are ready; nothing for other events or an empty session
    // id. Notices of one session share an id, so the later replaces the earlier.
    QCoro::Task<> showJobEvent(QString event, QString sessionId);
    // After this, queued operations complete without running and no tap is
    // delivered. Later calls do nothing.
    void dispose();

    bool isDisposed() const;
    const std::optional<NotificationTap> &launchTap() const { return m_launchTap; }
    const CounselReminderPolicy &policy() const;
    // Scope-bound operations (reminders and notices, not the sign-out
    // clearing) read the key when queued and are skipped when it differs at
    // their turn.
    void setScopeKeyProvider(ScopeKeyProvider provider);

Q_SIGNALS:
    void taps(const norvash::mobile::NotificationTap &tap);

private:
    struct _State;
    using Operation = std::function<QCoro::Task<>()>;

    static bool _supportsMobileNotifications();
    QCoro::Task<> _enqueue(Operation operation, bool scopeBound);
    static QCoro::Task<> _runQueued(std::shared_ptr<_State> state, Operation operation,
                                    std::optional<AccountScopeTokenPtr> queuedKey);
    static QCoro::Task<> _replaceAll(std::shared_ptr<_State> state, QList<CounselNotificationSchedule> schedules);

    // Shared with queued operations, which may outlive the service.
    std::shared_ptr<_State> m_state;
    std::optional<NotificationTap> m_launchTap;
};

} // namespace norvash::mobile
