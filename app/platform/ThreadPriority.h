#pragma once

namespace norvash {

// Lets the calling thread yield to the rest of the program when cores are
// short: long background work (transcription) runs below the UI thread, so a
// busy computer delays the work rather than the window.
//
// Windows serves below-normal threads strictly after normal ones, and that is
// where the thread goes there. On Linux the nearest match is the idle
// scheduling class: with a nice value alone, a UI thread woken on a core that
// a background thread holds still waits out that thread's time slice (up to
// a scheduler tick). With NORVASH_BACKGROUND_PRIORITY=low in the environment,
// as the test suite sets it because its programs keep every core busy at
// once, Linux uses nice 10 instead, which still gives background work a share.
// With NORVASH_BACKGROUND_PRIORITY=normal the thread keeps its priority, as the
// test suite sets it: on a machine loaded beyond its cores even nice 10 leaves
// a test's transcription waiting for minutes.
//
// Threads the calling thread starts afterwards inherit the priority on Linux.
// Best effort: a refusal leaves the priority as it was.
void lowerCurrentThreadPriority();

} // namespace norvash
