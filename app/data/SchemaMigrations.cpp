/*
 * Brings an account database from an older schema version up to 15 by running, in rising order,
 * the steps its starting version still needs. Tables are created or rebuilt from today's
 * declarations, so a table made by an early step already has the columns of later ones; the steps
 * that add columns are limited to versions where the table existed in an older shape. Data moves
 * between the schema steps: legacy topics and presets are converted before their tables are
 * rebuilt, and sessions get their records once the record tables exist. Steps that bring in synced
 * tables or columns also clear stored pull keys.
 */
#include "data/SchemaMigrations.h"

#include "core/Errors.h"
#include "data/AccountSchema.h"
#include "data/DeclaredTables.h"
#include "data/SchemaOperations.h"
#include "data/SqlConnection.h"
#include "domain/EntityIds.h"

#include <QHash>

namespace norvash {

namespace {

// Turns an unknown name into an exception that names the table, in place of a null dereference. As
// the lookup is evaluated before the operation it is passed to, the upgrade stops before that
// table is touched.
const TableDeclaration &declared(const QString &name)
{
    const TableDeclaration *table = findDeclaredTable(name);
    if (!table)
        throw StateException(QStringLiteral("The upgrade needs the declared table %1").arg(name));
    return *table;
}

// Both names are used as lookup keys in declared() as well as in SQL helpers, so they have to
// equal the names in the table declarations.
const QString kSessions = QStringLiteral("sessions");
const QString kOutbox = QStringLiteral("recording_outbox_rows");

// Takes the column definitions from today's declaration. It does not look whether a column is
// already there, unlike the addIfMissing calls elsewhere, so the version ranges in upgrade() have
// to leave out databases whose table was just created or rebuilt.
void addColumns(SqlConnection &connection, const QString &table, const QStringList &columns)
{
    const TableDeclaration &declaration = declared(table);
    for (const QString &column : columns)
        SchemaOperations::addColumn(connection, declaration, column);
}

// Legacy topic to the topic list text; the ELSE differs per table.
QString topicCases(const QString &elseText)
{
    // Gives only the tail of a CASE expression; the caller writes "CASE topic" in front. elseText
    // goes in as raw SQL, so a string has to bring its own quotes, as in '[]', while NULL stands
    // bare. A NULL topic matches no WHEN and takes the ELSE as well. The results are JSON list
    // text: 'school_life' becomes ["behavior"], and 'parent' becomes ["etc"].
    return QStringLiteral("WHEN 'academic' THEN '[\"academic\"]'\n"
                          "WHEN 'peer' THEN '[\"peer\"]'\n"
                          "WHEN 'career' THEN '[\"career\"]'\n"
                          "WHEN 'school_life' THEN '[\"behavior\"]'\n"
                          "WHEN 'parent' THEN '[\"etc\"]'\n"
                          "WHEN 'etc' THEN '[\"etc\"]'\n"
                          "ELSE ")
        + elseText + QStringLiteral(" END");
}

// Works like topicCases, for the column named after CASE by the caller. The mapping cannot be
// reversed, since 'journal' and 'narrative' both become 'fmt_neis'.
QString presetCases(const QString &elseText)
{
    return QStringLiteral("WHEN 'journal' THEN 'fmt_neis'\n"
                          "WHEN 'w5h1' THEN 'fmt_incident'\n"
                          "WHEN 'narrative' THEN 'fmt_neis'\n"
                          "WHEN 'summary5' THEN 'fmt_summary5'\n"
                          "ELSE ")
        + elseText + QStringLiteral(" END");
}

} // namespace

// Column definitions as SQL text, name first. They have to match the methodology columns in
// EvidenceItemRows::declaration. The two NOT NULL entries need their defaults, because SQLite
// refuses to add such a column without one.
const QStringList &SchemaMigrations::evidenceMethodologyColumns()
{
    static const QStringList definitions{
        QStringLiteral("source_grade TEXT"),
        QStringLiteral("evidentiality TEXT"),
        QStringLiteral("speaker TEXT"),
        QStringLiteral("reported_speech INTEGER"),
        QStringLiteral("setting TEXT"),
        QStringLiteral("impact TEXT NOT NULL DEFAULT '[]'"),
        QStringLiteral("teacher_response TEXT"),
        QStringLiteral("antecedent TEXT"),
        QStringLiteral("consequence TEXT"),
        QStringLiteral("behavior_category TEXT"),
        QStringLiteral("severity TEXT"),
        QStringLiteral("abuse_suspected INTEGER NOT NULL DEFAULT 0"),
    };
    return definitions;
}

// Adds only what the table lacks, so it suits both an evidence_items table from an older version
// and one created earlier in the same upgrade with the columns already in place. The set of names
// is read once and handed to each call.
void SchemaMigrations::addEvidenceMethodologyColumns(SqlConnection &connection)
{
    const QString table = QStringLiteral("evidence_items");
    QSet<QString> columns = SchemaOperations::columnNames(connection, table);
    for (const QString &definition : evidenceMethodologyColumns())
        SchemaOperations::addIfMissing(connection, columns, table, definition);
}

// The order of the steps matters, and `from` keeps the starting version throughout. Starting from
// 8, the step for 9 rebuilds the outbox in its present shape, so the later outbox additions, which
// ask for 9 or more, are skipped. Starting from 9, the outbox instead gains sha256 and its
// companions, then content_type and its group, then transcript. A start at 15 or above matches no
// condition and changes nothing.
void SchemaMigrations::upgrade(SqlConnection &connection, int from)
{
    using Ops = SchemaOperations;

    if (from < 2)
        Ops::rebuild(connection, declared(kSessions));

    if (from < 3)
        Ops::createTable(connection, declared(kOutbox));

    // Versions below 2 are left out because the rebuild above has just given sessions its declared
    // columns.
    if (from == 2 || from == 3)
        addColumns(connection, kSessions, {QStringLiteral("pending_confirmation")});

    // Only 3 qualifies: below that, the outbox was created a moment ago with both columns.
    if (from == 3)
        addColumns(connection, kOutbox, {QStringLiteral("reformat_job_id"), QStringLiteral("expected_format_key")});

    if (from < 5)
        AccountSchema::_createImportJournal(connection);

    if (from < 6)
        AccountSchema::_createPurgedTombstones(connection);

    // Reads the old topic and preset columns, so it has to come before the step for 9 rebuilds
    // both tables. From version 2 the outbox has just been created without those columns, and only
    // the sessions half finds anything to convert.
    if (from >= 2 && from <= 6)
        _convertLegacySummaryFields(connection);

    if (from < 8) {
        // Replaces NULL with an empty list before the next step rebuilds sessions. Converted
        // databases can hold NULL here, as the conversion adds topics as a plain nullable column.
        connection.execute(QStringLiteral("UPDATE sessions SET topics = '[]' WHERE topics IS NULL"));
        Ops::rebuild(connection, declared(QStringLiteral("schedules")));
    }

    if (from < 9) {
        // The record tables and the rebuilt sessions have to be in place before the backfill
        // below, which inserts into records and record_students and reads and sets
        // sessions.record_id.
        Ops::createTable(connection, declared(QStringLiteral("records")));
        Ops::createTable(connection, declared(QStringLiteral("record_students")));
        Ops::createTable(connection, declared(QStringLiteral("promises")));
        // New columns: record_id, pipeline, transcript_asr_text.
        Ops::rebuild(connection, declared(kSessions));
        // New columns: counsel_kind, sha256, upload_headers, checksum_retries,
        // content_type, pipeline, capture_source, record_kind, transcript.
        Ops::rebuild(connection, declared(kOutbox));
        AccountSchema::_createRecordIndexes(connection);
        _backfillSessionRecords(connection);
        _clearPullKeys(connection);
    }

    if (from < 10) {
        // Databases below 9 had their outbox rebuilt in the step above, with these columns
        // included.
        if (from == 9)
            addColumns(connection, kOutbox,
                       {QStringLiteral("sha256"), QStringLiteral("upload_headers"), QStringLiteral("checksum_retries")});
        Ops::createTable(connection, declared(QStringLiteral("record_extractions")));
        Ops::createTable(connection, declared(QStringLiteral("evidence_items")));
        AccountSchema::_createM2Indexes(connection);
        _clearPullKeys(connection);
    }

    if (from < 11) {
        Ops::createTable(connection, declared(QStringLiteral("attachments")));
        Ops::createTable(connection, declared(QStringLiteral("asset_outbox_rows")));
        // Only 9 and 10 have both tables in a shape without these columns; older databases went
        // through the rebuilds in the step for 9.
        if (from == 9 || from == 10) {
            addColumns(connection, kSessions, {QStringLiteral("pipeline")});
            addColumns(connection, kOutbox,
                       {QStringLiteral("content_type"), QStringLiteral("pipeline"), QStringLiteral("capture_source"),
                        QStringLiteral("record_kind")});
        }
        AccountSchema::_createM4Indexes(connection);
        _clearPullKeys(connection);
    }

    // The lower bound again leaves out databases whose outbox was rebuilt above; the same holds
    // for sessions in the next step.
    if (from >= 9 && from <= 11)
        addColumns(connection, kOutbox, {QStringLiteral("transcript")});

    if (from >= 9 && from <= 12)
        addColumns(connection, kSessions, {QStringLiteral("transcript_asr_text")});

    if (from < 14) {
        // Below 9, records was created in this same upgrade from the declaration, which already
        // holds both columns.
        if (from >= 9)
            addColumns(connection, QStringLiteral("records"),
                       {QStringLiteral("record_no"), QStringLiteral("revision_count")});
        Ops::createTable(connection, declared(QStringLiteral("record_seals")));
        AccountSchema::_createSealIndexes(connection);
        _clearPullKeysAndCursor(connection);
    }

    if (from < 15) {
        // No version test is needed around this call: for a start below 10, evidence_items was
        // created above with the columns and nothing is added, while from 10 to 14 the missing
        // ones are.
        addEvidenceMethodologyColumns(connection);
        _clearPullKeysAndCursor(connection);
    }
}

// Fills the list and format columns of sessions and the outbox from the older single-value ones.
// Each UPDATE is tied to its source column being present, since naming a missing column would be
// an SQL error. The updates have no WHERE, so where the source column exists, the new column is
// overwritten in all rows.
void SchemaMigrations::_convertLegacySummaryFields(SqlConnection &connection)
{
    // The membership tests below also see the columns added here.
    QSet<QString> sessionColumns = SchemaOperations::columnNames(connection, kSessions);
    SchemaOperations::addIfMissing(connection, sessionColumns, kSessions, QStringLiteral("topics TEXT"));
    SchemaOperations::addIfMissing(connection, sessionColumns, kSessions, QStringLiteral("suggested_topics TEXT"));
    SchemaOperations::addIfMissing(connection, sessionColumns, kSessions, QStringLiteral("format_key TEXT"));
    // An unknown or NULL topic becomes an empty list here but NULL in the outbox below. Presets
    // differ too: a session without a known one gets NULL, while an outbox row gets 'fmt_neis'.
    if (sessionColumns.contains(QStringLiteral("topic")))
        connection.execute(QString(QStringLiteral("UPDATE sessions SET topics = CASE topic\n") + topicCases(QStringLiteral("'[]'"))));
    if (sessionColumns.contains(QStringLiteral("preset_key")))
        connection.execute(QString(QStringLiteral("UPDATE sessions SET format_key = CASE preset_key\n")
                                   + presetCases(QStringLiteral("NULL"))));

    QSet<QString> outboxColumns = SchemaOperations::columnNames(connection, kOutbox);
    SchemaOperations::addIfMissing(connection, outboxColumns, kOutbox, QStringLiteral("topics TEXT"));
    SchemaOperations::addIfMissing(connection, outboxColumns, kOutbox, QStringLiteral("format_key TEXT"));
    SchemaOperations::addIfMissing(connection, outboxColumns, kOutbox, QStringLiteral("expected_format_key TEXT"));
    if (outboxColumns.contains(QStringLiteral("topic")))
        connection.execute(QString(QStringLiteral("UPDATE recording_outbox_rows SET topics = CASE topic\n")
                                   + topicCases(QStringLiteral("NULL"))));
    if (outboxColumns.contains(QStringLiteral("preset_key")))
        connection.execute(QString(QStringLiteral("UPDATE recording_outbox_rows SET format_key = CASE preset_key\n")
                                   + presetCases(QStringLiteral("'fmt_neis'"))));
    // This column falls back to NULL rather than 'fmt_neis', so a row with no expected preset does
    // not come out expecting a format.
    if (outboxColumns.contains(QStringLiteral("expected_preset_key")))
        connection.execute(QString(QStringLiteral("UPDATE recording_outbox_rows SET expected_format_key =\n"
                                                  "CASE expected_preset_key\n")
                                   + presetCases(QStringLiteral("NULL"))));
}

// Gives each session without a record one of its own, a primary student link where it has a
// student, and the reference back to the record. The rows are first worked out in memory and then
// written in three batches. Deleted sessions are included, with deleted_at copied to the record
// and the link.
void SchemaMigrations::_backfillSessionRecords(SqlConnection &connection)
{
    // The twenty placeholders are bound by position from the list built in the loop, so the order
    // has to be the same in both. OR IGNORE together with derived ids means that a record already
    // present is kept as it is.
    const QString insertRecord = QStringLiteral(
        "INSERT OR IGNORE INTO records (\n"
        "id, kind, capture_source, occurred_at, academic_year, period, body,\n"
        "summary, primary_student_id, review_state, ai_fields, sensitive,\n"
        "risk_flag, version, server_updated_at, deleted_at, mutation_revision,\n"
        "synced_revision, local_updated_at, has_conflict\n"
        ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Role, link source and a synced revision of 0 are fixed in the SQL, which leaves nine values
    // to bind.
    const QString insertLink = QStringLiteral(
        "INSERT OR IGNORE INTO record_students (\n"
        "id, record_id, student_id, role, link_source, version,\n"
        "server_updated_at, deleted_at, mutation_revision, synced_revision,\n"
        "local_updated_at, has_conflict\n"
        ") VALUES (?, ?, ?, 'primary', 'teacher', ?, ?, ?, ?, 0, ?, ?)");
    const QString linkSession = QStringLiteral("UPDATE sessions SET record_id = ? WHERE id = ?");

    // One transaction for the whole backfill: a commit per statement would
    // make a large account's upgrade take minutes. Every statement is safe to
    // run again, so a failure simply leaves the rest for the next open.
    SchemaOperations::inTransaction(connection, [&] {
        const auto sessions = connection.select(QStringLiteral(
            "SELECT id, student_id, source, status, occurred_at, academic_year,\n"
            "version, server_updated_at, deleted_at, mutation_revision,\n"
            "synced_revision, local_updated_at, has_conflict\n"
            "FROM sessions WHERE record_id IS NULL\n"
            // An id already in lower case first: it keeps the id every other
            // device derives, and its case variants take the fallback below.
            "ORDER BY id <> lower(id), rowid"));
        // Which session holds each record id: those linked before, then the
        // ones this backfill links.
        QHash<QString, QString> sessionOfRecord;
        // Seeding the map with sessions linked earlier keeps a new one from taking a record id
        // that is already in use.
        for (const SqlRow &linked :
             connection.select(QStringLiteral("SELECT id, record_id FROM sessions WHERE record_id IS NOT NULL")))
            sessionOfRecord.insert(linked.text(QStringLiteral("record_id")), linked.text(QStringLiteral("id")));

        // records and sessionLinks get one entry per session; links can be shorter, as a session
        // without a student adds none.
        QList<QVariantList> records;
        QList<QVariantList> links;
        QList<QVariantList> sessionLinks;
        records.reserve(sessions.size());
        links.reserve(sessions.size());
        sessionLinks.reserve(sessions.size());
        for (const SqlRow &session : sessions) {
            const QVariant id = session.value(QStringLiteral("id"));
            const QString storedId = id.toString();
            // The record's id is derived from the lower-cased session id; two
            // sessions whose ids differ only in case would share it and break
            // the unique sessions.record_id (every later open would fail). The
            // later one derives from its id as stored instead.
            QString name = storedId.toLower();
            // With stored ids "ab1" and "AB1", the query returns "ab1" first and it takes the id
            // derived from "ab1". "AB1" then derives the same id, finds it held by another session
            // and derives from "AB1" instead.
            const auto holder = sessionOfRecord.constFind(derivedEntityId(name));
            if (holder != sessionOfRecord.cend() && *holder != storedId)
                name = storedId;
            const QString recordId = derivedEntityId(name);
            // Uses the name chosen above, so the links of two case variants differ just as their
            // records do. The suffix keeps the link id apart from the record id.
            const QString linkId = derivedEntityId(QString(name + QStringLiteral(":primary")));
            // Has to happen inside the loop, as the check for the following sessions relies on it.
            sessionOfRecord.insert(recordId, storedId);
            const QVariant version = session.value(QStringLiteral("version"));
            // A session the service never saw makes a record that still has to be sent.
            const qint64 revision = version.isValid() ? 0 : 1;
            const QVariant studentId = session.value(QStringLiteral("student_id"));
            // Any source other than 'voice', NULL included, counts as typed; likewise any status
            // other than 'confirmed' makes a draft.
            const bool voice = session.value(QStringLiteral("source")).toString() == QLatin1String("voice");
            const bool confirmed = session.value(QStringLiteral("status")).toString() == QLatin1String("confirmed");

            // The session's own revision counters are not copied. A session without a version
            // gives mutation_revision 1 against synced_revision 0, which marks the record as
            // unsent; with a version both are 0. Body and summary stay NULL, so the words remain
            // in the session.
            records.append(QVariantList{
                recordId,
                QStringLiteral("counsel_unknown"),
                voice ? QStringLiteral("recording") : QStringLiteral("typed"),
                session.value(QStringLiteral("occurred_at")),
                session.value(QStringLiteral("academic_year")),
                QVariant(),
                QVariant(),
                QVariant(),
                studentId,
                confirmed ? QStringLiteral("reviewed") : QStringLiteral("draft"),
                QStringLiteral("{}"),
                qint64(0),
                qint64(0),
                version,
                session.value(QStringLiteral("server_updated_at")),
                session.value(QStringLiteral("deleted_at")),
                revision,
                qint64(0),
                session.value(QStringLiteral("local_updated_at")),
                session.value(QStringLiteral("has_conflict")),
            });
            if (studentId.isValid()) {
                links.append(QVariantList{
                    linkId,
                    recordId,
                    studentId,
                    version,
                    session.value(QStringLiteral("server_updated_at")),
                    session.value(QStringLiteral("deleted_at")),
                    revision,
                    session.value(QStringLiteral("local_updated_at")),
                    session.value(QStringLiteral("has_conflict")),
                });
            }
            // Binds the id as stored, not in lower case, because the UPDATE has to match exactly
            // this row.
            sessionLinks.append(QVariantList{recordId, id});
        }
        // Nothing refers to the records before the sessions are linked
        // (foreign keys are off during upgrades), so each kind of row is one
        // batch.
        connection.runBatch(insertRecord, records);
        connection.runBatch(insertLink, links);
        // Setting record_id takes the sessions out of the query at the top, so a later run does
        // not pick them again. Being in the same transaction as the inserts, a failure leaves no
        // session linked to a record that was rolled back.
        connection.runBatch(linkSession, sessionLinks);
    });
}

// Removes only last_server_time and leaves the cursor in place. An upgrade across several versions
// calls this more than once, which does no harm, as deleting an absent key affects no row. The
// table test avoids an SQL error in databases without sync_state_rows.
void SchemaMigrations::_clearPullKeys(SqlConnection &connection)
{
    if (SchemaOperations::tableExists(connection, QStringLiteral("sync_state_rows")))
        connection.execute(QStringLiteral("DELETE FROM sync_state_rows WHERE key = 'last_server_time'"));
}

// The wider form, used by the steps for 14 and 15: sync_cursor goes as well, so neither stored
// pull position outlives the upgrade.
void SchemaMigrations::_clearPullKeysAndCursor(SqlConnection &connection)
{
    if (SchemaOperations::tableExists(connection, QStringLiteral("sync_state_rows")))
        connection.execute(
            QStringLiteral("DELETE FROM sync_state_rows WHERE key IN ('sync_cursor', 'last_server_time')"));
}

} // namespace norvash
