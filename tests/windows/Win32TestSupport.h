#pragma once

#include <windows.h>

#include <string>

namespace norvash::win32::test {

// This test program's own full path.
std::wstring selfPath();
// The folder of this test program, with a trailing backslash.
std::wstring selfFolder();

// Runs `executable` with `arguments` (a command-line tail, already quoted)
// and waits for it; its exit code, or -1 when it could not start or did not
// end within `waitMs`.
int runProcess(const std::wstring &executable, const std::wstring &arguments, DWORD waitMs = 30000);

// A top-level window of this process, destroyed with the object.
class TestWindow {
public:
    explicit TestWindow(const std::wstring &title);
    ~TestWindow();
    TestWindow(const TestWindow &) = delete;
    TestWindow &operator=(const TestWindow &) = delete;
    HWND handle() const { return m_window; }

private:
    HWND m_window = nullptr;
};

// Lets the window system deliver what is queued for this thread.
void pumpMessages();

} // namespace norvash::win32::test
