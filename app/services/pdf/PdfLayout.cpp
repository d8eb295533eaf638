/*
 * Flows document blocks onto pages and paints the result as a PDF. layOutPdf() runs a Paginator,
 * which measures texts into stored QTextLayouts, moves a cursor down the page and appends
 * positioned items; headers and footers follow once the page count is known, and a sort groups the
 * items by page. PdfLayout::paint() then replays the items in that order, drawing the stored
 * layouts instead of measuring again, so the printed lines are the measured ones. Characters
 * without a glyph are collected per page on the way and passed to makePdfTextReadable() with the
 * finished bytes.
 */
#include "services/pdf/PdfLayout.h"

#include "core/Errors.h"
#include "services/pdf/PdfFontPair.h"
#include "services/pdf/PdfReadableText.h"

#include <QBuffer>
#include <QGlyphRun>
#include <QHash>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace norvash {

namespace {

// Points compared with this slack, so a row that fits exactly is not moved
// by rounding.
constexpr qreal kSlack = 0.01;
// Wide enough for any single line that must not wrap.
constexpr qreal kUnboundedWidth = 1.0e6;

void configureWriter(QPdfWriter &writer, const QSizeF &pageSize)
{
    // At 72 dots per inch one device unit is one point, so item coordinates can be painted
    // unscaled. Layout and painting both set up their writer here; if they differed, the measured
    // lines would no longer match the page.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(pageSize, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
}

// The writer's output, appended with geometric growth: QBuffer resizes its
// array to the exact new size on every write, which copies a long document
// over and over as it grows. The writer only ever writes at the end.
class AppendingDevice final : public QIODevice {
public:
    explicit AppendingDevice(QByteArray *target) : m_target(target) {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        m_target->append(data, qsizetype(length));
        return length;
    }

private:
    QByteArray *m_target;
};

// The text as a layout takes it: composed (NFC), so that decomposed Hangul
// finds the faces' syllables without shaping; line ends as line separators,
// the only break QTextLayout makes; a tab as a space; other control
// characters dropped, as they have no glyph and would print as boxes.
QString printableText(const QString &text)
{
    QString composed = text.normalized(QString::NormalizationForm_C);
    QString printable;
    printable.reserve(composed.size());
    for (qsizetype i = 0; i < composed.size(); ++i) {
        const QChar c = composed.at(i);
        if (c == u'\r' || c == u'\n') {
            // A carriage return followed by a line feed is one line end, so the second character
            // is skipped; otherwise each such pair would leave an empty line.
            if (c == u'\r' && i + 1 < composed.size() && composed.at(i + 1) == u'\n')
                ++i;
            printable.append(QChar(QChar::LineSeparator));
        } else if (c == u'\t') {
            printable.append(u' ');
        } else if (c.category() != QChar::Other_Control) {
            printable.append(c);
        }
    }
    return printable;
}

// Where a line may end when words are kept whole: after white space, but
// not after a no-break space.
bool endsWord(QChar c)
{
    return c.isSpace() && c != QChar::Nbsp && c != QChar(0x202F);
}

// Moves a break that Qt put inside a word back to the line's last white
// space; a line without any keeps its break, so a word wider than the line
// still wraps inside itself.
void keepWordWhole(QTextLine &line, const QString &text, qreal width)
{
    // Nothing is moved on the last line, on an empty one, or where white space stands on either
    // side of the break. A line separator counts as white space, so forced breaks stay too.
    const int start = line.textStart();
    const int end = start + line.textLength();
    if (end >= text.size() || end <= start || endsWord(text.at(end - 1)) || endsWord(text.at(end)))
        return;
    // Searches backwards for the last white space. When "aa bbbb" was cut after "aa bb", the
    // search stops at 3 and the line keeps "aa ", so the next one starts with the whole "bbbb".
    for (int at = end - 1; at > start; --at) {
        if (endsWord(text.at(at - 1))) {
            line.setNumColumns(at - start, width);
            return;
        }
    }
}

// A text measured into lines of one fixed pitch.
struct Measured {
    // Index into the output's list of layouts; -1 until measure() has stored one.
    int layout = -1;
    int lines = 0;
    // Distance from one line top to the next, taken from the style and not from the font's own
    // line height.
    qreal pitch = 0;
    qreal naturalWidth = 0;
    QString text;
    // Offset in the text at which each line begins, used to cut out the characters of a range of
    // lines.
    QList<int> lineStarts;
    QColor color;
    // Table cells only; invalid for none.
    QColor background;
    // Table cells only: the lines sit in the middle of the row's height.
    bool centred = false;

