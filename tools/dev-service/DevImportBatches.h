#pragma once

#include "core/Json.h"
#include "fakeservice/FakeService.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace norvash::fake {

class DevSyncState;

// The schedule import batches (POST "/import-batches" and
// "/import-batches/{id}/undo"), in memory. A batch is kept under the id the
// program chose: the same id again from the same account answers the stored
// batch, from another account 409 "conflict". An undo takes back through the
// synchronised rows every schedule of the batch that is unchanged since its
// first push and stamps "undone_at"; an unknown batch is 404 "not_found".
class DevImportBatches final {
public:
    using Authenticate = std::function<std::optional<QString>(const FakeRequest &)>;
    using Now = std::function<QDateTime()>;

    DevImportBatches(FakeService &service, DevSyncState &sync, Authenticate authenticate, Now now);

    // The batches the account created (tests count them).
    int batchCount(const QString &userId) const;
    // The batch as the service answers it; none when unknown.
    std::optional<Json> batch(const QString &batchId) const;

private:
    struct Batch {
        QString userId;
        Json body; // as answered
    };

    FakeResponse create(const FakeRequest &request);
    FakeResponse undo(const FakeRequest &request);

    DevSyncState &m_sync;
    Authenticate m_authenticate;
    Now m_now;
    QHash<QString, Batch> m_batches;
};

} // namespace norvash::fake
