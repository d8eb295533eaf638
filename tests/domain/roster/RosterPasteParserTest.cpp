/*
 * Feeds pasted text to RosterPasteParser::parse and compares both lists it returns: rows, each
 * with a line number, an optional student number and a name, and errors, each with a line number
 * and a message. A line ends up as a row, as an error, or as nothing when it is blank or a title,
 * and line numbers start at 1 and count the skipped lines too. The tests move from single lines to
 * mixed pastes, then to numbers and names at their limits, and last to lines a megabyte long.
 */
#include "domain/roster/RosterPasteParser.h"

#include "RosterPrinters.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace norvash;

TEST(RosterPasteParser, ReadsEachLineFormAndSkipsTitleLines)
{
    struct Case {
        const char16_t *line;
        std::optional<qint64> number;
        const char16_t *name; // nullptr: the line gives nothing
    };
    // A number is split off only when a separator follows it: "3번 홍길동" gives 3, but "3번홍길동" stays
    // whole as a name. Spaces inside a name are dropped and decomposed Hangul comes out composed.
    // "번호\t이름\t비고" is read as a name, since the extra word keeps it from being a title line.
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
        {u"007 홍길동", 7, u"홍길동"},
        {u"+999 홍길동", 999, u"홍길동"},
        {u"3 \u1112\u1169\u11BC\u1100\u1175\u11AF\u1103\u1169\u11BC", 3, u"홍길동"}, // decomposed Hangul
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
        // Stops this test before rows[0] is read from an empty list.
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

// A number that is no class number (signed, decimal, above 999 or past any
// integer) is refused, never read as part of the name nor wrapped onto
// another student's number; so is a name beyond the length limit.
TEST(RosterPasteParser, NumbersOutsideTheClassAndOverlongNamesAreRefused)
{
    const QString atLeastOne = QStringLiteral("번호는 1 이상이어야 해요.");
    const QString atMost999 = QStringLiteral("번호는 999 이하여야 해요.");
    const QString nameLimit = QStringLiteral("이름은 50자까지 쓸 수 있어요.");
    // 4294967297 is 2^32 + 1 and would turn into 1 if cut to 32 bits; 2147483648 is one past the
    // largest signed 32-bit value. Leading zeros do not hide the size: "0001000" is still 1000.
    // The length limit holds with and without a number in front of the name.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("-1 마루"), atLeastOne},
        {QStringLiteral("-1,마루"), atLeastOne},
        {QStringLiteral("3.5 다온"), atLeastOne},
        {QStringLiteral("0번 하늘"), atLeastOne},
        {QStringLiteral("1000 바다"), atMost999},
        {QStringLiteral("0001000 바다"), atMost999},
        {QStringLiteral("2147483648 가나"), atMost999},
        {QStringLiteral("4294967297 가나"), atMost999},
        {QStringLiteral("99999999999999999999 홍길동"), atMost999},
        {QStringLiteral("5 ") + QString(u'가').repeated(51), nameLimit},
        {QString(u'가').repeated(51), nameLimit},
    };
    for (const auto &[line, message] : cases) {
        SCOPED_TRACE(line.toStdString());
        // The valid first line puts the tested line at number 2 and shows that one refusal does
        // not discard its neighbours.
        const RosterPasteResult result = RosterPasteParser::parse(QStringLiteral("1 정민아\n") + line);
        EXPECT_EQ(result.errors, (QList<RosterPasteError>{{2, message}}));
        // The other lines still come through.
        EXPECT_EQ(result.rows, (QList<ParsedRosterRow>{{1, 1, QStringLiteral("정민아")}}));
    }
    // Exactly 50 characters is still accepted, one fewer than the refused names above.
    const QString longest = QString(u'가').repeated(50);
    EXPECT_EQ(RosterPasteParser::parse(QStringLiteral("5 ") + longest).rows,
              (QList<ParsedRosterRow>{{1, 5, longest}}));
}

TEST(RosterPasteParser, MegabyteLinesAreReadInFull)
{
    const qsizetype megabyte = 1 << 20;
    const QString spaces = QString(u' ').repeated(megabyte);
    const QString digits = QString(u'7').repeated(megabyte);
    // Three lines: a number and a name a megabyte of spaces apart, a megabyte of digits ending in
    // x, and a megabyte of commas before a name. The x makes the second line a name instead of a
    // number, so it fails on length and not on the 999 limit.
    const RosterPasteResult result = RosterPasteParser::parse(QStringLiteral("3") + spaces + QStringLiteral("홍길동\n")
                                                              + digits + u'x' + u'\n' + QString(u',').repeated(megabyte)
                                                              + QStringLiteral("김"));
    ASSERT_EQ(result.rows.size(), 2);
    EXPECT_EQ(result.rows[0], (ParsedRosterRow{1, 3, QStringLiteral("홍길동")}));
    EXPECT_EQ(result.rows[1], (ParsedRosterRow{3, std::nullopt, QStringLiteral("김")}));
    // A megabyte of a name is read to its end and refused for its length.
    EXPECT_EQ(result.errors, (QList<RosterPasteError>{{2, QStringLiteral("이름은 50자까지 쓸 수 있어요.")}}));
}
