/*
 * Checks the school year, which is named after the calendar year of its March, and the expansion
 * of short class names. The year of a date and the range of a year are tested against each other:
 * both ends of a range must map back to the year it came from.
 */
#include "domain/SchoolYear.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace norvash;

TEST(SchoolYear, AcademicYearTurnsOnFirstOfMarch)
{
    struct Case {
        QDate date;
        int year;
    };
    // January and February count to the year before, so 29 February 2028 still belongs to 2027.
    const Case cases[] = {
        {QDate(2026, 2, 28), 2025},
        {QDate(2026, 1, 1), 2025},
        {QDate(2026, 3, 1), 2026},
        {QDate(2026, 12, 31), 2026},
        {QDate(2028, 2, 29), 2027},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(academicYearFor(c.date), c.year);
        // The last second of the day must give the same year as the bare date.
        EXPECT_EQ(academicYearFor(QDateTime(c.date, QTime(23, 59, 59))), c.year);
    }
}

TEST(SchoolYear, AcademicYearReadsTheMonthInTheValuesOwnZone)
{
    // 28 Feb 2026 16:00 UTC is already 1 March 01:00 in Seoul.
    const QDateTime utc(QDate(2026, 2, 28), QTime(16, 0), Qt::UTC);
    // The value is read as it stands, in UTC, where the month is still February.
    EXPECT_EQ(academicYearFor(utc), 2025);
    // Holds when the process runs in a zone where that instant is already in March, such as Seoul.
    EXPECT_EQ(academicYearFor(utc.toLocalTime()), 2026);
    EXPECT_EQ(academicYearFor(utc.toTimeZone(QTimeZone("Asia/Seoul"))), 2026);
}

TEST(SchoolYear, RangeRunsFromFirstOfMarchToTheLastDayOfFebruary)
{
    struct Case {
        int year;
        QDate start;
        QDate end;
    };
    // The end depends on leap years: the year 2027 ends on 29 February 2028.
    const Case cases[] = {
        {2025, QDate(2025, 3, 1), QDate(2026, 2, 28)},
        {2027, QDate(2027, 3, 1), QDate(2028, 2, 29)},
        {2099, QDate(2099, 3, 1), QDate(2100, 2, 28)}, // 2100 is not a leap year
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.year);
        const AcademicYearRange range = academicYearRange(c.year);
        EXPECT_EQ(range.start, QDateTime(c.start, QTime(0, 0), Qt::LocalTime));
        // The end is midnight at the start of the last day, not the first instant after the range.
        // That is why it still maps to the same year below; comparing date-times against it would
        // leave out the rest of that day.
        EXPECT_EQ(range.end, QDateTime(c.end, QTime(0, 0), Qt::LocalTime));
        EXPECT_EQ(range.start.timeSpec(), Qt::LocalTime);
        EXPECT_EQ(academicYearFor(range.start), c.year);
        EXPECT_EQ(academicYearFor(range.end), c.year);
    }
}

TEST(SchoolYear, ExpandedClassNameOnlyExpandsGradeHyphenClass)
{
    struct Case {
        QString input;
        QString expected;
    };
    // White space around either number is dropped, U+FEFF and the no-break space included, but
    // leading zeros stay: "03" is not turned into "3". Anything other than two ASCII numbers
    // around one hyphen comes back unchanged.
    const Case cases[] = {
        {QStringLiteral("3-2"), QStringLiteral("3학년 2반")},
        {QStringLiteral(" 3 - 2 "), QStringLiteral("3학년 2반")},
        {QStringLiteral("\uFEFF03-\u00A010"), QStringLiteral("03학년 10반")},
        {QStringLiteral("3-2-1"), QStringLiteral("3-2-1")},
        {QStringLiteral("3반"), QStringLiteral("3반")},
        {QStringLiteral("1학년 2반"), QStringLiteral("1학년 2반")},
        {QStringLiteral("3-"), QStringLiteral("3-")},
        {QStringLiteral("\u0663-2"), QStringLiteral("\u0663-2")}, // only ASCII digits
        {QString(), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(expandedClassName(c.input), c.expected);
    }
}
