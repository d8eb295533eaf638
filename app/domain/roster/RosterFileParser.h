#pragma once

#include "core/Errors.h"
#include "domain/xlsx/XlsxSheet.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace norvash {

class XlsxDecoder;

// A delimited roster file that is neither UTF-8 nor readable by the legacy
// decoder. The dialog shows its own message for this case.
class RosterEncodingException : public Exception {
public:
    RosterEncodingException();
};

// Turns a roster file (.csv, .tsv or .xlsx) into paste text: one line per
// student, the number, one space and the name, for RosterPasteParser. The
// number and the name are the first two columns, or those that a title row
// names "번호" and "이름" (or "성명"), in either order. Delimited text may
// quote its fields as spreadsheets do and may be UTF-8, UTF-16 with a
// byte-order mark, or the legacy Korean code page.
class RosterFileParser final {
public:
    // Bytes to text, or none; the dialog passes decodeWindowsKoreanText.
    using LegacyDecode = std::function<std::optional<QString>(const QByteArray &)>;

    // Throws FormatException "지원하지 않는 명부 파일이에요." for another
    // extension, RosterEncodingException for undecodable delimited text, and
    // whatever the xlsx decoder throws for a damaged workbook. An .xlsx file
    // is read with XlsxCodec unless another decoder is given.
    static QString toPasteText(const QString &fileName, const QByteArray &bytes, const LegacyDecode &legacyDecode = {},
                               const XlsxDecoder *xlsxDecoder = nullptr);

private:
    static QString _decodeText(const QByteArray &bytes, const LegacyDecode &legacyDecode);
    static QString _delimitedToPaste(const QString &text);
    static QString _xlsxToPaste(const XlsxSheet &sheet);
};

} // namespace norvash
