/*
 * Checks the zip reader against archives made by the project's own writer. Valid archives must
 * list and return their entries; damaged ones must end in a FormatException, raised on
 * construction if the bytes are no archive and on reading if an entry's declared size is wrong or
 * too large.
 */
#include "platform/ZipReader.h"

#include "core/Errors.h"
#include "platform/ZipWriter.h"
#include "support/ZipPatch.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

QByteArray archive()
{
    return writeZip({{QStringLiteral("학생.txt"), QByteArray("김민준\n")},
                     {QStringLiteral("large.txt"), QByteArray(100000, 'a')}});
}

TEST(ZipReaderTest, ListsDeclaredSizesAndReadsEntries)
{
    ZipReader zip(archive());
    ASSERT_EQ(zip.entries().size(), 2);
    EXPECT_EQ(zip.entries().at(0).name, QStringLiteral("학생.txt"));
    // Sizes are in bytes: three Hangul syllables of three UTF-8 bytes each plus the newline make
    // 10.
    EXPECT_EQ(zip.entries().at(0).uncompressedSize, 10);
    EXPECT_EQ(zip.entries().at(1).uncompressedSize, 100000);
    EXPECT_FALSE(zip.entry(QStringLiteral("none.txt")));

    // The second argument is a ceiling, and a size equal to it still passes; below, 99999 for
    // 100000 bytes is refused.
    EXPECT_EQ(zip.read(QStringLiteral("학생.txt"), 10), QByteArray("김민준\n"));
    EXPECT_EQ(zip.read(QStringLiteral("large.txt"), 1 << 20), QByteArray(100000, 'a'));
    // Entries read in any order, and again.
    EXPECT_EQ(zip.read(QStringLiteral("학생.txt"), 100), QByteArray("김민준\n"));
}

TEST(ZipReaderTest, RefusesWhatItCannotTrust)
{
    EXPECT_THROW(ZipReader{QByteArray("not a zip at all")}, FormatException);
    EXPECT_THROW(ZipReader{QByteArray()}, FormatException);

    struct Case {
        const char *label;
        QByteArray bytes;
        qint64 ceiling;
    };
    // The ceiling of 1048576 lies above both false sizes, 1024 and 200000, and above the real
    // 100000. Those two cases can therefore fail only on the mismatch.
    const Case cases[] = {
        {"declared size above the ceiling", archive(), 99999},
        {"inflates to more than declared", test::withDeclaredSize(archive(), "large.txt", 1024), 1 << 20},
        {"inflates to less than declared", test::withDeclaredSize(archive(), "large.txt", 200000), 1 << 20},
    };
    for (const Case &c : cases) {
        // Constructed outside the expectation: a patched archive must still open, and only the
        // read may throw.
        ZipReader zip(c.bytes);
        EXPECT_THROW(zip.read(QStringLiteral("large.txt"), c.ceiling), FormatException) << c.label;
    }
    ZipReader zip(archive());
    EXPECT_THROW(zip.read(QStringLiteral("none.txt"), 100), FormatException);
}

} // namespace
} // namespace norvash
