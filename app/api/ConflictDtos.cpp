/*
 * Turns JSON about sync conflicts into plain value structs: a list row, a page of rows and a
 * single conflict with its losing content. Every reader first checks that it was given an object
 * and then pulls out its fields by key. The page reader passes the elements of its list to the row
 * reader.
 */
#include "api/ConflictDtos.h"

#include "api/WireNumber.h"
#include "api/WireRead.h"

namespace norvash {

namespace {

QString defaultTitle(const QString &entityTable)
{
    if (entityTable == QStringLiteral("sessions"))
        return QStringLiteral("상담 기록");
    if (entityTable == QStringLiteral("schedules"))
        return QStringLiteral("상담 일정");
    if (entityTable == QStringLiteral("records"))
        return QStringLiteral("학생 기록");
    return QStringLiteral("동기화된 내용");
}

} // namespace

ConflictSummary ConflictSummary::fromJson(const Json &value)
{
    wire::object(value, "a conflict");
    ConflictSummary summary;
    summary.id = wire::required<QString>(value, "id");
    summary.entityTable = wire::required<QString>(value, "entity_table");
    summary.entityId = wire::required<QString>(value, "entity_id");
    // The result is dropped on purpose: a missing or null version passes, but one of another type,
    // such as a text, still fails the call.
    wire::optional<double>(value, "losing_version");
    summary.createdAt = wire::requiredDateTime(value, "created_at");
    // Needs entityTable to be read already. An empty title that was sent is kept, since value_or
    // replaces only an absent one.
    summary.displayTitle = wire::optional<QString>(value, "display_title").value_or(defaultTitle(summary.entityTable));
    summary.displayDescription = wire::optional<QString>(value, "display_description")
                                     .value_or(QStringLiteral("다른 기기에서 저장한 내용을 확인해 주세요."));
    return summary;
}

ConflictPage ConflictPage::fromJson(const Json &value)
{
    wire::object(value, "the conflict page");
    ConflictPage page;
    page.page = wirenumber::required(value, "page");
    // Without this check a page lacking its list could pass for a page with no conflicts.
    if (!wire::findList(value, "items"))
        wire::failMissing("items");
    page.items = wire::list<ConflictSummary>(value, "items", wire::BadElement::Fail, ConflictSummary::fromJson);
    return page;
}

ConflictDetail ConflictDetail::fromJson(const Json &value)
{
    wire::object(value, "the conflict");
    ConflictDetail detail;
    detail.id = wire::required<QString>(value, "id");
    detail.entityTable = wire::required<QString>(value, "entity_table");
    detail.entityId = wire::required<QString>(value, "entity_id");
    detail.losingPayload = wire::requiredObject(value, "losing_payload");
    return detail;
}

} // namespace norvash
