#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Transfer objects of the student guidance: the open guidance items of the
// student page and the hand-off summary of an observation notice. Members that
// the program does not use are still checked for their type when present.
namespace norvash {

// An entry of a guidance item's "items".
struct GuidanceItemDto {
    QString id;

    static GuidanceItemDto fromJson(const Json &value);
};

// What a guidance notice rests on.
struct GuidanceFactsDto {
    // The observed period as sent.
    std::optional<QString> fromDate;
    std::optional<QString> toDate;
    std::optional<qint64> evidenceCount;
    QStringList settings;
    QStringList impacts;
    std::optional<qint64> responseCount;
    std::optional<qint64> strengthCount;

    static GuidanceFactsDto fromJson(const Json &value);
};

// One open guidance item.
struct GuidanceDto {
    QString id;
    // "abuse_risk" marks a notice to review a report of possible abuse; every
    // other kind is an observation notice.
    QString kind;
    QString studentId;
    QStringList evidenceIds;
    QList<GuidanceItemDto> items;
    QStringList nextActions;
    QStringList supportiveExamples;
    std::optional<QString> message;
    std::optional<GuidanceFactsDto> facts;
    std::optional<QString> nextAction;
    bool handoffAvailable = false;

    bool isAbuseRisk() const { return kind == QStringLiteral("abuse_risk"); }

    static GuidanceDto fromJson(const Json &value);
};

// The hand-off summary of one guidance item.
struct GuidanceHandoffDto {
    QString id;
    // "draft" while being edited, "approved" once the teacher approved it.
    QString status;
    // The summary's sections, a JSON object.
    Json content = Json::object();
    std::optional<bool> emotionalBehaviorScreening;
    bool canExport = false;
    std::optional<QDateTime> approvedAt;

    // Only an approved summary the service allows may become a PDF.
    bool isExportable() const { return canExport && status == QStringLiteral("approved"); }

    static GuidanceHandoffDto fromJson(const Json &value);
};

} // namespace norvash
