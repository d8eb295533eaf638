/*
 * Lets the first process claim a named mutex and gives later ones a way to bring it forward.
 * raiseRunningInstance first writes a line to the activation pipe; if that fails, it searches for
 * a top-level window with the expected title and the same executable, and raises that. A
 * PrimaryMutex carries its handle as an integer and goes back to releasePrimaryMutex once, on the
 * thread that acquired it.
 */
#include "win32/PrimaryInstance.h"

#include "win32/RegistryRunEntryStore.h"

#include <windows.h>

#include <string>

namespace norvash::win32 {

namespace {

std::wstring processImagePath(DWORD processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return {};
    // On success the call sets size to the length without the terminator, and the resize below
    // cuts the unused tail.
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    const BOOL read = QueryFullProcessImageNameW(process, 0, path.data(), &size);
    CloseHandle(process);
    if (!read)
        return {};
    path.resize(size);
    return path;
}

bool samePath(const std::wstring &a, const std::wstring &b)
{
    // An empty path means the lookup failed, so two empty paths must not count as equal. The
    // comparison ignores case.
    return !a.empty() && !b.empty()
        && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE)
        == CSTR_EQUAL;
}

struct WindowSearch {
    const std::wstring *title;
    const std::wstring *executablePath;
    HWND found = nullptr;
};

// Returning TRUE moves on to the next window; FALSE ends the enumeration with the match stored in
// the search.
BOOL CALLBACK considerWindow(HWND window, LPARAM parameter)
{
    auto *search = reinterpret_cast<WindowSearch *>(parameter);
    wchar_t title[128] = {};
    const int length = GetWindowTextW(window, title, 128);
    if (length <= 0 || std::wstring(title, static_cast<std::size_t>(length)) != *search->title)
        return TRUE;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (!samePath(processImagePath(processId), *search->executablePath))
        return TRUE;
    search->found = window;
    return FALSE;
}

} // namespace

const wchar_t *primaryMutexName()
{
    return L"Local\\NorvashDesktopPrimary";
}

const wchar_t *mainWindowTitle()
{
    return L"\uB178\uB974\uBC14\uC2DC"; // 노르바시
}

PrimaryMutex acquirePrimaryMutex()
{
    PrimaryMutex mutex;
    HANDLE handle = CreateMutexW(nullptr, TRUE, primaryMutexName());
    if (!handle)
        return mutex;
    // Read at once, before another call can replace the last error. If the mutex existed, the
    // request for initial ownership was ignored.
    mutex.alreadyExisted = GetLastError() == ERROR_ALREADY_EXISTS;
    mutex.handle = reinterpret_cast<std::uintptr_t>(handle);
    return mutex;
}

void releasePrimaryMutex(const PrimaryMutex &mutex)
{
    if (!mutex.handle)
        return;
    HANDLE handle = reinterpret_cast<HANDLE>(mutex.handle);
    // Only the creator was given ownership; a later process just closes its handle.
    if (!mutex.alreadyExisted)
        ReleaseMutex(handle);
    CloseHandle(handle);
}

std::wstring activationPipeName()
{
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    wchar_t user[257] = {};
    DWORD userLength = 257;
    if (!GetUserNameW(user, &userLength))
        user[0] = L'\0';
    // Session 2 and user "desk" give "NorvashDesktopActivate-2-desk".
    return L"NorvashDesktopActivate-" + std::to_wstring(session) + L"-" + user;
}

const char *activationLine()
{
    return "activate\n";
}

bool sendActivation(unsigned waitMs)
{
    const std::wstring path = L"\\\\.\\pipe\\" + activationPipeName();
    HANDLE pipe = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Busy means the pipe exists but has no free instance. After the wait it is tried once more,
    // and another client may still take it first.
    if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) {
        if (WaitNamedPipeW(path.c_str(), waitMs))
            pipe = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    if (pipe == INVALID_HANDLE_VALUE)
        return false;
    const std::string line = activationLine();
    DWORD written = 0;
    const BOOL wrote = WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    // Waits until the other end has read the line before the handle is closed.
    if (wrote)
        FlushFileBuffers(pipe);
    CloseHandle(pipe);
    return wrote && written == line.size();
}

std::uintptr_t findMainWindow(const std::wstring &title, const std::wstring &executablePath)
{
    WindowSearch search{&title, &executablePath};
    EnumWindows(considerWindow, reinterpret_cast<LPARAM>(&search));
    return reinterpret_cast<std::uintptr_t>(search.found);
}

void raiseWindow(std::uintptr_t window)
{
    HWND handle = reinterpret_cast<HWND>(window);
    // A minimised window needs SW_RESTORE; SW_SHOW brings back a hidden one.
    if (IsIconic(handle))
        ShowWindow(handle, SW_RESTORE);
    else
        ShowWindow(handle, SW_SHOW);
    SetForegroundWindow(handle);
}

RaiseResult raiseRunningInstance()
{
    if (sendActivation())
        return RaiseResult::activated;
    std::wstring executable;
    try {
        // Without this path there is nothing to match windows against.
        executable = currentExecutablePath();
    } catch (const RegistryError &) {
        return RaiseResult::notFound;
    }
    const std::uintptr_t window = findMainWindow(mainWindowTitle(), executable);
    if (!window)
        return RaiseResult::notFound;
    raiseWindow(window);
    return RaiseResult::raisedWindow;
}

} // namespace norvash::win32
