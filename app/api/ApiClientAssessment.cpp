/*
 * Sends the assessment requests and turns their answers into typed results. Each method follows
 * the same path: it builds the address and, where needed, a JSON body, hands both to _send, waits
 * for the answer, and parses it through _object and the DTO's fromJson. Ids tie the calls
 * together: a file id goes into completeAssessmentFile and importAssessmentPlan, a plan id into
 * the item and activation calls. Nothing is stored here between calls. Arguments are taken by
 * value because a coroutine can outlive the expression that called it, and a reference would then
 * dangle.
 */
#include "api/ApiClient.h"

#include "api/ApiPath.h"

namespace norvash {

namespace {

// Shared by the plan and achievement calls, so that they name their query alike. The semester
// becomes decimal text: subject "s1" and semester 2 give the pairs subject_id=s1 and semester=2,
// in that order.
QList<QPair<QString, QString>> planQuery(const QString &subjectId, qint64 semester)
{
    return {{QStringLiteral("subject_id"), subjectId}, {QStringLiteral("semester"), QString::number(semester)}};
}

} // namespace

// Only a description of the file is sent, never its bytes. The hash and the size go out as the
// caller gave them; neither is computed or compared here.
QCoro::Task<AssessmentFilePresignDto> ApiClient::presignAssessmentFile(QString classId, QString contentType,
                                                                       QString fileName, QString sha256,
                                                                       qint64 sizeBytes)
{
    Json body = Json::object();
    body["class_id"] = json::from(classId);
    body["content_type"] = json::from(contentType);
    body["size_bytes"] = sizeBytes;
    body["sha256"] = json::from(sha256);
    body["original_filename"] = json::from(fileName);
    SendOptions options;
    options.body = std::move(body);
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/assessment-files/presign"), std::move(options));
    // An exception from the send is rethrown by this wait, so the parsing below runs only when
    // there is an answer.
    const ApiResponse response = co_await send;
    co_return AssessmentFilePresignDto::fromJson(_object(response));
}

QCoro::Task<AssessmentFileCompleteDto> ApiClient::completeAssessmentFile(QString fileId)
{
    SendOptions options;
    // The call has nothing to say beyond the id in its path, but the body is set to an empty
    // object, {}, rather than left unset.
    options.body = Json::object();
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/assessment-files/{}/complete", {fileId}),
                      std::move(options));
    const ApiResponse response = co_await send;
    co_return AssessmentFileCompleteDto::fromJson(_object(response));
}

// The class, year, semester and subject travel in the body here, unlike in the calls further down,
// which put the class in the path and the subject and semester in the query.
QCoro::Task<AssessmentPlanImportDto> ApiClient::importAssessmentPlan(QString classId, qint64 academicYear,
                                                                     qint64 semester, QString subjectId, QString fileId)
{
    Json body = Json::object();
    body["class_id"] = json::from(classId);
    body["academic_year"] = academicYear;
    body["semester"] = semester;
    body["subject_id"] = json::from(subjectId);
    body["file_id"] = json::from(fileId);
    SendOptions options;
    options.body = std::move(body);
    auto send = _send(QStringLiteral("POST"), QStringLiteral("/assessment-plans/import"), std::move(options));
    const ApiResponse response = co_await send;
    co_return AssessmentPlanImportDto::fromJson(_object(response));
}

QCoro::Task<AssessmentPlanDto> ApiClient::fetchAssessmentPlan(QString planId)
{
    auto send = _send(QStringLiteral("GET"), ApiPath::build(u"/assessment-plans/{}", {planId}));
    const ApiResponse response = co_await send;
    co_return AssessmentPlanDto::fromJson(_object(response));
}

QCoro::Task<AssessmentItemsDto> ApiClient::fetchAssessmentItems(QString planId)
{
    auto send = _send(QStringLiteral("GET"), ApiPath::build(u"/assessment-plans/{}/items", {planId}));
    const ApiResponse response = co_await send;
    co_return AssessmentItemsDto::fromJson(_object(response));
}

QCoro::Task<AssessmentItemsDto> ApiClient::putAssessmentItems(QString planId, QList<AssessmentItemDto> items)
{
    // Starting from an explicit array matters for an empty list: the body is then {"items": []}
    // and not a null value.
    Json list = Json::array();
    for (const AssessmentItemDto &item : items)
        list.push_back(item.toPutJson());
    SendOptions options;
    // The inner pair of a text and a value makes this an object with one key. The list is moved,
    // so it must not be used afterwards.
    options.body = Json{{"items", std::move(list)}};
    auto send = _send(QStringLiteral("PUT"), ApiPath::build(u"/assessment-plans/{}/items", {planId}), std::move(options));
    const ApiResponse response = co_await send;
    co_return AssessmentItemsDto::fromJson(_object(response));
}

QCoro::Task<AssessmentActivationDto> ApiClient::activateAssessmentPlan(QString planId)
{
    SendOptions options;
    options.body = Json::object();
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/assessment-plans/{}/activate", {planId}),
                      std::move(options));
    const ApiResponse response = co_await send;
    co_return AssessmentActivationDto::fromJson(_object(response));
}

QCoro::Task<CurrentAssessmentPlanDto> ApiClient::fetchCurrentAssessmentPlan(QString classId, qint64 semester,
                                                                            QString subjectId)
{
    // The class id fills the placeholder first, and the query is added to the finished path.
    const QString path = ApiPath::withQuery(ApiPath::build(u"/classes/{}/assessment-plans/current", {classId}),
                                            planQuery(subjectId, semester));
    auto send = _send(QStringLiteral("GET"), path);
    const ApiResponse response = co_await send;
    co_return CurrentAssessmentPlanDto::fromJson(_object(response));
}

QCoro::Task<AchievementMatrixDto> ApiClient::fetchAchievements(QString classId, qint64 semester, QString subjectId)
{
    const QString path =
        ApiPath::withQuery(ApiPath::build(u"/classes/{}/achievements", {classId}), planQuery(subjectId, semester));
    auto send = _send(QStringLiteral("GET"), path);
    const ApiResponse response = co_await send;
    co_return AchievementMatrixDto::fromJson(_object(response));
}

// Writes to the same address that fetchAchievements reads, with the same query, and parses the
// answer as the same matrix type. Only the given changes are put in the body.
QCoro::Task<AchievementMatrixDto> ApiClient::putAchievements(QString classId, QList<AchievementChangeDto> changes,
                                                             qint64 semester, QString subjectId)
{
    Json list = Json::array();
    for (const AchievementChangeDto &change : changes)
        list.push_back(change.toJson());
    const QString path =
        ApiPath::withQuery(ApiPath::build(u"/classes/{}/achievements", {classId}), planQuery(subjectId, semester));
    SendOptions options;
    options.body = Json{{"items", std::move(list)}};
    auto send = _send(QStringLiteral("PUT"), path, std::move(options));
    const ApiResponse response = co_await send;
    co_return AchievementMatrixDto::fromJson(_object(response));
}

} // namespace norvash
