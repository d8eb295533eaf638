#pragma once
// What the speech benchmarks share: the tests' speech made longer, the cost
// of a run on the wall clock and in process CPU time, and the bare loop over
// the sherpa-onnx C calls that a transcription job is measured against.
#include "core/Json.h"
#include "stt/SttWav.h"
#include "stt/sherpa/SherpaOnnxApi.h"

#include "ProcessCpuTime.h"
#include "stt/SpeechAssets.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace norvash::bench {

inline Json config()
{
    return Json::parse(R"({
        "num_threads": 1, "num_speakers": 2, "compact_max_pause_sec": 0.5, "block_sec": 30,
        "uncertain_review_max": 5,
        "vad": {"threshold": 0.5, "min_silence_sec": 0.5, "min_speech_sec": 0.25, "max_speech_sec": 20, "pad_sec": 0.25},
        "asr": {"decoding": "greedy_search", "hotword_score": 1.5, "max_chunk_sec": 20}
    })");
}

// A folder for the run's WAV files, removed at exit.
inline QDir &workDir()
{
    static QTemporaryDir dir;
    static QDir d(dir.path());
    return d;
}

// Whether the speech models are there; marks the benchmark skipped if not.
inline bool assetsOr(benchmark::State &state)
{
    if (test::SpeechAssets::get().skipReason.isEmpty())
        return true;
    state.SkipWithError(test::SpeechAssets::get().skipReason.toStdString().c_str());
    return false;
}

// The tests' speech repeated to `minutes`, as a WAV in `dir`.
inline QString longWav(const QDir &dir, int minutes)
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

// The same work written directly against the C interface.
inline Cost bareCost(const QString &wav)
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

} // namespace norvash::bench
