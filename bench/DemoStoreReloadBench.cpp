// The desktop store's full reload over 10k counselling sessions, 500 students
// and 5k schedules (and over a tenth of them):
// - it takes at most 2x the raw SQLite read of the same rows (the store's
//   SELECTs stepped through with SQLite's C interface in the same process,
//   every cell touched, no value made), over a connection kept open with the
//   account connection's page cache and statements prepared once, as the
//   store's own are;
// - it takes at most 2x reading the same rows through the repositories alone
//   (the views cost little beside the reads);
// - 10x the rows take at most 12x the time;
// - while it runs, no UI-thread delivery takes over 8 ms of UI-thread CPU
//   (slice tracer), and a 16 ms UI-thread timer's worst lateness is printed.
// Each run is timed in wall and process CPU time; the best of five is kept,
// the three kinds of run taking turns, each after the rows an earlier run let
// go of have been freed.
// The accounts are real signed-in sessions against the in-process fake service.
#include "QtBenchmarkMain.h"
#include "DesktopAccountRows.h"
#include "LatenessProbe.h"
#include "BenchAccountService.h"
#include "ProcessCpuTime.h"
#include "RawMirrorRead.h"

#include "account/SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/store/DemoStore.h"
#include "account/store/StoreRows.h"
#include "account/sync/WorkerTasks.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"

#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace norvash {
namespace {

// The reads a full reload makes, through the repositories alone.
QCoro::Task<> readRows(RepositorySet &set)
{
    std::vector<QCoro::Task<QList<LocalMirrorRow>>> reads;
    reads.push_back(set.classes().all());
    reads.push_back(set.students().all(true));
    reads.push_back(set.schedules().all(true));
    reads.push_back(set.sessions().all());
    reads.push_back(set.attendance().all());
    reads.push_back(set.timetable().all());
    reads.push_back(set.memos().all());
    reads.push_back(set.todos().all());
    auto reading = whenAll(std::move(reads));
    co_await reading;
}

// One signed-in account with its rows and a store bound to it.
struct ReloadAccount {
    ReloadAccount(fake::FakeService &service, int students, int sessions, int schedules)
        : instance(service.baseUrl(), Clock::system())
    {
        test::runCoro(instance.session->signIn(QStringLiteral("bench@example.com"), QStringLiteral("secret")));
        fillDesktopAccount(instance.session->scope()->database(), students, sessions, schedules);
        // Let the first sync pass end before measuring.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(500));
        store.bindSession(*instance.session);
        test::waitUntil([this] { return store.state() != DemoStoreState::loading; }, std::chrono::seconds(60));
        loaded = store.records().size() == sessions && store.students().size() == students
            && store.schedules().size() == schedules;
    }
    ~ReloadAccount() { store.clearScope(); }

