/*
 * Exchanges changed rows between the local mirror and the service in passes, one at a time. A pass
 * reads its position, conflict copies and dirty rows in one transaction, has the request built on
 * a worker, sends it and merges the answer in a second transaction. A request for a sync that
 * comes during a pass sets m_rerun, and _onPassFinished then launches another pass. m_flight
 * completes with its own pass, m_idleCompleter with the whole chain of passes. Nothing is synced
 * before start, and between its steps a pass checks m_alive, a flag that outlives the engine.
 */
#include "account/sync/SyncEngine.h"

#include "account/repositories/RepositorySet.h"
#include "account/sync/WorkerTasks.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSync, "norvash.sync")

namespace norvash {

using syncwire::SyncResponse;

namespace {

// Uses the same key form as the rows, so a copy can be matched with the row it belongs to. Both
// fields must be present as texts; _performSync drops other copies with hasTextField before it
// calls this.
QString copyRowKey(const Json &copy)
{
    return syncwire::rowKey(QString::fromStdString(copy["table"].get<std::string>()),
                            QString::fromStdString(copy["id"].get<std::string>()));
}

bool hasTextField(const Json &object, const char *name)
{
    const auto found = object.find(name);
    return found != object.end() && found->is_string();
}

// Rethrows the error to learn its type, so the pointer must not be null. An ApiException is shown
// by status and code: status 400 with the code "invalid" gives "HTTP 400 invalid".
QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return QStringLiteral("HTTP %1 %2").arg(e.statusCode()).arg(e.code().value_or(QString()));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// What one pass sends.
struct Outgoing {
    syncwire::SyncPosition position;
    // The copies this request carries, by row key. The list is needed again after the answer, to
    // clear each copy, mark it unsent or count a failed attempt.
    QList<std::pair<QString, Json>> includedCopies;
    // The mutation revision each pushed row had when it was read; the merge receives it as
    // sentRevision.
    QHash<QString, qint64> pushedRevisions;
    bool heldBack = false;
};

} // namespace

QString syncStatusText(SyncStatus status)
{
    switch (status) {
    case SyncStatus::stopped:
        return QStringLiteral("SyncStatus.stopped");
    case SyncStatus::idle:
        return QStringLiteral("SyncStatus.idle");
    case SyncStatus::syncing:
        return QStringLiteral("SyncStatus.syncing");
    case SyncStatus::offline:
        return QStringLiteral("SyncStatus.offline");
    case SyncStatus::error:
        return QStringLiteral("SyncStatus.error");
    case SyncStatus::initialSyncFailed:
        return QStringLiteral("SyncStatus.initialSyncFailed");
    }
    // The switch has no default label, so the compiler can warn when a new status is given no
    // text.
    return {};
}

SyncEngine::SyncEngine(ApiClient &client, AppDatabase &database, std::function<void()> onChange, int overlapSeconds,
                       RepositorySet &repositories, std::optional<int> statusPollIntervalSeconds, Clock &clock,
                       QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_database(database)
    , m_onChange(std::move(onChange))
    , m_overlapSeconds(overlapSeconds)
    , m_repositories(repositories)
    , m_clock(clock)
    , m_debounceTimer(clock.createTimer())
    , m_followUpTimer(clock.createTimer())
{
    // A missing interval or one below 1 becomes 3 seconds: 0 gives 3, while 10 stays 10.
    const int interval = statusPollIntervalSeconds && *statusPollIntervalSeconds >= 1 ? *statusPollIntervalSeconds : 3;
    m_followUpSchedule = {std::chrono::seconds(interval)};
    m_debounceTimer->setSingleShot(true);
    m_followUpTimer->setSingleShot(true);
    m_debounceTimer->setCallback([this] { launchDetached(syncNow(), QStringLiteral("debounced sync pass")); });
    m_followUpTimer->setCallback([this] {
        if (m_started)
            launchDetached(syncNow(), QStringLiteral("extraction follow-up sync pass"));
    });
}

// The flag is cleared first, because a pass that resumes later holds its own pointer to it and
// checks it before it touches a member. Each completion is taken out of its member before its
// waiters are woken, so a waiter that runs at once finds none left there.
SyncEngine::~SyncEngine()
{
    *m_alive = false;
    m_debounceTimer->stop();
    m_followUpTimer->stop();
    // Nobody waits for ever on an engine that is gone.
    if (auto flight = std::exchange(m_flight, nullptr))
        flight->succeed(std::monostate{});
    if (auto idle = std::exchange(m_idleCompleter, nullptr))
        idle->succeed(std::monostate{});
}

void SyncEngine::start(bool synchronizeImmediately)
{
    // A second start does nothing, even when it asks for an immediate sync.
    if (m_started)
        return;
    m_started = true;
    _setStatus(SyncStatus::idle);
    if (synchronizeImmediately)
        launchDetached(syncNow(), QStringLiteral("sync pass at start"));
}

// A pass in flight is not cancelled and still merges its answer; stopAndWait serves callers that
// need it finished. Resetting the follow-up counters gives the next start the full polling budget.
void SyncEngine::stop()
{
    m_started = false;
    m_debounceTimer->stop();
    m_followUpTimer->stop();
    m_followUpStep = 0;
    m_followUpElapsed = std::chrono::seconds(0);
    _setStatus(SyncStatus::stopped);
}

QCoro::Task<> SyncEngine::stopAndWait()
{
    // Stopping comes first: with m_started false, _onPassFinished launches no repeat, so the
    // present flight is the only one to wait for.
    stop();
    if (auto flight = m_flight) {
        auto wait = _awaitCompletion(flight);
        co_await wait;
    }
}

void SyncEngine::schedule()
{
    if (!m_started)
        return;
    // Each call starts the delay anew, so a burst of edits leads to one pass, debounceDelay after
    // the last of them.
    m_debounceTimer->stop();
    m_debounceTimer->start(debounceDelay);
}

// Takes the completion by value, so it lives through the wait even after the engine has let go of
// its own pointer.
QCoro::Task<> SyncEngine::_awaitCompletion(std::shared_ptr<Completion> completion)
{
    Completion::Awaiter awaiter{std::move(completion)};
    co_await awaiter;
}

QCoro::Task<> SyncEngine::syncNow()
{
    if (!m_started)
        co_return;
    if (m_flight) {
        // The running pass may have read the dirty rows before this caller's change, so one more
        // pass is asked for. However many calls arrive, they lead to a single repeat. The caller
        // waits for the current pass alone; idle waits for the repeat as well.
        m_rerun = true;
        auto wait = _awaitCompletion(m_flight);
        co_await wait;
        co_return;
    }
    // An existing completer is kept, so a chain of repeated passes shares one and those waiting in
    // idle are woken after the last pass.
    if (!m_idleCompleter)
        m_idleCompleter = std::make_shared<Completion>();
    auto flight = std::make_shared<Completion>();
    // Set before the launch, since a task runs at once up to its first wait and a call made in
    // that time must find the flight. The wait below uses the local pointer because m_flight may
    // be empty again by then.
    m_flight = flight;
    launchDetached(_runPass(flight), QStringLiteral("sync pass"));
    auto wait = _awaitCompletion(flight);
    co_await wait;
}

// Differs from syncNow during a running pass: it waits for that pass and asks for no repeat.
QCoro::Task<> SyncEngine::syncIfIdle()
{
    if (!m_started)
        co_return;
    if (m_flight) {
        auto wait = _awaitCompletion(m_flight);
        co_await wait;
        co_return;
    }
    auto pass = syncNow();
    co_await pass;
}

QCoro::Task<> SyncEngine::syncForRemoteSignal()
{
    if (!m_started)
        co_return;
    // The running pass may have had its answer before the signal came, so it cannot be relied on
    // to include the change.
    if (m_flight)
        m_rerun = true;
    else
        launchDetached(syncNow(), QStringLiteral("sync pass for a remote signal"));
    // Read after the launch, because syncNow is what creates the completer. Waiting for it, and
    // not for the flight, includes the repeated pass.
    auto idleCompleter = m_idleCompleter;
    if (!idleCompleter)
        co_return;
    auto wait = _awaitCompletion(idleCompleter);
    co_await wait;
}

QCoro::Task<> SyncEngine::idle()
{
    auto idleCompleter = m_idleCompleter;
    if (!idleCompleter)
        co_return;
    auto wait = _awaitCompletion(idleCompleter);
    co_await wait;
}

QCoro::Task<> SyncEngine::_runPass(std::shared_ptr<Completion> flight)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Errors of reading, sending and merging end up in m_lastError and are not thrown, so the code
    // below also runs after a failed pass.
    auto pass = _performSync();
    co_await pass;
    // With the engine gone no member may be touched; the completion is held by this coroutine
    // itself.
    if (!*alive) {
        flight->succeed(std::monostate{});
        co_return;
    }
    _onPassFinished(flight);
}

void SyncEngine::_onPassFinished(const std::shared_ptr<Completion> &flight)
{
    // Cleared before a repeat is launched; otherwise syncNow would find the old flight and only
    // set m_rerun again.
    if (m_flight == flight)
        m_flight.reset();
    std::shared_ptr<Completion> finishedChain;
    if (m_rerun && m_started) {
        m_rerun = false;
        // The idle completer carries over to the next pass.
        launchDetached(syncNow(), QStringLiteral("repeated sync pass"));
    } else {
        m_rerun = false;
        // Taken out before a waiter is woken, so a waiter that starts a new pass gets a completer
        // of its own. For example, a request during pass A makes A launch pass B: callers waiting
        // for A wake now, those in idle when B ends without another repeat.
        finishedChain = std::exchange(m_idleCompleter, nullptr);
    }
    flight->succeed(std::monostate{});
    if (finishedChain)
        finishedChain->succeed(std::monostate{});
}

void SyncEngine::_setStatus(SyncStatus status)
{
    if (m_status == status)
        return;
    // Stored before the signal, so a listener that reads the status sees the new one.
    m_status = status;
    Q_EMIT statusChanged(status);
}

void SyncEngine::_notifyChange()
{
    if (!m_onChange)
        return;
    try {
        m_onChange();
    } catch (...) {
        // An exception from the callback ends here, as it would otherwise break off the pass
        // before its follow-up is planned.
        qCWarning(lcSync).noquote() << "Sync change callback failed:" << describe(std::current_exception());
    }
}

// Works in stages: read, exchange and merge, then the aftermath of success or failure. C++ allows
// no co_await inside a catch block, so the handlers only keep the exception in a variable and the
// awaited work follows after them.
QCoro::Task<> SyncEngine::_performSync()
{
    const std::shared_ptr<bool> alive = m_alive;
    _setStatus(SyncStatus::syncing);
    m_lastError = nullptr;

    Outgoing outgoing;
    std::exception_ptr failure;
    // The dirty rows of each pushable table, as read.
    QList<QList<LocalMirrorRow>> dirty;
    try {
        // Position, conflict copies and dirty rows are read as one snapshot.
        auto read = m_database.transaction([this, &outgoing, &dirty](Transaction tx) -> QCoro::Task<> {
            auto position = syncwire::readSyncPosition(tx);
            outgoing.position = co_await position;
            auto copies = m_repositories.pendingConflictCopies(tx);
            const QList<Json> pending = co_await copies;
            for (const Json &copy : pending) {
                if (!hasTextField(copy, "table") || !hasTextField(copy, "id"))
                    continue;
                const QString table = QString::fromStdString(copy["table"].get<std::string>());
                const MirrorTableSpec *spec = MirrorTableSpec::find(table);
                const auto row = copy.find("row");
                // The service cannot take a copy without a row object, of an unknown table or of a
                // table it owns itself. Such a copy is marked in this same transaction and kept
                // out of the request.
                if (row == copy.end() || !row->is_object() || !spec || spec->isServerOwned()) {
                    auto unsent = m_repositories.markConflictCopyUnsent(copy, QStringLiteral("not_pushable"),
                                                                        std::nullopt, std::nullopt, tx);
                    co_await unsent;
                    continue;
                }
                outgoing.includedCopies.append({copyRowKey(copy), copy});
            }
            for (const QString &table : syncwire::pushableTables()) {
                auto rows = m_repositories.dirtyRows(table, tx);
                dirty.append(co_await rows);
            }
        });
        co_await read;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    // Empty until a position has been read. A stored cursor or server time shows that an earlier
    // run has synced, so a later failure is not reported as a failed first sync. Once derived as
    // false, it turns true only through a successful pass.
    if (!failure && !m_hasSyncedOnce)
        m_hasSyncedOnce = outgoing.position.cursor.has_value() || outgoing.position.lastServerTime.has_value();

    if (!failure) {
        try {
            QSet<QString> copyKeys;
            QList<Json> copies;
            for (const auto &[key, copy] : std::as_const(outgoing.includedCopies)) {
                copyKeys.insert(key);
                copies.append(copy);
            }
            // Thousands of rows may go each way: which rows go, the request
            // body and the answer are all made on a worker thread, never per
            // row on the UI thread. A row with a conflict copy in this request
            // waits for the next pass.
            struct Request {
                Json body;
                QHash<QString, qint64> pushedRevisions;
                bool heldBack = false;
            };
            // The worker gets its data by value or by move and holds no pointer to the engine, so
            // it can finish even if the engine goes meanwhile.
            auto building = syncwork::run([position = outgoing.position, overlap = m_overlapSeconds,
                                           dirty = std::exchange(dirty, {}), copies = std::move(copies),
                                           copyKeys = std::move(copyKeys)] {
                Request request;
                QList<LocalMirrorRow> rows;
                for (const QList<LocalMirrorRow> &tableRows : dirty) {
                    for (const LocalMirrorRow &row : tableRows) {
                        QString key = syncwire::rowKey(row.table, row.id);
                        if (copyKeys.contains(key)) {
                            // Carried back to the success branch, which then sets m_rerun so that
                            // the row is sent once its copy is out of the way.
                            request.heldBack = true;
                            continue;
                        }
                        request.pushedRevisions.insert(std::move(key), row.mutationRevision);
                        rows.append(row);
                    }
                }
                request.body = syncwire::buildSyncRequest(position, overlap, rows, copies);
                return request;
            });
            Request request = co_await building;
            if (!*alive)
                co_return;
            outgoing.pushedRevisions = std::move(request.pushedRevisions);
            outgoing.heldBack = request.heldBack;
            auto sending = m_client.sync(std::move(request.body));
            Json answer = co_await sending;
            if (!*alive)
                co_return;
            auto reading = syncwork::run([answer = std::move(answer)] { return syncwire::readSyncResponse(answer); });
            SyncResponse response = co_await reading;
            if (!*alive)
                co_return;
            for (const syncwire::SkippedConflict &skipped : std::as_const(response.skippedConflicts)) {
                if (skipped.winningId)
                    qCWarning(lcSync).noquote()
                        << QString(u"Sync conflict skipped: " + skipped.table + u'/' + skipped.id
                                   + u" carries the winning row " + *skipped.winningId);
                else
                    qCWarning(lcSync).noquote() << QString(u"Sync conflict skipped: unknown table " + skipped.table
                                                           + u" (" + skipped.id + u')');
            }
            // The revisions are moved into the merge, but the copies are passed as a copy, because
            // the failure branch below may still have to count an attempt for them.
            auto apply = _applyResponse(std::move(response), std::exchange(outgoing.pushedRevisions, {}),
                                        outgoing.includedCopies);
            co_await apply;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!*alive)
            co_return;
    }
    // A pass that failed before its merge frees its row keys on a worker too.
    syncwork::release(std::exchange(outgoing.pushedRevisions, {}));

    if (!failure) {
        m_hasSyncedOnce = true;
        _setStatus(SyncStatus::idle);
        _notifyChange();
        auto followUp = _scheduleExtractionFollowupIfNeeded();
        co_await followUp;
        if (!*alive)
            co_return;
        bool pending = false;
        try {
            auto copies = m_repositories.pendingConflictCopies();
            pending = !(co_await copies).isEmpty();
        } catch (...) {
            qCWarning(lcSync).noquote() << "Sync could not read pending conflict copies:"
                                        << describe(std::current_exception());
        }
        if (!*alive)
            co_return;
        // Copies that are still pending after the merge, or rows that were held back, need another
        // pass. Setting the flag is enough, as _onPassFinished runs right after this and launches
        // it.
        if (pending || outgoing.heldBack)
            m_rerun = true;
        co_return;
    }

    // Stays false for anything but an ApiException, so a lost connection and a local database
    // error are treated alike.
    bool serviceError = false;
    int serviceStatus = 0;
    std::optional<QString> serviceCode;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        serviceError = true;
        serviceStatus = error.statusCode();
        serviceCode = error.code();
    } catch (...) {
    }
    // A client error counts as an attempt of every copy the request carried
    // (401 is the sign-in's business, 5xx the service's).
    if (serviceError && (serviceStatus == 400 || (serviceStatus >= 402 && serviceStatus <= 499))
        && !outgoing.includedCopies.isEmpty()) {
        std::exception_ptr countFailure;
        try {
            auto count = _countClientErrorForCopies(serviceStatus, serviceCode, outgoing.includedCopies);
            co_await count;
        } catch (...) {
            // Kept apart from `failure`, so m_lastError still reports why the pass itself failed.
            countFailure = std::current_exception();
        }
        if (!*alive)
            co_return;
        if (countFailure)
            qCWarning(lcSync).noquote() << "Sync could not count a failed conflict copy:" << describe(countFailure);
    }
    m_lastError = failure;
    const bool once = m_hasSyncedOnce.value_or(false);
    // After an earlier sync, a 503 gives error and a lost connection gives offline; before the
    // first one both give initialSyncFailed. m_hasSyncedOnce may still be empty when the first
    // read failed, which counts as never synced.
    _setStatus(serviceError ? (once ? SyncStatus::error : SyncStatus::initialSyncFailed)
                            : (once ? SyncStatus::offline : SyncStatus::initialSyncFailed));
    qCInfo(lcSync).noquote() << "Sync pass failed:" << describe(failure);
    _notifyChange();
    auto followUp = _scheduleExtractionFollowupIfNeeded();
    co_await followUp;
}

// Merges the answer and stores the new position in one transaction. If a step fails, neither is
// kept, and the next pass starts again from the old position.
QCoro::Task<> SyncEngine::_applyResponse(SyncResponse response, QHash<QString, qint64> pushedRevisions,
                                         QList<std::pair<QString, Json>> includedCopies)
{
    auto unit = [this, &response, &pushedRevisions, &includedCopies](Transaction tx) -> QCoro::Task<> {
        for (const syncwire::RejectionEntry &rejection : std::as_const(response.rejections)) {
            const QString key = syncwire::rowKey(rejection.table, rejection.id);
            // The code is stored under table, id and pushed revision, so a later edit of the row,
            // with a new revision, has a different key. A rejection whose key was not pushed as a
            // row, such as that of a conflict copy, is only logged here.
            if (const auto pushed = pushedRevisions.constFind(key); pushed != pushedRevisions.constEnd()) {
                auto write = tx.writeState(syncwire::syncRejectedKey(rejection.table, rejection.id, *pushed),
                                           rejection.code);
                co_await write;
            }
            qCWarning(lcSync).noquote() << QString(u"Sync push rejected: " + rejection.table + u'/' + rejection.id
                                                   + u" (" + rejection.code + u')');
        }

        for (auto &[table, rows] : response.changes) {
            const QString tableName = table;
            auto merge = m_repositories.applyServerRows(
                tableName, std::move(rows),
                [&response, &pushedRevisions, tableName](const QString &id) {
                    const QString key = syncwire::rowKey(tableName, id);
                    RepositorySet::MergeOptions options;
                    const auto pushed = pushedRevisions.constFind(key);
                    if (pushed != pushedRevisions.constEnd())
                        options.sentRevision = *pushed;
                    // Needs both a rejection and a pushed row. A row pushed at revision 4 and
                    // rejected gets sentRevision 4, forceReplace and conflict; a rejection that
                    // concerns a conflict copy alone does not force a replacement.
                    options.forceReplace = response.rejections.contains(key) && options.sentRevision.has_value();
                    options.conflict = response.conflicts.contains(key) || options.forceReplace;
                    return options;
                },
                tx);
            co_await merge;
        }

        // Comes after the changes, so when a row appears in both lists its winning version is
        // applied last.
        for (const syncwire::ConflictEntry &conflict : std::as_const(response.conflicts)) {
            RepositorySet::MergeOptions options;
            options.conflict = true;
            const QString key = syncwire::rowKey(conflict.table, conflict.id);
            if (const auto pushed = pushedRevisions.constFind(key); pushed != pushedRevisions.constEnd())
                options.sentRevision = *pushed;
            auto merge = m_repositories.applyServerRow(conflict.table, conflict.winningRow, options, tx);
            co_await merge;
        }

        for (const auto &[key, copy] : std::as_const(includedCopies)) {
            const auto rejection = response.rejections.constFind(key);
            // A copy without a rejection counts as accepted and is cleared. The row itself was
            // held back from this request, so a rejection under this key can only mean the copy.
            if (rejection == response.rejections.constEnd()) {
                auto clear = m_repositories.clearPendingConflictCopy(
                    QString::fromStdString(copy["table"].get<std::string>()),
                    QString::fromStdString(copy["id"].get<std::string>()), tx);
                co_await clear;
                continue;
            }
            auto unsent = m_repositories.markConflictCopyUnsent(copy, rejection->code, rejection->entry, std::nullopt, tx);
            co_await unsent;
            qCWarning(lcSync).noquote() << QString(u"Conflict copy could not be sent: " + key + u" (" + rejection->code
                                                   + u')');
        }

        auto reconcile = m_repositories.reconcileSessionRecordDeletion(tx);
        co_await reconcile;
        auto cleanup = m_repositories.cleanupPurgedM2Mirrors(tx);
        co_await cleanup;
        // Must follow the loop over the copies: whether any are still pending affects how the
        // position is stored, and that loop has just changed it.
        auto progress = _updateProgressAfterConflictCopies(m_repositories, tx, response.nextCursor, response.serverTime);
        co_await progress;
    };
    auto task = m_database.transaction(unit);
    co_await task;
    syncwork::release(std::move(response));
    syncwork::release(std::move(pushedRevisions));
}

QCoro::Task<> SyncEngine::_countClientErrorForCopies(int statusCode, std::optional<QString> code,
                                                     QList<std::pair<QString, Json>> includedCopies)
{
    QStringList abandoned;
    auto unit = [this, statusCode, &code, &includedCopies, &abandoned](Transaction tx) -> QCoro::Task<> {
        for (const auto &[key, copy] : std::as_const(includedCopies)) {
            auto increment = m_repositories.incrementConflictCopyAttempts(copy, tx);
            const int attempts = co_await increment;
            // The first and second client errors only raise the count; at the third the copy is
            // given up. The reason is the service's code or, without one, a text such as
            // "http_422".
            if (attempts < 3)
                continue;
            // The copy was read before this increment, so the new count is written into a
            // duplicate that goes with the mark.
            Json counted = copy;
            counted["attempts"] = attempts;
            const QString reason = code && !code->isEmpty() ? *code : QStringLiteral("http_%1").arg(statusCode);
            auto unsent = m_repositories.markConflictCopyUnsent(counted, reason, std::nullopt, statusCode, tx);
            co_await unsent;
            abandoned.append(key);
        }
        auto copies = m_repositories.pendingConflictCopies(tx);
        const QList<Json> pending = co_await copies;
        // Runs only when this call has given up the last pending copy. The position is then stored
        // anew with nothing pending; the failed request brought no cursor or server time, so none
        // is passed.
        if (pending.isEmpty() && !abandoned.isEmpty()) {
            auto promote = _updateProgressAfterConflictCopies(m_repositories, tx, std::nullopt, std::nullopt);
            co_await promote;
        }
    };
    auto task = m_database.transaction(unit);
    co_await task;
    // Logged after the transaction, so a copy is not reported as abandoned when the change could
    // not be stored.
    for (const QString &key : std::as_const(abandoned))
        qCWarning(lcSync).noquote() << QStringLiteral("Conflict copy abandoned after 3 client errors: %1 (%2)")
                                           .arg(key)
                                           .arg(statusCode);
}

QCoro::Task<> SyncEngine::_updateProgressAfterConflictCopies(RepositorySet &repositories, Transaction transaction,
                                                             std::optional<QString> nextCursor,
                                                             std::optional<QString> serverTime)
{
    // Read through the caller's transaction, so copies it has just cleared or marked are already
    // taken into account.
    auto copies = repositories.pendingConflictCopies(transaction);
    const bool pending = !(co_await copies).isEmpty();
    auto store = syncwire::storeSyncPosition(transaction, pending, std::move(nextCursor), std::move(serverTime));
    co_await store;
}

// Polls while the mirror shows an extraction in work: each pass calls this, and the timer it
// starts launches the next pass. The polling ends when no extraction is left, when the budget is
// used up or when the engine stops.
QCoro::Task<> SyncEngine::_scheduleExtractionFollowupIfNeeded()
{
    if (!m_started)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    bool inWork = false;
    try {
        auto probe = m_database.selectRows(QStringLiteral(
            "SELECT 1 AS found FROM record_extractions WHERE deleted_at IS NULL AND status IN ('pending', 'running') "
            "LIMIT 1"));
        inWork = !(co_await probe).isEmpty();
    } catch (...) {
        if (*alive)
            qCWarning(lcSync).noquote() << "Sync could not look for extractions in work:"
                                        << describe(std::current_exception());
        co_return;
    }
    if (!*alive || !m_started)
        co_return;
    if (!inWork) {
        // With nothing in work the counters start again from zero, so the next extraction gets the
        // whole budget.
        m_followUpTimer->stop();
        m_followUpStep = 0;
        m_followUpElapsed = std::chrono::seconds(0);
        co_return;
    }
    // A timer that is already running keeps its time; starting it again would postpone the poll
    // and charge the budget twice.
    if (m_followUpTimer->isActive())
        co_return;
    const int last = int(m_followUpSchedule.size()) - 1;
    const std::chrono::seconds delay = m_followUpSchedule.at(std::min(m_followUpStep, last));
    // The budget counts the planned delays, not the time the passes take: four polls at 3 seconds
    // use 12. A delay that would exceed it is not started, and polling rests until the extractions
    // are done or the engine stops, since only these reset the sum.
    if (m_followUpElapsed + delay > followUpBudget)
        co_return;
    m_followUpElapsed += delay;
    // The last entry of the schedule is repeated. With the single entry set by the constructor the
    // step stays 0 and the delay constant.
    if (m_followUpStep < last)
        ++m_followUpStep;
    m_followUpTimer->start(delay);
}

} // namespace norvash
