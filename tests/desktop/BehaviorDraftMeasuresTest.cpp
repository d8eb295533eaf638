// What the behaviour draft editor measures and says about an output: its
// bytes against the limit and target, the authorship and support labels of a
// sentence, the warning lines and the summary asked before confirming.
#include "desktop/recordslots/BehaviorDraftMeasures.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace {

// Builds an AI sentence that is unedited and supported unless told otherwise, so a case names just
// what it changes. The id is made from the text ("A" gives "s-A"), so two sentences with the same
// text would share an id.
OutputSentenceDto measuredSentence(const QString &text, bool ai = true, bool edited = false,
                                   const char *support = "supported", QList<Json> flags = {})
{
    OutputSentenceDto sentence;
    sentence.id = QStringLiteral("s-") + text;
    sentence.text = text;
    sentence.aiGenerated = ai;
    sentence.edited = edited;
    sentence.supportState = QString::fromLatin1(support);
    sentence.flags = std::move(flags);
    return sentence;
}

// The two optionals stay empty unless a case passes them. That matters because an output without a
// count or limit is measured differently from one whose count or limit is 0.
OutputDto measuredOutput(QList<OutputSentenceDto> sentences, std::optional<qint64> byteCount = std::nullopt,
                         std::optional<qint64> limit = std::nullopt)
{
    OutputDto output;
    output.id = QStringLiteral("o-1");
    output.status = QStringLiteral("draft");
    output.sentences = std::move(sentences);
    output.byteCount = byteCount;
    output.limitBytes = limit;
    return output;
}

// With rules false, neisByteRules stays empty, and that is what sends the measuring to the
// output's own count. Under the rules given here the table's Hangul syllables take 3 bytes, and
// its ASCII characters and joining space take 1.
CatalogConfig measuredCatalog(bool rules, std::optional<qint64> limit, std::optional<qint64> target = std::nullopt)
{
    CatalogConfig catalog;
    if (rules)
        catalog.neisByteRules = NeisByteRules{3, 2, 1, 2};
    catalog.behaviorByteLimit = limit;
    catalog.behaviorTargetBytes = target;
    return catalog;
}

// Fills just the forbidden rules and leaves byte rules and limits empty, so a test that measures
// bytes too must add them itself. The reviewed flag covers the whole list and decides whether a
// warning line ends in "감수 전".
CatalogConfig catalogWithRules(bool reviewed)
{
    CatalogConfig catalog;
    ForbiddenRulesDto rules;
    rules.reviewed = reviewed;
    rules.rules = {{QStringLiteral("school_name"), QStringLiteral("학교명"), QStringLiteral("학교 이름을 빼 주세요.")},
                   {QStringLiteral("award"), QStringLiteral("교외 수상"), QStringLiteral("교외 수상은 쓸 수 없어요.")}};
    catalog.forbiddenRules = rules;
    return catalog;
}

Json flagOf(const char *key)
{
    return Json{{"rule_key", key}};
}

} // namespace

