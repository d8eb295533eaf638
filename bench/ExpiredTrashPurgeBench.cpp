// The expired-trash purge over records that expired with everything that
// hangs on them (session, student link, extraction, evidence, an upload with
// its managed file) and as many memos: set-based, so 100k records run as many
// statements as 10, and take at most 12 times as long as 10k.

#include "QtBenchmarkMain.h"
#include "account/repositories/ExpiredMirrorPurge.h"
#include "data/AppDatabase.h"
#include "data/ManagedAssetPaths.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>

using namespace norvash;

namespace {

// Every row was deleted at 1000 and is synced; the cut-off is 2000.
const char *const kFill[] = {
    "INSERT INTO classes (id, local_updated_at, academic_year, name) VALUES ('c1', 0, 2025, '3-2')",
    "INSERT INTO students (id, local_updated_at, class_id, name) VALUES ('s1', 0, 'c1', '학생')",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1)"
    " INSERT INTO records (id, local_updated_at, deleted_at, mutation_revision, synced_revision, kind, capture_source,"
    " occurred_at, academic_year, primary_student_id, review_state)"
    " SELECT printf('r%06d', i), 0, 1000, 2, 2, 'counsel_unknown', 'typed', 0, 2025, 's1', 'draft' FROM seq",
    "INSERT INTO sessions (id, local_updated_at, deleted_at, mutation_revision, synced_revision, record_id, source, status,"
    " occurred_at, academic_year) SELECT 'se' || id, 0, 1000, 2, 2, id, 'text', 'confirmed', 0, 2025 FROM records",
    "INSERT INTO record_students (id, local_updated_at, deleted_at, mutation_revision, synced_revision, record_id,"
    " student_id, role, link_source) SELECT 'l' || id, 0, 1000, 2, 2, id, 's1', 'primary', 'manual' FROM records",
    "INSERT INTO record_extractions (id, local_updated_at, deleted_at, mutation_revision, synced_revision, record_id,"
    " status) SELECT 'x' || id, 0, 1000, 2, 2, id, 'done' FROM records",
    "INSERT INTO evidence_items (id, local_updated_at, deleted_at, mutation_revision, synced_revision, extraction_id,"
    " record_id, student_id, domain, valence, content, review_state, occurred_at)"
    " SELECT 'e' || id, 0, 1000, 2, 2, 'x' || id, id, 's1', 'peer', 'positive', 'c', 'accepted', 0 FROM records",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1)"
    " INSERT INTO memos (id, local_updated_at, deleted_at, mutation_revision, synced_revision, date, content)"
    " SELECT printf('m%06d', i), 0, 1000, 2, 2, 0, '메모' FROM seq",
};

// CPU time of the whole process (the worker thread included): on a shared
// machine other processes lengthen the wall time of a run but not this.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// What one purge run yields: wall and CPU time, the row count the purge returned, the statements
// it issued, and whether the managed folder ended up empty.
struct Outcome {
    double seconds = 0;
    double cpuSeconds = 0;
    int removed = 0;
    int statements = 0;
    bool filesGone = false;
};

// Builds a new account database with `records` expired records, their uploads and as many memos,
// then measures a single purge of it. A purge uses up its rows, so each measurement needs its own
// fill, which stays outside the timing.
Outcome purge(int records)
{
    // On Linux /dev/shm is backed by memory, which keeps disk latency out of the numbers;
    // elsewhere the normal temporary folder serves. The directory is deleted when this function
    // returns.
    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/norvash-bench-XXXXXX")
                                                               : QDir::tempPath() + QStringLiteral("/norvash-bench-XXXXXX"));
    // The statement hook holds its own references to the flag and the counter, so they last as
    // long as the hook does. They are atomic because statements may run on the database's worker
    // thread while this thread switches the flag.
    auto counting = std::make_shared<std::atomic<bool>>(false);
    auto statements = std::make_shared<std::atomic<int>>(0);
    AppDatabaseOptions options;
    options.supportDirectory = dir.path();
    options.statementHook = [counting, statements](const QString &) {
        if (*counting)
            ++*statements;
    };
    const QString userId = QStringLiteral("bench-%1").arg(records);
    auto db = test::runCoro(AppDatabase::openForUser(userId, options));
    for (const char *sql : kFill) {
        // Only statements containing ?1 take the record count as a bound value. The others select
        // from the records already inserted, so the order of kFill matters: records come before
        // the rows that hang on them.
        QVariantList values;
        if (QByteArrayView(sql).contains("?1"))
            values.append(records);
        test::runCoro(db->runStatement(QString::fromUtf8(sql), values));
    }
    // Derived from the same support directory and user id as the database, so that the purge looks
    // for the files where they are written here.
    const QString folder = accountManagedFolders(dir.path(), userId).first();
    QDir().mkpath(folder);
    QList<QVariantList> uploads;
    uploads.reserve(records);
    // Counting starts at 1 and the record id is padded to six digits to match printf('r%06d', i)
    // in the fill: upload 42 belongs to r000042.
    for (int i = 1; i <= records; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("a%1.png").arg(i));
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write("png");
        uploads.append({QStringLiteral("o%1").arg(i), QStringLiteral("r%1").arg(i, 6, 10, QLatin1Char('0')), path});
    }
    // Runs before counting is switched on, so neither the fill nor this batch adds to the
    // statement count.
    test::runCoro(db->runBatch(QStringLiteral("INSERT INTO asset_outbox_rows (id, record_id, kind, local_path, sha256, "
                                              "size_bytes, content_type, original_filename, ord, state, created_at) "
                                              "VALUES (?, ?, 'image', ?, 'h', 3, 'image/png', 'a.png', 0, 'done', 0)"),
                               uploads));

    Outcome outcome;
    *counting = true;
    QElapsedTimer timer;
    const double cpuStart = processCpuSeconds();
    timer.start();
    // The cut-off of 2000 lies after the deletion time of 1000, so every deleted row from the fill
    // has expired. The class and the student have no deletion time and are not part of the
    // expected count.
    outcome.removed = test::runCoro(purgeExpiredMirrorRows(*db, 2000));
    outcome.seconds = double(timer.nsecsElapsed()) / 1e9;
    outcome.cpuSeconds = processCpuSeconds() - cpuStart;
    *counting = false;
    outcome.statements = *statements;
    outcome.filesGone = QDir(folder).isEmpty();
    // Closed before `dir` goes out of scope, because its destructor deletes the folder holding the
    // database files.
    test::runCoro(db->close());
    return outcome;
}

