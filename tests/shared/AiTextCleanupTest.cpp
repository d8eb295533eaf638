// The removal of unknown-field phrases from AI drafts.
#include "shared/ai/AiTextCleanup.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

namespace norvash {
namespace {

// Reads up to the terminating zero, so a literal passed here cannot carry a zero character of its
// own. The result is a copy and does not depend on the literal.
QString s(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// Runs the whole cleanup on one input after another, with the rule under test as the label printed
// when the comparison fails.
TEST(AiTextCleanupTest, Lines)
{
    struct Case {
        const char *name;
        QString input;
        QString expected;
    };
    // A case expecting QString() accepts an empty result as well, since Qt compares a null and an
    // empty string as equal. In the two-phrase line both comma parts, "발생 시각은 (미상)이고" and "조치
    // (미상)", are phrases, so no text and no comma remain.
    const QList<Case> cases{
        {"a part made only of a phrase goes with its comma", s(u"장소(미상), 상담 내용은 진로 고민"),
         s(u"상담 내용은 진로 고민")},
        {"phrase with colon and ending, space before the full stop", s(u"시간: (미상)이며 학생이 울었다 ."),
         s(u"학생이 울었다.")},
        {"marker after a word that is no field word drops the part", s(u"담당자(미상), 학생 면담"), s(u"학생 면담")},
        {"every comma is followed by one space", s(u"a,b"), s(u"a, b")},
        {"thousands separator stays", s(u"1,000원"), s(u"1,000원")},
        {"comma between digits before a word stays", s(u"3,4교시"), s(u"3,4교시")},
        {"comma after a digit before a letter still splits", s(u"1,a"), s(u"1, a")},
        {"a line of phrases disappears", s(u"발생 시각은 (미상)이고, 조치 (미상)"), QString()},
        {"a part with an unknown moment survives whole", s(u"면담 (시점 미상) 이후 장소(미상)"),
         s(u"면담 (시점 미상) 이후 장소(미상)")},
        {"spaced counselling manner and joiner", s(u"상담  방식: (미상) 및 감정(미상)"), QString()},
        {"blank lines only", s(u"\n  \n\t\n"), QString()},
        {"ideographic space inside a phrase", s(u"장소\u3000(미상), 끝"), s(u"끝")},
        {"byte-order mark inside a phrase", s(u"장소\uFEFF(미상), 끝"), s(u"끝")},
        {"spaces around commas and before marks", s(u"a ,b !"), s(u"a, b!")},
        {"phrase inside a sentence", s(u"상담 장소는 (미상)이고 학생은 차분했다"), s(u"학생은 차분했다")},
        {"blank lines between kept lines go", s(u"첫 줄\n\n 둘째 줄 ?\n"), s(u"첫 줄\n둘째 줄?")},
        {"text of commas", s(u",,, ,,"), QString()},
        {"no marker is only tidied", s(u"  학생이 웃었다  "), s(u"학생이 웃었다")},
        // Texts that look tidy but are not: each is still rebuilt.
        {"an empty part between commas goes", s(u"a, , b"), s(u"a, b")},
        {"a no-break space after a comma becomes a space", s(u"a,\u00A0b"), s(u"a, b")},
        {"two spaces after a comma become one", s(u"a,  b"), s(u"a, b")},
        {"a leading comma goes", s(u", a"), s(u"a")},
        {"a trailing comma goes", s(u"a,"), s(u"a")},
        {"an ideographic space before a full stop goes", s(u"a\u3000."), s(u"a.")},
        {"a carriage return ends its line", s(u"a\r\nb"), s(u"a\nb")},
        {"a last line break goes", s(u"a\n"), s(u"a")},
        {"a tidy text stays", s(u"진로 상담, 학생이 웃었다. 1,000원!\n둘째 줄"), s(u"진로 상담, 학생이 웃었다. 1,000원!\n둘째 줄")},
        {"an empty text stays", QString(), QString()},
    };
    // A failed expectation does not end the loop, so one run reports every broken rule.
    for (const Case &c : cases)
        EXPECT_EQ(omitUnknownFieldPhrases(c.input), c.expected) << c.name;
}

TEST(AiTextCleanupTest, OddInputPassesThrough)
{
    // A lone surrogate next to a phrase: the text keeps its other parts.
    QString lone = s(u"학생 면담, ");
    lone += QChar(0xD800);
    lone += s(u"장소(미상), 끝");
    const QString cleaned = omitUnknownFieldPhrases(lone);
    // Just the untouched parts at both ends are pinned; what becomes of the part holding the
    // surrogate is left open.
    EXPECT_TRUE(cleaned.startsWith(s(u"학생 면담, "))) << cleaned.toStdString();
    EXPECT_TRUE(cleaned.endsWith(s(u", 끝"))) << cleaned.toStdString();

    // A low surrogate without its high half and without any marker has to come back unchanged.
    QString lonePlain = s(u"가");
    lonePlain += QChar(0xDC00);
    EXPECT_EQ(omitUnknownFieldPhrases(lonePlain), lonePlain);

    // About 1 MB of draft: phrases in every line, numbers with commas kept.
    QString big;
    const QString line = s(u"장소(미상), 상담 내용은 1,000원 분실 건, 학생이 울었다 .\n");
    // Whole lines are appended until the size is reached, so the length of the text is an exact
    // multiple of the line's length, which the size check below divides by.
    while (big.size() < 1'000'000)
        big += line;
    const QString cleanedBig = omitUnknownFieldPhrases(big);
    const QString expectedLine = s(u"상담 내용은 1,000원 분실 건, 학생이 울었다.");
    // Each line keeps its break except the last. Three lines of 10 characters would give (10 + 1)
    // * 3 - 1 = 32: 30 characters and two breaks.
    EXPECT_EQ(cleanedBig.size(), (expectedLine.size() + 1) * (big.size() / line.size()) - 1);
    EXPECT_FALSE(cleanedBig.contains(s(u"(미상)")));
    EXPECT_TRUE(cleanedBig.startsWith(expectedLine + u'\n'));

    // One line holding a megabyte of spaces before its full stop.
    EXPECT_EQ(omitUnknownFieldPhrases(s(u"끝") + QString(1'000'000, u' ') + u'.'), s(u"끝."));
}

} // namespace
} // namespace norvash
