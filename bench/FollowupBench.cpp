// The follow-up rules scale with their input: neisBytes of 1 MB of mixed text
// (10.24 times the 100 KB) takes at most 12x the time of 100 KB, and
// feedbackForStudents for 30 students over 50k evidence items at most 12x the
// time over 5k. The feedback ratio is taken on the process's CPU time (the
// database thread does most of the work); the wall times are printed beside
// it, and the CPU times of neisBytes beside its wall times.
#include "QtBenchmarkMain.h"
#include "BenchDatabase.h"
#include "ProcessCpuTime.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/M3Repository.h"
#include "account/repositories/RepositorySet.h"
#include "api/ApiClient.h"
#include "api/CatalogConfig.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "domain/followup/NeisBytes.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace norvash {
namespace {

struct Weights {
    qint64 hangul = 3;
    qint64 nonAscii = 2;
    qint64 ascii = 1;
    qint64 newline = 2;
};

// Hangul, Latin, digits, line breaks and an emoji, repeated to `bytes` UTF-16 units.
QString mixedText(qsizetype units)
{
    const QString piece = QString(QStringLiteral("친구와 협력하여 과제를 완성함. Team work 100%\r\n") + QString::fromUcs4(U"\U0001F600"));
    QString text;
    text.reserve(units + piece.size());
    while (text.size() < units)
        text.append(piece);
    text.truncate(units);
    return text;
}

void BM_NeisBytes(benchmark::State &state)
{
    const QString small = mixedText(100 * 1024);
    const QString large = mixedText(1024 * 1024);
    for (auto _ : state) {
        // The small text takes a tenth of a millisecond: one tick of the
        // scheduler or another program's burst on the shared cache outweighs
        // it, so each size keeps the fastest of many runs, taken in turn.
        CpuWallMs best[2];
        qint64 sink = 0;
        for (int run = 0; run < 41; ++run) {
            int index = 0;
            for (const QString *text : {&small, &large}) {
                best[index].keepFastest(timedRun([&sink, text] { sink += neisBytes(*text, Weights{}); }));
                ++index;
            }
        }
        benchmark::DoNotOptimize(sink);
        const double ratio = best[1].wallMs / best[0].wallMs;
        state.counters["ratio"] = ratio;
        std::printf("neisBytes: 100 KB %.3f ms, 1 MB %.3f ms, ratio %.2f (goal <= 12); CPU 100 KB %.3f ms, "
                    "1 MB %.3f ms, ratio %.2f\n",
                    best[0].wallMs, best[1].wallMs, ratio, best[0].cpuMs, best[1].cpuMs,
                    best[1].cpuMs / best[0].cpuMs);
        if (ratio > 12)
            state.SkipWithError("neisBytes of 1 MB took more than 12x the time of 100 KB");
    }
}
BENCHMARK(BM_NeisBytes)->Iterations(1)->Unit(benchmark::kMillisecond);

const char *const kFill[] = {
    "INSERT INTO classes (id, local_updated_at, academic_year, name) VALUES ('c1', 0, 2025, '3-2')",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 30)"
    " INSERT INTO students (id, local_updated_at, class_id, name, number)"
    " SELECT printf('s%02d', i), 0, 'c1', printf('학생%02d', i), i FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1 / 5)"
    " INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year, review_state,"
    " body, primary_student_id, ai_fields)"
    " SELECT printf('r%06d', i), 0, 'counsel_student', 'voice', 1741000000 + i * 600, 2025, 'draft',"
    " '상담 내용', printf('s%02d', i % 30 + 1), '{}' FROM seq",
    "INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, link_source)"
    " SELECT 'l' || id, 0, id, primary_student_id, 'primary', 'teacher' FROM records",
    "WITH RECURSIVE k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 5)"
    " INSERT INTO evidence_items (id, local_updated_at, record_id, student_id, domain, valence, competency, content,"
    " review_state, occurred_at, version)"
    " SELECT 'e' || r.id || '-' || k.j, 0, r.id, r.primary_student_id, 'peer',"
    " CASE WHEN k.j = 5 THEN 'concern' ELSE 'strength' END, CASE WHEN k.j % 2 = 0 THEN 'care' ELSE 'cooperation' END,"
    " '친구를 도와 과제를 마침', CASE WHEN k.j = 4 THEN 'pending' ELSE 'reviewed' END, r.occurred_at, 1"
    " FROM records r, k",
};

