// The status poll of recordings the service is processing: an hour of
// virtual time over rows parked in `processing`, with the service answering
// "processing" every time.
// - every recording holds exactly one poll timer whenever no poll is in
//   flight, and never two;
// - 10 times the recordings take at most 12 times as long.

#include "QtBenchmarkMain.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/RepositorySet.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "fakeservice/FakeRecordingService.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>

namespace norvash {

struct RecordingPipelineTesting {
    static int pollTimerCount(const RecordingPipelineCoordinator &pipeline) { return int(pipeline.m_pollTimers.size()); }
};

} // namespace norvash

using namespace norvash;
using namespace std::chrono_literals;

namespace {

constexpr int kIntervalSeconds = 600;

// Runs the event loop until `condition` holds or `limit` has passed.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer wake;
    wake.start(5);
    while (!condition()) {
        if (elapsed.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
constexpr auto kSample = 60s;

struct Outcome {
    double seconds = 0;
    bool oneTimerEach = true;
    int polls = 0;
};

Outcome pollForAnHour(int rows)
{
    fake::FakeService service;
    service.listen();
    int polls = 0;
    service.on("GET", QStringLiteral("/sessions/{id}/status"), [&polls](const fake::FakeRequest &) {
        ++polls;
        return fake::FakeResponse::json(200, fake::FakeRecordingService::processingStatus());
    });
    QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/norvash-bench-XXXXXX")
                                                               : QDir::tempPath() + QStringLiteral("/norvash-bench-XXXXXX"));
    AppDatabaseOptions options;
    options.supportDirectory = dir.path();
    auto db = test::runCoro(AppDatabase::openForUser(QStringLiteral("teacher-1"), options));
    RepositorySet set(db, QStringLiteral("teacher-1"), Clock::system());
    ApiClientSettings settings;
    settings.baseUrl = service.baseUrl();
    ApiClient client(QStringLiteral("device-bench"), settings);
    VirtualClock clock;
    RecordingPipelineDependencies deps;
    deps.client = &client;
    deps.database = db;
    deps.repositories = &set;
    deps.syncNow = []() -> QCoro::Task<> { co_return; };
    deps.engineMode = [] { return SttEngineMode(SttEngineMode::server); };
    deps.statusPollIntervalSeconds = kIntervalSeconds;
    deps.clock = &clock;
    auto pipeline = std::make_unique<RecordingPipelineCoordinator>(deps);

    QList<QVariantList> values;
    values.reserve(rows);
    for (int i = 0; i < rows; ++i)
        values.append({QStringLiteral("row-%1").arg(i), QStringLiteral("/nowhere/%1.m4a").arg(i),
                       QStringLiteral("session-%1").arg(i), QStringLiteral("rec-%1").arg(i)});
    test::runCoro(db->runBatch(QStringLiteral("INSERT INTO recording_outbox_rows (id, state, file_path, session_id, "
                                              "recording_id, created_at, updated_at) "
                                              "VALUES (?, 'processing', ?, ?, ?, 0, 0)"),
                               values));

    Outcome outcome;
    const auto settled = [&] {
        return clock.activeTimerCount() == rows && RecordingPipelineTesting::pollTimerCount(*pipeline) == rows;
    };
    QElapsedTimer timer;
    timer.start();
    test::runCoro(pipeline->reconcileAll());
    outcome.oneTimerEach = settled();
    for (auto elapsed = 0s; elapsed < 1h; elapsed += kSample) {
        clock.advance(kSample);
        // While polls are in flight a recording may hold no timer (its
        // reconcile took it), but never two: a timer replaced without being
        // stopped would still count as active here.
        if (RecordingPipelineTesting::pollTimerCount(*pipeline) > rows || clock.activeTimerCount() > rows)
            outcome.oneTimerEach = false;
        if (!waitFor(settled, 120s))
            outcome.oneTimerEach = false;
    }
    outcome.seconds = double(timer.nsecsElapsed()) / 1e9;
    outcome.polls = polls;
    pipeline->dispose();
    test::runCoro(pipeline->quiesce());
    test::runCoro(db->close());
    return outcome;
}

void BM_PollProcessingForAnHour(benchmark::State &state)
{
    // Each size runs three times, interleaved; the fastest run of each is
    // kept, since a pause of another process lands on one run, not on all.
    const int rows = int(state.range(0));
    double small = 0;
    double large = 0;
    bool oneTimerEach = true;
    int smallPolls = 0;
    for (auto _ : state) {
        small = large = std::numeric_limits<double>::max();
        for (int round = 0; round < 3; ++round) {
            const Outcome few = pollForAnHour(rows);
            const Outcome many = pollForAnHour(rows * 10);
            small = std::min(small, few.seconds);
            large = std::min(large, many.seconds);
            oneTimerEach = oneTimerEach && few.oneTimerEach && many.oneTimerEach;
            smallPolls = few.polls;
        }
        state.SetIterationTime(small + large);
    }
    const double ratio = large / small;
    state.counters["rows_1x_s"] = small;
    state.counters["rows_10x_s"] = large;
    state.counters["ratio_10x"] = ratio;
    state.counters["polls_1x"] = smallPolls;
    if (!oneTimerEach)
        state.SkipWithError("a recording held no poll timer, or more than one");
    else if (ratio > 12.0)
        state.SkipWithError("ten times the recordings took more than twelve times as long");
}

BENCHMARK(BM_PollProcessingForAnHour)->Arg(500)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

NORVASH_QT_BENCHMARK_MAIN()
