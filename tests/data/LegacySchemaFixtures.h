/*
 * Builds SQLite files with the table, index and trigger shapes of schema versions 1 to 14, so that
 * upgrades can be run against them. The SQL is kept as literal text, and where a table grew over
 * time, macros hold the column list without its closing keys so the next shape can append to it.
 * schema() picks the shape that fits a version for each table and returns the statements in a
 * workable order. writeLegacyFile() runs them one at a time through RawSqlite and then stamps
 * user_version. The macros are undefined before schema(), so code further down and including files
 * see just the constants.
 */
#pragma once

// Account database files as earlier releases left them: the literal CREATE
// statements of each release's tables, indexes and triggers, in the shapes
// the upgrade steps tell apart (what each step adds, converts or rebuilds was
// missing or different before it). Header-only so the benchmarks can build
// the same files.

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariantMap>
#include <QStringList>
#include <QVariantList>

#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace norvash::test {

// A plain SQLite connection on the calling thread, for writing fixtures and
// reading files behind the database's back.
class RawSqlite final {
public:
    explicit RawSqlite(const QString &path)
    {
        static QAtomicInteger<quint64> counter;
        // Qt keeps connections in a process-wide registry by name, and adding a name again
        // replaces the earlier connection. The atomic counter gives each object a name of its own,
        // so several can be open side by side.
        m_name = QStringLiteral("raw-sqlite-%1").arg(counter.fetchAndAddRelaxed(1));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            db.setDatabaseName(path);
            if (!db.open())
                throw std::runtime_error(db.lastError().text().toStdString());
        }
    }
    // The inner block ends the life of the QSqlDatabase handle before removeDatabase runs. With a
    // handle still alive, Qt warns that the connection is in use and queries on it stop working.
    ~RawSqlite()
    {
        {
            // false stops Qt from opening the connection again just to close it.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    // Two objects sharing one name would both remove the same connection, and the one left over
    // would be querying a connection that is gone.
    RawSqlite(const RawSqlite &) = delete;
    RawSqlite &operator=(const RawSqlite &) = delete;

    // Takes one statement per call, as Qt's SQLite driver refuses text that holds several. A
    // trigger counts as one statement in spite of the semicolons in its body, so it can be passed
    // whole.
    void exec(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        run(query, sql, values);
    }

    // Returns the whole result in memory, each row as a map from column name to value. The map
    // sorts by name, so column order is lost, and two result columns with one name collapse into
    // the later one; a join needs aliases for them.
    QList<QVariantMap> select(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        // Has to be set before the query runs. The rows are read once from first to last, so the
        // driver need not cache them for moving backwards.
        query.setForwardOnly(true);
        run(query, sql, values);
        QList<QVariantMap> rows;
        while (query.next()) {
            QVariantMap row;
            const QSqlRecord record = query.record();
            // A SQL NULL is stored as a plain invalid QVariant, whatever type the driver would
            // attach to it, so callers can compare with QVariant().
            for (int i = 0; i < record.count(); ++i)
                row.insert(record.fieldName(i), query.isNull(i) ? QVariant() : query.value(i));
            rows.append(row);
        }
        return rows;
    }

private:
    // Prepares, binds and runs; throws with the driver's message and the SQL.
    static void run(QSqlQuery &query, const QString &sql, const QVariantList &values)
    {
        // Preparing already parses the SQL and looks up its tables and columns, so a misspelt name
        // fails here, before any value is bound.
        if (!query.prepare(sql))
            throw std::runtime_error(QString(query.lastError().text() + QStringLiteral(": ") + sql).toStdString());
        // Values are bound by position from 0, the first one to the first ? in the statement. An
        // empty list binds nothing, which suits the CREATE statements.
        for (qsizetype i = 0; i < values.size(); ++i)
            query.bindValue(int(i), values.at(i));
        if (!query.exec())
            throw std::runtime_error(QString(query.lastError().text() + QStringLiteral(": ") + sql).toStdString());
    }

    // Just the name is kept. A QSqlDatabase member would still be alive while the destructor body
    // calls removeDatabase, which is what the inner block there avoids.
    QString m_name;
};

namespace legacy {

// The CREATE statements of earlier releases, as they stand in those files'
// sqlite_master. A column an upgrade added with ALTER TABLE sits at the end
// of its table, in the plain definition the upgrade gave it. Nothing here is
// derived from today's declarations: a change to those must not change what
// an old file looks like.

// The eight mirror columns every mirrored table begins with.
#define NORVASH_LEGACY_MIRROR_COLUMNS                                                                                  \
    "\"id\" TEXT NOT NULL, \"version\" INTEGER NULL, \"server_updated_at\" INTEGER NULL, \"deleted_at\" INTEGER NULL, " \
    "\"mutation_revision\" INTEGER NOT NULL DEFAULT 0, \"synced_revision\" INTEGER NOT NULL DEFAULT 0, "               \
    "\"local_updated_at\" INTEGER NOT NULL, \"has_conflict\" INTEGER NOT NULL DEFAULT 0 CHECK (\"has_conflict\" IN (0, 1))"
// The same before the rebuilds of versions 2 and 8 gave them their CHECK.
#define NORVASH_LEGACY_MIRROR_COLUMNS_UNCHECKED                                                                        \
    "\"id\" TEXT NOT NULL, \"version\" INTEGER NULL, \"server_updated_at\" INTEGER NULL, \"deleted_at\" INTEGER NULL, " \
    "\"mutation_revision\" INTEGER NOT NULL DEFAULT 0, \"synced_revision\" INTEGER NOT NULL DEFAULT 0, "               \
    "\"local_updated_at\" INTEGER NOT NULL, \"has_conflict\" INTEGER NOT NULL DEFAULT 0"

// --- tables no upgrade has touched (version 1 on) -----------------------------

inline constexpr const char *kClasses =
    "CREATE TABLE \"classes\" (" NORVASH_LEGACY_MIRROR_COLUMNS ", \"academic_year\" INTEGER NOT NULL, "
    "\"grade\" INTEGER NULL, \"name\" TEXT NOT NULL, PRIMARY KEY (\"id\"))";

// class_id is required, so a fixture student needs a class id, while number may stay NULL.
inline constexpr const char *kStudents =
    "CREATE TABLE \"students\" (" NORVASH_LEGACY_MIRROR_COLUMNS ", \"class_id\" TEXT NOT NULL REFERENCES classes (id), "
    "\"name\" TEXT NOT NULL, \"number\" INTEGER NULL, PRIMARY KEY (\"id\"))";

// The UNIQUE rule does not look at deleted_at, so a soft-deleted mark still occupies its student
// and day. INTEGER is merely an affinity in SQLite: a date written as the text 2025-03-04 cannot
// be turned into a number and is kept as text.
inline constexpr const char *kAttendance =
    "CREATE TABLE \"attendance\" (" NORVASH_LEGACY_MIRROR_COLUMNS ", \"student_id\" TEXT NOT NULL REFERENCES students "
    "(id), \"date\" INTEGER NOT NULL, \"status\" TEXT NOT NULL, \"note\" TEXT NULL, PRIMARY KEY (\"id\"), "
    "UNIQUE (\"student_id\", \"date\"))";

// The four columns of the UNIQUE rule are all NOT NULL. That matters because SQLite treats NULLs
// as distinct, so a NULL in one of them would let two rows share a cell. As in attendance, a
// soft-deleted row keeps its place.
inline constexpr const char *kTimetableSlots =
    "CREATE TABLE \"timetable_slots\" (" NORVASH_LEGACY_MIRROR_COLUMNS ", \"academic_year\" INTEGER NOT NULL, "
    "\"semester\" INTEGER NOT NULL, \"day_of_week\" INTEGER NOT NULL, \"period\" INTEGER NOT NULL, \"subject\" TEXT NOT "
    "NULL, PRIMARY KEY (\"id\"), UNIQUE (\"academic_year\", \"semester\", \"day_of_week\", \"period\"))";

// date is required but not unique, so one day can hold several memos.
inline constexpr const char *kMemos = "CREATE TABLE \"memos\" (" NORVASH_LEGACY_MIRROR_COLUMNS
                                      ", \"date\" INTEGER NOT NULL, \"content\" TEXT NOT NULL, PRIMARY KEY (\"id\"))";

// Beyond the mirror columns just content is required; due_date, repeat_rule and done_at may be
// NULL.
inline constexpr const char *kTodos =
    "CREATE TABLE \"todos\" (" NORVASH_LEGACY_MIRROR_COLUMNS ", \"content\" TEXT NOT NULL, \"due_date\" INTEGER NULL, "
    "\"repeat_rule\" TEXT NULL, \"done_at\" INTEGER NULL, PRIMARY KEY (\"id\"))";

// A plain key and value store without the mirror columns, so its rows have no version, revision or
// soft delete. A key occurs once, and value cannot be NULL.
inline constexpr const char *kSyncStateRows =
    "CREATE TABLE \"sync_state_rows\" (\"key\" TEXT NOT NULL, \"value\" TEXT NOT NULL, PRIMARY KEY (\"key\"))";

// Also without mirror columns. updated_at has no default, so a fixture row must give it along with
// key and json.
inline constexpr const char *kCacheRows = "CREATE TABLE \"cache_rows\" (\"key\" TEXT NOT NULL, \"json\" TEXT NOT NULL, "
                                          "\"updated_at\" INTEGER NOT NULL, PRIMARY KEY (\"key\"))";

// --- schedules ------------------------------------------------------------------

// Versions 1 to 7: no reference to students and no CHECKs (rebuilt at 8).
inline constexpr const char *kSchedulesV1 =
    "CREATE TABLE \"schedules\" (" NORVASH_LEGACY_MIRROR_COLUMNS_UNCHECKED ", \"student_id\" TEXT NULL, "
    "\"type\" TEXT NOT NULL, \"title\" TEXT NULL, \"starts_at\" INTEGER NOT NULL, \"ends_at\" INTEGER NULL, "
    "\"pre_memo\" TEXT NULL, \"notify_minutes_before\" TEXT NOT NULL, \"one_tap_record\" INTEGER NOT NULL, "
    "\"import_batch_id\" TEXT NULL, PRIMARY KEY (\"id\"))";

// The columns and their order match kSchedulesV1; what differs is the reference on student_id and
// the 0-or-1 checks on has_conflict and one_tap_record. SQLite's ALTER TABLE cannot put such
// constraints on an existing column, so going from one shape to the other means copying rows into
// a new table.
inline constexpr const char *kSchedulesV8 =
    "CREATE TABLE \"schedules\" (" NORVASH_LEGACY_MIRROR_COLUMNS ", \"student_id\" TEXT NULL REFERENCES students (id), "
    "\"type\" TEXT NOT NULL, \"title\" TEXT NULL, \"starts_at\" INTEGER NOT NULL, \"ends_at\" INTEGER NULL, "
    "\"pre_memo\" TEXT NULL, \"notify_minutes_before\" TEXT NOT NULL, \"one_tap_record\" INTEGER NOT NULL CHECK "
    "(\"one_tap_record\" IN (0, 1)), \"import_batch_id\" TEXT NULL, PRIMARY KEY (\"id\"))";

// --- sessions -------------------------------------------------------------------

// Version 1: one legacy topic and preset per session, no references or
// CHECKs (rebuilt at 2).
inline constexpr const char *kSessionsV1 =
    "CREATE TABLE \"sessions\" (" NORVASH_LEGACY_MIRROR_COLUMNS_UNCHECKED ", \"student_id\" TEXT NULL, "
    "\"needs_student\" INTEGER NOT NULL DEFAULT 0, \"schedule_id\" TEXT NULL, \"topic\" TEXT NULL, "
    "\"source\" TEXT NOT NULL, \"status\" TEXT NOT NULL, \"occurred_at\" INTEGER NOT NULL, "
    "\"academic_year\" INTEGER NOT NULL, \"pre_memo\" TEXT NULL, \"input_text\" TEXT NULL, "
    "\"transcript_text\" TEXT NULL, \"preset_key\" TEXT NULL, \"draft_text\" TEXT NULL, \"final_text\" TEXT NULL, "
    "\"confirmed_at\" INTEGER NULL, PRIMARY KEY (\"id\"))";

// Versions 2 and 3: the same columns with their references and CHECKs.
#define NORVASH_LEGACY_SESSIONS_V2                                                                                     \
    "CREATE TABLE \"sessions\" (" NORVASH_LEGACY_MIRROR_COLUMNS ", \"student_id\" TEXT NULL REFERENCES students (id), " \
    "\"needs_student\" INTEGER NOT NULL DEFAULT 0 CHECK (\"needs_student\" IN (0, 1)), "                                \
    "\"schedule_id\" TEXT NULL REFERENCES schedules (id), \"topic\" TEXT NULL, \"source\" TEXT NOT NULL, "              \
    "\"status\" TEXT NOT NULL, \"occurred_at\" INTEGER NOT NULL, \"academic_year\" INTEGER NOT NULL, "                  \
    "\"pre_memo\" TEXT NULL, \"input_text\" TEXT NULL, \"transcript_text\" TEXT NULL, \"preset_key\" TEXT NULL, "       \
    "\"draft_text\" TEXT NULL, \"final_text\" TEXT NULL, \"confirmed_at\" INTEGER NULL"
// The macro stops after the last column because SQLite wants table constraints such as PRIMARY KEY
// behind all column definitions. Leaving the closing part off lets the version 4 shape add its
// column in the right place.
inline constexpr const char *kSessionsV2 = NORVASH_LEGACY_SESSIONS_V2 ", PRIMARY KEY (\"id\"))";

// Versions 4 to 6: pending_confirmation added by the upgrade to 4.
#define NORVASH_LEGACY_SESSIONS_V4                                                                                     \
    NORVASH_LEGACY_SESSIONS_V2 ", \"pending_confirmation\" INTEGER NOT NULL DEFAULT 0 CHECK (\"pending_confirmation\" " \
                               "IN (0, 1))"
// The added column follows confirmed_at, the last one of version 2. Its default is needed as well
// as useful: SQLite refuses to add a NOT NULL column without a non-null default, and existing rows
// read it as 0.
inline constexpr const char *kSessionsV4 = NORVASH_LEGACY_SESSIONS_V4 ", PRIMARY KEY (\"id\"))";

// Versions 7 and 8: the topic list, suggestions and format key the AI summary
// conversion added as plain nullable columns (the legacy columns stay).
inline constexpr const char *kSessionsV7 =
    NORVASH_LEGACY_SESSIONS_V4 ", topics TEXT, suggested_topics TEXT, format_key TEXT, PRIMARY KEY (\"id\"))";

// Versions 9 and 10: rebuilt at 9 under its record, topics no longer
// nullable; no pipeline or raw speech-recognition text yet.
#define NORVASH_LEGACY_SESSIONS_V9                                                                                     \
    "CREATE TABLE \"sessions\" (" NORVASH_LEGACY_MIRROR_COLUMNS ", \"student_id\" TEXT NULL REFERENCES students (id), " \
    "\"record_id\" TEXT NULL REFERENCES records (id), "                                                                 \
    "\"needs_student\" INTEGER NOT NULL DEFAULT 0 CHECK (\"needs_student\" IN (0, 1)), "                                \
    "\"pending_confirmation\" INTEGER NOT NULL DEFAULT 0 CHECK (\"pending_confirmation\" IN (0, 1)), "                  \
    "\"schedule_id\" TEXT NULL REFERENCES schedules (id), \"topics\" TEXT NOT NULL DEFAULT '[]', "                      \
    "\"suggested_topics\" TEXT NULL, \"source\" TEXT NOT NULL, \"status\" TEXT NOT NULL, "                              \
    "\"occurred_at\" INTEGER NOT NULL, \"academic_year\" INTEGER NOT NULL, \"pre_memo\" TEXT NULL, "                    \
    "\"input_text\" TEXT NULL, \"transcript_text\" TEXT NULL, \"format_key\" TEXT NULL, \"draft_text\" TEXT NULL, "     \
    "\"final_text\" TEXT NULL, \"confirmed_at\" INTEGER NULL"
// Allows one session per record. SQLite counts NULLs as distinct, so any number of sessions
// without a record can still coexist. The full-text triggers look up a record's session with a
// scalar subquery, which fits this rule, since at most one row can match.
#define NORVASH_LEGACY_SESSIONS_KEYS ", PRIMARY KEY (\"id\"), UNIQUE (\"record_id\"))"
// topic and preset_key from the earlier shapes are gone here, while topics and format_key have
// moved from the end of the table into its middle. A test that fills rows by position would
// therefore not carry over from kSessionsV7; naming the columns does.
inline constexpr const char *kSessionsV9 = NORVASH_LEGACY_SESSIONS_V9 NORVASH_LEGACY_SESSIONS_KEYS;
// Versions 11 and 12: + pipeline.
inline constexpr const char *kSessionsV11 =
    NORVASH_LEGACY_SESSIONS_V9 ", \"pipeline\" TEXT NOT NULL DEFAULT 'counsel'" NORVASH_LEGACY_SESSIONS_KEYS;
// Versions 13 and 14: + transcript_asr_text.
inline constexpr const char *kSessionsV13 =
    NORVASH_LEGACY_SESSIONS_V9 ", \"pipeline\" TEXT NOT NULL DEFAULT 'counsel', \"transcript_asr_text\" TEXT NULL"
    NORVASH_LEGACY_SESSIONS_KEYS;

// --- recording_outbox_rows (version 3 on) ----------------------------------------

// Version 3: the legacy topic and presets.
inline constexpr const char *kOutboxV3 =
    "CREATE TABLE \"recording_outbox_rows\" (\"id\" TEXT NOT NULL, \"state\" TEXT NOT NULL, \"file_path\" TEXT NOT "
    "NULL, \"session_id\" TEXT NULL, \"recording_id\" TEXT NULL, \"student_id\" TEXT NULL, \"topic\" TEXT NULL, "
    "\"original_duration_seconds\" INTEGER NULL, \"uploaded_duration_seconds\" INTEGER NULL, "
    "\"ext\" TEXT NOT NULL DEFAULT 'm4a', \"preset_key\" TEXT NULL, \"expected_preset_key\" TEXT NULL, "
    "\"upload_url\" TEXT NULL, \"presign_expires_at\" INTEGER NULL, \"attempts\" INTEGER NOT NULL DEFAULT 0, "
    "\"last_error\" TEXT NULL, \"created_at\" INTEGER NOT NULL, \"updated_at\" INTEGER NOT NULL, PRIMARY KEY (\"id\"))";

// Versions 4 to 6: a re-format job and its expected format key.
#define NORVASH_LEGACY_OUTBOX_V4                                                                                       \
    "CREATE TABLE \"recording_outbox_rows\" (\"id\" TEXT NOT NULL, \"state\" TEXT NOT NULL, \"file_path\" TEXT NOT "    \
    "NULL, \"session_id\" TEXT NULL, \"recording_id\" TEXT NULL, \"student_id\" TEXT NULL, \"topic\" TEXT NULL, "       \
    "\"original_duration_seconds\" INTEGER NULL, \"uploaded_duration_seconds\" INTEGER NULL, "                          \
    "\"ext\" TEXT NOT NULL DEFAULT 'm4a', \"preset_key\" TEXT NULL, \"reformat_job_id\" TEXT NULL, "                    \
    "\"expected_format_key\" TEXT NULL, \"upload_url\" TEXT NULL, \"presign_expires_at\" INTEGER NULL, "                \
    "\"attempts\" INTEGER NOT NULL DEFAULT 0, \"last_error\" TEXT NULL, \"created_at\" INTEGER NOT NULL, "              \
    "\"updated_at\" INTEGER NOT NULL"
// Kept apart from the column lists so that each later shape can add its columns before the closing
// key. The outbox has a primary key and no other table constraint.
#define NORVASH_LEGACY_OUTBOX_KEYS ", PRIMARY KEY (\"id\"))"
// Against version 3, expected_preset_key has gone and reformat_job_id and expected_format_key have
// come in. They stand in the middle of the table, not at the end where ALTER TABLE would have put
// them, so this is the layout of a table created anew.
inline constexpr const char *kOutboxV4 = NORVASH_LEGACY_OUTBOX_V4 NORVASH_LEGACY_OUTBOX_KEYS;

// Versions 7 and 8: + the columns the AI summary conversion added.
inline constexpr const char *kOutboxV7 = NORVASH_LEGACY_OUTBOX_V4 ", topics TEXT, format_key TEXT" NORVASH_LEGACY_OUTBOX_KEYS;

// Version 9: rebuilt with the counselling kind; no checksum, capture or
// transcript columns yet.
#define NORVASH_LEGACY_OUTBOX_V9                                                                                       \
    "CREATE TABLE \"recording_outbox_rows\" (\"id\" TEXT NOT NULL, \"state\" TEXT NOT NULL, \"file_path\" TEXT NOT "    \
    "NULL, \"session_id\" TEXT NULL, \"recording_id\" TEXT NULL, \"student_id\" TEXT NULL, \"topics\" TEXT NULL, "      \
    "\"original_duration_seconds\" INTEGER NULL, \"uploaded_duration_seconds\" INTEGER NULL, "                          \
    "\"ext\" TEXT NOT NULL DEFAULT 'm4a', \"format_key\" TEXT NULL, \"reformat_job_id\" TEXT NULL, "                    \
    "\"expected_format_key\" TEXT NULL, \"counsel_kind\" TEXT NULL, \"upload_url\" TEXT NULL, "                         \
    "\"presign_expires_at\" INTEGER NULL, \"attempts\" INTEGER NOT NULL DEFAULT 0, \"last_error\" TEXT NULL, "          \
    "\"created_at\" INTEGER NOT NULL, \"updated_at\" INTEGER NOT NULL"
// The legacy topic and preset_key are no longer there. topics and format_key, which version 7 had
// at the very end, now stand among the other columns, and counsel_kind is new and nullable.
inline constexpr const char *kOutboxV9 = NORVASH_LEGACY_OUTBOX_V9 NORVASH_LEGACY_OUTBOX_KEYS;
// sha256 and upload_headers may be NULL, so rows written before these columns existed need no
// value for them. checksum_retries is NOT NULL and starts such rows at 0.
#define NORVASH_LEGACY_OUTBOX_V10                                                                                      \
    NORVASH_LEGACY_OUTBOX_V9 ", \"sha256\" TEXT NULL, \"upload_headers\" TEXT NULL, "                                   \
                             "\"checksum_retries\" INTEGER NOT NULL DEFAULT 0"
// Differs from version 9 in the three appended columns alone, so an upgrade between the two has
// nothing to move or convert.
inline constexpr const char *kOutboxV10 = NORVASH_LEGACY_OUTBOX_V10 NORVASH_LEGACY_OUTBOX_KEYS;
// All four columns are NOT NULL with a default, which is what lets them be added to a table that
// already has rows. A row from version 10 then reads as content type audio/mp4, pipeline counsel,
// capture source recording and record kind counsel_unknown.
#define NORVASH_LEGACY_OUTBOX_V11                                                                                      \
    NORVASH_LEGACY_OUTBOX_V10 ", \"content_type\" TEXT NOT NULL DEFAULT 'audio/mp4', "                                 \
                              "\"pipeline\" TEXT NOT NULL DEFAULT 'counsel', "                                         \
                              "\"capture_source\" TEXT NOT NULL DEFAULT 'recording', "                                 \
                              "\"record_kind\" TEXT NOT NULL DEFAULT 'counsel_unknown'"
// Expands the chain of column lists from version 9 through 10 to 11. An edit to the version 9
// macro therefore changes the shapes of versions 10, 11 and 12 as well.
inline constexpr const char *kOutboxV11 = NORVASH_LEGACY_OUTBOX_V11 NORVASH_LEGACY_OUTBOX_KEYS;
// The one addition is transcript, nullable and without a default, so rows that were there before
// read it as NULL. schema() also uses this shape for versions 13 and 14, as no later outbox shape
// is listed.
inline constexpr const char *kOutboxV12 = NORVASH_LEGACY_OUTBOX_V11 ", \"transcript\" TEXT NULL" NORVASH_LEGACY_OUTBOX_KEYS;

// --- the raw tables -------------------------------------------------------------

inline constexpr const char *kImportJournal = "CREATE TABLE IF NOT EXISTS import_journal (\n"
                                              "id TEXT NOT NULL PRIMARY KEY,\n"
                                              "file_name TEXT NOT NULL,\n"
                                              "state TEXT NOT NULL,\n"
                                              "rows_json TEXT NOT NULL,\n"
                                              "errors_json TEXT NOT NULL,\n"
                                              "last_error TEXT,\n"
                                              "created_at INTEGER NOT NULL,\n"
                                              "updated_at INTEGER NOT NULL\n"
                                              ")";

// The key joins table and id, so the same id may be recorded once for each table. deleted_at is
// required, whereas version and server_updated_at may be missing.
inline constexpr const char *kPurgedTombstones = "CREATE TABLE IF NOT EXISTS purged_tombstones (\n"
                                                 "entity_table TEXT NOT NULL,\n"
                                                 "entity_id TEXT NOT NULL,\n"
                                                 "version INTEGER,\n"
                                                 "deleted_at INTEGER NOT NULL,\n"
                                                 "server_updated_at INTEGER,\n"
                                                 "PRIMARY KEY (entity_table, entity_id)\n"
                                                 ")";

// --- records, links and promises (version 9 on) ---------------------------------

#define NORVASH_LEGACY_RECORDS_V9                                                                                      \
    "CREATE TABLE \"records\" (" NORVASH_LEGACY_MIRROR_COLUMNS ", \"kind\" TEXT NOT NULL, \"capture_source\" TEXT NOT " \
    "NULL, \"occurred_at\" INTEGER NOT NULL, \"academic_year\" INTEGER NOT NULL, \"period\" INTEGER NULL, "             \
    "\"body\" TEXT NULL, \"summary\" TEXT NULL, \"primary_student_id\" TEXT NULL REFERENCES students (id), "            \
    "\"review_state\" TEXT NOT NULL, \"ai_fields\" TEXT NOT NULL DEFAULT '{}', "                                        \
    "\"sensitive\" INTEGER NOT NULL DEFAULT 0 CHECK (\"sensitive\" IN (0, 1)), "                                        \
    "\"risk_flag\" INTEGER NOT NULL DEFAULT 0 CHECK (\"risk_flag\" IN (0, 1))"
// body and summary may both be NULL, which is why the full-text triggers wrap them in COALESCE: in
// SQL, joining text to a NULL gives NULL. ai_fields defaults to an empty JSON object and both
// flags to 0.
inline constexpr const char *kRecordsV9 = NORVASH_LEGACY_RECORDS_V9 ", PRIMARY KEY (\"id\"))";
// Version 14: + the record number and revision count.
inline constexpr const char *kRecordsV14 = NORVASH_LEGACY_RECORDS_V9
    ", \"record_no\" TEXT NULL, \"revision_count\" INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (\"id\"))";

// The table itself does not forbid linking a student to a record twice. That rule sits in the
// partial index ux_record_students_active_pair from recordIndexes(), which must be created too for
// a fixture to behave like the real file.
inline constexpr const char *kRecordStudents =
    "CREATE TABLE \"record_students\" (" NORVASH_LEGACY_MIRROR_COLUMNS ", \"record_id\" TEXT NOT NULL REFERENCES "
    "records (id), \"student_id\" TEXT NOT NULL REFERENCES students (id), \"role\" TEXT NOT NULL, "
    "\"link_source\" TEXT NOT NULL, PRIMARY KEY (\"id\"))";

// record_id and student_id are both nullable, so a promise can stand without either. content,
// review_state and status have no default and must be given.
inline constexpr const char *kPromises =
    "CREATE TABLE \"promises\" (" NORVASH_LEGACY_MIRROR_COLUMNS ", \"record_id\" TEXT NULL REFERENCES records (id), "
    "\"student_id\" TEXT NULL REFERENCES students (id), \"content\" TEXT NOT NULL, \"review_state\" TEXT NOT NULL, "
    "\"status\" TEXT NOT NULL, \"due_on\" INTEGER NULL, PRIMARY KEY (\"id\"))";

// These indexes cover rows with deleted_at NULL. For the unique one this means that once the link
// of record r1 and student s1 is soft-deleted, the pair can be linked again under another id,
// while a second live link is refused. The tables must exist first, since CREATE INDEX fails on a
// missing table.
inline const QStringList &recordIndexes()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid until
    // the program ends.
    static const QStringList sql{
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS ux_record_students_active_pair\n"
                       "ON record_students(record_id, student_id) WHERE deleted_at IS NULL"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_records_timeline\n"
                       "ON records(occurred_at DESC) WHERE deleted_at IS NULL"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_record_students_student_record\n"
                       "ON record_students(student_id, record_id) WHERE deleted_at IS NULL"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_promises_student_due\n"
                       "ON promises(student_id, due_on) WHERE deleted_at IS NULL"),
    };
    return sql;
}

