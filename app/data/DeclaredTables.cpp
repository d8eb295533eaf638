#include "data/DeclaredTables.h"

#include "data/MirrorTables.h"
#include "data/RecordLinkTables.h"
#include "data/RecordTables.h"
#include "data/StateTables.h"

namespace norvash {

const QList<const TableDeclaration *> &declaredTables()
{
    static const QList<const TableDeclaration *> tables{
        &ClassRows::declaration(),
        &StudentRows::declaration(),
        &RecordRows::declaration(),
        &RecordSealRows::declaration(),
        &RecordExtractionRows::declaration(),
        &EvidenceItemRows::declaration(),
        &AttachmentRows::declaration(),
        &RecordStudentRows::declaration(),
        &PromiseRows::declaration(),
        &ScheduleRows::declaration(),
        &SessionRows::declaration(),
        // attendance, timetable_slots, memos, todos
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
