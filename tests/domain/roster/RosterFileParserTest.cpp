#include "domain/roster/RosterFileParser.h"

#include "RosterPrinters.h"
#include "domain/roster/RosterPasteParser.h"

#include "domain/xlsx/XlsxDecoder.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace {

// Stands in for the workbook reader: hands back fixed cells, or throws.
class StubXlsxDecoder final : public XlsxDecoder {
public:
    explicit StubXlsxDecoder(XlsxSheet sheet)
        : m_sheet(std::move(sheet))
    {
    }
    XlsxSheet decode(const QByteArray &bytes) const override
    {
        if (bytes == "damaged")
            throw XlsxFormatException(QStringLiteral("손상되었거나 지원하지 않는 .xlsx 파일이에요."));
        return m_sheet;
    }

private:
    XlsxSheet m_sheet;
};

XlsxCell cell(std::variant<std::monostate, QString, qint64, double, bool> value)
{
    return XlsxCell{std::move(value)};
}

const QByteArray cp949Name("\xC8\xAB\xB1\xE6\xB5\xBF"); // 홍길동 in code page 949

std::optional<QString> fakeLegacyDecode(const QByteArray &bytes)
{
    if (bytes == QByteArray("1," + cp949Name))
        return QStringLiteral("1,홍길동");
    return std::nullopt;
}

} // namespace

TEST(RosterFileParser, DelimitedFilesGiveOneLinePerStudent)
{
    const QByteArray csv = "\xEF\xBB\xBF번호,이름\r\n 1 , 홍길동 ,비고\r\n2\t김민준\n\n한 칸\n3,\n,";
    const QString expected = QStringLiteral("1 홍길동\n2 김민준\n3 \n ");
    EXPECT_EQ(RosterFileParser::toPasteText(QStringLiteral("명부.csv"), csv), expected);
    EXPECT_EQ(RosterFileParser::toPasteText(QStringLiteral("명부.CSV"), csv.mid(3)), expected);
    EXPECT_EQ(RosterFileParser::toPasteText(QStringLiteral("C:/반/명부.Tsv"), QByteArray("번호\t이름\t비고\n1\t홍길동")),
              QStringLiteral("1 홍길동"));
    EXPECT_EQ(RosterFileParser::toPasteText(QStringLiteral("빈.csv"), QByteArray()), QString());
}

TEST(RosterFileParser, LegacyKoreanTextNeedsTheLegacyDecoder)
{
    const QByteArray bytes = "1," + cp949Name;
    EXPECT_EQ(RosterFileParser::toPasteText(QStringLiteral("명부.csv"), bytes, fakeLegacyDecode),
              QStringLiteral("1 홍길동"));
    // The mark is dropped before the legacy decoder sees the bytes.
    EXPECT_EQ(RosterFileParser::toPasteText(QStringLiteral("명부.csv"), "\xEF\xBB\xBF" + bytes, fakeLegacyDecode),
              QStringLiteral("1 홍길동"));
    EXPECT_THROW(RosterFileParser::toPasteText(QStringLiteral("명부.csv"), bytes), RosterEncodingException);
    EXPECT_THROW(RosterFileParser::toPasteText(QStringLiteral("명부.csv"), "2," + cp949Name, fakeLegacyDecode),
                 RosterEncodingException);
    // Strict UTF-8: an encoded surrogate or an overlong form is no UTF-8 text.
    EXPECT_THROW(RosterFileParser::toPasteText(QStringLiteral("a.csv"), QByteArray("1,\xED\xA0\x80")),
                 RosterEncodingException);
    EXPECT_THROW(RosterFileParser::toPasteText(QStringLiteral("a.csv"), QByteArray("1,\xC0\xAF")),
                 RosterEncodingException);
}

TEST(RosterFileParser, OtherFileTypesAreRefused)
{
    for (const QString &name : {QStringLiteral("명부.txt"), QStringLiteral("명부.xls"), QStringLiteral("csv")}) {
        SCOPED_TRACE(name.toStdString());
        try {
            RosterFileParser::toPasteText(name, QByteArray("1,홍길동"));
            ADD_FAILURE() << "accepted";
        } catch (const RosterEncodingException &) {
            ADD_FAILURE() << "wrong exception";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("지원하지 않는 명부 파일이에요."));
        }
    }
}

TEST(RosterFileParser, WorksheetRowsGiveNumberAndName)
{
    XlsxSheet sheet;
    sheet.rows = {
        {cell(QStringLiteral("번호")), cell(QStringLiteral("이름"))},
        {cell(3.0), cell(QStringLiteral(" 홍길동 "))},
        {cell(qint64(4)), cell(QStringLiteral("김민준")), cell(QStringLiteral("비고"))},
        {cell(2.5), cell(QStringLiteral("이서연"))},
        {cell(QStringLiteral("5.0")), cell(QStringLiteral("최유나"))},
        {cell(std::monostate()), cell(QStringLiteral("번호 없음"))},
        {cell(6.0), cell(std::monostate())},
        {cell(7.0), cell(QStringLiteral("  "))},
        {cell(8.0)},
        {},
        {cell(true), cell(QStringLiteral("참"))},
    };
    const StubXlsxDecoder decoder(sheet);
    EXPECT_EQ(RosterFileParser::toPasteText(QStringLiteral("명부.XLSX"), QByteArray("PK"), {}, &decoder),
              QStringLiteral("3 홍길동\n4 김민준\n2.5 이서연\n5 최유나\ntrue 참"));
    EXPECT_THROW(RosterFileParser::toPasteText(QStringLiteral("명부.xlsx"), QByteArray("damaged"), {}, &decoder),
                 XlsxFormatException);
}

