/*
 * Reads and writes promises and schedule memos in the local mirror, builds feedback summaries and
 * preparation cards, and has the service draft behaviour texts in batches. Rows come from
 * m_queries, the mirror or the evidence repository, and separate rule functions compute the
 * results from them. Local writes are awaited first and then a sync is scheduled, so they need no
 * connection. Draft jobs do: createBehaviorDrafts returns the items that pollBehaviorJobs takes,
 * whose detached workers push progress into a shared PollState from which the stream yields.
 */
#include "account/repositories/M3Repository.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Json.h"
#include "data/AppDatabase.h"
#include "data/DateTimeValue.h"
#include "domain/EntityEnums.h"
#include "domain/followup/FollowupRules.h"

#include <QPointer>
#include <QSet>
#include <QUuid>

#include <deque>

namespace norvash {

namespace {

const QString kPromises = QStringLiteral("promises");

// Keeps the first place of each id, so b, a, b gives b, a. The feedback summaries come back in
// this order, one for each distinct student.
QStringList distinct(const QStringList &ids)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            result.append(id);
        }
    }
    return result;
}

// What the polling workers and the stream share.
struct PollState {
    QList<OutputBatchItemDto> items;
    // Index of the next item no worker has taken yet.
    qsizetype cursor = 0;
    // Workers that have not finished. Zero together with an empty event queue is what ends the
    // stream.
    int workers = 0;
    // Set when the consumer has dropped the stream.
    bool stopped = false;
    // Asked before each status request; false ends the following.
    std::function<bool()> wanted;
    // Progress in the order it was pushed; items of different workers are mixed.
    std::deque<BehaviorBatchProgress> events;
    // The stream waiting for the next event, if it is.
    std::shared_ptr<detail::Completion<void>> wake;

    // The waiter is taken out of wake before it is completed, so that a stream resumed by it can
    // store a new one without having it cleared afterwards. With nobody waiting this does nothing,
    // and the events stay queued until the stream looks.
    void notify()
    {
        if (auto waiting = std::move(wake)) {
            wake.reset();
            waiting->succeed({});
        }
    }
    void push(BehaviorBatchProgress event)
    {
        // Queued before the wake-up, because a woken stream looks for the event in the queue.
        events.push_back(std::move(event));
        notify();
    }
};

// A status not named here, an unknown one included, counts as still running and keeps the polling
// going.
bool isFinishedJob(const QString &status)
{
    return status == u"succeeded" || status == u"superseded" || status == u"failed" || status == u"canceled";
}

// The parameters are taken by value so that the coroutine's frame holds its own share of the state
// and its own guarded pointer for as long as it runs.
QCoro::Task<> pollWorker(std::shared_ptr<PollState> state, QPointer<ApiClient> client, Clock *clock)
{
    // The cursor is read and advanced without a wait in between, so no two
    // workers take the same item. The worker outlives the repository and may
    // outlive the client (an account ending); once the client is gone it
    // stops without a further event.
    const auto ended = [&state, &client] { return state->stopped || !client || (state->wanted && !state->wanted()); };
    while (!ended() && state->cursor < state->items.size()) {
        const OutputBatchItemDto item = state->items.at(state->cursor++);
        // Reported before the first request, so the consumer sees a student as soon as a worker
        // picks the item up. With more items than workers, the later ones show up as earlier ones
        // finish.
        state->push({item.studentId, QStringLiteral("queued"), std::nullopt});
        for (;;) {
            // Built anew in each round, so no error code from an earlier answer is carried over.
            BehaviorBatchProgress event{item.studentId, QString(), std::nullopt};
            try {
                auto fetch = client->fetchJob(item.jobId);
                const JobDto job = co_await fetch;
                event.status = job.status;
                event.errorCode = job.errorCode;
            } catch (const ApiNetworkException &) {
                // "failed" is a finished status, so a single network error ends the following of
                // this job without another try. It says that the job could not be followed, not
                // that the service gave it up.
                event.status = QStringLiteral("failed");
                event.errorCode = QStringLiteral("network_error");
            } catch (const ApiException &error) {
                event.status = QStringLiteral("failed");
                event.errorCode = error.code();
            } catch (const std::exception &) {
                // An error of another kind has no code to pass on, so the error code stays empty.
                event.status = QStringLiteral("failed");
            }
            // Tested again because the request may have taken long. wanted is not asked here, so a
            // status already received is still delivered; the loop ends at the next test of ended.
            if (state->stopped || !client)
                break;
            // Worked out before the event is moved into the queue, since its status must not be
            // read after that.
            const bool finished = isFinishedJob(event.status);
            state->push(std::move(event));
            if (finished)
                break;
            // Two seconds pass between one answer and the next request for the same job, which
            // bounds the load to one request at a time per worker.
            auto wait = clock->sleep(std::chrono::seconds(2));
            co_await wait;
            if (ended())
                break;
        }
    }
    // The count must fall before the wake-up. The other way round, a stream woken by the last
    // worker could still see it running and wait for a wake-up that no longer comes.
    --state->workers;
    state->notify();
}

