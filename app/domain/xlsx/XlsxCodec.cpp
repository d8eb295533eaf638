#include "domain/xlsx/XlsxCodec.h"

#include "platform/ZipReader.h"
#include "platform/ZipWriter.h"

#include <QBuffer>
#include <QHash>
#include <QLocale>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace norvash {

namespace {

const char16_t kDamaged[] = u"손상되었거나 지원하지 않는 .xlsx 파일이에요.";
const char16_t kTooLarge[] = u"파일이 너무 커서 읽을 수 없어요.";

// What the reader will inflate: a workbook of this size is far beyond any
// roster or schedule, and a file that claims more is refused unread.
constexpr qint64 kMaxPartBytes = 64LL * 1024 * 1024;
constexpr qint64 kMaxTotalBytes = 256LL * 1024 * 1024;
constexpr qsizetype kMaxSharedStrings = 1'000'000;
// What the reader hands out: cells (each row filled up to its last cell that
// holds something) and characters (a shared string counted at every cell
// that uses it), so that a small file cannot ask for gigabytes.
constexpr qint64 kMaxCells = 1'000'000;
constexpr qint64 kMaxCharacters = 32'000'000;
// The sheet limits of the format itself (column XFD, row 1,048,576).
constexpr qint64 kMaxColumns = 16'384;
constexpr qsizetype kMaxRows = 1'048'576;

const QString kWorkbookPart = QStringLiteral("xl/workbook.xml");

[[noreturn]] void fail(const char16_t *message)
{
    throw XlsxFormatException(QString::fromUtf16(message));
}

// ---- Writing

constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr char kMainNamespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kRelationshipTypes[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Bijective base 26: 0 is A, 25 Z, 26 AA, 701 ZZ, 702 AAA.
QString columnName(qsizetype index)
{
    QString name;
    for (qsizetype n = index + 1; n > 0; n = (n - 1) / 26)
        name.prepend(QChar(char16_t(u'A' + (n - 1) % 26)));
    return name;
}

// Appends text escaped for element content and attribute values. Characters
// that XML 1.0 does not allow are left out: written as they are, they would
// make a workbook that no reader opens.
void appendEscaped(QString &out, QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        const char16_t u = c.unicode();
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF || (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r'))
            continue;
        switch (u) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        case u'\'': out += u"&#39;"; break;
        case u'/': out += u"&#47;"; break;
        default: out += c;
        }
    }
}

// Shortest text that reads back to the same number; an integral fraction
// keeps its ".0" so that it stays a fraction.
QString fractionText(double number)
{
    if (std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 1e16)
        return QString::number(number, 'f', 0) + u".0";
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

void appendInlineText(QString &out, const QString &reference, QStringView text, bool preserveSpace)
{
    out += u"<c r=\"" + reference + u"\" t=\"inlineStr\"><is><t";
    if (preserveSpace)
        out += u" xml:space=\"preserve\"";
    out += u'>';
    appendEscaped(out, text);
    out += u"</t></is></c>";
}

void appendCell(QString &out, const QString &reference, const XlsxValue &value)
{
    struct Visitor {
        QString &out;
        const QString &reference;
        void number(const QString &text) const { out += u"<c r=\"" + reference + u"\"><v>" + text + u"</v></c>"; }
        void operator()(std::monostate) const { appendInlineText(out, reference, {}, true); }
        void operator()(const QString &text) const { appendInlineText(out, reference, text, true); }
        void operator()(qint64 value) const { number(QString::number(value)); }
        void operator()(double value) const { number(fractionText(value)); }
        void operator()(bool value) const
        {
            appendInlineText(out, reference, value ? u"true" : u"false", true);
        }
    };
    std::visit(Visitor{out, reference}, value);
}

// The worksheet part is written straight into one buffer: its start, the
// rows, its end.
QByteArray worksheetStart()
{
    return QByteArray(kXmlDeclaration) + "<worksheet xmlns=\"" + kMainNamespace + "\">\n<sheetData>";
}
constexpr char kWorksheetEnd[] = "</sheetData>\n</worksheet>\n";

// The package around one worksheet part.
QByteArray package(const QString &sheetName, const QByteArray &worksheet, bool blankLineBeforeSheets)
{
    const QByteArray contentTypes = QByteArray(kXmlDeclaration)
        + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
          "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
          "<Override PartName=\"/xl/workbook.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>\n"
          "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>\n"
          "<Override PartName=\"/xl/styles.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>\n"
          "</Types>\n";
    const QByteArray rootRels = QByteArray(kXmlDeclaration)
        + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
          "<Relationship Id=\"rId1\" Type=\"" + kRelationshipTypes + "/officeDocument\" Target=\"xl/workbook.xml\"/>\n"
          "</Relationships>\n";
    QString escapedName;
    appendEscaped(escapedName, sheetName);
    const QByteArray workbook = QByteArray(kXmlDeclaration) + "<workbook xmlns=\"" + kMainNamespace
        + "\" xmlns:r=\"" + kRelationshipTypes + "\">\n" + (blankLineBeforeSheets ? "\n" : "")
        + "<sheets><sheet name=\"" + escapedName.toUtf8() + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets>\n"
          "</workbook>\n";
    const QByteArray workbookRels = QByteArray(kXmlDeclaration)
        + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
          "<Relationship Id=\"rId1\" Type=\"" + kRelationshipTypes + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>\n"
          "<Relationship Id=\"rId2\" Type=\"" + kRelationshipTypes + "/styles\" Target=\"styles.xml\"/>\n"
          "</Relationships>\n";
    // The one fill names its (empty) pattern: a fill without one is valid,
    // yet some readers refuse the whole workbook for it.
    const QByteArray styles = QByteArray(kXmlDeclaration) + "<styleSheet xmlns=\"" + kMainNamespace + "\">\n"
        + "<fonts count=\"1\"><font/></fonts>\n"
          "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>\n"
          "<borders count=\"1\"><border/></borders>\n"
          "<cellStyleXfs count=\"1\"><xf/></cellStyleXfs>\n"
          "<cellXfs count=\"1\"><xf/></cellXfs>\n"
          "</styleSheet>\n";
    return writeZip({
        {QStringLiteral("[Content_Types].xml"), contentTypes},
        {QStringLiteral("_rels/.rels"), rootRels},
        {kWorkbookPart, workbook},
        {QStringLiteral("xl/_rels/workbook.xml.rels"), workbookRels},
        {QStringLiteral("xl/styles.xml"), styles},
        {QStringLiteral("xl/worksheets/sheet1.xml"), worksheet},
    });
}

// ---- Reading

// The parts of one package, each inflated only after its declared size has
// been checked against the limits.
class Parts {
public:
    explicit Parts(const QByteArray &bytes)
        : m_zip(open(bytes))
    {
    }

    bool has(const QString &name) const { return m_zip.entry(name).has_value(); }

    // The part's bytes, checked to be UTF-8. The part must exist.
    QByteArray read(const QString &name)
    {
        const qint64 declared = m_zip.entry(name)->uncompressedSize;
        if (declared > kMaxPartBytes || m_declared + declared > kMaxTotalBytes)
            fail(kTooLarge);
        m_declared += declared;
        QByteArray bytes;
        try {
            bytes = m_zip.read(name, declared);
        } catch (const FormatException &) {
            fail(kDamaged);
        }
        if (!QByteArrayView(bytes).isValidUtf8())
            fail(kDamaged);
        return bytes;
    }

private:
    static ZipReader open(const QByteArray &bytes)
    {
        try {
            return ZipReader(bytes);
        } catch (const FormatException &) {
            fail(kDamaged);
        }
    }

    ZipReader m_zip;
    qint64 m_declared = 0;
};

// A part's XML read through a device: handed the bytes whole, the reader
// would first turn all of them into UTF-16 at twice their size.
class PartXml {
public:
    explicit PartXml(const QByteArray &bytes)
    {
        m_buffer.setData(bytes);
        m_buffer.open(QIODevice::ReadOnly);
        m_xml.setDevice(&m_buffer);
    }
    QXmlStreamReader &reader() { return m_xml; }

private:
    QBuffer m_buffer;
    QXmlStreamReader m_xml;
};

// The next token. A type declaration is refused before the reader could
// expand any entity it declares; only the predefined entities and character
// references remain.
QXmlStreamReader::TokenType nextToken(QXmlStreamReader &xml)
{
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (xml.hasError() || token == QXmlStreamReader::DTD)
        fail(kDamaged);
    return token;
}

// The concatenated text below the element the reader stands on; leaves the
// reader on its end.
QString innerText(QXmlStreamReader &xml)
{
    QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
    if (xml.hasError())
        fail(kDamaged);
    return text;
}

// Calls visit() at every element start of the whole document; visit may
// consume the element.
template <typename Visit>
void walkDocument(QXmlStreamReader &xml, Visit visit)
{
    while (nextToken(xml) != QXmlStreamReader::EndDocument) {
        if (xml.tokenType() == QXmlStreamReader::StartElement)
            visit();
    }
}

// Calls visit(depth) at every element start inside the element the reader
// stands on (depth 1 for its children) and returns at its end. visit returns
// true when it has consumed that element.
template <typename Visit>
void walkInside(QXmlStreamReader &xml, Visit visit)
{
    int depth = 0;
    for (;;) {
        switch (nextToken(xml)) {
        case QXmlStreamReader::StartElement:
            if (!visit(depth + 1))
                ++depth;
            break;
        case QXmlStreamReader::EndElement:
            if (depth == 0)
                return;
            --depth;
            break;
        case QXmlStreamReader::EndDocument:
            fail(kDamaged);
        default:
            break;
        }
    }
}

// The shared-string table as one text and the end of each string in it: a
// million short strings cost a few bytes each instead of an allocation each.
// A string is made the first time a cell uses it and then handed out shared,
// so a long string used by many cells is held once.
class SharedStrings {
public:
    qsizetype size() const { return m_ends.size(); }
    QString at(qsizetype index) const
    {
        if (m_made.size() != m_ends.size())
            m_made.resize(m_ends.size());
        QString &made = m_made[index];
        if (made.isEmpty()) {
            const qsizetype start = index == 0 ? 0 : m_ends.at(index - 1);
            made = m_text.mid(start, m_ends.at(index) - start);
        }
        return made;
    }
    void append(const QString &text)
    {
        m_text += text;
        m_ends.append(m_text.size());
    }

private:
    QString m_text;
    QList<qsizetype> m_ends;
    mutable QList<QString> m_made;
};

// Counts what the reader produces against its limits; refuses the workbook
// as too large before the memory for more is taken.
class ReadBudget {
public:
    void takeCells(qint64 count)
    {
        m_cells += count;
        if (m_cells > kMaxCells)
            fail(kTooLarge);
    }
    void takeCharacters(qint64 count)
    {
        m_characters += count;
        if (m_characters > kMaxCharacters)
            fail(kTooLarge);
    }

private:
    qint64 m_cells = 0;
    qint64 m_characters = 0;
};

SharedStrings readSharedStrings(const QByteArray &bytes)
{
    SharedStrings strings;
    PartXml part(bytes);
    QXmlStreamReader &xml = part.reader();
    walkDocument(xml, [&] {
        if (xml.qualifiedName() != u"si")
            return;
        if (strings.size() == kMaxSharedStrings)
            fail(kTooLarge);
        QString text;
        // Rich-text runs are joined without separator; a phonetic run (the
        // reading of the text before it) is not part of the text.
        walkInside(xml, [&](int) {
            if (xml.qualifiedName() == u"rPh") {
                innerText(xml);
                return true;
            }
            if (xml.qualifiedName() != u"t")
                return false;
            text += innerText(xml);
            return true;
        });
        strings.append(text);
    });
    return strings;
}

struct Workbook {
    bool date1904 = false;
    bool hasSheet = false;
    QString relationshipId;
};

Workbook readWorkbook(const QByteArray &bytes)
{
    Workbook workbook;
    bool seenProperties = false;
    PartXml part(bytes);
    QXmlStreamReader &xml = part.reader();
    walkDocument(xml, [&] {
        if (!seenProperties && xml.qualifiedName() == u"workbookPr") {
            seenProperties = true;
            const QStringView flag = xml.attributes().value(QStringLiteral("date1904"));
            workbook.date1904 = flag == u"1" || flag == u"true";
        } else if (!workbook.hasSheet && xml.qualifiedName() == u"sheet") {
            workbook.hasSheet = true;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (attributes.hasAttribute(QStringLiteral("r:id"))) {
                workbook.relationshipId = attributes.value(QStringLiteral("r:id")).toString();
            } else {
                for (const QXmlStreamAttribute &attribute : attributes) {
                    if (attribute.name() == u"id") {
                        workbook.relationshipId = attribute.value().toString();
                        break;
                    }
                }
            }
        }
    });
    return workbook;
}

QHash<QString, QString> readRelationships(const QByteArray &bytes)
{
    QHash<QString, QString> targets;
    PartXml part(bytes);
    QXmlStreamReader &xml = part.reader();
    walkDocument(xml, [&] {
        if (xml.qualifiedName() != u"Relationship")
            return;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (attributes.hasAttribute(QStringLiteral("Id")) && attributes.hasAttribute(QStringLiteral("Target")))
            targets.insert(attributes.value(QStringLiteral("Id")).toString(),
                           attributes.value(QStringLiteral("Target")).toString());
    });
    return targets;
}

// A relationship target, relative to "xl/" unless it starts at the root.
QString partPath(const QString &target)
{
    if (target.startsWith(u'/'))
        return target.mid(1);
    return u"xl/" + (target.startsWith(u"../") ? target.mid(3) : target);
}

// The column of a reference such as "C5" (A = 0); none when it has no letters.
std::optional<qsizetype> columnIndex(QStringView reference)
{
    qint64 column = 0;
    for (const QChar c : reference) {
        const char16_t upper = c.toUpper().unicode();
        if (upper < u'A' || upper > u'Z')
            break;
        column = column * 26 + (upper - u'A' + 1);
        if (column > kMaxColumns)
            fail(kDamaged);
    }
    if (column == 0)
        return std::nullopt;
    return column - 1;
}

XlsxValue numberOrText(const QString &text)
{
    bool ok = false;
    const qint64 integer = text.toLongLong(&ok);
    if (ok)
        return integer;
    const double fraction = text.toDouble(&ok);
    if (ok && std::isfinite(fraction))
        return fraction;
    return text;
}

// One row's cells with their columns, in the order they were read: an empty
// cell far out costs nothing until the row is laid out.
class SparseRow {
public:
    void add(qsizetype column, XlsxCell cell)
    {
        if (!m_cells.isEmpty() && m_cells.constLast().first >= column)
            m_ordered = false;
        m_cells.append({column, std::move(cell)});
        // More cells than a row has columns: some repeat a column.
        if (m_cells.size() > 2 * kMaxColumns)
            compact();
    }

    // The row's cells in column order, filled with empty cells up to its last
    // cell that holds a value or a formula; empty cells beyond it are left out.
    QList<XlsxCell> laidOut(ReadBudget &budget)
    {
        compact();
        qsizetype width = 0;
        for (auto it = m_cells.crbegin(); it != m_cells.crend(); ++it) {
            if (!it->second.isEmpty() || it->second.formula) {
                width = it->first + 1;
                break;
            }
        }
        budget.takeCells(width);
        QList<XlsxCell> row(width);
        for (auto &[column, cell] : m_cells) {
            if (column >= width)
                break;
            row[column] = std::move(cell);
        }
        m_cells.clear();
        m_ordered = true;
        return row;
    }

private:
    // In column order with one cell per column: a later cell for a column
    // replaces an earlier one.
    void compact()
    {
        if (m_ordered)
            return;
        std::stable_sort(m_cells.begin(), m_cells.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        qsizetype kept = 0;
        for (qsizetype i = 0; i < m_cells.size(); ++i) {
            if (i + 1 < m_cells.size() && m_cells.at(i + 1).first == m_cells.at(i).first)
                continue;
            if (kept != i)
                m_cells[kept] = std::move(m_cells[i]);
            ++kept;
        }
        m_cells.resize(kept);
        m_ordered = true;
    }

    QList<std::pair<qsizetype, XlsxCell>> m_cells;
    bool m_ordered = true;
};

// Reads the cell the reader stands on and stores it in its column of row. A
// cell that does not name its column follows the one before it.
void readCell(QXmlStreamReader &xml, const SharedStrings &sharedStrings, SparseRow &row, ReadBudget &budget,
              qsizetype &previousColumn)
{
    const QXmlStreamAttributes attributes = xml.attributes();
    const qsizetype column = columnIndex(attributes.value(QStringLiteral("r"))).value_or(previousColumn + 1);
    if (column >= kMaxColumns)
        fail(kDamaged);
    previousColumn = column;
    const QString type = attributes.value(QStringLiteral("t")).toString();
    XlsxCell cell;
    std::optional<QString> valueText;
    QString inlineText;
    walkInside(xml, [&](int depth) {
        if (depth == 1 && xml.name() == u"f") {
            QString text = innerText(xml);
            if (!cell.formula)
                cell.formula = std::move(text);
            return true;
        }
        if (depth == 1 && xml.name() == u"v") {
            QString text = innerText(xml);
            if (!valueText)
                valueText = std::move(text);
            return true;
        }
        if (xml.qualifiedName() == u"rPh") {
            innerText(xml);
            return true;
        }
        if (xml.qualifiedName() == u"t") {
            inlineText += innerText(xml);
            return true;
        }
        return false;
    });

    if (type == u"inlineStr") {
        cell.value = inlineText;
    } else if (valueText) {
        if (type == u"s") {
            bool ok = false;
            const qint64 index = valueText->toLongLong(&ok);
            if (!ok || index < 0 || index >= sharedStrings.size())
                fail(kDamaged);
            cell.value = sharedStrings.at(index);
        } else if (type == u"str") {
            cell.value = *valueText;
        } else if (type == u"b") {
            cell.value = *valueText == u"1";
        } else {
            cell.value = numberOrText(*valueText);
        }
    }
    if (const QString *text = std::get_if<QString>(&cell.value))
        budget.takeCharacters(text->size());
    if (cell.formula)
        budget.takeCharacters(cell.formula->size());
    row.add(column, std::move(cell));
}

// The sheet's number of the row the reader stands on: its r, or the one after
// the previous row when it has none. Rows come in ascending order.
int rowNumber(QXmlStreamReader &xml, int previous)
{
    const QStringView written = xml.attributes().value(QStringLiteral("r"));
    if (written.isEmpty()) {
        if (previous >= kMaxRows)
            fail(kDamaged);
        return previous + 1;
    }
    bool ok = false;
    const qint64 number = written.toLongLong(&ok);
    if (!ok || number <= previous || number > kMaxRows)
        fail(kDamaged);
    return int(number);
}

void readRows(const QByteArray &bytes, const SharedStrings &sharedStrings, XlsxSheet &sheet)
{
    ReadBudget budget;
    SparseRow row;
    PartXml part(bytes);
    QXmlStreamReader &xml = part.reader();
    int previousRow = 0;
    bool numbered = false;
    // Empty rows are counted and kept only once a row with cells follows, or
    // at the end: a sheet of a million empty rows past the row limit is
    // refused before it holds a list of them.
    qsizetype emptyRows = 0;
    walkDocument(xml, [&] {
        if (xml.qualifiedName() != u"row")
            return;
        // Rows missing from the file give no empty rows; their numbers keep
        // the gap.
        previousRow = rowNumber(xml, previousRow);
        qsizetype previousColumn = -1;
        walkInside(xml, [&](int depth) {
            if (depth != 1 || xml.name() != u"c")
                return false;
            readCell(xml, sharedStrings, row, budget, previousColumn);
            return true;
        });
        QList<XlsxCell> cells = row.laidOut(budget);
        const qsizetype rowCount = sheet.rows.size() + emptyRows + 1;
        // The numbers are kept from the first row out of order on: a sheet
        // numbered in order, the usual one, holds no list of them.
        if (!numbered && previousRow != rowCount) {
            numbered = true;
            sheet.rowNumbers.reserve(rowCount);
            for (int number = 1; number < rowCount; ++number)
                sheet.rowNumbers.append(number);
        }
        if (numbered)
            sheet.rowNumbers.append(previousRow);
        if (cells.isEmpty()) {
            ++emptyRows;
            return;
        }
        sheet.rows.resize(sheet.rows.size() + emptyRows);
        emptyRows = 0;
        sheet.rows.append(std::move(cells));
    });
    if (emptyRows > 0) {
        sheet.rows.reserve(sheet.rows.size() + emptyRows);
        sheet.rows.resize(sheet.rows.size() + emptyRows);
    }
}

XlsxSheet decodePackage(const QByteArray &bytes)
{
    Parts parts(bytes);
    const QString sharedStringsPart = QStringLiteral("xl/sharedStrings.xml");
    const SharedStrings sharedStrings =
        parts.has(sharedStringsPart) ? readSharedStrings(parts.read(sharedStringsPart)) : SharedStrings();

    if (!parts.has(kWorkbookPart))
        throw XlsxFormatException(u"필수 문서가 없어요: " + kWorkbookPart);
    const Workbook workbook = readWorkbook(parts.read(kWorkbookPart));

    const QString relsPart = QStringLiteral("xl/_rels/workbook.xml.rels");
    const QHash<QString, QString> targets =
        parts.has(relsPart) ? readRelationships(parts.read(relsPart)) : QHash<QString, QString>();
    if (!workbook.hasSheet)
        fail(u"워크시트가 없는 파일이에요.");

    const QString sheetPart =
        partPath(targets.value(workbook.relationshipId, QStringLiteral("worksheets/sheet1.xml")));
    if (!parts.has(sheetPart))
        throw XlsxFormatException(u"필수 문서가 없어요: " + sheetPart);

    XlsxSheet sheet;
    readRows(parts.read(sheetPart), sharedStrings, sheet);
    sheet.date1904 = workbook.date1904;
    return sheet;
}

} // namespace

QByteArray XlsxCodec::encodeRows(const QList<QList<XlsxValue>> &rows)
{
    // One UTF-8 buffer for the whole sheet, sized once from the values so
    // that a large sheet is not copied again and again as it grows; each row
    // is put together in a small text first.
    qsizetype estimate = 1024;
    for (const QList<XlsxValue> &values : rows) {
        estimate += 32;
        for (const XlsxValue &value : values) {
            const QString *text = std::get_if<QString>(&value);
            estimate += 64 + (text ? 3 * text->size() : 0);
        }
    }
    QByteArray worksheet = worksheetStart();
    worksheet.reserve(estimate);
    QString row;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString rowNumber = QString::number(i + 1);
        row = u"<row r=\"" + rowNumber + u"\">";
        const QList<XlsxValue> &values = rows.at(i);
        for (qsizetype j = 0; j < values.size(); ++j)
            appendCell(row, columnName(j) + rowNumber, values.at(j));
        row += u"</row>";
        worksheet += row.toUtf8();
    }
    worksheet += kWorksheetEnd;
    return package(QStringLiteral("나이스 입력 준비"), worksheet, false);
}

QByteArray XlsxCodec::blankTemplate()
{
    const QStringList titles{QStringLiteral("날짜"), QStringLiteral("시간"), QStringLiteral("학생 이름"),
                             QStringLiteral("반"), QStringLiteral("메모")};
    QString row = QStringLiteral("<row r=\"1\">");
    for (qsizetype j = 0; j < titles.size(); ++j)
        appendInlineText(row, columnName(j) + u'1', titles.at(j), false);
    row += u"</row>";
    return package(QStringLiteral("상담 일정"), worksheetStart() + row.toUtf8() + kWorksheetEnd, true);
}

XlsxSheet XlsxCodec::decode(const QByteArray &bytes) const
{
    try {
        return decodePackage(bytes);
    } catch (const XlsxFormatException &) {
        throw;
    } catch (const std::exception &) {
        fail(kDamaged);
    }
}

QString xlsxValueText(const XlsxValue &value)
{
    struct Visitor {
        QString operator()(std::monostate) const { return QString(); }
        QString operator()(const QString &text) const { return text; }
        QString operator()(qint64 number) const { return QString::number(number); }
        QString operator()(bool flag) const { return flag ? QStringLiteral("true") : QStringLiteral("false"); }
        QString operator()(double number) const
        {
            if (std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 1e15)
                return QString::number(number, 'f', 1);
            return QString::number(number, 'g', QLocale::FloatingPointShortest);
        }
    };
    return std::visit(Visitor{}, value);
}

QDateTime excelSerialToDate(double serial, bool date1904)
{
    // The days a spreadsheet can show: from 1 January 1900 (serial 1), or
    // 1 January 1904 (serial 0), to 31 December 9999. Anything else is a
    // number that was never a date.
    const double first = date1904 ? 0 : 1;
    const double end = date1904 ? 2'957'004 : 2'958'466;
    if (!std::isfinite(serial) || serial < first || serial >= end)
        return {};
    const double whole = std::floor(serial);
    const qint64 milliseconds = std::llround((serial - whole) * 86'400'000.0);
    QDate start;
    if (date1904)
        start = QDate(1904, 1, 1);
    else
        // The spreadsheet's 1900 calendar has a 29 February 1900 (serial 60)
        // that never was: serials up to 60 count from 31 December 1899.
        start = whole > 59 ? QDate(1899, 12, 30) : QDate(1899, 12, 31);
    const QDateTime moment =
        QDateTime(start.addDays(static_cast<qint64>(whole)), QTime(0, 0), Qt::UTC).addMSecs(milliseconds);
    // The last milliseconds of 31 December 9999 round into a year past the end.
    if (moment.date().year() > 9999)
        return {};
    return moment;
}

} // namespace norvash
