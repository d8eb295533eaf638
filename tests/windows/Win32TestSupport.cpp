/*
 * Helpers for the Win32 tests: they locate the test program, run a child process to its end, and
 * create and pump real windows. Tests usually combine selfPath or selfFolder with runProcess to
 * start a second process and read its exit code. A TestWindow belongs to the thread that made it,
 * and pumpMessages must run on that same thread.
 */
#include "Win32TestSupport.h"

#include "win32/RegistryRunEntryStore.h"

namespace norvash::win32::test {

std::wstring selfPath()
{
    return currentExecutablePath();
}

std::wstring selfFolder()
{
    const std::wstring path = selfPath();
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

int runProcess(const std::wstring &executable, const std::wstring &arguments, DWORD waitMs)
{
    // The quoted path becomes the child's program name. The string is a local, writable copy
    // because CreateProcessW may modify the buffer it is given.
    std::wstring commandLine = L"\"" + executable + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    int code = -1;
    if (WaitForSingleObject(process.hProcess, waitMs) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        if (GetExitCodeProcess(process.hProcess, &exitCode))
            code = static_cast<int>(exitCode);
    } else {
        // A child that runs too long is ended, but the caller still gets -1, not 99.
        TerminateProcess(process.hProcess, 99);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

namespace {

const wchar_t *windowClass()
{
    // The static initialiser registers the class once per process, however many windows are
    // created.
    static const wchar_t *name = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"NorvashWin32TestWindow";
        RegisterClassW(&windowClass);
        return L"NorvashWin32TestWindow";
    }();
    return name;
}

} // namespace

TestWindow::TestWindow(const std::wstring &title)
{
    // WS_VISIBLE is left out, so the window starts hidden and tests can detect when something
    // shows it.
    m_window = CreateWindowExW(0, windowClass(), title.c_str(), WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
}

TestWindow::~TestWindow()
{
    if (m_window)
        DestroyWindow(m_window);
}

void pumpMessages()
{
    MSG message;
    // PeekMessageW does not wait, so the loop ends as soon as the queue is empty.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

} // namespace norvash::win32::test
