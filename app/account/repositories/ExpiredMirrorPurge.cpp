#include "account/repositories/ExpiredMirrorPurge.h"

#include "data/AppDatabase.h"
#include "data/ManagedAssetPaths.h"

#include <QFileInfo>
#include <QStringList>

namespace norvash {

namespace {

// A row of the trash whose deletion is old enough and synced. Every "?" of a
// statement takes the cut-off.
const QString kExpired = QStringLiteral("deleted_at IS NOT NULL AND deleted_at <= ? AND mutation_revision = synced_revision");

// "<column> NOT IN (...)" over a whole table, so that each reference check is
// one pass over the referring table however many rows expire (the partial
// indexes on these columns cover only live rows). Null references never
// match, as with a correlated NOT EXISTS.
QString notReferencedBy(const QString &column, const QString &table, const QString &referringColumn)
{
    return column + u" NOT IN (SELECT " + referringColumn + u" FROM " + table + u" WHERE " + referringColumn
        + u" IS NOT NULL)";
}

QString unreferencedRecord()
{
    static const QStringList referring{QStringLiteral("record_students"), QStringLiteral("promises"),
                                       QStringLiteral("sessions"),        QStringLiteral("evidence_items"),
                                       QStringLiteral("record_extractions"), QStringLiteral("attachments"),
                                       QStringLiteral("asset_outbox_rows")};
    QStringList checks;
    for (const QString &table : referring)
        checks.append(notReferencedBy(QStringLiteral("id"), table, QStringLiteral("record_id")));
    return checks.join(u" AND ");
}

QString unreferencedStudent()
{
    QStringList checks;
    for (const QString &table : {QStringLiteral("schedules"), QStringLiteral("sessions"), QStringLiteral("attendance"),
                                 QStringLiteral("record_students"), QStringLiteral("promises"),
                                 QStringLiteral("evidence_items")})
        checks.append(notReferencedBy(QStringLiteral("id"), table, QStringLiteral("student_id")));
    checks.append(notReferencedBy(QStringLiteral("id"), QStringLiteral("records"), QStringLiteral("primary_student_id")));
    return checks.join(u" AND ");
}

QString expiredIn(const QString &table)
{
    return u"DELETE FROM " + table + u" WHERE " + kExpired;
}

struct PurgeStatement {
    QString sql;
    bool counted = true;
};

// In dependency order: what hangs on a row goes before the row, so one run
// removes a chain that expired together.
const QList<PurgeStatement> &purgeStatements()
{
    static const QList<PurgeStatement> statements = [] {
        const QString removableRecord = kExpired + u" AND " + unreferencedRecord();
        return QList<PurgeStatement>{
            {expiredIn(QStringLiteral("evidence_items"))},
            {expiredIn(QStringLiteral("record_extractions")) + u" AND "
             + notReferencedBy(QStringLiteral("id"), QStringLiteral("evidence_items"), QStringLiteral("extraction_id"))},
            {expiredIn(QStringLiteral("attachments"))},
            {expiredIn(QStringLiteral("record_students"))},
            {expiredIn(QStringLiteral("promises"))},
            {expiredIn(QStringLiteral("sessions"))},
            {QStringLiteral("DELETE FROM asset_outbox_rows WHERE EXISTS (SELECT 1 FROM records r WHERE r.id = "
                            "asset_outbox_rows.record_id AND r.deleted_at IS NOT NULL AND r.deleted_at <= ? AND "
                            "r.mutation_revision = r.synced_revision)")},
            {u"DELETE FROM cache_rows WHERE key IN (SELECT 'm4.pending.' || id FROM records WHERE " + removableRecord
                 + u")",
             false},
            {u"DELETE FROM records WHERE " + removableRecord},
            {expiredIn(QStringLiteral("schedules")) + u" AND "
             + notReferencedBy(QStringLiteral("id"), QStringLiteral("sessions"), QStringLiteral("schedule_id"))},
            {expiredIn(QStringLiteral("attendance"))},
            {expiredIn(QStringLiteral("students")) + u" AND " + unreferencedStudent()},
            {expiredIn(QStringLiteral("classes")) + u" AND "
             + notReferencedBy(QStringLiteral("id"), QStringLiteral("students"), QStringLiteral("class_id"))},
            {expiredIn(QStringLiteral("timetable_slots"))},
            {expiredIn(QStringLiteral("memos"))},
            {expiredIn(QStringLiteral("todos"))},
        };
    }();
    return statements;
}

// The account's managed folders, named by the database file
// "norvash_<safe id>.db" (a safe id sanitises to itself).
QStringList managedFoldersOf(const AppDatabase &database)
{
    const QString safeId = QFileInfo(database.filePath()).completeBaseName().mid(int(qstrlen("norvash_")));
    return accountManagedFolders(database.supportDirectory(), safeId);
}

} // namespace

QCoro::Task<int> purgeExpiredMirrorRows(AppDatabase &database, qint64 cutoffSecs)
{
    const std::shared_ptr<AppDatabase> keepAlive = database.shared_from_this();
    auto expired = database.selectMapped<QString>(u"SELECT id FROM records WHERE " + kExpired, {cutoffSecs},
                                                  [](const SqlRow &row) { return row.text(QStringLiteral("id")); });
    const QStringList recordIds = co_await expired;
    auto collect = managedAssetPaths(database, recordIds);
    const QStringList paths = co_await collect;

    auto purge = database.transaction([cutoffSecs](Transaction tx) -> QCoro::Task<qint64> {
        qint64 removed = 0;
        for (const PurgeStatement &statement : purgeStatements()) {
            QVariantList values;
            for (qsizetype n = statement.sql.count(u'?'); n > 0; --n)
                values.append(cutoffSecs);
            auto run = tx.updateRows(statement.sql, values);
            const qint64 changed = co_await run;
            if (statement.counted)
                removed += changed;
        }
        co_return removed;
    });
    const qint64 removed = co_await purge;

    if (!paths.isEmpty()) {
        // Only after the commit: a rolled-back purge keeps its files.
        auto files = deleteManagedAssetPaths(paths, managedFoldersOf(database));
        co_await files;
    }
    co_return int(removed);
}

} // namespace norvash
