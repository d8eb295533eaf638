#pragma once

#include "core/Json.h"

#include <QMap>
#include <QString>

namespace norvash {

// The service's attachment row and the slot its file is PUT to.
struct AttachmentUploadDto {
    QString id;
    QString uploadUrl;
    // Sent exactly so with the PUT: the URL's signature covers them.
    QMap<QString, QString> uploadHeaders;

    static AttachmentUploadDto fromJson(const Json &object);
};

struct AttachmentCompleteDto {
    QString id;

    static AttachmentCompleteDto fromJson(const Json &object);
};

struct AttachmentDownloadDto {
    QString id;
    QString url; // presigned download address

    static AttachmentDownloadDto fromJson(const Json &object);
};

} // namespace norvash
