/*
 * Names, measures and repairs WAV speech sidecars, and produces derived files without exposing
 * half-written ones. `repairWav` puts a fresh `_header` over the old one, sized from the file's
 * real length. `sttEncodeAacFile` hands the native encoder to `_writeAtomically` as its writer,
 * which works on the `_partialPath` file until the final rename. File-system failures detected
 * here are thrown as SttFileException through `fail`.
 */
#include "stt/SttWav.h"

#include "stt/NativeM4Bridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace norvash {
namespace {

// Matches what `_header` builds: 12 bytes of RIFF and WAVE, 24 of "fmt " and 8 of "data". Samples
// start at this offset.
constexpr qint64 headerBytes = 44;

// Position of the extension's "." in the last path component, or -1.
qsizetype extensionDot(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype separator = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    // A dot in a folder name is no extension: "rec.d/lesson" gives -1.
    return dot > separator ? dot : -1;
}

std::filesystem::path fsPath(const QString &path)
{
    // Going through UTF-16 keeps non-ASCII names intact whatever the platform's narrow encoding.
    return std::filesystem::path(path.toStdU16String());
}

[[noreturn]] void fail(const QString &what, const QString &path, const QString &reason)
{
    throw SttFileException(what + QStringLiteral(" ") + path + QStringLiteral(": ") + reason);
}

void appendLe16(QByteArray &bytes, quint16 value)
{
    char buffer[2];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 2);
}

void appendLe32(QByteArray &bytes, quint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 4);
}

// Used while another failure is being passed on, so an error here must not replace it.
void removeQuietly(const QString &path)
{
    std::error_code ignored;
    std::filesystem::remove(fsPath(path), ignored);
}

} // namespace

QString sttWavPathFor(const QString &recordingPath)
{
    const qsizetype dot = extensionDot(recordingPath);
    return (dot < 0 ? recordingPath : recordingPath.left(dot)) + QStringLiteral(".stt.wav");
}

qint64 wavDataBytes(const QString &path)
{
    std::error_code error;
    const auto length = std::filesystem::file_size(fsPath(path), error);
    if (error)
        fail(QStringLiteral("Cannot measure"), path, QString::fromStdString(error.message()));
    const qint64 size = qint64(length);
    // Clearing the lowest bit drops half a 16-bit sample: a length of 1,047 leaves 1,003 bytes,
    // counted as 1,002.
    return size < headerBytes ? 0 : (size - headerBytes) & ~qint64(1);
}

qint64 repairWav(const QString &path)
{
    QFile file(path);
    // ReadWrite does not truncate, so the samples behind the header survive.
    if (!file.open(QIODevice::ReadWrite))
        fail(QStringLiteral("Cannot open"), path, file.errorString());
    const qint64 length = file.size();
    if (length < headerBytes)
        return 0;
    // The header's size fields hold 32 bits; a longer capture keeps the
    // largest size they can express.
    const qint64 dataBytes = std::min<qint64>((length - headerBytes) & ~qint64(1), 0xFFFFFFFEll - 36);
    // The cap of 4,294,967,258 leaves room for the 36 that `_header` adds, so the sum still fits
    // 32 bits.
    const QByteArray header = _header(quint32(dataBytes));
    if (!file.seek(0) || file.write(header) != header.size() || !file.flush())
        fail(QStringLiteral("Cannot write"), path, file.errorString());
    file.close();
    // `close` returns nothing; a failure while closing shows only in `error()`.
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("Cannot write"), path, file.errorString());
    return dataBytes;
}

QByteArray _header(quint32 dataBytes)
{
    QByteArray header;
    header.reserve(headerBytes);
    header.append("RIFF", 4);
    // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36, plus the samples.
    appendLe32(header, dataBytes + 36);
    header.append("WAVE", 4);
    header.append("fmt ", 4);
    // The 16 bytes that follow say PCM, one channel, 16,000 samples a second, 32,000 bytes a
    // second (16,000 × 2), 2 bytes per frame and 16 bits per sample.
    appendLe32(header, 16);
    appendLe16(header, 1);
    appendLe16(header, 1);
    appendLe32(header, 16000);
    appendLe32(header, 32000);
    appendLe16(header, 2);
    appendLe16(header, 16);
    header.append("data", 4);
    appendLe32(header, dataBytes);
    return header;
}

QString _partialPath(const QString &targetPath)
{
    const qsizetype dot = extensionDot(targetPath);
    if (dot < 0)
        return targetPath + QStringLiteral(".part");
    return targetPath.left(dot) + QStringLiteral(".part") + targetPath.mid(dot);
}

QCoro::Task<> _writeAtomically(QString targetPath, AtomicFileWriter writer)
{
    const QString partial = _partialPath(targetPath);
    const QString folder = QFileInfo(partial).absolutePath();
    if (!QDir().mkpath(folder))
        fail(QStringLiteral("Cannot create folder"), folder, QStringLiteral("mkpath failed"));
    {
        std::error_code error;
        // A missing file is not an error for `remove`. This must precede the creation below, since
        // NewOnly fails on an existing file.
        std::filesystem::remove(fsPath(partial), error);
        if (error)
            fail(QStringLiteral("Cannot delete"), partial, QString::fromStdString(error.message()));
    }
    std::exception_ptr failure;
    try {
        {
            // The inner scope closes the empty file before the writer receives its path.
            QFile created(partial);
            if (!created.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                fail(QStringLiteral("Cannot create"), partial, created.errorString());
        }
        auto write = writer(partial);
        co_await write;
        std::error_code error;
        // `rename` replaces an existing target. The target is touched only here, so an earlier
        // failure leaves its old content alone.
        std::filesystem::rename(fsPath(partial), fsPath(targetPath), error);
        if (error)
            fail(QStringLiteral("Cannot move"), partial, QString::fromStdString(error.message()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The exception is held until the partial file is gone, then thrown on unchanged.
        removeQuietly(partial);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> sttEncodeAacFile(NativeM4Bridge &bridge, QString wavPath, QString m4aPath,
                               std::function<void(double fraction)> progress)
{
    // The bridge is captured by reference and must outlive the returned task.
    auto write = _writeAtomically(std::move(m4aPath), [&bridge, wavPath, progress](QString partialPath) {
        return bridge.encodeAac(wavPath, std::move(partialPath), progress);
    });
    co_await write;
}

} // namespace norvash
