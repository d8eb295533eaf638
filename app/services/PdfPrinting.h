#pragma once

#include "platform/PrintService.h"

#include <QString>

#include <qcoro/qcorotask.h>

// In a namespace of its own so that it never competes in overload resolution
// with the window-bound printPdfDocument of the UI kit, which takes the
// dialog's parent as well.
namespace norvash::documents {

// Hands the document to PrintService::current() (the system print dialog):
// `layout` runs only when the print service needs the bytes, for the page
// format it offers (A4 with 2 cm margins unless `format` says otherwise).
// True when it was handed to a printer, false when the teacher cancelled;
// the print service's errors reach the caller.
QCoro::Task<bool> printPdfDocument(QString documentName, PrintLayout layout, PdfPageFormat format = PdfPageFormat::a4());

} // namespace norvash::documents
