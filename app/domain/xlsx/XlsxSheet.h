#pragma once

#include "core/Errors.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace norvash {

// A workbook that cannot be read; the message is shown to the teacher.
class XlsxFormatException : public FormatException {
public:
    using FormatException::FormatException;
};

// A cell's value: empty, a text, a number (integer or fraction) or a boolean.
using XlsxValue = std::variant<std::monostate, QString, qint64, double, bool>;

// A value as text the way a spreadsheet number prints: 3 -> "3",
// 3.0 -> "3.0", 3.5 -> "3.5"; empty for an empty value.
QString xlsxValueText(const XlsxValue &value);

// One cell of a worksheet: its value, as parsed from the cell, and the text of
// its formula, kept beside the cached value and never evaluated.
struct XlsxCell {
    XlsxValue value;
    std::optional<QString> formula;

    bool isEmpty() const { return std::holds_alternative<std::monostate>(value); }
    friend bool operator==(const XlsxCell &, const XlsxCell &) = default;
};

// The first worksheet of a workbook: rows in order, each a list of cells in
// column order, filled with empty cells up to the row's last present column;
// date1904 when the workbook counts its dates from 1904.
struct XlsxSheet {
    QList<QList<XlsxCell>> rows;
    // The sheet's own number of each row (1 for the first), which keeps the
    // gaps of rows missing from the file. Empty when the rows are numbered in
    // order.
    QList<int> rowNumbers;
    bool date1904 = false;

    int rowNumber(qsizetype index) const { return index < rowNumbers.size() ? rowNumbers[index] : int(index + 1); }
};

} // namespace norvash
