/*
 * Decides what the students page lists, in which order and with which texts. The functions hold no
 * state and touch no widgets: each computes its result from its arguments alone, apart from the
 * local time zone used for the header date. The roster model calls studentRosterTrailing for each
 * row it stores.
 */
#include "desktop/students/StudentsRules.h"

#include "core/Text.h"

#include <algorithm>

namespace norvash {

// The sort is stable, so students sharing a number keep their incoming order. Number 0, treated
// elsewhere as no number, sorts before 1.
QList<StudentPtr> studentsRosterOrder(QList<StudentPtr> students)
{
    std::stable_sort(students.begin(), students.end(),
                     [](const StudentPtr &a, const StudentPtr &b) { return a->number < b->number; });
    return students;
}

// A blank query returns the whole roster. Otherwise the trimmed text may match anywhere in the
// name, case-sensitively, and roster order is kept.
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

// Yields the no-records mark or at most two badges. Pending reviews come before strengths, and
// whatever does not fit is folded into a "+n" badge.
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
    // The "+n" counts further badge kinds, not records: 2 pending and 3 strengths give "검토 2" and
    // "+1".
    if (!collected.isEmpty()) {
        trailing.badges.append(collected.first());
        if (collected.size() > 1)
            trailing.badges.append({QStringLiteral("+%1").arg(collected.size() - 1), DBadgeVariant::neutral});
    } else if (stats.pending == 0 && stats.strengths == 0 && stats.concerns == 0) {
        // The plain record count appears only when all three counters are zero. A student with 4
        // records and 1 concern, but nothing pending and no strengths, gets neither a badge nor
        // the no-records mark.
        trailing.badges.append({QStringLiteral("기록 %1").arg(stats.records), DBadgeVariant::neutral});
    }
    return trailing;
}

QString studentsClassLabel(const QString &className)
{
    return className.isEmpty() ? QStringLiteral("우리 반") : className;
}

// Counts accepted promises that are still open and were due before today; one due today is not
// overdue yet, and one without a valid due date is skipped.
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

QString studentHeaderSubtitle(const QString &classLabel, int number, const std::optional<QDateTime> &earliest)
{
    QString line = classLabel;
    if (number != 0)
        line += QStringLiteral(" %1번").arg(number);
    if (earliest && earliest->isValid()) {
        // Converted to local time before the date is taken, since a moment near midnight can fall
        // on another day in UTC.
        const QDate day = earliest->toLocalTime().date();
        line += QStringLiteral(" · %1월 %2일부터 기록").arg(day.month()).arg(day.day());
    }
    return line;
}

// Equal inputs give equal keys, and raising generation changes the key even when the filters stay
// the same.
QString studentTimelineKey(const QString &studentId, const StudentTimelineFilters &filters, int generation)
{
    // "-" stands for no filter, "=" leads a value, so no value reads as none.
    const auto part = [](const std::optional<QString> &value) {
        return value ? QStringLiteral("=") + *value : QStringLiteral("-");
    };
    const std::optional<QString> kind =
        filters.kind ? std::optional<QString>(RecordKindWire::wire(*filters.kind)) : std::nullopt;
    // The 0x1F control character separates the parts. For student "s1" with only domain "x" set
    // and generation 2, they are s1, -, =x, -, a, 2.
    return QStringList{studentId, part(kind), part(filters.domain), part(filters.valence),
                       filters.pendingOnly ? QStringLiteral("p") : QStringLiteral("a"), QString::number(generation)}
        .join(QChar(0x1F));
}

// Suggested promises are kept whatever their status, accepted ones only while open or done; the
// incoming order is preserved.
QList<PromiseQueryItem> studentPromiseCardItems(const QList<PromiseQueryItem> &promises)
{
    QList<PromiseQueryItem> shown;
    for (const PromiseQueryItem &promise : promises) {
        const bool suggested = promise.reviewState == QLatin1String("suggested");
        const bool accepted = promise.reviewState == QLatin1String("accepted")
                           && (promise.status == QLatin1String("open") || promise.status == QLatin1String("done"));
        if (suggested || accepted)
            shown.append(promise);
    }
    return shown;
}

// Newest first; records from the same moment are ordered by id, so the result does not depend on
// the input order.
QList<RecordQueryItem> studentGuidanceOrder(QList<RecordQueryItem> records)
{
    std::stable_sort(records.begin(), records.end(), [](const RecordQueryItem &a, const RecordQueryItem &b) {
        if (a.occurredAt != b.occurredAt)
            return a.occurredAt > b.occurredAt;
        return a.id < b.id;
    });
    return records;
}

// Takes the first usable text from the summary, or the extraction summary if there is none, then
// the body, then a fixed prompt. Trimming serves only to detect blank text; the returned string
// keeps its spaces.
QString studentGuidanceTitle(const RecordQueryItem &record)
{
    const std::optional<QString> summary = record.summary ? record.summary : record.extractionSummary;
    if (summary && !text::trim(*summary).isEmpty())
        return *summary;
    if (record.body && !text::trim(*record.body).isEmpty())
        return *record.body;
    return QStringLiteral("내용을 확인해 주세요.");
}

} // namespace norvash
