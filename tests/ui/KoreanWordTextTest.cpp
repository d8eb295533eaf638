/*
 * Checks how Korean text is kept whole at line ends, measured and painted. The first test covers
 * the function that puts joiners between the graphemes of a word; the others lay out a
 * KoreanWordText at chosen widths and look at its lines, height and natural width. Widths are
 * computed from the metrics of the widget's own font instead of being fixed numbers, so the
 * expected breaks hold for the real glyphs. The last test compares grabbed images to show that a
 * changed widget keeps no stale layout.
 */
#include "UiTestSupport.h"

#include "ui/KoreanWordText.h"

#include <QFontMetricsF>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace norvash {
namespace {

// U+2060 WORD JOINER is invisible and forbids a line break at its place.
const QChar joiner(0x2060);

TEST(KeepKoreanWordsTogetherTest, joinsGraphemesInsideWordsOnly)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, a surrogate pair
    // 한글 written as conjoining jamo: ᄒ ᅡ ᆫ ᄀ ᅳ ᆯ
    const QString jamo = QString::fromUtf16(u"\u1112\u1161\u11AB\u1100\u1173\u11AF");
    const QString j(joiner);
    struct Case {
        QString input;
        QString expected;
    };
    // Joiners go between graphemes and not between code units: the surrogate pair stays in one
    // piece, and the six jamo form two syllables with one joiner after the third. Spaces, tabs and
    // line breaks get none on either side, or the line could no longer break there.
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral("가"), QStringLiteral("가")},
        {QStringLiteral("가나  다"), QStringLiteral("가") + j + QStringLiteral("나  다")},
        {QStringLiteral("a") + emoji + QStringLiteral("b"), QStringLiteral("a") + j + emoji + j + QStringLiteral("b")},
        {jamo, jamo.left(3) + j + jamo.mid(3)},
        {QStringLiteral("가나\t다라\n마"), QStringLiteral("가") + j + QStringLiteral("나\t다") + j + QStringLiteral("라\n마")},
        {QStringLiteral("AI 초안"), QStringLiteral("A") + j + QStringLiteral("I 초") + j + QStringLiteral("안")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(keepKoreanWordsTogether(c.input), c.expected);
    }
}

class KoreanWordTextLayoutTest : public testing::Test {
protected:
    KoreanWordText text{QString(), TextRole::body};

    qreal advance(const QString &s) const
    {
        // Joiners take no width (nor letter spacing), so the plain text measures the same.
        return QFontMetricsF(text.effectiveStyle().toFont()).horizontalAdvance(s);
    }
};

TEST_F(KoreanWordTextLayoutTest, breaksBetweenWordsWhereTheLineIsFull)
{
    text.setText(QStringLiteral("학생 기록을 확인해 주세요"));
    EXPECT_EQ(text.effectiveStyle().pixelSize, 20);
    // Just too narrow for the first syllable of the third word, so the line is full after two
    // words. The two assertions confirm that each expected line does fit, so a font change fails
    // there and not in the comparison.
    const int width = static_cast<int>(std::floor(advance(QStringLiteral("학생 기록을 확")))) - 1;
    ASSERT_GT(width, advance(QStringLiteral("학생 기록을")));
    ASSERT_GT(width, advance(QStringLiteral("확인해 주세요")));
    EXPECT_EQ(text.lines(width), (QStringList{QStringLiteral("학생 기록을"), QStringLiteral("확인해 주세요")}));
}

TEST_F(KoreanWordTextLayoutTest, neverSplitsAWordThatFits)
{
    const QStringList samples{QStringLiteral("2025학년도 1학기"), QStringLiteral("AI 초안(상담 기록)을 검토해 주세요")};
    for (const QString &sample : samples) {
        text.setText(sample);
        qreal longestWord = 0;
        for (const QString &word : sample.split(QLatin1Char(' ')))
            longestWord = qMax(longestWord, advance(word));
        const int full = static_cast<int>(std::ceil(advance(sample))) + 2;
        // Starts where the longest word just fits and widens by 3 px until the whole sample fits
        // on one line.
        for (int width = static_cast<int>(std::ceil(longestWord)) + 1; width <= full; width += 3) {
            const QStringList lines = text.lines(width);
            // Joining with spaces restores the sample only if each break fell on a space; a break
            // inside a word would add a space that was not there.
            EXPECT_EQ(lines.join(QLatin1Char(' ')), sample) << "width " << width;
        }
    }
    text.setText(QStringLiteral("2025학년도 1학기"));
    // Room for the first word plus a rounding pixel, but not for the second word as well.
    const int between = static_cast<int>(std::ceil(advance(QStringLiteral("2025학년도")))) + 1;
    EXPECT_EQ(text.lines(between), (QStringList{QStringLiteral("2025학년도"), QStringLiteral("1학기")}));
}

TEST_F(KoreanWordTextLayoutTest, wrapsAWordWiderThanTheLineInsideItself)
{
    const QString word = QStringLiteral("가나다라마바사아자차카타파하");
    text.setText(word);
    // Wide enough for three of the fourteen syllables, so a word that can't fit has to be broken
    // inside, into more than three lines.
    const int width = static_cast<int>(std::ceil(advance(QStringLiteral("가나다"))));
    const QStringList lines = text.lines(width);
    EXPECT_GT(lines.size(), 3);
    // Nothing may be lost or added at the breaks, and no joiner may show in the returned lines.
    EXPECT_EQ(lines.join(QString()), word);
    for (const QString &line : lines)
        EXPECT_LE(advance(line), width + 0.5) << line.toStdString();
}

