#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "account/repositories/MirrorTableColumns.h"
#include "account/sync/SyncWireFormat.h"
#include "api/PipelineStatus.h"
#include "data/AppDatabase.h"
#include "data/Transaction.h"
#include "domain/Entities.h"

#include <QString>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace norvash {

class Clock;
class ClassesRepository;
class StudentsRepository;
class SchedulesRepository;
class SessionsRepository;
class RecordsRepository;
class RecordStudentsRepository;
class PromisesRepository;
class AttachmentsRepository;
class AttendanceRepository;
class TimetableRepository;
class MemosRepository;
class TodosRepository;

// How one server row is merged (see RepositorySet::applyServerRow).
struct MirrorMergeOptions {
    // The response named the row among its conflicts.
    bool conflict = false;
    // Replace a dirty local row (queuing it as a conflict copy).
    bool forceReplace = false;
    // The mutation revision at which this pass pushed the row.
    std::optional<qint64> sentRevision;
};

// The one writer of an account's fourteen mirrored tables: generic reads and
// writes by table name, and the typed repositories over them.
//
// Every write merges a partial payload into the stored row inside one
// transaction; a write that changes nothing writes nothing. An effective write
// raises the row's mutation revision by one and, after the outermost
// transaction has committed, calls `onMutation` once. Every operation takes an
// optional transaction handle and then joins that transaction instead of
// opening its own. Use from the UI thread only.
class RepositorySet final {
public:
    using UuidGenerator = std::function<QString()>;

    // Bookkeeping values of one whole-row write (see _upsert).
    struct UpsertValues {
        std::optional<QDateTime> deletedAt;
        bool hasConflict = false;
        std::optional<QDateTime> localUpdatedAt;
        qint64 mutationRevision = 0;
        bool pendingConfirmation = false;
        std::optional<QDateTime> serverUpdatedAt;
        qint64 syncedRevision = 0;
        std::optional<qint64> version;
    };

    // `newUuid` empty: random UUID v4 texts. `cleanDraftText` empty: session
    // texts are read unchanged.
    RepositorySet(std::shared_ptr<AppDatabase> database, QString userId, Clock &clock, UuidGenerator newUuid = {},
                  DraftTextCleaner cleanDraftText = {});
    ~RepositorySet();
    RepositorySet(const RepositorySet &) = delete;
    RepositorySet &operator=(const RepositorySet &) = delete;

    // Called after every effective local write has committed; unset at first.
    std::function<void()> onMutation;

    AppDatabase &database() const { return *m_db; }
    const std::shared_ptr<AppDatabase> &databasePointer() const { return m_db; }
    const QString &userId() const { return m_userId; }
    Clock &clock() const { return m_clock; }
    QString newUuid() const;
    const DraftTextCleaner &draftTextCleaner() const { return m_cleanDraftText; }
    void setDraftTextCleaner(DraftTextCleaner cleaner) { m_cleanDraftText = std::move(cleaner); }
    // The cleaner applied to a text; the text itself without one.
    QString cleanDraftText(const QString &text) const;

    // --- reads --------------------------------------------------------------
    // Live rows (deleted_at IS NULL), or every row with `includeDeleted`.
    QCoro::Task<QList<LocalMirrorRow>> all(QString table, bool includeDeleted = false,
                                           std::optional<Transaction> transaction = std::nullopt);
    // As `all`, each row carrying only `columns` of its payload (in the
    // table's order): for a reader of many rows that shows a few of their
    // columns. Each must be one of the table's columns (ArgumentException
    // otherwise).
    QCoro::Task<QList<LocalMirrorRow>> allWithColumns(QString table, QStringList columns, bool includeDeleted = false,
                                                      std::optional<Transaction> transaction = std::nullopt);
    // The row with that id, deleted or not.
    QCoro::Task<std::optional<LocalMirrorRow>> get(QString table, QString id,
                                                   std::optional<Transaction> transaction = std::nullopt);
    // Rows for which `condition` holds. The condition is a fixed text written
    // in the program; every value goes in `arguments` ("?" in order).
    QCoro::Task<QList<LocalMirrorRow>> readWhere(QString table, QVariantList arguments, QString condition,
                                                 std::optional<Transaction> transaction = std::nullopt);
    // As readWhere, in the order the rows were first written, whatever index
    // the condition is read through.
    QCoro::Task<QList<LocalMirrorRow>> readWhereInWriteOrder(QString table, QVariantList arguments, QString condition,
                                                             std::optional<Transaction> transaction = std::nullopt);
    // Of the rows for which `condition` holds, the first by `column`
    // (ascending; rows equal there in write order); none when no row holds.
    // `column` must be one of the table's columns (ArgumentException
    // otherwise).
    QCoro::Task<std::optional<LocalMirrorRow>> firstWhere(QString table, QString column, QVariantList arguments,
                                                          QString condition,
                                                          std::optional<Transaction> transaction = std::nullopt);

