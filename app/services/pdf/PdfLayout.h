#pragma once

#include "services/pdf/PdfBlocks.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QPaintDevice;
class QTextLayout;

namespace norvash {

class PdfFontPair;

enum class PdfItemKind {
    // Lines of one paragraph or cell on one page; `text` holds them.
    text,
    // A filled and/or stroked rectangle: table cell, box, badge.
    frame,
    // A filled bar.
    rule,
    image,
};

// One positioned piece of a laid-out document, in points from the page's
// top left corner. The list of them is what tests read.
struct PdfItem {
    int page = 0;
    QRectF rect;
    PdfItemKind kind = PdfItemKind::text;
    QString text;

    // Drawing data.
    QColor fill;
    QColor stroke;
    qreal strokeWidth = 0;
    qreal radius = 0;
    // text: the measured layout and its lines [firstLine, firstLine + lineCount);
    // the layout's own origin lies at `origin` on the page.
    int layout = -1;
    int firstLine = 0;
    int lineCount = 0;
    QPointF origin;
    // image: index into the layout's pictures.
    int picture = -1;
};

struct PdfPageSetup {
    QSizeF pageSize = QSizeF(595.2756, 841.8898);
    QMarginsF margins = QMarginsF(48, 54, 48, 48);
    // Page decorations: the texts for page n (from 1) of `count`; an empty
    // function draws none. Header and footer sit inside the margins, the
    // content between them.
    std::function<QString(int page, int count)> header;
    std::function<QString(int page, int count)> footer;
    PdfTextStyle headerStyle;
    PdfTextStyle footerStyle;
    Qt::Alignment headerAlignment = Qt::AlignRight;
    Qt::Alignment footerAlignment = Qt::AlignRight;
    // Between a decoration and the content.
    qreal decorationGap = 10;
};

// A document laid out onto pages, ready to paint.
class PdfLayout {
public:
    QList<PdfItem> items;
    int pageCount = 0;
    PdfPageSetup setup;

    // The area content may use on every page.
    QRectF contentRect() const;

    // Texts of the text items of one page, in order.
    QStringList pageTexts(int page) const;

    // Paints every page onto a PDF writer and returns the file's bytes, their
    // text mended to read back as laid out (see makePdfTextReadable).
    QByteArray paint(const QString &title, const QString &creator, const QByteArray &xmpMetadata = {}) const;

    // Held for painting: measured texts, and the pictures, each decoded
    // when its page is painted.
    std::vector<std::shared_ptr<QTextLayout>> layouts;
    QList<std::function<QImage()>> pictures;
};

// Measures blocks with QTextLayout against a 72 dpi PDF device (one unit per
// point) in the two given fonts only, and places them on pages. Texts are
// composed to NFC first, line ends become line breaks, a tab a space, and
// other control characters are dropped; items hold the texts so made. Throws
// StateException when a block cannot be placed.
PdfLayout layOutPdf(const QList<PdfBlock> &blocks, const PdfFontPair &fonts, PdfPageSetup setup);

} // namespace norvash
