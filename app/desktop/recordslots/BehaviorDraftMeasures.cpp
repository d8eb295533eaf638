/*
 * Measures one draft output against the catalogue and puts the results into the words the editor
 * shows. One helper joins and counts the sentence texts, so the stored draft, an edited sentence
 * and an added one are measured alike. A flag is reduced to its rule key, and that key is looked
 * up in the catalogue's forbidden rules both for the warning text and for the summary asked before
 * confirming. Nothing is kept between calls, and the output and catalogue are only read.
 */
#include "desktop/recordslots/BehaviorDraftMeasures.h"

#include "domain/followup/NeisBytes.h"

#include <algorithm>

namespace norvash {

bool BehaviorDraftBytes::over() const
{
    // Exactly at the limit is not over: 1500 of 1500 is false, 1501 is true.
    return shown && limit && *shown > *limit;
}

double BehaviorDraftBytes::fraction() const
{
    // A limit of 0 or less returns here, before it can become the divisor.
    if (!shown || !limit || *limit <= 0)
        return 0.0;
    // The casts come before the division because whole-number division would give 0 for every
    // count below the limit. 750 of 1500 gives 0.5; 1800 of 1500 gives 1.2, which is cut to 1.0.
    return std::clamp(double(*shown) / double(*limit), 0.0, 1.0);
}

QString BehaviorDraftBytes::text() const
{
    if (!measurable())
        return {};
    QString line = QString::number(*shown) + QStringLiteral(" / ") + QString::number(*limit) + QStringLiteral("바이트");
    if (over())
        line += QStringLiteral(" · 초과");
    return line;
}

std::optional<QString> BehaviorDraftBytes::targetText() const
{
    // A target equal to the limit is left out too: with a limit of 1500, a target of 1400 is shown
    // and 1500 is not.
    if (!target || (limit && *target >= *limit))
        return std::nullopt;
    return QStringLiteral("권장 목표 ") + QString::number(*target) + QStringLiteral("바이트");
}

namespace {

QStringList behaviorSentenceTexts(const OutputDto &output)
{
    QStringList texts;
    for (const OutputSentenceDto &sentence : output.sentences)
        texts.append(sentence.text);
    return texts;
}

std::optional<qint64> behaviorJoinedBytes(const QStringList &texts, const CatalogConfig &catalog)
{
    if (!catalog.neisByteRules)
        return std::nullopt;
    // The joining spaces are measured as well, so three sentences include two separators and the
    // total is not just the sum of the sentences.
    return neisBytes(texts.join(QLatin1Char(' ')), *catalog.neisByteRules);
}

} // namespace

std::optional<qint64> behaviorDraftMeasuredBytes(const OutputDto &output, const CatalogConfig &catalog)
{
    return behaviorJoinedBytes(behaviorSentenceTexts(output), catalog);
}

std::optional<qint64> behaviorDraftEditedBytes(const OutputDto &output, const CatalogConfig &catalog,
                                               const QString &sentenceId, const QString &text)
{
    QStringList texts;
    // The new text takes the old one's place in the order. An id that matches no sentence leaves
    // the draft's own measure.
    for (const OutputSentenceDto &sentence : output.sentences)
        texts.append(sentence.id == sentenceId ? text : sentence.text);
    return behaviorJoinedBytes(texts, catalog);
}

std::optional<qint64> behaviorDraftAddedBytes(const OutputDto &output, const CatalogConfig &catalog,
                                              const QString &text)
{
    return behaviorJoinedBytes(behaviorSentenceTexts(output) << text, catalog);
}

BehaviorDraftBytes behaviorDraftBytes(const OutputDto &output, const CatalogConfig &catalog)
{
    BehaviorDraftBytes measures;
    measures.bytes = behaviorDraftMeasuredBytes(output, catalog);
    // The test is whether a measure exists, not whether it is above zero, so a measured 0 still
    // wins over the output's count.
    measures.shown = measures.bytes ? measures.bytes : output.byteCount;
    measures.limit = output.limitBytes ? output.limitBytes : catalog.behaviorByteLimit;
    measures.target = catalog.behaviorTargetBytes;
    return measures;
}

int behaviorDraftWarningCount(const OutputDto &output)
{
    int count = 0;
    // Counts flags, not sentences: two flags on one sentence add 2, and flags whose rule is
    // unknown count too.
    for (const OutputSentenceDto &sentence : output.sentences)
        count += int(sentence.flags.size());
    return count;
}

QString behaviorFlagRuleKey(const Json &flag)
{
    // A flag may be a bare string, which is then the key itself.
    if (!flag.is_object())
        return flag.is_string() ? json::string(flag) : QString();
    const auto key = flag.find("rule_key");
    if (key == flag.end() || key->is_null())
        return {};
    return key->is_string() ? json::string(*key) : json::dumpString(*key);
}

std::optional<ForbiddenRuleDto> behaviorForbiddenRule(const CatalogConfig &catalog, const QString &ruleKey)
{
    if (!catalog.forbiddenRules)
        return std::nullopt;
    for (const ForbiddenRuleDto &rule : catalog.forbiddenRules->rules)
        if (rule.key == ruleKey)
            return rule;
    return std::nullopt;
}

QString behaviorFlagMessage(const Json &flag, const CatalogConfig &catalog)
{
    const QString key = behaviorFlagRuleKey(flag);
    const std::optional<ForbiddenRuleDto> rule = behaviorForbiddenRule(catalog, key);
    // A flag without a matching rule still gives a full line, with its key in place of the label
    // and a fixed text in place of the guidance.
    QString line = QStringLiteral("기재 불가 의심 · ") + (rule ? rule->label : key) + QStringLiteral(" · ")
        + (rule ? rule->guidance : QStringLiteral("규칙 설명을 불러오지 못했어요"));
    if (catalog.forbiddenRules && !catalog.forbiddenRules->reviewed)
        line += QStringLiteral(" · 감수 전");
    return line;
}

bool behaviorSentenceUnsupported(const OutputSentenceDto &sentence)
{
    return sentence.supportState == u"unsupported";
}

bool behaviorSentenceUnsupportedAi(const OutputSentenceDto &sentence)
{
    // Once the teacher edits an AI sentence it drops out here and is counted by
    // behaviorConfirmSummary instead.
    return behaviorSentenceUnsupported(sentence) && sentence.aiGenerated && !sentence.edited;
}

QString behaviorAuthorshipLabel(const OutputSentenceDto &sentence)
{
    if (!sentence.aiGenerated)
        return QStringLiteral("교사 작성");
    return sentence.edited ? QStringLiteral("AI · 교사 고침") : QStringLiteral("AI · 감수 전");
}

std::optional<QString> behaviorSupportLabel(const OutputSentenceDto &sentence)
{
    if (!behaviorSentenceUnsupported(sentence))
        return std::nullopt;
    return behaviorSentenceUnsupportedAi(sentence) ? QStringLiteral("근거 없는 AI 문장") : QStringLiteral("근거 없음");
}

QStringList behaviorEvidenceChipLabels(const OutputSentenceDto &sentence)
{
    QStringList labels = sentence.evidenceLabels;
    labels.removeDuplicates();
    return labels;
}

QStringList BehaviorConfirmSummary::lines() const
{
    QStringList shown{QStringLiteral("기재 불가 경고 ") + QString::number(warnings) + QStringLiteral("개")};
    if (!ruleLabels.isEmpty())
        shown.append(ruleLabels);
    shown.append(QStringLiteral("바이트 초과 ") + (overLimit ? QStringLiteral("있음") : QStringLiteral("없음")));
    shown.append(QStringLiteral("근거 없는 교사 작성·수정 문장 ") + QString::number(unsupportedByTeacher)
                 + QStringLiteral("개"));
    return shown;
}

BehaviorConfirmSummary behaviorConfirmSummary(const OutputDto &output, const CatalogConfig &catalog)
{
    BehaviorConfirmSummary summary;
    summary.warnings = behaviorDraftWarningCount(output);
    QStringList labels;
    for (const OutputSentenceDto &sentence : output.sentences) {
        for (const Json &flag : sentence.flags)
            if (const std::optional<ForbiddenRuleDto> rule = behaviorForbiddenRule(catalog, behaviorFlagRuleKey(flag)))
                labels.append(rule->label);
        // Among unsupported sentences this is the exact opposite of behaviorSentenceUnsupportedAi,
        // so untouched AI sentences are not counted.
        if (behaviorSentenceUnsupported(sentence) && (!sentence.aiGenerated || sentence.edited))
            ++summary.unsupportedByTeacher;
    }
    // Two flags of the same rule give two warnings but one label.
    labels.removeDuplicates();
    summary.ruleLabels = labels.join(QStringLiteral(", "));
    const BehaviorDraftBytes measures = behaviorDraftBytes(output, catalog);
    summary.overLimit = measures.bytes && measures.limit && *measures.bytes > *measures.limit;
    return summary;
}

QString behaviorStudentLabel(const OutputDto &output)
{
    const QString number = output.student.number ? QString::number(*output.student.number) : QStringLiteral("—");
    return number + QStringLiteral("번 ") + output.student.name;
}

} // namespace norvash
