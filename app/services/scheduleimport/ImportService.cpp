/*
 * Carries a schedule import through its journal row: the batch is created on the service, the
 * schedules are written to the local database, and a sync pass pushes them up. Each finished stage
 * is stored as the journal's state, so resume continues from there instead of starting over; the
 * journal has to be written by _ensureJournal first. undo asks the service to take the batch back
 * and then brings the local rows in line with its answer. Unfinished journals that cannot be
 * decoded are marked failed, which takes them out of the unfinished ones.
 */
#include "services/scheduleimport/ImportService.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/store/DesktopPreferences.h"
#include "account/sync/SyncEngine.h"
#include "account/sync/SyncWireFormat.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "data/AppDatabase.h"
#include "domain/ReminderLead.h"

#include <QLoggingCategory>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace norvash {

Q_LOGGING_CATEGORY(lcScheduleImport, "norvash.scheduleimport")

namespace {

const QString kSyncFailed = QStringLiteral("동기화를 완료하지 못했습니다: ");
const QString kUnreadableJournal = QStringLiteral("가져오기 기록을 읽지 못했어요: ");
const QString kFailedJournal = QStringLiteral("가져오기 기록을 읽지 못해 이어서 처리할 수 없어요.");

const QString kJournalColumns =
    QStringLiteral("id, file_name, state, rows_json, errors_json, last_error, created_at, updated_at");

// Accepts only a JSON array; broken JSON and other JSON values both end in a FormatException
// naming the column, the type that resume and failUnreadableJournals handle.
Json parseStored(const QString &text, const char *column)
{
    const auto value = json::tryParse(text.toUtf8());
    if (!value || !value->is_array())
        throw FormatException(QStringLiteral("Import journal: %1 is not a JSON list.").arg(QString::fromLatin1(column)));
    return *value;
}

QString statusName(SyncStatus status)
{
    const QString text = syncStatusText(status);
    return text.section(u'.', -1);
}

QString describeUnreadable(const std::exception_ptr &error)
{
    return kUnreadableJournal + describeException(error);
}

} // namespace

ImportService::ImportService(ApiClient &client, std::shared_ptr<AppDatabase> database, RepositorySet &repositories,
                             SyncEngine &syncEngine, Json reminderLeadMinutesDefault, Clock &clock)
    : m_client(client)
    , m_database(std::move(database))
    , m_repositories(repositories)
    , m_syncEngine(syncEngine)
    , m_reminderLeadMinutesDefault(std::move(reminderLeadMinutesDefault))
    , m_clock(clock)
{
}

// A version 5 UUID is a hash of the journal id and the row number, so writing the same row again
// addresses the same schedule rather than making a second one. Row numbers therefore have to be
// unique within a journal.
QString ImportService::scheduleId(const QString &journalId, int rowNumber)
{
    return QUuid::createUuidV5(QUuid(journalId), QString::number(rowNumber)).toString(QUuid::WithoutBraces);
}

