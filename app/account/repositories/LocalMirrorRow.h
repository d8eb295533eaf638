#pragma once

#include "account/repositories/MirrorValue.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace norvash {

// One mirrored row as read: an immutable snapshot, detached from the
// database. A row is dirty while its mutation revision exceeds its synced
// revision, and soft-deleted while `deletedAt` is set.
struct LocalMirrorRow {
    QString table;
    QString id;
    // One entry per column of the table's column list, in its order.
    MirrorPayload payload;
    qint64 mutationRevision = 0;
    qint64 syncedRevision = 0;
    std::optional<qint64> version;
    std::optional<QDateTime> deletedAt;
    bool hasConflict = false;
    std::optional<QDateTime> serverUpdatedAt;
    std::optional<QDateTime> localUpdatedAt;
    // Sessions only.
    bool needsStudent = false;
    bool pendingConfirmation = false;
    bool pendingFinalTextEdit = false;
    bool deletedAtOnlyMutation = false;

    bool isDirty() const { return mutationRevision > syncedRevision; }
    bool isDeleted() const { return deletedAt.has_value(); }
    // The row as a pass pushes it (see sync/SyncWireFormat.h).
    Json toPushJson() const;
};

} // namespace norvash
