#include "data/RecordFtsIndex.h"

#include "data/DatabaseException.h"
#include "data/SqlConnection.h"

#include <QAnyStringView>
#include <QHash>
#include <QLoggingCategory>

#include <exception>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcDb)

namespace norvash {

namespace {

QString lines(std::initializer_list<QAnyStringView> parts)
{
    QStringList joined;
    for (const QAnyStringView &part : parts)
        joined.append(part.toString());
    return joined.join(QLatin1Char('\n'));
}

// The indexed columns of the record `record` (`new` or an alias), as lines
// behind `indent`. The body adds the final text of the record's confirmed
// session and ends with the comma before the summary; the summary adds that
// of the record's finished extraction.
QString indexedBody(const char *record, const char *indent)
{
    const QString r = QLatin1String(record);
    const QString in = QLatin1String(indent);
    return lines({
        QString(in + u"COALESCE(" + r + u".body, '') || ' ' || COALESCE(("),
        QString(in + u"  SELECT CASE WHEN s.status = 'confirmed' THEN s.final_text ELSE '' END"),
        QString(in + u"  FROM sessions s WHERE s.record_id = " + r + u".id AND s.deleted_at IS NULL"),
        QString(in + u"), ''),"),
    });
}

QString indexedSummary(const char *record, const char *indent)
{
    const QString r = QLatin1String(record);
    const QString in = QLatin1String(indent);
    return lines({
        QString(in + u"COALESCE(" + r + u".summary, '') || ' ' || COALESCE(("),
        QString(in + u"  SELECT x.summary FROM record_extractions x"),
        QString(in + u"  WHERE x.record_id = " + r + u".id AND x.status = 'done'"),
        QString(in + u"    AND x.deleted_at IS NULL AND x.purged = 0"),
        QString(in + u"), '')"),
    });
}

const QString &createTableStatement()
{
    static const QString sql = lines({
        "CREATE VIRTUAL TABLE IF NOT EXISTS records_fts USING fts5(",
        "  record_id UNINDEXED, body, summary, tokenize='trigram'",
        ")",
    });
    return sql;
}

// Trigger statements in creation order (which differs from the drop order:
// the session delete trigger comes last). Search reads live records only and
// restoring a record indexes it afresh, so deleting a session or an
// extraction of a trashed record leaves the index alone: the purge deletes
// those by the hundred thousand.
const QList<QString> &triggerStatements()
{
    static const QList<QString> statements{
        lines({
            "CREATE TRIGGER IF NOT EXISTS records_fts_ai AFTER INSERT ON records BEGIN",
            "  INSERT INTO records_fts(rowid, record_id, body, summary) VALUES (",
            "    new.rowid, new.id,",
            indexedBody("new", "    "),
            indexedSummary("new", "    "),
            "  );",
            "END",
        }),
        lines({
            "CREATE TRIGGER IF NOT EXISTS records_fts_au AFTER UPDATE ON records BEGIN",
            "  DELETE FROM records_fts WHERE rowid = old.rowid;",
            "  INSERT INTO records_fts(rowid, record_id, body, summary)",
            "  SELECT new.rowid, new.id,",
            indexedBody("new", "    "),
            indexedSummary("new", "    "),
            "  WHERE new.deleted_at IS NULL;",
            "END",
        }),
        lines({
            "CREATE TRIGGER IF NOT EXISTS records_fts_ad AFTER DELETE ON records BEGIN",
            "  DELETE FROM records_fts WHERE rowid = old.rowid;",
            "END",
        }),
        lines({
            "CREATE TRIGGER IF NOT EXISTS sessions_fts_ai AFTER INSERT ON sessions",
            "WHEN new.record_id IS NOT NULL BEGIN",
            "  DELETE FROM records_fts",
            "  WHERE rowid = (SELECT rowid FROM records WHERE id = new.record_id);",
            "  INSERT INTO records_fts(rowid, record_id, body, summary)",
            "  SELECT r.rowid, r.id,",
            "    COALESCE(r.body, '') || ' ' ||",
            "    CASE WHEN new.status = 'confirmed' AND new.deleted_at IS NULL",
            "      THEN COALESCE(new.final_text, '') ELSE '' END,",
            indexedSummary("r", "    "),
            "  FROM records r WHERE r.id = new.record_id AND r.deleted_at IS NULL;",
            "END",
        }),
        lines({
            "CREATE TRIGGER IF NOT EXISTS sessions_fts_au AFTER UPDATE ON sessions BEGIN",
            "  DELETE FROM records_fts",
            "  WHERE rowid IN (SELECT rowid FROM records WHERE id IN (old.record_id, new.record_id));",
            "  INSERT INTO records_fts(rowid, record_id, body, summary)",
            "  SELECT r.rowid, r.id,",
            indexedBody("r", "    "),
            indexedSummary("r", "    "),
            "  FROM records r",
            "  WHERE r.id IN (old.record_id, new.record_id) AND r.deleted_at IS NULL;",
            "END",
        }),
        lines({
            "CREATE TRIGGER IF NOT EXISTS record_extractions_fts_ai",
            "AFTER INSERT ON record_extractions BEGIN",
            "  UPDATE records SET local_updated_at = local_updated_at",
            "  WHERE id = new.record_id;",
            "END",
        }),
        lines({
            "CREATE TRIGGER IF NOT EXISTS record_extractions_fts_au",
            "AFTER UPDATE ON record_extractions BEGIN",
            "  UPDATE records SET local_updated_at = local_updated_at",
            "  WHERE id IN (old.record_id, new.record_id);",
            "END",
        }),
        lines({
            "CREATE TRIGGER IF NOT EXISTS record_extractions_fts_ad",
            "AFTER DELETE ON record_extractions BEGIN",
            "  UPDATE records SET local_updated_at = local_updated_at",
            "  WHERE id = old.record_id AND deleted_at IS NULL;",
            "END",
        }),
        lines({
            "CREATE TRIGGER IF NOT EXISTS sessions_fts_ad AFTER DELETE ON sessions",
            "WHEN old.record_id IS NOT NULL",
            "  AND EXISTS (SELECT 1 FROM records WHERE id = old.record_id AND deleted_at IS NULL) BEGIN",
            "  DELETE FROM records_fts",
            "  WHERE rowid = (SELECT rowid FROM records WHERE id = old.record_id);",
            "  INSERT INTO records_fts(rowid, record_id, body, summary)",
            "  SELECT r.rowid, r.id, COALESCE(r.body, ''),",
            indexedSummary("r", "    "),
            "  FROM records r WHERE r.id = old.record_id AND r.deleted_at IS NULL;",
            "END",
        }),
    };
    return statements;
}

// In rowid order: FTS5 writes out what it holds in memory as a new segment
// whenever a rowid comes below the one before, so the timeline's order (the
// planner's choice for the live records) would make a segment per record and
// leave them all to be merged.
const QString &rebuildStatement()
{
    static const QString sql = lines({
        "INSERT INTO records_fts(rowid, record_id, body, summary)",
        "SELECT r.rowid, r.id,",
        indexedBody("r", "  "),
        indexedSummary("r", "  "),
        "FROM records r WHERE r.deleted_at IS NULL",
        "ORDER BY r.rowid",
    });
    return sql;
}

// The page cache while the index is rebuilt: the merges read back what was
// just written, which for a large account is more than the connection's
// usual cache holds. Given back when the rebuild ends.
constexpr int kRebuildCacheKiB = 128 * 1024;
// FTS5's size of the terms it holds in memory before it writes a segment
// (its default), and the size while the index is rebuilt.
constexpr int kFts5HashBytes = 1024 * 1024;
constexpr int kRebuildHashBytes = 16 * 1024 * 1024;

// Fills the index anew in one savepoint. The old index goes with its table:
// deleting its rows one by one would make FTS5 read and tokenise every old
// row again to write its delete markers, which costs about as much as the
// rebuild itself.
void rebuildIndex(SqlConnection &connection)
{
    const qint64 cacheSize =
        connection.select(QStringLiteral("PRAGMA cache_size")).first().value(QStringLiteral("cache_size")).toLongLong();
    connection.execute(QStringLiteral("PRAGMA cache_size = -%1").arg(kRebuildCacheKiB));
    connection.execute(QStringLiteral("SAVEPOINT records_fts_rebuild"));
    try {
        connection.execute(QStringLiteral("DROP TABLE records_fts"));
        connection.execute(createTableStatement());
        // FTS5 writes a segment each time its terms in memory pass this size,
        // and merges four segments of a level into one of the next: larger
        // segments for the rebuild leave fewer levels to merge. Later writes
        // go by FTS5's own size again.
        connection.execute(QStringLiteral("INSERT INTO records_fts(records_fts, rank) VALUES ('hashsize', %1)")
                               .arg(kRebuildHashBytes));
        connection.execute(rebuildStatement());
        connection.execute(QStringLiteral("INSERT INTO records_fts(records_fts, rank) VALUES ('hashsize', %1)")
                               .arg(kFts5HashBytes));
        connection.execute(QStringLiteral("RELEASE records_fts_rebuild"));
    } catch (...) {
        try {
            connection.execute(QStringLiteral("ROLLBACK TO records_fts_rebuild"));
            connection.execute(QStringLiteral("RELEASE records_fts_rebuild"));
        } catch (...) {
        }
        connection.execute(QStringLiteral("PRAGMA cache_size = %1").arg(cacheSize));
        throw;
    }
    connection.execute(QStringLiteral("PRAGMA cache_size = %1").arg(cacheSize));
}

bool tableExists(SqlConnection &connection, const QString &table)
{
    return !connection
                .select(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? LIMIT 1"),
                        {table})
                .isEmpty();
}

void removePartialIndex(SqlConnection &connection)
{
    QStringList statements;
    for (const QString &name : RecordFtsIndex::triggerNames())
        statements.append(QStringLiteral("DROP TRIGGER IF EXISTS ") + name);
    statements.append(QStringLiteral("DROP TABLE IF EXISTS records_fts"));
    for (const QString &sql : statements) {
        try {
            connection.execute(sql);
        } catch (...) {
            // Best effort: whatever cannot be dropped is dropped at the next open.
        }
    }
}

} // namespace

const QStringList &RecordFtsIndex::triggerNames()
{
    static const QStringList names{
        QStringLiteral("records_fts_ai"),
        QStringLiteral("records_fts_au"),
        QStringLiteral("records_fts_ad"),
        QStringLiteral("sessions_fts_ai"),
        QStringLiteral("sessions_fts_au"),
        QStringLiteral("sessions_fts_ad"),
        QStringLiteral("record_extractions_fts_ai"),
        QStringLiteral("record_extractions_fts_au"),
        QStringLiteral("record_extractions_fts_ad"),
    };
    return names;
}

QString RecordFtsIndex::unavailableLogPrefix()
{
    return QStringLiteral("Record FTS unavailable; using LIKE search: ");
}

namespace {

// Whether every trigger is there with this release's body. An index made by
// an older release deletes by record id (a full scan per write), or touches
// trashed records for nothing; either way its triggers are replaced and the
// index rebuilt once.
bool triggersCurrent(SqlConnection &connection)
{
    const auto rows = connection.select(
        QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name IN "
                       "('records', 'sessions', 'record_extractions')"));
    QHash<QString, QString> stored;
    for (const SqlRow &row : rows)
        stored.insert(row.text(QStringLiteral("name")), row.optionalText(QStringLiteral("sql")).value_or(QString()));
    // SQLite keeps a trigger's statement from its name on, behind
    // "CREATE TRIGGER " (without "IF NOT EXISTS").
    const QLatin1StringView createIfMissing("CREATE TRIGGER IF NOT EXISTS ");
    for (const QString &sql : triggerStatements()) {
        const QString rest = sql.mid(createIfMissing.size());
        qsizetype nameEnd = 0;
        while (nameEnd < rest.size() && !rest.at(nameEnd).isSpace())
            ++nameEnd;
        const auto found = stored.constFind(rest.left(nameEnd));
        if (found == stored.cend() || *found != QStringLiteral("CREATE TRIGGER ") + rest)
            return false;
    }
    return true;
}

// FTS5 keeps the number of rows it indexes at the start of its "averages"
// block (row 1 of its data table), as a SQLite varint: reading it takes a
// page or two where counting the docsize rows walks one row per record. A
// new index without the block holds no row; a block that does not decode
// gives nothing, and the caller counts instead.
std::optional<qint64> indexedRowCount(SqlConnection &connection)
{
    const auto rows = connection.select(QStringLiteral("SELECT block FROM records_fts_data WHERE id = 1"));
    if (rows.isEmpty())
        return 0;
    const QByteArray block = rows.first().value(QStringLiteral("block")).toByteArray();
    quint64 value = 0;
    for (qsizetype i = 0; i < block.size() && i < 9; ++i) {
        const auto byte = quint8(block.at(i));
        if (i == 8)
            return qint64((value << 8) | byte);
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80))
            return qint64(value);
    }
    return std::nullopt;
}

