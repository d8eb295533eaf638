#pragma once

#include "core/Errors.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace norvash {

// A managed copy could not be written (a full disk, a folder that refuses
// the file). The partial copy is gone when this is thrown.
class AssetFileException : public Exception {
public:
    using Exception::Exception;
};

// The bytes of a file as the attachment outbox announces them.
struct AssetFileDigest {
    // SHA-256 in standard Base64, as fileSha256Base64 gives it.
    QString sha256;
    qint64 sizeBytes = 0;
};

// What a copy into the managed folder came to.
struct AssetCopyOutcome {
    enum class Kind {
        copied,
        // The source could not be opened or read (deleted or locked).
        sourceUnreadable,
        // The source held more than `maxBytes` (it grew after its check);
        // the copy stopped there.
        tooLarge,
    };
    Kind kind = Kind::copied;
    // Of the copy, when copied.
    AssetFileDigest digest;
};

// Copies `source` to `target` (which must not exist yet) piece by piece,
// computing the digest of the bytes written on the way, on a pool thread.
// The copy is created with owner-only permissions. Whatever goes wrong, no
// partial copy is left behind: an unreadable or oversized source is reported
// in the outcome, a failed write throws AssetFileException.
QCoro::Task<AssetCopyOutcome> copyAssetFileWithDigest(QString source, QString target, qint64 maxBytes);

// The digest and length of a file, read as a stream on a pool thread;
// FileReadException when it cannot be read.
QCoro::Task<AssetFileDigest> assetFileDigest(QString path);

} // namespace norvash
