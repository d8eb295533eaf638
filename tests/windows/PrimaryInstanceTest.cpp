#include "Win32TestSupport.h"

#include "win32/PrimaryInstance.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace norvash::win32;

namespace {

constexpr int kMutexExisted = 10;
constexpr int kMutexNew = 11;

// A stand-in first instance's pipe: takes one connection and keeps what it
// was sent.
class PipeListener {
public:
    PipeListener()
    {
        m_pipe = CreateNamedPipeW(m_path.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 512, 0,
                                  nullptr);
        if (m_pipe == INVALID_HANDLE_VALUE)
            return;
        m_thread = std::thread([this] {
            if (!ConnectNamedPipe(m_pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
                return;
            char buffer[256];
            DWORD read = 0;
            while (ReadFile(m_pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0)
                m_received.append(buffer, read);
        });
    }
    ~PipeListener()
    {
        if (m_thread.joinable()) {
            // Connects once, so that a listener nobody connected to ends.
            HANDLE client = CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (client != INVALID_HANDLE_VALUE)
                CloseHandle(client);
            m_thread.join();
        }
        if (m_pipe != INVALID_HANDLE_VALUE)
            CloseHandle(m_pipe);
    }
    bool listening() const { return m_pipe != INVALID_HANDLE_VALUE; }
    // Waits for the sender to hang up.
    std::string received()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }

private:
    const std::wstring m_path = L"\\\\.\\pipe\\" + activationPipeName();
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    std::thread m_thread;
    std::string m_received;
};

} // namespace

TEST(PrimaryInstance, SecondProcessSeesTheMutexAsExisting)
{
    PrimaryMutex first = acquirePrimaryMutex();
    ASSERT_NE(first.handle, 0u);
    EXPECT_FALSE(first.alreadyExisted);
    EXPECT_EQ(test::runProcess(test::selfPath(), L"--probe-mutex"), kMutexExisted);
    releasePrimaryMutex(first);
    EXPECT_EQ(test::runProcess(test::selfPath(), L"--probe-mutex"), kMutexNew);
}

// The stand-in first instance has its window and its pipe: the pipe gets the
// line and the window is left to the first instance.
TEST(PrimaryInstance, SendsActivateToTheFirstInstancesPipe)
{
    test::TestWindow window(mainWindowTitle());
    ASSERT_NE(window.handle(), nullptr);
    PipeListener pipe;
    ASSERT_TRUE(pipe.listening());
    EXPECT_EQ(raiseRunningInstance(), RaiseResult::activated);
    EXPECT_EQ(pipe.received(), "activate\n");
    EXPECT_FALSE(IsWindowVisible(window.handle()));
}

// Without a pipe the window is raised directly: restored when minimised,
// shown when hidden.
TEST(PrimaryInstance, RaisesTheWindowWhenNoPipeAnswers)
{
    test::TestWindow window(mainWindowTitle());
    ASSERT_NE(window.handle(), nullptr);

    ShowWindow(window.handle(), SW_SHOWMINIMIZED);
    test::pumpMessages();
    ASSERT_TRUE(IsIconic(window.handle()));
    EXPECT_EQ(raiseRunningInstance(), RaiseResult::raisedWindow);
    test::pumpMessages();
    EXPECT_FALSE(IsIconic(window.handle()));
    EXPECT_TRUE(IsWindowVisible(window.handle()));

    ShowWindow(window.handle(), SW_HIDE);
    test::pumpMessages();
    ASSERT_FALSE(IsWindowVisible(window.handle()));
    EXPECT_EQ(raiseRunningInstance(), RaiseResult::raisedWindow);
    test::pumpMessages();
    EXPECT_TRUE(IsWindowVisible(window.handle()));
}

// Only the exact title of a process running the same executable counts, so
// another program's window is never raised.
TEST(PrimaryInstance, LooksUpOnlyTheExactTitleOfTheSameExecutable)
{
    const std::wstring title = mainWindowTitle();
    {
        test::TestWindow padded(title + L" ");
        test::TestWindow prefix(title.substr(0, 3));
        EXPECT_EQ(findMainWindow(title, test::selfPath()), 0u);
        EXPECT_EQ(raiseRunningInstance(), RaiseResult::notFound);
        EXPECT_FALSE(IsWindowVisible(padded.handle()));
    }
    test::TestWindow window(title);
    EXPECT_EQ(findMainWindow(title, L"C:\\Other\\program.exe"), 0u);
    EXPECT_EQ(findMainWindow(title, test::selfPath()), reinterpret_cast<std::uintptr_t>(window.handle()));
}

// The host executable itself: a second start ends with 0, whether the first
// one answers on its pipe or nothing matches at all; a first start without
// the program's library beside it ends with 1.
TEST(PrimaryInstance, HostExitsZeroAsSecondInstance)
{
    const std::wstring host = test::selfFolder() + L"norvash.exe";
    PrimaryMutex first = acquirePrimaryMutex();
    ASSERT_NE(first.handle, 0u);
    ASSERT_FALSE(first.alreadyExisted);

    EXPECT_EQ(test::runProcess(host, L"--autostart"), 0);
    {
        PipeListener pipe;
        ASSERT_TRUE(pipe.listening());
        EXPECT_EQ(test::runProcess(host, L""), 0);
        EXPECT_EQ(pipe.received(), "activate\n");
    }

    releasePrimaryMutex(first);
    EXPECT_EQ(test::runProcess(host, L""), 1);
}
