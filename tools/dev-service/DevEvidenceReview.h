#pragma once

#include "DevSyncState.h"
#include "fakeservice/FakeService.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace norvash::fake {

// The teacher's review of evidence items and the revisions of a record's body:
// - PATCH "/evidence/{id}": the account's live item or 404; a body that is an
//   object with an integer "base_version", a "review_state" (when sent) of
//   "reviewed", "rejected" or "pending", and a "teacher_override" (when sent)
//   that is an object or null, else 422; a base version other than the stored
//   one gives 409 with {"detail": {"current": <the stored item>}}. A
//   "slot_override" (when sent) is a list of slot keys, checked and stored by
//   the slot-override hook (422 "validation_error" for another shape, the
//   hook's refusal for a key that is no ready slot). Otherwise the sent
//   fields replace the stored ones, the version rises, the answer is the item
//   (with its "slot_override" when one was sent) and the next sync carries it.
// - GET "/records/{id}/revisions": the record's earlier bodies (newest first),
//   404 for a record the account does not have.
class DevEvidenceReview final {
public:
    using Authenticate = std::function<std::optional<QString>(const FakeRequest &)>;

    // Checks the slot keys an item is moved to (a refusal, or none) and
    // stores them once the whole change is accepted.
    struct SlotOverrideHook {
        std::function<std::optional<FakeResponse>(const QString &userId, const QString &evidenceId,
                                                  const QStringList &keys)>
            check;
        std::function<void(const QString &userId, const QString &evidenceId, const QStringList &keys)> store;
    };

    DevEvidenceReview(FakeService &service, DevSyncState &sync, Authenticate authenticate);

    void setSlotOverrideHook(SlotOverrideHook hook) { m_slotOverride = std::move(hook); }

private:
    FakeResponse patch(const QString &userId, const QString &evidenceId, const FakeRequest &request);
    FakeResponse revisions(const QString &userId, const QString &recordId) const;

    DevSyncState &m_sync;
    Authenticate m_authenticate;
    SlotOverrideHook m_slotOverride;
};

} // namespace norvash::fake
