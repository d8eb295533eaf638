/*
 * Checks a presigned upload as object storage would, returning the refusal or nothing, and leaves
 * the computed and announced digests in `put` for the caller.
 */
#include "fakeservice/FakeObjectStorage.h"

#include <QCryptographicHash>

namespace norvash::fake {

std::optional<FakeResponse> refusePresignedPut(const FakeRequest &request, bool checkDigest, PresignedPut &put)
{
    if (request.hasHeader("Authorization"))
        return FakeResponse::text(400, "InvalidArgument: Authorization");
    bool lengthOk = false;
    const qint64 declared = request.header("Content-Length").toLongLong(&lengthOk);
    if (!lengthOk || declared != request.bodySize)
        return FakeResponse::text(400, "IncompleteBody");
    put = {};
    // Hashed only when the whole body was kept; otherwise the digest stays empty and the
    // comparison below is skipped.
    if (request.body.size() == request.bodySize)
        put.sha256 = QString::fromLatin1(QCryptographicHash::hash(request.body, QCryptographicHash::Sha256).toBase64());
    put.announcedSha256 = request.header("x-amz-checksum-sha256");
    // An upload that announces no digest passes too.
    if (checkDigest && !put.announcedSha256.isEmpty() && !put.sha256.isEmpty()
        && put.announcedSha256 != put.sha256.toLatin1())
        return FakeResponse::text(400, "BadDigest");
    return std::nullopt;
}

} // namespace norvash::fake