// The follow-up form of a view that is the caller's own: the fields move
// over, the corrected values read before the override moves.
M3EvidenceItem takeItem(M2EvidenceView &view)
{
    // The view is used up by this: its ids and override have moved out, so callers must finish
    // with those before the call.
    M3EvidenceItem item;
    item.valence = view.displayValence();
    item.competency = view.displayCompetency();
    item.content = view.displayContent();
    item.id = std::move(view.id);
    item.recordId = std::move(view.recordId);
    item.studentId = std::move(view.studentId);
    item.occurredAt = std::move(view.occurredAt);
    item.reviewState = std::move(view.reviewState);
    item.stale = view.stale;
    item.teacherOverride = std::move(view.teacherOverride);
    return item;
}

} // namespace

// The base class is initialised before the members, so the message is built from the name before
// the name is moved.
M3ConfigMissingException::M3ConfigMissingException(QString name)
    : Exception(QString(name + u" 설정을 불러오지 못했어요. 다시 시도해 주세요."))
    , m_name(std::move(name))
{
}

M3Repository::M3Repository(ApiClient &client, RepositorySet &repositories, M2Repository &evidence,
                           SyncEngine *syncEngine, UuidGenerator newUuid)
    : m_client(client)
    , m_repositories(repositories)
    , m_evidence(evidence)
    , m_syncEngine(syncEngine)
    , m_newUuid(std::move(newUuid))
    , m_queries(repositories.databasePointer())
{
}

bool M3Repository::isOnline() const
{
    // Asked of the evidence repository so that both follow the same rule.
    return m_evidence.isOnline();
}

void M3Repository::_scheduleSync()
{
    if (m_syncEngine)
        m_syncEngine->schedule();
}

// Unlike the reader of the same name in M2Repository, a missing value gives none here and no
// exception; _trackedSinceByStudent relies on that.
std::optional<QDateTime> M3Repository::_dateTime(const QVariant &value)
{
    return DateTimeValue::from(value);
}

M3PromiseItem M3Repository::_promise(const PromiseQueryItem &row)
{
    // Filled by position, so the order has to match the members of M3PromiseItem.
    return {row.id, row.content, row.reviewState, row.status, row.studentId, row.dueOn};
}

QCoro::Task<PromiseOverview> M3Repository::promises(std::optional<QDateTime> now, std::optional<QString> studentId)
{
    QList<PromiseQueryItem> rows;
    if (studentId) {
        auto read = m_queries.promisesForStudent(*studentId);
        rows = co_await read;
    } else {
        auto read = m_queries.allPromises();
        rows = co_await read;
    }
    QList<M3PromiseItem> items;
    for (const PromiseQueryItem &row : rows)
        items.append(_promise(row));
    // Without a given time the clock is read after the rows have arrived.
    co_return queryPromises(items, now.value_or(QDateTime::currentDateTime()), studentId);
}