    qreal height() const { return lines * pitch; }
    QString linesText(int first, int count) const
    {
        if (count <= 0)
            return QString();
        const int start = lineStarts.value(first, int(text.size()));
        const int end = first + count < lineStarts.size() ? lineStarts.at(first + count) : int(text.size());
        return text.mid(start, end - start);
    }
};

// Holds the writing position, a page number and a y within the content area. The placeBlock()
// overloads append items at that position and move it down, turning the page when the next piece
// does not fit. Items go straight into the PdfLayout passed in, which must outlive this object, as
// must the fonts and the device.
class Paginator {
public:
    Paginator(const PdfFontPair &fonts, PdfLayout &out, QPaintDevice *device)
        : m_fonts(fonts), m_out(out), m_device(device)
    {
        const QRectF content = out.contentRect();
        m_left = content.left();
        m_width = content.width();
        m_top = content.top();
        m_bottom = content.bottom();
        if (m_width <= 0 || m_bottom - m_top <= 0)
            throw StateException(QStringLiteral("The page leaves no room for content"));
        m_y = m_top;
        m_freshY = m_top;
    }

    void place(const PdfBlock &block)
    {
        // The block's type picks the placeBlock() overload.
        std::visit([this](const auto &value) { placeBlock(value); }, block);
    }

    int pageCount() const { return m_page + 1; }

    // Breaks a text into lines at the given width and keeps the resulting layout in the output,
    // where items refer to it by index. Nothing is placed yet, so callers can learn the height
    // first and then decide on a page. Each call adds a layout, even if no item comes to use it.
    Measured measure(const QString &given, const PdfTextStyle &style, qreal width, Qt::Alignment alignment)
    {
        const QString text = printableText(given);
        auto layout = std::make_shared<QTextLayout>(text, m_fonts.font(style), m_device);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Design metrics are unhinted, so widths scale with the font size instead of being rounded
        // to whole pixels at 72 dots per inch.
        option.setUseDesignMetrics(true);
        option.setAlignment(alignment);
        layout->setTextOption(option);
        // Keeps the shaped glyphs after endLayout(), because the lines are drawn later, in
        // paint().
        layout->setCacheEnabled(true);
        Measured measured;
        measured.pitch = style.size * style.lineHeight;
        measured.text = text;
        measured.color = style.color;
        layout->beginLayout();
        for (;;) {
            QTextLine line = layout->createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            // The break has to be settled before the next createLine(), which continues from where
            // this line ends.
            if (style.keepWordsWhole)
                keepWordWhole(line, text, width);
            line.setPosition(QPointF(0, measured.lines * measured.pitch + (measured.pitch - line.height()) / 2));
            measured.naturalWidth = std::max(measured.naturalWidth, line.naturalTextWidth());
            measured.lineStarts.append(line.textStart());
            ++measured.lines;
        }
        layout->endLayout();
        if (measured.lines == 0) {
            // An empty text still takes one line.
            measured.lines = 1;
            measured.lineStarts.append(0);
        }
        measured.layout = int(m_out.layouts.size());
        m_out.layouts.push_back(std::move(layout));
        return measured;
    }

    // Decorations are placed once the page count is known.
    void decorate()
    {
        const PdfPageSetup &setup = m_out.setup;
        const int count = pageCount();
        const QRectF page(QPointF(0, 0), setup.pageSize);
        const qreal left = setup.margins.left();
        const qreal width = page.width() - setup.margins.left() - setup.margins.right();
        for (int p = 0; p < count; ++p) {
            // addText() stamps items with m_page, so the page number is reused here to go through
            // the finished pages again. No block may be placed after this.
            m_page = p;
            if (setup.header) {
                const Measured m = measure(setup.header(p + 1, count), setup.headerStyle, width, setup.headerAlignment);
                addText(m, 0, m.lines, QRectF(left, setup.margins.top(), width, m.height()), setup.headerStyle.color);
            }
            if (setup.footer) {
                const Measured m = measure(setup.footer(p + 1, count), setup.footerStyle, width, setup.footerAlignment);
                // The footer is anchored by its lower edge, so further lines grow upwards from the
                // bottom margin.
                const qreal top = page.height() - setup.margins.bottom() - m.height();
                addText(m, 0, m.lines, QRectF(left, top, width, m.height()), setup.footerStyle.color);
            }
        }
    }

private:
    // True while nothing but repeated table headers stands on the page. Callers check this before
    // turning the page, since a fresh page would offer no more room and the turning would never
    // end.
    bool atPageStart() const { return m_y <= m_freshY + kSlack; }
    qreal spaceLeft() const { return m_bottom - m_y; }

    void newPage()
    {
        ++m_page;
        m_y = m_top;
        m_freshY = m_top;
    }

    void addText(const Measured &m, int first, int count, const QRectF &rect, const QColor &color)
    {
        PdfItem item;
        item.page = m_page;
        item.rect = rect;
        item.kind = PdfItemKind::text;
        item.text = m.linesText(first, count);
        item.fill = color;
        item.layout = m.layout;
        item.firstLine = first;
        item.lineCount = count;
        item.origin = QPointF(rect.left(), rect.top() - first * m.pitch);
        m_out.items.append(std::move(item));
    }

