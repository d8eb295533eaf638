// Upgrading an account database of schema version 8 gives every session its
// own record (the session backfill): 10k sessions take at most 12x the time
// of 1k (the backfill is linear).
#include "QtBenchmarkMain.h"
#include "data/AppDatabase.h"
#include "data/LegacySchemaFixtures.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace norvash {
namespace {

// Writes a version 8 database file row by row, opens it through AppDatabase and takes a time at
// two session counts. The file has to exist under the name AppDatabase uses for that user before
// the open. The clock starts once the open has returned and covers the first statement after it.
// Both sizes share one folder and are kept apart by their user names.
void writeVersion8File(const QString &path, int sessions)
{
    test::writeLegacyFile(path, 8);
    test::RawSqlite raw(path);
    raw.exec(QStringLiteral("INSERT INTO classes (id, local_updated_at, academic_year, name) VALUES ('c1', 1, 2023, '1반')"));
    // One transaction for all rows; otherwise SQLite would commit each insert separately, which
    // makes filling 10,000 sessions far slower.
    raw.exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < sessions; ++i) {
        const QString student = QStringLiteral("student-%1").arg(i % 30);
        // The first thirty sessions each bring their student along just before it is needed;
        // session 31 reuses student-1.
        if (i < 30)
            raw.exec(QStringLiteral("INSERT INTO students (id, local_updated_at, class_id, name) VALUES (?, 1, 'c1', ?)"),
                     {student, QStringLiteral("학생 %1").arg(i)});
        // The remainders mix the kinds of row in the same proportions at both sizes. Session 0 has
        // no student and no version and is a text draft; session 7 has student-7, version 7, and
        // is voice and confirmed.
        raw.exec(QStringLiteral("INSERT INTO sessions (id, student_id, version, source, status, occurred_at, "
                                "academic_year, local_updated_at, final_text) VALUES (?, ?, ?, ?, ?, ?, 2023, ?, ?)"),
                 {QStringLiteral("SESSION-%1").arg(i), i % 5 == 0 ? QVariant() : QVariant(student),
                  i % 3 == 0 ? QVariant() : QVariant(i), i % 2 ? QStringLiteral("voice") : QStringLiteral("text"),
                  i % 4 ? QStringLiteral("confirmed") : QStringLiteral("draft_ready"), 1'700'000'000 + i,
                  1'700'000'000 + i, QStringLiteral("상담 내용 %1").arg(i)});
    }
    raw.exec(QStringLiteral("COMMIT"));
}

double upgradeMs(const QTemporaryDir &dir, const QString &user, int sessions)
{
    writeVersion8File(QDir(dir.path()).filePath(AppDatabase::fileNameForUser(user)), sessions);
    AppDatabaseOptions options;
    options.supportDirectory = dir.path();
    auto db = test::runCoro(AppDatabase::openForUser(user, options));
    QElapsedTimer elapsed;
    elapsed.start();
    test::runCoro(db->runStatement(QStringLiteral("SELECT 1")));
    const double ms = double(elapsed.nsecsElapsed()) / 1e6;
    test::runCoro(db->close());
    return ms;
}

void BM_UpgradeVersion8(benchmark::State &state)
{
    QTemporaryDir dir;
    int run = 0;
    for (auto _ : state) {
        // A new number gives new user names, so each pass starts from a fresh version 8 file.
        ++run;
        const double small = upgradeMs(dir, QStringLiteral("small-%1").arg(run), 1'000);
        const double large = upgradeMs(dir, QStringLiteral("large-%1").arg(run), 10'000);
        state.counters["sessions1k_ms"] = small;
        state.counters["sessions10k_ms"] = large;
        state.counters["linear_ratio"] = large / small;
        std::printf("v8 upgrade: 1k sessions %.1f ms, 10k sessions %.1f ms, ratio %.2f (goal <= 12)\n", small, large,
                    large / small);
    }
}
BENCHMARK(BM_UpgradeVersion8)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_QT_BENCHMARK_MAIN()
