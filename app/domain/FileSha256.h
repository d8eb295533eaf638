#pragma once

#include "core/Errors.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace norvash {

// A file could not be opened or read while its digest was computed.
class FileReadException : public Exception {
public:
    using Exception::Exception;
};

// The SHA-256 digest of the file's bytes in standard Base64 (44 characters,
// "=" filled): the digest both outboxes announce to the service. The file is
// read in pieces, never whole. Throws FileReadException.
QString fileSha256Base64(const QString &path);

// The same, computed on a pool thread so that a long recording does not stall
// the UI thread.
QCoro::Task<QString> fileSha256Base64Async(QString path);

} // namespace norvash
