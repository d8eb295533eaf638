// Merging a sync response stays close to plain inserts:
// - 10k new rows into an empty mirror, inside one transaction, take at most 3x
//   the time of inserting the same rows with raw AppDatabase statements in one
//   transaction;
// - 10k rows over 10k existing clean rows at most 4x;
// - during either merge no UI-thread event delivery takes over 8 ms of the UI
//   thread's CPU time. A 16 ms UI timer's worst lateness during the merge
//   over existing rows against idle is printed for information only: on a
//   shared machine it mostly measures when the scheduler gives the UI thread
//   a core.
#include "QtBenchmarkMain.h"
#include "LatenessProbe.h"

#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncWireFormat.h"
#include "account/sync/WorkerTasks.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace norvash {
namespace {

constexpr int kRows = 10'000;

Json responseBody(int version)
{
    Json rows = Json::array();
    for (int i = 0; i < kRows; ++i) {
        Json row = Json::object();
        row["id"] = QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0')).toStdString();
        row["date"] = "2026-03-02";
        row["content"] = QStringLiteral("서버 메모 %1: 상담 준비").arg(i).toStdString();
        row["version"] = version;
        row["updated_at"] = "2026-03-02T01:00:00.000Z";
        row["deleted_at"] = nullptr;
        rows.push_back(std::move(row));
    }
    Json body = Json::object();
    body["changes"] = Json::object();
    body["changes"]["memos"] = std::move(rows);
    return body;
}

std::shared_ptr<AppDatabase> openDatabase(const QTemporaryDir &dir, const QString &name)
{
    AppDatabaseOptions options;
    options.supportDirectory = dir.path();
    return test::runCoro(AppDatabase::openForUser(name, options));
}

double rawInsertMs(const QTemporaryDir &dir, const QString &name)
{
    auto db = openDatabase(dir, name);
    test::runCoro(db->selectRows(QStringLiteral("SELECT 1")));
    QElapsedTimer elapsed;
    elapsed.start();
    test::runCoro(db->transaction([](Transaction tx) -> QCoro::Task<> {
        const QString sql = QStringLiteral(
            "INSERT INTO memos (id, date, content, version, server_updated_at, deleted_at, mutation_revision, "
            "synced_revision, local_updated_at, has_conflict) VALUES (?, ?, ?, ?, ?, ?, 0, 0, ?, 0)");
        for (int i = 0; i < kRows; ++i) {
            auto insert = tx.runStatement(sql, {QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0')),
                                                QStringLiteral("2026-03-02"), QStringLiteral("서버 메모 %1: 상담 준비").arg(i),
                                                1, 1772413200, QVariant(), 1772413200});
            co_await insert;
        }
    }));
    const double ms = double(elapsed.nsecsElapsed()) / 1e6;
    test::runCoro(db->close());
    return ms;
}

// As the sync engine merges an answer: read on a worker, its rows handed to
// the merge.
QCoro::Task<> mergeResponse(RepositorySet &set, const Json &body)
{
    auto reading = syncwork::run([&body] { return syncwire::readSyncResponse(body); });
    syncwire::SyncResponse response = co_await reading;
    auto unit = [&set, &response](Transaction tx) -> QCoro::Task<> {
        for (auto &[table, rows] : response.changes) {
            auto merge = set.applyServerRows(table, std::move(rows), {}, tx);
            co_await merge;
        }
    };
    auto task = set.database().transaction(unit);
    co_await task;
}

void BM_MergeResponse(benchmark::State &state)
{
    QTemporaryDir dir;
    const Json first = responseBody(1);
    const Json second = responseBody(2);
    LatenessProbe probe;
    int run = 0;
    for (auto _ : state) {
        ++run;
        const double raw = rawInsertMs(dir, QStringLiteral("raw-%1").arg(run));

        auto db = openDatabase(dir, QStringLiteral("merge-%1").arg(run));
        test::runCoro(db->selectRows(QStringLiteral("SELECT 1")));
        RepositorySet set(db, QStringLiteral("merge"), Clock::system());
        sliceTracer()->startRecording(std::chrono::milliseconds(2));
        QElapsedTimer elapsed;
        elapsed.start();
        runFromEvent([&] { return mergeResponse(set, first); });
        const double intoEmpty = double(elapsed.nsecsElapsed()) / 1e6;
        sliceTracer()->stopRecording();
        const double intoEmptyCpuMs = double(sliceTracer()->longestCpuNs()) / 1e6;
        sliceTracer()->printLongestOnCpu("UI-thread slices during the merge into an empty mirror", 5);

        probe.start();
        QEventLoop idle;
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        idle.exec();
        const double idleWorst = std::max(probe.stopWorstMs(), 0.05);

        probe.start();
        sliceTracer()->startRecording(std::chrono::milliseconds(2));
        elapsed.restart();
        runFromEvent([&] { return mergeResponse(set, second); });
        const double overExisting = double(elapsed.nsecsElapsed()) / 1e6;
        sliceTracer()->stopRecording();
        const double busyWorst = probe.stopWorstMs();
        const double overExistingCpuMs = double(sliceTracer()->longestCpuNs()) / 1e6;
        sliceTracer()->printLongestOnCpu("UI-thread slices during the merge over existing rows", 5);
        test::runCoro(db->close());

        state.counters["raw_ms"] = raw;
        state.counters["new_ratio"] = intoEmpty / raw;
        state.counters["existing_ratio"] = overExisting / raw;
        state.counters["lateness_ratio"] = busyWorst / idleWorst;
        state.counters["longest_cpu_ms"] = std::max(intoEmptyCpuMs, overExistingCpuMs);
        std::printf("10k rows: raw inserts %.0f ms, merge into empty %.0f ms (ratio %.2f, goal <= 3), merge over "
                    "existing %.0f ms (ratio %.2f, goal <= 4)\n",
                    raw, intoEmpty, intoEmpty / raw, overExisting, overExisting / raw);
        std::printf("longest UI-thread delivery on CPU: merge into empty %.3f ms, merge over existing %.3f ms"
                    " (goal <= 8)\n",
                    intoEmptyCpuMs, overExistingCpuMs);
        std::printf("UI timer worst lateness (information): idle %.3f ms, during the merge over existing %.3f ms,"
                    " ratio %.2f\n",
                    idleWorst, busyWorst, busyWorst / idleWorst);
    }
}
BENCHMARK(BM_MergeResponse)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_BENCHMARK_MAIN_WITH(norvash::SliceTracingApplication)
