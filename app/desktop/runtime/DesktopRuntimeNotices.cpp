// The runtime's schedule reminders and AI completion notices.
#include "desktop/runtime/DesktopRuntime.h"

#include "account/repositories/LocalMirrorRow.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "account/store/DesktopPreferences.h"
#include "account/sync/SyncEngine.h"
#include "account/sync/WorkerTasks.h"
#include "api/ApiClient.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "data/AppDatabase.h"
#include "desktop/runtime/RuntimeLog.h"
#include "ui/DesktopNavigationIntent.h"

#include <QScopeGuard>

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace norvash {

namespace {

const QString kReminderTitle = QStringLiteral("상담 일정 알림");
// Work items observed between two turns of the event loop.
constexpr qsizetype kAiObservePiece = 2000;
// Added to the moment of a failed display to give m_reminderRetryAt, an absolute time rather than
// a running countdown.
constexpr std::chrono::seconds kReminderRetryWait{60};

// localAiItems looks these columns up by name, so a column renamed or dropped here must change
// there too.
const QString kVoiceSessionsSql = QStringLiteral(
    "SELECT id, record_id, status FROM sessions WHERE deleted_at IS NULL AND source = 'voice'");
const QString kLiveExtractionsSql = QStringLiteral(
    "SELECT id, record_id, job_id, status FROM record_extractions WHERE deleted_at IS NULL AND purged = 0");

// Gives nullopt both for a missing column and for a value that is not a string. An empty string is
// returned as it is.
std::optional<QString> reminderText(const LocalMirrorRow &row, const QString &column)
{
    const MirrorValue *value = row.payload.find(column);
    if (!value)
        return std::nullopt;
    if (const QString *text = value->get<QString>())
        return *text;
    return std::nullopt;
}

// A missing, differently typed or invalid start gives nullopt, and _rearmToasts then makes no
// candidates for that schedule.
std::optional<QDateTime> reminderStart(const LocalMirrorRow &row)
{
    const MirrorValue *value = row.payload.find(QStringLiteral("starts_at"));
    if (const QDateTime *moment = value ? value->get<QDateTime>() : nullptr; moment && moment->isValid())
        return moment->toLocalTime();
    return std::nullopt;
}

QList<qint64> reminderLeads(const LocalMirrorRow &row)
{
    const MirrorValue *value = row.payload.find(QStringLiteral("notify_minutes_before"));
    if (const QList<qint64> *leads = value ? value->get<QList<qint64>>() : nullptr)
        return *leads;
    return {};
}

// Treats an empty string like a missing one, so that an empty job_id does not put unrelated
// extractions under one bare "job:" key.
std::optional<QString> nonEmpty(std::optional<QString> text)
{
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

// Off the UI thread: the rows of the two local reads as work items.
QList<AiWorkSnapshot> localAiItems(const QList<SqlRow> &sessions, const QList<SqlRow> &extractions)
{
    QList<AiWorkSnapshot> items;
    items.reserve(sessions.size() + extractions.size());
    const QString id = QStringLiteral("id");
    const QString recordIdColumn = QStringLiteral("record_id");
    const QString status = QStringLiteral("status");
    const QString jobIdColumn = QStringLiteral("job_id");
    for (const SqlRow &row : sessions) {
        AiWorkSnapshot item;
        const QString sessionId = row.text(id);
        item.key = QStringLiteral("session:") + sessionId;
        item.status = row.optionalText(status).value_or(QString());
        // A session tied to a record opens that record. One without a record gets the "today"
        // target, which _openAiTarget turns into the today section without using the id.
        if (const std::optional<QString> recordId = nonEmpty(row.optionalText(recordIdColumn))) {
            item.targetType = QStringLiteral("record");
            item.targetId = *recordId;
        } else {
            item.targetType = QStringLiteral("today");
            item.targetId = sessionId;
        }
        items.append(std::move(item));
    }
    for (const SqlRow &row : extractions) {
        AiWorkSnapshot item;
        const std::optional<QString> jobId = nonEmpty(row.optionalText(jobIdColumn));
        // Prefers the job id because _gatherAiItems uses the same "job:" key for outputs and
        // registered jobs, so one piece of work keeps one key across the sources. With job_id "j7"
        // the key is "job:j7"; without one, row "x3" becomes "extraction:x3".
        item.key = jobId ? QStringLiteral("job:") + *jobId : QStringLiteral("extraction:") + row.text(id);
        item.status = row.optionalText(status).value_or(QString());
        item.targetType = QStringLiteral("record");
        item.targetId = row.optionalText(recordIdColumn).value_or(QString());
        items.append(std::move(item));
    }
    return items;
}

} // namespace

// --- reminders -------------------------------------------------------------------------------

std::optional<std::chrono::milliseconds> DesktopRuntime::reminderTimerInterval() const
{
    // m_reminderArmedFor keeps its last value after the timer stops, so the timer is asked first.
    // The result is the wait the timer was started with, not the time still left.
    if (!m_reminderTimer || !m_reminderTimer->isActive())
        return std::nullopt;
    return m_reminderArmedFor;
}

void DesktopRuntime::_cancelReminderTimer()
{
    if (m_reminderTimer)
        m_reminderTimer->stop();
}

void DesktopRuntime::_armReminderTimer(std::chrono::milliseconds wait)
{
    // One single-shot timer is created on first use and then reused. It does not repeat: each
    // firing starts _rearmToasts, which arms the next wait itself.
    if (!m_reminderTimer) {
        m_reminderTimer = m_clock.createTimer();
        m_reminderTimer->setSingleShot(true);
        m_reminderTimer->setCallback([this] { _launchLogged(_rearmToasts(), QStringLiteral("_rearmToasts")); });
    }
    m_reminderArmedFor = wait;
    m_reminderTimer->start(wait);
}

void DesktopRuntime::_armReminderRetry()
{
    if (!m_reminderRetryAt)
        return;
    // A retry moment already past gives a wait of 0 instead of a negative one. With the retry at
    // 10:01:00, a call at 10:00:45 waits 15000 ms and a call at 10:01:05 waits 0 ms.
    const qint64 wait = std::max<qint64>(0, m_clock.now().msecsTo(*m_reminderRetryAt));
    _armReminderTimer(std::chrono::milliseconds(wait));
}

// Works with partial rows: an unknown student leaves the name unset, an invalid start is passed on
// as a null QDateTime, and a missing type compares unequal to "counsel".
QString DesktopRuntime::_notificationBody(const LocalMirrorRow &schedule, const QHash<QString, QString> &studentNames)
{
    const std::optional<QString> studentId = reminderText(schedule, QStringLiteral("student_id"));
    std::optional<QString> name;
    if (studentId) {
        const auto found = studentNames.constFind(*studentId);
        if (found != studentNames.constEnd())
            name = *found;
    }
    return desktopReminderBody(reminderText(schedule, QStringLiteral("type")) == QStringLiteral("counsel"),
                               reminderStart(schedule).value_or(QDateTime()), name,
                               reminderText(schedule, QStringLiteral("title")));
}

// Shows the reminders that are due, then arms the timer for the next one. Runs can overlap because
// each await returns to the event loop; the newest generation wins, and an older run stops at its
// next isCurrent check.
QCoro::Task<> DesktopRuntime::_rearmToasts()
{
    // The runtime can be destroyed while this coroutine is suspended. The pointer then turns null,
    // so it has to be tested after an await before any member is touched.
    QPointer<DesktopRuntime> self(this);
    {
        auto observing = _pending(QStringLiteral("_rearmToasts"));
        co_await observing;
    }
    if (!self)
        co_return;
    const int generation = ++m_reminderGeneration;
    m_remindersAwaitStore = false;
    // From here on no timer runs until this run arms one. An early return, such as with reminders
    // switched off, therefore leaves the timer stopped.
    _cancelReminderTimer();
    // This run is the look again a failed display asked for.
    if (m_reminderRetryAt && *m_reminderRetryAt <= m_clock.now())
        m_reminderRetryAt.reset();

    // Evaluated once now and again in each isCurrent call, so that a changed session, user,
    // sign-in state, repository set or preferences object is noticed after an await.
    const auto presentScope = [this] {
        DesktopToastScope scope;
        scope.epoch = m_sessionEpoch;
        if (const auto &current = m_coordinator.scope())
            scope.userId = current->userId();
        scope.signedIn = _isSignedIn();
        scope.repositories = _scopeRepositories().get();
        scope.preferences = m_preferences.get();
        return scope;
    };
    const DesktopToastScope captured = presentScope();
    const QString epoch = captured.epoch;
    // These copies keep the objects alive for the whole run. The captured scope holds bare
    // pointers, and a new object cannot take the address of one that still exists and pass for it.
    const std::shared_ptr<RepositorySet> repositories = _scopeRepositories();
    const std::shared_ptr<DesktopPreferences> preferences = m_preferences;
    const std::shared_ptr<ToastDedupe> dedupe = m_toastDedupe;
    const std::shared_ptr<QSet<QString>> inFlight = m_remindersInDelivery;
    // self comes first because the tests after it read members of the runtime.
    const auto isCurrent = [&] {
        return self && m_reminderGeneration == generation && desktopToastScopeMatches(captured, presentScope());
    };
    // A run overtaken after a failed display still leaves the look again
    // armed when the newer run has already ended without a timer.
    bool failed = false;
    // Runs on every way out, exceptions included. It is declared after the values it reads by
    // reference, so it is destroyed before them. A run that is still current arms the retry at its
    // end instead.
    auto retryAfterOvertaken = qScopeGuard([&] {
        if (self && failed && m_reminderGeneration != generation && !reminderTimerInterval())
            _armReminderRetry();
    });

    if (!repositories || !preferences)
        co_return;
    auto readingToasts = preferences->notificationToast();
    const bool toasts = co_await readingToasts;
    if (!isCurrent())
        co_return;
    auto readingReminders = preferences->reminderNotificationsEnabled();
    const bool reminders = co_await readingReminders;
    if (!isCurrent() || !toasts || !reminders)
        co_return;
    auto readingSound = preferences->notificationSound();
    const bool sound = co_await readingSound;
    if (!isCurrent())
        co_return;

    // The desktop store's rows when it holds them; while it reads them, its
    // notification brings the reminders back.
    bool storeReading = false;
    const std::shared_ptr<const DemoStoreRows> storeRows =
        _storeRows(repositories, {QStringLiteral("schedules"), QStringLiteral("students")}, storeReading);
    if (storeReading) {
        m_remindersAwaitStore = true;
        co_return;
    }
    std::vector<QList<LocalMirrorRow>> tables;
    if (storeRows) {
        // Its schedules include the deleted ones, skipped below.
        tables.push_back(storeRows->schedules);
        tables.push_back(storeRows->students);
    } else {
        // The order matters: the worker below takes tables[0] as the schedules and tables[1] as
        // the students, as the store branch also fills them.
        std::vector<QCoro::Task<QList<LocalMirrorRow>>> reads;
        reads.push_back(repositories->schedules().all());
        reads.push_back(repositories->students().all(true));
        auto reading = whenAll(std::move(reads));
        tables = co_await std::move(reading);
        if (!isCurrent())
            co_return;
    }
    // Thousands of schedules, each start turned into its reminders' local
    // times: done on a worker so the UI thread only meets the result.
    struct Reminders {
        QList<LocalMirrorRow> schedules;
        QHash<QString, QString> studentNames;
        QList<ToastCandidate> candidates;
        QHash<QString, qsizetype> scheduleIndex;
    };
    // The worker owns the rows it is given and touches no member of the runtime, so it can finish
    // even when the runtime is gone. `tables` is emptied by the moves and must not be read
    // afterwards.
    auto listing = syncwork::run([schedules = std::move(tables[0]), students = std::move(tables[1])] {
        Reminders out;
        out.schedules = schedules;
        out.studentNames.reserve(students.size());
        for (const LocalMirrorRow &student : students)
            out.studentNames.insert(student.id, reminderText(student, QStringLiteral("name")).value_or(QString()));
        out.candidates.reserve(schedules.size() * 2);
        out.scheduleIndex.reserve(schedules.size());
        for (qsizetype i = 0; i < schedules.size(); ++i) {
            const LocalMirrorRow &row = schedules.at(i);
            if (row.isDeleted())
                continue;
            // The position counts the deleted rows as well, because `schedules` keeps them. With A
            // deleted and B after it, B is stored as 1 and A has no entry.
            out.scheduleIndex.insert(row.id, i);
            const std::optional<QDateTime> start = reminderStart(row);
            if (!start)
                continue;
            out.candidates.append(toastCandidatesFor(row.id, *start, reminderLeads(row)));
        }
        return out;
    });
    Reminders listed = co_await std::move(listing);
    if (!isCurrent())
        co_return;
    const QList<LocalMirrorRow> schedules = std::move(listed.schedules);
    const QHash<QString, QString> studentNames = std::move(listed.studentNames);
    const QList<ToastCandidate> candidates = std::move(listed.candidates);
    const QHash<QString, qsizetype> scheduleIndex = std::move(listed.scheduleIndex);
    // Runs on the full candidate list before the due reminders are chosen against the same set and
    // before its text is saved, so both steps see the result.
    dedupe->retainRelevant(candidates);

    // One moment serves both the due list and the choice of the next timer. A reminder set for
    // 10:00:05 in a run with `now` at 10:00:00 still counts as later at the end, even if the
    // displays took ten seconds, and gets the timer.
    const QDateTime now = m_clock.now().toUTC();
    const QList<ToastCandidate> due = dueToastCandidates(candidates, *dedupe, now);
    for (const ToastCandidate &candidate : due) {
        const qsizetype index = scheduleIndex.value(candidate.scheduleId, -1);
        if (index < 0)
            continue;
        DesktopNotificationRequest request;
        request.id = candidate.dedupeKey();
        request.title = kReminderTitle;
        request.body = _notificationBody(schedules.at(index), studentNames);
        request.silent = !sound;
        // A click can come long after this run has ended, so everything is captured by value. It
        // does nothing once the session has changed or the user has signed out.
        request.onClick = [self, epoch, scheduleId = candidate.scheduleId] {
            if (self && self->m_sessionEpoch == epoch && self->_isSignedIn())
                self->_launchLogged(self->_openMain(scheduleId), QStringLiteral("_openMain"));
        };
        if (!isCurrent())
            co_return;
        // An overtaken run may still be waiting for a display when a newer one starts. Both pass
        // the same shared `dedupe` and `inFlight` sets, so separate copies per run would hide one
        // run's deliveries from the other.
        auto delivering = deliverToastCandidate(
            candidate, dedupe, inFlight,
            [](std::exception_ptr error) { logRuntimeFailure(QStringLiteral("reminder display"), error); },
            [self, request, epoch]() -> QCoro::Task<> {
                // The callback must return a task even when the runtime is gone, so it hands back
                // an empty coroutine that completes at once.
                if (!self)
                    return []() -> QCoro::Task<> { co_return; }();
                return self->_showNotification(request, epoch);
            });
        const bool shown = co_await delivering;
        // Only the runtime's existence is tested here, not isCurrent: a failure has to be noted
        // even in an overtaken run, or the scope guard above would not arm the retry.
        if (!self)
            co_return;
        if (!shown) {
            failed = true;
            // Each failure moves the retry on. Failures at 10:00:00 and 10:00:02 lead to one new
            // look at 10:01:02.
            m_reminderRetryAt = m_clock.now().addMSecs(std::chrono::milliseconds(kReminderRetryWait).count());
        }
        if (!isCurrent())
            co_return;
    }

    if (!isCurrent())
        co_return;
    {
        auto writing = preferences->setToastDedupeKeys(dedupe->toJsonText());
        co_await writing;
    }
    if (!isCurrent())
        co_return;
    // The retry takes the single timer ahead of the next reminder. The moment may also come from
    // an earlier run whose wait is not over yet.
    if (m_reminderRetryAt) {
        _armReminderRetry();
        co_return;
    }
    std::optional<QDateTime> next;
    // Finds the earliest future reminder not yet in the dedupe set. At 10:00, with candidates at
    // 09:50, 10:20 and 10:05, the timer is set for 10:05, a wait of 300000 ms. With none left, no
    // timer is armed.
    for (const ToastCandidate &candidate : std::as_const(candidates)) {
        if (candidate.fireAt > now && (!next || candidate.fireAt < *next) && !dedupe->contains(candidate))
            next = candidate.fireAt;
    }
    if (next)
        _armReminderTimer(std::chrono::milliseconds(now.msecsTo(*next)));
}

// --- AI completion notices -------------------------------------------------------------------

void DesktopRuntime::_registerJob(const QString &jobId, const QString &targetType, const QString &targetId)
{
    // Set before the two launches so that both see the new job. AiJobTarget takes the id before
    // the type, the reverse of this method's parameters, and a swap of two strings would still
    // compile.
    m_jobRegistry.set(jobId, AiJobTarget{targetId, targetType});
    _launchLogged(_persistAiState(), QStringLiteral("_persistAiState"));
    _launchLogged(_checkAiTransitions(), QStringLiteral("_checkAiTransitions"));
}

std::optional<QString> DesktopRuntime::_jobIdForTarget(const QString &outputId) const
{
    return m_jobRegistry.jobIdForOutput(outputId);
}

QCoro::Task<> DesktopRuntime::_persistAiState(std::shared_ptr<DesktopPreferences> preferences)
{
    QPointer<DesktopRuntime> self(this);
    const std::shared_ptr<DesktopPreferences> target = preferences ? preferences : m_preferences;
    // A caller that names its preferences gets a write only while they are still the runtime's
    // own. A caller that names none writes to the present ones.
    if (!target || (preferences && preferences != m_preferences))
        co_return;
    try {
        // The copies share their data with the runtime's until it changes;
        // the text is written on a worker.
        auto encoding = syncwork::run([detector = *m_aiDetector, registry = m_jobRegistry] {
            return encodeAiNotificationState(detector, registry);
        });
        const QString state = co_await std::move(encoding);
        // The preferences may have been replaced during the encoding. The text then belongs to the
        // earlier ones and is dropped, not written to the new ones.
        if (!self || target != m_preferences)
            co_return;
        auto writing = target->setAiNotificationState(state);
        co_await writing;
    } catch (...) {
        // Failures end here in the log, so a caller that awaits the save, such as
        // _checkAiTransitions, carries on with its notices.
        if (self)
            logRuntimeFailure(QStringLiteral("_persistAiState"), std::current_exception());
    }
}

QCoro::Task<> DesktopRuntime::_restoreAiState(std::shared_ptr<DesktopPreferences> preferences)
{
    QPointer<DesktopRuntime> self(this);
    {
        auto observing = _pending(QStringLiteral("_restoreAiState"));
        co_await observing;
    }
    if (!self || !preferences)
        co_return;
    auto reading = preferences->aiNotificationState();
    const std::optional<QString> stored = co_await reading;
    // Checked after the read because text from replaced preferences must not become the state of
    // the present ones.
    if (!self || !stored || preferences != m_preferences)
        co_return;
    try {
        const DecodedAiNotificationState decoded = decodeAiNotificationState(*stored, m_jobRegistry);
        // Puts a new detector in place instead of changing the old one. A check already under way
        // keeps its own pointer, sees in isCurrent that the two differ, and stops. If the decoding
        // throws, the earlier detector stays.
        m_aiDetector = std::make_shared<AiCompletionDetector>(decoded.statuses, decoded.notified);
    } catch (...) {
        logRuntimeFailure(QStringLiteral("_restoreAiState"), std::current_exception());
    }
}

// Collects work items from the local rows, then the server's outputs, then the registered jobs. A
// failed local read throws to the caller, while a failed request is logged and the rest is still
// returned. When the session changes midway the partial list comes back, so the caller has to test
// isCurrent itself.
QCoro::Task<QList<AiWorkSnapshot>> DesktopRuntime::_gatherAiItems(std::shared_ptr<AppDatabase> database,
                                                                  std::function<bool()> isCurrent)
{
    QPointer<DesktopRuntime> self(this);
    auto readingSessions = database->selectRows(kVoiceSessionsSql);
    QList<SqlRow> sessions = co_await readingSessions;
    auto readingExtractions = database->selectRows(kLiveExtractionsSql);
    QList<SqlRow> extractions = co_await readingExtractions;
    auto converting = syncwork::run([sessions = std::move(sessions), extractions = std::move(extractions)] {
        return localAiItems(sessions, extractions);
    });
    QList<AiWorkSnapshot> items = co_await std::move(converting);
    if (!self || !isCurrent())
        co_return items;

    ApiClient &client = m_coordinator.client();
    try {
        auto fetching = client.fetchOutputs();
        const QList<OutputSummaryDto> outputs = co_await fetching;
        if (!self || !isCurrent())
            co_return items;
        // Read after the fetch, so jobs registered while it ran are included. An output "o5" with
        // the known job "j7" gets the key "job:j7"; without a job it gets "output:o5".
        const QHash<QString, QString> jobsByOutput = m_jobRegistry.firstJobByOutput();
        for (const OutputSummaryDto &output : outputs) {
            AiWorkSnapshot item;
            const auto job = jobsByOutput.constFind(output.id);
            item.key = job != jobsByOutput.constEnd() ? QStringLiteral("job:") + *job
                                                       : QStringLiteral("output:") + output.id;
            item.status = output.status;
            item.targetType = QStringLiteral("output");
            item.targetId = output.id;
            item.outputType = output.type;
            items.append(std::move(item));
        }
    } catch (...) {
        if (!self)
            co_return items;
        logRuntimeFailure(QStringLiteral("_checkAiTransitions, output list"), std::current_exception());
    }

    // A copy of the ids, because the loop itself writes to the registry and other calls can change
    // it during the awaits. An id no longer registered is skipped below.
    const QStringList jobIds = m_jobRegistry.jobIds();
    for (const QString &jobId : jobIds) {
        if (!self || !isCurrent())
            co_return items;
        const std::optional<AiJobTarget> registered = m_jobRegistry.value(jobId);
        if (!registered)
            continue;
        // Jobs for a session use the same "session:" key as the local session rows, so both
        // sources report on one item.
        const QString key = registered->targetType == u"session" ? QStringLiteral("session:") + registered->targetId
                                                                  : QStringLiteral("job:") + jobId;
        // A job last seen in a terminal status is not fetched again, which saves a request for
        // each finished job on every check.
        if (const std::optional<QString> last = m_aiDetector->lastStatus(key); last && isAiTerminalStatus(*last))
            continue;
        try {
            auto fetching = client.fetchJob(jobId);
            const JobDto job = co_await fetching;
            if (!self || !isCurrent())
                co_return items;
            // The server's answer replaces the registered target, and the key below is built from
            // that answer, since the two may differ.
            m_jobRegistry.set(jobId, AiJobTarget{job.targetId, job.targetType});
            AiWorkSnapshot item;
            item.key = job.targetType == u"session" ? QStringLiteral("session:") + job.targetId
                                                    : QStringLiteral("job:") + jobId;
            item.status = job.status;
            item.targetType = job.targetType;
            item.targetId = job.targetId;
            items.append(std::move(item));
        } catch (...) {
            if (!self)
                co_return items;
            logRuntimeFailure(QStringLiteral("_checkAiTransitions, job ") + jobId, std::current_exception());
        }
    }
    co_return items;
}

QCoro::Task<> DesktopRuntime::_checkAiTransitions()
{
    QPointer<DesktopRuntime> self(this);
    {
        auto observing = _pending(QStringLiteral("_checkAiTransitions"));
        co_await observing;
    }
    // A call made during a running check returns without being queued. Nothing suspends between
    // this test and setting the flag, so two checks cannot both pass.
    if (!self || m_aiCheckRunning)
        co_return;
    const std::optional<AccountScope> &scope = m_coordinator.scope();
    if (!_isSignedIn() || !scope || !scope->sharedDatabase() || !m_preferences)
        co_return;
    // Copied before the first await that follows, because `scope` refers to the coordinator's own
    // value, which can change while this coroutine is suspended.
    const QString epoch = m_sessionEpoch;
    const std::shared_ptr<AppDatabase> database = scope->sharedDatabase();
    const std::shared_ptr<DesktopPreferences> preferences = m_preferences;
    const std::shared_ptr<AiCompletionDetector> detector = m_aiDetector;
    // The first observation waits until the sync engine has completed a sync and is idle; an
    // unknown hasSyncedOnce counts as no. Without an engine the check goes ahead.
    if (!detector->isInitialized()) {
        const std::shared_ptr<SyncEngine> engine = scope->resources()->syncEngine;
        if (engine && !(engine->hasSyncedOnce().value_or(false) && engine->status() == SyncStatus::idle))
            co_return;
    }
    m_aiCheckRunning = true;
    const auto isCurrent = [this, self, epoch, database, preferences, detector] {
        if (!self || m_sessionEpoch != epoch || m_preferences != preferences || m_aiDetector != detector
            || !_isSignedIn())
            return false;
        const auto &present = m_coordinator.scope();
        return present && present->sharedDatabase() == database;
    };
    try {
        auto gathering = _gatherAiItems(database, isCurrent);
        const QList<AiWorkSnapshot> items = co_await std::move(gathering);
        if (!self)
            co_return;
        if (isCurrent()) {
            QList<AiWorkSnapshot> notices;
            // Gives the event loop a turn between pieces. 4500 items are observed from 0, 2000 and
            // 4000; the last end passed is 6000, beyond the size of the list.
            for (qsizetype from = 0; from < items.size(); from += kAiObservePiece) {
                if (from > 0) {
                    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                    if (!self)
                        co_return;
                }
                detector->observePart(items, from, from + kAiObservePiece, notices);
            }
            detector->finishObservation();
            {
                // Saved before any notice is shown, so the observed state is not lost if the
                // program ends during the displays.
                auto persisting = _persistAiState(preferences);
                co_await persisting;
            }
            bool enabled = false;
            bool sound = false;
            if (self && isCurrent()) {
                auto readingToasts = preferences->notificationToast();
                const bool toasts = co_await readingToasts;
                auto readingAi = preferences->aiNotificationsEnabled();
                const bool ai = co_await readingAi;
                enabled = toasts && ai;
                if (enabled) {
                    auto readingSound = preferences->notificationSound();
                    sound = co_await readingSound;
                }
            }
            if (self && enabled && isCurrent()) {
                for (const AiWorkSnapshot &item : notices) {
                    DesktopNotificationRequest request;
                    request.id = QStringLiteral("ai:") + item.key;
                    request.title = aiNoticeTitle(item.status);
                    request.body = aiNoticeBody(item.status);
                    request.silent = !sound;
                    request.onClick = [self, epoch, item] {
                        if (self && self->m_sessionEpoch == epoch && self->_isSignedIn())
                            self->_launchLogged(self->_openAiTarget(item), QStringLiteral("_openAiTarget"));
                    };
                    try {
                        auto showing = _showNotification(std::move(request), epoch);
                        co_await showing;
                    } catch (...) {
                        if (!self)
                            co_return;
                        // Only the item whose display failed is taken back, and the loop goes on
                        // with the others. The second save below stores this change.
                        detector->forget(item.key);
                        logRuntimeFailure(QStringLiteral("_checkAiTransitions, notice ") + item.key,
                                          std::current_exception());
                    }
                    if (!self)
                        co_return;
                }
                if (isCurrent()) {
                    auto persisting = _persistAiState(preferences);
                    co_await persisting;
                }
            }
        }
    } catch (...) {
        if (self)
            logRuntimeFailure(QStringLiteral("_checkAiTransitions"), std::current_exception());
    }
    // The early returns inside the try happen only when the runtime is gone, and the catch lets
    // nothing through, so a living runtime always gets here. A new early return that skipped this
    // line would block every later check.
    if (self)
        m_aiCheckRunning = false;
}

QCoro::Task<> DesktopRuntime::_openAiTarget(AiWorkSnapshot item)
{
    // The target is set before the main window is opened. Types other than "record" and "output",
    // including "session", lead to the today section.
    if (item.targetType == u"record") {
        DesktopNavigationIntent::recordId().set(item.targetId);
    } else if (item.targetType == u"output") {
        // The shell reads the kind when the id arrives.
        DesktopNavigationIntent::outputKind().set(item.outputType);
        DesktopNavigationIntent::outputId().set(item.targetId);
    } else {
        DesktopNavigationIntent::section().set(QStringLiteral("today"));
    }
    auto opening = _openMain();
    co_await opening;
}

} // namespace norvash
