/*
 * Reads the student guidance and its hand-off summary from JSON. Each fromJson first makes sure it
 * has an object, then reads member by member through the dtoread helpers, which throw on a wrong
 * type. GuidanceDto::fromJson calls the readers of its items and facts, so an error in a nested
 * part fails the whole guidance.
 */
#include "api/GuidanceDto.h"

#include "api/DtoRead.h"
#include "api/WireRead.h"

namespace norvash {

using namespace dtoread;

GuidanceItemDto GuidanceItemDto::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "items");
    GuidanceItemDto item{string(object, "id")};
    // The results of these calls are dropped on purpose: they only check the type of members that
    // the program does not keep. Removing them would let mistyped values pass unnoticed.
    nullableString(object, "name");
    nullableString(object, "description");
    nullableBoolean(object, "nonspecific");
    nullableNumber(object, "previous_occurrences");
    return item;
}

GuidanceFactsDto GuidanceFactsDto::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "facts");
    GuidanceFactsDto facts;
    // The dates stay text as sent; nothing here checks that they parse.
    facts.fromDate = nullableString(object, "from_date");
    facts.toDate = nullableString(object, "to_date");
    nullableNumber(object, "duration_days");
    facts.evidenceCount = nullableNumber(object, "evidence_count");
    facts.settings = strings(object, "settings");
    facts.impacts = strings(object, "impacts");
    facts.responseCount = nullableNumber(object, "response_count");
    facts.strengthCount = nullableNumber(object, "strength_count");
    return facts;
}

GuidanceDto GuidanceDto::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "guidance");
    GuidanceDto guidance;
    guidance.id = string(object, "id");
    guidance.kind = string(object, "kind");
    guidance.studentId = string(object, "student_id");
    guidance.evidenceIds = strings(object, "evidence_ids");
    nullableString(object, "status");
    // Runs the item reader on the elements of the array, so one item without an "id" rejects the
    // guidance.
    guidance.items = objects<GuidanceItemDto>(object, "items", GuidanceItemDto::fromJson);
    nullableBoolean(object, "immediate");
    nullableString(object, "other_causes_copy");
    guidance.nextActions = strings(object, "next_actions");
    guidance.supportiveExamples = strings(object, "supportive_examples");
    nullableString(object, "behavior_category");
    nullableString(object, "message_key");
    guidance.message = nullableString(object, "message");
    // More lenient than the other members: facts that are missing, null or not an object are
    // simply left empty. Once there is an object, though, its members are checked strictly and can
    // still throw.
    if (const auto it = object.find("facts"); it != object.end() && it->is_object())
        guidance.facts = GuidanceFactsDto::fromJson(*it);
    guidance.nextAction = nullableString(object, "next_action");
    guidance.handoffAvailable = boolean(object, "handoff_available");
    nullableString(object, "policy_version");
    nullableBoolean(object, "expert_reviewed");
    return guidance;
}

GuidanceHandoffDto GuidanceHandoffDto::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "hand-off");
    GuidanceHandoffDto handoff;
    handoff.id = string(object, "id");
    nullableString(object, "guidance_id");
    handoff.status = string(object, "status");
    // Falls back to an empty object, so content can be used as an object without a null check.
    handoff.content = objectOrEmpty(object, "content");
    handoff.emotionalBehaviorScreening = nullableBoolean(object, "emotional_behavior_screening");
    // Not enough for an export by itself: isExportable also wants the status "approved".
    handoff.canExport = boolean(object, "can_export");
    // Read leniently, so the approval time can be empty even when the status says "approved".
    handoff.approvedAt = wire::lenientDateTime(object, "approved_at");
    return handoff;
}

} // namespace norvash
