#pragma once

#include "core/Json.h"
#include "domain/xlsx/XlsxSheet.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// One counselling appointment ready to import: sheet row, matched student,
// local start time and memo.
struct ImportScheduleRow {
    int rowNumber = 0;
    QString studentId;
    QDateTime startsAt;
    std::optional<QString> memo;

    // {"row_number", "student_id", "starts_at" (local, no zone suffix), "memo"}.
    Json toJson() const;
    // Throws FormatException when a key is missing or of the wrong type.
    static ImportScheduleRow fromJson(const Json &value);
    // Whether fromJson(toJson()) gives this row again: a start that cannot be
    // written as a local date-time with a four-digit year does not.
    bool readsBack() const;

    friend bool operator==(const ImportScheduleRow &, const ImportScheduleRow &) = default;
};

// One data row of the sheet as the preview shows it.
struct ImportPreviewRow {
    int rowNumber = 0;
    // The five template columns by header name; an empty value where the row
    // has no such cell.
    QHash<QString, XlsxValue> values;
    QStringList errors;
    std::optional<ImportScheduleRow> schedule;

    bool canImport() const { return errors.isEmpty() && schedule.has_value(); }
};

struct ImportPreview {
    QList<ImportPreviewRow> rows;

    // {"row_number", "errors"} for every row with an error, in row order: what
    // the journal keeps and the service receives with the batch.
    QList<Json> errorRows() const;
    // The rows that can be imported, in sheet order.
    QList<ImportScheduleRow> scheduleRows() const;
};

} // namespace norvash
