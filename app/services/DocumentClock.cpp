/*
 * Holds one process-wide clock pointer, not owned here, and falls back to the system clock while
 * it is null.
 */
#include "services/DocumentClock.h"

#include "core/Clock.h"

namespace norvash {

namespace {
Clock *installedClock = nullptr;
} // namespace

Clock &documentClock()
{
    return installedClock ? *installedClock : Clock::system();
}

void setDocumentClock(Clock *clock)
{
    installedClock = clock;
}

} // namespace norvash
