// The mirror's reads and writes:
// - `all` over 10k rows is one statement and takes at most 12x the time of 1k
//   rows (the best of alternating rounds of each, so that a slow spell of
//   the shared machine does not fall on one size only; CPU beside wall), and
//   while it runs no UI-thread event delivery takes over 8 ms of the
//   UI thread's CPU time (no per-row work on the UI thread); a 16 ms UI
//   timer's worst lateness against its idle worst case is printed for
//   information only, as on a shared machine it mostly measures when the
//   scheduler gives the UI thread a core;
// - 1,000 effective puts inside one outer transaction take at most 1/3 of the
//   time of 1,000 separate puts.
#include "QtBenchmarkMain.h"
#include "LatenessProbe.h"
#include "ProcessCpuTime.h"

#include "account/repositories/RepositorySet.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace norvash {
namespace {

struct Account {
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<RepositorySet> set;
    std::shared_ptr<std::atomic<int>> statements = std::make_shared<std::atomic<int>>(0);
};

Account openAccount(const QTemporaryDir &dir, const QString &name, int memos)
{
    Account account;
    AppDatabaseOptions options;
    options.supportDirectory = dir.path();
    options.statementHook = [counter = account.statements](const QString &) { ++*counter; };
    account.db = test::runCoro(AppDatabase::openForUser(name, options));
    account.set = std::make_unique<RepositorySet>(account.db, name, Clock::system());
    test::runCoro(account.db->runStatement(QStringLiteral(
        "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1)"
        " INSERT INTO memos (id, local_updated_at, mutation_revision, date, content)"
        " SELECT printf('m%06d', i), 1772400000, 1, '2026-03-02', printf('메모 %d: 오늘 상담 준비', i) FROM seq"), {memos}));
    return account;
}

CpuWallMs allRun(Account &account, int expected)
{
    const int before = *account.statements;
    // The rows outlive the timing: freeing them is not part of the read.
    QList<LocalMirrorRow> rows;
    const CpuWallMs run = timedRun([&] { rows = test::runCoro(account.set->all(QStringLiteral("memos"))); });
    if (rows.size() != expected || *account.statements - before != 1)
        std::printf("unexpected: %lld rows, %d statements\n", static_cast<long long>(rows.size()),
                    *account.statements - before);
    return run;
}

void BM_AllRows(benchmark::State &state)
{
    QTemporaryDir dir;
    auto small = openAccount(dir, QStringLiteral("small"), 1'000);
    auto large = openAccount(dir, QStringLiteral("large"), 10'000);
    LatenessProbe probe;
    for (auto _ : state) {
        CpuWallMs smallRun;
        CpuWallMs largeRun;
        for (int round = 0; round < 7; ++round) {
            smallRun.keepFastest(allRun(small, 1'000));
            largeRun.keepFastest(allRun(large, 10'000));
        }
        const double smallMs = smallRun.wallMs;
        const double largeMs = largeRun.wallMs;

        probe.start();
        QEventLoop idle;
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        idle.exec();
        const double idleWorst = std::max(probe.stopWorstMs(), 0.05);
        probe.start();
        sliceTracer()->startRecording(std::chrono::milliseconds(2));
        for (int i = 0; i < 5; ++i)
            runFromEvent([&]() -> QCoro::Task<> {
                auto rows = large.set->all(QStringLiteral("memos"));
                auto list = co_await rows;
                benchmark::DoNotOptimize(list);
            });
        sliceTracer()->stopRecording();
        const double busyWorst = probe.stopWorstMs();
        const double longestCpuMs = double(sliceTracer()->longestCpuNs()) / 1e6;

        state.counters["rows1k_ms"] = smallMs;
        state.counters["rows10k_ms"] = largeMs;
        state.counters["ratio"] = largeMs / smallMs;
        state.counters["lateness_ratio"] = busyWorst / idleWorst;
        state.counters["longest_cpu_ms"] = longestCpuMs;
        std::printf("all: 1k rows %.2f ms, 10k rows %.2f ms, ratio %.2f (goal <= 12);"
                    " CPU 1k %.2f ms, 10k %.2f ms, ratio %.2f\n",
                    smallMs, largeMs, largeMs / smallMs, smallRun.cpuMs, largeRun.cpuMs,
                    largeRun.cpuMs / smallRun.cpuMs);
        std::printf("longest UI-thread delivery on CPU during all over 10k: %.3f ms (goal <= 8)\n", longestCpuMs);
        sliceTracer()->printLongestOnCpu("UI-thread slices during all over 10k", 5);
        std::printf("UI timer worst lateness (information): idle %.3f ms, during all over 10k %.3f ms, ratio %.2f\n",
                    idleWorst, busyWorst, busyWorst / idleWorst);
    }
    test::runCoro(small.db->close());
    test::runCoro(large.db->close());
}
BENCHMARK(BM_AllRows)->Iterations(1)->Unit(benchmark::kMillisecond);

QCoro::Task<> separatePuts(RepositorySet &set, int count, int round)
{
    for (int i = 0; i < count; ++i) {
        auto put = set.put(QStringLiteral("memos"), {{QStringLiteral("content"), QStringLiteral("고침 %1").arg(round)}},
                           QStringLiteral("m%1").arg(i + 1, 6, 10, QLatin1Char('0')));
        co_await put;
    }
}

QCoro::Task<> joinedPuts(RepositorySet &set, int count, int round)
{
    auto unit = [&set, count, round](Transaction tx) -> QCoro::Task<> {
        for (int i = 0; i < count; ++i) {
            auto put = set.put(QStringLiteral("memos"), {{QStringLiteral("content"), QStringLiteral("고침 %1").arg(round)}},
                               QStringLiteral("m%1").arg(i + 1, 6, 10, QLatin1Char('0')), true, tx);
            co_await put;
        }
    };
    auto task = set.database().transaction(unit);
    co_await task;
}

void BM_PutsInOneTransaction(benchmark::State &state)
{
    QTemporaryDir dir;
    auto account = openAccount(dir, QStringLiteral("puts"), 1'000);
    int round = 0;
    for (auto _ : state) {
        double separate = 1e300;
        double joined = 1e300;
        for (int repeat = 0; repeat < 3; ++repeat) {
            QElapsedTimer elapsed;
            elapsed.start();
            test::runCoro(separatePuts(*account.set, 1'000, ++round));
            separate = std::min(separate, double(elapsed.nsecsElapsed()) / 1e6);
            elapsed.restart();
            test::runCoro(joinedPuts(*account.set, 1'000, ++round));
            joined = std::min(joined, double(elapsed.nsecsElapsed()) / 1e6);
        }
        state.counters["separate_ms"] = separate;
        state.counters["joined_ms"] = joined;
        state.counters["ratio"] = joined / separate;
        std::printf("1,000 puts: separate %.1f ms, in one transaction %.1f ms, ratio %.3f (goal <= 0.333)\n",
                    separate, joined, joined / separate);
    }
    test::runCoro(account.db->close());
}
BENCHMARK(BM_PutsInOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_BENCHMARK_MAIN_WITH(norvash::SliceTracingApplication)
