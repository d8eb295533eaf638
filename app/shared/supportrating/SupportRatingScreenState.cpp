/*
 * Derives from the rating page's state which questions apply, how the answers line up with them
 * and whether they differ from the saved ones, and turns rating data into display text. The member
 * functions all start from _questions, whose item numbers are the keys of answers, so the
 * numbering there and the lookups elsewhere must agree. They only read the state and compute
 * afresh on each call. The free functions below depend on nothing but their arguments; the history
 * detail is built from the two label functions.
 */
#include "shared/supportrating/SupportRatingScreenState.h"

#include "core/Text.h"

namespace norvash {

QList<SupportRatingQuestionDto> _SupportRatingScreenState::_questions() const
{
    if (!selectedType)
        return {};
    if (!selectedType->teacherSuppliedQuestions)
        return selectedType->questions;
    QList<SupportRatingQuestionDto> questions;
    if (!rating || !rating->otherQuestions)
        return questions;
    // Numbers start at 1, so the text at index 0 becomes item 1; _hasUnsavedRevision subtracts 1
    // again to reach the saved value.
    for (qsizetype i = 0; i < rating->otherQuestions->size(); ++i)
        questions.append(SupportRatingQuestionDto{i + 1, rating->otherQuestions->at(i)});
    return questions;
}

bool _SupportRatingScreenState::_hasUnsavedRevision() const
{
    if (!rating || !rating->ai || rating->isConfirmed())
        return false;
    // An earlier revision takes precedence over the original answers, so a second change is
    // compared with the latest saved list.
    const std::optional<QList<qint64>> &base = rating->teacherRevised ? rating->teacherRevised : rating->teacherOriginal;
    if (!base)
        return false;
    const QList<SupportRatingQuestionDto> questions = _questions();
    // A half-filled form is not reported as a revision: with five questions and four answers this
    // returns false.
    if (answers.size() != questions.size())
        return false;
    for (const SupportRatingQuestionDto &question : questions) {
        const qint64 index = question.itemNo - 1;
        // An index outside the saved list has no value, which no answer equals.
        if (index < 0 || index >= base->size())
            return true;
        // With a saved list of {2, 0, 3} and item 2 now answered 1, index 1 holds 0, so the lists
        // differ. An unanswered item reads as -1.
        if (answers.value(question.itemNo, -1) != base->at(index))
            return true;
    }
    return false;
}

bool _SupportRatingScreenState::_otherReady(const QString &name, const QStringList &questions)
{
    if (text::trim(name).isEmpty() || questions.size() != 5)
        return false;
    for (const QString &question : questions)
        if (text::trim(question).isEmpty())
            return false;
    return true;
}

// Follows question order, not the key order of the map. Gaps are closed up, so a position matches
// its question only when allAnswered is true.
QList<qint64> _SupportRatingScreenState::answerList() const
{
    QList<qint64> list;
    for (const SupportRatingQuestionDto &question : _questions())
        if (answers.contains(question.itemNo))
            list.append(answers.value(question.itemNo));
    return list;
}

bool _SupportRatingScreenState::allAnswered() const
{
    // The first comparison alone would accept stale keys: for questions 1 to 3 and answers keyed
    // 1, 2 and 9 both counts are 3, but answerList yields only two.
    return answers.size() == _questions().size() && answerList().size() == _questions().size();
}

QString supportRatingResultLabel(const QString &result)
{
    if (result == u"not_applicable")
        return QStringLiteral("해당 없음");
    if (result == u"observe_more")
        return QStringLiteral("더 지켜보기");
    return QString();
}

QString supportRatingDayLabel(const QDate &date, const QDate &today)
{
    const QString day = QStringLiteral("%1월 %2일").arg(date.month()).arg(date.day());
    // Only the calendar year counts, not the distance: 31 December 2024 seen on 1 January 2025 is
    // written with its year.
    if (date.year() == today.year())
        return day;
    return QStringLiteral("%1년 ").arg(date.year()) + day;
}

std::optional<QString> supportRatingProcedureKey(const std::optional<Json> &detail,
                                                 const std::optional<QString> &typeGuidanceKey)
{
    if (detail && detail->is_object()) {
        const auto key = detail->find("guidance_key");
        if (key != detail->end() && key->is_string())
            return json::string(*key);
    }
    return typeGuidanceKey;
}

QString supportRatingProcedureText(const std::optional<SupportRatingCatalogDto> &catalog,
                                   const std::optional<QString> &key)
{
    if (!key)
        return QString();
    if (catalog && catalog->messages.contains(*key))
        return catalog->messages.value(*key);
    return *key;
}

QStringList supportRatingAiNoticeLines(const SupportRatingCatalogDto &catalog, const SupportRatingAiDto &ai)
{
    QStringList lines;
    if (ai.lowerBoundCopyKey && catalog.messages.contains(*ai.lowerBoundCopyKey))
        lines.append(catalog.messages.value(*ai.lowerBoundCopyKey));
    // Unlike supportRatingProcedureText, which falls back to the key, a key without a message is
    // dropped here.
    for (const QString &key : ai.cautionKeys)
        if (catalog.messages.contains(key))
            lines.append(catalog.messages.value(key));
    if (ai.verifySkipped)
        lines.append(QStringLiteral("일부 기록은 자동 확인을 건너뛰었어요."));
    return lines;
}

QString supportRatingHistoryTitle(const std::optional<SupportRatingCatalogDto> &catalog,
                                  const SupportRatingHistoryDto &row)
{
    if (row.otherName && !text::trim(*row.otherName).isEmpty())
        return text::trim(*row.otherName);
    if (catalog)
        for (const SupportRatingTypeDto &type : catalog->types)
            if (type.key == row.typeKey)
                return type.name;
    return row.typeKey;
}

QString supportRatingHistoryDetail(const SupportRatingHistoryDto &row, const QDate &today)
{
    QStringList parts;
    if (row.result) {
        const QString label = supportRatingResultLabel(*row.result);
        // An unknown result has an empty label; adding it would leave a dangling separator in the
        // joined text.
        if (!label.isEmpty())
            parts.append(label);
    }
    // The conversion to local time must come before taking the date: 20:00 UTC on 4 March is
    // already 5 March in Seoul.
    if (row.approvedAt)
        parts.append(supportRatingDayLabel(row.approvedAt->toLocalTime().date(), today) + QStringLiteral(" 확정"));
    return parts.join(QStringLiteral(" · "));
}

} // namespace norvash
