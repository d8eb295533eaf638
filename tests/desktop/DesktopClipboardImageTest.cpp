/*
 * Checks a clipboard helper without touching the desktop's own clipboard: picture bytes and copied
 * paths come from lambdas handed to the constructor, followed by the folder that receives
 * pictures. One route turns raw picture bytes into PNG and writes them to a new file, another
 * filters copied paths, and a static sweep clears leftover pictures. Tests that need a disk each
 * create their own temporary folder, which is deleted when it goes out of scope, so no state
 * passes between tests and they can run in any order.
 */
#include "core/Errors.h"
#include "desktop/shell/DesktopClipboardImage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace norvash {
namespace {

QByteArray encoded(const QImage &image, const char *format)
{
    // The buffer writes straight into this array, so it holds the encoded picture once save
    // returns.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage sample()
{
    // The single odd pixel sits in the last column of the last row, (4, 2) in a 5 by 3 picture, so
    // a flipped, mirrored or cropped result no longer compares equal.
    QImage image(5, 3, QImage::Format_RGB32);
    image.fill(QColor(0x12, 0x34, 0x56));
    image.setPixelColor(4, 2, QColor(0xF9, 0xBB, 0x83));
    return image;
}

TEST(DesktopClipboardImage, convertsToPngOnlyWhatTheCodecReads)
{
    const QByteArray png = encoded(sample(), "PNG");
    const QByteArray bmp = encoded(sample(), "BMP");
    // A PNG passes unchanged, byte for byte (a re-encoding would differ).
    const QByteArray pngLike = QByteArrayLiteral("\x89PNG\r\n\x1a\n-not-really-png");
    EXPECT_EQ(DesktopClipboardImage::toPng(png), png);
    EXPECT_EQ(DesktopClipboardImage::toPng(pngLike), pngLike);

    const std::optional<QByteArray> fromBmp = DesktopClipboardImage::toPng(bmp);
    ASSERT_TRUE(fromBmp);
    EXPECT_TRUE(fromBmp->startsWith(QByteArrayLiteral("\x89PNG")));
    // QImage equality also compares pixel formats, so the decoded picture is brought back to RGB32
    // first. PNG and BMP are both lossless here, which allows an exact match.
    EXPECT_EQ(QImage::fromData(*fromBmp).convertToFormat(QImage::Format_RGB32), sample());

    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // Each entry must give no value rather than an empty array. The bitmap cut to 20 bytes keeps
    // its 14-byte file header but ends inside the next header.
    const Case refused[] = {
        // Exactly the 8 signature bytes are no PNG yet, and the codec reads nothing in them.
        {"signature only", QByteArrayLiteral("\x89PNG\r\n\x1a\n")},
        {"text", QByteArrayLiteral("hello, clipboard")},
        {"cut bitmap", bmp.left(20)},
        {"empty", QByteArray()},
    };
    for (const Case &c : refused)
        EXPECT_FALSE(DesktopClipboardImage::toPng(c.bytes)) << c.name;
}

TEST(DesktopClipboardImage, keepsTheCopiedPathsThatAreFilesInOrder)
{
    QTemporaryDir dir;
    const QString b = dir.filePath(QStringLiteral("b.png"));
    const QString a = dir.filePath(QStringLiteral("a 명단.xlsx"));
    const QString gone = dir.filePath(QStringLiteral("gone.pdf"));
    for (const QString &path : {a, b, gone}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // This path named a real file a moment ago, like a file deleted after it was copied.
    QFile::remove(gone);
    QDir(dir.path()).mkdir(QStringLiteral("folder"));

    // b is listed before a, so a result sorted by name would fail. The folder, the empty string
    // and the deleted file must drop out without disturbing that order.
    const DesktopClipboardImage clipboard(
        {}, [&] { return QStringList{b, dir.filePath(QStringLiteral("folder")), QString(), gone, a}; });
    EXPECT_EQ(clipboard.readFilePaths(), (QStringList{b, a}));

    // A failing path reader yields an empty list, while a failing picture reader lets its
    // exception through readPng.
    const DesktopClipboardImage failing({}, []() -> QStringList { throw std::runtime_error("clipboard locked"); });
    EXPECT_TRUE(failing.readFilePaths().isEmpty());
}

TEST(DesktopClipboardImage, writesThePictureToANewOwnerOnlyFile)
{
    QTemporaryDir dir;
    const QByteArray bmp = encoded(sample(), "BMP");
    const DesktopClipboardImage clipboard([&] { return std::optional(bmp); }, {}, dir.path());
    const std::optional<QString> path = clipboard.readPng();
    ASSERT_TRUE(path);
    const QFileInfo info(*path);
    EXPECT_EQ(info.absolutePath(), QDir(dir.path()).absolutePath());
    EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("norvash_clipboard_")));
    EXPECT_TRUE(info.fileName().endsWith(QStringLiteral(".png")));
    // The prefix is 18 characters and ".png" is 4, so only the digits between them remain. The
    // lower bound is September 2020 in microseconds since 1970; a millisecond stamp would be about
    // a thousand times too small.
    const QString micros = info.fileName().mid(18).chopped(4);
    bool numeric = false;
    EXPECT_GT(micros.toLongLong(&numeric), 1'600'000'000'000'000LL);
    EXPECT_TRUE(numeric);
    // Masking leaves just the bits that must be off, so the owner's read and write bits don't
    // affect the comparison.
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                    | QFileDevice::WriteOther | QFileDevice::ExeOwner),
              QFileDevice::Permissions());
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QImage::fromData(file.readAll()).convertToFormat(QImage::Format_RGB32), sample());

    // Each paste gets a file of its own.
    const std::optional<QString> second = clipboard.readPng();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *path);
}

