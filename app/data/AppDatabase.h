#pragma once

#include "core/Async.h"
#include "core/Json.h"
#include "data/DatabaseWorker.h"
#include "data/SqlConnection.h"
#include "data/SqlRow.h"
#include "data/Table.h"
#include "data/Transaction.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <any>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvash {

class AccountSchema;
class Clock;
class TableChangeCounts;
class WatchedSelect;

struct AppDatabaseOptions {
    // Empty: the platform's per-user application-support directory.
    QString supportDirectory;
    // Null: AccountSchema (the open sequence's schema steps).
    std::shared_ptr<AccountSchema> schema;
    // Null: Clock::system(); gives the cache's updated_at.
    Clock *clock = nullptr;
    // Test seam for storage faults and statement counts: called on the worker
    // thread with the SQL of each statement run for a request (not those of
    // the open), after it ran; a throw fails that request, and a transaction
    // it belongs to rolls back.
    std::function<void(const QString &sql)> statementHook;
    // The same seam before the statement runs: a throw fails the request
    // and SQLite never sees the statement (a refused BEGIN opens nothing, a
    // refused COMMIT is rolled back).
    std::function<void(const QString &sql)> beforeStatementHook;
};

// The one way into an account's SQLite file "norvash_<sanitised id>.db".
//
// Every statement runs on the database's own worker thread, one at a time in
// the order issued, and its result comes back to the UI thread as a task; the
// file is opened (and its schema created, upgraded and prepared, see
// AccountSchema) by the first statement. Use it from the UI thread only.
//
// A failed open is kept: that statement and every later one fail with the
// same error; a new AppDatabase for the same user tries again. After close()
// every call fails with StateException. Work in flight (a transaction, a
// statement, a watched select's query) keeps the object alive until it ends,
// so dropping the last owner early is safe; the file closes after that work.
class AppDatabase final : public QObject, public std::enable_shared_from_this<AppDatabase> {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppDatabase)

