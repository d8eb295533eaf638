#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace norvash {

// Mends how the text of a document Qt's PDF writer made reads back
// (pdftotext, copying, search, screen readers), through libqpdf; what is
// drawn stays as it is.
// - Qt maps each glyph to the first character that reaches it, and it lets
//   a tab reach the space glyph, so every space would read as U+0009: the
//   space glyph is mapped to U+0020 in every ToUnicode map.
// - A character the faces cannot draw shows as their missing-glyph box,
//   which reads as nothing. The layout draws each such character (with the
//   marks and joiners of its cluster) as a text object of its own, in page
//   order; each of them is marked as a span whose ActualText is that
//   cluster, taken in order from `missingGlyphTexts[page]`. A page whose
//   count of such text objects differs from its list is left as it is.
// Throws StateException when the bytes are no readable PDF.
QByteArray makePdfTextReadable(const QByteArray &pdf, const QList<QStringList> &missingGlyphTexts);

} // namespace norvash
