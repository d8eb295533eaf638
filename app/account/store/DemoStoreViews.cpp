#include "account/store/DemoStoreViews.h"

#include "domain/ReminderLead.h"

namespace norvash {

void Schedule::setReminders(std::optional<QList<int>> minutes, std::optional<int> notifyMinutes)
{
    notificationMinutesBefore = minutes ? *minutes : QList<int>{0};
    if (notifyMinutes) {
        notifyMinutesBefore = *notifyMinutes;
        return;
    }
    notifyMinutesBefore = 0;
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
    return QStringLiteral("legacy:") + studentName + u':' + (studentNumber ? QString::number(*studentNumber) : QString());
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
