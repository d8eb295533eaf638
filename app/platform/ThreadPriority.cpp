#include "platform/ThreadPriority.h"

#include <QString>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace norvash {

void lowerCurrentThreadPriority()
{
    if (qEnvironmentVariable("NORVASH_BACKGROUND_PRIORITY") == QLatin1String("normal"))
        return;
#ifdef Q_OS_WIN
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    // Linux keeps a nice value and a policy per thread; lowering either needs
    // no rights (and an idle-class thread cannot come back without them).
    constexpr int kBackgroundNice = 10;
    const auto thread = id_t(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && current < kBackgroundNice)
        setpriority(PRIO_PROCESS, thread, kBackgroundNice);
    if (qEnvironmentVariable("NORVASH_BACKGROUND_PRIORITY") != QLatin1String("low")) {
        const sched_param parameters{};
        sched_setscheduler(0, SCHED_IDLE, &parameters);
    }
#endif
}

} // namespace norvash
