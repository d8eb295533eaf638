#include "data/SqlConnection.h"

#include "data/DatabaseException.h"
#include "data/StoredValues.h"
#include "data/TableChangeCounts.h"
#include "platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QStringEncoder>
#include <QThread>

#include <sqlite3.h>

#include <cstring>
#include <optional>
#include <vector>

namespace norvash {

namespace {

// Cached prepared statements beyond this are dropped (the least recently used
// first) and prepared again; it bounds memory when callers build many
// distinct SQL texts.
constexpr qsizetype kStatementCacheLimit = 256;
// How long a statement waits for a lock held by another connection to the
// same file (an older release's, a test's).
constexpr int kBusyTimeoutMs = 5000;
// The page cache, in KiB.
constexpr int kCacheKiB = 32 * 1024;

QString shortSql(const QString &sql)
{
    return sql.size() > 120 ? QString(sql.left(117) + QStringLiteral("...")) : sql;
}

QString messageOf(sqlite3 *handle)
{
    return QString::fromUtf8(sqlite3_errmsg(handle));
}

QString codeOf(sqlite3 *handle)
{
    return QString::number(sqlite3_extended_errcode(handle));
}

DatabaseException errorOf(sqlite3 *handle, const QString &context)
{
    return DatabaseException(QStringLiteral("%1: %2").arg(context, messageOf(handle)), codeOf(handle));
}

QString columnText(sqlite3_stmt *statement, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

// A variant holding `text`, moved in rather than copied (a copy counts the
// text's reference up and the temporary's down again, both atomically).
QVariant textVariant(QString &&text)
{
    QVariant value{QMetaType::fromType<QString>()};
    *static_cast<QString *>(value.data()) = std::move(text);
    return value;
}

// The value of a cell whose storage class SQLite gave as `type`.
QVariant columnValue(sqlite3_stmt *statement, int column, int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_TEXT:
        return textVariant(columnText(statement, column));
    case SQLITE_BLOB: {
        const void *data = sqlite3_column_blob(statement, column);
        return QVariant(QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(statement, column)));
    }
    default:
        return QVariant();
    }
}

std::shared_ptr<const SqlColumns> columnsOf(sqlite3_stmt *statement)
{
    const int count = sqlite3_column_count(statement);
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        // A quoted name keeps no quotes, as the column names the program reads.
        QString name = QString::fromUtf8(sqlite3_column_name(statement, i));
        name.remove(QLatin1Char('"'));
        names.append(name);
    }
    return std::make_shared<SqlColumns>(std::move(names));
}

// Reads the cells of the rows of one run into values. A short text equal to
// the one the row before held in the same column (a kind, a state, the id of
// a parent) shares that row's string instead of being decoded into a new one.
class CellReader {
public:
    explicit CellReader(int count)
        : m_last(std::size_t(count))
    {
    }

    QVariant value(sqlite3_stmt *statement, int column)
    {
        const int type = sqlite3_column_type(statement, column);
        if (type != SQLITE_TEXT)
            return columnValue(statement, column, type);
        const char *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        LastText &last = m_last[std::size_t(column)];
        if (size == last.size && std::memcmp(bytes, last.bytes, std::size_t(size)) == 0)
            return QVariant(last.text);
        QString text = QString::fromUtf8(bytes, size);
        if (size <= kShortText) {
            std::memcpy(last.bytes, bytes, std::size_t(size));
            last.size = size;
            last.text = text;
        }
        return textVariant(std::move(text));
    }

private:
    // Longer texts (a record's body) rarely repeat from row to row.
    static constexpr int kShortText = 48;
    struct LastText {
        int size = -1;
        char bytes[kShortText];
        QString text;
    };
    std::vector<LastText> m_last;
};

} // namespace

bool SqlCursor::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

bool SqlCursor::isInteger(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_INTEGER;
}

bool SqlCursor::isText(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_TEXT;
}

qint64 SqlCursor::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

