// The journal's period ranges, under the program's zone and under one whose
// clocks change for daylight saving.
#include "domain/RecordPeriodRange.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <ctime>

namespace norvash {
namespace {

// Builds a date-time in the local zone, so calls must come after SetUp has switched TZ.
QDateTime periodAt(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Runs its tests once per zone name given as the parameter, so the same calendar expectations must
// hold with and without daylight saving.
class RecordPeriodRangeTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // Saved before the overwrite, for TearDown to put back.
        m_previous = qgetenv("TZ");
        qputenv("TZ", GetParam());
        // Without this the C library could go on using the zone it read earlier.
        tzset();
    }
    void TearDown() override
    {
        qputenv("TZ", m_previous);
        tzset();
    }

private:
    QByteArray m_previous;
};

TEST_P(RecordPeriodRangeTest, semesterFollowsTheSchoolYearsHalves)
{
    // The halves begin on 1 March and 1 September. January and February belong to the half begun
    // the year before: 28 February 2027 lies in the range from 1 September 2026 to 1 March 2027.
    const struct {
        QDateTime now;
        QDateTime start;
        QDateTime end;
    } cases[] = {
        {periodAt(2027, 2, 28, 12), periodAt(2026, 9, 1), periodAt(2027, 3, 1)},
        {periodAt(2027, 1, 1), periodAt(2026, 9, 1), periodAt(2027, 3, 1)},
        {periodAt(2027, 3, 1), periodAt(2027, 3, 1), periodAt(2027, 9, 1)},
        {periodAt(2027, 8, 31, 23, 59), periodAt(2027, 3, 1), periodAt(2027, 9, 1)},
        {periodAt(2027, 9, 1), periodAt(2027, 9, 1), periodAt(2028, 3, 1)},
        {periodAt(2027, 12, 31, 23, 59), periodAt(2027, 9, 1), periodAt(2028, 3, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.now.toString(Qt::ISODate).toStdString());
        const RecordPeriodRange range = RecordPeriodRange::semester(c.now);
        EXPECT_EQ(range.start(), c.start);
        EXPECT_EQ(range.end(), c.end);
        // Half-open: the start instant is in, the end instant out.
        EXPECT_TRUE(range.contains(c.start));
        EXPECT_FALSE(range.contains(c.end));
        // One second on either side of the edges catches an off-by-one at both ends.
        EXPECT_TRUE(range.contains(c.end.addSecs(-1)));
        EXPECT_FALSE(range.contains(c.start.addSecs(-1)));
    }
}

TEST_P(RecordPeriodRangeTest, lastThirtyDaysAndInclusiveRangesKeepWholeCalendarDays)
{
    // The day of the call counts as one of the thirty: 30 June less 29 days is 1 June. The end is
    // the midnight after it, so the rest of that day is in the range.
    const RecordPeriodRange june = RecordPeriodRange::last30Days(periodAt(2026, 6, 30, 23, 59));
    EXPECT_EQ(june.start(), periodAt(2026, 6, 1));
    EXPECT_EQ(june.end(), periodAt(2026, 7, 1));
    EXPECT_FALSE(june.contains(periodAt(2026, 5, 31, 23, 59)));
    EXPECT_TRUE(june.contains(periodAt(2026, 6, 30, 23, 59, 59)));

    // Over a change of the clocks (8 March 2026 in New York) the range still
    // begins at midnight.
    const RecordPeriodRange spring = RecordPeriodRange::last30Days(periodAt(2026, 3, 20, 8));
    // 20 March less 29 calendar days is 19 February. Subtracting fixed 24-hour steps would miss
    // midnight, because one of the days has 23 hours in New York.
    EXPECT_EQ(spring.start(), periodAt(2026, 2, 19));
    EXPECT_EQ(spring.end(), periodAt(2026, 3, 21));

    // The times of day are ignored: 14:00 to 09:00 on one date still gives that whole day.
    const RecordPeriodRange day = RecordPeriodRange::inclusive(periodAt(2026, 5, 5, 14), periodAt(2026, 5, 5, 9));
    EXPECT_EQ(day.start(), periodAt(2026, 5, 5));
    EXPECT_EQ(day.end(), periodAt(2026, 5, 6));
    EXPECT_EQ(day.firstDay(), QDate(2026, 5, 5));
    // The last day is the one before the exclusive end, here 5 May and not 6 May.
    EXPECT_EQ(day.lastDay(), QDate(2026, 5, 5));

    const RecordPeriodRange march = RecordPeriodRange::inclusive(periodAt(2026, 3, 3), periodAt(2026, 3, 10));
    EXPECT_TRUE(march.contains(periodAt(2026, 3, 10, 23, 59, 59)));
    EXPECT_FALSE(march.contains(periodAt(2026, 3, 11)));
    EXPECT_EQ(march.lastDay(), QDate(2026, 3, 10));
}

// GoogleTest allows no slash in a test name, so the zone names cannot serve directly. The names
// follow the index, so the order of the values matters.
INSTANTIATE_TEST_SUITE_P(Zones, RecordPeriodRangeTest, ::testing::Values("Asia/Seoul", "America/New_York"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return info.index == 0 ? std::string("Seoul") : std::string("NewYork");
                         });

} // namespace
} // namespace norvash
