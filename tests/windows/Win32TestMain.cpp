// The Win32 layer's tests. The same program also stands in for a second
// process: started with "--probe-mutex" it reports through its exit code
// whether the session's mutex already existed, and with "--probe-arguments"
// whether its own command line reached it as the expected UTF-8 arguments.
#include "win32/CommandLine.h"
#include "win32/PrimaryInstance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kMutexExisted = 10;
constexpr int kMutexNew = 11;

int probeMutex()
{
    const norvash::win32::PrimaryMutex mutex = norvash::win32::acquirePrimaryMutex();
    if (!mutex.handle)
        return 1;
    const int code = mutex.alreadyExisted ? kMutexExisted : kMutexNew;
    norvash::win32::releasePrimaryMutex(mutex);
    return code;
}

int probeArguments()
{
    // "김철수" and the rest, as the parent passed them.
    const std::vector<std::string> expected{"--probe-arguments", "\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98", "a b", "--autostart"};
    const std::vector<std::string> arguments = norvash::win32::commandLineArgumentsUtf8();
    if (arguments != expected)
        return 2;
    return norvash::win32::startsVisible(arguments) ? 3 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments = norvash::win32::commandLineArgumentsUtf8();
    if (!arguments.empty() && arguments.front() == "--probe-mutex")
        return probeMutex();
    if (!arguments.empty() && arguments.front() == "--probe-arguments")
        return probeArguments();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
