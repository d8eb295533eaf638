/*
 * Builds the messages of the database errors and keeps the details callers can query.
 */
#include "data/DatabaseException.h"

namespace norvash {

DatabaseException::DatabaseException(QString message, QString sqliteCode)
    : Exception(std::move(message))
    , m_sqliteCode(std::move(sqliteCode))
{
}

// The reason is filled in last, so a "%1" inside it stays untouched. Index 2 names the third list.
BatchException::BatchException(qsizetype failedIndex, const QString &reason, QString sqliteCode)
    : DatabaseException(QStringLiteral("Value list %1 of the batch failed: %2").arg(failedIndex).arg(reason), std::move(sqliteCode))
    , m_failedIndex(failedIndex)
{
}

NewerSchemaException::NewerSchemaException(int storedVersion)
    : DatabaseException(QStringLiteral("이 기록은 더 새로운 버전의 노르바시에서 만들어졌어요. 최신 버전으로 업데이트해 주세요."))
    , m_storedVersion(storedVersion)
{
}

} // namespace norvash
