#pragma once

namespace norvash {

// Lets the C library read the machine's time zone once. While TZ is unset,
// glibc checks /etc/localtime again on every tzset(), and Qt calls tzset() for
// each local date-time it makes: a store read of ten thousand rows paid tens
// of thousands of file checks. Naming the same file in TZ keeps the zone and
// skips the checks (a zone changed while the program runs shows after a
// restart). Does nothing where TZ is set or on other systems. Call it first
// in main, before any thread starts.
void readLocalTimeZoneOnce();

} // namespace norvash
