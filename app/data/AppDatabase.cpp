/*
 * Carries an account's SQL from the UI thread to its SQLite worker and back: a statement becomes a
 * Work closure, goes through _submit and _dispatch to the DatabaseWorker, and its reply resumes
 * the waiting coroutine. m_activeTransaction is a gate: while it is set, that transaction's own
 * statements go straight to the worker and other requests wait in m_waiting in arrival order.
 * _beginTransaction takes the gate, _endTransaction commits or rolls back, and _releaseGate moves
 * the queue on. Gate, queue and watcher list have no lock, so they belong to the UI thread.
 */
#include "data/AppDatabase.h"

#include "core/Clock.h"
#include "data/AccountSchema.h"
#include "data/AssetOutboxRows.h"
#include "data/ClassManagementTables.h"
#include "data/ColumnConverters.h"
#include "data/DatabaseException.h"
#include "data/DeclaredTables.h"
#include "data/MirrorTables.h"
#include "data/RecordLinkTables.h"
#include "data/RecordTables.h"
#include "data/RecordingOutboxRows.h"
#include "data/SqlConnection.h"
#include "data/StateTables.h"
#include "data/StoredValues.h"
#include "data/TableChangeCounts.h"
#include "data/WatchedSelect.h"
#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcDb, "norvash.db")

