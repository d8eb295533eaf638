#pragma once

#include "core/Json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// Where and how to upload an assessment-plan file.
struct AssessmentFilePresignDto {
    QString url;
    // The exact headers the upload must carry (its signature covers them).
    QMap<QString, QString> headers;
    QString fileId;

    static AssessmentFilePresignDto fromJson(const Json &value);
};

// The service's answer once the uploaded file is complete; nothing is kept.
struct AssessmentFileCompleteDto {
    static AssessmentFileCompleteDto fromJson(const Json &value);
};

// The import started for an uploaded plan file.
struct AssessmentPlanImportDto {
    QString planId;

    static AssessmentPlanImportDto fromJson(const Json &value);
};

// The level scale of a plan: level names in the service's order.
struct AssessmentScaleDto {
    QString name;
    QStringList levels;

    static AssessmentScaleDto fromJson(const Json &value);
    Json toJson() const;
};

// One assessment plan of a class, subject and semester.
struct AssessmentPlanDto {
    QString id;
    qint64 academicYear = 0;
    qint64 revision = 0;
    QString status; // "active" for the plan in force
    std::optional<AssessmentScaleDto> scale;
    // "done" when the items are ready, "failed" when extraction failed;
    // anything else means still working.
    QString extractionStatus;

    static AssessmentPlanDto fromJson(const Json &value);
};

// One achievement standard of a plan.
struct AssessmentItemDto {
    std::optional<QString> id; // none for an added item not yet saved
    qint64 sort = 0;
    QString area;
    QString standardCode;
    QString standardText;
    QString element;
    QString method;
    QMap<QString, QString> levelDescriptions; // by level name
    std::optional<qint64> sourcePage;
    QStringList flags;

    struct Changes {
        std::optional<QString> area;
        std::optional<QString> element;
        std::optional<QString> method;
        std::optional<QString> standardCode;
        std::optional<QString> standardText;
    };

    static AssessmentItemDto fromJson(const Json &value);
    // An item the teacher adds: every level of the scale with an empty text.
    static AssessmentItemDto added(const AssessmentScaleDto &scale);
    // The body entry of a save; the order is the service's, "sort" is not sent.
    Json toPutJson() const;
    // Keeps the id, sort, source page and flags.
    AssessmentItemDto copyWith(QMap<QString, QString> levelDescriptions, const Changes &changes = {}) const;
};

// A plan's items.
struct AssessmentItemsDto {
    QString planId;
    QList<AssessmentItemDto> items;

    static AssessmentItemsDto fromJson(const Json &value);
};

// A class's current plan for a subject and semester; the items may come
// without a plan.
struct CurrentAssessmentPlanDto {
    std::optional<AssessmentPlanDto> plan;
    QList<AssessmentItemDto> items;
    std::optional<QString> activePlanId;

    static CurrentAssessmentPlanDto fromJson(const Json &value);
};

// The outcome of activating a plan.
struct AssessmentActivationDto {
    qint64 carriedCount = 0;   // levels moved over to the new plan
    qint64 unmatchedCount = 0; // levels that found no matching item

    static AssessmentActivationDto fromJson(const Json &value);
};

// One student's row of the achievement grid.
struct AchievementRowDto {
    QString studentId;
    std::optional<qint64> number;
    QString name;
    // Level by item id; a cell without a level holds none.
    QMap<QString, std::optional<QString>> cells;

    static AchievementRowDto fromJson(const Json &value);
};

// The achievement grid of a class, subject and semester.
struct AchievementMatrixDto {
    QStringList levels; // what a cell may hold
    QList<AssessmentItemDto> columns;
    QList<AchievementRowDto> rows;

    static AchievementMatrixDto fromJson(const Json &value);
};

// One changed cell of the grid; no level clears it.
struct AchievementChangeDto {
    QString studentId;
    QString itemId;
    std::optional<QString> level;

    Json toJson() const;
};

} // namespace norvash
