/*
 * Checks how speech spans become the stretches of audio handed to the recogniser, first in the
 * free functions and then in the worker. Spans are covered with overlapping windows, the windows'
 * embeddings are split into a teacher side and another side, cells take labels from the windows
 * over them, and runs of like cells become turns that are cut into pieces. The worker tests put
 * fake engines behind WindowRig, mark the audio with constant values that select an embedding, and
 * read the lengths the recogniser received. Spans and lengths are in samples, 16000 to the second.
 */
#include "stt/SttVectors.h"
#include "stt/SttWindowing.h"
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

using Spans = std::vector<SttSpan>;
using Cells = std::vector<std::vector<bool>>;

// Gives a vector of length 1, so its cosine to (1, 0) is the cosine of the angle itself.
std::vector<float> angle(double degrees)
{
    const double r = degrees * 3.14159265358979323846 / 180;
    return {float(std::cos(r)), float(std::sin(r))};
}

void expectNear(const std::vector<float> &actual, const std::vector<float> &expected)
{
    // Guards the indexing below. A failed ASSERT leaves just this helper, and the calling test
    // goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << "at " << i;
}

// ---- windows, splits, fills ----

TEST(SttWindowsOfTest, FullLengthWindowsEndingWithTheSpan)
{
    // Starts go up by 16000, but a window at 32000 would end at 56000, past the span. The last one
    // is moved back to 26000, so it keeps its full length and overlaps its neighbour more.
    EXPECT_EQ(sttWindowsOf(0, 50000, 24000, 16000), (Spans{{0, 24000}, {16000, 40000}, {26000, 50000}}));
    // Here the last step lands exactly on the end, so no extra window is added.
    EXPECT_EQ(sttWindowsOf(0, 48000, 24000, 12000), (Spans{{0, 24000}, {12000, 36000}, {24000, 48000}}));
    EXPECT_EQ(sttWindowsOf(100, 24100, 24000, 16000), (Spans{{100, 24100}}));
    // A span shorter than a window becomes a single short window.
    EXPECT_EQ(sttWindowsOf(100, 2000, 24000, 16000), (Spans{{100, 2000}}));
}

TEST(SttEvenSplitTest, NearlyEqualPieces)
{
    // 10 / 4 rounded up is 3 pieces, with cuts at 10 / 3 = 3 and 20 / 3 = 6. Rounding down puts
    // the remainder in the last piece, which still stays within 4.
    EXPECT_EQ(_evenSplit(0, 10, 4), (Spans{{0, 3}, {3, 6}, {6, 10}}));
    EXPECT_EQ(_evenSplit(0, 8, 4), (Spans{{0, 4}, {4, 8}}));
    EXPECT_EQ(_evenSplit(20, 23, 4), (Spans{{20, 23}}));
    // An empty span comes back as one empty piece, not as an empty list.
    EXPECT_EQ(_evenSplit(5, 5, 4), (Spans{{5, 5}}));
}

