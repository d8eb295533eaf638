// Record lists fetch their details in slices, not per row: allRecords over
// 10k records stays within 12x of the time over 1k. Every record has a linked
// student, a session with a recording upload, an extraction, reviewed
// evidence and a seal, so each detail statement has rows to join.
#include "QtBenchmarkMain.h"
#include "BenchDatabase.h"
#include "ProcessCpuTime.h"

#include "data/AppDatabase.h"
#include "data/RecordQueries.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace norvash {
namespace {

const char *const kFill[] = {
    "INSERT INTO classes (id, local_updated_at, academic_year, name) VALUES ('c1', 0, 2025, '3-2')",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 30)"
    " INSERT INTO students (id, local_updated_at, class_id, name, number)"
    " SELECT printf('s%02d', i), 0, 'c1', printf('학생%02d', i), i FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1)"
    " INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year, review_state,"
    " body, primary_student_id, ai_fields)"
    " SELECT printf('r%06d', i), 0, 'counsel_student', 'voice', 1772400000 + i, 2025, 'draft',"
    " printf('상담 내용 %d: 친구 관계와 학업 계획을 이야기함', i), printf('s%02d', i % 30 + 1), '{\"mood\":\"calm\"}'"
    " FROM seq",
    "INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, link_source)"
    " SELECT 'l' || id, 0, id, primary_student_id, 'primary', 'teacher' FROM records",
    "INSERT INTO sessions (id, local_updated_at, record_id, source, status, occurred_at, academic_year,"
    " transcript_text, transcript_asr_text)"
    " SELECT 'x' || id, 0, id, 'voice', 'confirmed', occurred_at, 2025, body, body FROM records",
    "INSERT INTO recording_outbox_rows (id, state, file_path, session_id, created_at, updated_at)"
    " SELECT 'o' || id, 'done', '/tmp/a.m4a', 'x' || id, occurred_at, occurred_at FROM records",
    "INSERT INTO record_extractions (id, local_updated_at, record_id, status, summary)"
    " SELECT 'e' || id, 0, id, 'done', '요약' FROM records",
    "INSERT INTO evidence_items (id, local_updated_at, record_id, student_id, domain, valence, content,"
    " review_state, occurred_at)"
    " SELECT 'v' || id, 0, id, primary_student_id, 'peer', 'strength', '도움', 'reviewed', occurred_at FROM records",
    "INSERT INTO record_seals (id, record_id, kind, sha256, canonical_version, sealed_at)"
    " SELECT 'k' || id, id, 'original', 'abc', 1, occurred_at FROM records",
};

std::shared_ptr<AppDatabase> filledDatabase(const QTemporaryDir &dir, int records)
{
    auto db = openFilledDatabase(dir, records, kFill);
    return db;
}

CpuWallMs listRun(RecordQueries &queries, int expected)
{
    // The list outlives the timing: freeing it is not part of the read.
    QList<RecordQueryItem> items;
    const CpuWallMs run = timedRun([&] { items = test::runCoro(queries.allRecords()); });
    if (items.size() != expected)
        std::printf("unexpected item count %lld\n", static_cast<long long>(items.size()));
    return run;
}

void BM_AllRecords(benchmark::State &state)
{
    QTemporaryDir dir;
    auto small = filledDatabase(dir, 1'000);
    auto large = filledDatabase(dir, 10'000);
    RecordQueries smallQueries(small);
    RecordQueries largeQueries(large);
    for (auto _ : state) {
        // Alternating rounds, the best of each, so that a slow spell of the
        // shared machine does not fall on one size only. The process's CPU
        // time is printed beside the wall time the goal is taken on.
        CpuWallMs smallRun;
        CpuWallMs largeRun;
        for (int round = 0; round < 7; ++round) {
            smallRun.keepFastest(listRun(smallQueries, 1'000));
            largeRun.keepFastest(listRun(largeQueries, 10'000));
        }
        const double smallMs = smallRun.wallMs;
        const double largeMs = largeRun.wallMs;
        state.counters["records1k_ms"] = smallMs;
        state.counters["records10k_ms"] = largeMs;
        state.counters["ratio"] = largeMs / smallMs;
        std::printf("allRecords: 1k records %.1f ms, 10k records %.1f ms, ratio %.2f (goal <= 12);"
                    " CPU 1k %.1f ms, 10k %.1f ms, ratio %.2f\n",
                    smallMs, largeMs, largeMs / smallMs, smallRun.cpuMs, largeRun.cpuMs,
                    largeRun.cpuMs / smallRun.cpuMs);
    }
    test::runCoro(small->close());
    test::runCoro(large->close());
}
BENCHMARK(BM_AllRecords)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_QT_BENCHMARK_MAIN()
