/*
 * Turns the service's assessment answers into typed values and builds the JSON bodies sent back.
 * Each fromJson first checks that it was given an object, then reads its fields; some required
 * fields are read and dropped, so they take part in the check without being kept. Larger answers
 * are built from smaller ones: the grid and the item lists go through AssessmentItemDto, and the
 * current plan through AssessmentPlanDto and its scale. The helpers at the top decide how missing
 * numbers, texts and maps read.
 */
#include "api/AssessmentDtos.h"

#include "api/WireNumber.h"
#include "api/WireRead.h"

namespace norvash {

namespace {

// A JSON value as text: a string as it is, anything else in its JSON form.
QString textOf(const Json &value)
{
    // Dumping a string would add quotes and escapes, so strings take their own path: "A" stays A,
    // while the number 3 becomes the text 3.
    return value.is_string() ? json::string(value) : json::dumpString(value);
}

// A JSON object (or null / missing: empty) whose keys and values become text.
QMap<QString, QString> textMap(const Json &object, std::string_view key)
{
    // Missing or null gives an empty map, but a present value of another type goes on to the
    // object check instead of quietly reading as empty.
    QMap<QString, QString> map;
    const Json *value = wire::find(object, key);
    if (!value)
        return map;
    wire::object(*value, key);
    for (const auto &[name, entry] : value->items())
        map.insert(QString::fromStdString(name), textOf(entry));
    return map;
}

// A missing number and a sent 0 look the same to the caller; fields where the difference matters,
// such as source_page, are read as optional instead.
qint64 numberOr0(const Json &object, std::string_view key)
{
    return wirenumber::optional(object, key).value_or(0);
}

// As with numberOr0, a missing text and an empty one cannot be told apart afterwards.
QString textOrEmpty(const Json &object, std::string_view key)
{
    return wire::optional<QString>(object, key).value_or(QString());
}

// Used for plan items and for grid columns. It asks for Fail on a bad element, unlike the lists of
// level names and flags, which ask for Skip: an item dropped here would take its id, and with it a
// grid column, out of sight.
QList<AssessmentItemDto> itemList(const Json &object, std::string_view key)
{
    return wire::list<AssessmentItemDto>(object, key, wire::BadElement::Fail, AssessmentItemDto::fromJson);
}

} // namespace

// The address and headers come from the nested "upload" object, the file id from the answer
// itself.
AssessmentFilePresignDto AssessmentFilePresignDto::fromJson(const Json &value)
{
    wire::object(value, "the presign answer");
    const Json &upload = wire::requiredObject(value, "upload");
    AssessmentFilePresignDto presign;
    presign.url = wire::required<QString>(upload, "url");
    presign.headers = textMap(upload, "headers");
    presign.fileId = wire::required<QString>(value, "file_id");
    // Read for the check alone, like the expiry below; neither value is kept.
    wire::required<QString>(value, "status");
    wirenumber::required(value, "expires_in");
    return presign;
}

// The result has no fields, so the reads matter only for what they refuse: an answer lacking one
// of them does not count as a completed file.
AssessmentFileCompleteDto AssessmentFileCompleteDto::fromJson(const Json &value)
{
    wire::object(value, "the completed file");
    wire::required<QString>(value, "file_id");
    wire::required<QString>(value, "status");
    wirenumber::required(value, "page_count");
    return {};
}

AssessmentPlanImportDto AssessmentPlanImportDto::fromJson(const Json &value)
{
    wire::object(value, "the import");
    AssessmentPlanImportDto import;
    import.planId = wire::required<QString>(value, "plan_id");
    // The import is followed by its plan id alone; the remaining fields are required but dropped.
    wire::required<QString>(value, "job_id");
    wirenumber::required(value, "revision");
    wire::required<QString>(value, "status");
    wire::required<QString>(value, "extraction_status");
    return import;
}

// Lenient on content: a missing name reads as empty, and bad level names are to be skipped rather
// than fail the scale.
AssessmentScaleDto AssessmentScaleDto::fromJson(const Json &value)
{
    wire::object(value, "the scale");
    AssessmentScaleDto scale;
    scale.name = textOrEmpty(value, "name");
    scale.levels = wire::list<QString>(value, "levels", wire::BadElement::Skip);
    return scale;
}

Json AssessmentScaleDto::toJson() const
{
    // Created as an array so that a scale without levels is written as [] and not as null.
    Json list = Json::array();
    for (const QString &level : levels)
        list.push_back(json::from(level));
    Json result = Json::object();
    result["name"] = json::from(name);
    result["levels"] = std::move(list);
    return result;
}

// Of the many required fields only those the struct holds are kept; the class, subject, semester,
// source file and timestamps are read and dropped.
AssessmentPlanDto AssessmentPlanDto::fromJson(const Json &value)
{
    wire::object(value, "the plan");
    AssessmentPlanDto plan;
    plan.id = wire::required<QString>(value, "id");
    wire::required<QString>(value, "class_id");
    plan.academicYear = wirenumber::required(value, "academic_year");
    wirenumber::required(value, "semester");
    wire::required<QString>(value, "subject_id");
    plan.revision = wirenumber::required(value, "revision");
    plan.status = wire::required<QString>(value, "status");
    // A scale that is missing, null or not an object leaves plan.scale empty and the plan still
    // loads. Once it is an object, AssessmentScaleDto reads it.
    const auto scale = value.find("scale");
    if (scale != value.end() && scale->is_object())
        plan.scale = AssessmentScaleDto::fromJson(*scale);
    wire::required<QString>(value, "source_file_id");
    plan.extractionStatus = wire::required<QString>(value, "extraction_status");
    wire::optional<QString>(value, "error_code");
    wire::requiredDateTime(value, "created_at");
    wire::requiredDateTime(value, "updated_at");
    return plan;
}

// Nearly every field may be missing. The texts then read as empty and sort as 0, while id and
// source_page stay unset so that toPutJson can write them back as null.
AssessmentItemDto AssessmentItemDto::fromJson(const Json &value)
{
    wire::object(value, "an assessment item");
    AssessmentItemDto item;
    item.id = wire::optional<QString>(value, "id");
    item.sort = numberOr0(value, "sort");
    item.area = textOrEmpty(value, "area");
    item.standardCode = textOrEmpty(value, "standard_code");
    item.standardText = textOrEmpty(value, "standard_text");
    item.element = textOrEmpty(value, "element");
    item.method = textOrEmpty(value, "method");
    item.levelDescriptions = textMap(value, "level_descriptions");
    item.sourcePage = wirenumber::optional(value, "source_page");
    item.flags = wire::list<QString>(value, "flags", wire::BadElement::Skip);
    return item;
}

// The new item has no id, which toPutJson sends as null. For a scale with levels A and B the map
// starts as A and B, each with an empty text.
AssessmentItemDto AssessmentItemDto::added(const AssessmentScaleDto &scale)
{
    AssessmentItemDto item;
    for (const QString &level : scale.levels)
        item.levelDescriptions.insert(level, QString());
    return item;
}

Json AssessmentItemDto::toPutJson() const
{
    // Both containers get their type up front, so an item without descriptions or flags sends {}
    // and [] rather than null.
    Json descriptions = Json::object();
    for (auto it = levelDescriptions.cbegin(); it != levelDescriptions.cend(); ++it)
        descriptions[it.key().toStdString()] = json::from(it.value());
    Json flagList = Json::array();
    for (const QString &flag : flags)
        flagList.push_back(json::from(flag));

    Json result = Json::object();
    // Null marks an item not yet saved; an item that has an id sends it unchanged.
    result["id"] = id ? json::from(*id) : Json(nullptr);
    result["area"] = json::from(area);
    result["standard_code"] = json::from(standardCode);
    result["standard_text"] = json::from(standardText);
    result["element"] = json::from(element);
    result["method"] = json::from(method);
    result["level_descriptions"] = std::move(descriptions);
    result["source_page"] = sourcePage ? Json(*sourcePage) : Json(nullptr);
    result["flags"] = std::move(flagList);
    return result;
}

// A change that is unset keeps the current text, while one set to an empty string clears it: with
// area "Reading", no change leaves "Reading" and a change to "" leaves it blank. The descriptions
// are replaced as a whole, so the caller passes the levels it wants to keep as well.
AssessmentItemDto AssessmentItemDto::copyWith(QMap<QString, QString> descriptions, const Changes &changes) const
{
    AssessmentItemDto copy = *this;
    copy.area = changes.area.value_or(area);
    copy.element = changes.element.value_or(element);
    copy.method = changes.method.value_or(method);
    copy.standardCode = changes.standardCode.value_or(standardCode);
    copy.standardText = changes.standardText.value_or(standardText);
    copy.levelDescriptions = std::move(descriptions);
    return copy;
}

AssessmentItemsDto AssessmentItemsDto::fromJson(const Json &value)
{
    wire::object(value, "the plan items");
    AssessmentItemsDto result;
    result.planId = wire::required<QString>(value, "plan_id");
    result.items = itemList(value, "items");
    return result;
}

// The plan is optional but the items are read either way, so callers must not take a non-empty
// list as proof of a plan.
CurrentAssessmentPlanDto CurrentAssessmentPlanDto::fromJson(const Json &value)
{
    wire::object(value, "the current plan");
    CurrentAssessmentPlanDto current;
    const auto plan = value.find("plan");
    if (plan != value.end() && plan->is_object())
        current.plan = AssessmentPlanDto::fromJson(*plan);
    current.items = itemList(value, "items");
    current.activePlanId = wire::optional<QString>(value, "active_plan_id");
    return current;
}

// Only the two counts are kept. Either one reads as 0 when the service leaves it out.
AssessmentActivationDto AssessmentActivationDto::fromJson(const Json &value)
{
    wire::object(value, "the activation");
    wire::required<QString>(value, "plan_id");
    wire::required<QString>(value, "status");
    wire::optional<QString>(value, "retired_plan_id");
    AssessmentActivationDto activation;
    activation.carriedCount = numberOr0(value, "carried_count");
    activation.unmatchedCount = numberOr0(value, "unmatched_count");
    numberOr0(value, "stale_drafts");
    return activation;
}

AchievementRowDto AchievementRowDto::fromJson(const Json &value)
{
    wire::object(value, "an achievement row");
    AchievementRowDto row;
    row.studentId = wire::required<QString>(value, "student_id");
    row.number = wirenumber::optional(value, "number");
    row.name = wire::required<QString>(value, "name");
    // A row without cells, or with null there, keeps an empty map; any other non-object goes to
    // the check.
    if (const Json *cells = wire::find(value, "cells")) {
        wire::object(*cells, "cells");
        // A null level still gets an entry, so the map tells a known but empty cell from an item
        // id that was not sent. For {"i1": "A", "i2": null} it holds i1 with A and i2 with none.
        for (const auto &[itemId, level] : cells->items())
            row.cells.insert(QString::fromStdString(itemId),
                             level.is_null() ? std::nullopt : std::optional<QString>(textOf(level)));
    }
    return row;
}

AchievementMatrixDto AchievementMatrixDto::fromJson(const Json &value)
{
    wire::object(value, "the achievement grid");
    // The plan is parsed in full and then dropped, so a plan that AssessmentPlanDto refuses also
    // refuses the grid.
    AssessmentPlanDto::fromJson(wire::requiredObject(value, "plan"));
    AchievementMatrixDto matrix;
    matrix.levels = wire::list<QString>(value, "levels", wire::BadElement::Skip);
    // The columns are full items; a row's cells refer to them by item id, not by position.
    matrix.columns = itemList(value, "columns");
    matrix.rows = wire::list<AchievementRowDto>(value, "rows", wire::BadElement::Fail, AchievementRowDto::fromJson);
    numberOr0(value, "updated_count");
    numberOr0(value, "stale_drafts");
    return matrix;
}

Json AchievementChangeDto::toJson() const
{
    Json result = Json::object();
    result["student_id"] = json::from(studentId);
    result["item_id"] = json::from(itemId);
    // The key is written even without a level, because the null is what clears the cell.
    result["level"] = level ? json::from(*level) : Json(nullptr);
    return result;
}

} // namespace norvash