// Spreadsheets quote fields that hold commas, quotes or line breaks, and
// some quote every field.
TEST(RosterFileParser, QuotedFieldsAreReadAsSpreadsheetsWriteThem)
{
    const std::pair<const char *, const char16_t *> cases[] = {
        {"\"번호\",\"이름\"\r\n\"1\",\"정민아\"\r\n", u"1 정민아"},
        {"1,정민아\n3,\"박,똘똘\"\n4,최우진", u"1 정민아\n3 박,똘똘\n4 최우진"},
        {"5,\"김 \"\"별명\"\" 하나\"", u"5 김 \"별명\" 하나"},
        // A quoted line break stays in its field: one row, not two.
        {"6,\"이\r\n서연\"\n7,한예림", u"6 이 서연\n7 한예림"},
        {"8, \"정\ta\" ,비고", u"8 정\ta"},
        // A quote inside an unquoted field is a character; an open quote runs to the end.
        {"9,홍\"길동\n10,\"김민", u"9 홍\"길동\n10 김민"},
    };
    for (const auto &[csv, expected] : cases) {
        SCOPED_TRACE(csv);
        EXPECT_EQ(RosterFileParser::toPasteText(QStringLiteral("명부.csv"), QByteArray(csv)), QString::fromUtf16(expected));
    }
}

// The title row names the columns: the name may come first, and other
// columns may stand between and before them.
TEST(RosterFileParser, TitleRowColumnsInAnyOrder)
{
    const std::pair<const char *, const char16_t *> cases[] = {
        {"이름,번호\n김철수,1\n이영희,2", u"1 김철수\n2 이영희"},
        {"비고\t성명\t학생 번호\n전입\t박하늘\t3\n\t최지우\t4", u"3 박하늘\n4 최지우"},
        {"학년,반,번호,이름\n3,2,5,정도윤\n3,2,6", u"5 정도윤"},
        // Without a title row the first two columns hold number and name.
        {"7,한예림,비고", u"7 한예림"},
    };
    for (const auto &[csv, expected] : cases) {
        SCOPED_TRACE(csv);
        EXPECT_EQ(RosterFileParser::toPasteText(QStringLiteral("명부.csv"), QByteArray(csv)), QString::fromUtf16(expected));
    }

    XlsxSheet sheet;
    sheet.rows = {
        {cell(QStringLiteral("2026학년도 3학년 2반")), cell(std::monostate())},
        {cell(QStringLiteral("이름")), cell(QStringLiteral("번호"))},
        {cell(QStringLiteral("김철수")), cell(1.0)},
        {cell(QStringLiteral("마루")), cell(-1.0)},
        {cell(QStringLiteral("다온")), cell(3.5)},
        {cell(QStringLiteral("빈 번호")), cell(std::monostate())},
    };
    const StubXlsxDecoder decoder(sheet);
    const QString text = RosterFileParser::toPasteText(QStringLiteral("명부.xlsx"), QByteArray("PK"), {}, &decoder);
    EXPECT_EQ(text, QStringLiteral("1 김철수\n-1 마루\n3.5 다온"));
    // Numbers that are no class numbers are refused by line, not glued to the name.
    const RosterPasteResult parsed = RosterPasteParser::parse(text);
    EXPECT_EQ(parsed.rows, (QList<ParsedRosterRow>{{1, 1, QStringLiteral("김철수")}}));
    EXPECT_EQ(parsed.errors, (QList<RosterPasteError>{{2, QStringLiteral("번호는 1 이상이어야 해요.")},
                                                      {3, QStringLiteral("번호는 1 이상이어야 해요.")}}));
}

// "Unicode text" as spreadsheet programs save it: UTF-16 with a byte-order
// mark, little-endian on Windows.
TEST(RosterFileParser, Utf16TextWithAByteOrderMarkIsDecoded)
{
    const QString content = QStringLiteral("번호\t이름\r\n1\t홍길동\r\n2\t김민준\r\n");
    QByteArray little("\xFF\xFE");
    QByteArray big("\xFE\xFF");
    for (const QChar c : content) {
        little.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        big.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    EXPECT_EQ(RosterFileParser::toPasteText(QStringLiteral("명부.tsv"), little), QStringLiteral("1 홍길동\n2 김민준"));
    EXPECT_EQ(RosterFileParser::toPasteText(QStringLiteral("명부.csv"), big), QStringLiteral("1 홍길동\n2 김민준"));
}
