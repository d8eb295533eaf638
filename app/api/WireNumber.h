#pragma once

#include "core/Json.h"

#include <QString>

#include <optional>
#include <string_view>

// Numbers of the configuration answers, which count by their integer part:
// 2.0 is 2 and 12.7 is 12. The other reading rules are those of WireRead.h.
namespace norvash::wirenumber {

// A JSON number truncated toward zero; values beyond the 64-bit range
// saturate. Throws TypeException for anything but a number.
qint64 truncate(const Json &number);

// A required number as its integer part: missing, null or another type
// throws TypeException.
qint64 required(const Json &object, std::string_view key);
// An optional number as its integer part: missing or null gives none, another
// type throws TypeException.
std::optional<qint64> optional(const Json &object, std::string_view key);
// A number whose integer part is above 0; any other value (or none) gives none.
std::optional<qint64> positive(const Json &object, std::string_view key);

// A whole-number literal with optional surrounding white space and sign:
// decimal digits, or "0x" followed by hexadecimal digits. None for any other
// text or when the value does not fit in 64 bits.
std::optional<qint64> parseIntegerLiteral(const QString &text);

} // namespace norvash::wirenumber
