#include "desktop/today/DesktopAttentionLoad.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/M3Repository.h"
#include "data/RecordQueries.h"

#include <exception>
#include <optional>

namespace norvash {

namespace {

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

QCoro::Task<DesktopAttentionData> loadDesktopAttention(DesktopAttentionSources sources, QStringList studentIds,
                                                       QDateTime now)
{
    const std::shared_ptr<const void> owner = sources.owner;
    RecordQueries queries(sources.database);
    std::optional<M2Repository> evidence;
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
    std::optional<qint64> a = co_await settleAttentionRead(std::move(unassigned), failure);
    std::optional<PromiseOverview> b = co_await settleAttentionRead(std::move(promises), failure);
    std::optional<int> c = co_await settleAttentionRead(std::move(pendingEvidence), failure);
    std::exception_ptr gapFailure;
    std::optional<QList<StudentFeedbackSummary>> d = co_await settleAttentionRead(std::move(gaps), gapFailure);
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

} // namespace norvash
