/*
 * Checks how files are opened on each platform and how the real process launcher behaves. Both
 * shells get a recording launcher, so their commands are compared without starting a program. The
 * system launcher is then run for real with sh, which must be available on the machine.
 */
#include "core/Errors.h"
#include "platform/PlatformShell.h"
#include "platform/linux/LinuxPlatformShell.h"
#include "platform/windows/WindowsPlatformShell.h"
#include "support/CoroTest.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

TEST(PlatformShellOpenFileTest, EachPlatformOpensTheFileWithOneArgument)
{
    RecordingProcessLauncher launcher;
    WindowsPlatformShell windows(launcher);
    LinuxPlatformShell xdg(launcher);
    // Spaces, & and ; would split or end a command in a shell, so the path must arrive as one
    // whole list element.
    runCoro(windows.openFile(QStringLiteral("C:/Users/교사/assets/a b & c.pdf")));
    runCoro(xdg.openFile(QStringLiteral("/home/교사/assets/a b; c.pdf")));
    ASSERT_EQ(launcher.starts().size(), 2);
    EXPECT_EQ(launcher.starts().at(0).program, QStringLiteral("explorer.exe"));
    EXPECT_EQ(launcher.starts().at(0).arguments,
              QStringList{QDir::toNativeSeparators(QStringLiteral("C:/Users/교사/assets/a b & c.pdf"))});
    EXPECT_EQ(launcher.starts().at(1).program, QStringLiteral("xdg-open"));
    EXPECT_EQ(launcher.starts().at(1).arguments, QStringList{QStringLiteral("/home/교사/assets/a b; c.pdf")});
}

TEST(PlatformShellOpenFileTest, TheSystemLauncherWaitsForTheProgramToEnd)
{
    QTemporaryDir dir;
    const QString marker = QDir(dir.path()).filePath(QStringLiteral("ended"));
    // The argument after the script becomes $0, which makes the marker path $1. The marker appears
    // only after 0.2 seconds, so a run() that returned right after the start would find it
    // missing.
    runCoro(ProcessLauncher::system().run(QStringLiteral("sh"),
                                          {QStringLiteral("-c"), QStringLiteral("sleep 0.2; : > \"$1\""), QStringLiteral("sh"), marker}));
    EXPECT_TRUE(QFileInfo::exists(marker));
    // Its exit code plays no part; a program that cannot start is a failure.
    runCoro(ProcessLauncher::system().run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}));
    EXPECT_THROW(runCoro(ProcessLauncher::system().run(QStringLiteral("/no/such/program"), {})), StateException);
}

} // namespace
} // namespace norvash
