// The rules behind the bias and evidence-gate reviews: badges, what counts as
// pending or blocking, the highlight pieces and the texts of a refused
// confirmation.
#include "api/ApiException.h"
#include "shared/review/OutputReviewRules.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

using ui::phone::BadgeTone;

// Leaving the judgment out gives std::nullopt, which stands for a check nobody has judged yet; the
// pending and blocking tests depend on that default.
BiasReviewDto review(const QString &kind, qint64 count, std::optional<QString> judgment = std::nullopt)
{
    return BiasReviewDto{kind, count, std::move(judgment)};
}

// Each review is filed under its own flag kind, in the order given, so a test can hand kinds over
// unsorted and check the sorting. The gate is set only when a status is given: reasons passed
// without one are dropped.
OutputSentenceDto sentence(const QString &id, QList<BiasReviewDto> reviews,
                           std::optional<QString> gateStatus = std::nullopt, QStringList reasons = {})
{
    OutputSentenceDto s;
    s.id = id;
    s.text = QStringLiteral("문장 ") + id;
    for (const BiasReviewDto &r : reviews)
        s.biasReviews.append({r.flagKind, r});
    if (gateStatus)
        s.evidenceGate = OutputSentenceEvidenceGateDto{gateStatus, reasons};
    return s;
}

// The ids are the exception's own list of sentences, separate from ids inside the detail. The two
// are kept apart so that a test can check how they are merged.
OutputConflictException refusal(std::optional<Json> detail, QStringList ids = {})
{
    return OutputConflictException(QStringLiteral("blocked"), QStringLiteral("output_confirmation_blocked"),
                                   std::move(detail), std::nullopt, std::move(ids));
}

TEST(OutputReviewRulesTest, BadgeTableOfTheRules)
{
    struct Case {
        QString kind, label;
        BadgeTone tone;
        QString message;
    };
    // The last two rows fix the fallback. The kind is matched exactly, so "r1" is as unknown as
    // "R9": both show the kind itself as label, a neutral tone and the general message.
    const QList<Case> cases{
        {"R1", "혐오 표현", BadgeTone::red, "혐오 표현이 있어요. 이 문장은 고쳐야 해요."},
        {"R2", "민감한 단서", BadgeTone::orange, "성별·출신 같은 단서가 문장에 남아 있어요."},
        {"R3", "단서와 원인", BadgeTone::violet, "성별·출신 때문이라는 말로 읽힐 수 있어요."},
        {"R4", "고정관념", BadgeTone::blue, "고정관념으로 단정한 말로 읽힐 수 있어요."},
        {"R5", "부족함 강조", BadgeTone::apricot, "학생의 부족함만 강조한 말로 읽힐 수 있어요."},
        {"R6", "평가만 있음", BadgeTone::green, "평가만 있고 확인할 수 있는 사례가 없어요."},
        {"R9", "R9", BadgeTone::neutral, "문장을 한 번 더 확인해 주세요."},
        {"r1", "r1", BadgeTone::neutral, "문장을 한 번 더 확인해 주세요."},
    };
    for (const Case &c : cases) {
        const BiasRule rule = biasRuleOf(c.kind);
        EXPECT_EQ(rule.label, c.label) << c.kind.toStdString();
        EXPECT_EQ(rule.tone, c.tone) << c.kind.toStdString();
        EXPECT_EQ(rule.message, c.message) << c.kind.toStdString();
    }
    EXPECT_EQ(biasJudgmentLabel("fixed"), "고침 확인");
    EXPECT_EQ(biasJudgmentLabel("confirmed"), "교사 확인");
    // A judgment that is not recognised reads the same as "confirmed".
    EXPECT_EQ(biasJudgmentLabel("whatever"), "교사 확인");
}

TEST(OutputReviewRulesTest, ShownReviewsHaveFindingsInKindOrder)
{
    // R4 has a count of 0 and drops out. The other two come back sorted by kind, so R1 leads
    // although R3 was given first.
    const auto shown = shownBiasReviews(sentence("s", {review("R3", 1), review("R4", 0), review("R1", 2)}));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].flagKind, "R1");
    EXPECT_EQ(shown[1].flagKind, "R3");
    EXPECT_TRUE(shownBiasReviews(sentence("s", {review("R4", 0)})).isEmpty());

    // A review read without a count is hidden.
    OutputSentenceDto read = OutputSentenceDto::fromJson(Json::parse(R"({"id": "s", "ord": 1, "text": "t",
        "support_state": "ok", "bias_reviews": {"R2": {"flag_kind": "R2"}}})"));
    EXPECT_TRUE(shownBiasReviews(read).isEmpty());
}

