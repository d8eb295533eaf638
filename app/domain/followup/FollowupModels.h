#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace norvash {

// One evidence item as the follow-up rules see it; valence, competency and
// content already carry the teacher's corrections.
struct M3EvidenceItem {
    QString id;
    QString recordId;
    QString studentId;
    // Local time.
    QDateTime occurredAt;
    QString valence;
    std::optional<QString> competency;
    QString content;
    QString reviewState;
    bool stale = false;
    std::optional<Json> teacherOverride;

    // The corrected "valence" when the override holds a text there, else the valence.
    QString displayValence() const;
};

// One dated entry of a feedback bucket.
struct M3EvidenceDate {
    QString recordId;
    QDateTime occurredAt;
    bool stale = false;

    bool operator==(const M3EvidenceDate &) const = default;
};

struct FeedbackBucket {
    // A competency key, or "concern".
    QString key;
    // Newest first.
    QList<M3EvidenceDate> current;
    QList<M3EvidenceDate> previous;

    qsizetype previousCount() const { return previous.size(); }
};

struct StudentFeedbackSummary {
    QString studentId;
    // One per competency key in the given order, then "concern".
    QList<FeedbackBucket> buckets;
    int pendingCount = 0;
    // The latest reviewed strength, of any date.
    std::optional<QDateTime> lastStrengthAt;
    std::optional<QDateTime> trackedSince;
};

struct M3PromiseItem {
    QString id;
    QString content;
    // "suggested", "accepted" or "dismissed".
    QString reviewState;
    // "open", "done" or "canceled".
    QString status;
    std::optional<QString> studentId;
    std::optional<QDateTime> dueDate;

    bool operator==(const M3PromiseItem &) const = default;
};

struct PromiseOverview {
    // By due date, undated last.
    QList<M3PromiseItem> open;
    QList<M3PromiseItem> done;
    QList<M3PromiseItem> canceled;
    QList<M3PromiseItem> overdue;
    QList<M3PromiseItem> thisWeek;
};

struct PreparationRecord {
    QString recordId;
    QDateTime occurredAt;
    // The record or its finished extraction is flagged as a risk.
    bool riskFlag = false;

    bool operator==(const PreparationRecord &) const = default;
};

// What the card before a counselling session shows.
struct PreparationCardData {
    QList<PreparationRecord> recentRecords;
    // At most 3.
    QList<M3EvidenceItem> strengths;
    // At most 3.
    QList<PreparationRecord> concernRecords;
    QList<M3PromiseItem> openPromises;
    // Record id to the content of its newest reviewed concern evidence.
    QHash<QString, QString> concernNotes;
};

} // namespace norvash
