#pragma once

#include "account/outbox/PipelineJobEvent.h"
#include "account/outbox/RecordingOutboxRepository.h"
#include "account/outbox/RecordingOutboxState.h"
#include "account/outbox/RecordingOutboxWatch.h"
#include "api/PipelineStatus.h"
#include "api/SttPipelineConfig.h"
#include "core/Async.h"
#include "domain/EntityEnums.h"
#include "stt/DeviceRecordingTranscriber.h"
#include "stt/SttTranscript.h"

#include <QDateTime>
#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcRecording)

namespace norvash {

class ApiClient;
class ApiException;
class AppDatabase;
class Clock;
class RepositorySet;
class SttStream;
class SyncEngine;
class Timer;
class WatchedSelect;

// How an import of a call recording ended: handed to the phone, or queued
// for the state machine's next reconcile.
enum class PhoneRelayImportStatus { awaitingPhone, queued };

// A captured recording to attach to a new audio session, with the catalogue's
// upload policy (none: not loaded).
struct AudioSessionAttach {
    // Lower-case extensions without the dot.
    std::optional<QSet<QString>> allowedExtensions;
    std::optional<QHash<QString, QString>> contentTypeByExtension;
    RecordCaptureSource captureSource = RecordCaptureSource::recording;
    std::optional<qint64> maxBytes;
    std::optional<qint64> maxDurationSeconds;
    QString outboxId;
    SessionPipeline pipeline = SessionPipeline::counsel;
    RecordKind recordKind = RecordKind::counselUnknown;
    std::optional<QString> studentId;
    // None: the row's creation time.
    std::optional<QDateTime> occurredAt;
    // The service hands the audio to the phone: no duration check, no
    // reconcile from the attach itself.
    bool phoneRelay = false;
};

// A call recording picked by the teacher, with the catalogue's policy.
struct PhoneRelayImport {
    std::optional<QSet<QString>> allowedExtensions;
    std::optional<QHash<QString, QString>> contentTypeByExtension;
    RecordCaptureSource captureSource = RecordCaptureSource::fileImport;
    std::optional<qint64> durationSeconds;
    std::optional<qint64> maxBytes;
    std::optional<qint64> maxDurationSeconds;
    std::optional<QDateTime> occurredAt;
    QString sourcePath;
    // None or empty: a transcribe-only session without a student.
    std::optional<QString> studentId;
};

// What a typed entry needs to take the place of a recording in which no
// speech was found.
struct RecordingManualEntrySeed {
    QString studentId;
    std::optional<QString> scheduleId;
    QDateTime occurredAt;
};

// What the account scope hands the pipeline.
struct RecordingPipelineDependencies {
    ApiClient *client = nullptr;
    std::shared_ptr<AppDatabase> database;
    RepositorySet *repositories = nullptr;
    // The account's sync engine: a pass runs before a session is checked.
    SyncEngine *syncEngine = nullptr;
    // Without a sync engine: the pass to run instead (tests and tools);
    // neither: no pass is asked.
    std::function<QCoro::Task<>()> syncNow;
    // The server setting "status_poll_interval_seconds"; none when missing or
    // below 1.
    std::optional<int> statusPollIntervalSeconds;
    // The scope's engine refresh: refetches the catalogue configuration and
    // applies its speech-engine choice. Given the force flag.
    std::function<QCoro::Task<>(bool force)> refreshEngine;
    // The speech-engine mode now in force.
    std::function<SttEngineMode()> engineMode;
    // Supplier of the on-device transcriber, asked once at its first use;
    // the desktop program passes none.
    std::function<std::shared_ptr<RecordingTranscriber>()> deviceTranscriberFactory;
    // Null: the repository set's clock.
    Clock *clock = nullptr;
    // Folders whose files the pipeline may delete. Empty: the account's
    // managed folders and "audio"/"phone-relay" under the database's
    // application-support directory.
    QStringList managedFolders;
};

// Owns one account's recording outbox and carries every recording from
// capture through creation of the service's recording, the presigned upload
// and the announcement (or the hand-over to the phone) to the service's
// processing. Built, started, disposed and quiesced by the account scope; use
// from the UI thread only, and keep it alive until quiesce() has completed.
//
// Every write runs under a write lease; once disposed, leases are refused and
// every read or write fails with the state error "Recording pipeline is
// disposed.". Work that held a lease at disposal runs on until quiesce.
class RecordingPipelineCoordinator final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordingPipelineCoordinator)

