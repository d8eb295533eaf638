/*
 * Reads single members out of JSON objects under strict, optional or lenient rules. Nearly all
 * readers go through find, which yields a pointer into the caller's object; the strict and
 * optional ones then check the type and report a mismatch through wrongType, while the lenient
 * ones fall back to false or none. Numbers pass through truncate, which clamps to the 64-bit
 * range, whereas integer texts that do not fit are refused. Pointers and references handed out are
 * valid only while the JSON they came from lives unchanged.
 */
#include "api/ConfigReading.h"

#include "core/Errors.h"
#include "core/Text.h"

#include <cmath>
#include <limits>

namespace norvash::configreading {

namespace {

// Being noreturn matters to the callers: they dereference the pointer right after their check,
// which holds only because this call does not come back. A null pointer is accepted and reported
// as "nothing".
[[noreturn]] void wrongType(const char *key, const char *expected, const Json *value)
{
    throw TypeException(QStringLiteral("Expected \"%1\" to be %2, got %3")
                            .arg(QString::fromUtf8(key), QString::fromUtf8(expected), typeName(value)));
}

} // namespace

// A member holding JSON null yields a valid pointer, not nullptr; callers that treat both alike
// ask isAbsent.
const Json *find(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool isAbsent(const Json *value)
{
    return value == nullptr || value->is_null();
}

// Keeps the two kinds of absence apart in messages: a missing member reads "nothing", a JSON null
// reads "null".
QString typeName(const Json *value)
{
    return value == nullptr ? QStringLiteral("nothing") : QString::fromUtf8(value->type_name());
}

qint64 truncate(const Json &number)
{
    constexpr qint64 maxValue = std::numeric_limits<qint64>::max();
    constexpr qint64 minValue = std::numeric_limits<qint64>::min();
    // Unsigned values must be handled first, because is_number_integer is true for them as well
    // and reading 9223372036854775808 as qint64 would wrap to a negative number. Here it becomes
    // the maximum.
    if (number.is_number_unsigned()) {
        const auto value = number.get<quint64>();
        return value > quint64(maxValue) ? maxValue : qint64(value);
    }
    if (number.is_number_integer())
        return number.get<qint64>();
    if (!number.is_number_float())
        throw TypeException(QStringLiteral("Expected a number, got %1").arg(QString::fromUtf8(number.type_name())));
    // Cuts toward zero, so -2.7 gives -2. The range has to be settled before the cast, since
    // converting an out-of-range double to qint64 is undefined. The negated comparison also sends
    // NaN to the maximum.
    const double value = std::trunc(number.get<double>());
    // 2^63 is exactly representable; anything at or beyond it saturates.
    if (!(value < 9223372036854775808.0))
        return maxValue;
    // The lower bound is inclusive because -2^63 itself fits in qint64, unlike +2^63 above.
    if (!(value >= -9223372036854775808.0))
        return minValue;
    return qint64(value);
}

// Sign and magnitude are read apart: "-0x10" gives -16 and "+7" gives 7, while "1.5", "0x" and an
// empty text give none.
std::optional<qint64> parseIntegerLiteral(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^([+-]?)(?:([0-9]+)|0[xX]([0-9a-fA-F]+))$"));
    const auto match = shape.match(text::trim(text));
    if (!match.hasMatch())
        return std::nullopt;
    const bool negative = match.captured(1) == QLatin1String("-");
    const bool decimal = match.hasCaptured(2) && !match.captured(2).isEmpty();
    bool ok = false;
    // The explicit base 10 makes "010" ten and not octal eight. A magnitude beyond 64 bits clears
    // ok.
    const quint64 magnitude = decimal ? match.captured(2).toULongLong(&ok, 10) : match.captured(3).toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    if (negative) {
        // The negative side reaches one further than the positive. For 9223372036854775808 the
        // unsigned subtraction yields the same bit pattern, which converts to the smallest qint64;
        // negating a signed value could not get there.
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return std::nullopt;
        return qint64(0 - magnitude);
    }
    if (magnitude > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(magnitude);
}

QString requiredString(const Json &object, const char *key)
{
    const Json *value = find(object, key);
    if (value == nullptr || !value->is_string())
        wrongType(key, "a string", value);
    return json::string(*value);
}

bool requiredBool(const Json &object, const char *key)
{
    const Json *value = find(object, key);
    if (value == nullptr || !value->is_boolean())
        wrongType(key, "a boolean", value);
    return value->get<bool>();
}

// Fractions are accepted and cut, so 3.9 gives 3; a numeric text such as "3" is a wrong type here.
qint64 requiredInteger(const Json &object, const char *key)
{
    const Json *value = find(object, key);
    if (value == nullptr || !value->is_number())
        wrongType(key, "a number", value);
    return truncate(*value);
}

std::optional<QString> optionalString(const Json &object, const char *key)
{
    const Json *value = find(object, key);
    if (isAbsent(value))
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "a string or null", value);
    return json::string(*value);
}

std::optional<bool> optionalBool(const Json &object, const char *key)
{
    const Json *value = find(object, key);
    if (isAbsent(value))
        return std::nullopt;
    if (!value->is_boolean())
        wrongType(key, "a boolean or null", value);
    return value->get<bool>();
}

// A present 0 is returned as 0, so callers must test for a value and not for non-zero.
std::optional<qint64> optionalInteger(const Json &object, const char *key)
{
    const Json *value = find(object, key);
    if (isAbsent(value))
        return std::nullopt;
    if (!value->is_number())
        wrongType(key, "a number or null", value);
    return truncate(*value);
}

// Does not throw on a mismatch: 1, "true", null and a missing member all read as false.
bool lenientFlag(const Json &object, const char *key)
{
    const Json *value = find(object, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

QStringList stringList(const Json &object, const char *key)
{
    const Json *value = find(object, key);
    QStringList result;
    if (isAbsent(value))
        return result;
    if (!value->is_array())
        wrongType(key, "an array or null", value);
    // Only the container's type is enforced: ["a", 1, null, "b"] gives "a" and "b", so positions
    // may shift against the source.
    for (const Json &element : *value) {
        if (element.is_string())
            result.append(json::string(element));
    }
    return result;
}

// Returns a reference into the given object or to the shared empty one, so the argument must
// outlive the result; a temporary would leave it dangling.
const Json &section(const Json &object, const char *key)
{
    // Static because it is returned by reference and has to outlast the call.
    static const Json empty = Json::object();
    const Json *value = find(object, key);
    if (isAbsent(value))
        return empty;
    if (!value->is_object())
        wrongType(key, "an object or null", value);
    return *value;
}

// Text without a UTC offset is taken as local time, so the instant it denotes depends on the
// machine's time zone.
std::optional<QDateTime> tryDate(const Json *value)
{
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    const QString text = json::string(*value);
    if (text.isEmpty())
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

// Hands back its own argument, so the check can be used inline in an expression; nothing is
// copied.
const Json &requireObject(const Json &value, const char *what)
{
    if (!value.is_object())
        throw TypeException(QStringLiteral("Expected %1 to be an object, got %2")
                                .arg(QString::fromUtf8(what), QString::fromUtf8(value.type_name())));
    return value;
}

} // namespace norvash::configreading