namespace norvash {

// AppDatabase.h only forward-declares AccountSchema and so writes the version a second time;
// raising one number without the other stops the build here.
static_assert(AppDatabase::schemaVersion == AccountSchema::kCurrentVersion);

namespace {

// Shared by the places that refuse new work once m_closing is set; the text says that the account
// database is closed.
QString closedMessage()
{
    return QStringLiteral("계정 데이터베이스가 닫혀 있습니다.");
}

// T must be exactly the type the worker stored, because any_cast does not convert: an int in the
// any would throw bad_any_cast when read as qint64.
template<typename T>
T resultAs(std::any value)
{
    return std::any_cast<T>(std::move(value));
}

// A statement or transaction issued on the database itself by the code of the
// unit that holds it: waiting would never end.
void refuseFromRunningUnit(const detail::TransactionState *active)
{
    // The scope names the transaction whose code is being run at this moment. Code outside any
    // unit does not match and may queue normally; without an active transaction there is nothing
    // to wait for, so a null pointer passes.
    if (active && detail::RunningUnitScope::current() == active)
        throw StateException(QStringLiteral("A transaction's unit issued a statement on the database itself, which would wait "
                                            "for the transaction forever: use the transaction handle"));
}

// Waits for a statement's reply and takes its result out of it. The reply has
// this one waiter, so nothing else reads the result: a copy would keep a second
// reference to the rows, and the caller's first change to them would copy them
// all.
struct ReplyAwaiter {
    // Shared with the reply callback in _dispatch, so the result has a place to live whichever
    // side finishes first.
    std::shared_ptr<detail::Completion<std::any>> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
    std::any await_resume()
    {
        // A worker error surfaces here, in the coroutine that issued the statement. The value
        // below is read only when there is no error, since a failed reply carries none.
        if (state->error)
            std::rethrow_exception(state->error);
        return std::move(*state->value);
    }
};

void postToApplication(std::function<void()> call)
{
    // Queued even when the caller is already on the application's thread, so the call runs from a
    // later turn of the event loop and never inside the caller.
    if (QObject *target = QCoreApplication::instance())
        QMetaObject::invokeMethod(target, std::move(call), Qt::QueuedConnection);
}

} // namespace

// --- file and lifetime --------------------------------------------------------

QString AppDatabase::sanitizeUserId(const QString &userId)
{
    QString sanitized;
    sanitized.reserve(userId.size());
    // Code unit by code unit, so a character outside the BMP becomes "__".
    for (const QChar unit : userId) {
        const char16_t c = unit.unicode();
        // Spelled out as ASCII ranges because QChar's own letter test also accepts non-ASCII
        // letters. The id "a.b@c" becomes "a_b_c", and the length in code units stays the same.
        const bool allowed = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'_' || c == u'-';
        sanitized.append(allowed ? unit : QLatin1Char('_'));
    }
    return sanitized;
}

QString AppDatabase::fileNameForUser(const QString &userId)
{
    // Sanitizing removes separators and dots from the id, so the result is one plain file name
    // inside the support directory: "a.b@c" gives "norvash_a_b_c.db".
    return QString(QStringLiteral("norvash_") + sanitizeUserId(userId) + QStringLiteral(".db"));
}

QCoro::Task<std::shared_ptr<AppDatabase>> AppDatabase::openForUser(QString userId, AppDatabaseOptions options)
{
    QString directory = options.supportDirectory;
    if (directory.isEmpty())
        directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The directory may be missing on a first run; the file itself waits for
    // the first statement. Everything below it is the accounts' own data, for
    // this computer user alone, including folders an earlier version left
    // open to others.
    privatefiles::ensureFolder(directory);
    // Runs after ensureFolder, so the directory has been set up before its contents are tightened,
    // and before any statement can open the file.
    privatefiles::tightenTree(directory);
    const QString path = QDir(directory).filePath(fileNameForUser(userId));
    // The constructor is private, which rules out make_shared. A shared owner is required from the
    // start, because _submit, close and transaction call shared_from_this.
    std::shared_ptr<AppDatabase> db(new AppDatabase(directory, path, std::move(options)));
    co_return db;
}

AppDatabase::AppDatabase(QString supportDirectory, QString filePath, AppDatabaseOptions options)
    : classRows(this, ClassRows::declaration())
    , studentRows(this, StudentRows::declaration())
    , recordRows(this, RecordRows::declaration())
    , recordSealRows(this, RecordSealRows::declaration())
    , recordExtractionRows(this, RecordExtractionRows::declaration())
    , evidenceItemRows(this, EvidenceItemRows::declaration())
    , attachmentRows(this, AttachmentRows::declaration())
    , recordStudentRows(this, RecordStudentRows::declaration())
    , promiseRows(this, PromiseRows::declaration())
    , scheduleRows(this, ScheduleRows::declaration())
    , sessionRows(this, SessionRows::declaration())
    , attendanceRows(this, AttendanceRows::declaration())
    , timetableSlotRows(this, TimetableSlotRows::declaration())
    , memoRows(this, MemoRows::declaration())
    , todoRows(this, TodoRows::declaration())
    , syncStateRows(this, SyncStateRows::declaration())
    , cacheRows(this, CacheRows::declaration())
    , recordingOutboxRows(this, RecordingOutboxRows::declaration())
    , assetOutboxRows(this, AssetOutboxRows::declaration())
    , m_supportDirectory(std::move(supportDirectory))
    , m_filePath(std::move(filePath))
    , m_clock(options.clock ? options.clock : &Clock::system())
    , m_statementHook(std::move(options.statementHook))
    , m_beforeStatementHook(std::move(options.beforeStatementHook))
{
    // The same schema object goes to the worker, which runs its open sequence, and stays here so
    // that recordFtsAvailable can read the outcome afterwards.
    m_schema = options.schema ? std::move(options.schema) : std::make_shared<AccountSchema>();
    m_changes = std::make_shared<TableChangeCounts>();
    // Built last because it takes the path, schema and change counter prepared above. The counter
    // is shared with the worker, so changeCount reads it without a round trip through the queue.
    m_worker = std::make_unique<DatabaseWorker>(m_filePath, m_schema, m_changes);
}

quint64 AppDatabase::changeCount(const QStringList &tables) const
{
    return m_changes->countOf(tables);
}

AppDatabase::~AppDatabase()
{
    // Callers own the watchers and may keep them longer than the database, so each one is cut
    // loose before the members it could use are destroyed.
    for (WatchedSelect *watcher : std::as_const(m_watchers))
        watcher->_detach();
    m_watchers.clear();
    // The worker closes the connection and joins its thread.
    m_worker.reset();
}

Table AppDatabase::table(const QString &sqlName)
{
    // The lookup accepts declared tables only. The Table returned carries no transaction, so its
    // statements queue behind a running one.
    const TableDeclaration *declaration = findDeclaredTable(sqlName);
    if (!declaration)
        throw ArgumentException(QStringLiteral("table"), QStringLiteral("Unknown table: %1").arg(sqlName));
    return Table(this, *declaration);
}

QCoro::Task<bool> AppDatabase::recordFtsAvailable()
{
    // The open (and with it the full-text preparation) runs before this.
    co_await selectRows(QStringLiteral("SELECT 1"));
    // A failed open throws at the await above, so this line is reached only after prepare() has
    // run and stored its answer.
    co_return m_schema->recordFtsAvailable();
}

QCoro::Task<> AppDatabase::close()
{
    // A second caller returns at once, even while the first close is still waiting for queued
    // work; hasFinishedClosing() tells when that work is over.
    if (m_closing)
        co_return;
    const std::shared_ptr<AppDatabase> keepAlive = shared_from_this();
    // Set before the first suspension, so new outside work is refused from here on. A transaction
    // already running, or queued earlier, can still finish, because _submit does not check this
    // flag for a transaction's own statements.
    m_closing = true;
    // Watchers first, so none re-queries a closing database.
    const auto watchers = m_watchers;
    // The member list is emptied and the loop runs over a copy, so a call to _removeWatcher during
    // detaching cannot disturb the iteration.
    m_watchers.clear();
    for (WatchedSelect *watcher : watchers)
        watcher->_detach();

    auto reply = std::make_shared<detail::Completion<std::any>>();
    Waiting entry{Waiting::Kind::Close, {}, reply, {}, {}};
    // With a transaction running, the close joins the end of the queue: statements and
    // transactions issued earlier get their turn before the connection goes. Otherwise earlier
    // statements are already with the worker.
    if (m_activeTransaction)
        m_waiting.push_back(std::move(entry));
    else
        _dispatch(std::move(entry));
    detail::Completion<std::any>::Awaiter awaiter{reply};
    co_await awaiter;
    // The reply tells that the connection has been dealt with, not that the thread has ended;
    // joining makes sure of that before the close counts as finished.
    m_worker->join();
    m_closeFinished = true;
}

// --- request queue ------------------------------------------------------------

void AppDatabase::_dispatch(Waiting entry)
{
    // Hands one request on at once and never queues it. Callers have already checked the gate, or
    // the request belongs to the transaction that holds it.
    switch (entry.kind) {
    case Waiting::Kind::Statement:
        m_worker->submit(std::move(entry.work), [reply = entry.reply, transaction = entry.transaction](std::any result,
                                                                                                    std::exception_ptr error) {
            // The reply resumes the unit's code when this is one of its statements.
            detail::RunningUnitScope running(transaction.get());
            if (error)
                reply->fail(error);
            else
                reply->succeed(std::move(result));
        });
        return;
    case Waiting::Kind::Close:
        m_worker->close([reply = entry.reply](std::any, std::exception_ptr error) {
            if (error)
                reply->fail(error);
            else
                reply->succeed(std::any());
        });
        return;
    case Waiting::Kind::Begin:
        // The gate is taken here, not when the opener resumes, so a statement issued in between
        // already queues behind this transaction.
        m_activeTransaction = entry.transaction;
        // Resume the opener from the event loop, not from inside this call.
        postToApplication([started = entry.started] { started->succeed(std::monostate{}); });
        return;
    }
}

void AppDatabase::_releaseGate()
{
    // Opens the gate, then drains the queue until a queued Begin takes it again. With S1, Begin
    // T2, S3 and Close waiting, S1 goes to the worker and T2 becomes active, which stops the loop;
    // S3 and Close stay until T2 ends. The queue therefore holds entries only while a transaction
    // is active, and a new statement that finds the gate open cannot overtake an older one.
    m_activeTransaction.reset();
    while (!m_waiting.empty() && !m_activeTransaction) {
        Waiting entry = std::move(m_waiting.front());
        m_waiting.pop_front();
        _dispatch(std::move(entry));
    }
}

QCoro::Task<std::any> AppDatabase::_submit(TxState transaction, DatabaseWorker::Work work)
{
    // The reply arrives later; the database must outlive it.
    const std::shared_ptr<AppDatabase> keepAlive = shared_from_this();
    if (m_statementHook || m_beforeStatementHook) {
        // The hooks are installed from inside the request, on the worker thread. The first request
        // runs after the open sequence, so the open's own statements are not reported to them.
        work = [before = m_beforeStatementHook, after = m_statementHook,
                work = std::move(work)](SqlConnection &connection) -> std::any {
            connection.setBeforeStatementHook(before);
            connection.setAfterStatementHook(after);
            return work(connection);
        };
    }
    auto reply = std::make_shared<detail::Completion<std::any>>();
    // A transaction's own statement skips the queue: waiting there would mean waiting for its own
    // transaction to end. It also skips the closing check, so that COMMIT and ROLLBACK still get
    // through after close() was called. Once the transaction has finished, its handle is refused.
    if (transaction) {
        if (transaction->finished)
            throw StateException(QStringLiteral("The transaction has already ended"));
        _dispatch(Waiting{Waiting::Kind::Statement, std::move(work), reply, transaction, {}});
    } else {
        if (m_closing)
            throw StateException(closedMessage());
        refuseFromRunningUnit(m_activeTransaction.get());
        Waiting entry{Waiting::Kind::Statement, std::move(work), reply, {}, {}};
        if (m_activeTransaction)
            m_waiting.push_back(std::move(entry));
        else
            _dispatch(std::move(entry));
    }
    ReplyAwaiter awaiter{reply};
    co_return co_await awaiter;
}

QCoro::Task<AppDatabase::TxState> AppDatabase::_beginTransaction()
{
    // Checked once, at the call. A transaction that was queued before close() still starts when
    // its turn comes, since the close stands behind it in the queue.
    if (m_closing)
        throw StateException(closedMessage());
    refuseFromRunningUnit(m_activeTransaction.get());
    auto state = std::make_shared<detail::TransactionState>();
    // When the gate is taken, a Begin entry queues and _dispatch sets m_activeTransaction to this
    // state before resuming here. When it is open, the state takes it directly. Either way the
    // gate is held before BEGIN is submitted, so no outside statement can slip in after it.
    if (m_activeTransaction) {
        auto started = std::make_shared<detail::Completion<void>>();
        m_waiting.push_back(Waiting{Waiting::Kind::Begin, {}, {}, state, started});
        detail::Completion<void>::Awaiter awaiter{started};
        co_await awaiter;
    } else {
        m_activeTransaction = state;
    }
    std::exception_ptr failure;
    try {
        DatabaseWorker::Work begin = [](SqlConnection &connection) -> std::any {
            connection.execute(QStringLiteral("BEGIN"));
            return {};
        };
        auto task = _submit(state, std::move(begin));
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Also an open failure lands here: let the queue go on.
        state->finished = true;
        _releaseGate();
        std::rethrow_exception(failure);
    }
    co_return state;
}

QCoro::Task<> AppDatabase::_endTransaction(TxState transaction, std::exception_ptr failure)
{
    // A unit may catch a batch error and complete normally, yet part of that batch may have been
    // applied. The recorded error then turns the commit into a rollback and is thrown to the
    // caller.
    if (!failure && transaction->doomedBy)
        failure = transaction->doomedBy;
    std::exception_ptr endFailure;
    try {
        DatabaseWorker::Work end = [commit = !failure](SqlConnection &connection) -> std::any {
            if (commit) {
                // The COMMIT error is the one reported; an error from the ROLLBACK after it is
                // dropped, as it would hide the cause. Leaving the transaction open would make the
                // next BEGIN on this connection fail.
                try {
                    connection.execute(QStringLiteral("COMMIT"));
                    return {};
                } catch (...) {
                    // A failed COMMIT leaves the transaction open: end it.
                    try {
                        connection.execute(QStringLiteral("ROLLBACK"));
                    } catch (...) {
                    }
                    throw;
                }
            }
            connection.execute(QStringLiteral("ROLLBACK"));
            return {};
        };
        auto task = _submit(transaction, std::move(end));
        co_await task;
    } catch (...) {
        endFailure = std::current_exception();
    }
    // Nothing may still be submitted on this handle once COMMIT or ROLLBACK has run, because the
    // statement would land outside the transaction.
    transaction->finished = true;
    const QSet<QString> changed = transaction->changedTables;
    // Comes before the signal and the callbacks: they may issue statements on the database itself,
    // which refuseFromRunningUnit would reject while this transaction still held the gate. It also
    // runs on failure, so the queue moves on in either case.
    _releaseGate();
    // The unit's own error wins over a failed rollback, which is only logged. SQLite ends a
    // transaction by itself on some errors, such as a full disk, and the ROLLBACK then has nothing
    // to undo and fails.
    if (failure) {
        if (endFailure)
            qCWarning(lcDb).noquote() << "Rolling back failed:" << describeException(endFailure);
        std::rethrow_exception(failure);
    }
    // A failed COMMIT leaves here, so neither the change signal nor the after-commit callbacks run
    // for data that was not stored.
    if (endFailure)
        std::rethrow_exception(endFailure);
    if (!changed.isEmpty())
        Q_EMIT tablesChanged(changed);
    const auto callbacks = std::move(transaction->afterCommit);
    transaction->afterCommit.clear();
    // The commit already stands, so a throwing callback is logged and the next one still runs;
    // passing the error on would make the caller believe the transaction had failed.
    for (const auto &callback : callbacks) {
        try {
            callback();
        } catch (...) {
            qCWarning(lcDb).noquote() << "An after-commit callback failed:" << describeException(std::current_exception());
        }
    }
}

void AppDatabase::_noteChanged(const TxState &transaction, const QString &table)
{
    // Inside a transaction the names gather in a set until the commit, so three writes to one
    // table give one notification, and a rollback gives none. Outside, the signal goes out at
    // once.
    if (transaction)
        transaction->changedTables.insert(table);
    else
        Q_EMIT tablesChanged({table});
}

// --- statements ---------------------------------------------------------------

QCoro::Task<> AppDatabase::_runStatement(TxState transaction, QString sql, QVariantList values)
{
    // The closure keeps its own copies of the SQL and values, since it runs later on the worker
    // thread and must not refer to this coroutine's variables.
    DatabaseWorker::Work work = [sql, values](SqlConnection &connection) -> std::any {
        connection.execute(sql, values);
        return {};
    };
    auto task = _submit(std::move(transaction), std::move(work));
    co_await task;
}

QCoro::Task<QList<SqlRow>> AppDatabase::_selectRows(TxState transaction, QString sql, QVariantList values)
{
    DatabaseWorker::Work work = [sql, values](SqlConnection &connection) -> std::any {
        return connection.select(sql, values);
    };
    auto task = _submit(std::move(transaction), std::move(work));
    std::any rows = co_await task;
    co_return resultAs<QList<SqlRow>>(std::move(rows));
}

QCoro::Task<SqlRow> AppDatabase::_selectOne(TxState transaction, QString sql, QVariantList values)
{
    auto task = _selectRows(std::move(transaction), sql, std::move(values));
    const QList<SqlRow> rows = co_await task;
    // Zero rows and several rows are both errors here. The whole result is fetched before the
    // check, so a query that may match many rows should carry its own LIMIT.
    if (rows.size() != 1)
        throw StateException(QStringLiteral("Expected exactly one row, got %1").arg(rows.size()));
    co_return rows.first();
}

QCoro::Task<std::optional<SqlRow>> AppDatabase::_selectOptional(TxState transaction, QString sql, QVariantList values)
{
    auto task = _selectRows(std::move(transaction), sql, std::move(values));
    const QList<SqlRow> rows = co_await task;
    if (rows.size() > 1)
        throw StateException(QStringLiteral("Expected at most one row, got %1").arg(rows.size()));
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first();
}

QCoro::Task<qint64> AppDatabase::_updateRows(TxState transaction, QString sql, QVariantList values)
{
    DatabaseWorker::Work work = [sql, values](SqlConnection &connection) -> std::any {
        return connection.update(sql, values);
    };
    auto task = _submit(std::move(transaction), std::move(work));
    std::any changed = co_await task;
    co_return resultAs<qint64>(std::move(changed));
}

QCoro::Task<qint64> AppDatabase::_runBatch(TxState transaction, QString sql, QList<QVariantList> valueLists)
{
    // Stands before the empty check, so that an empty batch on a closed database fails like any
    // other call. Lists that are not empty would be refused by _submit anyway.
    if (!transaction && m_closing)
        throw StateException(closedMessage());
    if (valueLists.isEmpty())
        co_return 0;
    // Without a caller's transaction the closure brings its own BEGIN and COMMIT. It still passes
    // through the gate as a single request, so it cannot land inside a running transaction, where
    // SQLite refuses a nested BEGIN.
    const bool ownTransaction = !transaction;
    DatabaseWorker::Work work = [sql = std::move(sql), valueLists = std::move(valueLists),
                                 ownTransaction](SqlConnection &connection) -> std::any {
        if (!ownTransaction)
            return connection.runBatch(sql, valueLists);
        // One hand-off, one commit: all lists or none.
        connection.execute(QStringLiteral("BEGIN"));
        try {
            const qint64 changed = connection.runBatch(sql, valueLists);
            connection.execute(QStringLiteral("COMMIT"));
            return changed;
        } catch (...) {
            try {
                connection.execute(QStringLiteral("ROLLBACK"));
            } catch (...) {
            }
            throw;
        }
    };
    std::exception_ptr failure;
    qint64 changed = 0;
    try {
        auto task = _submit(transaction, std::move(work));
        changed = resultAs<qint64>(co_await task);
    } catch (...) {
        failure = std::current_exception();
    }
    // A batch with its own transaction has already rolled back on the worker. Inside a caller's
    // transaction the rollback is left to _endTransaction, and only the first failure is kept as
    // its reason.
    if (failure) {
        // Part of the batch may have run inside the transaction: undo all of it.
        if (transaction && !transaction->doomedBy)
            transaction->doomedBy = failure;
        std::rethrow_exception(failure);
    }
    co_return changed;
}

// The public forms below pass an empty transaction, which makes _submit apply the closing check
// and the gate; a Transaction handle calls the underscored forms with its own state.
QCoro::Task<qint64> AppDatabase::runBatch(QString sql, QList<QVariantList> valueLists)
{
    return _runBatch({}, std::move(sql), std::move(valueLists));
}

QCoro::Task<> AppDatabase::runStatement(QString sql, QVariantList values)
{
    return _runStatement({}, std::move(sql), std::move(values));
}

QCoro::Task<QList<SqlRow>> AppDatabase::selectRows(QString sql, QVariantList values)
{
    return _selectRows({}, std::move(sql), std::move(values));
}

QCoro::Task<SqlRow> AppDatabase::selectOne(QString sql, QVariantList values)
{
    return _selectOne({}, std::move(sql), std::move(values));
}

QCoro::Task<std::optional<SqlRow>> AppDatabase::selectOptional(QString sql, QVariantList values)
{
    return _selectOptional({}, std::move(sql), std::move(values));
}

QCoro::Task<qint64> AppDatabase::updateRows(QString sql, QVariantList values)
{
    return _updateRows({}, std::move(sql), std::move(values));
}

// --- state and cache ----------------------------------------------------------

QCoro::Task<std::optional<SqlRow>> AppDatabase::_selectByKey(TxState transaction, QString table, QString column,
                                                             QString key)
{
    // Table and column become part of the SQL text and must be fixed identifiers, as in both
    // callers here; only the key is bound. Reading state gives SELECT "value" FROM
    // "sync_state_rows" WHERE "key" = ?.
    const QString sql = QString(u"SELECT \"" + column + u"\" FROM \"" + table + u"\" WHERE \"key\" = ?");
    QVariantList keyValues;
    keyValues.append(key);
    auto task = _selectOptional(std::move(transaction), sql, keyValues);
    co_return co_await task;
}

QCoro::Task<std::optional<QString>> AppDatabase::_readState(TxState transaction, QString key)
{
    const QString column = QStringLiteral("value");
    auto task = _selectByKey(std::move(transaction), QStringLiteral("sync_state_rows"), column, key);
    const auto row = co_await task;
    if (!row)
        co_return std::nullopt;
    // The column is NOT NULL; an empty text stays an empty text.
    co_return row->optionalText(column).value_or(QString());
}

QCoro::Task<> AppDatabase::_writeState(TxState transaction, QString key, QString value)
{
    // A null QString would bind as SQL NULL; the value is text, never NULL.
    if (value.isNull())
        value = QLatin1String("");
    // The Table is given the transaction, so the write joins it and is undone with it; with an
    // empty one it is a statement of its own.
    Table target(this, &SyncStateRows::declaration(), std::move(transaction));
    SqlRow row;
    row.set(QStringLiteral("key"), key);
    row.set(QStringLiteral("value"), value);
    auto task = target.insertOrUpdate(row);
    co_await task;
}

QCoro::Task<std::optional<Json>> AppDatabase::_readCache(TxState transaction, QString key)
{
    const QString column = QStringLiteral("json");
    auto task = _selectByKey(std::move(transaction), QStringLiteral("cache_rows"), column, key);
    const auto row = co_await task;
    if (!row)
        co_return std::nullopt;
    // Text such as [1,2] parses without error but is not an object, so it ends in the
    // TypeException below; text that does not parse already fails on this line.
    Json parsed = json::parse(row->text(column));
    if (!parsed.is_object())
        throw TypeException(QStringLiteral("Cached value under \"%1\" is not a JSON object but %2")
                                .arg(key, QString::fromUtf8(parsed.type_name())));
    co_return parsed;
}

QCoro::Task<> AppDatabase::_writeCache(TxState transaction, QString key, Json value)
{
    // A stored JSON null would be rejected by the object check in _readCache, so null is replaced
    // by an empty object that can be read back.
    if (value.is_null())
        value = Json::object();
    // Encoding fails before anything is written.
    const QString text = JsonMapConverter::toSql(value);
    const QDateTime now = m_clock->now().toUTC();
    Table target(this, &CacheRows::declaration(), std::move(transaction));
    SqlRow row;
    row.set(QStringLiteral("key"), key);
    row.set(QStringLiteral("json"), text);
    row.set(QStringLiteral("updated_at"), now);
    auto task = target.insertOrUpdate(row);
    co_await task;
}

QCoro::Task<std::optional<QString>> AppDatabase::readState(QString key)
{
    return _readState({}, std::move(key));
}

QCoro::Task<> AppDatabase::writeState(QString key, QString value)
{
    return _writeState({}, std::move(key), std::move(value));
}

QCoro::Task<std::optional<Json>> AppDatabase::readCache(QString key)
{
    return _readCache({}, std::move(key));
}

QCoro::Task<> AppDatabase::writeCache(QString key, Json value)
{
    return _writeCache({}, std::move(key), std::move(value));
}

// --- watched selects ----------------------------------------------------------

std::unique_ptr<WatchedSelect> AppDatabase::watchSelect(QString sql, QVariantList values, QSet<QString> readsTables)
{
    // The watcher receives a weak reference, so a watch that is merely held does not keep the
    // database alive. The caller owns the watcher; m_watchers holds plain pointers.
    std::unique_ptr<WatchedSelect> watcher(
        new WatchedSelect(weak_from_this(), std::move(sql), std::move(values), std::move(readsTables)));
    // On a closing database the caller still gets an object, but one that is detached and never
    // started, instead of an exception.
    if (m_closing) {
        watcher->_detach();
        return watcher;
    }
    m_watchers.append(watcher.get());
    // Connected before the first query starts, so a write announced while that query is in flight
    // still reaches the watcher.
    connect(this, &AppDatabase::tablesChanged, watcher.get(), &WatchedSelect::onTablesChanged);
    watcher->_start();
    return watcher;
}

void AppDatabase::_removeWatcher(WatchedSelect *watcher)
{
    // The list does not own its entries, so a watcher must be taken out before it is destroyed, or
    // close() and the destructor would follow a dangling pointer. Removing one that is no longer
    // listed does nothing.
    m_watchers.removeAll(watcher);
}

} // namespace norvash
