/*
 * Checks two jobs of NativeAssetBridge without a real platform behind it: handing a file to a
 * shell to open, and asking a channel handler to turn a HEIC image into a JPEG. The first test
 * builds real files, folders and links in a temporary directory, because the answer depends on
 * what is on disk, then reads back the paths the recording shell was given. The second swaps
 * handlers on one bridge to cover no handler, a good answer and an empty one.
 */
#include "account/outbox/NativeAssetBridge.h"
#include "platform/PlatformShell.h"
#include "stt/NativeM4Bridge.h"
#include "support/CoroTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

TEST(NativeAssetBridgeTest, OpensOnlyPlainFilesInsideTheManagedFolders)
{
    QTemporaryDir dir;
    const QString managed = QDir(dir.path()).filePath(QStringLiteral("assets/teacher-1"));
    ASSERT_TRUE(QDir().mkpath(managed));
    const auto write = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    };
    const QString copy = QDir(managed).filePath(QStringLiteral("a1.pdf"));
    const QString outside = QDir(dir.path()).filePath(QStringLiteral("안내.exe"));
    ASSERT_TRUE(write(copy));
    ASSERT_TRUE(write(outside));
    const QString linkToOutside = QDir(managed).filePath(QStringLiteral("link.pdf"));
    // This link stays inside the managed folder and points at a file that may be opened, yet it is
    // refused below. Checking only where a link leads would let it through.
    const QString linkToCopy = QDir(managed).filePath(QStringLiteral("link2.pdf"));
    ASSERT_TRUE(QFile::link(outside, linkToOutside));
    ASSERT_TRUE(QFile::link(copy, linkToCopy));
    ASSERT_TRUE(QDir(managed).mkdir(QStringLiteral("folder")));

    RecordingPlatformShell shell;
    NativeAssetBridge bridge({managed}, {}, &shell);
    // The path leaves teacher-1 and comes back, so it still names a1.pdf. The shell must be given
    // the resolved path, not this spelling.
    runCoro(bridge.openFile(QDir(managed).filePath(QStringLiteral("../teacher-1/a1.pdf")), QStringLiteral("application/pdf")));
    EXPECT_EQ(shell.opened(), QStringList{QFileInfo(copy).canonicalFilePath()});

    for (const QString &refused : {outside, linkToOutside, linkToCopy, QDir(managed).filePath(QStringLiteral("folder")),
                                   QDir(managed).filePath(QStringLiteral("../../안내.exe")),
                                   QDir(managed).filePath(QStringLiteral("missing.pdf")), managed, QString()}) {
        EXPECT_THROW(runCoro(bridge.openFile(refused)), ArgumentException) << qPrintable(refused);
    }
    // The count is still one from the accepted call, so the refusals threw before reaching the
    // shell.
    EXPECT_EQ(shell.opened().size(), 1);
}

TEST(NativeAssetBridgeTest, HeicConversionGoesOverTheAssetsChannel)
{
    NativeAssetBridge bridge;
    EXPECT_EQ(NativeAssetBridge::channel, QStringLiteral("kr.norvash/assets"));
    EXPECT_THROW(runCoro(bridge.convertHeicToJpeg(QStringLiteral("/a.heic"), QStringLiteral("/b.jpg"), 10, 4096)),
                 NativeChannelException);
    Json seen;
    bridge.setHandler([&](QString method, Json arguments) -> QCoro::Task<Json> {
        seen = Json{{"method", json::toStd(method)}, {"arguments", arguments}};
        co_return arguments["target"];
    });
    EXPECT_EQ(runCoro(bridge.convertHeicToJpeg(QStringLiteral("/a.heic"), QStringLiteral("/b.jpg"), 10, 4096)),
              QStringLiteral("/b.jpg"));
    EXPECT_EQ(seen, (Json{{"method", "convertHeicToJpeg"},
                          {"arguments", Json{{"source", "/a.heic"}, {"target", "/b.jpg"}, {"maxBytes", 10}, {"maxPixelSize", 4096}}}}));
    // A null answer is a failure of its own, a StateException, distinct from the
    // NativeChannelException thrown when no handler is set.
    bridge.setHandler([](QString, Json) -> QCoro::Task<Json> { co_return Json(); });
    try {
        runCoro(bridge.convertHeicToJpeg(QStringLiteral("/a.heic"), QStringLiteral("/b.jpg"), 10, 4096));
        ADD_FAILURE() << "no path was answered";
    } catch (const StateException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("HEIC conversion returned no path."));
    }
}

} // namespace
} // namespace norvash
