// The speech worker's own processing, with instant fake engines:
// - person mode over 60 minutes of audio takes at most 1% of the audio's
//   duration, the store never holds more than a block plus the kept audio plus
//   one 8,000-sample feed, and ten hours take at most 11x the time of one;
// - the two-way window split over 20,000 windows of 192 values takes at most
//   2.2x the time of 10,000.

#include "stt/SttVectors.h"
#include "stt/SttWindowing.h"
#include "stt/SttWorker.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <random>

using namespace norvash;

namespace {

// Speech of 4 s every 6 s, released 0.5 s after it ends.
class PeriodicDetector final : public SpeechDetector {
public:
    void accept(std::span<const float> samples) override
    {
        m_fed += qint64(samples.size());
        while (m_next + 4 * 16000 + 8000 <= m_fed) {
            m_queue.push_back({m_next, 4 * 16000});
            m_next += 6 * 16000;
        }
    }
    bool empty() const override { return m_queue.empty(); }
    SttDetectedSpeech front() const override { return m_queue.front(); }
    void pop() override { m_queue.pop_front(); }
    void flush() override {}

private:
    qint64 m_fed = 0;
    qint64 m_next = 16000;
    std::deque<SttDetectedSpeech> m_queue;
};

class InstantRecognizer final : public SpeechRecognizer {
public:
    bool online() const override { return false; }
    SttRecognition decode(std::span<const float>) override
    {
        return SttRecognition{QString(), {QStringLiteral("말")}, {0.0}};
    }
};

struct Run {
    qint64 nanos = 0;
    qint64 maxHeld = 0;
    qint64 bound = 0;
};

Run personMode(qint64 minutes)
{
    _Worker worker;
    worker._vad = std::make_unique<PeriodicDetector>();
    worker._recognizer = std::make_unique<InstantRecognizer>();
    worker._pad = 4000;
    worker._gap = 8000;
    worker._blockLen = 60 * 16000;
    worker._chunk = 20 * 16000;
    worker._keep = std::max<qint64>(worker._blockLen, 2 * 30 * 16000 + 4 * worker._pad);
    const std::vector<float> second(16000, 0.01f);
    Run run;
    run.bound = worker._blockLen + worker._keep + 8000;
    QElapsedTimer timer;
    timer.start();
    for (qint64 s = 0; s < minutes * 60; ++s) {
        worker.addSamples(second);
        run.maxHeld = std::max(run.maxHeld, worker._audio.length());
    }
    benchmark::DoNotOptimize(worker.finish());
    run.nanos = timer.nsecsElapsed();
    return run;
}

void BM_PersonModeHour(benchmark::State &state)
{
    Run run;
    for (auto _ : state)
        run = personMode(60);
    const double share = double(run.nanos) / (60.0 * 60 * 1e9);
    state.counters["share_of_audio_time"] = share;
    state.counters["max_held_samples"] = double(run.maxHeld);
    state.counters["held_bound"] = double(run.bound);
    if (share > 0.01)
        state.SkipWithError("processing takes more than 1% of the audio's duration");
    if (run.maxHeld > run.bound)
        state.SkipWithError("the store held more than a block, the kept audio and one feed");
}
BENCHMARK(BM_PersonModeHour)->Iterations(1)->Unit(benchmark::kMillisecond);

qint64 bestOfFive(const std::function<qint64()> &run)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 5; ++i)
        best = std::min(best, run());
    return best;
}

void BM_PersonModeScaling(benchmark::State &state)
{
    double ratio = 0;
    // An hour against ten hours, so that the first minutes, before the store
    // starts to forget, weigh the same in both.
    for (auto _ : state) {
        const qint64 small = bestOfFive([] { return personMode(60).nanos; });
        const qint64 large = bestOfFive([] { return personMode(600).nanos; });
        ratio = double(large) / double(small);
    }
    state.counters["time_ratio_10x"] = ratio;
    if (ratio > 11.0)
        state.SkipWithError(("person mode grows faster than the audio: " + std::to_string(ratio)).c_str());
}
BENCHMARK(BM_PersonModeScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

std::vector<std::vector<float>> windowEmbeddings(int count)
{
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> voices[2] = {std::vector<float>(192), std::vector<float>(192)};
    for (auto &voice : voices)
        for (float &x : voice)
            x = noise(random);
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        std::vector<float> e = voices[(i / 7) % 2];
        for (float &x : e)
            x += 0.8f * noise(random);
        embeddings.push_back(_unit(e));
    }
    return embeddings;
}

qint64 splitNanos(const std::vector<std::vector<float>> &embeddings, const std::vector<float> &teacher)
{
    QElapsedTimer timer;
    timer.start();
    benchmark::DoNotOptimize(sttSplitWindows(100, teacher, embeddings));
    return timer.nsecsElapsed();
}

void BM_SplitWindowsScaling(benchmark::State &state)
{
    // The larger set repeats the smaller one, so both need the same rounds.
    const auto small = windowEmbeddings(10'000);
    auto large = small;
    large.insert(large.end(), small.begin(), small.end());
    const std::vector<float> teacher = large.front();
    double ratio = 0;
    for (auto _ : state) {
        const qint64 a = bestOfFive([&] { return splitNanos(small, teacher); });
        const qint64 b = bestOfFive([&] { return splitNanos(large, teacher); });
        ratio = double(b) / double(a);
    }
    state.counters["time_ratio_2x"] = ratio;
    if (ratio > 2.2)
        state.SkipWithError("the window split grows faster than the window count");
}
BENCHMARK(BM_SplitWindowsScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
