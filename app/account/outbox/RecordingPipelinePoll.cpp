// The poll of recordings the service has accepted: it reads the session's
// pipeline status and finishes, fails or parks the recording, or arms the
// next poll.
#include "account/outbox/RecordingPipelineCoordinator.h"

#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/PipelineStatus.h"
#include "core/Clock.h"
#include "core/Text.h"
#include "stt/SttTranscript.h"

#include <QPointer>
#include "account/repositories/MirrorTableNames.h"

namespace norvash {

namespace {

using State = RecordingOutboxState;
using Columns = RecordingOutboxRowsCompanion;

using mirror_names::kSessions;

// A row the mirror does not hold reads like a row without the value, so callers can compare the
// result with a literal and a missing session just fails the comparison.
std::optional<QString> pollTextOf(const std::optional<LocalMirrorRow> &row, const QString &key)
{
    if (!row)
        return std::nullopt;
    return row->payload.value(key).text();
}

bool isBlank(const std::optional<QString> &text)
{
    return !text || text::trim(*text).isEmpty();
}

// A non-object, a missing key and a value that is not a string come back as the same empty string.
// Callers that must tell "absent" from "present" have to test for empty themselves, as
// _pollReformat does.
QString jsonTextAt(const Json &object, const char *key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? json::string(*it) : QString();
}

// Picks the best source for the transcript. Segments sent by the service win over the stored
// transcript; without them the stored one is kept, and plain text serves when there is neither.
// Corrected texts are applied in all three cases. An empty result means there is nothing new to
// write, and _storeOptions then leaves the row's column alone.
std::optional<SttTranscript> transcriptFromStatus(const PipelineStatus &status,
                                                  const std::optional<SttTranscript> &stored,
                                                  const std::optional<QString> &plainText)
{
    if (!status.transcriptSegments.isEmpty()) {
        QList<SttServerSegment> segments;
        segments.reserve(status.transcriptSegments.size());
        for (const PipelineTranscriptSegment &segment : status.transcriptSegments)
            segments.append(SttServerSegment{segment.index, segment.text, segment.speaker, segment.voice});
        return _clovaTranscriptFromSegments(segments, status.correctedTexts);
    }
    if (!stored)
        return _clovaTranscriptFromText(plainText, status.correctedTexts);
    if (!status.correctedTexts.isEmpty())
        return stored->withTexts(status.correctedTexts);
    return std::nullopt;
}

} // namespace

// The engine is preferred and the syncNow callback stands in for it. With neither set this returns
// without syncing, and callers go on with what the mirror already holds.
QCoro::Task<> RecordingPipelineCoordinator::_syncForRemoteSignal()
{
    if (m_deps.syncEngine) {
        auto pass = m_deps.syncEngine->syncForRemoteSignal();
        co_await pass;
    } else if (m_deps.syncNow) {
        auto pass = m_deps.syncNow();
        co_await pass;
    }
}

QCoro::Task<> RecordingPipelineCoordinator::_syncIfIdle()
{
    if (m_deps.syncEngine) {
        auto pass = m_deps.syncEngine->syncIfIdle();
        co_await pass;
    } else if (m_deps.syncNow) {
        auto pass = m_deps.syncNow();
        co_await pass;
    }
}

// Runs one poll and decides what a thrown error means for the row. A coroutine cannot co_await
// inside a catch handler, so each exception is stored first and handled after its try block.
// _pollSession arms its own next poll where it needs one; this method arms one just for the error
// path.
QCoro::Task<> RecordingPipelineCoordinator::_poll(RecordingOutboxRow row)
{
    if (!row.sessionId || row.sessionId->isEmpty()) {
        auto fail = _fail(row.id, QStringLiteral("pipeline_failed"));
        co_await fail;
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto steps = _pollSession(row, *row.sessionId);
        co_await steps;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;

    // Rethrowing the stored exception is how its type is found: an ApiException goes on to
    // _failDeterministic, anything else counts as passing trouble and is polled again.
    std::optional<ApiException> refused;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        refused = error;
    } catch (...) {
    }
    // Holds the error worth logging: the original one when it was no ApiException, or the one
    // thrown while _failDeterministic ran. An ApiException that did not fail the row is retried
    // without a warning.
    std::exception_ptr sortFailure;
    if (!refused)
        sortFailure = failure;
    bool failed = false;
    if (refused) {
        try {
            auto deterministic = _failDeterministic(row, *refused);
            failed = co_await deterministic;
        } catch (...) {
            sortFailure = std::current_exception();
        }
    }
    if (failed)
        co_return;
    if (sortFailure)
        qCWarning(lcRecording).noquote() << QString(QStringLiteral("Recording status reconciliation failed for ") + row.id
                                                    + QStringLiteral(": ") + describeException(sortFailure));
    // Reached when the row was not failed, so the recording is not left without a next poll. After
    // disposal _schedulePoll returns without arming a timer.
    _schedulePoll(row.id);
}

// Asks for the status once and takes the first branch that fits: reformat job, failed speech
// recognition, topic options, still running or failed, transcription without a draft, and last the
// finished draft. The order matters, since the later branches assume the earlier ones did not
// apply. Errors travel up to _poll.
QCoro::Task<> RecordingPipelineCoordinator::_pollSession(RecordingOutboxRow row, QString sessionId)
{
    const bool noTranscript = !row.transcript.has_value();
    auto fetch = m_deps.client->fetchSessionStatus(sessionId);
    const PipelineStatus status = co_await fetch;
    // Disposed while the request ran: nothing is written and no poll armed.
    _ensureReadable();

    // The preview is compared with the last one kept for this recording, so listeners are told
    // about a change and not about every poll.
    if (status.draftPreview && *status.draftPreview != m_draftPreviews.value(row.id)) {
        m_draftPreviews.insert(row.id, *status.draftPreview);
        notifyListeners();
    }
    // The stage shown is derived from the furthest step reached. Topics on the row mean drafting,
    // a recording marked "transcribed" means suggesting, and anything else means transcribing.
    if (status.sessionStatus == QLatin1String("processing")) {
        if (row.topics && !row.topics->isEmpty())
            _setAiStage(row.id, RecordingAiStage::drafting);
        else if (status.recording && jsonTextAt(*status.recording, "status") == QLatin1String("transcribed"))
            _setAiStage(row.id, RecordingAiStage::suggesting);
        else
            _setAiStage(row.id, RecordingAiStage::transcribing);
    }

    // Must come before the draft branches. A row waiting for a reformat can belong to a session
    // that is already "draft_ready", and the ordinary path would mark it done on the old draft
    // with the job id still set.
    if (row.reformatJobId) {
        auto reformat = _pollReformat(row, status, sessionId);
        co_await reformat;
        co_return;
    }

    // Failed speech recognition ends the recording even if the session's own status does not say
    // "failed" yet. A row that has its own transcript does not depend on that result and passes
    // on.
    if (noTranscript && status.failedSttErrorCode()) {
        auto fail = _failFromStatus(row, status, sessionId);
        co_await fail;
        co_return;
    }

    if (status.sessionStatus == QLatin1String("options_pending")) {
        auto options = _storeOptions(row, status, sessionId);
        co_await options;
        co_return;
    }

    const bool draftReady = status.sessionStatus == QLatin1String("draft_ready");
    const bool confirmed = status.sessionStatus == QLatin1String("confirmed");
    // A status this code does not know is treated like one still in progress and polled again;
    // just "failed" ends the recording here.
    if (!draftReady && !confirmed) {
        if (status.sessionStatus == QLatin1String("failed")) {
            auto fail = _failFromStatus(row, status, sessionId);
            co_await fail;
        } else {
            _schedulePoll(row.id);
        }
        co_return;
    }

    // A "transcribe_only" session is finished by its transcript and never has to show a draft, so
    // it must leave before the draft check below, which would keep it polling.
    if (confirmed) {
        auto read = m_deps.repositories->get(kSessions, sessionId);
        const std::optional<LocalMirrorRow> session = co_await read;
        if (pollTextOf(session, QStringLiteral("pipeline")) == QStringLiteral("transcribe_only")) {
            auto finish = _finishTranscribeOnly(row, sessionId);
            co_await finish;
            co_return;
        }
    }

    auto sync = _syncIfIdle();
    co_await sync;
    auto read = m_deps.repositories->get(kSessions, sessionId);
    std::optional<LocalMirrorRow> session = co_await read;
    const bool hasDraft = session && !session->payload.value(QStringLiteral("draft_text")).isNull();
    const std::optional<QString> localStatus = pollTextOf(session, QStringLiteral("status"));
    // A session the teacher confirmed here keeps its confirmation until the
    // service has it: hydrating it again from "draft_ready" would undo it.
    const bool confirmedHere =
        session && (localStatus == QStringLiteral("confirmed") || session->pendingConfirmation);
    // Decides whether the mirror can stay as it is. For example, a local status of "confirmed"
    // with a draft counts as current although the service still says "draft_ready", so hydration
    // is skipped; a local "processing" against "draft_ready" does not.
    const bool current = hasDraft && (localStatus == status.sessionStatus || confirmedHere);
    if (!current && status.draftText && status.formatKey) {
        _ensureWritable();
        auto hydrate = m_deps.repositories->hydratePipelineDraft(*status.draftText, *status.formatKey, sessionId,
                                                                 status.sessionStatus, status.suggestedTopics);
        co_await hydrate;
        // The row read earlier is a snapshot from before hydration, so it is read again for the
        // check below to see the draft just written.
        auto reread = m_deps.repositories->get(kSessions, sessionId);
        session = co_await reread;
    }
    // The recording is done once the draft can be read from the mirror, not when the service
    // reports it. Otherwise the user could be sent to a session whose text is not there yet.
    if (session && !session->payload.value(QStringLiteral("draft_text")).isNull()) {
        _ensureWritable();
        Columns columns;
        columns.lastError = std::optional<QString>();
        auto patch = m_outbox->patch(row.id, State::done, std::move(columns));
        co_await patch;
        // A session that is already confirmed finishes without the event, as there is no draft
        // left to announce.
        if (draftReady)
            _emitJobEvent(QStringLiteral("draft_ready"), sessionId);
        notifyListeners();
        co_return;
    }
    auto temporary = _temporary(row, QStringLiteral("session_sync_required"));
    co_await temporary;
    _schedulePoll(row.id);
}

// Parks the recording until topics are chosen. No path in here arms a timer, so polling stops at
// this point.
QCoro::Task<> RecordingPipelineCoordinator::_storeOptions(RecordingOutboxRow row, PipelineStatus status,
                                                          QString sessionId)
{
    if (row.state == QLatin1String("options_pending") && row.topics)
        co_return; // waiting for the teacher's choice
    std::optional<SttTranscript> stored;
    if (row.transcript)
        stored = SttTranscript::tryParse(*row.transcript);
    // The session's plain text is needed just when neither the row nor the status brings a
    // transcript. It is optional: if the sync or the read throws, the topics are still stored.
    std::optional<QString> plainText;
    if (!row.transcript && status.transcriptSegments.isEmpty()) {
        try {
            auto sync = _syncForRemoteSignal();
            co_await sync;
            auto read = m_deps.repositories->get(kSessions, sessionId);
            const std::optional<LocalMirrorRow> session = co_await read;
            plainText = pollTextOf(session, QStringLiteral("transcript_text"));
        } catch (...) {
            plainText.reset();
        }
    }
    const std::optional<SttTranscript> transcript = transcriptFromStatus(status, stored, plainText);

    Columns columns;
    columns.topics = status.suggestedTopics;
    columns.counselKind = std::optional<QString>(CounselKindWire::wire(status.counselKind));
    // The column is set only when there is a transcript to write, so one already stored on the row
    // is not wiped by a status without segments.
    if (transcript)
        columns.transcript = std::optional<Json>(transcript->toJson());
    columns.lastError = std::optional<QString>();
    auto patch = m_outbox->patch(row.id, State::optionsPending, std::move(columns));
    co_await patch;
    _emitJobEvent(QStringLiteral("topic_suggestion_ready"), sessionId);
    notifyListeners();
}

// Finishes a recording that wanted only a transcript, once the mirror shows the session confirmed
// with text that is not blank.
QCoro::Task<> RecordingPipelineCoordinator::_finishTranscribeOnly(RecordingOutboxRow row, QString sessionId)
{
    auto sync = _syncForRemoteSignal();
    co_await sync;
    auto read = m_deps.repositories->get(kSessions, sessionId);
    const std::optional<LocalMirrorRow> session = co_await read;
    const std::optional<QString> transcriptText = pollTextOf(session, QStringLiteral("transcript_text"));
    const std::optional<QString> recordId = pollTextOf(session, QStringLiteral("record_id"));
    std::optional<QString> body;
    if (recordId) {
        auto readRecord = m_deps.repositories->get(QStringLiteral("records"), *recordId);
        const std::optional<LocalMirrorRow> record = co_await readRecord;
        body = pollTextOf(record, QStringLiteral("body"));
    }
    const bool ready = pollTextOf(session, QStringLiteral("status")) == QStringLiteral("confirmed") && !isBlank(transcriptText);
    // A session without a record id has no body to wait for. The attempt limit below applies to
    // the body alone: at 3 attempts a blank body means another poll, at 5 the recording is
    // finished. A session that is not ready keeps polling whatever the count.
    const bool bodyMissing = recordId && isBlank(body);
    // The record's body follows the transcript through sync; after five
    // polls the recording is finished without it.
    if (!ready || (bodyMissing && row.attempts < 5)) {
        auto temporary = _temporary(row, QStringLiteral("session_sync_required"));
        co_await temporary;
        _schedulePoll(row.id);
        co_return;
    }
    Columns columns;
    columns.lastError = std::optional<QString>();
    auto patch = m_outbox->patch(row.id, State::done, std::move(columns));
    co_await patch;
    _emitJobEvent(QStringLiteral("transcription_ready"), sessionId);
    notifyListeners();
}

// Follows one reformat job inside the session's job list. A job that is missing from the list or
// has no status text leaves jobStatus empty, which ends in another poll.
QCoro::Task<> RecordingPipelineCoordinator::_pollReformat(RecordingOutboxRow row, PipelineStatus status,
                                                          QString sessionId)
{
    std::optional<QString> jobStatus;
    for (const Json &job : std::as_const(status.jobs)) {
        // jsonTextAt returns an empty string for a job without an id, so an empty id on the row
        // would match such a job; the second test rules that out.
        if (jsonTextAt(job, "id") == *row.reformatJobId && !row.reformatJobId->isEmpty()) {
            const QString text = jsonTextAt(job, "status");
            if (!text.isEmpty())
                jobStatus = text;
            break;
        }
    }
    if (jobStatus == QStringLiteral("failed") || jobStatus == QStringLiteral("canceled")) {
        auto fail = _fail(row.id, QStringLiteral("reformat_failed"));
        co_await fail;
        co_return;
    }
    // A succeeded job is not enough. The status must also carry a draft in the expected format, or
    // the text from before the reformat could be stored under the new format key.
    if (jobStatus == QStringLiteral("succeeded") && row.expectedFormatKey
        && status.sessionStatus == QLatin1String("draft_ready") && status.formatKey == row.expectedFormatKey
        && status.draftText) {
        _ensureWritable();
        auto hydrate = m_deps.repositories->hydratePipelineDraft(*status.draftText, *row.expectedFormatKey, sessionId,
                                                                 QStringLiteral("draft_ready"), status.suggestedTopics);
        co_await hydrate;
        // The job id and expected key are cleared together with the move to done; with the id left
        // in place, _pollSession would send later polls of this row back here.
        Columns columns;
        columns.formatKey = row.expectedFormatKey;
        columns.reformatJobId = std::optional<QString>();
        columns.expectedFormatKey = std::optional<QString>();
        columns.lastError = std::optional<QString>();
        auto patch = m_outbox->patch(row.id, State::done, std::move(columns));
        co_await patch;
        _emitJobEvent(QStringLiteral("draft_ready"), sessionId);
        notifyListeners();
        co_return;
    }
    _schedulePoll(row.id);
}

// Marks the session as failed in the mirror first, then works out a reason code and fails the row
// with it.
QCoro::Task<> RecordingPipelineCoordinator::_failFromStatus(RecordingOutboxRow row, PipelineStatus status,
                                                            QString sessionId)
{
    _ensureWritable();
    auto mark = m_deps.repositories->markPipelineFailed(sessionId);
    co_await mark;
    // A speech error counts only for a row without its own transcript. In other cases the code
    // comes from the status's terminal error.
    const std::optional<QString> speechCode = row.transcript ? std::nullopt : status.failedSttErrorCode();
    const std::optional<QString> code = speechCode ? speechCode : status.terminalErrorCode();
    // Drops the transcript the service rejected, so that it does not stay on the row. The empty
    // state argument leaves the row's state to _fail below.
    if (code == QStringLiteral("invalid_transcript")) {
        Columns columns;
        columns.transcript = std::optional<Json>();
        auto patch = m_outbox->patch(row.id, std::nullopt, std::move(columns));
        co_await patch;
    }
    // "stt_empty" is kept from either source. Without a speech code the reason is
    // "worker_failed_refunded", so a terminal "quota_exhausted" on a row with a transcript does
    // not become the speech quota reason.
    QString reason;
    if (code == QStringLiteral("stt_empty"))
        reason = QStringLiteral("stt_empty");
    else if (!speechCode)
        reason = QStringLiteral("worker_failed_refunded");
    else if (speechCode == QStringLiteral("quota_exhausted"))
        reason = QStringLiteral("server_stt_quota_exhausted");
    else
        reason = QStringLiteral("server_stt_failed");
    auto fail = _fail(row.id, reason);
    co_await fail;
}

// Keeps at most one timer per recording: a pending one is stopped and replaced, so calling this
// twice delays the poll and does not double it.
void RecordingPipelineCoordinator::_schedulePoll(const QString &id)
{
    if (m_disposed)
        return;
    if (!m_deps.statusPollIntervalSeconds || *m_deps.statusPollIntervalSeconds < 1) {
        qCInfo(lcRecording) << "Missing status_poll_interval_seconds; polling once per startup/foreground only.";
        return;
    }
    if (const auto pending = m_pollTimers.take(id))
        pending->stop();
    std::shared_ptr<Timer> timer(m_clock.createTimer().release());
    timer->setSingleShot(true);
    // The timer can fire after the coordinator is gone, so its callback holds a guarded pointer,
    // which turns null then, and captures the id by value.
    QPointer<RecordingPipelineCoordinator> self(this);
    timer->setCallback([self, id] {
        // The reconcile takes the timer out of the map, outside its callback.
        if (self && !self->m_disposed)
            self->_reconcileUnawaited(id);
    });
    timer->start(std::chrono::seconds(*m_deps.statusPollIntervalSeconds));
    m_pollTimers.insert(id, std::move(timer));
}

} // namespace norvash
