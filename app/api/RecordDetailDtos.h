#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace norvash {

// The marking of a record as a student's work.
struct StudentWorkDto {
    QString workType;

    static StudentWorkDto fromJson(const Json &value);
};

// A record as the service holds it.
struct RemoteRecordDetailDto {
    QString id;
    QString kind;
    QDateTime occurredAt;
    std::optional<QString> body;
    std::optional<StudentWorkDto> studentWork;

    static RemoteRecordDetailDto fromJson(const Json &value);
};

// One change in a record's history.
struct RecordRevisionDto {
    QString id;
    QString actor;
    std::optional<QString> deviceName;
    QDateTime changedAt;
    std::optional<QString> oldBody;

    static RecordRevisionDto fromJson(const Json &value);
};

} // namespace norvash