public:
    // The schema version a file has once opened (SQLite's user_version).
    static constexpr int schemaVersion = 15;

    // Builds the file path and the worker and returns at once; the file is not
    // touched until the first statement.
    static QCoro::Task<std::shared_ptr<AppDatabase>> openForUser(QString userId, AppDatabaseOptions options = {});
    // Every UTF-16 code unit other than A-Z, a-z, 0-9, "_" and "-" becomes "_".
    static QString sanitizeUserId(const QString &userId);
    static QString fileNameForUser(const QString &userId);

    ~AppDatabase() override;

    const QString &supportDirectory() const { return m_supportDirectory; }
    const QString &filePath() const { return m_filePath; }
    // Closing starts refusing new work at once; it has finished once every
    // unit queued before it has ended and the connection is gone.
    bool isClosed() const { return m_closing; }
    bool hasFinishedClosing() const { return m_closeFinished; }
    // How many rows of `tables` the database has changed so far (see
    // TableChangeCounts): equal counts tell a reader that none of those
    // tables changed in between, so it need not read them again.
    quint64 changeCount(const QStringList &tables) const;

    // Declared tables, in declaration order (see TableDeclaration.h).
    Table classRows;
    Table studentRows;
    Table recordRows;
    Table recordSealRows;
    Table recordExtractionRows;
    Table evidenceItemRows;
    Table attachmentRows;
    Table recordStudentRows;
    Table promiseRows;
    Table scheduleRows;
    Table sessionRows;
    Table attendanceRows;
    Table timetableSlotRows;
    Table memoRows;
    Table todoRows;
    Table syncStateRows;
    Table cacheRows;
    Table recordingOutboxRows;
    Table assetOutboxRows;

    // The declared table with that SQL name; ArgumentException ("table") otherwise.
    Table table(const QString &sqlName);

    // Raw SQL with positional values ("?" or "?N"), bound by the stored value
    // forms. Raw writes do not notify watched selects.
    QCoro::Task<> runStatement(QString sql, QVariantList values = {});
    QCoro::Task<QList<SqlRow>> selectRows(QString sql, QVariantList values = {});
    // Exactly one row, else StateException.
    QCoro::Task<SqlRow> selectOne(QString sql, QVariantList values = {});
    // One row or none; more than one is a StateException.
    QCoro::Task<std::optional<SqlRow>> selectOptional(QString sql, QVariantList values = {});
    // Number of rows changed.
    QCoro::Task<qint64> updateRows(QString sql, QVariantList values = {});

    // Runs one statement once per value list, all in one hand-off to the
    // worker and in one SQLite transaction of its own: either every list is
    // applied or none. Gives the rows changed in total. An empty list runs
    // nothing (not even the open). The first list that fails ends the batch
    // with BatchException naming its position (a wrong value count too).
    // Inside a transaction use Transaction::runBatch.
    QCoro::Task<qint64> runBatch(QString sql, QList<QVariantList> valueLists);

    // A select whose rows are turned into values by `mapper` on the worker
    // thread, so the caller receives finished values in result order, e.g.
    //
    //   auto names = co_await db->selectMapped<QString>(
    //       QStringLiteral("SELECT name FROM students WHERE class_id = ?"), {classId},
    //       [](const SqlRow &row) { return row.text(QStringLiteral("name")); });
    //
    // `mapper` must be pure and thread-safe (see RowMapper); T must be
    // copyable. A throw from it fails the select with that error.
    template<typename T>
    QCoro::Task<QList<T>> selectMapped(QString sql, QVariantList values, RowMapper<T> mapper);
    // The same for a mapper that reads each row by position (SqlCursor): for
    // large results whose columns the caller lists itself.
    template<typename T>
    QCoro::Task<QList<T>> selectByPosition(QString sql, QVariantList values, CursorMapper<T> mapper);

    // Runs `unit(Transaction)` (returning a QCoro::Task) inside one SQLite
    // transaction: commits when it completes, rolls back and rethrows the same
    // error when it throws. Statements issued from outside meanwhile wait for
    // it to end. To join a running transaction, call transaction() on its
    // handle instead. The unit object is kept alive until it has completed,
    // so a capturing lambda is safe here.
    template<typename Unit>
    auto transaction(Unit unit) -> std::invoke_result_t<Unit, Transaction>;

    // Key/value state in sync_state_rows: the value, or none without a row.
    QCoro::Task<std::optional<QString>> readState(QString key);
    QCoro::Task<> writeState(QString key, QString value);
    // JSON cache in cache_rows: the stored object (keys in stored order), or
    // none without a row. Stored text that is not JSON fails with
    // FormatException, JSON that is not an object with TypeException; the
    // row is left as it is.
    QCoro::Task<std::optional<Json>> readCache(QString key);
    // Stores the object with updated_at = now. A null value stores {}; a value
    // JSON cannot encode (NaN) fails with FormatException and writes nothing.
    QCoro::Task<> writeCache(QString key, Json value);

    // A select delivered now and again after each typed write to one of
    // `readsTables` made through this database.
    std::unique_ptr<WatchedSelect> watchSelect(QString sql, QVariantList values, QSet<QString> readsTables);

    // Whether record search can use the full-text index (records_fts); runs
    // "SELECT 1" first so the answer reflects this database's open. When false,
    // search with LIKE instead.
    QCoro::Task<bool> recordFtsAvailable();

    // Ends the watched selects, then (after every statement issued before)
    // closes the connection and the worker. Calling it again does nothing.
    QCoro::Task<> close();

Q_SIGNALS:
    // Tables written through typed operations (after the commit inside a
    // transaction).
    void tablesChanged(const QSet<QString> &tables);