// --- extractions and evidence (version 10 on) -------------------------------------

inline constexpr const char *kRecordExtractions =
    "CREATE TABLE \"record_extractions\" (" NORVASH_LEGACY_MIRROR_COLUMNS ", \"record_id\" TEXT NOT NULL REFERENCES "
    "records (id), \"body_hmac\" TEXT NULL, \"job_id\" TEXT NULL, \"status\" TEXT NOT NULL, \"summary\" TEXT NULL, "
    "\"domains\" TEXT NOT NULL DEFAULT '[]', \"risk_flag\" INTEGER NOT NULL DEFAULT 0 CHECK (\"risk_flag\" IN (0, 1)), "
    "\"sensitive\" INTEGER NOT NULL DEFAULT 0 CHECK (\"sensitive\" IN (0, 1)), \"risk_reasons\" TEXT NOT NULL DEFAULT "
    "'[]', \"kind_suggestion\" TEXT NULL, \"error_code\" TEXT NULL, \"model\" TEXT NULL, \"prompt_version\" INTEGER "
    "NULL, \"extracted_at\" INTEGER NULL, \"created_at\" INTEGER NULL, \"purged\" INTEGER NOT NULL DEFAULT 0 CHECK "
    "(\"purged\" IN (0, 1)), PRIMARY KEY (\"id\"), UNIQUE (\"record_id\"))";

