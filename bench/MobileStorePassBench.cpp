// The phone store's hydration pass over a teacher's year: 10k counselling
// sessions, 500 students and 5k reservations an hour apart (the last tenth of
// them still to come, so the reminder rebuild has work), against a tenth of
// that:
// - the large pass takes at most 12x the time of the small one;
// - during the large passes no single UI-thread event delivery takes more
//   than 8 ms of UI-thread CPU time (rows are turned into models on a worker).
// Each account is a real signed-in session against an in-process fake service.
#include "QtBenchmarkMain.h"
#include "BenchAccountService.h"
#include "DesktopAccountRows.h"
#include "LatenessProbe.h"

#include "account/SessionFixture.h"

#include "core/Clock.h"
#include "mobile/services/LocalNotificationsPlatform.h"
#include "mobile/services/NotificationService.h"
#include "mobile/state/MobileStore.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {

// A phone's notification facility that keeps 64 reminders and does nothing
// with them.
class BenchNotificationsPlatform final : public mobile::LocalNotificationsPlatform {
public:
    QCoro::Task<std::optional<mobile::LocalNotificationResponse>> initialize(TapCallback) override { co_return std::nullopt; }
    QCoro::Task<> cancelScheduledCounselNotifications() override { co_return; }
    int maxScheduledNotifications() const override { return 64; }
    QCoro::Task<> schedule(mobile::LocalNotificationRequest) override
    {
        ++scheduled;
        co_return;
    }
    QCoro::Task<> show(mobile::ImmediateLocalNotificationRequest) override { co_return; }
    QCoro::Task<> cancelAll() override { co_return; }

    int scheduled = 0;
};

// One signed-in phone with its store, filled to a size.
struct PhoneAccount {
    fake::FakeService service;
    std::unique_ptr<test::SessionInstance> instance;
    std::shared_ptr<BenchNotificationsPlatform> platform = std::make_shared<BenchNotificationsPlatform>();
    std::unique_ptr<mobile::NotificationService> notifications;
    std::unique_ptr<mobile::MobileStore> store;

    bool open(int students, int sessions, int schedules)
    {
        instance = signedInBenchInstance(service);
        if (!instance)
            return false;
        const qint64 firstStart = QDateTime::currentSecsSinceEpoch() - qint64(schedules) * 9 / 10 * 3600;
        fillDesktopAccount(instance->session->scope()->database(), students, sessions, schedules, firstStart);
        // Let the first sync pass end before measuring.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(500));
        notifications = std::make_unique<mobile::NotificationService>(platform, Clock::system());
        store = std::make_unique<mobile::MobileStore>(*instance->session, *notifications, Clock::system());
        test::runCoro(store->refresh());
        return store->records().size() == sessions && store->students().size() == students
            && store->schedules().size() == schedules;
    }

    void close()
    {
        store.reset();
        notifications.reset();
        instance.reset();
    }
};

void BM_HydrationPass(benchmark::State &state)
{
    PhoneAccount small;
    PhoneAccount large;
    if (!small.open(50, 1'000, 500) || !large.open(500, 10'000, 5'000)) {
        state.SkipWithError("the store did not load the rows");
        return;
    }

    for (auto _ : state) {
        // The best of nine runs each: the machine's other load lands on some.
        const double smallMs = bestMs(9, [&] { test::runCoro(small.store->refresh()); });
        const double largeMs = bestMs(9, [&] { test::runCoro(large.store->refresh()); });

        sliceTracer()->startRecording(std::chrono::milliseconds(2));
        for (int i = 0; i < 5; ++i)
            test::runCoro(large.store->refresh());
        sliceTracer()->stopRecording();
        const double longestCpuMs = double(sliceTracer()->longestCpuNs()) / 1e6;

        state.counters["small_ms"] = smallMs;
        state.counters["large_ms"] = largeMs;
        state.counters["ratio"] = largeMs / smallMs;
        state.counters["longest_cpu_ms"] = longestCpuMs;
        std::printf("pass over 1k sessions, 50 students, 500 reservations: %.1f ms; over 10k, 500, 5k: %.1f ms;"
                    " ratio %.2f (goal <= 12)\n",
                    smallMs, largeMs, largeMs / smallMs);
        std::printf("longest UI-thread delivery during the large passes: %.3f ms on CPU (goal <= 8);"
                    " reminders handed over per pass: %d\n",
                    longestCpuMs, large.platform->scheduled / (1 + 9 + 5));
        sliceTracer()->printSlices("UI-thread slices during the large passes", 5);
    }
    small.close();
    large.close();
}
BENCHMARK(BM_HydrationPass)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

// Times every UI-thread delivery, so a stall can be traced to its event.
NORVASH_BENCHMARK_MAIN_WITH(norvash::SliceTracingApplication)
