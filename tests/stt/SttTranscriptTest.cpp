/*
 * Pins down the transcript's JSON form, how strictly it is read back, and how replies of the clova
 * service become transcripts. Reading has two doors: tryParse returns an empty optional for bad
 * input, while fromJson throws FormatException for the same input. The conversions place segments
 * and corrected texts by index, fill holes with empty uncertain segments and leave out indexes
 * that are negative or too far. Edits go through methods that return a new transcript, so existing
 * ones never change. Memory use with huge indexes is measured in a child process under a heap
 * limit.
 */
#include "stt/SttTranscript.h"

#include "core/Errors.h"
#include "support/MemoryCap.h"

#include <gtest/gtest.h>

#include <limits>

namespace norvash {
namespace {

using test::reportUnderMemoryCap;
using test::useFreshDeathTestChildren;

// Has neither voices nor a speaker check, so it shows that those keys are left out of the JSON and
// not written as null.
SttTranscript sample()
{
    return SttTranscript(QStringLiteral("device-zipformer"), QStringLiteral("v3"), true,
                         {SttSegment{0, 1200, QStringLiteral("T"), QStringLiteral("오늘 어땠니"), std::nullopt},
                          SttSegment{1300, 2500, QStringLiteral("U"), QStringLiteral("괜찮아요"), std::nullopt}});
}

Json parsed(const char *text)
{
    return json::parse(QByteArray(text));
}

TEST(SttTranscriptTest, WritesKeysInOrderAndReadsBackEqual)
{
    const SttTranscript transcript = sample();
    // Comparing the dumped text fixes the key order and the number format as well as the values.
    EXPECT_EQ(json::dumpString(transcript.toJson()),
              QStringLiteral("{\"engine\":\"device-zipformer\",\"model_version\":\"v3\",\"enrolled\":true,\"segments\":["
                             "{\"start_ms\":0,\"end_ms\":1200,\"speaker\":\"T\",\"text\":\"오늘 어땠니\"},"
                             "{\"start_ms\":1300,\"end_ms\":2500,\"speaker\":\"U\",\"text\":\"괜찮아요\"}]}"));
    EXPECT_EQ(SttTranscript::fromJson(transcript.toJson()), transcript);

    // The counterpart with the optional parts filled in: the voice comes last in its segment and
    // speaker_check last in the whole object.
    const SttTranscript full(QStringLiteral("clova"), QString(), true,
                             {SttSegment{5, 9, QStringLiteral("P"), QStringLiteral("네"), QStringLiteral("B")}},
                             parsed(R"({"groups":[{"sec":1.5,"teacher_cos":0.812,"best_cos":0.9,"speaker":"T"}],"windows":3})"));
    EXPECT_EQ(json::dumpString(full.toJson()),
              QStringLiteral("{\"engine\":\"clova\",\"model_version\":\"\",\"enrolled\":true,\"segments\":["
                             "{\"start_ms\":5,\"end_ms\":9,\"speaker\":\"P\",\"text\":\"네\",\"voice\":\"B\"}],"
                             "\"speaker_check\":{\"groups\":[{\"sec\":1.5,\"teacher_cos\":0.812,\"best_cos\":0.9,"
                             "\"speaker\":\"T\"}],\"windows\":3}}"));
    EXPECT_EQ(SttTranscript::fromJson(full.toJson()), full);
}

TEST(SttTranscriptTest, ReadsOrRefusesEachShape)
{
    struct Case {
        const char *name;
        const char *json;
        bool readable;
        // Rows that must be refused leave this empty. It is called for readable rows alone, and
        // calling an empty std::function throws, so a new readable row needs a check.
        std::function<void(const SttTranscript &)> check = {};
    };
    // Enrolled is true for the JSON value true and nothing else; text, 1 or a missing key read as
    // false and do not refuse the transcript. Times drop their fraction toward zero, so -5.7 gives
    // -5 where rounding down would give -6. Null counts as absent for voice and speaker_check, but
    // not for text. The greatest 64-bit number is accepted and one more is refused. An end before
    // its start is not checked: the row with the largest start has end 0 and is readable.
    const Case cases[] = {
        {"enrolled as text reads false", R"({"engine":"e","model_version":"","enrolled":"true","segments":[]})", true,
         [](const SttTranscript &t) {
             EXPECT_FALSE(t.enrolled());
             EXPECT_TRUE(t.segments().isEmpty());
         }},
        {"enrolled missing reads false", R"({"engine":"e","model_version":"","segments":[]})", true,
         [](const SttTranscript &t) { EXPECT_FALSE(t.enrolled()); }},
        {"enrolled 1 reads false", R"({"engine":"e","model_version":"","enrolled":1,"segments":[]})", true,
         [](const SttTranscript &t) { EXPECT_FALSE(t.enrolled()); }},
        {"fraction dropped toward zero",
         R"({"engine":"e","model_version":"","segments":[{"start_ms":1234.9,"end_ms":-5.7,"speaker":"T","text":"a"}]})",
         true,
         [](const SttTranscript &t) {
             EXPECT_EQ(t.segments().at(0).startMs, 1234);
             EXPECT_EQ(t.segments().at(0).endMs, -5);
         }},
        {"voice null is no voice",
         R"({"engine":"e","model_version":"","segments":[{"start_ms":0,"end_ms":0,"speaker":"T","text":"a","voice":null}]})",
         true, [](const SttTranscript &t) { EXPECT_FALSE(t.segments().at(0).voice); }},
        {"speaker_check null is none", R"({"engine":"e","model_version":"","segments":[],"speaker_check":null})", true,
         [](const SttTranscript &t) { EXPECT_FALSE(t.speakerCheck()); }},
        {"largest 64-bit start",
         R"({"engine":"e","model_version":"","segments":[{"start_ms":9223372036854775807,"end_ms":0,"speaker":"T","text":"a"}]})",
         true, [](const SttTranscript &t) { EXPECT_EQ(t.segments().at(0).startMs, std::numeric_limits<qint64>::max()); }},
        {"voice a number",
         R"({"engine":"e","model_version":"","segments":[{"start_ms":0,"end_ms":0,"speaker":"T","text":"a","voice":5}]})",
         false},
        {"segments a number", R"({"engine":"e","model_version":"","segments":5})", false},
        {"segments missing", R"({"engine":"e","model_version":""})", false},
        {"segment not an object", R"({"engine":"e","model_version":"","segments":["a"]})", false},
        {"engine missing", R"({"model_version":"","segments":[]})", false},
        {"model_version a number", R"({"engine":"e","model_version":3,"segments":[]})", false},
        {"speaker_check a list", R"({"engine":"e","model_version":"","segments":[],"speaker_check":[]})", false},
        {"start_ms 1e300",
         R"({"engine":"e","model_version":"","segments":[{"start_ms":1e300,"end_ms":0,"speaker":"T","text":"a"}]})", false},
        {"end_ms beyond 64 bits",
         R"({"engine":"e","model_version":"","segments":[{"start_ms":0,"end_ms":9223372036854775808,"speaker":"T","text":"a"}]})",
         false},
        {"start_ms as text",
         R"({"engine":"e","model_version":"","segments":[{"start_ms":"1","end_ms":0,"speaker":"T","text":"a"}]})", false},
        {"speaker missing", R"({"engine":"e","model_version":"","segments":[{"start_ms":0,"end_ms":0,"text":"a"}]})", false},
        {"text null", R"({"engine":"e","model_version":"","segments":[{"start_ms":0,"end_ms":0,"speaker":"T","text":null}]})",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Json input = parsed(c.json);
        // Keeps a copy to prove that parsing leaves the caller's value as it was.
        const Json before = input;
        const auto transcript = SttTranscript::tryParse(input);
        EXPECT_EQ(input, before);
        // Must stop the test on a mismatch, since the optional is dereferenced next.
        ASSERT_EQ(transcript.has_value(), c.readable);
        if (c.readable) {
            c.check(*transcript);
        } else {
            EXPECT_THROW(SttTranscript::fromJson(input), FormatException);
        }
    }
}

TEST(SttTranscriptTest, TryParseTakesTextOrObject)
{
    const QString valid = json::dumpString(sample().toJson());
    EXPECT_EQ(SttTranscript::tryParse(valid), sample());
    // A JSON string that holds JSON text is parsed once more, so a transcript stored as text
    // inside another value can be read as well.
    EXPECT_EQ(SttTranscript::tryParse(json::from(valid)), sample());
    EXPECT_FALSE(SttTranscript::tryParse(QStringLiteral("not json")));
    EXPECT_FALSE(SttTranscript::tryParse(json::from(QStringLiteral("not json"))));
    EXPECT_FALSE(SttTranscript::tryParse(Json(5)));
    // This is valid JSON but not an object, so parsing the text succeeds and the shape check
    // refuses it.
    EXPECT_FALSE(SttTranscript::tryParse(QStringLiteral("5")));
    EXPECT_FALSE(SttTranscript::tryParse(Json()));
}

TEST(SttTranscriptTest, ConvertsServerSegments)
{
    // Given out of order on purpose: the index, not the position in the list, decides the place.
    // The highest index is 2, which makes three segments; the hole at 1 becomes an empty U segment
    // and index -1 is dropped. No times are supplied, so both are 0.
    const QList<SttServerSegment> segments = {
        {2, QStringLiteral("둘"), QStringLiteral("P"), QStringLiteral("B")},
        {0, QStringLiteral("영"), QStringLiteral("T"), QStringLiteral("A")},
        {-1, QStringLiteral("무시"), QStringLiteral("T"), std::nullopt},
    };
    const auto transcript = _clovaTranscriptFromSegments(segments, {});
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->segments(),
              (QList<SttSegment>{{0, 0, QStringLiteral("T"), QStringLiteral("영"), QStringLiteral("A")},
                                 {0, 0, QStringLiteral("U"), QString(), std::nullopt},
                                 {0, 0, QStringLiteral("P"), QStringLiteral("둘"), QStringLiteral("B")}}));

    // A later segment of the same index wins; a corrected text replaces it.
    const auto corrected = _clovaTranscriptFromSegments(
        {{0, QStringLiteral("a"), QStringLiteral("T"), std::nullopt}, {0, QStringLiteral("b"), QStringLiteral("P"), std::nullopt}},
        {{0, QStringLiteral("고침")}, {1, QStringLiteral("넘침")}});
    ASSERT_TRUE(corrected);
    // The correction for index 1 lies past the last segment and is dropped; corrections do not
    // lengthen a list that came from segments.
    ASSERT_EQ(corrected->segments().size(), 1);
    EXPECT_EQ(corrected->segments().at(0).speaker, QStringLiteral("P"));
    EXPECT_EQ(corrected->segments().at(0).text, QStringLiteral("고침"));

    // With no usable segment the result is empty, even though a correction for index 0 is present.
    EXPECT_FALSE(_clovaTranscriptFromSegments({{-3, QStringLiteral("a"), QStringLiteral("T"), std::nullopt}},
                                              {{0, QStringLiteral("x")}}));
    EXPECT_FALSE(_clovaTranscriptFromSegments({}, {}));
}

// A segment index from the service sizes the list of segments: a stray one
// is left out (in a child whose heap may grow by 64 MB: 4,000,000 empty
// segments would take some 400 MB, and INT_MAX would never end a count in
// int), while a gap of a thousand is still filled.
TEST(SttTranscriptTest, FarSegmentIndexesAreLeftOut)
{
    useFreshDeathTestChildren();
    // Returns the two sizes as text, so that the child process can report them and the parent can
    // compare the same wording. A size of -1 would mean that no transcript was made.
    const auto sizes = [](int far) {
        const auto fromSegments = _clovaTranscriptFromSegments(
            {{0, QStringLiteral("영"), QStringLiteral("T"), std::nullopt}, {far, QStringLiteral("멀리"), QStringLiteral("P"), std::nullopt}},
            {{far, QStringLiteral("고침")}});
        // Goes through the conversion that has corrected texts alone, which sizes its list from
        // their indexes and so needs the same limit.
        const auto fromCorrections = _clovaTranscript({{0, QStringLiteral("a")}, {far, QStringLiteral("b")}});
        return QStringLiteral("%1 and %2 segments")
            .arg(fromSegments ? fromSegments->segments().size() : -1)
            .arg(fromCorrections ? fromCorrections->segments().size() : -1);
    };
    for (const int far : {4'000'000, std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(far);
        // 64 << 20 is 67108864 bytes. The child must exit with code 0 and print the outcome to its
        // error stream; a size of 1 on both paths means that just index 0 was kept.
        EXPECT_EXIT(reportUnderMemoryCap(64 << 20, [&] { return sizes(far); }), ::testing::ExitedWithCode(0),
                    "outcome: 1 and 1 segments");
    }
    // Indexes 0 to 1000 make 1001 segments. This runs in the test process itself, as the list is
    // small.
    EXPECT_EQ(sizes(1000), QStringLiteral("1001 and 1001 segments"));
}

TEST(SttTranscriptTest, ConvertsPlainTextAndCorrectedTexts)
{
    // The empty line makes no segment, so the second spoken line has index 1. Speaker prefixes are
    // cut off but not used: both segments come out as U.
    const QString text = QStringLiteral("선생님: 안녕\n\n상대:   네");
    const auto plain = _clovaTranscriptFromText(text, {});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->segments(), (QList<SttSegment>{{0, 0, QStringLiteral("U"), QStringLiteral("안녕"), std::nullopt},
                                                    {0, 0, QStringLiteral("U"), QStringLiteral("네"), std::nullopt}}));
    // Index 1 replaces the second segment's text, while index 5 is past the end and is dropped,
    // leaving two segments.
    const auto corrected = _clovaTranscriptFromText(text, {{1, QStringLiteral("네, 알겠어요")}, {5, QStringLiteral("x")}});
    ASSERT_TRUE(corrected);
    ASSERT_EQ(corrected->segments().size(), 2);
    EXPECT_EQ(corrected->segments().at(1).text, QStringLiteral("네, 알겠어요"));

    // Only one prefix is removed; an unknown word stays.
    const auto once = _clovaTranscriptFromText(QStringLiteral("불확실: 상대: 음\r\n학생: 예"), {});
    ASSERT_TRUE(once);
    // The second prefix on the line stays as text because one is removed per line. The carriage
    // return before the line break does not end up in the text either.
    EXPECT_EQ(once->segments().at(0).text, QStringLiteral("상대: 음"));
    EXPECT_EQ(once->segments().at(1).text, QStringLiteral("학생: 예"));

    // No line has any text once prefixes and blanks are gone, so the corrections alone make the
    // transcript. Indexes 0 and 2 give three segments with an empty one between them.
    const auto blanks = _clovaTranscriptFromText(QStringLiteral("선생님:\n \n상대:  \uFEFF"),
                                                 {{0, QStringLiteral("첫")}, {2, QStringLiteral("셋")}});
    ASSERT_TRUE(blanks);
    EXPECT_EQ(blanks->segments(), (QList<SttSegment>{{0, 0, QStringLiteral("U"), QStringLiteral("첫"), std::nullopt},
                                                     {0, 0, QStringLiteral("U"), QString(), std::nullopt},
                                                     {0, 0, QStringLiteral("U"), QStringLiteral("셋"), std::nullopt}}));
    // Neither text nor corrections means there is nothing to convert, and the result is an empty
    // optional rather than a transcript without segments.
    EXPECT_FALSE(_clovaTranscriptFromText(std::nullopt, {}));
    EXPECT_FALSE(_clovaTranscript({}));

    // These values must be the same whichever of the conversions produced the transcript.
    for (const auto &converted : {plain, corrected, blanks, _clovaTranscript({{0, QStringLiteral("a")}})}) {
        EXPECT_EQ(converted->engine(), QStringLiteral("clova"));
        EXPECT_EQ(converted->modelVersion(), QString());
        EXPECT_TRUE(converted->enrolled());
        EXPECT_FALSE(converted->speakerCheck());
    }
}

TEST(SttTranscriptTest, EditsReturnCopies)
{
    const SttTranscript transcript(QStringLiteral("clova"), QString(), true,
                                   {SttSegment{0, 10, QStringLiteral("U"), QStringLiteral("a"), QStringLiteral("A")},
                                    SttSegment{10, 20, QStringLiteral("P"), QStringLiteral("b"), std::nullopt}},
                                   Json{{"groups", Json::array()}});
    // Corrections for indexes outside the list change nothing, and neither does an empty set of
    // them.
    EXPECT_EQ(transcript.withTexts({{7, QStringLiteral("x")}, {-1, QStringLiteral("y")}}), transcript);
    EXPECT_EQ(transcript.withTexts({}), transcript);
    const SttTranscript edited = transcript.withTexts({{1, QStringLiteral("고침")}});
    EXPECT_EQ(edited.segments().at(1).text, QStringLiteral("고침"));
    // The source must still hold its old text, or a caller that keeps it would see the edit.
    EXPECT_EQ(transcript.segments().at(1).text, QStringLiteral("b"));

    // Sets every segment to one speaker but leaves voices and the speaker check alone; doing it a
    // second time gives an equal transcript.
    const SttTranscript teacher = transcript.withSpeaker(QStringLiteral("T"));
    for (const SttSegment &segment : teacher.segments())
        EXPECT_EQ(segment.speaker, QStringLiteral("T"));
    EXPECT_EQ(teacher.segments().at(0).voice, QStringLiteral("A"));
    EXPECT_EQ(teacher.speakerCheck(), transcript.speakerCheck());
    EXPECT_EQ(teacher.withSpeaker(QStringLiteral("T")), teacher);
}

} // namespace
} // namespace norvash