// Versions 10 to 13: no methodology columns.
#define NORVASH_LEGACY_EVIDENCE_V10                                                                                    \
    "CREATE TABLE \"evidence_items\" (" NORVASH_LEGACY_MIRROR_COLUMNS ", \"extraction_id\" TEXT NULL REFERENCES "       \
    "record_extractions (id), \"record_id\" TEXT NOT NULL REFERENCES records (id), \"student_id\" TEXT NOT NULL "       \
    "REFERENCES students (id), \"source_body_hmac\" TEXT NULL, \"domain\" TEXT NOT NULL, \"valence\" TEXT NOT NULL, "   \
    "\"competency\" TEXT NULL, \"content\" TEXT NOT NULL, \"quote\" TEXT NULL, \"teacher_override\" TEXT NULL, "        \
    "\"review_state\" TEXT NOT NULL, \"stale\" INTEGER NOT NULL DEFAULT 0 CHECK (\"stale\" IN (0, 1)), "                \
    "\"occurred_at\" INTEGER NOT NULL, \"created_at\" INTEGER NULL, \"purged\" INTEGER NOT NULL DEFAULT 0 CHECK "       \
    "(\"purged\" IN (0, 1))"
// extraction_id may be NULL but record_id and student_id may not, so an evidence item can exist
// without an extraction yet always names a record and a student. The macro leaves out the closing
// key so the interrupted shape below can append its two columns.
inline constexpr const char *kEvidenceV10 = NORVASH_LEGACY_EVIDENCE_V10 ", PRIMARY KEY (\"id\"))";
// Version 14, left by an upgrade to 15 that died after adding two of the
// methodology columns (so the file holds some of them already).
inline constexpr const char *kEvidenceV14Interrupted = NORVASH_LEGACY_EVIDENCE_V10 ", source_grade TEXT, severity TEXT, PRIMARY KEY (\"id\"))";

