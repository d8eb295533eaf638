/*
 * Keeps the pointer to the installed print service, which it does not own, and plays the printer
 * for recorded requests.
 */
#include "platform/PrintService.h"

#include "core/Errors.h"

namespace norvash {

namespace {
PrintService *installedService = nullptr;
} // namespace

PrintService &PrintService::current()
{
    if (!installedService)
        throw StateException(QStringLiteral("No print service is installed."));
    return *installedService;
}

void PrintService::setCurrent(PrintService *service)
{
    installedService = service;
}

PdfPageFormat PdfPageFormat::a4()
{
    return {QSizeF(210.0, 297.0), QMarginsF(20.0, 20.0, 20.0, 20.0)};
}

QCoro::Task<bool> RecordingPrintService::printPdf(PrintRequest request)
{
    m_requests.append(request);
    // A declined request is already recorded but its layout never runs, so requests() can hold
    // more entries than printed().
    if (!m_accept)
        co_return false;
    QByteArray bytes = co_await request.layout(request.format);
    m_printed.append(bytes);
    co_return true;
}

} // namespace norvash
