/*
 * Checks the parser that turns an exported KakaoTalk text into messages, unparsed lines and
 * warnings. Two layouts are covered: bracketed messages that take their day from a separate date
 * line above them, and lines that carry their own date. What the parser makes of a line depends on
 * the lines before it, since a date line sets the day and a plain line joins the message still
 * open. Lines that fit nowhere must turn up in the unparsed list and again as warnings, so that no
 * text is lost silently.
 */
#include "domain/chat/KakaoTxtParser.h"

#include "core/Text.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace {

// Bracketed messages need a line like this before them; without a day they are expected among the
// unparsed lines.
const QString pcDateLine = QStringLiteral("--------------- 2024년 3월 5일 화요일 ---------------");

QDateTime day(int year, int month, int dayOfMonth)
{
    return QDateTime(QDate(year, month, dayOfMonth), QTime(0, 0));
}

// Puts a break between the parts but none after the last, so the input does not end in an empty
// line.
QString lines(std::initializer_list<QString> parts)
{
    return QStringList(parts).join(u'\n');
}

} // namespace

TEST(KakaoTxtParser, ReadsPcExportMessagesUnderTheirDateLine)
{
    // Times are stored on a 24-hour clock: 3:07 in the afternoon becomes 15:07, and 12:05 in the
    // morning becomes 00:05. Spaces inside the name brackets and at the end of the text go, while
    // a colon in the text of a bracketed message separates nothing.
    const ChatImportResult result = KakaoTxtParser::parse(
        lines({QStringLiteral("김선생 님과 카카오톡 대화"), pcDateLine, QStringLiteral("[김선생] [오후 3:07] 안녕하세요  "),
               QStringLiteral("[ 학부모 ] [오전 12:05] 네: 안녕하세요")}));
    ASSERT_EQ(result.messages.size(), 2);
    const ImportedChatMessage &first = result.messages[0];
    EXPECT_EQ(first.date(), day(2024, 3, 5));
    EXPECT_EQ(first.time(), QStringLiteral("15:07"));
    EXPECT_EQ(first.senderName(), QStringLiteral("김선생"));
    EXPECT_EQ(first.text(), QStringLiteral("안녕하세요"));
    // The parser only knows the name. Which role it stands for is left open, and the message
    // starts out included.
    EXPECT_EQ(first.sender(), ChatSender::unknown);
    EXPECT_TRUE(first.included());
    EXPECT_EQ(result.messages[1].time(), QStringLiteral("00:05"));
    EXPECT_EQ(result.messages[1].senderName(), QStringLiteral("학부모"));
    EXPECT_EQ(result.messages[1].text(), QStringLiteral("네: 안녕하세요"));
    // The title line before the first date is text that belongs to no message.
    EXPECT_EQ(result.unparsed, QStringList{QStringLiteral("김선생 님과 카카오톡 대화")});
}

TEST(KakaoTxtParser, ReadsPhoneExportLinesWithTheirOwnDate)
{
    // No date line is needed here because each line brings its own day. The first colon after the
    // name ends the name, so the later one stays in the text. Twelve in the afternoon remains 12
    // and must not become 24.
    const ChatImportResult result = KakaoTxtParser::parse(lines({
        QStringLiteral("2024년 3월 5일 오전 9:30, 학부모 : 네 알겠습니다: 내일 봬요"),
        QStringLiteral("2024년 3월 6일 오후 12:05, 김선생: 감사합니다"),
    }));
    ASSERT_EQ(result.messages.size(), 2);
    EXPECT_EQ(result.messages[0].date(), day(2024, 3, 5));
    EXPECT_EQ(result.messages[0].time(), QStringLiteral("09:30"));
    EXPECT_EQ(result.messages[0].senderName(), QStringLiteral("학부모"));
    EXPECT_EQ(result.messages[0].text(), QStringLiteral("네 알겠습니다: 내일 봬요"));
    EXPECT_EQ(result.messages[1].date(), day(2024, 3, 6));
    EXPECT_EQ(result.messages[1].time(), QStringLiteral("12:05"));
    EXPECT_TRUE(result.warnings.isEmpty());
}

