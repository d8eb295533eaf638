#include "services/pdf/PdfPageRasteriser.h"

#include "core/Errors.h"

#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QSize>

#include <algorithm>
#include <cmath>

namespace norvash {

PdfPageRasteriser::PdfPageRasteriser(const QByteArray &pdf)
    : m_document(std::make_unique<QPdfDocument>())
{
    m_buffer.setData(pdf);
    if (!m_buffer.open(QIODevice::ReadOnly))
        return;
    // A random-access device is read at once, so the status is final here.
    m_document->load(&m_buffer);
}

PdfPageRasteriser::~PdfPageRasteriser()
{
    m_document.reset();
}

int PdfPageRasteriser::pageCount() const
{
    if (m_document->status() != QPdfDocument::Status::Ready || m_document->error() != QPdfDocument::Error::None)
        return 0;
    return std::max(0, m_document->pageCount());
}

QSize PdfPageRasteriser::pagePixels(int index, int dpi) const
{
    const QSizeF points = m_document->pagePointSize(index);
    double width = points.width() * dpi / 72.0;
    double height = points.height() * dpi / 72.0;
    if (!(width > 0) || !(height > 0))
        return {};
    if (width * height > double(maxPagePixels)) {
        const double scale = std::sqrt(double(maxPagePixels) / (width * height));
        width *= scale;
        height *= scale;
    }
    return QSize(int(std::clamp(std::round(width), 1.0, double(maxPagePixels))),
                 int(std::clamp(std::round(height), 1.0, double(maxPagePixels))));
}

QByteArray PdfPageRasteriser::pagePng(int index, int dpi) const
{
    if (index < 0 || index >= pageCount())
        throw StateException(QStringLiteral("No page %1 to draw").arg(index + 1));
    const QSize pixels = pagePixels(index, dpi);
    if (pixels.isEmpty())
        throw StateException(QStringLiteral("Page %1 has no size").arg(index + 1));
    QImage image = m_document->render(index, pixels);
    if (image.isNull())
        throw StateException(QStringLiteral("Page %1 could not be drawn").arg(index + 1));
    // Pages without a background of their own are transparent: print them on paper white.
    if (image.hasAlphaChannel()) {
        QImage paper(image.size(), QImage::Format_RGB32);
        paper.fill(Qt::white);
        {
            QPainter painter(&paper);
            painter.drawImage(0, 0, image);
        }
        image = std::move(paper);
    }
    // Light compression: it is quicker and here also smaller, and the picture
    // is encoded again when it is drawn into a document.
    QByteArray png;
    QBuffer out(&png);
    if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG", 80))
        throw StateException(QStringLiteral("Page %1 could not be encoded").arg(index + 1));
    return png;
}

} // namespace norvash
