// The widget snapshot's build over a signed-in account with 500 students,
// 5k schedules, 2k to-dos, 20k attendance marks, 300 day memos and 300
// timetable slots, and over ten times as many rows:
// - ten times the rows take at most 12x the time (judged on the process's CPU
//   time, since on a shared machine the wall time also counts the waits for a
//   core; the wall time is printed beside it);
// - while it builds, no single UI-thread event delivery takes more than 8 ms
//   of UI-thread CPU time.
#include "QtBenchmarkMain.h"
#include "BenchAccountService.h"
#include "LatenessProbe.h"
#include "ProcessCpuTime.h"

#include "account/SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/store/DesktopPreferences.h"
#include "account/sync/WorkerTasks.h"
#include "core/Clock.h"
#include "desktop/runtime/WidgetSnapshotBuilder.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {

// Wednesday 2026-03-11 10:00 in Seoul.
constexpr qint64 kSnapshotNowSecs = 1773190800;

// "?1" is the multiple of the base size.
const char *const kSnapshotFill[] = {
    "INSERT INTO classes (id, local_updated_at, academic_year, grade, name) VALUES ('c1', 1772400000, 2026, 3, '2반')",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 500 * ?1)"
    " INSERT INTO students (id, local_updated_at, class_id, name, number, deleted_at)"
    " SELECT printf('s%06d', i), 1772300000, 'c1', printf('학생%d', i), CASE WHEN i % 50 = 0 THEN NULL ELSE i END,"
    " CASE WHEN i % 100 = 7 THEN 1772400000 ELSE NULL END FROM seq",
    // Spread over the fifteen days before and after now.
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 5000 * ?1)"
    " INSERT INTO schedules (id, local_updated_at, student_id, type, title, starts_at, notify_minutes_before,"
    " one_tap_record)"
    " SELECT printf('sc%06d', i), 1772300000, CASE WHEN i % 7 = 0 THEN NULL ELSE printf('s%06d', 1 + i % (500 * ?1)) END,"
    " CASE WHEN i % 3 = 0 THEN 'event' ELSE 'counsel' END, CASE WHEN i % 2 = 0 THEN 'career' ELSE '학년 회의' END,"
    " 1773190800 - 1296000 + (i * 2592000) / (5000 * ?1), '[10]', 0 FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 2000 * ?1)"
    " INSERT INTO todos (id, local_updated_at, content, due_date, done_at)"
    " SELECT printf('t%06d', i), 1772300000, printf('할 일 %d', i),"
    " CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN '2026-03-11' ELSE date('2026-03-11', printf('%+d days', i % 20 - 10)) END,"
    " CASE WHEN i % 5 = 0 THEN 1773100000 ELSE NULL END FROM seq",
    // Forty days of marks for every student, today's among them.
    "WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < 20000 * ?1 - 1)"
    " INSERT INTO attendance (id, local_updated_at, student_id, date, status)"
    " SELECT printf('a%07d', i), 1772300000, printf('s%06d', 1 + i % (500 * ?1)),"
    " date('2026-03-11', printf('-%d days', i / (500 * ?1))),"
    " CASE i % 5 WHEN 0 THEN 'late' WHEN 1 THEN 'absent' WHEN 2 THEN 'early_leave' ELSE 'present' END FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 300 * ?1)"
    " INSERT INTO memos (id, local_updated_at, date, content)"
    " SELECT printf('m%06d', i), 1772300000, date('2026-03-11', printf('%+d days', i % 60 - 30)), '메모' FROM seq",
    // Thirty periods a term: this term's and those of earlier terms.
    "WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < 300 * ?1 - 1)"
    " INSERT INTO timetable_slots (id, local_updated_at, academic_year, semester, day_of_week, period, subject)"
    " SELECT printf('tt%06d', i), 1772300000, 2026 - (i / 30) / 2, 1 + (i / 30) % 2, 1 + (i % 30) / 6, 1 + i % 6,"
    " printf('과목%d', i % 6) FROM seq",
};

// One signed-in program instance whose account holds `size` times the rows.
struct SnapshotBenchAccount {
    explicit SnapshotBenchAccount(fake::FakeService &service, int size)
        : instance(service.baseUrl(), Clock::system())
    {
        test::runCoro(instance.session->signIn(QStringLiteral("bench@example.com"), QStringLiteral("secret")));
        AppDatabase &database = instance.session->scope()->database();
        for (const char *sql : kSnapshotFill) {
            QVariantList values;
            if (QByteArrayView(sql).contains("?1"))
                values.append(size);
            test::runCoro(database.runStatement(QString::fromUtf8(sql), values));
        }
        preferences = std::make_unique<DesktopPreferences>(instance.session->scope()->sharedDatabase());
    }