TEST_F(KoreanWordTextLayoutTest, joinersAddNoWidth)
{
    const QString sample = QStringLiteral("AI 초안(상담 기록)을 검토해 주세요 2025학년도");
    const QFontMetricsF metrics(text.effectiveStyle().toFont());
    text.setText(sample);
    // The widget lays out text that has joiners in it while the metrics measure the plain sample;
    // a joiner that took up room would push the two apart.
    EXPECT_NEAR(text.naturalWidthF(), metrics.horizontalAdvance(sample), 1.0);
}

TEST_F(KoreanWordTextLayoutTest, linesAreSpacedByTheHeightMultipleAndPaintedInPretendard)
{
    auto window = test::themedWindow(QSize(260, 200), AppFontSize::step1);
    auto *reading = new KoreanWordText(QStringLiteral("민준이는 친구들과의 관계에서 어려움을 이야기했고 다음 상담에서 다시 확인하기로 했어요."),
                                       TextRole::reading, window.get());
    reading->setGeometry(10, 10, 240, 180);
    ASSERT_TRUE(test::showAndWait(window.get()));
    const int lines = static_cast<int>(reading->lines(240).size());
    // At this step a reading line is 26 px high, so three lines would give 78. The line count is
    // taken at the same width of 240 that the widget is given.
    EXPECT_EQ(reading->heightForWidth(240), static_cast<int>(std::ceil(lines * 26.0)));
    // QFontInfo tells the font really in use, not the one asked for, so a silent fallback to
    // another family fails here.
    EXPECT_EQ(QFontInfo(reading->effectiveStyle().toFont()).family(), QStringLiteral("Pretendard"));
    test::saveScreen(window.get(), QStringLiteral("korean-word-text-reading-step1"));
}

TEST_F(KoreanWordTextLayoutTest, startsANewLineAtEachLineBreakOfTheText)
{
    const QString sample = QStringLiteral("2026-03-03\n발표를 또렷하게 함.\n\n끝");
    text.setText(sample);
    // At 1000 px nothing wraps, so the breaks come from the text alone. Two line breaks in a row
    // give an empty line, which also counts for the height: four lines in all.
    EXPECT_EQ(text.lines(1000), (QStringList{QStringLiteral("2026-03-03"), QStringLiteral("발표를 또렷하게 함."), QString(),
                                             QStringLiteral("끝")}));
    EXPECT_EQ(text.heightForWidth(1000), static_cast<int>(std::ceil(4 * text.effectiveStyle().lineHeight())));
    // The text is given back as it was set, without the joiners used for layout.
    EXPECT_EQ(text.text(), sample);
    // The natural width is that of the widest line, not of all lines together.
    EXPECT_NEAR(text.naturalWidthF(), advance(QStringLiteral("발표를 또렷하게 함.")), 1.0);
}

TEST_F(KoreanWordTextLayoutTest, showsMarkupAsText)
{
    text.setText(QStringLiteral("<b>굵게</b>"));
    EXPECT_EQ(text.lines(1000), QStringList{QStringLiteral("<b>굵게</b>")});
}

// A text painted once and then changed paints as one made in the new state:
// the lines kept from a paint must go with what they were laid out for.
TEST_F(KoreanWordTextLayoutTest, aTextChangedAfterItsFirstPaintPaintsAsOneMadeThatWay)
{
    const QString first = QStringLiteral("민준이는 친구들과의 관계에서 어려움을 이야기했고 다음 상담에서 다시 확인하기로 했어요.");
    struct Case {
        const char *change;
        std::function<void(KoreanWordText &)> apply;
    };
    // One case for each input that the kept lines or their painting depend on. A new setter that
    // affects the layout belongs in this list.
    const Case cases[] = {
        {"text", [](KoreanWordText &t) { t.setText(QStringLiteral("서연이는 발표를 또렷하게 했어요. 칭찬했어요.")); }},
        {"role", [](KoreanWordText &t) { t.setRole(TextRole::sectionTitle); }},
        {"fixed style",
         [](KoreanWordText &t) { t.setTextStyle(wantedTextStyle(WantedTextStep::headline2, 0xFF171719, 400)); }},
        {"weight", [](KoreanWordText &t) { t.setWeightOverride(700); }},
        {"colour", [](KoreanWordText &t) { t.setColorOverride(0xFFD32F2F); }},
        {"line limit", [](KoreanWordText &t) { t.setMaxLines(1); }},
        {"width", [](KoreanWordText &t) { t.setGeometry(0, 0, 130, 200); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        auto window = test::themedWindow(QSize(300, 220));
        auto *changed = new KoreanWordText(first, TextRole::body, window.get());
        changed->setGeometry(0, 0, 260, 200);
        ASSERT_TRUE(test::showAndWait(window.get()));
        // This grab makes the widget paint once, so that there is a kept layout which the change
        // could leave stale.
        const QImage before = changed->grab().toImage();
        c.apply(*changed);
        const QImage after = changed->grab().toImage();

        // The reference gets the same change before its first paint, so it can't hold an older
        // layout. It may cover the other widget, as grab() draws only the widget it is called on.
        auto *made = new KoreanWordText(first, TextRole::body, window.get());
        made->setGeometry(0, 0, 260, 200);
        c.apply(*made);
        made->show();
        const QImage expected = made->grab().toImage();
        // Shows that the change is visible at all; without this, a change with no effect would
        // pass the comparison below.
        EXPECT_NE(before, expected);
        EXPECT_EQ(after, expected);
    }
}

} // namespace
} // namespace norvash
