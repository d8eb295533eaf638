#include "platform/ThreadPriority.h"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <thread>

namespace norvash {
namespace {

constexpr const char *kVariable = "NORVASH_BACKGROUND_PRIORITY";

struct Priority {
    int policy;
    int nice;
};

Priority threadPriority()
{
    return {sched_getscheduler(0), getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)))};
}

// Sets the variable for one case and puts back what the suite had.
class ScopedVariable {
public:
    explicit ScopedVariable(std::optional<QByteArray> value)
        : m_had(qEnvironmentVariableIsSet(kVariable))
        , m_old(qgetenv(kVariable))
    {
        if (value)
            qputenv(kVariable, *value);
        else
            qunsetenv(kVariable);
    }
    ~ScopedVariable()
    {
        if (m_had)
            qputenv(kVariable, m_old);
        else
            qunsetenv(kVariable);
    }

private:
    bool m_had;
    QByteArray m_old;
};

// Only the calling thread goes down, and threads it starts follow it: to the
// idle class by default, to nice 10 in the ordinary class when asked for "low",
// nowhere when asked for "normal".
TEST(ThreadPriority, LowersTheCallingThreadAndWhatItStartsButNotTheProgram)
{
    struct Case {
        std::optional<QByteArray> variable;
        int policy;
        bool lowered;
    };
    const Case cases[] = {
        {std::nullopt, SCHED_IDLE, true},
        {QByteArray("low"), SCHED_OTHER, true},
        {QByteArray("normal"), SCHED_OTHER, false},
        {QByteArray("something else"), SCHED_IDLE, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variable ? c.variable->constData() : "(unset)");
        const ScopedVariable variable(c.variable);
        const Priority before = threadPriority();
        Priority worker{};
        Priority started{};
        std::thread([&] {
            lowerCurrentThreadPriority();
            worker = threadPriority();
            std::thread([&] { started = threadPriority(); }).join();
        }).join();
        EXPECT_EQ(worker.policy, c.policy);
        if (c.lowered)
            EXPECT_GE(worker.nice, 10);
        else
            EXPECT_EQ(worker.nice, before.nice);
        EXPECT_EQ(started.policy, worker.policy);
        EXPECT_EQ(started.nice, worker.nice);
        EXPECT_EQ(threadPriority().policy, before.policy);
        EXPECT_EQ(threadPriority().nice, before.nice);
    }
}

} // namespace
} // namespace norvash
