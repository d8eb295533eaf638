/*
 * Implements the platform as coroutines that finish without doing anything, so callers can await
 * them as they would a real facility.
 */
#include "mobile/services/NoopLocalNotificationsPlatform.h"

namespace norvash::mobile {

QCoro::Task<std::optional<LocalNotificationResponse>> NoopLocalNotificationsPlatform::initialize(TapCallback)
{
    // With no launching response, NotificationService::initialize leaves its launch tap empty.
    co_return std::nullopt;
}

QCoro::Task<> NoopLocalNotificationsPlatform::cancelScheduledCounselNotifications()
{
    co_return;
}

QCoro::Task<> NoopLocalNotificationsPlatform::schedule(LocalNotificationRequest)
{
    co_return;
}

QCoro::Task<> NoopLocalNotificationsPlatform::show(ImmediateLocalNotificationRequest)
{
    co_return;
}

QCoro::Task<> NoopLocalNotificationsPlatform::cancelAll()
{
    co_return;
}

} // namespace norvash::mobile
