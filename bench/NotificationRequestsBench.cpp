// Goal: the phone's reminder schedule over 10,000 reservations takes at most
// 12 times as long as over 1,000 (one sort, no quadratic duplicate checks),
// both with the device's limit of 500 and with every reminder kept.
// Run with TZ=Asia/Seoul.
#include "mobile/services/CounselNotifications.h"

#include <benchmark/benchmark.h>

using namespace norvash;
using namespace norvash::mobile;

namespace {

const QDateTime kNow(QDate(2026, 3, 2), QTime(7, 30));

// Reservations over a school year, several a day; every fourth is recorded
// with one tap, and some carry a repeated offset.
QList<CounselNotificationSchedule> reservations(int count)
{
    QList<CounselNotificationSchedule> schedules;
    schedules.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QDateTime start(kNow.date().addDays(i % 300), QTime(8 + i % 9, (i * 7) % 60));
        QList<int> minutes{10, 1440};
        if (i % 5 == 0)
            minutes.append(10);
        schedules.append({QStringLiteral("schedule-%1").arg(i), start, minutes, i % 4 == 0,
                          i % 10 == 0 ? QString() : QStringLiteral("학생%1").arg(i), i % 8 == 0});
    }
    return schedules;
}

void requestsFor(benchmark::State &state, int maxCount)
{
    const auto schedules = reservations(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(notificationRequestsForSchedules(schedules, maxCount, kNow, CounselReminderPolicy{}));
    state.SetComplexityN(state.range(0));
}

void BM_RemindersDeviceLimit(benchmark::State &state)
{
    requestsFor(state, 500);
}

void BM_RemindersAllKept(benchmark::State &state)
{
    requestsFor(state, 1'000'000);
}

} // namespace

BENCHMARK(BM_RemindersDeviceLimit)->Arg(1000)->Arg(10000)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemindersAllKept)->Arg(1000)->Arg(10000)->Complexity(benchmark::oNLogN)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
