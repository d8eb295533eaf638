#pragma once

#include "account/repositories/MirrorTableColumns.h"
#include "core/Json.h"
#include "fakeservice/FakeService.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace norvash::fake {

// The development service's synchronised data, per account, in memory: what
// POST "/sync" pushes and pulls and the open conflicts behind "/conflicts".
//
// Every accepted change takes the next number of one sequence per account;
// a pull answers the rows changed after the client's cursor in that order, up
// to a byte budget, with a "next_cursor" after the last row it gives. A pushed row
// must carry the version the service holds (null for a new row); an older one
// means both sides changed it and is rejected with the service's row, unless
// it says what the service holds (a push sent again after its answer was
// lost), which is taken as applied. A deleted row is purged once it has been
// deleted longer than the purge delay.
//
// A push that changes a record's body keeps the old body as a revision of the
// record and marks the evidence taken from it stale (a service change, which
// adds no revision).
//
// The first time a record arrives, the service seals its body: a
// "record_seals" row of kind "original" with the SHA-256 of the canonical
// body. Seal rows travel inside their record's row ("seals"), never as a table
// of their own; later edits leave the seal and raise "revision_count".
class DevSyncState final {
public:
    using Now = std::function<QDateTime()>;

    DevSyncState(int purgeAfterDays, Now now);

    FakeResponse sync(const QString &userId, const FakeRequest &request);
    // Told, once a push has been taken, of each record it brought a text to
    // (recordText) where there was none: a new record with a body, a blank
    // body filled in, or the counselling session of a record without a body
    // arriving with its text or getting one. The service extracts those.
    void setTextArrivedHook(std::function<void(const QString &userId, const QString &recordId)> hook)
    {
        m_textArrived = std::move(hook);
    }
    // What the service's AI reads of a record: its body, or when that is
    // blank, the text of its live counselling session (the confirmed or
    // drafted text, else what was typed or transcribed); "" without either.
    QString recordText(const QString &userId, const Json &record) const;
    FakeResponse conflictCount(const QString &userId) const;
    FakeResponse conflictPage(const QString &userId, const FakeRequest &request) const;
    FakeResponse conflictDetail(const QString &userId, const QString &conflictId) const;
    FakeResponse acknowledgeConflict(const QString &userId, const QString &conflictId);

    // A row the service makes or changes itself (seals, AI results): the
    // columns are laid over the stored ones (a new row starts empty), the
    // version rises (1 for a new row) and the row takes the account's next
    // sequence, so the next pull carries it.
    void writeServiceRow(const QString &userId, const QString &table, const QString &id, const Json &columns);
    // Takes back the schedules of an import batch: each live one unchanged
    // since its first push is deleted with a new version ("deleted"), a live
    // one changed since is kept ("skipped_edited") and a deleted one is listed
    // as "already_deleted"; items {"id", "version"} in id order.
    Json undoImportedSchedules(const QString &userId, const QString &batchId);
    // The row as a pull would send it; none when the account has no such row.
    // A table the program does not mirror ("record_seals") gives every stored
    // column.
    std::optional<Json> serviceRow(const QString &userId, const QString &table, const QString &id) const;
    // The account's live rows of a table (neither deleted nor purged), as a
    // pull would send them, in no particular order.
    QList<Json> liveRows(const QString &userId, const QString &table) const;
    // The account's live students of a class, by number (unnumbered ones
    // last), then by name.
    QList<Json> classStudents(const QString &userId, const QString &classId) const;
    // The earlier bodies of a record, newest first: each push that changed
    // its "body" added {"id", "source": "sync", "actor": "teacher",
    // "device_id": null, "device_name": null, "changed_at", "record_version"
    // (the version of the old body), "old_body"}.
    QList<Json> recordRevisions(const QString &userId, const QString &recordId) const;

    static constexpr int conflictsPerPage = 20;
    // How many bytes of rows a pull answers at most (at least one row is
    // always sent), well under what the program reads of one answer.
    static constexpr qint64 defaultPullBudgetBytes = 4 * 1024 * 1024;
    void setPullBudgetBytes(qint64 bytes) { m_pullBudgetBytes = bytes; }

private:
    struct StoredRow {
        QString id;
        // The declared columns as last written, by name.
        Json columns = Json::object();
        qint64 version = 1;
        qint64 sequence = 0;
        QDateTime updatedAt;
        std::optional<QDateTime> deletedAt;
        bool purged = false;
        // Records only.
        QString recordNo;
        qint64 revisionCount = 0;
    };
    struct Conflict {
        QString id;
        QString table;
        QString entityId;
        Json losingPayload;
        std::optional<qint64> losingVersion;
        QDateTime createdAt;
        bool acknowledged = false;
    };
    struct Account {
        // Table name to rows by id.
        QHash<QString, QHash<QString, StoredRow>> tables;
        qint64 sequence = 0;
        // Records received so far, by the year they were received in.
        QHash<int, qint64> recordCounts;
        QList<Conflict> conflicts;
        // Record id to its revisions, newest first.
        QHash<QString, QList<Json>> revisions;
    };

    // Whether a pushed row says what the stored one says: every column it
    // carries and its deletion state.
    static bool sameAsStored(const QString &table, const MirrorTableSpec &spec, const Json &pushed,
                             const StoredRow &stored);
    void purgeExpired(Account &account);
    StoredRow &writeServiceRow(Account &account, const QString &table, const QString &id, const Json &columns);
    void sealOriginal(Account &account, const StoredRow &record);
    // Keeps the body a push replaced and marks the record's evidence stale.
    void bodyChanged(Account &account, const StoredRow &record, const Json &oldBody);
    Json serverRow(const Account &account, const QString &table, const StoredRow &row) const;
    QList<Conflict> openConflicts(const QString &userId) const;

    int m_purgeAfterDays;
    qint64 m_pullBudgetBytes = defaultPullBudgetBytes;
    Now m_now;
    std::function<void(const QString &userId, const QString &recordId)> m_textArrived;
    QHash<QString, Account> m_accounts;
};

} // namespace norvash::fake
