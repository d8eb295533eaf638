/*
 * Checks how the layout engine spreads blocks over pages: paragraphs break between lines, table
 * rows move whole when they can, and nothing leaves the content area. Each test lays out its
 * blocks with the real fonts and examines the placed items, without producing PDF bytes. The
 * pieces of one text share a layout number, which lets textItemsOf and measuredTexts follow it
 * from page to page. Footers are items too, so footersOf rebuilds their texts for itemsOutside to
 * skip.
 */
#include "services/pdf/PdfFontPair.h"
#include "services/pdf/PdfLayout.h"

#include "services/PdfLayoutTestSupport.h"
#include "services/PdfTestSupport.h"

#include <gtest/gtest.h>

using namespace norvash;
using namespace norvash::test;

namespace {

PdfPageSetup footedSetup()
{
    PdfPageSetup setup;
    // The wording must stay the same as in footersOf, or itemsOutside would report the footers as
    // stray items.
    setup.footer = [](int page, int count) { return QStringLiteral("%1/%2").arg(page).arg(count); };
    setup.footerStyle = PdfTextStyle{}.withSize(9);
    return setup;
}

PdfLayout pdfLayoutEngineLayOut(const QList<PdfBlock> &blocks)
{
    return layOutPdf(blocks, PdfFontPair(regularFont(), boldFont()), footedSetup());
}

// The numbered words are all different, so a lost, repeated or swapped piece changes the joined
// text: words(3) gives "낱말0 낱말1 낱말2".
QString words(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("낱말%1").arg(i));
    return list.join(QLatin1Char(' '));
}

QStringList footersOf(const PdfLayout &layout)
{
    QStringList footers;
    for (int page = 1; page <= layout.pageCount; ++page)
        footers.append(QStringLiteral("%1/%2").arg(page).arg(layout.pageCount));
    return footers;
}

// The number counts measured texts from 0: a lone paragraph is 0, and in a one-row table the label
// is 0 and the value 1. A text that runs over several pages yields one item for each.
QList<PdfItem> textItemsOf(const PdfLayout &layout, int measured)
{
    QList<PdfItem> items;
    for (const PdfItem &item : layout.items) {
        if (item.kind == PdfItemKind::text && item.layout == measured)
            items.append(item);
    }
    return items;
}

PdfTable twoColumnTable(const QList<std::pair<QString, QString>> &rows, int headerRows = 0)
{
    PdfTable table;
    table.columnWidths = {90, 0};
    // The insets take 14 points of a row's height, so a gap of 30 points leaves 16 for text.
    table.cellInset = QMarginsF(10, 7, 10, 7);
    table.lineWidth = 0.5;
    table.lineColor = Qt::gray;
    table.headerRows = headerRows;
    for (const auto &[a, b] : rows)
        table.rows.append({PdfTableCell{a, PdfTextStyle{}.withSize(10), QColor()}, PdfTableCell{b, PdfTextStyle{}.withSize(10), QColor()}});
    return table;
}

TEST(PdfLayoutEngineTest, ParagraphBreaksBetweenLinesAcrossPages)
{
    const QString text = words(3000);
    const PdfLayout layout = pdfLayoutEngineLayOut({PdfParagraph{text, PdfTextStyle{}}});
    ASSERT_GE(layout.pageCount, 3);
    // Joining the pieces must restore the text exactly, including the spaces where a page ended.
    EXPECT_EQ(measuredTexts(layout).first(), text);
    const QList<PdfItem> pieces = textItemsOf(layout, 0);
    ASSERT_EQ(pieces.size(), layout.pageCount);
    for (int p = 0; p < pieces.size(); ++p)
        EXPECT_EQ(pieces.at(p).page, p);
    // Every full page is filled to within one line of its bottom.
    const qreal pitch = 11 * 1.55;
    // With a pitch of 11 × 1.55 = 17.05 points, a larger gap would have had room for one more
    // line. The last page is left out because it may end anywhere.
    for (int p = 0; p + 1 < pieces.size(); ++p)
        EXPECT_GT(pieces.at(p).rect.bottom(), layout.contentRect().bottom() - pitch);
    EXPECT_TRUE(itemsOutside(layout, footersOf(layout)).isEmpty());
}

