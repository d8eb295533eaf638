#pragma once
// Small workbooks built part by part, for the reader's tests.
#include "domain/xlsx/XlsxSheet.h"
#include "platform/ZipReader.h"
#include "platform/ZipWriter.h"

#include <QByteArray>
#include <QString>

#include <ostream>

namespace norvash {

// Readable cells in failure messages.
inline void PrintTo(const XlsxCell &cell, std::ostream *out)
{
    struct Visitor {
        std::ostream *out;
        void operator()(std::monostate) const { *out << "none"; }
        void operator()(const QString &text) const { *out << '"' << text.toStdString() << '"'; }
        void operator()(qint64 number) const { *out << number << " (integer)"; }
        void operator()(double number) const { *out << number << " (fraction)"; }
        void operator()(bool flag) const { *out << (flag ? "true" : "false"); }
    };
    std::visit(Visitor{out}, cell.value);
    if (cell.formula)
        *out << " formula " << cell.formula->toStdString();
}

} // namespace norvash

namespace norvash::test {

inline constexpr char kMainNamespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr char kRelationshipsNamespace[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline QByteArray workbookXml(const QString &sheets, const QString &properties = {})
{
    return (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + QString::fromLatin1(kMainNamespace)
            + u"\" xmlns:r=\"" + QString::fromLatin1(kRelationshipsNamespace) + u"\">" + properties + u"<sheets>"
            + sheets + u"</sheets></workbook>")
        .toUtf8();
}

inline QByteArray relsXml(const QString &relationships)
{
    return (u"<?xml version=\"1.0\"?><Relationships "
            u"xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            + relationships + u"</Relationships>")
        .toUtf8();
}

inline QByteArray worksheetXml(const QByteArray &sheetData)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + kMainNamespace
        + "\"><sheetData>" + sheetData + "</sheetData></worksheet>";
}

// A workbook whose first sheet points through rId1 at xl/worksheets/sheet1.xml
// with the given rows, and a shared-string table when one is given.
inline QByteArray workbookWithRows(const QByteArray &sheetData, const QByteArray &sharedStrings = {})
{
    QList<ZipEntry> parts{
        {QStringLiteral("xl/workbook.xml"), workbookXml(QStringLiteral("<sheet name=\"a\" sheetId=\"1\" r:id=\"rId1\"/>"))},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
         relsXml(QStringLiteral("<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"))},
        {QStringLiteral("xl/worksheets/sheet1.xml"), worksheetXml(sheetData)},
    };
    if (!sharedStrings.isNull())
        parts.append({QStringLiteral("xl/sharedStrings.xml"),
                      QByteArray("<?xml version=\"1.0\"?><sst xmlns=\"") + kMainNamespace + "\">" + sharedStrings
                          + "</sst>"});
    return writeZip(parts);
}

// The text of one part of a package.
inline QString partText(const QByteArray &xlsx, const QString &name)
{
    ZipReader zip(xlsx);
    return QString::fromUtf8(zip.read(name, 1 << 26));
}

} // namespace norvash::test
