/*
 * Reads the product version text out of an executable's version resource, either for a given file
 * or for the running program. Each step that fails ends in an empty string, so callers need no
 * error handling.
 */
#include "win32/VersionResource.h"

#include "win32/RegistryRunEntryStore.h"
#include "win32/Win32Text.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace norvash::win32 {

std::string productVersionOf(const std::wstring &path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return {};
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation *translations = nullptr;
    UINT length = 0;
    // The length is in bytes; the check ensures that at least one whole language and code page
    // pair exists before the first is used.
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations), &length)
        || length < sizeof(Translation))
        return {};
    wchar_t query[64];
    // Each number is padded to four hex digits, so language 0x0409 with code page 0x04b0 looks up
    // 040904b0.
    std::swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", translations[0].language,
                  translations[0].codePage);
    wchar_t *text = nullptr;
    if (!VerQueryValueW(block.data(), query, reinterpret_cast<void **>(&text), &length) || !text || length == 0)
        return {};
    // The text pointer leads into block, so it is copied while block is alive; the reported length
    // can include the terminator, which is stripped next.
    std::wstring value(text, length);
    while (!value.empty() && value.back() == L'\0')
        value.pop_back();
    return toUtf8(value).value_or(std::string());
}

std::string productVersion()
{
    try {
        return productVersionOf(currentExecutablePath());
    } catch (const RegistryError &) {
        return {};
    }
}

} // namespace norvash::win32