QString SqlCursor::text(int column) const
{
    // SQLite gives no text for NULL, which makes a null QString.
    return columnText(m_statement, column);
}

QVariant SqlCursor::value(int column) const
{
    return columnValue(m_statement, column, sqlite3_column_type(m_statement, column));
}

SqlConnection::SqlConnection(QString filePath)
    : m_filePath(std::move(filePath))
{
    assertWorkerThread();
}

SqlConnection::~SqlConnection()
{
    m_statements.clear();
    if (m_handle)
        sqlite3_close_v2(m_handle);
}

void SqlConnection::assertWorkerThread() const
{
    // The UI thread must never wait on SQLite.
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread());
}

SqlConnection::CachedStatement::~CachedStatement()
{
    sqlite3_finalize(statement);
}

SqlConnection::StatementRun::StatementRun(sqlite3_stmt *statement, CachedStatement *cached)
    : m_statement(statement)
    , m_cached(cached)
{
}

SqlConnection::StatementRun::~StatementRun()
{
    if (!m_cached) {
        sqlite3_finalize(m_statement);
        return;
    }
    sqlite3_reset(m_statement);
    m_cached->running = false;
}

void SqlConnection::open()
{
    assertWorkerThread();
    // The connection is used by one thread at a time (the worker), so SQLite's
    // own per-connection mutex is not needed.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    // Made owner-only before SQLite sees it: SQLite gives its journal and
    // write-ahead log the database file's permissions.
    if (!m_filePath.isEmpty() && m_filePath != QLatin1String(":memory:")) {
        try {
            privatefiles::ensureFile(m_filePath);
        } catch (const PrivateFileException &error) {
            throw DatabaseException(QStringLiteral("Cannot open the account database: %1").arg(error.message()));
        }
    }
    sqlite3 *handle = nullptr;
    const int result = sqlite3_open_v2(m_filePath.toUtf8().constData(), &handle, flags, nullptr);
    if (result != SQLITE_OK) {
        const QString message = handle ? messageOf(handle) : QString::fromUtf8(sqlite3_errstr(result));
        const QString code = QString::number(handle ? sqlite3_extended_errcode(handle) : result);
        if (handle)
            sqlite3_close_v2(handle);
        throw DatabaseException(QStringLiteral("Cannot open the account database: %1").arg(message), code);
    }
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    // Plans do not depend on bound values. Otherwise binding the pattern of
    // a `... LIKE ?` makes SQLite compile the cached statement anew at its
    // next step, in case the pattern's fixed prefix could use an index; no
    // index of the schema can serve LIKE (none is NOCASE), so every search
    // paid for a compile and gained nothing.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
    m_handle = handle;
    // A large account's record index does not fit SQLite's default 2 MB page
    // cache; every write through its triggers would read it back from disk.
    execute(QStringLiteral("PRAGMA cache_size = -%1").arg(kCacheKiB));
}

SqlConnection::StatementRun SqlConnection::take(const QString &sql)
{
    assertWorkerThread();
    if (!m_handle)
        throw DatabaseException(QStringLiteral("The account database is not open"));
    const auto found = m_statements.find(sql);
    if (found != m_statements.end()) {
        CachedStatement &cached = *found->second;
        if (!cached.running) {
            cached.running = true;
            cached.lastUse = ++m_takes;
            return StatementRun(cached.statement, &cached);
        }
        // Running further up this thread (a row callback runs the same text):
        // rebinding or resetting it would disturb that run.
        return StatementRun(prepare(sql), nullptr);
    }
    if (qsizetype(m_statements.size()) >= kStatementCacheLimit && !evictIdleStatement())
        return StatementRun(prepare(sql), nullptr);
    auto cached = std::make_unique<CachedStatement>();
    cached->statement = prepare(sql);
    cached->lastUse = ++m_takes;
    cached->running = true;
    CachedStatement *entry = cached.get();
    m_statements.emplace(sql, std::move(cached));
    return StatementRun(entry->statement, entry);
}