void BM_PurgeExpiredMirrorRows(benchmark::State &state)
{
    // Each size runs three times, interleaved; the fastest run of each is
    // kept, since a pause of another process lands on one run, not on all.
    const int records = int(state.range(0));
    double small = 0;
    double large = 0;
    double smallCpu = 0;
    double largeCpu = 0;
    // Turns false for good once a round misses a row or a file. Seven rows go per record, so
    // 10,000 records must give 70,000 removed rows and 100,000 must give 700,000.
    bool complete = true;
    // Baseline for the statement count: ten records must need exactly as many statements as the
    // two large sizes. Its times are not used.
    const Outcome tiny = purge(10);
    int smallStatements = 0;
    int largeStatements = 0;
    for (auto _ : state) {
        // Starting from the largest double lets the first round replace every value.
        small = large = smallCpu = largeCpu = std::numeric_limits<double>::max();
        for (int round = 0; round < 3; ++round) {
            const Outcome few = purge(records);
            const Outcome many = purge(records * 10);
            small = std::min(small, few.seconds);
            large = std::min(large, many.seconds);
            smallCpu = std::min(smallCpu, few.cpuSeconds);
            largeCpu = std::min(largeCpu, many.cpuSeconds);
            smallStatements = few.statements;
            largeStatements = many.statements;
            // Six rows per record (with its upload) and one memo each.
            complete = complete && few.removed == records * 7 && many.removed == records * 70 && few.filesGone
                && many.filesGone;
        }
        // Required in each iteration by UseManualTime. The reported time is the fastest small
        // purge plus the fastest large one, without the fills.
        state.SetIterationTime(small + large);
    }
    // The limit applies to this wall-time ratio; the CPU ratio is only reported beside it. Purges
    // of 0.2 s and 1.8 s would give 9 and pass.
    const double ratio = large / small;
    state.counters["rows_1x_s"] = small;
    state.counters["rows_10x_s"] = large;
    state.counters["ratio_10x"] = ratio;
    state.counters["ratio_10x_cpu"] = largeCpu / smallCpu;
    state.counters["statements_10"] = tiny.statements;
    state.counters["statements_1x"] = smallStatements;
    state.counters["statements_10x"] = largeStatements;
    std::printf("purge of %d records: %.3f s, of %d: %.3f s (ratio %.2f; CPU time %.3f s / %.3f s, ratio %.2f); "
                "statements for 10 / %d / %d: %d / %d / %d\n",
                records, small, records * 10, large, ratio, smallCpu, largeCpu, largeCpu / smallCpu, records,
                records * 10, tiny.statements, smallStatements, largeStatements);
    // Completeness is tested first, since statement counts and times mean little for a purge that
    // left rows behind. Only the first failing condition is reported, and a ratio of exactly 12
    // still passes.
    if (!complete || tiny.removed != 70)
        state.SkipWithError("the purge did not remove every expired row and file");
    else if (tiny.statements != largeStatements || tiny.statements != smallStatements)
        state.SkipWithError("the number of statements grew with the number of rows");
    else if (ratio > 12.0)
        state.SkipWithError("ten times the rows took more than twelve times as long");
}

// The argument is the smaller size; the function multiplies it by ten for the larger. One
// iteration is enough because it already repeats both sizes three times.
BENCHMARK(BM_PurgeExpiredMirrorRows)->Arg(10'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

NORVASH_QT_BENCHMARK_MAIN()