TEST(BehaviorDraftMeasuresTest, BytesLimitOverAndTarget)
{
    // The two sentences are measured as one text: 7 bytes for the first, 2 for the second and 1
    // for the space between them. The expected 10 therefore includes a byte that belongs to
    // neither sentence.
    const QList<OutputSentenceDto> twoSentences{measuredSentence(QStringLiteral("가나.")),
                                                measuredSentence(QStringLiteral("AB"))};
    // An empty optional means "not known" and is kept apart from 0. The fraction stays within 0
    // and 1: 10 of 9 bytes gives 1.0, not 1.11, and a limit of 0 gives 0.0 instead of a division
    // by zero, although over is still true there.
    const struct {
        const char *name;
        QList<OutputSentenceDto> sentences;
        bool rules;
        std::optional<qint64> byteCount;  // the output's
        std::optional<qint64> outputLimit; // the output's
        std::optional<qint64> catalogLimit;
        std::optional<qint64> target;
        std::optional<qint64> shown;
        std::optional<qint64> limit;
        bool over;
        double fraction;
        QString text;
        std::optional<QString> targetText;
    } cases[] = {
        // "가나. AB": 3 + 3 + 1 + 1 (the joining space) + 1 + 1.
        {"measured by the rules", twoSentences, true, 999, std::nullopt, 20, std::nullopt, 10, 20, false, 0.5,
         QStringLiteral("10 / 20바이트"), std::nullopt},
        {"no rules: the output's count", twoSentences, false, 15, std::nullopt, 20, std::nullopt, 15, 20, false, 0.75,
         QStringLiteral("15 / 20바이트"), std::nullopt},
        {"the output's limit first", twoSentences, true, std::nullopt, 12, 20, std::nullopt, 10, 12, false, 10.0 / 12,
         QStringLiteral("10 / 12바이트"), std::nullopt},
        {"equal to the limit", twoSentences, true, std::nullopt, 10, std::nullopt, std::nullopt, 10, 10, false, 1.0,
         QStringLiteral("10 / 10바이트"), std::nullopt},
        {"one above the limit", twoSentences, true, std::nullopt, 9, std::nullopt, std::nullopt, 10, 9, true, 1.0,
         QStringLiteral("10 / 9바이트 · 초과"), std::nullopt},
        {"limit 0 with text", twoSentences, true, std::nullopt, 0, std::nullopt, std::nullopt, 10, 0, true, 0.0,
         QStringLiteral("10 / 0바이트 · 초과"), std::nullopt},
        {"limit 0 without text", {}, true, std::nullopt, 0, std::nullopt, std::nullopt, 0, 0, false, 0.0,
         QStringLiteral("0 / 0바이트"), std::nullopt},
        {"no sentences", {}, true, 50, std::nullopt, 1500, std::nullopt, 0, 1500, false, 0.0,
         QStringLiteral("0 / 1500바이트"), std::nullopt},
        {"no bytes at all", twoSentences, false, std::nullopt, std::nullopt, 1500, 1200, std::nullopt, 1500, false, 0.0,
         QString(), QStringLiteral("권장 목표 1200바이트")},
        {"no limit at all", twoSentences, true, std::nullopt, std::nullopt, std::nullopt, 1200, 10, std::nullopt, false,
         0.0, QString(), QStringLiteral("권장 목표 1200바이트")},
        {"target equal to the limit", twoSentences, true, std::nullopt, 1200, std::nullopt, 1200, 10, 1200, false,
         10.0 / 1200, QStringLiteral("10 / 1200바이트"), std::nullopt},
        {"target above the limit", twoSentences, true, std::nullopt, 1000, std::nullopt, 1200, 10, 1000, false,
         10.0 / 1000, QStringLiteral("10 / 1000바이트"), std::nullopt},
    };
    // Two orders of precedence are pinned here. Byte rules beat the output's own count (10 is
    // shown, not 999), and the output's limit beats the catalogue's (12, not 20).
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const OutputDto output = measuredOutput(c.sentences, c.byteCount, c.outputLimit);
        const BehaviorDraftBytes measures = behaviorDraftBytes(output, measuredCatalog(c.rules, c.catalogLimit, c.target));
        EXPECT_EQ(measures.shown, c.shown);
        EXPECT_EQ(measures.limit, c.limit);
        EXPECT_EQ(measures.over(), c.over);
        EXPECT_DOUBLE_EQ(measures.fraction(), c.fraction);
        EXPECT_EQ(measures.text(), c.text);
        // A line of text exists exactly when both a count and a limit are known, so an empty text
        // stands for "not measurable".
        EXPECT_EQ(measures.measurable(), !c.text.isEmpty());
        // The target is mentioned when it lies below the limit or there is no limit. A target of
        // 1200 against a limit of 1200 or 1000 gives no text, since the limit already asks for as
        // much or more.
        EXPECT_EQ(measures.targetText(), c.targetText);
    }
}

