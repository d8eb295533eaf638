#pragma once

#include <QSet>
#include <QString>

#include <functional>

namespace norvash {

class ColumnDeclaration;
class SqlConnection;
class TableDeclaration;

// The primitive operations the creation and upgrade steps are made of. They
// run on the database worker with the connection of the open sequence.
// Table and column names come from the program's declarations only.
//
// Every operation may run a second time after an upgrade was interrupted:
// adding a column that exists does nothing, and a rebuild copies whatever
// columns the old table and the new definition have in common.
class SchemaOperations final {
public:
    static bool tableExists(SqlConnection &connection, const QString &table);
    static QSet<QString> columnNames(SqlConnection &connection, const QString &table);

    // `definition` is a plain column definition such as "impact TEXT NOT NULL
    // DEFAULT '[]'"; the column name is its text before the first blank. Adds
    // the column unless `columns` already names it, and notes it there.
    static void addIfMissing(SqlConnection &connection, QSet<QString> &columns, const QString &table,
                             const QString &definition);

    // CREATE TABLE IF NOT EXISTS with the table's current definition.
    static void createTable(SqlConnection &connection, const TableDeclaration &table);
    // Adds the declared column with its current definition, unless the table
    // already has a column of that name.
    static void addColumn(SqlConnection &connection, const TableDeclaration &table, const QString &column);

    // Replaces the table by one with its current definition, keeping the rows,
    // the table's indexes and its triggers (SQLite's procedure for changing a
    // table's definition, in one transaction). The columns copied are those
    // both the old table and the definition have; the others take their
    // defaults. Foreign-key enforcement is off while it runs.
    static void rebuild(SqlConnection &connection, const TableDeclaration &table);

    // Runs `work` between BEGIN and COMMIT. On any failure rolls back (when a
    // transaction is still open) and rethrows.
    static void inTransaction(SqlConnection &connection, const std::function<void()> &work);
};

} // namespace norvash
