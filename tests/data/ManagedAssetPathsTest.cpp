/*
 * Checks the lookup of local file paths in the outbox table and the deletion of those files from
 * disk. The lookup tests fill a database with rows and compare the returned list, including its
 * order and the dropping of repeats. The deletion tests build real folders, files and links under
 * a temporary directory, pass in a mix of paths, then check both the returned count and what is
 * left on disk. Coroutines are run through runCoro, so each step has finished before the next one
 * looks at its effect.
 */
#include "data/ManagedAssetPaths.h"
#include "DatabaseFixture.h"
#include "RecordTablesFixture.h"
#include "data/AssetOutboxRows.h"

#include <QDir>
#include <QFile>

namespace norvash {
namespace {

using test::DatabaseTest;
using test::runCoro;

// Returns false if the file can't be opened or the byte isn't accepted. Opening creates the file
// but not its parent folder, so callers make the folder first. The QFile destructor closes the
// file, so the byte is on disk when the caller goes on.
bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

TEST_F(DatabaseTest, ManagedAssetPathsListEachPathOnceAndSkipTheQueryForNoIds)
{
    auto db = open();
    // A stand-in outbox table, whatever the declared one looks like.
    runCoro(db->runStatement(QStringLiteral("DROP TABLE IF EXISTS asset_outbox_rows")));
    runCoro(db->runStatement(QStringLiteral("CREATE TABLE asset_outbox_rows (id TEXT PRIMARY KEY, record_id TEXT, local_path TEXT)")));
    // '/m/one.jpg' belongs to both r1 (a1) and r2 (a3), so a repeat can arise across records and
    // not only within one.
    runCoro(db->runStatement(QStringLiteral("INSERT INTO asset_outbox_rows VALUES "
                                            "('a0', 'r2', '/m/zz.png'), ('a1', 'r1', '/m/one.jpg'), "
                                            "('a2', 'r1', '/m/two.pdf'), ('a3', 'r2', '/m/one.jpg'), "
                                            "('a4', 'r3', '/m/other.png')")));
    // In the order of the outbox rows, whatever the order of the ids.
    const QStringList paths = runCoro(managedAssetPaths(*db, {QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r1")}));
    // a0, a1 and a2 give the three paths, a3 repeats one.jpg and is dropped, and a4 belongs to r3,
    // which was not asked for. Naming r1 twice adds nothing.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/m/zz.png"), QStringLiteral("/m/one.jpg"), QStringLiteral("/m/two.pdf")}));

    // No ids: no statement at all, so even a closed database answers.
    runCoro(db->close());
    EXPECT_TRUE(runCoro(managedAssetPaths(*db, {})).isEmpty());
}

TEST(DeleteManagedAssetPaths, DeletesOnlyPlainFilesInsideTheManagedFolders)
{
    QTemporaryDir root;
    const QString managed = root.filePath(QStringLiteral("assets"));
    const QString outside = root.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(managed));
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString existing = managed + QStringLiteral("/photo.jpg");
    const QString missing = managed + QStringLiteral("/gone.jpg");
    const QString directory = managed + QStringLiteral("/folder");
    const QString foreign = outside + QStringLiteral("/keep.txt");
    const QString link = managed + QStringLiteral("/link.txt");
    ASSERT_TRUE(writeFile(existing));
    ASSERT_TRUE(QDir().mkpath(directory));
    ASSERT_TRUE(writeFile(foreign));
    // The link sits inside the managed folder but its target is outside, so the place of the link
    // alone does not settle the matter.
    ASSERT_TRUE(QFile::link(foreign, link));

    // Of the seven entries only the first counts: its repeat finds the file already gone. The last
    // one begins with the managed folder's path yet leads to elsewhere/keep.txt, so comparing
    // prefixes of the raw text would not be enough.
    const int deleted = runCoro(deleteManagedAssetPaths(
        {existing, existing, missing, directory, foreign, link, managed + QStringLiteral("/../elsewhere/keep.txt")},
        {managed}));
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(QFile::exists(existing));
    EXPECT_TRUE(QFileInfo(directory).isDir());
    // This one file is named three ways above: directly, through the link and through "..".
    EXPECT_TRUE(QFile::exists(foreign));
    // QFile::exists follows links and would only report on the target, so the link itself is
    // checked here.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST(ManagedAssetPathsOutboxTest, ReadsTheOutboxRowsOfTheGivenRecords)
{
    test::TestDatabase m = test::TestDatabase::create();
    for (const QString &record : {QStringLiteral("r-1"), QStringLiteral("r-2")})
        runCoro(test::insertRecord(m.db, record, std::nullopt));
    // Each call adds one outbox row, with the path set over whatever the helper filled in.
    const auto add = [&m](const QString &id, const QString &record, const QString &path) {
        AssetOutboxRowsCompanion row = test::assetOutboxRow(id, record, QDateTime::currentDateTimeUtc());
        row.localPath = path;
        runCoro(AssetOutboxRows::insert(m.db->assetOutboxRows, row));
    };
    add(QStringLiteral("a-1"), QStringLiteral("r-1"), QStringLiteral("/m/one.pdf"));
    add(QStringLiteral("a-2"), QStringLiteral("r-1"), QStringLiteral("/m/one.pdf"));
    add(QStringLiteral("a-3"), QStringLiteral("r-2"), QStringLiteral("/m/two.pdf"));
    // a-1 and a-2 share a path and give one entry, a-3 belongs to a record not asked for, and an
    // unknown id adds nothing rather than failing.
    EXPECT_EQ(runCoro(managedAssetPaths(*m.db, {QStringLiteral("r-1"), QStringLiteral("unknown")})),
              QStringList{QStringLiteral("/m/one.pdf")});
    m.close();
}

TEST(DeleteManagedAssetPaths, KeepsToTheAccountFoldersThroughLinkedFolders)
{
    QTemporaryDir support;
    // '@' and '.' both become '_' in the folder name. The order matters below: index 0 is the
    // assets folder, index 1 the audio one.
    const QStringList folders = accountManagedFolders(support.path(), QStringLiteral("teacher@school.kr"));
    EXPECT_EQ(folders, (QStringList{support.filePath(QStringLiteral("assets/teacher_school_kr")),
                                    support.filePath(QStringLiteral("audio/teacher_school_kr"))}));
    const QString assets = folders[0];
    const QString other = support.filePath(QStringLiteral("assets/other"));
    ASSERT_TRUE(QDir().mkpath(assets));
    ASSERT_TRUE(QDir().mkpath(other));
    const QString otherFile = other + QStringLiteral("/a.jpg");
    const QString recording = folders[1] + QStringLiteral("/rec.m4a");
    ASSERT_TRUE(writeFile(otherFile));
    ASSERT_TRUE(QDir().mkpath(folders[1]));
    ASSERT_TRUE(writeFile(recording));
    // A folder inside the managed one that links to another account's folder.
    ASSERT_TRUE(QFile::link(other, assets + QStringLiteral("/linked")));

    // Through the link, ".." leads to "assets" itself, outside the account's
    // folder, although the path reads as if it stayed inside.
    const QString besideAccounts = support.filePath(QStringLiteral("assets/b.jpg"));
    // Tidying "linked/../b.jpg" as text alone gives this path, while the file system arrives at
    // besideAccounts. Both files exist, so deleting either by mistake would show.
    const QString inAccount = assets + QStringLiteral("/b.jpg");
    ASSERT_TRUE(writeFile(besideAccounts));
    ASSERT_TRUE(writeFile(inAccount));

    // Only the recording is deleted. The first entry resolves to the other account's file, the
    // second names it directly, the empty path is skipped, and the last resolves outside the
    // folder.
    EXPECT_EQ(runCoro(deleteManagedAssetPaths({assets + QStringLiteral("/linked/a.jpg"), otherFile, recording, QString(),
                                               assets + QStringLiteral("/linked/../b.jpg")},
                                              folders)),
              1);
    EXPECT_TRUE(QFile::exists(otherFile));
    EXPECT_FALSE(QFile::exists(recording));
    EXPECT_TRUE(QFile::exists(besideAccounts));
    EXPECT_TRUE(QFile::exists(inAccount));
    // Several files of one folder.
    const QString second = assets + QStringLiteral("/c.jpg");
    ASSERT_TRUE(writeFile(second));
    // The file kept above goes now that it is named directly: inAccount and second make 2, and
    // besideAccounts is still refused.
    EXPECT_EQ(runCoro(deleteManagedAssetPaths({inAccount, second, besideAccounts}, folders)), 2);
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_TRUE(QFile::exists(besideAccounts));

    // Without the account's folder on disk nothing can be inside it.
    ASSERT_TRUE(writeFile(recording));
    EXPECT_EQ(runCoro(deleteManagedAssetPaths({otherFile}, accountManagedFolders(support.path(), QStringLiteral("u2")))),
              0);
    EXPECT_TRUE(QFile::exists(otherFile));
}

} // namespace
} // namespace norvash
