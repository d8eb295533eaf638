/*
 * Checks the JSON helpers on text that must come back byte for byte, on malformed text, on numbers
 * JSON cannot express and on nesting depth. Where parse throws a FormatException, tryParse gives
 * none, so bad input goes through both. Writing has limits of its own, which are checked on values
 * built in code.
 */
#include "core/Errors.h"
#include "core/Json.h"

#include <QList>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace norvash;

TEST(Json, RoundTripKeepsKeyOrderNumberKindsAndLargeIntegers)
{
    // The keys are not in alphabetical order, 2.0 has to keep its fraction, and mid is the largest
    // 64-bit integer, which a double would round up to 9223372036854775808.
    const QByteArray text = R"({"zeta":1,"alpha":2.0,"mid":9223372036854775807,"neg":-9223372036854775808,"s":"한글"})";
    const Json value = json::parse(text);
    EXPECT_EQ(json::dump(value), text);

    EXPECT_TRUE(value["zeta"].is_number_integer());
    EXPECT_TRUE(value["alpha"].is_number_float());
    // If both were written as 2, the next reading would turn the floating-point number into an
    // integer.
    EXPECT_NE(json::dump(Json(2)), json::dump(Json(2.0)));
    EXPECT_EQ(value["mid"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(json::string(value["s"]), QStringLiteral("한글"));
}

TEST(Json, DuplicateKeysKeepTheLastValue)
{
    EXPECT_EQ(json::parse(QByteArray(R"({"a":1,"a":2})"))["a"], 2);
}

TEST(Json, MalformedTextThrowsFormatErrorOrGivesNone)
{
    // The last text is a quoted string holding the byte 0xFF, which never occurs in UTF-8.
    for (const char *bad : {"", "{", "<html></html>", "[1,]", "\"\xff\""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(json::parse(QByteArray(bad)), FormatException);
        EXPECT_FALSE(json::tryParse(QByteArray(bad)).has_value());
    }
}

TEST(Json, NonFiniteNumbersCannotBeEncoded)
{
    EXPECT_THROW(json::dump(Json{{"x", std::nan("")}}), FormatException);
    EXPECT_THROW(json::dump(Json::array({std::numeric_limits<double>::infinity()})), FormatException);
    EXPECT_EQ(json::dump(Json{{"x", 1.5}}), QByteArray(R"({"x":1.5})"));
}

TEST(Json, NestingBeyondTheLimitIsRefusedWhenReadingAndWriting)
{
    // A depth of 3 gives [[[1]]]. The return type is spelled out because + on byte arrays can give
    // a lazy expression that refers to temporaries, and these end with the lambda.
    const auto arrays = [](int depth) -> QByteArray { return QByteArray(depth, '[') + '1' + QByteArray(depth, ']'); };
    struct Case {
        const char *name;
        QByteArray text;
        bool accepted;
    };
    const QList<Case> cases{
        {"arrays at the limit", arrays(json::kMaxDepth), true},
        {"arrays one past the limit", arrays(json::kMaxDepth + 1), false},
        {"objects far past the limit", QByteArray("{\"a\":").repeated(20'000) + '1' + QByteArray(20'000, '}'), false},
        {"a deep list inside an object", "{\"detail\":" + arrays(20'000) + '}', false},
        {"brackets inside a text do not nest", "[\"" + QByteArray(1000, '[') + "\"]", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_EQ(json::dump(json::parse(c.text)), c.text);
            EXPECT_TRUE(json::tryParse(c.text).has_value());
        } else {
            EXPECT_THROW(json::parse(c.text), FormatException);
            EXPECT_FALSE(json::tryParse(c.text).has_value());
        }
    }

    // A value the program builds that deep cannot be written either.
    Json deep = 1;
    // Wraps the value in one more array at each turn. It is moved and not copied, as copying would
    // repeat all inner levels each time.
    for (int i = 0; i < 20'000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    EXPECT_THROW(json::dump(deep), FormatException);
    EXPECT_THROW(json::dumpString(deep), FormatException);
    // This check has to give an answer at the same depth and not throw. The only number inside is
    // the integer 1, so the answer is false.
    EXPECT_FALSE(json::hasNonFinite(deep));
}

TEST(Json, StringReaderRefusesOtherKinds)
{
    EXPECT_THROW(json::string(Json(3)), TypeException);
    // A null is refused as well and not read as an empty text.
    EXPECT_THROW(json::string(Json()), TypeException);
}
