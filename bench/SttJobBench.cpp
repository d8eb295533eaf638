// A transcription job over real voice-activity detection and the generated
// recogniser of the tests:
// - takes at most 1.10x a bare loop over the same C calls;
// - 10 minutes of audio take at most 10x one minute;
// (both compared on the process's CPU time, every thread counted, so other
// programs on a shared machine do not decide them; wall times are printed too)
// - a 60-minute WAV grows the peak resident memory by at most 64 MB;
// - the 99th-percentile lateness of a 10 ms timer on the job's thread while
//   the job runs is at most 2x its lateness when idle.

#include "QtBenchmarkMain.h"
#include "stt/SttJob.h"
#include "stt/SttWav.h"
#include "stt/sherpa/SherpaOnnxApi.h"

#include "ProcessMemory.h"
#include "SpeechBenchSupport.h"
#include "stt/SpeechAssets.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using namespace norvash;
using namespace norvash::bench;

namespace {

Cost jobCost(const QString &wav)
{
    _Setup setup;
    setup.modelDirectory = test::SpeechAssets::get().offlineDir;
    // The worker opens only files its manifest lists, as the installed models' do.
    setup.files = test::manifestFilesOf(setup.modelDirectory);
    setup.asr = SttAsrModel{false, "encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "", "", 0};
    setup.config = config();
    setup.temporaryDirectory = QDir::tempPath();
    const CostMeter meter;
    auto job = test::runCoro(SttJob::start(setup, QStringLiteral("bench"), {}));
    job->addWavFile(wav);
    benchmark::DoNotOptimize(test::runCoro(job->finish()));
    const Cost cost = meter.cost();
    test::waitUntil([] { return SttJob::runningWorkers() == 0; });
    return cost;
}

void BM_JobAgainstBareLoop(benchmark::State &state)
{
    if (!assetsOr(state))
        return;
    const QString wav = longWav(workDir(), 1);
    double ratio = 0;
    for (auto _ : state) {
        // Runs taken in pairs, so a busy stretch of the machine falls on
        // both sides; the ratio is that of the cheapest run of each side, the
        // median ratio within a pair is printed beside it.
        Cost job;
        Cost bare;
        std::vector<double> pairRatios;
        for (int i = 0; i < 9; ++i) {
            const Cost bareRun = bareCost(wav);
            const Cost jobRun = jobCost(wav);
            bare = bare.cheaper(bareRun);
            job = job.cheaper(jobRun);
            pairRatios.push_back(double(jobRun.cpuNanos) / double(bareRun.cpuNanos));
        }
        std::sort(pairRatios.begin(), pairRatios.end());
        ratio = double(job.cpuNanos) / double(bare.cpuNanos);
        state.counters["pair_median"] = pairRatios[pairRatios.size() / 2];
        state.counters["job_cpu_ms"] = double(job.cpuNanos) / 1e6;
        state.counters["bare_cpu_ms"] = double(bare.cpuNanos) / 1e6;
        state.counters["job_over_bare_wall"] = double(job.wallNanos) / double(bare.wallNanos);
        std::printf("job against bare loop: CPU job %.1f ms, bare %.1f ms, ratio %.3f (goal <= 1.10), median within"
                    " a pair %.3f; wall job %.1f ms, bare %.1f ms, ratio %.3f\n",
                    double(job.cpuNanos) / 1e6, double(bare.cpuNanos) / 1e6, ratio, pairRatios[pairRatios.size() / 2],
                    double(job.wallNanos) / 1e6, double(bare.wallNanos) / 1e6,
                    double(job.wallNanos) / double(bare.wallNanos));
    }
    state.counters["job_over_bare"] = ratio;
    if (ratio > 1.10)
        state.SkipWithError(("the job adds more than 10% to the bare engine calls: " + std::to_string(ratio)).c_str());
}
BENCHMARK(BM_JobAgainstBareLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_JobScaling(benchmark::State &state)
{
    if (!assetsOr(state))
        return;
    const QString one = longWav(workDir(), 1);
    const QString ten = longWav(workDir(), 10);
    double ratio = 0;
    for (auto _ : state) {
        const Cost a = jobCost(one).cheaper(jobCost(one));
        const Cost b = jobCost(ten);
        ratio = double(b.cpuNanos) / double(a.cpuNanos);
        state.counters["time_ratio_10x_wall"] = double(b.wallNanos) / double(a.wallNanos);
        std::printf("job scaling: CPU 1 min %.1f ms, 10 min %.1f ms, ratio %.2f (goal <= 10);"
                    " wall 1 min %.1f ms, 10 min %.1f ms, ratio %.2f\n",
                    double(a.cpuNanos) / 1e6, double(b.cpuNanos) / 1e6, ratio, double(a.wallNanos) / 1e6,
                    double(b.wallNanos) / 1e6, double(b.wallNanos) / double(a.wallNanos));
    }
    state.counters["time_ratio_10x"] = ratio;
    if (ratio > 10.0)
        state.SkipWithError(("ten minutes take more than ten times one minute: " + std::to_string(ratio)).c_str());
}
BENCHMARK(BM_JobScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HourPeakMemory(benchmark::State &state)
{
    if (!assetsOr(state))
        return;
    const QString hour = longWav(workDir(), 60);
    jobCost(longWav(workDir(), 1)); // engines and buffers warmed up once
    double growthMb = 0;
    for (auto _ : state) {
        resetPeak();
        const qint64 before = statusKb("VmHWM");
        jobCost(hour);
        growthMb = double(statusKb("VmHWM") - before) / 1024;
    }
    state.counters["peak_rss_growth_mb"] = growthMb;
    if (growthMb > 64)
        state.SkipWithError(("a 60-minute job grows the peak memory by more than 64 MB: " + std::to_string(growthMb)).c_str());
}
BENCHMARK(BM_HourPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// 99th percentile of how late a 10 ms timer fires while `during` runs.
double timerLatenessP99(const std::function<void()> &during)
{
    std::vector<qint64> lateness;
    QElapsedTimer clock;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    qint64 last = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last > 0)
            lateness.push_back(std::max<qint64>(0, now - last - 10'000'000));
        last = now;
    });
    clock.start();
    timer.start();
    during();
    timer.stop();
    std::sort(lateness.begin(), lateness.end());
    if (lateness.empty())
        return 0;
    return double(lateness[std::size_t(double(lateness.size() - 1) * 0.99)]) / 1e6;
}

void BM_UiTimerDuringJob(benchmark::State &state)
{
    if (!assetsOr(state))
        return;
    const QString wav = longWav(workDir(), 1);
    double idle = 0;
    double busy = 0;
    for (auto _ : state) {
        QElapsedTimer length;
        length.start();
        const qint64 jobMs = jobCost(wav).wallNanos / 1'000'000;
        idle = timerLatenessP99([&] {
            QEventLoop loop;
            QTimer::singleShot(int(jobMs), &loop, &QEventLoop::quit);
            loop.exec();
        });
        busy = timerLatenessP99([&] { jobCost(wav); });
    }
    state.counters["idle_p99_ms"] = idle;
    state.counters["job_p99_ms"] = busy;
    // Idle lateness is below a millisecond; compare against at least that.
    if (busy > 2 * std::max(idle, 1.0))
        state.SkipWithError(("the job delays the UI thread's timers: p99 " + std::to_string(busy) + " ms against "
                             + std::to_string(idle) + " ms idle").c_str());
}
BENCHMARK(BM_UiTimerDuringJob)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

NORVASH_QT_BENCHMARK_MAIN()