    DesktopWidgetSnapshot build(Clock &clock)
    {
        WidgetSnapshotBuilder builder(*instance.session->repositories(), *preferences, *instance.session, clock);
        return test::runCoro(builder.build(QStringLiteral("bench-epoch")));
    }

    test::SessionInstance instance;
    std::unique_ptr<DesktopPreferences> preferences;
};

SliceTracingApplication *tracingApp()
{
    return static_cast<SliceTracingApplication *>(QCoreApplication::instance());
}

void BM_WidgetSnapshotBuild(benchmark::State &state)
{
    fake::FakeService service;
    if (!service.listen()) {
        state.SkipWithError("fake service did not listen");
        return;
    }
    scriptBenchAccountService(service);
    SnapshotBenchAccount base(service, 1);
    SnapshotBenchAccount large(service, 10);
    // Let the first sync passes end before measuring.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(500));
    VirtualClock clock(QDateTime::fromSecsSinceEpoch(kSnapshotNowSecs));
    SnapshotBenchAccount *accounts[2] = {&base, &large};

    for (auto _ : state) {
        double buildMs[2] = {1e300, 1e300};
        double buildCpuMs[2] = {1e300, 1e300};
        double longestCpuMs[2] = {};
        for (int size = 0; size < 2; ++size) {
            const DesktopWidgetSnapshot snapshot = accounts[size]->build(clock);
            std::printf("%dx: %lld students, %lld to-dos, %lld of today's schedules, %lld periods, next %s\n",
                        size == 0 ? 1 : 10, qint64(snapshot.students.size()), qint64(snapshot.todos.size()),
                        qint64(snapshot.schedules.size()), qint64(snapshot.timetable.size()),
                        snapshot.nextCounseling ? "set" : "none");
        }
        // Both sizes in turn, so that both meet the same machine; each keeps
        // its fastest round.
        for (int round = 0; round < 8; ++round) {
            for (int size = 0; size < 2; ++size) {
                const double cpuStart = processCpuMs();
                QElapsedTimer elapsed;
                elapsed.start();
                accounts[size]->build(clock);
                buildMs[size] = std::min(buildMs[size], double(elapsed.nsecsElapsed()) / 1e6);
                // The rows are freed on a worker after the build hands back;
                // that work belongs to this build's CPU time.
                syncwork::pool()->waitForDone();
                buildCpuMs[size] = std::min(buildCpuMs[size], processCpuMs() - cpuStart);
            }
        }
        for (int size = 0; size < 2; ++size) {
            tracingApp()->startRecording(std::chrono::milliseconds(2));
            for (int i = 0; i < 3; ++i)
                accounts[size]->build(clock);
            tracingApp()->stopRecording();
            longestCpuMs[size] = double(tracingApp()->longestCpuNs()) / 1e6;
            tracingApp()->printSlices(size == 0 ? "UI-thread slices, 1x" : "UI-thread slices, 10x", 3);
        }
        const double scaling = buildCpuMs[1] / buildCpuMs[0];
        const double longest = std::max(longestCpuMs[0], longestCpuMs[1]);
        std::printf("10x rows: %.2fx the CPU time (%.1f -> %.1f ms; goal <= 12), %.2fx the wall time (%.1f -> %.1f ms)\n",
                    scaling, buildCpuMs[0], buildCpuMs[1], buildMs[1] / buildMs[0], buildMs[0], buildMs[1]);
        std::printf("longest UI-thread delivery on CPU %.3f ms (1x) / %.3f ms (10x), %.2f of the 8 ms limit"
                    " (goal <= 1)\n",
                    longestCpuMs[0], longestCpuMs[1], longest / 8.0);
        state.counters["build_1x_ms"] = buildMs[0];
        state.counters["build_10x_ms"] = buildMs[1];
        state.counters["build_1x_cpu_ms"] = buildCpuMs[0];
        state.counters["build_10x_cpu_ms"] = buildCpuMs[1];
        state.counters["scaling"] = scaling;
        state.counters["scaling_wall"] = buildMs[1] / buildMs[0];
        state.counters["longest_cpu_ms"] = longest;
    }
}
BENCHMARK(BM_WidgetSnapshotBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

// Times every UI-thread delivery, so a stall can be traced to its event.
NORVASH_BENCHMARK_MAIN_WITH(norvash::SliceTracingApplication)