    void addFrame(const QRectF &rect, const QColor &fill, const QColor &stroke, qreal strokeWidth, qreal radius)
    {
        PdfItem item;
        item.page = m_page;
        item.rect = rect;
        item.kind = PdfItemKind::frame;
        item.fill = fill;
        item.stroke = stroke;
        item.strokeWidth = strokeWidth;
        item.radius = radius;
        m_out.items.append(std::move(item));
    }

    // Whole lines that fit in `height`, at least one when nothing else could
    // ever fit (an empty page with less room than one line).
    static int linesFitting(qreal height, qreal pitch) { return int(std::floor((height + kSlack) / pitch)); }

    // Fills the rest of the page with whole lines and carries on with the remainder on the next. A
    // text of 10 lines with a pitch of 15 and 60 points left puts 4 lines here and has 6 to go.
    void placeBlock(const PdfParagraph &paragraph)
    {
        const Measured m = measure(paragraph.text, paragraph.style, m_width, paragraph.alignment);
        int done = 0;
        while (done < m.lines) {
            int fit = linesFitting(spaceLeft(), m.pitch);
            if (fit <= 0) {
                if (!atPageStart()) {
                    newPage();
                    continue;
                }
                // Not even a fresh page holds one line, so one is placed regardless; without this
                // the loop would make no progress.
                fit = 1;
            }
            const int count = std::min(fit, m.lines - done);
            addText(m, done, count, QRectF(m_left, m_y, m_width, count * m.pitch), paragraph.style.color);
            m_y += count * m.pitch;
            done += count;
        }
    }

    struct MeasuredRow {
        QList<Measured> cells;
        qreal height = 0;
    };

    // Works in two passes: the rows are first measured, then placed one after another. A row with
    // the wrong number of cells therefore throws before any item of the table exists.
    void placeBlock(const PdfTable &table)
    {
        if (table.rows.isEmpty())
            return;
        const int columns = int(table.columnWidths.size());
        if (columns == 0)
            throw StateException(QStringLiteral("A table needs at least one column"));
        // A positive width is taken as given; zero or less marks a column that shares the
        // remaining width equally. In 500 points, widths of 100, 0 and 0 become 100, 200 and 200.
        QList<qreal> widths = table.columnWidths;
        qreal fixed = 0;
        int flexible = 0;
        for (qreal w : widths) {
            if (w > 0)
                fixed += w;
            else
                ++flexible;
        }
        const qreal rest = flexible > 0 ? std::max<qreal>(0, (m_width - fixed) / flexible) : 0;
        for (qreal &w : widths) {
            if (w <= 0)
                w = rest;
        }
        QList<qreal> lefts;
        qreal x = m_left;
        for (qreal w : widths) {
            lefts.append(x);
            x += w;
        }
        const QMarginsF inset = table.cellInset;
        QList<MeasuredRow> rows;
        rows.reserve(table.rows.size());
        for (const QList<PdfTableCell> &cells : table.rows) {
            if (cells.size() != columns)
                throw StateException(QStringLiteral("A table row has the wrong number of cells"));
            MeasuredRow row;
            for (int c = 0; c < columns; ++c) {
                // At least one point is kept for the text, so that insets wider than the column do
                // not produce a negative line width.
                const qreal inner = std::max<qreal>(1, widths.at(c) - inset.left() - inset.right());
                const PdfTableCell &cell = cells.at(c);
                // Only the horizontal part of the alignment concerns the layout; the vertical part
                // is remembered as a flag, because the row's height is not known until its other
                // cells are measured.
                row.cells.append(measure(cell.text, cell.style, inner, cell.alignment & Qt::AlignHorizontal_Mask));
                row.cells.last().background = cell.background;
                row.cells.last().centred = (cell.alignment & Qt::AlignVCenter) != 0;
                row.height = std::max(row.height, row.cells.last().height());
            }
            row.height += inset.top() + inset.bottom();
            rows.append(std::move(row));
        }
        const int headerRows = std::clamp(table.headerRows, 0, int(rows.size()));
        qreal headerHeight = 0;
        for (int r = 0; r < headerRows; ++r)
            headerHeight += rows.at(r).height;
        // Header rows are repeated only while they leave room for a line.
        const bool repeatHeaders = headerRows > 0 && headerHeight < (m_bottom - m_top) / 2;

        // Turns the page for a body row and repeats the headers. Moving m_freshY below them makes
        // the page still count as fresh, so a row too tall for the rest is split instead of
        // turning the page again.
        auto startPage = [&] {
            newPage();
            if (repeatHeaders) {
                for (int r = 0; r < headerRows; ++r)
                    placeRow(table, rows.at(r), lefts, widths, QList<int>(columns, 0), nullptr);
                m_freshY = m_y;
            }
        };

        for (int r = 0; r < rows.size(); ++r) {
            const MeasuredRow &row = rows.at(r);
            // There are three cases: the row fits here, it fits on a fresh page and moves there
            // whole, or it is broken up, starting in the room left on this page.
            if (row.height <= spaceLeft() + kSlack) {
                placeRow(table, row, lefts, widths, QList<int>(columns, 0), nullptr);
                continue;
            }
            // A body row on a new page has to share it with the repeated headers. With 700 points
            // of content and headers of 40, a row of up to 660 moves over whole.
            const qreal freshRoom = m_bottom - m_top - (repeatHeaders && r >= headerRows ? headerHeight : 0);
            if (!atPageStart() && row.height <= freshRoom + kSlack) {
                // A header row moves without the repeat, as it would otherwise be printed beneath
                // a copy of itself.
                r < headerRows ? newPage() : startPage();
                placeRow(table, row, lefts, widths, QList<int>(columns, 0), nullptr);
                continue;
            }
            // Taller than a page: the row breaks between the lines of its cells.
            QList<int> progress(columns, 0);
            // Each turn places one band of the row. The cells advance separately, progress holding
            // the lines each has already shown, because their pitches and line counts may differ.
            for (;;) {
                QList<int> taken(columns, 0);
                bool any = false;
                bool unfinished = false;
                const qreal room = spaceLeft() - inset.top() - inset.bottom();
                for (int c = 0; c < columns; ++c) {
                    const Measured &cell = row.cells.at(c);
                    const int remaining = cell.lines - progress.at(c);
                    if (remaining <= 0)
                        continue;
                    unfinished = true;
                    // The room is negative when the insets alone do not fit, hence the lower bound
                    // of zero lines.
                    taken[c] = std::min(remaining, std::max(0, linesFitting(room, cell.pitch)));
                    any = any || taken.at(c) > 0;
                }
                if (!unfinished)
                    break;
                if (!any) {
                    // Not one line fits in the rest of this page, so the band is tried again on a
                    // new one before anything is forced.
                    if (!atPageStart()) {
                        r < headerRows ? newPage() : startPage();
                        continue;
                    }
                    // On a fresh page each unfinished cell gives up one line even though it does
                    // not fit, which guarantees that the loop ends.
                    for (int c = 0; c < columns; ++c) {
                        if (row.cells.at(c).lines > progress.at(c))
                            taken[c] = 1;
                    }
                }
                placeRow(table, row, lefts, widths, progress, &taken);
                bool done = true;
                for (int c = 0; c < columns; ++c) {
                    progress[c] += taken.at(c);
                    done = done && progress.at(c) >= row.cells.at(c).lines;
                }
                if (done)
                    break;
                r < headerRows ? newPage() : startPage();
            }
        }
    }

