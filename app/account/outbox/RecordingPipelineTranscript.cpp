/*
 * Transcribes recordings on this computer and recovers recordings from WAV data that an
 * interrupted capture left behind. A start launches one detached flight per recording, which
 * prepares a WAV sidecar, feeds it to a speech job, stores the transcript on the outbox row and
 * then asks for a reconcile. Flights, progress and failure codes live in maps keyed by recording
 * id, and an entry in the flight map blocks a second start. The coordinator can go away while a
 * flight is suspended, so the alive flag has to be checked before its members are used again.
 */
#include "account/outbox/RecordingPipelineCoordinator.h"

#include "core/Async.h"
#include "stt/RecordingTranscriber.h"
#include "stt/SttStream.h"
#include "stt/SttWav.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace norvash {

namespace {

// Used before and after the transcription, so that a recording which ended in the meantime does
// not get a transcript written to it.
bool isFinished(const QString &state)
{
    return state == QLatin1String("done") || state == QLatin1String("failed") || state == QLatin1String("cancelled");
}

} // namespace

SttEngineMode RecordingPipelineCoordinator::currentSttEngine() const
{
    return m_deps.engineMode ? m_deps.engineMode() : SttEngineMode(SttEngineMode::server);
}

bool RecordingPipelineCoordinator::_transcriptionAvailable() const
{
    return m_deps.deviceTranscriberFactory && currentSttEngine() == SttEngineMode::onDevice;
}

// The transcriber is created on first use and then shared by later calls. Starting a transcript
// requires the on-device engine, while recovery passes false, because it needs the audio
// conversion whichever engine is selected.
std::shared_ptr<RecordingTranscriber> RecordingPipelineCoordinator::_deviceTranscriber(bool requireOnDevice)
{
    if (requireOnDevice && currentSttEngine() != SttEngineMode::onDevice)
        return nullptr;
    if (!m_transcriber && m_deps.deviceTranscriberFactory)
        m_transcriber = m_deps.deviceTranscriberFactory();
    return m_transcriber;
}

void RecordingPipelineCoordinator::_startTranscript(const QString &id)
{
    // A disposed pipeline no longer asks its account for a transcriber.
    if (m_disposed)
        return;
    const std::shared_ptr<RecordingTranscriber> transcriber = _deviceTranscriber(true);
    if (!transcriber || m_transcriptFlights.contains(id))
        return;
    m_transcriptFailures.remove(id);
    // The pointer is the flight's identity; the number in it is not read.
    auto flight = std::make_shared<int>(0);
    m_transcriptFlights.insert(id, flight);
    launchDetached(_transcriptFlight(QPointer<RecordingPipelineCoordinator>(this), id, transcriber, flight),
                   QStringLiteral("recording transcription"));
}

QCoro::Task<> RecordingPipelineCoordinator::_transcriptFlight(QPointer<RecordingPipelineCoordinator> self, QString id,
                                                              std::shared_ptr<RecordingTranscriber> transcriber,
                                                              std::shared_ptr<int> flight)
{
    if (!self)
        co_return;
    // _transcribe records its own failures; nothing else escapes it.
    std::weak_ptr<bool> alive = self->m_alive;
    auto run = self->_transcribe(id, std::move(transcriber));
    co_await run;
    if (alive.expired() || !self)
        co_return;
    // Removes the entry only if it still belongs to this flight, so a newer flight under the same
    // id keeps its place.
    const auto found = self->m_transcriptFlights.constFind(id);
    if (found != self->m_transcriptFlights.constEnd() && *found == flight)
        self->m_transcriptFlights.remove(id);
    self->m_transcriptProgress.remove(id);
    // Runs after success and failure alike; the reconcile finds either the transcript on the row
    // or a code in m_transcriptFailures.
    self->_reconcileUnawaited(id);
}

QCoro::Task<> RecordingPipelineCoordinator::_transcribe(QString id, std::shared_ptr<RecordingTranscriber> transcriber)
{
    const std::shared_ptr<bool> alive = m_alive;
    // The shared flag is tested first, and the short circuit keeps m_disposed from being read on a
    // destroyed coordinator.
    const auto gone = [this, alive] { return !*alive || m_disposed; };
    if (gone())
        co_return;
    std::exception_ptr failure;
    try {
        auto read = m_outbox->get(id);
        const std::optional<RecordingOutboxRow> row = co_await read;
        if (gone() || !row || isFinished(row->state))
            co_return;
        auto transcribeFile = _transcribeFile(*row, transcriber);
        const std::optional<SttTranscript> result = co_await transcribeFile;
        if (gone())
            co_return;
        // No result is recorded as "stt_unavailable", while an exception ends below as
        // "stt_failed".
        if (!result) {
            m_transcriptFailures.insert(id, QStringLiteral("stt_unavailable"));
            co_return;
        }
        // Transcribing can take long, so the row is read again: it may have been finished,
        // cancelled or removed since.
        auto reread = m_outbox->get(id);
        const std::optional<RecordingOutboxRow> current = co_await reread;
        if (gone() || !current || isFinished(current->state))
            co_return;
        RecordingOutboxRowsCompanion columns;
        columns.transcript = std::optional<Json>(result->toJson());
        auto patch = m_outbox->patch(id, std::nullopt, std::move(columns));
        co_await patch;
        if (gone())
            co_return;
        // The sidecar is deleted after the transcript is stored. If an earlier step fails, the
        // file stays and the next run can use it without decoding again.
        auto remove = _deleteSttWav(current->filePath);
        co_await remove;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || gone())
        co_return;
    qCWarning(lcRecording).noquote() << QString(QStringLiteral("Transcription failed for ") + id
                                                + QStringLiteral(": ") + describeException(failure));
    m_transcriptFailures.insert(id, QStringLiteral("stt_failed"));
}

