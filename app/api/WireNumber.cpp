/*
 * Converts JSON numbers and number literals to signed 64-bit integers. The keyed readers end in
 * truncate, which clamps instead of failing on size, and differ in what they do before it:
 * required and optional let a wrong type throw, while positive filters such values out first. The
 * literal parser stands apart and rejects what does not fit instead of clamping.
 */
#include "api/WireNumber.h"

#include "api/WireRead.h"
#include "core/Errors.h"
#include "core/Text.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace norvash::wirenumber {

qint64 truncate(const Json &number)
{
    constexpr qint64 maxValue = std::numeric_limits<qint64>::max();
    constexpr qint64 minValue = std::numeric_limits<qint64>::min();
    if (number.is_number_unsigned()) {
        // Handled before the signed branch because is_number_integer is also true for unsigned
        // values, where a plain conversion would wrap.
        const auto value = number.get<quint64>();
        return value > quint64(maxValue) ? maxValue : qint64(value);
    }
    if (number.is_number_integer())
        return number.get<qint64>();
    if (!number.is_number_float())
        throw TypeException(QStringLiteral("Expected a number, got %1").arg(QString::fromUtf8(number.type_name())));
    const double value = std::trunc(number.get<double>());
    // 2^63 is exactly representable; anything at or beyond it saturates.
    if (!(value < 9223372036854775808.0))
        return maxValue;
    if (!(value >= -9223372036854775808.0))
        return minValue;
    return qint64(value);
}

qint64 required(const Json &object, std::string_view key)
{
    const Json value = wire::required<Json>(object, key);
    wire::as<double>(value, key); // a number of any kind, or a type error naming the key
    return truncate(value);
}

std::optional<qint64> optional(const Json &object, std::string_view key)
{
    if (!wire::find(object, key))
        return std::nullopt;
    return required(object, key);
}

std::optional<qint64> positive(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    // The type is already checked, so truncate cannot throw here; 0.9 becomes 0 and gives none.
    const qint64 number = truncate(*it);
    return number > 0 ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<qint64> parseIntegerLiteral(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^([+-]?)(?:([0-9]+)|0[xX]([0-9a-fA-F]+))$"));
    const auto match = shape.match(text::trim(text));
    if (!match.hasMatch())
        return std::nullopt;
    const bool negative = match.captured(1) == QLatin1String("-");
    const bool decimal = match.hasCaptured(2) && !match.captured(2).isEmpty();
    bool ok = false;
    // Exactly one of the two digit groups matched; ok turns false when the digits exceed 64
    // unsigned bits.
    const quint64 magnitude = decimal ? match.captured(2).toULongLong(&ok, 10) : match.captured(3).toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    if (negative) {
        // The negative side reaches one further, to 2^63. The unsigned subtraction below wraps, so
        // 5 becomes 2^64 - 5, which converts to -5.
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return std::nullopt;
        return qint64(0 - magnitude);
    }
    if (magnitude > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(magnitude);
}

} // namespace norvash::wirenumber
