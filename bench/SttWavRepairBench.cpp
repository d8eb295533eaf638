// repairWav rewrites only the header: a 1 GB speech sidecar (sparse, so the
// disk is spared) is repaired within 2x the time of a 1 MB one.

#include "stt/SttWav.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>

using namespace norvash;

namespace {

// Creates sparse files of a given size and times repairWav on them, first as plain timings per
// size, then as a ratio of best times that must stay within 2. The size is part of the file name,
// so each size has its own file. A file is created once and reused, so later repairs work on what
// the earlier ones left. The static directory keeps the files until the process ends.
QString sidecarOf(qint64 bytes)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec-%1.stt.wav").arg(bytes));
    QFile file(path);
    if (!QFile::exists(path) && file.open(QIODevice::WriteOnly))
        file.resize(bytes);
    return path;
}

constexpr qint64 megabyte = 1 << 20;
constexpr qint64 gigabyte = qint64(1) << 30;

void BM_RepairWav(benchmark::State &state)
{
    const QString path = sidecarOf(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(repairWav(path));
}
BENCHMARK(BM_RepairWav)->Arg(megabyte)->Arg(gigabyte)->Unit(benchmark::kMicrosecond);

// A single repair is short enough for one interruption to distort it, so the fastest of twenty
// stands for the size.
qint64 bestOfTwenty(const QString &path)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(repairWav(path));
        best = std::min(best, timer.nsecsElapsed());
    }
    return best;
}

void BM_RepairWavScaling(benchmark::State &state)
{
    // Both files exist before any timing, so creating them is not counted.
    const QString small = sidecarOf(megabyte);
    const QString large = sidecarOf(gigabyte);
    double ratio = 0;
    for (auto _ : state)
        ratio = double(bestOfTwenty(large)) / double(bestOfTwenty(small));
    state.counters["time_ratio_1024x"] = ratio;
    if (ratio > 2.0)
        state.SkipWithError("repair reads more than the header");
}
BENCHMARK(BM_RepairWavScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
