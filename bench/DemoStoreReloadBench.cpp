// The desktop store's full reload over 10k counselling sessions, 500 students
// and 5k schedules:
// - it takes at most 2x the time of reading the same rows through the
//   repositories alone (the views cost little beside the reads);
// - while it runs, a 16 ms UI-thread timer's worst lateness stays within 2x
//   of its idle worst case (no per-row work on the UI thread).
// The account is a real signed-in session against the in-process fake service.
#include "QtBenchmarkMain.h"
#include "DesktopAccountRows.h"
#include "LatenessProbe.h"
#include "BenchAccountService.h"

#include "account/SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/store/DemoStore.h"
#include "core/Async.h"
#include "core/Clock.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace norvash {
namespace {

constexpr int kStudents = kDesktopAccountStudents;
constexpr int kSessions = kDesktopAccountSessions;
constexpr int kSchedules = kDesktopAccountSchedules;


// The nine reads a reload makes, through the repositories alone.
QCoro::Task<> readRows(RepositorySet &set)
{
    std::vector<QCoro::Task<QList<LocalMirrorRow>>> reads;
    reads.push_back(set.classes().all());
    reads.push_back(set.students().all(false));
    reads.push_back(set.students().all(true));
    reads.push_back(set.schedules().all());
    reads.push_back(set.sessions().all());
    reads.push_back(set.attendance().all());
    reads.push_back(set.timetable().all());
    reads.push_back(set.memos().all());
    reads.push_back(set.todos().all());
    auto reading = whenAll(std::move(reads));
    co_await reading;
}

void BM_FullReload(benchmark::State &state)
{
    fake::FakeService service;
    if (!service.listen()) {
        state.SkipWithError("fake service did not listen");
        return;
    }
    scriptBenchAccountService(service);
    test::SessionInstance instance(service.baseUrl(), Clock::system());
    test::runCoro(instance.session->signIn(QStringLiteral("bench@example.com"), QStringLiteral("secret")));
    SessionCoordinator &session = *instance.session;
    fillDesktopAccount(session.scope()->database());
    // Let the first sync pass end before measuring.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(500));

    DemoStore store;
    store.bindSession(session);
    test::waitUntil([&] { return store.state() != DemoStoreState::loading; }, std::chrono::seconds(60));
    if (store.records().size() != kSessions || store.students().size() != kStudents
        || store.schedules().size() != kSchedules) {
        state.SkipWithError("the store did not load the rows");
        return;
    }

    RepositorySet &set = *session.repositories();
    LatenessProbe probe;
    for (auto _ : state) {
        const double readMs = bestMs(5, [&] { test::runCoro(readRows(set)); });
        const double reloadMs = bestMs(5, [&] { test::runCoro(store.retryHydration()); });

        probe.start();
        QEventLoop idle;
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        idle.exec();
        // The event loop waits for its timers in whole milliseconds, so
        // lateness below one is the timer's own grain, not the reload's.
        const double idleMeasured = probe.stopWorstMs();
        const double idleWorst = std::max(idleMeasured, 1.0);
        probe.start();
        sliceTracer()->startRecording(std::chrono::milliseconds(2));
        for (int i = 0; i < 5; ++i)
            test::runCoro(store.retryHydration());
        sliceTracer()->stopRecording();
        const double busyWorst = probe.stopWorstMs();

        state.counters["read_ms"] = readMs;
        state.counters["reload_ms"] = reloadMs;
        state.counters["ratio"] = reloadMs / readMs;
        state.counters["lateness_ratio"] = busyWorst / idleWorst;
        std::printf("reload of %d sessions, %d students, %d schedules: reads alone %.1f ms, full reload %.1f ms,"
                    " ratio %.2f (goal <= 2)\n",
                    kSessions, kStudents, kSchedules, readMs, reloadMs, reloadMs / readMs);
        std::printf("UI timer worst lateness: idle %.3f ms, during reloads %.3f ms (p99 %.3f ms), ratio %.2f"
                    " (goal <= 2, idle taken as at least 1 ms)\n",
                    idleMeasured, busyWorst, probe.percentileMs(0.99), busyWorst / idleWorst);
        sliceTracer()->printSlices("UI-thread slices during the reloads", 5);
    }
    store.clearScope();
}
BENCHMARK(BM_FullReload)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

// Times every UI-thread delivery, so a stall can be traced to its event.
NORVASH_BENCHMARK_MAIN_WITH(norvash::SliceTracingApplication)