std::shared_ptr<AppDatabase> filledDatabase(const QTemporaryDir &dir, int items)
{
    auto db = openFilledDatabase(dir, items, kFill);
    const Json catalog = CatalogConfig::fromJson(json::parse(QByteArrayLiteral(
        R"({"taxonomy": {"competencies": [{"key": "cooperation", "label": "협력"}, {"key": "care", "label": "배려"}]},
            "risk": {}, "errors": []})"))).toJson();
    test::runCoro(db->writeCache(QString::fromLatin1(M2Repository::catalogCacheKey), catalog));
    return db;
}

struct Timing {
    double cpuMs = 1e300;
    double wallMs = 1e300;
};

void addRun(Timing &best, ApiClient &client, const std::shared_ptr<AppDatabase> &db, const QStringList &students)
{
    RepositorySet repositories(db, QStringLiteral("bench"), Clock::system());
    M2Repository m2(client, db, repositories);
    M3Repository m3(client, repositories, m2);
    const AcademicTerm term = AcademicTerm::standard(2025, 1);
    QElapsedTimer elapsed;
    elapsed.start();
    const double cpuStart = processCpuMs();
    const auto summaries = test::runCoro(m3.feedbackForStudents(students, term));
    best.cpuMs = std::min(best.cpuMs, processCpuMs() - cpuStart);
    best.wallMs = std::min(best.wallMs, double(elapsed.nsecsElapsed()) / 1e6);
    if (summaries.size() != students.size())
        std::printf("unexpected summary count %lld\n", static_cast<long long>(summaries.size()));
}

void BM_FeedbackForStudents(benchmark::State &state)
{
    QTemporaryDir dir;
    // Never contacted: the reads measured here are local.
    ApiClientSettings offline;
    offline.baseUrl = QStringLiteral("https://service.invalid");
    ApiClient client(std::nullopt, offline);
    auto small = filledDatabase(dir, 5'000);
    auto large = filledDatabase(dir, 50'000);
    QStringList students;
    for (int i = 1; i <= 30; ++i)
        students.append(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')));
    for (auto _ : state) {
        // Best of a few runs of each size, taken in turn (see allEvidence).
        Timing smallRun;
        Timing largeRun;
        for (int run = 0; run < 7; ++run) {
            addRun(smallRun, client, small, students);
            addRun(largeRun, client, large, students);
        }
        const double ratio = largeRun.cpuMs / smallRun.cpuMs;
        state.counters["items5k_cpu_ms"] = smallRun.cpuMs;
        state.counters["items50k_cpu_ms"] = largeRun.cpuMs;
        state.counters["ratio"] = ratio;
        std::printf("feedbackForStudents (30 students): CPU 5k items %.1f ms, 50k items %.1f ms, ratio %.2f"
                    " (goal <= 12); wall 5k %.1f ms, 50k %.1f ms, ratio %.2f\n",
                    smallRun.cpuMs, largeRun.cpuMs, ratio, smallRun.wallMs, largeRun.wallMs,
                    largeRun.wallMs / smallRun.wallMs);
        if (ratio > 12)
            state.SkipWithError("feedbackForStudents over 50k items took more than 12x the time over 5k");
    }
    test::runCoro(small->close());
    test::runCoro(large->close());
}
BENCHMARK(BM_FeedbackForStudents)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_QT_BENCHMARK_MAIN()
