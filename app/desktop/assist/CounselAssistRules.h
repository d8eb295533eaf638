#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the counsel assist cards and the counselling brief show, decided over
// small values that the counsel assist repository reads from the account.
// Every time window, limit and ordering of those features lives here. The
// rules read no storage, keep no state and take local date-times.

namespace norvash {

// One AI result waiting for the teacher's review.
struct PendingAiReviewInput {
    QString recordId;
    // The student's name as shown, or "학생 미지정".
    QString studentLabel;
    QString kindLabel;
    // "녹음", "글 입력" or "가져오기".
    QString sourceLabel;
    QDateTime occurredAt;
    // When the result became ready: the ordering key.
    QDateTime readyAt;

    friend bool operator==(const PendingAiReviewInput &, const PendingAiReviewInput &) = default;
};

// One counselling reservation that may still lack its record.
struct UnrecordedScheduleInput {
    QString id;
    // May be empty.
    QString studentId;
    // The name, or "학생 정보를 찾지 못했어요" without a student row.
    QString studentName;
    QDateTime startsAt;
    std::optional<QString> title;

    friend bool operator==(const UnrecordedScheduleInput &, const UnrecordedScheduleInput &) = default;
};

// One counselling session, taken as evidence that a reservation was recorded.
struct ScheduleRecordLinkInput {
    std::optional<QString> scheduleId;
    // Empty when the session has no student.
    QString studentId;
    QDateTime occurredAt;
};

// One record of the student, as the brief shows it.
struct CounselBriefRecordInput {
    QString id;
    QString studentId;
    QDateTime occurredAt;
    // Wire name: "counsel_student", "observation", ...
    QString kind;
    QString kindLabel;
    // None when the record has no text.
    std::optional<QString> preview;
    // Accepted, not cancelled promises made in this record.
    QStringList promiseTexts;

    bool isCounsel() const { return kind.startsWith(QLatin1String("counsel_")); }

    friend bool operator==(const CounselBriefRecordInput &, const CounselBriefRecordInput &) = default;
};

struct CounselBriefAttendanceInput {
    QDateTime date;
    // Wire name: "present", "late", "early_leave", "absent", "other".
    QString status;
    QString statusLabel;
    std::optional<QString> note;

    friend bool operator==(const CounselBriefAttendanceInput &, const CounselBriefAttendanceInput &) = default;
};

struct CounselBriefPromiseInput {
    QString id;
    // Never empty.
    QString content;
    std::optional<QDate> dueOn;

    friend bool operator==(const CounselBriefPromiseInput &, const CounselBriefPromiseInput &) = default;
};

// The brief of one reservation: four lists, each already cut to its limit.
struct CounselBriefData {
    QList<CounselBriefRecordInput> recentCounsels;
    QList<CounselBriefRecordInput> otherRecords;
    QList<CounselBriefAttendanceInput> attendance;
    QList<CounselBriefPromiseInput> openPromises;

    bool isEmpty() const
    {
        return recentCounsels.isEmpty() && otherRecords.isEmpty() && attendance.isEmpty() && openPromises.isEmpty();
    }
};

// The results in review order: the one that has waited longest first, equal
// times by record id.
QList<PendingAiReviewInput> buildPendingAiReviews(const QList<PendingAiReviewInput> &items);

// The reservations that have no record yet, newest start first (equal starts
// by id). A reservation counts once its follow-up time (start plus
// `followupMemoMinutes`) has come, when it started no earlier than
// `lookbackDays` days before today's midnight, and while no session is linked
// to it or, unlinked, belongs to its student from `matchLeadMinutes` before
// its start up to the midnight after its day. A UTC `now` is read in local
// time. Negative numbers count as 0.
QList<UnrecordedScheduleInput> buildUnrecordedCounsels(const QList<UnrecordedScheduleInput> &schedules,
                                                       const QList<ScheduleRecordLinkInput> &links, QDateTime now,
                                                       int followupMemoMinutes, int lookbackDays,
                                                       int matchLeadMinutes);

// The brief of `studentId`: its three newest counselling records, at most
// `recentRecordLimit` of its other records, at most five attendance entries
// other than "present" (newest first) and the promises in the order given,
// at most `openPromiseLimit` of them when it is given.
CounselBriefData buildCounselBrief(const QString &studentId, const QList<CounselBriefRecordInput> &records,
                                   const QList<CounselBriefAttendanceInput> &attendance,
                                   const QList<CounselBriefPromiseInput> &promises, int recentRecordLimit,
                                   std::optional<int> openPromiseLimit);

} // namespace norvash
