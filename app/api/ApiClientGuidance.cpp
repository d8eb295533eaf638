/*
 * Lists open guidance entries and moves a single entry through its handoff and its closing.
 * Requests go through _send and answers are decoded into typed values. The list reader is lenient
 * about stray elements, while the other calls need a JSON object as their answer.
 */
#include "api/ApiClient.h"

#include "api/ApiPath.h"

namespace norvash {

QCoro::Task<QList<GuidanceDto>> ApiClient::fetchGuidance(std::optional<QString> studentId)
{
    // The status filter is fixed, so closed entries are not asked for; the student filter is added
    // only when given.
    QList<QPair<QString, QString>> query{{QStringLiteral("status"), QStringLiteral("open")}};
    if (studentId)
        query.append({QStringLiteral("student_id"), *studentId});
    auto send = _send(QStringLiteral("GET"), ApiPath::withQuery(QStringLiteral("/guidance"), query));
    const ApiResponse response = co_await send;
    const Json list = _json(response);
    if (!list.is_array())
        throw TypeException(QStringLiteral("Expected the guidance answer to be an array, got %1")
                                .arg(QString::fromUtf8(list.type_name())));
    QList<GuidanceDto> guidance;
    // Elements that are not objects are skipped, so [null, {...}] yields one entry. An object for
    // which fromJson throws still fails the whole call.
    for (const Json &element : list)
        if (element.is_object())
            guidance.append(GuidanceDto::fromJson(element));
    co_return guidance;
}

QCoro::Task<GuidanceHandoffDto> ApiClient::createGuidanceHandoff(QString guidanceId)
{
    auto send = _send(QStringLiteral("POST"), ApiPath::build(u"/guidance/{}/handoff", {guidanceId}));
    const ApiResponse response = co_await send;
    co_return GuidanceHandoffDto::fromJson(_object(response));
}

QCoro::Task<GuidanceHandoffDto> ApiClient::patchGuidanceHandoff(QString guidanceId, Json content,
                                                                std::optional<bool> emotionalBehaviorScreening,
                                                                QString status)
{
    // The check runs before anything is sent. As this is a coroutine, the exception reaches the
    // caller through the task rather than from the plain call.
    if (!content.is_object())
        throw ArgumentException(QStringLiteral("content"), QStringLiteral("must be a JSON object"));
    Json body = Json::object();
    body["content"] = std::move(content);
    // The answer to the screening question has three states: true, false, and null for none given.
    // The key is present in each case.
    body["emotional_behavior_screening"] = emotionalBehaviorScreening ? Json(*emotionalBehaviorScreening) : Json(nullptr);
    body["status"] = json::from(status);
    SendOptions options;
    options.body = std::move(body);
    auto send = _send(QStringLiteral("PATCH"), ApiPath::build(u"/guidance/{}/handoff", {guidanceId}),
                      std::move(options));
    const ApiResponse response = co_await send;
    co_return GuidanceHandoffDto::fromJson(_object(response));
}

QCoro::Task<GuidanceDto> ApiClient::closeGuidance(QString guidanceId, QString reason, std::optional<QString> detail)
{
    Json body{{"reason", reason.toStdString()}};
    // Unlike the screening value above, a missing detail is left out of the body instead of being
    // sent as null.
    if (detail)
        body["detail"] = json::from(*detail);
    SendOptions options;
    options.body = std::move(body);
    auto send = _send(QStringLiteral("PATCH"), ApiPath::build(u"/guidance/{}/close", {guidanceId}), std::move(options));
    const ApiResponse response = co_await send;
    co_return GuidanceDto::fromJson(_object(response));
}

} // namespace norvash