// Rounds down to whole seconds also before 1970, where plain division would round towards zero:
// -1500 ms gives -((1500 + 999) / 1000) = -2, and -1000 ms gives -1.
qint64 ImportService::_seconds(const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// An exception thrown by the hook passes to the caller, so within the stages of _resume it is
// recorded like any other failure.
void ImportService::_step(const QString &point) const
{
    if (onStep)
        onStep(point);
}

// Inserts the journal as prepared, or refreshes its name, rows and errors if it is already there.
// The WHERE of the upsert limits that refresh to journals still in prepared: past that state the
// statement changes nothing and reports no error. created_at keeps its first value.
QCoro::Task<> ImportService::_ensureJournal(QString id, QString fileName, QList<ImportScheduleRow> rows,
                                            QList<Json> errors)
{
    // A row the journal could not give back would stop every later run of
    // this import and of those after it.
    for (const ImportScheduleRow &row : std::as_const(rows)) {
        if (!row.readsBack())
            throw FormatException(QStringLiteral("Import row %1 does not read back from the journal.").arg(row.rowNumber));
    }
    const qint64 now = _seconds(m_clock.now());
    Json rowsJson = Json::array();
    for (const ImportScheduleRow &row : std::as_const(rows))
        rowsJson.push_back(row.toJson());
    Json errorsJson = Json::array();
    for (Json &error : errors)
        errorsJson.push_back(std::move(error));
    auto write = m_database->runStatement(
        QStringLiteral("INSERT INTO import_journal (id, file_name, state, rows_json, errors_json, created_at, updated_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET file_name = excluded.file_name, "
                       "rows_json = excluded.rows_json, errors_json = excluded.errors_json, "
                       "updated_at = excluded.updated_at WHERE import_journal.state = ?"),
        QVariantList{id, fileName, importJournalStateName(ImportJournalState::prepared), json::dumpString(rowsJson),
                     json::dumpString(errorsJson), now, now, importJournalStateName(ImportJournalState::prepared)});
    co_await write;
    _step(QStringLiteral("journal-written"));
}

QCoro::Task<QString> ImportService::resume(QString id)
{
    auto run = m_resumes.run(id, [this, id] { return _resume(id); });
    QString result = co_await run;
    co_return result;
}

// Runs the stages still open and returns the id. The three state checks are not alternatives: each
// stage moves `state` on, so a prepared journal passes through all of them in one call, while one
// stored as localWritten goes straight to the sync. A journal already pushed or undone matches
// none and returns at once. A failure in a stage is noted in last_error and rethrown, with the
// state left at the last completed stage.
QCoro::Task<QString> ImportService::_resume(QString id)
{
    std::optional<ImportJournalEntry> entry;
    // The exception is carried out of the catch block because C++ does not allow co_await inside a
    // handler.
    std::exception_ptr unreadable;
    try {
        auto read = journalEntry(id);
        entry = co_await read;
    } catch (const FormatException &) {
        unreadable = std::current_exception();
    }
    if (unreadable) {
        auto mark = _markFailed(id, describeUnreadable(unreadable));
        co_await mark;
        std::rethrow_exception(unreadable);
    }
    if (!entry)
        throw StateException(QStringLiteral("Import journal not found: ") + id);
    if (entry->state == ImportJournalState::failed)
        throw StateException(entry->lastError.value_or(kFailedJournal));

    ImportJournalState state = entry->state;
    std::exception_ptr failure;
    try {
        if (state == ImportJournalState::prepared) {
            auto create = m_client.createImportBatch(entry->errors, entry->fileName, id,
                                                     qint64(entry->rows.size() + entry->errors.size()));
            // If the run ends between the service's answer and the state update, the journal is
            // still prepared, and the next resume sends the batch again under the same id.
            co_await create;
            _step(QStringLiteral("batch-answered"));
            auto advance = _setState(id, ImportJournalState::serverCreated);
            co_await advance;
            state = ImportJournalState::serverCreated;
        }
        if (state == ImportJournalState::serverCreated) {
            DesktopPreferences preferences(m_database);
            auto leadRead = preferences.reminderLeadMinutes();
            const std::optional<int> lead = co_await leadRead;
            auto eveningRead = preferences.eveningBeforeReminder();
            const bool eveningBefore = co_await eveningRead;
            // Worked out once before the transaction, so all schedules of this run get the same
            // reminders.
            const QList<int> reminders = defaultScheduleReminderMinutes(eveningBefore, m_reminderLeadMinutesDefault, lead);
            // The schedules and the move to localWritten share one transaction, so a failure
            // part-way leaves no rows behind and the journal at serverCreated.
            auto write = m_database->transaction([this, entry = *entry, reminders](Transaction transaction) {
                return _writeSchedules(transaction, entry, reminders);
            });
            co_await write;
            _step(QStringLiteral("local-committed"));
            // _writeSchedules has already stored this state; only the local variable is left to
            // move on.
            state = ImportJournalState::localWritten;
        }
        if (state == ImportJournalState::localWritten) {
            auto sync = m_syncEngine.syncNow();
            co_await sync;
            // The schedules just written asked for a pass of their own, which
            // may have begun meanwhile: the outcome is known once it has ended.
            auto settled = m_syncEngine.idle();
            co_await settled;
            _step(QStringLiteral("sync-finished"));
            // A sync that returns without throwing is not yet taken as success: any status other
            // than idle stops the stage here, and the journal stays at localWritten for the next
            // resume.
            if (m_syncEngine.status() != SyncStatus::idle) {
                const std::exception_ptr error = m_syncEngine.lastError();
                throw StateException(kSyncFailed
                                     + (error ? describeException(error) : statusName(m_syncEngine.status())));
            }
            // An idle pass may still have left rows behind (the service
            // rejected them): the import is done only when every one is up.
            auto count = _unpushedScheduleCount(id);
            const qint64 unpushed = co_await count;
            if (unpushed > 0)
                throw StateException(kSyncFailed
                                     + QStringLiteral("일정 %1건이 아직 올라가지 않았어요.").arg(unpushed));
            auto finish = _setState(id, ImportJournalState::pushed);
            co_await finish;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // _recordFailure swallows its own exceptions, so the caller sees the original failure even
    // when the note cannot be written.
    if (failure) {
        auto record = _recordFailure(id, describeException(failure));
        co_await record;
        std::rethrow_exception(failure);
    }
    co_return id;
}

// Takes its arguments by value: the coroutine frame keeps such copies across each co_await, where
// a reference to a caller's temporary could dangle. 900 rows make chunks of 400, 400 and 100; with
// no rows only the state advances.
QCoro::Task<> ImportService::_writeSchedules(Transaction transaction, ImportJournalEntry entry,
                                             QList<int> reminderMinutes)
{
    // Rows go to the database a chunk at a time, each chunk as one read and a
    // few batched writes; a row counts as written once its chunk is.
    constexpr qsizetype kChunkRows = 400;
    for (qsizetype start = 0; start < entry.rows.size(); start += kChunkRows) {
        const qsizetype end = std::min(entry.rows.size(), start + kChunkRows);
        QList<ScheduleEntity> schedules;
        schedules.reserve(end - start);
        for (qsizetype i = start; i < end; ++i) {
            const ImportScheduleRow &row = entry.rows.at(i);
            ScheduleEntity schedule;
            schedule.id = scheduleId(entry.id, row.rowNumber);
            schedule.studentId = row.studentId;
            schedule.kind = ScheduleKind::counsel;
            schedule.startsAt = row.startsAt;
            schedule.preMemo = row.memo;
            schedule.notifyMinutesBefore = reminderMinutes;
            schedule.oneTapRecord = false;
            // _unpushedScheduleCount and _undoLocally find the import's schedules through this id,
            // which is the journal's own.
            schedule.importBatchId = entry.id;
            schedules.append(std::move(schedule));
        }
        auto put = m_repositories.schedules().putMany(std::move(schedules), transaction);
        co_await put;
        for (qsizetype i = start; i < end; ++i)
            _step(QStringLiteral("row-written"));
    }
    auto advance = _setState(entry.id, ImportJournalState::localWritten, transaction);
    co_await advance;
}

// Changes last_error but not the state, so the journal can still be resumed from the same stage.
QCoro::Task<> ImportService::_recordFailure(QString id, QString message)
{
    try {
        auto write = m_database->updateRows(
            QStringLiteral("UPDATE import_journal SET last_error = ?, updated_at = ? WHERE id = ?"),
            QVariantList{message, _seconds(m_clock.now()), id});
        co_await write;
    } catch (...) {
        // The failure being reported matters more than its note.
        qCWarning(lcScheduleImport).noquote()
            << QString(u"Import journal " + id + u": failure not recorded: " + describeException(std::current_exception()));
    }
}

// Unlike _recordFailure, this lets a failed write through, so in _resume such an error replaces
// the decoding error.
QCoro::Task<> ImportService::_markFailed(QString id, QString message)
{
    qCWarning(lcScheduleImport).noquote() << QString(u"Import journal " + id + u" marked failed: " + message);
    auto write = m_database->updateRows(
        QStringLiteral("UPDATE import_journal SET state = ?, last_error = ?, updated_at = ? WHERE id = ?"),
        QVariantList{importJournalStateName(ImportJournalState::failed), message, _seconds(m_clock.now()), id});
    co_await write;
}

// Reads the state column alone, so undo can judge a journal whose stored rows no longer decode. A
// missing journal and an unknown state name both give nothing, and undo then rethrows the
// service's 404.
QCoro::Task<std::optional<ImportJournalState>> ImportService::_journalState(QString id)
{
    auto read = m_database->selectOptional(QStringLiteral("SELECT state FROM import_journal WHERE id = ?"),
                                           QVariantList{id});
    const std::optional<SqlRow> row = co_await read;
    if (!row)
        co_return std::nullopt;
    try {
        co_return importJournalStateFromName(row->text(QStringLiteral("state")));
    } catch (const FormatException &) {
        co_return std::nullopt;
    }
}

// Counts the import's schedules whose latest change is not synced or that have a recorded
// rejection. The keys are compared with substr as literal text, so characters that LIKE would take
// as wildcards have no special meaning.
QCoro::Task<qint64> ImportService::_unpushedScheduleCount(QString id)
{
    // The rejection keys of a row begin with this prefix, the row's id and ":".
    QString tablePrefix = syncwire::syncRejectedPrefix(QStringLiteral("schedules"), QStringLiteral("-"));
    // The placeholder id makes the prefix end in "-:"; cutting those two characters leaves the
    // part common to all schedules.
    tablePrefix.chop(2);
    auto read = m_database->selectOne(
        QStringLiteral("SELECT COUNT(*) AS n FROM schedules s WHERE s.import_batch_id = ? AND "
                       "(s.synced_revision < s.mutation_revision OR EXISTS (SELECT 1 FROM sync_state_rows r "
                       "WHERE substr(r.key, 1, length(?) + length(s.id) + 1) = ? || s.id || ':'))"),
        QVariantList{id, tablePrefix, tablePrefix});
    const SqlRow row = co_await read;
    co_return row.integer(QStringLiteral("n"));
}

// Stores the state and clears last_error in one statement. With a transaction the update commits
// or rolls back with the rest of it; without one it takes effect on its own.
QCoro::Task<> ImportService::_setState(QString id, ImportJournalState state, std::optional<Transaction> transaction)
{
    const QString sql = QStringLiteral("UPDATE import_journal SET state = ?, last_error = NULL, updated_at = ? WHERE id = ?");
    const QVariantList values{importJournalStateName(state), _seconds(m_clock.now()), id};
    if (transaction) {
        auto update = transaction->updateRows(sql, values);
        co_await update;
    } else {
        auto update = m_database->updateRows(sql, values);
        co_await update;
    }
}

// Takes an import back in three steps: a sync pass, the service's own undo, then a local
// transaction that follows the answer. If the service's undo fails, the local step does not run.
// The exception is a 404 for a journal still prepared or failed, where the local step goes ahead
// with an empty answer.
QCoro::Task<ImportUndoOutcome> ImportService::undo(QString id)
{
    try {
        auto sync = m_syncEngine.syncNow();
        co_await sync;
    } catch (...) {
        // The service decides what the undo takes back; a failed pass only
        // means fewer rows are known there.
    }
    std::optional<ImportUndoOutcome> answered;
    std::exception_ptr failure;
    bool unknownBatch = false;
    // Only an ApiException is held back for the 404 check; any other exception leaves undo here,
    // before the local step.
    try {
        auto request = m_client.undoImportBatch(id);
        answered = co_await request;
    } catch (const ApiException &error) {
        failure = std::current_exception();
        unknownBatch = error.statusCode() == 404;
    }
    if (unknownBatch) {
        // A journal cut off before its batch reached the service has nothing
        // there to take back; what it may have written here is taken back
        // below like any row the service never had.
        auto read = _journalState(id);
        const std::optional<ImportJournalState> state = co_await read;
        if (state == ImportJournalState::prepared || state == ImportJournalState::failed)
            failure = nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
    const ImportUndoOutcome outcome = answered.value_or(ImportUndoOutcome());
    _step(QStringLiteral("undo-answered"));

    const qint64 now = _seconds(m_clock.now());
    auto local = m_database->transaction([this, id, outcome, now](Transaction transaction) {
        return _undoLocally(transaction, id, outcome, now);
    });
    ImportUndoOutcome noted = co_await local;
    // Sent after the transaction has ended, and only if something was deleted; an undo that merely
    // skipped rows announces nothing.
    if (!noted.deleted.isEmpty() || !noted.alreadyDeleted.isEmpty())
        m_repositories.notifyMutation();
    // With nothing skipped here, every deletion of the service is noted too:
    // more noted ones were made here alone.
    const bool removedHereAlone = noted.deleted.size() > outcome.deleted.size();
    // If the service deleted 10 schedules and 2 more existed only here, `noted` holds 12 and the
    // combined outcome is returned instead of the service's.
    if (noted.skippedEdited.isEmpty() && !removedHereAlone)
        co_return outcome;
    QList<UndoItem> skipped = outcome.skippedEdited;
    skipped.append(noted.skippedEdited);
    co_return ImportUndoOutcome(noted.deleted, skipped, noted.alreadyDeleted);
}

// Looks for a rejection of exactly the row's current mutation revision: a refusal of revision 4
// says nothing about a row since edited to revision 5.
QCoro::Task<bool> ImportService::_rejected(Transaction transaction, LocalMirrorRow row)
{
    auto read = transaction.selectOptional(
        QStringLiteral("SELECT 1 AS found FROM sync_state_rows WHERE key = ?"),
        QVariantList{syncwire::syncRejectedKey(QStringLiteral("schedules"), row.id, row.mutationRevision)});
    const std::optional<SqlRow> found = co_await read;
    co_return found.has_value();
}

// Gives the items deleted, already deleted and skipped here because they
// have local changes the service has not seen.
QCoro::Task<ImportUndoOutcome> ImportService::_undoLocally(Transaction transaction, QString id,
                                                           ImportUndoOutcome outcome, qint64 now)
{
    const QString table = QStringLiteral("schedules");
    const QString clearRejections =
        QStringLiteral("DELETE FROM sync_state_rows WHERE substr(key, 1, length(?)) = ?");
    ImportUndoOutcome noted;
    // Starts with the items the service skipped, so that the second loop leaves those edited rows
    // in place instead of deleting them as unanswered.
    QSet<QString> answered;
    for (const UndoItem &item : std::as_const(outcome.skippedEdited))
        answered.insert(item.id);
    QList<std::pair<UndoItem, bool>> items; // item, already deleted on the service
    for (const UndoItem &item : std::as_const(outcome.deleted))
        items.append({item, false});
    for (const UndoItem &item : std::as_const(outcome.alreadyDeleted))
        items.append({item, true});
    for (const auto &[item, alreadyDeleted] : std::as_const(items)) {
        answered.insert(item.id);
        auto read = m_repositories.get(table, item.id, transaction);
        const std::optional<LocalMirrorRow> row = co_await read;
        // A change of a row the service had, which it has not seen, is the
        // teacher's; a row it never confirmed, or a change it refused, is
        // only the import's.
        if (row && row->isDirty() && row->version) {
            auto check = _rejected(transaction, *row);
            if (!co_await check) {
                noted.skippedEdited.append(item);
                continue;
            }
        }
        QVariant deletedAt = now;
        // A row already deleted on both sides keeps its local deletion time; the others get the
        // time of this undo.
        if (alreadyDeleted && row && row->deletedAt)
            deletedAt = _seconds(*row->deletedAt);
        // Takes over the service's version and raises synced_revision to mutation_revision, so the
        // row has no unsynced change left and this deletion is not counted as one. If the row is
        // missing here, the update matches nothing and the item is still noted.
        auto update = transaction.updateRows(
            QStringLiteral("UPDATE schedules SET deleted_at = ?, version = ?, synced_revision = mutation_revision, "
                           "local_updated_at = ? WHERE id = ?"),
            QVariantList{deletedAt, item.version, now, item.id});
        co_await update;
        const QString prefix = syncwire::syncRejectedPrefix(table, item.id);
        auto clear = transaction.runStatement(clearRejections, QVariantList{prefix, prefix});
        co_await clear;
        (alreadyDeleted ? noted.alreadyDeleted : noted.deleted).append(item);
    }

    // The batch's rows the service did not answer for: those it never had, or
    // refused, exist only here and would otherwise stay, or reach the service
    // at the next pass. They are deleted as the teacher deletes a schedule,
    // so that a copy that reaches the service meanwhile ends deleted there too.
    auto readBatch = m_repositories.readWhere(table, {id}, QStringLiteral("import_batch_id = ? AND deleted_at IS NULL"),
                                              transaction);
    // Rows deleted by the first loop no longer match, since this read runs in the same
    // transaction; those skipped still do and are left out through `answered`.
    const QList<LocalMirrorRow> batch = co_await readBatch;
    for (const LocalMirrorRow &row : batch) {
        if (answered.contains(row.id))
            continue;
        // A row without a version was never confirmed by the service and is removed without
        // further check; one with a version is removed only if its current revision was refused.
        if (row.version) {
            auto check = _rejected(transaction, row);
            if (!co_await check)
                continue; // the service has it as it is here: its answer stands
        }
        const QString prefix = syncwire::syncRejectedPrefix(table, row.id);
        auto clear = transaction.runStatement(clearRejections, QVariantList{prefix, prefix});
        co_await clear;
        auto remove = m_repositories.softDelete(table, row.id, false, transaction);
        co_await remove;
        noted.deleted.append(UndoItem{row.id, row.version.value_or(0)});
    }
    // Part of the same transaction, so the journal cannot read as undone while its deletions are
    // rolled back.
    auto advance = _setState(id, ImportJournalState::undone, transaction);
    co_await advance;
    co_return noted;
}

// Runs failUnreadableJournals first, because an unreadable newest journal would otherwise throw
// here and hide an older usable one. updated_at has whole seconds only, so journals of the same
// second are ordered by the higher rowid.
QCoro::Task<std::optional<ImportJournalEntry>> ImportService::latestUnfinishedJournal()
{
    auto unreadable = failUnreadableJournals();
    co_await unreadable;
    auto read = m_database->selectOptional(
        QStringLiteral("SELECT ") + kJournalColumns
        + QStringLiteral(" FROM import_journal WHERE state NOT IN (?, ?, ?) ORDER BY updated_at DESC, rowid DESC LIMIT 1"),
        QVariantList{importJournalStateName(ImportJournalState::pushed),
                     importJournalStateName(ImportJournalState::undone),
                     importJournalStateName(ImportJournalState::failed)});
    const std::optional<SqlRow> row = co_await read;
    if (!row)
        co_return std::nullopt;
    co_return _decodeJournal(*row);
}

// Decodes each journal not yet pushed, undone or failed, and marks those that throw
// FormatException as failed. The new state takes them out of this query, so a later call does not
// report them again. The result is ordered from the most recently updated.
QCoro::Task<QList<UnreadableImportJournal>> ImportService::failUnreadableJournals()
{
    auto read = m_database->selectRows(
        QStringLiteral("SELECT ") + kJournalColumns
            + QStringLiteral(" FROM import_journal WHERE state NOT IN (?, ?, ?) ORDER BY updated_at DESC, rowid DESC"),
        QVariantList{importJournalStateName(ImportJournalState::pushed),
                     importJournalStateName(ImportJournalState::undone),
                     importJournalStateName(ImportJournalState::failed)});
    const QList<SqlRow> rows = co_await read;
    QList<UnreadableImportJournal> failed;
    for (const SqlRow &row : rows) {
        std::exception_ptr error;
        try {
            _decodeJournal(row);
        } catch (const FormatException &) {
            error = std::current_exception();
        }
        if (!error)
            continue;
        UnreadableImportJournal journal{row.text(QStringLiteral("id")), row.text(QStringLiteral("file_name")),
                                        describeUnreadable(error)};
        auto mark = _markFailed(journal.id, journal.message);
        co_await mark;
        failed.append(std::move(journal));
    }
    co_return failed;
}

// Gives nothing for an unknown id. The FormatException of an unreadable journal passes through
// without marking it; _resume does the marking.
QCoro::Task<std::optional<ImportJournalEntry>> ImportService::journalEntry(QString id)
{
    auto read = m_database->selectOptional(
        QStringLiteral("SELECT ") + kJournalColumns + QStringLiteral(" FROM import_journal WHERE id = ?"),
        QVariantList{id});
    const std::optional<SqlRow> row = co_await read;
    if (!row)
        co_return std::nullopt;
    co_return _decodeJournal(*row);
}

// Decodes the whole row or throws: an unknown state, a column that is no JSON list or a single bad
// schedule row is enough. Error entries are kept as raw JSON, and their shape is not checked.
ImportJournalEntry ImportService::_decodeJournal(const SqlRow &row)
{
    ImportJournalEntry entry;
    entry.id = row.text(QStringLiteral("id"));
    entry.fileName = row.text(QStringLiteral("file_name"));
    entry.state = importJournalStateFromName(row.text(QStringLiteral("state")));
    for (const Json &value : parseStored(row.text(QStringLiteral("rows_json")), "rows_json"))
        entry.rows.append(ImportScheduleRow::fromJson(value));
    for (const Json &value : parseStored(row.text(QStringLiteral("errors_json")), "errors_json"))
        entry.errors.append(value);
    entry.lastError = row.optionalText(QStringLiteral("last_error"));
    return entry;
}

} // namespace norvash
