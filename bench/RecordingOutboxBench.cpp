// The recording pipeline's two budgets:
// - a 500 MB recording is digested and uploaded through the upload step with
//   the process's peak resident memory at most 16 MB above its idle baseline
//   (the digest and the body are streamed);
// - reconcileAll over rows parked in waitingSessionSync grows with the rows:
//   10 times the rows take at most 12 times as long.

#include "QtBenchmarkMain.h"
#include "ProcessMemory.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/RepositorySet.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "domain/FileSha256.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace norvash {

// The upload step on its own.
struct RecordingPipelineTesting {
    static QCoro::Task<> put(RecordingPipelineCoordinator &pipeline, RecordingOutboxRow row)
    {
        auto step = pipeline._put(std::move(row));
        co_await step;
    }
};

} // namespace norvash

using namespace norvash;

namespace {

constexpr qint64 kUploadBytes = 500LL * 1024 * 1024;
constexpr double kAllowedGrowthMb = 16.0;

// One account database with a pipeline over it. `inMemoryFolder`: the folder
// lies on /dev/shm where there is one, so that the disk's flush latency (one
// per committed write, and very uneven on a shared machine) does not drown
// what the pipeline itself costs.
struct Account {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<RepositorySet> set;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<RecordingPipelineCoordinator> pipeline;

