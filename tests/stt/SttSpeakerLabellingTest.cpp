/*
 * Checks how speech is attributed to the teacher (T), another person (P) or nobody certain (U),
 * from the vector maths up to the finished transcript. The first tests call the free functions
 * with tables of small two-dimensional embeddings whose cosines can be worked out by hand. The
 * later ones put fake engines and prepared state straight into a _Worker, then call its labelling
 * steps or pass samples through addSamples and finish. Worker positions are in samples at 16 per
 * millisecond, while segments are in milliseconds. The worker's parallel lists must be filled in
 * step, which the helpers here take care of.
 */
#include "stt/SttSpeakerLabelling.h"
#include "stt/SttVectors.h"
#include "stt/SttWorker.h"

#include "FakeSpeechEngines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace norvash {
namespace {

using Vec = std::vector<float>;

// Gives a unit vector at this angle, so the cosine between two of them is the cosine of the angle
// between: at(0) and at(20) give 0.940, at(30) and at(-50) give 0.174.
Vec at(double degrees)
{
    const double r = degrees * 3.14159265358979323846 / 180;
    return {float(std::cos(r)), float(std::sin(r))};
}

// ---- vector maths ----

TEST(SttVectorsTest, DotCosAndUnit)
{
    struct Case {
        const char *name;
        Vec a;
        Vec b;
        double dot;
        double cos;
    };
    // The last two rows fail if the sum is kept in float. There 1e8 + 1 rounds back to 1e8 and the
    // first sum ends at 0 instead of 1; 16777216 is 2^24, where adding 1 is lost, so the second
    // would stay at 16777216 instead of 16777218. The first two rows fix that a zero vector or
    // unequal lengths give 0 and not NaN or a read past the end.
    const std::vector<Case> cases = {
        {"zero vector", {0, 0}, {1, 0}, 0, 0},
        {"different lengths", {1, 0}, {1, 0, 0}, 0, 0},
        {"opposite", {2, 0}, {-3, 0}, -6, -1},
        {"sum exact only in double", {1e8f, 1, -1e8f}, {1, 1, 1}, 1, 1 / std::sqrt(2e16 + 1) / std::sqrt(3.0)},
        {"small products kept", {16777216, 1, 1}, {1, 1, 1}, 16777218, 16777218 / std::sqrt(281474976710658.0 * 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The dot product must be exact, while the cosine goes through square roots and divisions
        // and gets a tiny tolerance.
        EXPECT_EQ(_dot(c.a, c.b), c.dot);
        EXPECT_NEAR(_cos(c.a, c.b), c.cos, 1e-15);
    }
    // A zero vector has no length to divide by and comes back unchanged; an empty one stays empty.
    EXPECT_EQ(_unit({0, 0, 0}), (Vec{0, 0, 0}));
    EXPECT_EQ(_unit({3, 4}), (Vec{0.6f, 0.8f}));
    EXPECT_TRUE(_unit({}).empty());
}

// ---- person labelling ----

TEST(SttLabelByPersonTest, Table)
{
    // The rows below show the order of the four values: the least cosine to the teacher (0.7), the
    // lead the teacher's group needs over the other (0.2), the centroid similarity from which two
    // groups count as one person (0.9), and the lead a single segment needs between the groups
    // (0.05). They are positional, so swapping two would still compile.
    const SttSpeakerGroups standard{0.7, 0.2, 0.9, 0.05};
    const Vec teacher = {1, 0};
    struct Case {
        const char *name;
        int persons;
        SttSpeakerGroups groups;
        std::vector<double> durations;
        std::vector<Vec> embeddings;
        Vec teacher;
        std::vector<QString> labels;
        Json check;
    };
    // Expected values are written as the check reports them, seconds with one decimal and cosines
    // with three, because the comparison below is exact.
    const auto group = [](double sec, double teacherCos, double bestCos, const char *speaker) {
        return Json{{"sec", sec}, {"teacher_cos", teacherCos}, {"best_cos", bestCos}, {"speaker", speaker}};
    };
    // Centroids are weighted by duration. With 2.0 s at 0 degrees and 0.5 s at 90 degrees the sum
    // is (2, 0.5), whose cosine to the teacher is 2 / sqrt(4.25) = 0.970. The segment at 90
    // degrees then has 0.243 to that centroid and 0 to the opposite one: a lead of 0.243 gives T
    // with a segment margin of 0.05 but U with 0.3. In the rounding row the teacher vector has
    // length 16, so the cosine is 0.0625 and becomes 0.063, as 2.25 becomes 2.3; rounding half to
    // even would give 0.062 and 2.2.
    const std::vector<Case> cases = {
        {"no embedding", 2, standard, {}, {}, teacher, {}, Json{{"groups", Json::array()}}},
        {"one embedding reaching the teacher minimum", 2, standard, {2.0}, {at(0)}, teacher, {"T"},
         Json{{"groups", {group(2.0, 1.0, 1.0, "T")}}}},
        {"one embedding below the teacher minimum", 2, standard, {2.0}, {{0.6f, 0.8f}}, teacher, {"U"},
         Json{{"groups", {group(2.0, 0.6, 1.0, "U")}}}},
        // Only the first lasts a second, so all three are seed candidates and
        // the opposite voice seeds the second cluster.
        {"all segments are seed candidates", 2, standard, {2.0, 0.5, 0.5}, {at(0), at(90), at(180)}, teacher,
         {"T", "T", "P"}, Json{{"groups", {group(2.5, 0.970, 1.0, "T"), group(0.5, -1.0, -0.970, "P")}}}},
        {"same person by centroid similarity", 2, {0.7, 0.05, 0.9, 0.05}, {2.0, 2.0}, {at(0), at(20)}, teacher,
         {"T", "T"}, Json{{"groups", {group(2.0, 1.0, 1.0, "T"), group(2.0, 0.940, 0.940, "T")}}}},
        {"other within the margin of the teacher", 2, {0.7, 0.3, 0.9, 0.05}, {2.0, 2.0}, {at(30), at(-50)}, teacher,
         {"U", "U"}, Json{{"groups", {group(2.0, 0.866, 1.0, "U"), group(2.0, 0.643, 0.174, "U")}}}},
        {"segment margin not reached", 2, {0.7, 0.2, 0.9, 0.3}, {2.0, 2.0, 0.5}, {at(0), at(180), at(90)}, teacher,
         {"T", "P", "U"}, Json{{"groups", {group(2.5, 0.970, 1.0, "T"), group(2.0, -1.0, -0.970, "P")}}}},
        {"identical seeds leave the second centroid empty", 2, standard, {2.0, 0.5}, {at(0), at(0)}, teacher,
         {"T", "T"}, Json{{"groups", {group(2.5, 1.0, 1.0, "T")}}}},
        {"rounding half away from zero", 1, standard, {2.25}, {{1, 0, 0, 0, 0}}, {1, 15, 5, 2, 1}, {"U"},
         Json{{"groups", {group(2.3, 0.063, 1.0, "U")}}}},
        {"no speech time at all", 2, standard, {0.0, 0.0}, {at(0), at(90)}, teacher, {"U", "U"},
         Json{{"groups", Json::array()}}},
        {"more persons than embeddings", 5, standard, {2.0, 2.0}, {at(0), at(180)}, teacher, {"T", "P"},
         Json{{"groups", {group(2.0, 1.0, 1.0, "T"), group(2.0, -1.0, -1.0, "P")}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The teacher vector is passed before the embeddings, the other way round than the fields
        // of Case.
        const SttPersonLabels result = sttLabelByPerson(c.persons, c.groups, c.durations, c.teacher, c.embeddings);
        EXPECT_EQ(result.labels, c.labels);
        ASSERT_TRUE(result.check["groups"].is_array());
        // The sizes must agree before the loop, which indexes both lists by the expected count.
        ASSERT_EQ(result.check["groups"].size(), c.check["groups"].size()) << result.check.dump();
        for (std::size_t g = 0; g < c.check["groups"].size(); ++g) {
            const Json &actual = result.check["groups"][g];
            const Json &expected = c.check["groups"][g];
            EXPECT_EQ(actual, expected) << actual.dump() << " vs " << expected.dump();
            // JSON equality treats 2 and 2.0 as the same number, so the type is checked
            // separately: a whole value must still be written as a floating-point number.
            EXPECT_TRUE(actual["sec"].is_number_float());
            EXPECT_TRUE(actual["teacher_cos"].is_number_float());
        }
    }
}

TEST(SttLabelByPersonTest, SurvivesBadEmbeddings)
{
    const SttSpeakerGroups groups{0.7, 0.2, 0.9, 0.05};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    {
        SCOPED_TRACE("NaN and infinity");
        // The labels themselves are left open here. What must hold is that NaN and infinity
        // neither stop the clustering nor change the number of labels, one per embedding.
        const auto result = sttLabelByPerson(3, groups, {2, 2, 2}, {1, 0}, {{nan, 0}, {inf, 0}, {1, 0}});
        EXPECT_EQ(result.labels.size(), 3u);
    }
    {
        SCOPED_TRACE("mixed lengths");
        // Lengths 3, 2 and 0 in one call: the dot product gives 0 for unequal lengths, so such a
        // pair counts as unrelated. Usable input still has to yield at least one group.
        const auto result = sttLabelByPerson(2, groups, {2, 2, 2}, {1, 0}, {{1, 0, 0}, {1, 0}, {}});
        EXPECT_EQ(result.labels.size(), 3u);
        EXPECT_FALSE(result.check["groups"].empty());
    }
}

// ---- turns from cells ----

TEST(SttTurnsByCellsTest, Table)
{
    struct Case {
        const char *name;
        std::vector<SttSpan> spans;
        std::vector<std::vector<bool>> cells;
        bool fillGaps;
        qint64 chunk;
        QStringList texts;
        std::vector<qint64> times;
        std::vector<SttTurn> expected;
    };
    // Cells are 1000 long and the permitted gap is 500, both passed in the call below. A token
    // falls into the cell that holds its time, but one that does not begin a word follows the
    // token before it: in the first row the second token, at 2500, lies in a false cell and still
    // joins the true turn. With fill gaps the space from 2000 to 4000 splits at 3000, so 2999 goes
    // to the earlier unit and 3000 to the later. Units at 1000 and 1500 join, a start at 1501 is
    // too far; the joined length of 2500 is refused when the chunk is 2000.
    const std::vector<Case> cases = {
        {"a word stays in the turn of its first token", {{0, 4000}}, {{true, true, false, false}}, false, 10000,
         {"▁가", "나", "▁다"}, {1500, 2500, 3500}, {{0, 2000, true, "가나"}, {2000, 4000, false, "다"}}},
        {"a previous token ending in a space begins a word", {{0, 4000}}, {{true, true, false, false}}, false, 10000,
         {"▁가▁", "나"}, {1500, 2500}, {{0, 2000, true, "가"}, {2000, 4000, false, "나"}}},
        {"a token in a unit without cells is skipped and not remembered", {{0, 2000}, {3000, 3000}},
         {{true, false}, {}}, false, 10000, {"▁가", "x", "나"}, {500, 3000, 1500}, {{0, 1000, true, "가나"}}},
        {"fill gaps: before the midpoint stays with the earlier unit", {{0, 2000}, {4000, 6000}},
         {{true, true}, {false, false}}, true, 10000, {"▁가"}, {2999}, {{0, 2000, true, "가"}}},
        {"fill gaps: from the midpoint on goes to the later unit", {{0, 2000}, {4000, 6000}},
         {{true, true}, {false, false}}, true, 10000, {"▁가"}, {3000}, {{4000, 6000, false, "가"}}},
        {"without fill gaps the earlier unit keeps it", {{0, 2000}, {4000, 6000}}, {{true, true}, {false, false}}, false,
         10000, {"▁가"}, {3000}, {{0, 2000, true, "가"}}},
        {"units further apart than the gap are separate turns", {{0, 1000}, {1501, 2501}}, {{true}, {true}}, false, 10000,
         {"▁가", "▁나"}, {500, 2000}, {{0, 1000, true, "가"}, {1501, 2501, true, "나"}}},
        {"closer units join", {{0, 1000}, {1500, 2500}}, {{true}, {true}}, false, 10000, {"▁가", "▁나"}, {500, 2000},
         {{0, 2500, true, "가 나"}}},
        {"joining stops at the chunk length", {{0, 1000}, {1500, 2500}}, {{true}, {true}}, false, 2000,
         {"▁가", "▁나"}, {500, 2000}, {{0, 1000, true, "가"}, {1500, 2500, true, "나"}}},
        {"word marks and white space collapse; empty turns drop", {{0, 2000}, {3000, 4000}}, {{true, true}, {false}},
         false, 10000, {"▁▁안녕", "  ", "하세요\t", "▁", " ", "▁"}, {100, 200, 300, 400, 3100, 3200},
         {{0, 2000, true, "안녕 하세요"}}},
        {"times before the first unit go to its first cell", {{1000, 3000}}, {{false, true}}, false, 10000, {"▁가"},
         {0}, {{1000, 2000, false, "가"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first argument is the cell length and the fourth the largest gap that still joins;
        // both share the unit of the spans and times.
        EXPECT_EQ(sttTurnsByCells(1000, c.cells, c.fillGaps, 500, c.texts, c.times, c.chunk, c.spans), c.expected);
    }
}

// ---- the worker's labelling ----

struct LabelRig {
    // Owns the worker for the length of one test. Its members are set directly, so no model files
    // or start-up are needed.
    std::unique_ptr<_Worker> worker = std::make_unique<_Worker>();

    LabelRig()
    {
        worker->_vad = std::make_unique<test::ScriptedDetector>();
        worker->_recognizer = std::make_unique<test::RecordingRecognizer>();
        worker->_embedder = std::make_unique<test::MarkerEmbedder>(std::map<int, Vec>{});
        worker->_labelSpeakers = true;
        // Points along at(0), so a segment's cosine to the teacher is simply its first component
        // when the embedding has unit length.
        worker->_teacher = Vec{1, 0};
        worker->_groups = SttSpeakerGroups{0.5, 0.1, 0.9, 0.05};
        worker->_people = 2;
        worker->_chunk = 32000;
        // In samples, like the chunk length above: 500 samples are a little over 31 ms.
        worker->_gap = 500;
    }
    _Worker &w() { return *worker; }
    // Adds to both lists at once, because the labelling pairs a segment with its embedding by
    // index. Without an embedding an empty optional still takes the place, or later segments would
    // get the wrong voice. The voice is preset to A so that a test can see whether relabelling
    // cleared it.
    void segment(qint64 startMs, qint64 endMs, const char *speaker, const char *text, std::optional<Vec> embedding)
    {
        worker->_segments.append(SttSegment{startMs, endMs, QString::fromUtf8(speaker), QString::fromUtf8(text),
                                            QStringLiteral("A")});
        worker->_segmentEmbeddings.push_back(std::move(embedding));
    }
};

TEST(SttWorkerLabelByPersonTest, RelabelsEmbeddedSegmentsOnly)
{
    LabelRig rig;
    rig.segment(0, 2000, "U", "안녕하세요", at(0));
    rig.segment(2000, 2500, "P", "네", std::nullopt);
    rig.segment(2500, 4500, "U", "반가워요", at(180));
    // The embeddings at 0 and 180 degrees have cosines 1 and -1 to the teacher and become T and P.
    // The middle segment has no embedding, so it keeps both its speaker and its voice, while the
    // relabelled ones lose the voice.
    const std::optional<Json> check = rig.w()._labelByPerson();
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ((*check)["groups"].size(), 2u);
    const auto &segments = rig.w()._segments;
    EXPECT_EQ(segments[0], (SttSegment{0, 2000, "T", "안녕하세요", std::nullopt}));
    EXPECT_EQ(segments[1], (SttSegment{2000, 2500, "P", "네", QStringLiteral("A")}));
    EXPECT_EQ(segments[2], (SttSegment{2500, 4500, "P", "반가워요", std::nullopt}));
}

TEST(SttWorkerLabelByPersonTest, AppliesOnlyWithEverythingItNeeds)
{
    // Takes away one requirement per round: the switch, the teacher vector, the embedder, then the
    // group settings. Each round builds a new rig, so exactly one thing is absent.
    for (int missing = 0; missing < 4; ++missing) {
        SCOPED_TRACE(missing);
        LabelRig rig;
        rig.segment(0, 2000, "U", "안녕하세요", at(0));
        if (missing == 0)
            rig.w()._labelSpeakers = false;
        if (missing == 1)
            rig.w()._teacher.reset();
        if (missing == 2)
            rig.w()._embedder.reset();
        if (missing == 3)
            rig.w()._groups.reset();
        // No result must also mean no side effect: speaker and voice stay as they were.
        EXPECT_FALSE(rig.w()._labelByPerson().has_value());
        EXPECT_EQ(rig.w()._segments[0].speaker, QStringLiteral("U"));
        EXPECT_EQ(rig.w()._segments[0].voice, QStringLiteral("A"));
    }
}

// Puts the worker in the state it would have after cutting and embedding windows, so that
// labelling can be tested without audio. A range is half open and indexes the window lists: {0, 2}
// means windows 0 and 1. There must be one range per span and one time per text.
void windowState(_Worker &w, const std::vector<SttSpan> &spans, const std::vector<std::pair<SttSpan, Vec>> &windows,
                 const std::vector<std::pair<qsizetype, qsizetype>> &ranges, const QStringList &texts,
                 const std::vector<qint64> &times)
{
    SttSpeakerWindows settings{0.25, 0.25, 0.0625, 1, 0, 10, false, true};
    // The sample counts repeat the settings at 16000 samples per second: 0.25 s is 4000 and 0.0625
    // s is 1000. Change both together, as nothing here derives one from the other.
    w._windows = _WindowParams{settings, 4000, 4000, 1000, 0};
    for (const auto &[span, embedding] : windows) {
        w._windowSpans.push_back(span);
        w._windowEmbeddings.push_back(embedding);
    }
    for (std::size_t i = 0; i < spans.size(); ++i)
        w._spanWindows.push_back({spans[i].start, spans[i].end, ranges[i].first, ranges[i].second});
    w._unitTexts = texts;
    w._unitTimes = times;
}

TEST(SttWorkerLabelByWindowsTest, SeparatedGivesTeacherAndOtherTurns)
{
    LabelRig rig;
    // The two windows are at right angles, so they separate clearly, and the border falls at
    // sample 4000, or 250 ms. The second token at 5000 lies past it but carries no word mark, so
    // it stays with the first turn.
    windowState(rig.w(), {{0, 8000}}, {{{0, 4000}, {1, 0}}, {{4000, 8000}, {0, 1}}}, {{0, 2}},
                {"▁안녕", "하세요", "▁네"}, {1000, 5000, 6000});
    const std::optional<Json> check = rig.w()._labelByWindows();
    ASSERT_TRUE(check.has_value());
    // Each window lasts 4000 samples, which is 0.25 s and is reported as 0.3.
    EXPECT_EQ(*check, (Json{{"groups",
                             {Json{{"sec", 0.3}, {"teacher_cos", 1.0}, {"best_cos", 1.0}, {"speaker", "T"}},
                              Json{{"sec", 0.3}, {"teacher_cos", 0.0}, {"best_cos", 0.0}, {"speaker", "P"}}}},
                            {"windows", 2}}));
    EXPECT_EQ(rig.w()._segments, (QList<SttSegment>{{0, 250, "T", "안녕하세요", std::nullopt},
                                                    {250, 500, "P", "네", std::nullopt}}));
}

TEST(SttWorkerLabelByWindowsTest, UnseparatedGivesUncertainTurnsJoinedAcrossShortGaps)
{
    LabelRig rig;
    rig.w()._interjections = {QStringLiteral("음")};
    // All windows share one embedding, so there are no two voices to tell apart and the turns come
    // out as U. The gap of 400 samples after 8000 - 3600 = 4400 joins the first two units, while
    // the gaps of 1000 exceed the limit of 500 and keep the others separate.
    windowState(rig.w(), {{0, 4000}, {4400, 8000}, {9000, 12000}, {13000, 15000}},
                {{{0, 4000}, {1, 0}}, {{4400, 8000}, {1, 0}}, {{9000, 12000}, {1, 0}}, {{13000, 15000}, {1, 0}}},
                {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, {"▁하나", "▁둘", "▁셋", " ", "▁음", "?"},
                {100, 5000, 10000, 13000, 13500, 14000});
    const std::optional<Json> check = rig.w()._labelByWindows();
    ASSERT_TRUE(check.has_value());
    // One group took everything: 4000 + 3600 + 3000 + 2000 = 12600 samples are 0.7875 s, reported
    // as 0.8. The empty group is still listed, with 0.0.
    EXPECT_EQ(*check, (Json{{"groups",
                             {Json{{"sec", 0.0}, {"teacher_cos", 1.0}, {"best_cos", 1.0}, {"speaker", "U"}},
                              Json{{"sec", 0.8}, {"teacher_cos", 1.0}, {"best_cos", 1.0}, {"speaker", "U"}}}},
                            {"windows", 4}}));
    // The interjection turn "음?" is dropped.
    EXPECT_EQ(rig.w()._segments, (QList<SttSegment>{{0, 500, "U", "하나 둘", std::nullopt},
                                                    {562, 750, "U", "셋", std::nullopt}}));
}

TEST(SttWorkerLabelByWindowsTest, ShortWindowsLeaveNoSegmentsAndNoCheck)
{
    LabelRig rig;
    auto detector = std::make_unique<test::ScriptedDetector>(
        std::vector<test::ScriptedDetector::Entry>{{1000000, {0, 8000}}});
    rig.w()._vad = std::move(detector);
    // Block and keep lengths are larger than the 10000 samples fed in, so the whole input fits in
    // one block.
    rig.w()._blockLen = 160000;
    rig.w()._keep = 160000;
    SttSpeakerWindows settings{0.0625, 0.0625, 0.03125, 1, 0, 10, false, true};
    rig.w()._windows = _WindowParams{settings, 1000, 1000, 500, 0};
    rig.w().addSamples(std::vector<float>(10000, 0.5f));
    const Json transcript = rig.w().finish();
    // The speech unit was recorded although no window embedding came out of it. Labelling then has
    // nothing to work on, and the transcript has neither segments nor a speaker_check key;
    // enrolled is still true.
    EXPECT_EQ(rig.w()._spanWindows.size(), 1u);
    EXPECT_TRUE(rig.w()._windowEmbeddings.empty());
    EXPECT_EQ(transcript, (Json{{"engine", "device-zipformer"}, {"model_version", ""}, {"enrolled", true},
                                {"segments", Json::array()}}));
}

TEST(SttWorkerFinishTest, PersonModeTranscriptCarriesTheClusteringCheck)
{
    LabelRig rig;
    // The inner pair is start and count in samples, so the second stretch runs from 48000 to
    // 64000, or 3000 to 4000 ms.
    auto detector = std::make_unique<test::ScriptedDetector>(std::vector<test::ScriptedDetector::Entry>{
        {1000000, {0, 32000}}, {1000000, {48000, 16000}}});
    rig.w()._vad = std::move(detector);
    // Maps the sample values 1 and 2 to opposite vectors, so the audio itself decides which voice
    // the fake embedder reports.
    rig.w()._embedder = std::make_unique<test::MarkerEmbedder>(std::map<int, Vec>{{1, {1, 0}}, {2, {-1, 0}}});
    rig.w()._blockLen = 160000;
    rig.w()._keep = 160000;
    std::vector<float> samples(64000, 1.0f);
    // The value changes at 40000, inside the pause from 32000 to 48000, so neither speech stretch
    // contains both markers.
    std::fill(samples.begin() + 40000, samples.end(), 2.0f);
    rig.w().addSamples(samples);
    const Json transcript = rig.w().finish();
    EXPECT_EQ(transcript["enrolled"], true);
    // Relabelled segments have lost their voice, so no voice key may appear in the written form.
    EXPECT_EQ(transcript["segments"],
              (Json::array({Json{{"start_ms", 0}, {"end_ms", 2000}, {"speaker", "T"}, {"text", "말"}},
                            Json{{"start_ms", 3000}, {"end_ms", 4000}, {"speaker", "P"}, {"text", "말"}}})));
    EXPECT_EQ(transcript["speaker_check"]["groups"].size(), 2u);
}

} // namespace
} // namespace norvash
