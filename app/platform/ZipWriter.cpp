/*
 * Builds a whole ZIP archive in a byte array, one entry after another. Each entry is opened,
 * written and closed before the next one starts, and closing the archive comes last because that
 * writes the central directory. A failure at any step throws, so no partial archive is returned.
 */
#include "platform/ZipWriter.h"

#include "core/Errors.h"

#include <QBuffer>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace norvash {

QByteArray writeZip(const QList<ZipEntry> &entries)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    {
        QuaZip zip(&buffer);
        // Set before the first entry is added, since it governs how entry names are stored.
        zip.setUtf8Enabled(true);
        if (!zip.open(QuaZip::mdCreate))
            throw StateException(QStringLiteral("Could not start the ZIP archive (%1).").arg(zip.getZipError()));
        for (const ZipEntry &entry : entries) {
            QuaZipFile file(&zip);
            QuaZipNewInfo info(entry.name);
            info.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
            if (!file.open(QIODevice::WriteOnly, info))
                throw StateException(QStringLiteral("Could not add %1 to the ZIP archive (%2).")
                                         .arg(entry.name)
                                         .arg(file.getZipError()));
            const bool written = file.write(entry.data) == entry.data.size();
            // Closing finishes the entry's compressed data, so its error code is read only
            // afterwards; a short write counts as a failure too.
            file.close();
            if (!written || file.getZipError() != 0)
                throw StateException(QStringLiteral("Could not write %1 into the ZIP archive (%2).")
                                         .arg(entry.name)
                                         .arg(file.getZipError()));
        }
        zip.close();
        if (zip.getZipError() != 0)
            throw StateException(QStringLiteral("Could not finish the ZIP archive (%1).").arg(zip.getZipError()));
    }
    buffer.close();
    return bytes;
}

} // namespace norvash
