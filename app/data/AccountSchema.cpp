#include "data/AccountSchema.h"

#include "data/DeclaredTables.h"
#include "data/RecordFtsIndex.h"
#include "data/SqlConnection.h"

namespace norvash {

void AccountSchema::createDeclaredTables(SqlConnection &connection)
{
    for (const TableDeclaration *table : declaredTables())
        connection.execute(table->createStatement());
}

void AccountSchema::_createRecordIndexes(SqlConnection &connection)
{
    connection.execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS ux_record_students_active_pair\n"
                                      "ON record_students(record_id, student_id) WHERE deleted_at IS NULL"));
    connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_records_timeline\n"
                                      "ON records(occurred_at DESC) WHERE deleted_at IS NULL"));
    connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_record_students_student_record\n"
                                      "ON record_students(student_id, record_id) WHERE deleted_at IS NULL"));
    connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_promises_student_due\n"
                                      "ON promises(student_id, due_on) WHERE deleted_at IS NULL"));
}

void AccountSchema::_createM2Indexes(SqlConnection &connection)
{
    connection.execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS ux_record_extractions_record\n"
                                      "ON record_extractions(record_id)"));
    connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_evidence_record_review\n"
                                      "ON evidence_items(record_id, review_state) WHERE deleted_at IS NULL"));
    connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_evidence_student_filter\n"
                                      "ON evidence_items(student_id, domain, valence, occurred_at DESC)\n"
                                      "WHERE deleted_at IS NULL"));
}

void AccountSchema::create(SqlConnection &connection)
{
    createDeclaredTables(connection);
    _createRecordIndexes(connection);
    _createM2Indexes(connection);
}

void AccountSchema::upgrade(SqlConnection &connection, int storedVersion)
{
    Q_UNUSED(storedVersion);
    // Until numbered migrations exist, bring in any table and index a file lacks.
    createDeclaredTables(connection);
    _createRecordIndexes(connection);
    _createM2Indexes(connection);
}

void AccountSchema::prepare(SqlConnection &connection)
{
    connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    m_recordFtsAvailable = prepareRecordFts(connection);
}

bool AccountSchema::prepareRecordFts(SqlConnection &connection)
{
    return RecordFtsIndex::prepare(connection);
}

void AccountSchema::open(SqlConnection &connection)
{
    connection.open();
    const int stored = connection.userVersion();
    const int target = targetVersion();
    if (stored == 0)
        create(connection);
    else if (stored != target)
        upgrade(connection, stored);
    prepare(connection);
    if (stored != target)
        connection.setUserVersion(target);
}

} // namespace norvash
