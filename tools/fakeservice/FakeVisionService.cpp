/*
 * Replays scripted job and extraction progress to a polling client: a GET picks an entry by a read
 * counter, so progress follows the number of reads and not the clock. Starting an extraction, or
 * addJob, writes linked entries to m_jobs, m_scripts and m_extractions, while the other add
 * methods write m_jobs alone. Default statuses and states are copied in at creation, so they have
 * to be set before the extraction they are meant for. The authenticator is consulted again at job
 * reads, so it also affects jobs that exist already.
 */
#include "fakeservice/FakeVisionService.h"

#include <QUuid>

#include <utility>

namespace norvash::fake {

namespace {

Json textOrNull(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

} // namespace

// The handlers capture this object, so it has to stay alive at the same address for as long as the
// service may call these routes.
FakeVisionService::FakeVisionService(FakeService &service)
    : m_service(service)
{
    m_service.on("POST", QStringLiteral("/records/{id}/vision-extract"), [this](const FakeRequest &r) { return start(r); });
    m_service.on("GET", QStringLiteral("/jobs/{id}"), [this](const FakeRequest &r) { return job(r); });
    m_service.on("GET", QStringLiteral("/import-extractions/{id}"), [this](const FakeRequest &r) { return extraction(r); });
}

void FakeVisionService::setJobStatuses(QStringList statuses, std::optional<QString> errorCode)
{
    m_jobStatuses = std::move(statuses);
    m_jobErrorCode = std::move(errorCode);
}

void FakeVisionService::addJob(const QString &jobId, const QString &extractionId, const QString &recordId)
{
    // The initializer fills the first five fields of Job by position, so their order in the struct
    // matters here; purpose and target type keep their defaults. An id already in use is replaced
    // and its count of reads starts over.
    m_jobs.insert(jobId, Job{jobId, recordId, m_jobStatuses, m_jobErrorCode, 0});
    m_scripts.insert(extractionId, ExtractionScript{m_extractionStates, 0});
    // Being in this list, the extraction counts in startCount() and moves the numbering in start()
    // on: after one addJob the next start gives "ext-2".
    m_extractions.append(Extraction{extractionId, jobId, recordId, QStringLiteral("auto"), {}});
}

QString FakeVisionService::addFinishedJob(const QString &purpose, const QString &targetType, const QString &targetId,
                                          std::optional<QString> owner)
{
    // A random id keeps these jobs apart from the numbered ones of start(), whose count they don't
    // change.
    const QString jobId = QStringLiteral("job-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    Job job{jobId, targetId, {QStringLiteral("succeeded")}, std::nullopt, 0};
    job.purpose = purpose;
    job.targetType = targetType;
    job.owner = std::move(owner);
    m_jobs.insert(jobId, job);
    return jobId;
}

QString FakeVisionService::addScriptedJob(const QString &purpose, const QString &targetType, const QString &targetId,
                                          QStringList statuses, std::optional<QString> errorCode,
                                          std::function<void()> onLastStatus, std::optional<QString> owner,
                                          bool errorAtEndOnly)
{
    const QString jobId = QStringLiteral("job-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // An empty list would leave no last status to settle on. With this single one, onLastStatus
    // runs at the first GET.
    if (statuses.isEmpty())
        statuses = QStringList{QStringLiteral("succeeded")};
    Job job{jobId, targetId, std::move(statuses), std::move(errorCode), 0};
    job.purpose = purpose;
    job.targetType = targetType;
    job.onLastStatus = std::move(onLastStatus);
    job.errorAtEndOnly = errorAtEndOnly;
    job.owner = std::move(owner);
    m_jobs.insert(jobId, job);
    return jobId;
}

QString FakeVisionService::addLiveJob(const QString &jobId, const QString &purpose, const QString &targetType,
                                      const QString &targetId, std::function<QString()> status,
                                      std::optional<QString> owner)
{
    // "running" is answered only when `status` is an empty function; otherwise job() asks the
    // callback and never looks at this list.
    Job job{jobId, targetId, {QStringLiteral("running")}, std::nullopt, 0};
    job.purpose = purpose;
    job.targetType = targetType;
    job.owner = std::move(owner);
    job.liveStatus = std::move(status);
    m_jobs.insert(jobId, job);
    return jobId;
}

FakeResponse FakeVisionService::start(const FakeRequest &request)
{
    const Json body = request.json();
    Extraction extraction;
    extraction.recordId = request.params.value(QStringLiteral("id"));
    // Numbers follow the stored extractions, so ids are predictable: with two stored, the next is
    // "ext-3" with "job-3".
    const int number = int(m_extractions.size()) + 1;
    extraction.id = QStringLiteral("ext-%1").arg(number);
    extraction.jobId = QStringLiteral("job-%1").arg(number);
    // A missing or non-string purpose stays empty, which the planner sees as such; extraction()
    // later reports it as "auto".
    if (const auto it = body.find("purpose"); it != body.end() && it->is_string())
        extraction.purpose = QString::fromStdString(it->get<std::string>());
    if (const auto it = body.find("attachment_ids"); it != body.end() && it->is_array())
        for (const Json &id : *it)
            if (id.is_string())
                extraction.attachmentIds.append(QString::fromStdString(id.get<std::string>()));
    Course course{m_jobStatuses, m_jobErrorCode, m_extractionStates};
    if (m_planner) {
        // The planner runs before anything is stored. A refusal therefore leaves no trace, and the
        // next start gets the same number again.
        auto decision = m_planner(request, extraction);
        if (auto *refusal = std::get_if<FakeResponse>(&decision))
            return std::move(*refusal);
        course = std::get<Course>(std::move(decision));
    }
    // A planner may leave either list empty; the job then succeeds at once and the extraction gets
    // the default state.
    if (course.jobStatuses.isEmpty())
        course.jobStatuses = QStringList{QStringLiteral("succeeded")};
    if (course.states.isEmpty())
        course.states = QList<ExtractionState>{ExtractionState{}};
    Job job{extraction.jobId, extraction.recordId, course.jobStatuses, course.errorCode, 0};
    if (m_authenticate)
        job.owner = m_authenticate(request);
    m_jobs.insert(extraction.jobId, job);
    m_scripts.insert(extraction.id, ExtractionScript{course.states, 0});
    m_extractions.append(extraction);
    return FakeResponse::json(200, Json{{"extraction_id", extraction.id.toStdString()}, {"job_id", extraction.jobId.toStdString()}});
}

FakeResponse FakeVisionService::job(const FakeRequest &request)
{
    std::optional<QString> userId;
    if (m_authenticate) {
        // Sign-in is checked before the lookup, so an unknown id also gives 401 when nobody is
        // signed in.
        userId = m_authenticate(request);
        if (!userId)
            return FakeResponse::json(401, Json{{"code", "unauthorized"},
                                                {"message", "로그인이 풀렸어요. 다시 로그인해 주세요."}});
    }
    const auto it = m_jobs.find(request.params.value(QStringLiteral("id")));
    // Another account's job gets the same answer as an unknown id. Without an authenticator userId
    // is unset and owners are ignored.
    if (it == m_jobs.end() || (userId && it->owner && *it->owner != *userId))
        return FakeResponse::json(404, Json{{"code", "job_not_found"}, {"message", "no such job"}});
    Job &job = *it;
    if (job.liveStatus)
        return jobAnswer(job, job.liveStatus());
    const int last = int(job.statuses.size()) - 1;
    // With three statuses `last` is 2: reads 0, 1 and 2 give one each, and read 3 is clamped to
    // index 2 again.
    const QString status = job.statuses.value(std::min<int>(job.reads, last));
    if (job.reads >= last && job.onLastStatus) {
        // Once only; the callback may add jobs, so the entry is not held across it.
        const std::function<void()> finish = std::exchange(job.onLastStatus, {});
        // The count and the copy come before the callback, since a job it adds can rehash m_jobs
        // and leave `job` dangling. The error code needs no check here, as this is already the
        // last status.
        ++job.reads;
        const Job answered = job;
        finish();
        return jobAnswer(answered, status);
    }
    // Taken before the count moves on. For "running", "failed" with errorAtEndOnly, read 0 is not
    // the end and answers a null error, while read 1 carries the code.
    const bool ended = job.reads >= last;
    ++job.reads;
    if (job.errorAtEndOnly && !ended) {
        // The code is cleared on a copy, so the stored job still has it for the last status.
        Job working = job;
        working.errorCode.reset();
        return jobAnswer(working, status);
    }
    return jobAnswer(job, status);
}

FakeResponse FakeVisionService::jobAnswer(const Job &job, const QString &status)
{
    return FakeResponse::json(200, Json{{"id", job.id.toStdString()},
                                        {"purpose", job.purpose.toStdString()},
                                        {"target_type", job.targetType.toStdString()},
                                        {"target_id", job.recordId.toStdString()},
                                        {"status", status.toStdString()},
                                        {"error_code", textOrNull(job.errorCode)},
                                        {"created_at", "2026-03-02T01:00:00Z"},
                                        {"updated_at", "2026-03-02T01:00:00Z"}});
}

FakeResponse FakeVisionService::extraction(const FakeRequest &request)
{
    const QString id = request.params.value(QStringLiteral("id"));
    const auto it = m_scripts.find(id);
    if (it == m_scripts.end())
        return FakeResponse::json(404, Json{{"code", "extraction_not_found"}, {"message", "no such extraction"}});
    ExtractionScript &script = *it;
    // Clamped as in job(), but with a counter of its own: polling the job does not advance the
    // extraction.
    const ExtractionState state = script.states.value(std::min<int>(script.reads, int(script.states.size()) - 1));
    ++script.reads;
    QString jobId;
    QString recordId;
    QString purpose = QStringLiteral("auto");
    // The search runs to the end, so if an id was added twice the later entry gives the job and
    // record, matching the script that replaced the earlier one.
    for (const Extraction &extraction : std::as_const(m_extractions)) {
        if (extraction.id == id) {
            jobId = extraction.jobId;
            recordId = extraction.recordId;
            if (!extraction.purpose.isEmpty())
                purpose = extraction.purpose;
        }
    }
    Json answer{{"id", id.toStdString()},
                {"record_id", recordId.toStdString()},
                {"job_id", jobId.toStdString()},
                {"purpose", purpose.toStdString()},
                {"status", state.status.toStdString()},
                {"attachment_ids", Json::array()},
                {"error_code", textOrNull(state.errorCode)}};
    // The key is present even without a result, as null.
    answer["result"] = state.result ? *state.result : Json(nullptr);
    return FakeResponse::json(200, answer);
}

} // namespace norvash::fake