TEST(OutputReviewRulesTest, PendingCountsUnjudgedCueAndCausalChecksOnce)
{
    // The 3 findings under R2 add one, not three. R4 is not a kind that waits for a judgment, and
    // the R2 of sentence b already has one, so the total is 1.
    EXPECT_EQ(biasPendingCount({sentence("a", {review("R2", 3), review("R4", 1)}),
                                sentence("b", {review("R2", 1, "confirmed")})}),
              1);
    // One open R2 and one open R3 in different sentences add up to 2, whatever their finding
    // counts are.
    EXPECT_EQ(biasPendingCount({sentence("a", {review("R2", 1)}), sentence("b", {review("R3", 2)})}), 2);
    EXPECT_EQ(biasPendingCount({sentence("a", {review("R3", 0)})}), 0);
}

TEST(OutputReviewRulesTest, HighlightPieces)
{
    struct Case {
        const char *name;
        QStringList matches;
        QString text;
        QList<HighlightPiece> pieces;
    };
    // Matches are literal text, never patterns: "(웃음" would not even be a valid regular
    // expression, and "." may only hit a real dot. In the first case both strings fit at position
    // 0 and the longer one takes it, whatever the list order. In each case the pieces joined in
    // order give the text back.
    const QList<Case> cases{
        {"longest wins", {"학생이", "학생"}, "학생이 왔다", {{"학생이", true}, {" 왔다", false}}},
        {"literal specials", {"(웃음", "."}, "a.b(웃음)", {{"a", false}, {".", true}, {"b", false}, {"(웃음", true}, {")", false}}},
        {"dot is no wildcard", {"."}, "abc", {{"abc", false}}},
        {"no strings", {}, "그대로", {{"그대로", false}}},
        {"every occurrence", {"학생"}, "학생과 학생", {{"학생", true}, {"과 ", false}, {"학생", true}}},
    };
    for (const Case &c : cases) {
        const auto pieces = highlightPieces(c.text, c.matches);
        // The sizes must agree before the loop, because it indexes both lists by the same i.
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.name;
        for (int i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].text, c.pieces[i].text) << c.name;
            EXPECT_EQ(pieces[i].matched, c.pieces[i].matched) << c.name;
        }
    }
}

TEST(OutputReviewRulesTest, MatchStringsFromFlagsLongestFirstEachOnce)
{
    OutputSentenceDto s;
    // The strings come from "match" or from the list "matches". Empty strings, the numbers 3 and 7
    // and a flag with neither key add nothing. "학생" stands in two flags but comes out once, after
    // the longer "학생이".
    s.flags = {Json::parse(R"({"match": "학생"})"), Json::parse(R"({"matches": ["학생이", "", 3, "학생"]})"),
               Json::parse(R"({"match": ""})"), Json::parse(R"({"rule_key": "R2"})"), Json::parse(R"({"match": 7})")};
    EXPECT_EQ(biasMatchStrings(s), (QStringList{"학생이", "학생"}));
    s.flags = {Json::parse(R"({"rule_key": "R2"})")};
    EXPECT_TRUE(biasMatchStrings(s).isEmpty());
}

TEST(OutputReviewRulesTest, EvidenceReasonText)
{
    // Without codes there is still a text, so the teacher never sees an empty reason.
    EXPECT_EQ(evidenceGateReasonText({}), "연결된 근거를 한 번 확인해 주세요.");
    EXPECT_EQ(evidenceGateReasonText({"inferred_qualification_missing", "evidence_not_found"}),
              "추측인데 단정함 · 근거를 못 찾음");
    // A repeated code is shown once, at its first place, and a code without a text of its own is
    // shown as it stands.
    EXPECT_EQ(evidenceGateReasonText({"evidence_stale", "odd_code", "evidence_stale"}), "원 기록이 바뀜 · odd_code");
    // These two codes are about how a sentence is phrased, not about its evidence. The gate panel
    // offers its confirm button for a list of just these, and withholds it once an evidence code
    // joins them.
    EXPECT_TRUE(isWordingReason("student_said_attribution_missing"));
    EXPECT_TRUE(isWordingReason("inferred_qualification_missing"));
    EXPECT_FALSE(isWordingReason("evidence_missing"));
}

