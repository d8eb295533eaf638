/*
 * Puts defaults and nullable results on top of the strict wire and wirenumber readers. Most
 * functions leave the lookup and type check to those readers and only replace an absent value. The
 * two IfArray functions look the key up themselves, so a value of another type becomes "none"
 * there and not a failure.
 */
#include "api/DtoRead.h"

#include "api/WireNumber.h"
#include "api/WireRead.h"

namespace norvash::dtoread {

QString string(const Json &object, std::string_view key, const QString &fallback)
{
    return wire::optional<QString>(object, key).value_or(fallback);
}

std::optional<QString> nullableString(const Json &object, std::string_view key)
{
    return wire::optional<QString>(object, key);
}

// A false that was sent stays false even when the fallback is true.
bool boolean(const Json &object, std::string_view key, bool fallback)
{
    return wire::optional<bool>(object, key).value_or(fallback);
}

std::optional<bool> nullableBoolean(const Json &object, std::string_view key)
{
    return wire::optional<bool>(object, key);
}

qint64 number(const Json &object, std::string_view key, qint64 fallback)
{
    return wirenumber::optional(object, key).value_or(fallback);
}

std::optional<qint64> nullableNumber(const Json &object, std::string_view key)
{
    return wirenumber::optional(object, key);
}

QStringList strings(const Json &object, std::string_view key)
{
    QStringList items;
    if (const Json *values = wire::findList(object, key)) {
        // Order is kept: ["a", 1, null, "b"] gives "a" and "b".
        for (const Json &element : *values)
            if (element.is_string())
                items.append(json::string(element));
    }
    return items;
}

std::optional<QStringList> stringsIfArray(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return std::nullopt;
    // An empty array, or one without any texts, gives an empty list and not nullopt.
    QStringList items;
    for (const Json &element : *it)
        if (element.is_string())
            items.append(json::string(element));
    return items;
}

std::optional<QList<qint64>> integersIfArray(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return std::nullopt;
    QList<qint64> items;
    // For example [2.7, "3", true, 4] gives 2 and 4.
    for (const Json &element : *it)
        if (element.is_number())
            items.append(wirenumber::truncate(element));
    return items;
}

Json objectOrEmpty(const Json &object, std::string_view key)
{
    return wire::optionalObject(object, key).value_or(Json::object());
}

} // namespace norvash::dtoread
