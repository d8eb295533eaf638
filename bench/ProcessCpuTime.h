#pragma once
// CPU time of the whole process (every thread), for benchmarks that compare
// two sizes of one piece of work: on a shared machine the wall time also
// counts the time spent waiting for a core, which other programs decide.
#include <ctime>

namespace norvash {

inline double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace norvash
