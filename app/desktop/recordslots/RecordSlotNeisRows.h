#pragma once

#include "api/RecordSlotDtos.h"
#include "domain/xlsx/XlsxSheet.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

class QWidget;

// The class's NEIS rows of one slot as the panel shows, copies and exports
// them. The byte counts and limits are the service's; nothing is measured
// here.
namespace norvash {

// The rows by number, unnumbered rows last, equal numbers by name (code unit
// by code unit). The given list is left as it is.
QList<RecordSlotNeisRowDto> _numberOrdered(const QList<RecordSlotNeisRowDto> &rows);

// "미확정", "한도 초과", … for a warning code; "확인 필요" for a code it does not know.
QString recordSlotWarningLabel(const QString &code);

// The labels of the row's warnings, each once, in the order first met;
// "not_confirmed" left out unless asked for.
QStringList recordSlotNeisWarningLabels(const RecordSlotNeisRowDto &row, bool includeNotConfirmed);

bool recordSlotNeisHasLimit(const QList<RecordSlotNeisRowDto> &rows);
qsizetype recordSlotNeisConfirmedCount(const QList<RecordSlotNeisRowDto> &rows);

// "확정 3 / 전체 25".
QString recordSlotNeisSummary(const QList<RecordSlotNeisRowDto> &rows);

// The table's byte cell: "412 Byte", "412 / 500 Byte", "— / 500 Byte", "—".
QString recordSlotNeisBytesCell(const RecordSlotNeisRowDto &row);
// Whether the count is drawn in red: both known and the count over the limit.
bool recordSlotNeisOverLimit(const RecordSlotNeisRowDto &row);

// The width of the text column in a panel of the given width.
int recordSlotNeisTextColumnWidth(int panelWidth);

// The confirmed rows in number order, one line each: number, tab, name, tab,
// text; lines joined by a line feed, none after the last.
QString recordSlotNeisCopyText(const QList<RecordSlotNeisRowDto> &rows);

// The workbook's rows: the heading row, then one row per student in number
// order. Texts stay texts (inline strings), so nothing becomes a formula.
QList<QList<XlsxValue>> recordSlotNeisExportRows(const QList<RecordSlotNeisRowDto> &rows);

// "나이스입력_<display name>.xlsx", safe as a file name; "학생부" stands in for
// a missing or blank name.
QString recordSlotNeisExportFileName(const std::optional<RecordSlotDefinitionDto> &definition);

inline const QString recordSlotNeisXlsxMime =
    QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");

// Writes `rows` as a workbook where the teacher picks, `suggestedName`
// offered. A cancel says nothing; a write that fails is logged and told on
// `owner`'s snack, so it never passes for a saved file.
QCoro::Task<> saveNeisWorkbook(QPointer<QWidget> owner, QList<QList<XlsxValue>> rows, QString suggestedName);

} // namespace norvash
