#include "data/SqlConnection.h"

#include "data/DatabaseException.h"
#include "data/StoredValues.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QSqlError>
#include <QSqlRecord>
#include <QThread>

namespace norvash {

namespace {

// Cached prepared statements beyond this are dropped and prepared again; it
// bounds memory when callers build many distinct SQL texts.
constexpr qsizetype kStatementCacheLimit = 256;

QString nextConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("norvash-account-%1").arg(counter.fetchAndAddRelaxed(1));
}

DatabaseException errorOf(const QSqlError &error, const QString &context)
{
    QString message = error.databaseText();
    if (message.isEmpty())
        message = error.driverText();
    if (message.isEmpty())
        message = error.text();
    return DatabaseException(QStringLiteral("%1: %2").arg(context, message), error.nativeErrorCode());
}

QString shortSql(const QString &sql)
{
    return sql.size() > 120 ? QString(sql.left(117) + QStringLiteral("...")) : sql;
}

} // namespace

SqlConnection::SqlConnection(QString filePath)
    : m_filePath(std::move(filePath))
    , m_connectionName(nextConnectionName())
{
    assertWorkerThread();
}

SqlConnection::~SqlConnection()
{
    m_statements.clear();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void SqlConnection::assertWorkerThread() const
{
    // The UI thread must never wait on SQLite.
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread());
}

void SqlConnection::open()
{
    assertWorkerThread();
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    if (!m_db.isValid())
        throw DatabaseException(QStringLiteral("The SQLite driver is not available"));
    m_db.setDatabaseName(m_filePath);
    if (!m_db.open())
        throw errorOf(m_db.lastError(), QStringLiteral("Cannot open the account database"));
}

QSqlQuery &SqlConnection::run(const QString &sql, const QVariantList &values)
{
    assertWorkerThread();
    if (!m_db.isOpen())
        throw DatabaseException(QStringLiteral("The account database is not open"));
    auto found = m_statements.find(sql);
    if (found == m_statements.end()) {
        if (m_statements.size() >= kStatementCacheLimit)
            m_statements.clear();
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            throw errorOf(query.lastError(), shortSql(sql));
        found = m_statements.insert(sql, std::move(query));
    }
    QSqlQuery &query = *found;
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), stored::toSqlValue(values.at(i)));
    if (!query.exec()) {
        const QSqlError error = query.lastError();
        query.finish();
        throw errorOf(error, shortSql(sql));
    }
    if (m_afterStatement) {
        try {
            m_afterStatement(sql);
        } catch (...) {
            query.finish();
            throw;
        }
    }
    return query;
}

void SqlConnection::execute(const QString &sql, const QVariantList &values)
{
    run(sql, values).finish();
}

QList<SqlRow> SqlConnection::select(const QString &sql, const QVariantList &values)
{
    QSqlQuery &query = run(sql, values);
    QList<SqlRow> rows;
    const QSqlRecord record = query.record();
    const int count = record.count();
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i)
        names.append(record.fieldName(i));
    while (query.next()) {
        QVariantMap row;
        for (int i = 0; i < count; ++i)
            row.insert(names.at(i), query.isNull(i) ? QVariant() : query.value(i));
        rows.append(SqlRow(std::move(row)));
    }
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        throw errorOf(error, shortSql(sql));
    return rows;
}

qint64 SqlConnection::update(const QString &sql, const QVariantList &values)
{
    QSqlQuery &query = run(sql, values);
    const qint64 changed = query.numRowsAffected();
    query.finish();
    return changed;
}

int SqlConnection::userVersion()
{
    const auto rows = select(QStringLiteral("PRAGMA user_version"));
    return rows.isEmpty() ? 0 : int(rows.first().integer(QStringLiteral("user_version")));
}

void SqlConnection::setUserVersion(int version)
{
    // PRAGMA takes no bound values; the version is a program constant.
    execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

} // namespace norvash
