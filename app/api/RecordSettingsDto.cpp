/*
 * Reads a class's record settings and their subjects from JSON, and writes single subjects back.
 * The settings reader hands the elements of its subject list to the subject reader, and toJson
 * uses the same five keys as that reader, so a new subject field has to be added to both.
 */
#include "api/RecordSettingsDto.h"

#include "api/WireNumber.h"
#include "api/WireRead.h"
#include "core/Errors.h"

namespace norvash {


RecordSubjectDto RecordSubjectDto::fromJson(const Json &value)
{
    wire::object(value, "a subject");
    RecordSubjectDto subject;
    subject.id = wire::required<QString>(value, "id");
    subject.name = wire::required<QString>(value, "name");
    subject.kind = wire::required<QString>(value, "kind");
    subject.freeSemester = wire::optional<bool>(value, "free_semester").value_or(false);
    subject.hidden = wire::optional<bool>(value, "hidden").value_or(false);
    return subject;
}

Json RecordSubjectDto::toJson() const
{
    Json result = Json::object();
    // toStdString yields UTF-8, the encoding the JSON library expects.
    result["id"] = id.toStdString();
    result["name"] = name.toStdString();
    result["kind"] = kind.toStdString();
    result["free_semester"] = freeSemester;
    result["hidden"] = hidden;
    return result;
}

// Tests whether a change is given, not its value, so {.hidden = false} does show a hidden subject
// again. The id has no entry in Changes and always carries over.
RecordSubjectDto RecordSubjectDto::copyWith(const Changes &changes) const
{
    RecordSubjectDto copy = *this;
    if (changes.name)
        copy.name = *changes.name;
    if (changes.kind)
        copy.kind = *changes.kind;
    if (changes.freeSemester)
        copy.freeSemester = *changes.freeSemester;
    if (changes.hidden)
        copy.hidden = *changes.hidden;
    return copy;
}

RecordSettingsDto RecordSettingsDto::fromJson(const Json &value)
{
    wire::object(value, "the record settings");
    RecordSettingsDto settings;
    settings.classId = wire::required<QString>(value, "class_id");
    settings.academicYear = wirenumber::required(value, "academic_year");
    settings.grade = wirenumber::optional(value, "grade");
    settings.schoolLevel = wire::optional<QString>(value, "school_level");
    // One bad subject fails the whole reading, while the two text lists below skip bad elements
    // and keep the rest.
    settings.subjects = wire::list<RecordSubjectDto>(value, "subjects", wire::BadElement::Fail, RecordSubjectDto::fromJson);
    settings.creativeAreas = wire::list<QString>(value, "creative_areas", wire::BadElement::Skip);
    settings.schoolIdentifiers = wire::list<QString>(value, "school_identifiers", wire::BadElement::Skip);
    settings.needsSetup = wire::optional<bool>(value, "needs_setup").value_or(false);
    settings.defaults = wire::optional<bool>(value, "defaults").value_or(false);
    settings.updatedAt = wire::lenientDateTime(value, "updated_at");
    return settings;
}

} // namespace norvash
