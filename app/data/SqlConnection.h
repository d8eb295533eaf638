#pragma once

#include "data/SqlRow.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace norvash {

class TableChangeCounts;

// The current row of a running select, read by position straight from
// SQLite: no value list and no name index are built for it. Valid only
// inside the callback that receives it, on the database's worker thread.
class SqlCursor {
public:
    int columnCount() const { return m_count; }
    bool isNull(int column) const;
    bool isInteger(int column) const;
    bool isText(int column) const;
    // The stored integer; a value of another class as SQLite converts it.
    qint64 integer(int column) const;
    // The stored text as UTF-16; a null text for NULL.
    QString text(int column) const;
    // The stored value as a result row holds it (text, integer, real, bytes,
    // or an invalid QVariant for NULL).
    QVariant value(int column) const;

private:
    friend class SqlConnection;
    SqlCursor(sqlite3_stmt *statement, int count)
        : m_statement(statement)
        , m_count(count)
    {
    }

    sqlite3_stmt *m_statement;
    int m_count;
};

// The SQLite connection of one account database. It lives on the database's
// worker thread and is used only there (the schema steps and every request
// receive it); it must never be touched from the UI thread. Statements are
// prepared once per SQL text and reused. Every failure throws
// DatabaseException with SQLite's message.
//
// Values bind by the stored value forms (stored::toSqlValue) through SQLite's
// own parameter numbers: the i-th value is parameter i + 1, so "?", "?N" and a
// number used twice ("?1 ... ?1") all bind as SQLite numbers them. A value
// count other than the statement's parameter count is an ArgumentException
// naming both, raised before the statement runs.
class SqlConnection final {
public:
    explicit SqlConnection(QString filePath);
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    // Opens (or creates) the file.
    void open();
    const QString &filePath() const { return m_filePath; }

    void execute(const QString &sql, const QVariantList &values = {});
    QList<SqlRow> select(const QString &sql, const QVariantList &values = {});
    // Calls `onRow` for each result row in order; the rows share one column
    // index. A throw from `onRow` ends the statement and propagates.
    void forEachRow(const QString &sql, const QVariantList &values, const std::function<void(SqlRow &&)> &onRow);
    // The same, with each row read by position through a cursor.
    void forEachCursor(const QString &sql, const QVariantList &values,
                       const std::function<void(const SqlCursor &)> &onRow);
    // Number of rows the statement changed.
    qint64 update(const QString &sql, const QVariantList &values = {});
    // Runs the one statement once per value list, in order, and returns the
    // rows changed in total. An empty list runs nothing. The first list that
    // fails (a wrong value count included) ends the batch with
    // BatchException, which names its position; lists before it have run, so
    // run a batch inside a transaction to undo them.
    qint64 runBatch(const QString &sql, const QList<QVariantList> &valueLists);

    int userVersion();
    void setUserVersion(int version);

    // Test seam for crash recovery: called with the SQL text after each
    // statement has run (after each list of a batch); a throw fails that call
    // as if the process had died right after the statement. Empty: nothing is
    // called.
    void setAfterStatementHook(std::function<void(const QString &sql)> hook) { m_afterStatement = std::move(hook); }
    // Test seam for storage faults: called with the SQL text before each
    // statement runs (before each list of a batch); a throw fails that call
    // and the statement never reaches SQLite, as a refused write would.
    void setBeforeStatementHook(std::function<void(const QString &sql)> hook) { m_beforeStatement = std::move(hook); }
    // Counts every row this connection changes into `counts` from now on;
    // `counts` must outlive the connection.
    void countChangesIn(TableChangeCounts &counts);

private:
    // A cached statement; it is finalized when dropped from the cache.
    struct CachedStatement {
        sqlite3_stmt *statement = nullptr;
        // When it was last taken, by the connection's own count of takes.
        quint64 lastUse = 0;
        // Taken by a run that has not ended (a row callback may run other
        // statements meanwhile, this one's text included).
        bool running = false;
        ~CachedStatement();
    };
    // One run of a statement: the statement is reset when the run ends
    // however it ends, and then given back to the cache, or finalized when
    // it was prepared for this run alone.
    class StatementRun {
    public:
        StatementRun(sqlite3_stmt *statement, CachedStatement *cached);
        ~StatementRun();
        StatementRun(const StatementRun &) = delete;
        StatementRun &operator=(const StatementRun &) = delete;
        sqlite3_stmt *statement() const { return m_statement; }

    private:
        sqlite3_stmt *m_statement;
        CachedStatement *m_cached;
    };

    // The statement of `sql` for one run: the cached one unless it is
    // running, else a new one, cached when the cache can make room.
    StatementRun take(const QString &sql);
    sqlite3_stmt *prepare(const QString &sql);
    // Drops the least recently taken statement that is not running; false
    // when every cached statement is running.
    bool evictIdleStatement();
    void bind(sqlite3_stmt *statement, const QString &sql, const QVariantList &values);
    int bindText(sqlite3_stmt *statement, int number, const QString &text);
    int bindStored(sqlite3_stmt *statement, int number, const QVariant &value);
    // One step: true on a row, false at the end; throws on an error.
    bool stepRow(sqlite3_stmt *statement, const QString &sql);
    // Steps to the end, dropping any rows.
    void stepToEnd(sqlite3_stmt *statement, const QString &sql);
    void beforeStatement(const QString &sql);
    void afterStatement(sqlite3_stmt *statement, const QString &sql);
    void assertWorkerThread() const;

    QString m_filePath;
    sqlite3 *m_handle = nullptr;
    // Each entry stays where it is while the table grows, so a run holds it.
    std::unordered_map<QString, std::unique_ptr<CachedStatement>> m_statements;
    quint64 m_takes = 0;
    QByteArray m_textBuffer;
    std::function<void(const QString &)> m_beforeStatement;
    std::function<void(const QString &)> m_afterStatement;
};

} // namespace norvash
