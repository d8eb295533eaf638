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

void AccountSchema::create(SqlConnection &connection)
{
    createDeclaredTables(connection);
}

void AccountSchema::upgrade(SqlConnection &connection, int storedVersion)
{
    Q_UNUSED(storedVersion);
    // Until numbered migrations exist, bring in any table a file lacks.
    createDeclaredTables(connection);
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
