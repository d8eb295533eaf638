#pragma once

#include "account/store/DemoStoreViews.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QRgb>
#include <QString>

#include <optional>

namespace norvash {

// The five statuses in the order of the status menu and the summary.
inline constexpr AttendanceStatus attendanceStatuses[] = {AttendanceStatus::present, AttendanceStatus::late,
                                                          AttendanceStatus::earlyLeave, AttendanceStatus::absent,
                                                          AttendanceStatus::etc};

struct AttendanceStatusStyle {
    QString label;
    QRgb fill;
    QRgb text;

    bool operator==(const AttendanceStatusStyle &) const = default;
};
// Label and colours of a status, the same wherever a status is shown.
AttendanceStatusStyle attendanceStatusStyle(AttendanceStatus status);

// The key of a memo field: "2026-3-5-s12" for the student of id "s12" on
// 5 March 2026.
QString attendanceMemoKey(const QDate &day, const QString &studentId);

// What a memo field that has no focus does when the page shows it again.
struct MemoSync {
    // The text the field takes (the stored memo), when it changes.
    std::optional<QString> replaceText;
    // The new last synced memo, when it changes.
    std::optional<QString> lastSynced;

    bool operator==(const MemoSync &) const = default;
};
// An untouched field follows the stored memo; a field holding the teacher's
// unsaved text keeps it.
MemoSync attendanceMemoSync(const QString &fieldText, const std::optional<QString> &lastSynced,
                            const QString &storedMemo);

enum class MemoSaveAction {
    // The field is as stored: nothing to do.
    none,
    // The teacher did not edit but the store changed: the field takes the
    // stored memo, which becomes the last synced one; nothing is written.
    takeStored,
    // The field's text is written.
    write,
};
MemoSaveAction attendanceMemoSaveAction(const QString &fieldText, const std::optional<QString> &lastSynced,
                                        const QString &storedMemo);

// Whether a field still holds the teacher's unsaved text when the page goes away.
bool attendanceMemoUnsaved(const QString &fieldText, const std::optional<QString> &lastSynced,
                           const QString &storedMemo);

// A student of the roster as the monthly summary names them.
struct AttendanceRosterEntry {
    int number = 0;
    QString name;
};

// The exceptions of one month, for the monthly summary.
struct AttendanceMonthSummary {
    struct Line {
        QString studentId;
        // The roster's number and name; none and "(명단에 없음)" for a
        // student who is not on the roster.
        std::optional<int> number;
        QString name;
        // Status to count, only counts above 0.
        QMap<AttendanceStatus, int> counts;
    };
    // The statuses other than present with a count above 0, in status order.
    QList<std::pair<AttendanceStatus, int>> totals;
    // By number, ascending; students not on the roster last.
    QList<Line> lines;

    bool isEmpty() const { return totals.isEmpty(); }
};
AttendanceMonthSummary attendanceMonthSummary(const QMap<AttendanceStatus, int> &monthTotals,
                                              const QMap<QDate, QHash<QString, AttendanceEntry>> &attendance,
                                              const QHash<QString, AttendanceRosterEntry> &roster, int year,
                                              int month);
// "지각 2 · 결석 1".
QString attendanceCountsText(const QMap<AttendanceStatus, int> &counts);

} // namespace norvash
