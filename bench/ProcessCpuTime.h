#pragma once
// CPU time of the whole process (every thread), for benchmarks that compare
// two sizes of one piece of work: on a shared machine the wall time also
// counts the time spent waiting for a core, which other programs decide.
#include <QElapsedTimer>

#include <algorithm>
#include <ctime>

namespace norvash {

inline double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A piece of work's process CPU time and wall time; as a best so far, it
// starts above any real run.
struct CpuWallMs {
    double cpuMs = 1e300;
    double wallMs = 1e300;

    void keepFastest(const CpuWallMs &run)
    {
        cpuMs = std::min(cpuMs, run.cpuMs);
        wallMs = std::min(wallMs, run.wallMs);
    }
    CpuWallMs per(int count) const { return {cpuMs / count, wallMs / count}; }
};

// One run of `work`, timed.
template<typename Work>
CpuWallMs timedRun(Work &&work)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const double cpuStart = processCpuMs();
    work();
    return {processCpuMs() - cpuStart, double(elapsed.nsecsElapsed()) / 1e6};
}

} // namespace norvash
