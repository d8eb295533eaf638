/*
 * Reads and writes the rows of the local mirror tables. SQL is built from a table's spec, and
 * result rows become LocalMirrorRow values. Reads end in _selectMirrorRows, which takes cells by
 * position, so _selectSql and mirrorRowFromSql must agree on the column order. A put reads the
 * stored row inside a transaction, lets _planPut merge the new cells into it, and writes only if
 * something changed. softDelete and restore are puts of deleted_at that also reach the linked
 * session or record. Markers in sync_state_rows are written beside the rows and read back as
 * flags, and a mutation notice waits for the commit of a caller's transaction.
 */
#include "account/repositories/RepositorySet.h"

#include "account/repositories/MirrorSqlValues.h"
#include "account/repositories/TypedRepositories.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "data/SqlConnection.h"
#include "data/StoredValues.h"

#include <QHash>
#include <QSet>
#include <QUuid>
#include "account/repositories/MirrorTableNames.h"

#include <memory>
#include <vector>

namespace norvash {

namespace {

using mirror_names::kDeletedAt;
using mirror_names::kSessions;
using mirror_names::kRecords;

// The order here is a contract: _selectSql and _upsertSql append these names after the table's own
// columns, mirrorRowFromSql reads them back by offset, and _upsertArguments binds their values in
// the same sequence. A column added or moved here must change in all of those places.
const QStringList &bookkeepingColumns()
{
    static const QStringList columns{
        QStringLiteral("version"),           QStringLiteral("server_updated_at"), QStringLiteral("deleted_at"),
        QStringLiteral("mutation_revision"), QStringLiteral("synced_revision"),   QStringLiteral("local_updated_at"),
        QStringLiteral("has_conflict"),
    };
    return columns;
}

// For table sessions and id s1 the key is "deleted_at_only_mutation:sessions:s1". _selectSql
// builds the same text inside SQL to look the marker up, so a change to the prefix or the
// separator must be made in both places.
QString deletedAtOnlyKey(const QString &table, const QString &id)
{
    return QString(u"deleted_at_only_mutation:" + table + u':' + id);
}

// _selectSql spells this prefix out again in its pending_final_text_edit column; the two must stay
// equal or the marker is written but not found.
QString finalTextEditKey(const QString &sessionId)
{
    return QString(u"session_final_text_edit:" + sessionId);
}

// A bookkeeping flag: true unless the stored integer is 0 or NULL.
bool storedFlag(const QVariant &stored)
{
    return stored::readBoolean(stored).value_or(false);
}

// A null value, or one that holds something other than text, equals no text, so callers can
// compare a missing status or source without checking it first.
bool textEquals(const MirrorValue &value, QStringView text)
{
    const auto *held = value.get<QString>();
    return held && *held == text;
}

// The cells of one read, column by column. A cell stored as the one the row
// before held in the same column (a kind or a state, the same topics, the
// time a batch of rows was written at) shares that row's value: a long list
// then holds each repeated value once instead of thousands of equal copies,
// and a list or a time is converted once instead of once a row.
class RepeatedCells {
public:
    // Gives the same value as _fromSql would, but hands back the previous row's value when the
    // cell repeats it. Text and integer times are compared; a NULL gives an empty value and leaves
    // the remembered cell and its miss count as they were, so a column with gaps still shares its
    // values.
    MirrorValue read(const SqlCursor &row, int column, WireKind kind)
    {
        if (row.isText(column)) {
            Last &last = at(column);
            // The first cell counts as a miss too, as nothing is held yet. A column of distinct
            // ids is therefore compared for 32 rows and read directly from the 33rd on; the count
            // is not reset after that, because only a match resets it.
            if (last.misses >= kGivenUp)
                return kind == WireKind::text ? MirrorValue(row.text(column)) : _fromSql(row, column, kind);
            QString text = row.text(column);
            if (last.held == Held::text && last.text == text) {
                // One match starts the count again, so a column sorted into runs of equal values
                // keeps being shared.
                last.misses = 0;
                return last.value;
            }
            ++last.misses;
            // As _fromSql reads a text cell, without decoding it again.
            MirrorValue value = kind == WireKind::text ? MirrorValue(text) : _fromSql(QVariant(text), kind);
            // The size limit applies to what is remembered, not to what is returned: a text of 49
            // characters is still converted and handed back.
            if (text.size() <= kShortText) {
                last.held = Held::text;
                last.text = std::move(text);
                last.value = value;
            } else {
                // Without this the older short text would stay held beside a row that no longer is
                // the one before.
                last.held = Held::nothing;
            }
            return value;
        }
        if (row.isNull(column))
            return {};
        // Only integer times come here. A time stored as text was handled by the text branch
        // above, which also spares its repeated parsing.
        if (kind == WireKind::dateTime && row.isInteger(column)) {
            Last &last = at(column);
            const qint64 seconds = row.integer(column);
            if (last.misses >= kGivenUp)
                return stored::dateTimeFromSeconds(seconds);
            if (last.held == Held::seconds && last.seconds == seconds) {
                last.misses = 0;
                return last.value;
            }
            ++last.misses;
            MirrorValue value = stored::dateTimeFromSeconds(seconds);
            last.held = Held::seconds;
            last.seconds = seconds;
            // The held kind is now seconds, so the old text would only take up memory.
            last.text = QString();
            last.value = value;
            return value;
        }
        return _fromSql(row, column, kind);
    }

private:
    // Longer texts (a record's body) rarely repeat from row to row.
    static constexpr qsizetype kShortText = 48;
    // A column whose cells changed this many rows in a row holds a value of
    // each row's own (an id, a name, a time): it is no longer compared.
    static constexpr int kGivenUp = 32;
    // Tells which of Last's fields is the valid key: a column may hold times both as text and as
    // integer seconds, and the two must not be compared with each other.
    enum class Held { nothing, text, seconds };
    struct Last {
        Held held = Held::nothing;
        int misses = 0;
        QString text;
        qint64 seconds = 0;
        MirrorValue value;
    };

