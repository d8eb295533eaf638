/*
 * Handles evidence and its conflicts, the records that evidence is drawn from, and feedback and
 * problem reports. The calls build a path and, where needed, a JSON body, then wait on _send and
 * decode the answer. Two of them do more: an evidence patch turns a version conflict into its own
 * exception, and a request for extraction announces the new job before returning its id. Optional
 * fields need care, because leaving a key out and sending null are different requests here.
 */
#include "api/ApiClient.h"

#include "api/ApiPath.h"
#include "api/EvidenceVersionConflict.h"
#include "api/WireNumber.h"
#include "api/WireRead.h"
#include "api/WireValues.h"

namespace norvash {

using namespace std::chrono_literals;

QCoro::Task<ConflictPage> ApiClient::fetchConflicts(qint64 page)
{
    const QString path = ApiPath::withQuery(QStringLiteral("/conflicts"), {{QStringLiteral("page"), QString::number(page)}});
    auto send = _send(QStringLiteral("GET"), path);
    const ApiResponse response = co_await send;
    co_return ConflictPage::fromJson(_object(response));
}

QCoro::Task<qint64> ApiClient::fetchConflictCount()
{
    auto send = _send(QStringLiteral("GET"), QStringLiteral("/conflicts/count"));
    const ApiResponse response = co_await send;
    // The bare number is taken out of its wrapping object, so {"count": 3} gives 3.
    co_return wirenumber::required(_object(response), "count");
}

QCoro::Task<ConflictDetail> ApiClient::fetchConflictDetail(QString conflictId)
{
    auto send = _send(QStringLiteral("GET"), ApiPath::build(u"/conflicts/{}", {conflictId}));
    const ApiResponse response = co_await send;
    co_return ConflictDetail::fromJson(_object(response));
}

QCoro::Task<> ApiClient::acknowledgeConflict(QString conflictId)
{
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/conflicts/{}/ack", {conflictId}));
    // The answer's body is not read; the wait is still needed so that a failure reaches the
    // caller.
    co_await send;
}

// Changes one evidence item on condition of its version. The caller names the version it edited in
// baseVersion and gets the updated item back; on a 409 it gets EvidenceVersionConflict carrying
// the current item, from which it can start again.
QCoro::Task<EvidenceItemDto> ApiClient::patchEvidence(QString evidenceId, qint64 baseVersion, EvidencePatch patch)
{
    Json body = Json::object();
    // The flag separates "leave alone" from "clear". Flag off: no key is sent, even if a value is
    // set. Flag on without a value: null is sent. Flag on with a value: that value is sent. The
    // slot override below works the same way.
    if (patch.includeTeacherOverride)
        body["teacher_override"] = patch.teacherOverride ? *patch.teacherOverride : Json(nullptr);
    // This field has no flag, so it can be set or left out but not sent as null.
    if (patch.reviewState)
        body["review_state"] = json::from(*patch.reviewState);
    if (patch.includeSlotOverride)
        body["slot_override"] = patch.slotOverride ? wire::textArray(*patch.slotOverride) : Json(nullptr);
    body["base_version"] = baseVersion;

    SendOptions options;
    options.body = std::move(body);
    // A stale base version is answered with the current item, not an error.
    options.acceptedErrorStatuses = {409};
    auto send = _send(QStringLiteral("PATCH"), ApiPath::build(u"/evidence/{}", {evidenceId}), std::move(options));
    const ApiResponse response = co_await send;
    // The object is read before the status is looked at, because both the normal answer and the
    // 409 must be JSON objects.
    const Json answer = _object(response);
    if (response.statusCode != 409)
        co_return EvidenceItemDto::fromJson(answer);
    // The current item sits two levels down, as in {"detail": {"current": {...}}}. If either level
    // is missing or no object, the answer cannot be turned into a conflict.
    const Json &detail = wire::requiredObject(answer, "detail");
    throw EvidenceVersionConflict(EvidenceItemDto::fromJson(wire::requiredObject(detail, "current")));
}

QCoro::Task<QList<EvidenceItemDto>> ApiClient::patchEvidenceSlotOverrideBatch(QList<EvidenceSlotOverrideDto> overrides)
{
    // All overrides travel in one request, in the order given.
    Json items = Json::array();
    for (const EvidenceSlotOverrideDto &entry : overrides)
        items.push_back(entry.toJson());
    SendOptions options;
    options.body = Json{{"items", std::move(items)}};
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/evidence/slot-override-batch"), std::move(options));
    const ApiResponse response = co_await send;
    co_return wire::list<EvidenceItemDto>(_object(response), "items", wire::BadElement::Fail, EvidenceItemDto::fromJson);
}

QCoro::Task<QString> ApiClient::requestRecordExtraction(QString recordId)
{
    SendOptions options;
    // The body is an explicit empty object, {}, rather than being left unset.
    options.body = Json::object();
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/records/{}/extract", {recordId}), std::move(options));
    const ApiResponse response = co_await send;
    // The id is read before the job is announced, so an answer without a job_id throws and
    // announces nothing.
    const QString jobId = wire::required<QString>(_object(response), "job_id");
    _emitJobCreated(jobId, QStringLiteral("record"), recordId);
    co_return jobId;
}

QCoro::Task<RemoteRecordDetailDto> ApiClient::fetchRemoteRecordDetail(QString recordId)
{
    auto send = _send(QStringLiteral("GET"), ApiPath::build(u"/records/{}", {recordId}));
    const ApiResponse response = co_await send;
    co_return RemoteRecordDetailDto::fromJson(_object(response));
}

QCoro::Task<QList<RecordRevisionDto>> ApiClient::fetchRecordRevisions(QString recordId)
{
    auto send = _send(QStringLiteral("GET"), ApiPath::build(u"/records/{}/revisions", {recordId}));
    const ApiResponse response = co_await send;
    const Json list = _json(response);
    // An answer of null would loop zero times and look like a record without revisions, so
    // anything but an array is an error.
    if (!list.is_array())
        throw TypeException(QStringLiteral("Expected the revisions answer to be a list, got %1")
                                .arg(QString::fromUtf8(list.type_name())));
    QList<RecordRevisionDto> revisions;
    revisions.reserve(qsizetype(list.size()));
    for (const Json &element : list)
        revisions.append(RecordRevisionDto::fromJson(element));
    co_return revisions;
}

QCoro::Task<StudentWorkDto> ApiClient::putStudentWork(QString recordId, QString workType)
{
    SendOptions options;
    options.body = Json{{"work_type", json::from(workType)}};
    auto send = _send(QStringLiteral("PUT"), ApiPath::build(u"/records/{}/student-work", {recordId}), std::move(options));
    const ApiResponse response = co_await send;
    co_return StudentWorkDto::fromJson(_object(response));
}

QCoro::Task<> ApiClient::deleteStudentWork(QString recordId)
{
    // Uses the same path as putStudentWork; only the verb differs.
    auto send = _send(QStringLiteral("DELETE"), ApiPath::build(u"/records/{}/student-work", {recordId}));
    co_await send;
}

QCoro::Task<> ApiClient::sendAiFeedback(QString targetKind, QString targetId, int rating, QStringList reasons,
                                        std::optional<QString> comment)
{
    Json body = Json::object();
    body["target_kind"] = json::from(targetKind);
    body["target_id"] = json::from(targetId);
    body["rating"] = rating;
    body["reasons"] = wire::textArray(reasons);
    // Without a comment the key is absent, not null; an empty but present string is still sent.
    if (comment)
        body["comment"] = json::from(*comment);
    SendOptions options;
    options.body = std::move(body);
    // This call turns failure reporting off, yet the exception itself still reaches whoever awaits
    // the task.
    options.reportFailure = false;
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/feedback/ai"), std::move(options));
    co_await send;
}

QCoro::Task<QString> ApiClient::reportProblem(QString message, QString platform, QList<Json> recent,
                                              std::optional<QString> appVersion)
{
    // The recent entries are copied unchanged and in order, and an empty list is sent as [].
    Json records = Json::array();
    for (const Json &record : recent)
        records.push_back(record);
    Json body = Json::object();
    body["message"] = json::from(message);
    body["platform"] = json::from(platform);
    if (appVersion)
        body["app_version"] = json::from(*appVersion);
    body["recent"] = std::move(records);

    SendOptions options;
    options.body = std::move(body);
    options.timeout = 15s;
    // A problem report about failures must not become one more of them.
    options.reportFailure = false;
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/diagnostics/report"), std::move(options));
    const ApiResponse response = co_await send;
    // The report counts as delivered for the caller only if the answer holds a report_id;
    // otherwise the call throws.
    co_return wire::required<QString>(_object(response), "report_id");
}

} // namespace norvash
