#include "data/SchemaOperations.h"

#include "core/Errors.h"
#include "data/SqlConnection.h"
#include "data/TableDeclaration.h"

namespace norvash {

bool SchemaOperations::tableExists(SqlConnection &connection, const QString &table)
{
    const QVariantList values{table};
    return !connection.select(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? LIMIT 1"),
                              values)
                .isEmpty();
}

QSet<QString> SchemaOperations::columnNames(SqlConnection &connection, const QString &table)
{
    QSet<QString> names;
    const auto rows = connection.select(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(table)));
    for (const SqlRow &row : rows)
        names.insert(row.text(QStringLiteral("name")));
    return names;
}

void SchemaOperations::addIfMissing(SqlConnection &connection, QSet<QString> &columns, const QString &table,
                                    const QString &definition)
{
    const QString name = definition.section(QLatin1Char(' '), 0, 0);
    if (columns.contains(name))
        return;
    connection.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(quoteIdentifier(table), definition));
    columns.insert(name);
}

void SchemaOperations::createTable(SqlConnection &connection, const TableDeclaration &table)
{
    connection.execute(table.createStatement());
}

void SchemaOperations::addColumn(SqlConnection &connection, const TableDeclaration &table, const QString &column)
{
    const ColumnDeclaration *declared = table.column(column);
    if (!declared)
        throw ArgumentException(QStringLiteral("column"),
                                QStringLiteral("Table %1 declares no column %2").arg(table.name(), column));
    // An upgrade interrupted after this statement runs it again on the next
    // open; the column is then already there.
    if (columnNames(connection, table.name()).contains(column))
        return;
    connection.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2;")
                           .arg(quoteIdentifier(table.name()), declared->definition()));
}

namespace {

bool pragmaIsOn(SqlConnection &connection, const QString &pragma)
{
    const auto rows = connection.select(QStringLiteral("PRAGMA %1").arg(pragma));
    return !rows.isEmpty() && rows.first().integer(pragma) != 0;
}

void copyAndSwap(SqlConnection &connection, const TableDeclaration &table)
{
    const QString name = table.name();
    const QVariantList nameValue{name};
    // Automatic indexes have no SQL text and come back with the table's keys.
    const auto objects = connection.select(
        QStringLiteral("SELECT sql FROM sqlite_master WHERE tbl_name = ? AND type IN ('index', 'trigger') "
                       "AND sql IS NOT NULL ORDER BY rowid"),
        nameValue);

    const QString temporary = QString(name + QStringLiteral("_rebuild"));
    const TableDeclaration replacement(temporary, table.columns(), table.primaryKey(), table.uniqueKeys());
    connection.execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoteIdentifier(temporary)));
    connection.execute(replacement.createStatement());

    const QSet<QString> oldColumns = SchemaOperations::columnNames(connection, name);
    QStringList copied;
    QStringList sources;
    for (const ColumnDeclaration &column : table.columns()) {
        if (!oldColumns.contains(column.name()))
            continue;
        const QString quoted = quoteIdentifier(column.name());
        copied.append(quoted);
        // An older release may have left NULL in a column that is now NOT
        // NULL with a default (topics of sessions was nullable before
        // version 9): it takes the default, as a write without the value
        // would, instead of failing the upgrade at every open.
        if (!column.isNullable() && column.defaultLiteral())
            sources.append(QStringLiteral("COALESCE(%1, %2)").arg(quoted, *column.defaultLiteral()));
        else
            sources.append(quoted);
    }
    if (!copied.isEmpty()) {
        connection.execute(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4")
                               .arg(quoteIdentifier(temporary), copied.join(QStringLiteral(", ")),
                                    sources.join(QStringLiteral(", ")), quoteIdentifier(name)));
    }
    connection.execute(QStringLiteral("DROP TABLE %1").arg(quoteIdentifier(name)));
    connection.execute(
        QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(quoteIdentifier(temporary), quoteIdentifier(name)));
    for (const SqlRow &object : objects)
        connection.execute(object.text(QStringLiteral("sql")));
}

} // namespace

void SchemaOperations::rebuild(SqlConnection &connection, const TableDeclaration &table)
{
    // Switched only outside a transaction. With enforcement on, dropping a
    // table that others reference would delete or refuse for their rows.
    const bool foreignKeys = pragmaIsOn(connection, QStringLiteral("foreign_keys"));
    if (foreignKeys)
        connection.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
    std::exception_ptr failure;
    try {
        // The rename must not re-check the triggers of other tables: the
        // full-text triggers on records read sessions, which is briefly gone.
        connection.execute(QStringLiteral("PRAGMA legacy_alter_table = ON"));
        inTransaction(connection, [&connection, &table] { copyAndSwap(connection, table); });
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        connection.execute(QStringLiteral("PRAGMA legacy_alter_table = OFF"));
        if (foreignKeys)
            connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void SchemaOperations::inTransaction(SqlConnection &connection, const std::function<void()> &work)
{
    connection.execute(QStringLiteral("BEGIN"));
    try {
        work();
        connection.execute(QStringLiteral("COMMIT"));
    } catch (...) {
        try {
            connection.execute(QStringLiteral("ROLLBACK"));
        } catch (...) {
            // No transaction left to roll back (the COMMIT itself ran).
        }
        throw;
    }
}

} // namespace norvash