TEST(DesktopClipboardImage, noPictureGivesNoneAndFailuresPassOn)
{
    QTemporaryDir dir;
    EXPECT_FALSE(DesktopClipboardImage([] { return std::optional<QByteArray>(); }, {}, dir.path()).readPng());
    EXPECT_FALSE(DesktopClipboardImage([] { return std::optional(QByteArray()); }, {}, dir.path()).readPng());
    EXPECT_FALSE(
        DesktopClipboardImage([] { return std::optional(QByteArrayLiteral("garbage")); }, {}, dir.path()).readPng());
    // The three refused inputs must not leave even an empty file behind.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());

    const QByteArray png = encoded(sample(), "PNG");
    // The picture itself is valid, so the exception can come only from writing into a folder that
    // doesn't exist.
    const DesktopClipboardImage nowhere([&] { return std::optional(png); }, {},
                                        dir.filePath(QStringLiteral("missing-folder")));
    EXPECT_THROW(nowhere.readPng(), StateException);
    const DesktopClipboardImage failing([]() -> std::optional<QByteArray> { throw StateException(QStringLiteral("busy")); },
                                        {}, dir.path());
    EXPECT_THROW(failing.readPng(), StateException);
}

TEST(DesktopClipboardImage, removesOnlyItsOwnLeftoverPictures)
{
    QTemporaryDir dir;
    const QStringList names = {QStringLiteral("norvash_clipboard_1.png"), QStringLiteral("norvash_clipboard_2.png"),
                               QStringLiteral("other.png"), QStringLiteral("norvash_clipboard_3.txt")};
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The link's target lives outside the swept folder, so its survival shows that the sweep
    // didn't follow the link.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("keep.png"));
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(target, dir.filePath(QStringLiteral("norvash_clipboard_4.png"))));

    DesktopClipboardImage::removeStaleFiles(dir.path());
    // The System flag would list the link even if its target were gone, so a lost target shows up
    // in the separate check below. Sorting makes the comparison independent of the listing order.
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::System);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("norvash_clipboard_3.txt"), QStringLiteral("norvash_clipboard_4.png"),
                                 QStringLiteral("other.png")}));
    EXPECT_TRUE(QFileInfo::exists(target));
}

} // namespace
} // namespace norvash
