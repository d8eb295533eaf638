/*
 * Opens an application database on a temporary directory for tests and seeds it with classes,
 * students, records, sessions and extractions. The schema object handed to the open call can log
 * the statements run during preparation and can pass a failure flag to the full-text index setup.
 * Opening and closing go through runCoro, so tests can call them from ordinary code, while the
 * seeding and search helpers are coroutines that the caller awaits. Seeded rows share one fixed
 * timestamp, which keeps results independent of the clock.
 */
#include "RecordTablesFixture.h"

#include "support/CoroTest.h"

#include "data/RecordFtsIndex.h"
#include "data/SqlConnection.h"

#include <QVariant>

namespace norvash::test {

namespace {

// An absent value becomes an invalid QVariant, Qt's form of SQL NULL, while a present but empty
// string stays a string.
QVariant orNull(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

const QDateTime &someTime()
{
    static const QDateTime time = QDateTime::fromSecsSinceEpoch(1741046400); // 2025-03-04 09:00 KST
    return time;
}

} // namespace

RecordTablesSchema::RecordTablesSchema(bool failRecordFts)
    : m_failRecordFts(failRecordFts)
{
}

void RecordTablesSchema::prepare(SqlConnection &connection)
{
    // The hook must be in place before the base class prepares the schema, or the first statements
    // would be missing from the log. The lambda holds its own shared pointer to the list.
    if (m_openStatements)
        connection.setAfterStatementHook([log = m_openStatements](const QString &sql) { log->append(sql); });
    AccountSchema::prepare(connection);
    // Clearing the hook keeps statements run after preparation out of the log.
    connection.setAfterStatementHook({});
}

bool RecordTablesSchema::prepareRecordFts(SqlConnection &connection)
{
    return RecordFtsIndex::prepare(connection, m_failRecordFts, schemaChangedThisOpen());
}

std::shared_ptr<AppDatabase> TestDatabase::open(const QString &supportDirectory, bool failRecordFts,
                                                std::shared_ptr<QStringList> openStatements)
{
    AppDatabaseOptions options;
    options.supportDirectory = supportDirectory;
    auto schema = std::make_shared<RecordTablesSchema>(failRecordFts);
    // This has to come before the schema is moved into the options, which leaves the local pointer
    // empty.
    schema->observeOpen(std::move(openStatements));
    options.schema = std::move(schema);
    return runCoro(AppDatabase::openForUser(QStringLiteral("user-1"), std::move(options)));
}

// The result owns the temporary directory, and QTemporaryDir by default deletes its folder on
// destruction, so keep the result alive while the database is in use.
TestDatabase TestDatabase::create(bool failRecordFts)
{
    TestDatabase out;
    out.directory = std::make_unique<QTemporaryDir>();
    out.db = open(out.directory->path(), failRecordFts);
    return out;
}

void TestDatabase::close()
{
    if (db)
        runCoro(db->close());
}

// Only fills the struct and writes nothing to the database. The path follows the id, so "a1" gives
// /tmp/assets/a1.jpg.
AssetOutboxRowsCompanion assetOutboxRow(const QString &id, const QString &recordId, const QDateTime &createdAt)
{
    AssetOutboxRowsCompanion row;
    row.id = id;
    row.recordId = recordId;
    row.kind = QStringLiteral("image");
    row.localPath = QStringLiteral("/tmp/assets/") + id + QStringLiteral(".jpg");
    row.sha256 = QStringLiteral("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    row.sizeBytes = qint64(1024);
    row.contentType = QStringLiteral("image/jpeg");
    row.originalFilename = QStringLiteral("사진.jpg");
    row.ord = qint64(0);
    row.state = QStringLiteral("queued");
    row.createdAt = createdAt;
    return row;
}

QCoro::Task<> insertClassAndStudent(std::shared_ptr<AppDatabase> db, QString studentId)
{
    // OR IGNORE lets several students be added in turn: the second call finds class-1 present and
    // moves on to its student.
    auto addClass = db->runStatement(
        QStringLiteral("INSERT OR IGNORE INTO classes (id, local_updated_at, academic_year, name) VALUES (?, ?, ?, ?)"),
        {QStringLiteral("class-1"), someTime(), 2025, QStringLiteral("2학년 3반")});
    co_await addClass;
    auto addStudent = db->runStatement(
        QStringLiteral("INSERT INTO students (id, local_updated_at, class_id, name) VALUES (?, ?, ?, ?)"),
        {studentId, someTime(), QStringLiteral("class-1"), QStringLiteral("김민준")});
    co_await addStudent;
}

// Parameters are taken by value because a coroutine may outlive the caller's temporaries once it
// suspends.
QCoro::Task<> insertRecord(std::shared_ptr<AppDatabase> db, QString id, std::optional<QString> body,
                           std::optional<QString> summary, bool deleted)
{
    // The deleted flag decides only deleted_at: the fixed time when true, NULL when false.
    auto task = db->runStatement(
        QStringLiteral("INSERT INTO records (id, kind, capture_source, occurred_at, academic_year, body, summary, "
                       "review_state, deleted_at, local_updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {id, QStringLiteral("counsel_student"), QStringLiteral("typed"), someTime(), 2025, orNull(body),
         orNull(summary), QStringLiteral("draft"), deleted ? QVariant(someTime()) : QVariant(), someTime()});
    co_await task;
}

QCoro::Task<> insertSession(std::shared_ptr<AppDatabase> db, QString id, std::optional<QString> recordId,
                            QString status, std::optional<QString> finalText)
{
    auto task = db->runStatement(
        QStringLiteral("INSERT INTO sessions (id, record_id, source, status, occurred_at, academic_year, final_text, "
                       "local_updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {id, orNull(recordId), QStringLiteral("text"), status, someTime(), 2025, orNull(finalText), someTime()});
    co_await task;
}

QCoro::Task<> insertExtraction(std::shared_ptr<AppDatabase> db, QString id, QString recordId, QString status,
                               std::optional<QString> summary)
{
    auto task = db->runStatement(
        QStringLiteral("INSERT INTO record_extractions (id, record_id, status, summary, local_updated_at) "
                       "VALUES (?, ?, ?, ?, ?)"),
        {id, recordId, status, orNull(summary), someTime()});
    co_await task;
}

QCoro::Task<QStringList> searchRecords(std::shared_ptr<AppDatabase> db, QString term)
{
    // The double quotes turn the term into one FTS phrase, so a search for AND looks for that word
    // instead of being read as an operator. Sorting by record_id gives tests a stable order to
    // compare.
    auto task = db->selectRows(
        QStringLiteral("SELECT record_id FROM records_fts WHERE records_fts MATCH ? ORDER BY record_id"),
        {QString(QLatin1Char('"') + term + QLatin1Char('"'))});
    const QList<SqlRow> rows = co_await task;
    QStringList ids;
    for (const SqlRow &row : rows)
        ids.append(row.text(QStringLiteral("record_id")));
    co_return ids;
}

} // namespace norvash::test
