#pragma once
// Makes an archive lie about an entry's size, for the tests of readers that
// must not trust what they inflate.
#include <QByteArray>
#include <QtEndian>

namespace norvash::test {

// The archive with the uncompressed size that the local header and the
// central directory declare for the named entry replaced by size.
inline QByteArray withDeclaredSize(QByteArray zip, const QByteArray &name, quint32 size)
{
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(zip.constData() + at); };
    // Local header: size at 22, name length at 26, name at 30. Central
    // directory: size at 24, name length at 28, name at 46.
    for (const auto &[signature, sizeAt, nameLengthAt, nameAt] :
         {std::tuple{QByteArray("PK\x03\x04", 4), 22, 26, 30}, std::tuple{QByteArray("PK\x01\x02", 4), 24, 28, 46}}) {
        for (qsizetype at = zip.indexOf(signature); at >= 0; at = zip.indexOf(signature, at + 4)) {
            if (at + nameAt > zip.size() || zip.mid(at + nameAt, u16(at + nameLengthAt)) != name)
                continue;
            qToLittleEndian<quint32>(size, zip.data() + at + sizeAt);
        }
    }
    return zip;
}

} // namespace norvash::test
