/*
 * Reads typed values out of JSON objects and reports a bad shape as an exception that names the
 * key. The strict readers go through find, which treats a missing key and null alike, and then
 * check the type of what it found. The lenient ones, flag and lenientDateTime, look the key up
 * themselves because find throws when its container is not an object. Strict and lenient dates
 * share one parser, which returns none instead of throwing and leaves the caller to decide whether
 * that is an error.
 */
#include "api/WireRead.h"

#include <QRegularExpression>

#include <limits>

namespace norvash {

namespace {

QString keyName(std::string_view key)
{
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

[[noreturn]] void failType(std::string_view what, const char *expected, const Json &value)
{
    throw TypeException(QStringLiteral("Expected %1 at \"%2\", got %3")
                            .arg(QString::fromLatin1(expected), keyName(what), QString::fromUtf8(value.type_name())));
}

// ISO-8601 date or date-time as the service writes it: "T" or one space
// between date and time, fractions of any length (kept to milliseconds),
// "Z" or an offset; without an offset the time is local.
std::optional<QDateTime> parseIsoDateTime(const QString &text)
{
    // Group 1 is the date, 2 the clock with optional seconds, 3 the fraction digits, 4 the zone. A
    // zone can only follow a clock, so a bare date ends up as local midnight.
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2})(?:[T ](\\d{2}:\\d{2}(?::\\d{2})?)(?:[.,](\\d+))?(Z|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(match.captured(1), Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    QTime time(0, 0);
    if (match.hasCaptured(2)) {
        QString clock = match.captured(2);
        if (clock.size() == 5)
            clock += QStringLiteral(":00");
        time = QTime::fromString(clock, Qt::ISODate);
        if (!time.isValid())
            return std::nullopt;
        if (match.hasCaptured(3)) {
            // Padding before the cut gives the right scale: "5" becomes "500", and "123456"
            // becomes "123", cut and not rounded.
            const QString fraction = QString(match.captured(3) + QStringLiteral("00")).left(3);
            time = time.addMSecs(fraction.toInt());
        }
    }
    if (!match.hasCaptured(4))
        return QDateTime(date, time, Qt::LocalTime);
    const QString zone = match.captured(4);
    if (zone == QStringLiteral("Z"))
        return QDateTime(date, time, Qt::UTC);
    const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
    // Dropping the colon brings "+05:30" and "+0530" to the same digits. "-05:30" gives -(5 * 3600
    // + 30 * 60) = -19800 seconds; "+02" has no minute digits and counts them as 0.
    const QString digits = zone.mid(1).remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    return QDateTime(date, time, Qt::OffsetFromUTC, sign * (hours * 3600 + minutes * 60));
}

} // namespace

std::optional<QDateTime> _tryDate(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    const QString text = json::string(value);
    if (text.isEmpty())
        return std::nullopt;
    return parseIsoDateTime(text);
}

namespace wire {

const Json &object(const Json &value, std::string_view what)
{
    if (!value.is_object())
        failType(what, "an object", value);
    return value;
}

// The pointer leads into `object`, so it is valid only while that object lives and is not changed.
const Json *find(const Json &object, std::string_view key)
{
    if (!object.is_object())
        failType(key, "an object around the key", object);
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

void failMissing(std::string_view key)
{
    throw TypeException(QStringLiteral("Missing required value \"%1\"").arg(keyName(key)));
}

template<>
QString as<QString>(const Json &value, std::string_view what)
{
    if (!value.is_string())
        failType(what, "text", value);
    return json::string(value);
}

template<>
qint64 as<qint64>(const Json &value, std::string_view what)
{
    // The JSON parser stores non-negative integers as unsigned, so ordinary positive values take
    // this branch. It must precede the signed test, which also accepts unsigned values.
    if (value.is_number_unsigned()) {
        // An unsigned value that does not fit is a wrong value, not a wrap-around.
        if (value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            failType(what, "an integer within 64 bits", value);
        return qint64(value.get<quint64>());
    }
    // 2.0 is stored as a floating-point number and fails here.
    if (!value.is_number_integer())
        failType(what, "an integer", value);
    return value.get<qint64>();
}

template<>
int as<int>(const Json &value, std::string_view what)
{
    // 3000000000 passes the 64-bit read and fails the range check below, so the cast never cuts a
    // value off.
    const qint64 number = as<qint64>(value, what);
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        failType(what, "an integer within 32 bits", value);
    return int(number);
}

template<>
double as<double>(const Json &value, std::string_view what)
{
    if (!value.is_number())
        failType(what, "a number", value);
    return value.get<double>();
}

template<>
bool as<bool>(const Json &value, std::string_view what)
{
    if (!value.is_boolean())
        failType(what, "true or false", value);
    return value.get<bool>();
}

template<>
Json as<Json>(const Json &value, std::string_view)
{
    return value;
}

const Json &requiredObject(const Json &object, std::string_view key)
{
    const Json *value = find(object, key);
    if (!value)
        failMissing(key);
    if (!value->is_object())
        failType(key, "an object", *value);
    return *value;
}

// Returns a copy, so the result can outlive the source, unlike the reference that requiredObject
// gives.
std::optional<Json> optionalObject(const Json &object, std::string_view key)
{
    const Json *value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_object())
        failType(key, "an object", *value);
    return *value;
}

// The text "true" and the number 1 both give false.
bool flag(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

QDateTime requiredDateTime(const Json &object, std::string_view key)
{
    // A value that is not text fails here as TypeException; text that does not parse, the empty
    // one included, fails below as FormatException.
    const QString text = required<QString>(object, key);
    const auto parsed = parseIsoDateTime(text);
    if (!parsed)
        throw FormatException(QStringLiteral("Invalid date-time at \"%1\": %2").arg(keyName(key), text));
    return *parsed;
}

std::optional<QDateTime> optionalDateTime(const Json &object, std::string_view key)
{
    // find only tells absent from present here; the strict reader looks the value up again.
    if (!find(object, key))
        return std::nullopt;
    return requiredDateTime(object, key);
}

std::optional<QDateTime> lenientDateTime(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    // A null value needs no test of its own, since _tryDate gives none for anything but text.
    return _tryDate(*it);
}

const Json *findList(const Json &object, std::string_view key)
{
    const Json *value = find(object, key);
    if (value && !value->is_array())
        failType(key, "a list", *value);
    return value;
}

} // namespace wire
} // namespace norvash
