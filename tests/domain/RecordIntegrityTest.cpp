/*
 * Checks the canonical form of a record body and the SHA-256 digest taken from it: line ends,
 * trailing white space, blank edge lines and Hangul composition are evened out before hashing. The
 * digest then serves as a seal compared with the current body, and its first characters as a short
 * fingerprint. Further tests cover the modification labels and how evidence labels are split into
 * tokens and matched.
 */
#include "domain/RecordIntegrity.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace norvash {
namespace {

// Builds text from raw UTF-16 units without any check, so tests can hold decomposed Hangul,
// invisible spaces and even unpaired surrogates.
QString u16(std::initializer_list<char16_t> units)
{
    QString text;
    for (const char16_t unit : units)
        text.append(QChar(unit));
    return text;
}

TEST(RecordIntegrityTest, TheWorkedExampleKeepsInnerBlankLinesAndLeadingSpaces)
{
    // The first line is blank and goes. The second keeps its two leading spaces but loses the
    // space and tab at its end. The empty line inside stays, the ideographic space at the end is
    // trimmed, and the closing blank lines go.
    const QString input = QStringLiteral(" \r\n  안녕 \t\r\n\r\n두번째 줄") + QChar(0x3000) + QStringLiteral(" \n\n");
    EXPECT_EQ(canonicalRecordBody(input), QStringLiteral("  안녕\n\n두번째 줄"));
    EXPECT_EQ(canonicalBodySha256(input), canonicalBodySha256(QStringLiteral("  안녕\n\n두번째 줄")));
}

TEST(RecordIntegrityTest, ServiceInvisibleDifferencesShareOneDigest)
{
    const QString base = QStringLiteral("첫 줄\n둘째 줄");
    // NFD of "한" (U+1112 U+1161 U+11AB).
    const QString decomposed = u16({0x1112, 0x1161, 0x11AB}) + QStringLiteral("글");
    // A line holding nothing but U+FEFF counts as blank at either edge and is dropped. A body of
    // white space alone shrinks to the empty body.
    const struct {
        const char *name;
        QString a;
        QString b;
    } cases[] = {
        {"CR LF vs LF", QStringLiteral("첫 줄\r\n둘째 줄"), base},
        {"lone CR vs LF", QStringLiteral("첫 줄\r둘째 줄"), base},
        {"trailing tab", QStringLiteral("첫 줄\t\n둘째 줄"), base},
        {"trailing ideographic space", QStringLiteral("첫 줄") + QChar(0x3000) + QStringLiteral("\n둘째 줄"), base},
        {"trailing no-break and thin spaces", QStringLiteral("첫 줄") + u16({0xA0, 0x2009, 0x202F}) + u"\n둘째 줄"_qs,
         base},
        {"blank edge lines", QStringLiteral("\n \t\n첫 줄\n둘째 줄\n\n  \n"), base},
        {"U+FEFF-only first line", QChar(0xFEFF) + QStringLiteral("\n첫 줄\n둘째 줄"), base},
        {"U+FEFF-only last line", QStringLiteral("첫 줄\n둘째 줄\n") + QChar(0xFEFF), base},
        {"NFD vs NFC Hangul", decomposed, QStringLiteral("한글")},
        {"only white space vs empty", QStringLiteral(" \r\n\t\n") + QChar(0x3000), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The texts are compared as well as the digests, so a failure shows whether canonicalizing
        // or hashing went wrong.
        EXPECT_EQ(canonicalRecordBody(c.a), canonicalRecordBody(c.b));
        EXPECT_EQ(canonicalBodySha256(c.a), canonicalBodySha256(c.b));
    }
}

TEST(RecordIntegrityTest, DifferencesTheServiceKeepsChangeTheDigest)
{
    const QString base = QStringLiteral("첫 줄\n둘째 줄");
    // The check after the loop reads the last row by its index 6, so a row put before it would
    // shift it. U+0085, U+2028, U+2029 and U+FEFF at the end of a text line are not trimmed,
    // unlike the spaces and tabs in the test above.
    const struct {
        const char *name;
        QString other;
    } cases[] = {
        {"leading spaces", QStringLiteral("  첫 줄\n둘째 줄")},
        {"inner blank line", QStringLiteral("첫 줄\n\n둘째 줄")},
        {"trailing U+0085", QStringLiteral("첫 줄") + QChar(0x85) + QStringLiteral("\n둘째 줄")},
        {"trailing U+2028", QStringLiteral("첫 줄") + QChar(0x2028) + QStringLiteral("\n둘째 줄")},
        {"trailing U+2029", QStringLiteral("첫 줄") + QChar(0x2029) + QStringLiteral("\n둘째 줄")},
        {"trailing U+FEFF", QStringLiteral("첫 줄") + QChar(0xFEFF) + QStringLiteral("\n둘째 줄")},
        {"U+FEFF-only line between lines", QStringLiteral("첫 줄\n") + QChar(0xFEFF) + QStringLiteral("\n둘째 줄")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(canonicalBodySha256(c.other), canonicalBodySha256(base));
    }
    // A U+FEFF line between text lines stays as it was.
    EXPECT_EQ(canonicalRecordBody(cases[6].other), cases[6].other);
}

TEST(RecordIntegrityTest, DigestIsLowerHexOverUtf8WithLoneSurrogatesReplaced)
{
    // Hashes given bytes directly, so the expected digests do not depend on the UTF-8 conversion
    // under test.
    const auto sha = [](const QByteArray &bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    // A null string hashes like zero bytes; the literal below pins the same digest, so both sides
    // cannot drift together.
    EXPECT_EQ(canonicalBodySha256(QString()), sha(QByteArray()));
    EXPECT_EQ(canonicalBodySha256(QString()),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(canonicalBodySha256(QStringLiteral("안녕")), sha(QByteArrayLiteral("\xec\x95\x88\xeb\x85\x95")));
    // A lone high or low surrogate hashes as U+FFFD (EF BF BD), not as "?".
    EXPECT_EQ(canonicalBodySha256(u16({u'a', 0xD800, u'b'})), sha(QByteArrayLiteral("a\xef\xbf\xbd" "b")));
    EXPECT_EQ(canonicalBodySha256(u16({0xDC00})), sha(QByteArrayLiteral("\xef\xbf\xbd")));
    // A proper pair stays the four-byte character.
    EXPECT_EQ(canonicalBodySha256(u16({0xD83D, 0xDE00})), sha(QByteArrayLiteral("\xf0\x9f\x98\x80")));
}

TEST(RecordIntegrityTest, SealMatchComparesTheDigestTextExactly)
{
    const QString body = QStringLiteral("상담 내용\n");
    const QString digest = canonicalBodySha256(body);
    // The digest comes from the canonical text, so the body matches with its final line break and,
    // on the next line, without it.
    EXPECT_TRUE(canonicalBodyMatchesSeal(body, digest));
    EXPECT_TRUE(canonicalBodyMatchesSeal(QStringLiteral("상담 내용"), digest));
    // The seal is compared as text: the same digest in upper-case hex does not match.
    EXPECT_FALSE(canonicalBodyMatchesSeal(body, digest.toUpper()));
    EXPECT_FALSE(canonicalBodyMatchesSeal(QStringLiteral("고친 내용"), digest));
    // A missing body is treated as an empty one and matches the empty body's digest.
    EXPECT_TRUE(canonicalBodyMatchesSeal(std::nullopt, canonicalBodySha256(QString())));
}

TEST(RecordIntegrityTest, ModificationTextsAndFingerprint)
{
    // A count of zero or less leaves the number out of the label. A first argument of true wins
    // over the count: with 5 the text still says that the body matches now.
    EXPECT_EQ(recordModificationText(false, 0), QStringLiteral("수정됨"));
    EXPECT_EQ(recordModificationText(false, -1), QStringLiteral("수정됨"));
    EXPECT_EQ(recordModificationText(false, 2), QStringLiteral("수정됨 2회"));
    EXPECT_EQ(recordModificationText(true, 5), QStringLiteral("지금 본문 일치"));
    EXPECT_EQ(recordDetailModificationText(0), QStringLiteral("수정됨"));
    EXPECT_EQ(recordDetailModificationText(3), QStringLiteral("처음 받은 뒤 수정됨 3회"));

    const QString digest = canonicalBodySha256(QStringLiteral("x"));
    // The prefix is twelve characters long; shorter text comes back whole, without padding.
    EXPECT_EQ(fingerprintPrefix(digest), digest.left(12));
    EXPECT_EQ(fingerprintPrefix(QStringLiteral("0123456789ab")), QStringLiteral("0123456789ab"));
    EXPECT_EQ(fingerprintPrefix(QStringLiteral("abc")), QStringLiteral("abc"));
}

TEST(RecordIntegrityTest, EvidenceTokensStandApartFromLettersAndDigits)
{
    // A token is a capital E with digits, or four digits, a hyphen and four digits. A Latin letter
    // or a digit touching it rules it out as a whole: "2024-00071" is not cut down to "2024-0007".
    // Hangul may touch it, as in "근거E3".
    const struct {
        QString label;
        QStringList tokens;
    } cases[] = {
        {QStringLiteral("E3, E12"), {QStringLiteral("E3"), QStringLiteral("E12")}},
        {QStringLiteral("XE3"), {}},
        {QStringLiteral("e3"), {}},
        {QStringLiteral("2024-0007"), {QStringLiteral("2024-0007")}},
        {QStringLiteral("12024-0007"), {}},
        {QStringLiteral("2024-00071"), {}},
        {QStringLiteral("근거E3·2024-0007"), {QStringLiteral("E3"), QStringLiteral("2024-0007")}},
        // Digits of other scripts are no digits here.
        {QStringLiteral("E") + QChar(0x0663), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        EXPECT_EQ(evidenceLabelTokens(c.label), c.tokens);
    }
}

TEST(RecordIntegrityTest, EvidenceLabelsMatchByTokenOrByTrimmedText)
{
    // One shared token is enough, so "E3, E5" matches "E5". Labels without tokens are compared as
    // trimmed text, where U+FEFF at the edge is trimmed like a space. A label with a token does
    // not match one without.
    const struct {
        QString a;
        QString b;
        bool match;
    } cases[] = {
        {QStringLiteral("E3"), QStringLiteral("근거 E3"), true},
        {QStringLiteral("E3, E5"), QStringLiteral("E5"), true},
        {QStringLiteral("E3"), QStringLiteral("E4"), false},
        {QStringLiteral("수업 태도"), QChar(0xFEFF) + QStringLiteral(" 수업 태도  "), true},
        {QStringLiteral("E3"), QStringLiteral("수업 태도"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString(c.a + u" | " + c.b).toStdString());
        EXPECT_EQ(evidenceLabelsMatch(c.a, c.b), c.match);
    }
}

} // namespace
} // namespace norvash