public:
    // A reconcile advances a recording by at most this many steps.
    static constexpr int maxReconcileSteps = 12;

    explicit RecordingPipelineCoordinator(RecordingPipelineDependencies dependencies, QObject *parent = nullptr);
    ~RecordingPipelineCoordinator() override;

    RecordingOutboxRepository &outbox() { return *m_outbox; }
    bool isDisposed() const { return m_disposed; }
    int writeLeaseCount() const { return m_writeLeases; }

    // Reconciles every recording left in the outbox (under a write lease).
    QCoro::Task<> start();
    // Completes once no write lease is held; callers share one waiter.
    QCoro::Task<> quiesce();
    // Refuses every later lease, read and notification. A second call does
    // nothing.
    void dispose();

    // A listener of every row, newest update first. Throws StateException
    // after disposal.
    std::unique_ptr<RecordingOutboxWatch> watchAll();
    QCoro::Task<std::optional<RecordingOutboxRow>> get(QString id);
    // The session's row updated last, or none.
    QCoro::Task<std::optional<RecordingOutboxRow>> forSession(QString sessionId);

    RecordingAiStage aiStageFor(const QString &id, const std::optional<RecordingOutboxRow> &row) const;
    QString draftPreviewFor(const QString &id) const;
    // True while an on-device or live transcription of the recording runs.
    bool isTranscribing(const QString &id) const;
    std::optional<double> transcriptionProgress(const QString &id) const;

    // The speech-engine mode the account scope reports (server without one).
    SttEngineMode currentSttEngine() const;

    // One refresh at a time; unforced, at most once per status poll interval.
    QCoro::Task<> refreshSttEngine(bool force = false);

    // Advances one recording (at most 12 steps); a second call for a
    // recording being reconciled returns at once.
    QCoro::Task<> reconcile(QString id);
    // Reconciles every non-terminal recording side by side; fails with the
    // first failure once all have finished.
    QCoro::Task<> reconcileAll();
    // A sync pass, then the session's mirror row must exist with a server
    // version, no unsynced change and no conflict; else
    // SessionNotSyncedException.
    QCoro::Task<> ensureSessionSynced(QString sessionId);

    // Attaches a captured recording to a new counselling session of the
    // student and gives the session id; a row already attached gives its
    // session. Shares one flight per outbox id with attachAudioSession.
    QCoro::Task<QString> attachSession(QString outboxId, std::optional<QString> preMemo,
                                       std::optional<QString> scheduleId, QString studentId);
    // Checks the upload policy (refusals about the recording itself mark the
    // row failed first) and attaches the row to a new audio session.
    QCoro::Task<QString> attachAudioSession(AudioSessionAttach request);
    // Copies the file into the phone-relay folder, attaches it to a new
    // session and reconciles it. A failure before the row is attached leaves
    // neither row nor copy behind.
    QCoro::Task<PhoneRelayImportStatus> importAudioFileForPhoneRelay(PhoneRelayImport request);
    // Cancels a phone-relay recording on the service and deletes its row,
    // files and record; one the service already charged goes on instead.
    QCoro::Task<> cancelPhoneRelayAndDelete(QString outboxId);

    // --- the teacher's operations on an attached recording -------------------
    // Retries a failed recording as its failure allows: in place, through the
    // service's transcription retry, or in a copy of its session. Does
    // nothing for failures that cannot be retried.
    QCoro::Task<> retry(QString outboxId);
    // Moves the recording to a new session with the old one's student,
    // schedule, topics and record; the old record (or session) is deleted.
    QCoro::Task<> retryInClonedSession(QString outboxId);
    // Student, schedule and time for a typed entry replacing a recording that
    // failed with "stt_empty".
    QCoro::Task<RecordingManualEntrySeed> manualEntrySeed(QString outboxId);
    // Deletes a recording that failed with "stt_empty" once its typed
    // replacement is saved.
    QCoro::Task<> resolveWithManualEntry(QString outboxId);
    QCoro::Task<> resolveSttEmptyForSession(QString sessionId);
    // Asks for the session's draft in another format; gives the outbox id, or
    // none when a reformat of the session is already running.
    QCoro::Task<std::optional<QString>> reformatSession(QString sessionId, QString formatKey);
    QCoro::Task<> confirmDraftOptions(std::optional<CounselKind> counselKind, QString formatKey, QString outboxId,
                                      QMap<int, QString> speakerOverrides, QStringList topics);
    // Marks a captured recording for a draft written on this computer.
    QCoro::Task<> saveLocalDraft(QString outboxId);
    // Nothing registers live or external transcriptions in the desktop
    // program; both return at once.
    void cancelLiveTranscription(const QString &outboxId);
    void cancelExternalTranscription();

    // --- local audio retention ------------------------------------------------
    // Deletes the audio of finished recordings whose session was confirmed
    // more than the configured "local_audio_retention_days" ago; gives how
    // many audio files went. No valid setting: 0, nothing touched.
    QCoro::Task<int> cleanupConfiguredRetention();
    QCoro::Task<int> cleanupExpiredAudio(int days);

