#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Reading rules of the configuration transfer objects: required, optional and
// lenient values, string lists, sections and integer conversions. Kept apart
// so that the client-wide readers can take its place.
namespace norvash::configreading {

// The member under `key`, or nullptr when the object lacks it (or is no object).
const Json *find(const Json &object, const char *key);

// Whether the member is missing or JSON null.
bool isAbsent(const Json *value);

// A number truncated toward zero; values beyond the 64-bit range saturate.
qint64 truncate(const Json &number);

// A whole-number literal with optional surrounding white space and sign:
// decimal digits, or "0x" followed by hexadecimal digits. None for any other
// text or when the value does not fit in 64 bits.
std::optional<qint64> parseIntegerLiteral(const QString &text);

// Required values: missing, null or another type throws TypeException.
QString requiredString(const Json &object, const char *key);
bool requiredBool(const Json &object, const char *key);
// A required number, as its integer part.
qint64 requiredInteger(const Json &object, const char *key);

// Optional values: missing or null gives none; another type throws TypeException.
std::optional<QString> optionalString(const Json &object, const char *key);
std::optional<bool> optionalBool(const Json &object, const char *key);
// An optional number, as its integer part.
std::optional<qint64> optionalInteger(const Json &object, const char *key);

// True only for the JSON literal true.
bool lenientFlag(const Json &object, const char *key);

// Missing or null gives an empty list; a non-array throws TypeException;
// elements that are not strings are skipped.
QStringList stringList(const Json &object, const char *key);

// A nested object: missing or null reads as an empty object; another type
// throws TypeException.
const Json &section(const Json &object, const char *key);

// A non-empty ISO-8601 text as a date-time; anything else gives none.
std::optional<QDateTime> tryDate(const Json *value);

// Throws TypeException unless the value is a JSON object.
const Json &requireObject(const Json &value, const char *what);

QString typeName(const Json *value);

} // namespace norvash::configreading
