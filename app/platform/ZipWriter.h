#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace norvash {

// One file of a ZIP archive.
struct ZipEntry {
    QString name;
    QByteArray data;
};

// A standard ZIP file, deflated, built in memory with the entries in the
// given order, each a regular file with permission bits 0644 and the time of
// writing. Entry names are stored in UTF-8 with the format's UTF-8 flag,
// so Korean names read back the same in Windows Explorer and elsewhere.
// StateException when the archive cannot be written.
QByteArray writeZip(const QList<ZipEntry> &entries);

} // namespace norvash
