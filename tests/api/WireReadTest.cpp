/*
 * Checks the helpers that read typed values out of JSON objects. Most tests look up keys in one
 * shared constant sample, while the list and date tests add inputs of their own. The helpers
 * differ in what they forgive: required forgives nothing, optional accepts absent and null, and
 * flag and the lenient date reader answer false or nothing for bad values.
 */
#include "api/WireRead.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace {

// big is the largest qint64, 2^63 - 1, and huge is 2^64 - 1, which fits only an unsigned type.
// bad_when is well formed but names 30 February.
const Json sample = Json::parse(R"({
    "id": "r1", "count": 3, "big": 9223372036854775807, "huge": 18446744073709551615, "ratio": 2,
    "share": 0.5, "done": true, "no": false, "nothing": null, "text_flag": "true", "one": 1,
    "when": "2026-03-01T09:30:00Z", "bad_when": "2026-02-30T09:00:00Z", "nested": {"a": 1},
    "names": ["a", 2, "b", null], "empty_list": []
})");

TEST(WireRead, RequiredAndOptionalFollowTheirRules)
{
    EXPECT_EQ(wire::required<QString>(sample, "id"), QStringLiteral("r1"));
    EXPECT_EQ(wire::required<int>(sample, "count"), 3);
    // Going through double would break this: 2^63 - 1 has no exact double and would round up to
    // 2^63.
    EXPECT_EQ(wire::required<qint64>(sample, "big"), std::numeric_limits<qint64>::max());
    // A whole number is accepted as a double, but 0.5 is not accepted as an int below.
    EXPECT_EQ(wire::required<double>(sample, "ratio"), 2.0);
    EXPECT_EQ(wire::required<bool>(sample, "no"), false);
    EXPECT_EQ(wire::required<Json>(sample, "nested"), (Json{{"a", 1}}));
    EXPECT_EQ(wire::requiredObject(sample, "nested"), (Json{{"a", 1}}));

    // Missing, null and mistyped required values fail the call.
    EXPECT_THROW(wire::required<QString>(sample, "absent"), TypeException);
    EXPECT_THROW(wire::required<QString>(sample, "nothing"), TypeException);
    EXPECT_THROW(wire::required<QString>(sample, "count"), TypeException);
    EXPECT_THROW(wire::required<int>(sample, "share"), TypeException);
    // Values out of range have to throw; a plain narrowing of 2^63 - 1 to 32 bits would typically
    // yield -1.
    EXPECT_THROW(wire::required<int>(sample, "big"), TypeException);
    EXPECT_THROW(wire::required<qint64>(sample, "huge"), TypeException);
    EXPECT_THROW(wire::required<bool>(sample, "one"), TypeException);
    EXPECT_THROW(wire::requiredObject(sample, "names"), TypeException);
    EXPECT_THROW(wire::required<QString>(Json::array(), "id"), TypeException);

    EXPECT_EQ(wire::optional<QString>(sample, "absent"), std::nullopt);
    EXPECT_EQ(wire::optional<QString>(sample, "nothing"), std::nullopt);
    EXPECT_EQ(wire::optional<int>(sample, "count"), 3);
    // Optional covers absence and null only. A value of the wrong type still throws.
    EXPECT_THROW(wire::optional<int>(sample, "id"), TypeException);
    EXPECT_EQ(wire::optionalObject(sample, "nothing"), std::nullopt);
    EXPECT_THROW(wire::optionalObject(sample, "id"), TypeException);

    EXPECT_THROW(wire::object(Json::array()), TypeException);
}

TEST(WireRead, FlagIsTrueOnlyForTheLiteralTrue)
{
    EXPECT_TRUE(wire::flag(sample, "done"));
    // The text "true" and the number 1 are not converted, and none of these values throws.
    for (const char *key : {"no", "nothing", "absent", "text_flag", "one", "nested"})
        EXPECT_FALSE(wire::flag(sample, key)) << key;
}

