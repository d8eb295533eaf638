/*
 * Checks launching at login on two platforms. The XDG tests use real files: the fixture points
 * XDG_CONFIG_HOME at a temporary folder, and what XdgLaunchAtLogin reports is compared with the
 * desktop entry on disk. The run-entry tests put maps in place of the registry, so the rules in
 * runentry can be checked without one. On both sides an entry reads as enabled only if it starts
 * this very executable with --autostart and is not switched off; enabling replaces a stale entry,
 * and disabling removes it.
 */
#include "platform/RunEntryRule.h"
#include "platform/linux/XdgLaunchAtLogin.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace norvash {
namespace {

// A file that cannot be opened gives an empty string, so a missing entry shows up as a failed text
// comparison in the caller.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool writeText(const QString &path, const QString &text)
{
    // QFile does not create missing folders, and the autostart folder does not exist in a fresh
    // config home.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Opening with WriteOnly truncates, so no text of an earlier entry survives. Writing an empty
    // text returns 0 and still counts as success.
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

class XdgLaunchAtLoginTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The old value has to be read before the variable is overwritten. The flag tells an unset
        // variable from one set to an empty value, so that TearDown can restore either state.
        previous = qgetenv("XDG_CONFIG_HOME");
        hadPrevious = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    }
    void TearDown() override
    {
        if (hadPrevious)
            qputenv("XDG_CONFIG_HOME", previous);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    QString entryFile() const { return home.filePath(QStringLiteral("autostart/norvash.desktop")); }

    QTemporaryDir home;
    QByteArray previous;
    bool hadPrevious = false;
    // The space and the Hangul letters make the tests cover quoting in the Exec line and UTF-8 in
    // the file.
    const QString executable = QStringLiteral("/opt/노르바시 앱/norvash");
};

TEST_F(XdgLaunchAtLoginTest, enablesReadsAndDisablesTheEntryUnderTheConfigHome)
{
    XdgLaunchAtLogin entry(executable);
    EXPECT_FALSE(entry.isEnabled());
    entry.setEnabled(true);
    EXPECT_TRUE(entry.isEnabled());
    EXPECT_EQ(entry.entryPath(), entryFile());
    const QString text = readText(entryFile());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/노르바시 앱/norvash\" --autostart\n"))) << text.toStdString();
    entry.setEnabled(false);
    EXPECT_FALSE(QFile::exists(entryFile()));
    EXPECT_FALSE(entry.isEnabled());
    // Disabling what is not there is no error.
    EXPECT_NO_THROW(entry.setEnabled(false));
}

// Each case is an entry file that exists and yet must not count as this program's active entry.
// The last one holds the right Exec line, but under a different group than [Desktop Entry].
TEST_F(XdgLaunchAtLoginTest, anEntryOfAnotherBuildOrSwitchedOffReadsDisabledAndEnablingReplacesIt)
{
    const QString own = QStringLiteral("Exec=\"/opt/노르바시 앱/norvash\" --autostart\n");
    const struct {
        const char *what;
        QString text;
    } cases[] = {
        {"another path", QStringLiteral("[Desktop Entry]\nType=Application\nExec=\"/usr/bin/norvash\" --autostart\n")},
        {"no --autostart", QStringLiteral("[Desktop Entry]\nType=Application\nExec=\"/opt/노르바시 앱/norvash\"\n")},
        {"hidden", QStringLiteral("[Desktop Entry]\nType=Application\n") + own + QStringLiteral("Hidden=true\n")},
        {"exec in another group", QStringLiteral("[Desktop Entry]\nType=Application\n[Desktop Action x]\n") + own},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeText(entryFile(), c.text));
        // A new object is made after the file is written, so the case starts from what is on disk.
        XdgLaunchAtLogin entry(executable);
        EXPECT_FALSE(entry.isEnabled());
        entry.setEnabled(true);
        EXPECT_TRUE(entry.isEnabled());
        // Enabling must write the entry anew and not patch its Exec line: in the "hidden" case a
        // leftover Hidden=true would keep the entry off.
        EXPECT_FALSE(readText(entryFile()).contains(QStringLiteral("Hidden")));
    }
}

TEST(XdgExecValueTest, quotesThePathAsTheDesktopEntryFormatAsks)
{
    EXPECT_EQ(XdgLaunchAtLogin::execValue(QStringLiteral("/a b/norvash")), QStringLiteral("\"/a b/norvash\" --autostart"));
    // A quote, dollar and backquote take one escaping backslash, which the
    // string rule then doubles; a percent sign is doubled.
    EXPECT_EQ(XdgLaunchAtLogin::execValue(QStringLiteral("/x\"$`%/n")),
              QStringLiteral("\"/x\\\\\"\\\\$\\\\`%%/n\" --autostart"));
    // One backslash in the path becomes two by the quoting rule and four by the string rule; the
    // C++ literal spells those four as eight.
    EXPECT_EQ(XdgLaunchAtLogin::execValue(QStringLiteral("/x\\y")), QStringLiteral("\"/x\\\\\\\\y\" --autostart"));
}