    // The reference is good only until the next call, since a higher column number resizes the
    // vector and may move its elements.
    Last &at(int column)
    {
        if (std::size_t(column) >= m_last.size())
            m_last.resize(std::size_t(column) + 1);
        return m_last[std::size_t(column)];
    }

    std::vector<Last> m_last;
};

// One result row of RepositorySet::_selectSql; `cells` (when given) holds the
// cells of the rows before in the same read.
LocalMirrorRow mirrorRowFromSql(const MirrorTableSpec &spec, const SqlCursor &row,
                                const DraftTextCleaner &cleaner, RepeatedCells *cells);

} // namespace

// One slot for each typed repository, empty until its accessor is first called. The destructor of
// RepositorySet has to stay below this definition, because deleting the struct needs its complete
// type.
struct RepositorySet::Repositories {
    std::unique_ptr<ClassesRepository> classes;
    std::unique_ptr<StudentsRepository> students;
    std::unique_ptr<SchedulesRepository> schedules;
    std::unique_ptr<SessionsRepository> sessions;
    std::unique_ptr<RecordsRepository> records;
    std::unique_ptr<RecordStudentsRepository> recordStudents;
    std::unique_ptr<PromisesRepository> promises;
    std::unique_ptr<AttachmentsRepository> attachments;
    std::unique_ptr<AttendanceRepository> attendance;
    std::unique_ptr<TimetableRepository> timetable;
    std::unique_ptr<MemosRepository> memos;
    std::unique_ptr<TodosRepository> todos;
};

// Both functions may be empty: newUuid() then makes random UUIDs, and session texts are passed on
// as stored.
RepositorySet::RepositorySet(std::shared_ptr<AppDatabase> database, QString userId, Clock &clock,
                             UuidGenerator newUuid, DraftTextCleaner cleanDraftText)
    : m_db(std::move(database))
    , m_userId(std::move(userId))
    , m_clock(clock)
    , m_newUuid(std::move(newUuid))
    , m_cleanDraftText(std::move(cleanDraftText))
    , m_repositories(std::make_unique<Repositories>())
{
}

// Clears the flag that the callbacks of _notifyAfterCommit test, so a commit that ends after this
// object is gone does not call into it.
RepositorySet::~RepositorySet()
{
    *m_alive = false;
}

QString RepositorySet::newUuid() const
{
    if (m_newUuid)
        return m_newUuid();
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Without a cleaner the text comes back unchanged.
QString RepositorySet::cleanDraftText(const QString &text) const
{
    return m_cleanDraftText ? m_cleanDraftText(text) : text;
}

QDateTime RepositorySet::_nowUtc() const
{
    return m_clock.now().toUTC();
}

// Within a transaction the statement has to go through that transaction to be committed or rolled
// back with its other writes; without one it goes straight to the database.
QCoro::Task<> RepositorySet::_runStatement(const std::optional<Transaction> &transaction, QString sql,
                                           QVariantList values)
{
    if (transaction)
        return transaction->runStatement(std::move(sql), std::move(values));
    return m_db->runStatement(std::move(sql), std::move(values));
}

// onMutation may be unset, in which case the notice is dropped.
void RepositorySet::notifyMutation()
{
    if (onMutation)
        onMutation();
}

void RepositorySet::_notifyAfterCommit(const Transaction &transaction)
{
    // The transaction may outlive this set, so the callback holds a weak pointer to the flag and
    // not just `this`.
    transaction.afterCommit([this, alive = std::weak_ptr<bool>(m_alive)] {
        const auto held = alive.lock();
        // Two cases are covered: the flag is already destroyed and the lock gives null, or it
        // still exists but the destructor has set it to false.
        if (held && *held)
            notifyMutation();
    });
}

// Builds the repository on its first use and returns the same object on later calls. The set owns
// it, so a returned reference must not be kept beyond the set's life.
#define NORVASH_TYPED_REPOSITORY(member, Type)                                                                          \
    Type &RepositorySet::member()                                                                                      \
    {                                                                                                                  \
        if (!m_repositories->member)                                                                                   \
            m_repositories->member = std::make_unique<Type>(*this);                                                    \
        return *m_repositories->member;                                                                                \
    }

NORVASH_TYPED_REPOSITORY(classes, ClassesRepository)
NORVASH_TYPED_REPOSITORY(students, StudentsRepository)
NORVASH_TYPED_REPOSITORY(schedules, SchedulesRepository)
NORVASH_TYPED_REPOSITORY(sessions, SessionsRepository)
NORVASH_TYPED_REPOSITORY(records, RecordsRepository)
NORVASH_TYPED_REPOSITORY(recordStudents, RecordStudentsRepository)
NORVASH_TYPED_REPOSITORY(promises, PromisesRepository)
NORVASH_TYPED_REPOSITORY(attachments, AttachmentsRepository)
NORVASH_TYPED_REPOSITORY(attendance, AttendanceRepository)
NORVASH_TYPED_REPOSITORY(timetable, TimetableRepository)
NORVASH_TYPED_REPOSITORY(memos, MemosRepository)
NORVASH_TYPED_REPOSITORY(todos, TodosRepository)

#undef NORVASH_TYPED_REPOSITORY

// --- reads ------------------------------------------------------------------

QString RepositorySet::_selectSql(const MirrorTableSpec &spec)
{
    // The position in this list is the index mirrorRowFromSql reads, starting with id at 0. With
    // three table columns the version stands at 4.
    QStringList columns{QStringLiteral("id")};
    for (const auto &column : spec.columns)
        columns.append(column.first);
    columns.append(bookkeepingColumns());
    // These follow the bookkeeping columns for sessions alone. The first two are stored columns;
    // the third is computed by looking for the marker key of the row.
    if (spec.table == kSessions) {
        columns.append(QStringLiteral("needs_student"));
        columns.append(QStringLiteral("pending_confirmation"));
        columns.append(QStringLiteral("EXISTS (SELECT 1 FROM sync_state_rows WHERE key = 'session_final_text_edit:' || "
                                      "sessions.id) AS pending_final_text_edit"));
    }
    // Stays last for every table, after the session flags where there are any. The id is qualified
    // with the table name because it is used inside a subquery on another table.
    columns.append(QString(u"EXISTS (SELECT 1 FROM sync_state_rows WHERE key = 'deleted_at_only_mutation:" + spec.table
                           + u":' || " + spec.table + u".id) AS deleted_at_only_mutation"));
    return QString(u"SELECT " + columns.join(QStringLiteral(", ")) + u" FROM " + spec.table);
}

// Converts a single row with no cells remembered from rows before it; the values are the same as
// with a cache.
LocalMirrorRow RepositorySet::_rowFromSql(const MirrorTableSpec &spec, const SqlCursor &row,
                                          const DraftTextCleaner &cleaner)
{
    return mirrorRowFromSql(spec, row, cleaner, nullptr);
}

namespace {

// Throws TypeException when the id is not text, or a version or revision is not an integer, rather
// than returning a half-filled row. A null `cells` means each cell is converted on its own.
LocalMirrorRow mirrorRowFromSql(const MirrorTableSpec &spec, const SqlCursor &row,
                                const DraftTextCleaner &cleaner, RepeatedCells *cells)
{
    // Every column sits where _selectSql put it: the id, the table's columns
    // in order, the bookkeeping columns, the session flags, and last the
    // deletion-only mark.
    LocalMirrorRow result;
    result.table = spec.table;
    if (!row.isText(0))
        throw TypeException(QStringLiteral("Expected a text id in %1, got %2").arg(spec.table, row.value(0).toString()));
    result.id = row.text(0);
    const int columnCount = int(spec.columns.size());
    result.payload.reserve(columnCount);
    int at = 1;
    // The spec may be one of the cut-down lists of allWithColumns; the offsets still hold because
    // the SQL was built from the same list.
    for (const auto &[column, kind] : spec.columns) {
        result.payload.appendNew(column, cells ? cells->read(row, at, kind) : _fromSql(row, at, kind));
        ++at;
    }
    const bool sessions = spec.table == kSessions;
    // Cleaning happens while reading and changes no stored row by itself. As put merges into rows
    // read through here, its next real change to a session also stores the cleaned text of the
    // columns it was not given.
    if (sessions && cleaner) {
        static const QString draftColumns[] = {QStringLiteral("draft_text"), QStringLiteral("final_text")};
        for (const QString &column : draftColumns) {
            // The column can be missing from the payload when only some columns were asked for,
            // and its value can be null; both are left alone.
            if (const MirrorValue *stored = result.payload.find(column)) {
                if (const QString *text = stored->get<QString>())
                    result.payload.set(column, cleaner(*text));
            }
        }
    }
    // Strict on purpose of the revisions: NULL is refused as well, since put counts up from the
    // number found here.
    const auto integerAt = [&row](int column, const char *name) {
        if (!row.isInteger(column))
            throw TypeException(QStringLiteral("Expected an integer in %1, got %2")
                                    .arg(QLatin1String(name), row.value(column).toString()));
        return row.integer(column);
    };
    // An absent time and a NULL give no value. With a cache the repeated times of a batch are
    // shared; without one, integers are converted directly and other kinds go through _fromSql.
    const auto timeAt = [&row, cells](int column) -> std::optional<QDateTime> {
        if (cells) {
            const MirrorValue value = cells->read(row, column, WireKind::dateTime);
            if (const auto *time = value.get<QDateTime>())
                return *time;
            return std::nullopt;
        }
        if (row.isInteger(column))
            return stored::dateTimeFromSeconds(row.integer(column));
        if (row.isNull(column))
            return std::nullopt;
        const MirrorValue value = _fromSql(row, column, WireKind::dateTime);
        if (const auto *time = value.get<QDateTime>())
            return *time;
        return std::nullopt;
    };
    // Integers take the short path, where nonzero means true; NULL and other kinds go through
    // storedFlag, which reads NULL as false.
    const auto flagAt = [&row](int column) {
        if (row.isInteger(column))
            return row.integer(column) != 0;
        return storedFlag(row.value(column));
    };
    // version, server_updated_at, deleted_at, mutation_revision,
    // synced_revision, local_updated_at, has_conflict: see bookkeepingColumns.
    const int bookkeeping = columnCount + 1;
    // NULL is a valid version and leaves the field unset. put carries a version over but does not
    // give one, so a row made by put alone has none; _planPut tests for that.
    if (!row.isNull(bookkeeping)) {
        if (!row.isInteger(bookkeeping))
            throw TypeException(
                QStringLiteral("Expected an integer version, got %1").arg(row.value(bookkeeping).toString()));
        result.version = row.integer(bookkeeping);
    }
    result.serverUpdatedAt = timeAt(bookkeeping + 1);
    result.deletedAt = timeAt(bookkeeping + 2);
    result.mutationRevision = integerAt(bookkeeping + 3, "mutation_revision");
    result.syncedRevision = integerAt(bookkeeping + 4, "synced_revision");
    result.localUpdatedAt = timeAt(bookkeeping + 5);
    result.hasConflict = flagAt(bookkeeping + 6);
    int next = bookkeeping + 7;
    if (sessions) {
        result.needsStudent = flagAt(next);
        result.pendingConfirmation = flagAt(next + 1);
        result.pendingFinalTextEdit = flagAt(next + 2);
        next += 3;
    }
    result.deletedAtOnlyMutation = flagAt(next);
    return result;
}

} // namespace

// `spec` is kept as a pointer and used while rows are read, so it must outlive the read, and `sql`
// must come from _selectSql of that same spec. With a transaction the read sees that transaction's
// own uncommitted writes.
QCoro::Task<QList<LocalMirrorRow>> RepositorySet::_selectMirrorRows(std::optional<Transaction> transaction,
                                                                    const MirrorTableSpec *spec, QString sql,
                                                                    QVariantList arguments)
{
    // Rows are converted on the database thread as they are read, so a long
    // list never stalls the caller; a stored value of the wrong kind fails the
    // whole read with the conversion's error.
    CursorMapper<LocalMirrorRow> convert = [spec, cleaner = m_cleanDraftText,
                                            cells = std::make_shared<RepeatedCells>()](const SqlCursor &row) {
        return mirrorRowFromSql(*spec, row, cleaner, cells.get());
    };
    QList<LocalMirrorRow> rows;
    if (transaction) {
        auto task =
            transaction->selectByPosition<LocalMirrorRow>(std::move(sql), std::move(arguments), std::move(convert));
        rows = co_await task;
    } else {
        auto task = m_db->selectByPosition<LocalMirrorRow>(std::move(sql), std::move(arguments), std::move(convert));
        rows = co_await task;
    }
    co_return rows;
}

// The base of the reads of whole rows. `condition` and `orderAndLimit` are inserted as SQL text,
// so values belong in `variables`, one for each `?` in order. An unknown table name fails in
// require before any SQL is built.
QCoro::Task<QList<LocalMirrorRow>> RepositorySet::_read(QString table, std::optional<QString> condition,
                                                        QVariantList variables, std::optional<Transaction> transaction,
                                                        QString orderAndLimit)
{
    const MirrorTableSpec &spec = MirrorTableSpec::require(table);
    QString sql = _selectSql(spec);
    if (condition && orderAndLimit.isEmpty())
        sql += u" WHERE " + *condition;
    // An ordered read brackets its condition, so that no text of it can
    // reach the order.
    if (condition && !orderAndLimit.isEmpty())
        sql += u" WHERE (" + *condition + u')';
    if (!orderAndLimit.isEmpty()) {
        sql += u' ';
        sql += orderAndLimit;
    }
    auto task = _selectMirrorRows(std::move(transaction), &spec, std::move(sql), std::move(variables));
    QList<LocalMirrorRow> rows = co_await task;
    co_return rows;
}

// With includeDeleted the condition stays unset and the SQL has no WHERE at all.
QCoro::Task<QList<LocalMirrorRow>> RepositorySet::all(QString table, bool includeDeleted,
                                                      std::optional<Transaction> transaction)
{
    std::optional<QString> condition;
    if (!includeDeleted)
        condition = QStringLiteral("deleted_at IS NULL");
    return _read(std::move(table), std::move(condition), {}, std::move(transaction));
}

// Reads only some payload columns of a table; the id, the bookkeeping columns and the flags come
// with every row all the same. An unknown column name throws before anything is read.
QCoro::Task<QList<LocalMirrorRow>> RepositorySet::allWithColumns(QString table, QStringList columns,
                                                                 bool includeDeleted,
                                                                 std::optional<Transaction> transaction)
{
    const MirrorTableSpec &whole = MirrorTableSpec::require(table);
    for (const QString &column : std::as_const(columns)) {
        if (!whole.hasColumn(column))
            throw ArgumentException(QStringLiteral("columns"), QStringLiteral("%1 has no column %2").arg(table, column));
    }
    // The table's list cut down to the columns asked for. The rows are made
    // on the database thread from it, so each such list is kept for the
    // program's life; a program asks for a handful.
    QStringList kept;
    // Walking the table's list instead of the request drops repeated names and fixes the order, so
    // asking for b,a and for a,b,b gives the same key and shares one spec.
    for (const auto &column : whole.columns) {
        if (columns.contains(column.first))
            kept.append(column.first);
    }
    static QHash<QString, const MirrorTableSpec *> parts;
    const QString key = QString(whole.table + u':' + kept.join(u','));
    // A reference to the slot in the hash: a new key starts as a null pointer, and the assignment
    // below fills the slot in place.
    const MirrorTableSpec *&part = parts[key];
    if (!part) {
        auto *made = new MirrorTableSpec{whole.table, {}};
        for (const auto &column : whole.columns) {
            if (kept.contains(column.first))
                made->columns.append(column);
        }
        part = made;
    }
    QString sql = _selectSql(*part);
    if (!includeDeleted)
        sql += u" WHERE deleted_at IS NULL";
    auto reading = _selectMirrorRows(std::move(transaction), part, std::move(sql), {});
    QList<LocalMirrorRow> rows = co_await reading;
    co_return rows;
}

// Finds soft-deleted rows too; put and restore rely on this. Callers that want live rows must
// check deletedAt.
QCoro::Task<std::optional<LocalMirrorRow>> RepositorySet::get(QString table, QString id,
                                                              std::optional<Transaction> transaction)
{
    auto task = _read(std::move(table), QStringLiteral("id = ?"), {id}, std::move(transaction));
    QList<LocalMirrorRow> rows = co_await task;
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return std::move(rows.first());
}

// Adds no filter on deleted_at, so a caller that wants live rows only must say so in the
// condition.
QCoro::Task<QList<LocalMirrorRow>> RepositorySet::readWhere(QString table, QVariantList arguments, QString condition,
                                                            std::optional<Transaction> transaction)
{
    return _read(std::move(table), std::move(condition), std::move(arguments), std::move(transaction));
}

// SQLite keeps a row's rowid when an upsert updates it, so the order is that of the first
// insertion: a row written first and changed last still comes first.
QCoro::Task<QList<LocalMirrorRow>> RepositorySet::readWhereInWriteOrder(QString table, QVariantList arguments,
                                                                        QString condition,
                                                                        std::optional<Transaction> transaction)
{
    return _read(std::move(table), std::move(condition), std::move(arguments), std::move(transaction),
                 QStringLiteral("ORDER BY rowid"));
}

// Returns the row with the smallest value in `column`; among equal values the one inserted first
// wins. SQLite sorts NULL before other values, so a condition should exclude NULLs where they must
// not win.
QCoro::Task<std::optional<LocalMirrorRow>> RepositorySet::firstWhere(QString table, QString column,
                                                                     QVariantList arguments, QString condition,
                                                                     std::optional<Transaction> transaction)
{
    // Only a column of the table's own list names the order.
    const MirrorTableSpec &spec = MirrorTableSpec::require(table);
    // The name is put into the ORDER BY as text, as a column cannot be bound to a `?`, so an
    // unknown one is refused here.
    if (!spec.hasColumn(column))
        throw ArgumentException(QStringLiteral("column"), QStringLiteral("%1 has no column %2").arg(table, column));
    auto reading = _read(std::move(table), std::move(condition), std::move(arguments), std::move(transaction),
                         QString(u"ORDER BY " + column + u", rowid LIMIT 1"));
    QList<LocalMirrorRow> rows = co_await reading;
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return std::move(rows.first());
}

// --- writes -----------------------------------------------------------------

QString RepositorySet::_upsertSql(const MirrorTableSpec &spec)
{
    // This sequence has to match _upsertArguments value for value, since the arguments are bound
    // by position.
    QStringList columns{QStringLiteral("id")};
    for (const auto &column : spec.columns)
        columns.append(column.first);
    columns.append(bookkeepingColumns());
    // Only the two stored flags are written. The other flags of a session row are computed from
    // sync_state_rows when it is read and have no column.
    if (spec.table == kSessions) {
        columns.append(QStringLiteral("needs_student"));
        columns.append(QStringLiteral("pending_confirmation"));
    }
    QStringList placeholders;
    QStringList updates;
    for (const QString &column : std::as_const(columns)) {
        placeholders.append(QStringLiteral("?"));
        // The id is the conflict key and keeps its value. For columns id and a the end of the
        // statement reads "ON CONFLICT(id) DO UPDATE SET a = excluded.a".
        if (column != u"id")
            updates.append(QString(column + u" = excluded." + column));
    }
    return QString(u"INSERT INTO " + spec.table + u" (" + columns.join(QStringLiteral(", ")) + u") VALUES ("
                   + placeholders.join(QStringLiteral(", ")) + u") ON CONFLICT(id) DO UPDATE SET "
                   + updates.join(QStringLiteral(", ")));
}

QVariantList RepositorySet::_upsertArguments(const MirrorTableSpec &spec, const QString &id,
                                             const MirrorPayload &merged, const UpsertValues &values)
{
    QVariantList arguments;
    // Room for the most a row needs besides its own columns: the id, seven bookkeeping values and
    // two session flags, 1 + 7 + 2 = 10.
    arguments.reserve(spec.columns.size() + 10);
    arguments.append(_sqlArgument(id));
    for (const auto &[column, kind] : spec.columns) {
        MirrorValue value = merged.value(column);
        // The statement names every column, so a null would be written as an explicit NULL and a
        // default in the table would not apply. These three columns get their fallback here
        // instead.
        if (value.isNull()) {
            if (spec.table == kSessions && column == u"pipeline")
                value = QStringLiteral("counsel");
            else if (spec.table == u"evidence_items" && column == u"impact")
                value = QStringList();
            else if (spec.table == u"evidence_items" && column == u"abuse_suspected")
                value = false;
        }
        arguments.append(_sqlArgument(_toSql(value, kind)));
    }
    arguments.append(_sqlArgument(values.version));
    arguments.append(_sqlArgument(values.serverUpdatedAt));
    arguments.append(_sqlArgument(values.deletedAt));
    arguments.append(_sqlArgument(values.mutationRevision));
    arguments.append(_sqlArgument(values.syncedRevision));
    arguments.append(_sqlArgument(values.localUpdatedAt));
    arguments.append(_sqlArgument(values.hasConflict));
    if (spec.table == kSessions) {
        // needs_student is derived on each write: it is true exactly when the merged session has
        // no student_id, so giving the session a student clears it in the same statement.
        arguments.append(_sqlArgument(merged.value(QStringLiteral("student_id")).isNull()));
        arguments.append(_sqlArgument(values.pendingConfirmation));
    }
    return arguments;
}

// Writes exactly the values it is given: it compares nothing, raises no revision and touches no
// marker. Those steps are up to the caller, unlike with put.
QCoro::Task<> RepositorySet::_upsert(Transaction transaction, QString table, QString id, MirrorPayload merged,
                                     UpsertValues values)
{
    const MirrorTableSpec &spec = MirrorTableSpec::require(table);
    auto task = transaction.runStatement(_upsertSql(spec), _upsertArguments(spec, id, merged, values));
    co_await task;
}

// A key that is not there deletes nothing, so this can run before a write without asking first.
QCoro::Task<> RepositorySet::_clearDeletedAtOnlyMutation(Transaction transaction, QString table, QString id)
{
    auto task = transaction.runStatement(QStringLiteral("DELETE FROM sync_state_rows WHERE key = ?"),
                                         {deletedAtOnlyKey(table, id)});
    co_await task;
}

namespace {

// Setting a marker twice leaves one row. The reads here test only whether the key exists, so
// removing a marker means deleting its row, not changing its value.
QCoro::Task<> setMarker(Transaction transaction, QString key)
{
    auto task = transaction.runStatement(QStringLiteral("INSERT INTO sync_state_rows (key, value) VALUES (?, ?) "
                                                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
                                         {key, QStringLiteral("1")});
    co_await task;
}

} // namespace

// The marker shows up as pendingFinalTextEdit the next time the session is read.
QCoro::Task<> RepositorySet::_markPendingFinalTextEdit(Transaction transaction, QString sessionId)
{
    return setMarker(std::move(transaction), finalTextEditKey(sessionId));
}

// Lasts until the next put that changes the row, which clears it.
QCoro::Task<> RepositorySet::_markDeletedAtOnlyMutation(Transaction transaction, QString table, QString id)
{
    return setMarker(std::move(transaction), deletedAtOnlyKey(table, id));
}

// Merges the given cells into the stored row, or inserts a new row if the id is unknown. Columns
// absent from the payload keep their stored value, while a null in the payload overwrites it. If
// nothing would change, nothing is written and no notice goes out; the id is returned either way.
QCoro::Task<QString> RepositorySet::put(QString table, MirrorPayload payload, QString id, bool notifyMutation,
                                        std::optional<Transaction> transaction)
{
    // Both checks run before any statement.
    const MirrorTableSpec &spec = MirrorTableSpec::require(table);
    // Three states: the outer value empty means the payload does not mention deleted_at and the
    // stored time stays; the inner one empty means it was given as null and the row becomes live;
    // otherwise it holds the new time.
    std::optional<std::optional<QDateTime>> givenDeletedAt;
    if (const MirrorValue *deletedAt = payload.find(kDeletedAt))
        givenDeletedAt = _asDateTime(*deletedAt);

    const MirrorTableSpec *specPointer = &spec;
    // Payload and id are copied into the function because `id` is still needed for the result
    // afterwards.
    auto task = _inTransaction(transaction, [this, specPointer, payload, id, givenDeletedAt](Transaction tx) {
        return _putIn(tx, specPointer, payload, id, givenDeletedAt);
    });
    const bool changed = co_await task;
    if (changed && notifyMutation)
        _notifyWritten(transaction);
    co_return id;
}

// Reading, planning and writing share one transaction, so the revision computed from the row read
// here is still right when it is written. Returns false when the plan finds no change.
QCoro::Task<bool> RepositorySet::_putIn(Transaction transaction, const MirrorTableSpec *spec, MirrorPayload payload,
                                        QString id, std::optional<std::optional<QDateTime>> givenDeletedAt)
{
    auto read = get(spec->table, id, transaction);
    const std::optional<LocalMirrorRow> existing = co_await read;
    std::optional<_PlannedPut> planned = _planPut(*spec, payload, id, givenDeletedAt, existing);
    if (!planned)
        co_return false;

    // A put that changes the row ends its deletion-only state. restore therefore has to set its
    // marker after its puts.
    auto clearMarker = _clearDeletedAtOnlyMutation(transaction, spec->table, id);
    co_await clearMarker;
    auto upsert = transaction.runStatement(_upsertSql(*spec), std::move(planned->upsert));
    co_await upsert;
    if (planned->markFinalTextEdit) {
        auto mark = _markPendingFinalTextEdit(transaction, id);
        co_await mark;
    }
    co_return true;
}

// Decides what a put writes without touching the database, so _putIn and _putManyIn follow the
// same rules. The only outside input is the clock. No result means the stored row already equals
// the merged one.
std::optional<RepositorySet::_PlannedPut>
RepositorySet::_planPut(const MirrorTableSpec &spec, const MirrorPayload &payload, const QString &id,
                        const std::optional<std::optional<QDateTime>> &givenDeletedAt,
                        const std::optional<LocalMirrorRow> &existing) const
{
    MirrorPayload merged;
    for (const auto &column : spec.columns)
        merged.set(column.first, existing ? existing->payload.value(column.first) : MirrorValue());
    // Keys that are no column of the spec are held in `merged` but have no effect, because both
    // the comparison and the arguments walk spec.columns.
    for (const auto &[key, value] : payload)
        merged.set(key, value);
    // Whatever the payload says about these two is replaced by the stored value. A new record
    // starts without a record_no and with a revision_count of 0.
    if (spec.table == kRecords) {
        // Only the service's rows set these two.
        merged.set(QStringLiteral("record_no"),
                   existing ? existing->payload.value(QStringLiteral("record_no")) : MirrorValue());
        MirrorValue revisionCount = existing ? existing->payload.value(QStringLiteral("revision_count")) : MirrorValue();
        merged.set(QStringLiteral("revision_count"), revisionCount.isNull() ? MirrorValue(0) : revisionCount);
    }
    // A deleted_at given in the payload wins, even when it is null. Otherwise the stored one
    // stays, so an ordinary edit of a deleted row does not bring it back.
    const std::optional<QDateTime> deletedAt =
        givenDeletedAt ? *givenDeletedAt : (existing ? existing->deletedAt : std::nullopt);

    if (existing) {
        // Starts with deleted_at, which is not among the payload columns compared below; without
        // it a pure delete or restore would count as no change.
        bool same = _mirrorPayloadEquals(MirrorValue(existing->deletedAt), MirrorValue(deletedAt));
        for (const auto &column : spec.columns) {
            if (!same)
                break;
            same = _mirrorPayloadEquals(merged.value(column.first), existing->payload.value(column.first));
        }
        // An unchanged row keeps its revision, its local_updated_at and its markers.
        if (same)
            return std::nullopt;
    }

    bool finalTextEdit = false;
    bool pendingConfirmation = false;
    if (spec.table == kSessions) {
        const MirrorValue givenFinalText = payload.value(QStringLiteral("final_text"));
        // True only for the step from a stored draft_ready to confirmed, with both final_text and
        // confirmed_at in the same payload. The new values are read from the payload, not from
        // `merged`, so cells stored earlier do not count.
        const bool confirmingDraft = existing
            && textEquals(existing->payload.value(QStringLiteral("status")), u"draft_ready")
            && textEquals(payload.value(QStringLiteral("status")), u"confirmed") && !givenFinalText.isNull()
            && !payload.value(QStringLiteral("confirmed_at")).isNull();
        // A change to the text of a voice session that is confirmed once this put is merged. The
        // text must be in the payload and differ from the stored one; saving the same text again
        // does not count.
        finalTextEdit = existing && textEquals(merged.value(QStringLiteral("source")), u"voice")
            && textEquals(merged.value(QStringLiteral("status")), u"confirmed")
            && payload.contains(QStringLiteral("final_text"))
            && !_mirrorPayloadEquals(givenFinalText, existing->payload.value(QStringLiteral("final_text")));
        // Once set it is carried over by later puts. An edited text also sets it while the row has
        // no version; with a version the edit is recorded by the marker instead.
        pendingConfirmation = (existing && existing->pendingConfirmation) || confirmingDraft
            || (finalTextEdit && !existing->version);
    }

    // A local change raises mutation_revision and leaves synced_revision alone: a row at 4 and 4
    // becomes 5 and 4, and a new row starts at 1 and 0. The server time is emptied, while version
    // and conflict flag are carried over.
    UpsertValues values;
    values.deletedAt = deletedAt;
    values.hasConflict = existing && existing->hasConflict;
    values.localUpdatedAt = _nowUtc();
    values.mutationRevision = existing ? existing->mutationRevision + 1 : 1;
    values.pendingConfirmation = pendingConfirmation;
    values.serverUpdatedAt = std::nullopt;
    values.syncedRevision = existing ? existing->syncedRevision : 0;
    values.version = existing ? existing->version : std::nullopt;
    // The second member asks for the final-text marker, which needs a stored version: an edit at
    // version 3 is marked, the same edit on a row without one sets pendingConfirmation instead.
    return _PlannedPut{_upsertArguments(spec, id, merged, values), finalTextEdit && existing->version};
}

// Has the effect of calling put for each row in list order, but in one transaction, with batched
// statements and a single notice. Rows may repeat an id; a later one is merged into what the
// earlier one wrote.
QCoro::Task<> RepositorySet::putMany(QString table, QList<PutRow> rows, bool notifyMutation,
                                     std::optional<Transaction> transaction)
{
    // As in put, every row's checks run before any statement.
    const MirrorTableSpec &spec = MirrorTableSpec::require(table);
    // Runs parallel to `rows`: entry i belongs to row i, so an entry is appended for rows without
    // a deleted_at too.
    QList<std::optional<std::optional<QDateTime>>> givenDeletedAt;
    givenDeletedAt.reserve(rows.size());
    for (const PutRow &row : std::as_const(rows)) {
        std::optional<std::optional<QDateTime>> given;
        if (const MirrorValue *deletedAt = row.payload.find(kDeletedAt))
            given = _asDateTime(*deletedAt);
        givenDeletedAt.append(given);
    }
    // Placed after require, so an unknown table name fails even for an empty list; no transaction
    // is opened.
    if (rows.isEmpty())
        co_return;

    const MirrorTableSpec *specPointer = &spec;
    auto task = _inTransaction(transaction, [this, specPointer, rows = std::move(rows),
                                             givenDeletedAt = std::move(givenDeletedAt)](Transaction tx) {
        return _putManyIn(tx, specPointer, rows, givenDeletedAt);
    });
    const bool changed = co_await task;
    if (changed && notifyMutation)
        _notifyWritten(transaction);
}

// Without a caller's transaction the write has already been awaited to its end when this runs, so
// the notice can go out at once.
void RepositorySet::_notifyWritten(const std::optional<Transaction> &transaction)
{
    // Within a caller's transaction the notice waits for its commit.
    if (transaction)
        _notifyAfterCommit(*transaction);
    else
        notifyMutation();
}

namespace {

// Stored rows are read this many ids at a time.
constexpr qsizetype kPutSlice = 400;

// A count of 3 gives "?,?,?". A count of 0 would give an empty text; _putManyIn does not ask for
// that, because each of its slices holds at least one row.
QString idPlaceholders(qsizetype count)
{
    QString marks;
    marks.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i)
        marks += i ? QLatin1StringView(",?") : QLatin1StringView("?");
    return marks;
}

} // namespace

// Works slice by slice: one read fetches the stored rows, _planPut plans each row, and the
// statements are run in batches at the end of the slice. Returns true if at least one row changed.
QCoro::Task<bool> RepositorySet::_putManyIn(Transaction transaction, const MirrorTableSpec *spec, QList<PutRow> rows,
                                            QList<std::optional<std::optional<QDateTime>>> givenDeletedAt)
{
    const QString upsertSql = _upsertSql(*spec);
    const QString clearSql = QStringLiteral("DELETE FROM sync_state_rows WHERE key = ?");
    const QString markSql = QStringLiteral(
        "INSERT INTO sync_state_rows (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    // A put's statements in its order (clear the deletion-only mark, write
    // the row, mark a final text edit), gathered by shape: the rows waiting
    // here have distinct ids, so one shape's writes never touch another's.
    QList<QVariantList> clears;
    QList<QVariantList> upserts;
    QList<QVariantList> marks;
    // Can be called at any point of a slice: it runs what has gathered, and with nothing waiting
    // it sends no statement.
    const auto flush = [&]() -> QCoro::Task<> {
        const std::pair<const QString *, QList<QVariantList> *> steps[] = {
            {&clearSql, &clears}, {&upsertSql, &upserts}, {&markSql, &marks}};
        for (const auto &[sql, lists] : steps) {
            if (lists->isEmpty())
                continue;
            // The exchange takes the lists out and leaves an empty one, so a second flush in the
            // same slice does not run them again.
            auto batch = transaction.runBatch(*sql, std::exchange(*lists, {}));
            co_await batch;
        }
    };

    bool changed = false;
    // 900 rows are handled as 400, 400 and 100. Each slice is written before the next is read, so
    // an id repeated in a later slice is read with its new values.
    for (qsizetype start = 0; start < rows.size(); start += kPutSlice) {
        const qsizetype count = std::min(kPutSlice, rows.size() - start);
        QVariantList ids;
        ids.reserve(count);
        for (qsizetype i = start; i < start + count; ++i)
            ids.append(rows.at(i).id);
        auto read = readWhere(spec->table, ids, QString(u"id IN (" + idPlaceholders(count) + u')'), transaction);
        QList<LocalMirrorRow> stored = co_await read;
        QHash<QString, LocalMirrorRow> byId;
        byId.reserve(stored.size());
        for (LocalMirrorRow &row : stored) {
            // The id is copied first: moving the row into the hash would otherwise compete with
            // reading the id from it in the same call.
            QString id = row.id;
            byId.insert(std::move(id), std::move(row));
        }
        // Ids this slice has written since its read: `byId` no longer holds
        // what is stored for them.
        QSet<QString> written;
        for (qsizetype i = start; i < start + count; ++i) {
            const PutRow &row = rows.at(i);
            // For rows A, B, A the second A finds its id in `written`: the waiting writes of A and
            // B are flushed, A is read again, and its revision goes up by two in all. Without this
            // both puts of A would start from the same stored row.
            if (written.contains(row.id)) {
                // A row listed again sees what the put before it wrote.
                auto writes = flush();
                co_await writes;
                auto reread = get(spec->table, row.id, transaction);
                std::optional<LocalMirrorRow> current = co_await reread;
                if (current)
                    byId.insert(row.id, std::move(*current));
                else
                    byId.remove(row.id);
                // `byId` is current for this id again. The other written ids stay in the set, as
                // their entries in the hash are still the old ones.
                written.remove(row.id);
            }
            std::optional<LocalMirrorRow> existing;
            if (const auto found = byId.constFind(row.id); found != byId.constEnd())
                existing = *found;
            // The deleted_at is looked up by i, the index in the whole list, not by the place
            // within the slice.
            std::optional<_PlannedPut> planned = _planPut(*spec, row.payload, row.id, givenDeletedAt.at(i), existing);
            if (!planned)
                continue;
            clears.append({deletedAtOnlyKey(spec->table, row.id)});
            upserts.append(std::move(planned->upsert));
            if (planned->markFinalTextEdit)
                marks.append({finalTextEditKey(row.id), QStringLiteral("1")});
            // Only planned rows are noted. One skipped as unchanged still matches its entry in
            // `byId`, so a repeat of it needs no new read.
            written.insert(row.id);
            changed = true;
        }
        auto writes = flush();
        co_await writes;
    }
    co_return changed;
}

// Gives the linked row the same deleted_at: a session passes it to its record, a record to all
// sessions that name it, and other tables do nothing. It calls put and not softDelete, so the
// change goes one step and does not bounce back.
QCoro::Task<> RepositorySet::_mirrorSessionRecordDeletedAt(QString table, QString id, std::optional<QDateTime> deletedAt,
                                                           bool notifyMutation, std::optional<Transaction> transaction)
{
    if (table == kSessions) {
        auto read = get(kSessions, id, transaction);
        const auto session = co_await read;
        if (!session)
            co_return;
        // A session without a record has nothing to follow.
        if (const auto recordId = session->payload.value(QStringLiteral("record_id")).text()) {
            auto write = put(kRecords, {{kDeletedAt, MirrorValue(deletedAt)}}, *recordId, notifyMutation, transaction);
            co_await write;
        }
    } else if (table == kRecords) {
        // Deleted sessions are found as well, which a restore needs, since the sessions to bring
        // back are the deleted ones.
        auto read = readWhere(kSessions, {id}, QStringLiteral("record_id = ?"), transaction);
        const auto sessions = co_await read;
        for (const LocalMirrorRow &session : sessions) {
            auto write = put(kSessions, {{kDeletedAt, MirrorValue(deletedAt)}}, session.id, notifyMutation, transaction);
            co_await write;
        }
    }
}

// Keeps the row and sets its deleted_at, in one transaction with the linked session or record, so
// the pair is not left half deleted.
QCoro::Task<> RepositorySet::softDelete(QString table, QString id, bool notifyMutation,
                                        std::optional<Transaction> transaction)
{
    MirrorTableSpec::require(table);
    // Read once, so both sides of a pair carry exactly the same time.
    const QDateTime now = _nowUtc();
    auto task = _inTransaction(transaction, [this, table, id, now](Transaction tx) -> QCoro::Task<> {
        // The inner puts are told not to notify; one notice for the whole deletion follows below.
        auto write = put(table, {{kDeletedAt, MirrorValue(now)}}, id, false, tx);
        co_await write;
        auto follow = _mirrorSessionRecordDeletedAt(table, id, now, false, tx);
        co_await follow;
    });
    co_await task;
    if (notifyMutation)
        _notifyWritten(transaction);
}

// Undoes softDelete for the row and its linked session or record, then marks each of them as
// changed in deleted_at only.
QCoro::Task<> RepositorySet::restore(QString table, QString id, std::optional<Transaction> transaction)
{
    MirrorTableSpec::require(table);
    auto task = _inTransaction(transaction, [this, table, id](Transaction tx) -> QCoro::Task<> {
        // Collects the rows to mark, beginning with the row itself. A record named by two sessions
        // gives three targets.
        QList<std::pair<QString, QString>> targets{{table, id}};
        if (table == kSessions) {
            auto read = get(kSessions, id, tx);
            const auto session = co_await read;
            if (session) {
                if (const auto recordId = session->payload.value(QStringLiteral("record_id")).text())
                    targets.append({kRecords, *recordId});
            }
        } else if (table == kRecords) {
            auto read = readWhere(kSessions, {id}, QStringLiteral("record_id = ?"), tx);
            const auto sessions = co_await read;
            for (const LocalMirrorRow &session : sessions)
                targets.append({kSessions, session.id});
        }
        // The null value is given on purpose: leaving deleted_at out of the payload would keep the
        // stored time.
        auto write = put(table, {{kDeletedAt, MirrorValue()}}, id, false, tx);
        co_await write;
        // Receives no time, which clears deleted_at on the linked rows just as on the row itself.
        auto follow = _mirrorSessionRecordDeletedAt(table, id, std::nullopt, false, tx);
        co_await follow;
        // After the puts, whose own clearing would remove them.
        for (const auto &[targetTable, targetId] : targets) {
            auto mark = _markDeletedAtOnlyMutation(tx, targetTable, targetId);
            co_await mark;
        }
    });
    co_await task;
    _notifyWritten(transaction);
}

} // namespace norvash
