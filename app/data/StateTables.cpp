/*
 * Builds the declarations of two tables that both have a text key column. Each is a function-local
 * static, built once on the first call, so callers share one object that lasts until the program
 * ends.
 */
#include "data/StateTables.h"

namespace norvash {

using Column = ColumnDeclaration;

const TableDeclaration &SyncStateRows::declaration()
{
    static const TableDeclaration table(QStringLiteral("sync_state_rows"), {
        Column::text(QStringLiteral("key")),
        Column::text(QStringLiteral("value")),
    }, {QStringLiteral("key")});
    return table;
}

const TableDeclaration &CacheRows::declaration()
{
    static const TableDeclaration table(QStringLiteral("cache_rows"), {
        Column::text(QStringLiteral("key")),
        Column::text(QStringLiteral("json")),
        Column::dateTime(QStringLiteral("updated_at")),
    }, {QStringLiteral("key")});
    return table;
}

} // namespace norvash
