// Attaching captured audio to a new counselling session, and the import of a
// call recording as a phone-relay recording.
#include "account/outbox/RecordingPipelineCoordinator.h"

#include "account/outbox/AssetOutboxFiles.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "domain/FileSha256.h"
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace norvash {

namespace {

using State = RecordingOutboxState;
using Columns = RecordingOutboxRowsCompanion;

// As a row's stored type this counts as no type at all: _attachAudioSession passes over it and
// throws when the policy names none either.
const QString kOctetStream = QStringLiteral("application/octet-stream");

// The school year starts in March: January and February belong to the year before.
int academicYearOf(const QDateTime &occurredAt)
{
    const QDate date = occurredAt.date();
    // A date of 2025-02-28 gives 2024, and 2025-03-01 gives 2025.
    return date.month() <= 2 ? date.year() - 1 : date.year();
}

// Null and zero-length text both count as missing, so a caller may pass either for "no student".
bool isEmpty(const std::optional<QString> &text)
{
    return !text || text->isEmpty();
}

// An attach goes on with a row attached already (its session id is the
// answer) or one still captured; any other row, or none, fails.
RecordingOutboxRow attachable(std::optional<RecordingOutboxRow> row, const QString &unavailable)
{
    // The session id is tested before the state, because an attached row has already left
    // captured; a test of the state alone would refuse a repeated attach instead of answering it.
    if (!row || (!row->sessionId && row->state != QLatin1String("captured")))
        throw StateException(unavailable);
    return std::move(*row);
}

} // namespace

// Both kinds of attach pass through here under the row's id, so an attachSession and an
// attachAudioSession for the same row meet in the same m_attachFlights entry.
QCoro::Task<QString> RecordingPipelineCoordinator::_singleFlightAttach(QString outboxId,
                                                                       std::function<QCoro::Task<QString>()> action)
{
    auto flight = m_attachFlights.run(outboxId, std::move(action));
    co_return co_await flight;
}

QCoro::Task<QString> RecordingPipelineCoordinator::attachSession(QString outboxId, std::optional<QString> preMemo,
                                                                 std::optional<QString> scheduleId, QString studentId)
{
    // The lambda is not a coroutine itself. It copies its captures into the by-value parameters of
    // _attachSession, so the running task does not read from the lambda.
    auto flight = _singleFlightAttach(outboxId, [this, outboxId, preMemo, scheduleId, studentId]() {
        return _attachSession(outboxId, preMemo, scheduleId, studentId);
    });
    co_return co_await flight;
}

// Creates the session and ties the captured row to it in one transaction, then starts
// reconciliation without waiting for it. The result is the new session id, or the id the row
// already carried.
QCoro::Task<QString> RecordingPipelineCoordinator::_attachSession(QString outboxId, std::optional<QString> preMemo,
                                                                  std::optional<QString> scheduleId, QString studentId)
{
    // Held until this coroutine ends, by return or by exception, so quiesce() waits for the whole
    // attach. Taking it throws once the pipeline is disposed.
    RecordingWriteLease lease = _acquireWriteLease();
    const QString unavailable = QStringLiteral("The captured recording is unavailable.");
    auto read = m_outbox->get(outboxId);
    const std::optional<RecordingOutboxRow> row = co_await read;
    // A row attached earlier answers with its session before the student is checked, so repeating
    // the call creates no second session.
    if (row && row->sessionId)
        co_return *row->sessionId;
    if (!row || row->state != QLatin1String("captured"))
        throw StateException(unavailable);
    if (studentId.isEmpty())
        throw ArgumentException(QStringLiteral("studentId"), QStringLiteral("Voice sessions require a student."));
    const QString sessionId = m_deps.repositories->newUuid();
    // The lease does not hold off dispose(), which may have run while the row was being read; this
    // stops the attach before it writes.
    _ensureWritable();

    RepositorySet *repositories = m_deps.repositories;
    RecordingOutboxRepository *outbox = m_outbox.get();
    QString result;
    // The lambda captures this frame's locals by reference. They stay valid because the frame
    // awaits the transaction below before it goes on to its end.
    auto write = m_deps.database->transaction([&](Transaction transaction) -> QCoro::Task<> {
        // The first read was outside the transaction and may be out of date by now, so the row is
        // read and judged again where the writes happen.
        auto reread = outbox->_getIn(outboxId, transaction);
        const RecordingOutboxRow current = attachable(co_await reread, unavailable);
        if (current.sessionId) {
            result = *current.sessionId;
            co_return;
        }
        SessionEntity session;
        session.id = sessionId;
        session.studentId = studentId;
        session.pipeline = SessionPipeline::counsel;
        session.scheduleId = scheduleId;
        session.source = CounselSource::voice;
        session.status = CounselSessionStatus::recording;
        // The school year follows the local date. A createdAt of 2025-02-28 16:00 UTC is 1 March
        // 01:00 at UTC+9, which gives 2025 and not 2024.
        session.occurredAt = current.createdAt.toLocalTime();
        session.academicYear = academicYearOf(session.occurredAt);
        session.preMemo = preMemo;
        // The session is created in the same transaction as the row's patch, so a failure of
        // either leaves neither a session without its recording nor a row naming a missing
        // session.
        auto create = repositories->createCounselSession(session, RecordCaptureSource::recording, false, std::nullopt,
                                                         transaction);
        co_await create;
        Columns columns;
        columns.sessionId = std::optional<QString>(sessionId);
        columns.studentId = std::optional<QString>(studentId);
        // Wipes an error left from an earlier try, so the row starts its new state without one.
        columns.lastError = std::optional<QString>();
        auto patch = outbox->_patchIn(outboxId, State::waitingSessionSync, std::move(columns), transaction);
        co_await patch;
        result = sessionId;
    });
    co_await write;
    // Announced after the transaction has ended, so whoever reacts to the notice can already read
    // the session.
    m_deps.repositories->notifyMutation();
    // Disposal during the write does not undo it: the session id is still returned, but no notice
    // is sent and no reconciliation starts.
    if (!m_disposed) {
        notifyListeners();
        _reconcileUnawaited(outboxId);
    }
    co_return result;
}

QCoro::Task<QString> RecordingPipelineCoordinator::attachAudioSession(AudioSessionAttach request)
{
    // Copied out before request is moved into the lambda; the order in which the call's arguments
    // are evaluated is not fixed, so reading request.outboxId there could find it moved from.
    const QString outboxId = request.outboxId;
    auto flight = _singleFlightAttach(outboxId, [this, request = std::move(request)]() {
        return _attachAudioSession(request);
    });
    co_return co_await flight;
}

// Checks the audio against the caller's policy in the order extension, content type, file, size,
// duration, then creates the session as _attachSession does. A missing policy value throws and
// leaves the row captured, so the attach can be tried again; audio that breaks a known policy
// marks the row failed before throwing.
QCoro::Task<QString> RecordingPipelineCoordinator::_attachAudioSession(AudioSessionAttach request)
{
    RecordingWriteLease lease = _acquireWriteLease();
    const QString unavailable = QStringLiteral("The captured audio is unavailable.");
    const QString outboxId = request.outboxId;
    auto read = m_outbox->get(outboxId);
    const std::optional<RecordingOutboxRow> row = co_await read;
    if (row && row->sessionId)
        co_return *row->sessionId;
    if (!row || row->state != QLatin1String("captured"))
        throw StateException(unavailable);
    // Other pipelines may go without a student; the session then stores null.
    if (request.pipeline == SessionPipeline::counsel && isEmpty(request.studentId))
        throw ArgumentException(QStringLiteral("studentId"), QStringLiteral("학생을 선택해 주세요."));

    // Lowered before the lookups, so a row with "M4A" matches a policy entry "m4a".
    const QString ext = row->ext.toLower();
    if (!request.allowedExtensions)
        throw FormatException(QStringLiteral("허용된 오디오 형식을 불러오지 못했어요."));
    if (!request.allowedExtensions->contains(ext)) {
        auto fail = _fail(outboxId, QStringLiteral("format_invalid"));
        co_await fail;
        throw FormatException(QStringLiteral("허용된 오디오 형식이 아니에요."));
    }

    // The policy's type for the extension wins over the row's own. With m4a mapped to audio/mp4, a
    // row holding audio/x-m4a is changed to audio/mp4; with no mapping the row keeps its type,
    // unless that is the octet-stream default, which ends in the exception below.
    QString contentType;
    if (request.contentTypeByExtension && request.contentTypeByExtension->contains(ext))
        contentType = request.contentTypeByExtension->value(ext);
    else if (row->contentType != kOctetStream)
        contentType = row->contentType;
    if (contentType.isEmpty())
        throw FormatException(QStringLiteral("오디오 업로드 형식 정책을 불러오지 못했어요."));
    // Written to the row because _put sends the row's contentType with the upload. The change
    // stays even if a later check throws.
    if (contentType != row->contentType) {
        Columns columns;
        columns.contentType = contentType;
        auto patch = m_outbox->patch(outboxId, std::nullopt, std::move(columns));
        co_await patch;
    }

    const QFileInfo file(row->filePath);
    if (!file.exists() || !file.isFile())
        throw FileReadException(QStringLiteral("Cannot read recording file: ") + row->filePath);
    const qint64 length = file.size();
    if (!request.maxBytes || *request.maxBytes <= 0)
        throw FormatException(QStringLiteral("업로드 크기 정책을 불러오지 못했어요."));
    // The limit itself is allowed: with maxBytes at 1000, a file of 1000 bytes passes and one of
    // 1001 fails the row.
    if (length > *request.maxBytes) {
        auto fail = _fail(outboxId, QStringLiteral("upload_too_large"));
        co_await fail;
        throw FormatException(QStringLiteral("파일 크기 제한을 초과했어요."));
    }

    // A relayed call may have no known duration, so it is not held to this check;
    // importAudioFileForPhoneRelay tests the duration when the caller gives one.
    if (!request.phoneRelay) {
        if (!request.maxDurationSeconds || *request.maxDurationSeconds < 1)
            throw FormatException(QStringLiteral("녹음 길이 정책을 불러오지 못했어요."));
        const std::optional<qint64> seconds = row->originalDurationSeconds;
        // An unknown duration fails like one out of range. With a limit of 3600, the values 1 to
        // 3600 pass.
        if (!seconds || *seconds < 1 || *seconds > *request.maxDurationSeconds) {
            auto fail = _fail(outboxId, QStringLiteral("duration_too_long"));
            co_await fail;
            throw FormatException(QStringLiteral("녹음 길이가 허용 범위를 벗어났어요."));
        }
    }

    const QString sessionId = m_deps.repositories->newUuid();
    _ensureWritable();
    RepositorySet *repositories = m_deps.repositories;
    RecordingOutboxRepository *outbox = m_outbox.get();
    QString result;
    auto write = m_deps.database->transaction([&](Transaction transaction) -> QCoro::Task<> {
        auto reread = outbox->_getIn(outboxId, transaction);
        const RecordingOutboxRow current = attachable(co_await reread, unavailable);
        if (current.sessionId) {
            result = *current.sessionId;
            co_return;
        }
        SessionEntity session;
        session.id = sessionId;
        // An empty string is stored as null, so the session does not point to a student with an
        // empty id.
        session.studentId = isEmpty(request.studentId) ? std::nullopt : request.studentId;
        session.pipeline = request.pipeline;
        session.source = CounselSource::voice;
        session.status = CounselSessionStatus::recording;
        // The caller's time wins; without one the recording's creation time stands in, and the
        // school year below follows whichever was chosen.
        session.occurredAt = request.occurredAt.value_or(current.createdAt.toLocalTime());
        session.academicYear = academicYearOf(session.occurredAt);
        auto create = repositories->createAudioSession(session, request.captureSource, false, request.recordKind,
                                                       std::nullopt, transaction);
        co_await create;
        Columns columns;
        columns.sessionId = std::optional<QString>(sessionId);
        columns.studentId = session.studentId;
        columns.pipeline = SessionPipelineWire::wire(request.pipeline);
        columns.captureSource = RecordCaptureSourceWire::wire(request.captureSource);
        columns.recordKind = RecordKindWire::wire(request.recordKind);
        if (request.phoneRelay) {
            // The marker is added to the headers the row already has, so other entries survive.
            // _isPhoneRelay reads it in later steps to choose the relay calls.
            Json headers = current.uploadHeaders && current.uploadHeaders->is_object() ? *current.uploadHeaders
                                                                                       : Json::object();
            headers["_phone_relay"] = true;
            columns.uploadHeaders = std::optional<Json>(std::move(headers));
        }
        columns.lastError = std::optional<QString>();
        auto patch = outbox->_patchIn(outboxId, State::waitingSessionSync, std::move(columns), transaction);
        co_await patch;
        result = sessionId;
    });
    co_await write;
    m_deps.repositories->notifyMutation();
    if (!m_disposed) {
        notifyListeners();
        // The import awaits reconcile() itself to learn the outcome. A run started here could
        // already hold the row's id, and the import's own call would then return at once without a
        // result.
        if (!request.phoneRelay)
            _reconcileUnawaited(outboxId);
    }
    co_return result;
}

// Copies the chosen file into the account's folder, gives the copy a captured row, attaches a
// session through attachAudioSession and reconciles at once. Failures up to the attach remove the
// row and the copy again; after that they stay for a later reconciliation.
QCoro::Task<PhoneRelayImportStatus>
RecordingPipelineCoordinator::importAudioFileForPhoneRelay(PhoneRelayImport request)
{
    RecordingWriteLease lease = _acquireWriteLease();
    const QFileInfo source(request.sourcePath);
    // Takes what follows the last dot, lowered: "call.2025.M4A" gives "m4a". A name without an
    // extension is refused below.
    const QString ext = source.suffix().toLower();
    if (!request.allowedExtensions || ext.isEmpty() || !request.allowedExtensions->contains(ext))
        throw FormatException(QStringLiteral("허용된 통화 파일 형식이 아니에요."));
    const QString contentType =
        request.contentTypeByExtension ? request.contentTypeByExtension->value(ext) : QString();
    // A lookup that finds no entry gives an empty string, so a missing map and a missing entry end
    // the same way.
    if (contentType.isEmpty())
        throw FormatException(QStringLiteral("통화 파일 업로드 형식 정책을 불러오지 못했어요."));
    if (!request.maxBytes || *request.maxBytes < 1)
        throw FormatException(QStringLiteral("업로드 크기 정책을 불러오지 못했어요."));
    const QString unreadable = QStringLiteral("선택한 파일을 읽을 수 없어요.");
    if (!source.exists() || !source.isFile() || !source.isReadable())
        throw FormatException(unreadable);
    // Refuses a file already known to be too large before anything is copied; the copy is given
    // the same limit because the source can still grow.
    if (source.size() > *request.maxBytes)
        throw FormatException(QStringLiteral("통화 파일이 너무 커서 가져올 수 없어요."));
    // An unknown duration passes. A known one must be at least 1, and the upper limit counts only
    // when it is above zero: with 3600, a call of 3600 seconds passes and one of 3601 does not.
    if (request.durationSeconds
        && (*request.durationSeconds < 1
            || (request.maxDurationSeconds && *request.maxDurationSeconds > 0
                && *request.maxDurationSeconds < *request.durationSeconds)))
        throw FormatException(QStringLiteral("통화 파일 길이가 허용 범위를 벗어났어요."));
    _ensureWritable();

    // The constructor's default managed folders include this same path, and _deleteManagedAudio
    // hands those folders on when the copy is to be deleted.
    const QString folder = QDir(m_deps.database->supportDirectory()).filePath(QStringLiteral("audio/phone-relay"));
    try {
        privatefiles::ensureFolder(folder);
    } catch (const PrivateFileException &error) {
        throw FileReadException(QStringLiteral("Cannot use the phone-relay folder: ") + error.message());
    }
    // The random name keeps two imports of the same file apart, and the extension is kept.
    const QString copyPath =
        QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('.') + ext);
    // An owner-only copy (a plain file copy would keep the source's
    // permissions), never longer than the size checked above.
    AssetCopyOutcome copied;
    try {
        auto copy = copyAssetFileWithDigest(request.sourcePath, copyPath, *request.maxBytes);
        copied = co_await copy;
    } catch (const AssetFileException &) {
        // The copy is gone already; the folder refused it.
        throw FormatException(unreadable);
    }
    if (copied.kind == AssetCopyOutcome::Kind::tooLarge)
        throw FormatException(QStringLiteral("통화 파일이 너무 커서 가져올 수 없어요."));
    if (copied.kind != AssetCopyOutcome::Kind::copied)
        // The source went away (or became unreadable) after the checks.
        throw FormatException(unreadable);

    // Stays empty until beginCapture has returned, which tells the cleanup below whether there is
    // a row to delete.
    std::optional<QString> outboxId;
    // co_await is not allowed inside a catch handler, so the failure is kept here and the cleanup
    // runs after the handler.
    std::exception_ptr failure;
    try {
        // The file is complete already, but the row still goes through beginCapture and the patch
        // to captured, since attachAudioSession accepts no other state for an unattached row.
        auto begin = m_outbox->beginCapture(copyPath, contentType, std::nullopt, ext);
        outboxId = co_await begin;
        Columns columns;
        columns.originalDurationSeconds = request.durationSeconds;
        columns.uploadedDurationSeconds = std::optional<qint64>();
        // Set before the attach, so that _needsTranscript already passes over this row while it is
        // captured.
        columns.uploadHeaders = std::optional<Json>(Json{{"_phone_relay", true}});
        columns.lastError = std::optional<QString>();
        auto patch = m_outbox->patch(*outboxId, State::captured, std::move(columns));
        co_await patch;
        AudioSessionAttach attach;
        attach.allowedExtensions = request.allowedExtensions;
        attach.contentTypeByExtension = request.contentTypeByExtension;
        attach.captureSource = request.captureSource;
        attach.maxBytes = request.maxBytes;
        attach.maxDurationSeconds = request.maxDurationSeconds;
        attach.outboxId = *outboxId;
        // Without a student the call is only transcribed, because the counsel pipeline would be
        // refused by _attachAudioSession.
        attach.pipeline = isEmpty(request.studentId) ? SessionPipeline::transcribeOnly : SessionPipeline::counsel;
        attach.recordKind = RecordKind::parentCall;
        attach.studentId = isEmpty(request.studentId) ? std::nullopt : request.studentId;
        attach.occurredAt = request.occurredAt;
        attach.phoneRelay = true;
        auto attached = attachAudioSession(std::move(attach));
        co_await attached;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing would ever finish a call recording left in an unattached
        // row: the row and the copy go before the failure is passed on.
        if (outboxId) {
            // A failure to delete the row is logged and goes no further; otherwise it would
            // replace the one that made the import fail.
            try {
                RecordingOutboxRepository *outbox = m_outbox.get();
                const QString id = *outboxId;
                auto remove = m_deps.database->transaction([outbox, id](Transaction transaction) -> QCoro::Task<> {
                    auto removeRow = outbox->_deleteUnderLease(id, transaction);
                    co_await removeRow;
                });
                co_await remove;
            } catch (...) {
                qCWarning(lcRecording).noquote() << "Removing the unattached call recording" << *outboxId
                                                 << "failed:" << describeException(std::current_exception());
            }
        }
        QFile::remove(copyPath);
        notifyListeners();
        std::rethrow_exception(failure);
    }

    // Outside the try block on purpose of order: the row is attached now, so a failure here must
    // not delete it or its copy.
    auto reconcileRow = reconcile(*outboxId);
    co_await reconcileRow;
    // _discardPhoneRelayForQuota leaves the id in this set when it deletes the row. remove() tests
    // and clears it in one step, and it comes before the reread because a discarded row would
    // otherwise be reported as queued.
    if (m_quotaDiscardedIds.remove(*outboxId))
        throw ApiException(QStringLiteral("음성 AI 정리 시간을 다 썼어요."), 402, QStringLiteral("quota_exhausted"));
    auto reread = m_outbox->get(*outboxId);
    const std::optional<RecordingOutboxRow> row = co_await reread;
    // Any state other than awaiting_phone, and a row that is gone, is reported as queued.
    co_return row && row->state == QLatin1String("awaiting_phone") ? PhoneRelayImportStatus::awaitingPhone
                                                                     : PhoneRelayImportStatus::queued;
}

