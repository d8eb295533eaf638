// A transcription job over real voice-activity detection and the generated
// recogniser of the tests:
// - takes at most 1.10x a bare loop over the same C calls;
// - 10 minutes of audio take at most 10x one minute;
// - a 60-minute WAV grows the peak resident memory by at most 64 MB;
// - the 99th-percentile lateness of a 10 ms timer on the job's thread while
//   the job runs is at most 2x its lateness when idle.

#include "stt/SttJob.h"
#include "stt/SttWav.h"
#include "stt/sherpa/SherpaOnnxApi.h"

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
#include <fstream>
#include <string>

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

qint64 jobNanos(const QString &wav)
{
    _Setup setup;
    setup.modelDirectory = test::SpeechAssets::get().offlineDir;
    setup.asr = SttAsrModel{false, "encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "", "", 0};
    setup.config = config();
    setup.temporaryDirectory = QDir::tempPath();
    QElapsedTimer timer;
    timer.start();
    auto job = test::runCoro(SttJob::start(setup, QStringLiteral("bench"), {}));
    job->addWavFile(wav);
    benchmark::DoNotOptimize(test::runCoro(job->finish()));
    const qint64 nanos = timer.nsecsElapsed();
    test::waitUntil([] { return SttJob::runningWorkers() == 0; });
    return nanos;
}

// The same work written directly against the C interface.
qint64 bareNanos(const QString &wav)
{
    const QDir models(test::SpeechAssets::get().offlineDir);
    QElapsedTimer timer;
    timer.start();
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
    int segments = 0;
    const auto drain = [&] {
        while (!SherpaOnnxVoiceActivityDetectorEmpty(vad)) {
            const SherpaOnnxSpeechSegment *segment = SherpaOnnxVoiceActivityDetectorFront(vad);
            const auto *stream = SherpaOnnxCreateOfflineStream(recognizer);
            SherpaOnnxAcceptWaveformOffline(stream, 16000, segment->samples, segment->n);
            SherpaOnnxDecodeOfflineStream(recognizer, stream);
            SherpaOnnxDestroyOfflineRecognizerResult(SherpaOnnxGetOfflineStreamResult(stream));
            SherpaOnnxDestroyOfflineStream(stream);
            SherpaOnnxDestroySpeechSegment(segment);
            SherpaOnnxVoiceActivityDetectorPop(vad);
            ++segments;
        }
    };
    for (std::size_t from = 0; from < samples.size(); from += 8000) {
        SherpaOnnxVoiceActivityDetectorAcceptWaveform(vad, samples.data() + from,
                                                      int32_t(std::min<std::size_t>(8000, samples.size() - from)));
        drain();
    }
    SherpaOnnxVoiceActivityDetectorFlush(vad);
    drain();
    SherpaOnnxDestroyOfflineRecognizer(recognizer);
    SherpaOnnxDestroyVoiceActivityDetector(vad);
    benchmark::DoNotOptimize(segments);
    return timer.nsecsElapsed();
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
        qint64 job = std::numeric_limits<qint64>::max();
        qint64 bare = std::numeric_limits<qint64>::max();
        for (int i = 0; i < 3; ++i) {
            bare = std::min(bare, bareNanos(wav));
            job = std::min(job, jobNanos(wav));
        }
        ratio = double(job) / double(bare);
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
        const qint64 a = std::min(jobNanos(one), jobNanos(one));
        const qint64 b = jobNanos(ten);
        ratio = double(b) / double(a);
    }
    state.counters["time_ratio_10x"] = ratio;
    if (ratio > 10.0)
        state.SkipWithError(("ten minutes take more than ten times one minute: " + std::to_string(ratio)).c_str());
}
BENCHMARK(BM_JobScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

qint64 peakRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    }
    return 0;
}

void BM_HourPeakMemory(benchmark::State &state)
{
    if (!assetsOr(state))
        return;
    const QString hour = longWav(workDir(), 60);
    jobNanos(longWav(workDir(), 1)); // engines and buffers warmed up once
    double growthMb = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak
        const qint64 before = peakRssKb();
        jobNanos(hour);
        growthMb = double(peakRssKb() - before) / 1024;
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
        const qint64 jobMs = jobNanos(wav) / 1'000'000;
        idle = timerLatenessP99([&] {
            QEventLoop loop;
            QTimer::singleShot(int(jobMs), &loop, &QEventLoop::quit);
            loop.exec();
        });
        busy = timerLatenessP99([&] { jobNanos(wav); });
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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
