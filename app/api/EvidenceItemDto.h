#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// One evidence item the service's AI extracted from a record. The service
// owns these rows: the evidence repository writes them to the local evidence
// table as they come (toMirrorJson) and edits go back through patchEvidence
// with the version they were based on.
struct EvidenceItemDto {
    QString id;
    std::optional<QString> extractionId;
    std::optional<QString> recordId;
    QString studentId;
    std::optional<QString> sourceBodyHmac;
    QString domain;
    QString valence;
    std::optional<QString> competency;
    QString content; // null reads as ""
    std::optional<QString> quote;
    std::optional<Json> teacherOverride; // a JSON object
    std::optional<QString> sourceGrade;
    std::optional<QString> evidentiality;
    std::optional<QString> speaker;
    std::optional<bool> reportedSpeech;
    std::optional<QString> setting;
    QStringList impact; // only the text elements
    std::optional<QString> teacherResponse;
    std::optional<QString> antecedent;
    std::optional<QString> consequence;
    std::optional<QString> behaviorCategory;
    std::optional<QString> severity;
    bool abuseSuspected = false;
    QString reviewState;
    bool stale = false;
    std::optional<QDateTime> occurredAt;
    // When the record the item came from happened.
    std::optional<QDateTime> recordOccurredAt;
    qint64 version = 0;
    QDateTime updatedAt;
    std::optional<QDateTime> deletedAt;
    std::optional<QDateTime> createdAt;

    // Throws TypeException for a missing or mistyped value and
    // FormatException for an "updated_at" that does not parse.
    static EvidenceItemDto fromJson(const Json &value);

    // The row applied to the local evidence table as the service's row.
    // Dates are UTC ISO-8601 text with milliseconds and "Z"; "occurred_at"
    // is the record's time when known, else the item's own.
    Json toMirrorJson() const;
};

// The record-slot override of one evidence item; an empty list means no slot.
struct EvidenceSlotOverrideDto {
    QString evidenceId;
    QStringList slotOverride;

    Json toJson() const;
};

} // namespace norvash
