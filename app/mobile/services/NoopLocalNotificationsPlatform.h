#pragma once

#include "mobile/services/LocalNotificationsPlatform.h"

namespace norvash::mobile {

// Where the device has no local-notification facility: nothing is shown or
// scheduled, and no notification launched the program.
class NoopLocalNotificationsPlatform final : public LocalNotificationsPlatform {
public:
    QCoro::Task<std::optional<LocalNotificationResponse>> initialize(TapCallback onTap) override;
    QCoro::Task<> cancelScheduledCounselNotifications() override;
    // Keeps none.
    int maxScheduledNotifications() const override { return 0; }
    QCoro::Task<> schedule(LocalNotificationRequest request) override;
    QCoro::Task<> show(ImmediateLocalNotificationRequest request) override;
    QCoro::Task<> cancelAll() override;
};

} // namespace norvash::mobile
