#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QBuffer;
class QuaZip;

namespace norvash {

// One entry of a ZIP archive as its central directory lists it.
struct ZipEntryInfo {
    QString name;
    qint64 uncompressedSize = 0;
};

// Reads a ZIP archive held in memory. The entry sizes come from the central
// directory, so a caller can refuse an entry before inflating it; reading
// never inflates more than the entry declares or the caller allows.
// FormatException when the bytes are no readable archive or an entry is
// damaged.
class ZipReader final {
public:
    explicit ZipReader(const QByteArray &bytes);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    const QList<ZipEntryInfo> &entries() const { return m_entries; }
    // The first entry of that exact name, or none.
    std::optional<ZipEntryInfo> entry(const QString &name) const;

    // The inflated content of the named entry. Fails as soon as inflating
    // passes `ceiling` bytes, and when the content does not match the size
    // and checksum the archive declares for it.
    QByteArray read(const QString &name, qint64 ceiling);

private:
    QByteArray m_bytes;
    std::unique_ptr<QBuffer> m_buffer;
    std::unique_ptr<QuaZip> m_zip;
    QList<ZipEntryInfo> m_entries;
};

} // namespace norvash
