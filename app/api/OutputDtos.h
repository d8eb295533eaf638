#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

// The service's AI outputs as the client reads them. Every reader takes one
// decoded JSON value and throws TypeException or FormatException when a key
// breaks its rule; such a failure is the calling endpoint's own, not an
// ApiException. Some keys are checked but not kept: their presence and type
// are still part of a readable answer.
namespace norvash {

// The student an output or a NEIS row belongs to.
struct OutputStudentDto {
    QString id;
    std::optional<qint64> number; // number in class
    QString name;
    std::optional<QString> className; // "class"

    static OutputStudentDto fromJson(const Json &value);
};

// One bias flag on a sentence; also the answer of the bias-flag call.
struct BiasReviewDto {
    QString flagKind; // "R1" to "R6"
    qint64 count = 0;
    // "fixed" or "confirmed"; a flag with findings and no judgment is open.
    std::optional<QString> teacherJudgment;

    // `fallbackKind` stands in when the object names no flag kind.
    static BiasReviewDto fromJson(const Json &value, const QString &fallbackKind);
};

// The service's check that a sentence's evidence holds.
struct OutputSentenceEvidenceGateDto {
    // "held" and "teacher_check" block confirmation; "passed", "teacher_confirmed".
    std::optional<QString> status;
    QStringList reasonCodes;

    static OutputSentenceEvidenceGateDto fromJson(const Json &value);
};

struct OutputSentenceDto {
    QString id;
    qint64 ord = 0;
    QString text;
    bool aiGenerated = false;
    bool edited = false;
    QString supportState; // "unsupported" is singled out
    QStringList evidenceIds;
    QStringList evidenceLabels;
    QStringList achievementLabels;
    // Check findings, each a JSON object; a bare entry "R2" reads as {"rule_key": "R2"}.
    QList<Json> flags;
    QStringList parts;
    // By flag key, in the order received.
    QList<QPair<QString, BiasReviewDto>> biasReviews;
    std::optional<OutputSentenceEvidenceGateDto> evidenceGate;

    static OutputSentenceDto fromJson(const Json &value);
};

// One row of the evidence table an output was drafted from.
struct OutputEvidenceRowDto {
    QString label;
    QString date;
    QString recordKind;
    QString content;
    std::optional<QDateTime> recordOccurredAt;
    std::optional<QString> teacherResponse;
    std::optional<QString> consequence;

    static OutputEvidenceRowDto fromJson(const Json &value);
};

// The fingerprint of one source record.
struct OutputOriginalDto {
    QString recordId;
    QString kind; // "kind", else "record_kind", else empty
    QDateTime occurredAt;
    QDateTime serverReceivedAt;
    QString bodySha256;
    std::optional<QString> audioSha256;
    qint64 revisionCount = 0;
    std::optional<QDateTime> lastChangedAt;
    std::optional<QString> recordNo;

    static OutputOriginalDto fromJson(const Json &value);
};

// A teacher's memo attached to the evidence.
struct OutputTeacherMemoDto {
    QString kind;
    std::optional<QString> evidenceId;
    QString text;

    static OutputTeacherMemoDto fromJson(const Json &value);
    // "kind", then "evidence_id" when present, then "text".
    Json toJson() const;
    friend bool operator==(const OutputTeacherMemoDto &, const OutputTeacherMemoDto &) = default;
};

// Memos under `key` of `holder`: an array, or missing / null for none. Entries
// that are not JSON objects are skipped; the others must read.
QList<OutputTeacherMemoDto> readTeacherMemos(const Json &holder, std::string_view key);

// An achievement standard cited by an output.
struct AchievementCitationDto {
    QString label;
    QString code;
    QString element;
    QString level;
    QString description;

    static AchievementCitationDto fromJson(const Json &value);
};

// The evidence as it stood when the output was drafted.
struct OutputSnapshotDto {
    QList<OutputEvidenceRowDto> table;
    QList<OutputOriginalDto> originals;
    QList<AchievementCitationDto> achievements;
    QList<OutputTeacherMemoDto> teacherMemos;

    static OutputSnapshotDto fromJson(const Json &value);
};

// How an output was made.
struct OutputProvenanceDto {
    QString provider;
    QString model;
    qint64 promptVersion = 0;
    QStringList evidenceIds;
    // The start of the epoch (UTC) when the service gave no usable time.
    QDateTime generatedAt;

    static OutputProvenanceDto fromJson(const Json &value);
};

// A full output with its sentences.
struct OutputDto {
    QString id;
    QString type; // "complaint_report", "behavior_draft", ...
    QString status; // "confirmed" after confirmation
    OutputStudentDto student;
    // The creation parameters as the service echoes them.
    Json params = Json::object();
    std::optional<OutputSnapshotDto> snapshot;
    QList<OutputSentenceDto> sentences;
    std::optional<OutputProvenanceDto> provenance;
    std::optional<QString> label;
    std::optional<qint64> byteCount; // NEIS bytes of the whole text
    std::optional<qint64> limitBytes;
    bool flagsUnavailable = false;
    QStringList flags;

    static OutputDto fromJson(const Json &value);
};

// One item of the output list.
struct OutputSummaryDto {
    QString id;
    QString type;
    QString studentId;
    QString status;
    std::optional<QString> errorCode;
    Json params = Json::object();
    std::optional<QString> label;
    QDateTime createdAt;
    QDateTime updatedAt;

    static OutputSummaryDto fromJson(const Json &value);
};

// One behaviour-trait text ready for NEIS input.
struct NeisOutputRowDto {
    OutputStudentDto student;
    std::optional<QString> outputId; // only rows with one can be opened
    QString status; // "confirmed", "draft", or anything else for none
    std::optional<QString> text;
    std::optional<qint64> byteCount;
    qint64 limitBytes = 0;

    static NeisOutputRowDto fromJson(const Json &value);
};

// The answer of an output order.
struct OutputCreationDto {
    QString outputId;
    QString jobId;

    static OutputCreationDto fromJson(const Json &value);
};

// One entry of a batch order.
struct OutputBatchItemDto {
    QString studentId;
    QString outputId;
    QString jobId;

    static OutputBatchItemDto fromJson(const Json &value);
};

// Filters of the output list; the query carries only those given.
struct OutputListFilter {
    std::optional<QString> studentId;
    std::optional<QString> type;
};

} // namespace norvash
