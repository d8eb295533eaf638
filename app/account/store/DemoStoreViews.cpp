/*
 * Gives the view values their behaviour: reminder fields, edited copies, display labels, grouping
 * keys and the pick of the newest visible records. It works on the values passed in and reaches
 * neither the database nor the store. Apart from setReminders, which changes its own object, the
 * methods leave their source alone and return a new value.
 */
#include "account/store/DemoStoreViews.h"

#include "domain/ReminderLead.h"

#include <algorithm>
#include <limits>

namespace norvash {

void Schedule::setReminders(std::optional<QList<int>> minutes, std::optional<int> notifyMinutes)
{
    notificationMinutesBefore = minutes ? *minutes : QList<int>{0};
    if (notifyMinutes) {
        notifyMinutesBefore = *notifyMinutes;
        return;
    }
    notifyMinutesBefore = 0;
    // The list {1440, 30, 10} gives 30; {1440} alone, or an empty list, leaves 0.
    for (int lead : std::as_const(notificationMinutesBefore)) {
        if (lead != kEveningBeforeReminderMinutes) {
            notifyMinutesBefore = lead;
            break;
        }
    }
}

Schedule Schedule::copyWith(QDateTime newDate, std::optional<QString> newPreMemo, QString newStudentName,
                            std::optional<QString> newStudentId, QString newTime) const
{
    Schedule copy = *this;
    copy.date = std::move(newDate);
    if (newPreMemo)
        copy.preMemo = std::move(newPreMemo);
    copy.studentName = std::move(newStudentName);
    copy.studentId = std::move(newStudentId);
    copy.time = std::move(newTime);
    return copy;
}

QString CounselRecord::type() const
{
    return topics.isEmpty() ? QStringLiteral("기타") : topics.first();
}

QString CounselRecord::studentLabel() const
{
    if (!studentNumber || *studentNumber < 1)
        return studentName;
    return studentName + QStringLiteral(" · ") + QString::number(*studentNumber) + QStringLiteral("번");
}

QString CounselRecord::studentKey() const
{
    if (studentId)
        return *studentId;
    // Without a number the key still ends in a colon, as in "legacy:Kim:", so it differs from the
    // key of a numbered record of the same name.
    return QStringLiteral("legacy:") + studentName + u':' + (studentNumber ? QString::number(*studentNumber) : QString());
}

bool CounselRecord::isVisible() const
{
    return status == u"draft_ready" || status == u"confirmed";
}

QList<std::shared_ptr<const CounselRecord>> newestVisibleRecords(
    const QList<std::shared_ptr<const CounselRecord>> &records, qsizetype count)
{
    struct Dated {
        qint64 at;
        std::shared_ptr<const CounselRecord> record;
    };
    QList<Dated> newest;
    if (count <= 0)
        return {};
    // One place more than count, because a record is inserted before the oldest is dropped.
    newest.reserve(count + 1);
    for (const auto &record : records) {
        if (!record || !record->isVisible())
            continue;
        // The smallest possible value sorts a record without a time behind all dated ones.
        const qint64 at = record->occurredAt.isValid() ? record->occurredAt.toMSecsSinceEpoch()
                                                       : std::numeric_limits<qint64>::min();
        // Once the list is full, a record that is not newer than the last one held cannot enter;
        // on a tie the earlier one stays.
        if (newest.size() == count && at <= newest.back().at)
            continue;
        // The list runs from newest to oldest, and the search stops behind equal times, which
        // keeps their input order. With 30, 20, 10 held, another 20 goes before 10, and a count of
        // 3 then drops 10.
        const auto place = std::upper_bound(newest.begin(), newest.end(), at,
                                            [](qint64 value, const Dated &held) { return value > held.at; });
        newest.insert(place, {at, record});
        if (newest.size() > count)
            newest.removeLast();
    }
    QList<std::shared_ptr<const CounselRecord>> result;
    result.reserve(newest.size());
    for (const Dated &dated : std::as_const(newest))
        result.append(dated.record);
    return result;
}

DraftContext DraftContext::forRecord(const CounselRecord &record)
{
    DraftContext draft;
    draft.scheduleId = record.scheduleId;
    draft.studentId = record.studentId;
    draft.studentName = record.studentName;
    draft.at = record.occurredAt;
    draft.record = record;
    return draft;
}

AttendanceEntry AttendanceEntry::copyWith(std::optional<AttendanceStatus> newStatus,
                                          std::optional<QString> newMemo) const
{
    AttendanceEntry copy = *this;
    if (newStatus)
        copy.status = *newStatus;
    if (newMemo)
        copy.memo = std::move(*newMemo);
    return copy;
}

} // namespace norvash
