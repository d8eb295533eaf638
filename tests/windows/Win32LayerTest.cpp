/*
 * Exercises the Win32 layer against the running system: command-line splitting, the
 * launch-at-login registry entry, the title bar theme, version and icon resources, and console
 * attachment. Table tests run one list of cases through a single function, and the command line is
 * also checked in a second process started from this same executable. The registry tests write
 * real values, so they delete them before use and again at the end. The resource and console tests
 * only read what the process already has.
 */
#include "Win32TestSupport.h"

#include "platform/RunEntryRule.h"
#include "win32/CommandLine.h"
#include "win32/Console.h"
#include "win32/RegistryRunEntryStore.h"
#include "win32/TitleBarTheme.h"
#include "win32/VersionResource.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace norvash;
using namespace norvash::win32;

namespace {

// "김철수"
const std::string kKoreanName = "\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98";

} // namespace

// Each row checks the split arguments and the visibility decided from them. Only an argument
// exactly equal to "--autostart", at any position, starts the program hidden; another case or an
// added "=1" does not count.
TEST(CommandLine, SplitsDropsTheProgramAndConvertsToUtf8)
{
    struct Case {
        const char *name;
        std::wstring commandLine;
        std::vector<std::string> arguments;
        bool visible;
    };
    // The program name is dropped even when it is quoted and contains spaces. An argument that
    // cannot be converted to UTF-8 stays in the list as an empty string, so the ones after it keep
    // their positions: x, a lone surrogate and y still give three entries.
    const Case cases[] = {
        {"autostart as the second of three", L"norvash.exe a --autostart b", {"a", "--autostart", "b"}, false},
        {"other case starts visible", L"norvash.exe --Autostart", {"--Autostart"}, true},
        {"with a value starts visible", L"norvash.exe --autostart=1", {"--autostart=1"}, true},
        {"no arguments", L"\"C:\\Program Files\\Norvash\\norvash.exe\"", {}, true},
        {"quoted argument with a space", L"norvash.exe \"a b\" c", {"a b", "c"}, true},
        {"Korean text arrives as UTF-8", L"norvash.exe \uAE40\uCCA0\uC218", {kKoreanName}, true},
        {"unpaired surrogate becomes empty", std::wstring(L"norvash.exe x ") + wchar_t(0xD800) + L" y", {"x", "", "y"},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> arguments = commandLineArgumentsUtf8(c.commandLine);
        EXPECT_EQ(arguments, c.arguments);
        EXPECT_EQ(startsVisible(arguments), c.visible);
    }
}

// The process's own command line, read in a second process.
TEST(CommandLine, ReadsTheProcessCommandLine)
{
    // Exit code 0 means the child saw exactly the expected arguments and would start hidden. It
    // returns 2 when the list differs and 3 when the list is right but startsVisible says true;
    // runProcess gives -1 when the child could not start or timed out.
    EXPECT_EQ(test::runProcess(test::selfPath(), L"--probe-arguments \uAE40\uCCA0\uC218 \"a b\" --autostart"), 0);
}

namespace {

// The run and approval values of this build's test, removed before and after.
class RegistryEntry : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    void clear()
    {
        // Both values have to go, because the first check of the test expects a state in which
        // nothing is registered.
        store.remove(RunEntryStore::Key::run, runentry::valueName());
        store.remove(RunEntryStore::Key::approval, runentry::valueName());
    }
    RegistryRunEntryStore store;
    // The space in the path makes the quotes in the stored run string matter.
    const std::wstring path = L"C:\\Program Files\\Norvash\\norvash.exe";
};

} // namespace

