#pragma once

#include <QDateTime>
#include <QString>

namespace norvash {

// A school term: semester 1 runs from March to August, semester 2 from
// September to the end of the next February. `year` is the school year, the
// calendar year in which its first semester begins.
class AcademicTerm {
public:
    // Any range a caller chooses; forDate and previous build the standard ones.
    AcademicTerm(int year, int semester, QDateTime start, QDateTime end);

    // The standard term that contains the time, read in local time.
    static AcademicTerm forDate(const QDateTime &time);

    int year() const { return m_year; }
    int semester() const { return m_semester; }
    // Local 00:00 of the first day.
    const QDateTime &start() const { return m_start; }
    // Local 00:00 of the last day.
    const QDateTime &end() const { return m_end; }

    // The standard term before this one, by year and semester only.
    AcademicTerm previous() const;
    // "2025학년도 1학기".
    QString label() const;
    // Whether the time's local calendar day lies between the first and the
    // last day, both included.
    bool contains(const QDateTime &time) const;

    bool operator==(const AcademicTerm &) const = default;

    // The standard range of a semester.
    static AcademicTerm standard(int year, int semester);

private:
    int m_year;
    int m_semester;
    QDateTime m_start;
    QDateTime m_end;
};

} // namespace norvash