bool SqlConnection::evictIdleStatement()
{
    auto oldest = m_statements.end();
    for (auto it = m_statements.begin(); it != m_statements.end(); ++it) {
        if (!it->second->running && (oldest == m_statements.end() || it->second->lastUse < oldest->second->lastUse))
            oldest = it;
    }
    if (oldest == m_statements.end())
        return false;
    m_statements.erase(oldest);
    return true;
}

sqlite3_stmt *SqlConnection::prepare(const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    // Only the first statement of the text runs; the rest is ignored.
    if (sqlite3_prepare_v3(m_handle, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw errorOf(m_handle, shortSql(sql));
    }
    if (!statement) // white space or a comment only
        throw DatabaseException(QStringLiteral("%1: no statement").arg(shortSql(sql)));
    return statement;
}

void SqlConnection::bind(sqlite3_stmt *statement, const QString &sql, const QVariantList &values)
{
    const int expected = sqlite3_bind_parameter_count(statement);
    if (values.size() != expected)
        throw ArgumentException(QStringLiteral("values"), QStringLiteral("The statement has %1 placeholders but %2 values were given: %3")
                                                               .arg(expected)
                                                               .arg(values.size())
                                                               .arg(shortSql(sql)));
    for (int i = 0; i < expected; ++i) {
        const QVariant &given = values.at(i);
        const int number = i + 1;
        // Text and whole numbers (nearly every value of a large batch) bind
        // as they are; other types take their stored form first.
        int result = SQLITE_OK;
        if (given.typeId() == QMetaType::QString) {
            result = bindText(statement, number, *static_cast<const QString *>(given.constData()));
        } else if (given.typeId() == QMetaType::LongLong || given.typeId() == QMetaType::Int) {
            result = sqlite3_bind_int64(statement, number, given.toLongLong());
        } else {
            result = bindStored(statement, number, stored::toSqlValue(given));
        }
        if (result != SQLITE_OK)
            throw errorOf(m_handle, shortSql(sql));
    }
}

int SqlConnection::bindText(sqlite3_stmt *statement, int number, const QString &text)
{
    if (text.isNull())
        return sqlite3_bind_null(statement, number);
    // Encoded into one buffer the connection keeps (SQLite copies the bytes),
    // instead of a new array per value.
    QStringEncoder encoder(QStringEncoder::Utf8);
    m_textBuffer.resize(encoder.requiredSpace(text.size()));
    const char *end = encoder.appendToBuffer(m_textBuffer.data(), text);
    return sqlite3_bind_text64(statement, number, m_textBuffer.constData(), sqlite3_uint64(end - m_textBuffer.constData()),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
}

int SqlConnection::bindStored(sqlite3_stmt *statement, int number, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return sqlite3_bind_null(statement, number);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Bool:
        return sqlite3_bind_int64(statement, number, value.toLongLong());
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong unsignedValue = value.toULongLong();
        if (unsignedValue > qulonglong(std::numeric_limits<qint64>::max()))
            throw ArgumentException(QStringLiteral("values"), QStringLiteral("Value %1 does not fit a 64-bit integer").arg(number));
        return sqlite3_bind_int64(statement, number, qint64(unsignedValue));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(statement, number, value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return sqlite3_bind_blob64(statement, number, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
    }
    case QMetaType::QString:
        return bindText(statement, number, *static_cast<const QString *>(value.constData()));
    default:
        return bindText(statement, number, value.toString());
    }
}

bool SqlConnection::stepRow(sqlite3_stmt *statement, const QString &sql)
{
    const int result = sqlite3_step(statement);
    if (result == SQLITE_DONE)
        return false;
    if (result != SQLITE_ROW)
        throw errorOf(m_handle, shortSql(sql));
    return true;
}

void SqlConnection::stepToEnd(sqlite3_stmt *statement, const QString &sql)
{
    while (stepRow(statement, sql)) {
    }
}

void SqlConnection::beforeStatement(const QString &sql)
{
    if (m_beforeStatement)
        m_beforeStatement(sql);
}

void SqlConnection::afterStatement(sqlite3_stmt *statement, const QString &sql)
{
    Q_UNUSED(statement);
    if (m_afterStatement)
        m_afterStatement(sql);
}

void SqlConnection::execute(const QString &sql, const QVariantList &values)
{
    beforeStatement(sql);
    const StatementRun run = take(sql);
    sqlite3_stmt *statement = run.statement();
    bind(statement, sql, values);
    stepToEnd(statement, sql);
    afterStatement(statement, sql);
}

void SqlConnection::forEachRow(const QString &sql, const QVariantList &values, const std::function<void(SqlRow &&)> &onRow)
{
    beforeStatement(sql);
    const StatementRun run = take(sql);
    sqlite3_stmt *statement = run.statement();
    bind(statement, sql, values);
    // The names are read after the first step: a cached statement is compiled
    // again there if the schema has changed since it was prepared, and the new
    // form may have other columns ("SELECT *" after a column was added).
    std::shared_ptr<const SqlColumns> columns;
    std::optional<CellReader> reader;
    int count = 0;
    while (stepRow(statement, sql)) {
        if (!columns) {
            columns = columnsOf(statement);
            count = int(columns->size());
            reader.emplace(count);
        }
        QVariantList cells;
        cells.reserve(count);
        for (int i = 0; i < count; ++i)
            cells.append(reader->value(statement, i));
        onRow(SqlRow(columns, std::move(cells)));
    }
    afterStatement(statement, sql);
}

void SqlConnection::forEachCursor(const QString &sql, const QVariantList &values,
                                  const std::function<void(const SqlCursor &)> &onRow)
{
    beforeStatement(sql);
    const StatementRun run = take(sql);
    sqlite3_stmt *statement = run.statement();
    bind(statement, sql, values);
    SqlCursor cursor(statement, 0);
    while (stepRow(statement, sql)) {
        // Counted at each row, as the first step may compile the statement anew.
        cursor.m_count = sqlite3_column_count(statement);
        onRow(cursor);
    }
    afterStatement(statement, sql);
}

void SqlConnection::countChangesIn(TableChangeCounts &counts)
{
    sqlite3_update_hook(
        m_handle,
        [](void *target, int, const char *, const char *table, sqlite3_int64) {
            static_cast<TableChangeCounts *>(target)->add(table);
        },
        &counts);
}

QList<SqlRow> SqlConnection::select(const QString &sql, const QVariantList &values)
{
    QList<SqlRow> rows;
    forEachRow(sql, values, [&rows](SqlRow &&row) { rows.append(std::move(row)); });
    return rows;
}

qint64 SqlConnection::update(const QString &sql, const QVariantList &values)
{
    beforeStatement(sql);
    const StatementRun run = take(sql);
    sqlite3_stmt *statement = run.statement();
    bind(statement, sql, values);
    stepToEnd(statement, sql);
    const qint64 changed = sqlite3_changes64(m_handle);
    afterStatement(statement, sql);
    return changed;
}

qint64 SqlConnection::runBatch(const QString &sql, const QList<QVariantList> &valueLists)
{
    if (valueLists.isEmpty())
        return 0;
    const StatementRun run = take(sql);
    sqlite3_stmt *statement = run.statement();
    qint64 changed = 0;
    for (qsizetype i = 0; i < valueLists.size(); ++i) {
        try {
            beforeStatement(sql);
            bind(statement, sql, valueLists.at(i));
            stepToEnd(statement, sql);
        } catch (const DatabaseException &error) {
            throw BatchException(i, error.message(), error.sqliteCode());
        } catch (const Exception &error) {
            throw BatchException(i, error.message());
        }
        changed += sqlite3_changes64(m_handle);
        sqlite3_reset(statement);
        afterStatement(statement, sql);
    }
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