Q_SIGNALS:
    // Something a screen shows changed.
    void changed();
    // A milestone of the service's work on a recording.
    void jobEvents(const norvash::PipelineJobEvent &event);

private:
    friend struct RecordingPipelineTesting;
    enum class Step { next, stop };

    RecordingWriteLease _acquireWriteLease();
    void _releaseWriteLease();
    void _ensureWritable() const;
    void _ensureReadable() const;

    QCoro::Task<> _start();
    QCoro::Task<> _reconcileAll();
    QCoro::Task<> _reconcile(QString id, bool refreshEngine = true);
    QCoro::Task<> _reconcileSteps(QString id, bool refreshEngine);
    void _reconcileUnawaited(const QString &id);
    QCoro::Task<> _ensureSessionSynced(QString sessionId);
    QCoro::Task<> _runEngineRefresh(bool force);

    QCoro::Task<Step> _checkSessionSynced(RecordingOutboxRow row);
    QCoro::Task<Step> _recoverCapture(RecordingOutboxRow row);
    QCoro::Task<Step> _create(RecordingOutboxRow row);
    QCoro::Task<Step> _put(RecordingOutboxRow row);
    QCoro::Task<Step> _accept(RecordingOutboxRow row);
    QCoro::Task<Step> _markPhoneRelayReady(RecordingOutboxRow row);
    QCoro::Task<> _cancelAndRecreate(RecordingOutboxRow row);

    QCoro::Task<QString> _singleFlightAttach(QString outboxId, std::function<QCoro::Task<QString>()> action);
    QCoro::Task<QString> _attachSession(QString outboxId, std::optional<QString> preMemo,
                                        std::optional<QString> scheduleId, QString studentId);
    QCoro::Task<QString> _attachAudioSession(AudioSessionAttach request);

    QCoro::Task<> _retry(QString outboxId);
    QCoro::Task<> _retryInClonedSession(QString outboxId);
    QCoro::Task<> _resolveWithManualEntry(QString outboxId);
    // Runs inside the caller's lease.
    QCoro::Task<> _deleteLocal(QString outboxId);
    QCoro::Task<> _discardRecordForDeletedAudio(QString sessionId);
    QCoro::Task<std::optional<int>> _retentionDays();
    QCoro::Task<int> _cleanupExpiredAudio(int days);

    // The poll of a recording the service has accepted (RecordingPipelinePoll.cpp):
    // finishes, fails or parks it, or arms the next poll; ends its reconcile.
    QCoro::Task<> _poll(RecordingOutboxRow row);
    QCoro::Task<> _pollSession(RecordingOutboxRow row, QString sessionId);
    QCoro::Task<> _storeOptions(RecordingOutboxRow row, PipelineStatus status, QString sessionId);
    QCoro::Task<> _finishTranscribeOnly(RecordingOutboxRow row, QString sessionId);
    QCoro::Task<> _pollReformat(RecordingOutboxRow row, PipelineStatus status, QString sessionId);
    QCoro::Task<> _failFromStatus(RecordingOutboxRow row, PipelineStatus status, QString sessionId);
    // One timer per recording: arming replaces the pending one.
    void _schedulePoll(const QString &id);
    QCoro::Task<> _syncForRemoteSignal();
    QCoro::Task<> _syncIfIdle();
    QCoro::Task<> _discardPhoneRelayForQuota(RecordingOutboxRow row);
    QCoro::Task<bool> _failDeterministic(RecordingOutboxRow row, const ApiException &error);
    // A step's failure that is no answer of the service: logged as `what`
    // failing, and tried again later with `code`.
    QCoro::Task<Step> _retryLater(RecordingOutboxRow row, const char *what, std::exception_ptr failure, QString code);
    // A refusal no other rule settled: a deterministic one fails the row, any
    // other is tried again later with `code`.
    QCoro::Task<Step> _failOrRetryLater(RecordingOutboxRow row, ApiException error, QString code);
    // The upload is asked for again: its address is forgotten and the attempt counted.
    QCoro::Task<Step> _reopenUpload(RecordingOutboxRow row);
    QCoro::Task<> _fail(QString id, QString code);
    QCoro::Task<> _temporary(RecordingOutboxRow row, QString code);

    bool _needsTranscript(const RecordingOutboxRow &row, RecordingOutboxState state) const;
    // On-device transcription (RecordingPipelineTranscript.cpp). The kept
    // transcriber, made on first use; none without a supplier or, when
    // required, outside the on-device mode. A throwing supplier fails the
    // caller and is asked again next time.
    std::shared_ptr<RecordingTranscriber> _deviceTranscriber(bool requireOnDevice = true);
    bool _transcriptionAvailable() const;
    // Starts one transcription flight for the recording; never waits.
    void _startTranscript(const QString &id);
    static QCoro::Task<> _transcriptFlight(QPointer<RecordingPipelineCoordinator> self, QString id,
                                           std::shared_ptr<RecordingTranscriber> transcriber,
                                           std::shared_ptr<int> flight);
    QCoro::Task<> _transcribe(QString id, std::shared_ptr<RecordingTranscriber> transcriber);
    QCoro::Task<std::optional<SttTranscript>> _transcribeFile(RecordingOutboxRow row,
                                                              std::shared_ptr<RecordingTranscriber> transcriber);
    // Restores a capture's duration (and, when broken, its audio) from the
    // speech sidecar; gives the duration found, else the row's.
    QCoro::Task<std::optional<qint64>> _recoverFromSidecar(RecordingOutboxRow row);
    // A recording whose own file is a 16 kHz mono 16-bit PCM WAV (the phone's
    // recorder writes them so): its header rewritten to the length on disk,
    // and the seconds its sample bytes make, rounded up. None for any other
    // file, or when the repair failed.
    std::optional<qint64> _recoverOwnWav(const RecordingOutboxRow &row);
    static bool _validFile(const QString &path);
    static bool _isPhoneRelay(const RecordingOutboxRow &row);
    // A cancellation noted on the row that may not have finished.
    static bool _isCancelling(const RecordingOutboxRow &row);
    QCoro::Task<> _deleteManagedAudio(QString path);
    QCoro::Task<> _deleteSttWav(QString audioPath);
    void _emitJobEvent(const QString &kind, const QString &sessionId);
    void _setAiStage(const QString &id, RecordingAiStage stage);
    void _ensureWatchController();
    void notifyListeners();

    RecordingPipelineDependencies m_deps;
    Clock &m_clock;
    std::unique_ptr<RecordingOutboxRepository> m_outbox;
    bool m_disposed = false;
    int m_writeLeases = 0;
    std::shared_ptr<detail::Completion<void>> m_quiesceCompleter;
    QSet<QString> m_reconcilingIds;
    QHash<QString, std::shared_ptr<Timer>> m_pollTimers;
    QSet<QString> m_engineChangeRetriedIds;
    QSet<QString> m_quotaDiscardedIds;
    QHash<QString, RecordingAiStage> m_aiStages;
    QHash<QString, QString> m_draftPreviews;
    // Device outcomes ("stt_unavailable", "stt_failed"), consumed by the
    // announcement step.
    QHash<QString, QString> m_transcriptFailures;
    std::shared_ptr<RecordingTranscriber> m_transcriber;
    // One running transcription per recording; the token tells flights apart.
    QHash<QString, std::shared_ptr<int>> m_transcriptFlights;
    QHash<QString, double> m_transcriptProgress;
    std::unique_ptr<WatchedSelect> m_watchSubscription;
    QList<RecordingOutboxRow> m_lastRows;
    bool m_hasLastRows = false;
    std::vector<QPointer<RecordingOutboxWatch>> m_watchClients;
    SharedFlight<void> m_engineRefreshFlight;
    SharedFlightMap<QString, QString> m_attachFlights;
    QSet<QString> m_reformatsInFlight;
    // Live and external on-device transcriptions; the desktop program
    // registers none.
    QSet<QString> m_liveCaptureIds;
    QHash<QString, std::shared_ptr<SttStream>> m_liveTranscriptions;
    bool m_externalTranscriptionActive = false;
    std::shared_ptr<SttStream> m_externalJob;
    std::optional<QDateTime> m_lastEngineRefreshAt;
    // Guards the event-loop callbacks that may outlive the coordinator.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvash
