#pragma once

#include "core/Json.h"
#include "services/RecordPdfMetadata.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

struct OutputDto;

// One utterance of a recorded conversation in the appendix.
struct ComplaintReportTranscriptLine {
    // Milliseconds from the start of the recording; none when unknown.
    std::optional<qint64> startMs;
    // Empty when no speaker is known.
    QString speaker;
    QString text;

    // "start_ms", "speaker", "text".
    Json toJson() const;
    bool operator==(const ComplaintReportTranscriptLine &) const = default;
};

// A picture of an attached file: the stored image, or a PNG of one page of a
// PDF attachment. It is printed, never written as JSON.
struct ComplaintReportAttachmentImage {
    QString fileName;
    QByteArray bytes;
    // From 1 for a page of a PDF; none for an image file.
    std::optional<int> page;

    bool operator==(const ComplaintReportAttachmentImage &) const = default;
};

// The full source of one cited record, printed after the report.
struct ComplaintReportAppendixRecord {
    QString recordId;
    // The label the record is cited under (or its record number or id).
    QString evidenceLabel;
    // The record kind's wire name as the output gives it.
    QString kind;
    QDateTime occurredAt;
    std::optional<qint64> durationSeconds;
    bool teacherEdited = false;
    QList<ComplaintReportTranscriptLine> transcript;
    // The record's own text when no transcript is shown.
    std::optional<QString> body;
    QList<ComplaintReportAttachmentImage> images;
    // What failed to load, without repeats, in order of first occurrence.
    QStringList messages;

    // The members in order, "occurred_at" as ISO 8601 UTC and the images as
    // "image_count" only.
    Json toJson() const;
    bool operator==(const ComplaintReportAppendixRecord &) const = default;
};

// A complaint incident report ready to print: the AI output's values in the
// form the document shows them (Korean labels, chronology dates and contents
// as texts, times as ISO 8601 UTC texts), with the local record numbers and
// seal data and the appendix records. Maps hold exactly the keys `toJson`
// writes for them; a key that is absent and one that is null mean the same.
struct ComplaintReportModel {
    QString title = QStringLiteral("민원 경위 자료");
    // "class" (text or null), "number" (integer or null), "name".
    Json student = Json::object();
    // "from", "to": texts, empty when the request gave none.
    Json period = Json::object();
    QStringList recordKinds;
    // "label", "date", "record_kind", "content".
    QList<Json> table;
    // "id", "ord", "text", "evidence_labels", "ai_generated", "edited", "support_state".
    QList<Json> sentences;
    // One map per source record; see complaintOriginalHeading.
    QList<Json> originals;
    // "provider", "model", "prompt_version", "generated_at", "evidence_count".
    Json provenance = Json::object();
    QString notice;
    QDateTime renderedAt;
    bool confirmed = false;
    QList<ComplaintReportAppendixRecord> appendixRecords;

    // Builds the model of an output of type "complaint_report"; any other type
    // throws ArgumentException naming "output.type". Missing parts of the
    // output give empty lists, empty texts or nulls. `metadata` is keyed by
    // record id; the two switches add the record-number and seal keys to the
    // originals.
    static ComplaintReportModel fromOutput(const OutputDto &output, QList<ComplaintReportAppendixRecord> appendixRecords,
                                           const QHash<QString, RecordPdfMetadata> &metadata, bool recordNoEnabled,
                                           const QDateTime &renderedAt, bool sealEnabled);

    // Every key in order; "appendix_records" only when there are any.
    Json toJson() const;
};

} // namespace norvash
