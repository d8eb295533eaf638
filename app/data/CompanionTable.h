#pragma once

#include "data/AppDatabase.h"
#include "data/SqlRow.h"
#include "data/Table.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <utility>

namespace norvash {

// Column names of one row as read back, behind `tablePrefix` and a dot when
// one is given (for rows of a join).
class PrefixedColumns {
public:
    explicit PrefixedColumns(const QString &tablePrefix)
        : m_prefix(tablePrefix.isEmpty() ? QString() : QString(tablePrefix + QLatin1Char('.')))
    {
    }

    QString operator()(const char *name) const { return QString(m_prefix + QLatin1String(name)); }

private:
    QString m_prefix;
};

// The typed writes and reads of a local table keyed by a text `id`, through
// its partial row `Companion` (with `insertValues()` and `updateValues()`)
// and its read-back `Row` (with `fromRow()`).
template<typename Row, typename Companion>
struct CompanionTable {
    // Writes through the typed table (`db.<table>`, or its form inside a
    // transaction). The partial row is checked first: a refused row throws
    // RowValidationException and runs no SQL.
    static QCoro::Task<> insert(Table table, Companion row);
    // Changes the present columns of the row with that id; gives the number of
    // rows changed.
    static QCoro::Task<qint64> update(Table table, QString id, Companion row);
    static QCoro::Task<QList<Row>> select(Table table, SqlWhere where = {}, QString orderBy = {});
};

template<typename Row, typename Companion>
QCoro::Task<> CompanionTable<Row, Companion>::insert(Table table, Companion row)
{
    SqlRow values = row.insertValues();
    auto task = table.insert(std::move(values));
    co_await task;
}

template<typename Row, typename Companion>
QCoro::Task<qint64> CompanionTable<Row, Companion>::update(Table table, QString id, Companion row)
{
    SqlRow values = row.updateValues();
    if (values.values().isEmpty())
        co_return 0;
    SqlWhere byId{QStringLiteral("\"id\" = ?"), {id}};
    auto task = table.update(std::move(values), std::move(byId));
    co_return co_await task;
}

template<typename Row, typename Companion>
QCoro::Task<QList<Row>> CompanionTable<Row, Companion>::select(Table table, SqlWhere where, QString orderBy)
{
    // The rows become values on the database's thread.
    auto task = table.selectMapped<Row>([](const SqlRow &row) { return Row::fromRow(row); }, std::move(where),
                                        std::move(orderBy));
    co_return co_await task;
}

} // namespace norvash
