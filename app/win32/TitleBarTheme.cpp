/*
 * Reads the user's light or dark app preference from the registry and passes it to the desktop
 * window manager for one window's title bar.
 */
#include "win32/TitleBarTheme.h"

#include <windows.h>

#include <dwmapi.h>

namespace norvash::win32 {

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE, named by newer SDKs only.
constexpr DWORD kImmersiveDarkModeAttribute = 20;

} // namespace

std::optional<bool> appsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    // The type filter in the call makes a value of another type fail here too, just like a missing
    // one.
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value != 0;
}

std::optional<bool> applyTitleBarTheme(std::uintptr_t window)
{
    const std::optional<bool> light = appsUseLightTheme();
    if (!light)
        return std::nullopt;
    // The attribute is read as a four-byte BOOL, so a C++ bool with its own size would not do
    // here.
    const BOOL dark = *light ? FALSE : TRUE;
    DwmSetWindowAttribute(reinterpret_cast<HWND>(window), kImmersiveDarkModeAttribute, &dark, sizeof(dark));
    return dark == TRUE;
}

} // namespace norvash::win32
