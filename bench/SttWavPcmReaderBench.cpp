// Feeding a 60-minute 16 kHz WAV through readWavPcm: at least 100x faster
// than real time, and the process's peak memory grows by under 1 MB (pieces
// are handed on, never kept).

#include "stt/SttWav.h"
#include "stt/SttWavPcmReader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace norvash;

namespace {

constexpr qint64 bytesPerSecond = 32'000;

const QString &wavOf(int minutes)
{
    static QTemporaryDir dir;
    static QString path;
    if (path.isEmpty()) {
        path = dir.filePath(QStringLiteral("long.wav"));
        const qint64 dataBytes = qint64(minutes) * 60 * bytesPerSecond;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(_header(quint32(dataBytes)));
            // Sparse samples: the disk is spared, the reads are the same.
            file.resize(44 + dataBytes);
        }
    }
    return path;
}

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Sums the samples so the reads cannot be skipped.
qint64 feed(const QString &path)
{
    qint64 checksum = 0;
    auto reader = readWavPcm(path);
    while (const auto piece = reader.next())
        checksum += piece->size() + piece->at(piece->size() / 2);
    return checksum;
}

void BM_ReadWavPcmSixtyMinutes(benchmark::State &state)
{
    const QString &path = wavOf(60);
    const long peakBefore = peakKilobytes();
    feed(path); // warm the page cache
    double realTimeFactor = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(feed(path));
        realTimeFactor = 3600.0 / (double(timer.nsecsElapsed()) / 1e9);
    }
    const long growth = peakKilobytes() - peakBefore;
    state.counters["x_real_time"] = realTimeFactor;
    state.counters["peak_growth_kb"] = double(growth);
    state.SetBytesProcessed(state.iterations() * 60 * 60 * bytesPerSecond);
    if (realTimeFactor < 100)
        state.SkipWithError("slower than 100x real time");
    if (growth >= 1024)
        state.SkipWithError("peak memory grew by 1 MB or more");
}
BENCHMARK(BM_ReadWavPcmSixtyMinutes)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
