#pragma once

#include "data/CompanionSlot.h"
#include "data/SqlRow.h"
#include "data/Table.h"
#include "data/TableDeclaration.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace norvash {

struct AssetOutboxRow;
struct AssetOutboxRowsCompanion;

// `asset_outbox_rows`: one file attached to a record, from its copy into the
// account's managed folder until the service holds it. Local only; the
// record reference is enforced (foreign keys are on).
struct AssetOutboxRows {
    static const TableDeclaration &declaration();

    // Writes through the typed table (`db.assetOutboxRows`, or its form inside a
    // transaction). The partial row is checked first: a refused row throws
    // RowValidationException and runs no SQL.
    static QCoro::Task<> insert(Table table, AssetOutboxRowsCompanion row);
    // Changes the present columns of the row with that id; gives the number of
    // rows changed.
    static QCoro::Task<qint64> update(Table table, QString id, AssetOutboxRowsCompanion row);
    static QCoro::Task<QList<AssetOutboxRow>> select(Table table, SqlWhere where = {}, QString orderBy = {});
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
