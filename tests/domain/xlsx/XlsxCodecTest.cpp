/*
 * Tests XlsxCodec in both directions, along with the conversion of Excel date serials. The writer
 * tests unzip what encodeRows and blankTemplate produce and compare the XML of its parts, because
 * the exact text matters there. The reader tests go the other way: they wrap small XML fragments
 * into a workbook, decode it and compare the cells, row numbers and date system, or the refusal. A
 * round trip joins the two halves, and the last test stands alone on excelSerialToDate.
 */
#include "domain/xlsx/XlsxCodec.h"

#include "XlsxTestPackages.h"
#include "support/MemoryCap.h"
#include "support/QtPrinters.h"
#include "support/ZipPatch.h"

#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::partText;
using test::workbookWithRows;

// Returns the text between the sheetData tags of the first worksheet. 11 is the length of
// "<sheetData>", so the part must hold that tag spelled exactly so, without attributes.
QString sheetData(const QByteArray &xlsx)
{
    const QString sheet = partText(xlsx, QStringLiteral("xl/worksheets/sheet1.xml"));
    const qsizetype start = sheet.indexOf(u"<sheetData>") + 11;
    return sheet.mid(start, sheet.indexOf(u"</sheetData>") - start);
}

// A cell that holds a text and no formula, the most frequent expectation in the reader tests.
XlsxCell text(const QString &value) { return {value, std::nullopt}; }

