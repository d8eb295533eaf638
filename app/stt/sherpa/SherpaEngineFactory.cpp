/*
 * Implements the speech engines on top of the C interface of sherpa-onnx. Each engine class fills
 * a C config in its constructor, creates one library handle from it and destroys that handle in
 * its destructor. The configs hold bare pointers to text, so the UTF-8 copies they point to must
 * live until the create call returns. Results that the library allocates are copied into Qt and
 * standard types and then given back through the matching destroy call. The factory at the end
 * picks the class, and a model that fails to load surfaces there as an Exception.
 */
#include "stt/sherpa/SherpaEngineFactory.h"

#include "core/Errors.h"
#include "stt/sherpa/SherpaOnnxApi.h"

#include <QFileInfo>

#include <climits>
#include <exception>
#include <string>

namespace norvash {
namespace {

// The recognizers and the embedder declare this rate with all audio they pass on. Nothing is
// resampled here, so callers must deliver samples at 16000 a second.
constexpr int32_t kSampleRate = 16000;
const char *const kProvider = "cpu";

// Returns a new string. Keep it in a named variable while a config points at its `c_str()`; a
// temporary would leave the pointer dangling.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Runs a create call; a null answer or an exception becomes an Exception
// naming the model.
template<typename Create>
auto created(const QString &model, Create create)
{
    // The handle type is taken from the create call, so one helper serves all engines.
    decltype(create()) made = nullptr;
    try {
        made = create();
    } catch (const std::exception &error) {
        // Only the file name goes into the message, not the directory.
        throw Exception(QStringLiteral("cannot load %1: %2").arg(QFileInfo(model).fileName(), QString::fromUtf8(error.what())));
    } catch (...) {
        throw Exception(QStringLiteral("cannot load %1").arg(QFileInfo(model).fileName()));
    }
    // Throwing here leaves the engine's constructor unfinished, so its destructor does not run and
    // no null handle is passed to a destroy call.
    if (!made)
        throw Exception(QStringLiteral("cannot load %1").arg(QFileInfo(model).fileName()));
    return made;
}

// The library counts samples in 32 bits. The limit of 2147483647 samples is about 37 hours at
// 16000 a second; anything longer throws instead of wrapping to a wrong length.
int32_t count(std::span<const float> samples)
{
    if (samples.size() > std::size_t(INT32_MAX))
        throw Exception(QStringLiteral("audio piece too long for the speech engine"));
    return int32_t(samples.size());
}

// ---- detector ----

class SherpaDetector final : public SpeechDetector {
public:
    explicit SherpaDetector(const SttDetectorSettings &settings)
    {
        const std::string model = utf8(settings.model);
        // The braces zero the whole struct, so fields not set below reach the library as 0 or null
        // instead of stray memory.
        SherpaOnnxVadModelConfig config{};
        config.silero_vad.model = model.c_str();
        config.silero_vad.threshold = settings.threshold;
        config.silero_vad.min_silence_duration = settings.minSilenceSec;
        config.silero_vad.min_speech_duration = settings.minSpeechSec;
        config.silero_vad.window_size = settings.windowSize;
        config.silero_vad.max_speech_duration = settings.maxSpeechSec;
        config.sample_rate = settings.sampleRate;
        config.num_threads = settings.threads;
        config.provider = kProvider;
        config.debug = 0;
        // `created` runs the lambda before it returns, so capturing the local config by reference
        // is sound. The buffer length is an argument of its own, not part of the config.
        m_vad = created(settings.model,
                        [&] { return SherpaOnnxCreateVoiceActivityDetector(&config, settings.bufferSec); });
    }
    ~SherpaDetector() override { SherpaOnnxDestroyVoiceActivityDetector(m_vad); }

