#pragma once

#include "DevSyncState.h"
#include "fakeservice/FakeService.h"

#include <QString>

#include <functional>
#include <optional>

namespace norvash::fake {

// The teacher's review of evidence items and the revisions of a record's body:
// - PATCH "/evidence/{id}": the account's live item or 404; a body that is an
//   object with an integer "base_version", a "review_state" (when sent) of
//   "reviewed", "rejected" or "pending", and a "teacher_override" (when sent)
//   that is an object or null, else 422; a base version other than the stored
//   one gives 409 with {"detail": {"current": <the stored item>}}. Otherwise
//   the sent fields replace the stored ones, the version rises, the answer is
//   the item and the next sync carries it.
// - GET "/records/{id}/revisions": the record's earlier bodies (newest first),
//   404 for a record the account does not have.
class DevEvidenceReview final {
public:
    using Authenticate = std::function<std::optional<QString>(const FakeRequest &)>;

    DevEvidenceReview(FakeService &service, DevSyncState &sync, Authenticate authenticate);

private:
    FakeResponse patch(const QString &userId, const QString &evidenceId, const FakeRequest &request);
    FakeResponse revisions(const QString &userId, const QString &recordId) const;

    DevSyncState &m_sync;
    Authenticate m_authenticate;
};

} // namespace norvash::fake