bool countsDiffer(SqlConnection &connection)
{
    // The live records are all records less the deleted ones: the first count
    // walks the smallest index of records, the second the partial index of
    // deleted rows, and neither reads a record row (a scan of them all took
    // most of a large account's open).
    const qint64 live = connection
                            .select(QStringLiteral("SELECT (SELECT COUNT(*) FROM records) - (SELECT COUNT(*) FROM records "
                                                   "WHERE deleted_at IS NOT NULL) AS live"))
                            .first()
                            .integer(QStringLiteral("live"));
    std::optional<qint64> indexed = indexedRowCount(connection);
    if (!indexed)
        indexed = connection.select(QStringLiteral("SELECT COUNT(*) AS indexed FROM records_fts_docsize"))
                      .first()
                      .integer(QStringLiteral("indexed"));
    return live != *indexed;
}

void setStaleMark(SqlConnection &connection, bool stale)
{
    if (!tableExists(connection, QStringLiteral("sync_state_rows")))
        return;
    if (stale)
        connection.execute(QStringLiteral("INSERT OR REPLACE INTO sync_state_rows (key, value) VALUES (?, '1')"),
                           {RecordFtsIndex::staleStateKey()});
    else
        connection.execute(QStringLiteral("DELETE FROM sync_state_rows WHERE key = ?"), {RecordFtsIndex::staleStateKey()});
}

