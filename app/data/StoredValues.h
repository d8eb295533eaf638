#pragma once

#include "core/Json.h"

#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QVariant>

#include <optional>

// JSON values travel through QVariant as bound values and row values.
Q_DECLARE_METATYPE(norvash::Json)

namespace norvash::stored {

// Stored value forms of the account database, shared by every table, every
// raw statement and every row read back:
// - a date-time is INTEGER whole seconds since the Unix epoch (milliseconds
//   / 1000, truncated toward zero) and reads back as local time;
// - a boolean is INTEGER 0 or 1 and reads back as true when not 0;
// - lists and maps are compact JSON text;
// - a calendar day (four columns only) is the local date as "yyyy-MM-dd".

qint64 secondsFromDateTime(const QDateTime &value);
QDateTime dateTimeFromSeconds(qint64 seconds);
// Whether a value read from SQLite holds an integer of any width.
bool isIntegerValue(const QVariant &value);

// A stored date-time column value: integer seconds, or ISO 8601 text (the
// calendar-day columns and older rows). SQL NULL gives none; anything else
// throws FormatException.
std::optional<QDateTime> readDateTime(const QVariant &stored);

// A stored boolean: true unless the integer is 0. SQL NULL gives none.
std::optional<bool> readBoolean(const QVariant &stored);

// The local calendar day of a date-time (a UTC value is first taken to local
// time) as its stored text.
QString calendarDayText(const QDateTime &value);
QString calendarDayText(const QDate &day);
// A stored calendar-day column: "yyyy-MM-dd" text, ISO date-time text or
// integer seconds. SQL NULL gives none; anything else throws FormatException.
std::optional<QDate> readCalendarDay(const QVariant &stored);

// The value a program value binds as: QDateTime -> seconds, bool -> 0/1,
// QDate -> calendar-day text, QStringList -> JSON array text, a list of
// integers -> JSON array text, Json -> compact JSON text; an invalid QVariant
// or an invalid date-time -> SQL NULL; everything else as is.
QVariant toSqlValue(const QVariant &value);
QVariantList toSqlValues(const QVariantList &values);

// Json wrapped for binding or for a row value.
inline QVariant jsonVariant(const Json &value) { return QVariant::fromValue(value); }

} // namespace norvash::stored