    // Places the lines [from, from + count) of each cell as one band of the
    // row (all of them when `counts` is null) and moves below it.
    void placeRow(const PdfTable &table, const MeasuredRow &row, const QList<qreal> &lefts, const QList<qreal> &widths,
                  const QList<int> &from, const QList<int> *counts)
    {
        const QMarginsF inset = table.cellInset;
        // The height follows the lines shown in this band, not the whole row, so the last band of
        // a broken row can be shorter than the others.
        qreal contentHeight = 0;
        for (int c = 0; c < row.cells.size(); ++c) {
            const Measured &cell = row.cells.at(c);
            const int count = counts ? counts->at(c) : cell.lines;
            contentHeight = std::max(contentHeight, count * cell.pitch);
        }
        const qreal height = contentHeight + inset.top() + inset.bottom();
        for (int c = 0; c < row.cells.size(); ++c) {
            const Measured &cell = row.cells.at(c);
            const QRectF box(lefts.at(c), m_y, widths.at(c), height);
            // The frame is added before the text because items are painted in order and its
            // background would otherwise cover the words. A cell with no lines left still gets its
            // frame, so the grid stays closed.
            if (table.lineWidth > 0 || cell.background.isValid())
                addFrame(box, cell.background, table.lineColor, table.lineWidth, 0);
            const int count = counts ? counts->at(c) : cell.lines;
            if (count <= 0)
                continue;
            // Centring is done within the band: one line with a pitch of 15 beside a cell of 45 is
            // lowered by 15.
            const qreal offset = cell.centred ? (contentHeight - count * cell.pitch) / 2 : 0;
            const QRectF inner(box.left() + inset.left(), m_y + inset.top() + offset,
                               std::max<qreal>(1, box.width() - inset.left() - inset.right()), count * cell.pitch);
            addText(cell, from.at(c), count, inner, cell.color);
        }
        m_y += height;
    }

