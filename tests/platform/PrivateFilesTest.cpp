// Owner-only folders and files: made so whatever the umask, narrowed when an
// earlier version left them open, refused when someone else could have
// prepared them, and never reached through a link.
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace norvash;
namespace files = norvash::privatefiles;

namespace {

// A user id to hand folders to, so that they no longer belong to the user running the tests.
constexpr uid_t kNobody = 65534;

// Uses lstat, so a link reports its own mode and not its target's. The mask 07777 keeps the
// setuid, setgid and sticky bits, so a stray one fails a comparison with 0700. The failure value
// has bits above that mask and can't equal a real mode.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Changing the owner needs root, so this returns false for an ordinary user and callers must allow
// for that. With lchown a link itself would change hands, not its target.
bool giveAway(const QString &path)
{
    return ::geteuid() == 0 && ::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
}

// Writes exactly one byte, which lets a later size check show that the content was kept. Under the
// fixture's umask the file gets mode 0644.
bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// A Qt message handler is a plain function pointer and can carry no state, so the captured lines
// live in this static list. It outlasts a single test, which is why SetUp clears it.
QStringList &warnings()
{
    static QStringList lines;
    return lines;
}

// While installed, this takes the place of the normal handler: warnings are kept and other
// messages are dropped.
void keepWarning(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        warnings().append(message);
}

class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With umask 022 a folder requested as 0777 comes out as 0755 and a file requested as 0666
        // as 0644. An owner-only mode in the tests therefore can't come from the umask.
        previousUmask = ::umask(022);
        warnings().clear();
        previousHandler = qInstallMessageHandler(keepWarning);
    }
    void TearDown() override
    {
        // The handler and the umask belong to the whole process, so both go back to what later
        // tests expect.
        qInstallMessageHandler(previousHandler);
        ::umask(previousUmask);
    }

    QString at(const QString &relative) const { return QDir(root.path()).filePath(relative); }

    QTemporaryDir root;
    mode_t previousUmask = 0;
    QtMessageHandler previousHandler = nullptr;
};

} // namespace

TEST_F(PrivateFilesTest, MissingFoldersAreMadeOwnerOnlyAndOpenOnesNarrowedOrRefused)
{
    // All three levels are missing, and the intermediate ones must come out as 0700 too, not just
    // the last.
    files::ensureFolder(at(QStringLiteral("support/assets/teacher-1")));
    for (const char *folder : {"support", "support/assets", "support/assets/teacher-1"})
        EXPECT_EQ(modeOf(at(QLatin1String(folder))), mode_t(0700)) << folder;

    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("old"))));
    ASSERT_TRUE(setMode(at(QStringLiteral("old")), 0755));
    files::ensureFolder(at(QStringLiteral("old")));
    EXPECT_EQ(modeOf(at(QStringLiteral("old"))), mode_t(0700));

    // A folder only its owner may enter passes either way; an open one is
    // refused where the caller asks so, and left as it was.
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("cache"))));
    ASSERT_TRUE(setMode(at(QStringLiteral("cache")), 0700));
    files::ensureFolder(at(QStringLiteral("cache")), files::OpenFolder::refuse);
    ASSERT_TRUE(setMode(at(QStringLiteral("cache")), 0777));
    // Refusing must not change the folder on the way: it still has mode 0777 afterwards.
    EXPECT_THROW(files::ensureFolder(at(QStringLiteral("cache")), files::OpenFolder::refuse), PrivateFileException);
    EXPECT_EQ(modeOf(at(QStringLiteral("cache"))), mode_t(0777));
}

