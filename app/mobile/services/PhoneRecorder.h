#pragma once

#include "core/Async.h"
#include "core/Errors.h"
#include "mobile/services/PhoneAudioInput.h"

#include <QFile>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace norvash {
class AccountScope;
class RecordingPipelineCoordinator;
}

namespace norvash::mobile {

// A recording could not be made or imported; the message is for the teacher.
class PhoneRecorderException : public Exception {
public:
    using Exception::Exception;
};

// One recording as the recorder left it in the outbox.
struct PhoneRecording {
    // Its recording outbox row.
    QString id;
    QString filePath;
    // Sample bytes in the file (recordings) or the file's length (imports).
    qint64 dataBytes = 0;
    // Whole seconds, rounded up.
    qint64 seconds = 0;
};

// Records the phone's microphone into the account's recording outbox. The
// recording file is a 16 kHz mono 16-bit WAV in the account's managed audio
// folder, created exclusively and readable by the owner only; its row stays
// in "capturing" while sound arrives, and every buffer is appended and
// flushed as it comes, so that a crash loses nothing the pipeline's recovery
// cannot mend. Stopping rewrites the header and marks the row captured with
// its length. UI thread only.
class PhoneRecorder final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PhoneRecorder)

public:
    static inline const QString noInputMessage = QStringLiteral("마이크를 쓸 수 없어요. 녹음 파일을 가져와 주세요.");
    static inline const QString storageFailedMessage =
        QStringLiteral("녹음 파일을 저장하지 못했어요. 저장 공간을 확인해 주세요.");
    static inline const QString unreadableFileMessage =
        QStringLiteral("녹음 파일의 길이를 읽지 못했어요. 다른 파일을 골라 주세요.");
    static inline const QString unsupportedFileMessage = QStringLiteral("이 형식의 녹음 파일은 가져올 수 없어요.");

    using InputFactory = std::function<std::unique_ptr<PhoneAudioInput>()>;

    // `audioFolder`: where recordings are written (see audioFolderFor).
    PhoneRecorder(RecordingPipelineCoordinator &pipeline, QString audioFolder,
                  InputFactory input = makeSystemAudioInput, QObject *parent = nullptr);
    ~PhoneRecorder() override;

    // The account's managed audio folder: "audio" / the account's safe id
    // under the application-support directory.
    static QString audioFolderFor(const AccountScope &scope);

    bool isRecording() const { return m_state != Phase::idle; }
    // The row of the recording running now.
    const std::optional<QString> &recordingId() const { return m_recordingId; }
    const QString &filePath() const { return m_filePath; }
    // Sample bytes written so far by the recording running now.
    qint64 dataBytes() const { return m_dataBytes; }

    // Starts recording and gives the outbox row's id. A reservation's id is
    // kept on the row ("watchScheduleId") for the steps after the recording.
    // Fails with noInputMessage, leaving neither row nor file, when there is
    // no input; with storageFailedMessage when the file cannot be made.
    QCoro::Task<QString> start(std::optional<QString> watchScheduleId = std::nullopt);
    // Stops the running recording: closes the file, repairs its header and
    // marks the row captured with the seconds rounded up (a recording without
    // any sound is marked failed "capture_invalid"). Callers during a stop
    // share it; without a recording gives none.
    QCoro::Task<std::optional<PhoneRecording>> stop();
    // Copies a picked audio file into the audio folder and adds it as a
    // captured recording of the length the file's headers give. A file whose
    // length cannot be read is refused before anything is copied.
    QCoro::Task<PhoneRecording> importRecordingFile(QString path);

Q_SIGNALS:
    // Started, sound written, or stopped.
    void changed();
    // A recording ended, by stop() or because its input failed.
    void stopped(const norvash::mobile::PhoneRecording &recording);
    // A recording ended by its input could not be completed.
    void stopFailed(const QString &message);

private:
    enum class Phase { idle, starting, recording, stopping };

    QCoro::Task<QString> _start(std::optional<QString> watchScheduleId);
    QCoro::Task<std::optional<PhoneRecording>> _stop();
    QCoro::Task<> _stopAfterInputEnded();
    void _onBuffer(const QByteArray &pcm);
    void _releaseInput();
    void _discardFile();

    RecordingPipelineCoordinator &m_pipeline;
    QString m_audioFolder;
    InputFactory m_inputFactory;
    std::unique_ptr<PhoneAudioInput> m_input;
    QFile m_file;
    QString m_filePath;
    std::optional<QString> m_recordingId;
    qint64 m_dataBytes = 0;
    bool m_writeFailed = false;
    Phase m_state = Phase::idle;
    SharedFlight<QString> m_starting;
    SharedFlight<std::optional<PhoneRecording>> m_stopping;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvash::mobile
