#pragma once

#include <QBuffer>
#include <QByteArray>

#include <memory>

class QPdfDocument;

namespace norvash {

// The pages of a PDF file as PNG pictures, drawn one page at a time so that
// only one page's bitmap is held at once. A file QtPdf cannot open (not a
// PDF, damaged, protected by a password) has no pages.
class PdfPageRasteriser final {
public:
    explicit PdfPageRasteriser(const QByteArray &pdf);
    ~PdfPageRasteriser();
    PdfPageRasteriser(const PdfPageRasteriser &) = delete;
    PdfPageRasteriser &operator=(const PdfPageRasteriser &) = delete;

    int pageCount() const;
    // Page `index` (from 0) drawn on white at `dpi` and encoded as PNG: an A4
    // page at 144 dpi is 1191 × 1684 pixels. Throws StateException when the
    // page cannot be drawn or encoded.
    QByteArray pagePng(int index, int dpi) const;

private:
    // QtPdf reads the file through this device for as long as it is open.
    QBuffer m_buffer;
    std::unique_ptr<QPdfDocument> m_document;
};

} // namespace norvash
