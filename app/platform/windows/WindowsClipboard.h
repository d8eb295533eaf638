#pragma once

// The Windows clipboard read without any toolkit, so that the same code
// builds with the cross compiler where no Qt for Windows is at hand.

#ifdef _WIN32

#include <optional>
#include <string>
#include <vector>

namespace norvash::win32 {

// The file names of the clipboard's file list (CF_HDROP) in the clipboard's
// order. A clipboard that cannot be opened, or holds no file list, gives an
// empty list; the clipboard is closed again on every path.
std::vector<std::wstring> readClipboardFileNames();

// The clipboard picture as encoded image bytes: the registered "PNG" format
// when an application put one there, else the device-independent bitmap
// (CF_DIB) with a bitmap file header in front, so that it reads as a BMP
// file. None when the clipboard cannot be opened or holds no picture.
std::optional<std::vector<unsigned char>> readClipboardImageBytes();

} // namespace norvash::win32

#endif
