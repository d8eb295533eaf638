#include "domain/roster/RosterFileParser.h"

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
