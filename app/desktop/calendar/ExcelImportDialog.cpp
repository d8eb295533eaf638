/*
 * Opens the workbook import page in a workspace modal sized from the window. The page comes from a
 * factory installed by other code; without one an empty frame is shown.
 */
#include "desktop/calendar/ExcelImportDialog.h"

#include "ui/DModal.h"
#include "ui/DesktopPageFrame.h"

#include <QWidget>

#include <algorithm>

namespace norvash {

namespace {

ExcelImportPageFactory &pageFactory()
{
    // Created on first use, so it does not depend on the order of static initialisation.
    static ExcelImportPageFactory factory;
    return factory;
}

QWidget *makeImportPage()
{
    if (const ExcelImportPageFactory &factory = pageFactory())
        return factory();
    auto *page = new DesktopPageFrame(QString(), new QWidget);
    page->setObjectName(QStringLiteral("desktop-excel-import-stand-in"));
    return page;
}

} // namespace

void setExcelImportPageFactory(ExcelImportPageFactory factory)
{
    pageFactory() = std::move(factory);
}

int excelImportDialogWidth(int windowWidth)
{
    // A window 600 wide gives 720, one 1280 wide gives 1040.
    return std::clamp(windowWidth, 720, 1040);
}

QCoro::Task<> showExcelImportDialog(QWidget *context)
{
    if (!context)
        co_return;
    const int width = excelImportDialogWidth(context->window()->width());
    auto shown = showDWorkspaceModal(context, makeImportPage(), excelImportDialogTitle, width);
    co_await std::move(shown);
}

} // namespace norvash
