/*
 * Builds the trash list from soft-deleted mirror rows, and restores or erases the row behind one
 * of its entries. Listing reads whole tables through RepositorySet, joins sessions, students and
 * links to the records in memory, and turns each deleted row into a TrashEntry. That entry comes
 * back as the argument of the restore and erase calls, which use its table and id to find the row.
 * Erasing runs in a fixed order: sync checks, collecting file paths, one database transaction,
 * then the files.
 */
#include "account/repositories/TrashService.h"

#include "account/repositories/RepositorySet.h"
#include "core/Clock.h"
#include "core/Text.h"
#include "data/ManagedAssetPaths.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include "account/repositories/MirrorTableNames.h"

namespace norvash {

namespace {

using mirror_names::kRecords;
using mirror_names::kSessions;
const QString kSchedules = QStringLiteral("schedules");
const QString kMemos = QStringLiteral("memos");

// Reasons for which permanentlyDelete refuses, shown as the text of its StateException.
const QString kNotSyncedMessage = QStringLiteral("삭제 동기화가 끝난 뒤 영구 삭제할 수 있어요.");
const QString kChildrenNotSyncedMessage = QStringLiteral("하위 항목의 동기화가 끝난 뒤 영구 삭제할 수 있어요.");
const QString kScheduleInUseMessage = QStringLiteral("이 일정에 연결된 상담 기록이 있어 영구 삭제할 수 없어요.");

// Tables whose rows refer to a record by record_id, in the order a record's
// permanent deletion removes them.
const QStringList &recordChildTables()
{
    // Both the sync check and the deletion in permanentlyDelete walk this list, so a table added
    // here needs record_id, mutation_revision and synced_revision columns.
    static const QStringList tables{
        QStringLiteral("evidence_items"), QStringLiteral("record_extractions"), QStringLiteral("attachments"),
        QStringLiteral("sessions"),       QStringLiteral("record_students"),    QStringLiteral("promises"),
    };
    return tables;
}

// Trimming serves the test alone: "  " gives nullopt, while " a " comes back with its spaces.
std::optional<QString> nonBlank(const MirrorValue &value)
{
    const auto text = value.text();
    if (!text || text::trim(*text).isEmpty())
        return std::nullopt;
    return text;
}

// Takes the first text that is not blank. For a record the order is summary, the session's
// final_text, body, then the session's draft, input and transcript; a record with a blank summary
// and a session whose final_text is "A" is titled "A", whatever its body holds.
QString titleOf(const LocalMirrorRow &row, const QHash<QString, LocalMirrorRow> &sessionByRecord)
{
    const MirrorPayload &payload = row.payload;
    if (row.table == kSessions)
        return nonBlank(payload.value(QStringLiteral("final_text"))).value_or(QStringLiteral("상담 기록"));
    if (row.table == kSchedules)
        return nonBlank(payload.value(QStringLiteral("title"))).value_or(QStringLiteral("상담 일정"));
    if (row.table == kRecords) {
        if (const auto summary = nonBlank(payload.value(QStringLiteral("summary"))))
            return *summary;
        // The session may be absent, as for a plain record, so each use of the iterator is guarded
        // by a comparison with constEnd().
        const auto session = sessionByRecord.constFind(row.id);
        if (session != sessionByRecord.constEnd()) {
            if (const auto finalText = nonBlank(session->payload.value(QStringLiteral("final_text"))))
                return *finalText;
        }
        if (const auto body = nonBlank(payload.value(QStringLiteral("body"))))
            return *body;
        // A call or note not confirmed yet: what its session holds, as the
        // record list shows it.
        if (session != sessionByRecord.constEnd())
            for (const char *column : {"draft_text", "input_text", "transcript_text"})
                if (const auto text = nonBlank(session->payload.value(QString::fromLatin1(column))))
                    return *text;
        return QStringLiteral("내용 없음");
    }
    // Memos: the content even when empty.
    return payload.value(QStringLiteral("content")).text().value_or(QStringLiteral("메모"));
}

} // namespace

// The label wins over the table, so a record with a session reads "상담 기록" instead of "기록".
QString TrashEntry::displayType() const
{
    if (label)
        return *label;
    if (table == u"records")
        return QStringLiteral("기록");
    if (table == u"sessions")
        return QStringLiteral("상담 기록");
    if (table == u"schedules")
        return QStringLiteral("상담 일정");
    if (table == u"record_students")
        return QStringLiteral("학생 연결");
    if (table == u"promises")
        return QStringLiteral("약속");
    if (table == u"memos")
        return QStringLiteral("메모");
    // A table without a Korean name here is shown under its raw name.
    return table;
}

TrashExpiredException::TrashExpiredException()
    : Exception(QStringLiteral("보존 기간이 지나 복원할 수 없습니다."))
{
}

TrashService::TrashService(RepositorySet &repositories, int retentionDays, Clock &clock)
    : m_repositories(repositories)
    , m_retentionDays(retentionDays)
    , m_clock(clock)
{
}

QCoro::Task<QList<TrashEntry>> TrashService::entries()
{
    QList<QList<LocalMirrorRow>> tables;
    // The order matters: the sessions are picked out below as tables.at(1). Deleted rows are
    // requested as well, since they are what the trash shows.
    for (const QString &table : {kRecords, kSessions, kSchedules, kMemos}) {
        auto read = m_repositories.all(table, true);
        tables.append(co_await read);
    }

    QSet<QString> recordsWithSession;
    QHash<QString, LocalMirrorRow> sessionByRecord;
    for (const LocalMirrorRow &session : tables.at(1)) {
        if (const auto recordId = session.payload.value(QStringLiteral("record_id")).text()) {
            recordsWithSession.insert(*recordId);
            // insert replaces an earlier value, so when two sessions name the same record, the one
            // read last supplies the title.
            sessionByRecord.insert(*recordId, session);
        }
    }

    QHash<QString, QString> studentNames;
    // Deleted students are included, so a record still shows the name of a student who was removed
    // too.
    auto readStudents = m_repositories.all(QStringLiteral("students"), true);
    for (const LocalMirrorRow &student : co_await readStudents) {
        if (const auto name = student.payload.value(QStringLiteral("name")).text())
            studentNames.insert(student.id, *name);
    }

    QHash<QString, QStringList> namesByRecord;
    auto readLinks = m_repositories.all(QStringLiteral("record_students"));
    for (const LocalMirrorRow &link : co_await readLinks) {
        const auto recordId = link.payload.value(QStringLiteral("record_id")).text();
        const auto studentId = link.payload.value(QStringLiteral("student_id")).text();
        // A link lacking either id, or leading to an unknown or blank-named student, adds no name;
        // the record itself is still listed.
        if (!recordId || !studentId)
            continue;
        const auto name = studentNames.constFind(*studentId);
        if (name == studentNames.constEnd() || text::trim(*name).isEmpty())
            continue;
        namesByRecord[*recordId].append(*name);
    }

    QList<TrashEntry> result;
    for (const QList<LocalMirrorRow> &rows : tables) {
        for (const LocalMirrorRow &row : rows) {
            // Live rows were read along with the deleted ones and are dropped here.
            if (!row.deletedAt)
                continue;
            const bool isRecord = row.table == kRecords;
            // A session with a record_id gets no line of its own, whether or not its record is
            // deleted.
            if (row.table == kSessions && row.payload.value(QStringLiteral("record_id")).text())
                continue;
            TrashEntry entry;
            entry.table = row.table;
            entry.id = row.id;
            entry.title = titleOf(row, sessionByRecord);
            entry.deletedAt = *row.deletedAt;
            if (isRecord) {
                if (recordsWithSession.contains(row.id))
                    entry.label = QStringLiteral("상담 기록");
                if (const auto kind = row.payload.value(QStringLiteral("kind")).text())
                    entry.kind = RecordKindWire::tryParse(*kind);
                const MirrorValue occurredAt = row.payload.value(QStringLiteral("occurred_at"));
                if (const QDateTime *time = occurredAt.get<QDateTime>())
                    entry.occurredAt = *time;
                entry.studentNames = namesByRecord.value(row.id);
            }
            result.append(std::move(entry));
        }
    }
    // Being stable, the sort leaves rows with equal deletion times in reading order: records,
    // sessions, schedules, memos.
    std::stable_sort(result.begin(), result.end(),
                     [](const TrashEntry &a, const TrashEntry &b) { return a.deletedAt > b.deletedAt; });
    co_return result;
}

bool TrashService::canRestore(const TrashEntry &entry, const QDateTime &now) const
{
    // The cast comes first so that the product is computed in 64 bits; in int it would overflow
    // from 24856 days on. With 30 days the limit lies 2592000 seconds after the deletion, and at
    // that exact second restoring is already refused.
    const QDateTime expiresAt = entry.deletedAt.toUTC().addSecs(qint64(m_retentionDays) * 24 * 60 * 60);
    return now.toUTC() < expiresAt;
}

QCoro::Task<> TrashService::restore(TrashEntry entry)
{
    // Checked against the clock at the moment of the call, so an entry that was restorable when
    // listed can have expired by now.
    if (!canRestore(entry, m_clock.now()))
        throw TrashExpiredException();
    auto task = m_repositories.restore(entry.table, entry.id);
    co_await task;
}

QCoro::Task<int> TrashService::permanentlyDelete(TrashEntry entry)
{
    const QString table = entry.table;
    const QString id = entry.id;
    // Must precede the SQL below, where the name is joined into the statement text because a
    // placeholder cannot stand for a table.
    MirrorTableSpec::require(table);
    auto read = m_repositories.get(table, id);
    const std::optional<LocalMirrorRow> row = co_await read;
    // Erasing the same entry twice ends here the second time, without an error.
    if (!row)
        co_return 0;
    // A live row is refused as well. With mutationRevision 5, a syncedRevision of 4 throws and 5
    // goes on.
    if (!row->deletedAt || row->syncedRevision < row->mutationRevision)
        throw StateException(kNotSyncedMessage);

    AppDatabase &db = m_repositories.database();
    const bool isRecord = table == kRecords;
    QStringList paths;
    if (isRecord) {
        QStringList checks;
        QVariantList arguments;
        // Each round adds one placeholder and one argument; the two lists must stay in step, as
        // they are joined into a single query.
        for (const QString &child : recordChildTables()) {
            checks.append(QString(u"SELECT 1 FROM " + child
                                  + u" WHERE record_id = ? AND mutation_revision <> synced_revision"));
            arguments.append(id);
        }
        // An outbox row in state 'failed' does not hold the deletion back; a state other than
        // 'done' or 'failed' does.
        checks.append(QStringLiteral("SELECT 1 FROM asset_outbox_rows WHERE record_id = ? AND state NOT IN ('done', 'failed')"));
        arguments.append(id);
        auto unsettled = db.selectRows(QString(u"SELECT EXISTS (" + checks.join(u" UNION ALL ") + u") AS unsettled"),
                                       arguments);
        const QList<SqlRow> answer = co_await unsettled;
        if (answer.value(0).integer(QStringLiteral("unsettled")) != 0)
            throw StateException(kChildrenNotSyncedMessage);
        // Collected while the record's rows still exist, since the transaction below removes them.
        auto collect = managedAssetPaths(db, {id});
        paths = co_await collect;
    }

    if (table == QStringLiteral("schedules")) {
        // A counselling session may still point at the schedule (the key
        // forbids removing it under the session): say so instead of
        // surfacing the database's refusal.
        auto used = db.selectRows(QStringLiteral("SELECT EXISTS (SELECT 1 FROM sessions WHERE schedule_id = ?) AS used"),
                                  {id});
        // The query does not look at deleted_at, so a soft-deleted session blocks the schedule
        // too.
        const QList<SqlRow> answer = co_await used;
        if (answer.value(0).integer(QStringLiteral("used")) != 0)
            throw StateException(kScheduleInUseMessage);
    }

    // One transaction covers all the deletions, children first and the row itself last. A record
    // with one session and two student links, and nothing else, gives 1 + 2 + 1 = 4.
    auto remove = db.transaction([table, id, isRecord](Transaction tx) -> QCoro::Task<qint64> {
        qint64 deleted = 0;
        if (isRecord) {
            for (const QString &child : recordChildTables()) {
                auto statement = tx.updateRows(QString(u"DELETE FROM " + child + u" WHERE record_id = ?"), {id});
                deleted += co_await statement;
            }
            auto outbox = tx.updateRows(QStringLiteral("DELETE FROM asset_outbox_rows WHERE record_id = ?"), {id});
            deleted += co_await outbox;
            // The key is the prefix plus the record id: "m4.pending.r1" for "r1". A removed cache
            // row counts in the result as well.
            auto pending = tx.updateRows(QStringLiteral("DELETE FROM cache_rows WHERE key = ?"),
                                         {QString(u"m4.pending." + id)});
            deleted += co_await pending;
        }
        // The table name is one of the mirror's fixed names (required above).
        auto self = tx.updateRows(QString(u"DELETE FROM " + table + u" WHERE id = ?"), {id});
        deleted += co_await self;
        co_return deleted;
    });
    const qint64 deleted = co_await remove;

    // Files go after the transaction because their removal cannot be rolled back: if the
    // transaction throws, they are untouched. paths is filled for records alone.
    if (!paths.isEmpty()) {
        auto files = deleteManagedAssetPaths(paths, accountManagedFolders(db.supportDirectory(), m_repositories.userId()));
        co_await files;
    }
    co_return int(deleted);
}

} // namespace norvash