    // May complete no segment, one or several. The caller drains them with `empty`, `front` and
    // `pop`. A piece that is too long throws in `count`, before the library sees it.
    void accept(std::span<const float> samples) override
    {
        SherpaOnnxVoiceActivityDetectorAcceptWaveform(m_vad, samples.data(), count(samples));
    }
    bool empty() const override { return SherpaOnnxVoiceActivityDetectorEmpty(m_vad) != 0; }
    // Reads the oldest finished segment without removing it; without a `pop` the next call gives
    // the same one. Call it only while `empty` is false.
    SttDetectedSpeech front() const override
    {
        const SherpaOnnxSpeechSegment *segment = SherpaOnnxVoiceActivityDetectorFront(m_vad);
        if (!segment)
            throw Exception(QStringLiteral("speech detector gave no segment"));
        // Start and length are both counted in samples. The segment's audio is not copied, so the
        // caller has to cut it from its own signal. The values are copied first because the next
        // line frees the segment.
        const SttDetectedSpeech speech{segment->start, segment->n};
        SherpaOnnxDestroySpeechSegment(segment);
        return speech;
    }
    void pop() override { SherpaOnnxVoiceActivityDetectorPop(m_vad); }
    // For the end of the audio: speech still open is closed and joins the queue, so drain the
    // queue once more afterwards.
    void flush() override { SherpaOnnxVoiceActivityDetectorFlush(m_vad); }

private:
    const SherpaOnnxVoiceActivityDetector *m_vad = nullptr;
};

// ---- recognisers ----

SttRecognition recognitionOf(const char *text, const char *const *tokens, const float *timestamps, int32_t n)
{
    // Copies everything, so the caller may free the library's result right after this returns.
    SttRecognition result;
    result.text = QString::fromUtf8(text ? text : "");
    // A null token list gives no tokens, whatever `n` says.
    for (int32_t i = 0; i < n && tokens; ++i) {
        // A null token still adds an empty entry. Skipping it would shift the later tokens against
        // their timestamps.
        result.tokens.append(QString::fromUtf8(tokens[i] ? tokens[i] : ""));
        // Without timestamps from the library the list stays empty, so it is either as long as
        // `tokens` or empty.
        if (timestamps)
            result.timestamps.push_back(double(timestamps[i]));
    }
    return result;
}

// Owns the UTF-8 bytes of all text settings in one place. Both recognizer constructors keep one as
// a local variable until the create call has returned.
struct RecognizerStrings {
    std::string encoder, decoder, joiner, tokens, decoding, hotwordsFile, modelingUnit, bpeVocab;

    explicit RecognizerStrings(const SttRecognizerSettings &s)
        : encoder(utf8(s.encoder))
        , decoder(utf8(s.decoder))
        , joiner(utf8(s.joiner))
        , tokens(utf8(s.tokens))
        , decoding(utf8(s.decoding))
        , hotwordsFile(utf8(s.hotwordsFile))
        , modelingUnit(utf8(s.modelingUnit))
        , bpeVocab(utf8(s.bpeVocab))
    {
    }
};

// The fields the offline and the streaming recognizer configs share, by the
// same names: the transducer model, its features and the decoding. The config
// points into `s`, which must outlive it.
template <typename Config>
void setTransducerConfig(Config &config, const RecognizerStrings &s, const SttRecognizerSettings &settings)
{
    // Must equal the rate given when audio is accepted, which is why both use the same constant.
    config.feat_config.sample_rate = kSampleRate;
    config.feat_config.feature_dim = 80;
    config.model_config.transducer.encoder = s.encoder.c_str();
    config.model_config.transducer.decoder = s.decoder.c_str();
    config.model_config.transducer.joiner = s.joiner.c_str();
    config.model_config.tokens = s.tokens.c_str();
    config.model_config.num_threads = settings.threads;
    config.model_config.debug = 0;
    config.model_config.provider = kProvider;
    config.model_config.model_type = "";
    config.model_config.modeling_unit = s.modelingUnit.c_str();
    config.model_config.bpe_vocab = s.bpeVocab.c_str();
    config.decoding_method = s.decoding.c_str();
    config.max_active_paths = settings.maxActivePaths;
    config.hotwords_file = s.hotwordsFile.c_str();
    config.hotwords_score = settings.hotwordScore;
    config.rule_fsts = "";
    config.rule_fars = "";
    config.blank_penalty = 0;
}

// Destroys an online stream (a streaming recognizer's or the speaker
// extractor's) when the decode leaves, by return or by throw.
struct OnlineStreamRelease {
    // Wrap a stream right after its null check. Whatever throws later, such as `count` on a piece
    // that is too long, then still frees it.
    const SherpaOnnxOnlineStream *stream;
    ~OnlineStreamRelease() { SherpaOnnxDestroyOnlineStream(stream); }
};

// Recognizes a complete piece in one pass: accept all samples, decode once, read the result. The
// loaded model is reused from call to call.
class SherpaOfflineRecognizer final : public SpeechRecognizer {
public:
    explicit SherpaOfflineRecognizer(const SttRecognizerSettings &settings)
    {
        const RecognizerStrings s(settings);
        SherpaOnnxOfflineRecognizerConfig config{};
        setTransducerConfig(config, s, settings);
        // Set here because the shared template covers only what both config types get.
        config.lm_config.model = "";
        config.lm_config.scale = 1.0f;
        // The error names the encoder whichever of the model's files could not be loaded.
        m_recognizer = created(settings.encoder, [&] { return SherpaOnnxCreateOfflineRecognizer(&config); });
    }
    ~SherpaOfflineRecognizer() override { SherpaOnnxDestroyOfflineRecognizer(m_recognizer); }