TEST_F(RegistryEntry, RoundTripsTheRunStringAndTheApprovalBytes)
{
    EXPECT_FALSE(runentry::isEnabled(store, path));
    runentry::setEnabled(store, path, true);
    // The path is stored in quotes with the switch outside them, so that the path's space does not
    // split the program name.
    EXPECT_EQ(store.readString(RunEntryStore::Key::run, runentry::valueName()),
              std::optional<std::wstring>(L"\"C:\\Program Files\\Norvash\\norvash.exe\" --autostart"));
    // Enabling writes twelve bytes: a 2 followed by eleven zeros.
    const std::vector<std::uint8_t> approved{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(store.readBytes(RunEntryStore::Key::approval, runentry::valueName()), approved);
    EXPECT_TRUE(runentry::isEnabled(store, path));
    // Another build's path reads disabled.
    EXPECT_FALSE(runentry::isEnabled(store, L"C:\\Other\\norvash.exe"));

    // Switched off in the system's start-up settings: an odd first byte.
    std::vector<std::uint8_t> switchedOff = approved;
    // Only the approval changes here. The run string is still in place, so the disabled result can
    // come from the first byte alone.
    switchedOff[0] = 3;
    store.writeBytes(RunEntryStore::Key::approval, runentry::valueName(), switchedOff);
    EXPECT_FALSE(runentry::isEnabled(store, path));

    // Disabling removes both values rather than writing an "off" state, so each read must return
    // nullopt.
    runentry::setEnabled(store, path, false);
    EXPECT_EQ(store.readString(RunEntryStore::Key::run, runentry::valueName()), std::nullopt);
    EXPECT_EQ(store.readBytes(RunEntryStore::Key::approval, runentry::valueName()), std::nullopt);
    EXPECT_FALSE(runentry::isEnabled(store, path));
}

namespace {

const wchar_t *const kPersonalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

} // namespace

// The result has three states: true for dark, false for light, and nullopt when the setting is
// missing or is not a number.
TEST(TitleBarTheme, FollowsAppsUseLightThemeAndLeavesTheWindowAloneWithoutIt)
{
    test::TestWindow window(L"theme");
    ASSERT_NE(window.handle(), nullptr);
    // A row fills at most one of dword and text: dword is written as REG_DWORD, text as REG_SZ,
    // and with neither the value stays absent.
    struct Case {
        const char *name;
        std::optional<DWORD> dword;
        const wchar_t *text;
        std::optional<bool> dark;
    };
    const Case cases[] = {
        {"dark app theme", DWORD(0), nullptr, true},
        {"light app theme", DWORD(1), nullptr, false},
        {"absent", std::nullopt, nullptr, std::nullopt},
        {"not a number: unreadable", std::nullopt, L"0", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row wrote. Without this the "absent" row would still find the
        // light theme's 1 and report false.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
        if (c.dword) {
            const DWORD value = *c.dword;
            ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_DWORD, &value,
                                      sizeof(value)),
                      ERROR_SUCCESS);
        } else if (c.text) {
            const std::wstring text = c.text;
            // The byte count includes the terminating null: "0" is (1 + 1) * 2 = 4 bytes.
            ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_SZ, text.c_str(),
                                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                      ERROR_SUCCESS);
        }
        EXPECT_EQ(applyTitleBarTheme(reinterpret_cast<std::uintptr_t>(window.handle())), c.dark);
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
}

TEST(VersionResource, ReadsTheProductVersionAndTheIconGroup)
{
    EXPECT_EQ(productVersion(), "1.0.64+64");
    EXPECT_EQ(productVersionOf(test::selfFolder() + L"norvash.exe"), NORVASH_HOST_VERSION);
    // A file that does not exist gives an empty version, not an exception.
    EXPECT_EQ(productVersionOf(test::selfFolder() + L"missing.exe"), "");

    // Icon group 101 with its seven sizes.
    HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    ASSERT_NE(group, nullptr);
    // The resource memory belongs to the loaded module, so there is nothing to free. The header is
    // read as 16-bit words, which puts the image count at index 2.
    const auto *header = static_cast<const WORD *>(LockResource(LoadResource(nullptr, group)));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header[2], 7); // idReserved, idType, idCount
    // The manifest is embedded as the process's own.
    EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */), nullptr);
}

// Without a debugger a failed attach leaves the standard handles as they are.
TEST(Console, DoesNothingWithoutADebuggerWhenAttachingFails)
{
    // The test is only meaningful without a debugger, so it stops here if one is present.
    ASSERT_FALSE(IsDebuggerPresent());
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HWND console = GetConsoleWindow();
    // Success means a parent console was attached, and then the handles saved above are no longer
    // expected to match. Only the failing path can be checked, so the test is skipped.
    if (attachConsoleForDebugger())
        GTEST_SKIP() << "this process had a parent console to attach to";
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), output);
    EXPECT_EQ(GetConsoleWindow(), console);
}
