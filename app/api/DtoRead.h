#pragma once

#include "api/WireRead.h"
#include "core/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

// Reading with defaults, shared by the output, record-slot, support-rating and
// guidance answers. Optional values take their default when missing or null
// and fail the call with a TypeException when present with another type;
// numbers take any JSON number and drop the fraction (2.0 is 2) while a text
// "2" fails; lists skip elements of the wrong kind; members read "only when an
// array" or "only when an object" never fail.
namespace norvash::dtoread {

QString string(const Json &object, std::string_view key, const QString &fallback = {});
std::optional<QString> nullableString(const Json &object, std::string_view key);
bool boolean(const Json &object, std::string_view key, bool fallback = false);
std::optional<bool> nullableBoolean(const Json &object, std::string_view key);
// A number truncated toward zero.
qint64 number(const Json &object, std::string_view key, qint64 fallback = 0);
std::optional<qint64> nullableNumber(const Json &object, std::string_view key);

// Missing or null gives an empty list; a present non-array fails; only the
// string elements are kept.
QStringList strings(const Json &object, std::string_view key);
// The string elements when the value is an array, else none.
std::optional<QStringList> stringsIfArray(const Json &object, std::string_view key);
// The numbers truncated to integers when the value is an array (other
// elements skipped), else none.
std::optional<QList<qint64>> integersIfArray(const Json &object, std::string_view key);
// Missing or null gives an empty object; a present non-object fails.
Json objectOrEmpty(const Json &object, std::string_view key);

// Missing or null gives an empty list; a present non-array fails. Elements
// that are not objects are skipped; an object element that reads badly fails
// the call.
template<typename T, typename Read>
QList<T> objects(const Json &object, std::string_view key, Read read)
{
    QList<T> items;
    if (const Json *values = wire::findList(object, key)) {
        for (const Json &element : *values)
            if (element.is_object())
                items.append(read(element));
    }
    return items;
}

} // namespace norvash::dtoread
