#pragma once

#include <string>

namespace norvash::host {

// Loads the program's shared library from the executable's folder and calls
// its entry (the desktop's unless another is named). Returns the entry's exit
// code, or 1 (with a message in `error`) when the library or its entry cannot
// be found.
int runAppLibrary(int argc, char **argv, std::string &error, const char *entryName = "norvash_app_main");

} // namespace norvash::host
