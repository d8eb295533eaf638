#pragma once

#include "core/Json.h"

#include <QString>

#include <optional>

namespace norvash {

// A server job as polled until it ends ("succeeded", "superseded", "failed"
// or "canceled").
struct JobDto {
    QString id;
    QString targetType; // "session", "record", ...
    QString targetId;
    QString status; // empty when the answer has none
    std::optional<QString> errorCode;

    // "created_at" and "updated_at" must be date-times (FormatException).
    static JobDto fromJson(const Json &object);
};

// A started vision extraction and the job that runs it.
struct VisionExtractionStartDto {
    QString extractionId;
    QString jobId;

    static VisionExtractionStartDto fromJson(const Json &object);
};

// An import extraction and, once its job has ended, its result.
struct ImportExtractionDto {
    QString id;
    QString purpose;
    QString status;
    // Only an object is a result; any other value gives none.
    std::optional<Json> result;
    std::optional<QString> errorCode;

    static ImportExtractionDto fromJson(const Json &object);
};

} // namespace norvash
