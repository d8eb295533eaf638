/*
 * Checks the Base64 SHA-256 of files, read both directly and through a coroutine, against a digest
 * Qt computes from the same bytes in memory. A file that cannot be opened must raise
 * FileReadException on both paths.
 */
#include "domain/FileSha256.h"

#include "support/CoroTest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norvash {
namespace {

// The local QFile closes when the function returns, which flushes the bytes, so the caller can
// hash the path at once.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST(FileSha256Test, DigestsFilesOfEverySizeInBase64)
{
    QTemporaryDir dir;
    // An empty file is valid input and gives the digest of zero bytes, not an error.
    EXPECT_EQ(fileSha256Base64(writeFile(dir, QStringLiteral("empty"), {})),
              QStringLiteral("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="));
    // Across the reading pieces: one byte short of, at and past a piece.
    for (const qint64 size : {qint64(3), qint64(1024 * 1024 - 1), qint64(1024 * 1024), qint64(2 * 1024 * 1024 + 17)}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char((i * 31 + 7) & 0xFF);
        const QString path = writeFile(dir, QStringLiteral("f%1").arg(size), bytes);
        const QString expected = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64());
        EXPECT_EQ(fileSha256Base64(path), expected) << size;
        EXPECT_EQ(test::runCoro(fileSha256Base64Async(path)), expected) << size;
        // 32 digest bytes become 44 Base64 characters, the padding "=" included.
        EXPECT_EQ(expected.size(), 44);
    }
}

TEST(FileSha256Test, AMissingFileFailsWithItsError)
{
    QTemporaryDir dir;
    EXPECT_THROW(fileSha256Base64(dir.filePath(QStringLiteral("none"))), FileReadException);
    EXPECT_THROW(test::runCoro(fileSha256Base64Async(dir.filePath(QStringLiteral("none")))), FileReadException);
}

} // namespace
} // namespace norvash