bool staleMarked(SqlConnection &connection)
{
    return tableExists(connection, QStringLiteral("sync_state_rows"))
        && !connection.select(QStringLiteral("SELECT 1 FROM sync_state_rows WHERE key = ?"), {RecordFtsIndex::staleStateKey()})
                .isEmpty();
}

} // namespace

QString RecordFtsIndex::staleStateKey()
{
    return QStringLiteral("records_fts.stale");
}

bool RecordFtsIndex::prepare(SqlConnection &connection, bool forceFailure, bool schemaChanged)
{
    QString failure;
    try {
        if (tableExists(connection, QStringLiteral("records")) && tableExists(connection, QStringLiteral("sessions"))
            && tableExists(connection, QStringLiteral("record_extractions"))) {
            const bool tableExisted = tableExists(connection, QStringLiteral("records_fts"));
            const bool current = tableExisted && triggersCurrent(connection);
            if (tableExisted && !current) {
                // An older shape (or triggers lost while the index was
                // unavailable): replace every trigger, then rebuild once.
                for (const QString &name : triggerNames())
                    connection.execute(QStringLiteral("DROP TRIGGER IF EXISTS ") + name);
            }
            connection.execute(createTableStatement());
            for (const QString &sql : triggerStatements())
                connection.execute(sql);
            if (forceFailure)
                throw DatabaseException(QStringLiteral("no such module: fts5 (forced for a test)"));
            // A schema step may have rebuilt `records` (new rowids), and an
            // open without the index let writes bypass the triggers.
            const bool rebuild = !current || schemaChanged || staleMarked(connection) || countsDiffer(connection);
            if (rebuild) {
                rebuildIndex(connection);
                setStaleMark(connection, false);
                qCDebug(lcDb).noquote() << "Rebuilt the record full-text index";
            }
        }
        return tableExists(connection, QStringLiteral("records_fts"));
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    removePartialIndex(connection);
    try {
        // Writes of this open bypass the index: rebuild it at the next open
        // that has it.
        setStaleMark(connection, true);
    } catch (...) {
    }
    qCDebug(lcDb).noquote() << unavailableLogPrefix() + failure;
    return false;
}

} // namespace norvash