    bool online() const override { return false; }
    SttRecognition decode(std::span<const float> samples) override
    {
        // A new stream for each call, so nothing heard in one piece influences the next.
        const SherpaOnnxOfflineStream *stream = SherpaOnnxCreateOfflineStream(m_recognizer);
        if (!stream)
            throw Exception(QStringLiteral("cannot create a recognition stream"));
        // A type of its own because offline streams have a different handle type and destroy call
        // from online ones.
        struct Release {
            const SherpaOnnxOfflineStream *stream;
            ~Release() { SherpaOnnxDestroyOfflineStream(stream); }
        } release{stream};
        SherpaOnnxAcceptWaveformOffline(stream, kSampleRate, samples.data(), count(samples));
        SherpaOnnxDecodeOfflineStream(m_recognizer, stream);
        const SherpaOnnxOfflineRecognizerResult *result = SherpaOnnxGetOfflineStreamResult(stream);
        // No result counts as nothing recognized and gives an empty answer, while a stream that
        // cannot be created is an error.
        if (!result)
            return {};
        SttRecognition recognition = recognitionOf(result->text, result->tokens_arr, result->timestamps, result->count);
        SherpaOnnxDestroyOfflineRecognizerResult(result);
        return recognition;
    }

private:
    const SherpaOnnxOfflineRecognizer *m_recognizer = nullptr;
};

// Runs a streaming model over a piece that is already complete. It gives the same kind of answer
// as the offline class, so callers can use either through the shared interface.
class SherpaOnlineRecognizer final : public SpeechRecognizer {
public:
    explicit SherpaOnlineRecognizer(const SttRecognizerSettings &settings)
    {
        const RecognizerStrings s(settings);
        SherpaOnnxOnlineRecognizerConfig config{};
        setTransducerConfig(config, s, settings);
        // Endpoint detection is off because the pieces arrive already cut. The three rule values
        // below have no effect while it is off.
        config.enable_endpoint = 0;
        config.rule1_min_trailing_silence = 2.4f;
        config.rule2_min_trailing_silence = 1.2f;
        config.rule3_min_utterance_length = 20.0f;
        m_recognizer = created(settings.encoder, [&] { return SherpaOnnxCreateOnlineRecognizer(&config); });
    }
    ~SherpaOnlineRecognizer() override { SherpaOnnxDestroyOnlineRecognizer(m_recognizer); }

