/*
 * Turns the service's JSON answers about recordings into plain structs. Each fromJson first checks
 * that it holds an object, then copies the members that are kept and reads some others for the
 * check alone.
 */
#include "api/RecordingUpload.h"

#include "api/WireRead.h"
#include "api/WireValues.h"

namespace norvash {

RecordingUpload RecordingUpload::fromJson(const Json &object)
{
    wire::object(object, "recording upload");
    RecordingUpload upload;
    upload.recordingId = wire::required<QString>(object, "recording_id");
    (void)wire::required<QString>(object, "s3_key");
    upload.uploadUrl = wire::required<QString>(object, "upload_url");
    // The lifetime is kept as an integer, so a fraction is cut off: 899.7 becomes 899.
    upload.expiresIn = wire::requiredTruncated(object, "expires_in");
    upload.headers = wire::headerMap(object, "headers");
    return upload;
}

UploadAccepted UploadAccepted::fromJson(const Json &object)
{
    wire::object(object, "upload acceptance");
    UploadAccepted accepted;
    accepted.jobId = wire::required<QString>(object, "job_id");
    (void)wire::optional<double>(object, "charged_minutes");
    // Stays empty when the service sends no balance, which is different from a balance of 0.
    accepted.remainingMinutes = wire::optionalTruncated(object, "remaining_minutes");
    return accepted;
}

RelayReady RelayReady::fromJson(const Json &object)
{
    wire::object(object, "relay hand-over");
    (void)wire::required<QString>(object, "recording_id");
    RelayReady ready;
    ready.status = wire::required<QString>(object, "status");
    return ready;
}

} // namespace norvash
