#pragma once

#include <QByteArray>
#include <QMarginsF>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace norvash {

// A page format in millimetres: the paper size and the margins inside it.
struct PdfPageFormat {
    QSizeF sizeMm;
    QMarginsF marginsMm;

    // A4, 210 × 297 mm, with 2 cm margins on all four sides.
    static PdfPageFormat a4();
    bool operator==(const PdfPageFormat &) const = default;
};

// Builds the PDF bytes of a document for the page format chosen by the user.
using PrintLayout = std::function<QCoro::Task<QByteArray>(PdfPageFormat)>;

struct PrintRequest {
    QString documentName;
    PrintLayout layout;
    PdfPageFormat format = PdfPageFormat::a4();
    // The window the print dialog belongs to (a widget in the UI layer); may be null.
    QPointer<QObject> context;
};

// The system print dialog. Completes with true when the document was handed
// to a printer and false when the user cancelled; the layout runs only after
// the user confirmed.
class PrintService {
public:
    virtual ~PrintService() = default;
    virtual QCoro::Task<bool> printPdf(PrintRequest request) = 0;

    // The installed service; StateException when none is (the entry sequence
    // installs the window's print dialog, tests a recording one).
    static PrintService &current();
    // Installs a service that outlives its use; null removes it.
    static void setCurrent(PrintService *service);
};

// Records every request and answers with a set answer; with `accept` it runs
// the layout like a printer would and keeps the bytes.
class RecordingPrintService final : public PrintService {
public:
    QCoro::Task<bool> printPdf(PrintRequest request) override;

    void setAccept(bool accept) { m_accept = accept; }
    const QList<PrintRequest> &requests() const { return m_requests; }
    const QList<QByteArray> &printed() const { return m_printed; }

private:
    bool m_accept = false;
    QList<PrintRequest> m_requests;
    QList<QByteArray> m_printed;
};

} // namespace norvash