TEST_F(PrivateFilesTest, AFolderThatIsNotTheUsersOwnIsRefusedWithTheReasonLogged)
{
    struct Case {
        const char *name;
        std::function<bool(const QString &path)> prepare;
    };
    const QString outside = at(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(setMode(outside, 0755));
    const QList<Case> cases{
        {"a link to a folder", [&](const QString &path) { return QFile::link(outside, path); }},
        {"a file", [](const QString &path) { return writeFile(path); }},
        {"another user's folder", [](const QString &path) { return QDir().mkpath(path) && giveAway(path); }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a path of its own, case-1 to case-3, so nothing prepared for one is in
        // the way of the next.
        const QString path = at(QStringLiteral("case-%1").arg(++n));
        if (!c.prepare(path)) {
            // A failed preparation is accepted only for an ordinary user, for whom giveAway cannot
            // work. Under root it counts as a test failure, so the case can't drop out unnoticed.
            EXPECT_NE(::geteuid(), uid_t(0)) << "could not prepare the case";
            continue;
        }
        // Cleared for each case, so that the first warning checked below belongs to this path.
        warnings().clear();
        // Tightening is no way round the ownership check: both settings must throw.
        for (files::OpenFolder existing : {files::OpenFolder::tighten, files::OpenFolder::refuse})
            EXPECT_THROW(files::ensureFolder(path, existing), PrivateFileException);
        ASSERT_FALSE(warnings().isEmpty());
        EXPECT_TRUE(warnings().constFirst().contains(path)) << warnings().constFirst().toStdString();
        EXPECT_FALSE(files::ownsFolder(path));
    }
    // Nothing was done through the link.
    EXPECT_EQ(modeOf(outside), mode_t(0755));
}

TEST_F(PrivateFilesTest, ATreeIsNarrowedFolderByFolderWithoutFollowingLinks)
{
    const QString outside = at(QStringLiteral("outside"));
    for (const char *folder : {"support/assets/teacher-1", "support/audio/teacher-1", "support/.hidden/deep"})
        ASSERT_TRUE(QDir().mkpath(at(QLatin1String(folder))));
    ASSERT_TRUE(QDir().mkpath(outside));
    // The link sits inside the tree but leads out of it. A walk that followed it would narrow the
    // outside folder, which is set to 0755 below and must keep that mode.
    ASSERT_TRUE(QFile::link(outside, at(QStringLiteral("support/audio/linked"))));
    ASSERT_TRUE(writeFile(at(QStringLiteral("support/audio/teacher-1/rec.m4a"))));
    for (const char *folder : {"support", "support/assets", "support/assets/teacher-1", "support/audio",
                               "support/audio/teacher-1", "support/.hidden", "support/.hidden/deep", "outside"})
        ASSERT_TRUE(setMode(at(QLatin1String(folder)), 0755));

    files::tightenTree(at(QStringLiteral("support")));
    for (const char *folder : {"support", "support/assets", "support/assets/teacher-1", "support/audio",
                               "support/audio/teacher-1", "support/.hidden", "support/.hidden/deep"})
        EXPECT_EQ(modeOf(at(QLatin1String(folder))), mode_t(0700)) << folder;
    EXPECT_EQ(modeOf(outside), mode_t(0755));
    // Files keep their mode: the folders around them keep others out.
    EXPECT_EQ(modeOf(at(QStringLiteral("support/audio/teacher-1/rec.m4a"))), mode_t(0644));
    // A missing tree is nothing to do.
    files::tightenTree(at(QStringLiteral("missing")));

    // Only the last check needs root. All checks above have already run by now, though the test is
    // then reported as skipped.
    if (!giveAway(at(QStringLiteral("support/assets/teacher-1"))))
        GTEST_SKIP() << "giving a folder to another user needs root";
    // One foreign folder deep in the tree is enough to make the whole call throw.
    EXPECT_THROW(files::tightenTree(at(QStringLiteral("support"))), PrivateFileException);
}

TEST_F(PrivateFilesTest, FilesAreCreatedOwnerOnlyOrNarrowedAndNeverThroughALink)
{
    const QString created = at(QStringLiteral("new.db"));
    files::ensureFile(created);
    EXPECT_TRUE(QFileInfo(created).isFile());
    EXPECT_EQ(QFileInfo(created).size(), 0);
    EXPECT_EQ(modeOf(created), mode_t(0600));

    const QString existing = at(QStringLiteral("old.db"));
    ASSERT_TRUE(writeFile(existing));
    // Makes sure the file really starts out readable by others; otherwise the narrowing below
    // would prove nothing.
    ASSERT_EQ(modeOf(existing), mode_t(0644));
    files::ensureFile(existing);
    EXPECT_EQ(modeOf(existing), mode_t(0600));
    // The single byte is still there, so an existing file is narrowed without being truncated.
    EXPECT_EQ(QFileInfo(existing).size(), 1);

    const QString target = at(QStringLiteral("target"));
    const QString link = at(QStringLiteral("link.db"));
    // The link dangles, since target was never created. An ordinary creating open would follow it
    // and make target, so its absence shows that nothing went through the link.
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_THROW(files::ensureFile(link), PrivateFileException);
    EXPECT_FALSE(QFileInfo::exists(target));
    // Unlike ensureFile, restrictFile does not create a missing file but fails.
    EXPECT_THROW(files::restrictFile(at(QStringLiteral("missing"))), PrivateFileException);
}
