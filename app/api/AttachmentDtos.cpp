/*
 * Reads the service's three attachment answers: upload slot, completion and download address. Each
 * requires an object and keeps what the next call needs; status, expiry and receipt time are read
 * and dropped.
 */
#include "api/AttachmentDtos.h"

#include "api/WireRead.h"
#include "api/WireValues.h"

namespace norvash {

AttachmentUploadDto AttachmentUploadDto::fromJson(const Json &object)
{
    wire::object(object, "attachment upload");
    AttachmentUploadDto dto;
    // The address and headers sit in this nested object, while id, status and expiry belong to the
    // outer one.
    const Json &upload = wire::requiredObject(object, "upload");
    dto.id = wire::required<QString>(object, "id");
    (void)wire::required<QString>(object, "status");
    dto.uploadUrl = wire::required<QString>(upload, "url");
    dto.uploadHeaders = wire::headerMap(upload, "headers");
    (void)wire::required<double>(object, "expires_in");
    return dto;
}

// Keeps just the id. The receipt time goes through the lenient date reader, unlike the required
// fields around it.
AttachmentCompleteDto AttachmentCompleteDto::fromJson(const Json &object)
{
    wire::object(object, "attachment completion");
    AttachmentCompleteDto dto;
    dto.id = wire::required<QString>(object, "id");
    (void)wire::required<QString>(object, "status");
    (void)wire::lenientDateTime(object, "server_received_at");
    return dto;
}

AttachmentDownloadDto AttachmentDownloadDto::fromJson(const Json &object)
{
    wire::object(object, "attachment download");
    AttachmentDownloadDto dto;
    dto.id = wire::required<QString>(object, "id");
    dto.url = wire::required<QString>(object, "url");
    (void)wire::required<double>(object, "expires_in");
    return dto;
}

} // namespace norvash
