/*
 * Hashes a file piece by piece with SHA-256, either on the calling thread or on a pool thread
 * behind a coroutine that reports failures with the same exceptions.
 */
#include "domain/FileSha256.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <variant>

namespace norvash {

namespace {

constexpr qint64 kPieceBytes = 1024 * 1024;

} // namespace

QString fileSha256Base64(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileReadException(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // One buffer serves all reads; it can start uninitialised because just the bytes filled by a
    // read are hashed.
    QByteArray piece(kPieceBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(piece.data(), kPieceBytes);
        if (read < 0)
            throw FileReadException(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        // Zero means the end of the file, so an empty file yields the digest of no bytes.
        if (read == 0)
            break;
        hash.addData(QByteArrayView(piece.constData(), read));
    }
    return QString::fromLatin1(hash.result().toBase64());
}

QCoro::Task<QString> fileSha256Base64Async(QString path)
{
    // The error crosses the thread as a value so that it is rethrown here
    // with its own type.
    using Outcome = std::variant<QString, std::exception_ptr>;
    QFuture<Outcome> work = QtConcurrent::run([path]() -> Outcome {
        try {
            return fileSha256Base64(path);
        } catch (...) {
            // Left to escape, an exception not derived from QException would reach the waiting
            // side as QUnhandledException.
            return std::current_exception();
        }
    });
    // The coroutine is suspended here without blocking its thread.
    Outcome outcome = co_await work;
    if (auto *error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error);
    co_return std::get<QString>(std::move(outcome));
}

} // namespace norvash