    bool online() const override { return true; }
    SttRecognition decode(std::span<const float> samples) override
    {
        const SherpaOnnxOnlineStream *stream = SherpaOnnxCreateOnlineStream(m_recognizer);
        if (!stream)
            throw Exception(QStringLiteral("cannot create a recognition stream"));
        const OnlineStreamRelease release{stream};
        SherpaOnnxOnlineStreamAcceptWaveform(stream, kSampleRate, samples.data(), count(samples));
        // Announces that no more audio follows; otherwise the last frames would be held back
        // waiting for more. No silence is added here, so any tail padding must already be in
        // `samples`.
        SherpaOnnxOnlineStreamInputFinished(stream);
        // Each step consumes one chunk of frames. The loop ends when too few are left for another
        // step, so the result must be read after it.
        while (SherpaOnnxIsOnlineStreamReady(m_recognizer, stream))
            SherpaOnnxDecodeOnlineStream(m_recognizer, stream);
        const SherpaOnnxOnlineRecognizerResult *result = SherpaOnnxGetOnlineStreamResult(m_recognizer, stream);
        if (!result)
            return {};
        SttRecognition recognition = recognitionOf(result->text, result->tokens_arr, result->timestamps, result->count);
        SherpaOnnxDestroyOnlineRecognizerResult(result);
        return recognition;
    }

private:
    const SherpaOnnxOnlineRecognizer *m_recognizer = nullptr;
};

// ---- speaker embeddings ----

class SherpaEmbedder final : public SpeakerEmbedder {
public:
    explicit SherpaEmbedder(const SttEmbedderSettings &settings)
    {
        const std::string model = utf8(settings.model);
        SherpaOnnxSpeakerEmbeddingExtractorConfig config{};
        config.model = model.c_str();
        config.num_threads = settings.threads;
        config.debug = 0;
        config.provider = kProvider;
        m_extractor = created(settings.model, [&] { return SherpaOnnxCreateSpeakerEmbeddingExtractor(&config); });
        // Asked once, after creation has succeeded. The set-up compares it with the length of the
        // enrolled voice and drops both voice and embedder if they differ.
        m_dimension = SherpaOnnxSpeakerEmbeddingExtractorDim(m_extractor);
    }
    ~SherpaEmbedder() override { SherpaOnnxDestroySpeakerEmbeddingExtractor(m_extractor); }

    int dimension() const override { return m_dimension; }
    // Returns exactly `m_dimension` values or throws. Audio that is too short gives all zeros, so
    // callers must expect a vector without length when they normalize or compare.
    std::vector<float> embed(std::span<const float> samples) override
    {
        const SherpaOnnxOnlineStream *stream = SherpaOnnxSpeakerEmbeddingExtractorCreateStream(m_extractor);
        if (!stream)
            throw Exception(QStringLiteral("cannot create an embedding stream"));
        const OnlineStreamRelease release{stream};
        SherpaOnnxOnlineStreamAcceptWaveform(stream, kSampleRate, samples.data(), count(samples));
        // Must come before the readiness test, which looks at the frames available once the input
        // is complete.
        SherpaOnnxOnlineStreamInputFinished(stream);
        // Too little audio for one feature window: no voice to compare.
        if (!SherpaOnnxSpeakerEmbeddingExtractorIsReady(m_extractor, stream))
            return std::vector<float>(std::size_t(m_dimension), 0.0f);
        const float *values = SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(m_extractor, stream);
        if (!values)
            throw Exception(QStringLiteral("speaker embedding failed"));
        // The library returns a bare pointer without a length; the dimension says how many values
        // may be read. They are copied before the array is freed.
        std::vector<float> embedding(values, values + m_dimension);
        SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(values);
        return embedding;
    }

private:
    const SherpaOnnxSpeakerEmbeddingExtractor *m_extractor = nullptr;
    int m_dimension = 0;
};

// ---- speaker segmentation ----

class SherpaSegmenter final : public SpeakerSegmenter {
public:
    // Loads two models: one finds where speakers change, the other makes the voice embeddings that
    // are then clustered into speakers.
    explicit SherpaSegmenter(const SttSegmenterSettings &settings)
    {
        const std::string model = utf8(settings.model);
        // Both strings are named locals because the config points into them until creation is
        // done.
        const std::string embedding = utf8(settings.embedding.model);
        SherpaOnnxOfflineSpeakerDiarizationConfig config{};
        config.segmentation.pyannote.model = model.c_str();
        config.segmentation.num_threads = settings.threads;
        config.segmentation.debug = 0;
        config.segmentation.provider = kProvider;
        config.embedding.model = embedding.c_str();
        config.embedding.num_threads = settings.embedding.threads;
        config.embedding.debug = 0;
        config.embedding.provider = kProvider;
        // A positive count fixes the number of speakers, and the library then ignores the
        // threshold on the next line.
        config.clustering.num_clusters = settings.clusters;
        config.clustering.threshold = settings.threshold;
        // Both are in seconds. With the defaults 0.2 and 0.5, a burst of 0.15 s is dropped and a
        // pause of 0.4 s within one speaker's speech is closed.
        config.min_duration_on = settings.minDurationOn;
        config.min_duration_off = settings.minDurationOff;
        // The error names the segmentation model even if the embedding model is the one that
        // failed.
        m_diarization = created(settings.model, [&] { return SherpaOnnxCreateOfflineSpeakerDiarization(&config); });
    }
    ~SherpaSegmenter() override { SherpaOnnxDestroyOfflineSpeakerDiarization(m_diarization); }

