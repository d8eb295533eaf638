#include "data/DatabaseException.h"

namespace norvash {

DatabaseException::DatabaseException(QString message, QString sqliteCode)
    : Exception(std::move(message))
    , m_sqliteCode(std::move(sqliteCode))
{
}

} // namespace norvash
