/*
 * Wraps the server's record-slot routes as coroutines of ApiClient. A path and, where the route
 * needs one, a JSON body go to _send, and the awaited response is parsed into a DTO, through
 * _object for a single object and _json for a bare array. Generation calls whose answer is read
 * for job ids pass them to _emitJobCreated before returning, so the job is announced before the
 * caller has the result. Nothing is caught here: an exception from sending or parsing ends the
 * task and reaches whoever awaits it. Parameters are taken by value because the coroutine may need
 * them after the caller's arguments are gone.
 */
#include "api/ApiClient.h"

#include "api/ApiPath.h"
#include "api/OutputReading.h"
#include "api/WireRead.h"
#include "api/WireValues.h"

namespace norvash {

namespace {

// Goes to _emitJobCreated as the kind of target a job works on. The id passed with it is the
// generation's outputId, not the student's or the class's id.
const QString slotOutputTarget = QStringLiteral("output");

// One path segment that keeps its colons ("subject:국어"), which a path
// segment may hold as they are; everything else is encoded as by ApiPath.
// A literal "%3A" in the value is already "%253A" here, so only colons change.
QString slotSegment(const QString &value)
{
    // The match is case-sensitive, so it relies on ApiPath::segment writing its escapes with
    // upper-case hex digits; a "%3a" would stay encoded. For "subject:a" the segment is
    // "subject%3Aa" first and "subject:a" after the replacement.
    return ApiPath::segment(value).replace(QStringLiteral("%3A"), QStringLiteral(":"));
}

// Only the id and the key are encoded. Owner and action are joined as they stand, so they must be
// plain path words. Owner "students", id "7", key "subject:a" and action "generate" give
// "/students/7/record-slots/subject:a/generate".
QString generatePath(const QString &owner, const QString &ownerId, const QString &slotKey, const QString &action)
{
    return QLatin1Char('/') + owner + QLatin1Char('/') + slotSegment(ownerId) + QStringLiteral("/record-slots/")
        + slotSegment(slotKey) + QLatin1Char('/') + action;
}

} // namespace

QCoro::Task<RecordSlotCatalogDto> ApiClient::fetchRecordSlotCatalog(QString classId)
{
    auto send = _send(QStringLiteral("GET"),
                      ApiPath::withQuery(QStringLiteral("/record-slots/catalog"), {{QStringLiteral("class_id"), classId}}));
    const ApiResponse response = co_await send;
    co_return RecordSlotCatalogDto::fromJson(_object(response));
}

QCoro::Task<QList<RecordSlotCardDto>> ApiClient::fetchStudentRecordSlots(QString studentId)
{
    auto send = _send(QStringLiteral("GET"), ApiPath::build(u"/students/{}/record-slots", {studentId}));
    const ApiResponse response = co_await send;
    // This answer is a bare JSON array, so it is read through _json and not _object.
    co_return outputread::arrayOf<RecordSlotCardDto>(_json(response));
}

QCoro::Task<RecordSlotDetailDto> ApiClient::fetchRecordSlot(QString draftId)
{
    auto send = _send(QStringLiteral("GET"), ApiPath::build(u"/record-slots/{}", {draftId}));
    const ApiResponse response = co_await send;
    co_return RecordSlotDetailDto::fromJson(_object(response));
}

QCoro::Task<RecordSlotGenerationDto> ApiClient::generateRecordSlot(QString studentId, QString slotKey,
                                                                   qint64 semester, QString lengthPreset)
{
    Json body = Json::object();
    body["semester"] = semester;
    body["length_preset"] = json::from(lengthPreset);
    auto send = _send(QStringLiteral("POST"),
                      generatePath(QStringLiteral("students"), studentId, slotKey, QStringLiteral("generate")),
                      SendOptions{.body = std::move(body)});
    const ApiResponse response = co_await send;
    const RecordSlotGenerationDto generation = RecordSlotGenerationDto::fromJson(_object(response));
    // Reached only once the answer has been parsed, so a failed request or an unreadable answer
    // announces no job.
    _emitJobCreated(generation.jobId, slotOutputTarget, generation.outputId);
    co_return generation;
}

// Posts to the same route as generateRecordSlot, told apart by the empty_text flag. Semester and
// length are fixed here instead of being chosen by the caller. The answer has its own type and no
// job is announced, so a caller must not wait for one.
QCoro::Task<EmptyRecordSlotGenerationDto> ApiClient::generateEmptyRecordSlot(QString studentId, QString slotKey)
{
    Json body = Json::object();
    body["semester"] = 0;
    body["length_preset"] = "normal";
    body["empty_text"] = true;
    auto send = _send(QStringLiteral("POST"),
                      generatePath(QStringLiteral("students"), studentId, slotKey, QStringLiteral("generate")),
                      SendOptions{.body = std::move(body)});
    const ApiResponse response = co_await send;
    co_return EmptyRecordSlotGenerationDto::fromJson(_object(response));
}

QCoro::Task<QList<RecordSlotGenerationDto>> ApiClient::generateRecordSlotBatch(QString classId, QString slotKey,
                                                                               qint64 semester)
{
    Json body = Json::object();
    body["semester"] = semester;
    body["length_preset"] = "normal";
    auto send = _send(QStringLiteral("POST"),
                      generatePath(QStringLiteral("classes"), classId, slotKey, QStringLiteral("generate-batch")),
                      SendOptions{.body = std::move(body)});
    const ApiResponse response = co_await send;
    // The list is parsed completely before the loop below starts. If a bad item throws, no job of
    // the batch is announced, instead of the first few only.
    const auto items = wire::list<RecordSlotGenerationDto>(_object(response), "items", wire::BadElement::Fail,
                                                           RecordSlotGenerationDto::fromJson);
    for (const RecordSlotGenerationDto &item : items)
        _emitJobCreated(item.jobId, slotOutputTarget, item.outputId);
    co_return items;
}

// Calling this states to the server that both actual_performance and school_activity_only hold;
// there is no way to send false for them.
QCoro::Task<OutputDto> ApiClient::confirmRecordSlot(QString outputId, std::optional<bool> noSchoolIdentity)
{
    Json body = Json::object();
    body["actual_performance"] = true;
    body["school_activity_only"] = true;
    // Three states: true and false are sent as they are, and nullopt leaves the key out, so an
    // unanswered question does not look like a "no".
    if (noSchoolIdentity)
        body["no_school_identity"] = *noSchoolIdentity;
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/outputs/{}/confirm", {outputId}),
                      SendOptions{.body = std::move(body)});
    const ApiResponse response = co_await send;
    co_return OutputDto::fromJson(_object(response));
}