TEST(XlsxCodecWriter, WritesCells)
{
    // A cell without a value is still written, as an inline string with empty text, so the cells
    // after it keep their columns.
    const QString none = QStringLiteral("<is><t xml:space=\"preserve\"></t></is>");
    // 703 values, each equal to its zero-based column index, reach just past the two-letter names:
    // 26 one-letter and 676 two-letter names make 702, so index 701 is ZZ and index 702 is AAA.
    QList<XlsxValue> wide;
    for (qint64 j = 0; j <= 702; ++j)
        wide.append(j);
    struct Case {
        const char *label;
        QList<QList<XlsxValue>> rows;
        QStringList expected; // fragments of sheetData, in order
    };
    // The double 2.0 is written as "2.0" and the integer 7 as "7", which keeps the two types apart
    // when the file is read back. Booleans become the text "true" and not a boolean cell. Lone
    // surrogates, most control characters, U+FFFE and U+FFFF are dropped, while tab, carriage
    // return and line feed stay.
    const Case cases[] = {
        {"number, escaped text, none",
         {{qint64(3), QStringLiteral("a<b"), std::monostate()}},
         {QStringLiteral("<row r=\"1\"><c r=\"A1\"><v>3</v></c>"
                         "<c r=\"B1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a&lt;b</t></is></c>"
                         "<c r=\"C1\" t=\"inlineStr\">")
             + none + u"</c></row>"}},
        {"column names",
         {wide},
         {QStringLiteral("<c r=\"A1\"><v>0</v>"), QStringLiteral("<c r=\"Z1\"><v>25</v>"),
          QStringLiteral("<c r=\"AA1\"><v>26</v>"), QStringLiteral("<c r=\"AB1\"><v>27</v>"),
          QStringLiteral("<c r=\"ZZ1\"><v>701</v>"), QStringLiteral("<c r=\"AAA1\"><v>702</v>")}},
        {"numbers",
         {{2.0, 0.1, qint64(7), -1.5, 1e20}},
         {QStringLiteral("<c r=\"A1\"><v>2.0</v></c><c r=\"B1\"><v>0.1</v></c><c r=\"C1\"><v>7</v></c>"
                         "<c r=\"D1\"><v>-1.5</v></c><c r=\"E1\"><v>1e+20</v></c>")}},
        {"escapes",
         {{QStringLiteral("&<>\"'/")}},
         {QStringLiteral(">&amp;&lt;&gt;&quot;&#39;&#47;</t>")}},
        {"a formula-looking text and a boolean stay texts",
         {{QStringLiteral("=HYPERLINK(\"http://x\")"), true}},
         {QStringLiteral("<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                         "=HYPERLINK(&quot;http:&#47;&#47;x&quot;)</t></is></c>"),
          QStringLiteral("<c r=\"B1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">true</t>")}},
        {"empty rows keep their numbers",
         {{}, {QStringLiteral("x")}, {}},
         {QStringLiteral("<row r=\"1\"></row><row r=\"2\">"), QStringLiteral("</row><row r=\"3\"></row>")}},
        {"characters XML cannot carry are left out",
         {{QString::fromUtf16(u"a\u0001b\u000Bc\uFFFEd\uFFFF") + QChar(0xD800) + u"e" + QChar(0xDC00) + u"\t😀\r\n"}},
         {QStringLiteral(">abcde\t😀\r\n</t>")}},
    };
    for (const Case &c : cases) {
        // The message below prints at most 2000 characters of the data, since the case with 703
        // columns would flood the output.
        const QString data = sheetData(XlsxCodec::encodeRows(c.rows));
        qsizetype from = 0;
        for (const QString &fragment : c.expected) {
            const qsizetype at = data.indexOf(fragment, from);
            EXPECT_GE(at, 0) << c.label << ": " << fragment.toStdString() << "\n in " << data.left(2000).toStdString();
            // The next search starts where this fragment was found, which enforces the order. A
            // missing fragment gives -1, and the maximum then keeps the old position, so the
            // remaining fragments are still checked.
            from = std::max<qsizetype>(at, from);
        }
    }
}

// Attribute values of the elements of one part, by element name.
QList<QStringList> elements(const QString &xml, const QString &name, const QStringList &attributes)
{
    // Gives one list per matching element in document order, with the values in the order of the
    // requested attributes. An absent attribute yields an empty string. Elements are matched by
    // local name, without prefix, whereas attributes are looked up by qualified name, as in
    // "r:id".
    QList<QStringList> found;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name) {
            QStringList values;
            for (const QString &attribute : attributes)
                values.append(reader.attributes().value(attribute).toString());
            found.append(values);
        }
    }
    // The reader also reports its end after a parse error, so without this check a broken part
    // could pass with a list that was cut short.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return found;
}

TEST(XlsxCodecWriter, WritesTheSixPartsOfBothWorkbooks)
{
    // Serves both as the stem of the relationship types and as the namespace bound to the r prefix
    // in workbook.xml.
    const QString rels = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
    const QString main = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
    // Both workbooks go through the same checks; only the sheet name differs between them.
    for (const auto &[xlsx, sheetName] : {std::pair{XlsxCodec::encodeRows({{qint64(1)}}), QStringLiteral("나이스 입력 준비")},
                                          std::pair{XlsxCodec::blankTemplate(), QStringLiteral("상담 일정")}}) {
        ZipReader zip(xlsx);
        QStringList names;
        for (const ZipEntryInfo &entry : zip.entries())
            names.append(entry.name);
        // Compares names and order, so adding, renaming or moving a part in the package fails
        // here.
        EXPECT_EQ(names, (QStringList{QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"),
                                      QStringLiteral("xl/workbook.xml"), QStringLiteral("xl/_rels/workbook.xml.rels"),
                                      QStringLiteral("xl/styles.xml"), QStringLiteral("xl/worksheets/sheet1.xml")}));
        for (const QString &name : names)
            EXPECT_TRUE(partText(xlsx, name).startsWith(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << name.toStdString();

        const QString types = partText(xlsx, QStringLiteral("[Content_Types].xml"));
        EXPECT_EQ(elements(types, QStringLiteral("Default"), {QStringLiteral("Extension"), QStringLiteral("ContentType")}),
                  (QList<QStringList>{
                      {QStringLiteral("rels"), QStringLiteral("application/vnd.openxmlformats-package.relationships+xml")},
                      {QStringLiteral("xml"), QStringLiteral("application/xml")}}));
        EXPECT_EQ(elements(types, QStringLiteral("Override"), {QStringLiteral("PartName"), QStringLiteral("ContentType")}),
                  (QList<QStringList>{
                      {QStringLiteral("/xl/workbook.xml"),
                       QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml")},
                      {QStringLiteral("/xl/worksheets/sheet1.xml"),
                       QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml")},
                      {QStringLiteral("/xl/styles.xml"),
                       QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml")}}));
        // Fixes the line layout of this part, which the element comparisons above cannot see.
        EXPECT_EQ(types.count(u'\n'), 8);
        const QStringList relationship{QStringLiteral("Id"), QStringLiteral("Type"), QStringLiteral("Target")};
        EXPECT_EQ(elements(partText(xlsx, QStringLiteral("_rels/.rels")), QStringLiteral("Relationship"), relationship),
                  (QList<QStringList>{{QStringLiteral("rId1"), rels + u"/officeDocument", QStringLiteral("xl/workbook.xml")}}));
        // The ids tie the parts together: the sheet element checked below refers to rId1, which
        // must lead to the worksheet, while rId2 leads to the styles.
        EXPECT_EQ(elements(partText(xlsx, QStringLiteral("xl/_rels/workbook.xml.rels")), QStringLiteral("Relationship"),
                           relationship),
                  (QList<QStringList>{{QStringLiteral("rId1"), rels + u"/worksheet", QStringLiteral("worksheets/sheet1.xml")},
                                      {QStringLiteral("rId2"), rels + u"/styles", QStringLiteral("styles.xml")}}));

        const QString workbook = partText(xlsx, QStringLiteral("xl/workbook.xml"));
        EXPECT_EQ(elements(workbook, QStringLiteral("sheet"),
                           {QStringLiteral("name"), QStringLiteral("sheetId"), QStringLiteral("r:id")}),
                  (QList<QStringList>{{sheetName, QStringLiteral("1"), QStringLiteral("rId1")}}));
        EXPECT_TRUE(workbook.contains(u"<workbook xmlns=\"" + main + u"\" xmlns:r=\"" + rels + u"\">"));
        const QString styles = partText(xlsx, QStringLiteral("xl/styles.xml"));
        // The count attribute of each of these style collections must be 1.
        for (const char *element : {"fonts", "fills", "borders", "cellStyleXfs", "cellXfs"})
            EXPECT_EQ(elements(styles, QString::fromLatin1(element), {QStringLiteral("count")}),
                      (QList<QStringList>{{QStringLiteral("1")}}))
                << element;
    }
    // The template differs from encodeRows in small details of its text: an empty line before the
    // sheets element here, and header cells without the xml:space attribute below.
    EXPECT_TRUE(partText(XlsxCodec::blankTemplate(), QStringLiteral("xl/workbook.xml")).contains(u"\n\n<sheets>"));
    EXPECT_EQ(sheetData(XlsxCodec::blankTemplate()),
              QStringLiteral("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>날짜</t></is></c>"
                             "<c r=\"B1\" t=\"inlineStr\"><is><t>시간</t></is></c>"
                             "<c r=\"C1\" t=\"inlineStr\"><is><t>학생 이름</t></is></c>"
                             "<c r=\"D1\" t=\"inlineStr\"><is><t>반</t></is></c>"
                             "<c r=\"E1\" t=\"inlineStr\"><is><t>메모</t></is></c></row>"));
}

TEST(XlsxCodecReader, TypesCellValues)
{
    // The third string carries the phonetic reading that Japanese and Korean
    // spreadsheet programs store after the text.
    const QByteArray shared = "<si><t>첫째</t></si><si><r><t>굵은 </t></r><r><t>글씨</t></r></si>"
                              "<si><t>홍길동</t><rPh sb=\"0\" eb=\"3\"><t>ホンギルドン</t></rPh>"
                              "<phoneticPr fontId=\"1\"/></si>";
    struct Case {
        const char *cell;
        // The row's cells: one, or none for an empty cell.
        QList<XlsxCell> expected;
    };
    // A number without fraction or exponent is read as an integer, so 45000 is a qint64 while
    // "1E3" is the double 1000.0. Number cells whose content is not a number, "nan" included, fall
    // back to text. Runs of rich text are joined, phonetic readings are left out, and a formula is
    // kept next to its stored value, or alone if there is none. Elements are recognised under a
    // foreign prefix too.
    const Case cases[] = {
        {"<c r=\"A1\"><v>45000</v></c>", {{qint64(45000), std::nullopt}}},
        {"<c r=\"A1\"><v>-12</v></c>", {{qint64(-12), std::nullopt}}},
        {"<c r=\"A1\" t=\"n\"><v>0.5</v></c>", {{0.5, std::nullopt}}},
        {"<c r=\"A1\"><v>1E3</v></c>", {{1000.0, std::nullopt}}},
        {"<c r=\"A1\"><v>abc</v></c>", {text(QStringLiteral("abc"))}},
        {"<c r=\"A1\"><v>nan</v></c>", {text(QStringLiteral("nan"))}},
        {"<c r=\"A1\" t=\"b\"><v>0</v></c>", {{false, std::nullopt}}},
        {"<c r=\"A1\" t=\"b\"><v>1</v></c>", {{true, std::nullopt}}},
        {"<c r=\"A1\" t=\"str\"><v>12</v></c>", {text(QStringLiteral("12"))}},
        {"<c r=\"A1\" t=\"s\"><v>0</v></c>", {text(QStringLiteral("첫째"))}},
        {"<c r=\"A1\" t=\"s\"><v>1</v></c>", {text(QStringLiteral("굵은 글씨"))}},
        {"<c r=\"A1\" t=\"s\"><v>2</v></c>", {text(QStringLiteral("홍길동"))}},
        {"<c r=\"A1\" t=\"inlineStr\"><is><t>김민준</t><rPh sb=\"0\" eb=\"3\"><t>キムミンジュン</t></rPh></is></c>",
         {text(QStringLiteral("김민준"))}},
        {"<c r=\"A1\" t=\"inlineStr\"><is><r><t>가 </t></r><r><t>&amp;나&#xAC00;</t></r></is></c>",
         {text(QStringLiteral("가 &나가"))}},
        {"<c r=\"A1\"><f>A2+1</f></c>", {{std::monostate(), QStringLiteral("A2+1")}}},
        {"<c r=\"A1\"><f>SUM(B1:C1)</f><v>42.5</v></c>", {{42.5, QStringLiteral("SUM(B1:C1)")}}},
        {"<c r=\"A1\" t=\"str\"><f>B1&amp;C1</f><v>가나</v></c>", {{QStringLiteral("가나"), QStringLiteral("B1&C1")}}},
        {"<c r=\"A1\"/>", {}},
        {"<x:c xmlns:x=\"urn:other\" r=\"A1\"><x:v>7</x:v></x:c>", {{qint64(7), std::nullopt}}},
    };
    for (const Case &c : cases) {
        // The row has no r attribute and the second argument supplies the shared strings, which
        // t="s" cells address by zero-based index.
        const XlsxSheet sheet = XlsxCodec().decode(workbookWithRows(QByteArray("<row>") + c.cell + "</row>", shared));
        // An empty cell still leaves its row in place, so one row is expected in every case, and
        // rows.at(0) is valid below.
        ASSERT_EQ(sheet.rows.size(), 1) << c.cell;
        EXPECT_EQ(sheet.rows.at(0), c.expected) << c.cell;
    }
}

TEST(XlsxCodecReader, PlacesCellsByColumnAndKeepsOnlyRowsPresent)
{
    // Row 3 traced: "c3" in lower case puts 3 in column C, A3 puts 4 in A, the second C3 replaces
    // 3 with 5, and the cell without r goes to D. B was not named and stays an empty cell, which
    // gives 4, empty, 5, 6.
    const XlsxSheet sheet = XlsxCodec().decode(workbookWithRows(
        "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
        "<row r=\"3\"><c r=\"c3\"><v>3</v></c><c r=\"A3\"><v>4</v></c><c r=\"C3\"><v>5</v></c><c><v>6</v></c></row>"
        "<row r=\"9\"><c r=\"XFD9\"><v>9</v></c></row>"
        "<row r=\"10\"><c r=\"A10\"/><c r=\"B10\"><f>A9</f></c><c r=\"C10\"/><c r=\"XFD10\"/></row>"
        "<row r=\"11\"><c r=\"B11\"><v>1</v></c><c r=\"B11\"/><c r=\"XFD11\"/></row>"));
    ASSERT_EQ(sheet.rows.size(), 5);
    EXPECT_FALSE(sheet.date1904);
    EXPECT_EQ(sheet.rows.at(0), (QList<XlsxCell>{{qint64(1)}}));
    // The later cell of a column replaces the earlier; one without r follows
    // the cell before it.
    EXPECT_EQ(sheet.rows.at(1), (QList<XlsxCell>{{qint64(4)}, {}, {qint64(5)}, {qint64(6)}}));
    // XFD is the last column of the format: 24 * 676 + 6 * 26 + 4 = 16384. The single value there
    // makes the row that wide, with empty cells in front.
    ASSERT_EQ(sheet.rows.at(2).size(), 16384);
    EXPECT_EQ(sheet.rows.at(2).last(), (XlsxCell{qint64(9)}));
    // A row ends at its last cell that holds a value or a formula.
    EXPECT_EQ(sheet.rows.at(3), (QList<XlsxCell>{{}, {std::monostate(), QStringLiteral("A9")}}));
    // The second B11 is empty and replaces the value of the first, so nothing is left in the row
    // and it ends with no cells at all.
    EXPECT_EQ(sheet.rows.at(4), QList<XlsxCell>());
    // The rows keep the sheet's numbers.
    EXPECT_EQ(sheet.rowNumbers, (QList<int>{1, 3, 9, 10, 11}));
}

TEST(XlsxCodecReader, NumbersRowsAndCellsThatDoNotNameTheirPlace)
{
    struct Case {
        const char *label;
        QByteArray rows;
        QList<QList<XlsxCell>> cells;
        QList<int> numbers;
    };
    // A row without r takes the number after the previous row, so the one behind row 5 is 6, and
    // the one behind row 7 is 8. Cells work the same way: after C2 the reference "2" names no
    // column, so its value goes to D. Empty rows are kept and counted wherever they stand, but
    // numbers that were jumped over get no row.
    const Case cases[] = {
        {"nothing named", "<row><c><v>1</v></c><c><v>2</v></c></row><row/><row><c/><c><v>3</v></c></row>",
         {{{qint64(1)}, {qint64(2)}}, {}, {{}, {qint64(3)}}},
         {1, 2, 3}},
        {"a row without r after a gap", "<row r=\"5\"><c r=\"B5\"><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>",
         {{{}, {qint64(1)}, {qint64(2)}}, {{qint64(3)}}},
         {5, 6}},
        {"a reference without letters", "<row r=\"2\"><c r=\"C2\"><v>1</v></c><c r=\"2\"><v>2</v></c></row>",
         {{{}, {}, {qint64(1)}, {qint64(2)}}},
         {2}},
        {"empty rows at the end", "<row><c><v>1</v></c></row><row/><row></row>", {{{qint64(1)}}, {}, {}}, {1, 2, 3}},
        {"empty rows before a gap", "<row r=\"2\"/><row/><row r=\"7\"><c><v>1</v></c></row><row/>",
         {{}, {}, {{qint64(1)}}, {}},
         {2, 3, 7, 8}},
    };
    for (const Case &c : cases) {
        const XlsxSheet sheet = XlsxCodec().decode(workbookWithRows(c.rows));
        EXPECT_EQ(sheet.rows, c.cells) << c.label;
        QList<int> numbers;
        // Asks rowNumber for each index, which must give the sheet's own number also when rows
        // were skipped.
        for (qsizetype index = 0; index < sheet.rows.size(); ++index)
            numbers.append(sheet.rowNumber(index));
        EXPECT_EQ(numbers, c.numbers) << c.label;
    }
}

// What a small hostile workbook may cost: read in a child whose heap may grow
// by 128 MB, it gives its rows or the refusal, never a crash and never the
// damaged-file message for memory it could not have.
TEST(XlsxCodecReader, ReadsWideAndRepetitiveWorkbooksInBoundedMemory)
{
    test::useFreshDeathTestChildren();
    const QString tooLarge = QStringLiteral("파일이 너무 커서 읽을 수 없어요.");
    // Builds count rows of the same cells, with each "#" replaced by the row's number starting at
    // 1. The replacement works on a fresh copy per row, so the pattern keeps its "#" for the next
    // one.
    const auto rows = [](qsizetype count, const char *cells) {
        QByteArray data;
        for (qsizetype i = 1; i <= count; ++i)
            data += QByteArray("<row>") + QByteArray(cells).replace("#", QByteArray::number(i)) + "</row>";
        return data;
    };
    struct Case {
        const char *label;
        QByteArray workbook;
        // The outcome: the refusal, or the shape of what was read (a pattern
        // whose dots stand for any character).
        QString outcome;
    };
    // Stored at full width, the first case would need 500 * 16384 = 8,192,000 cells and is
    // refused. The second would need four times as many, but its cell at XFD is empty, so each row
    // ends at column A and the workbook is read. In the third, index 1 selects the long string,
    // which takes 8 MB as UTF-16.
    const Case cases[] = {
        {"a value at column XFD in each of 500 rows",
         workbookWithRows(rows(500, "<c r=\"XFD#\"><v>1</v></c>")), tooLarge},
        {"an empty cell at column XFD after a value in each of 2,000 rows",
         workbookWithRows(rows(2000, "<c r=\"A#\"><v>1</v></c><c r=\"XFD#\"/>")),
         QStringLiteral("2000 rows, 2000 cells")},
        {"a 4M-character shared string after a short one used 400 times",
         workbookWithRows(rows(400, "<c t=\"s\"><v>1</v></c>"),
                          "<si><t>b</t></si><si><t>" + QByteArray(4 << 20, 'a') + "</t></si>"),
         tooLarge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray bytes = c.workbook;
        // The check runs in a child process, which must exit with code 0 and print the expected
        // outcome to its error output. A crash there fails only this case and leaves the test
        // program running.
        EXPECT_EXIT(test::reportUnderMemoryCap(128 << 20,
                                               [&bytes] {
                                                   const XlsxSheet sheet = XlsxCodec().decode(bytes);
                                                   // Adds up the lengths of the rows, which count the
                                                   // empty cells in front of a value as well, so
                                                   // padding that was not trimmed would show in the
                                                   // total.
                                                   qsizetype cells = 0;
                                                   for (const QList<XlsxCell> &row : sheet.rows)
                                                       cells += row.size();
                                                   return QStringLiteral("%1 rows, %2 cells")
                                                       .arg(sheet.rows.size())
                                                       .arg(cells);
                                               }),
                    ::testing::ExitedWithCode(0), "outcome: " + c.outcome.toStdString());
    }
}

TEST(XlsxCodecReader, FindsTheFirstSheetAndTheDateSystem)
{
    using test::relsXml;
    using test::workbookXml;
    using test::worksheetXml;
    // Each case stores this worksheet under a different path, so reading its text proves that the
    // right part was found.
    const QByteArray cell = worksheetXml("<row><c t=\"inlineStr\"><is><t>찾음</t></is></c></row>");
    const QString sheet = QStringLiteral("<sheet name=\"a\" sheetId=\"1\" r:id=\"rId1\"/>");
    // The entry for rId2 comes first and leads to a part that does not exist, so a reader that
    // took the first relationship instead of matching the id would fail.
    const auto rels = [](const char *target) {
        return ZipEntry{QStringLiteral("xl/_rels/workbook.xml.rels"),
                        relsXml(u"<Relationship Id=\"rId2\" Target=\"x\"/><Relationship Id=\"rId1\" Target=\""
                                + QString::fromUtf8(target) + u"\"/>")};
    };
    struct Case {
        const char *label;
        QList<ZipEntry> parts;
        bool date1904;
    };
    // A target with a leading slash counts from the package root, while "worksheets/found.xml" is
    // taken relative to xl/. In the case with two sheets the first one decides, although its id
    // attribute uses another prefix. The second workbookPr with date1904="0" does not undo the
    // "true" before it. A missing relationships part or an unknown id leads to
    // xl/worksheets/sheet1.xml.
    const Case cases[] = {
        {"no relationships part",
         {{QStringLiteral("xl/workbook.xml"), workbookXml(sheet)}, {QStringLiteral("xl/worksheets/sheet1.xml"), cell}},
         false},
        {"target from the root",
         {{QStringLiteral("xl/workbook.xml"), workbookXml(sheet)}, rels("/xl/sheets/first.xml"),
          {QStringLiteral("xl/sheets/first.xml"), cell}},
         false},
        {"target with a parent step",
         {{QStringLiteral("xl/workbook.xml"), workbookXml(sheet)}, rels("../sheets/first.xml"),
          {QStringLiteral("xl/sheets/first.xml"), cell}},
         false},
        {"id under another prefix, 1904 dates",
         {{QStringLiteral("xl/workbook.xml"),
           workbookXml(QStringLiteral("<sheet xmlns:rel=\"urn:rel\" name=\"a\" sheetId=\"1\" rel:id=\"rId1\"/>"
                                      "<sheet name=\"b\" sheetId=\"2\" r:id=\"rId2\"/>"),
                       QStringLiteral("<workbookPr date1904=\"true\"/><workbookPr date1904=\"0\"/>"))},
          rels("worksheets/found.xml"), {QStringLiteral("xl/worksheets/found.xml"), cell}},
         true},
        {"unmapped id falls back to sheet1",
         {{QStringLiteral("xl/workbook.xml"), workbookXml(QStringLiteral("<sheet name=\"a\" r:id=\"rId9\"/>"),
                                                          QStringLiteral("<workbookPr date1904=\"1\"/>"))},
          rels("worksheets/other.xml"), {QStringLiteral("xl/worksheets/sheet1.xml"), cell}},
         true},
    };
    for (const Case &c : cases) {
        try {
            const XlsxSheet decoded = XlsxCodec().decode(writeZip(c.parts));
            EXPECT_EQ(decoded.rows, (QList<QList<XlsxCell>>{{text(QStringLiteral("찾음"))}})) << c.label;
            EXPECT_EQ(decoded.date1904, c.date1904) << c.label;
        } catch (const XlsxFormatException &error) {
            // Catching the refusal here names the case and lets the loop go on; an escaping
            // exception would end the test at the first failure.
            ADD_FAILURE() << c.label << ": " << error.what();
        }
    }
}

TEST(XlsxCodecReader, RefusesDamagedAndHostileWorkbooks)
{
    // Each workbook must be refused with its own message, so a refusal for a different reason
    // fails as well. Other exception types are not caught here and fail the test.
    for (const test::HostileWorkbook &c : test::hostileWorkbooks()) {
        try {
            XlsxCodec().decode(c.bytes);
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const XlsxFormatException &error) {
            EXPECT_EQ(error.message(), c.message) << c.label;
        }
    }
    // One string fewer is still read.
    EXPECT_EQ(XlsxCodec()
                  .decode(workbookWithRows("<row><c t=\"s\"><v>999999</v></c></row>",
                                           test::repeated("<si><t>a</t></si>", 1'000'000)))
                  .rows,
              (QList<QList<XlsxCell>>{{text(QStringLiteral("a"))}}));
}

TEST(XlsxCodecReader, ReadsBackWhatTheWriterWrote)
{
    // The empty row in the middle must survive with its place. The texts cover what is easily lost
    // on the way: outer spaces, a line break, characters that need escaping, and a text that looks
    // like a formula.
    const QList<QList<XlsxValue>> rows{
        {QStringLiteral("김민준"), qint64(1), 2.0, 0.1, QStringLiteral(" 앞뒤 공백 "), QStringLiteral("=SUM(A1)")},
        {},
        {qint64(-7), 1e-7, QStringLiteral("줄\n바꿈"), QStringLiteral("<&\"'/>")},
    };
    const XlsxSheet sheet = XlsxCodec().decode(XlsxCodec::encodeRows(rows));
    // The sizes are asserted first because at() below must not go past the end of either list.
    ASSERT_EQ(sheet.rows.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(sheet.rows.at(i).size(), rows.at(i).size()) << i;
        // The comparison includes the type held: 2.0 has to come back as a double, not as the
        // integer 2, and "=SUM(A1)" as a text without a formula.
        for (qsizetype j = 0; j < rows.at(i).size(); ++j)
            EXPECT_EQ(sheet.rows.at(i).at(j), (XlsxCell{rows.at(i).at(j)})) << i << ", " << j;
    }
    // None is written as an empty text, and reads back as one.
    EXPECT_EQ(XlsxCodec().decode(XlsxCodec::encodeRows({{std::monostate()}})).rows,
              (QList<QList<XlsxCell>>{{text(QString())}}));
}

TEST(ExcelSerialToDate, CountsDaysInBothDateSystems)
{
    struct Case {
        double serial;
        bool date1904;
        QDateTime expected;
    };
    // Builds the expected moment in UTC, so the results do not depend on the time zone of the
    // machine.
    const auto utc = [](int y, int m, int d, int h = 0) { return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC); };
    // The fraction is the time of day: 0.75 * 24 gives 18:00. The 1900 system counts a 29 February
    // 1900 that never existed; serial 60 stands for it and gives the 28th, like 59, and 61 is 1
    // March. The 1904 system starts at 0 and runs 1462 days behind, so its last day is 2958465 -
    // 1462 = 2957003. 2958465.9999999999 lies closer to 2958466 than a double can tell apart, so
    // it is past the end too.
    const Case cases[] = {
        {45000, false, utc(2023, 3, 15)},
        {45000.75, false, utc(2023, 3, 15, 18)},
        {0, true, utc(1904, 1, 1)},
        {1, true, utc(1904, 1, 2)},
        {1, false, utc(1900, 1, 1)},
        {59, false, utc(1900, 2, 28)},
        {60, false, utc(1900, 2, 28)},
        {61, false, utc(1900, 3, 1)},
        {2'958'465.5, false, utc(9999, 12, 31, 12)},
        {2'957'003, true, utc(9999, 12, 31)},
        // Numbers no spreadsheet shows as a date.
        {std::nan(""), false, QDateTime()},
        {1e300, false, QDateTime()},
        {0, false, QDateTime()},
        {0.5, false, QDateTime()},
        {-1, false, QDateTime()},
        {-1, true, QDateTime()},
        {2'958'466, false, QDateTime()},
        {2'957'004, true, QDateTime()},
        {2'958'465.9999999999, false, QDateTime()},
        {3'000'000, false, QDateTime()},
        {20'260'304, false, QDateTime()},
    };
    for (const Case &c : cases) {
        const QDateTime date = excelSerialToDate(c.serial, c.date1904);
        // Refused serials give an invalid QDateTime, which compares equal to the
        // default-constructed one in the table.
        EXPECT_EQ(date, c.expected) << c.serial << (c.date1904 ? " 1904" : " 1900");
        if (c.expected.isValid()) {
            // Equality of QDateTime compares the moment and not how it is expressed, so the UTC
            // form needs a check of its own.
            EXPECT_EQ(date.timeSpec(), Qt::UTC);
        }
    }
}

} // namespace
} // namespace norvash
