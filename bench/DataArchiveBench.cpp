// The data download reads each table in one select and turns its rows into
// CSV on the database thread: the archive of 10k records and 10k promises
// takes at most 12x the time of 1k, and the process's peak memory grows with
// the archive's size, not faster.
#include "QtBenchmarkMain.h"
#include "ProcessMemory.h"
#include "BenchDatabase.h"

#include "account/repositories/DataArchiveExporter.h"
#include "data/AppDatabase.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace norvash {
namespace {

// The statements must run in this order: students need class c1, and the links and promises are
// selected from the records already inserted. ?1 is the record count, so 1000 gives 1000 records,
// 1000 links, 1000 promises and, through ?1 / 10, 100 schedules, spread over a fixed 30 students.
// i % 30 + 1 keeps student ids in range: record 29 goes to s30, record 30 to s01. Record bodies
// hold double quotes, so the CSV has quoting to do, and every fourth promise has a null due date.
const char *const kFill[] = {
    "INSERT INTO classes (id, local_updated_at, academic_year, name) VALUES ('c1', 0, 2025, '3-2')",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 30)"
    " INSERT INTO students (id, local_updated_at, class_id, name, number)"
    " SELECT printf('s%02d', i), 0, 'c1', printf('학생%02d', i), i FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1)"
    " INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year, review_state,"
    " body, summary, primary_student_id, ai_fields)"
    " SELECT printf('r%06d', i), 0, 'counsel_student', 'voice', 1772400000 + i * 60, 2025, 'draft',"
    " printf('상담 내용 %d: 친구 관계와 학업 계획을 이야기함. \"다음 주\"에 다시 만나기로 함', i),"
    " '친구 관계 상담', printf('s%02d', i % 30 + 1), '{}' FROM seq",
    "INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, link_source)"
    " SELECT 'l' || id, 0, id, primary_student_id, 'primary', 'teacher' FROM records",
    "INSERT INTO promises (id, local_updated_at, record_id, student_id, content, review_state, status, due_on)"
    " SELECT 'p' || id, 0, id, primary_student_id, '숙제를 끝까지 해 오기', 'accepted',"
    " CASE WHEN rowid % 3 = 0 THEN 'done' ELSE 'open' END,"
    " CASE WHEN rowid % 4 = 0 THEN NULL ELSE date(occurred_at, 'unixepoch') END FROM records",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1 / 10)"
    " INSERT INTO schedules (id, local_updated_at, student_id, type, title, starts_at, ends_at, pre_memo,"
    " notify_minutes_before, one_tap_record)"
    " SELECT printf('sc%06d', i), 0, printf('s%02d', i % 30 + 1), 'counsel', '상담', 1772400000 + i * 3600,"
    " 1772401800 + i * 3600, '준비물 확인', '[]', 0 FROM seq",
};

std::shared_ptr<AppDatabase> filledDatabase(const QTemporaryDir &dir, int records)
{
    auto db = openFilledDatabase(dir, records, kFill);
    return db;
}

struct Measure {
    // Starts far above any real time, so the first run replaces it through std::min.
    double bestMs = 1e300;
    double peakGrowthMb = 0;
    qsizetype archiveBytes = 0;
};

// Best time of a few runs, so one slow scheduling blip does not decide the
// ratio; the largest peak growth of them.
Measure measure(AppDatabase &db)
{
    Measure result;
    for (int run = 0; run < 7; ++run) {
        // Clears the peak before each run; otherwise VmHWM would still carry the highest point of
        // an earlier run.
        resetPeak();
        // Growth is counted from what is resident now. Pages the allocator kept from an earlier
        // run are already in this baseline and can hide growth, which is why the largest of the
        // runs is kept.
        const qint64 baselineKb = statusKb("VmRSS");
        QElapsedTimer elapsed;
        elapsed.start();
        const QByteArray archive = test::runCoro(DataArchiveExporter::build(db));
        result.bestMs = std::min(result.bestMs, double(elapsed.nsecsElapsed()) / 1e6);
        result.peakGrowthMb = std::max(result.peakGrowthMb, double(statusKb("VmHWM") - baselineKb) / 1024.0);
        result.archiveBytes = archive.size();
    }
    return result;
}

void BM_DataArchive(benchmark::State &state)
{
    QTemporaryDir dir;
    // Both databases are filled before the timed loop. They live in dir, which is declared first
    // and so is destroyed after them.
    auto small = filledDatabase(dir, 1'000);
    auto large = filledDatabase(dir, 10'000);
    for (auto _ : state) {
        const Measure smallRun = measure(*small);
        const Measure largeRun = measure(*large);
        // Linear growth gives about 10: 20 ms against 220 ms would be 11 and pass, 250 ms would be
        // 12.5 and fail.
        const double ratio = largeRun.bestMs / smallRun.bestMs;
        state.counters["archive1k_ms"] = smallRun.bestMs;
        state.counters["archive10k_ms"] = largeRun.bestMs;
        state.counters["ratio"] = ratio;
        state.counters["peak1k_MB"] = smallRun.peakGrowthMb;
        state.counters["peak10k_MB"] = largeRun.peakGrowthMb;
        // The small peak is raised to at least 0.1 MB in the ratio, so a run without measurable
        // growth does not divide by zero.
        std::printf("data archive: 1k records+promises %.1f ms (%lld bytes, peak +%.1f MB), "
                    "10k %.1f ms (%lld bytes, peak +%.1f MB); time ratio %.2f (goal <= 12), "
                    "peak ratio %.2f (linear: about 10 or less)\n",
                    smallRun.bestMs, static_cast<long long>(smallRun.archiveBytes), smallRun.peakGrowthMb,
                    largeRun.bestMs, static_cast<long long>(largeRun.archiveBytes), largeRun.peakGrowthMb, ratio,
                    largeRun.peakGrowthMb / std::max(smallRun.peakGrowthMb, 0.1));
        // Checked after printing, so the figures still appear when the goal is missed.
        if (ratio > 12)
            state.SkipWithError("the 10k archive took more than 12x the 1k archive");
    }
    // Closing is awaited here, before dir removes the database files on return.
    test::runCoro(small->close());
    test::runCoro(large->close());
}
// One iteration is enough, as it already builds each archive seven times. The time the library
// reports covers all of those builds; the counters hold the per-archive figures.
BENCHMARK(BM_DataArchive)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_QT_BENCHMARK_MAIN()