// The registry as a map; a refused key throws.
class MapRunEntryStore final : public RunEntryStore {
public:
    // Strings and bytes live in separate maps, so the same key and name can hold one of each.
    // Tests fill and inspect the maps directly, which works even while refuse is set.
    std::map<std::pair<Key, std::wstring>, std::wstring> strings;
    std::map<std::pair<Key, std::wstring>, std::vector<std::uint8_t>> bytes;
    bool refuse = false;

    std::optional<std::wstring> readString(Key key, const std::wstring &name) override
    {
        check();
        auto found = strings.find({key, name});
        return found == strings.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::vector<std::uint8_t>> readBytes(Key key, const std::wstring &name) override
    {
        check();
        auto found = bytes.find({key, name});
        return found == bytes.end() ? std::nullopt : std::optional(found->second);
    }
    void writeString(Key key, const std::wstring &name, const std::wstring &value) override
    {
        check();
        strings[{key, name}] = value;
    }
    void writeBytes(Key key, const std::wstring &name, const std::vector<std::uint8_t> &value) override
    {
        check();
        bytes[{key, name}] = value;
    }
    // The caller does not say which kind of value it means, so both maps are cleared. Erasing a
    // missing name does nothing, so removing twice is no error.
    void remove(Key key, const std::wstring &name) override
    {
        check();
        strings.erase({key, name});
        bytes.erase({key, name});
    }

private:
    // Every override calls this first, so a refused call throws before it reads or changes a map.
    void check() const
    {
        if (refuse)
            throw std::runtime_error("access denied");
    }
};

const std::wstring kExe = L"C:\\Program Files\\Norvash\\norvash.exe";
// The tests store values under this name and runentry looks them up under its own; if the two
// differed, a prepared run value would read as absent.
const std::wstring kName = L"\uB178\uB974\uBC14\uC2DC";

TEST(RunEntryRuleTest, readsEnabledOnlyForTheExactRunValueAndAnApprovalThatIsNotSwitchedOff)
{
    using Bytes = std::vector<std::uint8_t>;
    // The path stands in quotes because it contains a space; the argument follows outside them.
    const std::wstring exact = L"\"" + kExe + L"\" --autostart";
    const struct {
        const char *what;
        std::optional<std::wstring> run;
        // Nullopt leaves the value out of the store. Twelve bytes that begin with 3 switch the
        // entry off, yet a lone byte 3 is expected to read as enabled, so the first byte does not
        // decide by itself.
        std::optional<Bytes> approval;
        bool enabled;
    } cases[] = {
        {"exact value, no approval", exact, std::nullopt, true},
        {"one approval byte", exact, Bytes{3}, true},
        {"first byte 2", exact, Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"first byte 3 (switched off)", exact, Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"another path", L"\"C:\\Old\\norvash.exe\" --autostart", std::nullopt, false},
        {"no --autostart", L"\"" + kExe + L"\"", std::nullopt, false},
        {"no run value", std::nullopt, Bytes{2, 0}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MapRunEntryStore store;
        if (c.run)
            store.strings[{RunEntryStore::Key::run, kName}] = *c.run;
        if (c.approval)
            store.bytes[{RunEntryStore::Key::approval, kName}] = *c.approval;
        EXPECT_EQ(runentry::isEnabled(store, kExe), c.enabled);
    }
}

TEST(RunEntryRuleTest, enablingWritesBothValuesAndDisablingDeletesThem)
{
    MapRunEntryStore store;
    // Both values start out wrong: a stale path and an approval that is switched off. Replacing
    // only the run value would still leave the entry reading as disabled.
    store.strings[{RunEntryStore::Key::run, kName}] = L"\"C:\\Old\\norvash.exe\" --autostart";
    store.bytes[{RunEntryStore::Key::approval, kName}] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    runentry::setEnabled(store, kExe, true);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // Operator [] inserts an empty value for a missing key, so an unwritten value fails the
    // comparison.
    EXPECT_EQ((store.strings[{RunEntryStore::Key::run, kName}]), L"\"" + kExe + L"\" --autostart");
    EXPECT_EQ((store.bytes[{RunEntryStore::Key::approval, kName}]),
              (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(runentry::isEnabled(store, kExe));

    runentry::setEnabled(store, kExe, false);
    EXPECT_TRUE(store.strings.empty());
    EXPECT_TRUE(store.bytes.empty());
    EXPECT_FALSE(runentry::isEnabled(store, kExe));

    // A refused store must surface as an exception from both calls; isEnabled may not turn it into
    // a plain false.
    store.refuse = true;
    EXPECT_THROW(runentry::setEnabled(store, kExe, true), std::runtime_error);
    EXPECT_THROW(runentry::isEnabled(store, kExe), std::runtime_error);
}

} // namespace
} // namespace norvash