private:
    friend class Table;
    friend class Transaction;
    friend class WatchedSelect;
    using TxState = std::shared_ptr<detail::TransactionState>;

    AppDatabase(QString supportDirectory, QString filePath, AppDatabaseOptions options);

    // A request waiting behind a running transaction.
    struct Waiting {
        enum class Kind { Statement, Begin, Close } kind;
        DatabaseWorker::Work work;
        std::shared_ptr<detail::Completion<std::any>> reply;
        TxState transaction;
        std::shared_ptr<detail::Completion<void>> started;
    };

    QCoro::Task<std::any> _submit(TxState transaction, DatabaseWorker::Work work);
    void _dispatch(Waiting entry);
    void _releaseGate();
    QCoro::Task<TxState> _beginTransaction();
    // Commits (or rolls back when `failure` is set or the transaction was
    // doomed), releases waiting statements, and rethrows the failure.
    QCoro::Task<> _endTransaction(TxState transaction, std::exception_ptr failure);
    void _noteChanged(const TxState &transaction, const QString &table);
    void _removeWatcher(WatchedSelect *watcher);

    QCoro::Task<> _runStatement(TxState transaction, QString sql, QVariantList values);
    QCoro::Task<QList<SqlRow>> _selectRows(TxState transaction, QString sql, QVariantList values);
    QCoro::Task<SqlRow> _selectOne(TxState transaction, QString sql, QVariantList values);
    QCoro::Task<std::optional<SqlRow>> _selectOptional(TxState transaction, QString sql, QVariantList values);
    QCoro::Task<qint64> _updateRows(TxState transaction, QString sql, QVariantList values);
    QCoro::Task<qint64> _runBatch(TxState transaction, QString sql, QList<QVariantList> valueLists);
    template<typename T>
    QCoro::Task<QList<T>> _selectMapped(TxState transaction, QString sql, QVariantList values, RowMapper<T> mapper);
    template<typename T>
    QCoro::Task<QList<T>> _selectByPosition(TxState transaction, QString sql, QVariantList values,
                                            CursorMapper<T> mapper);
    // Runs `visit(add)` on the worker, where `add` takes each mapped value,
    // and gives the values in order.
    template<typename T, typename Visit>
    QCoro::Task<QList<T>> _selectCollected(TxState transaction, Visit visit);
    // The one `column` of the row of a key-value table under `key`, if any.
    QCoro::Task<std::optional<SqlRow>> _selectByKey(TxState transaction, QString table, QString column, QString key);
    QCoro::Task<std::optional<QString>> _readState(TxState transaction, QString key);
    QCoro::Task<> _writeState(TxState transaction, QString key, QString value);
    QCoro::Task<std::optional<Json>> _readCache(TxState transaction, QString key);
    QCoro::Task<> _writeCache(TxState transaction, QString key, Json value);

    QString m_supportDirectory;
    QString m_filePath;
    Clock *m_clock;
    std::function<void(const QString &)> m_statementHook;
    std::function<void(const QString &)> m_beforeStatementHook;
    std::shared_ptr<AccountSchema> m_schema;
    std::shared_ptr<TableChangeCounts> m_changes;
    std::unique_ptr<DatabaseWorker> m_worker;
    bool m_closing = false;
    bool m_closeFinished = false;
    TxState m_activeTransaction;
    std::deque<Waiting> m_waiting;
    QList<WatchedSelect *> m_watchers;
};

template<typename T>
QCoro::Task<QList<T>> AppDatabase::selectMapped(QString sql, QVariantList values, RowMapper<T> mapper)
{
    return _selectMapped<T>({}, std::move(sql), std::move(values), std::move(mapper));
}

template<typename T>
QCoro::Task<QList<T>> AppDatabase::selectByPosition(QString sql, QVariantList values, CursorMapper<T> mapper)
{
    return _selectByPosition<T>({}, std::move(sql), std::move(values), std::move(mapper));
}

