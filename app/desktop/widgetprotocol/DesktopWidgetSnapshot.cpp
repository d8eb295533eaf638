/*
 * Turns a widget snapshot into a JSON map and back, checking each value on the way in. Small
 * readers fetch a member, check its type and name the key in the FormatException they throw; the
 * fromJson functions are built from them, and the snapshot's own calls those of its parts.
 * Required keys must be there, while optional ones fall back to a default when absent or null but
 * still throw on a wrong type. Date-times cross as local text, so both sides have to agree on the
 * time zone.
 */
#include "desktop/widgetprotocol/DesktopWidgetSnapshot.h"

#include "core/Errors.h"

#include <limits>

namespace norvash {

namespace {

// Marked noreturn so that callers can go straight on after their check, and so that
// requiredDateTime needs no return after its catch.
[[noreturn]] void refuse(const char *key, const char *expected)
{
    throw FormatException(QStringLiteral("widget snapshot: \"%1\" is not %2")
                              .arg(QLatin1String(key), QLatin1String(expected)));
}

// Each fromJson here calls this first. A lookup by key in a list or a text just finds nothing, so
// without the check such a value would be reported as a missing key, or, where all keys are
// optional as in the settings, be read as a map of defaults.
const Json &requireObject(const Json &json, const char *what)
{
    if (!json.is_object())
        refuse(what, "a map");
    return json;
}

// The member, or null when it is absent.
const Json *member(const Json &object, const char *key)
{
    // The pointer leads into `object` itself, so it may be used only while that value lives and is
    // not changed.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Only absence counts as missing here. A null is handed on, and the type check of the caller then
// refuses it: "id": null is reported as not a text, not as missing.
const Json &required(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        throw FormatException(QStringLiteral("widget snapshot: \"%1\" is missing").arg(QLatin1String(key)));
    return *value;
}

// Whether an optional member is absent or null.
bool isMissing(const Json *value)
{
    return !value || value->is_null();
}

// `key` serves the error message alone; the value has already been looked up by the caller.
QString stringOf(const Json &value, const char *key)
{
    if (!value.is_string())
        refuse(key, "a text");
    return json::string(value);
}

QString requiredString(const Json &object, const char *key)
{
    return stringOf(required(object, key), key);
}

// The fallback stands in for an absent or null member, not for a bad one: a number under `key`
// throws.
QString optionalString(const Json &object, const char *key, const QString &fallback)
{
    const Json *value = member(object, key);
    return isMissing(value) ? fallback : stringOf(*value, key);
}

// Takes whole numbers that fit an int. A number stored as floating point, such as 3.0, is refused
// even though it has no fraction.
int intOf(const Json &value, const char *key)
{
    if (!value.is_number_integer())
        refuse(key, "a whole number");
    // The JSON library keeps signed and unsigned integers apart, so each is compared in its own
    // type. Read as signed, a huge unsigned value could turn negative and slip past the upper
    // limit. 3000000000 is above 2147483647 and throws here.
    if (value.is_number_unsigned()) {
        const auto number = value.get<Json::number_unsigned_t>();
        if (number > Json::number_unsigned_t(std::numeric_limits<int>::max()))
            refuse(key, "a whole number in range");
        return int(number);
    }
    const auto number = value.get<Json::number_integer_t>();
    // Both limits are needed, as a signed value can miss the int range on either side.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        refuse(key, "a whole number in range");
    return int(number);
}

int optionalInt(const Json &object, const char *key, int fallback)
{
    const Json *value = member(object, key);
    return isMissing(value) ? fallback : intOf(*value, key);
}

bool boolOf(const Json &value, const char *key)
{
    if (!value.is_boolean())
        refuse(key, "a boolean");
    return value.get<bool>();
}

// Absent and null both mean on, so a part of the window is hidden only by an explicit false.
bool switchOf(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return isMissing(value) ? true : boolOf(*value, key);
}

// The lookup stays outside the try, so a missing key keeps its own message. A failed parse does
// not know its key and is thrown anew with the key named.
QDateTime requiredDateTime(const Json &object, const char *key)
{
    const Json &value = required(object, key);
    try {
        return widgetDateTimeFromJson(value);
    } catch (const FormatException &) {
        refuse(key, "a date-time");
    }
}

// Item must offer a static fromJson. The order of the entries is kept, and one bad entry fails the
// whole list, since its exception passes straight through.
template<typename Item>
QList<Item> listOf(const Json &value, const char *key)
{
    if (!value.is_array())
        refuse(key, "a list");
    QList<Item> items;
    items.reserve(qsizetype(value.size()));
    for (const Json &entry : value)
        items.append(Item::fromJson(entry));
    return items;
}

template<typename Item>
Json jsonList(const QList<Item> &items)
{
    // Starts as an array so that an empty list is written as [] and not as null, which listOf
    // would refuse for a required key.
    Json list = Json::array();
    for (const Item &item : items)
        list.push_back(item.toJson());
    return list;
}

} // namespace

Json widgetDateTimeJson(const QDateTime &value)
{
    // The zone is dropped after the conversion: 23:30 UTC on a machine at UTC+9 is written as
    // 08:30:00.000 of the next day.
    return json::from(value.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
}

QDateTime widgetDateTimeFromJson(const Json &value)
{
    if (!value.is_string())
        throw FormatException(QStringLiteral("A widget date-time is not a text"));
    // A text without a zone is taken as local time, which is what widgetDateTimeJson writes. One
    // with "Z" or an offset is also accepted, and the conversion below brings it to local time.
    const QDateTime parsed = QDateTime::fromString(json::string(value), Qt::ISODateWithMs);
    if (!parsed.isValid())
        throw FormatException(QStringLiteral("A widget date-time is not ISO-8601: %1").arg(json::string(value)));
    return parsed.toLocalTime();
}

Json WidgetDisplaySettings::toJson() const
{
    return Json{{"showNextCounseling", showNextCounseling},
                {"showTodos", showTodos},
                {"showAttendance", showAttendance},
                {"showMemo", showMemo}};
}

WidgetDisplaySettings WidgetDisplaySettings::fromJson(const Json &json)
{
    requireObject(json, "settings");
    WidgetDisplaySettings settings;
    settings.showNextCounseling = switchOf(json, "showNextCounseling");
    settings.showTodos = switchOf(json, "showTodos");
    settings.showAttendance = switchOf(json, "showAttendance");
    settings.showMemo = switchOf(json, "showMemo");
    return settings;
}

Json WidgetCalendarDay::toJson() const
{
    return Json{{"date", widgetDateTimeJson(date)}, {"hasSchedule", hasSchedule}, {"hasMemo", hasMemo}};
}

WidgetCalendarDay WidgetCalendarDay::fromJson(const Json &json)
{
    requireObject(json, "calendarDays");
    WidgetCalendarDay day;
    day.date = requiredDateTime(json, "date");
    day.hasSchedule = boolOf(required(json, "hasSchedule"), "hasSchedule");
    day.hasMemo = boolOf(required(json, "hasMemo"), "hasMemo");
    return day;
}

Json WidgetScheduleItem::toJson() const
{
    // A schedule without a student writes "studentId" as null and keeps the key; reading treats
    // null and an absent key alike.
    return Json{{"id", json::from(id)},
                {"studentId", studentId ? json::from(*studentId) : Json(nullptr)},
                {"startsAt", widgetDateTimeJson(startsAt)},
                {"studentName", json::from(studentName)},
                {"label", json::from(label)}};
}

WidgetScheduleItem WidgetScheduleItem::fromJson(const Json &json)
{
    requireObject(json, "schedule");
    WidgetScheduleItem item;
    item.id = requiredString(json, "id");
    if (const Json *student = member(json, "studentId"); !isMissing(student))
        item.studentId = stringOf(*student, "studentId");
    item.startsAt = requiredDateTime(json, "startsAt");
    item.studentName = optionalString(json, "studentName", QString());
    // This fallback repeats the member's initial value in the header, so the two have to be
    // changed together.
    item.label = optionalString(json, "label", QStringLiteral("기타"));
    return item;
}

Json WidgetTodoItem::toJson() const
{
    return Json{{"id", json::from(id)}, {"content", json::from(content)}};
}

WidgetTodoItem WidgetTodoItem::fromJson(const Json &json)
{
    requireObject(json, "todos");
    return {requiredString(json, "id"), requiredString(json, "content")};
}

Json WidgetStudentItem::toJson() const
{
    return Json{{"id", json::from(id)},
                {"number", number},
                {"name", json::from(name)},
                {"attendance", json::from(attendance)}};
}

WidgetStudentItem WidgetStudentItem::fromJson(const Json &json)
{
    requireObject(json, "students");
    WidgetStudentItem item;
    item.id = requiredString(json, "id");
    item.number = optionalInt(json, "number", 0);
    item.name = requiredString(json, "name");
    item.attendance = optionalString(json, "attendance", QStringLiteral("present"));
    return item;
}

Json WidgetTimetableItem::toJson() const
{
    return Json{{"period", period}, {"subject", json::from(subject)}};
}

WidgetTimetableItem WidgetTimetableItem::fromJson(const Json &json)
{
    requireObject(json, "timetable");
    return {intOf(required(json, "period"), "period"), requiredString(json, "subject")};
}

Json DesktopWidgetSnapshot::toJson() const
{
    Json json = Json::object();
    json["sessionEpoch"] = json::from(sessionEpoch);
    json["generatedAt"] = widgetDateTimeJson(generatedAt);
    json["today"] = widgetDateTimeJson(today);
    json["className"] = json::from(className);
    json["fontSize"] = json::from(fontSize);
    json["settings"] = settings.toJson();
    json["calendarDays"] = jsonList(calendarDays);
    // Null stands for no next counselling, so the key is written either way.
    json["nextCounseling"] = nextCounseling ? nextCounseling->toJson() : Json(nullptr);
    json["schedules"] = jsonList(schedules);
    json["todos"] = jsonList(todos);
    json["students"] = jsonList(students);
    json["timetable"] = jsonList(timetable);
    json["attentionCount"] = attentionCount;
    return json;
}

DesktopWidgetSnapshot DesktopWidgetSnapshot::fromJson(const Json &json)
{
    requireObject(json, "snapshot");
    DesktopWidgetSnapshot snapshot;
    snapshot.sessionEpoch = requiredString(json, "sessionEpoch");
    snapshot.generatedAt = requiredDateTime(json, "generatedAt");
    snapshot.today = requiredDateTime(json, "today");
    snapshot.className = optionalString(json, "className", QString());
    snapshot.fontSize = optionalString(json, "fontSize", QStringLiteral("step3"));
    // The map itself is required although each switch in it is optional, so an empty map turns all
    // four on.
    snapshot.settings = WidgetDisplaySettings::fromJson(required(json, "settings"));
    snapshot.calendarDays = listOf<WidgetCalendarDay>(required(json, "calendarDays"), "calendarDays");
    if (const Json *next = member(json, "nextCounseling"); !isMissing(next))
        snapshot.nextCounseling = WidgetScheduleItem::fromJson(*next);
    snapshot.schedules = listOf<WidgetScheduleItem>(required(json, "schedules"), "schedules");
    snapshot.todos = listOf<WidgetTodoItem>(required(json, "todos"), "todos");
    snapshot.students = listOf<WidgetStudentItem>(required(json, "students"), "students");
    // Without this key the list stays empty, which widgetTargetHeight reads as no timetable and
    // adds no height for.
    if (const Json *timetable = member(json, "timetable"); !isMissing(timetable))
        snapshot.timetable = listOf<WidgetTimetableItem>(*timetable, "timetable");
    snapshot.attentionCount = optionalInt(json, "attentionCount", 0);
    return snapshot;
}

} // namespace norvash
