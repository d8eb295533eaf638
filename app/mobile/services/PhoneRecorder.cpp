/*
 * Writes microphone sound to a WAV file while an outbox row tracks it, and copies in audio files
 * picked by the teacher. A recording goes from _start(), which opens the input and file and adds
 * the row, through _onBuffer(), which appends sound, to _stop(), which repairs the header and
 * settles the row. m_state guards these steps, and two shared flights let overlapping callers join
 * one start or one stop. Coroutines copy m_alive before waiting and check it before they touch
 * members again, because the recorder may be destroyed meanwhile.
 */
#include "mobile/services/PhoneRecorder.h"

#include "account/outbox/AssetOutboxFiles.h"
#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/session/AccountScope.h"
#include "data/AppDatabase.h"
#include "data/ManagedAssetPaths.h"
#include "domain/AudioDurationParser.h"
#include "platform/PrivateFiles.h"
#include "stt/SttWav.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

#include <limits>

Q_LOGGING_CATEGORY(lcPhoneRecorder, "norvash.mobile.recorder")

namespace norvash::mobile {

namespace {

constexpr qint64 kRecorderBytesPerSecond = PhoneAudioInput::bytesPerSecond;

qint64 recorderSecondsFor(qint64 bytes)
{
    // Rounds up: 32000 bytes give 1 second, 32001 give 2, and only 0 bytes give 0, which _stop()
    // relies on to recognise a recording without sound.
    return (bytes + kRecorderBytesPerSecond - 1) / kRecorderBytesPerSecond;
}

// The content types of the audio files a teacher may import, by extension.
QString importedAudioContentType(const QString &ext)
{
    static const QHash<QString, QString> types{
        {QStringLiteral("wav"), QStringLiteral("audio/wav")},   {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {QStringLiteral("mp4"), QStringLiteral("audio/mp4")},   {QStringLiteral("aac"), QStringLiteral("audio/aac")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},  {QStringLiteral("ogg"), QStringLiteral("audio/ogg")},
        {QStringLiteral("opus"), QStringLiteral("audio/ogg")},  {QStringLiteral("flac"), QStringLiteral("audio/flac")},
    };
    // The extension must already be in lower case. An unknown one gives an empty string, which
    // importRecordingFile() refuses.
    return types.value(ext);
}

} // namespace

PhoneRecorder::PhoneRecorder(RecordingPipelineCoordinator &pipeline, QString audioFolder, InputFactory input,
                             QObject *parent)
    : QObject(parent)
    , m_pipeline(pipeline)
    , m_audioFolder(QDir::cleanPath(std::move(audioFolder)))
    , m_inputFactory(std::move(input))
{
}

// Clearing m_alive tells suspended coroutines to leave members alone when they resume. The input
// is disconnected before it is stopped, the reverse of _releaseInput(), so that no slot runs
// during destruction.
PhoneRecorder::~PhoneRecorder()
{
    *m_alive = false;
    // A recording still running stays in "capturing" with every byte
    // flushed; the pipeline's recovery completes it at the next start.
    if (m_input)
        m_input->disconnect(this);
    _releaseInput();
    m_file.close();
}

QString PhoneRecorder::audioFolderFor(const AccountScope &scope)
{
    return accountManagedFolders(scope.database().supportDirectory(), scope.userId()).value(1);
}

QCoro::Task<QString> PhoneRecorder::start(std::optional<QString> watchScheduleId)
{
    // A call during the starting phase passes, joins the start already under way and receives the
    // same row id; its own reservation id is then not used.
    if (m_state != Phase::idle && m_state != Phase::starting)
        throw StateException(QStringLiteral("A recording is already running."));
    return m_starting.run([this, watchScheduleId] { return _start(watchScheduleId); });
}

QCoro::Task<QString> PhoneRecorder::_start(std::optional<QString> watchScheduleId)
{
    m_state = Phase::starting;
    // The input is tried before any file is made, so a missing microphone leaves nothing to clean
    // up. An empty factory counts as no input.
    std::unique_ptr<PhoneAudioInput> input = m_inputFactory ? m_inputFactory() : nullptr;
    if (!input || !input->start()) {
        m_state = Phase::idle;
        throw PhoneRecorderException(noInputMessage);
    }
    m_input = std::move(input);
    m_dataBytes = 0;
    m_writeFailed = false;
    // The file exists, header first, before the input's first buffer can
    // arrive: nothing is awaited in between.
    try {
        privatefiles::ensureFolder(m_audioFolder);
        m_filePath = QDir(m_audioFolder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces)
                                                  + QStringLiteral(".wav"));
        m_file.setFileName(m_filePath);
        // NewOnly makes the open fail rather than overwrite an existing file.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw PhoneRecorderException(m_file.errorString());
        // The length is not known yet, so the header is written for 0 data bytes; _stop() has it
        // repaired.
        const QByteArray header = _header(0);
        if (m_file.write(header) != header.size())
            throw PhoneRecorderException(m_file.errorString());
    } catch (const std::exception &error) {
        qCWarning(lcPhoneRecorder).noquote() << "Cannot create a recording file:" << error.what();
        // The input's signals are not connected yet, so stopping it here writes nothing to the
        // file about to be removed.
        _releaseInput();
        _discardFile();
        m_state = Phase::idle;
        throw PhoneRecorderException(storageFailedMessage);
    }
    // Connected before the row is awaited, so sound arriving while the outbox works is already
    // written to the file.
    connect(m_input.get(), &PhoneAudioInput::bufferReady, this, &PhoneRecorder::_onBuffer);
    connect(m_input.get(), &PhoneAudioInput::failed, this, [this](const QString &reason) {
        qCWarning(lcPhoneRecorder).noquote() << "Audio input ended:" << reason;
        launchDetached(_stopAfterInputEnded(), QStringLiteral("Recording stop"));
    });

