#pragma once

#include "core/Json.h"
#include "services/complaint/ComplaintReportModel.h"
#include "services/pdf/PdfBlocks.h"
#include "services/pdf/PdfLayout.h"

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace norvash {

// The complaint incident file "민원 경위 자료" as an A4 PDF: who and which
// period it covers, the chronology table, the summary sentences with their
// evidence, the source records with their integrity data, the revision
// summary, the provenance and notice, and the appendix of full sources and
// pictures when the model has one. Built in one pass on the calling thread,
// which for the teacher's files is a worker; only one picture is held decoded
// at a time.
class ComplaintReportPdf {
public:
    // Where an appendix picture is drawn: the content width by the A4 height
    // inside 2 cm margins less 130 pt.
    static constexpr qreal pictureBoxHeight = 598.5;

    // Throws StateException when a font is no usable TrueType font; nothing
    // in the model fails the build.
    static QByteArray build(const ComplaintReportModel &model, const QByteArray &boldFont, const QByteArray &regularFont);

    // The same document laid out but not painted.
    static PdfLayout layout(const ComplaintReportModel &model, const QByteArray &boldFont, const QByteArray &regularFont);

    // The blocks of the body, in order. Each picture is decoded here to check
    // it and again when its page is painted.
    static QList<PdfBlock> blocks(const ComplaintReportModel &model);

    // An attachment's picture scaled to fit a `box` (points), centred: decoded,
    // turned upright, flattened onto white and no larger than the box needs
    // at 300 dpi. Its image is null when the bytes are no image or a JPEG
    // that ends before its picture does.
    static PdfImageBlock _picture(const QByteArray &bytes, const QSizeF &box);
};

// A source record's heading: kind, " · " and the record number when there is
// one, " · " and the local time it happened.
QString complaintOriginalHeading(const Json &original);

// A source record's integrity lines: the seal's receipt time, fingerprint and
// body state when the seal is on; otherwise the server receipt time and the
// two SHA-256 lines.
QStringList complaintOriginalMetadataRows(const Json &original);

} // namespace norvash
