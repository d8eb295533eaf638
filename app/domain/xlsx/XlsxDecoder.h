#pragma once

#include "domain/xlsx/XlsxSheet.h"

#include <QByteArray>

namespace norvash {

// Reads the first worksheet of .xlsx bytes. Throws XlsxFormatException for a
// workbook without a worksheet or a damaged file.
class XlsxDecoder {
public:
    virtual ~XlsxDecoder() = default;
    virtual XlsxSheet decode(const QByteArray &bytes) const = 0;
};

} // namespace norvash