QCoro::Task<QList<M3PromiseItem>> M3Repository::suggestedPromises(QString studentId)
{
    auto read = m_queries.promisesForStudent(studentId);
    QList<M3PromiseItem> suggested;
    for (const PromiseQueryItem &row : co_await read) {
        if (row.reviewState == u"suggested")
            suggested.append(_promise(row));
    }
    co_return suggested;
}

PromiseEntity M3Repository::_teacherPromise(QString content, std::optional<QDateTime> dueDate, QString studentId) const
{
    PromiseEntity promise;
    // The generator handed to the constructor decides the id when there is one; otherwise it is a
    // random UUID without braces.
    promise.id = m_newUuid ? m_newUuid() : QUuid::createUuid().toString(QUuid::WithoutBraces);
    promise.studentId = std::move(studentId);
    promise.content = std::move(content);
    // What the teacher writes needs no review, so it starts as accepted and open and does not turn
    // up among the suggestions.
    promise.reviewState = PromiseReviewState::accepted;
    promise.status = PromiseStatus::open;
    promise.dueOn = std::move(dueDate);
    return promise;
}

QCoro::Task<QString> M3Repository::addPromise(QString content, std::optional<QDateTime> dueDate, QString studentId)
{
    const PromiseEntity promise = _teacherPromise(std::move(content), std::move(dueDate), std::move(studentId));
    auto write = m_repositories.promises().put(promise);
    const QString id = co_await write;
    _scheduleSync();
    co_return id;
}

QCoro::Task<QString> M3Repository::replaceSuggestion(QString suggestionId, QString content,
                                                    std::optional<QDateTime> dueDate, QString studentId)
{
    const PromiseEntity promise = _teacherPromise(std::move(content), std::move(dueDate), std::move(studentId));
    // Captured in place of this, so the transaction's body depends on the repository set alone.
    RepositorySet &repositories = m_repositories;
    // Adding the teacher's promise and dismissing the suggestion share one transaction. A failure
    // in between leaves neither, so the teacher does not end up with both promises or with none.
    auto write = repositories.database().transaction(
        [&repositories, promise, suggestionId](Transaction transaction) -> QCoro::Task<QString> {
            auto read = repositories.get(kPromises, suggestionId, transaction);
            const std::optional<LocalMirrorRow> suggestion = co_await read;
            // Tested inside the transaction and before the first write, so a suggestion deleted
            // since the page was loaded stops the replacement with nothing added.
            if (!suggestion || suggestion->deletedAt)
                throw StateException(QStringLiteral("The suggested promise is gone."));
            auto add = repositories.promises().put(promise, transaction);
            const QString id = co_await add;
            auto dismiss = repositories.put(
                kPromises, {{QStringLiteral("review_state"), QStringLiteral("dismissed")}}, suggestionId, true,
                transaction);
            co_await dismiss;
            co_return id;
        });
    const QString id = co_await write;
    // Scheduled after the transaction has ended, so the pass finds both changes together.
    _scheduleSync();
    co_return id;
}

QCoro::Task<> M3Repository::updatePromise(QString promiseId, QString content, std::optional<QDateTime> dueDate)
{
    // The due date is part of the write even when there is none, so a caller that changes the
    // content alone must pass the present date along.
    auto write = m_repositories.put(kPromises, {{QStringLiteral("content"), content}, {QStringLiteral("due_on"), dueDate}},
                                    promiseId);
    co_await write;
    _scheduleSync();
}

QCoro::Task<> M3Repository::updatePromiseStatus(QString promiseId, QString status)
{
    auto write = m_repositories.put(kPromises, {{QStringLiteral("status"), status}}, promiseId);
    co_await write;
    _scheduleSync();
}

QCoro::Task<> M3Repository::updatePromiseReview(QString promiseId, QString reviewState)
{
    auto write = m_repositories.put(kPromises, {{QStringLiteral("review_state"), reviewState}}, promiseId);
    co_await write;
    _scheduleSync();
}

QCoro::Task<QList<M3EvidenceItem>> M3Repository::evidence(std::optional<QString> studentId)
{
    QList<M2EvidenceView> views;
    if (studentId) {
        auto read = m_evidence.evidenceForStudent(*studentId);
        views = co_await read;
    } else {
        auto read = m_evidence.allEvidence();
        views = co_await read;
    }
    QList<M3EvidenceItem> items;
    items.reserve(views.size());
    for (M2EvidenceView &view : views)
        items.append(takeItem(view));
    co_return items;
}

