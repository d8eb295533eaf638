/*
 * Brings an account database to the schema this program expects each time it is opened. open()
 * compares the version stored in the file with the target: a higher one is refused, zero leads to
 * create(), a lower one to upgrade(), and an equal one to neither. prepare() then runs in every
 * accepted case for settings and indexes that do not depend on a version step, and the new version
 * is written last. m_schemaChanged carries the outcome of the comparison on to the full-text step.
 */
#include "data/AccountSchema.h"

#include "data/DatabaseException.h"
#include "data/DeclaredTables.h"
#include "data/RecordFtsIndex.h"
#include "data/SchemaMigrations.h"
#include "data/SchemaOperations.h"
#include "data/SqlConnection.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDb)

namespace norvash {

void AccountSchema::createDeclaredTables(SqlConnection &connection)
{
    for (const TableDeclaration *table : declaredTables())
        connection.execute(table->createStatement());
}

void AccountSchema::_createImportJournal(SqlConnection &connection)
{
    connection.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS import_journal (\n"
                                      "id TEXT NOT NULL PRIMARY KEY,\n"
                                      "file_name TEXT NOT NULL,\n"
                                      "state TEXT NOT NULL,\n"
                                      "rows_json TEXT NOT NULL,\n"
                                      "errors_json TEXT NOT NULL,\n"
                                      "last_error TEXT,\n"
                                      "created_at INTEGER NOT NULL,\n"
                                      "updated_at INTEGER NOT NULL\n"
                                      ")"));
}

void AccountSchema::_createPurgedTombstones(SqlConnection &connection)
{
    connection.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS purged_tombstones (\n"
                                      "entity_table TEXT NOT NULL,\n"
                                      "entity_id TEXT NOT NULL,\n"
                                      "version INTEGER,\n"
                                      "deleted_at INTEGER NOT NULL,\n"
                                      "server_updated_at INTEGER,\n"
                                      "PRIMARY KEY (entity_table, entity_id)\n"
                                      ")"));
}

void AccountSchema::_createRecordIndexes(SqlConnection &connection)
{
    // Unique among live rows only: a pair whose row has deleted_at set may be linked again, while
    // a second live row for it fails.
    connection.execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS ux_record_students_active_pair\n"
                                      "ON record_students(record_id, student_id) WHERE deleted_at IS NULL"));
    // SQLite uses a partial index only when the query's own condition implies deleted_at IS NULL,
    // so queries must state it to gain from this one.
    connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_records_timeline\n"
                                      "ON records(occurred_at DESC) WHERE deleted_at IS NULL"));
    connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_record_students_student_record\n"
                                      "ON record_students(student_id, record_id) WHERE deleted_at IS NULL"));
    connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_promises_student_due\n"
                                      "ON promises(student_id, due_on) WHERE deleted_at IS NULL"));
}

void AccountSchema::_createSealIndexes(SqlConnection &connection)
{
    connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_record_seals_record\n"
                                      "ON record_seals(record_id)"));
}

void AccountSchema::_createM2Indexes(SqlConnection &connection)
{
    // Covers the whole table without a deleted_at condition, so a record has at most one
    // extraction row and a new one must replace or update it.
    connection.execute(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS ux_record_extractions_record\n"
                                      "ON record_extractions(record_id)"));
    connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_evidence_record_review\n"
                                      "ON evidence_items(record_id, review_state) WHERE deleted_at IS NULL"));
    // Column order matters: with student, domain and valence fixed, rows come out newest first
    // without a sort; a query that fixes the student alone can still use the leading column.
    connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_evidence_student_filter\n"
                                      "ON evidence_items(student_id, domain, valence, occurred_at DESC)\n"
                                      "WHERE deleted_at IS NULL"));
}

void AccountSchema::_createM4Indexes(SqlConnection &connection)
{
    connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_attachments_record_ord\n"
                                      "ON attachments(record_id, ord) WHERE deleted_at IS NULL"));
    // Serves reading one state's rows in order of creation.
    connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_asset_outbox_state_created\n"
                                      "ON asset_outbox_rows(state, created_at)"));
}

void AccountSchema::create(SqlConnection &connection)
{
    // Tables come first, since CREATE INDEX fails on a table that does not exist.
    createDeclaredTables(connection);
    _createImportJournal(connection);
    _createPurgedTombstones(connection);
    _createRecordIndexes(connection);
    _createSealIndexes(connection);
    _createM2Indexes(connection);
    _createM4Indexes(connection);
}