// The unique index on record_extractions has no WHERE part, so a soft-deleted extraction still
// blocks a second one for its record. The table's own UNIQUE (record_id) says the same. This is
// stricter than the pair index in recordIndexes(), which ignores soft-deleted rows.
inline const QStringList &evidenceIndexes()
{
    // In ix_evidence_student_filter the columns compared for equality come first and occurred_at
    // DESC last, so one student's items of a given domain and valence can be read newest first
    // without sorting. SQLite uses such a partial index just for queries that also ask for
    // deleted_at IS NULL.
    static const QStringList sql{
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS ux_record_extractions_record\n"
                       "ON record_extractions(record_id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_evidence_record_review\n"
                       "ON evidence_items(record_id, review_state) WHERE deleted_at IS NULL"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_evidence_student_filter\n"
                       "ON evidence_items(student_id, domain, valence, occurred_at DESC)\n"
                       "WHERE deleted_at IS NULL"),
    };
    return sql;
}

// --- attachments and the asset outbox (version 11 on) ------------------------------

inline constexpr const char *kAttachments =
    "CREATE TABLE \"attachments\" (" NORVASH_LEGACY_MIRROR_COLUMNS ", \"record_id\" TEXT NOT NULL REFERENCES records "
    "(id), \"kind\" TEXT NOT NULL, \"content_type\" TEXT NOT NULL, \"size_bytes\" INTEGER NOT NULL, \"sha256\" TEXT NOT "
    "NULL, \"original_filename\" TEXT NOT NULL, \"ord\" INTEGER NOT NULL, \"status\" TEXT NOT NULL, "
    "\"server_received_at\" INTEGER NULL, \"created_at\" INTEGER NOT NULL, \"purged\" INTEGER NOT NULL DEFAULT 0 CHECK "
    "(\"purged\" IN (0, 1)), PRIMARY KEY (\"id\"))";

