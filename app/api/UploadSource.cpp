/*
 * Turns a file or a byte array into a function that yields the next chunk at each call, with an
 * empty chunk as the end mark.
 */
#include "api/UploadSource.h"

#include <QFile>

#include <memory>

namespace norvash {

UploadSource::UploadSource(NextChunk next)
    : m_next(std::move(next))
{
}

UploadSource UploadSource::fromFile(const QString &path, qint64 chunkSize)
{
    // std::function needs a copyable callable and QFile is not copyable, so copies of the source
    // share this one file and its read position.
    auto file = std::make_shared<QFile>(path);
    return UploadSource([file, chunkSize]() -> QByteArray {
        if (!file->isOpen() && !file->open(QIODevice::ReadOnly))
            throw UploadReadException(QStringLiteral("Cannot open the file to upload: %1").arg(file->errorString()));
        QByteArray chunk(chunkSize, Qt::Uninitialized);
        const qint64 read = file->read(chunk.data(), chunkSize);
        if (read < 0)
            throw UploadReadException(QStringLiteral("Cannot read the file to upload: %1").arg(file->errorString()));
        // A 600 KiB file read with the default size gives 256, 256 and 88 KiB, then an empty
        // chunk.
        chunk.truncate(read);
        return chunk;
    });
}

UploadSource UploadSource::fromBytes(QByteArray bytes)
{
    auto pending = std::make_shared<QByteArray>(std::move(bytes));
    return UploadSource([pending]() { return std::exchange(*pending, QByteArray()); });
}

} // namespace norvash
