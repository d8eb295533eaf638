/*
 * Turns the review data of output sentences and refused confirmations into what the review widgets
 * show: labels, counts, highlight pieces, messages and sentence ids. The functions keep no state
 * beyond constant texts and tables and change none of their input. Bias reviews and gate states
 * come as typed fields, whereas flags and refusal details are loose JSON, read through two helpers
 * that treat a wrong type like an absent key. Codes without a known label are shown as they are,
 * so an unfamiliar one still reaches the teacher.
 */
#include "shared/review/OutputReviewRules.h"

#include "api/ApiException.h"
#include "core/Text.h"

#include <QRegularExpression>

#include <algorithm>

namespace norvash {

using ui::phone::BadgeTone;

namespace {

const QString defaultRefusalMessage = QStringLiteral("확인할 문장이 있어요. 문장을 다시 살펴봐 주세요.");
const QString noReasonText = QStringLiteral("연결된 근거를 한 번 확인해 주세요.");

// An absent key and a value that isn't a string both give an empty string, so callers need only
// one emptiness check.
QString stringAt(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? json::string(*it) : QString();
}

// The pointer refers into the given object, so it is valid only while that object lives unchanged.
// Null stands for an absent key as well as for a value that isn't an array.
const Json *listAt(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

// A judgment of any value closes the review; a review with no findings was never open.
bool isOpen(const BiasReviewDto &review)
{
    return review.count > 0 && !review.teacherJudgment;
}

// Duplicates are removed after translation, so two codes that share a label would also merge. The
// order is that of first occurrence.
QString joinedLabels(const QStringList &codes)
{
    QStringList labels;
    for (const QString &code : codes)
        labels.append(evidenceReasonLabel(code));
    labels.removeDuplicates();
    return labels.join(QStringLiteral(" · "));
}

} // namespace

BiasRule biasRuleOf(const QString &flagKind)
{
    static const QHash<QString, BiasRule> rules{
        {QStringLiteral("R1"), {QStringLiteral("혐오 표현"), BadgeTone::red, QStringLiteral("혐오 표현이 있어요. 이 문장은 고쳐야 해요.")}},
        {QStringLiteral("R2"), {QStringLiteral("민감한 단서"), BadgeTone::orange, QStringLiteral("성별·출신 같은 단서가 문장에 남아 있어요.")}},
        {QStringLiteral("R3"), {QStringLiteral("단서와 원인"), BadgeTone::violet, QStringLiteral("성별·출신 때문이라는 말로 읽힐 수 있어요.")}},
        {QStringLiteral("R4"), {QStringLiteral("고정관념"), BadgeTone::blue, QStringLiteral("고정관념으로 단정한 말로 읽힐 수 있어요.")}},
        {QStringLiteral("R5"), {QStringLiteral("부족함 강조"), BadgeTone::apricot, QStringLiteral("학생의 부족함만 강조한 말로 읽힐 수 있어요.")}},
        {QStringLiteral("R6"), {QStringLiteral("평가만 있음"), BadgeTone::green, QStringLiteral("평가만 있고 확인할 수 있는 사례가 없어요.")}},
    };
    if (const auto it = rules.constFind(flagKind); it != rules.constEnd())
        return *it;
    return {flagKind, BadgeTone::neutral, QStringLiteral("문장을 한 번 더 확인해 주세요.")};
}

QString biasJudgmentLabel(const QString &judgment)
{
    // Every value other than "fixed" gets the teacher-confirmed label, not just "confirmed".
    return judgment == QLatin1String("fixed") ? QStringLiteral("고침 확인") : QStringLiteral("교사 확인");
}

QList<BiasReviewDto> shownBiasReviews(const OutputSentenceDto &sentence)
{
    QList<BiasReviewDto> shown;
    for (const auto &entry : sentence.biasReviews)
        if (entry.second.count >= 1)
            shown.append(entry.second);
    // Kinds are compared as strings, which suits single digits: "R10" would come before "R2".
    std::stable_sort(shown.begin(), shown.end(),
                     [](const BiasReviewDto &a, const BiasReviewDto &b) { return a.flagKind < b.flagKind; });
    return shown;
}

int biasPendingCount(const QList<OutputSentenceDto> &sentences)
{
    int count = 0;
    for (const OutputSentenceDto &sentence : sentences)
        for (const auto &entry : sentence.biasReviews) {
            // Reviews are counted, not sentences: one with open R2 and R3 reviews adds two. Open
            // reviews of other kinds don't count here, though they do block confirmation in
            // evidenceGateBlockedSentences.
            const QString &kind = entry.second.flagKind;
            if ((kind == QLatin1String("R2") || kind == QLatin1String("R3")) && isOpen(entry.second))
                ++count;
        }
    return count;
}

QStringList biasMatchStrings(const OutputSentenceDto &sentence)
{
    QStringList strings;
    for (const Json &flag : sentence.flags) {
        if (!flag.is_object())
            continue;
        // A flag may carry a single "match", a "matches" list or both; all go into one list, and
        // repeats are dropped at the end.
        if (const QString match = stringAt(flag, "match"); !match.isEmpty())
            strings.append(match);
        if (const Json *matches = listAt(flag, "matches"))
            for (const Json &match : *matches)
                if (match.is_string() && !json::string(match).isEmpty())
                    strings.append(json::string(match));
    }
    strings.removeDuplicates();
    // highlightPieces depends on this order, because a regular expression takes the first
    // alternative that fits, not the longest. With "ab" before "abc", the text "abc" would be
    // highlighted only as far as "ab".
    std::stable_sort(strings.begin(), strings.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return strings;
}

QList<HighlightPiece> highlightPieces(const QString &text, const QStringList &matchStrings)
{
    // Without this return the pattern would be empty and match at every position, yielding empty
    // matched pieces.
    if (matchStrings.isEmpty())
        return {{text, false}};
    QStringList escaped;
    // The matches are literal text; unescaped, a "." or "(" in one would act as pattern syntax.
    for (const QString &match : matchStrings)
        escaped.append(QRegularExpression::escape(match));
    const QRegularExpression alternation(escaped.join(QLatin1Char('|')));
    QList<HighlightPiece> pieces;
    // from is the end of the last match, and the text between it and the next match becomes a
    // plain piece. For "abcde" with the match "cd" the pieces are "ab" plain, "cd" matched and "e"
    // plain. Joined together, the pieces give the text again.
    qsizetype from = 0;
    auto it = alternation.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() > from)
            pieces.append({text.mid(from, match.capturedStart() - from), false});
        pieces.append({match.captured(), true});
        from = match.capturedEnd();
    }
    if (from < text.size())
        pieces.append({text.mid(from), false});
    return pieces;
}

QString evidenceReasonLabel(const QString &code)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("evidence_missing"), QStringLiteral("근거 번호 없음")},
        {QStringLiteral("evidence_not_found"), QStringLiteral("근거를 못 찾음")},
        {QStringLiteral("evidence_wrong_student"), QStringLiteral("다른 학생 근거")},
        {QStringLiteral("evidence_not_reviewed"), QStringLiteral("검토 안 된 근거")},
        {QStringLiteral("evidence_stale"), QStringLiteral("원 기록이 바뀜")},
        {QStringLiteral("source_grade_not_allowed"), QStringLiteral("이 자료엔 못 쓰는 출처")},
        {QStringLiteral("student_said_attribution_missing"), QStringLiteral("학생 말인데 '~라고 말하며' 꼴 아님")},
        {QStringLiteral("inferred_qualification_missing"), QStringLiteral("추측인데 단정함")},
    };
    return labels.value(code, code);
}