// Undoes a relayed call from the outside in: first the service's recording, then the local record
// or session, then the row, then the files. A missing row or one without the relay marker is left
// alone.
QCoro::Task<> RecordingPipelineCoordinator::cancelPhoneRelayAndDelete(QString outboxId)
{
    RecordingWriteLease lease = _acquireWriteLease();
    auto read = m_outbox->get(outboxId);
    const std::optional<RecordingOutboxRow> row = co_await read;
    if (!row || !_isPhoneRelay(*row))
        co_return;
    // A row without a recording id has nothing to cancel at the service, so the local part follows
    // directly.
    if (row->recordingId) {
        std::optional<ApiException> refused;
        std::exception_ptr failure;
        try {
            auto cancel = m_deps.client->cancelRecording(*row->recordingId);
            co_await cancel;
        } catch (const ApiException &error) {
            // The copy lets the code be read after the handler, while the exception pointer keeps
            // the original for rethrowing.
            refused = error;
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (refused && refused->code() == QStringLiteral("already_charged")) {
            // The service has begun its work: the recording goes on.
            auto patch = m_outbox->patch(outboxId, State::processing);
            co_await patch;
            auto reconcileRow = reconcile(outboxId);
            co_await reconcileRow;
            co_return;
        }
        // Other failures stop here with the session, row and files untouched, so the cancellation
        // can be asked for again.
        if (failure)
            std::rethrow_exception(failure);
    }
    if (row->sessionId) {
        auto readSession = m_deps.repositories->get(QStringLiteral("sessions"), *row->sessionId);
        const std::optional<LocalMirrorRow> session = co_await readSession;
        const std::optional<QString> recordId =
            session ? session->payload.value(QStringLiteral("record_id")).text() : std::nullopt;
        // When the session already names a record, the record is deleted through its own
        // repository; otherwise the session itself is.
        if (!isEmpty(recordId)) {
            auto remove = m_deps.repositories->records().softDelete(*recordId);
            co_await remove;
        } else {
            auto remove = m_deps.repositories->sessions().softDelete(*row->sessionId);
            co_await remove;
        }
    }
    // Disposal may have come during the calls above, and the row must not be written after it.
    _ensureWritable();
    RecordingOutboxRepository *outbox = m_outbox.get();
    auto removeRow = m_deps.database->transaction([outbox, outboxId](Transaction transaction) -> QCoro::Task<> {
        auto remove = outbox->_deleteUnderLease(outboxId, transaction);
        co_await remove;
    });
    // The row goes before the files. If its deletion throws, the audio it names is still there.
    co_await removeRow;
    auto removeAudio = _deleteManagedAudio(row->filePath);
    co_await removeAudio;
    auto removeWav = _deleteSttWav(row->filePath);
    co_await removeWav;
    notifyListeners();
}

} // namespace norvash