QCoro::Task<std::optional<CatalogConfig>> M3Repository::_cachedConfig()
{
    // A cached catalogue is taken as it is, however old, and the service is asked only when there
    // is none. Feedback therefore opens without a connection once a catalogue has been stored.
    auto cached = m_evidence.loadCatalogConfig(false);
    std::optional<CatalogConfig> config = co_await cached;
    if (!config) {
        auto fetched = m_evidence.loadCatalogConfig(true);
        config = co_await fetched;
    }
    co_return config;
}

QCoro::Task<QHash<QString, std::optional<QDateTime>>> M3Repository::_trackedSinceByStudent(QStringList studentIds)
{
    QHash<QString, std::optional<QDateTime>> trackedSince;
    const QStringList ids = distinct(studentIds);
    if (ids.isEmpty())
        co_return trackedSince;
    // The ids are bound as one JSON array, so the statement's text and its single parameter stay
    // the same for one student or hundreds.
    Json array = Json::array();
    for (const QString &id : ids)
        array.push_back(json::from(id));
    // json_each yields a row for each id, even for a student without records, whose tracked_since
    // is then NULL because MIN over no rows is NULL.
    auto select = m_repositories.database().selectRows(
        QStringLiteral("SELECT j.value AS student_id, "
                       "(SELECT MIN(r.occurred_at) FROM record_students rs "
                       " JOIN records r ON r.id = rs.record_id AND r.deleted_at IS NULL "
                       " WHERE rs.student_id = j.value AND rs.deleted_at IS NULL) AS tracked_since, "
                       "(SELECT MIN(occurred_at) FROM records WHERE deleted_at IS NULL) AS account_started_at "
                       "FROM json_each(?) j"),
        {json::dumpString(array)});
    for (const SqlRow &row : co_await select) {
        // A student's first live record counts. A student without one gets the time of the
        // account's first live record, and with no records at all the entry holds none.
        std::optional<QDateTime> since = _dateTime(row.value(QStringLiteral("tracked_since")));
        if (!since)
            since = _dateTime(row.value(QStringLiteral("account_started_at")));
        trackedSince.insert(row.text(QStringLiteral("student_id")), since);
    }
    co_return trackedSince;
}

