// Large transactions on the account database: the UI thread stays free while
// 100k rows go in through one batch (the 99th percentile of a 16 ms timer's
// lateness stays within 2x of its idle 99th percentile over a window of the
// same length), and the cost grows linearly (100k rows within 12x of 10k).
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
#include <vector>

namespace norvash {
namespace {

// Lateness of a 16 ms UI timer while it runs.
class LatenessProbe {
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(16);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_latenessNs.push_back(std::max<qint64>(now - m_last - 16'000'000, 0));
            m_last = now;
        });
    }
    void start()
    {
        m_latenessNs.clear();
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    // The 99th percentile, in ms.
    double stopP99Ms()
    {
        m_timer.stop();
        if (m_latenessNs.empty())
            return 0;
        std::sort(m_latenessNs.begin(), m_latenessNs.end());
        const std::size_t index = std::min(m_latenessNs.size() - 1, std::size_t(double(m_latenessNs.size()) * 0.99));
        return double(m_latenessNs[index]) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    std::vector<qint64> m_latenessNs;
};

QList<QVariantList> valueLists(int count)
{
    QList<QVariantList> lists;
    lists.reserve(count);
    for (int i = 0; i < count; ++i)
        lists.append(QVariantList{i, QStringLiteral("row %1").arg(i)});
    return lists;
}

QCoro::Task<> insertRows(std::shared_ptr<AppDatabase> db, QList<QVariantList> lists)
{
    auto unit = [lists = std::move(lists)](Transaction tx) -> QCoro::Task<> {
        auto task = tx.runBatch(QStringLiteral("INSERT INTO bulk (n, label) VALUES (?, ?)"), lists);
        co_await task;
    };
    auto task = db->transaction(unit);
    co_await task;
}

std::shared_ptr<AppDatabase> freshDatabase(const QTemporaryDir &dir, const QString &user)
{
    AppDatabaseOptions options;
    options.supportDirectory = dir.path();
    auto db = test::runCoro(AppDatabase::openForUser(user, options));
    test::runCoro(db->runStatement(QStringLiteral("CREATE TABLE bulk (n INTEGER, label TEXT)")));
    return db;
}

// The value lists are built first (the caller's own work); the probe, when
// given, runs over the write alone.
double insertMs(const QTemporaryDir &dir, const QString &user, int count, LatenessProbe *probe = nullptr)
{
    auto db = freshDatabase(dir, user);
    QList<QVariantList> lists = valueLists(count);
    if (probe)
        probe->start();
    QElapsedTimer elapsed;
    elapsed.start();
    test::runCoro(insertRows(db, std::move(lists)));
    const double ms = double(elapsed.nsecsElapsed()) / 1e6;
    test::runCoro(db->close());
    return ms;
}

void BM_LargeTransaction(benchmark::State &state)
{
    QTemporaryDir dir;
    LatenessProbe probe;
    int run = 0;
    for (auto _ : state) {
        ++run;
        const double small = insertMs(dir, QStringLiteral("small-%1").arg(run), 10'000);

        const double large = insertMs(dir, QStringLiteral("large-%1").arg(run), 100'000, &probe);
        const double busyP99 = probe.stopP99Ms();

        // Idle: the event loop with nothing else to do, for as long.
        probe.start();
        QEventLoop idle;
        QTimer::singleShot(std::max(int(large), 200), &idle, &QEventLoop::quit);
        idle.exec();
        const double idleP99 = std::max(probe.stopP99Ms(), 0.05);

        state.counters["idle_p99_ms"] = idleP99;
        state.counters["busy_p99_ms"] = busyP99;
        state.counters["lateness_ratio"] = busyP99 / idleP99;
        state.counters["rows10k_ms"] = small;
        state.counters["rows100k_ms"] = large;
        state.counters["linear_ratio"] = large / small;
        std::printf("UI timer p99 lateness: idle %.3f ms, during 100k batch inserts %.3f ms, ratio %.2f (goal <= 2)\n",
                    idleP99, busyP99, busyP99 / idleP99);
        std::printf("10k rows %.1f ms, 100k rows %.1f ms, ratio %.2f (goal <= 12)\n", small, large, large / small);
    }
}
BENCHMARK(BM_LargeTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
