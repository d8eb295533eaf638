/*
 * Waits for a generation job by fetching its status in a loop, and turns the outcome into true, a
 * quiet false or an exception.
 */
#include "shared/recordslots/RecordSlotJobPoll.h"

#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "core/Clock.h"

namespace norvash {

bool isFinalRecordSlotJobStatus(const QString &status)
{
    return status == u"succeeded" || status == u"superseded" || status == u"failed" || status == u"canceled";
}

QCoro::Task<bool> pollRecordSlotJob(QPointer<QObject> shownBy, QPointer<ApiClient> client, Clock &clock,
                                    QString jobId, std::chrono::milliseconds interval)
{
    for (;;) {
        if (!shownBy || !client)
            co_return false;
        auto fetching = client->fetchJob(jobId);
        const JobDto job = co_await std::move(fetching);
        // The screen may have closed during the fetch; its outcome then no longer matters.
        if (!shownBy)
            co_return false;
        // Must precede the final-status check, which also accepts "succeeded" and would throw.
        if (job.status == u"succeeded")
            co_return true;
        if (isFinalRecordSlotJobStatus(job.status))
            throw ApiException(QStringLiteral("초안을 만들지 못했어요."), 409, job.errorCode);
        auto waiting = clock.sleep(interval);
        co_await std::move(waiting);
    }
}

} // namespace norvash
