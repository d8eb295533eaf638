#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Transfer objects of the support-need ratings: the catalogue of support types
// and questions, one rating with the teacher's answers and the AI's opinion,
// and the due and history lists. Members that the program does not use are
// still checked for their type when present.
namespace norvash {

// The AI's answer to one question.
struct SupportRatingAiItemDto {
    qint64 itemNo = 0;
    // A number for an answer, or "no_record" when the AI found no record.
    Json value;

    // The value truncated to an integer when it is a number, else none.
    std::optional<qint64> numericValue() const;

    static SupportRatingAiItemDto fromJson(const Json &value);
};

// The AI's opinion, present once revealed.
struct SupportRatingAiDto {
    QList<SupportRatingAiItemDto> items;
    QStringList cautionKeys;
    bool verifySkipped = false;
    std::optional<QString> lowerBoundCopyKey;

    static SupportRatingAiDto fromJson(const Json &value);
};

// One rating; the answer of every call that acts on a rating.
struct SupportRatingDto {
    QString id;
    // "confirmed" marks a confirmed rating.
    QString status;
    // One answer per question of the type, in the type's order; none when the
    // service sends no list.
    std::optional<QList<qint64>> teacherOriginal;
    std::optional<QList<qint64>> teacherRevised;
    // "not_applicable" or "observe_more" once confirmed.
    std::optional<QString> result;
    // The questions the teacher supplied for the type without fixed ones.
    std::optional<QStringList> otherQuestions;
    std::optional<SupportRatingAiDto> ai;

    bool isConfirmed() const { return status == QStringLiteral("confirmed"); }

    static SupportRatingDto fromJson(const Json &value);
};

// One point of the answer scale.
struct SupportRatingAnchorDto {
    qint64 value = 0;
    QString label;
    QString detail;

    static SupportRatingAnchorDto fromJson(const Json &value);
};

struct SupportRatingQuestionDto {
    qint64 itemNo = 0;
    QString prompt;

    static SupportRatingQuestionDto fromJson(const Json &value);
};

// One support type with its questions.
struct SupportRatingTypeDto {
    QString key;
    QString name;
    // The guidance shown for a type that only calls for a procedure.
    std::optional<QString> guidanceKey;
    QList<SupportRatingQuestionDto> questions;
    // The teacher writes in the name and the questions of this type.
    bool teacherSuppliedQuestions = false;

    static SupportRatingTypeDto fromJson(const Json &value);
};

// The rating catalogue.
struct SupportRatingCatalogDto {
    // Only the entries with a text value.
    QMap<QString, QString> messages;
    QList<SupportRatingAnchorDto> anchors;
    QList<SupportRatingTypeDto> types;

    static SupportRatingCatalogDto fromJson(const Json &value);
};

// A rating due for a re-check.
struct SupportRatingDueDto {
    QString id;
    QString studentId;
    QString typeKey;

    static SupportRatingDueDto fromJson(const Json &value);
};

// A confirmed rating in a student's history.
struct SupportRatingHistoryDto {
    QString id;
    QString typeKey;
    std::optional<QString> otherName;
    std::optional<QString> result;
    std::optional<QDateTime> approvedAt;

    static SupportRatingHistoryDto fromJson(const Json &value);
};

} // namespace norvash
