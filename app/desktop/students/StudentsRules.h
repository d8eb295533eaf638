#pragma once

#include "account/store/DemoStore.h"
#include "data/RecordQueryItems.h"
#include "domain/EntityEnums.h"
#include "ui/DesktopWidgets.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace norvash {

// The timeline filters of the 기록 tab.
struct StudentTimelineFilters {
    std::optional<RecordKind> kind;
    std::optional<QString> domain;
    std::optional<QString> valence;
    bool pendingOnly = false;

    bool isEmpty() const { return !kind && !domain && !valence && !pendingOnly; }
    friend bool operator==(const StudentTimelineFilters &, const StudentTimelineFilters &) = default;
};

// What one timeline load gives: the student's promises and the records.
struct StudentTimelineData {
    QList<PromiseQueryItem> promises;
    QList<RecordQueryItem> records;
};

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
// "우리 반 7번 · 3월 4일부터 기록"; a student without a number (0) has no
// number part, and without records the part after " · " is left out.
QString studentHeaderSubtitle(const QString &classLabel, int number, const std::optional<QDateTime> &earliest);

// The key of one timeline load: the student, each filter (a missing one told
// apart from any value) and the generation.
QString studentTimelineKey(const QString &studentId, const StudentTimelineFilters &filters, int generation);
// The promises the fallback card lists: suggested ones, and accepted ones
// that are open or done, in the given order.
QList<PromiseQueryItem> studentPromiseCardItems(const QList<PromiseQueryItem> &promises);
// The guidance rows: newest first, ties by record id.
QList<RecordQueryItem> studentGuidanceOrder(QList<RecordQueryItem> records);
// A guidance row's title: the summary, else the extraction summary when not
// blank (shown untrimmed), else the body when not blank, else a request to
// look at it.
QString studentGuidanceTitle(const RecordQueryItem &record);

} // namespace norvash
