/*
 * Declares the columns of the three record tables and the SQL for the valence to show. The tables
 * form a chain: extractions point to records, and evidence items point to both and to a student.
 * The same declarations are what SchemaMigrations creates tables from, so a change here alters
 * what old upgrade steps build. A database that already has the table gets a new column only
 * through an added upgrade step, as record_no and revision_count do in the step for 14.
 */
#include "data/RecordTables.h"

#include "data/MirrorTables.h"

namespace norvash {

using Column = ColumnDeclaration;

// Lists the table's own columns only; id, version, deleted_at and the other sync columns come from
// SyncColumns::mirrored. The backfill in SchemaMigrations writes this table with raw SQL and
// leaves out record_no and revision_count, which works because one is nullable and the other
// defaults to 0. A new column without a default that is not nullable would make that insert fail
// to add rows.
const TableDeclaration &RecordRows::declaration()
{
    static const TableDeclaration table = SyncColumns::mirrored(QStringLiteral("records"), {
        Column::text(QStringLiteral("kind")),
        Column::text(QStringLiteral("capture_source")),
        Column::dateTime(QStringLiteral("occurred_at")),
        Column::integer(QStringLiteral("academic_year")),
        Column::integer(QStringLiteral("period")).nullable(),
        Column::text(QStringLiteral("body")).nullable(),
        Column::text(QStringLiteral("summary")).nullable(),
        Column::text(QStringLiteral("primary_student_id")).nullable().references(QStringLiteral("students (id)")),
        Column::text(QStringLiteral("review_state")),
        Column::jsonMap(QStringLiteral("ai_fields")).defaultsToText(QStringLiteral("{}")),
        Column::boolean(QStringLiteral("sensitive")).defaultsTo(false),
        Column::boolean(QStringLiteral("risk_flag")).defaultsTo(false),
        Column::text(QStringLiteral("record_no")).nullable(),
        Column::integer(QStringLiteral("revision_count")).defaultsTo(0),
    });
    return table;
}

// The record_id set after the column list is what holds the table to one extraction per record. It
// has no condition on deleted rows, so a soft-deleted extraction still occupies its record's
// place.
const TableDeclaration &RecordExtractionRows::declaration()
{
    static const TableDeclaration table = SyncColumns::mirrored(QStringLiteral("record_extractions"), {
        Column::text(QStringLiteral("record_id")).references(QStringLiteral("records (id)")),
        Column::text(QStringLiteral("body_hmac")).nullable(),
        Column::text(QStringLiteral("job_id")).nullable(),
        Column::text(QStringLiteral("status")),
        Column::text(QStringLiteral("summary")).nullable(),
        Column::stringList(QStringLiteral("domains")).defaultsToText(QStringLiteral("[]")),
        Column::boolean(QStringLiteral("risk_flag")).defaultsTo(false),
        Column::boolean(QStringLiteral("sensitive")).defaultsTo(false),
        Column::stringList(QStringLiteral("risk_reasons")).defaultsToText(QStringLiteral("[]")),
        Column::text(QStringLiteral("kind_suggestion")).nullable(),
        Column::text(QStringLiteral("error_code")).nullable(),
        Column::text(QStringLiteral("model")).nullable(),
        Column::integer(QStringLiteral("prompt_version")).nullable(),
        Column::dateTime(QStringLiteral("extracted_at")).nullable(),
        Column::dateTime(QStringLiteral("created_at")).nullable(),
        Column::boolean(QStringLiteral("purged")).defaultsTo(false),
    }, {{QStringLiteral("record_id")}});
    return table;
}

// extraction_id is nullable while record_id and student_id are not, so an item can stand without
// an extraction but not without its record and student. The twelve methodology columns are
// repeated as SQL text in SchemaMigrations::evidenceMethodologyColumns; names, nullability and
// defaults have to agree, or upgraded databases differ from new ones.
const TableDeclaration &EvidenceItemRows::declaration()
{
    static const TableDeclaration table = SyncColumns::mirrored(QStringLiteral("evidence_items"), {
        Column::text(QStringLiteral("extraction_id")).nullable().references(QStringLiteral("record_extractions (id)")),
        Column::text(QStringLiteral("record_id")).references(QStringLiteral("records (id)")),
        Column::text(QStringLiteral("student_id")).references(QStringLiteral("students (id)")),
        Column::text(QStringLiteral("source_body_hmac")).nullable(),
        Column::text(QStringLiteral("domain")),
        Column::text(QStringLiteral("valence")),
        Column::text(QStringLiteral("competency")).nullable(),
        Column::text(QStringLiteral("content")),
        Column::text(QStringLiteral("quote")).nullable(),
        Column::jsonMap(QStringLiteral("teacher_override")).nullable(),
        // The methodology columns, source_grade to abuse_suspected.
        Column::text(QStringLiteral("source_grade")).nullable(),
        Column::text(QStringLiteral("evidentiality")).nullable(),
        Column::text(QStringLiteral("speaker")).nullable(),
        Column::boolean(QStringLiteral("reported_speech")).nullable(),
        Column::text(QStringLiteral("setting")).nullable(),
        Column::stringList(QStringLiteral("impact")).defaultsToText(QStringLiteral("[]")),
        Column::text(QStringLiteral("teacher_response")).nullable(),
        Column::text(QStringLiteral("antecedent")).nullable(),
        Column::text(QStringLiteral("consequence")).nullable(),
        Column::text(QStringLiteral("behavior_category")).nullable(),
        Column::text(QStringLiteral("severity")).nullable(),
        Column::boolean(QStringLiteral("abuse_suspected")).defaultsTo(false),
        Column::text(QStringLiteral("review_state")),
        Column::boolean(QStringLiteral("stale")).defaultsTo(false),
        Column::dateTime(QStringLiteral("occurred_at")),
        Column::dateTime(QStringLiteral("created_at")).nullable(),
        Column::boolean(QStringLiteral("purged")).defaultsTo(false),
    });
    return table;
}

const QString &EvidenceItemRows::displayValenceSql()
{
    // json_extract raises an error on malformed JSON, so the CASE passes the override on only when
    // json_valid accepts it and yields NULL otherwise. COALESCE then falls back to the stored
    // column. With valence 'a', an override of {"valence":"b"} gives 'b', while {}, NULL or broken
    // text gives 'a'. The column names carry no table name, so a join with another table that has
    // a column of the same name would be ambiguous.
    static const QString sql = QStringLiteral(
        "COALESCE(json_extract(CASE WHEN json_valid(teacher_override) THEN teacher_override END, '$.valence'), valence)");
    return sql;
}

} // namespace norvash
