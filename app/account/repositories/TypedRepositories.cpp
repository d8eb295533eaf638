/*
 * Translates domain entities into column payloads and passes them, with fixed table names, to the
 * RepositorySet that all these repositories share. Reads and soft deletions mostly go through two
 * helpers of the base class; each put builds its payload here and calls the set directly. The
 * methods are plain functions that return the set's task without awaiting it, so results and
 * errors reach the caller through that task. An optional transaction is moved along unchanged,
 * which lets a caller group several calls in one transaction.
 */
#include "account/repositories/TypedRepositories.h"

#include "account/repositories/RepositorySet.h"

namespace norvash {

namespace {

// Widens each element, since a QList<int> does not convert to a QList<qint64>. An empty list stays
// an empty list and does not become an empty value.
QList<qint64> wideIntegers(const QList<int> &values)
{
    QList<qint64> wide;
    wide.reserve(values.size());
    for (int value : values)
        wide.append(value);
    return wide;
}

// Keeps the column in the payload even when there is nothing to store: a grade of 3 gives
// MirrorValue(3), nullopt gives MirrorValue(). An optional holding an empty string counts as a
// value and is passed on as one.
template<typename T>
MirrorValue typedOptionalValue(const std::optional<T> &value)
{
    return value ? MirrorValue(*value) : MirrorValue();
}

} // namespace

// The table name is not checked here; callers in this file pass literals.
QCoro::Task<QList<LocalMirrorRow>> TypedRepository::_all(QString table, bool includeDeleted,
                                                         std::optional<Transaction> transaction)
{
    return m_set.all(std::move(table), includeDeleted, std::move(transaction));
}

// notifyMutation is passed through to the set. RecordsRepository leaves the choice to its caller,
// while the other repositories pass true.
QCoro::Task<> TypedRepository::_softDelete(QString table, QString id, bool notifyMutation,
                                           std::optional<Transaction> transaction)
{
    return m_set.softDelete(std::move(table), std::move(id), notifyMutation, std::move(transaction));
}

// --- classes and students ----------------------------------------------------

QCoro::Task<QList<LocalMirrorRow>> ClassesRepository::all(OptionalTransaction transaction)
{
    return _all(QStringLiteral("classes"), false, std::move(transaction));
}

// The grade may be missing; the academic year and the name are written as they stand, without a
// check for blank text.
QCoro::Task<QString> ClassesRepository::put(ClassEntity value, OptionalTransaction transaction)
{
    MirrorPayload payload{
        {QStringLiteral("academic_year"), value.academicYear},
        {QStringLiteral("grade"), typedOptionalValue(value.grade)},
        {QStringLiteral("name"), value.name},
    };
    return m_set.put(QStringLiteral("classes"), std::move(payload), value.id, true, std::move(transaction));
}

QCoro::Task<QList<LocalMirrorRow>> StudentsRepository::all(bool includeDeleted, OptionalTransaction transaction)
{
    return _all(QStringLiteral("students"), includeDeleted, std::move(transaction));
}

// class_id is written on each call, so saving a student with another classId moves the student to
// that class.
QCoro::Task<QString> StudentsRepository::put(StudentEntity value, OptionalTransaction transaction)
{
    MirrorPayload payload{
        {QStringLiteral("class_id"), value.classId},
        {QStringLiteral("name"), value.name},
        {QStringLiteral("number"), typedOptionalValue(value.number)},
    };
    return m_set.put(QStringLiteral("students"), std::move(payload), value.id, true, std::move(transaction));
}

// Deleted students do not appear in the trash list, but TrashService still reads their names for
// the records linked to them.
QCoro::Task<> StudentsRepository::softDelete(QString id, OptionalTransaction transaction)
{
    return _softDelete(QStringLiteral("students"), std::move(id), true, std::move(transaction));
}

// --- schedules and sessions ----------------------------------------------------

QCoro::Task<QList<LocalMirrorRow>> SchedulesRepository::all(bool includeDeleted, OptionalTransaction transaction)
{
    return _all(QStringLiteral("schedules"), includeDeleted, std::move(transaction));
}

namespace {

// Shared by put and putMany, so that a schedule gets the same columns whether it is saved alone or
// in a batch. The kind goes into the column named "type" as its wire name. The notification
// minutes are stored as a list: {10, 60} stays two numbers, and no reminders means an empty list.
MirrorPayload schedulePayload(const ScheduleEntity &value)
{
    return MirrorPayload{
        {QStringLiteral("student_id"), typedOptionalValue(value.studentId)},
        {QStringLiteral("type"), ScheduleKindWire::wire(value.kind)},
        {QStringLiteral("title"), typedOptionalValue(value.title)},
        {QStringLiteral("starts_at"), value.startsAt},
        {QStringLiteral("ends_at"), typedOptionalValue(value.endsAt)},
        {QStringLiteral("pre_memo"), typedOptionalValue(value.preMemo)},
        {QStringLiteral("notify_minutes_before"), wideIntegers(value.notifyMinutesBefore)},
        {QStringLiteral("one_tap_record"), value.oneTapRecord},
        {QStringLiteral("import_batch_id"), typedOptionalValue(value.importBatchId)},
    };
}

} // namespace

// value is only read while the payload is built, so its id is still intact for the same call.
QCoro::Task<QString> SchedulesRepository::put(ScheduleEntity value, OptionalTransaction transaction)
{
    return m_set.put(QStringLiteral("schedules"), schedulePayload(value), value.id, true, std::move(transaction));
}

QCoro::Task<> SchedulesRepository::putMany(QList<ScheduleEntity> values, OptionalTransaction transaction)
{
    QList<RepositorySet::PutRow> rows;
    rows.reserve(values.size());
    // as_const keeps the loop from detaching the list, which would copy it when its data is
    // shared.
    for (const ScheduleEntity &value : std::as_const(values))
        rows.append({value.id, schedulePayload(value)});
    // The whole batch goes to the set in one call under one transaction argument. An empty list
    // still makes the call, with no rows.
    return m_set.putMany(QStringLiteral("schedules"), std::move(rows), true, std::move(transaction));
}

// A schedule deleted here shows up in TrashService::entries, and its permanent removal is refused
// while a session refers to it.
QCoro::Task<> SchedulesRepository::softDelete(QString id, OptionalTransaction transaction)
{
    return _softDelete(QStringLiteral("schedules"), std::move(id), true, std::move(transaction));
}

QCoro::Task<QList<LocalMirrorRow>> SessionsRepository::all(OptionalTransaction transaction)
{
    return _all(QStringLiteral("sessions"), false, std::move(transaction));
}

// If the session has a record_id, the trash shows it through that record and not as its own line.
QCoro::Task<> SessionsRepository::softDelete(QString id, OptionalTransaction transaction)
{
    return _softDelete(QStringLiteral("sessions"), std::move(id), true, std::move(transaction));
}

// --- records and their links ---------------------------------------------------

QCoro::Task<QList<LocalMirrorRow>> RecordsRepository::all(OptionalTransaction transaction)
{
    return _all(QStringLiteral("records"), false, std::move(transaction));
}

// notifyMutation is the caller's choice here, unlike in the other put methods of this file, which
// pass true.
QCoro::Task<QString> RecordsRepository::put(RecordEntity value, bool notifyMutation, OptionalTransaction transaction)
{
    // All of these columns are sent on each call, so the entity must carry the current values:
    // saving one with an empty body sends an empty body, not "unchanged". A null aiFields is
    // replaced by an empty JSON object, so ai_fields receives {} and not JSON null.
    MirrorPayload payload{
        {QStringLiteral("kind"), RecordKindWire::wire(value.kind)},
        {QStringLiteral("capture_source"), RecordCaptureSourceWire::wire(value.captureSource)},
        {QStringLiteral("occurred_at"), value.occurredAt},
        {QStringLiteral("academic_year"), value.academicYear},
        {QStringLiteral("period"), typedOptionalValue(value.period)},
        {QStringLiteral("body"), typedOptionalValue(value.body)},
        {QStringLiteral("summary"), typedOptionalValue(value.summary)},
        {QStringLiteral("primary_student_id"), typedOptionalValue(value.primaryStudentId)},
        {QStringLiteral("review_state"), RecordReviewStateWire::wire(value.reviewState)},
        {QStringLiteral("ai_fields"), value.aiFields.is_null() ? Json::object() : value.aiFields},
        {QStringLiteral("sensitive"), value.sensitive},
        {QStringLiteral("risk_flag"), value.riskFlag},
    };
    return m_set.put(QStringLiteral("records"), std::move(payload), value.id, notifyMutation, std::move(transaction));
}

QCoro::Task<> RecordsRepository::softDelete(QString id, bool notifyMutation, OptionalTransaction transaction)
{
    return _softDelete(QStringLiteral("records"), std::move(id), notifyMutation, std::move(transaction));
}

// TrashService does not come through here: it calls RepositorySet::restore itself, because its
// entries also name sessions, schedules and memos.
QCoro::Task<> RecordsRepository::restore(QString id, OptionalTransaction transaction)
{
    return m_set.restore(QStringLiteral("records"), std::move(id), std::move(transaction));
}

QCoro::Task<QList<LocalMirrorRow>> RecordStudentsRepository::all(OptionalTransaction transaction)
{
    return _all(QStringLiteral("record_students"), false, std::move(transaction));
}

// Both ids are plain values, not optionals. TrashService uses these two columns to find the
// student names of a deleted record.
QCoro::Task<QString> RecordStudentsRepository::put(RecordStudentEntity value, OptionalTransaction transaction)
{
    MirrorPayload payload{
        {QStringLiteral("record_id"), value.recordId},
        {QStringLiteral("student_id"), value.studentId},
        {QStringLiteral("role"), RecordStudentRoleWire::wire(value.role)},
        {QStringLiteral("link_source"), RecordLinkSourceWire::wire(value.linkSource)},
    };
    return m_set.put(QStringLiteral("record_students"), std::move(payload), value.id, true, std::move(transaction));
}

// Takes the id of the link row, not that of the record or the student; the two ends are not named
// here.
QCoro::Task<> RecordStudentsRepository::softDelete(QString id, OptionalTransaction transaction)
{
    return _softDelete(QStringLiteral("record_students"), std::move(id), true, std::move(transaction));
}

QCoro::Task<QList<LocalMirrorRow>> PromisesRepository::all(OptionalTransaction transaction)
{
    return _all(QStringLiteral("promises"), false, std::move(transaction));
}

// A promise needs a student but not a record. One without a recordId is not matched by "record_id
// = ?", so permanently deleting a record leaves it in place.
QCoro::Task<QString> PromisesRepository::put(PromiseEntity value, OptionalTransaction transaction)
{
    MirrorPayload payload{
        {QStringLiteral("record_id"), typedOptionalValue(value.recordId)},
        {QStringLiteral("student_id"), value.studentId},
        {QStringLiteral("content"), value.content},
        {QStringLiteral("review_state"), PromiseReviewStateWire::wire(value.reviewState)},
        {QStringLiteral("status"), PromiseStatusWire::wire(value.status)},
        {QStringLiteral("due_on"), typedOptionalValue(value.dueOn)},
    };
    return m_set.put(QStringLiteral("promises"), std::move(payload), value.id, true, std::move(transaction));
}

// Reads through readWhere because _all can filter on deletion but not on the record or on purged.
// The list {recordId} fills the single placeholder. In SQL a NULL in purged does not equal 0, so
// such a row would be left out.
QCoro::Task<QList<LocalMirrorRow>> AttachmentsRepository::forRecord(QString recordId, OptionalTransaction transaction)
{
    return m_set.readWhere(QStringLiteral("attachments"), {recordId},
                           QStringLiteral("record_id = ? AND deleted_at IS NULL AND purged = 0"), std::move(transaction));
}

// --- class management ----------------------------------------------------------

QCoro::Task<QList<LocalMirrorRow>> AttendanceRepository::all(OptionalTransaction transaction)
{
    return _all(QStringLiteral("attendance"), false, std::move(transaction));
}

// The entity's kind is stored in the column named "status".
QCoro::Task<QString> AttendanceRepository::put(AttendanceEntity value, OptionalTransaction transaction)
{
    MirrorPayload payload{
        {QStringLiteral("student_id"), value.studentId},
        {QStringLiteral("date"), value.date},
        {QStringLiteral("status"), AttendanceKindWire::wire(value.kind)},
        {QStringLiteral("note"), typedOptionalValue(value.note)},
        {QStringLiteral("deleted_at"), MirrorValue()},
    };
    return m_set.put(QStringLiteral("attendance"), std::move(payload), value.id, true, std::move(transaction));
}

// Attendance is not among the tables the trash lists; a mark deleted here can be brought back by
// put with the same id.
QCoro::Task<> AttendanceRepository::softDelete(QString id, OptionalTransaction transaction)
{
    return _softDelete(QStringLiteral("attendance"), std::move(id), true, std::move(transaction));
}

// With includeDeleted the caller also gets removed slots, whose ids put can use to bring them
// back.
QCoro::Task<QList<LocalMirrorRow>> TimetableRepository::all(bool includeDeleted, OptionalTransaction transaction)
{
    return _all(QStringLiteral("timetable_slots"), includeDeleted, std::move(transaction));
}

// Semester, weekday and period are passed on as given, with no range check at this point. As with
// attendance, the empty deleted_at makes a removed slot live again.
QCoro::Task<QString> TimetableRepository::put(TimetableSlotEntity value, OptionalTransaction transaction)
{
    MirrorPayload payload{
        {QStringLiteral("academic_year"), value.academicYear},
        {QStringLiteral("semester"), value.semester},
        {QStringLiteral("day_of_week"), value.dayOfWeek},
        {QStringLiteral("period"), value.period},
        {QStringLiteral("subject"), typedOptionalValue(value.subject)},
        {QStringLiteral("deleted_at"), MirrorValue()},
    };
    return m_set.put(QStringLiteral("timetable_slots"), std::move(payload), value.id, true, std::move(transaction));
}

QCoro::Task<QList<LocalMirrorRow>> MemosRepository::all(OptionalTransaction transaction)
{
    return _all(QStringLiteral("memos"), false, std::move(transaction));
}

// Empty content is stored as an empty string, and the trash then shows the memo with an empty
// title instead of a substitute.
QCoro::Task<QString> MemosRepository::put(MemoEntity value, OptionalTransaction transaction)
{
    MirrorPayload payload{
        {QStringLiteral("date"), value.date},
        {QStringLiteral("content"), value.content},
    };
    return m_set.put(QStringLiteral("memos"), std::move(payload), value.id, true, std::move(transaction));
}

// The memo stays restorable through TrashService, which reads the memos table with deleted rows
// included.
QCoro::Task<> MemosRepository::softDelete(QString id, OptionalTransaction transaction)
{
    return _softDelete(QStringLiteral("memos"), std::move(id), true, std::move(transaction));
}

QCoro::Task<QList<LocalMirrorRow>> TodosRepository::all(OptionalTransaction transaction)
{
    return _all(QStringLiteral("todos"), false, std::move(transaction));
}

QCoro::Task<QString> TodosRepository::put(TodoEntity value, OptionalTransaction transaction)
{
    MirrorPayload payload{
        {QStringLiteral("content"), value.content},
        {QStringLiteral("due_date"), typedOptionalValue(value.dueDate)},
        {QStringLiteral("repeat_rule"), typedOptionalValue(value.repeatRule)},
        {QStringLiteral("done_at"), typedOptionalValue(value.doneAt)},
    };
    return m_set.put(QStringLiteral("todos"), std::move(payload), value.id, true, std::move(transaction));
}

QCoro::Task<> TodosRepository::softDelete(QString id, OptionalTransaction transaction)
{
    return _softDelete(QStringLiteral("todos"), std::move(id), true, std::move(transaction));
}

} // namespace norvash
