#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>

namespace norvash {

// Qt's PDF writer fills only Title and Creator in the document information.
// This rewrites a finished document with Subject and Keywords set as well
// (through libqpdf); the pages are kept as they are. Throws StateException
// when the bytes are no readable PDF.
QByteArray stampPdfInfo(const QByteArray &pdf, const QString &subject, const QString &keywords);

// Qt's PDF writer gives pages whole-point sizes (landscape A4 becomes
// 842 × 595). This gives every page the size in points to a hundredth,
// its top edge kept where the writer drew from. Throws StateException when the bytes are
// no readable PDF.
QByteArray stampPdfPageSize(const QByteArray &pdf, const QSizeF &size);

// An XMP packet that says the same as the document information: title,
// subject (as the description), keywords and the creating program.
QByteArray pdfXmpPacket(const QString &title, const QString &subject, const QString &keywords, const QString &creator);

} // namespace norvash