    const std::shared_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    QString id;
    try {
        auto begin = m_pipeline.outbox().beginCapture(m_filePath, QStringLiteral("audio/wav"), std::nullopt,
                                                      QStringLiteral("wav"));
        id = co_await std::move(begin);
    } catch (...) {
        failure = std::current_exception();
    }
    // After destruction only locals may be used; id is one.
    if (!*alive)
        co_return id;
    if (failure) {
        qCWarning(lcPhoneRecorder).noquote() << "Cannot add the recording:" << describeException(failure);
        _releaseInput();
        _discardFile();
        m_state = Phase::idle;
        Q_EMIT changed();
        std::rethrow_exception(failure);
    }
    // The id is set before the phase changes, because _stop() needs both to find a recording to
    // end.
    m_recordingId = id;
    m_state = Phase::recording;
    Q_EMIT changed();
    if (watchScheduleId && !watchScheduleId->isEmpty()) {
        RecordingOutboxRowsCompanion columns;
        columns.uploadHeaders = std::optional<Json>(Json{{"watchScheduleId", watchScheduleId->toStdString()}});
        try {
            // The recording already runs during this wait and may even be stopped. Nothing after
            // it touches a member, so no check of m_alive is needed.
            auto patch = m_pipeline.outbox().patch(id, std::nullopt, std::move(columns));
            co_await std::move(patch);
        } catch (...) {
            // The recording goes on; it is only not tied to its reservation.
            qCWarning(lcPhoneRecorder).noquote()
                << "Cannot note the recording's reservation:" << describeException(std::current_exception());
        }
    }
    co_return id;
}

void PhoneRecorder::_onBuffer(const QByteArray &pcm)
{
    // After one failed write further buffers are dropped, so the file has no gap in its middle and
    // the stop is launched only once.
    if (!m_file.isOpen() || m_writeFailed || pcm.isEmpty())
        return;
    // Unbuffered: each write reaches the file at once, so a crash keeps it.
    const qint64 written = m_file.write(pcm);
    // A short write still counts what reached the file: if 1000 of 3200 bytes are written, 1000
    // are added and the recording is then stopped. An error returns -1 and adds nothing.
    if (written > 0)
        m_dataBytes += written;
    if (written != pcm.size()) {
        m_writeFailed = true;
        qCWarning(lcPhoneRecorder).noquote() << "Cannot append to the recording:" << m_file.errorString();
        launchDetached(_stopAfterInputEnded(), QStringLiteral("Recording stop"));
        return;
    }
    Q_EMIT changed();
}

QCoro::Task<std::optional<PhoneRecording>> PhoneRecorder::stop()
{
    return m_stopping.run([this] { return _stop(); });
}

QCoro::Task<std::optional<PhoneRecording>> PhoneRecorder::_stop()
{
    if (m_state == Phase::starting) {
        try {
            // Joins the start in flight and waits for its end. The lambda matters only if no start
            // is running, and then finishes at once.
            auto starting = m_starting.run([]() -> QCoro::Task<QString> { co_return QString(); });
            co_await std::move(starting);
        } catch (...) {
            // The start failed; there is nothing to stop.
        }
    }
    // Checked after the wait: a failed start has gone back to idle, so there is nothing to stop.
    if (m_state != Phase::recording || !m_recordingId)
        co_return std::nullopt;
    m_state = Phase::stopping;
    // The input goes first, while the file is still open, because its last buffers are written
    // during the release. The byte count is read only after that.
    _releaseInput();
    m_file.close();
    const std::shared_ptr<bool> alive = m_alive;
    PhoneRecording recording;
    recording.id = *m_recordingId;
    recording.filePath = m_filePath;
    recording.dataBytes = m_dataBytes;
    recording.seconds = recorderSecondsFor(m_dataBytes);
    std::exception_ptr failure;
    try {
        // Needs the file closed. If it throws, the row is not completed and the error takes the
        // same path as a failed outbox call.
        repairWav(m_filePath);
        if (recording.seconds > 0) {
            auto complete = m_pipeline.outbox().completeCapture(recording.id, recording.seconds);
            co_await std::move(complete);
        } else {
            RecordingOutboxRowsCompanion columns;
            columns.lastError = std::optional<QString>(QStringLiteral("capture_invalid"));
            auto fail = m_pipeline.outbox().patch(recording.id, RecordingOutboxState::failed, std::move(columns));
            co_await std::move(fail);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return recording;
    // Reset before the signals and the rethrow, so a failed completion does not block the next
    // recording. m_filePath keeps naming the last file.
    m_state = Phase::idle;
    m_recordingId.reset();
    m_dataBytes = 0;
    Q_EMIT changed();
    if (failure) {
        // The row stays in "capturing" with its sound on disk; the
        // pipeline's recovery completes it.
        qCWarning(lcPhoneRecorder).noquote() << "Cannot complete the recording:" << describeException(failure);
        std::rethrow_exception(failure);
    }
    // Also sent for a recording without sound, with seconds at 0, once its row is marked failed.
    Q_EMIT stopped(recording);
    co_return recording;
}

// Runs detached after the input fails or a write falls short, so no caller receives the error;
// stopFailed carries it instead. If a stop is already running, this joins it.
QCoro::Task<> PhoneRecorder::_stopAfterInputEnded()
{
    const std::shared_ptr<bool> alive = m_alive;
    try {
        auto stopping = stop();
        co_await std::move(stopping);
    } catch (...) {
        if (*alive)
            Q_EMIT stopFailed(storageFailedMessage);
    }
}

void PhoneRecorder::_releaseInput()
{
    // Makes a second release harmless, since the first leaves m_input null.
    if (!m_input)
        return;
    // What the device still holds arrives during stop() and is written.
    m_input->stop();
    m_input->disconnect(this);
    // It may be delivering the signal that brought us here.
    m_input.release()->deleteLater();
}

void PhoneRecorder::_discardFile()
{
    // Closed before removal, since some systems refuse to delete an open file. Clearing the path
    // keeps a later call from removing anything.
    m_file.close();
    if (!m_filePath.isEmpty())
        QFile::remove(m_filePath);
    m_filePath.clear();
}

// Works on locals and its own file, leaving m_state and m_file alone, so an import does not
// disturb a running recording.
QCoro::Task<PhoneRecording> PhoneRecorder::importRecordingFile(QString path)
{
    const QFileInfo source(path);
    // Only the extension decides the type, whatever its case: "Talk.M4A" becomes "m4a" and is
    // added as audio/mp4.
    const QString ext = source.suffix().toLower();
    const QString contentType = importedAudioContentType(ext);
    if (contentType.isEmpty())
        throw PhoneRecorderException(unsupportedFileMessage);
    auto measuring = AudioDurationParser::parse(path);
    const std::optional<std::chrono::milliseconds> length = co_await std::move(measuring);
    if (!length || length->count() <= 0)
        throw PhoneRecorderException(unreadableFileMessage);
    PhoneRecording recording;
    // Rounds up to whole seconds: 1500 ms gives 2, 1000 ms gives 1, and the check above ensures at
    // least 1.
    recording.seconds = (length->count() + 999) / 1000;
    const std::shared_ptr<bool> alive = m_alive;
    try {
        privatefiles::ensureFolder(m_audioFolder);
    } catch (const std::exception &error) {
        qCWarning(lcPhoneRecorder).noquote() << "Cannot use the audio folder:" << error.what();
        throw PhoneRecorderException(storageFailedMessage);
    }
    recording.filePath =
        QDir(m_audioFolder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('.') + ext);
    AssetCopyOutcome copied;
    try {
        // The size limit is the largest qint64, so in practice no file is too large.
        auto copy = copyAssetFileWithDigest(path, recording.filePath, std::numeric_limits<qint64>::max());
        copied = co_await std::move(copy);
    } catch (const AssetFileException &error) {
        qCWarning(lcPhoneRecorder).noquote() << "Cannot copy the recording:" << error.message();
        throw PhoneRecorderException(storageFailedMessage);
    }
    if (copied.kind != AssetCopyOutcome::Kind::copied)
        throw PhoneRecorderException(unreadableFileMessage);
    recording.dataBytes = copied.digest.sizeBytes;
    std::exception_ptr failure;
    try {
        // The sound is already complete, so the row is begun and completed back to back. An id
        // still empty afterwards means that no row was made.
        auto begin = m_pipeline.outbox().beginCapture(recording.filePath, contentType, std::nullopt, ext);
        recording.id = co_await std::move(begin);
        auto complete = m_pipeline.outbox().completeCapture(recording.id, recording.seconds);
        co_await std::move(complete);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Without a row nothing refers to the copy. A row left in
        // "capturing" keeps it; the pipeline's recovery decides.
        if (recording.id.isEmpty())
            QFile::remove(recording.filePath);
        std::rethrow_exception(failure);
    }
    if (*alive)
        Q_EMIT changed();
    co_return recording;
}

} // namespace norvash::mobile
