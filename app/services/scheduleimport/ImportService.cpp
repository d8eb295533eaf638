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
#include <QUuid>

namespace norvash {

Q_LOGGING_CATEGORY(lcScheduleImport, "norvash.scheduleimport")

namespace {

const QString kSyncFailed = QStringLiteral("동기화를 완료하지 못했습니다: ");

const QString kJournalColumns =
    QStringLiteral("id, file_name, state, rows_json, errors_json, last_error, created_at, updated_at");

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

QString ImportService::scheduleId(const QString &journalId, int rowNumber)
{
    return QUuid::createUuidV5(QUuid(journalId), QString::number(rowNumber)).toString(QUuid::WithoutBraces);
}

qint64 ImportService::_seconds(const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void ImportService::_step(const QString &point) const
{
    if (onStep)
        onStep(point);
}

QCoro::Task<> ImportService::_ensureJournal(QString id, QString fileName, QList<ImportScheduleRow> rows,
                                            QList<Json> errors)
{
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

QCoro::Task<QString> ImportService::_resume(QString id)
{
    auto read = journalEntry(id);
    const std::optional<ImportJournalEntry> entry = co_await read;
    if (!entry)
        throw StateException(QStringLiteral("Import journal not found: ") + id);

    ImportJournalState state = entry->state;
    std::exception_ptr failure;
    try {
        if (state == ImportJournalState::prepared) {
            auto create = m_client.createImportBatch(entry->errors, entry->fileName, id,
                                                     qint64(entry->rows.size() + entry->errors.size()));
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
            const QList<int> reminders = defaultScheduleReminderMinutes(eveningBefore, m_reminderLeadMinutesDefault, lead);
            auto write = m_database->transaction([this, entry = *entry, reminders](Transaction transaction) {
                return _writeSchedules(transaction, entry, reminders);
            });
            co_await write;
            _step(QStringLiteral("local-committed"));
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
    if (failure) {
        auto record = _recordFailure(id, describeException(failure));
        co_await record;
        std::rethrow_exception(failure);
    }
    co_return id;
}

QCoro::Task<> ImportService::_writeSchedules(Transaction transaction, ImportJournalEntry entry,
                                             QList<int> reminderMinutes)
{
    for (const ImportScheduleRow &row : std::as_const(entry.rows)) {
        ScheduleEntity schedule;
        schedule.id = scheduleId(entry.id, row.rowNumber);
        schedule.studentId = row.studentId;
        schedule.kind = ScheduleKind::counsel;
        schedule.startsAt = row.startsAt;
        schedule.preMemo = row.memo;
        schedule.notifyMinutesBefore = reminderMinutes;
        schedule.oneTapRecord = false;
        schedule.importBatchId = entry.id;
        auto put = m_repositories.schedules().put(std::move(schedule), transaction);
        co_await put;
        _step(QStringLiteral("row-written"));
    }
    auto advance = _setState(entry.id, ImportJournalState::localWritten, transaction);
    co_await advance;
}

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

QCoro::Task<qint64> ImportService::_unpushedScheduleCount(QString id)
{
    // The rejection keys of a row begin with this prefix, the row's id and ":".
    QString tablePrefix = syncwire::syncRejectedPrefix(QStringLiteral("schedules"), QStringLiteral("-"));
    tablePrefix.chop(2);
    auto read = m_database->selectOne(
        QStringLiteral("SELECT COUNT(*) AS n FROM schedules s WHERE s.import_batch_id = ? AND "
                       "(s.synced_revision < s.mutation_revision OR EXISTS (SELECT 1 FROM sync_state_rows r "
                       "WHERE substr(r.key, 1, length(?) + length(s.id) + 1) = ? || s.id || ':'))"),
        QVariantList{id, tablePrefix, tablePrefix});
    const SqlRow row = co_await read;
    co_return row.integer(QStringLiteral("n"));
}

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
    try {
        auto request = m_client.undoImportBatch(id);
        answered = co_await request;
    } catch (const ApiException &error) {
        failure = std::current_exception();
        unknownBatch = error.statusCode() == 404;
    }
    if (unknownBatch) {
        // A journal cut off before its batch reached the service has written
        // nothing here either: there is nothing to take back.
        auto read = journalEntry(id);
        const std::optional<ImportJournalEntry> entry = co_await read;
        if (entry && entry->state == ImportJournalState::prepared)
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
    if (!noted.deleted.isEmpty() || !noted.alreadyDeleted.isEmpty())
        m_repositories.notifyMutation();
    if (noted.skippedEdited.isEmpty())
        co_return outcome;
    QList<UndoItem> skipped = outcome.skippedEdited;
    skipped.append(noted.skippedEdited);
    co_return ImportUndoOutcome(noted.deleted, skipped, noted.alreadyDeleted);
}

// Gives the items deleted, already deleted and skipped here because they
// have local changes the service has not seen.
QCoro::Task<ImportUndoOutcome> ImportService::_undoLocally(Transaction transaction, QString id,
                                                           ImportUndoOutcome outcome, qint64 now)
{
    ImportUndoOutcome noted;
    QList<std::pair<UndoItem, bool>> items; // item, already deleted on the service
    for (const UndoItem &item : std::as_const(outcome.deleted))
        items.append({item, false});
    for (const UndoItem &item : std::as_const(outcome.alreadyDeleted))
        items.append({item, true});
    for (const auto &[item, alreadyDeleted] : std::as_const(items)) {
        auto read = m_repositories.get(QStringLiteral("schedules"), item.id, transaction);
        const std::optional<LocalMirrorRow> row = co_await read;
        if (row && row->isDirty()) {
            noted.skippedEdited.append(item);
            continue;
        }
        QVariant deletedAt = now;
        if (alreadyDeleted && row && row->deletedAt)
            deletedAt = _seconds(*row->deletedAt);
        auto update = transaction.updateRows(
            QStringLiteral("UPDATE schedules SET deleted_at = ?, version = ?, synced_revision = mutation_revision, "
                           "local_updated_at = ? WHERE id = ?"),
            QVariantList{deletedAt, item.version, now, item.id});
        co_await update;
        (alreadyDeleted ? noted.alreadyDeleted : noted.deleted).append(item);
    }
    auto advance = _setState(id, ImportJournalState::undone, transaction);
    co_await advance;
    co_return noted;
}

QCoro::Task<std::optional<ImportJournalEntry>> ImportService::latestUnfinishedJournal()
{
    auto read = m_database->selectOptional(
        QStringLiteral("SELECT ") + kJournalColumns
        + QStringLiteral(" FROM import_journal WHERE state NOT IN (?, ?) ORDER BY updated_at DESC, rowid DESC LIMIT 1"),
        QVariantList{importJournalStateName(ImportJournalState::pushed),
                     importJournalStateName(ImportJournalState::undone)});
    const std::optional<SqlRow> row = co_await read;
    if (!row)
        co_return std::nullopt;
    co_return _decodeJournal(*row);
}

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
