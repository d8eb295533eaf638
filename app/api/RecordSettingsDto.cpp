#include "api/RecordSettingsDto.h"

#include "api/ConfigReading.h"
#include "core/Errors.h"

namespace norvash {

namespace read = configreading;

RecordSubjectDto RecordSubjectDto::fromJson(const Json &value)
{
    read::requireObject(value, "a subject");
    RecordSubjectDto subject;
    subject.id = read::requiredString(value, "id");
    subject.name = read::requiredString(value, "name");
    subject.kind = read::requiredString(value, "kind");
    subject.freeSemester = read::optionalBool(value, "free_semester").value_or(false);
    subject.hidden = read::optionalBool(value, "hidden").value_or(false);
    return subject;
}

Json RecordSubjectDto::toJson() const
{
    Json result = Json::object();
    result["id"] = id.toStdString();
    result["name"] = name.toStdString();
    result["kind"] = kind.toStdString();
    result["free_semester"] = freeSemester;
    result["hidden"] = hidden;
    return result;
}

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
    read::requireObject(value, "the record settings");
    RecordSettingsDto settings;
    settings.classId = read::requiredString(value, "class_id");
    settings.academicYear = read::requiredInteger(value, "academic_year");
    settings.grade = read::optionalInteger(value, "grade");
    settings.schoolLevel = read::optionalString(value, "school_level");
    const Json *subjects = read::find(value, "subjects");
    if (!read::isAbsent(subjects)) {
        if (!subjects->is_array())
            throw TypeException(QStringLiteral("Expected \"subjects\" to be an array or null, got %1")
                                    .arg(read::typeName(subjects)));
        for (const Json &element : *subjects)
            settings.subjects.append(RecordSubjectDto::fromJson(element));
    }
    settings.creativeAreas = read::stringList(value, "creative_areas");
    settings.schoolIdentifiers = read::stringList(value, "school_identifiers");
    settings.needsSetup = read::optionalBool(value, "needs_setup").value_or(false);
    settings.defaults = read::optionalBool(value, "defaults").value_or(false);
    settings.updatedAt = read::tryDate(read::find(value, "updated_at"));
    return settings;
}

} // namespace norvash
