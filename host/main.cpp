#include "AppLibrary.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    std::string error;
    const int code = norvash::host::runAppLibrary(argc, argv, error);
    if (!error.empty())
        std::fprintf(stderr, "norvash: %s\n", error.c_str());
    return code;
}
