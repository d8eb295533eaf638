// Large transactions on the account database: the UI thread stays free while
// 100k rows go in (a 16 ms timer's worst lateness stays within 2x of idle),
// and the cost grows linearly (100k rows within 12x of 10k).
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

// Worst lateness of a 16 ms UI timer while it runs.
class LatenessProbe {
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(16);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_worstNs = std::max(m_worstNs, now - m_last - 16'000'000);
            m_last = now;
        });
    }
    void start()
    {
        m_worstNs = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    double stopWorstMs()
    {
        m_timer.stop();
        return double(std::max<qint64>(m_worstNs, 0)) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_worstNs = 0;
};

QCoro::Task<> insertRows(std::shared_ptr<AppDatabase> db, int count)
{
    auto unit = [count](Transaction tx) -> QCoro::Task<> {
        const QString sql = QStringLiteral("INSERT INTO bulk (n, label) VALUES (?, ?)");
        for (int i = 0; i < count; ++i) {
            QVariantList values;
            values.append(i);
            values.append(QStringLiteral("row %1").arg(i));
            auto task = tx.runStatement(sql, values);
            co_await task;
        }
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

double insertMs(const QTemporaryDir &dir, const QString &user, int count)
{
    auto db = freshDatabase(dir, user);
    QElapsedTimer elapsed;
    elapsed.start();
    test::runCoro(insertRows(db, count));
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
        // Idle: the event loop with nothing else to do.
        probe.start();
        QEventLoop idle;
        QTimer::singleShot(2000, &idle, &QEventLoop::quit);
        idle.exec();
        const double idleWorst = std::max(probe.stopWorstMs(), 0.05);

        const double small = insertMs(dir, QStringLiteral("small-%1").arg(run), 10'000);

        probe.start();
        const double large = insertMs(dir, QStringLiteral("large-%1").arg(run), 100'000);
        const double busyWorst = probe.stopWorstMs();

        state.counters["idle_worst_ms"] = idleWorst;
        state.counters["busy_worst_ms"] = busyWorst;
        state.counters["lateness_ratio"] = busyWorst / idleWorst;
        state.counters["rows10k_ms"] = small;
        state.counters["rows100k_ms"] = large;
        state.counters["linear_ratio"] = large / small;
        std::printf("UI timer worst lateness: idle %.3f ms, during 100k inserts %.3f ms, ratio %.2f (goal <= 2)\n",
                    idleWorst, busyWorst, busyWorst / idleWorst);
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
