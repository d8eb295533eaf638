#pragma once

#include "mobile/services/CounselNotifications.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace norvash::mobile {

// The device's local-notification facility, as the notification service
// uses it (in this order).
class LocalNotificationsPlatform {
public:
    using TapCallback = std::function<void(const LocalNotificationResponse &)>;

    virtual ~LocalNotificationsPlatform() = default;

    // Prepares the facility and calls `onTap` for each tap on one of the
    // program's notifications while it runs. Gives the response that
    // launched the program, if a notification did.
    virtual QCoro::Task<std::optional<LocalNotificationResponse>> initialize(TapCallback onTap) = 0;
    // Cancels every pending counselling reminder, leaving immediate notices.
    virtual QCoro::Task<> cancelScheduledCounselNotifications() = 0;
    // How many scheduled notifications the facility keeps.
    virtual int maxScheduledNotifications() const = 0;
    virtual QCoro::Task<> schedule(LocalNotificationRequest request) = 0;
    virtual QCoro::Task<> show(ImmediateLocalNotificationRequest request) = 0;
    // Cancels every pending and shown notification of the program.
    virtual QCoro::Task<> cancelAll() = 0;
};

} // namespace norvash::mobile
