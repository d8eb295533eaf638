#pragma once

// One main-window process per Windows log-on session: the session-local
// mutex that the first instance owns, the pipe on which it takes "activate",
// and what a second start does to bring the first one forward.

#include <cstdint>
#include <string>

namespace norvash::win32 {

// "Local\NorvashDesktopPrimary"
const wchar_t *primaryMutexName();

struct PrimaryMutex {
    // 0 when the mutex could not be made (the host then exits 1).
    std::uintptr_t handle = 0;
    // Another process of this session made it first.
    bool alreadyExisted = false;
};

// Creates the mutex asking for initial ownership.
PrimaryMutex acquirePrimaryMutex();
// Releases (when owned) and closes it.
void releasePrimaryMutex(const PrimaryMutex &mutex);

// The name of the first instance's activation pipe, as a local-server name
// (without the "\\.\pipe\" prefix): one per user and log-on session.
std::wstring activationPipeName();
// The line a second start sends.
const char *activationLine();
// Writes the line to the first instance's pipe, waiting at most `waitMs`
// for the pipe to be free; false when nobody listens or the write fails.
bool sendActivation(unsigned waitMs = 2000);

// The first top-level window titled exactly `title` (at most 127 characters
// are read) whose process runs the executable `executablePath` (compared
// without regard to case); 0 when there is none.
std::uintptr_t findMainWindow(const std::wstring &title, const std::wstring &executablePath);
// Restores the window when it is minimised, otherwise shows it (a hidden
// window becomes visible), and brings it to the foreground.
void raiseWindow(std::uintptr_t window);

enum class RaiseResult {
    // The first instance took "activate" on its pipe and opens itself.
    activated,
    // No pipe answered; its window was found and raised directly.
    raisedWindow,
    // Nothing answered and no window matched (the first one is still
    // starting); nothing was done.
    notFound,
};

// What a second start does: the pipe first; only when that fails, the window
// titled "노르바시" of a process running this same executable.
RaiseResult raiseRunningInstance();

// The title of the main window.
const wchar_t *mainWindowTitle();

} // namespace norvash::win32
