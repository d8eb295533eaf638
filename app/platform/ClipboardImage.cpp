/*
 * Fetches the copied picture as encoded bytes through a swappable process-wide reader, chosen the
 * same way as the one for copied files. The toolkit reader shares that reader's clipboard source,
 * so the source must be set before a picture can be found. Nothing is decoded here; callers get
 * the bytes as the clipboard offers them.
 */
#include "platform/ClipboardImage.h"

#include "core/Errors.h"
#include "platform/ClipboardFiles.h"

#include <QMimeData>
#include <QStringList>

#ifdef Q_OS_WIN
#include "platform/windows/WindowsClipboard.h"
#endif

namespace norvash {

namespace {

ClipboardImage *installedImage = nullptr;

} // namespace

ClipboardImage &ClipboardImage::current()
{
    if (installedImage)
        return *installedImage;
#ifdef Q_OS_WIN
    static WindowsClipboardImage image;
#else
    static MimeClipboardImage image;
#endif
    return image;
}

void ClipboardImage::setCurrent(ClipboardImage *image)
{
    installedImage = image;
}

std::optional<QByteArray> MimeClipboardImage::readImage()
{
    const QMimeData *data = clipboardMimeData();
    if (!data)
        return std::nullopt;
    const QString png = QStringLiteral("image/png");
    if (data->hasFormat(png)) {
        const QByteArray bytes = data->data(png);
        // A format can be listed and still deliver no bytes; the search then goes on with the
        // other image formats instead of returning an empty picture.
        if (!bytes.isEmpty())
            return bytes;
    }
    for (const QString &format : data->formats()) {
        if (!format.startsWith(QStringLiteral("image/")))
            continue;
        const QByteArray bytes = data->data(format);
        if (!bytes.isEmpty())
            return bytes;
    }
    return std::nullopt;
}

#ifdef Q_OS_WIN
std::optional<QByteArray> WindowsClipboardImage::readImage()
{
    const std::optional<std::vector<unsigned char>> bytes = win32::readClipboardImageBytes();
    if (!bytes)
        return std::nullopt;
    // The size is passed because image data contains zero bytes, and QByteArray copies the data
    // before the vector is destroyed.
    return QByteArray(reinterpret_cast<const char *>(bytes->data()), qsizetype(bytes->size()));
}
#endif

std::optional<QByteArray> RecordingClipboardImage::readImage()
{
    ++m_reads;
    if (!m_failure.isEmpty())
        throw StateException(m_failure);
    return m_bytes;
}

} // namespace norvash
