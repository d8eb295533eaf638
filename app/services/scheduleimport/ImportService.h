#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "api/ImportBatch.h"
#include "core/Async.h"
#include "core/Json.h"
#include "data/SqlRow.h"
#include "data/Transaction.h"
#include "services/scheduleimport/ImportJournal.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace norvash {

class ApiClient;
class AppDatabase;
class Clock;
class RepositorySet;
class SyncEngine;

// Carries a previewed schedule import to the service and into the account
// database through the journal table import_journal, so that an import cut
// off at any point (a crash, a lost network, a closed window) resumes without
// duplicating anything, and a finished one can be undone as one batch.
//
// The journal moves prepared -> serverCreated -> localWritten -> pushed, and
// to undone when the batch is taken back. The service knows the batch under
// the journal's id; the schedules take UUID v5 ids in that id's namespace, so
// writing them again replaces rather than duplicates. Use from the UI thread.
class ImportService final {
public:
    // Test seam: told at the named points of a run ("journal-written",
    // "batch-answered", "row-written", "local-committed", "sync-finished",
    // "undo-answered"), so that a test can end the process there.
    using StepHook = std::function<void(const QString &point)>;

    // `reminderLeadMinutesDefault`: the server configuration's
    // "reminder.lead_minutes_default", null when absent. Keeps references to
    // the client, repository set, sync engine and clock.
    ImportService(ApiClient &client, std::shared_ptr<AppDatabase> database, RepositorySet &repositories,
                  SyncEngine &syncEngine, Json reminderLeadMinutesDefault, Clock &clock);
    ImportService(const ImportService &) = delete;
    ImportService &operator=(const ImportService &) = delete;

    StepHook onStep;

    // Creates the journal row, or refreshes its file name, rows and errors
    // while it is still prepared; a journal past prepared keeps what it had.
    // Throws FormatException, writing nothing, for a row that would not read
    // back from the journal.
    QCoro::Task<> _ensureJournal(QString id, QString fileName, QList<ImportScheduleRow> rows, QList<Json> errors);
    // Carries the journal from its state to pushed and gives its id. A
    // failure is kept in last_error (the state stays) and raised. A journal
    // that cannot be read back is marked failed, with the reason, and raises
    // its error; a failed journal raises its reason. A second call for the
    // same id while one runs joins it.
    QCoro::Task<QString> resume(QString id);
    // Takes the batch back on the service, then deletes locally what the
    // service deleted, unless the schedule has changes the service has not
    // seen. The batch's schedules that never reached the service, or that it
    // refused, are deleted here in the same transaction. A journal still
    // prepared (or failed) whose batch the service does not know (404) has
    // nothing on the service to take back.
    QCoro::Task<ImportUndoOutcome> undo(QString id);
    // The most recently updated journal that is neither pushed, undone nor
    // failed. Unfinished journals that cannot be read back are marked failed
    // on the way and never given.
    QCoro::Task<std::optional<ImportJournalEntry>> latestUnfinishedJournal();
    // Marks every unfinished journal that cannot be read back failed, with
    // the reason in last_error, and gives them, the most recent first.
    QCoro::Task<QList<UnreadableImportJournal>> failUnreadableJournals();
    QCoro::Task<std::optional<ImportJournalEntry>> journalEntry(QString id);

    // The id of the schedule written for one row of a journal.
    static QString scheduleId(const QString &journalId, int rowNumber);
    // Throws FormatException when a column cannot be decoded.
    static ImportJournalEntry _decodeJournal(const SqlRow &row);
    // Sets the state, clears last_error and stamps updated_at.
    QCoro::Task<> _setState(QString id, ImportJournalState state, std::optional<Transaction> transaction = std::nullopt);
    // Whole seconds since the epoch, rounded down.
    static qint64 _seconds(const QDateTime &time);

private:
    QCoro::Task<QString> _resume(QString id);
    QCoro::Task<> _writeSchedules(Transaction transaction, ImportJournalEntry entry, QList<int> reminderMinutes);
    QCoro::Task<> _recordFailure(QString id, QString message);
    QCoro::Task<> _markFailed(QString id, QString message);
    // The journal's state, none when there is no such journal or its state
    // cannot be read.
    QCoro::Task<std::optional<ImportJournalState>> _journalState(QString id);
    // Whether the schedule's present revision was refused by the service.
    static QCoro::Task<bool> _rejected(Transaction transaction, LocalMirrorRow row);
    // The journal's schedules that are not yet confirmed by the service.
    QCoro::Task<qint64> _unpushedScheduleCount(QString id);
    QCoro::Task<ImportUndoOutcome> _undoLocally(Transaction transaction, QString id, ImportUndoOutcome outcome,
                                                qint64 now);
    void _step(const QString &point) const;

    ApiClient &m_client;
    std::shared_ptr<AppDatabase> m_database;
    RepositorySet &m_repositories;
    SyncEngine &m_syncEngine;
    Json m_reminderLeadMinutesDefault;
    Clock &m_clock;
    SharedFlightMap<QString, QString> m_resumes;
};

} // namespace norvash
