#pragma once

#include <string>

namespace norvash::host {

// Loads the program's shared library from the executable's folder and calls
// its entry. Returns the entry's exit code, or 1 (with a message in `error`)
// when the library or its entry cannot be found.
int runAppLibrary(int argc, char **argv, std::string &error);

} // namespace norvash::host
