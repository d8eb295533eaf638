#include "data/ManagedAssetPaths.h"
#include "DatabaseFixture.h"

#include <QDir>
#include <QFile>

namespace norvash {
namespace {

using test::DatabaseTest;
using test::runCoro;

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
    runCoro(db->runStatement(QStringLiteral("INSERT INTO asset_outbox_rows VALUES "
                                            "('a1', 'r1', '/m/one.jpg'), ('a2', 'r1', '/m/two.pdf'), "
                                            "('a3', 'r2', '/m/one.jpg'), ('a4', 'r3', '/m/other.png')")));
    const QStringList paths = runCoro(managedAssetPaths(*db, {QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r1")}));
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/m/one.jpg"), QStringLiteral("/m/two.pdf")}));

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
    ASSERT_TRUE(QFile::link(foreign, link));

    const int deleted = runCoro(deleteManagedAssetPaths(
        {existing, existing, missing, directory, foreign, link, managed + QStringLiteral("/../elsewhere/keep.txt")},
        {managed}));
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(QFile::exists(existing));
    EXPECT_TRUE(QFileInfo(directory).isDir());
    EXPECT_TRUE(QFile::exists(foreign));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

} // namespace
} // namespace norvash
