/*
 * Checks that rolledLocalDateTime carries parts outside their range into the next larger unit, and
 * that it counts in wall-clock time. The first test uses whatever zone the process has; the second
 * switches to a zone with daylight saving through a scoped helper.
 */
#include "domain/LocalDateTime.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace norvash;

TEST(LocalDateTime, OutOfRangePartsRollOver)
{
    struct Case {
        int year, month, day, hour, minute, second;
        QDateTime expected;
    };
    const auto local = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
    };
    // Day 0 means the last day of the month before, and month 0 the December before. Carries add
    // up: 31 April 10:75 becomes 1 May, and 75 minutes become 1:15, giving 11:15.
    const Case cases[] = {
        {2026, 3, 0, 0, 0, 0, local(2026, 2, 28)},
        {2028, 3, 0, 0, 0, 0, local(2028, 2, 29)},
        {2026, 2, 30, 0, 0, 0, local(2026, 3, 2)},
        {2028, 2, 30, 0, 0, 0, local(2028, 3, 1)},
        {2026, 13, 1, 0, 0, 0, local(2027, 1, 1)},
        {2026, 0, 1, 0, 0, 0, local(2025, 12, 1)},
        {2026, 1, 1, 0, 0, -1, local(2025, 12, 31, 23, 59, 59)},
        {2026, 12, 31, 24, 0, 0, local(2027, 1, 1)},
        {2026, 4, 31, 10, 75, 0, local(2026, 5, 1, 11, 15)},
        {2026, 5, 17, 9, 30, 0, local(2026, 5, 17, 9, 30)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(rolledLocalDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected);
    }
}

namespace {

// Switches the process's local zone for one test.
class LocalZone {
public:
    // The old value is saved before TZ is overwritten; tzset makes the C library read the new one.
    explicit LocalZone(const char *zone)
        : m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    // Runs on leaving the scope, so later tests do not inherit the zone.
    ~LocalZone()
    {
        qputenv("TZ", m_previous);
        tzset();
    }

private:
    QByteArray m_previous;
};

} // namespace

TEST(LocalDateTime, RollOverKeepsWallClockTimeAcrossDaylightSavingChanges)
{
    // Must stand before the first date-time is built, since local times are resolved in the zone
    // then in force.
    const LocalZone zone("America/New_York");
    // 8 March 2026 is the spring-forward day; 31 hours after midnight of
    // 7 March is 07:00 on 8 March on the wall clock.
    const QDateTime rolled = rolledLocalDateTime(2026, 3, 7, 31);
    EXPECT_EQ(rolled.date(), QDate(2026, 3, 8));
    EXPECT_EQ(rolled.time(), QTime(7, 0));
    // The skipped hour makes it only 30 real hours later.
    EXPECT_EQ(rolledLocalDateTime(2026, 3, 7).secsTo(rolled), 30 * 3600);
}
