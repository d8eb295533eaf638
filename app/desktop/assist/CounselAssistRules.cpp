/*
 * Orders AI results that await review, finds past reservations without a matching session, and
 * assembles one student's brief. The three builders do not depend on each other, and none changes
 * the lists it is given. Reviews and reservations are sorted as pairs of epoch milliseconds and
 * list index, and the chosen entries are copied out only at the end. The brief instead filters
 * copies of its entries and passes them through a shared helper that sorts and then cuts.
 */
#include "desktop/assist/CounselAssistRules.h"

#include <QHash>
#include <QSet>
#include <QTime>

#include <algorithm>
#include <utility>
#include <vector>

namespace norvash {

namespace {

constexpr qint64 kMsecsPerMinute = 60'000;
constexpr qint64 kMsecsPerDay = 24 * 60 * kMsecsPerMinute;

// Later occurrence first; equal times by id.
bool _newestRecordFirst(const CounselBriefRecordInput &a, const CounselBriefRecordInput &b)
{
    if (a.occurredAt != b.occurredAt)
        return a.occurredAt > b.occurredAt;
    return a.id < b.id;
}

// Day limits follow the local calendar, so the same instant can belong to another day than it does
// in UTC.
QDateTime localMidnight(const QDate &day)
{
    return QDateTime(day, QTime(0, 0), Qt::LocalTime);
}

// The first `limit` entries of `items` in `newestFirst` order.
template<typename T, typename Less>
QList<T> newestFirst(QList<T> items, qsizetype limit, Less less)
{
    // The sort must come before the cut, or the newest entries could be lost. Being stable, it
    // leaves entries that `less` ranks equal in their input order.
    std::stable_sort(items.begin(), items.end(), less);
    // A negative limit also ends here and gives an empty list: with 3 items and limit -2, 3 > -2
    // holds and the size becomes 0.
    if (items.size() > limit)
        items.resize(std::max<qsizetype>(limit, 0));
    return items;
}

} // namespace

QList<PendingAiReviewInput> buildPendingAiReviews(const QList<PendingAiReviewInput> &items)
{
    // The times are compared once each as numbers: converting a local
    // date-time is not free, and the list may hold thousands.
    std::vector<std::pair<qint64, qsizetype>> order;
    order.reserve(std::size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i)
        order.emplace_back(items[i].readyAt.toMSecsSinceEpoch(), i);
    // The index in each pair leads back to the record id when two times tie; entries equal in both
    // keep their input order.
    std::stable_sort(order.begin(), order.end(), [&items](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first < b.first;
        return items[a.second].recordId < items[b.second].recordId;
    });
    QList<PendingAiReviewInput> result;
    result.reserve(items.size());
    for (const auto &entry : order)
        result.append(items[entry.second]);
    return result;
}

QList<UnrecordedScheduleInput> buildUnrecordedCounsels(const QList<UnrecordedScheduleInput> &schedules,
                                                       const QList<ScheduleRecordLinkInput> &links, QDateTime now,
                                                       int followupMemoMinutes, int lookbackDays,
                                                       int matchLeadMinutes)
{
    // now.date() below depends on the time zone: 20:00 UTC on 3 March is already 4 March at UTC+9,
    // which would move the lookback start by a day.
    if (now.timeSpec() != Qt::LocalTime)
        now = now.toLocalTime();
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const qint64 followupMs = qint64(std::max(followupMemoMinutes, 0)) * kMsecsPerMinute;
    const qint64 leadMs = qint64(std::max(matchLeadMinutes, 0)) * kMsecsPerMinute;
    const qint64 lookbackStartMs =
        localMidnight(now.date()).toMSecsSinceEpoch() - qint64(std::max(lookbackDays, 0)) * kMsecsPerDay;

    // Sessions made for a reservation, and the other sessions of each student
    // in time order, so that each reservation is matched by one search.
    QSet<QString> linkedScheduleIds;
    QHash<QString, std::vector<qint64>> unlinkedByStudent;
    // A linked session counts for its own reservation alone. It stays out of the student's times,
    // so it cannot cover another reservation of that student.
    for (const ScheduleRecordLinkInput &link : links) {
        if (link.scheduleId)
            linkedScheduleIds.insert(*link.scheduleId);
        else if (!link.studentId.isEmpty())
            unlinkedByStudent[link.studentId].push_back(link.occurredAt.toMSecsSinceEpoch());
    }
    // The binary search below needs ascending times.
    for (auto &times : unlinkedByStudent)
        std::sort(times.begin(), times.end());

    std::vector<std::pair<qint64, qsizetype>> kept;
    for (qsizetype i = 0; i < schedules.size(); ++i) {
        const UnrecordedScheduleInput &schedule = schedules[i];
        // Without a student the reservation is left out, even if its times fit.
        if (schedule.studentId.isEmpty())
            continue;
        const qint64 startMs = schedule.startsAt.toMSecsSinceEpoch();
        // Both ends are inclusive: with a 10 minute follow-up, a 14:00 start is listed from 14:10
        // exactly.
        if (startMs < lookbackStartMs || startMs + followupMs > nowMs)
            continue;
        if (linkedScheduleIds.contains(schedule.id))
            continue;
        const auto sessions = unlinkedByStudent.constFind(schedule.studentId);
        if (sessions != unlinkedByStudent.cend()) {
            // From the lead before the start up to (not including) the
            // midnight that ends the start's day.
            const qint64 untilMs = localMidnight(schedule.startsAt.toLocalTime().date().addDays(1)).toMSecsSinceEpoch();
            // This finds the earliest session not before the lead; if that one is past the day's
            // end, so are all later ones. With a 30 minute lead and a 14:00 start, 13:30 matches
            // and 13:29 does not. A match is not used up, so one session can cover several
            // reservations.
            const auto first = std::lower_bound(sessions->begin(), sessions->end(), startMs - leadMs);
            if (first != sessions->end() && *first < untilMs)
                continue;
        }
        kept.emplace_back(startMs, i);
    }
    std::sort(kept.begin(), kept.end(), [&schedules](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first > b.first;
        return schedules[a.second].id < schedules[b.second].id;
    });
    QList<UnrecordedScheduleInput> result;
    result.reserve(qsizetype(kept.size()));
    for (const auto &entry : kept)
        result.append(schedules[entry.second]);
    return result;
}

CounselBriefData buildCounselBrief(const QString &studentId, const QList<CounselBriefRecordInput> &records,
                                   const QList<CounselBriefAttendanceInput> &attendance,
                                   const QList<CounselBriefPromiseInput> &promises, int recentRecordLimit,
                                   std::optional<int> openPromiseLimit)
{
    constexpr qsizetype kRecentCounsels = 3;
    constexpr qsizetype kAttendanceEntries = 5;

    QList<CounselBriefRecordInput> counsels;
    QList<CounselBriefRecordInput> others;
    // Splitting before the cut keeps other records from taking the places of counselling ones.
    for (const CounselBriefRecordInput &record : records) {
        if (record.studentId != studentId)
            continue;
        (record.isCounsel() ? counsels : others).append(record);
    }
    QList<CounselBriefAttendanceInput> absences;
    // Attendance and promises carry no student id, so the caller must pass only those of
    // `studentId`.
    for (const CounselBriefAttendanceInput &entry : attendance) {
        if (entry.status != QLatin1String("present"))
            absences.append(entry);
    }

    CounselBriefData brief;
    brief.recentCounsels = newestFirst(std::move(counsels), kRecentCounsels, _newestRecordFirst);
    brief.otherRecords = newestFirst(std::move(others), recentRecordLimit, _newestRecordFirst);
    brief.attendance = newestFirst(std::move(absences), kAttendanceEntries,
                                   [](const CounselBriefAttendanceInput &a, const CounselBriefAttendanceInput &b) {
                                       return a.date > b.date;
                                   });
    brief.openPromises = promises;
    // No limit keeps every promise, while 0 or less keeps none.
    if (openPromiseLimit && brief.openPromises.size() > *openPromiseLimit)
        brief.openPromises.resize(std::max(*openPromiseLimit, 0));
    return brief;
}

} // namespace norvash