// These two concern how the sentence is phrased, not which evidence it rests on. The gate panel
// offers its confirm button only if every reason passes this test.
bool isWordingReason(const QString &code)
{
    return code == QLatin1String("student_said_attribution_missing")
        || code == QLatin1String("inferred_qualification_missing");
}

QString evidenceGateReasonText(const QStringList &reasonCodes)
{
    return reasonCodes.isEmpty() ? noReasonText : joinedLabels(reasonCodes);
}

QList<OutputSentenceDto> evidenceGateBlockedSentences(const QList<OutputSentenceDto> &sentences)
{
    QList<OutputSentenceDto> blocked;
    for (const OutputSentenceDto &sentence : sentences) {
        // An absent gate or status stays nullopt, which equals neither string below, so such a
        // sentence can be blocked only by its bias reviews.
        const std::optional<QString> status = sentence.evidenceGate ? sentence.evidenceGate->status : std::nullopt;
        bool blocks = status == QStringLiteral("held") || status == QStringLiteral("teacher_check");
        // One open review of any kind is enough, whatever the gate says.
        for (const auto &entry : sentence.biasReviews)
            blocks = blocks || isOpen(entry.second);
        if (blocks)
            blocked.append(sentence);
    }
    return blocked;
}

QStringList evidenceGatePendingIds(const QList<OutputSentenceDto> &sentences, const QStringList &extraIds)
{
    // The extra ids come first and win over repeats: extra "b" with blocking sentences "a" and "b"
    // gives "b", "a".
    QStringList ids = extraIds;
    for (const OutputSentenceDto &sentence : evidenceGateBlockedSentences(sentences))
        ids.append(sentence.id);
    ids.removeDuplicates();
    return ids;
}

