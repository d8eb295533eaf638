#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace norvash {
namespace {

int threadNice()
{
    return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
}

// Only the calling thread goes down, and threads it starts follow it.
TEST(ThreadPriority, LowersTheCallingThreadAndWhatItStartsButNotTheProgram)
{
    const int before = threadNice();
    int worker = 0;
    int started = 0;
    std::thread([&] {
        lowerCurrentThreadPriority();
        worker = threadNice();
        std::thread([&] { started = threadNice(); }).join();
    }).join();
    EXPECT_GE(worker, 10);
    EXPECT_EQ(started, worker);
    EXPECT_EQ(threadNice(), before);
}

} // namespace
} // namespace norvash
