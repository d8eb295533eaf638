#include "data/DeclaredTables.h"

#include "data/MirrorTables.h"
#include "data/StateTables.h"

namespace norvash {

const QList<const TableDeclaration *> &declaredTables()
{
    static const QList<const TableDeclaration *> tables{
        &ClassRows::declaration(),
        &StudentRows::declaration(),
        // records
        &RecordSealRows::declaration(),
        // record_extractions, evidence_items, attachments, record_students, promises
        &ScheduleRows::declaration(),
        // sessions, attendance, timetable_slots, memos, todos
        &SyncStateRows::declaration(),
        &CacheRows::declaration(),
        // recording_outbox_rows, asset_outbox_rows
    };
    return tables;
}

const TableDeclaration *findDeclaredTable(const QString &sqlName)
{
    for (const TableDeclaration *table : declaredTables()) {
        if (table->name() == sqlName)
            return table;
    }
    return nullptr;
}

} // namespace norvash