    // --- writes -------------------------------------------------------------
    // Writes the given columns over the stored row (a new row when there is
    // none) and returns the id. "deleted_at" in the payload sets or, with null,
    // clears the soft deletion.
    QCoro::Task<QString> put(QString table, MirrorPayload payload, QString id, bool notifyMutation = true,
                             std::optional<Transaction> transaction = std::nullopt);
    // One row of putMany: its id and the columns to write over it.
    struct PutRow {
        QString id;
        MirrorPayload payload;
    };
    // Puts every row in turn, leaving the table and its markers exactly as a
    // put of each row in list order would, a row listed twice included. The
    // stored rows are read in slices, and each slice's writes run as a few
    // batched statements, so a long list costs a handful of hand-offs to the
    // database thread per slice instead of three per row. Signals once when
    // any row changed (after the commit of `transaction` when given).
    QCoro::Task<> putMany(QString table, QList<PutRow> rows, bool notifyMutation = true,
                          std::optional<Transaction> transaction = std::nullopt);
    // Marks the row deleted now; a session's record and a record's sessions
    // follow. Signals even when nothing changed.
    QCoro::Task<> softDelete(QString table, QString id, bool notifyMutation = true,
                             std::optional<Transaction> transaction = std::nullopt);
    // Clears the deletion of the row and of its linked session or record rows;
    // until their next change they push only their deletion state.
    QCoro::Task<> restore(QString table, QString id, std::optional<Transaction> transaction = std::nullopt);
    // Calls onMutation when set.
    void notifyMutation();

    // --- compound session operations (RepositorySetSessions.cpp) -------------
    // Writes the session's record, its primary link (with a student) and the
    // session in one transaction and returns the record id. A session id that
    // already exists writes nothing and returns its record id.
    QCoro::Task<QString> createAudioSession(SessionEntity session, RecordCaptureSource captureSource, bool raiseSignal,
                                            RecordKind kind, std::optional<QString> recordId = std::nullopt,
                                            std::optional<Transaction> transaction = std::nullopt);
    // createAudioSession with the kind "counsel_unknown".
    QCoro::Task<QString> createCounselSession(SessionEntity session, RecordCaptureSource captureSource,
                                              bool notifyMutation = true, std::optional<QString> recordId = std::nullopt,
                                              std::optional<Transaction> transaction = std::nullopt);
    // Confirms the session (keeping an earlier confirmation time) and marks its
    // record reviewed; each effective put signals.
    QCoro::Task<> confirmSession(QString sessionId, QDateTime confirmedAt, QString finalText,
                                 std::optional<QString> formatKey = std::nullopt,
                                 std::optional<Transaction> transaction = std::nullopt);
    // The recording pipeline's status statements: they leave the revision and
    // the markers alone and raise no signal.
    QCoro::Task<> markPipelineTranscribing(QString sessionId, std::optional<Transaction> transaction = std::nullopt);
    QCoro::Task<> markPipelineFailed(QString sessionId, std::optional<Transaction> transaction = std::nullopt);
    QCoro::Task<> hydratePipelineDraft(QString draftText, QString formatKey, QString sessionId, QString status,
                                       std::optional<QStringList> suggestedTopics,
                                       std::optional<Transaction> transaction = std::nullopt);
    // Soft-deletes the student with the records, links, sessions, promises,
    // schedules and attendance that belong only to them; signals once.
    QCoro::Task<> deleteStudentWithData(QString studentId, std::optional<Transaction> transaction = std::nullopt);

