/*
 * Packs its arguments into one PrintRequest, moving the name and the layout, and passes on the
 * result of the current print service.
 */
#include "services/PdfPrinting.h"

namespace norvash::documents {

QCoro::Task<bool> printPdfDocument(QString documentName, PrintLayout layout, PdfPageFormat format)
{
    PrintRequest request;
    request.documentName = std::move(documentName);
    request.layout = std::move(layout);
    request.format = format;
    auto print = PrintService::current().printPdf(std::move(request));
    const bool printed = co_await print;
    co_return printed;
}

} // namespace norvash::documents
