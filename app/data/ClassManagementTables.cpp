/*
 * Declares four mirrored tables by handing each table's own columns to SyncColumns::mirrored,
 * followed by a unique key where one applies. Each declaration is built on its first call and the
 * same object is returned from then on.
 */
#include "data/ClassManagementTables.h"

#include "data/MirrorTables.h"

namespace norvash {

using Column = ColumnDeclaration;

const TableDeclaration &AttendanceRows::declaration()
{
    // The key compares the stored day text, so a second mark for one student on "2025-03-04"
    // collides with the first; a time of day in that text would let both in.
    static const TableDeclaration table = SyncColumns::mirrored(QStringLiteral("attendance"), {
        Column::text(QStringLiteral("student_id")).references(QStringLiteral("students (id)")),
        Column::dateTime(QStringLiteral("date")),
        Column::text(QStringLiteral("status")),
        Column::text(QStringLiteral("note")).nullable(),
    }, {{QStringLiteral("student_id"), QStringLiteral("date")}});
    return table;
}

const TableDeclaration &TimetableSlotRows::declaration()
{
    // The inner braces form one key of four columns: period 2 of a weekday can recur in another
    // semester but not twice in the same one.
    static const TableDeclaration table = SyncColumns::mirrored(QStringLiteral("timetable_slots"), {
        Column::integer(QStringLiteral("academic_year")),
        Column::integer(QStringLiteral("semester")),
        Column::integer(QStringLiteral("day_of_week")),
        Column::integer(QStringLiteral("period")),
        Column::text(QStringLiteral("subject")),
    }, {{QStringLiteral("academic_year"), QStringLiteral("semester"), QStringLiteral("day_of_week"),
         QStringLiteral("period")}});
    return table;
}

const TableDeclaration &MemoRows::declaration()
{
    // No key list is passed, since several memos may share a date.
    static const TableDeclaration table = SyncColumns::mirrored(QStringLiteral("memos"), {
        Column::dateTime(QStringLiteral("date")),
        Column::text(QStringLiteral("content")),
    });
    return table;
}

const TableDeclaration &TodoRows::declaration()
{
    static const TableDeclaration table = SyncColumns::mirrored(QStringLiteral("todos"), {
        Column::text(QStringLiteral("content")),
        Column::dateTime(QStringLiteral("due_date")).nullable(),
        Column::text(QStringLiteral("repeat_rule")).nullable(),
        Column::dateTime(QStringLiteral("done_at")).nullable(),
    });
    return table;
}

} // namespace norvash
