#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// One printed record of a counselling log. A value: a changed copy is a new
// record.
struct PdfRecordDto {
    QDateTime date;
    QString studentName;
    QString className;
    // Display labels, see normalizedTopics().
    QStringList topics;
    QString source;
    // A summary format key ("fmt_neis") or a label.
    QString formatName;
    QString body;
    std::optional<QString> originalText;
    std::optional<QString> aiLabel;
    std::optional<bool> aiReviewed;
    std::optional<QString> recordId;
    std::optional<QString> recordNo;
    std::optional<QDateTime> firstReceivedAt;
    std::optional<QString> fingerprintSha256;
    qint64 revisionCount = 0;
    std::optional<bool> bodyMatchesSeal;

    // Whether the record carries AI-made content (a non-blank AI label).
    bool containsAi() const;

    // Each topic as its display label, repeats dropped, first seen first.
    // Applying it again changes nothing.
    static QStringList normalizedTopics(const QStringList &topics);

    // The sixteen keys in field order: "date" as ISO 8601 local time without
    // a zone, "first_received_at" in UTC with "Z", absent optionals as null.
    Json toJson() const;
    // Missing or mistyped required values throw TypeException; a date text
    // that does not parse throws FormatException.
    static PdfRecordDto fromJson(const Json &map);

    bool operator==(const PdfRecordDto &) const = default;
};

// One counselling-log document.
struct PdfExportDto {
    QString schoolName;
    QString teacherName;
    QString title;
    QList<PdfRecordDto> records;
    bool recordNoEnabled = false;
    bool sealEnabled = false;

    // Whether any record carries AI-made content.
    bool containsAi() const;

    Json toJson() const;
    static PdfExportDto fromJson(const Json &map);

    bool operator==(const PdfExportDto &) const = default;
};

} // namespace norvash
