/*
 * Checks the conversion of a loosely typed QVariant into a date-time: null gives no value, a
 * date-time passes through, integers are epoch seconds, and ISO text is parsed. Anything else must
 * raise a FormatException that quotes the input.
 */
#include "core/Errors.h"
#include "data/DateTimeValue.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

// The suite runs with TZ=Asia/Seoul (UTC+9, no daylight saving).
const QDateTime kLocalNine(QDate(2026, 3, 2), QTime(9, 0), Qt::LocalTime);

TEST(DateTimeValueTest, ConvertsEveryStoredForm)
{
    struct Case {
        const char *name;
        QVariant value;
        std::optional<QDateTime> expected;
    };
    const qint64 seconds = kLocalNine.toSecsSinceEpoch();
    const QDateTime utc = kLocalNine.toUTC();
    // 09:00 in Seoul is 00:00 UTC, so the zoned, offset and local texts name one instant. The cast
    // to int loses nothing, as the seconds, 1772409600, are below the 32-bit limit of 2147483647.
    const Case cases[] = {
        {"null", QVariant(), std::nullopt},
        {"typed null", QVariant(QMetaType::fromType<QString>()), std::nullopt},
        {"date-time unchanged", QVariant(utc), utc},
        {"integer seconds", QVariant(seconds), kLocalNine},
        {"int seconds", QVariant(int(seconds)), kLocalNine},
        {"ISO with zone", QVariant(QStringLiteral("2026-03-02T00:00:00Z")), kLocalNine},
        {"ISO with offset", QVariant(QStringLiteral("2026-03-02T09:00:00+09:00")), kLocalNine},
        {"ISO local", QVariant(QStringLiteral("2026-03-02T09:00:00")), kLocalNine},
        {"ISO with space", QVariant(QStringLiteral("2026-03-02 09:00:00")), kLocalNine},
        {"ISO with milliseconds", QVariant(QStringLiteral("2026-03-02T09:00:00.250")), kLocalNine.addMSecs(250)},
        {"calendar day", QVariant(QStringLiteral("2026-03-02")), QDateTime(QDate(2026, 3, 2), QTime(0, 0))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto converted = DateTimeValue::from(c.value);
        // An ASSERT, since the block below dereferences converted and must not do so when it is
        // empty.
        ASSERT_EQ(converted.has_value(), c.expected.has_value());
        if (c.expected) {
            // QDateTime equality compares instants and ignores the time spec, which is why local
            // time is checked separately after the loop.
            EXPECT_EQ(*converted, *c.expected);
            EXPECT_EQ(converted->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch());
        }
    }
    // Integer and text forms read back as local time.
    EXPECT_EQ(DateTimeValue::from(QVariant(seconds))->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(DateTimeValue::from(QVariant(QStringLiteral("2026-03-02T00:00:00Z")))->timeSpec(), Qt::LocalTime);
}

TEST(DateTimeValueTest, RejectsWhatIsNoDateTime)
{
    struct Case {
        QVariant value;
        QString message;
    };
    // 2026-02-30 has the right shape but names no real day. Empty text is an error and not a null,
    // and 1.5 and true are refused although QVariant could convert both to an integer.
    const Case cases[] = {
        {QVariant(QStringLiteral("not a date")), QStringLiteral("Invalid datetime: not a date")},
        {QVariant(QStringLiteral("2026-02-30")), QStringLiteral("Invalid datetime: 2026-02-30")},
        {QVariant(QStringLiteral("")), QStringLiteral("Invalid datetime: ")},
        {QVariant(1.5), QStringLiteral("Invalid datetime: 1.5")},
        {QVariant(true), QStringLiteral("Invalid datetime: true")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        try {
            DateTimeValue::from(c.value);
            // Reached just when no exception was thrown; without it an accepted value would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

} // namespace
} // namespace norvash
