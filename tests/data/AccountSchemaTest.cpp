/*
 * Checks the structure of an account database file by opening it through the fixture and comparing
 * what SQLite then reports with what is expected. The tests cover a new file, a file that has
 * tables but no schema version, a file whose version is higher than this code knows, and a file
 * whose tables are rebuilt. Most of them work on a snapshot of the schema objects and compare the
 * stored CREATE texts, so a change in wording counts as a difference. Where a test needs two
 * openings of one file, the first connection is closed before the second starts.
 */
#include "data/AccountSchema.h"
#include "data/AppDatabase.h"
#include "data/DatabaseException.h"
#include "data/DeclaredTables.h"
#include "data/RecordFtsIndex.h"
#include "data/SchemaOperations.h"
#include "data/SqlConnection.h"
#include "SchemaTestSupport.h"

#include <QFile>

#include <atomic>

namespace norvash {
namespace {

using namespace norvash::test;

// --- creation -----------------------------------------------------------------

TEST_F(SchemaTest, NewFileHoldsExactlyTheSchemaObjects)
{
    auto db = open();
    const SchemaSnapshot schema = snapshot(*db);
    // The number is spelled out here and in the next check, so raising the schema version fails
    // this test until the objects listed below are looked at again.
    EXPECT_EQ(userVersion(*db), 15);
    EXPECT_EQ(AppDatabase::schemaVersion, 15);

    QStringList tables;
    for (const TableDeclaration *table : declaredTables())
        tables.append(table->name());
    // These three are created by raw SQL and have no TableDeclaration, so the loop above does not
    // supply them. The shadow tables behind records_fts are not expected, so the snapshot has to
    // leave them out.
    tables << QStringLiteral("import_journal") << QStringLiteral("purged_tombstones") << QStringLiteral("records_fts");
    QStringList actualTables = schema.namesOf(QStringLiteral("table"));
    tables.sort();
    // The snapshot and the declarations may list tables in different orders; only the set of names
    // matters.
    actualTables.sort();
    EXPECT_EQ(actualTables, tables);

    // The list holds 19 names. Indexes that SQLite makes by itself for primary keys are not among
    // them, so the snapshot must not report those either.
    QStringList indexes{QStringLiteral("ux_record_students_active_pair"), QStringLiteral("ix_records_timeline"),
                        QStringLiteral("ix_record_students_student_record"), QStringLiteral("ix_promises_student_due"),
                        QStringLiteral("ix_record_seals_record"), QStringLiteral("ux_record_extractions_record"),
                        QStringLiteral("ix_evidence_record_review"), QStringLiteral("ix_evidence_student_filter"),
                        QStringLiteral("ix_attachments_record_ord"), QStringLiteral("ix_asset_outbox_state_created"),
                        QStringLiteral("ix_recording_outbox_session"), QStringLiteral("ix_records_deleted"),
                        QStringLiteral("ix_records_primary_student"), QStringLiteral("ix_evidence_items_record"),
                        QStringLiteral("ix_evidence_items_extraction"), QStringLiteral("ix_attachments_record"),
                        QStringLiteral("ix_record_students_record"), QStringLiteral("ix_promises_record"),
                        QStringLiteral("ix_asset_outbox_record")};
    indexes.sort();
    // The actual list is not sorted here, so namesOf has to return the names in sorted order for
    // this to hold.
    EXPECT_EQ(schema.namesOf(QStringLiteral("index")), indexes);
    QStringList triggers = RecordFtsIndex::triggerNames();
    triggers.sort();
    EXPECT_EQ(schema.namesOf(QStringLiteral("trigger")), triggers);
    EXPECT_TRUE(runCoro(db->recordFtsAvailable()));

    // SQLite keeps the text of a CREATE TABLE as it was written, so even a changed line break or
    // column order in the raw table would show up here.
    EXPECT_EQ(schema.sql.value(QStringLiteral("import_journal")),
              QStringLiteral("CREATE TABLE import_journal (\nid TEXT NOT NULL PRIMARY KEY,\nfile_name TEXT NOT NULL,\n"
                             "state TEXT NOT NULL,\nrows_json TEXT NOT NULL,\nerrors_json TEXT NOT NULL,\n"
                             "last_error TEXT,\ncreated_at INTEGER NOT NULL,\nupdated_at INTEGER NOT NULL\n)"));
    EXPECT_EQ(schema.sql.value(QStringLiteral("purged_tombstones")),
              QStringLiteral("CREATE TABLE purged_tombstones (\nentity_table TEXT NOT NULL,\nentity_id TEXT NOT NULL,\n"
                             "version INTEGER,\ndeleted_at INTEGER NOT NULL,\nserver_updated_at INTEGER,\n"
                             "PRIMARY KEY (entity_table, entity_id)\n)"));
    // A new file has the methodology columns as declared, CHECK included.
    EXPECT_TRUE(schema.sql.value(QStringLiteral("evidence_items"))
                    .contains(QStringLiteral("\"reported_speech\" INTEGER NULL CHECK (\"reported_speech\" IN (0, 1))")));
}

TEST_F(SchemaTest, RowsReferringToADeletedRecordOrExtractionAreFoundByIndex)
{
    // SQLite checks each deleted record and extraction for rows that still
    // refer to it; without an index usable for that lookup it reads the whole
    // referring table once per deleted row.
    auto db = open();
    // Counts the foreign keys that were really examined, for the check after the loops.
    int checked = 0;
    for (const SqlRow &table :
         runCoro(db->selectRows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))) {
        const QString name = table.text(QStringLiteral("name"));
        for (const SqlRow &key : runCoro(db->selectRows(QStringLiteral("SELECT \"table\" AS parent, \"from\" AS "
                                                                       "child FROM pragma_foreign_key_list(?)"),
                                                        {name}))) {
            const QString parent = key.text(QStringLiteral("parent"));
            if (parent != QLatin1String("records") && parent != QLatin1String("record_extractions"))
                continue;
            const QString column = key.text(QStringLiteral("child"));
            // EXPLAIN QUERY PLAN does not run the SELECT, so r-1 need not exist. Its detail starts
            // with SEARCH for a lookup by index and with SCAN for a walk through the table. A
            // partial index serves this lookup only if its condition follows from the WHERE
            // clause.
            const QString plan = runCoro(db->selectOne(QStringLiteral("EXPLAIN QUERY PLAN SELECT 1 FROM \"%1\" WHERE "
                                                                      "\"%2\" = ?")
                                                           .arg(name, column),
                                                       {QStringLiteral("r-1")}))
                                     .text(QStringLiteral("detail"));
            EXPECT_TRUE(plan.startsWith(QLatin1String("SEARCH"))) << qPrintable(name + u'.' + column + u": " + plan);
            ++checked;
        }
    }
    EXPECT_GE(checked, 8);
}

TEST_F(SchemaTest, UnpreparedFileWithTablesIsTreatedAsNew)
{
    // Writing through plain SQLite leaves user_version at its default of 0, the value an untouched
    // new file has as well.
    const QString path = pathFor(QStringLiteral("zero"));
    const QString oddClasses = QStringLiteral("CREATE TABLE classes (id TEXT PRIMARY KEY, name TEXT)");
    {
        RawSqlite raw(path);
        raw.exec(oddClasses);
        raw.exec(QStringLiteral("INSERT INTO classes (id, name) VALUES ('c1', '1반')"));
        raw.exec(QStringLiteral("CREATE TABLE notes (body TEXT)"));
        // This index has the name of one the schema creates, but sits on a different table.
        // Preparation has to leave it alone instead of failing on the name.
        raw.exec(QStringLiteral("CREATE INDEX ix_records_timeline ON notes(body)"));
    }
    auto db = open(QStringLiteral("zero"));
    const SchemaSnapshot schema = snapshot(*db);
    EXPECT_EQ(userVersion(*db), 15);
    // The table keeps its two columns: preparation adds objects whose names are missing and does
    // not alter one that is there, even though the file now reports version 15.
    EXPECT_EQ(schema.sql.value(QStringLiteral("classes")), oddClasses);
    EXPECT_EQ(schema.sql.value(QStringLiteral("ix_records_timeline")),
              QStringLiteral("CREATE INDEX ix_records_timeline ON notes(body)"));
    EXPECT_TRUE(schema.type.contains(QStringLiteral("notes")));
    EXPECT_EQ(runCoro(db->selectOne(QStringLiteral("SELECT name FROM classes"))).text(QStringLiteral("name")),
              QStringLiteral("1반"));
    for (const TableDeclaration *table : declaredTables())
        EXPECT_TRUE(schema.columns.contains(table->name())) << table->name().toStdString();
    EXPECT_TRUE(schema.columns.contains(QStringLiteral("import_journal")));
    EXPECT_TRUE(schema.columns.contains(QStringLiteral("purged_tombstones")));
}

// --- the refusal of newer files -------------------------------------------------

TEST_F(SchemaTest, FileOfANewerReleaseIsRefusedAndLeftUntouched)
{
    const QString path = pathFor(QStringLiteral("newer"));
    {
        auto db = open(QStringLiteral("newer"));
        runCoro(db->writeState(QStringLiteral("sync_cursor"), QStringLiteral("abc")));
        // One above the version this code writes. The statement before it has already made the
        // file a complete version 15 database, so the number is all that makes it newer.
        runCoro(db->runStatement(QStringLiteral("PRAGMA user_version = 16")));
        runCoro(db->close());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read after the close above, when the first connection can no longer change the file.
    const QByteArray before = file.readAll();
    file.close();

    auto db = open(QStringLiteral("newer"));
    // Opening does not report the refusal; it arrives with the first statement, and the next call
    // has to fail with the same error.
    const std::exception_ptr first = failureOf(db->readState(QStringLiteral("sync_cursor")));
    const std::exception_ptr later = failureOf(db->runStatement(QStringLiteral("SELECT 1")));
    ASSERT_TRUE(first);
    try {
        std::rethrow_exception(first);
    } catch (const NewerSchemaException &error) {
        EXPECT_EQ(error.storedVersion(), 16);
        EXPECT_EQ(error.message(),
                  QStringLiteral("이 기록은 더 새로운 버전의 노르바시에서 만들어졌어요. 최신 버전으로 업데이트해 주세요."));
    } catch (...) {
        ADD_FAILURE() << "unexpected error: " << describeException(std::current_exception()).toStdString();
    }
    EXPECT_EQ(describeException(later), describeException(first));
    runCoro(db->close());

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE, so a mismatch does not print two whole database files.
    EXPECT_TRUE(file.readAll() == before);
    // A journal beside the file would mean that a write transaction had been started on it.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal")));
}

// --- the table rebuild ----------------------------------------------------------

// Rebuilds the given tables after the usual preparation, as an upgrade step
// would on a file that already has their indexes and triggers.
class RebuildingSchema final : public AccountSchema {
public:
    void prepare(SqlConnection &connection) override
    {
        AccountSchema::prepare(connection);
        // While the flag is off the class behaves like AccountSchema, so the same object can first
        // create the ordinary file and later rebuild it.
        if (!rebuild)
            return;
        for (const QString &table : tables)
            SchemaOperations::rebuild(connection, *findDeclaredTable(table));
    }
    // Set by the test and read in prepare, which runs on the database's worker thread, hence
    // atomic.
    std::atomic<bool> rebuild{false};
    // Filled before the first open and not changed afterwards; each name must be a declared table,
    // because the result of findDeclaredTable is dereferenced unchecked.
    QStringList tables;
};

TEST_F(SchemaTest, RebuildKeepsRowsIndexesTriggersAndForeignKeys)
{
    auto schema = std::make_shared<RebuildingSchema>();
    // These tables are tied together by record_id and schedule_id, so a rebuild that mishandled
    // references while swapping a table would lose rows or leave them pointing nowhere.
    schema->tables = {QStringLiteral("schedules"), QStringLiteral("sessions"), QStringLiteral("records"),
                      QStringLiteral("record_students")};
    auto db = open(QStringLiteral("rebuild"), {QString(), schema, nullptr});
    // Parents go in before the rows that name them, because foreign keys are enforced on each
    // insert.
    runCoro(db->runStatement(QStringLiteral("INSERT INTO classes (id, local_updated_at, academic_year, name) VALUES ('c1', 1, 2023, '1반')")));
    runCoro(db->runStatement(QStringLiteral("INSERT INTO students (id, local_updated_at, class_id, name) VALUES ('s1', 1, 'c1', '김하나')")));
    runCoro(db->runStatement(QStringLiteral("INSERT INTO schedules (id, local_updated_at, type, starts_at, notify_minutes_before, "
                                            "one_tap_record) VALUES ('sch-1', 1, 'counsel', 1, '[10]', 1)")));
    runCoro(db->runStatement(QStringLiteral("INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, "
                                            "academic_year, review_state, body) VALUES ('r1', 1, 'observation', 'typed', 1, 2023, 'draft', '수업 태도')")));
    runCoro(db->runStatement(QStringLiteral("INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, "
                                            "link_source) VALUES ('l1', 1, 'r1', 's1', 'primary', 'teacher')")));
    runCoro(db->runStatement(kInsertSession, sessionValues(QStringLiteral("sess-1"), QStringLiteral("s1"), 1)));
    runCoro(db->runStatement(QStringLiteral("UPDATE sessions SET schedule_id = 'sch-1', record_id = 'r1' WHERE id = 'sess-1'")));
    const SchemaSnapshot before = snapshot(*db);
    // Taken with the snapshot while the first connection is open, to be set against the same
    // reading after the rebuild.
    const QStringList rowsBefore = contents(*db, before);
    runCoro(db->close());

    // Changed only after the close, so the rebuild happens in the preparation of the second
    // opening.
    schema->rebuild = true;
    auto rebuilt = open(QStringLiteral("rebuild"), {QString(), schema, nullptr});
    const SchemaSnapshot after = snapshot(*rebuilt);
    EXPECT_EQ(after.sql, before.sql);
    EXPECT_EQ(after.columns, before.columns);
    EXPECT_EQ(contents(*rebuilt, after), rowsBefore);
    // Enforcement is a setting of the connection, and replacing a table that others refer to needs
    // it off for a while. The value 1 shows that it is on again after the rebuild.
    EXPECT_EQ(runCoro(rebuilt->selectOne(QStringLiteral("PRAGMA foreign_keys"))).integer(QStringLiteral("foreign_keys")), 1);
    // The full-text triggers on the rebuilt tables still fire.
    runCoro(rebuilt->runStatement(
        QStringLiteral("UPDATE sessions SET status = 'confirmed', final_text = 'friendship talk' WHERE id = 'sess-1'")));
    // sess-1 was linked to r1 above, so the session's final text has to be found under that
    // record.
    const auto found = runCoro(rebuilt->selectRows(
        QStringLiteral("SELECT record_id FROM records_fts WHERE records_fts MATCH ?"), {QStringLiteral("friendship")}));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].text(QStringLiteral("record_id")), QStringLiteral("r1"));
    // The partial unique index is back in force.
    EXPECT_TRUE(failureOf(rebuilt->runStatement(QStringLiteral(
        "INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, link_source) "
        "VALUES ('l2', 1, 'r1', 's1', 'mentioned', 'teacher')"))));
}

} // namespace
} // namespace norvash
