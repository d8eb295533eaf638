/*
 * Builds the SQL text for one declared table and hands it, with the values to bind, to
 * AppDatabase. A Table is a small value: a database pointer, a declaration pointer and a shared
 * transaction state, which is null outside a transaction and goes along with each select and
 * write. A write runs in a static coroutine that awaits the statement and only then notes the
 * table as changed, so a statement that throws notes nothing. Values travel as bound parameters,
 * so their order must match the question marks in the text.
 */
#include "data/Table.h"

#include "core/Errors.h"
#include "data/AppDatabase.h"
#include "data/WatchedSelect.h"

namespace norvash {

namespace {

QString placeholders(qsizetype count)
{
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QStringLiteral(", "));
}

QString quotedColumns(const QStringList &columns)
{
    QStringList quoted;
    for (const QString &column : columns)
        quoted.append(quoteIdentifier(column));
    return quoted.join(QStringLiteral(", "));
}

QString whereClause(const SqlWhere &where)
{
    // The condition goes in as written. An empty one gives no clause, so an update or remove with
    // a default SqlWhere touches every row of the table.
    return where.condition.isEmpty() ? QString() : QString(QStringLiteral(" WHERE ") + where.condition);
}

} // namespace

// Only the declaration's address is kept, so the declaration must outlive this Table and its
// copies.
Table::Table(AppDatabase *db, const TableDeclaration &declaration)
    : m_db(db)
    , m_declaration(&declaration)
{
}

Table::Table(AppDatabase *db, const TableDeclaration *declaration, std::shared_ptr<detail::TransactionState> transaction)
    : m_db(db)
    , m_declaration(declaration)
    , m_transaction(std::move(transaction))
{
}

// The returned Table shares the transaction's state; this one stays as it was.
Table Table::in(const Transaction &transaction) const
{
    if (&transaction.database() != m_db)
        throw ArgumentException(QStringLiteral("transaction"), QStringLiteral("The transaction belongs to another database"));
    return Table(m_db, m_declaration, transaction.m_state);
}

// Called before the SQL text is built: a row without cells would give an empty column list or an
// empty SET, neither of which is valid SQL.
void Table::requireColumns(const SqlRow &row) const
{
    if (row.cells().isEmpty())
        throw ArgumentException(QStringLiteral("row"), QStringLiteral("No columns given for %1").arg(name()));
    for (const QString &column : row.columns()) {
        if (!m_declaration->column(column))
            throw ArgumentException(QStringLiteral("row"), QStringLiteral("Table %1 has no column %2").arg(name(), column));
    }
}

QString Table::selectSql(const SqlWhere &where, const QString &orderBy) const
{
    QString sql = QStringLiteral("SELECT * FROM ") + quoteIdentifier(name()) + whereClause(where);
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + orderBy;
    return sql;
}

QCoro::Task<QList<SqlRow>> Table::select(SqlWhere where, QString orderBy) const
{
    return m_db->_selectRows(m_transaction, selectSql(where, orderBy), where.values);
}

QCoro::Task<> Table::insert(SqlRow row) const
{
    return _insert(*this, std::move(row));
}

QCoro::Task<> Table::_insert(Table self, SqlRow row)
{
    self.requireColumns(row);
    // Relies on columns() and cells() listing the row in the same order: columns a and b give
    // ("a", "b") VALUES (?, ?).
    const QStringList columns = row.columns();
    const QString sql = QStringLiteral("INSERT INTO ") + quoteIdentifier(self.name()) + QStringLiteral(" (")
        + quotedColumns(columns) + QStringLiteral(") VALUES (") + placeholders(columns.size()) + QLatin1Char(')');
    auto task = self.m_db->_runStatement(self.m_transaction, sql, row.cells());
    co_await task;
    self.m_db->_noteChanged(self.m_transaction, self.name());
}

QCoro::Task<> Table::insertOrUpdate(SqlRow row) const
{
    return _insertOrUpdate(*this, std::move(row));
}

QCoro::Task<> Table::_insertOrUpdate(Table self, SqlRow row)
{
    self.requireColumns(row);
    const QStringList columns = row.columns();
    const QVariantList values = row.cells();
    QStringList assignments;
    for (const QString &column : columns)
        assignments.append(quoteIdentifier(column) + QStringLiteral(" = ?"));
    const QString sql = QStringLiteral("INSERT INTO ") + quoteIdentifier(self.name()) + QStringLiteral(" (")
        + quotedColumns(columns) + QStringLiteral(") VALUES (") + placeholders(columns.size())
        + QStringLiteral(") ON CONFLICT(") + quotedColumns(self.m_declaration->primaryKey()) + QStringLiteral(") DO UPDATE SET ")
        + assignments.join(QStringLiteral(", "));
    // The cells are bound twice, first for VALUES and then for SET: a row with id and name has
    // four question marks and binds id, name, id, name. A conflict on a unique key other than the
    // primary key still fails.
    auto task = self.m_db->_runStatement(self.m_transaction, sql, values + values);
    co_await task;
    self.m_db->_noteChanged(self.m_transaction, self.name());
}

QCoro::Task<qint64> Table::update(SqlRow values, SqlWhere where) const
{
    return _update(*this, std::move(values), std::move(where));
}

QCoro::Task<qint64> Table::_update(Table self, SqlRow values, SqlWhere where)
{
    self.requireColumns(values);
    QStringList assignments;
    for (const QString &column : values.columns())
        assignments.append(quoteIdentifier(column) + QStringLiteral(" = ?"));
    const QString sql = QStringLiteral("UPDATE ") + quoteIdentifier(self.name()) + QStringLiteral(" SET ")
        + assignments.join(QStringLiteral(", ")) + whereClause(where);
    // The question marks of SET come before those of WHERE, so the row's cells must come first:
    // two columns and one condition value bind as cell, cell, condition value.
    auto task = self.m_db->_updateRows(self.m_transaction, sql, values.cells() + where.values);
    const qint64 changed = co_await task;
    // Noted even when changed is 0, so a watcher may be told of a write that altered no row.
    self.m_db->_noteChanged(self.m_transaction, self.name());
    co_return changed;
}

QCoro::Task<qint64> Table::remove(SqlWhere where) const
{
    return _remove(*this, std::move(where));
}

QCoro::Task<qint64> Table::_remove(Table self, SqlWhere where)
{
    const QString sql = QStringLiteral("DELETE FROM ") + quoteIdentifier(self.name()) + whereClause(where);
    auto task = self.m_db->_updateRows(self.m_transaction, sql, where.values);
    const qint64 changed = co_await task;
    self.m_db->_noteChanged(self.m_transaction, self.name());
    co_return changed;
}

std::unique_ptr<WatchedSelect> Table::watch(SqlWhere where, QString orderBy) const
{
    // Names only this table as read, so a write to another table used in a subquery of the
    // condition does not count as a change. The transaction state is not passed on.
    return m_db->watchSelect(selectSql(where, orderBy), where.values, {name()});
}

} // namespace norvash