// The reference to records has no ON DELETE action, so with foreign keys enforced a record cannot
// be deleted while a row here points to it. That differs from record_seals, whose rows go with
// their record. There is no deleted_at column either: a row is present or gone.
inline constexpr const char *kAssetOutboxRows =
    "CREATE TABLE \"asset_outbox_rows\" (\"id\" TEXT NOT NULL, \"record_id\" TEXT NOT NULL REFERENCES records (id), "
    "\"kind\" TEXT NOT NULL, \"local_path\" TEXT NOT NULL, \"sha256\" TEXT NOT NULL, \"size_bytes\" INTEGER NOT NULL, "
    "\"content_type\" TEXT NOT NULL, \"original_filename\" TEXT NOT NULL, \"ord\" INTEGER NOT NULL, \"state\" TEXT NOT "
    "NULL, \"attempts\" INTEGER NOT NULL DEFAULT 0, \"last_error\" TEXT NULL, \"created_at\" INTEGER NOT NULL, "
    "PRIMARY KEY (\"id\"))";

// The outbox index has no WHERE part because asset_outbox_rows has no deleted_at. With state first
// and created_at second, the rows in one state can be read oldest first straight from the index.
inline const QStringList &attachmentIndexes()
{
    static const QStringList sql{
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_attachments_record_ord\n"
                       "ON attachments(record_id, ord) WHERE deleted_at IS NULL"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ix_asset_outbox_state_created\n"
                       "ON asset_outbox_rows(state, created_at)"),
    };
    return sql;
}

