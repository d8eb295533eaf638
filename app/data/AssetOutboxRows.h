#pragma once

#include "data/CompanionSlot.h"
#include "data/CompanionTable.h"
#include "data/SqlRow.h"
#include "data/TableDeclaration.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace norvash {

struct AssetOutboxRow;
struct AssetOutboxRowsCompanion;

// `asset_outbox_rows`: one file attached to a record, from its copy into the
// account's managed folder until the service holds it. Local only; the
// record reference is enforced (foreign keys are on).
struct AssetOutboxRows : CompanionTable<AssetOutboxRow, AssetOutboxRowsCompanion> {
    static const TableDeclaration &declaration();
};

// One row as read back. `state` stays text.
struct AssetOutboxRow {
    QString id;
    QString recordId;
    QString kind;
    QString localPath;
    QString sha256;
    qint64 sizeBytes = 0;
    QString contentType;
    QString originalFilename;
    qint64 ord = 0;
    QString state;
    qint64 attempts = 0;
    std::optional<QString> lastError;
    QDateTime createdAt;

    // Reads every column by name, behind `tablePrefix` and a dot when given.
    static AssetOutboxRow fromRow(const SqlRow &row, const QString &tablePrefix = {});

    friend bool operator==(const AssetOutboxRow &, const AssetOutboxRow &) = default;
};

// A partial row for inserts and updates: only present slots are written.
struct AssetOutboxRowsCompanion {
    Slot<QString> id;
    Slot<QString> recordId;
    Slot<QString> kind;
    Slot<QString> localPath;
    Slot<QString> sha256;
    Slot<qint64> sizeBytes;
    Slot<QString> contentType;
    Slot<QString> originalFilename;
    Slot<qint64> ord;
    Slot<QString> state;
    Slot<qint64> attempts;
    Slot<std::optional<QString>> lastError;
    Slot<QDateTime> createdAt;

    // Column values of the present slots, checked for an insert (the eleven
    // required columns present) or an update; throws RowValidationException
    // naming the refused columns.
    SqlRow insertValues() const;
    SqlRow updateValues() const;
};

} // namespace norvash
