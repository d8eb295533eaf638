/*
 * Maps dates to school years and semesters, and converts between the short and long forms of class
 * names. With a grade given, classCodeFor writes the "3-2" form that expandedClassName and
 * gradeOfClassCode read.
 */
#include "domain/SchoolYear.h"

#include "core/Text.h"
#include "domain/LocalDateTime.h"

namespace norvash {

int academicYearFor(const QDate &date)
{
    return date.month() <= 2 ? date.year() - 1 : date.year();
}

int academicYearFor(const QDateTime &dateTime)
{
    return academicYearFor(dateTime.date());
}

AcademicYearRange academicYearRange(int year)
{
    // Day 0 of March is the last day of February, 29 February in leap years.
    return {rolledLocalDateTime(year, 3, 1), rolledLocalDateTime(year + 1, 3, 0)};
}

int semesterFor(const QDate &date)
{
    // January and February count as semester 2, in step with academicYearFor: January 2025 is
    // semester 2 of year 2024.
    return date.month() >= 3 && date.month() <= 8 ? 1 : 2;
}

QString classCodeFor(std::optional<int> grade, const QString &name)
{
    if (!grade)
        return name;
    // remove edits in place, so it works on a copy and leaves the caller's name alone.
    return QString::number(*grade) + u'-' + QString(name).remove(QStringLiteral("반"));
}

QString classTitleFor(std::optional<int> grade, const QString &name)
{
    if (!grade)
        return name;
    return QString::number(*grade) + QStringLiteral("학년 ") + name;
}

QString expandedClassName(const QString &name)
{
    static const QRegularExpression pattern = text::regex(QStringLiteral(R"(^\s*(\d+)\s*-\s*(\d+)\s*$)"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return name;
    return QString(match.captured(1) + u"학년 " + match.captured(2) + u'반');
}

} // namespace norvash

namespace norvash {

std::optional<int> gradeOfClassCode(const QString &classCode)
{
    const qsizetype dash = classCode.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return std::nullopt;
    bool ok = false;
    // Spaces around the number are dropped, so "3 - 2" gives 3. With "-2" nothing is left before
    // the dash, toInt fails and the result is none.
    const int grade = classCode.left(dash).trimmed().toInt(&ok);
    return ok ? std::optional(grade) : std::nullopt;
}

} // namespace norvash
