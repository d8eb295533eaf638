#pragma once

#include "account/outbox/RecordingOutboxState.h"
#include "data/RecordingOutboxRows.h"
#include "mobile/navigation/QueuedRebuild.h"
#include "mobile/record/AiProcessingView.h"
#include "stt/SttTranscript.h"
#include "ui/MutationController.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QProgressBar;
class QVBoxLayout;

namespace norvash {
class Clock;
class LiveDraftPreview;
class RecordingOutboxWatch;
class RecordingPipelineCoordinator;
class Timer;
} // namespace norvash

namespace norvash::mobile {

class MobileStore;

// Follows one phone recording through the recording pipeline: upload,
// transcription, topic suggestion, the teacher's draft options and the AI
// draft. Shows a five-step checklist, an estimated bar while speech becomes
// text, the draft as the service writes it, and a failed recording with the
// action that fits its failure. Opens the options sheet by itself when the
// recording waits for options, and the draft review when the draft is ready.
//
// It follows the pipeline of the account open when it was first shown; with
// none it keeps its default view and its actions do nothing. Closing it
// stops following the pipeline, which goes on without it.
class AiProcessingScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AiProcessingScreen)

public:
    static inline const QString optionsFailedFallback = QStringLiteral("옵션을 저장하지 못했어요.");
    static inline const QString retryFailedMessage = QStringLiteral("다시 시도하지 못했어요. 연결을 확인해 주세요.");
    static inline const QString reloadFailedMessage = QStringLiteral("상태를 다시 불러오지 못했어요. 연결을 확인해 주세요.");
    static inline const QString manualEntryFailedMessage =
        QStringLiteral("직접 입력 화면을 열지 못했어요. 다시 시도해 주세요.");
    static inline const QString draftMissingMessage =
        QStringLiteral("초안을 불러오는 중이에요. 잠시 뒤 다시 열어 주세요.");
    static inline const QString draftPendingMessage =
        QStringLiteral("아직 초안을 준비하고 있어요. 상태를 다시 확인했어요.");

    explicit AiProcessingScreen(QString recordingId, QWidget *parent = nullptr);
    ~AiProcessingScreen() override;

    const QString &recordingId() const { return m_recordingId; }

    // State, for tests.
    const std::optional<RecordingOutboxRow> &row() const { return _row; }
    bool hasStreamError() const { return _streamError.has_value(); }
    bool optionsOpen() const { return _optionsOpen; }
    bool preparingOptions() const { return _preparingOptions; }
    bool openingDraft() const { return _openingDraft; }
    bool retrying() const { return _retryAction.isBusy(); }
    bool isFollowing() const { return _subscription != nullptr; }
    bool tickerRunning() const;
    const QString &draftPreview() const { return _draftPreview; }
    // What the screen shows now.
    AiProcessingView view() const;
    // The transcription bar's value, or none while it is not shown.
    std::optional<double> sttProgress() const;

    QCoro::Task<> _openOptions(RecordingOutboxRow row);
    QCoro::Task<> _openDraft(RecordingOutboxRow row);
    QCoro::Task<> _retry();
    QCoro::Task<> _retryStream();
    QCoro::Task<> _writeManually();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _open();
    void _close();
    void _subscribe();
    void _onRows(const QList<RecordingOutboxRow> &rows);
    void _onStreamError(const QString &message);
    void _onPipelineStageChanged();
    void _syncSttProgressTicker();
    QCoro::Task<QList<SttReviewSegment>> _uncertainSegments(MobileStore *store, RecordingOutboxRow row,
                                                            std::optional<SttTranscript> transcript);
    bool _isShown() const;
    Clock &_clock() const;
    void _refresh();
    void _rebuild();
    QWidget *_buildTop(const AiProcessingView &view);
    QWidget *_buildChecklist(const AiProcessingView &view);
    QWidget *_rowItem(const AiProcessingStep &step, int index, bool last);
    QWidget *_sttProgressBar();
    QWidget *_draftWritingArea();
    QWidget *_buildFoot(const AiProcessingView &view);
    void _runAction(AiProcessingAction action);
    void _goHome();
    void _replaceScreen(QWidget *screen, const QString &what);

    QString m_recordingId;
    bool m_opened = false;
    bool m_closed = false;

    QString _draftPreview;
    std::unique_ptr<RecordingOutboxWatch> _subscription;
    std::unique_ptr<Timer> _sttTicker;
    QPointer<RecordingPipelineCoordinator> _pipeline;
    QMetaObject::Connection m_pipelineListener;
    std::optional<RecordingOutboxRow> _row;
    bool _openingDraft = false;
    bool _optionsOpen = false;
    bool _preparingOptions = false;
    std::optional<QString> _streamError;
    MutationController _retryAction;
    Clock *m_clock = nullptr;

    QVBoxLayout *m_column = nullptr;
    QWidget *m_top = nullptr;
    QWidget *m_checklist = nullptr;
    QWidget *m_draftArea = nullptr;
    LiveDraftPreview *m_livePreview = nullptr;
    QWidget *m_foot = nullptr;
    QProgressBar *m_bar = nullptr;
    QueuedRebuild m_rebuild{this, [this] { _rebuild(); }};
};

} // namespace norvash::mobile
