/*
 * Turns one term's timetable grid into the bytes of a landscape PDF. build() lays the page out
 * through layout(), paints it and stamps the page size on the result, while blocks() supplies the
 * content for both. Page sizes pass through landscape(), so a portrait format is turned before it
 * is converted to points. The format's own margins do not reach the drawing, which uses the fixed
 * margin on all four sides.
 */
#include "services/timetable/TimetablePdf.h"

#include "core/Text.h"
#include "services/pdf/PdfFontPair.h"
#include "services/pdf/PdfInfoStamp.h"

namespace norvash {

namespace {

const QColor kCellLine(0xBD, 0xBD, 0xBD);
const QString kTimetableCreator = QStringLiteral("노르바시");
const QString kEmptyCell = QStringLiteral("—");
constexpr int kDays = 5;
// An inch is 72 points or 25.4 mm, so 297 mm comes to about 841.9 points.
constexpr qreal kPointsPerMm = 72.0 / 25.4;

PdfTextStyle textStyle(bool bold, qreal size, qreal lineHeight)
{
    PdfTextStyle style;
    style.bold = bold;
    style.size = size;
    style.lineHeight = lineHeight;
    style.keepWordsWhole = true;
    return style;
}

PdfTableCell cell(const QString &text, bool bold)
{
    PdfTableCell made;
    made.text = text;
    // Tight enough for twelve two-line period heads on one page.
    made.style = textStyle(bold, 11, 1.25);
    made.alignment = Qt::AlignCenter;
    return made;
}

PdfPageSetup timetablePageSetup(const PdfPageFormat &format)
{
    PdfPageSetup setup;
    setup.pageSize = TimetablePdf::pageSize(format);
    setup.margins = QMarginsF(TimetablePdf::margin, TimetablePdf::margin, TimetablePdf::margin, TimetablePdf::margin);
    return setup;
}

} // namespace

QString TimetablePdf::title(const QString &classLabel, int academicYear, int semester)
{
    return QStringLiteral("%1 %2학년도 %3학기 시간표").arg(classLabel).arg(academicYear).arg(semester);
}

QString TimetablePdf::documentName(int academicYear, int semester)
{
    return QStringLiteral("시간표_%1_%2학기.pdf").arg(academicYear).arg(semester);
}

PdfPageFormat TimetablePdf::defaultFormat()
{
    return landscape(PdfPageFormat::a4());
}

PdfPageFormat TimetablePdf::landscape(const PdfPageFormat &format)
{
    // A square format counts as landscape and keeps its margins.
    if (format.sizeMm.width() >= format.sizeMm.height())
        return format;
    // Turned a quarter to the left: the top margin becomes the left one.
    const QMarginsF &m = format.marginsMm;
    // QMarginsF takes left, top, right, bottom: 210 x 297 with margins 10, 20, 30, 40 becomes 297
    // x 210 with 20, 30, 40, 10.
    return {format.sizeMm.transposed(), QMarginsF(m.top(), m.right(), m.bottom(), m.left())};
}

QSizeF TimetablePdf::pageSize(const PdfPageFormat &format)
{
    return landscape(format).sizeMm * kPointsPerMm;
}

QList<PdfBlock> TimetablePdf::blocks(const TimetablePdfRequest &request)
{
    const PdfTextStyle titleStyle = textStyle(true, 20, 1.3);
    PdfTable table;
    // One column for the period head and one per weekday. The header texts below are written out
    // by hand, so a change to kDays needs a matching change there.
    table.columnWidths = QList<qreal>(kDays + 1, 0);
    table.headerRows = 1;
    table.cellInset = QMarginsF(cellPadding, cellPadding, cellPadding, cellPadding);
    table.lineWidth = 0.75;
    table.lineColor = kCellLine;
    QList<PdfTableCell> header;
    for (const QString &text : {QStringLiteral("교시 · 시간"), QStringLiteral("월"), QStringLiteral("화"),
                                QStringLiteral("수"), QStringLiteral("목"), QStringLiteral("금")})
        header.append(cell(text, true));
    table.rows.append(header);
    // An empty grid leaves a table with the header row alone.
    for (qsizetype period = 0; period < request.grid.size(); ++period) {
        const QStringList &subjects = request.grid.at(period);
        QList<PdfTableCell> row;
        // A line separator, not "\n": QTextLayout breaks only at the former.
        row.append(cell(QStringLiteral("%1교시").arg(period + 1) + QChar(QChar::LineSeparator)
                            + request.periodTimes.value(period),
                        false));
        // The dash appears only for a day past the end of the row; a subject held as an empty
        // string stays blank, and texts after the fifth are ignored.
        for (int day = 0; day < kDays; ++day)
            row.append(cell(subjects.value(day, kEmptyCell), false));
        table.rows.append(row);
    }

    return {PdfParagraph{title(request.classLabel, request.academicYear, request.semester), titleStyle, Qt::AlignLeft},
            PdfSpacer{titleGap}, table};
}

PdfLayout TimetablePdf::layout(const TimetablePdfRequest &request)
{
    const PdfFontPair fonts(request.regularFont, request.boldFont);
    return layOutPdf(blocks(request), fonts, timetablePageSetup(request.format));
}

QByteArray TimetablePdf::build(const TimetablePdfRequest &request)
{
    const PdfLayout laidOut = layout(request);
    // An empty class label leaves a leading space in the title. It is trimmed here, while the
    // heading drawn by blocks() keeps it.
    const QByteArray painted =
        laidOut.paint(text::trim(title(request.classLabel, request.academicYear, request.semester)), kTimetableCreator);
    return stampPdfPageSize(painted, laidOut.setup.pageSize);
}

} // namespace norvash
