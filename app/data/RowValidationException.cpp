/*
 * Builds the error for a partial row that was refused, with the table and its columns in the
 * message.
 */
#include "data/RowValidationException.h"

namespace norvash {

// The base class is initialised before the members, so the message reads both arguments before
// they are moved from.
RowValidationException::RowValidationException(QString table, QStringList columns)
    : Exception(QStringLiteral("Refused write to %1: missing or null columns %2")
                    .arg(table, columns.join(QStringLiteral(", "))))
    , m_table(std::move(table))
    , m_columns(std::move(columns))
{
}

} // namespace norvash
