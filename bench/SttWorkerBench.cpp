// The speech worker's own processing, with instant fake engines:
// - person mode over 60 minutes of audio takes at most 1% of the audio's
//   duration, the store never holds more than a block plus the kept audio plus
//   one 8,000-sample feed, and ten hours take at most 11x the time of one
//   (the worker's CPU time, the median of runs taken in turn: an hour's run
//   is about 10 ms, and on a loaded machine the fastest of five wall-clock
//   runs of each size gave ratios from 5.6 to 14.0 with the same binary);
// - the two-way window split over 20,000 windows of 192 values takes at most
//   2.2x the time of 10,000.

#include "stt/SttVectors.h"
#include "stt/SttWindowing.h"
#include "stt/SttWorker.h"

#include <QElapsedTimer>

#include <ctime>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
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

// The calling thread's CPU time: the worker runs on it alone.
qint64 threadCpuNanos()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Run {
    qint64 nanos = 0;
    qint64 cpuNanos = 0;
    // CPU time of the run's first and last hour of audio: equal when the
    // work per second does not grow with what came before.
    qint64 firstHourCpuNanos = 0;
    qint64 lastHourCpuNanos = 0;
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
    const qint64 cpuStart = threadCpuNanos();
    qint64 hourStart = cpuStart;
    for (qint64 s = 0; s < minutes * 60; ++s) {
        worker.addSamples(second);
        run.maxHeld = std::max(run.maxHeld, worker._audio.length());
        if ((s + 1) % 3600 == 0) {
            const qint64 now = threadCpuNanos();
            if (s + 1 == 3600)
                run.firstHourCpuNanos = now - hourStart;
            run.lastHourCpuNanos = now - hourStart;
            hourStart = now;
        }
    }
    benchmark::DoNotOptimize(worker.finish());
    run.cpuNanos = threadCpuNanos() - cpuStart;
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

template<typename T>
T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_PersonModeScaling(benchmark::State &state)
{
    double ratio = 0;
    // An hour against ten hours, so that the first minutes, before the store
    // starts to forget, weigh the same in both. The sizes take turns, so a
    // busy stretch of the machine falls on both.
    for (auto _ : state) {
        std::vector<qint64> smallCpu, largeCpu, smallWall, largeWall;
        Run large;
        for (int i = 0; i < 7; ++i) {
            const Run small = personMode(60);
            large = personMode(600);
            smallCpu.push_back(small.cpuNanos);
            largeCpu.push_back(large.cpuNanos);
            smallWall.push_back(small.nanos);
            largeWall.push_back(large.nanos);
        }
        ratio = double(median(largeCpu)) / double(median(smallCpu));
        std::printf("person mode, median of 7: 1 h CPU %.2f ms (wall %.2f ms), 10 h CPU %.2f ms (wall %.2f ms);"
                    " ratio CPU %.2f, wall %.2f (goal <= 11)\n",
                    double(median(smallCpu)) / 1e6, double(median(smallWall)) / 1e6, double(median(largeCpu)) / 1e6,
                    double(median(largeWall)) / 1e6, ratio, double(median(largeWall)) / double(median(smallWall)));
        std::printf("each run's CPU, 1 h / 10 h (ms):");
        for (std::size_t i = 0; i < smallCpu.size(); ++i)
            std::printf(" %.2f / %.2f;", double(smallCpu[i]) / 1e6, double(largeCpu[i]) / 1e6);
        std::printf("\nthe last 10 h run's first hour CPU %.2f ms, last hour %.2f ms\n",
                    double(large.firstHourCpuNanos) / 1e6, double(large.lastHourCpuNanos) / 1e6);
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
