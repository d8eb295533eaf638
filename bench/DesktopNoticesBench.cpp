// The resident runtime's reminder run and AI notice check over a signed-in
// account, and over ten times as many rows:
// - 5k schedules with two reminder leads each against 50k: the reminder run
//   takes at most 12x the time;
// - 1k voice sessions and 1k record extractions against 10k each (the
//   service lists no outputs): the AI check takes at most 12x the time, and
//   during the larger check no single UI-thread event delivery takes more
//   than 8 ms of UI-thread CPU time.
// Times are the process's CPU time (the wall time is printed beside it).
#include "QtBenchmarkMain.h"
#include "BenchAccountService.h"
#include "LatenessProbe.h"
#include "ProcessCpuTime.h"

#include "account/SessionFixture.h"
#include "desktop/RuntimeFakes.h"

#include "account/store/DemoStore.h"
#include "account/sync/SyncEngine.h"
#include "account/sync/WorkerTasks.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "desktop/runtime/DesktopRuntime.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {

// Wednesday 2026-03-11 10:00 in Seoul.
constexpr qint64 kNoticesNowSecs = 1773190800;

// "?1" is the multiple of the base size.
const char *const kNoticesFill[] = {
    "PRAGMA foreign_keys = OFF",
    // Spread over the thirty days before and after now, ten minutes and the
    // evening before each.
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 5000 * ?1)"
    " INSERT INTO schedules (id, local_updated_at, student_id, type, title, starts_at, notify_minutes_before,"
    " one_tap_record)"
    " SELECT printf('sc%06d', i), 1772300000, NULL, 'counsel', '상담',"
    " 1773190800 - 2592000 + (i * 5184000) / (5000 * ?1), '[10,1440]', 0 FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 1000 * ?1)"
    " INSERT INTO sessions (id, local_updated_at, record_id, source, status, occurred_at, academic_year)"
    " SELECT printf('vs%06d', i), 1772300000, CASE WHEN i % 2 = 0 THEN printf('r%06d', i) ELSE NULL END, 'voice',"
    " CASE i % 3 WHEN 0 THEN 'draft_ready' WHEN 1 THEN 'processing' ELSE 'failed' END, 1772300000, 2026 FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 1000 * ?1)"
    " INSERT INTO record_extractions (id, local_updated_at, record_id, job_id, status)"
    " SELECT printf('ex%06d', i), 1772300000, printf('r%06d', i),"
    " CASE WHEN i % 2 = 0 THEN printf('job%06d', i) ELSE NULL END,"
    " CASE i % 2 WHEN 0 THEN 'done' ELSE 'running' END FROM seq",
};

struct NoticesBenchAccount {
    NoticesBenchAccount(fake::FakeService &service, int size, VirtualClock &clock)
        : instance(service.baseUrl(), Clock::system())
        , log(std::make_shared<QStringList>())
    {
        test::runCoro(instance.session->signIn(QStringLiteral("bench@example.com"), QStringLiteral("secret")));
        AppDatabase &database = instance.session->scope()->database();
        for (const char *sql : kNoticesFill) {
            QVariantList values;
            if (QByteArrayView(sql).contains("?1"))
                values.append(size);
            test::runCoro(database.runStatement(QString::fromUtf8(sql), values));
        }
        test::waitUntil([this] {
            const SyncEngine &engine = instance.session->scope()->syncEngine();
            return engine.hasSyncedOnce().value_or(false) && engine.status() == SyncStatus::idle;
        });
        runtime = std::make_unique<DesktopRuntime>(*instance.session, false, test::fakeRuntimeDeps(log, clock, store));
        test::runCoro(runtime->initialize());
        test::waitUntil([this] { return runtime->aiDetector().isInitialized(); });
    }

    void rearm() { test::runCoro(runtime->_rearmToasts()); }
    void check()
    {
        test::runCoro(runtime->_checkAiTransitions());
        // The state is encoded on a worker and written after the check hands back.
        test::waitUntil([this] { return !runtime->isAiCheckRunning(); });
        syncwork::pool()->waitForDone();
    }