    // Handled as a table of one cell, which gives a box taller than the page the same breaking
    // between lines as a table row.
    void placeBlock(const PdfBox &box)
    {
        PdfTable table;
        table.columnWidths = {m_width};
        table.cellInset = QMarginsF(box.inset, box.inset, box.inset, box.inset);
        table.rows = {{PdfTableCell{box.content.text, box.content.style, box.background}}};
        placeBlock(table);
    }

    void placeBlock(const PdfRule &rule)
    {
        if (rule.thickness > spaceLeft() + kSlack && !atPageStart())
            newPage();
        PdfItem item;
        item.page = m_page;
        item.rect = QRectF(m_left, m_y, m_width, rule.thickness);
        item.kind = PdfItemKind::rule;
        item.fill = rule.color;
        m_out.items.append(std::move(item));
        m_y += rule.thickness;
    }

    // A spacer that does not fit is used up by the page turn; none of its height is carried to the
    // new page.
    void placeBlock(const PdfSpacer &spacer)
    {
        if (spacer.height > spaceLeft() + kSlack)
            newPage();
        else
            m_y += spacer.height;
    }

    void placeBlock(const PdfBadgeRow &row)
    {
        std::optional<Measured> badgeText;
        qreal badgeWidth = 0;
        qreal badgeHeight = 0;
        if (row.badge) {
            // Measured without a width limit, so that the badge's frame can be sized from the
            // text.
            badgeText = measure(row.badge->text, row.badge->style, kUnboundedWidth, Qt::AlignLeft);
            // A natural width of 30.2 with insets of 4 on both sides gives 31 + 1 + 8 = 40 points.
            // The cap at half the content width leaves the other half to the heading and the gap.
            badgeWidth = std::min(m_width / 2,
                                  std::ceil(badgeText->naturalWidth) + 1 + row.badge->inset.left() + row.badge->inset.right());
            badgeHeight = badgeText->height() + row.badge->inset.top() + row.badge->inset.bottom();
        }
        const qreal headingWidth = std::max<qreal>(1, m_width - (row.badge ? badgeWidth + row.gap : 0));
        const Measured heading = measure(row.heading.text, row.heading.style, headingWidth, row.heading.alignment);
        const qreal height = std::max(heading.height(), badgeHeight);
        if (height > spaceLeft() + kSlack && !atPageStart())
            newPage();
        // Still too tall here means taller than a whole page, since the page has just been turned
        // or was fresh already.
        if (height > spaceLeft() + kSlack) {
            // A heading longer than a page flows as a paragraph.
            placeBlock(row.heading);
            return;
        }
        // The row is as high as the taller of heading and badge, and the other is centred against
        // it.
        addText(heading, 0, heading.lines, QRectF(m_left, m_y + (height - heading.height()) / 2, headingWidth, heading.height()),
                row.heading.style.color);
        if (row.badge) {
            const PdfBadge &badge = *row.badge;
            const QRectF frame(m_left + m_width - badgeWidth, m_y + (height - badgeHeight) / 2, badgeWidth, badgeHeight);
            addFrame(frame, badge.background, badge.border, badge.borderWidth, badge.radius);
            addText(*badgeText, 0, badgeText->lines,
                    QRectF(frame.left() + badge.inset.left(), frame.top() + badge.inset.top(),
                           frame.width() - badge.inset.left() - badge.inset.right(), badgeText->height()),
                    badge.style.color);
        }
        m_y += height;
    }

    void placeBlock(const PdfImageBlock &block)
    {
        // With a decode function the size comes from the block, so laying out does not have to
        // decode the picture. A picture without a positive size takes up no space.
        const QSize pixels = block.decode ? block.pixels : block.image.size();
        if (pixels.width() <= 0 || pixels.height() <= 0)
            return;
        // A given width is limited to the content width and a given height shrinks with it: 600 by
        // 300 in 500 points becomes 500 by 250. Without both, the height follows from the pixel
        // proportions.
        qreal width = block.width > 0 ? std::min(block.width, m_width) : m_width;
        qreal height = block.width > 0 && block.height > 0 ? block.height * width / block.width
                                                           : width * pixels.height() / pixels.width();
        const qreal pageRoom = m_bottom - m_top;
        // A picture cannot be split, so one taller than a page is scaled down as a whole: 500 by
        // 1400 with room for 700 becomes 250 by 700.
        if (height > pageRoom) {
            width *= pageRoom / height;
            height = pageRoom;
        }
        if (height > spaceLeft() + kSlack && !atPageStart())
            newPage();
        qreal left = m_left;
        if (block.alignment & Qt::AlignHCenter)
            left += (m_width - width) / 2;
        else if (block.alignment & Qt::AlignRight)
            left += m_width - width;
        PdfItem item;
        item.page = m_page;
        item.rect = QRectF(left, m_y, width, height);
        item.kind = PdfItemKind::image;
        item.picture = int(m_out.pictures.size());
        // What is stored is a function called during painting, so a decoded picture need not be
        // held between layout and output.
        if (block.decode)
            m_out.pictures.append(block.decode);
        else
            m_out.pictures.append([image = block.image] { return image; });
        m_out.items.append(std::move(item));
        m_y += height;
    }