// --- record seals (version 14) ------------------------------------------------------

inline constexpr const char *kRecordSeals =
    "CREATE TABLE \"record_seals\" (\"id\" TEXT NOT NULL, \"record_id\" TEXT NOT NULL REFERENCES records (id) ON DELETE "
    "CASCADE, \"kind\" TEXT NOT NULL, \"target_id\" TEXT NULL, \"sha256\" TEXT NOT NULL, \"canonical_version\" INTEGER "
    "NOT NULL, \"sealed_at\" INTEGER NOT NULL, PRIMARY KEY (\"id\"))";

// SQLite does not index the referencing side of a foreign key by itself. Without this index, the
// cascade from a deleted record would have to scan record_seals to find the rows to remove.
inline constexpr const char *kSealIndex = "CREATE INDEX IF NOT EXISTS ix_record_seals_record\nON record_seals(record_id)";

// --- the full-text index of versions 10 to 14 -------------------------------------------

// Keyed by record id only: the triggers delete by record id (a scan of the
// index per write) and the rows have rowids of their own.
inline const QStringList &recordFtsByRecordId()
{
    // The indexed body is the record's body, a space and the final text of its confirmed session:
    // body A and final text B give A B. The summary joins the record's own with that of its
    // finished, unpurged extraction. An update deletes the old entry and writes a new one unless
    // the record is soft-deleted. The extraction triggers set local_updated_at to itself, which
    // changes no data but fires records_fts_au to rebuild the entry. Moving a session from r1 to
    // r2 refreshes both records, as sessions_fts_au handles the old and new id.
    static const QStringList sql{
        QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS records_fts USING fts5(\n"
                       "record_id UNINDEXED, body, summary, tokenize='trigram'\n"
                       ")"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS records_fts_ai AFTER INSERT ON records BEGIN\n"
                       "INSERT INTO records_fts(record_id, body, summary) VALUES (\n"
                       "new.id,\n"
                       "COALESCE(new.body, '') || ' ' || COALESCE((\n"
                       "SELECT CASE WHEN s.status = 'confirmed' THEN s.final_text ELSE '' END\n"
                       "FROM sessions s WHERE s.record_id = new.id AND s.deleted_at IS NULL\n"
                       "), ''),\n"
                       "COALESCE(new.summary, '') || ' ' || COALESCE((\n"
                       "SELECT x.summary FROM record_extractions x\n"
                       "WHERE x.record_id = new.id AND x.status = 'done'\n"
                       "AND x.deleted_at IS NULL AND x.purged = 0\n"
                       "), '')\n"
                       ");\n"
                       "END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS records_fts_au AFTER UPDATE ON records BEGIN\n"
                       "DELETE FROM records_fts WHERE record_id = old.id;\n"
                       "INSERT INTO records_fts(record_id, body, summary)\n"
                       "SELECT new.id,\n"
                       "COALESCE(new.body, '') || ' ' || COALESCE((\n"
                       "SELECT CASE WHEN s.status = 'confirmed' THEN s.final_text ELSE '' END\n"
                       "FROM sessions s WHERE s.record_id = new.id AND s.deleted_at IS NULL\n"
                       "), ''),\n"
                       "COALESCE(new.summary, '') || ' ' || COALESCE((\n"
                       "SELECT x.summary FROM record_extractions x\n"
                       "WHERE x.record_id = new.id AND x.status = 'done'\n"
                       "AND x.deleted_at IS NULL AND x.purged = 0\n"
                       "), '')\n"
                       "WHERE new.deleted_at IS NULL;\n"
                       "END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS records_fts_ad AFTER DELETE ON records BEGIN\n"
                       "DELETE FROM records_fts WHERE record_id = old.id;\n"
                       "END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS sessions_fts_ai AFTER INSERT ON sessions\n"
                       "WHEN new.record_id IS NOT NULL BEGIN\n"
                       "DELETE FROM records_fts WHERE record_id = new.record_id;\n"
                       "INSERT INTO records_fts(record_id, body, summary)\n"
                       "SELECT r.id,\n"
                       "COALESCE(r.body, '') || ' ' ||\n"
                       "CASE WHEN new.status = 'confirmed' AND new.deleted_at IS NULL\n"
                       "THEN COALESCE(new.final_text, '') ELSE '' END,\n"
                       "COALESCE(r.summary, '') || ' ' || COALESCE((\n"
                       "SELECT x.summary FROM record_extractions x\n"
                       "WHERE x.record_id = r.id AND x.status = 'done'\n"
                       "AND x.deleted_at IS NULL AND x.purged = 0\n"
                       "), '')\n"
                       "FROM records r WHERE r.id = new.record_id AND r.deleted_at IS NULL;\n"
                       "END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS sessions_fts_au AFTER UPDATE ON sessions BEGIN\n"
                       "DELETE FROM records_fts\n"
                       "WHERE record_id IN (old.record_id, new.record_id);\n"
                       "INSERT INTO records_fts(record_id, body, summary)\n"
                       "SELECT r.id,\n"
                       "COALESCE(r.body, '') || ' ' || COALESCE((\n"
                       "SELECT CASE WHEN s.status = 'confirmed' THEN s.final_text ELSE '' END\n"
                       "FROM sessions s WHERE s.record_id = r.id AND s.deleted_at IS NULL\n"
                       "), ''),\n"
                       "COALESCE(r.summary, '') || ' ' || COALESCE((\n"
                       "SELECT x.summary FROM record_extractions x\n"
                       "WHERE x.record_id = r.id AND x.status = 'done'\n"
                       "AND x.deleted_at IS NULL AND x.purged = 0\n"
                       "), '')\n"
                       "FROM records r\n"
                       "WHERE r.id IN (old.record_id, new.record_id) AND r.deleted_at IS NULL;\n"
                       "END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS record_extractions_fts_ai\n"
                       "AFTER INSERT ON record_extractions BEGIN\n"
                       "UPDATE records SET local_updated_at = local_updated_at\n"
                       "WHERE id = new.record_id;\n"
                       "END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS record_extractions_fts_au\n"
                       "AFTER UPDATE ON record_extractions BEGIN\n"
                       "UPDATE records SET local_updated_at = local_updated_at\n"
                       "WHERE id IN (old.record_id, new.record_id);\n"
                       "END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS record_extractions_fts_ad\n"
                       "AFTER DELETE ON record_extractions BEGIN\n"
                       "UPDATE records SET local_updated_at = local_updated_at\n"
                       "WHERE id = old.record_id;\n"
                       "END"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS sessions_fts_ad AFTER DELETE ON sessions\n"
                       "WHEN old.record_id IS NOT NULL BEGIN\n"
                       "DELETE FROM records_fts WHERE record_id = old.record_id;\n"
                       "INSERT INTO records_fts(record_id, body, summary)\n"
                       "SELECT r.id, COALESCE(r.body, ''),\n"
                       "COALESCE(r.summary, '') || ' ' || COALESCE((\n"
                       "SELECT x.summary FROM record_extractions x\n"
                       "WHERE x.record_id = r.id AND x.status = 'done'\n"
                       "AND x.deleted_at IS NULL AND x.purged = 0\n"
                       "), '')\n"
                       "FROM records r WHERE r.id = old.record_id AND r.deleted_at IS NULL;\n"
                       "END"),
    };
    // The virtual table heads the list and the triggers follow. CREATE TRIGGER needs the table it
    // is attached to, so records, sessions and record_extractions must have been created before
    // these statements run.
    return sql;
}