    // --- merging the service's rows (RepositorySetSync.cpp) -----------------
    using MergeOptions = MirrorMergeOptions;
    // The rows a pass may send: dirty, not rejected at their revision, and
    // for sessions not waiting for a student (unless transcribe-only).
    QCoro::Task<QList<LocalMirrorRow>> dirtyRows(QString table, std::optional<Transaction> transaction = std::nullopt);
    // Merges one server row object of `table`.
    QCoro::Task<> applyServerRow(QString table, Json serverRow, MergeOptions options = {},
                                 std::optional<Transaction> transaction = std::nullopt);
    // Merges the decoded rows of one table: the local rows are read in slices
    // and each row is decided exactly as applyServerRow decides it. Rows are
    // decided on a worker thread, so `optionsFor` may be called there: it must
    // only read what stays unchanged until the merge completes.
    QCoro::Task<> applyServerRows(QString table, QList<syncwire::ServerRow> rows,
                                  std::function<MergeOptions(const QString &id)> optionsFor,
                                  std::optional<Transaction> transaction = std::nullopt);
    // Brings a session and its record back into step where only one of them is
    // deleted; each correction is an ordinary put.
    QCoro::Task<> reconcileSessionRecordDeletion(std::optional<Transaction> transaction = std::nullopt);
    // Readable pending conflict copy records, in the database's order.
    QCoro::Task<QList<Json>> pendingConflictCopies(std::optional<Transaction> transaction = std::nullopt);
    QCoro::Task<int> incrementConflictCopyAttempts(Json copy, std::optional<Transaction> transaction = std::nullopt);
    QCoro::Task<> markConflictCopyUnsent(Json copy, QString reason, std::optional<Json> detail = std::nullopt,
                                         std::optional<int> statusCode = std::nullopt,
                                         std::optional<Transaction> transaction = std::nullopt);
    QCoro::Task<> clearPendingConflictCopy(QString table, QString id,
                                           std::optional<Transaction> transaction = std::nullopt);
    // Keeps a version of a row that must not overwrite the row as it stands
    // (an edit begun from text the row no longer holds): the stored row with
    // `version` written over it is queued as a conflict copy, which the next
    // pass sends as the losing side of a merge is sent. The row itself is not
    // changed; without a stored row nothing is queued. No signal.
    QCoro::Task<> keepConflictCopy(QString table, QString id, MirrorPayload version,
                                   std::optional<Transaction> transaction = std::nullopt);
    // Clears the conflict mark; no revision change, no signal.
    QCoro::Task<> clearConflict(QString table, QString id, std::optional<Transaction> transaction = std::nullopt);
    // Removes what hangs on purged records: attachments, upload outbox rows
    // (their files once the outermost transaction has committed), pending
    // imports, evidence, extractions and the records themselves.
    QCoro::Task<> cleanupPurgedM2Mirrors(std::optional<Transaction> transaction = std::nullopt);

    QCoro::Task<> _queueConflictCopy(Transaction transaction, LocalMirrorRow local);
    QCoro::Task<> _replaceRecordSeals(Transaction transaction, QString recordId, QList<syncwire::RecordSeal> seals);
    QCoro::Task<> _clearPendingFinalTextEdit(Transaction transaction, QString sessionId);
    static bool _modificationWinsLinkedDeletion(const LocalMirrorRow &deleted, const LocalMirrorRow &modified);
    QCoro::Task<> _applyPurgedServerRow(Transaction transaction, syncwire::ServerRow row,
                                        std::optional<LocalMirrorRow> local, MergeOptions options);
    QCoro::Task<bool> _deletePurgedMirrorIfSafe(Transaction transaction, QString table, QString id);
    static MirrorPayload _minimalPurgedPayload(const QString &table, const std::optional<LocalMirrorRow> &local);
    static qint64 _tombstoneOrdinal(const QString &id);

    // --- typed repositories (made on first use) ------------------------------
    ClassesRepository &classes();
    StudentsRepository &students();
    SchedulesRepository &schedules();
    SessionsRepository &sessions();
    RecordsRepository &records();
    RecordStudentsRepository &recordStudents();
    PromisesRepository &promises();
    AttachmentsRepository &attachments();
    AttendanceRepository &attendance();
    TimetableRepository &timetable();
    MemosRepository &memos();
    TodosRepository &todos();

    // --- steps shared with the compound operations and the sync merge --------
    // The one SELECT of the mirror.
    QCoro::Task<QList<LocalMirrorRow>> _read(QString table, std::optional<QString> condition,
                                             QVariantList variables = {},
                                             std::optional<Transaction> transaction = std::nullopt,
                                             QString orderAndLimit = {});
    // Writes one whole row with a single INSERT ... ON CONFLICT(id) statement.
    QCoro::Task<> _upsert(Transaction transaction, QString table, QString id, MirrorPayload merged,
                          UpsertValues values);
    static QString _upsertSql(const MirrorTableSpec &spec);
    static QVariantList _upsertArguments(const MirrorTableSpec &spec, const QString &id, const MirrorPayload &merged,
                                         const UpsertValues &values);
    static QString _selectSql(const MirrorTableSpec &spec);
    // One result row of _selectSql as a LocalMirrorRow, each column read
    // from its place. Pure: it may run on the database thread.
    static LocalMirrorRow _rowFromSql(const MirrorTableSpec &spec, const SqlCursor &row, const DraftTextCleaner &cleaner);

