#pragma once

namespace norvash::win32 {

// Attaches to the parent process's console. When that fails and a debugger
// is present, makes a new console and reopens standard output and standard
// error on it, so that log lines reach the debugging developer. Otherwise
// nothing is done. True when a console was attached or made.
bool attachConsoleForDebugger();

} // namespace norvash::win32