    // Stacks paragraphs inside a frame. When they run past the page, the frame is closed there and
    // another is opened on the next page, so each page shows a complete frame around its share of
    // the lines.
    void placeBlock(const PdfPanel &panel)
    {
        if (panel.parts.isEmpty())
            return;
        const qreal inset = panel.inset;
        const qreal inner = std::max<qreal>(1, m_width - 2 * inset);
        QList<Measured> parts;
        qreal total = 2 * inset;
        for (const PdfPanelPart &part : panel.parts) {
            parts.append(measure(part.paragraph.text, part.paragraph.style, inner, part.paragraph.alignment));
            total += parts.last().height() + part.gapBelow;
        }
        // The gap below the last part is not used, so it must not count towards the height.
        total -= panel.parts.last().gapBelow;
        // A panel that fits on one page is kept whole and moves if the rest of this page is too
        // small. A longer one has to break anyway and starts here, provided its first line and
        // both insets fit.
        if (!atPageStart()
            && (total <= m_bottom - m_top + kSlack ? total > spaceLeft() + kSlack
                                                   : parts.first().pitch + 2 * inset > spaceLeft() + kSlack))
            newPage();
        // The frame goes in before its text so that it is painted beneath it;
        // its height is known when the page or the panel ends.
        qsizetype frame = 0;
        qreal frameTop = 0;
        auto openFrame = [&] {
            // The frame is remembered by index, because appending text items may move the list in
            // memory and leave a reference dangling.
            frame = m_out.items.size();
            frameTop = m_y;
            addFrame(QRectF(), panel.background, panel.border, panel.borderWidth, 0);
            m_y += inset;
        };
        auto closeFrame = [&] {
            m_out.items[frame].rect = QRectF(m_left, frameTop, m_width, m_y + inset - frameTop);
            m_y += inset;
        };
        openFrame();
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const Measured &m = parts.at(i);
            int done = 0;
            while (done < m.lines) {
                // The lower inset is held back, so closeFrame() still has room for it on this
                // page.
                int fit = linesFitting(m_bottom - inset - m_y, m.pitch);
                if (fit <= 0) {
                    // A new page is opened only if this frame already holds something; a frame
                    // just opened takes one line regardless, so the loop moves on.
                    if (m_y > frameTop + inset + kSlack) {
                        closeFrame();
                        newPage();
                        openFrame();
                        continue;
                    }
                    fit = 1;
                }
                const int count = std::min(fit, m.lines - done);
                addText(m, done, count, QRectF(m_left + inset, m_y, inner, count * m.pitch), panel.parts.at(i).paragraph.style.color);
                m_y += count * m.pitch;
                done += count;
            }
            // The gap stops at the lower inset and its remainder is dropped. With a gap of 12 and
            // 5 points left, the cursor moves by 5 and the next part opens on a new page.
            if (i + 1 < parts.size())
                m_y = std::min(m_y + panel.parts.at(i).gapBelow, m_bottom - inset);
        }
        closeFrame();
    }

    void placeBlock(const PdfPageBreak &)
    {
        // A break on a fresh page does nothing, so two breaks in a row do not leave a blank page.
        if (!atPageStart())
            newPage();
    }

    const PdfFontPair &m_fonts;
    PdfLayout &m_out;
    QPaintDevice *m_device;
    qreal m_left = 0;
    qreal m_width = 0;
    qreal m_top = 0;
    qreal m_bottom = 0;
    qreal m_y = 0;
    // The height at which this page's own content begins: the top, or just below repeated table
    // headers.
    qreal m_freshY = 0;
    int m_page = 0;
};

// The code point at `at` of a text, and how many UTF-16 units it takes.
std::pair<char32_t, int> codePointAt(const QString &text, int at, int end)
{
    // A surrogate pair cut by `end` is read as a single unit, so no caller steps past its range.
    if (text.at(at).isHighSurrogate() && at + 1 < end && text.at(at + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(text.at(at), text.at(at + 1)), 2};
    return {text.at(at).unicode(), 1};
}

bool drawable(char32_t c, const QRawFont &face)
{
    // A line separator ends a line and needs no glyph.
    return c == QChar::LineSeparator || face.supportsCharacter(c);
}

// The grapheme clusters of [start, end) that hold a character the face
// cannot draw, as [from, to) ranges.
QList<std::pair<int, int>> clustersWithoutGlyphs(const QString &text, int start, int end, const QRawFont &face)
{
    QList<std::pair<int, int>> clusters;
    // A first pass over the characters settles the usual case, a line the face can draw
    // completely, without the cost of finding grapheme boundaries.
    int first = start;
    while (first < end) {
        const auto [c, units] = codePointAt(text, first, end);
        if (!drawable(c, face))
            break;
        first += units;
    }
    if (first >= end)
        return clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + start, end - start);
    // The finder sees only this line, so its positions count from `start`. It steps back to the
    // beginning of the cluster holding the first missing character, which may be a mark following
    // a base the face does have.
    finder.setPosition(first - start);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    int from = start + int(std::max<qsizetype>(0, finder.position()));
    while (from < end) {
        const qsizetype next = finder.toNextBoundary();
        const int to = next < 0 ? end : std::min(end, start + int(next));
        for (int at = from; at < to;) {
            const auto [c, units] = codePointAt(text, at, to);
            // One missing character is enough to list the whole cluster, and the scan goes on with
            // the next.
            if (!drawable(c, face)) {
                clusters.append({from, to});
                break;
            }
            at += units;
        }
        from = to;
    }
    return clusters;
}

