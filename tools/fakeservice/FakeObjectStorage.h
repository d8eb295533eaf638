#pragma once
// What object storage checks of an upload to a presigned address, shared by
// the fakes that hand such addresses out.
#include "fakeservice/FakeService.h"

#include <optional>

namespace norvash::fake {

struct PresignedPut {
    // Base64 SHA-256 of the body; empty when the service kept no body.
    QString sha256;
    // The client's "x-amz-checksum-sha256", as sent.
    QByteArray announcedSha256;
};

// A presigned address carries its own authority, so storage refuses an
// Authorization header; the declared length must match what arrived; and with
// `checkDigest` an announced checksum must match the body. Returns the
// refusal, or what the upload carried.
std::optional<FakeResponse> refusePresignedPut(const FakeRequest &request, bool checkDigest, PresignedPut &put);

} // namespace norvash::fake