TEST(KakaoTxtParser, SplitsPhoneLinesExactlyAsTheLinePatternDoes)
{
    // The writer/text split is done by hand for speed; the pattern it stands
    // for is the reference on awkward tails.
    const QRegularExpression reference = text::regex(QStringLiteral(
        "^(\\d{4})년\\s*(\\d{1,2})월\\s*(\\d{1,2})일\\s*(오전|오후)\\s*(\\d{1,2}):(\\d{2}),\\s*(.+?)\\s*:\\s*(.*)$"));
    const QString head = QStringLiteral("2024년 3월 5일 오전 9:30,");
    // These tails aim at the rule that a name takes at least one character. With \":a:b\" the
    // first colon has to belong to the name, giving \":a\" and \"b\". With \" :\" the space itself
    // serves as the name and is empty once trimmed, while a lone \":\" leaves nothing to split and
    // does not match.
    const char16_t *tails[] = {u" 학부모 : 네", u"학부모:네", u":a:b", u"  :  x", u" :", u":", u"", u"   ",
                               u" a", u" ::", u"a :", u"\u00A0엄마\u00A0:\u00A0 안녕 ", u" a\tb :\t: c"};
    for (const char16_t *tail : tails) {
        const QString line = head + QString::fromUtf16(tail);
        SCOPED_TRACE(line.toStdString());
        // Only the pattern gets the shortened line. The parser is given the full one and must
        // arrive at the same result by itself.
        QString trailingTrimmed = line;
        while (!trailingTrimmed.isEmpty() && text::isWhiteSpace(trailingTrimmed.back()))
            trailingTrimmed.chop(1);
        const QRegularExpressionMatch expected = reference.match(trailingTrimmed);
        const ChatImportResult result = KakaoTxtParser::parse(line);
        // The pattern decides both ways: where it finds nothing, the parser may not produce a
        // message either.
        if (!expected.hasMatch()) {
            EXPECT_TRUE(result.messages.isEmpty());
            continue;
        }
        ASSERT_EQ(result.messages.size(), 1);
        EXPECT_EQ(result.messages[0].senderName(), text::trim(expected.captured(7)));
        QString text = expected.captured(8);
        while (!text.isEmpty() && text::isWhiteSpace(text.back()))
            text.chop(1);
        EXPECT_EQ(result.messages[0].text(), text);
    }
}

