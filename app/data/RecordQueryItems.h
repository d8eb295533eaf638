#pragma once

#include "core/Json.h"
#include "domain/EntityEnums.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace norvash {

// The read-side values of RecordQueries: plain copies of what the lists,
// the promise views and the storage page show.

struct RecordSealItem {
    QString id;
    QString recordId;
    QString kind;
    QString sha256;
    QDateTime sealedAt;

    friend bool operator==(const RecordSealItem &, const RecordSealItem &) = default;
};

// One record as a list shows it, with its linked students, its counselling
// session, recording upload, AI extraction, reviewed evidence, pending import
// and seals.
struct RecordQueryItem {
    QString id;
    RecordKind kind = RecordKind::counselUnknown;
    QString captureSource;
    QDateTime occurredAt;
    std::optional<qint64> period;
    std::optional<QString> body;
    // The body holds only its start (a list read no more); the record read
    // by id has all of it, and no asrText was worked out.
    bool bodyCut = false;
    std::optional<QString> summary;
    std::optional<QString> primaryStudentId;
    QString reviewState;
    // Aligned: the primary link first, then by class number, then by name.
    QStringList studentNames;
    QStringList studentIds;
    Json aiFields = Json::object();
    bool riskFlag = false;
    bool hasStrength = false;
    bool hasConcern = false;
    std::optional<QString> extractionSummary;
    std::optional<QString> sessionId;
    std::optional<QString> sessionStatus;
    std::optional<QString> sessionPipeline;
    std::optional<QString> recordingState;
    // The raw recognition text, only while the body still equals the
    // session's transcript (both trimmed).
    std::optional<QString> asrText;
    // The counselling session's text as the store shows it, for a record
    // whose words live in its session: the confirmed or drafted text when it
    // is not blank, else what was typed or transcribed.
    std::optional<QString> sessionText;
    bool hasPendingImport = false;
    std::optional<QString> recordNo;
    qint64 revisionCount = 0;
    // By sealed time, then id.
    QList<RecordSealItem> seals;

    std::optional<RecordSealItem> originalSeal() const;
    std::optional<RecordSealItem> wrapupSeal() const;
};

struct StudentTimelineCount {
    qint64 records = 0;
    std::optional<QDateTime> earliest;
};

struct PromiseQueryItem {
    QString id;
    std::optional<QString> recordId;
    std::optional<QString> studentId;
    QString content;
    QString reviewState;
    QString status;
    std::optional<QDateTime> dueOn;
};

struct StudentRecordStats {
    qint64 records = 0;
    qint64 pending = 0;
    qint64 strengths = 0;
    qint64 concerns = 0;

    // What a student without an entry counts as.
    static const StudentRecordStats &zero();

    friend bool operator==(const StudentRecordStats &, const StudentRecordStats &) = default;
};

struct StorageStats {
    std::map<RecordKind, qint64> recordsByKind;
    // Attachment kind text ("photo", ...) to count.
    QMap<QString, qint64> originalsByKind;
    qint64 originalBytes = 0;
    qint64 voiceRecords = 0;
    qint64 assetsUploading = 0;
    qint64 assetsFailed = 0;
    qint64 recordingsUploading = 0;
    qint64 recordingsProcessing = 0;
    qint64 recordingsAwaitingChoice = 0;

    qint64 recordCount() const;
    qint64 originalCount() const;
};

} // namespace norvash