// The glyphs of runs that are (or are not) the missing glyph, left to right.
QGlyphRun glyphsOf(const QList<QGlyphRun> &runs, bool missing)
{
    QList<std::pair<QPointF, quint32>> glyphs;
    for (const QGlyphRun &run : runs) {
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            // Glyph index 0 is the missing-glyph box in TrueType fonts.
            if ((indexes.at(i) == 0) == missing)
                glyphs.append({positions.at(i), indexes.at(i)});
        }
    }
    // Runs need not come in visual order, so the glyphs are sorted by x; the stable sort keeps
    // stacked glyphs with the same x in their given order.
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const auto &a, const auto &b) { return a.first.x() < b.first.x(); });
    QGlyphRun merged;
    if (glyphs.isEmpty())
        return merged;
    // One raw font serves the merged run, which relies on the line being set in a single face;
    // PdfFontPair builds its fonts without merging.
    merged.setRawFont(runs.first().rawFont());
    QList<quint32> indexes;
    QList<QPointF> positions;
    for (const auto &[position, index] : glyphs) {
        indexes.append(index);
        positions.append(position);
    }
    merged.setGlyphIndexes(indexes);
    merged.setPositions(positions);
    return merged;
}

void drawRuns(QPainter &painter, const QTextLine &line, int from, int length, const QPointF &origin)
{
    // Two listed clusters side by side leave an empty stretch between them, which must draw
    // nothing.
    if (length <= 0)
        return;
    for (const QGlyphRun &run : line.glyphRuns(from, length))
        painter.drawGlyphRun(origin, run);
}

// Draws one line. A cluster the faces have no glyph for still shows as their
// missing-glyph box, but in a text object of its own, noted in `missing`
// with the characters it stands for, so that the written document can say
// what it reads as.
void drawLine(QPainter &painter, const QTextLine &line, const QString &text, const QPointF &origin, const QRawFont &face,
              QStringList &missing)
{
    const int start = line.textStart();
    const int end = start + line.textLength();
    const QList<std::pair<int, int>> clusters = clustersWithoutGlyphs(text, start, end, face);
    // Lines without missing glyphs are drawn by Qt in one go; the piecewise drawing below is for
    // the others.
    if (clusters.isEmpty()) {
        line.draw(&painter, origin);
        return;
    }
    int at = start;
    for (const auto &[from, to] : clusters) {
        drawRuns(painter, line, at, from - at, origin);
        const QList<QGlyphRun> runs = line.glyphRuns(from, to - from);
        if (!runs.isEmpty()) {
            // Glyphs the face does have are drawn apart from the boxes, so that the noted
            // characters refer to the boxes alone.
            const QGlyphRun drawn = glyphsOf(runs, false);
            if (!drawn.glyphIndexes().isEmpty())
                painter.drawGlyphRun(origin, drawn);
            const QGlyphRun boxes = glyphsOf(runs, true);
            if (!boxes.glyphIndexes().isEmpty()) {
                QString unreadable;
                for (int i = from; i < to;) {
                    const auto [c, units] = codePointAt(text, i, to);
                    if (!drawable(c, face))
                        unreadable += text.mid(i, units);
                    i += units;
                }
                painter.drawGlyphRun(origin, boxes);
                // One entry is added per drawing call of boxes, directly after it, which keeps the
                // list in step with the order on the page.
                missing.append(unreadable);
            }
        }
        at = to;
    }
    drawRuns(painter, line, at, end - at, origin);
}

} // namespace

// The area left for blocks. A header takes one line and the gap: with a margin of 40, a size of 9,
// a line height of 1.4 and a gap of 8, the content starts at 40 + 12.6 + 8 = 60.6. The footer does
// the same from below.
QRectF PdfLayout::contentRect() const
{
    const QMarginsF &m = setup.margins;
    qreal top = m.top();
    qreal bottom = setup.pageSize.height() - m.bottom();
    if (setup.header)
        top += setup.headerStyle.size * setup.headerStyle.lineHeight + setup.decorationGap;
    if (setup.footer)
        bottom -= setup.footerStyle.size * setup.footerStyle.lineHeight + setup.decorationGap;
    return QRectF(QPointF(m.left(), top), QPointF(setup.pageSize.width() - m.right(), bottom));
}