TEST(OutputReviewRulesTest, BlockingSentencesAndPendingIds)
{
    // Two things block here: a gate that is "held" or "teacher_check", and an unjudged R5 even
    // when the gate has passed. "passed" differs from "passed-r5" only in its judgment and so is
    // let through; "zero" has neither a gate nor a finding.
    const QList<OutputSentenceDto> sentences{
        sentence("passed-r5", {review("R5", 1)}, QStringLiteral("passed")),
        sentence("passed", {review("R5", 1, "fixed")}, QStringLiteral("passed")),
        sentence("held", {}, QStringLiteral("held")),
        sentence("check", {}, QStringLiteral("teacher_check")),
        sentence("confirmed", {}, QStringLiteral("teacher_confirmed")),
        sentence("zero", {review("R2", 0)}),
    };
    QStringList blocked;
    for (const auto &s : evidenceGateBlockedSentences(sentences))
        blocked.append(s.id);
    EXPECT_EQ(blocked, (QStringList{"passed-r5", "held", "check"}));
    // The ids handed in come first and keep their order, even "other", which belongs to no
    // sentence in the list. The blocking sentences follow, without "held", which is already there.
    EXPECT_EQ(evidenceGatePendingIds(sentences, {"other", "held"}), (QStringList{"other", "held", "passed-r5", "check"}));
}

TEST(OutputReviewRulesTest, RefusalMessages)
{
    const QString fallback = QStringLiteral("확인할 문장이 있어요. 문장을 다시 살펴봐 주세요.");
    struct Case {
        const char *name;
        std::optional<Json> detail;
        QStringList messages;
    };
    // A message in the reason wins over the text of its code, but one of spaces only counts as
    // blank. Equal messages are shown once. Held sentences are counted, so two with the same code
    // give "2개" and that code's text once. Of the bias kinds, R2 and R3 have a text here while R5
    // adds none. Whenever nothing usable is left, the fallback stands in, so the list is never
    // empty.
    const QList<Case> cases{
        {"held sentences", Json::parse(R"({"reasons": [{"code": "evidence_sentence_held", "sentences": [
            {"sentence_id": "a", "reason_codes": ["evidence_stale"]},
            {"sentence_id": "b", "reason_codes": ["evidence_stale"]}]}]})"),
         {"근거를 확인할 문장 2개 · 원 기록이 바뀜"}},
        {"held without codes", Json::parse(R"({"reasons": [{"code": "evidence_sentence_held", "sentences": [{}]}]})"),
         {"근거를 확인할 문장 1개 · 연결된 근거를 한 번 확인해 주세요."}},
        {"blank message, twice", Json::parse(R"({"reasons": [{"message": "  ", "code": "hate_sentence"},
            {"message": "", "code": "hate_sentence"}]})"),
         {"고쳐야 할 표현이 있는 문장을 확인해 주세요."}},
        {"message wins, trimmed", Json::parse(R"({"reasons": [{"message": " 직접 쓴 말 ", "code": "hate_sentence"}]})"),
         {"직접 쓴 말"}},
        {"flag kinds", Json::parse(R"({"reasons": [{"code": "bias_flag_unreviewed", "flag_kind": "R3"},
            {"code": "bias_flag_unreviewed", "flag_kind": "R2"}, {"code": "bias_flag_unreviewed", "flag_kind": "R5"}]})"),
         {"단서와 원인이 이어진 문장을 확인해 주세요.", "민감한 단서가 남은 문장을 확인해 주세요."}},
        {"unknown code, skipped entries", Json::parse(R"({"reasons": [{"code": "new_rule"}, 3, {"code": ""}, {}]})"),
         {"new_rule"}},
        {"empty reasons", Json::parse(R"({"reasons": []})"), {fallback}},
        {"no reasons list", Json::parse(R"({"reasons": "x"})"), {fallback}},
        {"no detail", std::nullopt, {fallback}},
        {"detail not an object", Json::parse(R"([1, 2])"), {fallback}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(outputConfirmationReasonMessages(refusal(c.detail)), c.messages) << c.name;
}

TEST(OutputReviewRulesTest, RefusalSentenceIdsFirstOccurrenceFirst)
{
    // Ids are found in three places: the top-level list, a reason's "sentence_ids" and the objects
    // in its "sentences". Entries of the wrong type, such as 4, 5, the bare "s9" and the reason
    // "x", are skipped without losing their neighbours.
    const Json detail = Json::parse(R"({"sentence_ids": ["s2"], "reasons": [
        {"code": "bias_flag_unreviewed", "sentence_ids": ["s3", "s1", 4]},
        {"code": "evidence_sentence_held", "sentences": [{"sentence_id": "s4"}, {"sentence_id": 5}, "s9"]}, "x"]})");
    // The exception's own s1 and s2 come first. The detail then repeats s2, adds s3, repeats s1
    // and adds s4, which leaves four ids.
    EXPECT_EQ(outputConfirmationBlockedSentenceIds(refusal(detail, {"s1", "s2"})),
              (QStringList{"s1", "s2", "s3", "s4"}));
    // A detail that is a plain string adds nothing, and the exception's own list is still cleared
    // of repeats.
    EXPECT_EQ(outputConfirmationBlockedSentenceIds(refusal(Json::parse("\"unreadable\""), {"s1", "s1"})),
              (QStringList{"s1"}));
}

} // namespace
} // namespace norvash
