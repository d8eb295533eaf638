/*
 * Turns clipboard content into files an import can read, either as paths of copied files or as a
 * picture saved under a fresh temporary name. Both sources are injected functions, with
 * withDefaultSources supplying the platform's clipboard. For a picture, readPng fetches the bytes,
 * has toPng convert them, creates the file exclusively and syncs it before handing out the path.
 * That file stays on disk after the call, and removeStaleFiles later finds leftovers by the shared
 * name prefix.
 */
#include "desktop/shell/DesktopClipboardImage.h"

#include "core/Errors.h"
#include "platform/ClipboardFiles.h"
#include "platform/ClipboardImage.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <chrono>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#endif

namespace norvash {

namespace {

// Pushes the written bytes through to the disk before the import reads them.
void syncToDisk(QFile &file)
{
    // flush() moves Qt's own buffer to the system first; the sync call below can only push out
    // what the system already has.
    if (!file.flush())
        throw StateException(QStringLiteral("The clipboard picture could not be written: ") + file.errorString());
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0)
        throw StateException(QStringLiteral("The clipboard picture could not be written to disk."));
#elif defined(Q_OS_WIN)
    if (::_commit(file.handle()) != 0)
        throw StateException(QStringLiteral("The clipboard picture could not be written to disk."));
#endif
}

} // namespace

QString DesktopClipboardImage::temporaryPrefix()
{
    return QStringLiteral("norvash_clipboard_");
}

DesktopClipboardImage::DesktopClipboardImage(ImageSource readImage, FileSource readFiles, QString temporaryDirectory)
    : m_readImage(std::move(readImage)),
      m_readFiles(std::move(readFiles)),
      m_temporaryDirectory(std::move(temporaryDirectory))
{
}

DesktopClipboardImage DesktopClipboardImage::withDefaultSources()
{
    // The lambdas look up the current clipboard object at each read, not when this object is
    // built.
    return DesktopClipboardImage([] { return ClipboardImage::current().readImage(); },
                                 [] { return ClipboardFiles::current().readFiles(); });
}

QString DesktopClipboardImage::_directory() const
{
    return m_temporaryDirectory.isEmpty() ? QDir::tempPath() : m_temporaryDirectory;
}

QStringList DesktopClipboardImage::readFilePaths() const
{
    QStringList paths;
    try {
        // Calling an empty std::function would throw, so a missing source counts as an empty
        // clipboard.
        const QStringList copied = m_readFiles ? m_readFiles() : QStringList();
        for (const QString &path : copied) {
            // Folders and paths that no longer exist are dropped here.
            if (!path.isEmpty() && QFileInfo(path).isFile())
                paths.append(path);
        }
    } catch (...) {
        return {};
    }
    return paths;
}

std::optional<QString> DesktopClipboardImage::readPng() const
{
    const std::optional<QByteArray> bytes = m_readImage ? m_readImage() : std::nullopt;
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    // Converting before the folder is touched means that undecodable bytes give none and leave no
    // file behind.
    const std::optional<QByteArray> png = toPng(*bytes);
    if (!png)
        return std::nullopt;

    const QString directory = _directory();
    if (directory.isEmpty() || !QFileInfo(directory).isDir())
        throw StateException(QStringLiteral("No temporary folder for the clipboard picture."));
    // A name taken already (two pastes in one microsecond, or a planted file)
    // is never opened: the next microsecond is tried instead.
    qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Tries at most 16 consecutive names: a start at 1000 covers 1000 to 1015.
    for (int attempt = 0; attempt < 16; ++attempt, ++micros) {
        const QString path = QDir(directory).filePath(temporaryPrefix() + QString::number(micros)
                                                      + QStringLiteral(".png"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            // exists() follows links and is false for a dangling one, so the link itself is tested
            // as well. Any other failure, such as a missing permission, would not improve with
            // another name and is thrown.
            if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
                continue;
            throw StateException(QStringLiteral("The clipboard picture could not be created: ") + file.errorString());
        }
        try {
            // A short write, for instance on a full disk, counts as a failure.
            if (file.write(*png) != png->size())
                throw StateException(QStringLiteral("The clipboard picture could not be written: ")
                                     + file.errorString());
            syncToDisk(file);
            file.close();
        } catch (...) {
            // Closed before removal because Windows does not delete a file that is still open. The
            // caller then gets the original exception and no partial picture remains.
            file.close();
            QFile::remove(path);
            throw;
        }
        return path;
    }
    throw StateException(QStringLiteral("No free name for the clipboard picture."));
}

bool DesktopClipboardImage::_isPng(const QByteArray &bytes)
{
    // The size test keeps the indexes in range. The casts matter because char may be signed, and
    // 0x89 would then compare as a negative number.
    return bytes.size() > 8 && quint8(bytes[0]) == 0x89 && quint8(bytes[1]) == 0x50 && quint8(bytes[2]) == 0x4E
           && quint8(bytes[3]) == 0x47;
}

std::optional<QByteArray> DesktopClipboardImage::toPng(const QByteArray &bytes)
{
    if (_isPng(bytes))
        return bytes;
    try {
        QBuffer input;
        // The data has to be set before the buffer is opened. The reader is given no format and
        // works it out from the content.
        input.setData(bytes);
        input.open(QIODevice::ReadOnly);
        QImageReader reader(&input);
        const QImage frame = reader.read();
        if (frame.isNull())
            return std::nullopt;
        QByteArray encoded;
        QBuffer output(&encoded);
        output.open(QIODevice::WriteOnly);
        if (!frame.save(&output, "PNG") || encoded.isEmpty())
            return std::nullopt;
        return encoded;
    } catch (...) {
        return std::nullopt;
    }
}

void DesktopClipboardImage::removeStaleFiles(QString temporaryDirectory)
{
    // Matches by name only and cannot tell a leftover from a picture still being imported, so call
    // it before new pictures are in use.
    const QDir directory(temporaryDirectory.isEmpty() ? QDir::tempPath() : temporaryDirectory);
    const QFileInfoList entries =
        directory.entryInfoList({temporaryPrefix() + QStringLiteral("*.png")}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        // isFile() follows links, so links are ruled out first.
        if (entry.isSymLink() || !entry.isFile())
            continue;
#ifdef Q_OS_UNIX
        // A shared temporary folder may hold other users' files.
        if (entry.ownerId() != ::getuid())
            continue;
#endif
        QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace norvash
