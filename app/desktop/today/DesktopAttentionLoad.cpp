/*
 * Loads the numbers that tell the teacher what needs attention and shares one load among several
 * callers. A request is compared with the last load by database, table change count, student list,
 * day and presence of a client. On a match the caller awaits the existing result, running or
 * finished; otherwise a new read replaces it. The read starts four queries together, waits for all
 * of them and then either fails or fills the data.
 */
#include "desktop/today/DesktopAttentionLoad.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/M3Repository.h"
#include "core/Async.h"
#include "data/AppDatabase.h"
#include "data/RecordQueries.h"

#include <exception>
#include <optional>

namespace norvash {

namespace {

// A task that already has its value, so the reads that need a client can be awaited in the same
// way when there is none.
template<typename T>
QCoro::Task<T> attentionValue(T value)
{
    co_return value;
}

} // namespace

QList<int> DesktopAttentionData::counts() const
{
    return {pendingEvidenceCount, int(promises.overdue.size()), int(unassignedRecordCount), int(strengthGaps.size())};
}

namespace {

// The tables the numbers come from; the catalogue's settings sit in the cache.
const QStringList &attentionTables()
{
    static const QStringList tables{QStringLiteral("records"),         QStringLiteral("record_students"),
                                    QStringLiteral("sessions"),        QStringLiteral("promises"),
                                    QStringLiteral("evidence_items"),  QStringLiteral("record_extractions"),
                                    QStringLiteral("students"),        QStringLiteral("cache_rows")};
    return tables;
}

// The last load, which the home page, the sidebar and the widget snapshot
// share while none of its tables has changed and the day is the same.
struct SharedAttention {
    std::weak_ptr<AppDatabase> database;
    quint64 changes = 0;
    QStringList studentIds;
    QDate day;
    bool withClient = false;
    std::shared_ptr<detail::Completion<DesktopAttentionData>> result;

    // A load still running serves as well as a finished one, but a failed one does not, so the
    // next caller tries again. Comparing with owner_before in both directions tests for the same
    // shared ownership without locking the weak pointer, even if that database is gone. The
    // student list must match in order too.
    bool serves(const DesktopAttentionSources &sources, quint64 count, const QStringList &ids, const QDate &on) const
    {
        return result && !(result->done && result->error) && !database.owner_before(sources.database)
            && !sources.database.owner_before(database) && changes == count && studentIds == ids && day == on
            && withClient == (sources.client != nullptr);
    }
};

// Holds a single load, so a request with another student list or day replaces the previous one.
SharedAttention &sharedAttention()
{
    static SharedAttention shared;
    return shared;
}

QCoro::Task<DesktopAttentionData> readDesktopAttention(DesktopAttentionSources sources, QStringList studentIds,
                                                       QDateTime now);

} // namespace

QCoro::Task<DesktopAttentionData> loadDesktopAttention(DesktopAttentionSources sources, QStringList studentIds,
                                                       QDateTime now)
{
    // Counted before the reads start: a change while they run makes the next
    // caller read again.
    const quint64 changes = sources.database->changeCount(attentionTables());
    // Only the date of `now` takes part in the match: calls at 09:00 and 15:00 share one result if
    // no table has changed between them.
    const QDate day = now.date();
    SharedAttention &shared = sharedAttention();
    if (!shared.serves(sources, changes, studentIds, day)) {
        shared.database = sources.database;
        shared.changes = changes;
        shared.studentIds = studentIds;
        shared.day = day;
        shared.withClient = sources.client != nullptr;
        // A new completion instead of a reset of the old one, so callers still waiting for an
        // earlier load get that load's result.
        shared.result = std::make_shared<detail::Completion<DesktopAttentionData>>();
        detail::driveInto<DesktopAttentionData>(shared.result,
                                                readDesktopAttention(std::move(sources), std::move(studentIds), now));
    }
    detail::Completion<DesktopAttentionData>::Awaiter awaiter{shared.result};
    co_return co_await awaiter;
}

namespace {

QCoro::Task<DesktopAttentionData> readDesktopAttention(DesktopAttentionSources sources, QStringList studentIds,
                                                       QDateTime now)
{
    const std::shared_ptr<const void> owner = sources.owner;
    RecordQueries queries(sources.database);
    std::optional<M2Repository> evidence;
    // Built on *evidence, so it has to be declared after it: locals are destroyed in reverse
    // order, and followUp goes first.
    std::optional<M3Repository> followUp;
    if (sources.client) {
        evidence.emplace(*sources.client, sources.database, *sources.repositories, sources.syncEngine);
        followUp.emplace(*sources.client, *sources.repositories, *evidence, sources.syncEngine);
    }

    // All four run side by side.
    QCoro::Task<qint64> unassigned = queries.unassignedRecordCount();
    QCoro::Task<PromiseOverview> promises =
        followUp ? followUp->promises(now) : attentionValue(PromiseOverview{});
    QCoro::Task<int> pendingEvidence = evidence ? evidence->pendingEvidenceCount() : attentionValue(0);
    QCoro::Task<QList<StudentFeedbackSummary>> gaps = followUp ? followUp->strengthGaps(studentIds, now)
                                                               : attentionValue(QList<StudentFeedbackSummary>{});

    std::exception_ptr failure;
    // A QCoro task starts when it is created, so awaiting them one after another only collects
    // results and does not run the reads in sequence.
    std::optional<qint64> a = co_await settleAttentionRead(std::move(unassigned), failure);
    std::optional<PromiseOverview> b = co_await settleAttentionRead(std::move(promises), failure);
    std::optional<int> c = co_await settleAttentionRead(std::move(pendingEvidence), failure);
    // Kept apart from `failure` and never rethrown, which is how a failed strength-gap read ends
    // as an empty list.
    std::exception_ptr gapFailure;
    std::optional<QList<StudentFeedbackSummary>> d = co_await settleAttentionRead(std::move(gaps), gapFailure);
    // Thrown only after all four reads have ended, because they use the queries and repositories
    // in this frame. Past this point a, b and c hold values and may be dereferenced.
    if (failure)
        std::rethrow_exception(failure);
    DesktopAttentionData data;
    data.unassignedRecordCount = *a;
    data.promises = std::move(*b);
    data.pendingEvidenceCount = *c;
    if (d)
        data.strengthGaps = std::move(*d);
    co_return data;
}

} // namespace

} // namespace norvash
