// One sync pass that pushes N dirty rows and pulls N rows from a loopback
// service:
// - 10k rows take at most 12x the time of 1k;
// - during the 10k pass no UI-thread event delivery takes over 8 ms of the UI
//   thread's CPU time.
// The service runs on a thread of its own so that only the program's work
// shows on the UI thread. A 16 ms UI timer's lateness during the pass against
// idle is printed for information only: on a shared machine it mostly
// measures when the scheduler gives the UI thread a core.
#include "LatenessProbe.h"
#include "ServiceThread.h"

#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {

// The number is zero-padded to six digits, so 42 gives m000042. The local inserts and the
// service's answer both take their ids from here, which makes each answered row land on a row the
// pass pushed.
QString memoId(int i)
{
    return QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0'));
}

// The service's answer: every pushed memo back at version 1.
QByteArray answerBody(int rows)
{
    Json list = Json::array();
    for (int i = 0; i < rows; ++i) {
        Json row = Json::object();
        row["id"] = memoId(i).toStdString();
        row["date"] = "2026-03-02";
        row["content"] = QStringLiteral("상담 준비 메모 %1").arg(i).toStdString();
        row["version"] = 1;
        row["updated_at"] = "2026-03-02T01:00:00.000Z";
        row["deleted_at"] = nullptr;
        list.push_back(std::move(row));
    }
    Json body = Json::object();
    body["changes"] = Json::object();
    // Moved because the list can hold 10,000 objects, which a copy would duplicate.
    body["changes"]["memos"] = std::move(list);
    body["next_cursor"] = "1";
    body["server_time"] = "2026-03-02T01:00:00.000Z";
    return json::dump(body);
}

// The two lateness fields stay 0 for a pass run without a probe.
struct PassResult {
    double ms = 0;
    double worstLatenessMs = 0;
    double p99LatenessMs = 0;
};

// The cast is unchecked: it relies on main having constructed the application as a
// SliceTracingApplication.
SliceTracingApplication *tracingApp()
{
    return static_cast<SliceTracingApplication *>(QCoreApplication::instance());
}

// Sets up a service, a database of dirty rows and an engine, then times syncNow alone. Each call
// needs a new name, because the databases share dir and the same memo ids are inserted every time.
PassResult runPass(const QTemporaryDir &dir, int rows, const QString &name, LatenessProbe *probe)
{
    bench::ServiceThread serviceThread;
    fake::FakeService *service = nullptr;
    QString baseUrl;
    // Built ahead of the timed part, so serializing the rows does not count towards the pass.
    const QByteArray answer = answerBody(rows);
    serviceThread.run([&] {
        service = new fake::FakeService;
        service->setKeepBodies(false);
        // Each POST gets this same full answer, whatever rows it carried. Capturing the byte array
        // by value shares its data instead of copying it.
        service->on("POST", QStringLiteral("/sync"), [answer](const fake::FakeRequest &) {
            return fake::FakeResponse::text(200, answer, "application/json");
        });
        service->listen();
        baseUrl = service->baseUrl();
    });

    AppDatabaseOptions options;
    options.supportDirectory = dir.path();
    auto db = test::runCoro(AppDatabase::openForUser(name, options));
    QList<QVariantList> inserts;
    // Revision 1 against a synced revision of 0 makes a row dirty, the same condition the count
    // after the pass tests.
    for (int i = 0; i < rows; ++i)
        inserts.append({memoId(i), QStringLiteral("2026-03-02"), QStringLiteral("상담 준비 메모 %1").arg(i), 1772413200});
    test::runCoro(db->runBatch(QStringLiteral("INSERT INTO memos (id, date, content, mutation_revision, synced_revision, "
                                              "local_updated_at, has_conflict) VALUES (?, ?, ?, 1, 0, ?, 0)"),
                               inserts));
    RepositorySet set(db, name, Clock::system());
    ApiClientSettings settings;
    settings.baseUrl = baseUrl;
    ApiClient client(std::nullopt, settings);
    SyncEngine engine(client, *db, [] {}, 30, set, 3, Clock::system());
    engine.start(false);

    // Started after the setup, so the inserts do not show up in the lateness or the slices.
    if (probe) {
        probe->start();
        tracingApp()->startRecording(std::chrono::milliseconds(2));
    }
    QElapsedTimer elapsed;
    elapsed.start();
    runFromEvent([&] { return engine.syncNow(); });
    PassResult result;
    // Read before the probe and the tracer stop, which keeps their work out of the result.
    result.ms = double(elapsed.nsecsElapsed()) / 1e6;
    if (probe) {
        result.worstLatenessMs = probe->stopWorstMs();
        result.p99LatenessMs = probe->percentileMs(0.99);
        tracingApp()->stopRecording();
    }
    if (engine.status() != SyncStatus::idle)
        std::fprintf(stderr, "pass of %d rows ended %s\n", rows, qPrintable(syncStatusText(engine.status())));
    // A pass that skipped rows would look fast, so the count of rows still dirty has to be 0. A
    // mismatch is printed and the timing is still returned.
    const auto left = test::runCoro(db->selectRows(QStringLiteral("SELECT COUNT(*) AS n FROM memos WHERE mutation_revision > synced_revision")));
    if (left.first().value(QStringLiteral("n")).toLongLong() != 0)
        std::fprintf(stderr, "pass of %d rows left dirty rows\n", rows);
    // The engine holds a reference to the database and talks to the service, so it stops first,
    // then the database closes, then the service goes.
    test::runCoro(engine.stopAndWait());
    test::runCoro(db->close());

    // Deleted on the thread that created it.
    serviceThread.run([&] { delete service; });
    return result;
}

