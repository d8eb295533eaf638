/*
 * Carries recordings from capture to the service's processing as a state machine whose state lives
 * in the outbox rows. reconcile() and reconcileAll() read a row, run the step for its state, which
 * writes the next state, and read it again until a step stops; after a quit the same loop picks up
 * from the stored state. Public work holds a write lease, which quiesce() waits for, while
 * dispose() refuses new leases and silences signals. One database watch serves the listeners from
 * watchAll(). Since awaits can let disposal in, code that writes or signals afterwards checks for
 * it again.
 */
#include "account/outbox/RecordingPipelineCoordinator.h"

#include "account/outbox/OutboxReconcile.h"
#include "account/outbox/SessionNotSyncedException.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/sync/SyncEngine.h"
#include "account/sync/SyncPass.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/PipelineStatus.h"
#include "api/UploadSource.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "data/ManagedAssetPaths.h"
#include "data/WatchedSelect.h"
#include "domain/FileSha256.h"
#include "stt/SttStream.h"
#include "stt/SttTranscript.h"
#include "stt/SttWav.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcRecording, "norvash.recording")

namespace norvash {

namespace {

const QString kPipelineDisposed = QStringLiteral("Recording pipeline is disposed.");
// The pipeline's own marker in upload_headers: the recording named is being
// cancelled and created again.
constexpr const char *kCancellingMarker = "_cancelling";

using State = RecordingOutboxState;
using Columns = RecordingOutboxRowsCompanion;

// A typed empty value for clearing a nullable text column, such as lastError after a step has
// succeeded.
std::optional<QString> noText()
{
    return std::nullopt;
}

// The service's refusal behind a failure, or none for anything else
// (network failures, time-outs, file errors).
std::optional<ApiException> apiErrorOf(const std::exception_ptr &failure)
{
    // Rethrowing is how the type behind the pointer is found. The pointer must hold an exception,
    // as rethrowing a null one is undefined.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
}

// Status and code must both match, because several 409 answers share the status but lead to
// different steps.
bool isCode(const ApiException &error, int status, const char *code)
{
    return error.statusCode() == status && error.code() == QString::fromLatin1(code);
}

// Decides whether reconcile() refreshes the engine first. capturing and captured are not terminal,
// yet they do not count here, as nothing has been asked of the service for them. The switch has no
// default, so a compiler can point out a member that was added and not handled.
bool inFlight(State state)
{
    switch (state) {
    case State::waitingSessionSync:
    case State::creating:
    case State::pendingUpload:
    case State::putUnknown:
    case State::uploaded:
    case State::awaitingPhone:
    case State::processing:
    case State::optionsPending:
        return true;
    case State::capturing:
    case State::captured:
    case State::done:
    case State::failed:
    case State::cancelled:
        return false;
    }
    return false;
}

} // namespace

// m_clock is initialised from m_deps and not from the moved-from parameter, so m_deps must stay
// declared before m_clock in the class.
RecordingPipelineCoordinator::RecordingPipelineCoordinator(RecordingPipelineDependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_clock(m_deps.clock ? *m_deps.clock : m_deps.repositories->clock())
{
    // Without folders from the caller, the account's own folders apply, plus the phone-relay
    // folder that the import copies into. _deleteManagedAudio passes this list on with the path to
    // delete.
    if (m_deps.managedFolders.isEmpty()) {
        const QString support = m_deps.database->supportDirectory();
        m_deps.managedFolders = accountManagedFolders(support, m_deps.repositories->userId());
        m_deps.managedFolders.append(QDir(support).filePath(QStringLiteral("audio/phone-relay")));
    }
    // These callbacks tie the repository to this object's disposal flag and lease count, so its
    // work and the pipeline's are counted together.
    RecordingOutboxGuards guards;
    guards.ensureReadable = [this] { _ensureReadable(); };
    guards.ensureWritable = [this] { _ensureWritable(); };
    guards.acquireWriteLease = [this] { return _acquireWriteLease(); };
    m_outbox = std::make_unique<RecordingOutboxRepository>(m_deps.database, m_clock, std::move(guards));
}

// Leases and engine refreshes can outlive the object. They look at this flag through a weak
// pointer before touching a member.
RecordingPipelineCoordinator::~RecordingPipelineCoordinator()
{
    *m_alive = false;
}

// --- guards -----------------------------------------------------------------

void RecordingPipelineCoordinator::_ensureWritable() const
{
    // Called again after awaits and before writes: holding a lease delays quiesce(), but it does
    // not stop dispose() from running meanwhile.
    if (m_disposed)
        throw StateException(kPipelineDisposed);
}

void RecordingPipelineCoordinator::_ensureReadable() const
{
    if (m_disposed)
        throw StateException(kPipelineDisposed);
}

// Counts one piece of work in progress. The returned lease gives the count back through its
// callback, so a coroutine that keeps it as a local is counted until its frame ends, also when it
// throws.
RecordingWriteLease RecordingPipelineCoordinator::_acquireWriteLease()
{
    if (m_disposed)
        throw StateException(kPipelineDisposed);
    ++m_writeLeases;
    // The lease may be released after the coordinator is gone, so the callback tests this flag
    // before it uses the captured this.
    std::weak_ptr<bool> alive = m_alive;
    return RecordingWriteLease([this, alive] {
        const auto live = alive.lock();
        if (live && *live)
            _releaseWriteLease();
    });
}

void RecordingPipelineCoordinator::_releaseWriteLease()
{
    --m_writeLeases;
    // Leases nest: reconcile() holds one and _checkSessionSynced takes another, which makes 2.
    // Releasing the inner one leaves 1, and the waiter is not woken until the outer one goes too.
    if (m_writeLeases > 0 || !m_quiesceCompleter)
        return;
    // Completed from the event loop: a waiter may tear the account down, and
    // the lease is released from inside the pipeline's own work.
    auto completer = std::move(m_quiesceCompleter);
    // Cleared so that a later quiesce() starts a new wait instead of joining one that is about to
    // complete.
    m_quiesceCompleter.reset();
    // The application object is the context, not this, so the waiter is still resumed if the
    // coordinator is deleted first; the captured pointer keeps the completer alive until then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [completer] { completer->succeed(std::monostate{}); }, Qt::QueuedConnection);
}

// --- lifecycle --------------------------------------------------------------

QCoro::Task<> RecordingPipelineCoordinator::start()
{
    RecordingWriteLease lease = _acquireWriteLease();
    auto run = _start();
    co_await run;
}

// Runs the start-up work in order: expired audio is cleaned up, failed sessions are marked, and
// the unfinished rows are reconciled. Disposal between the parts ends it quietly rather than with
// an exception.
QCoro::Task<> RecordingPipelineCoordinator::_start()
{
    _ensureReadable();
    auto readDays = _retentionDays();
    // No retention period means no clean-up at all, which differs from a period of zero days.
    if (const std::optional<int> days = co_await readDays) {
        auto clean = _cleanupExpiredAudio(*days);
        co_await clean;
    }
    if (m_disposed)
        co_return;
    // Rows in the failed state are terminal and so lie outside the reconciliation below. Their
    // sessions are marked here, which repairs a session whose mark was not written before the last
    // quit.
    auto select = m_deps.database->selectRows(
        QStringLiteral("SELECT session_id FROM recording_outbox_rows WHERE state = ? AND session_id IS NOT NULL "
                       "AND last_error IN (?, ?)"),
        {QStringLiteral("failed"), QStringLiteral("stt_empty"), QStringLiteral("worker_failed_refunded")});
    const QList<SqlRow> rows = co_await select;
    for (const SqlRow &row : rows) {
        if (m_disposed)
            co_return;
        auto mark = m_deps.repositories->markPipelineFailed(row.text(QStringLiteral("session_id")));
        co_await mark;
    }
    if (m_disposed)
        co_return;
    auto all = _reconcileAll();
    co_await all;
}

// Waits until no lease is held and returns at once if there is none. It does not refuse new work;
// that is done by dispose().
QCoro::Task<> RecordingPipelineCoordinator::quiesce()
{
    if (m_writeLeases == 0)
        co_return;
    // Several callers can wait at the same time and share this completer; the last release wakes
    // them together.
    if (!m_quiesceCompleter)
        m_quiesceCompleter = std::make_shared<detail::Completion<void>>();
    detail::Completion<void>::Awaiter awaiter{m_quiesceCompleter};
    co_await awaiter;
}

void RecordingPipelineCoordinator::dispose()
{
    if (m_disposed)
        return;
    // Set before the rest, so code reached through the calls below already finds the pipeline
    // disposed and sends no notice.
    m_disposed = true;
    cancelExternalTranscription();
    // Works on a copy of the keys, so the loop does not depend on the map staying unchanged while
    // transcriptions are cancelled.
    const QStringList live = m_liveTranscriptions.keys();
    for (const QString &id : live)
        cancelLiveTranscription(id);
    for (const auto &timer : std::as_const(m_pollTimers))
        timer->stop();
    m_pollTimers.clear();
    // The list is moved out first, because a slot on finished may delete other listeners; those
    // show up as null pointers in the loop and are passed over.
    auto clients = std::move(m_watchClients);
    m_watchClients.clear();
    for (const auto &client : clients) {
        if (client)
            client->_finish();
    }
    m_watchSubscription.reset();
    m_draftPreviews.clear();
    // No change notice and no job event after disposal.
    disconnect(this, &RecordingPipelineCoordinator::changed, nullptr, nullptr);
    disconnect(this, &RecordingPipelineCoordinator::jobEvents, nullptr, nullptr);
}

// --- reads and watching -----------------------------------------------------

QCoro::Task<std::optional<RecordingOutboxRow>> RecordingPipelineCoordinator::get(QString id)
{
    return m_outbox->get(std::move(id));
}

QCoro::Task<std::optional<RecordingOutboxRow>> RecordingPipelineCoordinator::forSession(QString sessionId)
{
    return m_outbox->forSession(std::move(sessionId));
}

// Registers a listener and hands its ownership to the caller. The coordinator keeps a QPointer, so
// deleting the listener is enough to end it. Throws after disposal.
std::unique_ptr<RecordingOutboxWatch> RecordingPipelineCoordinator::watchAll()
{
    _ensureReadable();
    // Created with new because the constructor is private and open to this class as a friend;
    // std::make_unique could not call it.
    std::unique_ptr<RecordingOutboxWatch> watch(new RecordingOutboxWatch());
    // Deleted listeners leave null pointers in the list, and they are cleared out whenever a new
    // one is added.
    std::erase_if(m_watchClients, [](const QPointer<RecordingOutboxWatch> &client) { return client.isNull(); });
    m_watchClients.emplace_back(watch.get());
    _ensureWatchController();
    if (m_hasLastRows) {
        watch->m_rows = m_lastRows;
        watch->m_hasRows = true;
        QPointer<RecordingOutboxWatch> target(watch.get());
        // Delivers the rows the listener holds when the event runs, not a copy taken now. If a
        // newer list arrives in between, that one is repeated and the older does not come back.
        QMetaObject::invokeMethod(
            watch.get(),
            [target] {
                if (target)
                    target->_deliver(target->m_rows);
            },
            Qt::QueuedConnection);
    }
    return watch;
}

void RecordingPipelineCoordinator::_ensureWatchController()
{
    // The first listener opens the subscription, and later ones share it. It stays open until
    // disposal, even when the listeners are gone.
    if (m_watchSubscription)
        return;
    m_watchSubscription = m_outbox->watchAll();
    connect(m_watchSubscription.get(), &WatchedSelect::rowsDelivered, this, [this](const QList<SqlRow> &rows) {
        QList<RecordingOutboxRow> list;
        list.reserve(rows.size());
        for (const SqlRow &row : rows)
            list.append(RecordingOutboxRow::fromRow(row));
        // Kept before the listeners are told, so a slot that calls watchAll() gets a listener that
        // starts with this list.
        m_lastRows = list;
        m_hasLastRows = true;
        // Loops over a copy, because a slot may call watchAll(), which removes from and adds to
        // m_watchClients and would invalidate the iteration.
        const auto clients = m_watchClients;
        for (const auto &client : clients) {
            if (client)
                client->_deliver(list);
        }
    });
    // A failed read is passed on, but the last good list is kept for listeners that come later.
    connect(m_watchSubscription.get(), &WatchedSelect::failed, this, [this](const QString &message) {
        const auto clients = m_watchClients;
        for (const auto &client : clients) {
            if (client)
                client->_fail(message);
        }
    });
}

// A processing row that already has topics is in drafting whatever stage was remembered. Otherwise
// the remembered stage counts, and transcribing is the answer for an id without one.
RecordingAiStage RecordingPipelineCoordinator::aiStageFor(const QString &id,
                                                          const std::optional<RecordingOutboxRow> &row) const
{
    if (row && row->state == QLatin1String("processing") && row->topics && !row->topics->isEmpty())
        return RecordingAiStage::drafting;
    return m_aiStages.value(id, RecordingAiStage::transcribing);
}

QString RecordingPipelineCoordinator::draftPreviewFor(const QString &id) const
{
    return m_draftPreviews.value(id);
}

// Covers both the transcription of a stored file and the one running alongside a live recording.
bool RecordingPipelineCoordinator::isTranscribing(const QString &id) const
{
    return m_transcriptFlights.contains(id) || m_liveTranscriptions.contains(id);
}

// No value means that no progress is known, which a caller can tell apart from a progress of 0.
std::optional<double> RecordingPipelineCoordinator::transcriptionProgress(const QString &id) const
{
    const auto found = m_transcriptProgress.constFind(id);
    if (found == m_transcriptProgress.constEnd())
        return std::nullopt;
    return *found;
}

void RecordingPipelineCoordinator::_setAiStage(const QString &id, RecordingAiStage stage)
{
    const auto found = m_aiStages.constFind(id);
    // An unchanged stage sends no notice, so repeated polls with the same answer do not make the
    // pages redraw.
    if (found != m_aiStages.constEnd() && *found == stage)
        return;
    m_aiStages.insert(id, stage);
    notifyListeners();
}

void RecordingPipelineCoordinator::notifyListeners()
{
    if (!m_disposed)
        Q_EMIT changed();
}

void RecordingPipelineCoordinator::_emitJobEvent(const QString &kind, const QString &sessionId)
{
    if (!m_disposed)
        Q_EMIT jobEvents(PipelineJobEvent{kind, sessionId});
}

// --- engine refresh -----------------------------------------------------------

QCoro::Task<> RecordingPipelineCoordinator::refreshSttEngine(bool force)
{
    // Skips a refresh that comes too soon after the last one. With an interval of 30, a call 12
    // seconds later (12000 < 30000) returns at once and one after 30 seconds goes on. Force, a
    // refresh already running, no earlier refresh, or an interval that is missing or not positive
    // gets past this test. The product is formed in 64 bits so that a large interval does not
    // overflow.
    if (!m_engineRefreshFlight.isRunning() && !force && m_lastEngineRefreshAt && m_deps.statusPollIntervalSeconds
        && *m_deps.statusPollIntervalSeconds > 0
        && m_lastEngineRefreshAt->msecsTo(m_clock.now()) < qint64(*m_deps.statusPollIntervalSeconds) * 1000)
        co_return;
    auto flight = m_engineRefreshFlight.run([this, force] { return _runEngineRefresh(force); });
    co_await flight;
}

QCoro::Task<> RecordingPipelineCoordinator::_runEngineRefresh(bool force)
{
    // Taken before the await, because the coordinator may be deleted while the refresh runs; the
    // members below are touched only if it still lives.
    std::weak_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    try {
        if (m_deps.refreshEngine) {
            auto refresh = m_deps.refreshEngine(force);
            co_await refresh;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The time is noted after a failure as well, so a failing refresh is held to the same interval
    // instead of being repeated by each reconciliation.
    if (const auto live = alive.lock(); live && *live)
        m_lastEngineRefreshAt = m_clock.now();
    if (failure)
        std::rethrow_exception(failure);
}

// --- session sync -------------------------------------------------------------

QCoro::Task<> RecordingPipelineCoordinator::ensureSessionSynced(QString sessionId)
{
    RecordingWriteLease lease = _acquireWriteLease();
    auto check = _ensureSessionSynced(std::move(sessionId));
    co_await check;
}

// Runs a sync pass and then judges the session by its local row, not by the pass's result. It
// returns if the row is synced and throws SessionNotSyncedException otherwise. The callers hold a
// write lease around it.
QCoro::Task<> RecordingPipelineCoordinator::_ensureSessionSynced(QString sessionId)
{
    // A session counts as synced when it has a version, no conflict and no newer local change:
    // with mutationRevision 5, a syncedRevision of 4 is not enough and 5 is.
    const auto isSynced = [](const std::optional<LocalMirrorRow> &row) {
        return row && row->version && row->syncedRevision >= row->mutationRevision && !row->hasConflict;
    };
    auto pass = syncNowThrough(m_deps.syncEngine, m_deps.syncNow);
    co_await pass;
    auto read = m_deps.repositories->get(QStringLiteral("sessions"), sessionId);
    const std::optional<LocalMirrorRow> row = co_await read;
    if (isSynced(row))
        co_return;
    if (m_deps.syncEngine) {
        // A pass already running when the session was written joins the
        // request without taking the session; the pass it asked for after
        // it does, so the whole chain is waited for before giving up.
        auto chain = m_deps.syncEngine->idle();
        co_await chain;
        auto reread = m_deps.repositories->get(QStringLiteral("sessions"), sessionId);
        const std::optional<LocalMirrorRow> after = co_await reread;
        if (isSynced(after))
            co_return;
    }
    throw SessionNotSyncedException(sessionId);
}

// --- reconcile ----------------------------------------------------------------

QCoro::Task<> RecordingPipelineCoordinator::reconcile(QString id)
{
    RecordingWriteLease lease = _acquireWriteLease();
    // true asks for an engine refresh for this one row; _reconcileAll passes false because it
    // refreshes once for the whole batch.
    auto run = _reconcile(std::move(id), true);
    co_await run;
}

QCoro::Task<> RecordingPipelineCoordinator::reconcileAll()
{
    RecordingWriteLease lease = _acquireWriteLease();
    auto run = _reconcileAll();
    co_await run;
}

QCoro::Task<> RecordingPipelineCoordinator::_reconcileAll()
{
    auto refresh = refreshSttEngine(false);
    co_await refresh;
    auto read = m_outbox->nonterminal();
    const QList<RecordingOutboxRow> rows = co_await read;
    std::vector<QCoro::Task<>> runs;
    runs.reserve(size_t(rows.size()));
    for (const RecordingOutboxRow &row : rows) {
        // A row with a pending poll timer is left to it. Reconciling it here would stop the timer
        // and poll the service ahead of time.
        if (!m_pollTimers.contains(row.id))
            runs.push_back(_reconcile(row.id, false));
    }
    // The runs are awaited together, so a slow upload of one row does not hold back the others.
    auto all = whenAll(std::move(runs));
    co_await all;
}

// Lets one run at a time work on a row. A second call for the same id returns at once and does not
// wait for the first, so its return says nothing about the row's state.
QCoro::Task<> RecordingPipelineCoordinator::_reconcile(QString id, bool refreshEngine)
{
    if (m_reconcilingIds.contains(id))
        co_return;
    m_reconcilingIds.insert(id);
    std::exception_ptr failure;
    try {
        auto steps = _reconcileSteps(id, refreshEngine);
        co_await steps;
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success and failure alike. If the id stayed in the set, later calls for this
    // row would return without doing anything.
    m_reconcilingIds.remove(id);
    if (failure)
        std::rethrow_exception(failure);
}

// Drives one row through its states. Steps write their outcome to the row and return next or stop;
// with next, the loop reads the row again and follows whatever state is stored there.
QCoro::Task<> RecordingPipelineCoordinator::_reconcileSteps(QString id, bool refreshEngine)
{
    // This run takes the place of the pending poll, so its timer is removed before anything else.
    if (const auto timer = m_pollTimers.take(id))
        timer->stop();
    if (refreshEngine) {
        auto read = m_outbox->get(id);
        const std::optional<RecordingOutboxRow> row = co_await read;
        if (row) {
            const auto state = RecordingOutboxStateWire::tryParse(row->state);
            if (state && inFlight(*state)) {
                auto refresh = refreshSttEngine(false);
                co_await refresh;
            }
        }
    }
    // The row is read afresh on each round, since the previous step may have changed or deleted
    // it. The limit ends rounds that could go in circles, such as creating to waitingSessionSync
    // and back while the service does not know the session; the row then keeps its last state for
    // a later reconciliation.
    for (int step = 0; step < maxReconcileSteps; ++step) {
        auto read = m_outbox->get(id);
        const std::optional<RecordingOutboxRow> row = co_await read;
        if (!row)
            co_return;
        const State state = RecordingOutboxStateWire::parse(row->state);
        // Started beside the upload and not awaited, so that the transcript can be ready by the
        // time _accept needs it.
        if (_needsTranscript(*row, state))
            _startTranscript(id);
        Step next = Step::stop;
        // Comes before the switch: a recording whose cancellation was begun must be finished off
        // first, or its old state would lead to an upload or announcement for it.
        if (_isCancelling(*row) && !isTerminal(state)) {
            auto finish = _cancelAndRecreate(*row);
            co_await finish;
            continue;
        }
        switch (state) {
        case State::capturing: {
            auto run = _recoverCapture(*row);
            next = co_await run;
            break;
        }
        case State::waitingSessionSync: {
            auto run = _checkSessionSynced(*row);
            next = co_await run;
            break;
        }
        case State::creating: {
            auto run = _create(*row);
            next = co_await run;
            break;
        }
        case State::pendingUpload: {
            auto run = _put(*row);
            next = co_await run;
            break;
        }
        // A PUT with unknown outcome is treated like a finished one, because the service's answer
        // settles it: object_missing sends the row back to pendingUpload, and success moves it on.
        case State::putUnknown:
        case State::uploaded: {
            auto run = _accept(*row);
            next = co_await run;
            break;
        }
        case State::awaitingPhone:
        case State::processing:
        case State::optionsPending: {
            // One poll ends the run. Looping here would ask the service again without a pause.
            auto poll = _poll(*row);
            co_await poll;
            co_return;
        }
        // captured is not finished, but it waits for an attach, which moves the row on and
        // reconciles again.
        case State::captured:
        case State::done:
        case State::failed:
        case State::cancelled:
            next = Step::stop;
            break;
        }
        if (next == Step::stop)
            co_return;
    }
}

void RecordingPipelineCoordinator::_reconcileUnawaited(const QString &id)
{
    // The helper gets a QPointer, which turns null if the coordinator is deleted before the
    // deferred work runs.
    outbox::reconcileLater(
        this, id, [](RecordingPipelineCoordinator *self) { return QPointer<RecordingPipelineCoordinator>(self); },
        lcRecording, QStringLiteral("Recording reconciliation failed for "), QStringLiteral("recording reconciliation"));
}

// --- steps --------------------------------------------------------------------

QCoro::Task<RecordingPipelineCoordinator::Step> RecordingPipelineCoordinator::_checkSessionSynced(RecordingOutboxRow row)
{
    // Without a session id another try could not succeed, so the row fails for good instead of
    // waiting.
    if (!row.sessionId || row.sessionId->isEmpty()) {
        auto fail = _fail(row.id, QStringLiteral("session_sync_required"));
        co_await fail;
        co_return Step::stop;
    }
    bool synced = false;
    try {
        RecordingWriteLease lease = _acquireWriteLease();
        auto check = _ensureSessionSynced(*row.sessionId);
        co_await check;
        synced = true;
    } catch (...) {
        // Any reason counts as not synced yet, be it the network, a conflict or disposal. The
        // handler just records it, since the patch below has to be awaited.
        synced = false;
    }
    if (!synced) {
        Columns columns;
        columns.lastError = std::optional<QString>(QStringLiteral("session_sync_required"));
        // No state is given, so the row stays in waitingSessionSync and a later reconciliation
        // checks again.
        auto patch = m_outbox->patch(row.id, std::nullopt, std::move(columns));
        co_await patch;
        notifyListeners();
        co_return Step::stop;
    }
    Columns columns;
    columns.lastError = noText();
    auto patch = m_outbox->patch(row.id, State::creating, std::move(columns));
    co_await patch;
    co_return Step::next;
}

// Rescues a capture that was cut short, for example by a quit. The row is completed if its file
// has a known audio header and a positive duration can be found; otherwise it fails as
// capture_interrupted.
QCoro::Task<RecordingPipelineCoordinator::Step> RecordingPipelineCoordinator::_recoverCapture(RecordingOutboxRow row)
{
    // The duration recovered from the WAV goes into the local copy of the row first, because
    // _recoverFromSidecar works from that copy.
    if (const std::optional<qint64> recorded = _recoverOwnWav(row))
        row.originalDurationSeconds = *recorded;
    auto recover = _recoverFromSidecar(row);
    const std::optional<qint64> duration = co_await recover;
    if (_validFile(row.filePath) && duration && *duration > 0) {
        auto complete = m_outbox->completeCapture(row.id, *duration);
        co_await complete;
        co_return Step::next;
    }
    auto fail = _fail(row.id, QStringLiteral("capture_interrupted"));
    co_await fail;
    co_return Step::stop;
}

QCoro::Task<RecordingPipelineCoordinator::Step> RecordingPipelineCoordinator::_create(RecordingOutboxRow given)
{
    // The given row may be out of date, so the stored one is preferred; the given one serves if
    // the row can no longer be found.
    auto read = m_outbox->get(given.id);
    const RecordingOutboxRow row = (co_await read).value_or(given);
    const bool relayed = _isPhoneRelay(row);
    // createRecording needs both durations, so a missing one fails the row here. A relayed call is
    // created without them.
    if (!row.sessionId || (!relayed && (!row.originalDurationSeconds || !row.uploadedDurationSeconds))) {
        auto fail = _fail(row.id, QStringLiteral("pipeline_failed"));
        co_await fail;
        co_return Step::stop;
    }
    if (!_validFile(row.filePath)) {
        auto fail = _fail(row.id, QStringLiteral("capture_invalid"));
        co_await fail;
        co_return Step::stop;
    }

    std::optional<RecordingUpload> upload;
    QString digest;
    std::exception_ptr failure;
    try {
        // The digest is taken from the file as it is now, sent to the service on creation and
        // stored on the row.
        auto hash = fileSha256Base64Async(row.filePath);
        digest = co_await hash;
        if (relayed) {
            auto create = m_deps.client->createPhoneRelayRecording(*row.sessionId, row.ext, digest);
            upload = co_await create;
        } else {
            auto create = m_deps.client->createRecording(*row.sessionId, row.ext, digest,
                                                         *row.originalDurationSeconds, *row.uploadedDurationSeconds);
            upload = co_await create;
        }
    } catch (...) {
        // Kept for after the handler, where the answers to the different refusals can be awaited.
        failure = std::current_exception();
    }

    if (!failure) {
        Json headers = Json::object();
        // The new headers replace the stored ones, so the relay marker has to be written again;
        // without it the following steps would treat the call as an ordinary recording.
        if (relayed)
            headers["_phone_relay"] = true;
        for (auto it = upload->headers.cbegin(); it != upload->headers.cend(); ++it)
            headers[json::toStd(it.key())] = json::toStd(it.value());
        Columns columns;
        columns.recordingId = std::optional<QString>(upload->recordingId);
        columns.uploadUrl = std::optional<QString>(upload->uploadUrl);
        columns.sha256 = std::optional<QString>(digest);
        columns.uploadHeaders = std::optional<Json>(std::move(headers));
        // The lifetime becomes a point in time that _put can compare after a restart: 900 seconds
        // granted at 10:00:00 UTC is stored as 10:15:00 UTC.
        columns.presignExpiresAt = std::optional<QDateTime>(m_clock.now().toUTC().addSecs(upload->expiresIn));
        columns.lastError = noText();
        auto patch = m_outbox->patch(row.id, State::pendingUpload, std::move(columns));
        co_await patch;
        notifyListeners();
        co_return Step::next;
    }

    const std::optional<ApiException> error = apiErrorOf(failure);
    // A failure without an answer from the service, such as a lost connection, leaves the row in
    // creating for another try.
    if (!error) {
        auto retry = _retryLater(row, "Creating recording", failure, QStringLiteral("pipeline_failed"));
        co_return co_await retry;
    }
    // A relayed call is removed together with its session, and the waiting import reports the
    // quota. An ordinary recording keeps its row, marked failed.
    if (isCode(*error, 402, "quota_exhausted")) {
        if (relayed) {
            auto discard = _discardPhoneRelayForQuota(row);
            co_await discard;
        } else {
            auto fail = _fail(row.id, QStringLiteral("quota_exhausted"));
            co_await fail;
        }
        co_return Step::stop;
    }
    // The service does not know the session yet, so the row goes one state back and the next round
    // syncs it again before creating.
    if (isCode(*error, 404, "session_not_synced")) {
        Columns columns;
        columns.attempts = row.attempts + 1;
        auto patch = m_outbox->patch(row.id, State::waitingSessionSync, std::move(columns));
        co_await patch;
        co_return Step::next;
    }
    if (isCode(*error, 409, "recording_mismatch")) {
        auto recreate = _cancelAndRecreate(row);
        co_await recreate;
        co_return Step::next;
    }
    // The service is already working on this session's recording, so the upload is skipped and
    // polling begins.
    if (isCode(*error, 409, "recording_started")) {
        auto patch = m_outbox->patch(row.id, State::processing);
        co_await patch;
        co_return Step::next;
    }
    auto settle = _failOrRetryLater(row, *error, QStringLiteral("pipeline_failed"));
    co_return co_await settle;
}

// Uploads the file to the presigned address. Success leads to uploaded and failure to putUnknown,
// and both go on to _accept in the next round.
QCoro::Task<RecordingPipelineCoordinator::Step> RecordingPipelineCoordinator::_put(RecordingOutboxRow given)
{
    auto read = m_outbox->get(given.id);
    const RecordingOutboxRow row = (co_await read).value_or(given);
    // An address that expires exactly now counts as expired. The state is set back to creating
    // before _create runs, so a quit in between finds the row where a new address is fetched.
    if (!row.uploadUrl || !row.presignExpiresAt || *row.presignExpiresAt <= m_clock.now().toUTC()) {
        auto patch = m_outbox->patch(row.id, State::creating);
        co_await patch;
        auto reread = m_outbox->get(row.id);
        const RecordingOutboxRow current = (co_await reread).value_or(row);
        auto create = _create(current);
        co_return co_await create;
    }
    if (!_validFile(row.filePath)) {
        auto fail = _fail(row.id, QStringLiteral("capture_invalid"));
        co_await fail;
        co_return Step::stop;
    }

    std::exception_ptr failure;
    try {
        const qint64 length = QFileInfo(row.filePath).size();
        QMap<QString, QString> headers;
        if (row.uploadHeaders && row.uploadHeaders->is_object()) {
            for (auto it = row.uploadHeaders->begin(); it != row.uploadHeaders->end(); ++it) {
                const QString key = json::toQString(it.key());
                // Keys that start with an underscore, such as _phone_relay, are the pipeline's own
                // notes on the row and are not sent with the upload.
                if (key.startsWith(QLatin1Char('_')))
                    continue;
                // A value that is not text is sent as its JSON form, so the number 5 becomes "5".
                headers.insert(key, it->is_string() ? json::string(*it) : json::dumpString(*it));
            }
        }
        auto put = m_deps.client->putPresigned(UploadSource::fromFile(row.filePath), length, row.contentType,
                                               std::move(headers), *row.uploadUrl);
        co_await put;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        auto record = m_outbox->_recordPutResult(row.id, noText(), State::uploaded);
        co_await record;
        notifyListeners();
        co_return Step::next;
    }
    if (!m_disposed)
        qCInfo(lcRecording).noquote() << "Upload of recording" << row.id << "failed:" << describeException(failure);
    // Not set back to pendingUpload, because a connection can break after the last byte has
    // arrived. The service is asked first, and the file is sent again only if it reports the
    // object missing.
    auto record = m_outbox->_recordPutResult(row.id, std::optional<QString>(QStringLiteral("upload_failed")),
                                             State::putUnknown, row.attempts + 1);
    co_await record;
    notifyListeners();
    co_return Step::next;
}

// Announces the uploaded audio to the service, with the transcript if there is one, and turns each
// refusal into a next state. Success moves the row to processing.
QCoro::Task<RecordingPipelineCoordinator::Step> RecordingPipelineCoordinator::_accept(RecordingOutboxRow given)
{
    auto read = m_outbox->get(given.id);
    const RecordingOutboxRow row = (co_await read).value_or(given);
    // Relayed calls take their own announcement, before the checks for an on-device transcript
    // that do not concern them.
    if (_isPhoneRelay(row)) {
        auto relay = _markPhoneRelayReady(row);
        co_return co_await relay;
    }
    if (!row.recordingId) {
        auto fail = _fail(row.id, QStringLiteral("pipeline_failed"));
        co_await fail;
        co_return Step::stop;
    }

    if (!row.transcript && _transcriptionAvailable() && _deviceTranscriber(true)) {
        // The announcement waits for the on-device transcript; the end of
        // the transcription reconciles again.
        const std::optional<QString> outcome = m_transcriptFailures.contains(row.id)
                                                   ? std::optional<QString>(m_transcriptFailures.take(row.id))
                                                   : std::nullopt;
        // The remembered outcome was taken out of the map above, so it is acted on once.
        // stt_failed ends the row; another code is noted as temporary, and the next reconciliation
        // can start the transcription again.
        if (outcome == QLatin1String("stt_failed")) {
            auto fail = _fail(row.id, QStringLiteral("stt_failed"));
            co_await fail;
        } else if (outcome) {
            auto temporary = _temporary(row, *outcome);
            co_await temporary;
        } else {
            _startTranscript(row.id);
        }
        co_return Step::stop;
    }

    std::optional<Json> transcript;
    if (row.transcript) {
        std::optional<SttTranscript> parsed;
        try {
            parsed = SttTranscript::fromJson(*row.transcript);
        } catch (const std::exception &error) {
            if (!m_disposed)
                qCInfo(lcRecording) << "Stored transcript of recording" << row.id << "is unreadable:" << error.what();
        }
        // An unreadable transcript is cleared from the row. If transcription is available it is
        // made anew and the announcement waits; if not, the recording is announced without a
        // transcript.
        if (!parsed) {
            Columns columns;
            columns.transcript = std::optional<Json>();
            auto patch = m_outbox->patch(row.id, std::nullopt, std::move(columns));
            co_await patch;
            if (_transcriptionAvailable()) {
                _startTranscript(row.id);
                co_return Step::stop;
            }
        } else {
            // The speaker is set on the copy that is sent; the transcript stored on the row stays
            // as it is.
            if (row.recordKind == QLatin1String("voice_memo"))
                parsed = parsed->withSpeaker(QStringLiteral("T"));
            transcript = parsed->toJson();
        }
    }

    std::exception_ptr failure;
    try {
        auto announce = m_deps.client->recordingUploaded(*row.recordingId, transcript);
        co_await announce;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        // After disposal this throws instead of writing. The row then keeps its state, and the
        // next start announces the recording again.
        _ensureWritable();
        Columns columns;
        columns.lastError = noText();
        auto patch = m_outbox->patch(row.id, State::processing, std::move(columns));
        co_await patch;
        // Forgets an earlier engine change, so that a later one gets its own retry.
        m_engineChangeRetriedIds.remove(row.id);
        notifyListeners();
        co_return Step::next;
    }

    const std::optional<ApiException> error = apiErrorOf(failure);
    if (!error) {
        auto retry = _retryLater(row, "Announcing recording", failure, QStringLiteral("pipeline_failed"));
        co_return co_await retry;
    }
    if (isCode(*error, 409, "stt_engine_changed")) {
        // The first such answer is remembered, the engine is refreshed past the interval, and the
        // announcement is tried again. A second one before a success fails the row, so the two
        // sides cannot go round in circles.
        if (!m_engineChangeRetriedIds.contains(row.id)) {
            m_engineChangeRetriedIds.insert(row.id);
            auto refresh = refreshSttEngine(true);
            co_await refresh;
            if (!row.transcript && _transcriptionAvailable()) {
                // A remembered failure belongs to the engine before the change, and _accept would
                // otherwise act on it instead of waiting for the new transcript.
                m_transcriptFailures.remove(row.id);
                _startTranscript(row.id);
                co_return Step::stop;
            }
            co_return Step::next;
        }
        m_engineChangeRetriedIds.remove(row.id);
        auto fail = _fail(row.id, QStringLiteral("pipeline_failed"));
        co_await fail;
        co_return Step::stop;
    }
    // Kept apart from quota_exhausted in _create, because at this point the audio has already been
    // uploaded.
    if (isCode(*error, 402, "quota_exhausted")) {
        _ensureWritable();
        auto fail = _fail(row.id, QStringLiteral("late_quota_exhausted"));
        co_await fail;
        co_return Step::stop;
    }
    if (isCode(*error, 409, "object_missing")) {
        auto reopen = _reopenUpload(row);
        co_return co_await reopen;
    }
    if (isCode(*error, 409, "checksum_mismatch")) {
        // Allows one new recording per row: with checksumRetries at 0 the count becomes 1 and the
        // upload starts over, and with 1 the row fails.
        if (row.checksumRetries >= 1) {
            auto fail = _fail(row.id, QStringLiteral("checksum_mismatch"));
            co_await fail;
            co_return Step::stop;
        }
        Columns columns;
        columns.checksumRetries = row.checksumRetries + 1;
        auto patch = m_outbox->patch(row.id, std::nullopt, std::move(columns));
        // The count is stored before the recording is cancelled, so a quit in between does not
        // grant an extra retry.
        co_await patch;
        auto recreate = _cancelAndRecreate(row);
        co_await recreate;
        co_return Step::next;
    }
    // The stored object cannot be used as it is, so the recording is cancelled and made again with
    // a fresh upload.
    if (isCode(*error, 409, "object_changed") || isCode(*error, 409, "etag_missing")
        || isCode(*error, 409, "content_type_mismatch")) {
        auto recreate = _cancelAndRecreate(row);
        co_await recreate;
        co_return Step::next;
    }
    // The service is already past the upload stage, so announcing again is pointless; polling
    // finds out where it stands.
    if (isCode(*error, 409, "session_already_charged") || isCode(*error, 409, "upload_state_invalid")) {
        auto patch = m_outbox->patch(row.id, State::processing);
        co_await patch;
        co_return Step::next;
    }
    auto settle = _failOrRetryLater(row, *error, QStringLiteral("pipeline_failed"));
    co_return co_await settle;
}

// Tells the service that a relayed call is uploaded. Depending on the answer the row waits for the
// phone or goes straight to processing, and the local copy is deleted.
QCoro::Task<RecordingPipelineCoordinator::Step> RecordingPipelineCoordinator::_markPhoneRelayReady(RecordingOutboxRow row)
{
    if (!row.recordingId) {
        auto fail = _fail(row.id, QStringLiteral("pipeline_failed"));
        co_await fail;
        co_return Step::stop;
    }
    std::optional<RelayReady> ready;
    std::exception_ptr failure;
    try {
        auto mark = m_deps.client->markPhoneRelayReady(*row.recordingId);
        ready = co_await mark;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        const bool awaitingPhone = ready->status == QLatin1String("awaiting_phone");
        Columns columns;
        columns.uploadUrl = noText();
        columns.presignExpiresAt = std::optional<QDateTime>();
        columns.lastError = noText();
        auto patch = m_outbox->patch(row.id, awaitingPhone ? State::awaitingPhone : State::processing,
                                     std::move(columns));
        // The row is written before the audio is deleted. In the other order, a quit in between
        // would leave an uploaded row whose file could not be sent again if the object were
        // missing.
        co_await patch;
        // The service holds the audio for the phone now; the computer keeps no copy.
        auto remove = _deleteManagedAudio(row.filePath);
        co_await remove;
        // The event names a session, so it is sent only with one, and only when the phone has
        // something to do.
        if (awaitingPhone && row.sessionId)
            _emitJobEvent(QStringLiteral("phone_relay_ready"), *row.sessionId);
        notifyListeners();
        co_return Step::next;
    }

    const std::optional<ApiException> error = apiErrorOf(failure);
    if (!error) {
        auto retry = _retryLater(row, "Relay of recording", failure, QStringLiteral("upload_failed"));
        co_return co_await retry;
    }
    if (isCode(*error, 409, "object_missing")) {
        auto reopen = _reopenUpload(row);
        co_return co_await reopen;
    }
    auto settle = _failOrRetryLater(row, *error, QStringLiteral("upload_failed"));
    co_return co_await settle;
}

// Gives up the service's recording and sends the row back to creating. The steps are: note the
// marker, cancel, then drop the marker and the old upload data in one patch. If the service has
// already charged for the recording, the row goes to processing instead.
QCoro::Task<> RecordingPipelineCoordinator::_cancelAndRecreate(RecordingOutboxRow row)
{
    // The cancellation is noted on the row before it is asked for, so that a
    // quit between the service's cancellation and the row's next write finds
    // the recording again and finishes the job instead of announcing a
    // cancelled recording.
    Json headers = row.uploadHeaders && row.uploadHeaders->is_object() ? *row.uploadHeaders : Json::object();
    if (row.recordingId) {
        // A marker that is already there comes from an interrupted run, so the cancellation is
        // simply asked for again.
        if (!_isCancelling(row)) {
            headers[kCancellingMarker] = json::toStd(*row.recordingId);
            Columns noted;
            noted.uploadHeaders = std::optional<Json>(headers);
            auto note = m_outbox->patch(row.id, std::nullopt, std::move(noted));
            co_await note;
        }
        std::exception_ptr failure;
        try {
            auto cancel = m_deps.client->cancelRecording(*row.recordingId);
            co_await cancel;
        } catch (...) {
            failure = std::current_exception();
        }
        // Removed from the local copy only; the row loses the marker with the patch that follows.
        // If the failure is rethrown instead, the marker stays stored and the next reconciliation
        // resumes the cancellation.
        headers.erase(kCancellingMarker);
        if (failure) {
            const std::optional<ApiException> error = apiErrorOf(failure);
            if (error && error->code() == QLatin1String("already_charged")) {
                Columns columns;
                columns.uploadHeaders = std::optional<Json>(headers);
                auto patch = m_outbox->patch(row.id, State::processing, std::move(columns));
                co_await patch;
                co_return;
            }
            // A recording already gone needs no cancellation.
            if (!error || !isCode(*error, 404, "recording_not_found"))
                std::rethrow_exception(failure);
        }
    }
    Columns columns;
    columns.recordingId = noText();
    columns.uploadUrl = noText();
    columns.presignExpiresAt = std::optional<QDateTime>();
    columns.attempts = row.attempts + 1;
    // Writes the headers back without the marker. A row that had none is left without them.
    if (row.uploadHeaders && row.uploadHeaders->is_object())
        columns.uploadHeaders = std::optional<Json>(headers);
    auto patch = m_outbox->patch(row.id, State::creating, std::move(columns));
    co_await patch;
}

// The marker must name the recording the row holds now. One that names an earlier recording does
// not count, so it cannot cause the new one to be cancelled.
bool RecordingPipelineCoordinator::_isCancelling(const RecordingOutboxRow &row)
{
    if (!row.recordingId || !row.uploadHeaders || !row.uploadHeaders->is_object())
        return false;
    const auto it = row.uploadHeaders->find(kCancellingMarker);
    return it != row.uploadHeaders->end() && it->is_string() && json::toQString(it->get<std::string>()) == *row.recordingId;
}

QCoro::Task<> RecordingPipelineCoordinator::_discardPhoneRelayForQuota(RecordingOutboxRow row)
{
    // Left for importAudioFileForPhoneRelay, which finds no row afterwards and uses this id to
    // tell a spent quota from a queued call.
    m_quotaDiscardedIds.insert(row.id);
    if (row.sessionId) {
        auto read = m_deps.repositories->get(QStringLiteral("sessions"), *row.sessionId);
        const std::optional<LocalMirrorRow> session = co_await read;
        if (session) {
            const std::optional<QString> recordId = session->payload.value(QStringLiteral("record_id")).text();
            // A session that has led to a record is removed through that record; without one the
            // session itself is deleted.
            if (recordId && !recordId->isEmpty()) {
                auto remove = m_deps.repositories->records().softDelete(*recordId);
                co_await remove;
            } else {
                auto remove = m_deps.repositories->sessions().softDelete(*row.sessionId);
                co_await remove;
            }
        }
    }
    // The lambda takes this pointer and a copy of the id, so it refers neither to this nor to the
    // row in this frame.
    RecordingOutboxRepository *outbox = m_outbox.get();
    const QString id = row.id;
    auto removeRow = m_deps.database->transaction([outbox, id](Transaction transaction) -> QCoro::Task<> {
        auto remove = outbox->_deleteUnderLease(id, transaction);
        co_await remove;
    });
    co_await removeRow;
    // Deleted after the row, so no row is left that names missing audio.
    auto removeAudio = _deleteManagedAudio(row.filePath);
    co_await removeAudio;
    notifyListeners();
}

// Decides whether a refusal is final. Known codes are final whatever the status; otherwise 400,
// 404, 413 and 422 are. A 422 with an unknown code fails the row as pipeline_request_rejected,
// while a 500 returns false and the caller tries again later.
QCoro::Task<bool> RecordingPipelineCoordinator::_failDeterministic(RecordingOutboxRow row, const ApiException &error)
{
    const QString code = error.code().value_or(QString());
    QString reason;
    if (code == QLatin1String("duration_too_long") || code == QLatin1String("upload_too_large")
        || code == QLatin1String("format_invalid") || code == QLatin1String("recording_not_found"))
        reason = code;
    else if (code == QLatin1String("invalid_transcript"))
        reason = QStringLiteral("stt_failed");
    else if (const int status = error.statusCode(); status == 400 || status == 404 || status == 413 || status == 422)
        reason = QStringLiteral("pipeline_request_rejected");
    if (reason.isEmpty())
        co_return false;
    auto fail = _fail(row.id, reason);
    co_await fail;
    co_return true;
}

// For failures without an answer from the service: logs what went wrong, counts the attempt and
// stops the run with the state unchanged.
QCoro::Task<RecordingPipelineCoordinator::Step>
RecordingPipelineCoordinator::_retryLater(RecordingOutboxRow row, const char *what, std::exception_ptr failure,
                                          QString code)
{
    if (!m_disposed)
        qCInfo(lcRecording).noquote() << what << row.id << "failed:" << describeException(failure);
    auto temporary = _temporary(row, std::move(code));
    co_await temporary;
    co_return Step::stop;
}

// For refusals without a step of their own: a final one fails the row, and the rest are noted
// under the given code for a later try.
QCoro::Task<RecordingPipelineCoordinator::Step>
RecordingPipelineCoordinator::_failOrRetryLater(RecordingOutboxRow row, ApiException error, QString code)
{
    auto deterministic = _failDeterministic(row, error);
    if (co_await deterministic)
        co_return Step::stop;
    auto temporary = _temporary(row, std::move(code));
    co_await temporary;
    co_return Step::stop;
}

QCoro::Task<RecordingPipelineCoordinator::Step> RecordingPipelineCoordinator::_reopenUpload(RecordingOutboxRow row)
{
    Columns columns;
    // Without an address, _put goes through _create in the next round and gets a new one. The
    // recording id stays on the row, unlike in _cancelAndRecreate.
    columns.uploadUrl = noText();
    columns.presignExpiresAt = std::optional<QDateTime>();
    columns.attempts = row.attempts + 1;
    auto patch = m_outbox->patch(row.id, State::pendingUpload, std::move(columns));
    co_await patch;
    co_return Step::next;
}

// Ends the row in a terminal state, so reconcileAll() no longer picks it up, and drops the draft
// preview kept for it.
QCoro::Task<> RecordingPipelineCoordinator::_fail(QString id, QString code)
{
    Columns columns;
    columns.lastError = std::optional<QString>(code);
    auto patch = m_outbox->patch(id, State::failed, std::move(columns));
    co_await patch;
    m_draftPreviews.remove(id);
    notifyListeners();
}

// Counts an attempt and notes the code without changing the state. Nothing is scheduled here; the
// next reconciliation repeats the step.
QCoro::Task<> RecordingPipelineCoordinator::_temporary(RecordingOutboxRow row, QString code)
{
    Columns columns;
    columns.attempts = row.attempts + 1;
    columns.lastError = std::optional<QString>(code);
    auto patch = m_outbox->patch(row.id, std::nullopt, std::move(columns));
    co_await patch;
    notifyListeners();
}

// --- files ----------------------------------------------------------------------

bool RecordingPipelineCoordinator::_needsTranscript(const RecordingOutboxRow &row, RecordingOutboxState state) const
{
    if (!_transcriptionAvailable())
        return false;
    // A remembered failure blocks a new start until _accept has taken it out of the map and
    // decided what to do with the row.
    if (_isPhoneRelay(row) || row.transcript || m_transcriptFailures.contains(row.id))
        return false;
    // captured is included, so transcription can begin before the recording is attached to a
    // session.
    switch (state) {
    case State::captured:
    case State::waitingSessionSync:
    case State::creating:
    case State::pendingUpload:
    case State::putUnknown:
    case State::uploaded:
        return true;
    default:
        return false;
    }
}

// Recognises audio by its first bytes and not by its extension. A file that is missing, unreadable
// or shorter than 12 bytes is not valid.
bool RecordingPipelineCoordinator::_validFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // Twelve bytes are just enough for the longest test, where "WAVE" fills bytes 8 to 11 of a
        // RIFF file.
        const QByteArray head = file.read(12);
        if (head.size() < 12)
            return false;
        // char may be signed, and 0xFF would then read as -1 and fail the comparisons below.
        const auto byte = [&head](int index) { return quint8(head.at(index)); };
        // An MP4 file starts with a four-byte box size, so its "ftyp" mark stands at bytes 4 to 7.
        if (head.mid(4, 4) == "ftyp")
            return true;
        if (head.startsWith("RIFF") && head.mid(8, 4) == "WAVE")
            return true;
        if (head.startsWith("fLaC") || head.startsWith("OggS") || head.startsWith("ID3"))
            return true;
        // An MPEG audio frame opens with eleven set bits: for FF FB, the second byte masked with
        // E0 gives E0.
        if (byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0)
            return true;
        if (byte(0) == 0xFF && (byte(1) & 0xF6) == 0xF0)
            return true;
        return false;
    } catch (...) {
        return false;
    }
}

bool RecordingPipelineCoordinator::_isPhoneRelay(const RecordingOutboxRow &row)
{
    if (!row.uploadHeaders || !row.uploadHeaders->is_object())
        return false;
    const auto it = row.uploadHeaders->find("_phone_relay");
    // Only a boolean true counts; the text "true" or a number does not make a row a phone relay.
    return it != row.uploadHeaders->end() && it->is_boolean() && it->get<bool>();
}

// A missing file is no error, and a failed deletion is swallowed, so the callers' rows and
// sessions are settled even if a file stays behind.
QCoro::Task<> RecordingPipelineCoordinator::_deleteManagedAudio(QString path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        co_return;
    try {
        auto remove = deleteManagedAssetPaths({path}, m_deps.managedFolders);
        co_await remove;
    } catch (...) {
    }
}

QCoro::Task<> RecordingPipelineCoordinator::_deleteSttWav(QString audioPath)
{
    // The WAV's path is worked out from the audio's path alone, so this works after the audio
    // itself has been deleted.
    auto remove = _deleteManagedAudio(sttWavPathFor(audioPath));
    co_await remove;
}

} // namespace norvash
