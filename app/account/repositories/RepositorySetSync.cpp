// The sync operations of RepositorySet: which rows a pass sends, how the
// service's rows are merged, conflict copies, linked deletions and purges.
#include "account/repositories/MirrorSqlValues.h"
#include "account/repositories/RepositorySet.h"
#include "account/sync/WorkerTasks.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "data/ManagedAssetPaths.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include "account/repositories/MirrorTableNames.h"

Q_LOGGING_CATEGORY(lcMirrorSync, "norvash.account.sync")

namespace norvash {

using syncwire::RecordSeal;
using syncwire::ServerRow;

namespace {

using mirror_names::kSessions;
using mirror_names::kRecords;
// Local rows of incoming ids are read this many at a time.
constexpr qsizetype kReadSlice = 400;
// A count of 3 gives "?,?,?". Zero would give an empty list, but the merge calls it with at least
// one row in the slice.
QString placeholders(qsizetype count)
{
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(u',');
}

// Keys from `prefix` up to (not including) the next prefix: a range that
// needs no LIKE (whose "_" would match any character).
QString prefixEnd(const QString &prefix)
{
    QString end = prefix;
    // Raising the last character gives the exclusive end: "sync:" becomes "sync;", and every key
    // that starts with "sync:" sorts between the two. The prefix must not be empty, since back()
    // needs a character.
    end.back() = QChar(end.back().unicode() + 1);
    return end;
}

// For each table, the tables and columns that may refer to one of its rows. A purged row is
// physically deleted when none of them still names it. A table missing here has no guard, so a new
// column that refers to a row must be added.
const QHash<QString, QList<std::pair<QString, QString>>> &purgeGuards()
{
    // The names are joined into SQL text as they are, so they must stay fixed names from the code
    // and never come from input.
    static const QHash<QString, QList<std::pair<QString, QString>>> guards{
        {QStringLiteral("classes"), {{"students", "class_id"}}},
        {QStringLiteral("students"),
         {{"schedules", "student_id"}, {"sessions", "student_id"}, {"attendance", "student_id"},
          {"records", "primary_student_id"}, {"record_students", "student_id"}, {"promises", "student_id"},
          {"evidence_items", "student_id"}}},
        {QStringLiteral("records"),
         {{"record_students", "record_id"}, {"promises", "record_id"}, {"sessions", "record_id"},
          {"evidence_items", "record_id"}, {"record_extractions", "record_id"}, {"attachments", "record_id"},
          {"asset_outbox_rows", "record_id"}}},
        {QStringLiteral("record_extractions"), {{"evidence_items", "extraction_id"}}},
        {QStringLiteral("schedules"), {{"sessions", "schedule_id"}}},
    };
    return guards;
}

// Takes both lists by value because it is started detached: its coroutine frame must own them
// after the callback that started it has gone.
QCoro::Task<> deleteFiles(QStringList paths, QStringList folders)
{
    auto task = deleteManagedAssetPaths(std::move(paths), std::move(folders));
    co_await task;
}

} // namespace

// --- rows to send -------------------------------------------------------------

QCoro::Task<QList<LocalMirrorRow>> RepositorySet::dirtyRows(QString table, std::optional<Transaction> transaction)
{
    const MirrorTableSpec &spec = MirrorTableSpec::require(table);
    // Rows of these tables come from the service and are never sent back, so there is nothing to
    // look for.
    if (spec.isServerOwned())
        co_return QList<LocalMirrorRow>();
    QString condition = QStringLiteral("mutation_revision > synced_revision");
    // A session that still needs a student is held back until it has one, except those of the
    // transcribe_only pipeline, which go without.
    if (spec.table == kSessions)
        condition += u" AND (needs_student = 0 OR pipeline = 'transcribe_only')";
    // A refused row is remembered with its revision. If revision 7 of a row was rejected, 7 is not
    // offered again, but the next edit makes it 8, the key no longer matches and the row is sent.
    condition += u" AND NOT EXISTS (SELECT 1 FROM sync_state_rows WHERE key = 'sync_rejected:" + spec.table + u":' || "
        + spec.table + u".id || ':' || " + spec.table + u".mutation_revision)";
    auto read = _read(spec.table, condition, {}, std::move(transaction));
    QList<LocalMirrorRow> rows = co_await read;
    co_return rows;
}

// --- merging ------------------------------------------------------------------

QCoro::Task<> RepositorySet::applyServerRow(QString table, Json serverRow, MergeOptions options,
                                            std::optional<Transaction> transaction)
{
    const MirrorTableSpec &spec = MirrorTableSpec::require(table);
    QList<ServerRow> rows{syncwire::decodeServerRow(spec, serverRow)};
    // A single row takes the same path as a batch, so both follow the same merge rules. The id is
    // ignored since there is one row, and the options are copied into the function so it does not
    // depend on this frame's parameter.
    auto task = applyServerRows(std::move(table), std::move(rows), [options](const QString &) { return options; },
                                std::move(transaction));
    co_await task;
}

namespace {

const QString kDeleteStateKeySql = QStringLiteral("DELETE FROM sync_state_rows WHERE key = ?");
// A half-open range: the second argument comes from prefixEnd and is itself not deleted.
const QString kDeleteStatePrefixSql = QStringLiteral("DELETE FROM sync_state_rows WHERE key >= ? AND key < ?");
// Writing a key that exists replaces its value, so a newer conflict copy of a row takes the place
// of the older one.
const QString kWriteStateSql = QStringLiteral(
    "INSERT INTO sync_state_rows (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
// Seals are not compared one by one. A record's whole set is deleted and the set from the service
// inserted.
const QString kDeleteSealsSql = QStringLiteral("DELETE FROM record_seals WHERE record_id = ?");
// The column order is shared by two argument lists, in _planMerge and in _replaceRecordSeals; all
// three must change together.
const QString kInsertSealSql = QStringLiteral(
    "INSERT INTO record_seals (id, record_id, kind, target_id, sha256, canonical_version, sealed_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)");

// Leaves the content and both revisions alone, so a row with unsent edits stays unsent. Records
// also take the two numbers the service assigns. The id comes last, after those optional columns,
// and _planMerge builds its arguments in this order.
QString keepLocalSql(const QString &table)
{
    QString sql = QString(u"UPDATE " + table + u" SET version = ?, server_updated_at = ?, has_conflict = ?");
    if (table == kRecords)
        sql += u", record_no = ?, revision_count = ?";
    return sql + u" WHERE id = ?";
}

} // namespace

// The writes of a table's merge, gathered by statement shape: each shape runs
// as one batch, so a response of any size costs a handful of hand-offs to the
// database thread. The rows of one shape never depend on each other (each
// touches its own id or key); seals are deleted before any is inserted.
struct RepositorySet::_MergeBatches {
    // Rows that take the service's content in full.
    QList<QVariantList> upserts;
    // Rows whose local edits stay and that take just the service's version, time and conflict
    // mark.
    QList<QVariantList> keepLocal;
    // One record id for each merged record, whether or not its local edits stay.
    QList<QVariantList> sealDeletes;
    QList<QVariantList> sealInserts;
    // Conflict copies of local edits that an upsert of the same merge overwrites.
    QList<QVariantList> stateWrites;
    // Single marker keys that end with the local edit they describe.
    QList<QVariantList> keyDeletes;
    // Pairs of range start and exclusive end, for the rejection markers of a row at any revision.
    QList<QVariantList> prefixDeletes;
    // Ids with a write waiting here: a later row of the same id must see it.
    QSet<QString> ids;
};

// One slice of a merge as it passes between the UI thread and the worker
// that decides its rows.
struct RepositorySet::_MergeSlice {
    // The local rows of the slice's ids, as read before it.
    QHash<QString, LocalMirrorRow> byId;
    // Ids of the slice met so far: a second row of one of them must see the
    // first one's result.
    QSet<QString> seen;
    // Unlike the two members above, this is not cleared between slices: writes gather over the
    // whole merge until a flush is needed.
    _MergeBatches batches;
    // The next row to decide and the end of the slice.
    qsizetype next = 0;
    // Exclusive: the slice is finished when next equals end.
    qsizetype end = 0;
};

// Decides rows without the database and stops at the first one that needs it, a purged row or a
// second row of an id. It leaves next on that row, and applyServerRows handles it and moves on.
// The position is kept in the slice, so the next call continues from there.
void RepositorySet::_planSliceRows(const _MergeContext &context, const QList<ServerRow> &rows,
                                   const std::function<MergeOptions(const QString &id)> &optionsFor,
                                   _MergeSlice &slice)
{
    for (; slice.next < slice.end; ++slice.next) {
        const ServerRow &row = rows.at(slice.next);
        // Returning before the id is added to seen lets the caller tell a repeated id from a
        // purged row met for the first time.
        if (row.purged || slice.seen.contains(row.id))
            return;
        slice.seen.insert(row.id);
        const MergeOptions options = optionsFor ? optionsFor(row.id) : MergeOptions{};
        // Stays empty when the id had no local row, which _planMerge treats as a new row.
        std::optional<LocalMirrorRow> local;
        if (const auto found = slice.byId.constFind(row.id); found != slice.byId.constEnd())
            local = *found;
        _planMerge(context, row, local, options, slice.batches);
    }
}

// Merges rows in their given order inside one transaction. Each slice reads its local rows with
// one query, a worker decides them, and the writes wait in batches. A flush comes early when a
// later decision needs an earlier result, and once more at the end.
QCoro::Task<> RepositorySet::applyServerRows(QString table, QList<ServerRow> rows,
                                             std::function<MergeOptions(const QString &id)> optionsFor,
                                             std::optional<Transaction> transaction)
{
    const MirrorTableSpec &spec = MirrorTableSpec::require(table);
    const MirrorTableSpec *specPointer = &spec;
    auto task = _inTransaction(transaction, [&, specPointer](Transaction tx) -> QCoro::Task<> {
        // The time is taken once, so all rows written through the batches carry the same local
        // update time.
        const _MergeContext context{specPointer, _nowUtc(), m_cleanDraftText};
        // Handed to the worker and back whole: the UI thread only passes it on.
        auto slice = std::make_unique<_MergeSlice>();
        // With 1000 rows the slices hold 400, 400 and 200.
        for (qsizetype start = 0; start < rows.size(); start += kReadSlice) {
            const qsizetype count = std::min(kReadSlice, rows.size() - start);
            QVariantList ids;
            ids.reserve(count);
            bool seenBefore = false;
            for (qsizetype i = start; i < start + count; ++i) {
                ids.append(rows.at(i).id);
                // If rows 10 and 500 share an id, the result of row 10 may still be waiting when
                // the second slice is read. That read would then return the old row, so the
                // batches are written first.
                seenBefore = seenBefore || slice->batches.ids.contains(rows.at(i).id);
            }
            // The slice must read what earlier slices decided.
            if (seenBefore) {
                auto flush = _flushMergeBatches(tx, specPointer, slice->batches);
                co_await flush;
            }
            // One query for the whole slice. An id that is missing from the answer has no local
            // row.
            auto read = readWhere(specPointer->table, ids, QString(u"id IN (" + placeholders(count) + u')'), tx);
            QList<LocalMirrorRow> locals = co_await read;
            slice->next = start;
            slice->end = start + count;
            // True for the first worker run of a slice. Later runs continue the same slice and
            // must keep its local rows and the ids already met.
            bool fresh = true;
            while (slice->next < slice->end) {
                // The worker decides rows until one needs the database first.
                auto planning = syncwork::run(
                    [&context, &rows, &optionsFor, slice = std::move(slice), locals = std::exchange(locals, {}),
                     fresh]() mutable {
                        // The previous slice's rows are dropped here, on the worker. In later runs
                        // locals has already been emptied by the exchange, so reloading would lose
                        // every local row of the slice.
                        if (fresh) {
                            slice->byId.clear();
                            slice->seen.clear();
                            slice->byId.reserve(locals.size());
                            for (LocalMirrorRow &local : locals) {
                                // The id is copied out first because the row it belongs to is
                                // moved in the same call.
                                QString id = local.id;
                                slice->byId.insert(std::move(id), std::move(local));
                            }
                        }
                        _planSliceRows(context, rows, optionsFor, *slice);
                        // The pointer is a capture and not a local variable, so returning it needs
                        // the explicit move.
                        return std::move(slice);
                    });
                // While the worker runs, the pointer on this side is empty; nothing may touch the
                // slice until it is handed back.
                slice = co_await planning;
                fresh = false;
                // The worker got through all remaining rows, so no row is waiting for the
                // database.
                if (slice->next == slice->end)
                    break;
                // The row the worker stopped at: purged, or a second one of its id.
                const ServerRow &row = rows.at(slice->next);
                const MergeOptions options = optionsFor ? optionsFor(row.id) : MergeOptions{};
                std::optional<LocalMirrorRow> local;
                if (slice->seen.contains(row.id)) {
                    // A second row of the same id sees the first one's result.
                    auto flush = _flushMergeBatches(tx, specPointer, slice->batches);
                    co_await flush;
                    auto reread = get(specPointer->table, row.id, tx);
                    local = co_await reread;
                } else if (const auto found = slice->byId.constFind(row.id); found != slice->byId.constEnd()) {
                    // A purged row met for the first time can use the slice's own read, since no
                    // earlier row has changed that id.
                    local = *found;
                }
                // Both steps are needed before the row is handled. Without the advance the worker
                // would stop at the same row again. Without the entry in seen, a later row of an
                // id just purged would be decided against the outdated local row.
                slice->seen.insert(row.id);
                ++slice->next;
                if (row.purged) {
                    // Purges are rare and their guarded delete decides what
                    // follows, so they run one by one, after what came before.
                    auto flush = _flushMergeBatches(tx, specPointer, slice->batches);
                    co_await flush;
                    auto purge = _applyPurgedServerRow(tx, row, std::move(local), options);
                    co_await purge;
                    continue;
                }
                // A repeated row that is not purged joins the batches like any other. A third row
                // of the same id finds it in seen and flushes again.
                _planMerge(context, row, local, options, slice->batches);
            }
        }
        // Writes what is still waiting, inside the transaction; without it the last decisions
        // would be lost.
        auto flush = _flushMergeBatches(tx, specPointer, slice->batches);
        co_await flush;
        syncwork::release(std::move(slice));
    });
    co_await task;
    // The rows can be given up only now, because the transaction body read them by reference.
    syncwork::release(std::move(rows));
}

// Decides what one service row does to its local row and adds the needed writes to the batches. It
// does not touch the database, which lets the worker run it. The row is ignored, replaces the
// local one, or leaves the local edits in place and updates the bookkeeping.
void RepositorySet::_planMerge(const _MergeContext &context, const ServerRow &row,
                               const std::optional<LocalMirrorRow> &local, const MergeOptions &options,
                               _MergeBatches &batches)
{
    const MirrorTableSpec &spec = *context.spec;
    const bool serverOwned = spec.isServerOwned();
    // A late answer must not undo a newer one: with version 5 stored, version 4 is dropped, while
    // 5 and 6 go on. Update times are compared when either version is missing. A deletion is never
    // dropped here, whatever its version.
    if (serverOwned && !row.deletedAt && local) {
        if (!row.version || !local->version) {
            if (row.updatedAt && local->serverUpdatedAt && *row.updatedAt < *local->serverUpdatedAt)
                return;
        } else if (*row.version < *local->version) {
            return;
        }
    }
    // A new row starts at revision 0, and with both revisions equal it counts as already sent.
    const qint64 localRevision = local ? local->mutationRevision : 0;
    MirrorPayload payload = row.payload;
    if (spec.table == kSessions) {
        // Cleaned before the comparisons below, so that they see the text that would be stored.
        // Columns without text stay as they are.
        for (const char *column : {"draft_text", "final_text"}) {
            if (const auto text = payload.value(QLatin1String(column)).text())
                payload.set(QLatin1String(column), context.cleanDraftText ? context.cleanDraftText(*text) : *text);
        }
    }

    // The server row says what the local row already says (a push whose
    // answer was lost and that was sent again): there is nothing to keep and
    // nothing the teacher must look at. The numbers the service assigns to
    // records are never pushed, so they do not count.
    bool sameAsLocal = local && local->isDeleted() == row.deletedAt.has_value();
    for (const auto &column : spec.columns) {
        if (!sameAsLocal)
            break;
        if (spec.table == kRecords && (column.first == u"record_no" || column.first == u"revision_count"))
            continue;
        // The loop ends at the first column that differs. Both sides must also agree on being
        // deleted, as checked before the loop.
        sameAsLocal = _mirrorPayloadEquals(local->payload.value(column.first), payload.value(column.first));
    }
    // Such a row sets no conflict mark, and leaves one the row has.
    const bool conflict = options.conflict && sameAsLocal ? local->hasConflict : options.conflict;

    if (options.forceReplace && local && local->isDirty() && !serverOwned) {
        // A forced replacement would lose the unsent edits, so they are kept as a conflict copy
        // first, unless the service already says the same.
        if (!sameAsLocal) {
            const Json copy = _conflictCopyRecord(*local, context.now);
            batches.stateWrites.append(
                {syncwire::pendingConflictCopyKey(local->table, local->id), json::dumpString(copy)});
        }
    }

    // Guards the final text of a confirmed session that did not start as text. If the answer to a
    // push carries another final text, the matching revision alone does not let it overwrite the
    // local one.
    bool finalTextsAgree = true;
    if (spec.table == kSessions && local && local->payload.value(QStringLiteral("source")).text() != QStringLiteral("text")
        && local->payload.value(QStringLiteral("status")).text() == QStringLiteral("confirmed")) {
        finalTextsAgree = _mirrorPayloadEquals(local->payload.value(QStringLiteral("final_text")),
                                               payload.value(QStringLiteral("final_text")));
    }
    // Suppose revision 3 was sent and the teacher edited the row to 4 meanwhile. The answer for 3
    // does not match, so the edit stays and is sent later. Had the row still been at 3, the
    // service's row would replace it, provided the final texts agree.
    const bool replace = serverOwned || options.forceReplace || !local || !local->isDirty()
        || (options.sentRevision && *options.sentRevision == localRevision && finalTextsAgree);

    // Reached only by rows that write something; an outdated row has returned above and needs no
    // flush later.
    batches.ids.insert(row.id);
    const bool records = spec.table == kRecords;
    // Seals belong to the service, so they are replaced even when the local edits of the record
    // stay. A row without seals clears the old ones.
    if (records) {
        batches.sealDeletes.append({row.id});
        for (const RecordSeal &seal : row.seals)
            batches.sealInserts.append({seal.id, row.id, seal.kind, _sqlArgument(MirrorValue(seal.targetId)), seal.sha256,
                                        seal.canonicalVersion, _sqlArgument(seal.sealedAt)});
    }

    if (replace) {
        UpsertValues values;
        values.deletedAt = row.deletedAt;
        values.hasConflict = conflict;
        values.localUpdatedAt = context.now;
        // Equal revisions mark the row as sent. A row at 7 becomes 7 and 7, so dirtyRows passes
        // over it.
        values.mutationRevision = localRevision;
        values.syncedRevision = localRevision;
        values.pendingConfirmation = false;
        values.serverUpdatedAt = row.updatedAt;
        values.version = row.version;
        batches.upserts.append(_upsertArguments(spec, row.id, payload, values));
        // The local row was read with its markers in this transaction: a
        // marker it does not have does not exist.
        if (spec.table == kSessions && (!local || local->pendingFinalTextEdit))
            batches.keyDeletes.append({QString(u"session_final_text_edit:" + row.id)});
        // Without a local row no marker could have been read along with it, so the delete is
        // issued in any case.
        if (!local || local->deletedAtOnlyMutation)
            batches.keyDeletes.append({QString(u"deleted_at_only_mutation:" + spec.table + u':' + row.id)});
        // The content that was refused is gone, so the refusals of all its revisions go too; left
        // in place, they could hold back a later edit.
        if (options.forceReplace && local) {
            const QString prefix = syncwire::syncRejectedPrefix(spec.table, row.id);
            batches.prefixDeletes.append({prefix, prefixEnd(prefix)});
        }
        return;
    }

    // The local edits stay; only the service's bookkeeping is taken.
    QVariantList values{_sqlArgument(row.version), _sqlArgument(row.updatedAt), _sqlArgument(conflict || local->hasConflict)};
    // These must follow the order of keepLocalSql: the two record numbers before the id. The
    // conflict mark above is joined with the existing one, so this path never clears a mark.
    if (records) {
        values.append(_sqlArgument(payload.value(QStringLiteral("record_no"))));
        values.append(_sqlArgument(payload.value(QStringLiteral("revision_count"))));
    }
    values.append(row.id);
    batches.keepLocal.append(std::move(values));
}

// Runs each non-empty list as one batch and leaves the batches empty, so the merge can go on
// filling them after an early flush.
QCoro::Task<> RepositorySet::_flushMergeBatches(Transaction transaction, const MirrorTableSpec *spec,
                                                _MergeBatches &batches)
{
    // These two tell enough: the other lists are filled after the row's id has been added to ids.
    if (batches.ids.isEmpty() && batches.stateWrites.isEmpty())
        co_return;
    // The order of this array is the order of execution, so the seal deletes must stay before the
    // inserts. The pointers let the loop empty the lists in the batches themselves.
    const std::pair<QString, QList<QVariantList> *> steps[] = {
        {_upsertSql(*spec), &batches.upserts},       {keepLocalSql(spec->table), &batches.keepLocal},
        {kDeleteSealsSql, &batches.sealDeletes},     {kInsertSealSql, &batches.sealInserts},
        {kWriteStateSql, &batches.stateWrites},      {kDeleteStateKeySql, &batches.keyDeletes},
        {kDeleteStatePrefixSql, &batches.prefixDeletes},
    };
    for (const auto &[sql, lists] : steps) {
        if (lists->isEmpty())
            continue;
        // The list is emptied before the wait, so the same arguments cannot be run twice.
        QList<QVariantList> taken = std::exchange(*lists, {});
        auto batch = transaction.runBatch(sql, std::move(taken));
        co_await batch;
    }
    // Rows written here can be read from the database again, so their ids no longer call for a
    // flush.
    syncwork::release(std::exchange(batches.ids, {}));
}

// Does for one record, directly, what the merge does through its batches: the old set goes and the
// new one takes its place.
QCoro::Task<> RepositorySet::_replaceRecordSeals(Transaction transaction, QString recordId, QList<RecordSeal> seals)
{
    auto clear = transaction.runStatement(kDeleteSealsSql, {recordId});
    co_await clear;
    QList<QVariantList> inserts;
    for (const RecordSeal &seal : seals)
        inserts.append({seal.id, recordId, seal.kind, _sqlArgument(MirrorValue(seal.targetId)), seal.sha256,
                        seal.canonicalVersion, _sqlArgument(seal.sealedAt)});
    // With no new seals, the delete above is the whole work and the record is left without any.
    if (inserts.isEmpty())
        co_return;
    auto insert = transaction.runBatch(kInsertSealSql, std::move(inserts));
    co_await insert;
}

// Removes the mark of a final text edit that waits to be sent. Nothing happens if there is none.
QCoro::Task<> RepositorySet::_clearPendingFinalTextEdit(Transaction transaction, QString sessionId)
{
    auto task = transaction.runStatement(QStringLiteral("DELETE FROM sync_state_rows WHERE key = ?"),
                                         {QString(u"session_final_text_edit:" + sessionId)});
    co_await task;
}

// The prefix must not be empty, because prefixEnd raises its last character.
QCoro::Task<> RepositorySet::_deleteKeysWithPrefix(Transaction transaction, QString prefix)
{
    auto task = transaction.runStatement(QStringLiteral("DELETE FROM sync_state_rows WHERE key >= ? AND key < ?"),
                                         {prefix, prefixEnd(prefix)});
    co_await task;
}

// --- conflict copies --------------------------------------------------------------

Json RepositorySet::_conflictCopyRecord(const LocalMirrorRow &local, const QDateTime &now)
{
    Json row = local.toPushJson();
    // The copy goes out as a deleted row of version 0, whatever the local row's own version and
    // state are.
    row["version"] = 0;
    row["deleted_at"] = json::from(syncwire::wireDateTime(now));
    if (local.table == kSessions)
        row.erase("pipeline");
    Json copy = Json::object();
    copy["table"] = json::from(local.table);
    copy["id"] = json::from(local.id);
    copy["row"] = std::move(row);
    // Counts the tries to send the copy; incrementConflictCopyAttempts raises it.
    copy["attempts"] = 0;
    return copy;
}

// Rows of tables owned by the service have no local edits worth keeping, so for them nothing is
// stored.
QCoro::Task<> RepositorySet::_queueConflictCopy(Transaction transaction, LocalMirrorRow local)
{
    if (MirrorTableSpec::require(local.table).isServerOwned())
        co_return;
    auto write = transaction.writeState(syncwire::pendingConflictCopyKey(local.table, local.id),
                                        json::dumpString(_conflictCopyRecord(local, _nowUtc())));
    co_await write;
}

// Queues a copy made of the stored row with the given columns laid over it, so the version need
// not be complete. A row that is not stored has nothing to lay them over, and no copy is made.
QCoro::Task<> RepositorySet::keepConflictCopy(QString table, QString id, MirrorPayload version,
                                              std::optional<Transaction> transaction)
{
    MirrorTableSpec::require(table);
    auto task = _inTransaction(transaction, [&](Transaction tx) -> QCoro::Task<> {
        auto read = get(table, id, tx);
        std::optional<LocalMirrorRow> stored = co_await read;
        if (!stored)
            co_return;
        // Changes the row in memory only; the stored row keeps its values.
        for (const auto &[column, value] : version)
            stored->payload.set(column, value);
        auto queue = _queueConflictCopy(tx, std::move(*stored));
        co_await queue;
    });
    co_await task;
}

QCoro::Task<QList<Json>> RepositorySet::pendingConflictCopies(std::optional<Transaction> transaction)
{
    // Must match the start of the keys that pendingConflictCopyKey builds, or the copies would not
    // be found.
    const QString prefix = QStringLiteral("pending_conflict_copy:");
    const QString sql = QStringLiteral("SELECT value FROM sync_state_rows WHERE key >= ? AND key < ?");
    QList<SqlRow> stored;
    // Reading through the caller's transaction also shows copies it has queued but not yet
    // committed.
    if (transaction) {
        auto task = transaction->selectRows(sql, {prefix, prefixEnd(prefix)});
        stored = co_await task;
    } else {
        auto task = m_db->selectRows(sql, {prefix, prefixEnd(prefix)});
        stored = co_await task;
    }
    QList<Json> copies;
    for (const SqlRow &row : std::as_const(stored)) {
        const auto parsed = json::tryParse(row.value(QStringLiteral("value")).toString().toUtf8());
        // A value that is not a JSON object is passed over, so one damaged entry does not hold up
        // the others. It stays stored.
        if (parsed && parsed->is_object())
            copies.append(*parsed);
    }
    co_return copies;
}

namespace {

// Gives the table and id of a copy, or nothing when either is missing or not text. Its callers
// then leave without writing, since they could not build a key.
std::optional<std::pair<QString, QString>> copyTarget(const Json &copy)
{
    const auto table = copy.find("table");
    const auto id = copy.find("id");
    if (!copy.is_object() || table == copy.end() || !table->is_string() || id == copy.end() || !id->is_string())
        return std::nullopt;
    return std::pair{QString::fromStdString(table->get<std::string>()), QString::fromStdString(id->get<std::string>())};
}

} // namespace

// Stores the copy again with its count raised and returns the new count, or 0 when the copy names
// no row. The copy is passed by value, so the caller's own object keeps the old count.
QCoro::Task<int> RepositorySet::incrementConflictCopyAttempts(Json copy, std::optional<Transaction> transaction)
{
    const auto target = copyTarget(copy);
    if (!target)
        co_return 0;
    int attempts = 0;
    // A missing or unusable count is taken as 0, so the result is 1. A count stored as 2.0 is read
    // as 2 and becomes 3.
    if (const auto found = copy.find("attempts"); found != copy.end() && found->is_number())
        attempts = found->is_number_integer() ? int(found->get<qint64>()) : int(found->get<double>());
    ++attempts;
    copy["attempts"] = attempts;
    const QString key = syncwire::pendingConflictCopyKey(target->first, target->second);
    const QString value = json::dumpString(copy);
    if (transaction) {
        auto write = transaction->writeState(key, value);
        co_await write;
    } else {
        auto write = m_db->writeState(key, value);
        co_await write;
    }
    co_return attempts;
}

// Moves a copy from the pending keys to the unsent ones, with the reason it was given up. After
// that pendingConflictCopies no longer returns it.
QCoro::Task<> RepositorySet::markConflictCopyUnsent(Json copy, QString reason, std::optional<Json> detail,
                                                    std::optional<int> statusCode, std::optional<Transaction> transaction)
{
    const auto target = copyTarget(copy);
    if (!target)
        co_return;
    copy["unsent_reason"] = json::from(reason);
    // The status and the detail are added only when given, so their absence shows that there was
    // none.
    if (statusCode)
        copy["status_code"] = *statusCode;
    if (detail)
        copy["detail"] = *detail;
    copy["unsent_at"] = json::from(syncwire::wireDateTime(_nowUtc()));
    const auto [table, id] = *target;
    // Both steps share a transaction: the copy is never under neither key if something fails
    // between them.
    auto task = _inTransaction(transaction, [&, table, id](Transaction tx) -> QCoro::Task<> {
        auto write = tx.writeState(syncwire::conflictCopyUnsentKey(table, id), json::dumpString(copy));
        co_await write;
        auto clear = clearPendingConflictCopy(table, id, tx);
        co_await clear;
    });
    co_await task;
}

// Also used by markConflictCopyUnsent inside its transaction. A key that does not exist is no
// error.
QCoro::Task<> RepositorySet::clearPendingConflictCopy(QString table, QString id, std::optional<Transaction> transaction)
{
    auto task = _runStatement(transaction, QStringLiteral("DELETE FROM sync_state_rows WHERE key = ?"),
                              {syncwire::pendingConflictCopyKey(table, id)});
    co_await task;
}

QCoro::Task<> RepositorySet::clearConflict(QString table, QString id, std::optional<Transaction> transaction)
{
    const MirrorTableSpec &spec = MirrorTableSpec::require(table);
    // The table name goes into the SQL text from the table's spec, while the id is bound as an
    // argument. The statement does not touch the revisions, so clearing the mark does not make the
    // row unsent.
    auto task = _runStatement(transaction, QString(u"UPDATE " + spec.table + u" SET has_conflict = 0 WHERE id = ?"), {id});
    co_await task;
}

// --- linked deletion --------------------------------------------------------------

bool RepositorySet::_modificationWinsLinkedDeletion(const LocalMirrorRow &deleted, const LocalMirrorRow &modified)
{
    // Two unsent changes are judged by local time, and the edit must be strictly later. On equal
    // or missing times the deletion stands.
    if (deleted.isDirty() && modified.isDirty())
        return deleted.localUpdatedAt && modified.localUpdatedAt && *modified.localUpdatedAt > *deleted.localUpdatedAt;
    // An unsent deletion is newer than anything already exchanged with the service.
    if (deleted.isDirty())
        return false;
    // In the same way, an unsent edit outweighs a deletion that is already synced.
    if (modified.isDirty())
        return true;
    // With nothing unsent, the side the service changed last wins: a row edited at 12:00 survives
    // a deletion of 11:00.
    if (deleted.serverUpdatedAt && modified.serverUpdatedAt && *deleted.serverUpdatedAt != *modified.serverUpdatedAt)
        return *modified.serverUpdatedAt > *deleted.serverUpdatedAt;
    // Equal or unknown service times leave the conflict mark to decide: the edit wins if it alone
    // carries one.
    if (deleted.hasConflict != modified.hasConflict)
        return modified.hasConflict;
    // Nothing tells the two apart, so the deletion stands.
    return false;
}

// A session and its record must be deleted or live together. This finds the pairs where one side
// is deleted and the other is not, then either revives the deleted side or deletes the live one.
QCoro::Task<> RepositorySet::reconcileSessionRecordDeletion(std::optional<Transaction> transaction)
{
    auto task = _inTransaction(transaction, [this](Transaction tx) -> QCoro::Task<> {
        // Each IS NULL test gives 1 or 0, so the comparison is true when exactly one side is
        // deleted. The join leaves out sessions whose record is not stored.
        auto pairs = tx.selectRows(QStringLiteral(
            "SELECT s.id AS session_id, r.id AS record_id FROM sessions s JOIN records r ON r.id = s.record_id "
            "WHERE (s.deleted_at IS NULL) <> (r.deleted_at IS NULL)"));
        const QList<SqlRow> found = co_await pairs;
        for (const SqlRow &pair : found) {
            // The query gives just the ids; the decision needs the full rows with their revisions,
            // times and conflict marks.
            auto readSession = get(kSessions, pair.text(QStringLiteral("session_id")), tx);
            const auto session = co_await readSession;
            auto readRecord = get(kRecords, pair.text(QStringLiteral("record_id")), tx);
            const auto record = co_await readRecord;
            if (!session || !record)
                continue;
            const bool sessionDeleted = session->isDeleted();
            const LocalMirrorRow &deleted = sessionDeleted ? *session : *record;
            const LocalMirrorRow &modified = sessionDeleted ? *record : *session;
            if (_modificationWinsLinkedDeletion(deleted, modified)) {
                auto revive = put(deleted.table, {{QStringLiteral("deleted_at"), MirrorValue()}}, deleted.id, true, tx);
                co_await revive;
            } else {
                // The live side takes over the deletion time of the other, so both end with the
                // same one.
                auto follow = put(modified.table, {{QStringLiteral("deleted_at"), MirrorValue(deleted.deletedAt)}},
                                  modified.id, true, tx);
                co_await follow;
            }
        }
    });
    co_await task;
}

// --- purged rows ------------------------------------------------------------------

qint64 RepositorySet::_tombstoneOrdinal(const QString &id)
{
    // Turns an id into a repeatable number from 0 to 2^31 - 1. For "ab" it goes from 97 to 97 * 31
    // + 98 = 3105. Taking the remainder at each step keeps the product far inside 64 bits.
    // Different ids can still meet in the same number.
    qint64 value = 0;
    for (const QChar unit : id)
        value = (value * 31 + unit.unicode()) % (qint64(1) << 31);
    return value;
}

// Gives the content for a purged row that must stay because other rows refer to it. Texts and
// details are blanked, while some references and numbers are kept from the local row.
MirrorPayload RepositorySet::_minimalPurgedPayload(const QString &table, const std::optional<LocalMirrorRow> &local)
{
    // Without a local row there is nothing to keep and the column becomes null.
    const auto kept = [&local](const char *column) {
        return local ? local->payload.value(QLatin1String(column)) : MirrorValue();
    };
    const QString empty = QStringLiteral("");
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const MirrorValue null;
    // Tells blanked rows apart in tables where their other columns would be alike.
    const qint64 ordinal = local ? _tombstoneOrdinal(local->id) : 0;
    if (table == u"classes")
        return {{"academic_year", 0}, {"grade", null}, {"name", empty}};
    if (table == u"students")
        return {{"class_id", kept("class_id")}, {"name", empty}, {"number", null}};
    if (table == u"records") {
        // Both numbers come from the service and survive the blanking; an unknown revision count
        // becomes 0.
        MirrorValue revisionCount = kept("revision_count");
        return {{"kind", empty}, {"capture_source", empty}, {"occurred_at", epoch}, {"academic_year", 0},
                {"period", null}, {"body", null}, {"summary", null}, {"primary_student_id", null},
                {"review_state", empty}, {"ai_fields", Json::object()}, {"sensitive", false}, {"risk_flag", false},
                {"record_no", kept("record_no")}, {"revision_count", revisionCount.isNull() ? MirrorValue(0) : revisionCount}};
    }
    if (table == u"record_extractions")
        return {{"record_id", kept("record_id")}, {"body_hmac", null}, {"job_id", null}, {"status", empty},
                {"summary", null}, {"domains", QStringList()}, {"risk_flag", false}, {"sensitive", false},
                {"risk_reasons", QStringList()}, {"kind_suggestion", null}, {"error_code", null}, {"model", null},
                {"prompt_version", null}, {"extracted_at", null}, {"created_at", null}, {"purged", true}};
    if (table == u"evidence_items")
        return {{"extraction_id", kept("extraction_id")}, {"record_id", kept("record_id")},
                {"student_id", kept("student_id")}, {"source_body_hmac", null}, {"domain", empty}, {"valence", empty},
                {"competency", null}, {"content", empty}, {"quote", null}, {"teacher_override", null},
                {"source_grade", null}, {"evidentiality", null}, {"speaker", null}, {"reported_speech", null},
                {"setting", null}, {"impact", QStringList()}, {"teacher_response", null}, {"antecedent", null},
                {"consequence", null}, {"behavior_category", null}, {"severity", null}, {"abuse_suspected", false},
                {"review_state", empty}, {"stale", false}, {"occurred_at", epoch}, {"created_at", null}, {"purged", true}};
    if (table == u"record_students")
        return {{"record_id", kept("record_id")}, {"student_id", kept("student_id")}, {"role", empty}, {"link_source", empty}};
    // The references are dropped here, so a blanked promise no longer stops its record or student
    // from being deleted under purgeGuards.
    if (table == u"promises")
        return {{"record_id", null}, {"student_id", null}, {"content", empty}, {"review_state", empty},
                {"status", empty}, {"due_on", null}};
    if (table == u"schedules")
        return {{"student_id", null}, {"type", empty}, {"title", null}, {"starts_at", epoch}, {"ends_at", null},
                {"pre_memo", null}, {"notify_minutes_before", QList<qint64>()}, {"one_tap_record", false},
                {"import_batch_id", null}};
    // The student is dropped but the record id stays, so this row still holds back the deletion of
    // its record.
    if (table == u"sessions")
        return {{"student_id", null}, {"record_id", kept("record_id")}, {"schedule_id", null}, {"topics", QStringList()},
                {"suggested_topics", null}, {"source", empty}, {"status", empty}, {"occurred_at", epoch},
                {"academic_year", 0}, {"pre_memo", null}, {"input_text", null}, {"transcript_text", null},
                {"transcript_asr_text", null}, {"format_key", null}, {"draft_text", null}, {"final_text", null},
                {"confirmed_at", null}};
    // The student is kept, so the date must differ between blanked rows of one student. An ordinal
    // of 3105 gives 1970-01-01 00:51:45.
    if (table == u"attendance")
        return {{"student_id", kept("student_id")}, {"date", QDateTime::fromSecsSinceEpoch(ordinal, Qt::UTC)},
                {"status", empty}, {"note", null}};
    // The ordinal stands in for the period, because all the other numbers of a blanked slot are 0.
    if (table == u"timetable_slots")
        return {{"academic_year", 0}, {"semester", 0}, {"day_of_week", 0}, {"period", ordinal}, {"subject", empty}};
    if (table == u"memos")
        return {{"date", epoch}, {"content", empty}};
    if (table == u"todos")
        return {{"content", empty}, {"due_date", null}, {"repeat_rule", null}, {"done_at", null}};
    // A table without a branch fails loudly instead of storing a row with no content. A new
    // mirrored table needs its placeholder added above.
    throw ArgumentException(QStringLiteral("table"), QStringLiteral("No purged placeholder for table %1").arg(table));
}

// Deletes the row if nothing refers to it and tells whether it did. The check and the delete are
// one statement, so no reference can appear between them. False also comes back when the row did
// not exist.
QCoro::Task<bool> RepositorySet::_deletePurgedMirrorIfSafe(Transaction transaction, QString table, QString id)
{
    const MirrorTableSpec &spec = MirrorTableSpec::require(table);
    QString sql = QString(u"DELETE FROM " + spec.table + u" WHERE id = ?");
    QVariantList values{id};
    // For a class the result is "DELETE FROM classes WHERE id = ? AND NOT EXISTS (SELECT 1 FROM
    // students WHERE class_id = ?)" with the id bound twice. Referring rows that are merely marked
    // deleted count as well.
    for (const auto &[referring, column] : purgeGuards().value(spec.table)) {
        sql += u" AND NOT EXISTS (SELECT 1 FROM " + referring + u" WHERE " + column + u" = ?)";
        values.append(id);
    }
    auto task = transaction.updateRows(sql, values);
    const qint64 deleted = co_await task;
    co_return deleted > 0;
}

// Handles a row the service has removed for good. It saves unsent edits if the replacement is
// forced, notes the purge, then deletes the local row, blanks it, or leaves it when it holds edits
// the service has not seen.
QCoro::Task<> RepositorySet::_applyPurgedServerRow(Transaction transaction, ServerRow row,
                                                   std::optional<LocalMirrorRow> local, MergeOptions options)
{
    const MirrorTableSpec &spec = MirrorTableSpec::require(row.table);
    // The deletion time is preferred, then the update time, and the present moment when the
    // service gave neither.
    const QDateTime purgedAt = row.deletedAt ? *row.deletedAt : (row.updatedAt ? *row.updatedAt : _nowUtc());
    // Must come before the row is deleted or blanked below, since the copy is made from its
    // content.
    if (options.forceReplace && local && local->isDirty()) {
        auto queue = _queueConflictCopy(transaction, *local);
        co_await queue;
    }
    // Noted even without a local row, because cleanupPurgedM2Mirrors works from these entries. A
    // repeated purge updates the entry.
    auto tombstone = transaction.runStatement(
        QStringLiteral("INSERT INTO purged_tombstones (entity_table, entity_id, version, deleted_at, server_updated_at) "
                       "VALUES (?, ?, ?, ?, ?) ON CONFLICT(entity_table, entity_id) DO UPDATE SET "
                       "version = excluded.version, deleted_at = excluded.deleted_at, "
                       "server_updated_at = excluded.server_updated_at"),
        {spec.table, row.id, _sqlArgument(row.version), _sqlArgument(purgedAt), _sqlArgument(row.updatedAt)});
    co_await tombstone;
    if (!local)
        co_return;
    const qint64 localRevision = local->mutationRevision;
    // The same test as in _planMerge, without the final text check: the local row may go if it has
    // no unsent edits, or if the edits are exactly those that were sent.
    if (spec.isServerOwned() || options.forceReplace || !local->isDirty()
        || (options.sentRevision && *options.sentRevision == localRevision)) {
        auto remove = _deletePurgedMirrorIfSafe(transaction, spec.table, row.id);
        const bool deleted = co_await remove;
        // Something still refers to the row, so it stays as a blank, deleted one. Equal revisions
        // keep the blank content from being sent to the service.
        if (!deleted) {
            UpsertValues values;
            values.deletedAt = purgedAt;
            values.hasConflict = options.conflict;
            values.localUpdatedAt = _nowUtc();
            values.mutationRevision = localRevision;
            values.syncedRevision = localRevision;
            values.pendingConfirmation = false;
            values.serverUpdatedAt = row.updatedAt;
            values.version = row.version;
            auto upsert = _upsert(transaction, spec.table, row.id, _minimalPurgedPayload(spec.table, local), values);
            co_await upsert;
        }
        // The edit this marker speaks of went with the content.
        if (spec.table == kSessions) {
            auto clearEdit = _clearPendingFinalTextEdit(transaction, row.id);
            co_await clearEdit;
        }
        if (options.forceReplace) {
            auto clearRejections = _deleteKeysWithPrefix(transaction, syncwire::syncRejectedPrefix(spec.table, row.id));
            co_await clearRejections;
        }
        co_return;
    }
    // The local row has edits made after the last push. They stay and remain unsent; the row takes
    // the service's version and time, and keeps a conflict mark it already has.
    auto update = transaction.runStatement(
        QString(u"UPDATE " + spec.table + u" SET version = ?, server_updated_at = ?, has_conflict = ? WHERE id = ?"),
        {_sqlArgument(row.version), _sqlArgument(row.updatedAt), _sqlArgument(options.conflict || local->hasConflict),
         row.id});
    co_await update;
}

// Removes what is left locally of purged records, attachments, evidence and extractions, then the
// files of the purged records. The rows go first and the files after the commit, so a rollback
// never leaves rows whose files are missing.
QCoro::Task<> RepositorySet::cleanupPurgedM2Mirrors(std::optional<Transaction> transaction)
{
    QStringList paths;
    auto task = _inTransaction(transaction, [&paths](Transaction tx) -> QCoro::Task<> {
        const QString purgedRecords =
            QStringLiteral("SELECT entity_id FROM purged_tombstones WHERE entity_table = 'records'");
        // The paths are known only from rows that the steps below delete, so they are read first.
        auto readPaths = tx.selectRows(QString(u"SELECT DISTINCT local_path FROM asset_outbox_rows WHERE record_id IN ("
                                               + purgedRecords + u')'));
        const QList<SqlRow> found = co_await readPaths;
        for (const SqlRow &row : found)
            paths.append(row.text(QStringLiteral("local_path")));
        // The order matters, because rows that refer to others go before them. Purged evidence
        // deleted here no longer holds back its extraction, and that extraction no longer holds
        // back its record. A row still referred to by something else stays, and a later call can
        // try it again.
        const QString steps[] = {
            QStringLiteral("DELETE FROM attachments WHERE id IN "
                           "(SELECT entity_id FROM purged_tombstones WHERE entity_table = 'attachments')"),
            QString(u"DELETE FROM asset_outbox_rows WHERE record_id IN (" + purgedRecords + u')'),
            QStringLiteral("DELETE FROM cache_rows WHERE key IN (SELECT 'm4.pending.' || entity_id FROM purged_tombstones "
                           "WHERE entity_table = 'records')"),
            QStringLiteral("DELETE FROM evidence_items WHERE id IN "
                           "(SELECT entity_id FROM purged_tombstones WHERE entity_table = 'evidence_items')"),
            QStringLiteral("DELETE FROM record_extractions WHERE id IN "
                           "(SELECT entity_id FROM purged_tombstones WHERE entity_table = 'record_extractions') "
                           "AND NOT EXISTS (SELECT 1 FROM evidence_items e WHERE e.extraction_id = record_extractions.id)"),
            // A record the teacher changed after its push keeps its edit: the
            // next pass sends it and the service's answer turns it into a
            // conflict copy instead of losing it here.
            QString(u"DELETE FROM records WHERE id IN (" + purgedRecords + u")"
                    u" AND records.mutation_revision <= records.synced_revision"
                    u" AND NOT EXISTS (SELECT 1 FROM record_students x WHERE x.record_id = records.id)"
                    u" AND NOT EXISTS (SELECT 1 FROM promises x WHERE x.record_id = records.id)"
                    u" AND NOT EXISTS (SELECT 1 FROM sessions x WHERE x.record_id = records.id)"
                    u" AND NOT EXISTS (SELECT 1 FROM evidence_items x WHERE x.record_id = records.id)"
                    u" AND NOT EXISTS (SELECT 1 FROM record_extractions x WHERE x.record_id = records.id)"
                    u" AND NOT EXISTS (SELECT 1 FROM attachments x WHERE x.record_id = records.id)"
                    u" AND NOT EXISTS (SELECT 1 FROM asset_outbox_rows x WHERE x.record_id = records.id)"),
        };
        // Nested so that the steps succeed or fail as a group within the surrounding transaction.
        auto nested = tx.transaction([&steps](Transaction inner) -> QCoro::Task<> {
            for (const QString &sql : steps) {
                auto step = inner.runStatement(sql);
                co_await step;
            }
        });
        co_await nested;
    });
    co_await task;
    if (paths.isEmpty())
        co_return;
    // The files go only once the rows are gone for good: after the outermost
    // commit, never after a rollback.
    const QStringList folders = accountManagedFolders(m_db->supportDirectory(), m_userId);
    // The caller's transaction may still be rolled back, so the files wait for its commit. The
    // callback copies both lists because this coroutine will have finished by then, and it starts
    // the deletion detached since nobody awaits it there.
    if (transaction) {
        transaction->afterCommit([paths, folders] {
            launchDetached(deleteFiles(paths, folders), QStringLiteral("deleting purged attachment files"));
        });
    } else {
        // Without a caller's transaction, the one opened above has already ended, so the files can
        // be deleted and awaited here.
        auto remove = deleteManagedAssetPaths(paths, folders);
        co_await remove;
    }
}

} // namespace norvash
