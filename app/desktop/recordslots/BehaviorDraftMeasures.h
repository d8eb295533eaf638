#pragma once

#include "api/CatalogConfig.h"
#include "api/OutputDtos.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the behaviour draft editor measures and says about one output: its
// NEIS bytes against the limit, the forbidden-expression warnings and the
// summary asked before confirming. Pure functions of the output and the
// catalogue; the editor recomputes them at every rebuild.
namespace norvash {

// The draft's length as the header shows it.
struct BehaviorDraftBytes {
    // Measured here from the sentences; none without the catalogue's byte rules.
    std::optional<qint64> bytes;
    // `bytes`, else the output's "byte_count".
    std::optional<qint64> shown;
    // The output's "limit_bytes", else the catalogue's behaviour limit.
    std::optional<qint64> limit;
    // The catalogue's recommended length.
    std::optional<qint64> target;

    // The shown bytes and the limit are both known and the bytes exceed it.
    bool over() const;
    // Whether the header can show a bar (shown bytes and limit both known).
    bool measurable() const { return shown && limit; }
    // The bar's fill, 0 to 1; 0 for a limit of 0.
    double fraction() const;
    // "<shown> / <limit>바이트", with " · 초과" when over; empty when not measurable.
    QString text() const;
    // "권장 목표 <target>바이트" when the target is known and below the limit
    // (or there is no limit); none otherwise.
    std::optional<QString> targetText() const;
};

// The texts of all sentences, in order, joined with one space, measured with
// the catalogue's byte rules; none without them.
std::optional<qint64> behaviorDraftMeasuredBytes(const OutputDto &output, const CatalogConfig &catalog);
BehaviorDraftBytes behaviorDraftBytes(const OutputDto &output, const CatalogConfig &catalog);
// The same with one sentence's text replaced by `text` (the editing form's
// counter); none without byte rules.
std::optional<qint64> behaviorDraftEditedBytes(const OutputDto &output, const CatalogConfig &catalog,
                                               const QString &sentenceId, const QString &text);
// The same with `text` after the last sentence (the adding form's counter).
std::optional<qint64> behaviorDraftAddedBytes(const OutputDto &output, const CatalogConfig &catalog,
                                              const QString &text);

// The number of forbidden-expression warnings over all sentences.
int behaviorDraftWarningCount(const OutputDto &output);
// The flag's "rule_key" as text ("" when absent, the JSON text of a non-text value).
QString behaviorFlagRuleKey(const Json &flag);
// The first forbidden rule with that key; none without a match or without rules.
std::optional<ForbiddenRuleDto> behaviorForbiddenRule(const CatalogConfig &catalog, const QString &ruleKey);
// "기재 불가 의심 · <label> · <guidance>", with " · 감수 전" while the rules are unreviewed.
QString behaviorFlagMessage(const Json &flag, const CatalogConfig &catalog);

// Nothing backs the sentence.
bool behaviorSentenceUnsupported(const OutputSentenceDto &sentence);
// Unsupported, drafted by the AI and not changed by the teacher.
bool behaviorSentenceUnsupportedAi(const OutputSentenceDto &sentence);
// "교사 작성", "AI · 감수 전" or "AI · 교사 고침".
QString behaviorAuthorshipLabel(const OutputSentenceDto &sentence);
// "근거 없는 AI 문장" or "근거 없음" for an unsupported sentence; none otherwise.
std::optional<QString> behaviorSupportLabel(const OutputSentenceDto &sentence);
// The sentence's evidence labels, each once, in the order first met.
QStringList behaviorEvidenceChipLabels(const OutputSentenceDto &sentence);

// The counts the confirmation question lists.
struct BehaviorConfirmSummary {
    int warnings = 0;
    // The matched rules' labels, each once, in order first met, joined with ", ".
    QString ruleLabels;
    // The measured bytes (never the output's own count) exceed the limit.
    bool overLimit = false;
    // Unsupported sentences the teacher wrote or changed.
    int unsupportedByTeacher = 0;

    // The question's lines, the rule labels only when there are any.
    QStringList lines() const;
};
BehaviorConfirmSummary behaviorConfirmSummary(const OutputDto &output, const CatalogConfig &catalog);

// "7번 김민준"; "—" in place of a missing number.
QString behaviorStudentLabel(const OutputDto &output);

} // namespace norvash
