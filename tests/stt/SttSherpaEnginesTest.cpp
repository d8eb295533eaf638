/*
 * Runs the speech engines made by SherpaEngineFactory on real model files and one recorded WAV, so
 * a wrong path, setting or result layout shows up here. The tests get their model folders and
 * audio from SpeechAssets and skip themselves when it gives a skip reason. Small builders fill in
 * the settings, the factory turns them into a detector, recognizer, embedder or segmenter, and the
 * engine then gets the samples. Expected positions are loose ranges tied to that one recording, so
 * another recording needs new numbers. The last test points the settings at an absent file and
 * expects an Exception.
 */
#include "support/TestPaths.h"
#include "stt/sherpa/SherpaEngineFactory.h"

#include "core/Errors.h"

#include "SpeechAssets.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

namespace norvash {
namespace {

using test::SpeechAssets;

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in a
// test body; inside a helper function it would end the helper alone and the test would go on.
#define SKIP_WITHOUT_ASSETS()                                                                   \
    if (!SpeechAssets::get().skipReason.isEmpty())                                             \
        GTEST_SKIP() << SpeechAssets::get().skipReason.toStdString()

QString in(const QString &folder, const char *name)
{
    return QDir(folder).filePath(QString::fromUtf8(name));
}

SttDetectorSettings detectorSettings(const QString &model)
{
    SttDetectorSettings settings;
    settings.model = model;
    settings.threshold = 0.5f;
    settings.minSilenceSec = 0.5f;
    settings.minSpeechSec = 0.25f;
    settings.maxSpeechSec = 20;
    return settings;
}

// The four file names are the same for offline and online models, so the folder and the flag must
// be chosen together: the flag alone does not pick other files.
SttRecognizerSettings recognizerSettings(const QString &folder, bool online)
{
    SttRecognizerSettings settings;
    settings.online = online;
    settings.encoder = in(folder, "encoder.onnx");
    settings.decoder = in(folder, "decoder.onnx");
    settings.joiner = in(folder, "joiner.onnx");
    settings.tokens = in(folder, "tokens.txt");
    settings.decoding = QStringLiteral("greedy_search");
    return settings;
}

// Feeds the samples in blocks of 8000, the last one shorter: 20000 samples go in as 8000, 8000 and
// 4000. Finished stretches are taken from the detector's queue after each block and collected in
// order.
std::vector<SttDetectedSpeech> detect(SpeechDetector &vad, const std::vector<float> &samples)
{
    std::vector<SttDetectedSpeech> found;
    for (std::size_t from = 0; from < samples.size(); from += 8000) {
        vad.accept(std::span<const float>(samples).subspan(from, std::min<std::size_t>(8000, samples.size() - from)));
        for (; !vad.empty(); vad.pop())
            found.push_back(vad.front());
    }
    // Speech that runs up to the end of the samples has had no closing silence, so the flush has
    // to come before the second round of taking results, or that last stretch would be missed.
    vad.flush();
    for (; !vad.empty(); vad.pop())
        found.push_back(vad.front());
    return found;
}

TEST(SttSherpaEnginesTest, SileroModelsFindBothSentences)
{
    SKIP_WITHOUT_ASSETS();
    const auto samples = test::wavSamples(SpeechAssets::get().speechWav);
    SherpaEngineFactory engines;
    // Both model generations must meet the same expectations, and the trace names the one that
    // failed.
    for (const char *model : {"silero_vad_v5.onnx", "silero_vad_legacy.onnx"}) {
        SCOPED_TRACE(model);
        auto vad = engines.detector(detectorSettings(norvash::test::vadModelDir() + QStringLiteral("/") + QString::fromUtf8(model)));
        const auto found = detect(*vad, samples);
        // This has to be an ASSERT, because the lines below index the first two entries.
        ASSERT_EQ(found.size(), 2u);
        EXPECT_LT(found[0].start, 16000);
        EXPECT_GT(found[1].start, 80000);
        EXPECT_LT(found[1].start, 110000);
        // Start and count are in samples, so their sum is the end of the stretch and may at most
        // equal the length of the recording.
        EXPECT_LE(found[1].start + found[1].count, qint64(samples.size()));
    }
}

TEST(SttSherpaEnginesTest, RecognisersAnswerTimedTokens)
{
    SKIP_WITHOUT_ASSETS();
    const auto samples = test::wavSamples(SpeechAssets::get().speechWav);
    SherpaEngineFactory engines;
    {
        SCOPED_TRACE("offline");
        auto recognizer = engines.recognizer(recognizerSettings(SpeechAssets::get().offlineDir, false));
        EXPECT_FALSE(recognizer->online());
        // Taking the first 32000 samples requires a recording at least that long; a span does not
        // check this itself. The same holds for the other cuts of 32000 in these tests.
        const SttRecognition result = recognizer->decode(std::span<const float>(samples).first(32000));
        EXPECT_EQ(result.tokens, QStringList{QStringLiteral("가")});
        // The size is asserted first because the next line reads entry 0; tokens and timestamps
        // are expected to match one to one.
        ASSERT_EQ(result.timestamps.size(), 1u);
        EXPECT_GE(result.timestamps[0], 0.0);
        EXPECT_EQ(result.text, QStringLiteral("가"));
    }
    {
        SCOPED_TRACE("online");
        auto recognizer = engines.recognizer(recognizerSettings(SpeechAssets::get().onlineDir, true));
        EXPECT_TRUE(recognizer->online());
        std::vector<float> padded(samples.begin(), samples.begin() + 32000);
        // Appends 8000 zeros, giving 40000 samples. A streaming model needs some audio after a
        // word before it can put the word out, so silence is added behind the cut.
        padded.resize(padded.size() + 8000, 0.0f);
        const SttRecognition result = recognizer->decode(padded);
        EXPECT_EQ(result.tokens, QStringList{QStringLiteral("가")});
        EXPECT_EQ(result.timestamps.size(), 1u);
    }
}

TEST(SttSherpaEnginesTest, EmbedderAndSegmenterAnswer)
{
    SKIP_WITHOUT_ASSETS();
    const auto samples = test::wavSamples(SpeechAssets::get().speechWav);
    SherpaEngineFactory engines;
    const SttEmbedderSettings embedding{in(SpeechAssets::get().offlineDir, "campplus.onnx"), 1};
    auto embedder = engines.embedder(embedding);
    EXPECT_EQ(embedder->dimension(), 192);
    const std::vector<float> vector = embedder->embed(std::span<const float>(samples).first(32000));
    ASSERT_EQ(vector.size(), 192u);
    // NaN or infinity in one component would spoil each cosine computed from the vector, and an
    // all-zero vector has no direction to compare, so both are ruled out.
    EXPECT_TRUE(std::all_of(vector.begin(), vector.end(), [](float x) { return std::isfinite(x); }));
    EXPECT_TRUE(std::any_of(vector.begin(), vector.end(), [](float x) { return x != 0; }));

    SttSegmenterSettings segmentation;
    segmentation.model = in(SpeechAssets::get().offlineDir, "seg.int8.onnx");
    segmentation.embedding = embedding;
    segmentation.clusters = 2;
    auto segmenter = engines.segmenter(segmentation);
    const std::vector<SttTimedSegment> segments = segmenter->segment(samples);
    ASSERT_FALSE(segments.empty());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_LT(segments[i].start, segments[i].end);
        // Compares neighbouring starts and not end with start, so segments may overlap or begin
        // together but must be sorted by start.
        if (i > 0) {
            EXPECT_LE(segments[i - 1].start, segments[i].start);
        }
    }
}

TEST(SttSherpaEnginesTest, MissingOrUnreadableModelsFailWithTheirName)
{
    SKIP_WITHOUT_ASSETS();
    SherpaEngineFactory engines;
    const QString missing = in(SpeechAssets::get().offlineDir, "nowhere.onnx");
    // Written as try and catch because the message itself is checked; EXPECT_THROW would test the
    // type alone.
    try {
        engines.detector(detectorSettings(missing));
        FAIL() << "created";
    } catch (const Exception &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("nowhere.onnx"))) << error.message().toStdString();
    }
    EXPECT_THROW(engines.embedder(SttEmbedderSettings{missing, 1}), Exception);
    SttRecognizerSettings broken = recognizerSettings(SpeechAssets::get().offlineDir, false);
    // The encoder, decoder and token paths stay as built, so the joiner is the one path that names
    // an absent file.
    broken.joiner = missing;
    EXPECT_THROW(engines.recognizer(broken), Exception);
}

} // namespace
} // namespace norvash
