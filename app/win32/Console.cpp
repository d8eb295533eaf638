#include "win32/Console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace norvash::win32 {

namespace {

void reopenOnConsole(FILE *stream)
{
    if (!std::freopen("CONOUT$", "w", stream)) {
        // The stream keeps a descriptor: make it standard output's.
        _dup2(_fileno(stdout), _fileno(stream));
    }
}

} // namespace

bool attachConsoleForDebugger()
{
    if (AttachConsole(ATTACH_PARENT_PROCESS))
        return true;
    if (!IsDebuggerPresent() || !AllocConsole())
        return false;
    reopenOnConsole(stdout);
    reopenOnConsole(stderr);
    // The C++ streams follow the reopened C streams.
    std::ios::sync_with_stdio();
    return true;
}

} // namespace norvash::win32
