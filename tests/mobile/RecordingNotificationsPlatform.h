/*
 * Stands in for the device's notification service, so a test can steer the timing and failure of
 * requests. Cancelling, scheduling and showing pass through `record`, which logs the name, may
 * wait on a gate and may then throw. A test sets `hold` or `failNext` before the call and uses
 * `release` to let a waiting one go on.
 */
#pragma once
// A local-notification back-end for tests that records what it is asked.

#include "core/Async.h"
#include "core/Errors.h"
#include "mobile/services/LocalNotificationsPlatform.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace norvash::test {

using mobile::ImmediateLocalNotificationRequest;
using mobile::LocalNotificationRequest;
using mobile::LocalNotificationResponse;

// Records every call in order. An operation named in `hold` waits until the
// test releases it; one named in `failNext` fails once.
class RecordingNotificationsPlatform final : public mobile::LocalNotificationsPlatform {
public:
    QCoro::Task<std::optional<LocalNotificationResponse>> initialize(TapCallback onTap) override
    {
        // Logged directly and not through `record`, so `hold` and `failNext` have no effect here.
        calls.append(QStringLiteral("initialize"));
        tapCallback = std::move(onTap);
        co_return launching;
    }
    QCoro::Task<> cancelScheduledCounselNotifications() override
    {
        auto step = record(QStringLiteral("cancelScheduled"));
        co_await step;
    }
    int maxScheduledNotifications() const override { return maxCount; }
    QCoro::Task<> schedule(LocalNotificationRequest request) override
    {
        // Kept before the wait, so a held or refused request is still listed; `show` lists its
        // request after success.
        scheduled.append(request);
        auto step = record(QStringLiteral("schedule"));
        co_await step;
    }
    QCoro::Task<> show(ImmediateLocalNotificationRequest request) override
    {
        auto step = record(QStringLiteral("show"));
        co_await step;
        shown.append(request);
    }
    QCoro::Task<> cancelAll() override
    {
        auto step = record(QStringLiteral("cancelAll"));
        co_await step;
    }

    void release()
    {
        // Emptying `held` first makes a second release do nothing.
        auto gate = std::exchange(held, nullptr);
        if (gate)
            gate->succeed(std::monostate{});
    }

    QStringList calls;
    QList<LocalNotificationRequest> scheduled;
    QList<ImmediateLocalNotificationRequest> shown;
    TapCallback tapCallback;
    std::optional<LocalNotificationResponse> launching;
    int maxCount = 500;
    QString hold;
    QString failNext;

private:
    QCoro::Task<> record(QString call)
    {
        calls.append(call);
        if (call == hold) {
            // Cleared on the first match, so a later call of the same name passes straight
            // through.
            hold.clear();
            held = std::make_shared<norvash::detail::Completion<void>>();
            norvash::detail::Completion<void>::Awaiter waiting{held};
            co_await waiting;
        }
        // Checked after the wait, so one call can be held and then fail on release.
        if (call == failNext) {
            failNext.clear();
            throw StateException(QStringLiteral("device refused ") + call);
        }
    }

    std::shared_ptr<norvash::detail::Completion<void>> held;
};

} // namespace norvash::test
