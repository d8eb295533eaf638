/*
 * Declares the local recording outbox table and converts its rows both ways: fromRow turns a
 * result row into a RecordingOutboxRow, and the companion turns its present slots into column
 * values for an insert or update. Both write forms run through collectRecordingRow and differ only
 * in the mode given to PartialRow. A column is therefore named in three places, the declaration,
 * fromRow and collectRecordingRow, and a change to one has to be made in the others.
 */
#include "data/RecordingOutboxRows.h"

#include "data/PartialRow.h"

namespace norvash {

using Column = ColumnDeclaration;

// The table declares its own id as the key, since it takes no columns from SyncColumns. The
// columns that are neither nullable nor given a default are id, state, file_path, created_at and
// updated_at, the five that insert() asks for. The defaults also matter to upgrades: SQLite adds a
// NOT NULL column to an existing table only with a default, and rows already there take it, for
// example 'audio/mp4' for content_type.
const TableDeclaration &RecordingOutboxRows::declaration()
{
    static const TableDeclaration table(QStringLiteral("recording_outbox_rows"), {
        Column::text(QStringLiteral("id")),
        Column::text(QStringLiteral("state")),
        Column::text(QStringLiteral("file_path")),
        Column::text(QStringLiteral("session_id")).nullable(),
        Column::text(QStringLiteral("recording_id")).nullable(),
        Column::text(QStringLiteral("student_id")).nullable(),
        Column::stringList(QStringLiteral("topics")).nullable(),
        Column::integer(QStringLiteral("original_duration_seconds")).nullable(),
        Column::integer(QStringLiteral("uploaded_duration_seconds")).nullable(),
        Column::text(QStringLiteral("ext")).defaultsToText(QStringLiteral("m4a")),
        Column::text(QStringLiteral("content_type")).defaultsToText(QStringLiteral("audio/mp4")),
        Column::text(QStringLiteral("pipeline")).defaultsToText(QStringLiteral("counsel")),
        Column::text(QStringLiteral("capture_source")).defaultsToText(QStringLiteral("recording")),
        Column::text(QStringLiteral("record_kind")).defaultsToText(QStringLiteral("counsel_unknown")),
        Column::text(QStringLiteral("format_key")).nullable(),
        Column::text(QStringLiteral("reformat_job_id")).nullable(),
        Column::text(QStringLiteral("expected_format_key")).nullable(),
        Column::text(QStringLiteral("counsel_kind")).nullable(),
        Column::text(QStringLiteral("upload_url")).nullable(),
        Column::text(QStringLiteral("sha256")).nullable(),
        Column::jsonMap(QStringLiteral("upload_headers")).nullable(),
        Column::integer(QStringLiteral("checksum_retries")).defaultsTo(0),
        Column::dateTime(QStringLiteral("presign_expires_at")).nullable(),
        Column::integer(QStringLiteral("attempts")).defaultsTo(0),
        Column::text(QStringLiteral("last_error")).nullable(),
        Column::jsonMap(QStringLiteral("transcript")).nullable(),
        Column::dateTime(QStringLiteral("created_at")),
        Column::dateTime(QStringLiteral("updated_at")),
    }, {QStringLiteral("id")});
    return table;
}

// Nullable columns go through the optional readers, so NULL becomes nullopt; the others use the
// plain readers. The choice has to follow nullable() in the declaration, otherwise a NULL could no
// longer be told from a value.
RecordingOutboxRow RecordingOutboxRow::fromRow(const SqlRow &row, const QString &tablePrefix)
{
    // Each column name below passes through this helper, so one list serves plain rows and joined
    // rows: with the prefix "o", c("id") asks for "o.id".
    const PrefixedColumns c(tablePrefix);
    RecordingOutboxRow out;
    out.id = row.text(c("id"));
    out.state = row.text(c("state"));
    out.filePath = row.text(c("file_path"));
    out.sessionId = row.optionalText(c("session_id"));
    out.recordingId = row.optionalText(c("recording_id"));
    out.studentId = row.optionalText(c("student_id"));
    out.topics = row.optionalStringList(c("topics"));
    out.originalDurationSeconds = row.optionalInteger(c("original_duration_seconds"));
    out.uploadedDurationSeconds = row.optionalInteger(c("uploaded_duration_seconds"));
    out.ext = row.text(c("ext"));
    out.contentType = row.text(c("content_type"));
    out.pipeline = row.text(c("pipeline"));
    out.captureSource = row.text(c("capture_source"));
    out.recordKind = row.text(c("record_kind"));
    out.formatKey = row.optionalText(c("format_key"));
    out.reformatJobId = row.optionalText(c("reformat_job_id"));
    out.expectedFormatKey = row.optionalText(c("expected_format_key"));
    out.counselKind = row.optionalText(c("counsel_kind"));
    out.uploadUrl = row.optionalText(c("upload_url"));
    out.sha256 = row.optionalText(c("sha256"));
    out.uploadHeaders = row.optionalJsonMap(c("upload_headers"));
    out.checksumRetries = row.integer(c("checksum_retries"));
    out.presignExpiresAt = row.optionalDateTime(c("presign_expires_at"));
    out.attempts = row.integer(c("attempts"));
    out.lastError = row.optionalText(c("last_error"));
    out.transcript = row.optionalJsonMap(c("transcript"));
    out.createdAt = row.dateTime(c("created_at"));
    out.updatedAt = row.dateTime(c("updated_at"));
    return out;
}

// Fills just the slots that have no column default. The rest stay absent and are left out of the
// insert, so ext, for example, becomes 'm4a' from the table. A caller sets further slots on the
// result before asking for insertValues().
RecordingOutboxRowsCompanion RecordingOutboxRowsCompanion::insert(QString id, QString state, QString filePath,
                                                                  QDateTime createdAt, QDateTime updatedAt)
{
    RecordingOutboxRowsCompanion row;
    row.id = std::move(id);
    row.state = std::move(state);
    row.filePath = std::move(filePath);
    row.createdAt = std::move(createdAt);
    row.updatedAt = std::move(updatedAt);
    return row;
}

namespace {

// Slots are added in the order of the declaration, because a refusal names its columns in that
// order. The Need argument follows the declaration too: Required for columns without a default,
// Optional for those that are NOT NULL but have one, and none for nullable columns.
SqlRow collectRecordingRow(const RecordingOutboxRowsCompanion &row, PartialRow::Mode mode)
{
    using Need = PartialRow::Need;
    PartialRow out(RecordingOutboxRows::declaration().name(), mode);
    out.add(QStringLiteral("id"), row.id, Need::Required);
    out.add(QStringLiteral("state"), row.state, Need::Required);
    out.add(QStringLiteral("file_path"), row.filePath, Need::Required);
    // Nullable columns have a slot around an optional, which keeps two cases apart: an absent slot
    // leaves the column out of the write, while a present slot holding nullopt writes NULL, for
    // example to clear last_error.
    out.add(QStringLiteral("session_id"), row.sessionId);
    out.add(QStringLiteral("recording_id"), row.recordingId);
    out.add(QStringLiteral("student_id"), row.studentId);
    out.addStringList(QStringLiteral("topics"), row.topics);
    out.add(QStringLiteral("original_duration_seconds"), row.originalDurationSeconds);
    out.add(QStringLiteral("uploaded_duration_seconds"), row.uploadedDurationSeconds);
    // Optional lets an insert leave the column to its default; a null value in a present slot is
    // still refused, as the column is NOT NULL.
    out.add(QStringLiteral("ext"), row.ext, Need::Optional);
    out.add(QStringLiteral("content_type"), row.contentType, Need::Optional);
    out.add(QStringLiteral("pipeline"), row.pipeline, Need::Optional);
    out.add(QStringLiteral("capture_source"), row.captureSource, Need::Optional);
    out.add(QStringLiteral("record_kind"), row.recordKind, Need::Optional);
    out.add(QStringLiteral("format_key"), row.formatKey);
    out.add(QStringLiteral("reformat_job_id"), row.reformatJobId);
    out.add(QStringLiteral("expected_format_key"), row.expectedFormatKey);
    out.add(QStringLiteral("counsel_kind"), row.counselKind);
    out.add(QStringLiteral("upload_url"), row.uploadUrl);
    out.add(QStringLiteral("sha256"), row.sha256);
    out.addJsonMap(QStringLiteral("upload_headers"), row.uploadHeaders);
    out.add(QStringLiteral("checksum_retries"), row.checksumRetries, Need::Optional);
    out.add(QStringLiteral("presign_expires_at"), row.presignExpiresAt);
    out.add(QStringLiteral("attempts"), row.attempts, Need::Optional);
    out.add(QStringLiteral("last_error"), row.lastError);
    out.addJsonMap(QStringLiteral("transcript"), row.transcript);
    out.add(QStringLiteral("created_at"), row.createdAt, Need::Required);
    out.add(QStringLiteral("updated_at"), row.updatedAt, Need::Required);
    return out.values();
}

} // namespace

// Insert mode refuses the row when one of the Required slots is absent.
SqlRow RecordingOutboxRowsCompanion::insertValues() const
{
    return collectRecordingRow(*this, PartialRow::Mode::Insert);
}

// In update mode the Required slots may be absent: a companion with only state and updatedAt gives
// a row of two columns. Nothing here sets updated_at, so the caller has to fill that slot when the
// time should change.
SqlRow RecordingOutboxRowsCompanion::updateValues() const
{
    return collectRecordingRow(*this, PartialRow::Mode::Update);
}

} // namespace norvash
