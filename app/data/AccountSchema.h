#pragma once

#include <atomic>

namespace norvash {

class SqlConnection;

// The schema steps of the open sequence. On the first statement the worker
// opens the file, reads user_version and calls, on the worker thread:
//   create(connection)              when the stored version is 0,
//   upgrade(connection, stored)     when it is below targetVersion(),
//   prepare(connection)             at every open,
// and finally stores user_version = targetVersion() when it differed. A file
// stamped with a newer version than this release knows is refused before
// anything is written (NewerSchemaException). Any throw fails the open: the
// error is kept and every statement on that AppDatabase fails with it.
// Because user_version is written last, a failed upgrade runs again from the
// same stored version on the next open. Tests derive from this class to
// inject failures.
class AccountSchema {
public:
    static constexpr int kCurrentVersion = 15;

    virtual ~AccountSchema() = default;

    virtual int targetVersion() const { return kCurrentVersion; }
    // A new file (or one never prepared): every declared table in declaration
    // order, the two raw tables and every index group. A file that already
    // holds some of them keeps those as they are.
    virtual void create(SqlConnection &connection);
    // An older stored version: the numbered steps of SchemaMigrations.
    virtual void upgrade(SqlConnection &connection, int storedVersion);
    // Every open, after create/upgrade: foreign keys on, the evidence
    // methodology columns an older table lacks, the index of recording
    // uploads by session, the indexes of the columns referring to records,
    // then the record full-text index (which never fails the open).
    virtual void prepare(SqlConnection &connection);

    // Whether the last prepare() left the record full-text index usable; false
    // until then. Readable from any thread.
    bool recordFtsAvailable() const { return m_recordFtsAvailable.load(); }

    // The whole sequence; the worker calls this once per AppDatabase.
    void open(SqlConnection &connection);

protected:
    static void createDeclaredTables(SqlConnection &connection);
    // Whether the running open created or upgraded the schema.
    bool schemaChangedThisOpen() const { return m_schemaChanged; }
    // The full-text preparation (RecordFtsIndex::prepare); must not throw.
    // Tests override it to force the unavailable path.
    virtual bool prepareRecordFts(SqlConnection &connection);

private:
    friend class SchemaMigrations;

    // The import service's journal, one row per import run.
    static void _createImportJournal(SqlConnection &connection);
    // Marks of rows the service purged for good.
    static void _createPurgedTombstones(SqlConnection &connection);
    // Index groups, each a fixed sequence of IF NOT EXISTS statements. They
    // also carry uniqueness the tables rely on: one live link of a student to
    // a record, one extraction row per record.
    static void _createRecordIndexes(SqlConnection &connection);
    static void _createSealIndexes(SqlConnection &connection);
    static void _createM2Indexes(SqlConnection &connection);
    static void _createM4Indexes(SqlConnection &connection);
    // Plain indexes on the columns that refer to records and extractions, so
    // that deleting those looks up the referring rows (every open).
    static void _createChildKeyIndexes(SqlConnection &connection);

    std::atomic<bool> m_recordFtsAvailable{false};
    // Whether this open created or upgraded the schema (worker thread only).
    bool m_schemaChanged = false;
};

} // namespace norvash