    explicit Account(const QString &serviceUrl, bool inMemoryFolder = false)
        : dir(inMemoryFolder && QDir(QStringLiteral("/dev/shm")).exists()
                  ? QStringLiteral("/dev/shm/norvash-bench-XXXXXX")
                  : QDir::tempPath() + QStringLiteral("/norvash-bench-XXXXXX"))
    {
        AppDatabaseOptions options;
        options.supportDirectory = dir.path();
        db = test::runCoro(AppDatabase::openForUser(QStringLiteral("teacher-1"), options));
        set = std::make_unique<RepositorySet>(db, QStringLiteral("teacher-1"), Clock::system());
        ApiClientSettings settings;
        settings.baseUrl = serviceUrl;
        settings.allowLoopbackHttpTransfers = true;
        client = std::make_unique<ApiClient>(QStringLiteral("device-bench"), settings);
        RecordingPipelineDependencies deps;
        deps.client = client.get();
        deps.database = db;
        deps.repositories = set.get();
        deps.syncNow = []() -> QCoro::Task<> { co_return; };
        deps.engineMode = [] { return SttEngineMode(SttEngineMode::server); };
        pipeline = std::make_unique<RecordingPipelineCoordinator>(deps);
    }
    ~Account()
    {
        pipeline->dispose();
        test::runCoro(pipeline->quiesce());
        test::runCoro(db->close());
    }
};

void BM_UploadStep500MB(benchmark::State &state)
{
    fake::FakeService storage;
    storage.setKeepBodies(false);
    if (!storage.listen()) {
        state.SkipWithError("fake storage did not listen");
        return;
    }
    storage.on("PUT", QStringLiteral("/bucket/{key}"), [](const fake::FakeRequest &) {
        return fake::FakeResponse::empty(200);
    });
    Account account(storage.baseUrl());
    const QString audio = QDir(account.dir.path()).filePath(QStringLiteral("audio/teacher-1"));
    QDir().mkpath(audio);
    const QString path = QDir(audio).filePath(QStringLiteral("long.m4a"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the recording");
            return;
        }
        QByteArray chunk(1024 * 1024, 'r');
        chunk.replace(0, 12, QByteArray("\0\0\0\x18" "ftypM4A ", 12));
        for (qint64 written = 0; written < kUploadBytes; written += chunk.size()) {
            file.write(chunk);
            chunk.replace(0, 12, QByteArray(12, 'r'));
        }
    }
    const QString id = test::runCoro(account.pipeline->outbox().beginCapture(path, QStringLiteral("audio/mp4")));
    RecordingOutboxRowsCompanion columns;
    columns.uploadUrl = std::optional<QString>(storage.baseUrl() + QStringLiteral("/bucket/long.m4a"));
    columns.presignExpiresAt = std::optional<QDateTime>(QDateTime::currentDateTimeUtc().addSecs(3600));
    columns.uploadHeaders = std::optional<Json>(Json{{"x-amz-meta-bench", "1"}});
    test::runCoro(account.pipeline->outbox().patch(id, RecordingOutboxState::pendingUpload, columns));

    double worstGrowthMb = 0;
    for (auto _ : state) {
        test::runCoro(account.pipeline->outbox().patch(id, RecordingOutboxState::pendingUpload));
        const auto row = test::runCoro(account.pipeline->get(id));
        QCoreApplication::processEvents();
        const qint64 baselineKb = statusKb("VmRSS");
        if (!resetPeak()) {
            state.SkipWithError("cannot reset the peak resident size");
            return;
        }
        const QString digest = test::runCoro(fileSha256Base64Async(path));
        benchmark::DoNotOptimize(digest);
        test::runCoro(RecordingPipelineTesting::put(*account.pipeline, *row));
        const qint64 peakKb = statusKb("VmHWM");
        worstGrowthMb = std::max(worstGrowthMb, double(peakKb - baselineKb) / 1024.0);
    }
    const auto row = test::runCoro(account.pipeline->get(id));
    if (!row || row->state != QLatin1String("uploaded") || storage.requests().last().bodySize != kUploadBytes)
        state.SkipWithError("the upload did not arrive whole");
    state.counters["peak_growth_MB"] = worstGrowthMb;
    state.SetBytesProcessed(state.iterations() * kUploadBytes * 2);
    if (worstGrowthMb > kAllowedGrowthMb)
        state.SkipWithError("peak memory grew by more than 16 MB: the digest or the upload was buffered");
}

BENCHMARK(BM_UploadStep500MB)->Iterations(2)->Unit(benchmark::kMillisecond);

// Seconds of one reconcileAll over `rows` parked rows.
double reconcileParked(int rows)
{
    fake::FakeService service;
    service.listen();
    Account account(service.baseUrl(), true);
    const QString ids = QStringLiteral("INSERT INTO recording_outbox_rows (id, state, file_path, session_id, "
                                       "original_duration_seconds, uploaded_duration_seconds, created_at, updated_at) "
                                       "VALUES (?, 'waiting_session_sync', ?, ?, 30, 30, 0, 0)");
    QList<QVariantList> values;
    values.reserve(rows);
    for (int i = 0; i < rows; ++i)
        values.append({QStringLiteral("row-%1").arg(i), QStringLiteral("/nowhere/%1.m4a").arg(i),
                       QStringLiteral("session-%1").arg(i)});
    test::runCoro(account.db->runBatch(ids, values));
    QElapsedTimer timer;
    timer.start();
    test::runCoro(account.pipeline->reconcileAll());
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_ReconcileAllParked(benchmark::State &state)
{
    // Each size is measured three times, interleaved, and its fastest run
    // kept: the machine is shared, and a pause of another process lands on
    // one run, not on all three.
    const int rows = int(state.range(0));
    double small = 0;
    double large = 0;
    for (auto _ : state) {
        small = large = std::numeric_limits<double>::max();
        for (int round = 0; round < 3; ++round) {
            small = std::min(small, reconcileParked(rows));
            large = std::min(large, reconcileParked(rows * 10));
        }
        state.SetIterationTime(small + large);
    }
    const double ratio = large / small;
    state.counters["rows_1x_s"] = small;
    state.counters["rows_10x_s"] = large;
    state.counters["ratio_10x"] = ratio;
    if (ratio > 12.0)
        state.SkipWithError("ten times the rows took more than twelve times as long");
}

BENCHMARK(BM_ReconcileAllParked)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

NORVASH_QT_BENCHMARK_MAIN()
