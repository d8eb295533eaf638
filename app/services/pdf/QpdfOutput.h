#pragma once

#include <QByteArray>

class QPDF;

namespace norvash {

// Writes the document through libqpdf into memory. The bytes are appended to
// one array that grows geometrically; libqpdf's own memory output copied a
// long document over and over as it grew, so that a file of many pictures
// took longer per picture the more pictures it had. `expectedSize` (the
// document's size as read, say) is reserved beforehand.
QByteArray writeQpdfToBytes(QPDF &document, qsizetype expectedSize);

} // namespace norvash
