/*
 * Gathers the table declarations of the row types into one ordered list and looks tables up in it
 * by SQL name.
 */
#include "data/DeclaredTables.h"

#include "data/AssetOutboxRows.h"
#include "data/ClassManagementTables.h"
#include "data/MirrorTables.h"
#include "data/RecordLinkTables.h"
#include "data/RecordTables.h"
#include "data/RecordingOutboxRows.h"
#include "data/StateTables.h"

namespace norvash {

const QList<const TableDeclaration *> &declaredTables()
{
    // Built on the first call and then shared. It holds pointers, not copies, so each
    // declaration() must return an object that outlives the list. Order matters: ClassRows,
    // StudentRows and ScheduleRows stand in that order because the foreign keys of the later ones
    // point back at the earlier.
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
        &AttendanceRows::declaration(),
        &TimetableSlotRows::declaration(),
        &MemoRows::declaration(),
        &TodoRows::declaration(),
        &SyncStateRows::declaration(),
        &CacheRows::declaration(),
        &RecordingOutboxRows::declaration(),
        &AssetOutboxRows::declaration(),
    };
    return tables;
}

const TableDeclaration *findDeclaredTable(const QString &sqlName)
{
    // The match is exact and case-sensitive, although SQLite itself ignores case in table names.
    for (const TableDeclaration *table : declaredTables()) {
        if (table->name() == sqlName)
            return table;
    }
    return nullptr;
}

} // namespace norvash