TEST(BehaviorDraftMeasuresTest, AuthorshipAndSupportLabels)
{
    // A teacher's sentence keeps its label even with the edited flag set, because ai is decided
    // first. The stronger support label belongs to an unsupported AI sentence nobody has changed;
    // one edit turns it into the plain "근거 없음". A "partial" state gets no label.
    const struct {
        bool ai;
        bool edited;
        const char *support;
        QString authorship;
        std::optional<QString> supportLabel;
        bool unsupportedAi;
    } cases[] = {
        {false, false, "supported", QStringLiteral("교사 작성"), std::nullopt, false},
        {false, true, "unsupported", QStringLiteral("교사 작성"), QStringLiteral("근거 없음"), false},
        {true, false, "supported", QStringLiteral("AI · 감수 전"), std::nullopt, false},
        {true, false, "unsupported", QStringLiteral("AI · 감수 전"), QStringLiteral("근거 없는 AI 문장"), true},
        {true, true, "unsupported", QStringLiteral("AI · 교사 고침"), QStringLiteral("근거 없음"), false},
        {true, true, "partial", QStringLiteral("AI · 교사 고침"), std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.authorship.toStdString() + " " + c.support);
        const OutputSentenceDto sentence = measuredSentence(QStringLiteral("문장."), c.ai, c.edited, c.support);
        EXPECT_EQ(behaviorAuthorshipLabel(sentence), c.authorship);
        EXPECT_EQ(behaviorSupportLabel(sentence), c.supportLabel);
        EXPECT_EQ(behaviorSentenceUnsupportedAi(sentence), c.unsupportedAi);
    }

    // Repeated evidence labels are dropped at their second appearance and the order of first use
    // is kept, so E2, E1, E2, E3 becomes E2, E1, E3 and is not sorted.
    OutputSentenceDto cited = measuredSentence(QStringLiteral("문장."));
    cited.evidenceLabels = {QStringLiteral("E2"), QStringLiteral("E1"), QStringLiteral("E2"), QStringLiteral("E3")};
    EXPECT_EQ(behaviorEvidenceChipLabels(cited), (QStringList{QStringLiteral("E2"), QStringLiteral("E1"), QStringLiteral("E3")}));
}

