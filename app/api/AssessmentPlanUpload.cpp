/*
 * Runs the upload of a plan file as one coroutine: presign, PUT, complete, import, then polling
 * until the extraction ends. The coroutine is static and works on its own copies of the client
 * pointer, clock and cancel flag, so it can outlive the object that started it. That object and
 * the running coroutine share only the flag.
 */
#include "api/AssessmentPlanUpload.h"

#include "api/ApiClient.h"

#include <QCryptographicHash>

namespace norvash {

namespace {

// The client may be destroyed during any co_await, so each step before the polling fetches it anew
// through this check and throws if it is gone.
ApiClient &alive(const QPointer<ApiClient> &client)
{
    if (!client)
        throw StateException(QStringLiteral("ApiClient is closed"));
    return *client;
}

} // namespace

AssessmentPlanUpload::AssessmentPlanUpload(ApiClient &client, Clock &clock)
    : m_client(&client)
    , m_clock(&clock)
    , m_cancelled(std::make_shared<bool>(false))
{
}

// The coroutine holds its own reference to the flag and still sees it set after this object is
// destroyed.
AssessmentPlanUpload::~AssessmentPlanUpload()
{
    cancel();
}

void AssessmentPlanUpload::cancel()
{
    *m_cancelled = true;
}

QString AssessmentPlanUpload::sha256Base64(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64());
}

QCoro::Task<std::optional<AssessmentPlanUploadResult>> AssessmentPlanUpload::run(AssessmentPlanUploadRequest request)
{
    // A newer upload ends the polling of the one before.
    *m_cancelled = true;
    // A new flag, not a reset of the old one: setting the old flag back to false would let the
    // earlier run carry on polling.
    m_cancelled = std::make_shared<bool>(false);
    return _run(m_client, m_clock, m_cancelled, std::move(request));
}

QCoro::Task<std::optional<AssessmentPlanUploadResult>>
AssessmentPlanUpload::_run(QPointer<ApiClient> client, Clock *clock, std::shared_ptr<bool> cancelled,
                           AssessmentPlanUploadRequest request)
{
    // Taken once so that the size announced at presign and the size passed to the PUT are the same
    // number.
    const qint64 size = request.bytes.size();
    auto presignCall = alive(client).presignAssessmentFile(request.classId, request.contentType, request.fileName,
                                                     sha256Base64(request.bytes), size);
    const AssessmentFilePresignDto presign = co_await presignCall;

    // The URL's signature covers exactly the presigned headers.
    auto put = alive(client).putPresigned(UploadSource::fromBytes(request.bytes), size, request.contentType, presign.headers,
                                    presign.url, true);
    co_await put;

    auto complete = alive(client).completeAssessmentFile(presign.fileId);
    co_await complete;

    auto importCall = alive(client).importAssessmentPlan(request.classId, request.academicYear, request.semester,
                                                   request.subjectId, presign.fileId);
    const AssessmentPlanImportDto import = co_await importCall;

    for (;;) {
        // The wait comes first, so the earliest possible result is one interval after the import
        // was accepted.
        auto sleep = clock->sleep(pollInterval);
        co_await sleep;
        // Checked after each wait, since both can change while suspended. Here a closed client
        // ends the run with none instead of an exception.
        if (*cancelled || !client)
            co_return std::nullopt;
        auto fetch = client->fetchAssessmentPlan(import.planId);
        AssessmentPlanDto plan = co_await fetch;
        if (*cancelled || !client)
            co_return std::nullopt;
        if (plan.extractionStatus == QStringLiteral("failed"))
            co_return AssessmentPlanUploadResult{std::move(plan), std::nullopt};
        if (plan.extractionStatus == QStringLiteral("done")) {
            auto fetchItems = client->fetchAssessmentItems(import.planId);
            AssessmentItemsDto items = co_await fetchItems;
            co_return AssessmentPlanUploadResult{std::move(plan), std::move(items)};
        }
    }
}

} // namespace norvash
