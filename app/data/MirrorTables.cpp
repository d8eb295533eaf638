/*
 * Declares the columns, keys and references of four tables. Three of them go through mirrored(),
 * which puts the shared sync columns in front of the table's own; the seals table is built
 * directly and names its own key. Each declaration is a function-local static, built on first use,
 * so one may call another without depending on initialisation order between source files.
 */
#include "data/MirrorTables.h"

namespace norvash {

using Column = ColumnDeclaration;

const QList<ColumnDeclaration> &SyncColumns::columns()
{
    // Both revisions default to 0, so a row inserted without them counts as having nothing unsent
    // (0 > 0 is false). local_updated_at is neither nullable nor given a default.
    static const QList<ColumnDeclaration> mirror{
        Column::text(QStringLiteral("id")),
        Column::integer(QStringLiteral("version")).nullable(),
        Column::dateTime(QStringLiteral("server_updated_at")).nullable(),
        Column::dateTime(QStringLiteral("deleted_at")).nullable(),
        Column::integer(QStringLiteral("mutation_revision")).defaultsTo(0),
        Column::integer(QStringLiteral("synced_revision")).defaultsTo(0),
        Column::dateTime(QStringLiteral("local_updated_at")),
        Column::boolean(QStringLiteral("has_conflict")).defaultsTo(false),
    };
    return mirror;
}

TableDeclaration SyncColumns::mirrored(QString name, QList<ColumnDeclaration> own, QList<QStringList> uniqueKeys)
{
    // A copy, because columns() hands out the one list shared by every mirrored table. For
    // `classes` the result has 8 + 3 = 11 columns, with academic_year ninth.
    QList<ColumnDeclaration> all = columns();
    all.append(std::move(own));
    return TableDeclaration(std::move(name), std::move(all), {QStringLiteral("id")}, std::move(uniqueKeys));
}

const TableDeclaration &ClassRows::declaration()
{
    static const TableDeclaration table = SyncColumns::mirrored(QStringLiteral("classes"), {
        Column::integer(QStringLiteral("academic_year")),
        Column::integer(QStringLiteral("grade")).nullable(),
        Column::text(QStringLiteral("name")),
    });
    return table;
}

const TableDeclaration &StudentRows::declaration()
{
    // The reference names no delete action, so SQLite's default applies: with foreign keys
    // enforced, a class row cannot be removed while students still point at it.
    static const TableDeclaration table = SyncColumns::mirrored(QStringLiteral("students"), {
        Column::text(QStringLiteral("class_id")).references(QStringLiteral("classes (id)")),
        Column::text(QStringLiteral("name")),
        Column::integer(QStringLiteral("number")).nullable(),
    });
    return table;
}

const TableDeclaration &ScheduleRows::declaration()
{
    // A NULL student_id is exempt from the foreign key check, so an appointment can stand without
    // a student.
    static const TableDeclaration table = SyncColumns::mirrored(QStringLiteral("schedules"), {
        Column::text(QStringLiteral("student_id")).nullable().references(QStringLiteral("students (id)")),
        Column::text(QStringLiteral("type")),
        Column::text(QStringLiteral("title")).nullable(),
        Column::dateTime(QStringLiteral("starts_at")),
        Column::dateTime(QStringLiteral("ends_at")).nullable(),
        Column::text(QStringLiteral("pre_memo")).nullable(),
        Column::intList(QStringLiteral("notify_minutes_before")),
        Column::boolean(QStringLiteral("one_tap_record")),
        Column::text(QStringLiteral("import_batch_id")).nullable(),
    });
    return table;
}

const TableDeclaration &RecordSealRows::declaration()
{
    // The delete action travels inside the reference text. SQLite carries out the cascade only on
    // connections that have foreign key enforcement switched on.
    static const TableDeclaration table(QStringLiteral("record_seals"), {
        Column::text(QStringLiteral("id")),
        Column::text(QStringLiteral("record_id")).references(QStringLiteral("records (id) ON DELETE CASCADE")),
        Column::text(QStringLiteral("kind")),
        Column::text(QStringLiteral("target_id")).nullable(),
        Column::text(QStringLiteral("sha256")),
        Column::integer(QStringLiteral("canonical_version")),
        Column::dateTime(QStringLiteral("sealed_at")),
    }, {QStringLiteral("id")});
    return table;
}

} // namespace norvash
