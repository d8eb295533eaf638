// Pages of attached PDFs drawn as pictures: every page comes out, within a
// bounded number of pixels whatever size the page claims.
#include "services/pdf/PdfPageRasteriser.h"

#include "services/ComplaintAppendixTestSupport.h"
#include "support/MemoryCap.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

QSize drawnSize(const QByteArray &pdf, int page)
{
    return QImage::fromData(PdfPageRasteriser(pdf).pagePng(page, 144), "PNG").size();
}

TEST(PdfPageRasteriserTest, LargePagesAreDrawnAtALowerResolution)
{
    struct Case {
        const char *name;
        QByteArray mediaBox;
        QSize pixels;
    };
    const Case cases[] = {
        {"an A4 page at 144 dpi", "0 0 595.2756 841.8898", QSize(1191, 1684)},
        {"a square page of 14,400 pt", "0 0 14400 14400", QSize(2003, 2003)},
        {"a strip 14,400 pt long", "0 0 612 14400", QSize(413, 9715)},
        {"a page of a tenth of a point", "0 0 0.1 0.1", QSize(1, 1)},
    };
    for (const Case &c : cases) {
        const QSize drawn = drawnSize(pdfOfPages(1, c.mediaBox), 0);
        EXPECT_EQ(drawn, c.pixels) << c.name;
        EXPECT_LE(qint64(drawn.width()) * drawn.height(), PdfPageRasteriser::maxPagePixels * 1001 / 1000) << c.name;
    }
}

// Drawn at 144 dpi the page would take 3.3 GB; in a child whose heap may grow
// by 256 MB it comes out whole at a lower resolution.
TEST(PdfPageRasteriserTest, AHugePageIsDrawnInBoundedMemory)
{
    useFreshDeathTestChildren();
    const QByteArray pdf = pdfOfPages(1, "0 0 14400 14400");
    EXPECT_EXIT(reportUnderMemoryCap(256 << 20,
                                     [&pdf] {
                                         const QSize size = drawnSize(pdf, 0);
                                         return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
                                     }),
                ::testing::ExitedWithCode(0), "outcome: 2003 x 2003");
}

} // namespace
