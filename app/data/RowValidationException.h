#pragma once

#include "core/Errors.h"

#include <QStringList>

namespace norvash {

// A partial row refused before any SQL ran: a required column is missing on
// insert, or a NOT NULL column is given a null value. `columns` names them in
// column order.
class RowValidationException : public Exception {
public:
    RowValidationException(QString table, QStringList columns);
    const QString &table() const noexcept { return m_table; }
    const QStringList &columns() const noexcept { return m_columns; }

private:
    QString m_table;
    QStringList m_columns;
};

} // namespace norvash