TEST(BehaviorDraftMeasuresTest, WarningLinesByRule)
{
    // A key without a matching rule is printed as it came, even as a number (7) or as nothing when
    // it is missing. The "감수 전" ending depends on the rule list and not on a match, so an unknown
    // key gets it too.
    const struct {
        const char *name;
        Json flag;
        std::optional<bool> reviewed; // none: no forbidden rules at all
        QString line;
    } cases[] = {
        {"matched, reviewed", flagOf("school_name"), true, QStringLiteral("기재 불가 의심 · 학교명 · 학교 이름을 빼 주세요.")},
        {"matched, not reviewed", flagOf("award"), false,
         QStringLiteral("기재 불가 의심 · 교외 수상 · 교외 수상은 쓸 수 없어요. · 감수 전")},
        {"no such rule", flagOf("parent_job"), true,
         QStringLiteral("기재 불가 의심 · parent_job · 규칙 설명을 불러오지 못했어요")},
        {"no such rule, not reviewed", flagOf("parent_job"), false,
         QStringLiteral("기재 불가 의심 · parent_job · 규칙 설명을 불러오지 못했어요 · 감수 전")},
        {"no rules", flagOf("school_name"), std::nullopt,
         QStringLiteral("기재 불가 의심 · school_name · 규칙 설명을 불러오지 못했어요")},
        {"a number as key", Json{{"rule_key", 7}}, true, QStringLiteral("기재 불가 의심 · 7 · 규칙 설명을 불러오지 못했어요")},
        {"no key", Json::object(), true, QStringLiteral("기재 불가 의심 ·  · 규칙 설명을 불러오지 못했어요")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The condition asks whether the optional holds a value, not whether that value is true. A
        // case with false still gets a catalogue with rules, just unreviewed ones.
        const CatalogConfig catalog = c.reviewed ? catalogWithRules(*c.reviewed) : CatalogConfig();
        EXPECT_EQ(behaviorFlagMessage(c.flag, catalog), c.line);
    }
}

TEST(BehaviorDraftMeasuresTest, TheConfirmationSummaryCountsWhatTheTeacherShouldKnow)
{
    CatalogConfig catalog = catalogWithRules(true);
    catalog.neisByteRules = NeisByteRules{3, 2, 1, 2};
    catalog.behaviorByteLimit = 10;
    // Two school-name flags and an unknown one: three warnings, one label;
    // the award flag comes later and is listed after it.
    const OutputDto output = measuredOutput(
        {measuredSentence(QStringLiteral("가나."), true, false, "supported", {flagOf("school_name"), flagOf("unknown")}),
         measuredSentence(QStringLiteral("A"), true, false, "unsupported", {flagOf("award"), flagOf("school_name")}),
         measuredSentence(QStringLiteral("B"), false, false, "unsupported"),
         measuredSentence(QStringLiteral("C"), true, true, "unsupported")},
        /*byteCount*/ 5);
    // Warnings count flags, not sentences or rules: two flags on each of the first two sentences
    // make 4. Labels are listed once per matched rule, and the unknown key adds to the count but
    // not to the labels.
    const BehaviorConfirmSummary summary = behaviorConfirmSummary(output, catalog);
    EXPECT_EQ(summary.warnings, 4);
    EXPECT_EQ(summary.ruleLabels, QStringLiteral("학교명, 교외 수상"));
    // "가나. A B C" is 12 bytes; the output's own count (5) is not asked.
    EXPECT_TRUE(summary.overLimit);
    // The teacher's sentence and the changed AI one; not the unchanged AI one.
    EXPECT_EQ(summary.unsupportedByTeacher, 2);
    EXPECT_EQ(summary.lines(), (QStringList{QStringLiteral("기재 불가 경고 4개"), QStringLiteral("학교명, 교외 수상"),
                                            QStringLiteral("바이트 초과 있음"),
                                            QStringLiteral("근거 없는 교사 작성·수정 문장 2개")}));

    // Without byte rules nothing is over, whatever the output's count says;
    // without matched rules there is no label line.
    const OutputDto plain = measuredOutput({measuredSentence(QStringLiteral("가나다라마바사"), true, false, "supported",
                                                             {flagOf("unknown")})},
                                           /*byteCount*/ 5000, /*limit*/ 10);
    // This catalogue has no byte rules, so a count of 5000 against a limit of 10 does not make the
    // summary say "over". The byte line of the editor does fall back to the output's count; the
    // summary does not.
    const BehaviorConfirmSummary unmeasured = behaviorConfirmSummary(plain, catalogWithRules(true));
    EXPECT_FALSE(unmeasured.overLimit);
    EXPECT_EQ(unmeasured.lines(), (QStringList{QStringLiteral("기재 불가 경고 1개"), QStringLiteral("바이트 초과 없음"),
                                               QStringLiteral("근거 없는 교사 작성·수정 문장 0개")}));
}

TEST(BehaviorDraftMeasuresTest, TheStudentLabel)
{
    // A missing number is shown as a dash, so the label keeps its shape for a student who has
    // none.
    OutputDto output;
    output.student.name = QStringLiteral("김민준");
    output.student.number = 7;
    EXPECT_EQ(behaviorStudentLabel(output), QStringLiteral("7번 김민준"));
    output.student.number.reset();
    EXPECT_EQ(behaviorStudentLabel(output), QStringLiteral("—번 김민준"));
}
