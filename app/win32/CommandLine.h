#pragma once

#include <string>
#include <vector>

namespace norvash::win32 {

// The arguments of this process's command line after the program's own name,
// split as CommandLineToArgvW splits them and each turned into UTF-8; an
// argument that is not valid UTF-16 (an unpaired surrogate) becomes "". A
// command line that cannot be split gives no arguments.
std::vector<std::string> commandLineArgumentsUtf8();
// The same for a given command line (its first word is the program).
std::vector<std::string> commandLineArgumentsUtf8(const std::wstring &commandLine);

// True unless one argument is exactly "--autostart" (case and all): a start at
// log-in keeps the main window hidden.
bool startsVisible(const std::vector<std::string> &arguments);

} // namespace norvash::win32
