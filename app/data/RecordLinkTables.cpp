/*
 * Builds the column lists of four tables that refer to one another by id: sessions, attachments,
 * student links and promises. Each method makes its declaration once, on the first call, in a
 * function-local static, and then hands out a reference to that same object, so callers may keep
 * it. The lists hold the table's own columns; those that the record queries also read, such as id
 * and deleted_at, come from the mirrored wrapper.
 */
#include "data/RecordLinkTables.h"

#include "data/MirrorTables.h"

namespace norvash {

using Column = ColumnDeclaration;

const TableDeclaration &SessionRows::declaration()
{
    // A session may exist before it has a student, a record or a schedule, so those references are
    // nullable. The last argument names record_id as a group of its own and carries the rule of
    // one session per record; SQLite treats NULLs as distinct, so sessions without a record do not
    // collide.
    static const TableDeclaration table = SyncColumns::mirrored(QStringLiteral("sessions"), {
        Column::text(QStringLiteral("student_id")).nullable().references(QStringLiteral("students (id)")),
        Column::text(QStringLiteral("record_id")).nullable().references(QStringLiteral("records (id)")),
        Column::text(QStringLiteral("pipeline")).defaultsToText(QStringLiteral("counsel")),
        Column::boolean(QStringLiteral("needs_student")).defaultsTo(false),
        Column::boolean(QStringLiteral("pending_confirmation")).defaultsTo(false),
        Column::text(QStringLiteral("schedule_id")).nullable().references(QStringLiteral("schedules (id)")),
        Column::stringList(QStringLiteral("topics")).defaultsToText(QStringLiteral("[]")),
        Column::stringList(QStringLiteral("suggested_topics")).nullable(),
        Column::text(QStringLiteral("source")),
        Column::text(QStringLiteral("status")),
        Column::dateTime(QStringLiteral("occurred_at")),
        Column::integer(QStringLiteral("academic_year")),
        Column::text(QStringLiteral("pre_memo")).nullable(),
        Column::text(QStringLiteral("input_text")).nullable(),
        Column::text(QStringLiteral("transcript_text")).nullable(),
        Column::text(QStringLiteral("transcript_asr_text")).nullable(),
        Column::text(QStringLiteral("format_key")).nullable(),
        Column::text(QStringLiteral("draft_text")).nullable(),
        Column::text(QStringLiteral("final_text")).nullable(),
        Column::dateTime(QStringLiteral("confirmed_at")).nullable(),
    }, {{QStringLiteral("record_id")}});
    return table;
}

const TableDeclaration &AttachmentRows::declaration()
{
    // RecordQueries sums size_bytes per kind for rows that are not purged. It also matches an
    // attachment's id with the id of its queued upload, so both must stay the same value.
    static const TableDeclaration table = SyncColumns::mirrored(QStringLiteral("attachments"), {
        Column::text(QStringLiteral("record_id")).references(QStringLiteral("records (id)")),
        Column::text(QStringLiteral("kind")),
        Column::text(QStringLiteral("content_type")),
        Column::integer(QStringLiteral("size_bytes")),
        Column::text(QStringLiteral("sha256")),
        Column::text(QStringLiteral("original_filename")),
        Column::integer(QStringLiteral("ord")),
        Column::text(QStringLiteral("status")),
        Column::dateTime(QStringLiteral("server_received_at")).nullable(),
        Column::dateTime(QStringLiteral("created_at")),
        Column::boolean(QStringLiteral("purged")).defaultsTo(false),
    });
    return table;
}

const TableDeclaration &RecordStudentRows::declaration()
{
    // Neither end of a link may be missing. The role 'primary' puts a student first in a record's
    // lists.
    static const TableDeclaration table = SyncColumns::mirrored(QStringLiteral("record_students"), {
        Column::text(QStringLiteral("record_id")).references(QStringLiteral("records (id)")),
        Column::text(QStringLiteral("student_id")).references(QStringLiteral("students (id)")),
        Column::text(QStringLiteral("role")),
        Column::text(QStringLiteral("link_source")),
    });
    return table;
}

const TableDeclaration &PromiseRows::declaration()
{
    // Without a record_id a promise stands alone and is still listed; with one, it is listed only
    // while that record is live.
    static const TableDeclaration table = SyncColumns::mirrored(QStringLiteral("promises"), {
        Column::text(QStringLiteral("record_id")).nullable().references(QStringLiteral("records (id)")),
        Column::text(QStringLiteral("student_id")).nullable().references(QStringLiteral("students (id)")),
        Column::text(QStringLiteral("content")),
        Column::text(QStringLiteral("review_state")),
        Column::text(QStringLiteral("status")),
        Column::dateTime(QStringLiteral("due_on")).nullable(),
    });
    return table;
}

} // namespace norvash
