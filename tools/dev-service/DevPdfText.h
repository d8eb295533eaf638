#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace norvash::fake {

// The text of each page of a PDF read with QtPdf, lines joined by "\n";
// characters the reader could not map are left out. None when the bytes are
// not a PDF it can open. `pageCount` receives the document's page count.
std::optional<QStringList> devPdfPageTexts(const QByteArray &bytes, int *pageCount = nullptr);

} // namespace norvash::fake
