#include "AppLibrary.h"

#include <cstdio>
#include <string>

// The phone edition on a computer: the same program library, started at its
// phone entry, in a phone-sized window.
int main(int argc, char **argv)
{
    std::string error;
    const int code = norvash::host::runAppLibrary(argc, argv, error, "norvash_phone_main");
    if (!error.empty())
        std::fprintf(stderr, "norvash-phone: %s\n", error.c_str());
    return code;
}
