// The evidence lists read in one statement and build their views on the
// database thread: allEvidence over 50k items stays within 12x of the time
// over 5k. The ratio is taken on the process's CPU time (the database thread
// does the work); the wall times are printed beside it.
#include "QtBenchmarkMain.h"
#include "BenchDatabase.h"
#include "ProcessCpuTime.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/RepositorySet.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace norvash {
namespace {

const char *const kFill[] = {
    "INSERT INTO classes (id, local_updated_at, academic_year, name) VALUES ('c1', 0, 2025, '3-2')",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 30)"
    " INSERT INTO students (id, local_updated_at, class_id, name, number)"
    " SELECT printf('s%02d', i), 0, 'c1', printf('학생%02d', i), i FROM seq",
    // Five items per record.
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1 / 5)"
    " INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year, review_state,"
    " body, primary_student_id, ai_fields)"
    " SELECT printf('r%06d', i), 0, 'counsel_student', 'voice', 1772400000 + i * 60, 2025, 'draft',"
    " '상담 내용', printf('s%02d', i % 30 + 1), '{}' FROM seq",
    "WITH RECURSIVE k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 5)"
    " INSERT INTO evidence_items (id, local_updated_at, record_id, student_id, domain, valence, competency, content,"
    " quote, teacher_override, impact, review_state, occurred_at, version)"
    " SELECT 'e' || r.id || '-' || k.j, 0, r.id, r.primary_student_id, 'peer', 'strength', '협력',"
    " '친구를 도와 과제를 마침', '같이 하자', CASE WHEN k.j = 1 THEN '{\"content\":\"고친 내용\"}' END,"
    " '[\"친구\",\"학급\"]', CASE WHEN k.j % 2 = 0 THEN 'pending' ELSE 'reviewed' END, r.occurred_at, 1"
    " FROM records r, k",
};

std::shared_ptr<AppDatabase> filledDatabase(const QTemporaryDir &dir, int items)
{
    auto db = openFilledDatabase(dir, items, kFill);
    return db;
}

struct Timing {
    double cpuMs = 1e300;
    double wallMs = 1e300;
};

void addRun(Timing &best, ApiClient &client, const std::shared_ptr<AppDatabase> &db, int expected)
{
    RepositorySet repositories(db, QStringLiteral("bench"), Clock::system());
    M2Repository m2(client, db, repositories);
    QElapsedTimer elapsed;
    elapsed.start();
    const double cpuStart = processCpuMs();
    const auto items = test::runCoro(m2.allEvidence());
    best.cpuMs = std::min(best.cpuMs, processCpuMs() - cpuStart);
    best.wallMs = std::min(best.wallMs, double(elapsed.nsecsElapsed()) / 1e6);
    if (items.size() != expected)
        std::printf("unexpected item count %lld\n", static_cast<long long>(items.size()));
}

void BM_AllEvidence(benchmark::State &state)
{
    QTemporaryDir dir;
    // Never contacted: the reads measured here are local.
    ApiClientSettings offline;
    offline.baseUrl = QStringLiteral("https://service.invalid");
    ApiClient client(std::nullopt, offline);
    auto small = filledDatabase(dir, 5'000);
    auto large = filledDatabase(dir, 50'000);
    for (auto _ : state) {
        // Best of a few runs of each size, taken in turn, so one slow
        // stretch of the machine neither decides the ratio nor falls on one
        // size only.
        Timing smallRun;
        Timing largeRun;
        for (int run = 0; run < 7; ++run) {
            addRun(smallRun, client, small, 5'000);
            addRun(largeRun, client, large, 50'000);
        }
        const double ratio = largeRun.cpuMs / smallRun.cpuMs;
        state.counters["items5k_cpu_ms"] = smallRun.cpuMs;
        state.counters["items50k_cpu_ms"] = largeRun.cpuMs;
        state.counters["ratio"] = ratio;
        std::printf("allEvidence: CPU 5k items %.1f ms, 50k items %.1f ms, ratio %.2f (goal <= 12);"
                    " wall 5k %.1f ms, 50k %.1f ms, ratio %.2f\n",
                    smallRun.cpuMs, largeRun.cpuMs, ratio, smallRun.wallMs, largeRun.wallMs,
                    largeRun.wallMs / smallRun.wallMs);
        if (ratio > 12)
            state.SkipWithError("allEvidence over 50k items took more than 12x the time over 5k");
    }
    test::runCoro(small->close());
    test::runCoro(large->close());
}
BENCHMARK(BM_AllEvidence)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_QT_BENCHMARK_MAIN()
