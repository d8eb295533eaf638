/*
 * Prints a PDF through the system's print dialog and an exchangeable print service.
 * printPdfDocument packs its arguments into a request for the current service. DialogPrintService
 * shows the dialog, then has the request's layout callback make the PDF for the paper settled
 * there, and hands the bytes to printPdfBytes, which either writes the document to a file or
 * paints its pages as images. Cancelling ends the job before the callback runs.
 */
#include "ui/PrintPdf.h"

#include "core/Async.h"
#include "ui/FileSaveDialog.h"

#include <QLoggingCategory>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QWidget>

#include <cmath>

Q_LOGGING_CATEGORY(lcPrint, "norvash.ui.print")

namespace norvash {

namespace {

// Pages are rasterised at the printer's resolution, at most this many dots
// per inch, so one A4 page stays a few tens of megabytes.
constexpr int maxRasterDpi = 300;

// A page layout turns its paper by its orientation: landscape paper is
// described upright and turned, or it would be turned back to portrait.
QPageLayout::Orientation orientationOf(const QSizeF &size)
{
    return size.width() > size.height() ? QPageLayout::Landscape : QPageLayout::Portrait;
}

QPageSize uprightSize(const QSizeF &size, QPageSize::Unit unit)
{
    // Landscape A4, 297 x 210 mm, becomes 210 x 297 here and orientationOf supplies the turn; a
    // square counts as upright.
    return QPageSize(orientationOf(size) == QPageLayout::Landscape ? size.transposed() : size, unit);
}

PdfPageFormat formatOf(const QPrinter &printer)
{
    const QPageLayout layout = printer.pageLayout();
    const QSizeF size = layout.fullRect(QPageLayout::Millimeter).size();
    return {size, layout.margins(QPageLayout::Millimeter)};
}

} // namespace

DialogPrintService::DialogPrintService(QPrinter *printer)
    : m_printer(printer)
{
    // A printer passed in stays the caller's and must outlive its use here; only the fallback is
    // owned.
    if (!m_printer) {
        m_ownPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
        m_printer = m_ownPrinter.get();
    }
}

DialogPrintService::~DialogPrintService() = default;

QCoro::Task<bool> DialogPrintService::printPdf(PrintRequest request)
{
    QPrinter *printer = m_printer;
    printer->setDocName(request.documentName);
    printer->setPageLayout(QPageLayout(uprightSize(request.format.sizeMm, QPageSize::Millimeter),
                                       orientationOf(request.format.sizeMm), request.format.marginsMm,
                                       QPageLayout::Millimeter));
    QWidget *parent = systemDialogParent(qobject_cast<QWidget *>(request.context.data()));
    QPointer<QPrintDialog> dialog = new QPrintDialog(printer, parent);
    dialog->setObjectName(QStringLiteral("print-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

    auto answer = std::make_shared<detail::Completion<bool>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer](int result) { answer->succeed(result == QDialog::Accepted); });
    // A dialog destroyed without finishing, for instance along with its parent, still answers, so
    // the coroutine doesn't wait forever. After a normal close this runs second, and the first
    // answer has to stand.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->succeed(false); });
    dialog->open();
    detail::Completion<bool>::Awaiter awaiter{answer};
    const bool accepted = co_await awaiter;
    if (!accepted)
        co_return false;

    // The format is read back only now because the dialog may have changed the printer's paper or
    // margins.
    QByteArray pdf = co_await request.layout(formatOf(*printer));
    co_return printPdfBytes(*printer, pdf) >= 0;
}

PrintService &uiPrintService()
{
    return PrintService::current();
}

void setUiPrintService(PrintService *service)
{
    PrintService::setCurrent(service);
}

QCoro::Task<bool> printPdfDocument(QString documentName, PrintLayout layout, PdfPageFormat format, QWidget *context)
{
    PrintRequest request;
    request.documentName = std::move(documentName);
    request.layout = std::move(layout);
    request.format = format;
    request.context = context;
    auto task = uiPrintService().printPdf(std::move(request));
    co_return co_await std::move(task);
}

int printPdfBytes(QPrinter &printer, const QByteArray &pdf)
{
    QTemporaryFile file;
    // The flush matters because QPdfDocument opens the file by name and would miss bytes still
    // buffered here.
    if (!file.open() || file.write(pdf) != pdf.size() || !file.flush()) {
        qCWarning(lcPrint) << "Could not stage the PDF for printing";
        return -1;
    }
    QPdfDocument document;
    if (document.load(file.fileName()) != QPdfDocument::Error::None || document.pageCount() <= 0) {
        qCWarning(lcPrint) << "Unreadable PDF handed to the printer";
        return -1;
    }
    // Printing to a PDF file gets the document itself, with its text and
    // fonts, rather than pictures of its pages.
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        // QSaveFile replaces the target only at commit, so a failed write leaves an existing file
        // as it was.
        QSaveFile target(printer.outputFileName());
        if (!target.open(QIODevice::WriteOnly) || target.write(pdf) != pdf.size() || !target.commit()) {
            qCWarning(lcPrint) << "Could not write the printed PDF file";
            return -1;
        }
        return document.pageCount();
    }
    printer.setFullPage(true);
    const int dpi = qMin(printer.resolution(), maxRasterDpi);
    QPainter painter;
    for (int page = 0; page < document.pageCount(); ++page) {
        const QSizeF points = document.pagePointSize(page);
        printer.setPageOrientation(orientationOf(points));
        // Size and orientation must be set before begin or newPage, since a page under way keeps
        // its layout. begin opens the first page itself, so newPage serves the later ones.
        if (page == 0) {
            printer.setPageSize(uprightSize(points, QPageSize::Point));
            printer.setPageMargins(QMarginsF(0, 0, 0, 0));
            if (!painter.begin(&printer)) {
                qCWarning(lcPrint) << "The printer refused the job";
                return -1;
            }
        } else {
            printer.setPageSize(uprightSize(points, QPageSize::Point));
            printer.newPage();
        }
        // Points are 1/72 inch: a page 595 points wide at 300 dpi gives 595 * 300 / 72, rounded to
        // 2479 pixels.
        const QSize pixels(static_cast<int>(std::lround(points.width() * dpi / 72.0)),
                           static_cast<int>(std::lround(points.height() * dpi / 72.0)));
        QImage image = document.render(page, pixels);
        // The target uses the printer's own resolution, so on a 600 dpi printer the 300 dpi image
        // is stretched to twice its size and fills the paper.
        const QRect target = printer.pageLayout().fullRectPixels(printer.resolution());
        painter.drawImage(target, image);
    }
    painter.end();
    return document.pageCount();
}

} // namespace norvash