    test::SessionInstance instance;
    DemoStore store;
    bool loaded = false;
};

struct ReloadFigures {
    CpuWallMs raw;
    CpuWallMs reads;
    CpuWallMs reload;
    RawReadResult rows;
};

// Waits until the rows an earlier run let go of have been freed: a reload
// hands its old rows to a worker, which would otherwise free them while the
// next run is timed.
void settle()
{
    syncwork::pool()->waitForDone();
    storerows::builderPool()->waitForDone();
}

ReloadFigures measure(ReloadAccount &account)
{
    ReloadFigures figures;
    AppDatabase &database = account.instance.session->scope()->database();
    // The raw read keeps a connection open as the account's own does, with
    // the same page cache, and prepares its statements once.
    const qint64 cacheKiB =
        -test::runCoro(database.selectOne(QStringLiteral("PRAGMA cache_size"))).value(QStringLiteral("cache_size")).toLongLong();
    RawStoreReader raw(database.filePath(), cacheKiB);
    RepositorySet &set = *account.instance.session->repositories();
    for (int run = 0; run < 5; ++run) {
        settle();
        figures.raw.keepFastest(timedRun([&] { figures.rows = raw.read(); }));
        settle();
        figures.reads.keepFastest(timedRun([&] { test::runCoro(readRows(set)); }));
        settle();
        figures.reload.keepFastest(timedRun([&] { test::runCoro(account.store.retryHydration()); }));
    }
    settle();
    return figures;
}

void printFigures(const char *label, const ReloadFigures &f)
{
    std::printf("%s: %lld rows, %lld cells, %.1f MB raw\n", label, f.rows.rows, f.rows.cells,
                double(f.rows.bytes) / 1e6);
    std::printf("  raw SQLite read %.1f ms (%.1f ms CPU), repository reads %.1f ms (%.1f ms CPU), full reload %.1f ms"
                " (%.1f ms CPU)\n",
                f.raw.wallMs, f.raw.cpuMs, f.reads.wallMs, f.reads.cpuMs, f.reload.wallMs, f.reload.cpuMs);
    std::printf("  reload / raw read %.2f (goal <= 2; CPU %.2f), reload / repository reads %.2f (goal <= 2; CPU %.2f)\n",
                f.reload.wallMs / f.raw.wallMs, f.reload.cpuMs / f.raw.cpuMs, f.reload.wallMs / f.reads.wallMs,
                f.reload.cpuMs / f.reads.cpuMs);
}

void BM_FullReload(benchmark::State &state)
{
    fake::FakeService service;
    if (!service.listen()) {
        state.SkipWithError("fake service did not listen");
        return;
    }
    scriptBenchAccountService(service);
    ReloadAccount small(service, kDesktopAccountStudents / 10, kDesktopAccountSessions / 10,
                        kDesktopAccountSchedules / 10);
    ReloadAccount full(service, kDesktopAccountStudents, kDesktopAccountSessions, kDesktopAccountSchedules);
    if (!small.loaded || !full.loaded) {
        state.SkipWithError("the store did not load the rows");
        return;
    }

    LatenessProbe probe;
    for (auto _ : state) {
        const ReloadFigures tenth = measure(small);
        const ReloadFigures whole = measure(full);

        probe.start();
        QEventLoop idle;
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        idle.exec();
        // The event loop waits for its timers in whole milliseconds, so
        // lateness below one is the timer's own grain, not the reload's.
        const double idleMeasured = probe.stopWorstMs();
        probe.start();
        sliceTracer()->startRecording(std::chrono::milliseconds(2));
        for (int i = 0; i < 5; ++i)
            test::runCoro(full.store.retryHydration());
        sliceTracer()->stopRecording();
        const double busyWorst = probe.stopWorstMs();

        state.counters["raw_ms"] = whole.raw.wallMs;
        state.counters["reload_ms"] = whole.reload.wallMs;
        state.counters["raw_ratio"] = whole.reload.wallMs / whole.raw.wallMs;
        state.counters["reads_ratio"] = whole.reload.wallMs / whole.reads.wallMs;
        state.counters["scale_10x"] = whole.reload.wallMs / tenth.reload.wallMs;
        printFigures("a tenth (1k sessions, 50 students, 500 schedules)", tenth);
        printFigures("full (10k sessions, 500 students, 5k schedules)", whole);
        std::printf("10x the rows: reload %.2fx the time (goal <= 12; CPU %.2fx)\n",
                    whole.reload.wallMs / tenth.reload.wallMs, whole.reload.cpuMs / tenth.reload.cpuMs);
        std::printf("UI timer worst lateness: idle %.3f ms, during reloads %.3f ms (p99 %.3f ms)\n", idleMeasured,
                    busyWorst, probe.percentileMs(0.99));
        std::printf("longest UI-thread delivery during the reloads: %.3f ms of UI-thread CPU (goal <= 8)\n",
                    double(sliceTracer()->longestCpuNs()) / 1e6);
        sliceTracer()->printSlices("UI-thread slices during the reloads", 5);
    }
}
BENCHMARK(BM_FullReload)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

// Times every UI-thread delivery, so a stall can be traced to its event.
NORVASH_BENCHMARK_MAIN_WITH(norvash::SliceTracingApplication)
