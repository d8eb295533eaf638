#include "desktop/students/StudentsRules.h"

#include "core/Text.h"

#include <algorithm>

namespace norvash {

QList<StudentPtr> studentsRosterOrder(QList<StudentPtr> students)
{
    std::stable_sort(students.begin(), students.end(),
                     [](const StudentPtr &a, const StudentPtr &b) { return a->number < b->number; });
    return students;
}

QList<StudentPtr> studentsMatchingQuery(const QList<StudentPtr> &roster, const QString &query)
{
    const QString needle = text::trim(query);
    if (needle.isEmpty())
        return roster;
    QList<StudentPtr> matching;
    for (const StudentPtr &student : roster)
        if (student->name.contains(needle, Qt::CaseSensitive))
            matching.append(student);
    return matching;
}

StudentRosterTrailing studentRosterTrailing(const StudentRecordStats &stats)
{
    using desktop::DBadgeVariant;
    StudentRosterTrailing trailing;
    if (stats.records <= 0) {
        trailing.noRecords = true;
        return trailing;
    }
    QList<StudentRosterBadge> collected;
    if (stats.pending > 0)
        collected.append({QStringLiteral("검토 %1").arg(stats.pending), DBadgeVariant::orange});
    if (stats.strengths > 0)
        collected.append({QStringLiteral("강점 %1").arg(stats.strengths), DBadgeVariant::green});
    if (!collected.isEmpty()) {
        trailing.badges.append(collected.first());
        if (collected.size() > 1)
            trailing.badges.append({QStringLiteral("+%1").arg(collected.size() - 1), DBadgeVariant::neutral});
    } else if (stats.pending == 0 && stats.strengths == 0 && stats.concerns == 0) {
        trailing.badges.append({QStringLiteral("기록 %1").arg(stats.records), DBadgeVariant::neutral});
    }
    return trailing;
}

QString studentsClassLabel(const QString &className)
{
    return className.isEmpty() ? QStringLiteral("우리 반") : className;
}

int studentOverduePromiseCount(const QList<PromiseQueryItem> &promises, const QDate &today)
{
    int count = 0;
    for (const PromiseQueryItem &promise : promises) {
        if (promise.status != QLatin1String("open") || promise.reviewState != QLatin1String("accepted"))
            continue;
        if (promise.dueOn && promise.dueOn->isValid() && promise.dueOn->date() < today)
            ++count;
    }
    return count;
}

std::optional<QDateTime> studentEarliestRecord(const QList<RecordQueryItem> &records)
{
    std::optional<QDateTime> earliest;
    for (const RecordQueryItem &record : records)
        if (!earliest || record.occurredAt < *earliest)
            earliest = record.occurredAt;
    return earliest;
}

QString studentHeaderSubtitle(const QString &classLabel, int number, const std::optional<QDateTime> &earliest)
{
    QString line = classLabel;
    if (number != 0)
        line += QStringLiteral(" %1번").arg(number);
    if (earliest && earliest->isValid()) {
        const QDate day = earliest->toLocalTime().date();
        line += QStringLiteral(" · %1월 %2일부터 기록").arg(day.month()).arg(day.day());
    }
    return line;
}

} // namespace norvash