    QCoro::Task<> _clearDeletedAtOnlyMutation(Transaction transaction, QString table, QString id);
    QCoro::Task<> _markPendingFinalTextEdit(Transaction transaction, QString sessionId);
    QCoro::Task<> _markDeletedAtOnlyMutation(Transaction transaction, QString table, QString id);
    QCoro::Task<> _mirrorSessionRecordDeletedAt(QString table, QString id, std::optional<QDateTime> deletedAt,
                                                bool notifyMutation = true,
                                                std::optional<Transaction> transaction = std::nullopt);

    // Runs `unit(Transaction)` inside `transaction` when given, else in a new
    // transaction of the account database.
    template<typename Unit>
    auto _inTransaction(const std::optional<Transaction> &transaction, Unit unit)
        -> std::invoke_result_t<Unit, Transaction>
    {
        if (transaction)
            return transaction->transaction(std::move(unit));
        return m_db->transaction(std::move(unit));
    }
    // Calls notifyMutation once `transaction` has committed as a whole.
    void _notifyAfterCommit(const Transaction &transaction);
    // notifyMutation now, or after the commit of the caller's transaction.
    void _notifyWritten(const std::optional<Transaction> &transaction);
    QDateTime _nowUtc() const;
    QCoro::Task<> _runStatement(const std::optional<Transaction> &transaction, QString sql, QVariantList values);

private:
    // The select under every read; rows are converted on the database thread.
    QCoro::Task<QList<LocalMirrorRow>> _selectMirrorRows(std::optional<Transaction> transaction,
                                                         const MirrorTableSpec *spec, QString sql,
                                                         QVariantList arguments);
    struct _MergeBatches;
    struct _MergeSlice;
    // Everything deciding a server row needs besides the rows themselves;
    // nothing in it touches the set, so rows are decided on a worker thread.
    struct _MergeContext {
        const MirrorTableSpec *spec = nullptr;
        // One time for every row the merge writes.
        QDateTime now;
        DraftTextCleaner cleanDraftText;
    };
    // Decides one server row exactly as applyServerRow does and adds its
    // writes to `batches` (purged rows excepted).
    static void _planMerge(const _MergeContext &context, const syncwire::ServerRow &row,
                           const std::optional<LocalMirrorRow> &local, const MergeOptions &options,
                           _MergeBatches &batches);
    // Decides the rows of the current slice from its next row on, up to the
    // first that needs the database first (a purged row or a repeated id).
    static void _planSliceRows(const _MergeContext &context, const QList<syncwire::ServerRow> &rows,
                               const std::function<MergeOptions(const QString &id)> &optionsFor, _MergeSlice &slice);
    QCoro::Task<> _flushMergeBatches(Transaction transaction, const MirrorTableSpec *spec, _MergeBatches &batches);
    // The pending conflict copy record of a local row (attempts 0), deleted
    // at `now`.
    static Json _conflictCopyRecord(const LocalMirrorRow &local, const QDateTime &now);
    QCoro::Task<> _deleteKeysWithPrefix(Transaction transaction, QString prefix);
    QCoro::Task<bool> _putIn(Transaction transaction, const MirrorTableSpec *spec, MirrorPayload payload, QString id,
                             std::optional<std::optional<QDateTime>> givenDeletedAt);
    // What one put writes over `existing` (the stored row, none for a new
    // one): the upsert's values and whether the session's final text edit is
    // to be marked. None when the stored row already holds all of it.
    struct _PlannedPut {
        QVariantList upsert;
        bool markFinalTextEdit = false;
    };
    std::optional<_PlannedPut> _planPut(const MirrorTableSpec &spec, const MirrorPayload &payload, const QString &id,
                                        const std::optional<std::optional<QDateTime>> &givenDeletedAt,
                                        const std::optional<LocalMirrorRow> &existing) const;
    QCoro::Task<bool> _putManyIn(Transaction transaction, const MirrorTableSpec *spec, QList<PutRow> rows,
                                 QList<std::optional<std::optional<QDateTime>>> givenDeletedAt);

    std::shared_ptr<AppDatabase> m_db;
    QString m_userId;
    Clock &m_clock;
    UuidGenerator m_newUuid;
    DraftTextCleaner m_cleanDraftText;
    // Guards callbacks that may outlive the set.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    struct Repositories;
    std::unique_ptr<Repositories> m_repositories;
};

} // namespace norvash
