// The local audio retention over finished recordings with their sessions and
// files (half of them confirmed long enough ago to lose their audio and
// speech WAV): 100k rows take at most 12 times as long as 10k.

#include "QtBenchmarkMain.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/RepositorySet.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"

#include "BenchDatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <memory>

using namespace norvash;

namespace {

// Both statements run in this order, since the sessions are selected from the records. `?1` is the
// last number of the sequence, which starts at 1, so the ids run from 'r000001' upwards. Each
// session id is its record's id with an 'x' in front, such as 'xr000042'; cleanUp relies on that
// exact form.
const char *const kFill[] = {
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1)"
    " INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year, review_state, ai_fields)"
    " SELECT printf('r%06d', i), 0, 'counsel_unknown', 'recording', 1772400000 + i, 2025, 'reviewed', '{}' FROM seq",
    "INSERT INTO sessions (id, local_updated_at, record_id, source, status, occurred_at, academic_year)"
    " SELECT 'x' || id, 0, id, 'voice', 'confirmed', occurred_at, 2025 FROM records",
};

struct Outcome {
    double seconds = 0;
    int deleted = 0;
};

// Builds a fresh account of `rows` finished recordings, then times one clean-up over it. The
// filling is left out of the time, because it also grows with the rows and would blur the ratio.
Outcome cleanUp(int rows)
{
    // Declared first, so the folder is removed only after everything that uses files in it has
    // been destroyed.
    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/norvash-bench-XXXXXX")
                                                               : QDir::tempPath() + QStringLiteral("/norvash-bench-XXXXXX"));
    auto db = openFilledDatabase(dir, rows, kFill);
    // `substr(id, 3)` drops the "xr": 'xr000042' gives 42, which is even, so its confirmation lies
    // 40 days back and past the 30-day limit used below. An odd number gives 10 days and is kept.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Even sessions were confirmed 40 days ago, odd ones 10 days ago.
    test::runCoro(db->runStatement(
        QStringLiteral("UPDATE sessions SET confirmed_at = CASE WHEN CAST(substr(id, 3) AS INTEGER) % 2 = 0 "
                       "THEN ? ELSE ? END"),
        {now - 40 * 86'400, now - 10 * 86'400}));
    const QString audio = QDir(dir.path()).filePath(QStringLiteral("audio/bench"));
    QDir().mkpath(audio);
    QList<QVariantList> values;
    values.reserve(rows);
    for (int i = 1; i <= rows; ++i) {
        const QString path = QDir(audio).filePath(QStringLiteral("rec-%1.m4a").arg(i));
        // Two files per recording, but the row stores only the .m4a path.
        for (const QString &file : {path, QDir(audio).filePath(QStringLiteral("rec-%1.stt.wav").arg(i))}) {
            QFile out(file);
            if (out.open(QIODevice::WriteOnly))
                out.write("audio");
        }
        // Padded to six digits to match the `%06d` in kFill: 42 becomes 'xr000042'. Without the
        // padding the row would point to no session.
        values.append({QStringLiteral("o%1").arg(i), path, QStringLiteral("xr%1").arg(i, 6, 10, QLatin1Char('0'))});
    }
    test::runCoro(db->runBatch(QStringLiteral("INSERT INTO recording_outbox_rows (id, state, file_path, session_id, "
                                              "created_at, updated_at) VALUES (?, 'done', ?, ?, 0, 0)"),
                               values));

    RepositorySet set(db, QStringLiteral("bench"), Clock::system());
    ApiClientSettings settings;
    settings.baseUrl = QStringLiteral("http://127.0.0.1:1");
    ApiClient client(QStringLiteral("device-bench"), settings);
    RecordingPipelineDependencies deps;
    deps.client = &client;
    deps.database = db;
    deps.repositories = &set;
    deps.managedFolders = {audio};
    deps.engineMode = [] { return SttEngineMode(SttEngineMode::server); };
    RecordingPipelineCoordinator pipeline(deps);

    Outcome outcome;
    QElapsedTimer timer;
    timer.start();
    outcome.deleted = test::runCoro(pipeline.cleanupExpiredAudio(30));
    outcome.seconds = double(timer.nsecsElapsed()) / 1e9;
    // The pipeline is stopped and has settled before its database is closed.
    pipeline.dispose();
    test::runCoro(pipeline.quiesce());
    test::runCoro(db->close());
    return outcome;
}

void BM_CleanupExpiredAudio(benchmark::State &state)
{
    // Each size runs three times, interleaved; the fastest run of each is
    // kept, since a pause of another process lands on one run, not on all.
    const int rows = int(state.range(0));
    double small = 0;
    double large = 0;
    bool halfDeleted = true;
    for (auto _ : state) {
        small = large = std::numeric_limits<double>::max();
        for (int round = 0; round < 3; ++round) {
            const Outcome few = cleanUp(rows);
            const Outcome many = cleanUp(rows * 10);
            small = std::min(small, few.seconds);
            large = std::min(large, many.seconds);
            // Counts recordings, not files: 5,000 of 10,000 and 50,000 of 100,000. One wrong round
            // keeps the flag false for good.
            halfDeleted = halfDeleted && few.deleted == rows / 2 && many.deleted == rows * 5;
        }
        // With manual time the benchmark reports this sum, not the loop's own duration, which
        // includes filling the databases.
        state.SetIterationTime(small + large);
    }
    const double ratio = large / small;
    state.counters["rows_1x_s"] = small;
    state.counters["rows_10x_s"] = large;
    state.counters["ratio_10x"] = ratio;
    // Checked before the ratio, since times of a clean-up that deleted the wrong number say
    // nothing about growth.
    if (!halfDeleted)
        state.SkipWithError("the clean-up did not delete the audio of exactly the expired half");
    else if (ratio > 12.0)
        state.SkipWithError("ten times the rows took more than twelve times as long");
}

// The argument is the smaller size; the larger is ten times that. One iteration is enough because
// the rounds repeat inside it.
BENCHMARK(BM_CleanupExpiredAudio)->Arg(10'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

NORVASH_QT_BENCHMARK_MAIN()
