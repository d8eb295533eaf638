#pragma once

#include "core/Json.h"
#include "domain/EntityEnums.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Plain values of the mirrored rows that pages and stores hand to the typed
// repositories. Each field fills the column of the same name in snake case;
// enumerations are stored as their wire names. A calendar-day field is a
// date-time whose time of day is ignored (stored as its local date text).
// A record's links to students are separate RecordStudentEntity values.

namespace norvash {

struct ClassEntity {
    QString id;
    int academicYear = 0;
    std::optional<int> grade;
    QString name;

    friend bool operator==(const ClassEntity &, const ClassEntity &) = default;
};

struct StudentEntity {
    QString id;
    QString classId;
    QString name;
    std::optional<int> number;

    friend bool operator==(const StudentEntity &, const StudentEntity &) = default;
};

struct ScheduleEntity {
    QString id;
    std::optional<QString> studentId;
    ScheduleKind kind = ScheduleKind::counsel; // column `type`
    std::optional<QString> title;
    QDateTime startsAt;
    std::optional<QDateTime> endsAt;
    std::optional<QString> preMemo;
    QList<int> notifyMinutesBefore;
    bool oneTapRecord = false;
    std::optional<QString> importBatchId;

    friend bool operator==(const ScheduleEntity &, const ScheduleEntity &) = default;
};

struct SessionEntity {
    QString id;
    std::optional<QString> studentId;
    SessionPipeline pipeline = SessionPipeline::counsel;
    std::optional<QString> scheduleId;
    QList<CounselTopic> topics;
    std::optional<QList<CounselTopic>> suggestedTopics;
    CounselSource source = CounselSource::text;
    CounselSessionStatus status = CounselSessionStatus::recording;
    QDateTime occurredAt;
    int academicYear = 0;
    std::optional<QString> preMemo;
    std::optional<QString> inputText;
    std::optional<QString> transcriptText;
    std::optional<QString> formatKey;
    std::optional<QString> draftText;
    std::optional<QString> finalText;
    std::optional<QDateTime> confirmedAt;

    friend bool operator==(const SessionEntity &, const SessionEntity &) = default;
};

struct RecordEntity {
    QString id;
    RecordKind kind = RecordKind::counselUnknown;
    RecordCaptureSource captureSource = RecordCaptureSource::typed;
    QDateTime occurredAt;
    int academicYear = 0;
    std::optional<int> period;
    std::optional<QString> body;
    std::optional<QString> summary;
    std::optional<QString> primaryStudentId;
    RecordReviewState reviewState = RecordReviewState::draft;
    Json aiFields = Json::object(); // map from text to any JSON value
    bool sensitive = false;
    bool riskFlag = false;

    friend bool operator==(const RecordEntity &, const RecordEntity &) = default;
};

struct RecordStudentEntity {
    QString id;
    QString recordId;
    QString studentId;
    RecordStudentRole role = RecordStudentRole::primary;
    RecordLinkSource linkSource = RecordLinkSource::teacher;

    friend bool operator==(const RecordStudentEntity &, const RecordStudentEntity &) = default;
};

struct PromiseEntity {
    QString id;
    std::optional<QString> recordId;
    QString studentId;
    QString content;
    PromiseReviewState reviewState = PromiseReviewState::accepted;
    PromiseStatus status = PromiseStatus::open;
    std::optional<QDateTime> dueOn; // calendar day

    friend bool operator==(const PromiseEntity &, const PromiseEntity &) = default;
};

struct AttendanceEntity {
    QString id;
    QString studentId;
    QDateTime date; // calendar day
    AttendanceKind kind = AttendanceKind::present; // column `status`
    std::optional<QString> note;

    friend bool operator==(const AttendanceEntity &, const AttendanceEntity &) = default;
};

struct TimetableSlotEntity {
    QString id;
    int academicYear = 0;
    int semester = 0;
    int dayOfWeek = 0;
    int period = 0;
    std::optional<QString> subject;

    friend bool operator==(const TimetableSlotEntity &, const TimetableSlotEntity &) = default;
};

struct MemoEntity {
    QString id;
    QDateTime date; // calendar day
    QString content;

    friend bool operator==(const MemoEntity &, const MemoEntity &) = default;
};

struct TodoEntity {
    QString id;
    QString content;
    std::optional<QDateTime> dueDate; // calendar day
    std::optional<QString> repeatRule;
    std::optional<QDateTime> doneAt;

    friend bool operator==(const TodoEntity &, const TodoEntity &) = default;
};

} // namespace norvash
