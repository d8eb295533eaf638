#include "domain/roster/RosterPasteParser.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace norvash {
void PrintTo(const ParsedRosterRow &row, std::ostream *out)
{
    *out << "line " << row.line << " number " << (row.number ? std::to_string(*row.number) : "none") << " name "
         << row.name.toStdString();
}
void PrintTo(const RosterPasteError &error, std::ostream *out)
{
    *out << "line " << error.line << ' ' << error.message.toStdString();
}
} // namespace norvash

TEST(RosterPasteParser, ReadsEachLineFormAndSkipsTitleLines)
{
    struct Case {
        const char16_t *line;
        std::optional<qint64> number;
        const char16_t *name; // nullptr: the line gives nothing
    };
    const Case cases[] = {
        {u"3번 홍길동", 3, u"홍길동"},
        {u"3 홍길동", 3, u"홍길동"},
        {u"3\t홍 길동", 3, u"홍길동"},
        {u"3,홍길동", 3, u"홍길동"},
        {u" 3 ,\t, 홍길동 ,", 3, u"홍길동"},
        {u"\uFEFF12번\u00A0김 하 린", 12, u"김하린"},
        {u"홍길동", std::nullopt, u"홍길동"},
        {u"3번홍길동", std::nullopt, u"3번홍길동"},
        {u"번호\t이름\t비고", std::nullopt, u"번호이름비고"},
        {u"99999999999999999999 홍길동", std::nullopt, u"홍길동"}, // too large for a number
        {u"번호 이름", std::nullopt, nullptr},
        {u"번호,성명", std::nullopt, nullptr},
        {u"학생 번호\t학생 이름", std::nullopt, nullptr},
        {u"이름", std::nullopt, nullptr},
        {u" 성명 ", std::nullopt, nullptr},
        {u"  ", std::nullopt, nullptr},
    };
    for (const Case &c : cases) {
        const QString line = QString::fromUtf16(c.line);
        SCOPED_TRACE(line.toStdString());
        const RosterPasteResult result = RosterPasteParser::parse(line);
        EXPECT_TRUE(result.errors.isEmpty());
        if (!c.name) {
            EXPECT_TRUE(result.rows.isEmpty());
            continue;
        }
        ASSERT_EQ(result.rows.size(), 1);
        EXPECT_EQ(result.rows[0], (ParsedRosterRow{1, c.number, QString::fromUtf16(c.name)}));
    }
}

TEST(RosterPasteParser, RejectedLinesBecomeErrorsAtTheirLineNumber)
{
    const RosterPasteResult result = RosterPasteParser::parse(
        QStringLiteral("번호 이름\r\n\r\n0 홍길동\n12\n\n3 45\n-\n4 김민준\n00 아무개"));
    const QList<RosterPasteError> errors{
        {3, QStringLiteral("번호는 1 이상이어야 해요.")},
        {4, QStringLiteral("학생 이름을 확인해 주세요.")},
        {6, QStringLiteral("학생 이름을 확인해 주세요.")},
        {9, QStringLiteral("번호는 1 이상이어야 해요.")},
    };
    EXPECT_EQ(result.errors, errors);
    const QList<ParsedRosterRow> rows{{7, std::nullopt, QStringLiteral("-")}, {8, 4, QStringLiteral("김민준")}};
    EXPECT_EQ(result.rows, rows);

    const RosterPasteResult empty = RosterPasteParser::parse(QString());
    EXPECT_TRUE(empty.rows.isEmpty());
    EXPECT_TRUE(empty.errors.isEmpty());
}

TEST(RosterPasteParser, MegabyteLinesAreReadInFull)
{
    const qsizetype megabyte = 1 << 20;
    const QString spaces = QString(u' ').repeated(megabyte);
    const QString digits = QString(u'7').repeated(megabyte);
    const RosterPasteResult result = RosterPasteParser::parse(QStringLiteral("3") + spaces + QStringLiteral("홍길동\n")
                                                              + digits + u'x' + u'\n' + QString(u',').repeated(megabyte)
                                                              + QStringLiteral("김"));
    ASSERT_EQ(result.rows.size(), 3);
    EXPECT_EQ(result.rows[0], (ParsedRosterRow{1, 3, QStringLiteral("홍길동")}));
    EXPECT_EQ(result.rows[1].name, QString(digits + u'x'));
    EXPECT_EQ(result.rows[2], (ParsedRosterRow{3, std::nullopt, QStringLiteral("김")}));
}
