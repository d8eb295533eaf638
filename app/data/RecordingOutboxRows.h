#pragma once

#include "core/Json.h"
#include "data/CompanionSlot.h"
#include "data/CompanionTable.h"
#include "data/SqlRow.h"
#include "data/TableDeclaration.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

struct RecordingOutboxRow;
struct RecordingOutboxRowsCompanion;

// `recording_outbox_rows`: one voice recording on its way from capture to a
// finished AI draft on the service. Local only (no mirror columns, not
// synced); the recording pipeline is its one writer.
struct RecordingOutboxRows : CompanionTable<RecordingOutboxRow, RecordingOutboxRowsCompanion> {
    static const TableDeclaration &declaration();
};

// One row as read back. `state` stays text: the pipeline parses it.
struct RecordingOutboxRow {
    QString id;
    QString state;
    QString filePath;
    std::optional<QString> sessionId;
    std::optional<QString> recordingId;
    std::optional<QString> studentId;
    std::optional<QStringList> topics;
    std::optional<qint64> originalDurationSeconds;
    std::optional<qint64> uploadedDurationSeconds;
    QString ext;
    QString contentType;
    QString pipeline;
    QString captureSource;
    QString recordKind;
    std::optional<QString> formatKey;
    std::optional<QString> reformatJobId;
    std::optional<QString> expectedFormatKey;
    std::optional<QString> counselKind;
    std::optional<QString> uploadUrl;
    std::optional<QString> sha256;
    std::optional<Json> uploadHeaders;
    qint64 checksumRetries = 0;
    std::optional<QDateTime> presignExpiresAt;
    qint64 attempts = 0;
    std::optional<QString> lastError;
    std::optional<Json> transcript;
    QDateTime createdAt;
    QDateTime updatedAt;

    // Reads every column by name, behind `tablePrefix` and a dot when given
    // (for rows of a join). JSON cells that do not hold the expected JSON read
    // as an empty list or map.
    static RecordingOutboxRow fromRow(const SqlRow &row, const QString &tablePrefix = {});

    friend bool operator==(const RecordingOutboxRow &, const RecordingOutboxRow &) = default;
};

// A partial row for inserts and updates: only present slots are written.
struct RecordingOutboxRowsCompanion {
    Slot<QString> id;
    Slot<QString> state;
    Slot<QString> filePath;
    Slot<std::optional<QString>> sessionId;
    Slot<std::optional<QString>> recordingId;
    Slot<std::optional<QString>> studentId;
    Slot<std::optional<QStringList>> topics;
    Slot<std::optional<qint64>> originalDurationSeconds;
    Slot<std::optional<qint64>> uploadedDurationSeconds;
    Slot<QString> ext;
    Slot<QString> contentType;
    Slot<QString> pipeline;
    Slot<QString> captureSource;
    Slot<QString> recordKind;
    Slot<std::optional<QString>> formatKey;
    Slot<std::optional<QString>> reformatJobId;
    Slot<std::optional<QString>> expectedFormatKey;
    Slot<std::optional<QString>> counselKind;
    Slot<std::optional<QString>> uploadUrl;
    Slot<std::optional<QString>> sha256;
    Slot<std::optional<Json>> uploadHeaders;
    Slot<qint64> checksumRetries;
    Slot<std::optional<QDateTime>> presignExpiresAt;
    Slot<qint64> attempts;
    Slot<std::optional<QString>> lastError;
    Slot<std::optional<Json>> transcript;
    Slot<QDateTime> createdAt;
    Slot<QDateTime> updatedAt;

    // The insert form: the five required columns, everything else absent.
    static RecordingOutboxRowsCompanion insert(QString id, QString state, QString filePath, QDateTime createdAt,
                                               QDateTime updatedAt);

    // Column values of the present slots, checked for an insert (the five
    // required columns present) or an update; throws RowValidationException
    // naming the refused columns.
    SqlRow insertValues() const;
    SqlRow updateValues() const;
};

} // namespace norvash
