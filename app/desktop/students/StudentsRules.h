#pragma once

#include "account/store/DemoStore.h"
#include "data/RecordQueryItems.h"
#include "ui/DesktopWidgets.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace norvash {

// One badge at the right of a roster row.
struct StudentRosterBadge {
    QString label;
    desktop::DBadgeVariant variant = desktop::DBadgeVariant::neutral;

    friend bool operator==(const StudentRosterBadge &, const StudentRosterBadge &) = default;
};

// What the right of a roster row shows: "아직 기록 없음" for a student
// without records, otherwise at most two badges.
struct StudentRosterTrailing {
    bool noRecords = false;
    QList<StudentRosterBadge> badges;
};

// The students by number (ascending); equal numbers keep the store's order.
QList<StudentPtr> studentsRosterOrder(QList<StudentPtr> students);
// The students whose name contains the trimmed query; all for a blank query.
QList<StudentPtr> studentsMatchingQuery(const QList<StudentPtr> &roster, const QString &query);
// Pending first, then strengths, shown as the first and a "+n" for the rest;
// "기록 n" when there is no evidence at all. Concerns are never shown.
StudentRosterTrailing studentRosterTrailing(const StudentRecordStats &stats);
// The store's class name, or "우리 반" without one.
QString studentsClassLabel(const QString &className);
// Open accepted promises whose due day lies before `today`.
int studentOverduePromiseCount(const QList<PromiseQueryItem> &promises, const QDate &today);
// The earliest occurred time of the records; none for no records.
std::optional<QDateTime> studentEarliestRecord(const QList<RecordQueryItem> &records);
// "우리 반 7번 · 3월 4일부터 기록"; a student without a number (0) has no
// number part, and without records the part after " · " is left out.
QString studentHeaderSubtitle(const QString &classLabel, int number, const std::optional<QDateTime> &earliest);

} // namespace norvash
