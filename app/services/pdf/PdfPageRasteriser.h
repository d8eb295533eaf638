#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QSize>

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

    // The most pixels a drawn page has: twice an A4 page at 144 dpi. A
    // larger page is drawn at a lower resolution, so that every page comes
    // out and none takes more than about 16 MB while it is drawn.
    static constexpr qint64 maxPagePixels = 2LL * 1191 * 1684;

    int pageCount() const;
    // The pixel size of page `index` (from 0) drawn at `dpi`, lowered to
    // stay within maxPagePixels; at least 1 × 1.
    QSize pagePixels(int index, int dpi) const;
    // Page `index` (from 0) drawn on white at `dpi`, or lower as above, and
    // encoded as PNG: an A4 page at 144 dpi is 1191 × 1684 pixels. Throws
    // StateException when the page cannot be drawn or encoded.
    QByteArray pagePng(int index, int dpi) const;

private:
    // QtPdf reads the file through this device for as long as it is open.
    QBuffer m_buffer;
    std::unique_ptr<QPdfDocument> m_document;
};

} // namespace norvash
