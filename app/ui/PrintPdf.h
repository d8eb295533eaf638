#pragma once

#include "platform/PrintService.h"

#include <QPointer>

#include <memory>

class QPrinter;
class QWidget;

namespace norvash {

// The system print dialog, window-modal on the context's window (never a
// nested event loop). After the user confirms, the layout runs for the chosen
// page format and its PDF pages are rasterised with QtPdf and painted onto
// the printer, or written as they are when it prints to a PDF file.
class DialogPrintService final : public PrintService {
public:
    // Prints on the given printer (tests pass a file-backed one), or on a printer of its own.
    explicit DialogPrintService(QPrinter *printer = nullptr);
    ~DialogPrintService() override;

    QCoro::Task<bool> printPdf(PrintRequest request) override;

private:
    QPrinter *m_printer;
    std::unique_ptr<QPrinter> m_ownPrinter;
};

// The service printPdfDocument uses: PrintService::current(), which the entry
// sequence sets to a DialogPrintService and tests to a recording one.
PrintService &uiPrintService();
void setUiPrintService(PrintService *service);

// Opens the print dialog for a PDF made by `layout` (A4 with 2 cm margins
// unless a format is given). True when it was handed to a printer.
QCoro::Task<bool> printPdfDocument(QString documentName, PrintLayout layout,
                                   PdfPageFormat format = PdfPageFormat::a4(), QWidget *context = nullptr);

// Paints every page of the PDF onto the printer, one printer page each; a
// printer that prints to a PDF file gets the bytes as they are. Returns the
// number of pages, or -1 when the bytes are no readable PDF or the file
// cannot be written.
int printPdfBytes(QPrinter &printer, const QByteArray &pdf);

} // namespace norvash
