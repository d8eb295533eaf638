#pragma once

#include "core/Json.h"

#include <QMap>
#include <QString>

#include <optional>

namespace norvash {

// The upload slot of a new recording.
struct RecordingUpload {
    QString recordingId;
    QString uploadUrl;
    qint64 expiresIn = 0;            // whole seconds
    QMap<QString, QString> headers;  // to send with the presigned PUT

    static RecordingUpload fromJson(const Json &object);
};

// The service took the uploaded recording and started its processing job.
struct UploadAccepted {
    QString jobId;
    std::optional<qint64> remainingMinutes;

    static UploadAccepted fromJson(const Json &object);
};

// Answer of the phone-relay hand-over; "awaiting_phone" means the phone
// transcribes the recording.
struct RelayReady {
    QString status;

    static RelayReady fromJson(const Json &object);
};

} // namespace norvash
