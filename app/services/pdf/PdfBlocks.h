#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace norvash {

// How a run of text is drawn. Sizes are in points; the line pitch is
// `lineHeight` times the size.
struct PdfTextStyle {
    bool bold = false;
    qreal size = 11;
    QColor color = QColor(33, 33, 33);
    qreal lineHeight = 1.55;
    qreal letterSpacing = 0;
    // Lines break only at white space where the line has any, as Korean is
    // wrapped in the window; a word wider than the line still breaks inside.
    // Otherwise Hangul may break between any two syllables.
    bool keepWordsWhole = false;
    // Every character drawn with its own glyph from the face's character
    // map, without contextual alternates: Pretendard swaps the colon and the
    // hyphen between figures, the tilde and some signs for glyphs that PDF
    // readers cannot map back, so "09:00~09:50" would copy out as
    // "09 00 09 50". Hangul syllables (composed by the layout), figures and
    // Latin need no shaping, so every document keeps this on.
    bool plainGlyphs = true;

    PdfTextStyle withSize(qreal points) const;
    PdfTextStyle withColor(const QColor &value) const;
    PdfTextStyle asBold() const;
};

// Text over the content width, wrapped at word boundaries (anywhere when a
// word is wider than the line); it breaks between lines across pages.
struct PdfParagraph {
    QString text;
    PdfTextStyle style;
    Qt::Alignment alignment = Qt::AlignLeft;
};

struct PdfTableCell {
    QString text;
    PdfTextStyle style;
    // Invalid: no background.
    QColor background;
    // Where the lines sit across the cell's inset: left, right or centred;
    // and down it: at the top, or centred in the row's height with
    // Qt::AlignVCenter.
    Qt::Alignment alignment = Qt::AlignLeft;
};

// A grid of text cells. Column widths are points; a width of 0 takes what
// the others leave. A row taller than the space left starts the next page,
// and one taller than a whole page breaks between the lines of its cells.
// The first `headerRows` rows are drawn again at the top of every page the
// table continues on.
struct PdfTable {
    QList<qreal> columnWidths;
    QList<QList<PdfTableCell>> rows;
    int headerRows = 0;
    QMarginsF cellInset;
    // 0: no lines.
    qreal lineWidth = 0;
    QColor lineColor;
};

// A paragraph on a background across the full width.
struct PdfBox {
    PdfParagraph content;
    QColor background;
    qreal inset = 0;
};

// A filled bar across the full width.
struct PdfRule {
    qreal thickness = 1;
    QColor color;
};

struct PdfSpacer {
    qreal height = 0;
};

// A rounded label drawn at the right end of a heading row.
struct PdfBadge {
    QString text;
    PdfTextStyle style;
    QColor background;
    QColor border;
    qreal borderWidth = 1;
    qreal radius = 0;
    QMarginsF inset;
};

// A heading that fills the width left of an optional badge; the two are
// centred vertically against each other.
struct PdfBadgeRow {
    PdfParagraph heading;
    std::optional<PdfBadge> badge;
    // Space between heading and badge.
    qreal gap = 8;
};

// A picture, as wide as `width` points (0: the content width, and never
// wider); scaled down to fit a page when it is taller.
struct PdfImageBlock {
    QImage image;
    qreal width = 0;
    // With a width: the drawn height, for a picture whose pixels were
    // rounded away from the shape it must show; 0 follows the pixels.
    qreal height = 0;
    // Where a picture narrower than the content sits.
    Qt::Alignment alignment = Qt::AlignLeft;
    // Instead of `image`: a picture decoded only while its page is painted,
    // so that a document of many pictures holds one at a time. `pixels` is
    // the size it decodes to.
    std::function<QImage()> decode;
    QSize pixels;
};

// One paragraph of a panel and the space below it.
struct PdfPanelPart {
    PdfParagraph paragraph;
    qreal gapBelow = 0;
};

// Paragraphs of different styles stacked in one framed box across the full
// width. A panel that fits on a page is kept together; a longer one breaks
// between lines and is framed on each page it covers.
struct PdfPanel {
    QList<PdfPanelPart> parts;
    // Invalid: no background.
    QColor background;
    QColor border;
    // 0: no border.
    qreal borderWidth = 0;
    qreal inset = 0;
};

struct PdfPageBreak {};

using PdfBlock = std::variant<PdfParagraph, PdfTable, PdfBox, PdfRule, PdfSpacer, PdfBadgeRow, PdfImageBlock,
                              PdfPageBreak, PdfPanel>;

} // namespace norvash
