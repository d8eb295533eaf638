#pragma once

#include "core/Clock.h"
#include "data/RecordQueryItems.h"
#include "data/RecordingOutboxRows.h"
#include "mobile/navigation/QueuedRebuild.h"
#include "mobile/records/RecordStudentLinks.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace norvash {
class M2RecordSections;
class M2Repository;
class M4PendingImportCard;
class M4RecordExtras;
class RecordQueries;
class RecordingPipelineCoordinator;
class RepositorySet;
class SessionCoordinator;
class SessionSpeakerPickerCard;
class StudentWorkPicker;
class TranscriptText;
} // namespace norvash

namespace norvash::mobile {

class MobileStore;

// What the record screen says and decides about a loaded record. Pure.

// "2025년 3월 5일 (수) 오후 2:30", with " · 3교시" for a record with a period.
QString coreRecordTimeLine(const RecordQueryItem &record);
// "2025년 3월 5일 오후 2:30", local time.
QString coreRecordSealTime(const QDateTime &when);
// What the text card says when the body is blank.
QString coreRecordPlaceholder(const RecordQueryItem &record, const Clock &clock);
// Whether "메모 수정" is offered: an observation, a voice memo with text or
// whose recording failed, a parent call whose recording failed.
bool coreRecordEditable(const RecordQueryItem &record);
// Whether the record is a voice memo still waiting for its text.
bool coreRecordAwaitsTranscript(const RecordQueryItem &record);

// Retries a failed recording from the record screen, by its outbox row id;
// retryRecordingProcessing unless a test puts another in its place.
using CoreRecordRetry = std::function<QCoro::Task<>(QWidget *context, QString recordingId)>;

// "다시 시도" under a record whose recording failed, for a failure that the
// same recording may get past. Asks the open account's recording pipeline
// for the session's row when first shown, when the pipeline changes and
// after a retry; nothing else queries again.
class _FailedAudioRetry final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_FailedAudioRetry)

public:
    static inline const QString failedMessage = QStringLiteral("다시 시도하지 못했어요. 연결을 확인해 주세요.");

    _FailedAudioRetry(QString sessionId, CoreRecordRetry retry, QWidget *parent = nullptr);
    ~_FailedAudioRetry() override;

    const QString &sessionId() const { return m_sessionId; }
    // Queries the row again unless the pipeline is the one already asked.
    void refresh();
    bool isRetrying() const { return m_retrying; }
    bool isLoading() const { return m_loading; }
    int loadCount() const { return m_loadCount; }
    const std::optional<RecordingOutboxRow> &row() const { return m_row; }

    QCoro::Task<> _retry();

private:
    static QCoro::Task<> _load(QPointer<_FailedAudioRetry> self, quint64 generation,
                               QPointer<RecordingPipelineCoordinator> pipeline, QString sessionId);
    void _render();

    QString m_sessionId;
    CoreRecordRetry m_retryAction;
    // The pipeline the row was asked of; null before the first query.
    QPointer<RecordingPipelineCoordinator> m_pipeline;
    bool m_queried = false;
    bool m_loading = false;
    bool m_retrying = false;
    int m_loadCount = 0;
    quint64 m_generation = 0;
    std::optional<RecordingOutboxRow> m_row;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;
};

// The record's text with its own switches: cut to six lines until "전체 보기"
// when it may collapse, and the text before AI correction. How many lines
// the text takes is measured once for each width it is laid out at.
class _CoreRecordBody final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(_CoreRecordBody)

public:
    static constexpr int collapsedLines = 6;

    struct Args {
        QString text;
        bool mayCollapse = false;
        bool expanded = false;
        // Whether a recognition text exists, and whether it is shown.
        bool hasRecognition = false;
        bool showsRecognition = false;
        std::function<void()> onToggleExpanded;
        std::function<void()> onToggleRecognition;
    };

    explicit _CoreRecordBody(Args args, QWidget *parent = nullptr);

    bool isTooLong() const { return m_tooLong; }
    int measureCount() const { return m_measures; }
    TranscriptText *textView() const { return m_text; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _measure(int width);
    void _renderButtons();

    Args m_args;
    TranscriptText *m_text = nullptr;
    QWidget *m_buttons = nullptr;
    QVBoxLayout *m_column = nullptr;
    int m_measuredWidth = -1;
    int m_measures = 0;
    bool m_tooLong = false;
};

