/*
 * Maps dates to school terms and back to date ranges. forDate() and previous() only pick a year
 * and semester and leave the range to standard(), while contains() works on whatever range the
 * object holds.
 */
#include "domain/followup/AcademicTerm.h"

namespace norvash {

namespace {

QDateTime termMidnight(const QDate &date)
{
    return QDateTime(date, QTime(0, 0), Qt::LocalTime);
}

} // namespace

AcademicTerm::AcademicTerm(int year, int semester, QDateTime start, QDateTime end)
    : m_year(year)
    , m_semester(semester)
    , m_start(std::move(start))
    , m_end(std::move(end))
{
}

AcademicTerm AcademicTerm::standard(int year, int semester)
{
    // A semester other than 1 is built as semester 2.
    if (semester == 1)
        return AcademicTerm(year, 1, termMidnight(QDate(year, 3, 1)), termMidnight(QDate(year, 8, 31)));
    // The last day of February, 28 or 29, as the day before 1 March.
    return AcademicTerm(year, 2, termMidnight(QDate(year, 9, 1)), termMidnight(QDate(year + 1, 3, 1).addDays(-1)));
}

AcademicTerm AcademicTerm::forDate(const QDateTime &time)
{
    const QDate day = time.toLocalTime().date();
    if (day.month() >= 3 && day.month() <= 8)
        return standard(day.year(), 1);
    if (day.month() >= 9)
        return standard(day.year(), 2);
    // January and February close the second semester begun the autumn before: 10 February 2025 is
    // in semester 2 of 2024.
    return standard(day.year() - 1, 2);
}

AcademicTerm AcademicTerm::previous() const
{
    return m_semester == 2 ? standard(m_year, 1) : standard(m_year - 1, 2);
}

QString AcademicTerm::label() const
{
    return QStringLiteral("%1학년도 %2학기").arg(m_year).arg(m_semester);
}

bool AcademicTerm::contains(const QDateTime &time) const
{
    // Compares days, not times, because m_end is the midnight that opens the last day; 31 August
    // at 18:00 still belongs to semester 1.
    const QDate day = time.toLocalTime().date();
    return day >= m_start.toLocalTime().date() && day <= m_end.toLocalTime().date();
}

} // namespace norvash
