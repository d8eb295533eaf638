#pragma once

#include "core/Errors.h"
#include "core/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <string_view>

namespace norvash {

// A date-time from any JSON value: a non-empty ISO-8601 text that parses, else
// absent. Never fails.
std::optional<QDateTime> _tryDate(const Json &value);

// The fixed rules by which transfer objects read the service's JSON. Every
// failure is a TypeException (missing or mistyped value) or a
// FormatException (text that does not parse), naming the key; it fails the
// whole call.
namespace wire {

// The value itself must be a JSON object (an answer body, a list element).
const Json &object(const Json &value, std::string_view what = "value");

// One value read as a type: QString, qint64, int, double (any JSON number),
// bool, or Json (any value). `what` names it in the error.
template<typename T>
T as(const Json &value, std::string_view what);
template<> QString as<QString>(const Json &value, std::string_view what);
template<> qint64 as<qint64>(const Json &value, std::string_view what);
template<> int as<int>(const Json &value, std::string_view what);
template<> double as<double>(const Json &value, std::string_view what);
template<> bool as<bool>(const Json &value, std::string_view what);
template<> Json as<Json>(const Json &value, std::string_view what);

// The value under a key, or nullptr when the key is missing or null.
const Json *find(const Json &object, std::string_view key);
[[noreturn]] void failMissing(std::string_view key);

// Required: the key must hold a value of the type; missing, null or another
// type fails.
template<typename T>
T required(const Json &object, std::string_view key)
{
    const Json *value = find(object, key);
    if (!value)
        failMissing(key);
    return as<T>(*value, key);
}

// Optional: missing or null gives absent; another type fails.
template<typename T>
std::optional<T> optional(const Json &object, std::string_view key)
{
    const Json *value = find(object, key);
    if (!value)
        return std::nullopt;
    return as<T>(*value, key);
}

// Nested objects, required or optional.
const Json &requiredObject(const Json &object, std::string_view key);
std::optional<Json> optionalObject(const Json &object, std::string_view key);

// Lenient flag: true only for the JSON literal true.
bool flag(const Json &object, std::string_view key);

// Strict date-time: an ISO-8601 text; anything else fails.
QDateTime requiredDateTime(const Json &object, std::string_view key);
// Missing or null gives absent; a text that does not parse fails.
std::optional<QDateTime> optionalDateTime(const Json &object, std::string_view key);
// Lenient date-time: never fails.
std::optional<QDateTime> lenientDateTime(const Json &object, std::string_view key);

// What a list does with an element of the wrong shape.
enum class BadElement { Skip, Fail };

// The list under a key: missing or null gives none; another type fails.
const Json *findList(const Json &object, std::string_view key);

// List: missing or null gives an empty list. Each element goes through
// `read`; an element whose reading throws a format or type error is skipped
// or fails the call as `onBad` says.
template<typename T, typename Read>
QList<T> list(const Json &object, std::string_view key, BadElement onBad, Read read)
{
    QList<T> items;
    const Json *values = findList(object, key);
    if (!values)
        return items;
    items.reserve(qsizetype(values->size()));
    for (const Json &element : *values) {
        if (onBad == BadElement::Fail) {
            items.append(read(element));
            continue;
        }
        try {
            items.append(read(element));
        } catch (const TypeException &) {
        } catch (const FormatException &) {
        }
    }
    return items;
}

// List of plain values of a type that `as` reads.
template<typename T>
QList<T> list(const Json &object, std::string_view key, BadElement onBad)
{
    return list<T>(object, key, onBad, [key](const Json &element) { return as<T>(element, key); });
}

} // namespace wire
} // namespace norvash