// Texts come in painting order. After layOutPdf() this puts a page's header and footer behind its
// body, since they are added last.
QStringList PdfLayout::pageTexts(int page) const
{
    QStringList texts;
    for (const PdfItem &item : items) {
        if (item.page == page && item.kind == PdfItemKind::text)
            texts.append(item.text);
    }
    return texts;
}

PdfLayout layOutPdf(const QList<PdfBlock> &blocks, const PdfFontPair &fonts, PdfPageSetup setup)
{
    PdfLayout out;
    // The setup must be in place before the Paginator is built, because its constructor reads the
    // content area from it.
    out.setup = std::move(setup);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    // Nothing is painted on this writer; it lends its resolution to the font metrics, so that
    // texts measure as they will print.
    QPdfWriter metrics(&sink);
    configureWriter(metrics, out.setup.pageSize);
    Paginator paginator(fonts, out, &metrics);
    for (const PdfBlock &block : blocks)
        paginator.place(block);
    out.pageCount = paginator.pageCount();
    paginator.decorate();
    // The decorations were appended after the blocks of the last page, while painting can only go
    // forwards through the pages. The sort is stable so that frames stay ahead of the text lying
    // on them.
    std::stable_sort(out.items.begin(), out.items.end(),
                     [](const PdfItem &a, const PdfItem &b) { return a.page < b.page; });
    return out;
}

QByteArray PdfLayout::paint(const QString &title, const QString &creator, const QByteArray &xmpMetadata) const
{
    QByteArray bytes;
    // What each page draws as missing-glyph boxes, in drawing order.
    QList<QStringList> missingGlyphTexts(std::max(pageCount, 1));
    // One raw face per font, so that the glyph lookup does not build it again for each text item.
    QHash<QString, QRawFont> faces;
    {
        AppendingDevice output(&bytes);
        output.open(QIODevice::WriteOnly);
        QPdfWriter writer(&output);
        configureWriter(writer, setup.pageSize);
        writer.setTitle(title);
        writer.setCreator(creator);
        if (!xmpMetadata.isEmpty())
            writer.setDocumentXmpMetadata(xmpMetadata);
        QPainter painter;
        if (!painter.begin(&writer))
            throw StateException(QStringLiteral("The PDF writer could not start a document"));
        int current = 0;
        for (const PdfItem &item : items) {
            // The writer begins on its first page, so turning is needed only from the second on.
            // Pages without items are passed through here and come out blank.
            while (current < item.page) {
                writer.newPage();
                ++current;
            }
            switch (item.kind) {
            case PdfItemKind::text: {
                if (item.layout < 0 || item.text.isEmpty())
                    break;
                painter.setPen(item.fill);
                const QTextLayout &layout = *layouts.at(std::size_t(item.layout));
                const QString key = layout.font().key();
                auto face = faces.constFind(key);
                if (face == faces.constEnd())
                    face = faces.insert(key, QRawFont::fromFont(layout.font()));
                for (int i = item.firstLine; i < item.firstLine + item.lineCount && i < layout.lineCount(); ++i)
                    drawLine(painter, layout.lineAt(i), layout.text(), item.origin, *face, missingGlyphTexts[item.page]);
                break;
            }
            case PdfItemKind::frame:
                painter.setPen(item.stroke.isValid() && item.strokeWidth > 0 ? QPen(item.stroke, item.strokeWidth)
                                                                             : QPen(Qt::NoPen));
                painter.setBrush(item.fill.isValid() ? QBrush(item.fill) : QBrush(Qt::NoBrush));
                if (item.radius > 0)
                    painter.drawRoundedRect(item.rect, item.radius, item.radius);
                else
                    painter.drawRect(item.rect);
                break;
            case PdfItemKind::rule:
                painter.fillRect(item.rect, item.fill);
                break;
            case PdfItemKind::image:
                // The picture is produced for this one call and released after it, so decoded
                // pictures do not pile up over a long document.
                painter.drawImage(item.rect, pictures.at(item.picture)());
                break;
            }
        }
        // Adds the pages after the last item, as when a document ends with a page break, so the
        // file has the page count that headers and footers were given.
        while (current < pageCount - 1) {
            writer.newPage();
            ++current;
        }
        // Ending the painter writes the closing parts of the file, so the bytes are complete only
        // after this and after the block that holds the writer.
        if (!painter.end())
            throw StateException(QStringLiteral("The PDF writer could not finish the document"));
    }
    return makePdfTextReadable(bytes, missingGlyphTexts);
}

} // namespace norvash
