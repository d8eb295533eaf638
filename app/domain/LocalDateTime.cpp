/*
 * Builds local date-times from parts that may overflow, by carrying time into days and months into
 * years, and compares optional date-times by local day.
 */
#include "domain/LocalDateTime.h"

#include <QDate>
#include <QTime>

namespace norvash {
namespace {

// Floor division, so that negative parts borrow from the unit above.
qint64 floorDiv(qint64 value, qint64 divisor)
{
    // C++ division truncates toward zero: -1 / 12 is 0, and the correction makes it -1.
    qint64 quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0)))
        --quotient;
    return quotient;
}

} // namespace

QDateTime rolledLocalDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // Months are counted from year 0, so month 0 of 2024 is index 24287, which splits into 2023
    // and December.
    const qint64 monthIndex = qint64(year) * 12 + (month - 1);
    const qint64 normalisedYear = floorDiv(monthIndex, 12);
    const int normalisedMonth = int(monthIndex - normalisedYear * 12) + 1;
    const QDate firstOfMonth(int(normalisedYear), normalisedMonth, 1);
    if (!firstOfMonth.isValid())
        return {};

    constexpr qint64 msPerDay = 24LL * 60 * 60 * 1000;
    const qint64 timeMs = ((qint64(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
    // Hour -1 gives -1 extra day and 23:00.
    const qint64 extraDays = floorDiv(timeMs, msPerDay);
    const int msOfDay = int(timeMs - extraDays * msPerDay);

    // 30 February 2023 is 1 February plus 29 days, 2 March.
    const QDate date = firstOfMonth.addDays(qint64(day) - 1 + extraDays);
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(msOfDay), Qt::LocalTime);
}

bool sameLocalDay(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    if (!a || !b)
        return !a && !b;
    return a->toLocalTime().date() == b->toLocalTime().date();
}

} // namespace norvash
