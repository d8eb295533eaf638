/*
 * Builds ranges between local midnights and tests whether a time falls inside one. Each factory
 * reduces its input to local calendar days and sets the end to the midnight after the last day,
 * which is what contains and lastDay rely on.
 */
#include "domain/RecordPeriodRange.h"

#include <utility>

namespace norvash {

namespace {

QDateTime periodMidnight(QDate day)
{
    return QDateTime(day, QTime(0, 0));
}

} // namespace

RecordPeriodRange::RecordPeriodRange(QDateTime start, QDateTime end)
    : m_start(std::move(start))
    , m_end(std::move(end))
{
}

RecordPeriodRange RecordPeriodRange::semester(const QDateTime &now)
{
    const QDate today = now.toLocalTime().date();
    const int year = today.year();
    const int month = today.month();
    if (month >= 3 && month <= 8)
        return {periodMidnight(QDate(year, 3, 1)), periodMidnight(QDate(year, 9, 1))};
    if (month >= 9)
        return {periodMidnight(QDate(year, 9, 1)), periodMidnight(QDate(year + 1, 3, 1))};
    // January and February reach this line: January 2025 gives 1 September 2024 to 1 March 2025.
    return {periodMidnight(QDate(year - 1, 9, 1)), periodMidnight(QDate(year, 3, 1))};
}

RecordPeriodRange RecordPeriodRange::last30Days(const QDateTime &now)
{
    const QDate today = now.toLocalTime().date();
    // On 30 June the range runs from 1 June to the midnight of 1 July, 30 days with today
    // included.
    return {periodMidnight(today.addDays(-29)), periodMidnight(today.addDays(1))};
}

RecordPeriodRange RecordPeriodRange::inclusive(const QDateTime &first, const QDateTime &last)
{
    return {periodMidnight(first.toLocalTime().date()), periodMidnight(last.toLocalTime().date().addDays(1))};
}

bool RecordPeriodRange::contains(const QDateTime &at) const
{
    if (at < m_start)
        return false;
    return at < m_end;
}

QDate RecordPeriodRange::lastDay() const
{
    return m_end.date().addDays(-1);
}

} // namespace norvash
