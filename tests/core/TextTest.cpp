/*
 * Checks the text helpers where plain ASCII or UTF-16 rules would give another answer: trimming,
 * white space in patterns and counting characters.
 */
#include "core/Text.h"

#include <gtest/gtest.h>

using namespace norvash;

TEST(Text, TrimRemovesUnicodeWhiteSpaceAndByteOrderMarks)
{
    // U+FEFF is not white space to Qt, so QString::trimmed alone would stop at it.
    const QString padded = QStringLiteral("\uFEFF\u00A0 \t김민준\u3000\u2003\n");
    EXPECT_EQ(text::trim(padded), QStringLiteral("김민준"));
    EXPECT_EQ(text::trim(QStringLiteral("\uFEFF")), QString());
    EXPECT_EQ(text::trim(QStringLiteral("a b")), QStringLiteral("a b"));
}

TEST(Text, RegexWhiteSpaceClassesIncludeByteOrderMarkButDigitsStayAscii)
{
    struct Case {
        const char *pattern;
        QString subject;
        bool matches;
    };
    // The last two patterns must keep their meaning when \s is widened. A ] right after [ is a
    // literal, and a doubled backslash followed by s matches the text \s, not white space.
    const Case cases[] = {
        {R"(^a\sb$)", QStringLiteral("a\uFEFFb"), true},
        {R"(^a\sb$)", QStringLiteral("a\u00A0b"), true},
        {R"(^a[\s,]b$)", QStringLiteral("a\uFEFFb"), true},
        {R"(^a[\s,]b$)", QStringLiteral("a,b"), true},
        {R"(^a\Sb$)", QStringLiteral("a\uFEFFb"), false},
        {R"(^a\Sb$)", QStringLiteral("axb"), true},
        {R"(^\d+$)", QStringLiteral("١٢"), false}, // Arabic-Indic digits are not \d
        {R"(^\w+$)", QStringLiteral("가나"), false},
        {R"(^[]\s]$)", QStringLiteral("]"), true},
        {R"(^\\s$)", QStringLiteral("\\s"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(text::regex(QString::fromUtf8(c.pattern)).match(c.subject).hasMatch(), c.matches);
    }
}

TEST(Text, CodePointCountCountsSurrogatePairsOnce)
{
    EXPECT_EQ(text::codePointCount(QStringLiteral("ab")), 2);
    // Each of these characters takes two UTF-16 units, so the string has length 4 but counts as 2.
    EXPECT_EQ(text::codePointCount(QString::fromUcs4(U"\U0001F600\U0001F601")), 2);
    EXPECT_EQ(text::codePointCount(QString(QChar(0xD800))), 1); // a lone surrogate
}
