/*
 * Writes three entries into an in-memory ZIP with writeZip, then walks the archive with QuaZip and
 * compares names and data in order.
 */
#include "platform/ZipWriter.h"

#include <QBuffer>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <gtest/gtest.h>

namespace norvash {
namespace {

TEST(ZipWriterTest, WritesEntriesInOrderWithUtf8NamesThatReadBack)
{
    QByteArray large(200000, 'a');
    // The first entry starts with a UTF-8 byte order mark and the second has no data, so the round
    // trip must keep both exactly.
    const QList<ZipEntry> written{
        {QStringLiteral("학생.csv"), QByteArray("\xEF\xBB\xBF\"이름\"\n")},
        {QStringLiteral("빈 파일.txt"), QByteArray()},
        {QStringLiteral("large.txt"), large},
    };
    const QByteArray bytes = writeZip(written);
    // Deflated.
    EXPECT_LT(bytes.size(), 10000);
    EXPECT_TRUE(bytes.contains(QStringLiteral("학생.csv").toUtf8()));

    QBuffer buffer;
    buffer.setData(bytes);
    QuaZip zip(&buffer);
    ASSERT_TRUE(zip.open(QuaZip::mdUnzip));
    QList<ZipEntry> read;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        ASSERT_TRUE(zip.getCurrentFileInfo(&info));
        // Bit 0x800 of the entry flags tells a reader that the name is UTF-8.
        EXPECT_TRUE(info.flags & 0x800) << "UTF-8 flag of " << info.name.toStdString();
        EXPECT_EQ(info.method, 8) << "deflate";
        // The Unix mode sits in the upper 16 bits; the mask leaves the permissions.
        EXPECT_EQ((info.externalAttr >> 16) & 0777, 0644u) << info.name.toStdString();
        QuaZipFile file(&zip);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        read.append({info.name, file.readAll()});
    }
    ASSERT_EQ(read.size(), written.size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read.at(i).name, written.at(i).name);
        EXPECT_EQ(read.at(i).data, written.at(i).data);
    }
}

} // namespace
} // namespace norvash
