#pragma once

#include <cstdint>
#include <optional>

namespace norvash::win32 {

// The DWORD "AppsUseLightTheme" under HKEY_CURRENT_USER
// "Software\Microsoft\Windows\CurrentVersion\Themes\Personalize": true when
// it is not 0; none when it is absent or not a DWORD.
std::optional<bool> appsUseLightTheme();

// Sets the window's immersive dark mode (DWMWA_USE_IMMERSIVE_DARK_MODE, 20)
// from the app theme: dark when apps use the dark theme, light otherwise.
// When the theme cannot be read the title bar is left alone. Gives the dark
// flag it asked for, or none when it left the window alone.
std::optional<bool> applyTitleBarTheme(std::uintptr_t window);

} // namespace norvash::win32
