/*
 * Builds the support rating structs from JSON, from the outside in: a catalogue reads its anchors
 * and types, a type its questions, and a rating its AI opinion with the items in it. Each fromJson
 * first checks for an object under a name that describes it, then reads the members through shared
 * helpers. Calls whose result is dropped are there for the type check alone, so removing them
 * would accept answers that are refused now.
 */
#include "api/SupportRatingDto.h"

#include "api/DtoRead.h"
#include "api/WireNumber.h"
#include "api/WireRead.h"

namespace norvash {

using namespace dtoread;

std::optional<qint64> SupportRatingAiItemDto::numericValue() const
{
    // The type test comes first because the value may also be a text such as "no_record", or null
    // when the member was missing. A value of 2.8 gives 2.
    if (!value.is_number())
        return std::nullopt;
    return wirenumber::truncate(value);
}

SupportRatingAiItemDto SupportRatingAiItemDto::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "items");
    SupportRatingAiItemDto item;
    item.itemNo = number(object, "item_no");
    // Copied as raw JSON without a type check, so a number and a text both survive; numericValue()
    // sorts them out later.
    if (const auto it = object.find("value"); it != object.end())
        item.value = *it;
    nullableBoolean(object, "once");
    strings(object, "evidence_ids");
    return item;
}

SupportRatingAiDto SupportRatingAiDto::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "ai");
    SupportRatingAiDto ai;
    // The parser is passed along and applied to each element, so the nested checks run as part of
    // this call.
    ai.items = objects<SupportRatingAiItemDto>(object, "items", SupportRatingAiItemDto::fromJson);
    ai.cautionKeys = strings(object, "caution_keys");
    objectOrEmpty(object, "comparison");
    ai.verifySkipped = boolean(object, "verify_skipped");
    ai.lowerBoundCopyKey = nullableString(object, "lower_bound_copy_key");
    return ai;
}

SupportRatingDto SupportRatingDto::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "support rating");
    SupportRatingDto rating;
    rating.id = string(object, "id");
    nullableString(object, "student_id");
    nullableString(object, "type_key");
    rating.status = string(object, "status");
    // Both answer lists stay empty optionals when the service sends no list, which keeps "not
    // answered" apart from an empty list.
    rating.teacherOriginal = integersIfArray(object, "teacher_original");
    rating.teacherRevised = integersIfArray(object, "teacher_revised");
    nullableString(object, "teacher_note");
    rating.result = nullableString(object, "result");
    nullableString(object, "approved_by");
    nullableString(object, "policy_version");
    strings(object, "allow_cues");
    nullableString(object, "other_name");
    rating.otherQuestions = stringsIfArray(object, "other_questions");
    nullableBoolean(object, "is_draft");
    nullableString(object, "draft_copy_key");
    nullableString(object, "default_result");
    // An absent, null or otherwise non-object opinion leaves the optional empty. An object,
    // however, has to pass all the checks of SupportRatingAiDto.
    if (const auto it = object.find("ai"); it != object.end() && it->is_object())
        rating.ai = SupportRatingAiDto::fromJson(*it);
    return rating;
}

SupportRatingAnchorDto SupportRatingAnchorDto::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "anchors");
    // The values fill the fields by position, in the order of the struct's declaration. Braces
    // also evaluate them from left to right, so the value is checked before the label and the
    // detail.
    return SupportRatingAnchorDto{number(object, "value"), string(object, "label"), string(object, "detail")};
}

SupportRatingQuestionDto SupportRatingQuestionDto::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "questions");
    return SupportRatingQuestionDto{number(object, "item_no"), string(object, "prompt")};
}

SupportRatingTypeDto SupportRatingTypeDto::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "types");
    SupportRatingTypeDto type;
    type.key = string(object, "key");
    type.name = string(object, "name");
    nullableBoolean(object, "procedure_only");
    type.guidanceKey = nullableString(object, "guidance_key");
    type.questions = objects<SupportRatingQuestionDto>(object, "questions", SupportRatingQuestionDto::fromJson);
    type.teacherSuppliedQuestions = boolean(object, "teacher_supplied_questions");
    return type;
}

SupportRatingCatalogDto SupportRatingCatalogDto::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "support rating catalogue");
    SupportRatingCatalogDto catalog;
    // Held in a local, so the iterators of the loop below stay valid. Entries that are not text
    // are left out instead of failing the catalogue.
    const Json messages = objectOrEmpty(object, "messages");
    for (auto it = messages.begin(); it != messages.end(); ++it)
        if (it->is_string())
            catalog.messages.insert(QString::fromStdString(it.key()), json::string(*it));
    nullableString(object, "policy_version");
    nullableNumber(object, "question_version");
    catalog.anchors = objects<SupportRatingAnchorDto>(object, "anchors", SupportRatingAnchorDto::fromJson);
    catalog.types = objects<SupportRatingTypeDto>(object, "types", SupportRatingTypeDto::fromJson);
    return catalog;
}

SupportRatingDueDto SupportRatingDueDto::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "items");
    // All three fields are strings, so reordering them here or in the struct would still compile
    // and silently swap the ids.
    return SupportRatingDueDto{string(object, "id"), string(object, "student_id"), string(object, "type_key")};
}

SupportRatingHistoryDto SupportRatingHistoryDto::fromJson(const Json &value)
{
    const Json &object = wire::object(value, "items");
    // The name and the result have the same type as well, so their order must follow the struct.
    // The approval time is an optional that may stay empty.
    return SupportRatingHistoryDto{string(object, "id"), string(object, "type_key"), nullableString(object, "other_name"),
                                   nullableString(object, "result"), wire::lenientDateTime(object, "approved_at")};
}

} // namespace norvash
