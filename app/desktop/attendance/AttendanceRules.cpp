/*
 * Holds the attendance decisions as pure functions: they read only their arguments and return a
 * result for the caller to apply. The three memo functions compare the same texts, namely the
 * field's, the last synced and the stored one, to tell an untouched field from an edited one. The
 * month summary and the counts text both walk attendanceStatuses, so statuses come out in the same
 * order in each.
 */
#include "desktop/attendance/AttendanceRules.h"

#include <QStringList>

#include <algorithm>
#include <tuple>

namespace norvash {

AttendanceStatusStyle attendanceStatusStyle(AttendanceStatus status)
{
    // The colours are 0xAARRGGBB: 0x1AFF9200 has alpha 26 of 255, about 10%. QColor's QRgb
    // constructor drops alpha, so convert with QColor::fromRgba.
    switch (status) {
    case AttendanceStatus::present:
        return {QStringLiteral("출석"), 0x0D70737C, 0x9C37383C};
    case AttendanceStatus::late:
        return {QStringLiteral("지각"), 0x1AFF9200, 0xFFD17600};
    case AttendanceStatus::earlyLeave:
        return {QStringLiteral("조퇴"), 0xFFFEEFE1, 0xFF292D37};
    case AttendanceStatus::absent:
        return {QStringLiteral("결석"), 0x1AFF4242, 0xFFE52222};
    case AttendanceStatus::etc:
        return {QStringLiteral("기타"), 0x2970737C, 0xE12E2F33};
    }
    return attendanceStatusStyle(AttendanceStatus::present);
}

QString attendanceMemoKey(const QDate &day, const QString &studentId)
{
    // The id is appended after the arg calls, so a percent sign in it is never taken for a
    // placeholder.
    return QStringLiteral("%1-%2-%3-").arg(day.year()).arg(day.month()).arg(day.day()) + studentId;
}

MemoSync attendanceMemoSync(const QString &fieldText, const std::optional<QString> &lastSynced,
                            const QString &storedMemo)
{
    MemoSync sync;
    QString text = fieldText;
    // Field "a", last synced "a", stored "b" yields "b" for both results; field "c" instead yields
    // neither, so the typed text stays.
    if (lastSynced && text == *lastSynced && text != storedMemo) {
        sync.replaceText = storedMemo;
        text = storedMemo;
    }
    // Also records agreement reached without a replacement, including the first one, as an empty
    // lastSynced differs from even an empty memo.
    if (text == storedMemo && lastSynced != storedMemo)
        sync.lastSynced = storedMemo;
    return sync;
}

MemoSaveAction attendanceMemoSaveAction(const QString &fieldText, const std::optional<QString> &lastSynced,
                                        const QString &storedMemo)
{
    // Must precede the write: an untouched field would otherwise overwrite a newer stored memo
    // with its old text.
    if (lastSynced && fieldText == *lastSynced && storedMemo != *lastSynced)
        return MemoSaveAction::takeStored;
    if (storedMemo == fieldText)
        return MemoSaveAction::none;
    return MemoSaveAction::write;
}

bool attendanceMemoUnsaved(const QString &fieldText, const std::optional<QString> &lastSynced,
                           const QString &storedMemo)
{
    // An empty lastSynced equals no text, so a never synced field counts as unsaved whenever it
    // differs from the store.
    return fieldText != lastSynced && fieldText != storedMemo;
}

AttendanceMonthSummary attendanceMonthSummary(const QMap<AttendanceStatus, int> &monthTotals,
                                              const QMap<QDate, QHash<QString, AttendanceEntry>> &attendance,
                                              const QHash<QString, AttendanceRosterEntry> &roster, int year,
                                              int month)
{
    AttendanceMonthSummary summary;
    for (AttendanceStatus status : attendanceStatuses) {
        const int count = monthTotals.value(status);
        if (status != AttendanceStatus::present && count > 0)
            summary.totals.append({status, count});
    }
    QHash<QString, QMap<AttendanceStatus, int>> perStudent;
    for (auto day = attendance.constBegin(); day != attendance.constEnd(); ++day) {
        if (day.key().year() != year || day.key().month() != month)
            continue;
        // Students with only present entries get no line.
        for (auto entry = day->constBegin(); entry != day->constEnd(); ++entry)
            if (entry->status != AttendanceStatus::present)
                ++perStudent[entry.key()][entry->status];
    }
    for (auto student = perStudent.constBegin(); student != perStudent.constEnd(); ++student) {
        const auto known = roster.constFind(student.key());
        AttendanceMonthSummary::Line line{student.key(), std::nullopt, QStringLiteral("(명단에 없음)"), *student};
        if (known != roster.constEnd()) {
            line.number = known->number;
            line.name = known->name;
        }
        summary.lines.append(std::move(line));
    }
    std::sort(summary.lines.begin(), summary.lines.end(),
              [](const AttendanceMonthSummary::Line &a, const AttendanceMonthSummary::Line &b) {
                  // False sorts before true, so numbers 3, 12 and none keep that order. The id
                  // settles ties, which QHash's unspecified iteration order would otherwise
                  // decide.
                  const auto rank = [](const AttendanceMonthSummary::Line &line) {
                      return std::make_tuple(!line.number.has_value(), line.number.value_or(0), line.studentId);
                  };
                  return rank(a) < rank(b);
              });
    return summary;
}

QString attendanceCountsText(const QMap<AttendanceStatus, int> &counts)
{
    QStringList parts;
    for (AttendanceStatus status : attendanceStatuses)
        if (counts.value(status) > 0)
            parts.append(QStringLiteral("%1 %2").arg(attendanceStatusStyle(status).label).arg(counts.value(status)));
    return parts.join(QStringLiteral(" · "));
}

} // namespace norvash
