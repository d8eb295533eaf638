#pragma once

#include "domain/xlsx/XlsxDecoder.h"
#include "domain/xlsx/XlsxSheet.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

namespace norvash {

// The program's own reader and writer of .xlsx workbooks: one worksheet of
// plain cells, no styles, no formulas evaluated.
class XlsxCodec final : public XlsxDecoder {
public:
    // A workbook with the one sheet "나이스 입력 준비": numbers become number
    // cells, every other value an inline text (none an empty one), so a text
    // that looks like a formula stays text.
    static QByteArray encodeRows(const QList<QList<XlsxValue>> &rows);

    // The schedule-import template: sheet "상담 일정" with its header row.
    static QByteArray blankTemplate();

    // The first worksheet. Throws XlsxFormatException with the Korean message
    // for a damaged workbook, a missing part or sheet, or one too large to
    // read; sizes are checked before anything is inflated.
    XlsxSheet decode(const QByteArray &bytes) const override;
};

// A spreadsheet date serial as a UTC date-time, in the 1900 system (with its
// non-existent 29 February 1900) or the 1904 one. Invalid for a serial outside
// the spreadsheet's calendar: before serial 1 (1904 system: 0) or after
// 31 December 9999.
QDateTime excelSerialToDate(double serial, bool date1904);

} // namespace norvash
