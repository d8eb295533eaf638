/*
 * Reads and writes the recording rows through the injected guards. Public reads pass the readable
 * check first; beginCapture, patch and completeCapture take a write lease, pass the writable check
 * and then await one statement. Updates outside a transaction meet in _patch, those inside one go
 * through _patchIn, and both seal their columns the same way. _patch and the other underscore
 * methods take no lease themselves and rely on the one their caller holds.
 */
#include "account/outbox/RecordingOutboxRepository.h"

#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "data/WatchedSelect.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QUuid>

#include <optional>

Q_LOGGING_CATEGORY(lcOutboxRows, "norvash.recording.outbox")

namespace norvash {

namespace {

// Readies the columns of a patch: the ones that never change once the row
// exists are dropped, the new state (if any) and the update time are set.
void sealPatchColumns(RecordingOutboxRowsCompanion &columns, const std::optional<RecordingOutboxState> &state,
                      const QDateTime &updatedAt)
{
    // An empty slot means the column is left out of the UPDATE, so whatever the caller put here
    // can't overwrite the stored value.
    columns.id = {};
    columns.filePath = {};
    columns.ext = {};
    columns.createdAt = {};
    // Cleared before the argument is looked at, so a state set inside the companion is dropped and
    // the `state` parameter is the one way to change it.
    columns.state = {};
    if (state)
        columns.state = RecordingOutboxStateWire::wire(*state);
    columns.updatedAt = updatedAt;
}

} // namespace

RecordingWriteLease::RecordingWriteLease(std::function<void()> release)
    : m_release(std::move(release))
{
}

RecordingWriteLease::~RecordingWriteLease()
{
    // Empty for a default-constructed or moved-from lease, which then has nothing to give back.
    if (m_release)
        m_release();
}

RecordingWriteLease::RecordingWriteLease(RecordingWriteLease &&other) noexcept
    : m_release(std::exchange(other.m_release, {}))
{
}

RecordingWriteLease &RecordingWriteLease::operator=(RecordingWriteLease &&other) noexcept
{
    if (this != &other) {
        // The lease held so far is given back before the new one is taken over; otherwise its
        // release would be lost. The self-assignment test keeps a lease from releasing itself.
        if (m_release)
            m_release();
        m_release = std::exchange(other.m_release, {});
    }
    return *this;
}

RecordingOutboxRepository::RecordingOutboxRepository(std::shared_ptr<AppDatabase> database, Clock &clock,
                                                     RecordingOutboxGuards guards)
    : m_db(std::move(database))
    , m_clock(clock)
    , m_guards(std::move(guards))
{
}

QCoro::Task<std::optional<RecordingOutboxRow>> RecordingOutboxRepository::get(QString id)
{
    m_guards.ensureReadable();
    auto select = RecordingOutboxRows::select(m_db->recordingOutboxRows, SqlWhere{QStringLiteral("id = ?"), {id}});
    const QList<RecordingOutboxRow> rows = co_await select;
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first();
}

QCoro::Task<QList<RecordingOutboxRow>> RecordingOutboxRepository::nonterminal()
{
    m_guards.ensureReadable();
    // These three states must stay the same as those in isTerminal(). The comparison is on stored
    // text, so a row with an unknown state also passes the filter and is sorted out in the loop
    // below.
    auto select = RecordingOutboxRows::select(
        m_db->recordingOutboxRows,
        SqlWhere{QStringLiteral("state NOT IN (?, ?, ?)"),
                 {RecordingOutboxStateWire::wire(RecordingOutboxState::done),
                  RecordingOutboxStateWire::wire(RecordingOutboxState::failed),
                  RecordingOutboxStateWire::wire(RecordingOutboxState::cancelled)}},
        QStringLiteral("rowid"));
    const QList<RecordingOutboxRow> rows = co_await select;
    QList<RecordingOutboxRow> out;
    out.reserve(rows.size());
    for (const RecordingOutboxRow &row : rows) {
        if (RecordingOutboxStateWire::tryParse(row.state))
            out.append(row);
        else
            qCWarning(lcOutboxRows) << "Recording" << row.id << "has an unknown state" << row.state;
    }
    co_return out;
}

QCoro::Task<std::optional<RecordingOutboxRow>> RecordingOutboxRepository::forSession(QString sessionId)
{
    m_guards.ensureReadable();
    // When two rows share the same updated_at, the higher rowid wins. The LIMIT travels in the
    // ordering text, so at most one row is read.
    auto select = RecordingOutboxRows::select(m_db->recordingOutboxRows,
                                              SqlWhere{QStringLiteral("session_id = ?"), {sessionId}},
                                              QStringLiteral("updated_at DESC, rowid DESC LIMIT 1"));
    const QList<RecordingOutboxRow> rows = co_await select;
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first();
}

std::unique_ptr<WatchedSelect> RecordingOutboxRepository::watchAll()
{
    // Not a coroutine, so the guard's exception reaches the caller directly instead of through an
    // awaited task.
    m_guards.ensureReadable();
    return m_db->recordingOutboxRows.watch({}, QStringLiteral("updated_at DESC, rowid DESC"));
}

QCoro::Task<QString> RecordingOutboxRepository::beginCapture(QString filePath, QString contentType,
                                                             std::optional<QDateTime> createdAt, QString ext,
                                                             std::optional<QString> id)
{
    // The lease is a local of the coroutine, so it lives across the co_await and is released only
    // after the insert has finished or failed. The same holds in patch and completeCapture.
    RecordingWriteLease lease = m_guards.acquireWriteLease();
    m_guards.ensureWritable();
    // One value serves as both creation and update time, so a new row starts with the two equal
    // even when `createdAt` lies in the past.
    const QDateTime at = createdAt.value_or(m_clock.now()).toUTC();
    const QString rowId = id.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    RecordingOutboxRowsCompanion row = RecordingOutboxRowsCompanion::insert(
        rowId, RecordingOutboxStateWire::wire(RecordingOutboxState::capturing), std::move(filePath), at, at);
    row.contentType = std::move(contentType);
    row.ext = std::move(ext);
    auto insert = RecordingOutboxRows::insert(m_db->recordingOutboxRows, std::move(row));
    co_await insert;
    co_return rowId;
}

QCoro::Task<> RecordingOutboxRepository::patch(QString id, std::optional<RecordingOutboxState> state,
                                               RecordingOutboxRowsCompanion columns)
{
    RecordingWriteLease lease = m_guards.acquireWriteLease();
    auto write = _patch(std::move(id), state, std::move(columns), true);
    co_await write;
}

QCoro::Task<> RecordingOutboxRepository::completeCapture(QString id, qint64 seconds)
{
    RecordingWriteLease lease = m_guards.acquireWriteLease();
    RecordingOutboxRowsCompanion columns;
    columns.originalDurationSeconds = std::optional<qint64>(seconds);
    columns.uploadedDurationSeconds = std::optional<qint64>(seconds);
    // An empty optional put into the slot is a present null, which clears the column. Leaving the
    // slot untouched would keep the old error on a row that is now captured.
    columns.lastError = std::optional<QString>();
    auto write = _patch(std::move(id), RecordingOutboxState::captured, std::move(columns), true);
    co_await write;
}

QCoro::Task<> RecordingOutboxRepository::_recordPutResult(QString id, Slot<std::optional<QString>> lastError,
                                                          RecordingOutboxState state, Slot<qint64> attempts)
{
    RecordingOutboxRowsCompanion columns;
    columns.lastError = std::move(lastError);
    columns.attempts = std::move(attempts);
    // False skips the writable check, which would throw after disposal and lose the outcome. With
    // the default empty `attempts`, the stored count stays as it is.
    auto write = _patch(std::move(id), state, std::move(columns), false);
    co_await write;
}

QCoro::Task<> RecordingOutboxRepository::_patch(QString id, std::optional<RecordingOutboxState> state,
                                                RecordingOutboxRowsCompanion columns, bool checkWriteAllowed)
{
    if (checkWriteAllowed)
        m_guards.ensureWritable();
    // Runs after the check and just before the UPDATE, so updated_at is the time of the write in
    // UTC, the value forSession and watchAll order by.
    sealPatchColumns(columns, state, m_clock.now().toUTC());
    auto update = RecordingOutboxRows::update(m_db->recordingOutboxRows, std::move(id), std::move(columns));
    co_await update;
}

QCoro::Task<std::optional<RecordingOutboxRow>> RecordingOutboxRepository::_getIn(QString id, Transaction transaction)
{
    // Selecting through the transaction's handle on the table keeps the read in the same
    // transaction as a following _patchIn.
    auto select = RecordingOutboxRows::select(transaction.on(m_db->recordingOutboxRows), SqlWhere{QStringLiteral("id = ?"), {id}});
    const QList<RecordingOutboxRow> rows = co_await select;
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first();
}

QCoro::Task<> RecordingOutboxRepository::_patchIn(QString id, std::optional<RecordingOutboxState> state,
                                                  RecordingOutboxRowsCompanion columns, Transaction transaction)
{
    // The same sealing as in _patch, so a transactional write can't change the fixed columns
    // either and also moves updated_at forward.
    sealPatchColumns(columns, state, m_clock.now().toUTC());
    auto update = RecordingOutboxRows::update(transaction.on(m_db->recordingOutboxRows), std::move(id), std::move(columns));
    co_await update;
}

QCoro::Task<> RecordingOutboxRepository::_deleteUnderLease(QString id, Transaction transaction)
{
    // Matches by id alone, whatever the row's state; an id without a row deletes nothing.
    auto remove = transaction.on(m_db->recordingOutboxRows).remove(SqlWhere{QStringLiteral("id = ?"), {id}});
    co_await remove;
}

} // namespace norvash
