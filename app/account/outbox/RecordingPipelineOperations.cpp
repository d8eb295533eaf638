// The teacher's operations on a recording that is attached to a session:
// retry, typed text in place of a failed recording, reformat, draft options,
// local drafts and deletion.
#include "account/outbox/RecordingPipelineCoordinator.h"

#include "account/outbox/RecordingFailure.h"
#include "account/repositories/RepositorySet.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "core/Text.h"
#include "data/AppDatabase.h"
#include "stt/SttStream.h"
#include "stt/SttTranscript.h"
#include "account/repositories/MirrorTableNames.h"

namespace norvash {

namespace {

using State = RecordingOutboxState;
using Columns = RecordingOutboxRowsCompanion;

using mirror_names::kSessions;
using mirror_names::kRecords;
// Shared by manualEntrySeed() and _resolveWithManualEntry(), so opening the typed entry and saving
// it are refused with the same text.
const QString kDirectEntryUnavailable = QStringLiteral("Direct text entry is unavailable.");

// A missing row gives none just as a missing text does, so callers can pass on the result of a
// lookup without testing it first.
std::optional<QString> operationTextOf(const std::optional<LocalMirrorRow> &row, const QString &key)
{
    if (!row)
        return std::nullopt;
    return row->payload.value(key).text();
}

// Missing row, missing text and blank text all become the empty string, which lets the deletion
// code test for content with isEmpty() alone.
QString trimmedText(const std::optional<LocalMirrorRow> &row, const QString &key)
{
    const std::optional<QString> value = operationTextOf(row, key);
    return value ? text::trim(*value) : QString();
}

// Both parts must hold. A row that has left the failed state no longer counts, even if "stt_empty"
// is still stored on it.
bool isSttEmptyFailure(const RecordingOutboxRow &row)
{
    return row.state == QLatin1String("failed") && row.lastError == QStringLiteral("stt_empty");
}

} // namespace

// --- retry ----------------------------------------------------------------------

QCoro::Task<> RecordingPipelineCoordinator::retry(QString outboxId)
{
    // The lease is a local of this coroutine, so it is held until _retry() has ended, normally or
    // by exception, and quiesce() waits for that long. _retry() itself takes none.
    RecordingWriteLease lease = _acquireWriteLease();
    auto run = _retry(std::move(outboxId));
    co_await run;
}

// Picks one way to resume from the stored failure code. The tests run in order and the first match
// wins: the service's own transcription retry, the cloned session, a new recording for the same
// session, then a restart from the furthest state the row can still use.
QCoro::Task<> RecordingPipelineCoordinator::_retry(QString outboxId)
{
    auto read = m_outbox->get(outboxId);
    const std::optional<RecordingOutboxRow> row = co_await read;
    // The decision rests on the failure code, not on the state. A row that is not failed but
    // carries a retryable code goes on; unless one of the special routes takes it, it is
    // reconciled without being patched.
    if (!row || !recordingFailureCanRetry(row->lastError))
        co_return;
    // Both are notes in memory left by the earlier attempt. They go before any route is chosen, so
    // that each route starts without them.
    m_engineChangeRetriedIds.remove(outboxId);
    m_draftPreviews.remove(outboxId);
    const std::optional<QString> code = row->lastError;

    if (row->recordingId && recordingFailureIsServerStt(code)) {
        // The service is asked before the row changes. If the call throws, the row keeps its state
        // and failure code and can be retried again.
        auto ask = m_deps.client->retryRecordingTranscription(*row->recordingId);
        co_await ask;
        Columns columns;
        // An empty optional that is assigned clears the column; a column that is not assigned
        // keeps its stored value. The patches below rely on this difference.
        columns.lastError = std::optional<QString>();
        auto patch = m_outbox->patch(outboxId, State::processing, std::move(columns));
        co_await patch;
        if (row->sessionId) {
            auto mark = m_deps.repositories->markPipelineTranscribing(*row->sessionId);
            co_await mark;
        }
        notifyListeners();
        // Not awaited, so this route returns once the service has taken the request. The last
        // route of this method waits for its reconcile instead.
        _reconcileUnawaited(outboxId);
        co_return;
    }
    // The clone reconciles the row itself, so this route must return rather than fall through to
    // the reconcile at the end.
    if (code == QStringLiteral("worker_failed_refunded")) {
        auto clone = _retryInClonedSession(outboxId);
        co_await clone;
        co_return;
    }
    // The upload address and its expiry belong to the recording that was not found, so they are
    // forgotten together with its id. The session is kept and the row resumes at creating. Without
    // a session, a failed row takes the next branch.
    if (code == QStringLiteral("recording_not_found") && row->sessionId) {
        Columns columns;
        columns.recordingId = std::optional<QString>();
        columns.uploadUrl = std::optional<QString>();
        columns.presignExpiresAt = std::optional<QDateTime>();
        columns.lastError = std::optional<QString>();
        auto patch = m_outbox->patch(outboxId, State::creating, std::move(columns));
        co_await patch;
    } else if (row->state == QLatin1String("failed")) {
        const bool sttFailed = code == QStringLiteral("stt_failed");
        // For example, "stt_failed" with a recording id resumes at uploaded. The same code with
        // only a session resumes at waitingSessionSync, as does any other code with a session. A
        // row with no session starts again at captured.
        const State next = sttFailed && row->recordingId ? State::uploaded
                           : row->sessionId               ? State::waitingSessionSync
                                                          : State::captured;
        Columns columns;
        columns.lastError = std::optional<QString>();
        // Only a failed transcription drops the stored transcript; after other failures it is kept
        // for the new attempt.
        if (sttFailed)
            columns.transcript = std::optional<Json>();
        auto patch = m_outbox->patch(outboxId, next, std::move(columns));
        co_await patch;
    }
    auto reconcileRow = reconcile(outboxId);
    co_await reconcileRow;
}

QCoro::Task<> RecordingPipelineCoordinator::retryInClonedSession(QString outboxId)
{
    RecordingWriteLease lease = _acquireWriteLease();
    auto run = _retryInClonedSession(std::move(outboxId));
    co_await run;
}

// Builds a new session from the old mirror row, moves the outbox row to it and deletes the old
// record or session in one transaction, then reconciles. Does nothing when the outbox row, its
// session id or the session's mirror row is missing.
QCoro::Task<> RecordingPipelineCoordinator::_retryInClonedSession(QString outboxId)
{
    auto read = m_outbox->get(outboxId);
    const std::optional<RecordingOutboxRow> row = co_await read;
    if (!row || !row->sessionId)
        co_return;
    auto readSession = m_deps.repositories->get(kSessions, *row->sessionId);
    const std::optional<LocalMirrorRow> oldSession = co_await readSession;
    if (!oldSession)
        co_return;
    const std::optional<QString> oldRecordId = operationTextOf(oldSession, QStringLiteral("record_id"));
    std::optional<LocalMirrorRow> oldRecord;
    if (oldRecordId && !oldRecordId->isEmpty()) {
        auto readRecord = m_deps.repositories->get(kRecords, *oldRecordId);
        oldRecord = co_await readRecord;
        // A deleted record is treated as no record: its body is not copied, the kind and capture
        // source fall back to their defaults, and the old session is deleted instead of the
        // record.
        if (oldRecord && oldRecord->isDeleted())
            oldRecord.reset();
    }
    const QString body = operationTextOf(oldRecord, QStringLiteral("body")).value_or(QString());
    const RecordKind kind = oldRecord ? RecordKindWire::parse(operationTextOf(oldRecord, QStringLiteral("kind")).value_or(QString()))
                                      : RecordKind::counselUnknown;
    const RecordCaptureSource captureSource =
        oldRecord ? RecordCaptureSourceWire::parse(operationTextOf(oldRecord, QStringLiteral("capture_source")).value_or(QString()),
                                                   RecordCaptureSource::recording)
                  : RecordCaptureSource::recording;
    const QString sessionId = m_deps.repositories->newUuid();
    // The reads above may have suspended while the coordinator was disposed, so this is asked
    // again before anything is written.
    _ensureWritable();

    RepositorySet *repositories = m_deps.repositories;
    RecordingOutboxRepository *outbox = m_outbox.get();
    const MirrorPayload &old = oldSession->payload;
    SessionEntity session;
    session.id = sessionId;
    session.studentId = old.value(QStringLiteral("student_id")).text();
    session.scheduleId = old.value(QStringLiteral("schedule_id")).text();
    const MirrorValue topicsValue = old.value(QStringLiteral("topics"));
    // Topics are copied only if the value holds a list of strings; otherwise the new session
    // starts with none.
    if (const QStringList *topics = topicsValue.get<QStringList>()) {
        for (const QString &topic : *topics)
            session.topics.append(CounselTopicWire::parse(topic));
    }
    const MirrorValue occurredAt = old.value(QStringLiteral("occurred_at"));
    // The old time is kept so that a retry does not move the session to today; the present time
    // serves only when none is stored. A missing academic year becomes 0.
    session.occurredAt = occurredAt.get<QDateTime>() ? *occurredAt.get<QDateTime>() : m_clock.now();
    const MirrorValue academicYear = old.value(QStringLiteral("academic_year"));
    session.academicYear = academicYear.get<qint64>() ? int(*academicYear.get<qint64>()) : 0;
    session.preMemo = old.value(QStringLiteral("pre_memo")).text();
    // These three are set afresh, not copied: the old session's status describes the failed run,
    // and the new one has to begin as a recording.
    session.source = CounselSource::voice;
    session.status = CounselSessionStatus::recording;
    session.pipeline = SessionPipeline::counsel;
    const bool recordPresent = oldRecord.has_value();
    const qint64 attempts = row->attempts;
    const QString oldSessionId = *row->sessionId;

    // The lambda captures this coroutine's locals by reference, which holds only because the
    // transaction is awaited before the function goes on. Running it detached would leave the
    // references dangling.
    auto write = m_deps.database->transaction([&](Transaction transaction) -> QCoro::Task<> {
        auto create = repositories->createAudioSession(session, captureSource, false, kind, std::nullopt, transaction);
        const QString newRecordId = co_await create;
        // createAudioSession() also gives the id of the new session's record, and text already
        // written in the old record moves there. An empty body is not written.
        if (!body.isEmpty()) {
            auto copyBody = repositories->put(kRecords, {{QStringLiteral("body"), body}}, newRecordId, false, transaction);
            co_await copyBody;
        }
        // Exactly one of the two is deleted: the record if a live one was found, else the session.
        // oldRecordId has a value whenever recordPresent is true.
        if (recordPresent) {
            auto remove = repositories->softDelete(kRecords, *oldRecordId, false, transaction);
            co_await remove;
        } else {
            auto remove = repositories->softDelete(kSessions, oldSessionId, false, transaction);
            co_await remove;
        }
        // The row is moved in the same transaction, so it is not left pointing at a session whose
        // record is gone. Everything tied to the old recording is cleared, and the attempt is
        // counted: 2 becomes 3.
        Columns columns;
        columns.sessionId = std::optional<QString>(sessionId);
        columns.recordingId = std::optional<QString>();
        columns.uploadUrl = std::optional<QString>();
        columns.presignExpiresAt = std::optional<QDateTime>();
        columns.attempts = attempts + 1;
        columns.lastError = std::optional<QString>();
        auto patch = outbox->_patchIn(outboxId, State::waitingSessionSync, std::move(columns), transaction);
        co_await patch;
    });
    co_await write;
    m_deps.repositories->notifyMutation();
    // The move is already stored by now. After disposal a reconcile would be refused, so the
    // method ends quietly instead of reporting a failure.
    if (m_disposed)
        co_return;
    notifyListeners();
    auto reconcileRow = reconcile(outboxId);
    co_await reconcileRow;
}

// --- typed text in place of a recording ---------------------------------------

QCoro::Task<RecordingManualEntrySeed> RecordingPipelineCoordinator::manualEntrySeed(QString outboxId)
{
    // Nothing is written here, so disposal is checked without taking a lease.
    _ensureWritable();
    auto read = m_outbox->get(outboxId);
    const std::optional<RecordingOutboxRow> row = co_await read;
    if (!row || !row->sessionId || !isSttEmptyFailure(*row))
        throw StateException(kDirectEntryUnavailable);
    auto readSession = m_deps.repositories->get(kSessions, *row->sessionId);
    const std::optional<LocalMirrorRow> session = co_await readSession;
    const std::optional<QString> studentId = operationTextOf(session, QStringLiteral("student_id"));
    // The value is kept in a named local because occurredAt points into it; taking the pointer
    // from a temporary would leave it dangling.
    const MirrorValue occurredValue = session ? session->payload.value(QStringLiteral("occurred_at")) : MirrorValue();
    const QDateTime *occurredAt = occurredValue.get<QDateTime>();
    // Student and a valid time are required for a typed entry; the schedule may be missing and is
    // passed on as none.
    if (!studentId || studentId->isEmpty() || !occurredAt || !occurredAt->isValid())
        throw StateException(QStringLiteral("The failed recording context is unavailable."));
    co_return RecordingManualEntrySeed{*studentId, operationTextOf(session, QStringLiteral("schedule_id")), *occurredAt};
}

QCoro::Task<> RecordingPipelineCoordinator::resolveWithManualEntry(QString outboxId)
{
    RecordingWriteLease lease = _acquireWriteLease();
    auto run = _resolveWithManualEntry(std::move(outboxId));
    co_await run;
}

QCoro::Task<> RecordingPipelineCoordinator::_resolveWithManualEntry(QString outboxId)
{
    auto read = m_outbox->get(outboxId);
    const std::optional<RecordingOutboxRow> row = co_await read;
    if (!row)
        co_return;
    // A row that is already gone counts as resolved and returns quietly above, but a row in any
    // other condition is refused, so that a usable recording is not deleted.
    if (!isSttEmptyFailure(*row))
        throw StateException(kDirectEntryUnavailable);
    auto remove = _deleteLocal(outboxId);
    co_await remove;
}

QCoro::Task<> RecordingPipelineCoordinator::resolveSttEmptyForSession(QString sessionId)
{
    auto read = m_outbox->forSession(std::move(sessionId));
    const std::optional<RecordingOutboxRow> row = co_await read;
    // Unlike resolveWithManualEntry(), this does not throw when there is nothing to resolve, so it
    // can be called for a session with no failed recording.
    if (!row || !isSttEmptyFailure(*row))
        co_return;
    auto resolve = resolveWithManualEntry(row->id);
    co_await resolve;
}

// --- deletion ---------------------------------------------------------------------

QCoro::Task<> RecordingPipelineCoordinator::_deleteLocal(QString outboxId)
{
    auto read = m_outbox->get(outboxId);
    const std::optional<RecordingOutboxRow> row = co_await read;
    if (!row)
        co_return;
    // Live transcription is stopped first, before the audio it belongs to is deleted.
    cancelLiveTranscription(outboxId);
    if (row->recordingId) {
        // The recording goes from this computer whatever the service answers.
        try {
            auto cancel = m_deps.client->cancelRecording(*row->recordingId);
            co_await cancel;
        } catch (...) {
        }
    }
    // Checked again because the call to the service may have suspended for a while. If the
    // coordinator was disposed meanwhile, this throws and the row and files stay.
    _ensureWritable();
    RecordingOutboxRepository *outbox = m_outbox.get();
    auto removeRow = m_deps.database->transaction([outbox, outboxId](Transaction transaction) -> QCoro::Task<> {
        auto remove = outbox->_deleteUnderLease(outboxId, transaction);
        co_await remove;
    });
    // The row goes before the files, so a failure while deleting files cannot leave a row whose
    // audio is missing. The copy read at the start still supplies the path and the session id.
    co_await removeRow;
    auto removeAudio = _deleteManagedAudio(row->filePath);
    co_await removeAudio;
    auto removeWav = _deleteSttWav(row->filePath);
    co_await removeWav;
    if (row->sessionId) {
        auto discard = _discardRecordForDeletedAudio(*row->sessionId);
        co_await discard;
    }
    notifyListeners();
}

QCoro::Task<> RecordingPipelineCoordinator::_discardRecordForDeletedAudio(QString sessionId)
{
    auto readSession = m_deps.repositories->get(kSessions, sessionId);
    const std::optional<LocalMirrorRow> session = co_await readSession;
    if (!session || session->isDeleted())
        co_return;
    const std::optional<QString> status = operationTextOf(session, QStringLiteral("status"));
    // A draft the service finished stays with its record.
    if (status == QStringLiteral("draft_ready") || status == QStringLiteral("confirmed"))
        co_return;
    std::optional<LocalMirrorRow> record;
    if (const std::optional<QString> recordId = operationTextOf(session, QStringLiteral("record_id"))) {
        auto readRecord = m_deps.repositories->get(kRecords, *recordId);
        record = co_await readRecord;
    }
    // The session is deleted only if nothing readable would be lost. With a body of two spaces and
    // no summary or transcript it goes; with the body "Call back" it stays and is marked failed
    // below.
    if (trimmedText(record, QStringLiteral("body")).isEmpty() && trimmedText(record, QStringLiteral("summary")).isEmpty()
        && trimmedText(session, QStringLiteral("transcript_text")).isEmpty()) {
        auto remove = m_deps.repositories->softDelete(kSessions, sessionId, true);
        co_await remove;
        co_return;
    }
    // A session already marked failed is not written again.
    if (status != QStringLiteral("failed")) {
        auto mark = m_deps.repositories->markPipelineFailed(sessionId);
        co_await mark;
    }
}

void RecordingPipelineCoordinator::cancelLiveTranscription(const QString &outboxId)
{
    m_liveCaptureIds.remove(outboxId);
    // take() removes the entry before cancel() runs and gives null when none is registered, so a
    // repeated call is harmless.
    if (const std::shared_ptr<SttStream> live = m_liveTranscriptions.take(outboxId))
        live->cancel();
}

void RecordingPipelineCoordinator::cancelExternalTranscription()
{
    if (!m_externalTranscriptionActive)
        return;
    // Flag and member are cleared before cancel(), so a call arriving during the cancellation
    // finds nothing left to stop.
    m_externalTranscriptionActive = false;
    if (const std::shared_ptr<SttStream> job = std::exchange(m_externalJob, nullptr))
        job->cancel();
}

// --- drafts -----------------------------------------------------------------------

QCoro::Task<std::optional<QString>> RecordingPipelineCoordinator::reformatSession(QString sessionId, QString formatKey)
{
    RecordingWriteLease lease = _acquireWriteLease();
    // Nothing suspends between this test and the insert, so on the one UI thread two callers
    // cannot both pass for the same session.
    if (m_reformatsInFlight.contains(sessionId))
        co_return std::nullopt;
    m_reformatsInFlight.insert(sessionId);
    // The failure is kept and thrown again only after the session id has been removed. Without
    // that removal, one failed request would make every later reformat of the session return none.
    std::exception_ptr failure;
    std::optional<QString> outboxId;
    try {
        auto read = m_outbox->forSession(sessionId);
        const std::optional<RecordingOutboxRow> row = co_await read;
        if (!row)
            throw StateException(QStringLiteral("Voice outbox not found."));
        auto ask = m_deps.client->reformatSession(formatKey, sessionId);
        const QString jobId = co_await ask;
        // Job id, expected format and the processing state are stored in one patch, so the
        // reconcile started below finds them together.
        Columns columns;
        columns.reformatJobId = std::optional<QString>(jobId);
        columns.expectedFormatKey = std::optional<QString>(formatKey);
        columns.lastError = std::optional<QString>();
        auto patch = m_outbox->patch(row->id, State::processing, std::move(columns));
        co_await patch;
        m_draftPreviews.remove(row->id);
        notifyListeners();
        _reconcileUnawaited(row->id);
        outboxId = row->id;
    } catch (...) {
        failure = std::current_exception();
    }
    m_reformatsInFlight.remove(sessionId);
    if (failure)
        std::rethrow_exception(failure);
    co_return outboxId;
}

QCoro::Task<> RecordingPipelineCoordinator::confirmDraftOptions(std::optional<CounselKind> counselKind, QString formatKey,
                                                                QString outboxId, QMap<int, QString> speakerOverrides,
                                                                QStringList topics)
{
    RecordingWriteLease lease = _acquireWriteLease();
    auto read = m_outbox->get(outboxId);
    const std::optional<RecordingOutboxRow> row = co_await read;
    // At least one topic is required, while the counselling kind and the speaker overrides may be
    // absent.
    if (!row || !row->sessionId || topics.isEmpty())
        throw StateException(QStringLiteral("Draft options are unavailable."));
    // The corrected transcript is prepared here but stored only after the service has accepted the
    // options, so a refusal leaves the stored one as it was. If the stored transcript cannot be
    // parsed it stays unchanged, yet the overrides are still sent.
    std::optional<SttTranscript> corrected;
    if (!speakerOverrides.isEmpty() && row->transcript) {
        if (const std::optional<SttTranscript> stored = SttTranscript::tryParse(*row->transcript))
            corrected = stored->withSpeakerOverrides(speakerOverrides);
    }

    // The choices are saved before the service is asked and without a change of state, so they
    // survive a failed request. With no counselling kind given, the stored one is left alone, not
    // cleared.
    Columns chosen;
    chosen.topics = std::optional<QStringList>(topics);
    chosen.formatKey = std::optional<QString>(formatKey);
    if (counselKind)
        chosen.counselKind = std::optional<QString>(CounselKindWire::wire(*counselKind));
    chosen.lastError = std::optional<QString>();
    auto first = m_outbox->patch(outboxId, std::nullopt, std::move(chosen));
    co_await first;

    auto send = m_deps.client->confirmDraftOptions(counselKind, formatKey, *row->sessionId, topics, speakerOverrides);
    co_await send;
    auto sync = _syncForRemoteSignal();
    co_await sync;

    Columns drafting;
    if (corrected)
        drafting.transcript = std::optional<Json>(corrected->toJson());
    drafting.lastError = std::optional<QString>();
    auto second = m_outbox->patch(outboxId, State::processing, std::move(drafting));
    co_await second;
    // Both patches and the service's answer are settled by now; only the state in memory, the
    // notification and the next reconcile are left out after disposal.
    if (m_disposed)
        co_return;
    // Preview and stage are set before the notification, so a listener that reads them back sees
    // the drafting stage at once.
    m_draftPreviews.insert(outboxId, QString());
    _setAiStage(outboxId, RecordingAiStage::drafting);
    notifyListeners();
    _reconcileUnawaited(outboxId);
}

QCoro::Task<> RecordingPipelineCoordinator::saveLocalDraft(QString outboxId)
{
    RecordingWriteLease lease = _acquireWriteLease();
    auto read = m_outbox->get(outboxId);
    const std::optional<RecordingOutboxRow> row = co_await read;
    // Only a row still in the captured state qualifies; once it has moved on, this throws.
    if (!row || row->state != QLatin1String("captured"))
        throw StateException(QStringLiteral("The captured recording is unavailable."));
    // The row stays captured and is marked by its format key alone. Nothing is sent and no
    // reconcile is started from here.
    Columns columns;
    columns.formatKey = std::optional<QString>(QStringLiteral("fmt_neis"));
    columns.lastError = std::optional<QString>();
    auto patch = m_outbox->patch(outboxId, std::nullopt, std::move(columns));
    co_await patch;
    notifyListeners();
}

} // namespace norvash
