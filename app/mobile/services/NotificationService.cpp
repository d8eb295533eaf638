/*
 * Passes reminders and notices to the device's notification platform and reports taps back through
 * a signal. Apart from initialize, work on the platform goes through _enqueue into one queue, and
 * _runQueued decides at its turn whether it may still run. Queued work holds the shared state
 * instead of the service, so it can outlive the service. Work bound to an account is dropped when
 * the scope key has changed since it was queued.
 */
#include "mobile/services/NotificationService.h"

#include "core/Clock.h"
#include "core/SerialQueue.h"
#include "mobile/services/LocalNotificationsPlatform.h"
#include "mobile/services/NoopLocalNotificationsPlatform.h"

#include <QPointer>

namespace norvash::mobile {

// Shared between the service and its queued operations. The clock is not owned and must outlive
// both.
struct NotificationService::_State {
    std::shared_ptr<LocalNotificationsPlatform> platform;
    Clock *clock = nullptr;
    CounselReminderPolicy policy;
    ScopeKeyProvider scopeKey;
    bool disposed = false;
    SerialQueue queue;
};

NotificationService::NotificationService(std::shared_ptr<LocalNotificationsPlatform> platform, Clock &clock,
                                         QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<_State>())
{
    m_state->platform = std::move(platform);
    m_state->clock = &clock;
}

NotificationService::~NotificationService()
{
    dispose();
}

bool NotificationService::_supportsMobileNotifications()
{
    // The phone's own notification facility is not part of this program's
    // builds: the desktop and the phone edition's window on a computer both
    // run without it.
    return false;
}

std::unique_ptr<NotificationService> NotificationService::forCurrentPlatform(Clock &clock)
{
    Q_ASSERT(!_supportsMobileNotifications());
    return std::make_unique<NotificationService>(std::make_shared<NoopLocalNotificationsPlatform>(), clock);
}

QCoro::Task<> NotificationService::initialize()
{
    // Both the tap callback and the code after the await may run when the service is already gone,
    // so they check this pointer before touching a member.
    QPointer<NotificationService> self(this);
    auto initializing = m_state->platform->initialize([self](const LocalNotificationResponse &response) {
        if (!self || self->m_state->disposed)
            return;
        // A payload that cannot be read emits nothing.
        if (auto tap = notificationTapFromPayload(response.payload, response.actionId))
            Q_EMIT self->taps(*tap);
    });
    const std::optional<LocalNotificationResponse> launching = co_await initializing;
    if (!self)
        co_return;
    // The launching tap is stored, not emitted as a signal.
    m_launchTap = launching ? notificationTapFromPayload(launching->payload, launching->actionId) : std::nullopt;
}

QCoro::Task<> NotificationService::rescheduleAll(QList<CounselNotificationSchedule> schedules,
                                                 CounselReminderPolicy policy)
{
    // Stored before queueing and read only when a replacement runs, so one that is still waiting
    // uses the newest policy, not the one it was queued with.
    m_state->policy = policy;
    auto replacing = _enqueue([state = m_state, schedules = std::move(schedules)] { return _replaceAll(state, schedules); },
                              true);
    co_await replacing;
}

// Static, with its arguments taken by value, so the coroutine depends neither on the service nor
// on the lambda that started it.
QCoro::Task<> NotificationService::_replaceAll(std::shared_ptr<_State> state,
                                               QList<CounselNotificationSchedule> schedules)
{
    // Cancelling comes first, so reminders of removed or moved schedules do not stay behind.
    auto cancelling = state->platform->cancelScheduledCounselNotifications();
    co_await cancelling;
    // Read after the cancelling has finished, so a reminder that came due in the meantime is left
    // out.
    const QDateTime now = state->clock->now();
    const int maxCount = state->platform->maxScheduledNotifications();
    const auto requests = notificationRequestsForSchedules(schedules, maxCount, now, state->policy);
    for (const LocalNotificationRequest &request : requests) {
        auto scheduling = state->platform->schedule(request);
        co_await scheduling;
    }
}

QCoro::Task<> NotificationService::clearAllForSignOut()
{
    // Not bound to the scope: the clearing must still run when the account has already changed by
    // its turn.
    auto clearing = _enqueue([platform = m_state->platform] { return platform->cancelAll(); }, false);
    co_await clearing;
}

QCoro::Task<> NotificationService::showImportReady(QString recordId, bool succeeded)
{
    if (recordId.isEmpty())
        co_return;
    // The id depends only on the record, so a later notice for the same record, succeeded or not,
    // carries the same id.
    ImmediateLocalNotificationRequest request{
        .id = jobEventNotificationId(QStringLiteral("import:") + recordId),
        .title = succeeded ? QStringLiteral("가져온 자료 정리가 끝났어요") : QStringLiteral("가져온 자료를 정리하지 못했어요"),
        .body = succeeded ? QStringLiteral("탭해서 내용을 확인해 주세요.") : QStringLiteral("탭해서 다시 시도해 주세요."),
        .payload = importReadyNotificationPayload(recordId),
    };
    auto showing = _enqueue([platform = m_state->platform, request] { return platform->show(request); }, true);
    co_await showing;
}

QCoro::Task<> NotificationService::showJobEvent(QString event, QString sessionId)
{
    QString title;
    if (event == u"topic_suggestion_ready")
        title = QStringLiteral("주제 제안이 준비됐어요");
    else if (event == u"draft_ready")
        title = QStringLiteral("AI 초안이 완성됐어요");
    // An unknown event has no title and is dropped here, as is one without a session to open.
    if (title.isEmpty() || sessionId.isEmpty())
        co_return;
    // The id comes from the session alone, so both events of one session share it.
    ImmediateLocalNotificationRequest request{
        .id = jobEventNotificationId(sessionId),
        .title = title,
        .body = QStringLiteral("탭해서 확인해 주세요."),
        .payload = jobEventNotificationPayload(event, sessionId),
    };
    auto showing = _enqueue([platform = m_state->platform, request] { return platform->show(request); }, true);
    co_await showing;
}

// May be called repeatedly; the destructor calls it too. Queued operations stay in the queue and
// are skipped by _runQueued, while receivers of taps are disconnected at once.
void NotificationService::dispose()
{
    if (m_state->disposed)
        return;
    m_state->disposed = true;
    disconnect(this, &NotificationService::taps, nullptr, nullptr);
}

bool NotificationService::isDisposed() const
{
    return m_state->disposed;
}

const CounselReminderPolicy &NotificationService::policy() const
{
    return m_state->policy;
}

// Work already queued with a key is checked against the new provider when its turn comes.
void NotificationService::setScopeKeyProvider(ScopeKeyProvider provider)
{
    m_state->scopeKey = std::move(provider);
}

QCoro::Task<> NotificationService::_enqueue(Operation operation, bool scopeBound)
{
    auto state = m_state;
    // Empty means that no scope check is made: either the work is not bound to an account, or no
    // provider was set when it was queued.
    std::optional<AccountScopeTokenPtr> queuedKey;
    if (scopeBound && state->scopeKey)
        queuedKey = state->scopeKey();
    auto queued = state->queue.run([state, operation = std::move(operation), queuedKey] {
        return _runQueued(state, operation, queuedKey);
    });
    co_await queued;
}

QCoro::Task<> NotificationService::_runQueued(std::shared_ptr<_State> state, Operation operation,
                                              std::optional<AccountScopeTokenPtr> queuedKey)
{
    // Checked when the operation's turn comes, as the service may have been disposed while it
    // waited.
    if (state->disposed)
        co_return;
    // Work queued under one account is dropped after a switch to another, and also when the
    // provider has been removed since.
    if (queuedKey && (!state->scopeKey || state->scopeKey() != *queuedKey))
        co_return;
    auto running = operation();
    co_await running;
}

} // namespace norvash::mobile