template<typename T, typename Visit>
QCoro::Task<QList<T>> AppDatabase::_selectCollected(TxState transaction, Visit visit)
{
    DatabaseWorker::Work work = [visit = std::move(visit)](SqlConnection &connection) -> std::any {
        // SQLite cannot tell the row count before the last step, and growing
        // one list through a large result moves every value again at each
        // growth and touches fresh memory each time. So the values gather in
        // small blocks and move once into a list reserved to the exact count.
        constexpr std::size_t blockSize = std::max<std::size_t>(16, 32 * 1024 / sizeof(T));
        std::vector<std::vector<T>> blocks;
        qsizetype count = 0;
        visit(connection, [&blocks, &count](T &&value) {
            if (blocks.empty() || blocks.back().size() == blockSize) {
                blocks.emplace_back();
                blocks.back().reserve(blockSize);
            }
            blocks.back().push_back(std::move(value));
            ++count;
        });
        auto mapped = std::make_shared<QList<T>>();
        mapped->reserve(count);
        for (std::vector<T> &block : blocks) {
            for (T &value : block)
                mapped->append(std::move(value));
            std::vector<T>().swap(block);
        }
        return mapped;
    };
    auto task = _submit(std::move(transaction), std::move(work));
    std::any result = co_await task;
    // The reply keeps its own copy of the result while the caller's code runs
    // on; a list shared with it would be copied whole at the caller's first
    // change. Nothing else reads the reply, so the list is taken out of it.
    co_return std::move(*std::any_cast<std::shared_ptr<QList<T>>>(result));
}

template<typename T>
QCoro::Task<QList<T>> AppDatabase::_selectMapped(TxState transaction, QString sql, QVariantList values, RowMapper<T> mapper)
{
    if (!mapper)
        throw ArgumentException(QStringLiteral("mapper"), QStringLiteral("A mapped select needs a row mapper"));
    auto visit = [sql = std::move(sql), values = std::move(values), mapper = std::move(mapper)](
                     SqlConnection &connection, const auto &add) {
        connection.forEachRow(sql, values, [&add, &mapper](SqlRow &&row) { add(mapper(row)); });
    };
    return _selectCollected<T>(std::move(transaction), std::move(visit));
}

template<typename T>
QCoro::Task<QList<T>> AppDatabase::_selectByPosition(TxState transaction, QString sql, QVariantList values,
                                                     CursorMapper<T> mapper)
{
    if (!mapper)
        throw ArgumentException(QStringLiteral("mapper"), QStringLiteral("A mapped select needs a row mapper"));
    auto visit = [sql = std::move(sql), values = std::move(values), mapper = std::move(mapper)](
                     SqlConnection &connection, const auto &add) {
        connection.forEachCursor(sql, values, [&add, &mapper](const SqlCursor &row) { add(mapper(row)); });
    };
    return _selectCollected<T>(std::move(transaction), std::move(visit));
}

template<typename T>
QCoro::Task<QList<T>> Table::selectMapped(RowMapper<T> mapper, SqlWhere where, QString orderBy) const
{
    QString sql = selectSql(where, orderBy);
    return m_db->_selectMapped<T>(m_transaction, std::move(sql), std::move(where.values), std::move(mapper));
}

template<typename T>
QCoro::Task<QList<T>> Transaction::selectMapped(QString sql, QVariantList values, RowMapper<T> mapper) const
{
    return m_db->_selectMapped<T>(m_state, std::move(sql), std::move(values), std::move(mapper));
}

template<typename T>
QCoro::Task<QList<T>> Transaction::selectByPosition(QString sql, QVariantList values, CursorMapper<T> mapper) const
{
    return m_db->_selectByPosition<T>(m_state, std::move(sql), std::move(values), std::move(mapper));
}

template<typename Unit>
auto AppDatabase::transaction(Unit unit) -> std::invoke_result_t<Unit, Transaction>
{
    using Result = typename std::invoke_result_t<Unit, Transaction>::value_type;
    const std::shared_ptr<AppDatabase> keepAlive = shared_from_this();
    auto begin = _beginTransaction();
    TxState state = co_await begin;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
    try {
        std::optional<detail::RunningUnitScope> running(std::in_place, state.get());
        auto task = unit(Transaction(this, state));
        running.reset();
        if constexpr (std::is_void_v<Result>) {
            co_await task;
            result.emplace(true);
        } else {
            result.emplace(co_await task);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    auto end = _endTransaction(state, failure);
    co_await end;
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*result);
}

} // namespace norvash
