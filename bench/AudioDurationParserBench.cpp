// Frame walk of a long CBR MP3 without a Xing/Info or VBRI header: the walk must
// stay on the 256 KiB window (at most ceil(size / 256 KiB) + 3 file reads) and
// grow linearly (10x the size in at most 12x the time).

#include "domain/AudioDurationParser.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>
#include <map>

using norvash::AudioDurationParser;

namespace {

constexpr qint64 kWindow = 262144;

// MPEG-1 Layer III, 32 kbit/s, 44.1 kHz, mono, no CRC: 104-byte frames of 1152 samples.
QByteArray cbrFrame()
{
    QByteArray frame(104, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x10);
    frame[3] = char(0xC0);
    return frame;
}

const QString &mp3Of(int minutes)
{
    static QTemporaryDir dir;
    static std::map<int, QString> files;
    auto found = files.find(minutes);
    if (found != files.end())
        return found->second;
    const QString path = dir.filePath(QStringLiteral("cbr-%1min.mp3").arg(minutes));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        const qint64 frames = qint64(minutes) * 60 * 44100 / 1152 + 1;
        const QByteArray chunk = cbrFrame().repeated(4096);
        for (qint64 written = 0; written < frames; written += 4096)
            file.write(chunk.constData(), std::min<qint64>(4096, frames - written) * 104);
    }
    return files.emplace(minutes, path).first->second;
}

void BM_Mp3FrameWalk(benchmark::State &state)
{
    const QString &path = mp3Of(int(state.range(0)));
    const qint64 size = QFile(path).size();
    const qint64 bound = (size + kWindow - 1) / kWindow + 3;
    AudioDurationParser::ReadStats stats;
    for (auto _ : state) {
        stats = {};
        benchmark::DoNotOptimize(AudioDurationParser::measure(path, &stats));
    }
    state.counters["reads"] = double(stats.reads);
    state.counters["read_bound"] = double(bound);
    state.SetBytesProcessed(state.iterations() * size);
    if (stats.reads > bound)
        state.SkipWithError("more file reads than the 256 KiB window allows");
}
BENCHMARK(BM_Mp3FrameWalk)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond);

qint64 bestOfFive(const QString &path)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(AudioDurationParser::measure(path));
        best = std::min(best, timer.nsecsElapsed());
    }
    return best;
}

// Ten times the size must take no more than twelve times as long.
void BM_Mp3FrameWalkScaling(benchmark::State &state)
{
    const QString &small = mp3Of(60);
    const QString &large = mp3Of(600);
    double ratio = 0;
    for (auto _ : state)
        ratio = double(bestOfFive(large)) / double(bestOfFive(small));
    state.counters["time_ratio_10x"] = ratio;
    if (ratio > 12.0)
        state.SkipWithError("frame walk grows faster than the file");
}
BENCHMARK(BM_Mp3FrameWalkScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