void AccountSchema::upgrade(SqlConnection &connection, int storedVersion)
{
    SchemaMigrations::upgrade(connection, storedVersion);
}

void AccountSchema::prepare(SqlConnection &connection)
{
    // SQLite keeps this setting per connection, not in the file, and ignores the change inside an
    // open transaction, so it must run at each open and outside one.
    connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    if (SchemaOperations::tableExists(connection, QStringLiteral("evidence_items")))
        SchemaMigrations::addEvidenceMethodologyColumns(connection);
    // The record list reads the uploads of up to 400 sessions at a time.
    if (SchemaOperations::tableExists(connection, QStringLiteral("recording_outbox_rows")))
        connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_recording_outbox_session\n"
                                          "ON recording_outbox_rows(session_id)"));
    // The open's check that the full-text index is in step counts the live
    // records as all records less the deleted ones: with this (small) index
    // that reads no record row. Search finds the records of a student whose
    // name matches through the second one, instead of reading every record.
    if (SchemaOperations::tableExists(connection, QStringLiteral("records"))) {
        connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_records_deleted\n"
                                          "ON records(deleted_at) WHERE deleted_at IS NOT NULL"));
        connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS ix_records_primary_student\n"
                                          "ON records(primary_student_id) WHERE deleted_at IS NULL"));
    }
    _createChildKeyIndexes(connection);
    m_recordFtsAvailable = prepareRecordFts(connection);
}

void AccountSchema::_createChildKeyIndexes(SqlConnection &connection)
{
    // Deleting a record or an extraction makes SQLite look for rows that still
    // refer to it. Without a plain index on the referring column (the partial
    // indexes cover live rows only) that is a scan of the whole table for
    // every row deleted: the purge of a thousand expired records beside tens
    // of thousands of live evidence items would read them a thousand times.
    struct ChildKey {
        const char *index;
        const char *table;
        const char *column;
    };
    static constexpr ChildKey keys[] = {
        {"ix_evidence_items_record", "evidence_items", "record_id"},
        {"ix_evidence_items_extraction", "evidence_items", "extraction_id"},
        {"ix_attachments_record", "attachments", "record_id"},
        {"ix_record_students_record", "record_students", "record_id"},
        {"ix_promises_record", "promises", "record_id"},
        {"ix_asset_outbox_record", "asset_outbox_rows", "record_id"},
    };
    for (const ChildKey &key : keys) {
        const QString table = QLatin1String(key.table);
        const QString column = QLatin1String(key.column);
        // An older file may lack the table or the column; skipping the entry keeps the open from
        // failing. The table is tested first, so columns are only asked of one that exists.
        if (!SchemaOperations::tableExists(connection, table)
            || !SchemaOperations::columnNames(connection, table).contains(column))
            continue;
        // IF NOT EXISTS compares names only: changing an entry's column under the same index name
        // leaves existing files with the old index. Identifiers cannot be bound as parameters, so
        // they are put into the text, from the constants above.
        connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)")
                               .arg(QLatin1String(key.index), table, column));
    }
}

bool AccountSchema::prepareRecordFts(SqlConnection &connection)
{
    // m_schemaChanged must be current by now; open() sets it before calling prepare().
    return RecordFtsIndex::prepare(connection, false, m_schemaChanged);
}

void AccountSchema::open(SqlConnection &connection)
{
    connection.open();
    // SQLite reports 0 for a file whose version was never set, which is how a new database is
    // recognised.
    const int stored = connection.userVersion();
    const int target = targetVersion();
    if (stored > target) {
        // Stamping it down would let this release write a schema it does not
        // know; leave the file exactly as it is.
        qCWarning(lcDb).noquote() << QStringLiteral(
            "Refusing to open an account database of schema version %1; this release knows version %2")
                                         .arg(stored)
                                         .arg(target);
        throw NewerSchemaException(stored);
    }
    m_schemaChanged = stored != target;
    // With a target of 5, for example, 0 creates everything, 3 upgrades from 3, and 5 goes
    // straight to prepare().
    if (stored == 0)
        create(connection);
    else if (stored != target)
        upgrade(connection, stored);
    prepare(connection);
    // Written after the rest: if an earlier step throws, this stamp is skipped, and with the old
    // number still in the file the next open takes the same branch again.
    if (stored != target)
        connection.setUserVersion(target);
}

} // namespace norvash