#undef NORVASH_LEGACY_MIRROR_COLUMNS
#undef NORVASH_LEGACY_MIRROR_COLUMNS_UNCHECKED
#undef NORVASH_LEGACY_SESSIONS_V2
#undef NORVASH_LEGACY_SESSIONS_V4
#undef NORVASH_LEGACY_SESSIONS_V9
#undef NORVASH_LEGACY_SESSIONS_KEYS
#undef NORVASH_LEGACY_OUTBOX_KEYS
#undef NORVASH_LEGACY_OUTBOX_V4
#undef NORVASH_LEGACY_OUTBOX_V9
#undef NORVASH_LEGACY_OUTBOX_V10
#undef NORVASH_LEGACY_OUTBOX_V11
#undef NORVASH_LEGACY_RECORDS_V9
#undef NORVASH_LEGACY_EVIDENCE_V10

// The schema statements of a file at `version` (1 to 14), in the order that
// release's open ran them. From version 10 on (records, sessions and
// extractions all there) with the full-text index of those releases.
inline QStringList schema(int version)
{
    // Chooses one table's shape for the version. For sessions at version 8 the entries since 1, 2,
    // 4 and 7 qualify and the one since 9 does not, so kSessionsV7 is returned.
    const auto pick = [version](std::initializer_list<std::pair<int, const char *>> shapes) {
        // The last shape whose first version is at or below `version`.
        const char *chosen = nullptr;
        // Each match overwrites the one before, so the pairs must be listed in ascending order of
        // version; an older shape placed later would win.
        for (const auto &[since, sql] : shapes) {
            if (version >= since)
                chosen = sql;
        }
        // chosen is still null if no entry qualifies, and the result is then a null string, which
        // is no statement. The callers avoid this by starting each list at the version that first
        // has the table.
        return QString::fromUtf8(chosen);
    };
    // The ten tables found from version 1 on. From version 9 the sessions statement refers to
    // records, which is created further down; SQLite accepts that, since it resolves a reference
    // when rows are written and not when the table is created.
    QStringList sql{
        QString::fromUtf8(kClasses),
        QString::fromUtf8(kStudents),
        pick({{1, kSchedulesV1}, {8, kSchedulesV8}}),
        pick({{1, kSessionsV1}, {2, kSessionsV2}, {4, kSessionsV4}, {7, kSessionsV7}, {9, kSessionsV9},
              {11, kSessionsV11}, {13, kSessionsV13}}),
        QString::fromUtf8(kAttendance),
        QString::fromUtf8(kTimetableSlots),
        QString::fromUtf8(kMemos),
        QString::fromUtf8(kTodos),
        QString::fromUtf8(kSyncStateRows),
        QString::fromUtf8(kCacheRows),
    };
    // The outbox begins at version 3, the same number as its first entry, so pick() finds a shape.
    // Versions 5 and 6 get kOutboxV4, and version 8 gets kOutboxV7.
    if (version >= 3)
        sql << pick({{3, kOutboxV3}, {4, kOutboxV4}, {7, kOutboxV7}, {9, kOutboxV9}, {10, kOutboxV10},
                     {11, kOutboxV11}, {12, kOutboxV12}});
    // import_journal has one shape, so the version decides just whether it is there. A file at
    // version 4 lacks it and an upgrade has to create it.
    if (version >= 5)
        sql << QString::fromUtf8(kImportJournal);
    // Likewise a single shape, absent from files at version 5 and below.
    if (version >= 6)
        sql << QString::fromUtf8(kPurgedTombstones);
    // The indexes come after the three tables they are built on. Versions 9 to 13 share the first
    // records shape, and 14 adds record_no and revision_count.
    if (version >= 9) {
        sql << pick({{9, kRecordsV9}, {14, kRecordsV14}}) << QString::fromUtf8(kRecordStudents)
            << QString::fromUtf8(kPromises) << recordIndexes();
    }
    // At version 14 the evidence table is the interrupted one, which already has source_grade and
    // severity. An upgrade that adds its columns without looking would fail on this file with a
    // duplicate column name.
    if (version >= 10) {
        sql << QString::fromUtf8(kRecordExtractions) << pick({{10, kEvidenceV10}, {14, kEvidenceV14Interrupted}})
            << evidenceIndexes();
    }
    // Both tables refer to records, and the indexes touch both tables, so they are appended last.
    if (version >= 11)
        sql << QString::fromUtf8(kAttachments) << QString::fromUtf8(kAssetOutboxRows) << attachmentIndexes();
    // record_seals exists in version 14 alone among the versions built here, followed by the index
    // on its record_id.
    if (version >= 14)
        sql << QString::fromUtf8(kRecordSeals) << QString::fromUtf8(kSealIndex);
    // Comes last because the triggers are attached to records, sessions and record_extractions,
    // and the last of these exists from version 10 on.
    if (version >= 10)
        sql << recordFtsByRecordId();
    return sql;
}

} // namespace legacy

// Writes a file at `version` with the schema of that release and no rows.
inline void writeLegacyFile(const QString &path, int version)
{
    // The path should name a file that does not exist yet. Most of the statements are a plain
    // CREATE TABLE, so a file that already has these tables makes the first of them throw. The
    // connection closes when the function returns, leaving the file free to be opened by the code
    // under test.
    RawSqlite db(path);
    // No transaction is opened, so each statement is committed by itself. If one throws, the
    // tables before it remain in the file and user_version has not been set.
    for (const QString &statement : legacy::schema(version))
        db.exec(statement);
    db.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

} // namespace norvash::test