    // Works on the whole signal at once, since clustering compares voices across all of it. The
    // times are seconds from the start of `signal`. The library's speaker numbers are not passed
    // on, only start and end.
    std::vector<SttTimedSegment> segment(std::span<const float> signal) override
    {
        const SherpaOnnxOfflineSpeakerDiarizationResult *result =
            SherpaOnnxOfflineSpeakerDiarizationProcess(m_diarization, signal.data(), count(signal));
        if (!result)
            throw Exception(QStringLiteral("speaker segmentation failed"));
        struct Release {
            const SherpaOnnxOfflineSpeakerDiarizationResult *result;
            ~Release() { SherpaOnnxOfflineSpeakerDiarizationDestroyResult(result); }
        } release{result};
        // Asked before sorting because the sorted array carries no length. Zero segments means
        // that no speech was found and gives an empty list, not an error.
        const int32_t n = SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments(result);
        std::vector<SttTimedSegment> segments;
        if (n <= 0)
            return segments;
        // The sorted array is an allocation separate from `result`, so it needs its own destroy
        // call below; `release` does not cover it.
        const SherpaOnnxOfflineSpeakerDiarizationSegment *sorted =
            SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime(result);
        if (!sorted)
            return segments;
        for (int32_t i = 0; i < n; ++i)
            segments.push_back({double(sorted[i].start), double(sorted[i].end)});
        SherpaOnnxOfflineSpeakerDiarizationDestroySegment(sorted);
        return segments;
    }

private:
    const SherpaOnnxOfflineSpeakerDiarization *m_diarization = nullptr;
};

} // namespace

// The engine copies what it needs during construction, so `settings` need not outlive this call.
std::unique_ptr<SpeechDetector> SherpaEngineFactory::detector(const SttDetectorSettings &settings)
{
    return std::make_unique<SherpaDetector>(settings);
}

// The flag must fit the model files: streaming and offline transducers are loaded through
// different create calls.
std::unique_ptr<SpeechRecognizer> SherpaEngineFactory::recognizer(const SttRecognizerSettings &settings)
{
    if (settings.online)
        return std::make_unique<SherpaOnlineRecognizer>(settings);
    return std::make_unique<SherpaOfflineRecognizer>(settings);
}

std::unique_ptr<SpeakerEmbedder> SherpaEngineFactory::embedder(const SttEmbedderSettings &settings)
{
    return std::make_unique<SherpaEmbedder>(settings);
}

std::unique_ptr<SpeakerSegmenter> SherpaEngineFactory::segmenter(const SttSegmenterSettings &settings)
{
    return std::make_unique<SherpaSegmenter>(settings);
}

} // namespace norvash
