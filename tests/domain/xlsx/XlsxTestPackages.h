/*
 * Assembles .xlsx packages in memory from XML fragments, so a test states just the rows or parts
 * it cares about. Sheet data is wrapped as a worksheet, joined with a workbook part and its
 * relationships, and zipped; the damaged and oversized workbooks are made with the same helpers or
 * by zipping chosen parts directly. Fragments go in as given, without escaping, so callers pass
 * finished markup, and may pass broken markup on purpose. The cell printer sits in the cell's own
 * namespace because GoogleTest finds it by argument-dependent lookup.
 */
#pragma once
// Small workbooks built part by part, for the reader's tests.
#include "domain/xlsx/XlsxSheet.h"
#include "platform/ZipReader.h"
#include "platform/ZipWriter.h"
#include "support/ZipPatch.h"

#include <QByteArray>
#include <QString>

#include <ostream>

namespace norvash {

// Readable cells in failure messages.
inline void PrintTo(const XlsxCell &cell, std::ostream *out)
{
    // The suffixes matter: a stream prints both the integer 3 and the double 3.0 as 3, and a
    // failed comparison between them would otherwise show two equal cells.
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
// Bound to the prefix r in workbookXml, so that r:id on a sheet element resolves. The
// relationships part itself uses a different namespace, the package one in relsXml.
inline constexpr char kRelationshipsNamespace[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// properties goes ahead of the sheets element, where the schema places workbook settings. With
// empty sheets the workbook is well formed but lists no worksheet.
inline QByteArray workbookXml(const QString &sheets, const QString &properties = {})
{
    return (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + QString::fromLatin1(kMainNamespace)
            + u"\" xmlns:r=\"" + QString::fromLatin1(kRelationshipsNamespace) + u"\">" + properties + u"<sheets>"
            + sheets + u"</sheets></workbook>")
        .toUtf8();
}

// The declaration names no encoding, which XML then takes as UTF-8, matching the conversion at the
// end.
inline QByteArray relsXml(const QString &relationships)
{
    return (u"<?xml version=\"1.0\"?><Relationships "
            u"xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            + relationships + u"</Relationships>")
        .toUtf8();
}

// Takes bytes and not a QString so that a test can place invalid UTF-8, such as C3 28, in a sheet
// unchanged.
inline QByteArray worksheetXml(const QByteArray &sheetData)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + kMainNamespace
        + "\"><sheetData>" + sheetData + "</sheetData></worksheet>";
}

// A workbook whose first sheet points through rId1 at xl/worksheets/sheet1.xml
// with the given rows, and a shared-string table when one is given.
inline QByteArray workbookWithRows(const QByteArray &sheetData, const QByteArray &sharedStrings = {})
{
    // The relationship target is relative to the xl folder of the workbook part:
    // worksheets/sheet1.xml means xl/worksheets/sheet1.xml.
    QList<ZipEntry> parts{
        {QStringLiteral("xl/workbook.xml"), workbookXml(QStringLiteral("<sheet name=\"a\" sheetId=\"1\" r:id=\"rId1\"/>"))},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
         relsXml(QStringLiteral("<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"))},
        {QStringLiteral("xl/worksheets/sheet1.xml"), worksheetXml(sheetData)},
    };
    // Null and empty differ here: the default argument is null and leaves the part out, while an
    // empty literal is not null and writes a table without strings.
    if (!sharedStrings.isNull())
        parts.append({QStringLiteral("xl/sharedStrings.xml"),
                      QByteArray("<?xml version=\"1.0\"?><sst xmlns=\"") + kMainNamespace + "\">" + sharedStrings
                          + "</sst>"});
    return writeZip(parts);
}

inline QByteArray repeated(const QByteArray &unit, qsizetype count)
{
    QByteArray out;
    // Reserved up front because counts pass a million: 1,000,001 strings of 17 bytes each make
    // about 17 MB.
    out.reserve(unit.size() * count);
    for (qsizetype i = 0; i < count; ++i)
        out += unit;
    return out;
}

// A workbook the reader must refuse, and the message it must give.
struct HostileWorkbook {
    const char *label;
    QByteArray bytes;
    QString message;
    // Cells the reader may lay out before its own budget refuses the
    // workbook: memory a file of any size may cost.
    qint64 cellsBeforeRefusal = 0;
};

// Damaged and hostile workbooks: the reader's tests check their messages,
// the benchmark the memory they take.
inline QList<HostileWorkbook> hostileWorkbooks()
{
    // The two refusals most cases expect: one for content that breaks the format's rules, one for
    // content beyond the reader's limits. The texts are matched as written, so a change of wording
    // in the reader has to be made here too.
    const QString damaged = QStringLiteral("손상되었거나 지원하지 않는 .xlsx 파일이에요.");
    const QString tooLarge = QStringLiteral("파일이 너무 커서 읽을 수 없어요.");
    const QString sheetPath = QStringLiteral("xl/worksheets/sheet1.xml");
    // Each entity repeats the one before ten times: a is 10 characters, b 100, c 1,000, d 10,000
    // and e 100,000. The cell's five uses of e would expand to 500,000 characters.
    const QByteArray laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
        "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&e;&e;&e;&e;&e;</t></is></c></row></sheetData></worksheet>";
    // XFD is column 16,384, so each row holds one value but is 16,384 cells wide when laid out.
    // All 2,000 rows would come to 32,768,000 cells; a budget of 1,000,000 is passed in row 62, at
    // 1,015,808.
    QByteArray wideRows;
    for (int row = 1; row <= 2000; ++row) {
        const QByteArray r = QByteArray::number(row);
        wideRows += "<row r=\"" + r + "\"><c r=\"XFD" + r + "\"><v>1</v></c></row>";
    }
    // One repeated letter deflates to very little. Below, the sheet's declared size is patched to
    // 1,024 bytes, so the real length shows up only while inflating.
    const QByteArray tenMegabytes = workbookWithRows(
        "<row><c t=\"inlineStr\"><is><t>" + QByteArray(10 << 20, 'a') + "</t></is></c></row>");
    // Several cases sit one step past a limit. Shared indexes count from 0, so 7 strings end at
    // index 6. XFE is column 16,385, and so is an unnumbered cell after XFD. In the row listed
    // twice, the unnumbered row after row 2 takes number 3, which the next row then claims again.
    // The long shared string is index 1, after the short one; 400 uses of its 4,194,304 characters
    // would come to 1,677,721,600.
    return {
        {"no ZIP", QByteArray("PK\x03\x04 but nothing else"), damaged},
        {"no workbook", writeZip({{QStringLiteral("[Content_Types].xml"), QByteArray("<Types/>")}}),
         QStringLiteral("필수 문서가 없어요: xl/workbook.xml")},
        {"no sheet", writeZip({{QStringLiteral("xl/workbook.xml"), workbookXml({})}}),
         QStringLiteral("워크시트가 없는 파일이에요.")},
        {"sheet part missing",
         writeZip({{QStringLiteral("xl/workbook.xml"), workbookXml(QStringLiteral("<sheet r:id=\"rId1\"/>"))},
                   {QStringLiteral("xl/_rels/workbook.xml.rels"),
                    relsXml(QStringLiteral("<Relationship Id=\"rId1\" Target=\"worksheets/sheet2.xml\"/>"))},
                   {sheetPath, worksheetXml({})}}),
         QStringLiteral("필수 문서가 없어요: xl/worksheets/sheet2.xml")},
        {"shared index 7 of 7",
         workbookWithRows("<row><c t=\"s\"><v>7</v></c></row>", repeated("<si><t>x</t></si>", 7)), damaged},
        {"shared index not a number",
         workbookWithRows("<row><c t=\"s\"><v>x</v></c></row>", "<si><t>x</t></si>"), damaged},
        {"malformed XML", workbookWithRows("<row><c><v>1</v></row>"), damaged},
        {"truncated XML",
         writeZip({{QStringLiteral("xl/workbook.xml"), workbookXml(QStringLiteral("<sheet r:id=\"rId1\"/>"))},
                   {sheetPath, QByteArray("<worksheet><sheetData><row><c><v>1")}}),
         damaged},
        {"empty workbook part", writeZip({{QStringLiteral("xl/workbook.xml"), QByteArray()}}), damaged},
        {"undeclared entity", workbookWithRows("<row><c t=\"str\"><v>&nbsp;</v></c></row>"), damaged},
        {"invalid UTF-8", workbookWithRows("<row><c t=\"str\"><v>\xC3\x28</v></c></row>"), damaged},
        {"type declaration",
         writeZip({{QStringLiteral("xl/workbook.xml"), workbookXml(QStringLiteral("<sheet r:id=\"rId1\"/>"))},
                   {sheetPath, laughs}}),
         damaged},
        {"column beyond XFD", workbookWithRows("<row><c r=\"XFE1\"><v>1</v></c></row>"), damaged},
        {"reference ZZZZZZZZ5", workbookWithRows("<row><c r=\"ZZZZZZZZ5\"><v>1</v></c></row>"), damaged},
        {"more than 1,048,576 rows", workbookWithRows(repeated("<row/>", 1'048'577)), damaged},
        {"row 1,048,577", workbookWithRows("<row r=\"1048577\"/>"), damaged},
        {"rows going back", workbookWithRows("<row r=\"3\"/><row r=\"2\"/>"), damaged},
        {"a row twice", workbookWithRows("<row r=\"2\"/><row/><row r=\"3\"/>"), damaged},
        {"row number not a number", workbookWithRows("<row r=\"x\"/>"), damaged},
        {"cell after XFD", workbookWithRows("<row><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row>"), damaged},
        {"sheet declaring 65 MiB",
         withDeclaredSize(workbookWithRows("<row/>"), sheetPath.toUtf8(), 65u << 20), tooLarge},
        {"sheet declaring 1 KiB that inflates to 10 MiB",
         withDeclaredSize(tenMegabytes, sheetPath.toUtf8(), 1024), damaged},
        {"1,000,001 shared strings", workbookWithRows("<row/>", repeated("<si><t>a</t></si>", 1'000'001)), tooLarge},
        {"a value at column XFD in each of 2,000 rows", workbookWithRows(wideRows), tooLarge, 1'000'000},
        {"a 4M-character shared string used 400 times",
         workbookWithRows(repeated("<row><c t=\"s\"><v>1</v></c></row>", 400),
                          "<si><t>b</t></si><si><t>" + QByteArray(4 << 20, 'a') + "</t></si>"),
         tooLarge},
    };
}

// The text of one part of a package.
inline QString partText(const QByteArray &xlsx, const QString &name)
{
    ZipReader zip(xlsx);
    // Bytes that are not valid UTF-8 turn into replacement characters here, so this suits
    // comparing text, not exact bytes.
    return QString::fromUtf8(zip.read(name, 1 << 26));
}

} // namespace norvash::test