TEST(PdfLayoutEngineTest, TableRowThatDoesNotFitMovesWholeToTheNextPage)
{
    // An empty layout supplies the page geometry, so the test need not repeat the margins.
    const PdfLayout probe = pdfLayoutEngineLayOut({});
    const qreal room = probe.contentRect().height();
    // Leaves 30 points: less than a three-line row needs.
    const PdfLayout layout =
        pdfLayoutEngineLayOut({PdfSpacer{room - 30}, twoColumnTable({{QStringLiteral("라벨"), words(40)}})});
    ASSERT_EQ(layout.pageCount, 2);
    // Pages count from 0 here, so every frame must be on the second page; one left on the first
    // would mean the row had been split.
    for (const PdfItem &item : layout.items) {
        if (item.kind == PdfItemKind::frame) {
            EXPECT_EQ(item.page, 1);
        }
    }
    EXPECT_TRUE(measuredTexts(layout).contains(words(40)));
    EXPECT_EQ(textItemsOf(layout, 1).size(), 1);
}

TEST(PdfLayoutEngineTest, RowTallerThanAPageBreaksBetweenLinesAndHeadersRepeat)
{
    // This cell cannot fit on any page, so moving the row whole is no way out and it has to break
    // between lines.
    const QString tall = words(2500);
    const PdfLayout layout = pdfLayoutEngineLayOut({twoColumnTable(
        {{QStringLiteral("항목"), QStringLiteral("내용")}, {QStringLiteral("짧은 줄"), QStringLiteral("값")},
         {QStringLiteral("긴 줄"), tall}},
        1)});
    ASSERT_GE(layout.pageCount, 2);
    const QStringList texts = measuredTexts(layout);
    EXPECT_TRUE(texts.contains(tall));
    // Each page starts with the header row.
    for (int page = 0; page < layout.pageCount; ++page) {
        // The header must come first also where a page opens in the middle of the tall row.
        const QStringList onPage = layout.pageTexts(page);
        ASSERT_GE(onPage.size(), 2);
        EXPECT_EQ(onPage.mid(0, 2), (QStringList{QStringLiteral("항목"), QStringLiteral("내용")})) << page;
    }
    EXPECT_TRUE(itemsOutside(layout, footersOf(layout)).isEmpty());
}

TEST(PdfLayoutEngineTest, BlocksOfEveryKindStayInsideTheContentArea)
{
    // At 1:5 the picture would be far taller than a page if drawn at the full content width.
    QImage picture(400, 2000, QImage::Format_RGB32);
    picture.fill(Qt::red);
    PdfBadgeRow row;
    row.heading = PdfParagraph{QStringLiteral("제목"), PdfTextStyle{}.asBold().withSize(13)};
    row.badge = PdfBadge{QStringLiteral("AI 초안 · 검토됨"), PdfTextStyle{}.asBold().withSize(8), Qt::white, Qt::gray, 1, 8,
                         QMarginsF(7, 3, 7, 3)};
    const PdfLayout layout = pdfLayoutEngineLayOut({PdfBox{PdfParagraph{words(30), PdfTextStyle{}.withSize(9.5)}, Qt::yellow, 9},
                                     PdfRule{2, Qt::black}, row, PdfImageBlock{picture, 0}, PdfPageBreak{},
                                     PdfPageBreak{}, PdfParagraph{QStringLiteral("끝"), PdfTextStyle{}, Qt::AlignRight}});
    EXPECT_TRUE(itemsOutside(layout, footersOf(layout)).isEmpty());
    // The tall picture was scaled to one page and started a page; two breaks in
    // a row make one.
    EXPECT_EQ(layout.pageCount, 3);
    const auto badge = std::find_if(layout.items.begin(), layout.items.end(), [](const PdfItem &item) {
        return item.text == u"AI 초안 · 검토됨";
    });
    ASSERT_NE(badge, layout.items.end());
    // The item's rectangle is that of the text; with the 7-point inset the badge itself ends at
    // the content edge.
    EXPECT_NEAR(badge->rect.right(), layout.contentRect().right() - 7, 0.5);
    EXPECT_EQ(layout.pageTexts(2).first(), QStringLiteral("끝"));
}

} // namespace