    test::SessionInstance instance;
    DemoStore store;
    test::CallLog log;
    std::unique_ptr<DesktopRuntime> runtime;
};

WidgetSliceTracingApplication *noticesTracer()
{
    return static_cast<WidgetSliceTracingApplication *>(QCoreApplication::instance());
}

void BM_DesktopNotices(benchmark::State &state)
{
    fake::FakeService service;
    if (!service.listen()) {
        state.SkipWithError("fake service did not listen");
        return;
    }
    scriptBenchAccountService(service);
    service.onJson("GET", QStringLiteral("/outputs"), 200, Json::array());
    VirtualClock clock(QDateTime::fromSecsSinceEpoch(kNoticesNowSecs));
    NoticesBenchAccount base(service, 1, clock);
    NoticesBenchAccount large(service, 10, clock);
    NoticesBenchAccount *accounts[2] = {&base, &large};
    std::printf("detector keys: %lld (1x) / %lld (10x)\n", qint64(base.runtime->aiDetector().statuses().size()),
                qint64(large.runtime->aiDetector().statuses().size()));

    for (auto _ : state) {
        double rearmCpu[2] = {1e300, 1e300};
        double rearmWall[2] = {1e300, 1e300};
        double checkCpu[2] = {1e300, 1e300};
        double checkWall[2] = {1e300, 1e300};
        // Both sizes in turn, so that both meet the same machine; each keeps
        // its fastest round.
        for (int round = 0; round < 5; ++round) {
            for (int size = 0; size < 2; ++size) {
                double cpuStart = processCpuMs();
                QElapsedTimer elapsed;
                elapsed.start();
                accounts[size]->rearm();
                rearmWall[size] = std::min(rearmWall[size], double(elapsed.nsecsElapsed()) / 1e6);
                syncwork::pool()->waitForDone();
                rearmCpu[size] = std::min(rearmCpu[size], processCpuMs() - cpuStart);

                cpuStart = processCpuMs();
                elapsed.restart();
                accounts[size]->check();
                checkWall[size] = std::min(checkWall[size], double(elapsed.nsecsElapsed()) / 1e6);
                checkCpu[size] = std::min(checkCpu[size], processCpuMs() - cpuStart);
            }
        }
        noticesTracer()->startRecording(std::chrono::milliseconds(2));
        for (int i = 0; i < 3; ++i)
            large.check();
        noticesTracer()->stopRecording();
        const double longest = double(noticesTracer()->longestCpuNs()) / 1e6;
        noticesTracer()->printSlices("UI-thread slices, 10x check", 3);

        const double rearmScaling = rearmCpu[1] / rearmCpu[0];
        const double checkScaling = checkCpu[1] / checkCpu[0];
        std::printf("reminder run, 10x schedules: %.2fx the CPU time (%.1f -> %.1f ms; goal <= 12),"
                    " %.2fx the wall time (%.1f -> %.1f ms)\n",
                    rearmScaling, rearmCpu[0], rearmCpu[1], rearmWall[1] / rearmWall[0], rearmWall[0], rearmWall[1]);
        std::printf("AI check, 10x sessions and extractions: %.2fx the CPU time (%.1f -> %.1f ms; goal <= 12),"
                    " %.2fx the wall time (%.1f -> %.1f ms)\n",
                    checkScaling, checkCpu[0], checkCpu[1], checkWall[1] / checkWall[0], checkWall[0], checkWall[1]);
        std::printf("longest UI-thread delivery on CPU during the 10x check %.3f ms, %.2f of the 8 ms limit"
                    " (goal <= 1)\n",
                    longest, longest / 8.0);
        state.counters["rearm_scaling"] = rearmScaling;
        state.counters["check_scaling"] = checkScaling;
        state.counters["longest_cpu_ms"] = longest;
    }
    large.runtime.reset();
    base.runtime.reset();
}
BENCHMARK(BM_DesktopNotices)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_BENCHMARK_MAIN_WITH_SETUP(norvash::WidgetSliceTracingApplication,
                                  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                      qputenv("QT_QPA_PLATFORM", "offscreen"))
