#pragma once

#include "data/RecordingOutboxRows.h"
#include "data/RecordQueryItems.h"
#include "mobile/navigation/QueuedRebuild.h"
#include "mobile/services/PhoneRecorder.h"
#include "ui/MutationController.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace norvash {
class RecordingOutboxWatch;
class RecordingPipelineCoordinator;
class RecordQueries;
} // namespace norvash

namespace norvash::mobile {

struct PhoneContext;

// The phone edition's first screen, the least a teacher needs to work: record
// a counselling session (or bring in a recording file where there is no
// microphone), type one, write a memo, carry on the recordings that wait for
// a step, open the saved records and the newest memos, and sign out.
//
// The recorder belongs to the signed-in account: it is made for the scope
// that is open when recording starts and made anew for another one. A
// recording still running when the teacher signs out is stopped and kept
// before the sign-out begins.
class PhoneHomeScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PhoneHomeScreen)

public:
    struct Options {
        // Where the recorder gets its sound.
        PhoneRecorder::InputFactory audioInput = makeSystemAudioInput;
        // Whether the device has a microphone; without one the screen offers
        // the file import instead of the recording.
        std::function<bool()> hasMicrophone;
    };

    // The system's microphone, or, when NORVASH_PHONE_AUDIO_FILE names a
    // 16 kHz mono 16-bit WAV file, that file played as if spoken (machines
    // without a microphone, the virtual display).
    static Options optionsFromEnvironment();

    explicit PhoneHomeScreen(Options options, QWidget *parent = nullptr);
    ~PhoneHomeScreen() override;

    PhoneRecorder *recorder() const { return m_recorder.get(); }
    // The unfinished recordings on view, newest first.
    const QList<RecordingOutboxRow> &pendingRecordings() const { return m_pending; }
    bool isBusy() const { return _action.isBusy(); }

    QCoro::Task<> _startRecording();
    QCoro::Task<> _stopRecording();
    QCoro::Task<> _importFile();
    QCoro::Task<> _signOut();
    void _openTextEntry();
    void _openMemo();
    void _openPending(const QString &recordingId);
    void _openRecord(const QString &sessionId);

    // The label of an unfinished recording's state.
    static QString pendingStateLabel(const QString &state);
    // "mm:ss" of whole seconds.
    static QString elapsedLabel(qint64 seconds);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _open();
    void _refresh();
    void _rebuild();
    void _watchPipeline();
    QWidget *_buildHeader();
    QWidget *_buildCapture();
    QWidget *_buildPending();
    QWidget *_buildRecords();
    QWidget *_buildMemos();
    // Asks for the newest memos again; the answer rebuilds the list.
    void _queryMemos();
    static QCoro::Task<> _readMemos(QPointer<PhoneHomeScreen> self, quint64 generation,
                                    std::unique_ptr<RecordQueries> queries);
    void _openCoreRecord(const QString &recordId);
    // The recorder of the open account, made when needed; null without one.
    PhoneRecorder *_recorderForScope();
    RecordingPipelineCoordinator *_pipeline() const;
    const PhoneContext *_context() const;
    void _showError(const QString &message) const;
    // Opens the step after a recording and refreshes when it has closed.
    QCoro::Task<> _carryOn(QString recordingId);

    Options m_options;
    bool m_opened = false;
    MutationController _action;
    std::unique_ptr<PhoneRecorder> m_recorder;
    const void *m_recorderScope = nullptr;
    // The home itself is stopping the recording (its button, the sign-out).
    bool m_stopRequested = false;
    std::unique_ptr<RecordingOutboxWatch> m_watch;
    QPointer<RecordingPipelineCoordinator> m_watchedPipeline;
    QList<RecordingOutboxRow> m_pending;
    QTimer m_ticker;
    QVBoxLayout *m_column = nullptr;
    QVBoxLayout *m_body = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_capture = nullptr;
    QWidget *m_pendingSection = nullptr;
    QWidget *m_records = nullptr;
    QWidget *m_memoSection = nullptr;
    // The newest observation memos, as last read.
    QList<RecordQueryItem> m_memos;
    quint64 m_memoGeneration = 0;
    QueuedRebuild m_rebuild{this, [this] { _rebuild(); }};
};

} // namespace norvash::mobile