TEST(KakaoTxtParser, ContinuationLinesAndEmptyLinesJoinTheLastMessage)
{
    struct Case {
        QStringList body;
        QString text;
    };
    // One empty line before a continuation adds no extra break, two leave one blank line, and an
    // empty line before the next message stays as a trailing break. Leading spaces of a
    // continuation are kept.
    const Case cases[] = {
        {{QStringLiteral("  둘째 줄"), QStringLiteral("셋째 줄")}, QStringLiteral("첫 줄\n  둘째 줄\n셋째 줄")},
        {{QString(), QStringLiteral("둘째 줄")}, QStringLiteral("첫 줄\n둘째 줄")},
        {{QString(), QString(), QStringLiteral("둘째 줄")}, QStringLiteral("첫 줄\n\n둘째 줄")},
        {{QString(), QStringLiteral("[김선생] [오후 3:08] 다음")}, QStringLiteral("첫 줄\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.join(u'|').toStdString());
        QStringList all{pcDateLine, QStringLiteral("[김선생] [오후 3:07] 첫 줄")};
        all += c.body;
        // Joined with CR LF, so a carriage return left on a line would show up in the compared
        // text.
        const ChatImportResult result = KakaoTxtParser::parse(all.join(QStringLiteral("\r\n")));
        ASSERT_FALSE(result.messages.isEmpty());
        EXPECT_EQ(result.messages[0].text(), c.text);
        EXPECT_TRUE(result.unparsed.isEmpty());
    }
}

TEST(KakaoTxtParser, SystemLinesBecomeWarningsAndUnknownLinesAreListed)
{
    // The first message comes before a date line, so it and the line after it have nowhere to go.
    // Further down, the line with the dotted date looks like a header in a foreign format and
    // closes the open message; otherwise it and the line below would be added to the teacher's
    // text. The next bracketed message opens a new one under the same day.
    const ChatImportResult result = KakaoTxtParser::parse(lines({
        QStringLiteral("[김선생] [오후 3:07] 날짜 전의 메시지"),
        QStringLiteral("이어지는 줄"),
        pcDateLine,
        QStringLiteral("홍길동님이 들어왔습니다."),
        QStringLiteral("[김선생] [오후 3:07] 안녕하세요"),
        QStringLiteral("2024.03.05 15:07 어떤 형식"),
        QStringLiteral("그 뒤의 줄"),
        QStringLiteral("[학부모] [오후 3:09] 네"),
        QStringLiteral("이어지는 답"),
    }));
    ASSERT_EQ(result.messages.size(), 2);
    EXPECT_EQ(result.messages[0].text(), QStringLiteral("안녕하세요"));
    EXPECT_EQ(result.messages[1].text(), QStringLiteral("네\n이어지는 답"));
    const QStringList unparsed{QStringLiteral("[김선생] [오후 3:07] 날짜 전의 메시지"), QStringLiteral("이어지는 줄"),
                               QStringLiteral("2024.03.05 15:07 어떤 형식"), QStringLiteral("그 뒤의 줄")};
    EXPECT_EQ(result.unparsed, unparsed);
    // The order is fixed: system lines first, then the count, then one warning for each unparsed
    // line in input order. The system line is not part of the count of four.
    const QStringList warnings{
        QStringLiteral("시스템 줄을 제외했어요: 홍길동님이 들어왔습니다."),
        QStringLiteral("읽지 못한 줄 4개가 있어요. 그대로 진행할지 확인해 주세요."),
        QStringLiteral("형식을 알 수 없는 줄: [김선생] [오후 3:07] 날짜 전의 메시지"),
        QStringLiteral("형식을 알 수 없는 줄: 이어지는 줄"),
        QStringLiteral("형식을 알 수 없는 줄: 2024.03.05 15:07 어떤 형식"),
        QStringLiteral("형식을 알 수 없는 줄: 그 뒤의 줄"),
    };
    EXPECT_EQ(result.warnings, warnings);
}

TEST(KakaoTxtParser, ThreeUnknownLinesGiveACountAndOneWarningEach)
{
    // Neither the empty line in the middle nor the one after the last break counts, which leaves
    // three.
    const ChatImportResult result = KakaoTxtParser::parse(QStringLiteral("가\n\n나\n다\n"));
    EXPECT_TRUE(result.messages.isEmpty());
    const QStringList warnings{
        QStringLiteral("읽지 못한 줄 3개가 있어요. 그대로 진행할지 확인해 주세요."),
        QStringLiteral("형식을 알 수 없는 줄: 가"),
        QStringLiteral("형식을 알 수 없는 줄: 나"),
        QStringLiteral("형식을 알 수 없는 줄: 다"),
    };
    EXPECT_EQ(result.warnings, warnings);
    EXPECT_TRUE(KakaoTxtParser::parse(QString()).warnings.isEmpty());
}

TEST(KakaoTxtParser, ImpossibleDatesAreNotRolledOver)
{
    // QDate has no 30 February, and 2023 was no leap year. A refused date line must also end the
    // day before it: the message below it would otherwise be filed under 5 March, which is wrong
    // without anyone noticing. The refused line with its own date likewise takes its continuation
    // with it.
    const ChatImportResult result = KakaoTxtParser::parse(lines({
        pcDateLine,
        QStringLiteral("[김선생] [오후 3:07] 3월 5일 메시지"),
        QStringLiteral("--------------- 2024년 2월 30일 금요일 ---------------"),
        QStringLiteral("[김선생] [오후 3:08] 날짜를 모르는 메시지"),
        QStringLiteral("2023년 2월 29일 오전 9:30, 학부모 : 없는 날"),
        QStringLiteral("이어지는 줄"),
    }));
    ASSERT_EQ(result.messages.size(), 1);
    EXPECT_EQ(result.messages[0].text(), QStringLiteral("3월 5일 메시지"));
    const QStringList unparsed{
        QStringLiteral("--------------- 2024년 2월 30일 금요일 ---------------"),
        QStringLiteral("[김선생] [오후 3:08] 날짜를 모르는 메시지"),
        QStringLiteral("2023년 2월 29일 오전 9:30, 학부모 : 없는 날"),
        QStringLiteral("이어지는 줄"),
    };
    EXPECT_EQ(result.unparsed, unparsed);
}

TEST(KakaoTxtParser, OddCharactersAndMegabyteLinesAreReadInFull)
{
    // An unpaired surrogate inside a message does not hide the message.
    QString broken = QStringLiteral("[김선생] [오후 3:07] 안녕 x 😀");
    // The emoji takes two UTF-16 units and a space stands before it, so the fourth unit from the
    // end is the x. It becomes a low surrogate without its partner.
    broken[broken.size() - 4] = QChar(0xDC01);
    const ChatImportResult odd = KakaoTxtParser::parse(pcDateLine + u'\n' + broken);
    ASSERT_EQ(odd.messages.size(), 1);
    // Two syllables, a space, the surrogate, another space and the two units of the emoji make
    // seven, with the surrogate at index 3.
    EXPECT_EQ(odd.messages[0].text().size(), 7);
    EXPECT_EQ(odd.messages[0].text()[3], QChar(0xDC01));

    // Counted in UTF-16 units, 1,048,576 of them. Long runs of one character make a backtracking
    // pattern expensive and can drive it into its match limit, where it reports no match.
    const qsizetype megabyte = 1 << 20;
    const QString longSender = QString(u'김').repeated(megabyte);
    const QString longText = QString(u'가').repeated(megabyte);
    const QString spaces = QString(u' ').repeated(megabyte);
    // Starts like a bracketed message but breaks off inside the time, so it may only count as a
    // continuation.
    const QString almostMessage = QStringLiteral("[a]") + spaces + QStringLiteral("[오후");
    // A date line in all but its end: the x after the dashes spoils it, so it must neither change
    // the day nor vanish.
    const QString almostDate = QString(u'-').repeated(megabyte) + QStringLiteral("2024년 3월 6일 --x");
    const ChatImportResult big = KakaoTxtParser::parse(lines({
        pcDateLine,
        u'[' + longSender + QStringLiteral("] [오후 3:07] ") + longText,
        almostMessage + spaces,
        almostDate,
        QStringLiteral("2024년 3월 5일 오전 9:30, 학부모") + spaces + u'x' + spaces, // no colon: a foreign header
        QStringLiteral("2024.03.05") + spaces + u'x',
    }));
    ASSERT_EQ(big.messages.size(), 1);
    EXPECT_EQ(big.messages[0].senderName(), longSender);
    // Both near misses are joined to the open message, and the million spaces at the end of the
    // first one are gone.
    EXPECT_EQ(big.messages[0].text(), QString(longText + u'\n' + almostMessage + u'\n' + almostDate));
    // The last two input lines look like headers of their own and therefore do not join the
    // message.
    EXPECT_EQ(big.unparsed.size(), 2);
}
