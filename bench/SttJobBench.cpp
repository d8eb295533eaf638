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

#include "ProcessCpuTime.h"
#include "ProcessMemory.h"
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

namespace {

Json config()
{
    return Json::parse(R"({
        "num_threads": 1, "num_speakers": 2, "compact_max_pause_sec": 0.5, "block_sec": 30,
        "uncertain_review_max": 5,
        "vad": {"threshold": 0.5, "min_silence_sec": 0.5, "min_speech_sec": 0.25, "max_speech_sec": 20, "pad_sec": 0.25},
        "asr": {"decoding": "greedy_search", "hotword_score": 1.5, "max_chunk_sec": 20}
    })");
}

// The tests' speech repeated to `minutes`, as a WAV in `dir`.
QString longWav(const QDir &dir, int minutes)
{
    const QString path = dir.filePath(QStringLiteral("speech_%1.wav").arg(minutes));
    if (QFile::exists(path))
        return path;
    const std::vector<float> speech = test::wavSamples(test::SpeechAssets::get().speechWav);
    const qint64 total = qint64(minutes) * 60 * 16000;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(_header(quint32(total * 2)));
    QByteArray pcm;
    for (float x : speech) {
        const auto v = std::int16_t(std::clamp(x * 32768.0f, -32768.0f, 32767.0f));
        pcm.append(char(v & 0xFF));
        pcm.append(char((v >> 8) & 0xFF));
    }
    for (qint64 written = 0; written < total * 2; written += pcm.size())
        file.write(pcm.left(int(std::min<qint64>(pcm.size(), total * 2 - written))));
    return path;
}

// Wall and process CPU time of one run.
struct Cost {
    qint64 wallNanos = std::numeric_limits<qint64>::max();
    qint64 cpuNanos = std::numeric_limits<qint64>::max();

    Cost cheaper(const Cost &other) const
    {
        return {std::min(wallNanos, other.wallNanos), std::min(cpuNanos, other.cpuNanos)};
    }
};

class CostMeter {
public:
    CostMeter()
        : m_cpuStartMs(processCpuMs())
    {
        m_wall.start();
    }
    Cost cost() const
    {
        return {m_wall.nsecsElapsed(), qint64((processCpuMs() - m_cpuStartMs) * 1e6)};
    }

private:
    QElapsedTimer m_wall;
    double m_cpuStartMs;
};

Cost jobCost(const QString &wav)
{
    _Setup setup;
    setup.modelDirectory = test::SpeechAssets::get().offlineDir;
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

// The same work written directly against the C interface.
Cost bareCost(const QString &wav)
{
    const QDir models(test::SpeechAssets::get().offlineDir);
    const CostMeter meter;
    const std::string vadModel = models.filePath(QStringLiteral("silero_vad.onnx")).toStdString();
    SherpaOnnxVadModelConfig vadConfig{};
    vadConfig.silero_vad = {vadModel.c_str(), 0.5f, 0.5f, 0.25f, 512, 20.0f};
    vadConfig.sample_rate = 16000;
    vadConfig.num_threads = 1;
    vadConfig.provider = "cpu";
    const auto *vad = SherpaOnnxCreateVoiceActivityDetector(&vadConfig, 60);
    const std::string encoder = models.filePath(QStringLiteral("encoder.onnx")).toStdString();
    const std::string decoder = models.filePath(QStringLiteral("decoder.onnx")).toStdString();
    const std::string joiner = models.filePath(QStringLiteral("joiner.onnx")).toStdString();
    const std::string tokens = models.filePath(QStringLiteral("tokens.txt")).toStdString();
    SherpaOnnxOfflineRecognizerConfig asrConfig{};
    asrConfig.feat_config = {16000, 80};
    asrConfig.model_config.transducer = {encoder.c_str(), decoder.c_str(), joiner.c_str()};
    asrConfig.model_config.tokens = tokens.c_str();
    asrConfig.model_config.num_threads = 1;
    asrConfig.model_config.provider = "cpu";
    asrConfig.model_config.model_type = "";
    asrConfig.model_config.modeling_unit = "";
    asrConfig.model_config.bpe_vocab = "";
    asrConfig.lm_config.scale = 1.0f;
    asrConfig.decoding_method = "greedy_search";
    asrConfig.max_active_paths = 4;
    asrConfig.hotwords_file = "";
    asrConfig.rule_fsts = "";
    asrConfig.rule_fars = "";
    const auto *recognizer = SherpaOnnxCreateOfflineRecognizer(&asrConfig);
    std::vector<float> samples = test::wavSamples(wav);
    const auto total = qint64(samples.size());
    // The job decodes what the detector found widened by "pad_sec" on both
    // sides, pieces closer than "compact_max_pause_sec" joined, at most
    // "max_chunk_sec" per call (see config()); so does this loop, so that
    // both make the same engine calls on the same audio.
    constexpr qint64 pad = 16000 / 4;
    constexpr qint64 gap = 16000 / 2;
    constexpr qint64 chunk = 20 * 16000;
    std::vector<std::pair<qint64, qint64>> spans;
    const auto drain = [&] {
        while (!SherpaOnnxVoiceActivityDetectorEmpty(vad)) {
            const SherpaOnnxSpeechSegment *segment = SherpaOnnxVoiceActivityDetectorFront(vad);
            const qint64 start = std::max<qint64>(0, segment->start - pad);
            const qint64 end = std::min<qint64>(total, qint64(segment->start) + segment->n + pad);
            SherpaOnnxDestroySpeechSegment(segment);
            SherpaOnnxVoiceActivityDetectorPop(vad);
            if (!spans.empty() && start - spans.back().second < gap)
                spans.back().second = std::max(spans.back().second, end);
            else
                spans.emplace_back(start, end);
        }
    };
    for (std::size_t from = 0; from < samples.size(); from += 8000) {
        SherpaOnnxVoiceActivityDetectorAcceptWaveform(vad, samples.data() + from,
                                                      int32_t(std::min<std::size_t>(8000, samples.size() - from)));
        drain();
    }
    SherpaOnnxVoiceActivityDetectorFlush(vad);
    drain();
    int segments = 0;
    for (const auto &[start, end] : spans) {
        for (qint64 from = start; from < end; from += chunk) {
            const auto *stream = SherpaOnnxCreateOfflineStream(recognizer);
            SherpaOnnxAcceptWaveformOffline(stream, 16000, samples.data() + from, int32_t(std::min(chunk, end - from)));
            SherpaOnnxDecodeOfflineStream(recognizer, stream);
            SherpaOnnxDestroyOfflineRecognizerResult(SherpaOnnxGetOfflineStreamResult(stream));
            SherpaOnnxDestroyOfflineStream(stream);
            ++segments;
        }
    }
    SherpaOnnxDestroyOfflineRecognizer(recognizer);
    SherpaOnnxDestroyVoiceActivityDetector(vad);
    benchmark::DoNotOptimize(segments);
    return meter.cost();
}

QDir &workDir()
{
    static QTemporaryDir dir;
    static QDir d(dir.path());
    return d;
}

bool assetsOr(benchmark::State &state)
{
    if (test::SpeechAssets::get().skipReason.isEmpty())
        return true;
    state.SkipWithError(test::SpeechAssets::get().skipReason.toStdString().c_str());
    return false;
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
