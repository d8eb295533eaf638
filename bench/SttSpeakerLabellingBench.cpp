// Speaker labelling grows linearly with the recording:
// - person labelling of 7,200 segment embeddings of 192 values (two hours)
//   takes at most 12x the time of 720;
// - window labelling of two hours of cells and timed tokens takes at most 12x
//   the time of twelve minutes.

#include "stt/SttSpeakerLabelling.h"
#include "stt/SttVectors.h"
#include "stt/SttWorker.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

using namespace norvash;

namespace {

// Builds seeded voice vectors, runs each labeller at two sizes ten times apart, and turns the two
// best times into one ratio. Input is built before the clock starts, so only labelling is
// measured. Person labelling gets embeddings and durations as arguments, while window labelling
// gets a worker whose state is filled in by hand. Each benchmark publishes its ratio as a counter
// and reports an error when it passes 12, which leaves some room above the tenfold growth in
// input.
constexpr int kDim = 192;

// Two voices with noise; the larger sets repeat the smaller pattern so that
// both converge in the same number of rounds.
std::vector<std::vector<float>> voiceEmbeddings(int pattern, int repeats, std::vector<float> *teacher)
{
    // The fixed seed gives each call the same voices and noise. Repeating draws no further
    // numbers, so calls with the same pattern also write the same teacher, and the small and large
    // sets can share it.
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> voices[2] = {std::vector<float>(kDim), std::vector<float>(kDim)};
    for (auto &voice : voices)
        for (float &x : voice)
            x = noise(random);
    *teacher = _unit(voices[0]);
    std::vector<std::vector<float>> one;
    for (int i = 0; i < pattern; ++i) {
        // The voice changes every five embeddings: i = 0 to 4 take voice 0, 5 to 9 voice 1, 10 to
        // 14 voice 0 again.
        std::vector<float> e = voices[(i / 5) % 2];
        for (float &x : e)
            x += 0.7f * noise(random);
        one.push_back(_unit(e));
    }
    std::vector<std::vector<float>> all;
    for (int r = 0; r < repeats; ++r)
        all.insert(all.end(), one.begin(), one.end());
    return all;
}

// Keeps the fastest run, since other load on the machine can only lengthen a run.
qint64 bestOfFive(const std::function<qint64()> &run)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 5; ++i)
        best = std::min(best, run());
    return best;
}

qint64 personNanos(const std::vector<std::vector<float>> &embeddings, const std::vector<float> &teacher)
{
    std::vector<double> durations(embeddings.size());
    // Durations cycle through seven values from 0.5 to 2.9, and are filled in before the timer
    // starts.
    for (std::size_t i = 0; i < durations.size(); ++i)
        durations[i] = 0.5 + double(i % 7) * 0.4;
    QElapsedTimer timer;
    timer.start();
    benchmark::DoNotOptimize(sttLabelByPerson(2, SttSpeakerGroups{0.5, 0.1, 0.9, 0.05}, durations, teacher, embeddings));
    return timer.nsecsElapsed();
}

void BM_LabelByPersonScaling(benchmark::State &state)
{
    std::vector<float> teacher;
    const auto small = voiceEmbeddings(720, 1, &teacher);
    const auto large = voiceEmbeddings(720, 10, &teacher);
    double ratio = 0;
    for (auto _ : state) {
        const qint64 a = bestOfFive([&] { return personNanos(small, teacher); });
        const qint64 b = bestOfFive([&] { return personNanos(large, teacher); });
        // Dividing as doubles keeps the fraction; whole-number division would turn 12.9 into 12
        // and pass the check below.
        ratio = double(b) / double(a);
    }
    state.counters["time_ratio_10x"] = ratio;
    if (ratio > 12.0)
        state.SkipWithError("person labelling grows faster than the segment count");
}
// One iteration is enough, because the body already repeats each size five times.
BENCHMARK(BM_LabelByPersonScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

// Window state of `minutes` of speech: 10 s spans 2 s apart, 1.5 s windows
// every 0.75 s, 0.25 s cells and a token every 0.2 s.
std::unique_ptr<_Worker> windowWorker(int minutes, const std::vector<std::vector<float>> &pattern,
                                      const std::vector<float> &teacher)
{
    auto worker = std::make_unique<_Worker>();
    worker->_teacher = teacher;
    worker->_groups = SttSpeakerGroups{0.5, 0.1, 0.9, 0.05};
    worker->_gap = 8000;
    worker->_chunk = 20 * 16000;
    SttSpeakerWindows settings{1.5, 0.75, 0.25, 3, 0, 30, false, true};
    // The same window settings in samples at 16 kHz: 1.5 s is 24000, 0.75 s is 12000 and 0.25 s is
    // 4000. They must agree with the seconds above and with the sttWindowsOf call below.
    worker->_windows = _WindowParams{settings, 24000, 12000, 4000, 0};
    std::size_t next = 0;
    // Spans start 12 s apart and last 10 s. A span is added only if its whole 12 s fit, so 12
    // minutes give 60 spans and 120 minutes give 600.
    for (qint64 start = 0; start + 12 * 16000 <= qint64(minutes) * 60 * 16000; start += 12 * 16000) {
        const qint64 end = start + 10 * 16000;
        const qsizetype first = qsizetype(worker->_windowEmbeddings.size());
        for (const SttSpan &window : sttWindowsOf(start, end, 24000, 12000)) {
            worker->_windowSpans.push_back(window);
            worker->_windowEmbeddings.push_back(pattern[next++ % pattern.size()]);
        }
        // The last two values are a half-open range into the window lists: the first span holds 0
        // to 12, the second 12 to 24.
        worker->_spanWindows.push_back({start, end, first, qsizetype(worker->_windowEmbeddings.size())});
        for (qint64 t = start; t < end; t += 3200) {
            // Span starts are multiples of 9600, so every third token, beginning with the span's
            // first, carries the leading mark.
            worker->_unitTexts.append(t % 9600 == 0 ? QStringLiteral("▁말") : QStringLiteral("씀"));
            worker->_unitTimes.push_back(t);
        }
    }
    return worker;
}

qint64 windowNanos(int minutes, const std::vector<std::vector<float>> &pattern, const std::vector<float> &teacher)
{
    // Each run gets a new worker, so nothing that labelling changes in it can reach the next run.
    auto worker = windowWorker(minutes, pattern, teacher);
    QElapsedTimer timer;
    timer.start();
    benchmark::DoNotOptimize(worker->_labelByWindows());
    return timer.nsecsElapsed();
}

void BM_LabelByWindowsScaling(benchmark::State &state)
{
    std::vector<float> teacher;
    // Twelve minutes hold 60 spans of 12 windows: the pattern repeats exactly.
    const auto pattern = voiceEmbeddings(720, 1, &teacher);
    double ratio = 0;
    for (auto _ : state) {
        const qint64 a = bestOfFive([&] { return windowNanos(12, pattern, teacher); });
        const qint64 b = bestOfFive([&] { return windowNanos(120, pattern, teacher); });
        ratio = double(b) / double(a);
    }
    state.counters["time_ratio_10x"] = ratio;
    if (ratio > 12.0)
        state.SkipWithError("window labelling grows faster than the recording");
}
BENCHMARK(BM_LabelByWindowsScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
