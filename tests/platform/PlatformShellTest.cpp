/*
 * Checks how a file is revealed in the file manager and how the current shell is swapped. The
 * platform shells write to a recording launcher, so no file manager opens. The swap goes through a
 * global pointer that the test must set back.
 */
#include "platform/PlatformShell.h"
#include "platform/linux/LinuxPlatformShell.h"
#include "platform/windows/WindowsPlatformShell.h"

#include <QDir>

#include <gtest/gtest.h>

namespace norvash {
namespace {

TEST(PlatformShellTest, EachPlatformStartsItsFileManagerWithAnArgumentList)
{
    RecordingProcessLauncher launcher;
    WindowsPlatformShell windows(launcher);
    LinuxPlatformShell xdg(launcher);
    // A name that a command shell would split or interpret stays one argument.
    windows.revealFile(QStringLiteral("C:/Users/교사/a b & c.zip"));
    xdg.revealFile(QStringLiteral("/home/교사/내보내기/a b; c.zip"));
    ASSERT_EQ(launcher.starts().size(), 2);
    EXPECT_EQ(launcher.starts().at(0).program, QStringLiteral("explorer.exe"));
    // Explorer receives the switch and the path as two list elements, the path with native
    // separators.
    EXPECT_EQ(launcher.starts().at(0).arguments,
              QStringList({QStringLiteral("/select,"), QDir::toNativeSeparators(QStringLiteral("C:/Users/교사/a b & c.zip"))}));
    EXPECT_EQ(launcher.starts().at(1).program, QStringLiteral("xdg-open"));
    // The expected argument is the parent folder alone: xdg-open gets no file to select.
    EXPECT_EQ(launcher.starts().at(1).arguments, QStringList({QStringLiteral("/home/교사/내보내기")}));
}

TEST(PlatformShellTest, AnInstalledShellReplacesTheSystemOne)
{
    RecordingPlatformShell recording;
    PlatformShell::setCurrent(&recording);
    PlatformShell::current().revealFile(QStringLiteral("/tmp/a.zip"));
    // The pointer has to be reset before recording goes out of scope, or later callers of
    // current() would reach a destroyed object.
    PlatformShell::setCurrent(nullptr);
    EXPECT_EQ(recording.revealed(), QStringList({QStringLiteral("/tmp/a.zip")}));
    EXPECT_NE(&PlatformShell::current(), &recording);
}

} // namespace
} // namespace norvash
