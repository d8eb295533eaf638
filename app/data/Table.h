#pragma once

#include "data/SqlRow.h"
#include "data/TableDeclaration.h"

#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace norvash {

class AppDatabase;
class Transaction;
class WatchedSelect;

namespace detail {
struct TransactionState;
}

// A where-condition written by the program (never built from outside input)
// with its bound values: {"class_id = ? AND deleted_at IS NULL", {classId}}.
struct SqlWhere {
    QString condition;
    QVariantList values;
};

// Typed access to one declared table of an AppDatabase. Row values bind and
// read by the stored value forms; a row naming a column the table does not
// declare fails with ArgumentException before any SQL runs. Writes made here
// notify the database's watched selects that read the table (after the
// commit when made inside a transaction); raw statements do not.
class Table {
public:
    Table(AppDatabase *db, const TableDeclaration &declaration);

    const TableDeclaration &declaration() const { return *m_declaration; }
    const QString &name() const { return m_declaration->name(); }

    // The same table, its operations running inside `transaction`.
    Table in(const Transaction &transaction) const;

    // `orderBy` is program text such as "name ASC, id".
    QCoro::Task<QList<SqlRow>> select(SqlWhere where = {}, QString orderBy = {}) const;
    // As select, each row turned into a value by `mapper` on the database's
    // thread (pure and thread-safe, see RowMapper), for reads of many rows.
    template<typename T>
    QCoro::Task<QList<T>> selectMapped(RowMapper<T> mapper, SqlWhere where = {}, QString orderBy = {}) const;
    QCoro::Task<> insert(SqlRow row) const;
    // Inserts; when the primary key exists, updates every given column of that
    // row instead: INSERT ... ON CONFLICT(key) DO UPDATE SET "a" = ?, ...
    QCoro::Task<> insertOrUpdate(SqlRow row) const;
    // Number of rows changed.
    QCoro::Task<qint64> update(SqlRow values, SqlWhere where) const;
    QCoro::Task<qint64> remove(SqlWhere where) const;
    // Delivers the select now and again after each typed write to this table.
    std::unique_ptr<WatchedSelect> watch(SqlWhere where = {}, QString orderBy = {}) const;

    // The SQL the operations run; shown for tests and logs.
    QString selectSql(const SqlWhere &where, const QString &orderBy) const;

private:
    friend class Transaction;
    friend class AppDatabase;
    Table(AppDatabase *db, const TableDeclaration *declaration, std::shared_ptr<detail::TransactionState> transaction);
    void requireColumns(const SqlRow &row) const;
    // The coroutines hold the table by value, so a temporary Table's task may
    // be awaited later.
    static QCoro::Task<> _insert(Table self, SqlRow row);
    static QCoro::Task<> _insertOrUpdate(Table self, SqlRow row);
    static QCoro::Task<qint64> _update(Table self, SqlRow values, SqlWhere where);
    static QCoro::Task<qint64> _remove(Table self, SqlWhere where);

    AppDatabase *m_db;
    const TableDeclaration *m_declaration;
    std::shared_ptr<detail::TransactionState> m_transaction;
};

} // namespace norvash
