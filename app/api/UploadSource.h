#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace norvash {

// A file could not be read while its bytes were being sent.
class UploadReadException : public Exception {
public:
    using Exception::Exception;
};

// The bytes of a file to upload, handed out chunk by chunk so that a long
// recording never sits in memory whole.
class UploadSource {
public:
    // The next chunk, empty at the end; throws its reading error.
    using NextChunk = std::function<QByteArray()>;

    explicit UploadSource(NextChunk next);

    // Reads the file lazily in chunks of `chunkSize`; opening or reading
    // failures throw UploadReadException.
    static UploadSource fromFile(const QString &path, qint64 chunkSize = 256 * 1024);
    // Bytes already in memory, as one chunk.
    static UploadSource fromBytes(QByteArray bytes);

    QByteArray next() { return m_next(); }

private:
    NextChunk m_next;
};

} // namespace norvash
