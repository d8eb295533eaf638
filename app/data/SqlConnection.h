#pragma once

#include "data/SqlRow.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <functional>

namespace norvash {

// The SQLite connection of one account database. It lives on the database's
// worker thread and is used only there (the schema steps and every request
// receive it); it must never be touched from the UI thread. Statements are
// prepared once per SQL text and reused. Every failure throws
// DatabaseException with SQLite's message.
class SqlConnection final {
public:
    explicit SqlConnection(QString filePath);
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    // Opens (or creates) the file.
    void open();
    const QString &filePath() const { return m_filePath; }

    // Values bind by the stored value forms (stored::toSqlValue).
    void execute(const QString &sql, const QVariantList &values = {});
    QList<SqlRow> select(const QString &sql, const QVariantList &values = {});
    // Number of rows the statement changed.
    qint64 update(const QString &sql, const QVariantList &values = {});

    int userVersion();
    void setUserVersion(int version);

    // Test seam for crash recovery: called with the SQL text after each
    // statement has run; a throw fails that call as if the process had died
    // right after the statement. Empty: nothing is called.
    void setAfterStatementHook(std::function<void(const QString &sql)> hook) { m_afterStatement = std::move(hook); }

private:
    QSqlQuery &run(const QString &sql, const QVariantList &values);
    void assertWorkerThread() const;

    QString m_filePath;
    QString m_connectionName;
    QSqlDatabase m_db;
    QHash<QString, QSqlQuery> m_statements;
    std::function<void(const QString &)> m_afterStatement;
};

} // namespace norvash
