/*
 * Checks the reading of generated outputs and their parts: sentences, snapshots, originals,
 * provenance, summaries and the answers to creation requests. Small valid JSON objects are changed
 * one key at a time through with() and without(), then given to a fromJson. Input that must be
 * refused goes through isReadingError(), which accepts only type and format errors; the rest is
 * compared field by field. Many cases mark the line between a value that fails the read, one that
 * is skipped and one that takes a default.
 */
#include "api/OutputDtos.h"

#include "api/ApiException.h"
#include "core/Errors.h"
#include "support/JsonText.h"

#include <gtest/gtest.h>

#include <functional>

namespace norvash {
namespace {

// Leaves out the flags, lists and gate, so a case that adds one of them tests that key alone.
Json sentenceJson()
{
    return test::jsonText(R"({"id": "s1", "ord": 1, "text": "성실하게 참여함.", "support_state": "supported"})");
}

// Has no sentences, params, snapshot or provenance; this must be readable as it stands, because
// the broken variants are each one change away from it.
Json dtoOutputJson()
{
    return test::jsonText(R"({"id": "o1", "type": "behavior_draft", "status": "draft",
                     "student": {"id": "st1", "name": "김하나"}, "created_at": "2026-03-02T09:00:00Z"})");
}

// Takes the value by copy, so the caller's JSON stays as it was. A key that is not there yet is
// added.
Json with(Json value, const char *key, const Json &replacement)
{
    value[key] = replacement;
    return value;
}

Json without(Json value, const char *key)
{
    value.erase(key);
    return value;
}

// A reader error is a type or format error, never one of the request failures.
bool isReadingError(const std::function<void()> &read)
{
    // Every exception is caught here, so a wrong kind shows up as a false result instead of ending
    // the test. A read that succeeds reaches the last return and is false too.
    try {
        read();
    } catch (const TypeException &) {
        return true;
    } catch (const FormatException &) {
        return true;
    } catch (const ApiException &) {
        return false;
    } catch (...) {
        return false;
    }
    return false;
}

TEST(OutputDtosTest, ReadingRules)
{
    using Check = std::function<void(const OutputSentenceDto &)>;
    // Whole numbers are cut, not rounded (2.9 gives 2), and a number written as text fails. A null
    // flag is false, but the text "true" fails. The gate is more lenient: when it is no object it
    // reads as absent, yet a mistyped count inside it still fails. An empty check body only asks
    // that reading does not throw.
    const struct {
        const char *name;
        Json sentence;
        Check check; // null: the reader must fail
    } cases[] = {
        {"whole number drops the fraction", with(sentenceJson(), "ord", 2.0),
         [](const OutputSentenceDto &s) { EXPECT_EQ(s.ord, 2); }},
        {"whole number 2.9", with(sentenceJson(), "ord", 2.9), [](const OutputSentenceDto &s) { EXPECT_EQ(s.ord, 2); }},
        {"whole number as text", with(sentenceJson(), "ord", "2"), nullptr},
        {"required whole number missing", without(sentenceJson(), "ord"), nullptr},
        {"required text null", with(sentenceJson(), "text", nullptr), nullptr},
        {"required text of another type", with(sentenceJson(), "support_state", 1), nullptr},
        {"flag null", with(sentenceJson(), "edited", nullptr), [](const OutputSentenceDto &s) { EXPECT_FALSE(s.edited); }},
        {"flag true", with(sentenceJson(), "ai_generated", true),
         [](const OutputSentenceDto &s) { EXPECT_TRUE(s.aiGenerated); }},
        {"flag of another type", with(sentenceJson(), "ai_generated", "true"), nullptr},
        {"list of texts drops other entries", with(sentenceJson(), "evidence_ids", test::jsonText(R"(["e1", 2, null, "e2"])")),
         [](const OutputSentenceDto &s) { EXPECT_EQ(s.evidenceIds, (QStringList{"e1", "e2"})); }},
        {"list of texts null", with(sentenceJson(), "parts", nullptr),
         [](const OutputSentenceDto &s) { EXPECT_TRUE(s.parts.isEmpty()); }},
        {"list of texts that is no list", with(sentenceJson(), "evidence_labels", "e1"), nullptr},
        {"validated list of another type", with(sentenceJson(), "achievement_ids", 3), nullptr},
        {"validated optional text of another type", with(sentenceJson(), "hold_reason", 3), nullptr},
        {"validated optional text null", with(sentenceJson(), "state", nullptr), [](const OutputSentenceDto &) {}},
        {"gate that is no object", with(sentenceJson(), "evidence_gate", "held"),
         [](const OutputSentenceDto &s) { EXPECT_FALSE(s.evidenceGate.has_value()); }},
        {"gate without status", with(sentenceJson(), "evidence_gate", test::jsonText(R"({"reason_codes": ["evidence_stale"]})")),
         [](const OutputSentenceDto &s) {
             // A failed ASSERT returns from this lambda only, which is enough to keep the lines
             // below from using an empty optional.
             ASSERT_TRUE(s.evidenceGate.has_value());
             EXPECT_FALSE(s.evidenceGate->status.has_value());
             EXPECT_EQ(s.evidenceGate->reasonCodes, QStringList{"evidence_stale"});
         }},
        {"gate with a mistyped validated count", with(sentenceJson(), "evidence_gate", test::jsonText(R"({"regen_count": "1"})")),
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty std::function must not be called, so the failing cases are handled here and the
        // loop moves on.
        if (!c.check) {
            EXPECT_TRUE(isReadingError([&] { OutputSentenceDto::fromJson(c.sentence); }));
            continue;
        }
        c.check(OutputSentenceDto::fromJson(c.sentence));
    }
}

TEST(OutputDtosTest, SnapshotListsFailOrSkipByKind)
{
    const Json memo = test::jsonText(R"({"kind": "note", "text": "상담 후 개선"})");
    // Entries of teacher_memos that are not objects are skipped, so 1 and "x" vanish and one memo
    // is left. In table and originals such an entry fails the snapshot, as the next checks show.
    const OutputSnapshotDto snapshot =
        OutputSnapshotDto::fromJson(Json{{"table", Json::array()}, {"teacher_memos", Json::array({1, "x", memo})}});
    EXPECT_EQ(snapshot.teacherMemos, (QList<OutputTeacherMemoDto>{{"note", std::nullopt, "상담 후 개선"}}));

    EXPECT_TRUE(isReadingError([] { OutputSnapshotDto::fromJson(test::jsonText(R"({"table": [1]})")); }));
    EXPECT_TRUE(isReadingError([] { OutputSnapshotDto::fromJson(test::jsonText(R"({"originals": ["r1"]})")); }));
    // A memo object is read by its own rules, not skipped.
    EXPECT_TRUE(isReadingError([] { OutputSnapshotDto::fromJson(test::jsonText(R"({"teacher_memos": [{"kind": 5}]})")); }));
    // Skipping applies to entries only; an object in place of the list itself is an error.
    EXPECT_TRUE(isReadingError([] { OutputSnapshotDto::fromJson(test::jsonText(R"({"teacher_memos": {"kind": "x"}})")); }));
}

TEST(OutputDtosTest, OutputOptionalPartsAndCreatedAt)
{
    // A null list of sentences reads as empty, whereas a list holding a text is among the broken
    // inputs below.
    const OutputDto bare = OutputDto::fromJson(with(dtoOutputJson(), "sentences", nullptr));
    EXPECT_FALSE(bare.snapshot.has_value());
    EXPECT_FALSE(bare.provenance.has_value());
    EXPECT_TRUE(bare.sentences.isEmpty());
    // Missing params become an empty object rather than null.
    EXPECT_EQ(bare.params, Json::object());
    EXPECT_EQ(bare.student.name, QStringLiteral("김하나"));

    // Each variant breaks one key of a valid output. The number 1772442000 is the same instant as
    // the valid created_at, 09:00 UTC, and is still refused because a date must be text.
    for (const Json &broken : {without(dtoOutputJson(), "created_at"), with(dtoOutputJson(), "created_at", "어제"),
                               with(dtoOutputJson(), "created_at", 1772442000), without(dtoOutputJson(), "student"),
                               with(dtoOutputJson(), "student", "st1"), with(dtoOutputJson(), "params", "x"),
                               with(dtoOutputJson(), "sentences", Json::array({"s1"})),
                               with(dtoOutputJson(), "error_code", false)})
        EXPECT_TRUE(isReadingError([&] { OutputDto::fromJson(broken); })) << json::dump(broken).constData();
    EXPECT_TRUE(isReadingError([] { OutputDto::fromJson(Json::array()); }));
}

TEST(OutputDtosTest, SentenceFlagsAndBiasReviews)
{
    Json sentence = sentenceJson();
    sentence["flags"] = test::jsonText(R"(["R2", {"rule_key": "R5", "span": [1, 3]}, 7])");
    sentence["bias_reviews"] = test::jsonText(
        R"({"R3": {"count": 2}, "R1": 4, "X": {"flag_kind": "R4", "flag_count": 1, "teacher_judgment": "fixed"}})");
    const OutputSentenceDto read = OutputSentenceDto::fromJson(sentence);
    // A flag that is no object is wrapped as one with its text as rule_key, so 7 becomes "7".
    // Objects pass through whole, including keys such as span.
    EXPECT_EQ(read.flags, (QList<Json>{Json{{"rule_key", "R2"}}, test::jsonText(R"({"rule_key": "R5", "span": [1, 3]})"),
                                       Json{{"rule_key", "7"}}}));
    // R1 is dropped because its value is a number, not an object. R3 has no flag_kind, so its key
    // serves as the kind, while X names R4 itself. The count may come from count or from
    // flag_count.
    ASSERT_EQ(read.biasReviews.size(), 2);
    EXPECT_EQ(read.biasReviews[0].first, QStringLiteral("R3"));
    EXPECT_EQ(read.biasReviews[0].second.flagKind, QStringLiteral("R3"));
    EXPECT_EQ(read.biasReviews[0].second.count, 2);
    EXPECT_FALSE(read.biasReviews[0].second.teacherJudgment.has_value());
    EXPECT_EQ(read.biasReviews[1].first, QStringLiteral("X"));
    EXPECT_EQ(read.biasReviews[1].second.flagKind, QStringLiteral("R4"));
    EXPECT_EQ(read.biasReviews[1].second.count, 1);
    EXPECT_EQ(read.biasReviews[1].second.teacherJudgment, QStringLiteral("fixed"));

    // The second argument is the kind to fall back on; without any count the review holds 0.
    EXPECT_EQ(BiasReviewDto::fromJson(Json::object(), QStringLiteral("R6")).count, 0);
    EXPECT_TRUE(isReadingError([] { BiasReviewDto::fromJson(test::jsonText(R"({"count": "2"})"), QStringLiteral("R1")); }));
}

TEST(OutputDtosTest, OriginalsProvenanceAndMemos)
{
    const Json original = test::jsonText(R"({"record_id": "r1", "record_kind": "voice_memo", "occurred_at": "2026-03-02T09:00:00+09:00",
        "server_received_at": "2026-03-02T00:01:00Z", "body_sha256": "ab", "revisions": {"count": 3.0, "last_changed_at": "?"}})");
    const OutputOriginalDto read = OutputOriginalDto::fromJson(original);
    EXPECT_EQ(read.kind, QStringLiteral("voice_memo"));
    EXPECT_EQ(read.revisionCount, 3);
    // An unreadable last_changed_at is only left empty, while a missing server_received_at fails
    // the original.
    EXPECT_FALSE(read.lastChangedAt.has_value());
    // 09:00 at +09:00 is midnight UTC, nine hours or 32400 seconds before 1772442000.
    EXPECT_EQ(read.occurredAt.toSecsSinceEpoch(), 1772409600);
    // The kind comes from "kind" first, then from "record_kind", and is empty when neither is
    // there.
    EXPECT_EQ(OutputOriginalDto::fromJson(without(original, "record_kind")).kind, QString());
    EXPECT_EQ(OutputOriginalDto::fromJson(with(original, "kind", "call")).kind, QStringLiteral("call"));
    EXPECT_TRUE(isReadingError([&] { OutputOriginalDto::fromJson(without(original, "server_received_at")); }));

    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    // A missing date, an unparsable text and a number all give the epoch instead of an error, so
    // an epoch value here means that no usable date was sent.
    for (const Json &provenance : {test::jsonText(R"({"provider": "p"})"), test::jsonText(R"({"generated_at": "soon"})"),
                                   test::jsonText(R"({"generated_at": 5})")}) {
        const OutputProvenanceDto read = OutputProvenanceDto::fromJson(provenance);
        EXPECT_EQ(read.generatedAt, epoch);
        EXPECT_EQ(read.generatedAt.toUTC().toString(Qt::ISODate), QStringLiteral("1970-01-01T00:00:00Z"));
        EXPECT_EQ(read.promptVersion, 0);
    }

    // An unset evidence_id is left out of the JSON, not written as null; when set it stands
    // between kind and text.
    EXPECT_EQ(json::dump(OutputTeacherMemoDto{"note", std::nullopt, "t"}.toJson()),
              QByteArrayLiteral(R"({"kind":"note","text":"t"})"));
    EXPECT_EQ(json::dump(OutputTeacherMemoDto{"note", "e1", "t"}.toJson()),
              QByteArrayLiteral(R"({"kind":"note","evidence_id":"e1","text":"t"})"));
}

TEST(OutputDtosTest, NeisRowsSummariesAndOrders)
{
    const Json row = test::jsonText(R"({"student": {"id": "st1", "number": 3.0, "name": "김하나", "class": "2-1"},
                                "status": "draft", "limit_bytes": 1500})");
    const NeisOutputRowDto read = NeisOutputRowDto::fromJson(row);
    // A row may come without an output, but limit_bytes is required.
    EXPECT_FALSE(read.outputId.has_value());
    EXPECT_EQ(read.student.number, 3);
    EXPECT_EQ(read.student.className, QStringLiteral("2-1"));
    EXPECT_EQ(read.limitBytes, 1500);
    EXPECT_TRUE(isReadingError([&] { NeisOutputRowDto::fromJson(without(row, "limit_bytes")); }));

    const Json summary = test::jsonText(R"({"id": "o1", "type": "complaint_report", "student_id": "st1", "status": "ready",
        "created_at": "2026-03-02T09:00:00Z", "updated_at": "2026-03-02T09:05:00Z"})");
    // 09:05 UTC, 300 seconds after the created_at of 1772442000.
    EXPECT_EQ(OutputSummaryDto::fromJson(summary).updatedAt.toSecsSinceEpoch(), 1772442300);
    // byte_count is optional, since the summary above reads without it, but once given it must be
    // a number.
    EXPECT_TRUE(isReadingError([&] { OutputSummaryDto::fromJson(with(summary, "byte_count", "12")); }));
    EXPECT_TRUE(isReadingError([&] { OutputSummaryDto::fromJson(without(summary, "updated_at")); }));

    // An output id alone does not make a creation answer, nor do an output id and a job id make a
    // batch item.
    EXPECT_TRUE(isReadingError([] { OutputCreationDto::fromJson(test::jsonText(R"({"output_id": "o1"})")); }));
    EXPECT_TRUE(isReadingError([] { OutputBatchItemDto::fromJson(test::jsonText(R"({"output_id": "o1", "job_id": "j1"})")); }));
}

} // namespace
} // namespace norvash
