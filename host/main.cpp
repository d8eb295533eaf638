#include "AppLibrary.h"

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include "win32/CommandLine.h"
#include "win32/Console.h"
#include "win32/PrimaryInstance.h"

#include <vector>
#endif

int main(int argc, char **argv)
{
#if defined(_WIN32)
    // One instance per log-on session: a later start brings the first one's
    // main window forward and ends.
    const norvash::win32::PrimaryMutex mutex = norvash::win32::acquirePrimaryMutex();
    if (!mutex.handle)
        return 1;
    if (mutex.alreadyExisted) {
        norvash::win32::raiseRunningInstance();
        norvash::win32::releasePrimaryMutex(mutex);
        return 0;
    }
    norvash::win32::attachConsoleForDebugger();
    // The program gets the command line in UTF-8, whatever the code page.
    std::vector<std::string> arguments = norvash::win32::commandLineArgumentsUtf8();
    std::string program = argc > 0 && argv[0] ? argv[0] : "norvash.exe";
    std::vector<char *> utf8Argv{program.data()};
    for (std::string &argument : arguments)
        utf8Argv.push_back(argument.data());
    utf8Argv.push_back(nullptr);
    argc = static_cast<int>(utf8Argv.size() - 1);
    argv = utf8Argv.data();
#endif
    std::string error;
    const int code = norvash::host::runAppLibrary(argc, argv, error);
    if (!error.empty())
        std::fprintf(stderr, "norvash: %s\n", error.c_str());
#if defined(_WIN32)
    norvash::win32::releasePrimaryMutex(mutex);
#endif
    return code;
}