TEST(WireRead, ListsSkipOrFailOnBadElements)
{
    // From ["a", 2, "b", null] the number and the null are dropped, while Fail throws on the same
    // list.
    EXPECT_EQ(wire::list<QString>(sample, "names", wire::BadElement::Skip), (QList<QString>{"a", "b"}));
    EXPECT_THROW(wire::list<QString>(sample, "names", wire::BadElement::Fail), TypeException);
    EXPECT_TRUE(wire::list<QString>(sample, "absent", wire::BadElement::Fail).isEmpty());
    EXPECT_TRUE(wire::list<QString>(sample, "nothing", wire::BadElement::Fail).isEmpty());
    EXPECT_TRUE(wire::list<QString>(sample, "empty_list", wire::BadElement::Fail).isEmpty());
    // Skip excuses bad elements, not a value that is no list.
    EXPECT_THROW(wire::list<QString>(sample, "id", wire::BadElement::Skip), TypeException);

    const Json rows = Json::parse(R"({"rows": [{"id": "a"}, {"id": 1}, "x", {"id": "b"}]})");
    // Throws for {"id": 1} and for "x". Skip must therefore absorb the reader's exception for each
    // element and go on to "b", while Fail lets it through.
    const auto readRow = [](const Json &row) { return wire::required<QString>(wire::object(row, "rows"), "id"); };
    EXPECT_EQ(wire::list<QString>(rows, "rows", wire::BadElement::Skip, readRow), (QList<QString>{"a", "b"}));
    EXPECT_THROW(wire::list<QString>(rows, "rows", wire::BadElement::Fail, readRow), TypeException);
}

TEST(WireRead, StrictAndLenientDateTimes)
{
    EXPECT_EQ(wire::requiredDateTime(sample, "when"), QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC));
    // Text that is no valid date raises FormatException; a missing value or another type raises
    // TypeException. The lenient reader turns both problems into nothing.
    EXPECT_THROW(wire::requiredDateTime(sample, "bad_when"), FormatException);
    EXPECT_THROW(wire::requiredDateTime(sample, "absent"), TypeException);
    EXPECT_THROW(wire::requiredDateTime(sample, "count"), TypeException);
    EXPECT_EQ(wire::optionalDateTime(sample, "nothing"), std::nullopt);
    EXPECT_THROW(wire::optionalDateTime(sample, "bad_when"), FormatException);
    EXPECT_EQ(wire::lenientDateTime(sample, "bad_when"), std::nullopt);
    EXPECT_EQ(wire::lenientDateTime(sample, "count"), std::nullopt);
    EXPECT_EQ(wire::lenientDateTime(sample, "when"), QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC));
}

TEST(WireRead, TryDateReadsIsoTextsOnly)
{
    const QDateTime utc(QDate(2026, 3, 1), QTime(0, 0, 5, 123), Qt::UTC);
    struct Case {
        Json value;
        std::optional<QDateTime> expected;
    };
    // Offsets are applied: 09:00:05.123 at +09:00 is 00:00:05.123 UTC. Digits beyond milliseconds
    // are cut, so .1239 gives 123, not 124. Without an offset the time is local, and a bare date
    // is local midnight. 2026 is no leap year, so 29 February fails, as do hour 25 and an offset
    // of 25 hours.
    const QList<Case> cases{
        {"2026-03-01T00:00:05.123Z", utc},
        {"2026-03-01T00:00:05.123456+00:00", utc},
        {"2026-03-01T09:00:05.123+09:00", utc},
        {"2026-03-01T09:00:05.123+0900", utc},
        {"2026-03-01 09:00:05.1239", QDateTime(QDate(2026, 3, 1), QTime(9, 0, 5, 123), Qt::LocalTime)},
        {"2026-03-01T09:00", QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::LocalTime)},
        {"2026-03-01", QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::LocalTime)},
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"2026-03-01T25:00:00Z", std::nullopt},
        {"2026-03-01T10:00:00+25:00", std::nullopt},
        {"01.03.2026", std::nullopt},
        {"", std::nullopt},
        {1767225600, std::nullopt},
        {Json::array({"2026-03-01"}), std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.dump());
        const auto parsed = _tryDate(c.value);
        // The assertion stops the test on a mismatch, so expected is never dereferenced while
        // empty.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            // Comparing instants lets a result with an offset match the expected UTC value.
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch());
        }
    }
}

} // namespace
