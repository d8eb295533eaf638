/*
 * Drives a _Worker over scripted engines and checks each stage by itself: turning PCM into
 * samples, storing them, draining the detector, closing blocks, separating and labelling speakers,
 * decoding, and stopping on request. Some tests feed audio through addSamples and finish, so that
 * detected speech moves through _pending into a block. Others fill _audio and call _drain,
 * _process or _decode directly to reach one stage without the ones before it. Positions are sample
 * counts from the start of the job at 16 kHz, so 16 samples make one millisecond, and they stay
 * valid after old audio has been dropped.
 */
#include "stt/SttVectors.h"
#include "stt/SttWorker.h"

#include "FakeSpeechEngines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace norvash {
namespace {

using test::MarkerEmbedder;
using test::RecordingRecognizer;
using test::ScriptedDetector;
using test::ScriptedSegmenter;
using Script = std::vector<ScriptedDetector::Entry>;

// A person-mode worker over fakes: no padding, no compaction, 10 s blocks,
// 2 s decode pieces.
struct Rig {
    // The worker owns the engines; the two raw pointers below only look into it. They dangle if a
    // test replaces the detector or the recogniser, or lets go of the worker.
    std::unique_ptr<_Worker> worker = std::make_unique<_Worker>();
    ScriptedDetector *vad = nullptr;
    RecordingRecognizer *asr = nullptr;
    std::vector<qint64> progress;