// The phone's full-screen view of one record of the account database by
// its id, of any kind: students, time, number and seal, the AI sections, the
// text, the imported recording's speakers, the pending import, the voice and
// attachment extras and the retry of a failed recording; the teacher edits
// a memo, links students, reads the revision history and moves the record
// to the trash with an undo.
//
// The record is queried when the screen opens, when the account's
// repositories change, on an explicit reload and, while a voice memo is
// being transcribed, every two seconds on the store's clock; a change of the
// store alone does not query again.
class CoreRecordDetailScreen final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CoreRecordDetailScreen)

public:
    static constexpr std::chrono::seconds pollInterval{2};
    static inline const QString missingText = QStringLiteral("기록을 찾지 못했어요.");

    explicit CoreRecordDetailScreen(QString recordId, QWidget *parent = nullptr);
    ~CoreRecordDetailScreen() override;

    // Replaces the retry of a failed recording (before the screen is shown).
    void setRecordingRetry(CoreRecordRetry retry) { m_recordingRetry = std::move(retry); }

    // --- state, for tests -----------------------------------------------------------
    const QString &recordId() const { return m_recordId; }
    const std::optional<RecordQueryItem> &record() const { return m_record; }
    bool isLoading() const { return m_loading; }
    bool isMissing() const { return m_loaded && !m_record; }
    bool isBusy() const { return m_busy; }
    bool showsBeforeCorrection() const { return m_showBeforeCorrection; }
    bool isExpanded() const { return m_expanded; }
    bool isPolling() const;
    int loadCount() const { return m_loadCount; }

    // --- operations -----------------------------------------------------------------
    // Runs a store call with the busy flag set; a failure is logged under the
    // label and shown without a retry. True when it succeeded.
    QCoro::Task<bool> _runBusy(QString logLabel, RecordStudentLinks::Action action);
    void _reloadDetails();
    void _syncPendingPoll(const RecordQueryItem &record);
    QCoro::Task<> _edit();
    QCoro::Task<> _delete();
    QCoro::Task<> _openMenu();

protected:
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<> _load(QPointer<CoreRecordDetailScreen> self, quint64 generation,
                               std::shared_ptr<RecordQueries> queries, QString recordId);
    static QCoro::Task<> _reloadAfterSync(QPointer<CoreRecordDetailScreen> self);
    void _open();
    void _onStoreChanged();
    // Starts a query when there is none for the store's repositories yet.
    void _ensureQuery();
    void _startQuery();
    bool _isOpen() const;
    MobileStore *_store() const;
    SessionCoordinator *_coordinator() const;
    bool _feature(const QString &key) const;
    void _render();
    void _renderHeader();
    void _renderBusyParts();
    void _renderBody();
    void _syncSections(const RecordQueryItem &record);
    void _dropSections();
    QWidget *_students(const RecordQueryItem &record);
    QWidget *_contentHeading(const RecordQueryItem &record);
    QWidget *_sealDetails(const RecordQueryItem &record);

    QString m_recordId;
    bool m_opened = false;
    bool m_busy = false;
    bool m_showBeforeCorrection = false;
    bool m_expanded = false;
    bool m_loaded = false;
    bool m_loading = false;
    int m_loadCount = 0;
    quint64 m_generation = 0;
    std::optional<RecordQueryItem> m_record;
    CoreRecordRetry m_recordingRetry;

    // The query object and the repositories it was made for.
    std::shared_ptr<RecordQueries> m_queries;
    std::shared_ptr<RepositorySet> m_queryRepositories;
    bool m_queryMade = false;
    std::unique_ptr<M2Repository> m_m2;
    std::unique_ptr<Timer> m_poll;
    RecordStudentLinks::BusyRunner m_runner;
    std::unique_ptr<RecordStudentLinks> m_links;

    QVBoxLayout *m_column = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_state = nullptr;
    QWidget *m_scroll = nullptr;
    QVBoxLayout *m_body = nullptr;
    QWidget *m_chips = nullptr;
    QWidget *m_facts = nullptr;
    QWidget *m_heading = nullptr;
    QWidget *m_text = nullptr;
    QWidget *m_topSections = nullptr;
    QWidget *m_bottomSections = nullptr;
    QPointer<SessionSpeakerPickerCard> m_speaker;
    QWidget *m_speakerSlot = nullptr;
    QPointer<M4PendingImportCard> m_pending;
    QPointer<M4RecordExtras> m_extras;
    QPointer<_FailedAudioRetry> m_retry;
    QPointer<StudentWorkPicker> m_workPicker;
    QPointer<M2RecordSections> m_sections;
    QWidget *m_lowerSlot = nullptr;
    QueuedRebuild m_rebuild{this, [this] { _onStoreChanged(); }};
};

} // namespace norvash::mobile
