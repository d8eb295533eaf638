#pragma once

#include "account/repositories/LocalMirrorRow.h"
#include "account/repositories/MirrorTableColumns.h"
#include "core/Json.h"
#include "data/Transaction.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

// The exchange of POST "/sync": the request body, the response body, the wire
// form of mirrored values, and the keys of sync_state_rows that hold the
// position, rejections and conflict copies between passes.
namespace norvash::syncwire {

// Keys of sync_state_rows.
inline const QString kSyncCursor = QStringLiteral("sync_cursor");
inline const QString kLastServerTime = QStringLiteral("last_server_time");
inline const QString kSyncCursorAfterConflictCopy = QStringLiteral("sync_cursor_after_conflict_copy");
inline const QString kLastServerTimeAfterConflictCopy = QStringLiteral("last_server_time_after_conflict_copy");
QString rowKey(const QString &table, const QString &id);
QString syncRejectedKey(const QString &table, const QString &id, qint64 mutationRevision);
// The prefix of every rejection key of one row.
QString syncRejectedPrefix(const QString &table, const QString &id);
QString pendingConflictCopyKey(const QString &table, const QString &id);
QString conflictCopyUnsentKey(const QString &table, const QString &id);

// The eleven tables a pass pushes, in sync table order.
const QStringList &pushableTables();

// UTC, a literal "T", milliseconds and "Z": 2025-03-04T05:06:07.000Z.
QString wireDateTime(const QDateTime &value);
// The local calendar date: 2025-03-01.
QString _wireDateOnly(const QDateTime &value);
// A payload value on the wire, by its column's kind.
Json _toWire(const MirrorValue &value, WireKind kind);
// A wire value as a payload value of `table`.`column`; a value of the wrong
// JSON type (a number beyond the signed 64-bit range included) throws
// TypeException, an unparsable date text FormatException. Their messages
// name the column and the kind expected, never the value.
MirrorValue _fromWire(const Json &value, WireKind kind, const QString &table, const QString &column);

// The push form of a row: "id", the table's declared columns (filtered),
// "deleted_at", "version"; a deletion-only row sends just those three.
Json pushJson(const LocalMirrorRow &row);

// One of the service's integrity seals of a record.
struct RecordSeal {
    QString id;
    QString kind;
    QString sha256;
    qint64 canonicalVersion = 0;
    QDateTime sealedAt;
    std::optional<QString> targetId;
};

// One server row of a response.
struct ServerRow {
    QString table;
    QString id;
    bool purged = false;
    std::optional<qint64> version;
    std::optional<QDateTime> updatedAt;
    std::optional<QDateTime> deletedAt;
    // Every declared column of the table (records: record_no and
    // revision_count as the service sent them).
    MirrorPayload payload;
    // Records only: the seals, empty when "seals" is not an array.
    QList<RecordSeal> seals;
};

ServerRow decodeServerRow(const MirrorTableSpec &spec, const Json &row);

struct ConflictEntry {
    QString table;
    QString id;
    Json winningRow;
};

struct RejectionEntry {
    QString table;
    QString id;
    QString code;
    // The entry as the service sent it.
    Json entry;
};

// A conflict entry that is left out: its table is none of ours, or its
// winning row has another id than the entry (`winningId` set).
struct SkippedConflict {
    QString table;
    QString id;
    std::optional<QString> winningId;
};

struct SyncResponse {
    // Table name to its server rows, for the tables present, in sync table order.
    QList<std::pair<QString, QList<ServerRow>>> changes;
    // By row key; of two entries with one key the later counts.
    QMap<QString, ConflictEntry> conflicts;
    QList<SkippedConflict> skippedConflicts;
    QMap<QString, RejectionEntry> rejections;
    // Non-empty texts only.
    std::optional<QString> nextCursor;
    std::optional<QString> serverTime;
};

// Reads a response body; a malformed shape throws TypeException or
// FormatException (nothing of it may then be applied).
SyncResponse readSyncResponse(const Json &body);

// Where the next request asks from.
struct SyncPosition {
    std::optional<QString> cursor;
    std::optional<QString> lastServerTime;
};

QCoro::Task<SyncPosition> readSyncPosition(Transaction transaction);

// The request body: "cursor", else "since" (the last server time minus the
// overlap), then "changes" with all eleven pushable tables: their rows' push
// forms, then the "row" of each conflict copy record of that table.
Json buildSyncRequest(const SyncPosition &position, int overlapSeconds, const QList<LocalMirrorRow> &rows,
                      const QList<Json> &conflictCopies = {});

// Stores the response's position: held back while a conflict copy is pending,
// else promoted to "sync_cursor"/"last_server_time".
QCoro::Task<> storeSyncPosition(Transaction transaction, bool conflictCopyPending, std::optional<QString> nextCursor,
                                std::optional<QString> serverTime);

} // namespace norvash::syncwire
