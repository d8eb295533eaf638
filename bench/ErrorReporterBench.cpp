// A program that fails in a loop must not grow the error reporter nor slow
// it down: recording 100k distinct errors keeps at most 30 recent and 20
// pending records and takes at most 12 times as long as recording 10k.
#include "QtBenchmarkMain.h"
#include "api/ApiException.h"
#include "api/ErrorReporter.h"
#include "core/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <stdexcept>

using namespace norvash;

namespace {

// Server errors with distinct paths (each passes both de-duplications) and a
// handled error carrying a long stack with a secret to scrub.
double recordMs(int count, ErrorReporter &reporter)
{
    const QString stack = QString(9000, QLatin1Char('s')) + QStringLiteral(" password=hunter2");
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            reporter.recordApiFailure(
                QStringLiteral("POST"), QStringLiteral("/sync/%1?cursor=abc").arg(i),
                std::make_exception_ptr(ApiException(QStringLiteral("server trouble"), 500, QStringLiteral("boom"),
                                                     std::nullopt, std::nullopt, QStringLiteral("abcdef1234567890"))));
        } else {
            reporter.recordHandled(QStringLiteral("page %1").arg(i),
                                   std::make_exception_ptr(std::runtime_error("failure " + std::to_string(i))), stack);
        }
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

void BM_RecordErrors(benchmark::State &state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        VirtualClock clock;
        ErrorReporter reporter(clock);
        recordMs(count, reporter);
        benchmark::DoNotOptimize(reporter.recent().size());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RecordErrors)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_TenTimesMoreErrors(benchmark::State &state)
{
    double ratio = 0;
    qsizetype recent = 0;
    qsizetype pending = 0;
    for (auto _ : state) {
        VirtualClock smallClock;
        ErrorReporter small(smallClock);
        const double tenThousand = recordMs(10'000, small);
        VirtualClock largeClock;
        ErrorReporter large(largeClock);
        const double hundredThousand = recordMs(100'000, large);
        ratio = hundredThousand / tenThousand;
        recent = large.recent().size();
        pending = large.pending().size();
    }
    state.counters["times_10k"] = ratio;
    state.counters["recent"] = double(recent);
    state.counters["pending"] = double(pending);
    if (recent > ErrorReporter::recentLimit || pending > ErrorReporter::pendingLimit)
        state.SkipWithError("the reporter kept more records than its limits");
    else if (ratio > 12.0)
        state.SkipWithError("100k errors took more than 12 times as long as 10k");
}
BENCHMARK(BM_TenTimesMoreErrors)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

NORVASH_QT_BENCHMARK_MAIN()
