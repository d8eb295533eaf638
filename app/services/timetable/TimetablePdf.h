#pragma once

#include "platform/PrintService.h"
#include "services/pdf/PdfBlocks.h"
#include "services/pdf/PdfLayout.h"

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace norvash {

// What the timetable print draws: one term's grid as the store holds it.
struct TimetablePdfRequest {
    // "2학년 3반"; empty without a class.
    QString classLabel;
    int academicYear = 0;
    int semester = 1;
    // One row of five subject texts (Monday to Friday) per period.
    QList<QStringList> grid;
    // One time text per period ("09:00~09:50", "시간 미정", ...).
    QStringList periodTimes;
    // The print service's format; drawn turned to landscape.
    PdfPageFormat format = PdfPageFormat::a4();
    QByteArray regularFont;
    QByteArray boldFont;
};

// The class timetable as a landscape page: the title in bold 20 pt, a
// 16-point gap and one table with grey lines around every cell, the header
// in bold 11 pt and one row per period in regular 11 pt, every text centred
// in its cell. Rows are as tall as their tallest cell; a grid taller than the
// page goes on over further pages with the header repeated, so no period is
// ever cut off. Built on the calling thread from the request alone.
class TimetablePdf {
public:
    TimetablePdf() = delete;

    static constexpr qreal margin = 32;
    static constexpr qreal titleGap = 16;
    static constexpr qreal cellPadding = 5;

    // Throws StateException when a font is no usable TrueType font.
    static QByteArray build(const TimetablePdfRequest &request);

    // The same document laid out but not painted.
    static PdfLayout layout(const TimetablePdfRequest &request);

    // "{label} {year}학년도 {semester}학기 시간표"; a blank label leaves the
    // leading space.
    static QString title(const QString &classLabel, int academicYear, int semester);
    // "시간표_{year}_{semester}학기.pdf".
    static QString documentName(int academicYear, int semester);
    // A4 in landscape with 2 cm margins: what the print service is offered.
    static PdfPageFormat defaultFormat();
    // The format with its long side across; a landscape one as it is.
    static PdfPageFormat landscape(const PdfPageFormat &format);
    // The page size in points of a format turned to landscape.
    static QSizeF pageSize(const PdfPageFormat &format);

    // The title, the gap and the table.
    static QList<PdfBlock> blocks(const TimetablePdfRequest &request);
};

} // namespace norvash
