// Framed panels and centred pictures of the layout engine.
#include "services/pdf/PdfFontPair.h"
#include "services/pdf/PdfLayout.h"

#include "services/PdfLayoutTestSupport.h"
#include "services/PdfTestSupport.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

// No footer is set, so the text items come from the blocks alone and the tests can count them
// exactly.
PdfLayout pdfPanelLayoutLayOut(const QList<PdfBlock> &blocks)
{
    return layOutPdf(blocks, PdfFontPair(regularFont(), boldFont()), PdfPageSetup{});
}

PdfPanel panelOf(const QString &first, const QString &second)
{
    PdfPanel panel;
    // The numbers 3 and 0 are the gaps below each part. From the top the panel holds 8 points of
    // inset, the first text, 3 points, the second text and 8 points again.
    panel.parts = {PdfPanelPart{PdfParagraph{first, PdfTextStyle{}}, 3},
                   PdfPanelPart{PdfParagraph{second, PdfTextStyle{}.withSize(8).asBold()}, 0}};
    panel.background = QColor(0xFD, 0xEC, 0xEA);
    panel.border = QColor(0xC6, 0x28, 0x28);
    panel.borderWidth = 0.5;
    panel.inset = 8;
    return panel;
}

// Keeps the order of layout.items, so the first text returned is the first one placed.
QList<PdfItem> ofKind(const PdfLayout &layout, PdfItemKind kind)
{
    QList<PdfItem> items;
    for (const PdfItem &item : layout.items) {
        if (item.kind == kind)
            items.append(item);
    }
    return items;
}

TEST(PdfPanelLayoutTest, PanelFramesItsPartsWithTheirGapsAndMovesWholeToTheNextPage)
{
    // The spacer uses up so much of the first page that the panel no longer fits below it.
    const PdfLayout layout = pdfPanelLayoutLayOut({PdfSpacer{720}, panelOf(QStringLiteral("문장"), QStringLiteral("[근거 1]"))});
    const QList<PdfItem> frames = ofKind(layout, PdfItemKind::frame);
    const QList<PdfItem> texts = ofKind(layout, PdfItemKind::text);
    ASSERT_EQ(frames.size(), 1);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(frames.first().page, 1) << "a panel that fits a page is not split";
    EXPECT_EQ(texts.at(0).page, 1);
    EXPECT_NEAR(texts.at(0).rect.top(), frames.first().rect.top() + 8, 0.01);
    EXPECT_NEAR(texts.at(1).rect.top(), texts.at(0).rect.bottom() + 3, 0.01);
    EXPECT_NEAR(frames.first().rect.bottom(), texts.at(1).rect.bottom() + 8, 0.01);
    EXPECT_EQ(frames.first().stroke, QColor(0xC6, 0x28, 0x28));
    EXPECT_EQ(layout.items.first().kind, PdfItemKind::frame) << "the frame is painted beneath its text";
}

TEST(PdfPanelLayoutTest, PanelLongerThanAPageIsFramedOnEveryPageItCovers)
{
    QString longText;
    for (int i = 0; i < 1500; ++i)
        longText += QStringLiteral("낱말%1 ").arg(i);
    // The short paragraph puts the panel's start partway down the first page. One frame per page
    // is expected, the first page included, so a long panel must begin there and not wait for a
    // fresh page.
    const PdfLayout layout = pdfPanelLayoutLayOut({PdfParagraph{QStringLiteral("머리"), PdfTextStyle{}}, panelOf(longText, QStringLiteral("끝"))});
    ASSERT_GE(layout.pageCount, 2);
    const QList<PdfItem> frames = ofKind(layout, PdfItemKind::frame);
    ASSERT_EQ(frames.size(), layout.pageCount);
    // The slack of 0.01 absorbs floating point rounding at the edges.
    const QRectF content = layout.contentRect().adjusted(-0.01, -0.01, 0.01, 0.01);
    for (const PdfItem &frame : frames)
        EXPECT_TRUE(content.contains(frame.rect)) << frame.page;
    for (const PdfItem &text : ofKind(layout, PdfItemKind::text)) {
        // This paragraph stands above the panel, so no frame holds it.
        if (text.text == u"머리")
            continue;
        // The count check above leaves one frame to a page, so the page number is enough to find
        // the frame a text belongs to.
        const auto holder = std::find_if(frames.begin(), frames.end(), [&](const PdfItem &f) { return f.page == text.page; });
        ASSERT_NE(holder, frames.end());
        EXPECT_TRUE(holder->rect.contains(text.rect)) << text.page;
    }
    // The trailing space of the last word is part of the comparison too.
    EXPECT_TRUE(measuredTexts(layout).contains(longText));
}

TEST(PdfPanelLayoutTest, PictureWithAGivenShapeIsCentred)
{
    QImage strip(1, 50, QImage::Format_RGB32);
    // A QImage created by size starts with undefined pixels, so it is filled before use.
    strip.fill(Qt::black);
    const PdfLayout layout = pdfPanelLayoutLayOut({PdfImageBlock{strip, 0.25, 300, Qt::AlignHCenter}});
    const QList<PdfItem> images = ofKind(layout, PdfItemKind::image);
    ASSERT_EQ(images.size(), 1);
    EXPECT_NEAR(images.first().rect.height(), 300, 0.01) << "the given shape, not the pixels' 1:50";
    // Both centres are compared, so the check does not depend on how wide the picture comes out.
    EXPECT_NEAR(images.first().rect.center().x(), layout.contentRect().center().x(), 0.01);
}

} // namespace
