// Large transactions on the account database: the UI thread stays free while
// 100k rows go in through one batch (no UI-thread event delivery during such
// writes takes over 8 ms of the UI thread's CPU time), and the cost grows
// linearly (100k rows within 12x of 10k).
// The 99th percentile of a 16 ms UI timer's lateness during the writes,
// against its idle 99th percentile over windows of the same length, is
// printed for information: on a shared machine it mostly measures when the
// scheduler gives the UI thread a core, not what the program runs on it.
#include "LatenessProbe.h"
#include "QtBenchmarkMain.h"
#include "data/AppDatabase.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace norvash {
namespace {

QList<QVariantList> valueLists(int count)
{
    QList<QVariantList> lists;
    lists.reserve(count);
    for (int i = 0; i < count; ++i)
        lists.append(QVariantList{i, QStringLiteral("row %1").arg(i)});
    return lists;
}

QCoro::Task<> insertRows(std::shared_ptr<AppDatabase> db, QList<QVariantList> lists)
{
    // The lists move on to the worker, which frees them there.
    auto unit = [lists = std::move(lists)](Transaction tx) mutable -> QCoro::Task<> {
        auto task = tx.runBatch(QStringLiteral("INSERT INTO bulk (n, label) VALUES (?, ?)"), std::move(lists));
        co_await task;
    };
    auto task = db->transaction(std::move(unit));
    co_await task;
}

std::shared_ptr<AppDatabase> freshDatabase(const QTemporaryDir &dir, const QString &user)
{
    AppDatabaseOptions options;
    options.supportDirectory = dir.path();
    auto db = test::runCoro(AppDatabase::openForUser(user, options));
    test::runCoro(db->runStatement(QStringLiteral("CREATE TABLE bulk (n INTEGER, label TEXT)")));
    return db;
}

// The value lists are built first (the caller's own work); the probe, when
// given, runs over the write alone, its ticks are added to `ticks`, and the
// tracer records the UI thread's deliveries over the same write.
double insertMs(const QTemporaryDir &dir, const QString &user, int count, LatenessProbe *probe = nullptr,
                std::vector<qint64> *ticks = nullptr)
{
    auto db = freshDatabase(dir, user);
    QList<QVariantList> lists = valueLists(count);
    if (probe) {
        probe->start();
        sliceTracer()->startRecording(std::chrono::milliseconds(2));
    }
    QElapsedTimer elapsed;
    elapsed.start();
    runFromEvent([&] { return insertRows(db, std::move(lists)); });
    const double ms = double(elapsed.nsecsElapsed()) / 1e6;
    if (probe) {
        sliceTracer()->stopRecording();
        probe->stopWorstMs();
        ticks->insert(ticks->end(), probe->samplesNs().begin(), probe->samplesNs().end());
    }
    test::runCoro(db->close());
    return ms;
}

// The 99th percentile, in ms.
double p99Ms(std::vector<qint64> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const std::size_t index = std::min(samples.size() - 1, std::size_t(double(samples.size()) * 0.99));
    return double(samples[index]) / 1e6;
}

void BM_LargeTransaction(benchmark::State &state)
{
    QTemporaryDir dir;
    LatenessProbe probe;
    for (auto _ : state) {
        // A 100k-row write takes some 100 ms, six ticks of the timer: one
        // write says nothing about a percentile. Alternating rounds of a
        // write and an idle window of the same length pool enough ticks on
        // each side, and a slow spell of the shared machine falls on both;
        // the sizes' times are the best of their rounds.
        std::vector<qint64> busy;
        std::vector<qint64> idle;
        double small = 1e300;
        double large = 1e300;
        double longestCpuMs = 0;
        for (int round = 0; round < 30; ++round) {
            small = std::min(small, insertMs(dir, QStringLiteral("small-%1").arg(round), 10'000));
            const double written = insertMs(dir, QStringLiteral("large-%1").arg(round), 100'000, &probe, &busy);
            large = std::min(large, written);
            const double roundCpuMs = double(sliceTracer()->longestCpuNs()) / 1e6;
            // The last write's slices, and any write's that went over 8 ms.
            if (round == 29 || roundCpuMs > 8)
                sliceTracer()->printLongestOnCpu("UI-thread slices during a 100k batch insert", 5);
            longestCpuMs = std::max(longestCpuMs, roundCpuMs);

            // Idle: the event loop with nothing else to do, for as long.
            probe.start();
            QEventLoop loop;
            QTimer::singleShot(int(written), &loop, &QEventLoop::quit);
            loop.exec();
            probe.stopWorstMs();
            idle.insert(idle.end(), probe.samplesNs().begin(), probe.samplesNs().end());
        }
        const double busyP99 = p99Ms(busy);
        const double idleP99 = std::max(p99Ms(idle), 0.05);

        state.counters["idle_p99_ms"] = idleP99;
        state.counters["busy_p99_ms"] = busyP99;
        state.counters["lateness_ratio"] = busyP99 / idleP99;
        state.counters["longest_cpu_ms"] = longestCpuMs;
        state.counters["rows10k_ms"] = small;
        state.counters["rows100k_ms"] = large;
        state.counters["linear_ratio"] = large / small;
        std::printf("longest UI-thread delivery on CPU during 100k batch inserts: %.3f ms (goal <= 8)\n",
                    longestCpuMs);
        std::printf("UI timer p99 lateness over %zu ticks each (information): idle %.3f ms, during 100k batch"
                    " inserts %.3f ms, ratio %.2f\n",
                    std::min(busy.size(), idle.size()), idleP99, busyP99, busyP99 / idleP99);
        std::printf("10k rows %.1f ms, 100k rows %.1f ms, ratio %.2f (goal <= 12)\n", small, large, large / small);
    }
}
BENCHMARK(BM_LargeTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_BENCHMARK_MAIN_WITH(norvash::SliceTracingApplication)
