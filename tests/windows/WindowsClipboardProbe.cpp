// Built with the Windows cross compiler to prove that the Win32 clipboard
// reader compiles and links against user32 and shell32.
#include "platform/windows/WindowsClipboard.h"

#include <cstdio>

int main()
{
    const std::vector<std::wstring> names = norvash::win32::readClipboardFileNames();
    for (const std::wstring &name : names)
        std::printf("%ls\n", name.c_str());
    const auto picture = norvash::win32::readClipboardImageBytes();
    std::printf("files %zu, picture %zu bytes\n", names.size(), picture ? picture->size() : std::size_t(0));
    return 0;
}