// Runs the small pass untraced, takes an idle baseline, then runs the large pass with the probe.
// With 200 ms and 2,000 ms, size_ratio would be 10, within the goal of 12.
void BM_SyncPass(benchmark::State &state)
{
    QTemporaryDir dir;
    LatenessProbe probe;
    int run = 0;
    for (auto _ : state) {
        ++run;
        const PassResult small = runPass(dir, 1'000, QStringLiteral("small-%1").arg(run), nullptr);

        probe.start();
        QEventLoop idle;
        // The loop runs for one second so that timer events are delivered while nothing else is
        // asked of the thread.
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        idle.exec();
        // The floor keeps the ratios finite and steady: an idle value of 0.01 ms counts as 0.05,
        // so 2 ms under load gives 40, not 200.
        const double idleWorst = std::max(probe.stopWorstMs(), 0.05);
        const double idleP99 = std::max(probe.percentileMs(0.99), 0.05);

        const PassResult large = runPass(dir, 10'000, QStringLiteral("large-%1").arg(run), &probe);
        state.counters["small_ms"] = small.ms;
        state.counters["large_ms"] = large.ms;
        state.counters["size_ratio"] = large.ms / small.ms;
        state.counters["lateness_ratio"] = large.worstLatenessMs / idleWorst;
        state.counters["p99_ratio"] = large.p99LatenessMs / idleP99;
        // The tracer records only when a probe is passed, so these figures belong to the 10k pass.
        state.counters["ui_busy_ms"] = double(tracingApp()->busyNs()) / 1e6;
        state.counters["ui_longest_cpu_ms"] = double(tracingApp()->longestCpuNs()) / 1e6;
        std::printf("sync pass: 1k rows %.0f ms, 10k rows %.0f ms, ratio %.2f (goal <= 12)\n", small.ms, large.ms,
                    large.ms / small.ms);
        std::printf("longest UI-thread delivery on CPU during the 10k pass: %.3f ms (goal <= 8)\n",
                    double(tracingApp()->longestCpuNs()) / 1e6);
        tracingApp()->printLongestOnCpu("10k pass", 12);
        std::printf("UI timer worst lateness (information): idle %.3f ms, during the 10k pass %.3f ms, ratio %.2f\n",
                    idleWorst, large.worstLatenessMs, large.worstLatenessMs / idleWorst);
        std::printf("UI timer 99th percentile lateness (information): idle %.3f ms, during the 10k pass %.3f ms,"
                    " ratio %.2f\n",
                    idleP99, large.p99LatenessMs, large.p99LatenessMs / idleP99);
    }
}
// The time the library reports spans both passes, their setup and the idle second; the counters
// hold the actual measurements.
BENCHMARK(BM_SyncPass)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

int main(int argc, char **argv)
{
    // Constructed before the benchmarks run, since they need its event loop and tracingApp() casts
    // to this type.
    norvash::SliceTracingApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