    explicit Rig(std::vector<ScriptedDetector::Entry> script = {}, bool online = false,
                 RecordingRecognizer::Answer answer = {})
    {
        auto detector = std::make_unique<ScriptedDetector>(std::move(script));
        vad = detector.get();
        worker->_vad = std::move(detector);
        auto recognizer = std::make_unique<RecordingRecognizer>(online, std::move(answer));
        asr = recognizer.get();
        worker->_recognizer = std::move(recognizer);
        worker->_blockLen = 160000;
        worker->_keep = 160000;
        worker->_chunk = 32000;
        // The callback holds the address of this Rig, so a Rig has to stay where it was
        // constructed; after a move the callback would write to the old object.
        worker->_onProgress = [this](qint64 ms) { progress.push_back(ms); };
    }
    _Worker &w() { return *worker; }
};

std::vector<float> constant(qint64 count, float value = 0.0f)
{
    return std::vector<float>(std::size_t(count), value);
}

// Audio whose samples carry a marker value per stretch, for the embedder.
std::vector<float> marked(qint64 count, const std::vector<std::pair<SttSpan, float>> &marks)
{
    // Samples outside the marks stay zero. Span ends are exclusive and must lie within count, as
    // std::fill does not check them; where marks overlap, the later one wins.
    std::vector<float> samples(std::size_t(count), 0.0f);
    for (const auto &[span, value] : marks)
        std::fill(samples.begin() + span.start, samples.begin() + span.end, value);
    return samples;
}

// ---- input ----

TEST(SttWorkerInputTest, CarriesAnOddByteIntoTheNextInput)
{
    Rig rig;
    // The length is given explicitly because a literal starting with a zero byte would otherwise
    // be read as empty.
    rig.w().addPcm16(QByteArray("\x00", 1));
    EXPECT_EQ(rig.vad->fed, 0);
    // Together with the byte held back, the input is 00 80 FF 7F. Read low byte first, that is
    // -32,768 and 32,767, which divided by 32,768 give -1 and just under 1. Losing or misplacing
    // the held byte would shift every later sample by half.
    rig.w().addPcm16(QByteArray("\x80\xFF\x7F", 3));
    ASSERT_EQ(rig.w()._audio.length(), 2);
    const auto held = rig.w()._audio.view(0, 2);
    EXPECT_EQ(held[0], -1.0f);
    EXPECT_EQ(held[1], 32767.0f / 32768.0f);
    EXPECT_FALSE(rig.w()._carry.has_value());

    // The first two bytes make the value 1; the third has no partner and waits for the next input.
    rig.w().addPcm16(QByteArray("\x01\x00\x02", 3));
    EXPECT_EQ(rig.w()._audio.length(), 3);
    EXPECT_EQ(rig.w()._audio.view(2, 3)[0], 1.0f / 32768.0f);
    EXPECT_EQ(rig.w()._carry, std::optional<char>('\x02'));
}

// 20,000 samples go in as two full slices and a rest of 4,000, and the rest is passed on at once
// and not held back until a slice is full.
TEST(SttWorkerInputTest, FeedsInSlicesOfAtMost8000Samples)
{
    Rig rig;
    rig.w().addSamples(constant(20000));
    EXPECT_EQ(rig.vad->accepted, (std::vector<qint64>{8000, 8000, 4000}));
    EXPECT_EQ(rig.w()._audio.end(), 20000);
}

// ---- the sample store ----

TEST(SttAudioTest, GrowsByDoublingAndViewsClampToHeldSamples)
{
    // The store starts with room for 1,920,000 samples, two minutes. Filling it exactly and then
    // adding ten more forces the first doubling.
    _Audio audio;
    EXPECT_EQ(audio.capacity(), 1920000);
    std::vector<float> ramp(1920000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i % 1000);
    audio.add(ramp);
    audio.add(constant(10, 7.0f));
    EXPECT_EQ(audio.capacity(), 3840000);
    audio.dropBefore(1000500);
    EXPECT_EQ(audio.base(), 1000500);
    // The request starts at 0 but samples before 1,000,500 are gone, so just the two held ones
    // come back. A caller can therefore get fewer samples than it asked for and must go by the
    // size of the view.
    EXPECT_EQ(audio.view(0, 1000502).size(), 2u);
    EXPECT_EQ(audio.view(1000500, 1000501)[0], 500.0f);
    EXPECT_TRUE(audio.view(1920010, 1930000).empty());
    EXPECT_TRUE(audio.view(5, 2).empty());
    // Reads across the point where the buffer grew: index 1 is sample 1,920,000, the first one
    // added after it was full.
    EXPECT_EQ(audio.view(1919999, 1920001)[1], 7.0f);
    audio.dropBefore(10); // never moves back
    EXPECT_EQ(audio.base(), 1000500);

    // Filling behind a forgotten start reuses the buffer instead of growing.
    _Audio reused;
    // After the drop only 100,000 samples are held, so 500,000 more fit without growing, even
    // though the end position, 2,400,000, lies beyond the capacity. Memory follows what is held
    // and not the length of the job.
    reused.add(constant(1900000));
    reused.dropBefore(1800000);
    reused.add(constant(500000, 2.0f));
    EXPECT_EQ(reused.capacity(), 1920000);
    EXPECT_EQ(reused.length(), 600000);
    EXPECT_EQ(reused.view(2399999, 2400000)[0], 2.0f);
}

// ---- draining ----

TEST(SttWorkerDrainTest, PadsMergesClipsAndDrops)
{
    struct Case {
        const char *name;
        qint64 pad;
        qint64 processed;
        qint64 audioEnd;
        std::vector<SttSpan> pending;
        // Speech is given as start and length, whereas a span is start and end: {1000, 500} means
        // 1,000 to 1,500.
        SttDetectedSpeech speech;
        std::vector<SttSpan> expected;
    };
    // With 100 samples of padding the speech becomes 900 to 1,600. A pending span ending at 900
    // touches it and merges, one ending at 800 does not. Clipping to the processed position keeps
    // padding from handing out audio that an earlier block already used, and what has no length
    // left after clipping is dropped.
    const std::vector<Case> cases = {
        {"overlapping span merges", 100, 0, 5000, {{0, 1050}}, {1000, 500}, {{0, 1600}}},
        {"touching span merges", 100, 0, 5000, {{0, 900}}, {1000, 500}, {{0, 1600}}},
        {"merge keeps the larger end", 100, 0, 5000, {{0, 3000}}, {1000, 500}, {{0, 3000}}},
        {"separate span is appended", 100, 0, 5000, {{0, 800}}, {1000, 500}, {{0, 800}, {900, 1600}}},
        {"padding stops at the processed position", 100, 950, 5000, {}, {1000, 500}, {{950, 1600}}},
        {"span wholly before the processed position is dropped", 100, 2000, 5000, {}, {1000, 500}, {}},
        {"end is clipped to the audio end", 100, 0, 1400, {}, {1000, 500}, {{900, 1400}}},
        {"span beyond the audio end is dropped", 0, 0, 1400, {}, {3000, 500}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.w()._pad = c.pad;
        rig.w()._processed = c.processed;
        rig.w()._audio.add(constant(c.audioEnd));
        rig.w()._pending = c.pending;
        // Queued directly, without feeding audio, so that _drain works on exactly the positions
        // set above.
        rig.vad->queue.push_back(c.speech);
        rig.w()._drain();
        EXPECT_TRUE(rig.vad->empty());
        EXPECT_EQ(rig.w()._pending, c.expected);
    }
}

// ---- blocks ----

TEST(SttWorkerBlockTest, ClosesWhenPendingSpeechSpansTheBlockLength)
{
    // The script releases the speech once 16,001 samples have been fed. The first feed stops one
    // sample short, so nothing is pending; the next sample brings a span longer than the block.
    // Progress is 16,001 / 16, cut to 1,000 ms.
    Rig rig(Script{{16001, {0, 16001}}});
    rig.w()._blockLen = 16000;
    // Larger than the span, so the whole block is decoded as one piece and its length can be
    // compared directly.
    rig.w()._chunk = 20000;
    rig.w().addSamples(constant(16000));
    EXPECT_TRUE(rig.progress.empty());
    rig.w().addSamples(constant(1));
    EXPECT_EQ(rig.progress, (std::vector<qint64>{1000}));
    EXPECT_EQ(rig.asr->lengths, (std::vector<qint64>{16001}));
    EXPECT_TRUE(rig.w()._pending.empty());
    EXPECT_EQ(rig.w()._processed, 16001);
}

TEST(SttWorkerBlockTest, ClosesWhenABlockLengthOfAudioFollowsTheLastSpeech)
{
    // The speech ends at 3,200. At 18,400 samples only 15,200 have followed it, so the block stays
    // open; at 19,200 it is exactly 16,000 and the block closes. Progress reports the end of the
    // speech, 200 ms, and not the end of the audio.
    Rig rig(Script{{4000, {0, 3200}}});
    rig.w()._blockLen = 16000;
    for (int i = 0; i < 23; ++i) // up to 18,400
        rig.w().addSamples(constant(800));
    EXPECT_TRUE(rig.progress.empty());
    EXPECT_EQ(rig.w()._pending, (std::vector<SttSpan>{{0, 3200}}));
    rig.w().addSamples(constant(800)); // 19,200 = 3,200 + 16,000
    EXPECT_EQ(rig.progress, (std::vector<qint64>{200}));
    EXPECT_EQ(rig.asr->lengths, (std::vector<qint64>{3200}));
}

TEST(SttWorkerBlockTest, HeldAudioStaysWithinPendingSpeechAndKeep)
{
    // Speech of 6,000 samples comes every 37,000 and is released 3,000 after its end. The pauses
    // are shorter than a block, so silence between two speeches does not close one, and pending
    // speech has to build up before it is processed.
    std::vector<ScriptedDetector::Entry> script;
    for (qint64 s = 20000; s < 600000; s += 37000)
        script.push_back({s + 9000, {s, 6000}});
    Rig rig(script);
    rig.w()._blockLen = 48000;
    rig.w()._keep = 48000;
    rig.w()._pad = 800;
    for (int i = 0; i < 800; ++i) {
        rig.w().addSamples(constant(800));
        // Looked up again after each feed, since feeding can add spans or empty the list.
        const auto &pending = rig.w()._pending;
        if (pending.empty()) {
            ASSERT_LE(rig.w()._audio.length(), rig.w()._keep) << "after feed " << i;
        } else {
            // Pending speech from its first start on, the audio kept before
            // it, and the feed that released it.
            ASSERT_LE(rig.w()._audio.length(), rig.w()._audio.end() - pending.front().start + rig.w()._keep + 800)
                << "after feed " << i;
        }
    }
    // Makes sure that blocks were closed at all; otherwise the loop below would pass without
    // comparing anything.
    EXPECT_FALSE(rig.progress.empty());
    for (std::size_t i = 1; i < rig.progress.size(); ++i)
        EXPECT_GT(rig.progress[i], rig.progress[i - 1]);
}

TEST(SttWorkerBlockTest, AllSilentInputGivesAnEmptyTranscript)
{
    Rig rig;
    // More than the 160,000 samples the worker keeps, so the last check shows that audio is
    // dropped even when no speech ever closes a block.
    rig.w().addSamples(constant(200000));
    const Json transcript = rig.w().finish();
    EXPECT_EQ(rig.vad->flushes, 1);
    EXPECT_TRUE(rig.asr->lengths.empty());
    // "segments" is an empty array and not a missing key, so a reader of the transcript can loop
    // over it without a special case.
    EXPECT_EQ(transcript, (Json{{"engine", "device-zipformer"}, {"model_version", ""}, {"enrolled", false},
                                {"segments", Json::array()}}));
    EXPECT_LE(rig.w()._audio.length(), rig.w()._keep);
}

TEST(SttWorkerBlockTest, FinishClosesTheLastBlockFromTheFlushedDetector)
{
    // The release point of 1,000,000 is never reached by 20,000 samples, so the speech comes out
    // only when finish() flushes the detector. It runs from 4,000 to 12,000, which is 250 to 750
    // ms.
    Rig rig(Script{{1000000, {4000, 8000}}});
    rig.w().addSamples(constant(20000, 0.5f));
    const Json transcript = rig.w().finish();
    EXPECT_EQ(rig.progress, (std::vector<qint64>{750}));
    EXPECT_EQ(transcript["segments"],
              (Json::array({Json{{"start_ms", 250}, {"end_ms", 750}, {"speaker", "T"}, {"text", "말"}}})));
}

TEST(SttWorkerBlockTest, NaNSamplesAreCarriedToTheEngines)
{
    // NaN must reach the recogniser as it is. It compares unequal to everything, itself included,
    // hence isnan instead of an equality check.
    Rig rig(Script{{1000000, {0, 4000}}});
    rig.w().addSamples(constant(4000, std::numeric_limits<float>::quiet_NaN()));
    rig.w().finish();
    ASSERT_EQ(rig.asr->streams.size(), 1u);
    EXPECT_TRUE(std::isnan(rig.asr->streams[0][0]));
}

// ---- person mode ----

std::vector<qint64> decodedLengths(Rig &rig, const std::vector<SttSpan> &spans, qint64 audio)
{
    // Skips the detector and hands the spans straight to _process. The recogniser's list keeps
    // growing, so each Rig should be used for one call.
    rig.w()._audio.add(constant(audio));
    rig.w()._process(spans);
    return rig.asr->lengths;
}

TEST(SttPersonModeTest, CompactsSpansCloserThanTheGap)
{
    // The pause between the spans is 100 samples. A gap of 101 joins them into one span of 6,400
    // that includes the pause; a gap of 100 does not, since the pause has to be shorter than the
    // gap.
    Rig apart;
    EXPECT_EQ(decodedLengths(apart, {{0, 3200}, {3300, 6400}}, 8000), (std::vector<qint64>{3200, 3100}));
    Rig joined;
    joined.w()._gap = 101;
    EXPECT_EQ(decodedLengths(joined, {{0, 3200}, {3300, 6400}}, 8000), (std::vector<qint64>{6400}));
    Rig exact;
    exact.w()._gap = 100; // a pause of exactly the gap stays apart
    EXPECT_EQ(decodedLengths(exact, {{0, 3200}, {3300, 6400}}, 8000), (std::vector<qint64>{3200, 3100}));
}

TEST(SttPersonModeTest, MapsSegmentsBackAcrossTheInsertedSilence)
{
    Rig rig;
    rig.w()._gap = 1600;
    // The later segment comes first on purpose: the worker has to sort by time, as the lengths
    // checked at the end show.
    auto segmenter = std::make_unique<ScriptedSegmenter>(
        std::vector<SttTimedSegment>{{5600.0 / 16000, 8000.0 / 16000}, {0.0, 4800.0 / 16000}});
    // Taken before the move, because the unique_ptr is empty afterwards.
    auto *seg = segmenter.get();
    rig.w()._segmenter = std::move(segmenter);
    rig.w()._audio.add(marked(30000, {{{10000, 14000}, 1.0f}, {{20000, 26000}, 2.0f}}));
    rig.w()._process({{10000, 14000}, {20000, 26000}});

    // The segmenter hears the spans back to back, each followed by one gap of zeros: 4,000 + 1,600
    // + 6,000 + 1,600. The 6,000 samples between the spans in the original audio are left out.
    ASSERT_EQ(seg->signal.size(), 4000u + 1600 + 6000 + 1600);
    EXPECT_EQ(seg->signal[0], 1.0f);
    EXPECT_EQ(seg->signal[3999], 1.0f);
    EXPECT_EQ(seg->signal[4000], 0.0f);
    EXPECT_EQ(seg->signal[5599], 0.0f);
    EXPECT_EQ(seg->signal[5600], 2.0f);
    EXPECT_EQ(seg->signal[11599], 2.0f);
    EXPECT_EQ(seg->signal[11600], 0.0f);
    // (0, 4800) ends inside the silence after the first span: its end falls
    // on the span's end; (5600, 8000) lies in the second span.
    ASSERT_EQ(rig.w()._segments.size(), 2);
    // Position 0 maps to 10,000, or 625 ms, and the end is held at 14,000, or 875 ms. In the
    // second span, 5,600 maps to 20,000 and 8,000 to 22,400, giving 1,250 and 1,400 ms.
    EXPECT_EQ(rig.w()._segments[0].startMs, 625);
    EXPECT_EQ(rig.w()._segments[0].endMs, 875);
    EXPECT_EQ(rig.w()._segments[1].startMs, 1250);
    EXPECT_EQ(rig.w()._segments[1].endMs, 1400);
    EXPECT_EQ(rig.asr->lengths, (std::vector<qint64>{4000, 2400}));
}

TEST(SttPersonModeTest, AnEmptySegmenterAnswerUsesTheCompactedSpans)
{
    // A segmenter that finds nobody must not lose speech the detector did find, so the spans
    // themselves are decoded.
    Rig rig;
    rig.w()._segmenter = std::make_unique<ScriptedSegmenter>(std::vector<SttTimedSegment>{});
    EXPECT_EQ(decodedLengths(rig, {{10000, 14000}, {20000, 26000}}, 30000), (std::vector<qint64>{4000, 6000}));
}

TEST(SttPersonModeTest, SkipsShortAndMostlyOverlappingSegments)
{
    struct Case {
        const char *name;
        std::vector<SttTimedSegment> segments;
        std::vector<qint64> expected;
    };
    const auto sec = [](qint64 samples) { return double(samples) / 16000; };
    // In the first two cases both segments are 4,000 long. Starting at 2,000 they share 2,000,
    // exactly half, and both are kept; starting at 1,999 they share 2,001 and the later one goes.
    // The shortest segment decoded is 1,600 samples, 0.1 s.
    const std::vector<Case> cases = {
        {"overlap of exactly half is kept", {{sec(0), sec(4000)}, {sec(2000), sec(6000)}}, {4000, 4000}},
        {"overlap above half is dropped", {{sec(0), sec(4000)}, {sec(1999), sec(5999)}}, {4000}},
        {"1,600 samples are decoded, 1,599 skipped", {{sec(0), sec(1600)}, {sec(3000), sec(4599)}}, {1600}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.w()._segmenter = std::make_unique<ScriptedSegmenter>(c.segments);
        EXPECT_EQ(decodedLengths(rig, {{0, 8000}}, 8000), c.expected);
    }
}

TEST(SttPersonModeTest, OverlapIsJudgedAgainstTheLastSegmentOfEarlierBlocks)
{
    Rig rig;
    // Stands for the last segment of a block processed before. The new one shares 2,001 of its
    // 4,000 samples with it and is dropped; a comparison that began anew with each block would let
    // it through and output the same speech twice.
    rig.w()._segs.push_back({0, 4000, QStringLiteral("T"), std::nullopt});
    rig.w()._segmenter = std::make_unique<ScriptedSegmenter>(std::vector<SttTimedSegment>{{1999.0 / 16000, 5999.0 / 16000}});
    EXPECT_TRUE(decodedLengths(rig, {{0, 8000}}, 8000).empty());
    EXPECT_EQ(rig.w()._segs.size(), 1u);
}

TEST(SttPersonModeTest, InterjectionsAreNotOutputButStillCountAsPrevious)
{
    // Counts decodes and not segments. The skipped second segment never reaches the recogniser, so
    // the second answer belongs to the third segment.
    int call = 0;
    Rig rig({}, false, [&call](std::span<const float>) {
        const QString token = call++ == 0 ? QStringLiteral(" 음 . ?") : QStringLiteral("네 좋아요");
        return SttRecognition{token, {token}, {}};
    });
    // The first answer also has spaces, a full stop and a question mark; these are ignored when it
    // is compared with the listed word.
    rig.w()._interjections = {QStringLiteral("음")};
    const auto sec = [](qint64 samples) { return double(samples) / 16000; };
    rig.w()._segmenter = std::make_unique<ScriptedSegmenter>(
        std::vector<SttTimedSegment>{{sec(0), sec(4000)}, {sec(1999), sec(5999)}, {sec(4000), sec(8000)}});
    rig.w()._audio.add(constant(8000));
    rig.w()._process({{0, 8000}});
    // The second segment overlaps the dropped interjection by more than half.
    EXPECT_EQ(rig.asr->lengths, (std::vector<qint64>{4000, 4000}));
    ASSERT_EQ(rig.w()._segments.size(), 1);
    EXPECT_EQ(rig.w()._segments[0], (SttSegment{250, 500, QStringLiteral("T"), QStringLiteral("네 좋아요"), std::nullopt}));
    // _segs keeps the interjection while _segments does not, so an index into one list is not
    // valid for the other. _segmentEmbeddings has one entry per output segment.
    EXPECT_EQ(rig.w()._segs.size(), 2u);
    EXPECT_EQ(rig.w()._segmentEmbeddings.size(), 1u);
}

TEST(SttPersonModeTest, LabelsByThresholdsOrEmbedsForClustering)
{
    // Marker 1: cosine 1 with the teacher; 2: cosine 0.6; 3: cosine -1.
    const std::map<int, std::vector<float>> vectors = {{1, {1, 0}}, {2, {0.6f, 0.8f}}, {3, {-3, 0}}};
    struct Case {
        const char *name;
        bool label;
        bool teacher;
        bool embedder;
        bool groups;
        std::vector<QString> expected;
        bool embedded;
    };
    // With 0.7 and 0.3 as limits, cosine 1 gives "T", 0.6 lies between them and gives "U", and -1
    // gives "P". With groups set, every segment stays "U" for now and its embedding is kept,
    // because the label is decided later from all of them together.
    const std::vector<Case> cases = {
        {"labelling off", false, true, true, true, {"T", "T", "T"}, false},
        {"no teacher vector", true, false, true, true, {"U", "U", "U"}, false},
        {"no embedder", true, true, false, true, {"U", "U", "U"}, false},
        {"thresholds without groups", true, true, true, false, {"T", "U", "P"}, false},
        {"groups: embedded for clustering", true, true, true, true, {"U", "U", "U"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.w()._labelSpeakers = c.label;
        // The teacher vector is not of unit length, so a plain dot product would give 2 and 1.2
        // instead of the cosines 1 and 0.6.
        if (c.teacher)
            rig.w()._teacher = std::vector<float>{2, 0};
        if (c.embedder)
            rig.w()._embedder = std::make_unique<MarkerEmbedder>(vectors);
        if (c.groups)
            rig.w()._groups = SttSpeakerGroups{0.5, 0.1, 0.9, 0.05};
        rig.w()._teacherMin = 0.7;
        rig.w()._otherMax = 0.3;
        // One marker per span. The spans touch but remain three segments, since the Rig does no
        // compaction.
        rig.w()._audio.add(marked(12000, {{{0, 4000}, 1.0f}, {{4000, 8000}, 2.0f}, {{8000, 12000}, 3.0f}}));
        rig.w()._process({{0, 4000}, {4000, 8000}, {8000, 12000}});
        ASSERT_EQ(rig.w()._segments.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rig.w()._segments[i].speaker, c.expected[std::size_t(i)]);
            EXPECT_EQ(rig.w()._segmentEmbeddings[std::size_t(i)].has_value(), c.embedded);
        }
        if (c.embedded) {
            // The embedder returned {-3, 0}; what is stored has unit length, so loud and quiet
            // vectors weigh the same in later comparisons.
            EXPECT_EQ(*rig.w()._segmentEmbeddings[2], (std::vector<float>{-1, 0}));
            EXPECT_EQ(*rig.w()._segs[1].embedding, (std::vector<float>{0.6f, 0.8f}));
        }
    }
}

// ---- decoding ----

TEST(SttDecodeTest, OfflineCutsSpansIntoChunksAndJoinsKeptTexts)
{
    struct Case {
        const char *name;
        SttSpan span;
        std::vector<qint64> lengths;
        QString text;
    };
    // With pieces of 4,000, a span of 9,700 leaves 1,700 at the end, which is decoded, and one of
    // 9,500 leaves 1,500, which is under the 1,600 minimum and skipped. The spaces around the
    // second text are trimmed before the pieces are joined with one space.
    const std::vector<Case> cases = {
        {"last piece kept", {0, 9700}, {4000, 4000, 1700}, QStringLiteral("가 나 다")},
        {"last piece under 1,600 skipped", {0, 9500}, {4000, 4000}, QStringLiteral("가 나")},
        {"short span gives nothing", {0, 1599}, {}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int call = 0;
        Rig rig({}, false, [&call](std::span<const float>) {
            const QStringList texts = {QStringLiteral("가"), QStringLiteral(" 나 "), QStringLiteral("다")};
            const QString t = texts[call++ % 3];
            // The text field is filled with a word that must not appear: offline results are put
            // together from the tokens.
            return SttRecognition{QStringLiteral("ignored"), {t.left(1), t.mid(1)}, {}};
        });
        rig.w()._chunk = 4000;
        rig.w()._audio.add(constant(10000));
        EXPECT_EQ(rig.w()._decode(c.span.start, c.span.end), c.text);
        EXPECT_EQ(rig.asr->lengths, c.lengths);
    }
}

TEST(SttDecodeTest, OfflineTextTurnsWordMarksIntoSpacesAndDropsEmptyPieces)
{
    // Three pieces are decoded and the second comes back empty. It must not leave a double space
    // between the other two. The mark at the start of a piece vanishes, and two marks in a row
    // give one space.
    int call = 0;
    Rig rig({}, false, [&call](std::span<const float>) {
        if (call++ == 1)
            return SttRecognition{};
        return SttRecognition{QString(), {QStringLiteral("▁안녕"), QStringLiteral("하세요"), QStringLiteral("▁▁반가워요")}, {}};
    });
    rig.w()._chunk = 4000;
    rig.w()._audio.add(constant(12000));
    EXPECT_EQ(rig.w()._decode(0, 12000), QStringLiteral("안녕하세요 반가워요 안녕하세요 반가워요"));
}

TEST(SttDecodeTest, OnlineAppendsTheTailPaddingAsZeros)
{
    // Online results are taken from the text field, the tokens being empty here. Spaces and the
    // byte order mark at the end are both removed.
    Rig rig({}, true, [](std::span<const float>) {
        return SttRecognition{QStringLiteral("  안녕 \uFEFF"), {}, {}};
    });
    rig.w()._tailPadding = 800;
    // Far shorter than the span, to show that an online model gets it uncut: one stream of 3,200
    // samples plus 800 of tail. The padding lets the model finish the last word.
    rig.w()._chunk = 1000;
    rig.w()._audio.add(constant(3200, 0.25f));
    EXPECT_EQ(rig.w()._decode(0, 3200), QStringLiteral("안녕"));
    ASSERT_EQ(rig.asr->streams.size(), 1u);
    const auto &stream = rig.asr->streams[0];
    ASSERT_EQ(stream.size(), 4000u);
    EXPECT_EQ(stream[3199], 0.25f);
    EXPECT_TRUE(std::all_of(stream.begin() + 3200, stream.end(), [](float x) { return x == 0.0f; }));
}

// ---- cancellation ----

TEST(SttWorkerStopTest, StopsWithinOneSliceOfALongFeed)
{
    Rig rig;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    rig.w()._stop = stop;
    // 960,000 samples, which the steps of 24,000 divide evenly, so subspan never reaches past the
    // end.
    std::vector<float> hour(16000 * 60, 0.0f);
    // The flag is set once the first 24,000 samples (three slices) are in.
    try {
        for (std::size_t from = 0; from < hour.size(); from += 24000) {
            rig.w().addSamples(std::span<const float>(hour).subspan(from, 24000));
            stop->store(true);
        }
        FAIL() << "not stopped";
    } catch (const SttCancelledException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("stt cancelled"));
    }
    // The second feed throws before its first slice reaches the detector, so only the three slices
    // of the first feed were accepted.
    EXPECT_EQ(rig.vad->accepted.size(), 3u);
}

TEST(SttWorkerStopTest, StopsBetweenDecodes)
{
    Rig rig;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    rig.w()._stop = stop;
    rig.w()._chunk = 4000;
    // Sets the flag while the first of ten pieces is being decoded. That piece still completes,
    // and the flag is seen before the next one starts.
    rig.asr->onDecode = [&] { stop->store(true); };
    rig.w()._audio.add(constant(40000));
    EXPECT_THROW(rig.w()._decode(0, 40000), SttCancelledException);
    EXPECT_EQ(rig.asr->lengths.size(), 1u);
}

} // namespace
} // namespace norvash
