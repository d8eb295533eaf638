#pragma once

#include "core/Json.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

namespace norvash::wire {

// A JSON number stored as a whole number, truncated toward zero (3.7 gives 3).
// Another type, or a number beyond 64 bits, fails with a type error.
qint64 truncatedInteger(const Json &value, std::string_view what);
qint64 requiredTruncated(const Json &object, std::string_view key);
// Missing or null gives absent.
std::optional<qint64> optionalTruncated(const Json &object, std::string_view key);

// The text form of any JSON value: a text as it is, anything else as its
// compact JSON (a number as its decimal text).
QString textForm(const Json &value);

// A JSON array of texts for a request body.
Json textArray(const QStringList &values);

// A header map of an upload slot: an object or null (missing or null gives an
// empty map; another type fails); keys and values become their text forms.
QMap<QString, QString> headerMap(const Json &object, std::string_view key);

} // namespace norvash::wire
