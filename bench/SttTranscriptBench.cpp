// Reading and writing a stored transcript grows linearly: fromJson + toJson of
// 100k segments takes at most 12x the time of 10k.

#include "stt/SttTranscript.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <limits>

using namespace norvash;

namespace {

// Builds a stored transcript as JSON, then times reading it back and writing it out again. One
// benchmark reports throughput at both sizes, and the other divides the best time of the large
// transcript by that of the small one and reports an error above 12. Both build their JSON before
// timing, so generating segments costs nothing in the results.
Json transcriptOf(int segments)
{
    QList<SttSegment> list;
    list.reserve(segments);
    for (int i = 0; i < segments; ++i) {
        // Segments are 1400 long and start 1500 apart, so they never overlap. Segment 5 runs from
        // 7500 to 8900, takes the letter U and has no last value; only every fourth segment, from
        // 0 on, gets A.
        list.append(SttSegment{qint64(i) * 1500, qint64(i) * 1500 + 1400, QStringLiteral("TPU").mid(i % 3, 1),
                               QStringLiteral("오늘은 수업 시간에 발표를 잘 했어요 %1").arg(i),
                               i % 4 == 0 ? std::optional<QString>(QStringLiteral("A")) : std::nullopt});
    }
    return SttTranscript(QStringLiteral("device-zipformer"), QStringLiteral("v1"), true, std::move(list),
                         Json{{"groups", Json::array()}})
        .toJson();
}

// Times both directions together, so a slowdown in either one raises the ratio.
void roundTrip(const Json &stored)
{
    const SttTranscript transcript = SttTranscript::fromJson(stored);
    benchmark::DoNotOptimize(transcript.toJson());
}

void BM_TranscriptRoundTrip(benchmark::State &state)
{
    const Json stored = transcriptOf(int(state.range(0)));
    for (auto _ : state)
        roundTrip(stored);
    // Counts segments as items, so the two sizes can be compared by items per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TranscriptRoundTrip)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

qint64 bestOfFive(const Json &stored)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        roundTrip(stored);
        best = std::min(best, timer.nsecsElapsed());
    }
    return best;
}

void BM_TranscriptRoundTripScaling(benchmark::State &state)
{
    const Json small = transcriptOf(10'000);
    const Json large = transcriptOf(100'000);
    double ratio = 0;
    for (auto _ : state)
        ratio = double(bestOfFive(large)) / double(bestOfFive(small));
    state.counters["time_ratio_10x"] = ratio;
    if (ratio > 12.0)
        state.SkipWithError("transcript reading grows faster than its length");
}
BENCHMARK(BM_TranscriptRoundTripScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
