/*
 * Pins down how column values cross between SQLite and the program: JSON text for lists and maps,
 * whole epoch seconds for date-times, ISO text for calendar days, and 0 or 1 for booleans. Reading
 * is mostly lenient, turning malformed JSON into an empty value, while writing a value that cannot
 * be represented throws. The date-time cases compare against local time and expect the process to
 * run at UTC+9.
 */
#include "core/Errors.h"
#include "data/ColumnConverters.h"
#include "data/StoredValues.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>

namespace norvash {
namespace {

TEST(StringListConverter, KeepsOnlyStringsAndReadsBadTextAsEmpty)
{
    struct Case {
        const char *stored;
        QStringList expected;
    };
    // Inside an array, elements that are not strings are dropped one by one: ["a",1,null] leaves
    // just a. Text that is not a JSON array, including an object or an empty text, gives an empty
    // list and no exception.
    const Case cases[] = {
        {R"(["a",1,null])", {QStringLiteral("a")}},
        {"abc", {}},
        {R"({"a":"b"})", {}},
        {"", {}},
        {R"(["나","b"])", {QStringLiteral("나"), QStringLiteral("b")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StringListConverter::fromSql(QString::fromUtf8(c.stored)), c.expected) << c.stored;
    EXPECT_EQ(StringListConverter::toSql({QStringLiteral("a"), QStringLiteral("학업")}), QStringLiteral(R"(["a","학업"])"));
}

TEST(JsonMapConverter, ReadsObjectsInOrderAndAnythingElseAsEmpty)
{
    EXPECT_EQ(JsonMapConverter::fromSql(QStringLiteral("[1]")), Json::object());
    EXPECT_EQ(JsonMapConverter::fromSql(QStringLiteral("not json")), Json::object());
    // z comes before a on purpose: a map that sorted its keys would write a first and break the
    // comparison of the dumped text.
    const Json map = JsonMapConverter::fromSql(QStringLiteral(R"({"z":1,"a":{"b":[true]}})"));
    EXPECT_EQ(json::dumpString(map), QStringLiteral(R"({"z":1,"a":{"b":[true]}})"));
    // Writing is stricter than reading. A non-object is an ArgumentException, and NaN, for which
    // JSON has no notation, is a FormatException.
    EXPECT_THROW(JsonMapConverter::toSql(Json::array()), ArgumentException);
    EXPECT_THROW(JsonMapConverter::toSql(Json{{"x", std::nan("")}}), FormatException);
}

TEST(ColumnConverters, SqlNullReadsAsAbsent)
{
    EXPECT_FALSE(StringListConverter::fromSqlNullable(QVariant()).has_value());
    EXPECT_FALSE(JsonMapConverter::fromSqlNullable(QVariant()).has_value());
    EXPECT_FALSE(IntListConverter::fromSqlNullable(QVariant()).has_value());
    // An absent value becomes an invalid QVariant, which Qt binds as SQL NULL. The next line shows
    // the other side: a stored [] is a present but empty list.
    EXPECT_FALSE(StringListConverter::toSqlNullable(std::nullopt).isValid());
    EXPECT_EQ(StringListConverter::fromSqlNullable(QStringLiteral("[]")), QStringList());
    // 1.5 is dropped along with the string; it is not rounded to 1 or 2.
    EXPECT_EQ(IntListConverter::fromSql(QStringLiteral(R"([10,"x",1.5,30])")), (QList<qint64>{10, 30}));
}

TEST(StoredValues, DateTimesStoreWholeSecondsAndReadBackLocal)
{
    // The 999 ms show that seconds are truncated: 12:00:00.999 reads back as 12:00:00, where
    // rounding would give 12:00:01.
    const QDateTime local(QDate(2026, 3, 2), QTime(12, 0, 0, 999), Qt::LocalTime);
    const qint64 seconds = stored::secondsFromDateTime(local);
    const QDateTime back = stored::dateTimeFromSeconds(seconds);
    EXPECT_EQ(back.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(back.time(), QTime(12, 0, 0));
    EXPECT_EQ(back.date(), QDate(2026, 3, 2));
    // The same instant given in UTC stores the same integer.
    EXPECT_EQ(stored::secondsFromDateTime(local.toUTC()), seconds);
    EXPECT_EQ(stored::toSqlValue(local.toUTC()), QVariant(seconds));
    // Before 1970 the fraction is cut toward zero.
    EXPECT_EQ(stored::secondsFromDateTime(QDateTime::fromMSecsSinceEpoch(-1500, QTimeZone::utc())), -1);
}

TEST(StoredValues, ProgramValuesBindByTheirStoredForm)
{
    EXPECT_EQ(stored::toSqlValue(true), QVariant(qint64(1)));
    EXPECT_EQ(stored::toSqlValue(false), QVariant(qint64(0)));
    EXPECT_EQ(stored::toSqlValue(QDate(2026, 1, 5)), QVariant(QStringLiteral("2026-01-05")));
    EXPECT_EQ(stored::toSqlValue(QStringList{QStringLiteral("a")}), QVariant(QStringLiteral(R"(["a"])")));
    EXPECT_EQ(stored::toSqlValue(stored::jsonVariant(Json{{"k", 1}})), QVariant(QStringLiteral(R"({"k":1})")));
    // An invalid QDateTime binds as NULL, so no made-up instant is stored.
    EXPECT_FALSE(stored::toSqlValue(QDateTime()).isValid());
    EXPECT_EQ(stored::toSqlValue(QStringLiteral("x")), QVariant(QStringLiteral("x")));
}

TEST(StoredValues, ReadersAcceptSecondsAndIsoText)
{
    const QDateTime instant = QDateTime(QDate(2026, 5, 1), QTime(9, 30), Qt::LocalTime);
    const qint64 seconds = stored::secondsFromDateTime(instant);
    EXPECT_EQ(stored::readDateTime(QVariant(seconds)), instant);
    // 00:30 UTC is 09:30 at UTC+9, the same instant as the local value above.
    EXPECT_EQ(stored::readDateTime(QStringLiteral("2026-05-01T00:30:00Z")), instant);
    EXPECT_FALSE(stored::readDateTime(QVariant()).has_value());
    EXPECT_THROW(stored::readDateTime(QStringLiteral("next week")), FormatException);

    EXPECT_EQ(stored::readCalendarDay(QStringLiteral("2026-05-01")), QDate(2026, 5, 1));
    EXPECT_EQ(stored::readCalendarDay(QVariant(seconds)), QDate(2026, 5, 1));
    // A UTC evening is already the next day in Seoul.
    EXPECT_EQ(stored::calendarDayText(QDateTime(QDate(2026, 5, 1), QTime(20, 0), QTimeZone::utc())),
              QStringLiteral("2026-05-02"));
    // 2 also reads as true, so a reader does not depend on the stored value being exactly 1.
    EXPECT_EQ(stored::readBoolean(QVariant(qint64(2))), true);
    EXPECT_EQ(stored::readBoolean(QVariant(qint64(0))), false);
}

} // namespace
} // namespace norvash
