/*
 * Turns JSON answers about one record and its history into plain value types. Each reader first
 * checks that it was given an object, then goes field by field. Reads whose result is dropped
 * still matter: they reject an answer that lacks the field or has it in the wrong type.
 */
#include "api/RecordDetailDtos.h"

#include "api/WireRead.h"

namespace norvash {

StudentWorkDto StudentWorkDto::fromJson(const Json &value)
{
    wire::object(value, "the student work");
    wire::required<QString>(value, "record_id");
    StudentWorkDto work;
    work.workType = wire::required<QString>(value, "work_type");
    wire::required<QString>(value, "confirmed_by");
    wire::requiredDateTime(value, "confirmed_at");
    return work;
}

RemoteRecordDetailDto RemoteRecordDetailDto::fromJson(const Json &value)
{
    wire::object(value, "the record");
    RemoteRecordDetailDto record;
    record.id = wire::required<QString>(value, "id");
    record.kind = wire::required<QString>(value, "kind");
    record.occurredAt = wire::requiredDateTime(value, "occurred_at");
    wire::required<double>(value, "academic_year");
    record.body = wire::optional<QString>(value, "body");
    // Without this object studentWork stays none. When it is present it must pass all the nested
    // checks, because an exception from them ends the reading of the whole record.
    if (const auto work = wire::optionalObject(value, "student_work"))
        record.studentWork = StudentWorkDto::fromJson(*work);
    return record;
}

RecordRevisionDto RecordRevisionDto::fromJson(const Json &value)
{
    wire::object(value, "a record revision");
    RecordRevisionDto revision;
    revision.id = wire::required<QString>(value, "id");
    wire::required<QString>(value, "source");
    revision.actor = wire::required<QString>(value, "actor");
    wire::optional<QString>(value, "device_id");
    revision.deviceName = wire::optional<QString>(value, "device_name");
    revision.changedAt = wire::requiredDateTime(value, "changed_at");
    wire::required<double>(value, "record_version");
    revision.oldBody = wire::optional<QString>(value, "old_body");
    wire::optional<QString>(value, "old_hmac");
    wire::optional<QString>(value, "new_hmac");
    return revision;
}

} // namespace norvash
