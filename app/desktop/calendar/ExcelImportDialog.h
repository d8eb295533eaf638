#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QWidget;

namespace norvash {

// Makes the page that imports counselling reservations from a workbook.
using ExcelImportPageFactory = std::function<QWidget *()>;

// The calendar's schedule import installs its page here; until then the
// dialog shows an empty page frame. UI thread only.
void setExcelImportPageFactory(ExcelImportPageFactory factory);

// The width of the import window on a window this wide: 720 to 1040.
int excelImportDialogWidth(int windowWidth);

inline const QString excelImportDialogTitle = QStringLiteral("엑셀로 상담 일정 가져오기");

// Shows the import page in a large workspace window; completes once it closed.
QCoro::Task<> showExcelImportDialog(QWidget *context);

} // namespace norvash