QCoro::Task<QList<StudentFeedbackSummary>> M3Repository::feedbackForStudents(QStringList studentIds, AcademicTerm term)
{
    const QStringList ids = distinct(studentIds);
    if (ids.isEmpty())
        co_return QList<StudentFeedbackSummary>();
    auto readConfig = _cachedConfig();
    const std::optional<CatalogConfig> config = co_await readConfig;
    // The labels decide which competencies a summary covers, so without them the call fails before
    // the costly loads begin.
    if (!config || !config->competencyLabels)
        throw M3ConfigMissingException(QStringLiteral("taxonomy.competencies"));

    // Both loads run side by side.
    auto loadEvidence = m_evidence.allEvidence();
    // A task of this kind starts running when it is created, so this one is under way before the
    // first is awaited.
    auto loadTracked = _trackedSinceByStudent(ids);
    QList<M2EvidenceView> views = co_await loadEvidence;
    const QHash<QString, std::optional<QDateTime>> trackedSince = co_await loadTracked;

    QStringList keys;
    for (const ConfigLabel &label : *config->competencyLabels)
        keys.append(label.key);
    // Each asked student's items in their order, so no summary walks the
    // others'; the lists are sized first, and the views move over.
    QHash<QString, qsizetype> counts;
    // A first walk counts the items per asked student; ids that were not asked for have no entry
    // and are skipped.
    counts.reserve(ids.size());
    for (const QString &id : ids)
        counts.insert(id, 0);
    for (const M2EvidenceView &view : std::as_const(views)) {
        const auto found = counts.find(view.studentId);
        if (found != counts.end())
            ++*found;
    }
    QHash<QString, QList<M3EvidenceItem>> itemsByStudent;
    itemsByStudent.reserve(ids.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        itemsByStudent[it.key()].reserve(it.value());
    for (M2EvidenceView &view : views) {
        // Looked up before takeItem, which moves the student id out of the view.
        const auto found = itemsByStudent.find(view.studentId);
        if (found != itemsByStudent.end())
            found->append(takeItem(view));
    }
    // Drops the other students' rows before the summaries are computed, so both copies are not
    // held during that work.
    views.clear();
    QList<StudentFeedbackSummary> summaries;
    // A student without evidence still gets a summary, from an empty list, so the result has one
    // entry per distinct id.
    for (const QString &id : ids)
        summaries.append(aggregateStudentFeedback(keys, term, itemsByStudent.value(id), id, trackedSince.value(id)));
    co_return summaries;
}

QCoro::Task<StudentFeedbackSummary> M3Repository::feedbackForStudent(QString studentId, AcademicTerm term)
{
    auto load = feedbackForStudents({studentId}, std::move(term));
    const QList<StudentFeedbackSummary> summaries = co_await load;
    // The one id passed in gives one summary, so the list is not empty here.
    co_return summaries.first();
}

QCoro::Task<QList<StudentFeedbackSummary>> M3Repository::strengthGaps(QStringList studentIds, QDateTime now)
{
    auto readConfig = _cachedConfig();
    const std::optional<CatalogConfig> config = co_await readConfig;
    if (!config || !config->competencyLabels)
        throw M3ConfigMissingException(QStringLiteral("taxonomy.competencies"));
    // Checked before the evidence is loaded, so a missing setting is reported by its own name and
    // without that work.
    if (!config->strengthGapDays)
        throw M3ConfigMissingException(QStringLiteral("feedback.strength_gap_days"));
    const int gapDays = int(*config->strengthGapDays);
    auto load = feedbackForStudents(studentIds, AcademicTerm::forDate(now));
    const QList<StudentFeedbackSummary> summaries = co_await load;
    co_return strengthGapStudents(gapDays, now, summaries);
}

QCoro::Task<std::pair<PreparationCardData, std::optional<CatalogConfig>>> M3Repository::preparationCard(QString studentId)
{
    // The three loads run side by side.
    auto loadTimeline = m_queries.studentTimeline(studentId);
    auto loadPromises = m_queries.promisesForStudent(studentId);
    // Asks the service for fresh settings but falls back to the cached ones. If there are none
    // either, the card is still built with the defaults below, unlike the feedback methods, which
    // throw.
    auto loadConfig = m_evidence.loadCatalogConfig(true);
    const QList<RecordQueryItem> timeline = co_await loadTimeline;
    const QList<PromiseQueryItem> promiseRows = co_await loadPromises;
    std::optional<CatalogConfig> config = co_await loadConfig;

    QList<PreparationRecord> records;
    for (const RecordQueryItem &record : timeline)
        records.append({record.id, record.occurredAt, record.riskFlag});
    auto loadEvidence = evidence(studentId);
    const QList<M3EvidenceItem> items = co_await loadEvidence;
    QList<M3PromiseItem> promises;
    for (const PromiseQueryItem &row : promiseRows)
        promises.append(_promise(row));

    // The defaults are five recent records and no limit on open promises. Each setting replaces
    // its own default, so a catalogue with one of the two leaves the other as it is.
    int recentLimit = 5;
    std::optional<int> openLimit;
    if (config) {
        if (config->briefing.recentRecords)
            recentLimit = int(*config->briefing.recentRecords);
        if (config->briefing.openPromises)
            openLimit = int(*config->briefing.openPromises);
    }
    PreparationCardData card = buildPreparationCard(items, openLimit, promises, recentLimit, records, studentId);
    // The catalogue goes back with the card, so the caller need not load it a second time.
    co_return std::make_pair(std::move(card), std::move(config));
}

QCoro::Task<std::optional<QString>> M3Repository::schedulePreMemo(QString scheduleId)
{
    auto read = m_repositories.get(QStringLiteral("schedules"), scheduleId);
    const std::optional<LocalMirrorRow> row = co_await read;
    // A schedule that is not in the mirror gives none instead of an error.
    if (!row)
        co_return std::nullopt;
    co_return row->payload.value(QStringLiteral("pre_memo")).text();
}

QCoro::Task<> M3Repository::updateSchedulePreMemo(QString scheduleId, std::optional<QString> memo)
{
    // The field is written even when the memo is none, which is how a memo is removed.
    auto write = m_repositories.put(QStringLiteral("schedules"), {{QStringLiteral("pre_memo"), MirrorValue(memo)}},
                                    scheduleId);
    co_await write;
    _scheduleSync();
}

QCoro::Task<QList<OutputBatchItemDto>> M3Repository::createBehaviorDrafts(QString label, QStringList studentIds,
                                                                          AcademicTerm term)
{
    if (!isOnline())
        throw M2OfflineException();
    // Refreshed first so that the batches follow the service's present limit; the cached one
    // serves if the refresh fails.
    auto readConfig = m_evidence.loadCatalogConfig(true);
    const std::optional<CatalogConfig> config = co_await readConfig;
    // A limit of zero or less is treated like a missing one, since no batch could be cut to that
    // size.
    if (!config || !config->behaviorBatchMax || *config->behaviorBatchMax <= 0)
        throw M3ConfigMissingException(QStringLiteral("outputs.batch_max"));
    // Repeated ids are removed before the split, so a student is not drafted twice in one call.
    const QList<QStringList> batches = splitBatches(distinct(studentIds), int(*config->behaviorBatchMax));
    QList<OutputBatchItemDto> items;
    for (const QStringList &batch : batches) {
        // The batches are sent one after another, and the items are collected in that order.
        auto send = m_client.createBehaviorDraftBatch(batch, term.start(), term.end(), label);
        items.append(co_await send);
    }
    co_return items;
}

QCoro::AsyncGenerator<BehaviorBatchProgress> M3Repository::pollBehaviorJobs(QList<OutputBatchItemDto> items,
                                                                           std::function<bool()> wanted)
{
    // Shared ownership lets the workers, which run detached, reach the state after the stream's
    // own frame is gone.
    auto state = std::make_shared<PollState>();
    state->wanted = std::move(wanted);
    // Runs when the consumer drops the stream (or it ends): the workers stop
    // at their next step, and nothing resumes this frame any more.
    struct StopWhenDropped {
        std::shared_ptr<PollState> state;
        ~StopWhenDropped()
        {
            // The flag is set before the waiter is dropped. Workers that push or finish later find
            // no waiter and so do not touch the destroyed frame.
            state->stopped = true;
            state->wake.reset();
        }
    } stopWhenDropped{state};
    if (items.isEmpty())
        co_return;
    state->items = std::move(items);
    // At most four workers, and no more than there are items: 3 items get 3 workers, 10 items get
    // 4, which take the other 6 as they become free.
    const int workers = int(std::min<qsizetype>(4, state->items.size()));
    // The items and the count must be in place before the first launch. A worker that finished
    // during its launch would otherwise lower a count that is then overwritten, and the stream
    // would not end.
    state->workers = workers;
    for (int i = 0; i < workers; ++i)
        launchDetached(pollWorker(state, QPointer<ApiClient>(&m_client), &m_repositories.clock()),
                       QStringLiteral("Behaviour draft polling"));
    for (;;) {
        // Queued events go out before the count is looked at, so the last events of workers that
        // have already finished still reach the consumer.
        if (!state->events.empty()) {
            BehaviorBatchProgress event = std::move(state->events.front());
            state->events.pop_front();
            co_yield event;
            continue;
        }
        if (state->workers == 0)
            co_return;
        // Nothing waits between the tests above and this line, so no event can slip in unnoticed.
        // A new completion is made for each wait, as notify uses up the one before.
        state->wake = std::make_shared<detail::Completion<void>>();
        detail::Completion<void>::Awaiter awaiter{state->wake};
        co_await awaiter;
    }
}

} // namespace norvash
