#pragma once

#include "api/SupportRatingDto.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// What the rating page shows, apart from its text fields (the page owns
// those). Every request and view reads and writes this.
struct _SupportRatingScreenState {
    std::optional<SupportRatingCatalogDto> catalog;
    std::optional<SupportRatingTypeDto> selectedType;
    std::optional<SupportRatingDto> rating;
    // The chosen anchor value per question number (item_no).
    QMap<qint64, qint64> answers;
    bool busy = false;
    bool revealing = false;
    std::optional<QString> procedureText;
    // "not_applicable" or "observe_more".
    std::optional<QString> result;
    std::optional<QString> error;
    int generation = 0;
    std::optional<QList<SupportRatingHistoryDto>> history;
    bool viewingHistory = false;

    // The questions being answered: the type's own, or those the teacher
    // supplied for a type without fixed ones, numbered from 1.
    QList<SupportRatingQuestionDto> _questions() const;
    // After the AI opinion: the chosen answers differ from the last saved ones.
    bool _hasUnsavedRevision() const;
    // The support name and all five questions are written.
    static bool _otherReady(const QString &name, const QStringList &questions);

    // The answers for _questions in their order; a question without an answer
    // is left out.
    QList<qint64> answerList() const;
    bool allAnswered() const;
};

// "해당 없음", "더 지켜보기", or empty for another result.
QString supportRatingResultLabel(const QString &result);
// "3월 5일" in `today`'s year, else "2024년 11월 3일".
QString supportRatingDayLabel(const QDate &date, const QDate &today);
// The copy key of a procedure-only refusal: the refusal's "guidance_key" when
// it is a text, else the type's.
std::optional<QString> supportRatingProcedureKey(const std::optional<Json> &detail,
                                                 const std::optional<QString> &typeGuidanceKey);
// The procedure text: the catalogue's message for the key, else the key, else "".
QString supportRatingProcedureText(const std::optional<SupportRatingCatalogDto> &catalog,
                                   const std::optional<QString> &key);
// The AI notice's lines: the lower-bound message, the known caution messages
// in order, then the line for skipped checks.
QStringList supportRatingAiNoticeLines(const SupportRatingCatalogDto &catalog, const SupportRatingAiDto &ai);
// The first line of a history row: the custom name, else the type's name,
// else the type key.
QString supportRatingHistoryTitle(const std::optional<SupportRatingCatalogDto> &catalog,
                                  const SupportRatingHistoryDto &row);
// The second line: the result label and the confirmation day, joined by " · ".
QString supportRatingHistoryDetail(const SupportRatingHistoryDto &row, const QDate &today);

} // namespace norvash
