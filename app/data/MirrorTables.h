#pragma once

#include "data/TableDeclaration.h"

namespace norvash {

// The eight mirror columns that begin every mirrored table, in this order:
// id, version, server_updated_at, deleted_at, mutation_revision,
// synced_revision, local_updated_at, has_conflict. A live row has deleted_at
// NULL; a row holds unsent changes while mutation_revision > synced_revision.
struct SyncColumns {
    static const QList<ColumnDeclaration> &columns();
    // A mirrored table: the mirror columns, then `own` in order; PRIMARY KEY ("id").
    static TableDeclaration mirrored(QString name, QList<ColumnDeclaration> own, QList<QStringList> uniqueKeys = {});
};

// `classes`: one row per homeroom class of the teacher.
struct ClassRows {
    static const TableDeclaration &declaration();
};

// `students`: one row per student of a class.
struct StudentRows {
    static const TableDeclaration &declaration();
};

// `schedules`: one row per counselling appointment in the calendar.
struct ScheduleRows {
    static const TableDeclaration &declaration();
};

// `record_seals`: the service's integrity seals of a record, replaced as a
// whole per record; no mirror columns. Deleting the record deletes its seals.
struct RecordSealRows {
    static const TableDeclaration &declaration();
};

} // namespace norvash
