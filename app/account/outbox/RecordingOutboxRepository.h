#pragma once

#include "account/outbox/RecordingOutboxState.h"
#include "data/RecordingOutboxRows.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace norvash {

class AppDatabase;
class Clock;
class Transaction;
class WatchedSelect;

// One write lease of the recording pipeline, released when it is destroyed.
// Move-only; a moved-from lease releases nothing.
class RecordingWriteLease {
public:
    RecordingWriteLease() = default;
    explicit RecordingWriteLease(std::function<void()> release);
    ~RecordingWriteLease();
    RecordingWriteLease(RecordingWriteLease &&other) noexcept;
    RecordingWriteLease &operator=(RecordingWriteLease &&other) noexcept;
    RecordingWriteLease(const RecordingWriteLease &) = delete;
    RecordingWriteLease &operator=(const RecordingWriteLease &) = delete;

private:
    std::function<void()> m_release;
};

// The checks the pipeline coordinator hands its outbox: each throws the state
// error "Recording pipeline is disposed." once the pipeline is disposed.
struct RecordingOutboxGuards {
    std::function<void()> ensureReadable;
    std::function<void()> ensureWritable;
    // Grants one write lease, which keeps the database open until released.
    std::function<RecordingWriteLease()> acquireWriteLease;
};

// The rows of recording_outbox_rows as the recording pipeline reads and writes
// them. Every write is one statement; reads pass the readable check and writes
// hold a write lease. Lives exactly as long as its coordinator.
class RecordingOutboxRepository final {
public:
    RecordingOutboxRepository(std::shared_ptr<AppDatabase> database, Clock &clock, RecordingOutboxGuards guards);

    // The row with that id, or none.
    QCoro::Task<std::optional<RecordingOutboxRow>> get(QString id);
    // Rows whose state is not terminal, in table order. A row whose state
    // names no state is passed over with a log line.
    QCoro::Task<QList<RecordingOutboxRow>> nonterminal();
    // The session's row updated last, or none.
    QCoro::Task<std::optional<RecordingOutboxRow>> forSession(QString sessionId);
    // Every row, newest update first, now and after every change of the
    // table. Throws at once after disposal.
    std::unique_ptr<WatchedSelect> watchAll();

    // Inserts a row in "capturing" and gives its id (a new UUID v4 unless
    // given); created and updated at `createdAt` (now unless given), in UTC.
    QCoro::Task<QString> beginCapture(QString filePath, QString contentType,
                                      std::optional<QDateTime> createdAt = std::nullopt,
                                      QString ext = QStringLiteral("m4a"), std::optional<QString> id = std::nullopt);

    // Writes exactly the present columns of `columns` (a present null clears
    // a nullable column) and the state when given, and always updated_at.
    // `columns`' id, state, file path, extension, creation and update times
    // are never taken from it. An id without a row changes nothing.
    QCoro::Task<> patch(QString id, std::optional<RecordingOutboxState> state = std::nullopt,
                        RecordingOutboxRowsCompanion columns = {});
    // State captured with both durations `seconds`, the last error cleared.
    QCoro::Task<> completeCapture(QString id, qint64 seconds);

    // The outcome of an upload: written without lease or check, so that it
    // lands even when disposal began while the upload ran. Its caller holds a
    // lease for the whole upload step.
    QCoro::Task<> _recordPutResult(QString id, Slot<std::optional<QString>> lastError, RecordingOutboxState state,
                                   Slot<qint64> attempts = {});
    // The single UPDATE behind every write above.
    QCoro::Task<> _patch(QString id, std::optional<RecordingOutboxState> state, RecordingOutboxRowsCompanion columns,
                         bool checkWriteAllowed = true);
    // The row read and written inside the caller's transaction; the caller
    // holds a lease and has passed the writable check.
    QCoro::Task<std::optional<RecordingOutboxRow>> _getIn(QString id, Transaction transaction);
    QCoro::Task<> _patchIn(QString id, std::optional<RecordingOutboxState> state, RecordingOutboxRowsCompanion columns,
                           Transaction transaction);
    // Deletes the row inside the caller's transaction; the caller holds a lease.
    QCoro::Task<> _deleteUnderLease(QString id, Transaction transaction);

private:
    std::shared_ptr<AppDatabase> m_db;
    Clock &m_clock;
    RecordingOutboxGuards m_guards;
};

} // namespace norvash
