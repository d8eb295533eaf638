/*
 * Lists a ZIP archive's entries once, when the reader is built, and inflates single entries on
 * request. entry() answers from that list, while read() takes the declared size from it and then
 * moves the archive's current-file position, so reads share that position and must not overlap.
 */
#include "platform/ZipReader.h"

#include "core/Errors.h"

#include <QBuffer>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <algorithm>

namespace norvash {

namespace {

constexpr qint64 kChunk = 64 * 1024;

} // namespace

// The buffer points at the member copy of the bytes and the archive at the buffer, so the three
// members must stay declared in this order: built from the bytes up, destroyed in reverse.
ZipReader::ZipReader(const QByteArray &bytes)
    : m_bytes(bytes)
    , m_buffer(std::make_unique<QBuffer>(&m_bytes))
    , m_zip(std::make_unique<QuaZip>(m_buffer.get()))
{
    if (!m_zip->open(QuaZip::mdUnzip))
        throw FormatException(QStringLiteral("Not a readable ZIP archive (%1).").arg(m_zip->getZipError()));
    for (bool more = m_zip->goToFirstFile(); more; more = m_zip->goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!m_zip->getCurrentFileInfo(&info))
            throw FormatException(QStringLiteral("Unreadable ZIP directory entry (%1).").arg(m_zip->getZipError()));
        m_entries.append({info.name, static_cast<qint64>(info.uncompressedSize)});
    }
    // The loop ends both after the last entry and on an error; only the error code tells a
    // complete list from a broken one.
    if (m_zip->getZipError() != 0)
        throw FormatException(QStringLiteral("Unreadable ZIP directory (%1).").arg(m_zip->getZipError()));
}

ZipReader::~ZipReader()
{
    m_zip->close();
}

std::optional<ZipEntryInfo> ZipReader::entry(const QString &name) const
{
    const auto found = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                    [&](const ZipEntryInfo &entry) { return entry.name == name; });
    if (found == m_entries.cend())
        return std::nullopt;
    return *found;
}

QByteArray ZipReader::read(const QString &name, qint64 ceiling)
{
    const std::optional<ZipEntryInfo> info = entry(name);
    if (!info)
        throw FormatException(QStringLiteral("No entry %1 in the ZIP archive.").arg(name));
    // Checked before anything is inflated or reserved, so the declared size cannot make the
    // reserve below exceed the ceiling.
    if (info->uncompressedSize > ceiling)
        throw FormatException(QStringLiteral("The entry %1 declares more than %2 bytes.").arg(name).arg(ceiling));
    // Case matters here as it does in entry(); otherwise "A.txt" could open "a.txt", whose size
    // was not the one checked.
    if (!m_zip->setCurrentFile(name, QuaZip::csSensitive))
        throw FormatException(QStringLiteral("Cannot find %1 in the ZIP archive (%2).").arg(name).arg(m_zip->getZipError()));
    QuaZipFile file(m_zip.get());
    if (!file.open(QIODevice::ReadOnly))
        throw FormatException(QStringLiteral("Cannot open %1 in the ZIP archive (%2).").arg(name).arg(file.getZipError()));

    // Inflation is bounded by the declared size, which is at most the
    // ceiling; one byte more than declared means the entry lies about it.
    const qint64 limit = info->uncompressedSize;
    QByteArray data;
    data.reserve(limit);
    QByteArray chunk(kChunk, Qt::Uninitialized);
    bool failed = false;
    for (;;) {
        // With 100000 bytes declared, the first pass asks for 65536 and the second for 34465, one
        // more than is due. The request never falls to 0, because data holds at most the limit
        // here, so a read of 0 bytes means the end of the entry.
        const qint64 wanted = std::min<qint64>(kChunk, limit + 1 - data.size());
        const qint64 got = file.read(chunk.data(), wanted);
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0)
            break;
        data.append(chunk.constData(), got);
        if (data.size() > limit) {
            failed = true;
            break;
        }
    }
    file.close();
    // Closing checks the checksum once the declared size has been read; an
    // entry that inflates to more than it declares fails it there.
    if (failed || file.getZipError() != 0 || data.size() != limit)
        throw FormatException(QStringLiteral("The entry %1 of the ZIP archive is damaged.").arg(name));
    return data;
}

} // namespace norvash
