/*
 * Checks that the clipboard readers pick files and pictures out of a QMimeData, and that a fake
 * can stand in for the current clipboard. The fixture installs a source that hands out a pointer
 * to its own data, so a test can fill that data after SetUp and the readers see it.
 */
#include "core/Errors.h"
#include "platform/ClipboardFiles.h"
#include "platform/ClipboardImage.h"

#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

namespace norvash {
namespace {

// The toolkit's clipboard as the user interface installs it.
class MimeClipboardTest : public testing::Test {
protected:
    void SetUp() override
    {
        setClipboardMimeSource([this]() -> const QMimeData * { return &data; });
    }
    // The installed lambda captures this, so it has to go before the fixture is destroyed.
    void TearDown() override { setClipboardMimeSource({}); }

    QMimeData data;
};

TEST_F(MimeClipboardTest, filesAreTheLocalUrlsInClipboardOrder)
{
    // The web address and the file URL that names a host are expected to drop out, leaving b.png
    // before 명단.xlsx.
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/home/t/b.png")), QUrl(QStringLiteral("https://example.org/a")),
                  QUrl(QStringLiteral("file://server/share/c.pdf")),
                  QUrl::fromLocalFile(QStringLiteral("/home/t/명단.xlsx"))});
    MimeClipboardFiles files;
    EXPECT_EQ(files.readFiles(), (QStringList{QStringLiteral("/home/t/b.png"), QStringLiteral("/home/t/명단.xlsx")}));
}

TEST_F(MimeClipboardTest, textOrNoSourceHoldsNoFilesAndNoPicture)
{
    // A path held as plain text is not a URL list, so it must not count as a file.
    data.setText(QStringLiteral("/home/t/b.png"));
    EXPECT_TRUE(MimeClipboardFiles().readFiles().isEmpty());
    EXPECT_FALSE(MimeClipboardImage().readImage());
    setClipboardMimeSource({});
    EXPECT_TRUE(MimeClipboardFiles().readFiles().isEmpty());
    EXPECT_FALSE(MimeClipboardImage().readImage());
}

TEST_F(MimeClipboardTest, pictureIsPngFirstThenAnyOtherImageFormat)
{
    data.setData(QStringLiteral("image/bmp"), QByteArrayLiteral("BM-bytes"));
    EXPECT_EQ(MimeClipboardImage().readImage(), QByteArrayLiteral("BM-bytes"));
    // Added beside the BMP, not in its place, so PNG must win although it was set later.
    data.setData(QStringLiteral("image/png"), QByteArrayLiteral("\x89PNG-bytes"));
    EXPECT_EQ(MimeClipboardImage().readImage(), QByteArrayLiteral("\x89PNG-bytes"));
}

TEST(ClipboardCurrent, anInstalledFakeServesUntilRemoved)
{
    RecordingClipboardFiles files;
    files.setFiles({QStringLiteral("/a")});
    RecordingClipboardImage image;
    image.setFailure(QStringLiteral("clipboard busy"));
    ClipboardFiles::setCurrent(&files);
    ClipboardImage::setCurrent(&image);
    EXPECT_EQ(ClipboardFiles::current().readFiles(), QStringList{QStringLiteral("/a")});
    EXPECT_THROW(ClipboardImage::current().readImage(), StateException);
    EXPECT_EQ(files.reads(), 1);
    // The read that threw is counted too.
    EXPECT_EQ(image.reads(), 1);
    // setCurrent was given the addresses of locals, so both are cleared before they go out of
    // scope.
    ClipboardFiles::setCurrent(nullptr);
    ClipboardImage::setCurrent(nullptr);
    EXPECT_NE(&ClipboardFiles::current(), &files);
    EXPECT_NE(&ClipboardImage::current(), &image);
}

} // namespace
} // namespace norvash
