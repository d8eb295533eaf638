#pragma once

namespace norvash {

// Lets the calling thread yield to the rest of the program when cores are
// short: long background work (transcription) runs below the UI thread, so a
// busy computer delays the work rather than the window. Threads the calling
// thread starts afterwards inherit the lower priority on Linux. Best effort:
// a refusal leaves the priority as it was.
void lowerCurrentThreadPriority();

} // namespace norvash
