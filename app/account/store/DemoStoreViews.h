#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The plain values the desktop store builds from the account's rows. Pages
// hold them only while they render; the store rebuilds every one of them at
// each reload, so a page that keeps one across a reload finds it again by id.

namespace norvash {

struct Student {
    QString id;
    // 0 when the row has no number.
    int number = 0;
    QString name;
};

// One counselling reservation.
struct Schedule {
    // Hydrated schedules carry the full local start; only its calendar day is
    // used together with `time`.
    QDateTime date;
    QString studentName;
    std::optional<QString> studentId;
    // "09:05"
    QString time;
    QString title = QStringLiteral("상담");
    std::optional<QString> id;
    std::optional<QString> preMemo;
    bool fromExcel = false;
    bool oneTapRecord = false;
    // Reminder offsets in minutes; 1440 stands for the evening before.
    QList<int> notificationMinutesBefore{0};
    int notifyMinutesBefore = 0;

    // Sets both reminder fields: the list ([0] without one) and the single
    // lead (the given one, else the first entry that is not 1440, else 0).
    void setReminders(std::optional<QList<int>> minutes, std::optional<int> notifyMinutes = std::nullopt);

    // A new reservation with the given day, student and time; the pre-memo is
    // the given one or, without one, the old one; everything else is kept.
    Schedule copyWith(QDateTime date, std::optional<QString> preMemo, QString studentName,
                      std::optional<QString> studentId, QString time) const;
};

// One counselling session as the pages show it.
struct CounselRecord {
    QDateTime occurredAt;
    bool confirmed = false;
    // "녹음" for a voice session, "글 입력" otherwise.
    QString source;
    QString studentName;
    std::optional<QString> studentId;
    // Canonical topic labels without duplicates.
    QStringList topics;
    std::optional<QString> id;
    std::optional<QString> recordId;
    // Absent when the student is deleted or unknown.
    std::optional<int> studentNumber;
    std::optional<QString> scheduleId;
    QString status = QStringLiteral("confirmed");
    std::optional<QString> originalText;
    std::optional<QString> asrText;
    std::optional<QString> aiDraft;
    std::optional<QString> formatKey;

    // The first topic, or "기타" without topics.
    QString type() const;
    // "이름 · 3번", or the name alone without a number of 1 or more.
    QString studentLabel() const;
    // The student id, or "legacy:<name>:<number>" for a record without one.
    QString studentKey() const;
    // Shown in the lists: a draft ready for review or a confirmed record.
    bool isVisible() const;
};

// The `count` newest visible records of `records`, newest first, in one pass.
// Of records at the same time the earlier in `records` comes first; a record
// without a time comes last.
QList<std::shared_ptr<const CounselRecord>> newestVisibleRecords(
    const QList<std::shared_ptr<const CounselRecord>> &records, qsizetype count);

struct Todo {
    std::optional<QString> id;
    QString content;
    std::optional<QDateTime> dueDate;
    bool done = false;
    std::optional<QDateTime> doneAt;
    // Repeats weekly.
    bool weekly = false;
};

// In the order of the monthly summary.
enum class AttendanceStatus { present, late, earlyLeave, absent, etc };

struct AttendanceEntry {
    // Present with no memo stands for nothing recorded.
    AttendanceStatus status = AttendanceStatus::present;
    QString memo;

    AttendanceEntry copyWith(std::optional<AttendanceStatus> status, std::optional<QString> memo) const;
};

// A removed timetable period kept for undo.
struct TimetablePeriod {
    // Zero-based period position.
    int index = 0;
    // The five subject texts, Monday to Friday.
    QStringList cells;
    QString time;
    int academicYear = 0;
    int semester = 0;
};

// What a page hands to the text entry page.
struct DraftContext {
    std::optional<QString> scheduleId;
    std::optional<QString> studentId;
    std::optional<QString> studentName;
    // The reservation's start or the record's time.
    std::optional<QDateTime> at;
    std::optional<QString> preMemo;
    // The record being edited.
    std::optional<CounselRecord> record;

    // The context that edits the record: its schedule, student and time.
    static DraftContext forRecord(const CounselRecord &record);
};

} // namespace norvash