TEST(SttFillUnitsTest, UnitsMeetAtTheMiddleOfTheirPause)
{
    struct Case {
        const char *name;
        Spans units;
        qint64 from;
        std::optional<qint64> end;
        qint64 piece;
        Spans expected;
    };
    // Two units meet halfway through their pause: (8000 + 12000) / 2 = 10000. The first reaches
    // back to the start position unless it begins earlier itself, and the last reaches forward to
    // the end unless it stops later itself. Splitting comes after this: in the last case the cut
    // is at 8000, so 0 to 8000 gives two pieces and the 11000 up to 19000 give three.
    const std::vector<Case> cases = {
        {"no units, end after start", {}, 1000, 5000, 20000, {{1000, 5000}}},
        {"no units, no end", {}, 1000, std::nullopt, 20000, {}},
        {"no units, end not after start", {}, 1000, 1000, 20000, {}},
        {"midpoint cut, last to its own end", {{4000, 8000}, {12000, 16000}}, 0, std::nullopt, 20000,
         {{0, 10000}, {10000, 16000}}},
        {"first starts at the unit when earlier", {{4000, 8000}}, 6000, std::nullopt, 20000, {{4000, 8000}}},
        {"last reaches the end", {{4000, 8000}, {12000, 16000}}, 2000, 20000, 20000, {{2000, 10000}, {10000, 20000}}},
        {"end before the last unit's end", {{4000, 8000}}, 4000, 7000, 20000, {{4000, 8000}}},
        {"touching units", {{0, 4000}, {4000, 8000}}, 0, std::nullopt, 20000, {{0, 4000}, {4000, 8000}}},
        {"long stretches are split", {{0, 4000}, {12000, 14000}}, 0, 19000, 5000,
         {{0, 4000}, {4000, 8000}, {8000, 11666}, {11666, 15333}, {15333, 19000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The piece length goes before the optional end here, unlike in the order of the case
        // fields.
        EXPECT_EQ(sttFillUnits(c.units, c.from, c.piece, c.end), c.expected);
    }
}

TEST(SttTurnSpansTest, GroupsCellsIntoTurns)
{
    struct Case {
        const char *name;
        Spans spans;
        Cells cells;
        bool merge;
        std::vector<SttTurnSpan> turns;
        std::vector<std::vector<int>> cellTurns;
    };
    // Cells of 1,000 samples, gap 500, piece 5,000.
    const std::vector<Case> cases = {
        {"label change starts a turn", {{0, 3000}}, {{true, true, false}}, true,
         {{0, 2000, true}, {2000, 3000, false}}, {{0, 0, 1}}},
        {"last cell is clipped to the span end", {{0, 2500}}, {{true, true, true}}, true, {{0, 2500, true}}, {{0, 0, 0}}},
        {"touching spans join whatever the length", {{0, 4000}, {4000, 8000}}, {{true, true, true, true}, {true, true, true, true}},
         true, {{0, 8000, true}}, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"without merging every span starts a turn", {{0, 2000}, {2000, 4000}}, {{true, true}, {true, true}}, false,
         {{0, 2000, true}, {2000, 4000, true}}, {{0, 0}, {1, 1}}},
        {"pause within the gap is bridged", {{0, 2000}, {2500, 4500}}, {{true, true}, {true, true}}, true,
         {{0, 4500, true}}, {{0, 0}, {0, 0}}},
        {"pause beyond the gap splits", {{0, 2000}, {2501, 4501}}, {{true, true}, {true, true}}, true,
         {{0, 2000, true}, {2501, 4501, true}}, {{0, 0}, {1, 1}}},
        {"bridging that passes the piece length splits", {{0, 4500}, {4800, 5800}}, {{true, true, true, true, true}, {true}},
         true, {{0, 4500, true}, {4800, 5800, true}}, {{0, 0, 0, 0, 0}, {1}}},
        {"touching cells join past the piece length", {{0, 3000}, {3400, 6400}}, {{true, true, true}, {true, true, true}},
         true, {{0, 6400, true}}, {{0, 0, 0}, {0, 0, 0}}},
        {"span without cells", {{0, 2000}, {3000, 3000}}, {{false, false}, {}}, true, {{0, 2000, false}}, {{0, 0}, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SttTurnSpans result = _turnSpans(c.spans, c.cells, 1000, 500, 5000, c.merge);
        EXPECT_EQ(result.turns, c.turns);
        EXPECT_EQ(result.cellTurns, c.cellTurns);
    }
}

TEST(SttDecodeUnitsTest, TurnsCutIntoPiecesOfAtMostThePieceLength)
{
    // The label change at 7000 separates the turns first. The first turn then needs 7000 / 3000
    // rounded up = 3 pieces, cut at 2333 and 4666; the second fits as it is.
    EXPECT_EQ(sttDecodeUnits(1000, {{true, true, true, true, true, true, true}, {false, false}}, 500, 3000, true,
                             {{0, 7000}, {7000, 9000}}),
              (Spans{{0, 2333}, {2333, 4666}, {4666, 7000}, {7000, 9000}}));
    // The same touching spans are run without and with merging, to show that the flag alone
    // decides whether the border at 2000 stays.
    EXPECT_EQ(sttDecodeUnits(1000, {{true, true}, {true, true}}, 500, 5000, false, {{0, 2000}, {2000, 4000}}),
              (Spans{{0, 2000}, {2000, 4000}}));
    EXPECT_EQ(sttDecodeUnits(1000, {{true, true}, {true, true}}, 500, 5000, true, {{0, 2000}, {2000, 4000}}),
              (Spans{{0, 4000}}));
}

TEST(SttSplitWindowsTest, SeedsAssignmentAndTeacherSide)
{
    {
        SCOPED_TRACE("the earliest window wins a tie for the second seed");
        // Both windows are at cosine 0 to the teacher, so just their order can tell them apart.
        // They point in opposite directions, hence the similarity of -1.
        const SttWindowSplit split = sttSplitWindows(5, {1, 0}, {{0, 1}, {0, -1}});
        expectNear(split.teacher, {0, -1});
        expectNear(split.other, {0, 1});
        EXPECT_NEAR(split.similarity, -1, 1e-9);
    }
    {
        SCOPED_TRACE("centroid 1 takes a window only when strictly closer");
        // This vector is at 45 degrees to the teacher and to the other window alike, so its place
        // depends purely on the tie rule.
        const std::vector<float> between = _unit({1, 1});
        const SttWindowSplit split = sttSplitWindows(1, {1, 0}, {{0, 1}, between});
        expectNear(split.teacher, between);
        expectNear(split.other, {0, 1});
    }
    {
        SCOPED_TRACE("the centroid nearer the teacher is the teacher side");
        // The windows at 30 and 60 degrees average to 45, which is nearer to the teacher at 0 than
        // 300 is: cosine 0.707 against 0.5.
        const SttWindowSplit split = sttSplitWindows(2, {1, 0}, {angle(30), angle(60), angle(300)});
        expectNear(split.teacher, angle(45));
        expectNear(split.other, angle(300));
        EXPECT_NEAR(split.teacherCos, std::cos(3.14159265358979323846 / 4), 1e-6);
        EXPECT_NEAR(split.otherCos, 0.5, 1e-6);
    }
    {
        SCOPED_TRACE("identical windows: the second centroid stays empty");
        // An empty side must not produce a spurious margin: both cosines come out equal, so the
        // difference of 0 misses the required 0.1.
        const SttWindowSplit split = sttSplitWindows(10, {2, 0}, {{1, 0}, {1, 0}, {1, 0}});
        expectNear(split.teacher, {1, 0});
        EXPECT_NEAR(split.teacherCos - split.otherCos, 0, 1e-9);
        EXPECT_FALSE(sttWindowsSeparated(split, SttSpeakerGroups{0.5, 0.1, 0.9, 0.05}));
    }
}

TEST(SttSplitWindowsTest, SeparationNeedsTeacherMinimumAndMargin)
{
    SttWindowSplit split;
    split.teacherCos = 0.85;
    split.otherCos = 0.2;
    // The first number is the least teacher cosine, the second the least margin. 0.85 meets a
    // minimum of 0.85 exactly, so equality is enough. Then 0.9 fails on the minimum, and 0.66
    // fails on the margin of 0.85 - 0.2 = 0.65.
    EXPECT_TRUE(sttWindowsSeparated(split, {0.85, 0.6, 0, 0}));
    EXPECT_FALSE(sttWindowsSeparated(split, {0.9, 0.1, 0, 0}));
    EXPECT_FALSE(sttWindowsSeparated(split, {0.5, 0.66, 0, 0}));
}

TEST(SttCellLabelsTest, CoveringWindowsAndSmoothing)
{
    // Cells of 1,000 over [0, 5000): centres 500, 1500, 2500, 3500, 4500.
    const Spans windows = {{0, 2000}, {1000, 3000}, {2000, 4000}, {3000, 5000}};
    // A cell is true when the mean score of the windows over its centre is above 0. At 2500 the
    // scores 1 and -1 average to 0, which is not enough.
    EXPECT_EQ(sttCellLabels(1000, {1, 1, -1, -1}, 5000, 0, 1, windows),
              (std::vector<bool>{true, true, false, false, false}));
    // The -3 outweighs its neighbours: both 1500 and 2500 get (1 - 3) / 2 = -1.
    EXPECT_EQ(sttCellLabels(1000, {1, -3, 1, 1}, 5000, 0, 1, windows),
              (std::vector<bool>{true, false, false, true, true}));
    // Width 3 takes a majority of a cell and its neighbours. The first cell has just one
    // neighbour, and its true against that false is no majority, so it turns false.
    EXPECT_EQ(sttCellLabels(1000, {1, -3, 1, 1}, 5000, 0, 3, windows),
              (std::vector<bool>{false, false, false, true, true}));
    // An isolated false between two trues becomes true with width 3.
    const Spans cellWindows = {{0, 1000}, {1000, 2000}, {2000, 3000}, {3000, 4000}};
    EXPECT_EQ(sttCellLabels(1000, {1, -1, 1, -1}, 4000, 0, 1, cellWindows), (std::vector<bool>{true, false, true, false}));
    // Votes are taken on the labels before smoothing. The third cell sees false, true, false and
    // turns false, although the second has become true in the result.
    EXPECT_EQ(sttCellLabels(1000, {1, -1, 1, -1}, 4000, 0, 3, cellWindows), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(sttCellLabels(1000, {1, -1, 1, 1}, 4000, 0, 3, cellWindows), (std::vector<bool>{false, true, true, true}));
    // A centre no window covers is false; so is every cell without windows.
    EXPECT_EQ(sttCellLabels(1000, {1}, 3000, 0, 1, {{0, 1000}}), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(sttCellLabels(1000, {}, 2000, 0, 1, {}), (std::vector<bool>{false, false}));
    // The last cell's centre clamps to the span end, where a window ending
    // there still covers it.
    EXPECT_EQ(sttCellLabels(1000, {1}, 1200, 0, 1, {{200, 1200}}), (std::vector<bool>{true, true}));
}

// ---- window mode in the worker ----

struct WindowRig {
    std::unique_ptr<_Worker> worker = std::make_unique<_Worker>();
    // These pointers do not own their engines; the worker does. A test that puts another engine
    // into the worker must not use the old pointer afterwards.
    ScriptedDetector *vad = nullptr;
    RecordingRecognizer *asr = nullptr;
    MarkerEmbedder *embedder = nullptr;

    // Audio filled with 1.0 gets the teacher's own direction by default, and audio filled with 2.0
    // one at right angles to it.
    explicit WindowRig(std::map<int, std::vector<float>> vectors = {{1, {1, 0}}, {2, {0, 1}}},
                       RecordingRecognizer::Answer answer = {})
    {
        auto detector = std::make_unique<ScriptedDetector>();
        // Taken before the move, which leaves the local pointer empty.
        vad = detector.get();
        worker->_vad = std::move(detector);
        auto recognizer = std::make_unique<RecordingRecognizer>(false, std::move(answer));
        asr = recognizer.get();
        worker->_recognizer = std::move(recognizer);
        auto extractor = std::make_unique<MarkerEmbedder>(std::move(vectors));
        embedder = extractor.get();
        worker->_embedder = std::move(extractor);
        worker->_blockLen = 160000;
        worker->_keep = 160000;
        worker->_chunk = 32000;
        worker->_labelSpeakers = true;
        worker->_teacher = std::vector<float>{1, 0};
        worker->_groups = SttSpeakerGroups{0.5, 0.1, 0.9, 0.05};
        SttSpeakerWindows settings{0.5, 0.25, 0.1, 1, 0, 10, false, true};
        // The sample counts repeat the settings in seconds: 0.5 * 16000 = 8000 for the window,
        // 0.25 * 16000 = 4000 for the step and 0.1 * 16000 = 1600. They are not derived, so a test
        // that alters one of these durations has to alter both places.
        worker->_windows = _WindowParams{settings, 8000, 4000, 1600, 0};
    }
    _Worker &w() { return *worker; }
    void audio(qint64 count, const std::vector<std::pair<SttSpan, float>> &marks)
    {
        // Unmarked audio is 0. Marks are applied in order, so a later one overwrites an earlier
        // one, and their spans must lie within the count because the fill does not check.
        std::vector<float> samples(std::size_t(count), 0.0f);
        for (const auto &[span, value] : marks)
            std::fill(samples.begin() + span.start, samples.begin() + span.end, value);
        worker->_audio.add(samples);
    }
};

TEST(SttWindowModeTest, SeparatedSplitCutsUnitsAtTheLabelChange)
{
    WindowRig rig;
    rig.audio(32000, {{{0, 16000}, 1.0f}, {{16000, 32000}, 2.0f}});
    // Windows of 8000 every 4000 fit seven times into 32000. The label changes at cell 7 of 1600
    // samples each, whose centre is 7 * 1600 + 800 = 12000, so the cut is at its start, 11200, and
    // not at the marker change at 16000.
    rig.w()._processWindows({{0, 32000}});
    EXPECT_EQ(rig.w()._windowSpans, (Spans{{0, 8000}, {4000, 12000}, {8000, 16000}, {12000, 20000}, {16000, 24000},
                                           {20000, 28000}, {24000, 32000}}));
    ASSERT_EQ(rig.w()._spanWindows.size(), 1u);
    EXPECT_EQ(rig.w()._spanWindows[0].windowEnd, 7);
    // Cells whose centre lies from 12,000 on have mean score ≤ 0.
    EXPECT_EQ(rig.asr->lengths, (std::vector<qint64>{11200, 20800}));
    EXPECT_EQ(rig.w()._lastUnitEnd, 32000);
}

TEST(SttWindowModeTest, UnseparatedSplitFollowsPausesAndPieceLengthOnly)
{
    // Both window kinds at cosine 0.8 to the teacher: no margin between them.
    WindowRig rig({{1, {0.8f, 0.6f}}, {2, {0.8f, -0.6f}}});
    // With no separation the touching spans form one turn of 32000. 32000 / 9000 rounded up gives
    // 4 pieces of 8000; the change of marker at 16000 has no say in it.
    rig.w()._chunk = 9000;
    rig.audio(40000, {{{0, 16000}, 1.0f}, {{16000, 32000}, 2.0f}});
    rig.w()._processWindows({{0, 16000}, {16000, 32000}});
    EXPECT_EQ(rig.asr->lengths, (std::vector<qint64>{8000, 8000, 8000, 8000}));
}

TEST(SttWindowModeTest, MergeOffStartsAUnitAtEverySpan)
{
    for (const bool merge : {true, false}) {
        SCOPED_TRACE(merge);
        WindowRig rig;
        rig.w()._windows->settings.mergeDecodeTurns = merge;
        rig.audio(20000, {{{0, 20000}, 1.0f}});
        // Both spans carry the same marker and touch at 8000, so merging is the one thing that can
        // make a difference.
        rig.w()._processWindows({{0, 8000}, {8000, 16000}});
        EXPECT_EQ(rig.asr->lengths, (merge ? std::vector<qint64>{16000} : std::vector<qint64>{8000, 8000}));
    }
}

TEST(SttWindowModeTest, SkipsShortSpansAndWindowsAndNonFiniteEmbeddings)
{
    WindowRig rig({{1, {1, 0}}, {3, {std::numeric_limits<float>::infinity(), 0}}});
    rig.audio(40000, {{{0, 8000}, std::numeric_limits<float>::quiet_NaN()}, {{10000, 18000}, 3.0f}, {{20000, 30000}, 1.0f}});
    // The four spans are, in order, NaN samples, an infinite embedding, 1599 samples where 1600
    // are needed, and an empty span. The third reaches into audio marked 1.0, which would yield a
    // usable embedding if it were not skipped.
    rig.w()._processWindows({{0, 8000}, {10000, 18000}, {19000, 20599}, {20000 + 1, 20000 + 1}});
    // NaN and infinite embeddings are left out, yet both spans are recorded.
    ASSERT_EQ(rig.w()._spanWindows.size(), 2u);
    // An empty index range stands for a span that has no usable window; the record remains so that
    // the span still gets decoded.
    EXPECT_EQ(rig.w()._spanWindows[0].firstWindow, rig.w()._spanWindows[0].windowEnd);
    EXPECT_EQ(rig.w()._spanWindows[1].firstWindow, rig.w()._spanWindows[1].windowEnd);
    EXPECT_TRUE(rig.w()._windowEmbeddings.empty());
    // Without embeddings every cell counts as the teacher's.
    EXPECT_EQ(rig.asr->lengths, (std::vector<qint64>{8000, 8000}));
    // The 1,599-sample span was skipped entirely.
    EXPECT_EQ(rig.embedder->lengths.size(), 2u);

    WindowRig shortOnly;
    shortOnly.audio(4000, {});
    shortOnly.w()._processWindows({{0, 1599}});
    EXPECT_TRUE(shortOnly.w()._spanWindows.empty());
    EXPECT_TRUE(shortOnly.asr->lengths.empty());
}

TEST(SttWindowModeTest, ZeroLengthEmbeddingsAreKeptAndHarmless)
{
    WindowRig rig({{1, {}}}, {});
    rig.audio(20000, {{{0, 20000}, 1.0f}});
    rig.w()._processWindows({{0, 16000}});
    // 16000 samples give windows at 0, 4000 and 8000. Unlike non-finite embeddings, empty ones
    // stay in the list, so later steps have to cope with vectors that have no elements.
    EXPECT_EQ(rig.w()._windowEmbeddings.size(), 3u);
    EXPECT_TRUE(rig.w()._windowEmbeddings[0].empty());
    EXPECT_FALSE(rig.asr->lengths.empty());
}

TEST(SttWindowModeTest, RecogniserNeverGetsMoreThanAChunk)
{
    WindowRig rig;
    rig.w()._chunk = 5000;
    rig.w()._windows->settings.fillGaps = true;
    rig.audio(100000, {{{0, 100000}, 1.0f}});
    rig.w()._processWindows({{3000, 40000}, {52000, 90000}});
    // Set before the last call, since the final unit is stretched to the end of the audio just
    // when finishing. The audio runs on 3000 samples past the last span.
    rig.w()._finishing = true;
    rig.w()._processWindows({{92000, 97000}});
    ASSERT_FALSE(rig.asr->lengths.empty());
    // Filling happens before cutting: the stretches gained from pauses have to respect the limit
    // as well.
    for (const qint64 length : rig.asr->lengths)
        EXPECT_LE(length, 5000);
    qint64 total = 0;
    for (const qint64 length : rig.asr->lengths)
        total += length;
    EXPECT_EQ(total, 100000); // from the store's start to the audio end, gap-free
}

TEST(SttWindowModeTest, FillGapsReachesTheAudioEndAtFinishing)
{
    WindowRig rig;
    // The two utterances lie at 4000 to 8000 and 12000 to 16000. The pause between them is cut at
    // 10000; the first unit starts at 0 and the second runs to 40000, which leaves 30000, still
    // under the chunk of 32000.
    auto detector = std::make_unique<ScriptedDetector>(
        std::vector<ScriptedDetector::Entry>{{1000000, {4000, 4000}}, {1000000, {12000, 4000}}});
    rig.w()._vad = std::move(detector);
    rig.w()._windows->settings.fillGaps = true;
    std::vector<float> samples(40000, 1.0f);
    rig.w().addSamples(samples);
    rig.w().finish();
    EXPECT_EQ(rig.asr->lengths, (std::vector<qint64>{10000, 30000}));
    EXPECT_EQ(rig.w()._lastUnitEnd, 40000);
}

TEST(SttWindowModeTest, TimedTokensAreClampedToTheUnitAndSeparated)
{
    int call = 0;
    // Three answers for three decoded units: more tokens than times, nothing at all, and one token
    // with a time. The counter is captured by reference because it has to advance from call to
    // call.
    WindowRig rig({{1, {1, 0}}}, [&call](std::span<const float>) {
        switch (call++) {
        case 0:
            return SttRecognition{QString(), {QStringLiteral("▁가"), QStringLiteral("나"), QStringLiteral("다")}, {0.0, 0.5}};
        case 1:
            return SttRecognition{};
        default:
            return SttRecognition{QString(), {QStringLiteral("▁라")}, {0.0625}};
        }
    });
    rig.audio(40000, {});
    rig.w()._decodeTimed(4000, 8000);
    rig.w()._decodeTimed(9000, 13000);
    rig.w()._decodeTimed(12000, 16000);
    rig.w()._decodeTimed(20000, 21599); // too short: not decoded
    // The space separates the units that produced text; the empty second unit adds neither a token
    // nor a separator.
    EXPECT_EQ(rig.w()._unitTexts, (QStringList{QStringLiteral("▁가"), QStringLiteral("나"), QStringLiteral("다"),
                                               QStringLiteral(" "), QStringLiteral("▁라")}));
    // Times are unit start + seconds * 16000. In the first unit 4000 + 8000 = 12000 passes the end
    // and is held at 7999, the last sample, and the token without a time gets 7999 too. The
    // separator takes the start of its unit, 12000, and the last token lands at 12000 + 1000 =
    // 13000.
    EXPECT_EQ(rig.w()._unitTimes, (std::vector<qint64>{4000, 7999, 7999, 12000, 13000}));
    EXPECT_EQ(rig.asr->lengths.size(), 3u);
}

TEST(SttWindowModeTest, StopsInsideTheEmbeddingLoop)
{
    WindowRig rig;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    rig.w()._stop = stop;
    // The flag is raised during the first embedding. The span holds 24 windows, so the count of 1
    // below shows that the flag is looked at between windows and not just once per span.
    rig.embedder->onEmbed = [&] { stop->store(true); };
    rig.audio(100000, {{{0, 100000}, 1.0f}});
    EXPECT_THROW(rig.w()._processWindows({{0, 100000}}), SttCancelledException);
    EXPECT_EQ(rig.embedder->lengths.size(), 1u);
}

} // namespace
} // namespace norvash
