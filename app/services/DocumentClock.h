#pragma once

namespace norvash {

class Clock;

// The clock that says what "today" and "now" are for the documents: the date
// in batch file names and the date of a hand-off summary without approval
// time. The system clock unless one is installed.
Clock &documentClock();
// Installs a clock that outlives its use; null restores the system clock.
void setDocumentClock(Clock *clock);

} // namespace norvash
