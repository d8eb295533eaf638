/*
 * Splits a command line with the shell's own parser, converts the words after the program name to
 * UTF-8, and looks for the autostart flag among such arguments.
 */
#include "win32/CommandLine.h"

#include "win32/Win32Text.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>

namespace norvash::win32 {

std::vector<std::string> commandLineArgumentsUtf8(const std::wstring &commandLine)
{
    int count = 0;
    LPWSTR *words = CommandLineToArgvW(commandLine.c_str(), &count);
    if (!words)
        return {};
    std::vector<std::string> arguments;
    // A failed conversion still adds an entry, so later arguments keep their positions.
    for (int i = 1; i < count; ++i)
        arguments.push_back(toUtf8(words[i]).value_or(std::string()));
    LocalFree(words);
    return arguments;
}

std::vector<std::string> commandLineArgumentsUtf8()
{
    return commandLineArgumentsUtf8(GetCommandLineW());
}

bool startsVisible(const std::vector<std::string> &arguments)
{
    return std::find(arguments.begin(), arguments.end(), "--autostart") == arguments.end();
}

} // namespace norvash::win32
