#pragma once

#include "services/pdf/PdfExportDto.h"

#include <QByteArray>
#include <QVariantMap>

namespace norvash {

// What the background build receives, whole and by value, so the worker
// touches neither the asset folder nor the database.
struct PdfBuildRequest {
    PdfExportDto exported;
    QByteArray regularFont;
    QByteArray boldFont;
    // A4 in points, to two decimals.
    double pageWidth = 595.28;
    double pageHeight = 841.89;

    // Keys "export" (the export's Json map in a QVariant), "regular_font",
    // "bold_font" (QByteArray), "page_width" and "page_height" (double).
    QVariantMap toMap() const;
};

// Runs on the background worker: checks the request map, reads the export and
// lays out and paints the document. A request without a map export, without
// both fonts or with a page size that is not a positive number fails with
// FormatException "Invalid PDF build request."; a date text that does not
// parse fails with its own FormatException; any other failure (a missing
// value, a font that is no TrueType) with FormatException "Invalid PDF build
// request: " and the cause.
QByteArray buildPdfInIsolate(const QVariantMap &request);

} // namespace norvash