QCoro::Task<std::optional<SttTranscript>>
RecordingPipelineCoordinator::_transcribeFile(RecordingOutboxRow row, std::shared_ptr<RecordingTranscriber> transcriber)
{
    const std::shared_ptr<bool> alive = m_alive;
    const QString sidecar = sttWavPathFor(row.filePath);
    // A sidecar that already exists is repaired and used, which saves the decoding.
    if (QFileInfo::exists(sidecar)) {
        repairWav(sidecar);
    } else {
        auto decode = transcriber->decodeToWav(row.filePath, sidecar);
        co_await decode;
    }
    auto open = transcriber->open(row.recordKind != QLatin1String("voice_memo"));
    std::unique_ptr<SttStream> job = co_await open;
    if (!job)
        co_return std::nullopt;
    if (!*alive)
        co_return std::nullopt;
    // The division takes 32,000 bytes as one second, so 320,000 bytes give 10,000 ms. A file
    // without audio gives 0, and the progress handler then returns before dividing by it.
    const qint64 totalMs = wavDataBytes(sidecar) * 1000 / 32000;
    const QString id = row.id;
    m_transcriptProgress.insert(id, 0.0);
    notifyListeners();
    const QMetaObject::Connection listening =
        QObject::connect(job.get(), &SttStream::processedMs, this, [this, id, totalMs](qint64 ms) {
            if (m_disposed || totalMs <= 0)
                return;
            m_transcriptProgress.insert(id, std::clamp(double(ms) / double(totalMs), 0.0, 1.0));
            notifyListeners();
        });
    // The exception is held back so that the progress connection is removed on both paths before
    // it is thrown on.
    std::exception_ptr failure;
    std::optional<SttTranscript> result;
    try {
        job->addWavFile(sidecar);
        auto finish = job->finish();
        result = co_await finish;
    } catch (...) {
        failure = std::current_exception();
    }
    QObject::disconnect(listening);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// Repairs a recording that is itself a WAV file and returns its length in seconds, or nothing if
// the file cannot be opened, has another format or fails to repair.
std::optional<qint64> RecordingPipelineCoordinator::_recoverOwnWav(const RecordingOutboxRow &row)
{
    QByteArray head;
    {
        // The inner scope closes the file before repairWav works on the same path.
        QFile file(row.filePath);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        head = file.read(44);
    }
    // Everything from "WAVE" to "data" must be the canonical header's; the
    // two size fields are what an interrupted capture left stale.
    if (head.size() < 44 || !head.startsWith("RIFF") || head.mid(8, 32) != _header(0).mid(8, 32))
        return std::nullopt;
    try {
        const qint64 bytes = repairWav(row.filePath);
        // A trailing odd byte still counts towards the recorded time, as for
        // a speech sidecar.
        const qint64 recorded = std::max(bytes, QFileInfo(row.filePath).size() - 44);
        // Rounds up to whole seconds: 32,000 bytes give 1 and 32,001 give 2.
        return (recorded + 31999) / 32000;
    } catch (...) {
        if (!m_disposed)
            qCWarning(lcRecording).noquote() << QString(QStringLiteral("Recording recovery from WAV failed: ")
                                                        + describeException(std::current_exception()));
        return std::nullopt;
    }
}

// Starts from the duration stored on the row and returns it unchanged when there is no
// transcriber, no sidecar or no audio in it.
QCoro::Task<std::optional<qint64>> RecordingPipelineCoordinator::_recoverFromSidecar(RecordingOutboxRow row)
{
    std::optional<qint64> duration = row.originalDurationSeconds;
    const std::shared_ptr<RecordingTranscriber> transcriber = _deviceTranscriber(false);
    const QString sidecar = sttWavPathFor(row.filePath);
    if (!transcriber || !QFileInfo::exists(sidecar))
        co_return duration;
    const std::shared_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    try {
        const qint64 bytes = repairWav(sidecar);
        if (bytes > 0) {
            // The header holds an even sample count; a trailing odd byte of an
            // interrupted capture still counts towards the recorded time.
            const qint64 recorded = std::max(bytes, QFileInfo(sidecar).size() - 44);
            // Set before the encoding, so the measured duration is returned even if the audio file
            // cannot be written. A recording file that is already valid is not replaced.
            duration = (recorded + 31999) / 32000;
            if (!_validFile(row.filePath)) {
                auto encode = transcriber->encodeAacFile(sidecar, row.filePath);
                co_await encode;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive && !m_disposed)
        qCWarning(lcRecording).noquote()
            << QString(QStringLiteral("Recording recovery from WAV failed: ") + describeException(failure));
    co_return duration;
}

} // namespace norvash