QCoro::Task<RecordSlotDetailDto> ApiClient::patchRecordSlot(QString draftId, std::optional<QString> lengthPreset,
                                                            RecordSlotPatch patch)
{
    // Only keys that are to change go into the body. With nothing set, the request still goes out
    // with {}.
    Json body = Json::object();
    // The flag is needed because an empty careerHope alone could mean "leave it" or "clear it".
    // Flag off: no key, whatever careerHope holds. Flag on without a value: null. Flag on with a
    // value: the text.
    if (patch.includeCareerHope)
        body["career_hope"] = patch.careerHope ? json::from(*patch.careerHope) : Json(nullptr);
    if (patch.notRequired)
        body["not_required"] = *patch.notRequired;
    if (lengthPreset)
        body["length_preset"] = json::from(*lengthPreset);
    auto send = _send(QStringLiteral("PATCH"), ApiPath::build(u"/record-slots/{}", {draftId}),
                      SendOptions{.body = std::move(body)});
    // The answer to the PATCH is not read; the new state comes from a second request. An exception
    // from this method therefore does not prove that the change was refused, since the fetch may
    // be what failed.
    co_await send;
    auto fetch = fetchRecordSlot(draftId);
    co_return co_await fetch;
}

// Accept, merge and dismiss each read the slot's detail from the answer to their own POST, so
// unlike patchRecordSlot they need no further fetch.
QCoro::Task<RecordSlotDetailDto> ApiClient::acceptRecordSlotProposal(QString draftId)
{
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/record-slots/{}/proposal/accept", {draftId}));
    const ApiResponse response = co_await send;
    co_return RecordSlotDetailDto::fromJson(_object(response));
}

// An empty sentenceIds is not refused here; the request goes out all the same.
QCoro::Task<RecordSlotDetailDto> ApiClient::mergeRecordSlotProposal(QString draftId, QStringList sentenceIds)
{
    Json body = Json::object();
    body["sentence_ids"] = wire::textArray(sentenceIds);
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/record-slots/{}/proposal/merge", {draftId}),
                      SendOptions{.body = std::move(body)});
    const ApiResponse response = co_await send;
    co_return RecordSlotDetailDto::fromJson(_object(response));
}

QCoro::Task<RecordSlotDetailDto> ApiClient::dismissRecordSlotProposal(QString draftId)
{
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/record-slots/{}/proposal/dismiss", {draftId}));
    const ApiResponse response = co_await send;
    co_return RecordSlotDetailDto::fromJson(_object(response));
}

QCoro::Task<QList<RecordSlotNeisRowDto>> ApiClient::fetchRecordSlotNeis(QString classId, QString slotKey,
                                                                        qint64 semester)
{
    // The slot key is a query value here, so it is passed raw to withQuery; slotSegment is for
    // path segments only. QString::number writes plain digits without locale grouping.
    const QString path = ApiPath::withQuery(QStringLiteral("/record-slots/neis"),
                                            {{QStringLiteral("class_id"), classId},
                                             {QStringLiteral("slot_key"), slotKey},
                                             {QStringLiteral("semester"), QString::number(semester)}});
    auto send = _send(QStringLiteral("GET"), path);
    const ApiResponse response = co_await send;
    co_return outputread::arrayOf<RecordSlotNeisRowDto>(_json(response));
}

QCoro::Task<RecordSlotUntaggedDto> ApiClient::fetchUntaggedRecordSlotEvidence(QString studentId)
{
    auto send = _send(QStringLiteral("GET"), ApiPath::build(u"/students/{}/record-slots/untagged", {studentId}));
    const ApiResponse response = co_await send;
    co_return RecordSlotUntaggedDto::fromJson(_object(response));
}

} // namespace norvash
