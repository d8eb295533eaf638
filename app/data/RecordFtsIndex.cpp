#include "data/RecordFtsIndex.h"

#include "data/DatabaseException.h"
#include "data/SqlConnection.h"

#include <QAnyStringView>
#include <QLoggingCategory>

#include <exception>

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
// the session delete trigger comes last).
const QList<QString> &triggerStatements()
{
    static const QList<QString> statements{
        lines({
            "CREATE TRIGGER IF NOT EXISTS records_fts_ai AFTER INSERT ON records BEGIN",
            "  INSERT INTO records_fts(record_id, body, summary) VALUES (",
            "    new.id,",
            indexedBody("new", "    "),
            indexedSummary("new", "    "),
            "  );",
            "END",
        }),
        lines({
            "CREATE TRIGGER IF NOT EXISTS records_fts_au AFTER UPDATE ON records BEGIN",
            "  DELETE FROM records_fts WHERE record_id = old.id;",
            "  INSERT INTO records_fts(record_id, body, summary)",
            "  SELECT new.id,",
            indexedBody("new", "    "),
            indexedSummary("new", "    "),
            "  WHERE new.deleted_at IS NULL;",
            "END",
        }),
        lines({
            "CREATE TRIGGER IF NOT EXISTS records_fts_ad AFTER DELETE ON records BEGIN",
            "  DELETE FROM records_fts WHERE record_id = old.id;",
            "END",
        }),
        lines({
            "CREATE TRIGGER IF NOT EXISTS sessions_fts_ai AFTER INSERT ON sessions",
            "WHEN new.record_id IS NOT NULL BEGIN",
            "  DELETE FROM records_fts WHERE record_id = new.record_id;",
            "  INSERT INTO records_fts(record_id, body, summary)",
            "  SELECT r.id,",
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
            "  WHERE record_id IN (old.record_id, new.record_id);",
            "  INSERT INTO records_fts(record_id, body, summary)",
            "  SELECT r.id,",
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
            "  WHERE id = old.record_id;",
            "END",
        }),
        lines({
            "CREATE TRIGGER IF NOT EXISTS sessions_fts_ad AFTER DELETE ON sessions",
            "WHEN old.record_id IS NOT NULL BEGIN",
            "  DELETE FROM records_fts WHERE record_id = old.record_id;",
            "  INSERT INTO records_fts(record_id, body, summary)",
            "  SELECT r.id, COALESCE(r.body, ''),",
            indexedSummary("r", "    "),
            "  FROM records r WHERE r.id = old.record_id AND r.deleted_at IS NULL;",
            "END",
        }),
    };
    return statements;
}

const QString &rebuildStatement()
{
    static const QString sql = lines({
        "INSERT INTO records_fts(record_id, body, summary)",
        "SELECT r.id,",
        indexedBody("r", "  "),
        indexedSummary("r", "  "),
        "FROM records r WHERE r.deleted_at IS NULL",
    });
    return sql;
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

bool RecordFtsIndex::prepare(SqlConnection &connection, bool forceFailure)
{
    QString failure;
    try {
        if (tableExists(connection, QStringLiteral("records")) && tableExists(connection, QStringLiteral("sessions"))
            && tableExists(connection, QStringLiteral("record_extractions"))) {
            connection.execute(createTableStatement());
            for (const QString &sql : triggerStatements())
                connection.execute(sql);
            if (forceFailure)
                throw DatabaseException(QStringLiteral("no such module: fts5 (forced for a test)"));
            connection.execute(QStringLiteral("DELETE FROM records_fts"));
            connection.execute(rebuildStatement());
        }
        return tableExists(connection, QStringLiteral("records_fts"));
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    removePartialIndex(connection);
    qCDebug(lcDb).noquote() << unavailableLogPrefix() + failure;
    return false;
}

} // namespace norvash
