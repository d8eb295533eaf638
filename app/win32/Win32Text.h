#pragma once

// UTF-16 and UTF-8 conversions of the Win32 layer. Both are strict: text that
// is not valid in its encoding (an unpaired surrogate, a broken byte run)
// gives no result rather than a replacement character.

#include <optional>
#include <string>

namespace norvash::win32 {

std::optional<std::string> toUtf8(const std::wstring &text);
std::optional<std::wstring> fromUtf8(const std::string &text);

} // namespace norvash::win32
