/*
 * Converts between UTF-16 and UTF-8 in two passes: the first call validates the text and measures
 * the result, the second fills a buffer of exactly that size.
 */
#include "win32/Win32Text.h"

#include <windows.h>

namespace norvash::win32 {

std::optional<std::string> toUtf8(const std::wstring &text)
{
    // The Windows call rejects a zero length, so without this an empty text would look like an
    // invalid one.
    if (text.empty())
        return std::string();
    // Passing the explicit length keeps embedded nulls and leaves the terminator out of the count:
    // "é" measures 2.
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::nullopt;
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), result.data(), length,
                        nullptr, nullptr);
    return result;
}

std::optional<std::wstring> fromUtf8(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // Zero means failure here, since empty input has already returned.
    if (length <= 0)
        return std::nullopt;
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), result.data(),
                        length);
    return result;
}

} // namespace norvash::win32