QStringList outputConfirmationReasonMessages(const OutputConflictException &refusal)
{
    const std::optional<Json> &detail = refusal.detail();
    if (!detail || !detail->is_object())
        return {defaultRefusalMessage};
    QStringList messages;
    const Json *reasons = listAt(*detail, "reasons");
    // Without a list the loop runs over an empty array and the default message at the end applies.
    for (const Json &reason : reasons ? *reasons : Json::array()) {
        if (!reason.is_object())
            continue;
        // A message sent with the reason takes precedence over the wording chosen from its code;
        // one of only whitespace counts as none.
        if (const QString message = text::trim(stringAt(reason, "message")); !message.isEmpty()) {
            messages.append(message);
            continue;
        }
        const QString code = stringAt(reason, "code");
        if (code == QLatin1String("hate_sentence")) {
            messages.append(QStringLiteral("고쳐야 할 표현이 있는 문장을 확인해 주세요."));
        } else if (code == QLatin1String("bias_flag_unreviewed")) {
            // Any flag kind but R3, even an absent one, gets the sensitive-cue wording.
            messages.append(stringAt(reason, "flag_kind") == QLatin1String("R3")
                                ? QStringLiteral("단서와 원인이 이어진 문장을 확인해 주세요.")
                                : QStringLiteral("민감한 단서가 남은 문장을 확인해 주세요."));
        } else if (code == QLatin1String("evidence_sentence_held")) {
            // Each sentence object counts, even one without codes, while the codes of all of them
            // are pooled. Two sentences with "evidence_stale" and with "evidence_stale" plus
            // "evidence_missing" give "근거를 확인할 문장 2개 · 원 기록이 바뀜 · 근거 번호 없음".
            int sentenceCount = 0;
            QStringList codes;
            if (const Json *held = listAt(reason, "sentences")) {
                for (const Json &sentence : *held) {
                    if (!sentence.is_object())
                        continue;
                    ++sentenceCount;
                    if (const Json *list = listAt(sentence, "reason_codes"))
                        for (const Json &c : *list)
                            if (c.is_string())
                                codes.append(json::string(c));
                }
            }
            codes.removeDuplicates();
            messages.append(QStringLiteral("근거를 확인할 문장 %1개 · %2")
                                .arg(sentenceCount)
                                .arg(codes.isEmpty() ? noReasonText : joinedLabels(codes)));
        } else if (!code.isEmpty()) {
            // An unknown code is shown itself; a reason with neither message nor code adds
            // nothing.
            messages.append(code);
        }
    }
    // Also reached when a list was given but none of its reasons yielded a text, so the dialog has
    // something to show.
    if (messages.isEmpty())
        return {defaultRefusalMessage};
    messages.removeDuplicates();
    return messages;
}

QStringList outputConfirmationBlockedSentenceIds(const OutputConflictException &refusal)
{
    // Three sources are merged: the ids the exception holds itself, each reason's "sentence_ids",
    // and the "sentence_id" of each entry in its "sentences". The same sentence may appear in
    // several, hence the removal of repeats at the end.
    QStringList ids = refusal.sentenceIds();
    const std::optional<Json> &detail = refusal.detail();
    if (detail && detail->is_object()) {
        if (const Json *reasons = listAt(*detail, "reasons")) {
            for (const Json &reason : *reasons) {
                if (!reason.is_object())
                    continue;
                if (const Json *list = listAt(reason, "sentence_ids"))
                    for (const Json &id : *list)
                        if (id.is_string())
                            ids.append(json::string(id));
                if (const Json *held = listAt(reason, "sentences"))
                    for (const Json &sentence : *held)
                        if (sentence.is_object())
                            if (const auto it = sentence.find("sentence_id"); it != sentence.end() && it->is_string())
                                ids.append(json::string(*it));
            }
        }
    }
    ids.removeDuplicates();
    return ids;
}

} // namespace norvash
