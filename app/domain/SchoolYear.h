#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

// The Korean school year runs from 1 March to the end of February.
namespace norvash {

// The academic year that contains the date: its calendar year, or the year
// before in January and February. A date-time is read in its own time zone.
int academicYearFor(const QDate &date);
int academicYearFor(const QDateTime &dateTime);

// First and last day of an academic year at local midnight; callers use them as
// the first and last selectable dates of date pickers.
struct AcademicYearRange {
    QDateTime start; // 1 March of the year
    QDateTime end;   // last day of February of the following year
};
AcademicYearRange academicYearRange(int year);

// The semester of a date: 1 for March to August, else 2.
int semesterFor(const QDate &date);

// A class's short label and title: grade 3 and "2반" give "3-2" (every "반"
// removed) and "3학년 2반"; without a grade both are the class name.
QString classCodeFor(std::optional<int> grade, const QString &name);
QString classTitleFor(std::optional<int> grade, const QString &name);

// "3-2" (digits, a hyphen, digits, spaces allowed around each) becomes
// "3학년 2반", keeping the digits as written; any other text is unchanged.
QString expandedClassName(const QString &name);

} // namespace norvash

namespace norvash {

// The grade of a short class label: the whole number before its first "-"
// ("3-2" gives 3); none when there is no "-" or no number before it ("2반").
std::optional<int> gradeOfClassCode(const QString &classCode);

} // namespace norvash
