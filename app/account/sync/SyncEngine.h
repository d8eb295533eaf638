#pragma once

#include "account/sync/SyncWireFormat.h"
#include "core/Async.h"
#include "core/Json.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace norvash {

class ApiClient;
class AppDatabase;
class Clock;
class RepositorySet;
class Timer;

enum class SyncStatus { stopped, idle, syncing, offline, error, initialSyncFailed };

// "SyncStatus." followed by the value's name.
QString syncStatusText(SyncStatus status);

// Keeps one signed-in account's mirror in step with the service: one POST
// "/sync" per pass, its answer merged in one database transaction.
//
// Passes run one at a time. A request during a pass asks for one more pass
// after it; a burst of local writes (schedule) becomes one pass 3 seconds
// after the last. Failures never reach the callers of the entry points: they
// show only in `status`, `lastError` and the change callback. The engine runs
// on the UI thread's event loop; whatever grows with the number of rows
// (choosing the rows, the request and answer bodies, deciding merges, freeing
// them) runs on worker threads.
class SyncEngine final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyncEngine)

public:
    static constexpr std::chrono::seconds debounceDelay{3};
    static constexpr std::chrono::seconds followUpBudget{120};

    // `statusPollIntervalSeconds` below 1 or absent: 3 seconds between
    // follow-up passes while an AI extraction is in work. The engine keeps
    // references to the client, database, repository set and clock.
    SyncEngine(ApiClient &client, AppDatabase &database, std::function<void()> onChange, int overlapSeconds,
               RepositorySet &repositories, std::optional<int> statusPollIntervalSeconds, Clock &clock,
               QObject *parent = nullptr);
    ~SyncEngine() override;

    SyncStatus status() const { return m_status; }
    std::exception_ptr lastError() const { return m_lastError; }
    // Unset until the first pass has read the stored position.
    std::optional<bool> hasSyncedOnce() const { return m_hasSyncedOnce; }
    bool isStarted() const { return m_started; }
    bool isSyncing() const { return m_flight != nullptr; }

    void start(bool synchronizeImmediately = true);
    // Cancels the timers; a pass in progress runs to its end.
    void stop();
    QCoro::Task<> stopAndWait();
    // One pass 3 seconds after the last of a burst of calls.
    void schedule();
    // Completes when the pass it started or joined has ended.
    QCoro::Task<> syncNow();
    // The running pass's completion (no re-run asked), else syncNow.
    QCoro::Task<> syncIfIdle();
    // Completes when the whole chain of passes, re-runs included, has ended.
    QCoro::Task<> syncForRemoteSignal();
    // Completes when the current chain of passes has ended (at once when idle).
    QCoro::Task<> idle();

Q_SIGNALS:
    void statusChanged(norvash::SyncStatus status);

private:
    using Completion = detail::Completion<void>;

    QCoro::Task<> _performSync();
    QCoro::Task<> _runPass(std::shared_ptr<Completion> flight);
    void _onPassFinished(const std::shared_ptr<Completion> &flight);
    QCoro::Task<> _applyResponse(syncwire::SyncResponse response, QHash<QString, qint64> pushedRevisions,
                                 QList<std::pair<QString, Json>> includedCopies);
    QCoro::Task<> _countClientErrorForCopies(int statusCode, std::optional<QString> code,
                                             QList<std::pair<QString, Json>> includedCopies);
    static QCoro::Task<> _updateProgressAfterConflictCopies(RepositorySet &repositories, Transaction transaction,
                                                            std::optional<QString> nextCursor,
                                                            std::optional<QString> serverTime);
    QCoro::Task<> _scheduleExtractionFollowupIfNeeded();
    void _setStatus(SyncStatus status);
    void _notifyChange();
    static QCoro::Task<> _awaitCompletion(std::shared_ptr<Completion> completion);

    ApiClient &m_client;
    AppDatabase &m_database;
    std::function<void()> m_onChange;
    int m_overlapSeconds;
    RepositorySet &m_repositories;
    Clock &m_clock;
    QList<std::chrono::seconds> m_followUpSchedule;

    SyncStatus m_status = SyncStatus::stopped;
    std::exception_ptr m_lastError;
    std::optional<bool> m_hasSyncedOnce;
    bool m_started = false;
    bool m_rerun = false;
    std::unique_ptr<Timer> m_debounceTimer;
    std::unique_ptr<Timer> m_followUpTimer;
    int m_followUpStep = 0;
    std::chrono::seconds m_followUpElapsed{0};
    std::shared_ptr<Completion> m_flight;
    std::shared_ptr<Completion> m_idleCompleter;
    // Lets callbacks and passes notice that the engine is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvash
