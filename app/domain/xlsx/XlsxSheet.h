#pragma once

#include "core/Errors.h"

#include <QList>
#include <QString>

#include <variant>

namespace norvash {

// A workbook that cannot be read; the message is shown to the teacher.
class XlsxFormatException : public FormatException {
public:
    using FormatException::FormatException;
};

// One cell of a worksheet: empty, a text, a number (integer or fraction, as
// parsed from the cell) or a boolean.
struct XlsxCell {
    std::variant<std::monostate, QString, qint64, double, bool> value;

    bool isEmpty() const { return std::holds_alternative<std::monostate>(value); }
    friend bool operator==(const XlsxCell &, const XlsxCell &) = default;
};

// The first worksheet of a workbook: rows in order, each a list of cells in
// column order, filled with empty cells up to the row's last present column.
struct XlsxSheet {
    QList<QList<XlsxCell>> rows;
};

} // namespace norvash
