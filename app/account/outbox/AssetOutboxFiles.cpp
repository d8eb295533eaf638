/*
 * Hashes files with SHA-256 in pieces on a pool thread and, when copying, writes each piece to a
 * new target before hashing it. The two public coroutines wrap plain blocking functions in onPool,
 * which carries either a result or an exception back to the awaiting coroutine. A source that
 * cannot be read or is too large comes back from the copy as an outcome kind, while failures to
 * create or write the target are thrown.
 */
#include "account/outbox/AssetOutboxFiles.h"

#include "domain/FileSha256.h"

#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <openssl/evp.h>

#include <memory>
#include <variant>

namespace norvash {

namespace {

// Both loops reuse one buffer of this size, so memory use does not grow with the file.
constexpr qint64 kPieceBytes = 1024 * 1024;

// SHA-256 through libcrypto: a large attachment is hashed at the processor's
// hashing speed instead of several times slower.
class Sha256 {
public:
    Sha256()
        : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
            throw StateException(QStringLiteral("SHA-256 is not available"));
    }

    void add(const char *data, qint64 length)
    {
        if (EVP_DigestUpdate(m_context.get(), data, size_t(length)) != 1)
            throw StateException(QStringLiteral("SHA-256 failed"));
    }

    // Finalises the context, so it may be called once, after the last add(). The 32 digest bytes
    // become 44 Base64 characters.
    QString base64()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
            throw StateException(QStringLiteral("SHA-256 failed"));
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toBase64());
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
};

AssetCopyOutcome copyWithDigest(const QString &sourcePath, const QString &targetPath, qint64 maxBytes)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {AssetCopyOutcome::Kind::sourceUnreadable, {}};
    QFile target(targetPath);
    // NewOnly makes the open fail when the target exists. That throw happens before the clean-up
    // below is in reach, so a file that was already there is not removed here.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw AssetFileException(QStringLiteral("Cannot create %1: %2").arg(targetPath, target.errorString()));
    const auto discard = [&target] {
        target.close();
        target.remove();
    };
    try {
        Sha256 hash;
        QByteArray piece(kPieceBytes, Qt::Uninitialized);
        qint64 total = 0;
        for (;;) {
            const qint64 read = source.read(piece.data(), kPieceBytes);
            if (read < 0) {
                discard();
                return {AssetCopyOutcome::Kind::sourceUnreadable, {}};
            }
            if (read == 0)
                break;
            total += read;
            // Checked before the piece is written, so the target never grows past the limit. With
            // a limit of 10 bytes, a source of 10 passes and one of 11 is discarded.
            if (total > maxBytes) {
                discard();
                return {AssetCopyOutcome::Kind::tooLarge, {}};
            }
            // A write may take only part of the piece, so the rest is offered again. A step of
            // zero counts as a failure, otherwise the loop could spin forever.
            for (qint64 written = 0; written < read;) {
                const qint64 step = target.write(piece.constData() + written, read - written);
                if (step <= 0)
                    throw AssetFileException(
                        QStringLiteral("Cannot write %1: %2").arg(targetPath, target.errorString()));
                written += step;
            }
            hash.add(piece.constData(), read);
        }
        if (!target.flush())
            throw AssetFileException(QStringLiteral("Cannot write %1: %2").arg(targetPath, target.errorString()));
        target.close();
        // A failing close is reported through the file's error, so the copy counts as made only
        // after this check.
        if (target.error() != QFileDevice::NoError)
            throw AssetFileException(QStringLiteral("Cannot write %1: %2").arg(targetPath, target.errorString()));
        return {AssetCopyOutcome::Kind::copied, {hash.base64(), total}};
    } catch (...) {
        // Reached by write errors, hash errors and a failed buffer allocation alike; the target is
        // removed before the exception travels on.
        discard();
        throw;
    }
}

AssetFileDigest digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileReadException(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    Sha256 hash;
    QByteArray piece(kPieceBytes, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 read = file.read(piece.data(), kPieceBytes);
        if (read < 0)
            throw FileReadException(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        if (read == 0)
            break;
        hash.add(piece.constData(), read);
        // The size is the sum of the bytes hashed, not a separate query, so digest and length
        // describe the same content even if the file changes meanwhile.
        total += read;
    }
    return {hash.base64(), total};
}

// Runs `work` on a pool thread; its error is rethrown here with its own type.
template<typename T, typename Work>
QCoro::Task<T> onPool(Work work)
{
    using Outcome = std::variant<T, std::exception_ptr>;
    // The exception is stored as a value in the variant, so the future finishes normally and the
    // awaiting side decides whether to rethrow.
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() -> Outcome {
        try {
            return work();
        } catch (...) {
            return std::current_exception();
        }
    });
    Outcome outcome = co_await future;
    if (auto *error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error);
    co_return std::get<T>(std::move(outcome));
}

} // namespace

QCoro::Task<AssetCopyOutcome> copyAssetFileWithDigest(QString source, QString target, qint64 maxBytes)
{
    // The lambda captures copies of its arguments, so the pool thread does not refer to this
    // coroutine's parameters.
    auto run = onPool<AssetCopyOutcome>([source, target, maxBytes] { return copyWithDigest(source, target, maxBytes); });
    co_return co_await run;
}

QCoro::Task<AssetFileDigest> assetFileDigest(QString path)
{
    auto run = onPool<AssetFileDigest>([path] { return digestOf(path); });
    co_return co_await run;
}

} // namespace norvash
