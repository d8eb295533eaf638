#include "platform/LegacyKoreanDecoder.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace norvash;

TEST(LegacyKoreanDecoder, ReadsCodePage949AndRefusesMalformedBytes)
{
    struct Case {
        QByteArray bytes;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {QByteArray(), QString()},
        {QByteArray("\xC8\xAB\xB1\xE6\xB5\xBF"), QStringLiteral("홍길동")},
        {QByteArray("1,\xC8\xAB\xB1\xE6\xB5\xBF\r\n"), QStringLiteral("1,홍길동\r\n")},
        {QByteArray("\x81\x41"), QStringLiteral("갂")},  // unified Hangul code, beyond EUC-KR
        {QByteArray("\xA2\xE6"), QStringLiteral("€")},
        {QByteArray("\\"), QStringLiteral("\\")},        // a backslash, not a won sign
        {QByteArray("\xC8\xAB\xC8"), std::nullopt},      // lead byte cut off at the end
        {QByteArray("\xC8\x20"), std::nullopt},          // lead byte without a trail byte
        {QByteArray("\xA8\xFF"), std::nullopt},
        {QByteArray("\xFF\xFF"), std::nullopt},
        {QByteArray("\xB1\xE8\x80"), std::nullopt},
        {QByteArray("\xB1\xE8\xC3\xB6\xBC\xF6"), QStringLiteral("김철수")},
        {QByteArray("caf\xE9 au lait"), std::nullopt},  // Latin-1 text
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toHex(' ').toStdString());
        EXPECT_EQ(decodeWindowsKoreanText(c.bytes), c.text);
    }
}
