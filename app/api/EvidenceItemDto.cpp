/*
 * Reads evidence items from the service's JSON and writes them out again as rows for the local
 * evidence table. fromJson checks each member while copying it, so a bad required value throws and
 * no half-read item gets out. toMirrorJson is not its exact inverse: it merges the two occurrence
 * times into one, adds "purged" and writes null for what is absent. The slot override is a
 * separate, write-only object.
 */
#include "api/EvidenceItemDto.h"

#include "api/WireNumber.h"
#include "api/WireRead.h"
#include "api/WireValues.h"

namespace norvash {

namespace {

// Keeps an absent text apart from an empty one: no value becomes null, "" stays "".
Json textOrNull(const std::optional<QString> &text)
{
    return text ? json::from(*text) : Json(nullptr);
}

// Converts to UTC first, because the "Z" is appended by hand and would be false for a local time:
// 09:30 at +09:00 on 1 March 2024 becomes "2024-03-01T00:30:00.000Z". The fixed width also makes
// these texts sort in time order.
Json dateOrNull(const std::optional<QDateTime> &moment)
{
    if (!moment)
        return nullptr;
    // QDateTime keeps milliseconds, so finer fractions never reach here.
    return json::from(QString(moment->toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z')));
}

} // namespace

EvidenceItemDto EvidenceItemDto::fromJson(const Json &value)
{
    // Rejects anything but an object before the members are looked up.
    wire::object(value, "an evidence item");
    EvidenceItemDto item;
    item.id = wire::required<QString>(value, "id");
    item.extractionId = wire::optional<QString>(value, "extraction_id");
    item.recordId = wire::optional<QString>(value, "record_id");
    item.studentId = wire::required<QString>(value, "student_id");
    item.sourceBodyHmac = wire::optional<QString>(value, "source_body_hmac");
    item.domain = wire::required<QString>(value, "domain");
    item.valence = wire::required<QString>(value, "valence");
    item.competency = wire::optional<QString>(value, "competency");
    // Absent content becomes an empty string, so from here on the two can no longer be told apart.
    item.content = wire::optional<QString>(value, "content").value_or(QString());
    item.quote = wire::optional<QString>(value, "quote");
    item.teacherOverride = wire::optionalObject(value, "teacher_override");
    item.sourceGrade = wire::optional<QString>(value, "source_grade");
    item.evidentiality = wire::optional<QString>(value, "evidentiality");
    item.speaker = wire::optional<QString>(value, "speaker");
    item.reportedSpeech = wire::optional<bool>(value, "reported_speech");
    item.setting = wire::optional<QString>(value, "setting");
    // An element that is not text is left out instead of failing the whole item.
    item.impact = wire::list<QString>(value, "impact", wire::BadElement::Skip);
    item.teacherResponse = wire::optional<QString>(value, "teacher_response");
    item.antecedent = wire::optional<QString>(value, "antecedent");
    item.consequence = wire::optional<QString>(value, "consequence");
    item.behaviorCategory = wire::optional<QString>(value, "behavior_category");
    item.severity = wire::optional<QString>(value, "severity");
    // An absent flag counts as false here, while reported_speech above keeps "not given" as a
    // third state.
    item.abuseSuspected = wire::optional<bool>(value, "abuse_suspected").value_or(false);
    item.reviewState = wire::required<QString>(value, "review_state");
    item.stale = wire::optional<bool>(value, "stale").value_or(false);
    item.occurredAt = wire::lenientDateTime(value, "occurred_at");
    item.recordOccurredAt = wire::lenientDateTime(value, "record_occurred_at");
    item.version = wirenumber::required(value, "version");
    // The one date that must be present and must parse; the lenient ones around it may end up
    // empty.
    item.updatedAt = wire::requiredDateTime(value, "updated_at");
    item.deletedAt = wire::lenientDateTime(value, "deleted_at");
    item.createdAt = wire::lenientDateTime(value, "created_at");
    return item;
}

Json EvidenceItemDto::toMirrorJson() const
{
    // Each key is written on every call, with null for a missing value, so the row also says which
    // values the service has cleared.
    Json row = Json::object();
    row["id"] = json::from(id);
    row["extraction_id"] = textOrNull(extractionId);
    row["record_id"] = textOrNull(recordId);
    row["student_id"] = json::from(studentId);
    row["source_body_hmac"] = textOrNull(sourceBodyHmac);
    row["domain"] = json::from(domain);
    row["valence"] = json::from(valence);
    row["competency"] = textOrNull(competency);
    row["content"] = json::from(content);
    row["quote"] = textOrNull(quote);
    row["teacher_override"] = teacherOverride ? *teacherOverride : Json(nullptr);
    row["source_grade"] = textOrNull(sourceGrade);
    row["evidentiality"] = textOrNull(evidentiality);
    row["speaker"] = textOrNull(speaker);
    row["reported_speech"] = reportedSpeech ? Json(*reportedSpeech) : Json(nullptr);
    row["setting"] = textOrNull(setting);
    row["impact"] = wire::textArray(impact);
    row["teacher_response"] = textOrNull(teacherResponse);
    row["antecedent"] = textOrNull(antecedent);
    row["consequence"] = textOrNull(consequence);
    row["behavior_category"] = textOrNull(behaviorCategory);
    row["severity"] = textOrNull(severity);
    row["abuse_suspected"] = abuseSuspected;
    row["review_state"] = json::from(reviewState);
    row["stale"] = stale;
    // An item dated 5 March from a record of 1 March is stored under 1 March. The row has no
    // separate key for the record's time, so the item's own date is not kept in that case.
    row["occurred_at"] = dateOrNull(recordOccurredAt ? recordOccurredAt : occurredAt);
    row["created_at"] = dateOrNull(createdAt);
    // Constant, as the item carries no such member: a row that comes from the service is by
    // definition not purged.
    row["purged"] = false;
    row["version"] = version;
    // updatedAt is not optional, so it converts to a filled optional and this key is never null.
    row["updated_at"] = dateOrNull(updatedAt);
    row["deleted_at"] = dateOrNull(deletedAt);
    return row;
}

Json EvidenceSlotOverrideDto::toJson() const
{
    Json result = Json::object();
    result["evidence_id"] = json::from(evidenceId);
    // Written even when the list is empty, since that is how "no slot" is told to the service.
    result["slot_override"] = wire::textArray(slotOverride);
    return result;
}

} // namespace norvash
