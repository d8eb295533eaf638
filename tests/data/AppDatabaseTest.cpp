/*
 * Exercises AppDatabase from the outside: binding and reading values, the file and its
 * permissions, constraints, typed tables, the worker thread, transactions, batches, mapped selects
 * and watchers. Calls return coroutine tasks; runCoro drives one to its result and failureOf turns
 * its error into an exception_ptr to inspect. The tests rest on a few shared rules: the first
 * statement prepares the file, statements run in the order they were issued, and a transaction
 * holds back outside statements until it ends. Hooks and substitute schema objects are passed in
 * with the options to observe or disturb the worker.
 */
#include "data/AccountSchema.h"
#include "data/AppDatabase.h"
#include "data/DatabaseException.h"
#include "data/DeclaredTables.h"
#include "data/SqlConnection.h"
#include "data/WatchedSelect.h"
#include "platform/PrivateFiles.h"
#include "DatabaseFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <qcoro/qcorotimer.h>

#include <atomic>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace norvash {
namespace {

using test::DatabaseTest;
using test::failureOf;
using test::runCoro;

// Has no milliseconds, because dates are stored as whole seconds and a fraction would make the
// later comparisons fail.
const QDateTime kNow(QDate(2026, 3, 2), QTime(9, 0), Qt::LocalTime);

// Sets just the columns of classes that have no default and may not be null, so tests can see what
// the table itself fills in.
SqlRow classRow(const QString &id, const QString &name = QStringLiteral("1반"))
{
    SqlRow row;
    row.set(QStringLiteral("id"), id);
    row.set(QStringLiteral("local_updated_at"), kNow);
    row.set(QStringLiteral("academic_year"), 2026);
    row.set(QStringLiteral("name"), name);
    return row;
}

// Gives an empty string when there was no failure, so it can be called on any result of failureOf,
// also inside a failure message.
QString messageOf(std::exception_ptr error)
{
    return error ? describeException(error) : QString();
}

// --- statements ---------------------------------------------------------------

TEST_F(DatabaseTest, NumberedPlaceholdersBindByNumber)
{
    auto db = open();
    // The values are 1 and 2 in that order, so ?2 takes the second: a is 2 and b is 1, although ?2
    // is written first.
    const SqlRow swapped = runCoro(db->selectOne(QStringLiteral("SELECT ?2 AS a, ?1 AS b"), {1, 2}));
    EXPECT_EQ(swapped.integer(QStringLiteral("a")), 2);
    EXPECT_EQ(swapped.integer(QStringLiteral("b")), 1);
    // A bare ? gets the number after the highest one used so far. Here ?1 appears twice and the
    // bare one becomes ?2, so two values are enough: 7 goes to a and b, 8 to c.
    const SqlRow twice = runCoro(db->selectOne(QStringLiteral("SELECT ?1 AS a, ?1 AS b, ? AS c"), {7, 8}));
    EXPECT_EQ(twice.integer(QStringLiteral("a")), 7);
    EXPECT_EQ(twice.integer(QStringLiteral("b")), 7);
    EXPECT_EQ(twice.integer(QStringLiteral("c")), 8);
}

TEST_F(DatabaseTest, WrongValueCountFailsBeforeAnySqlRunsCachedOrNot)
{
    // SQLite itself treats a missing value as NULL, or keeps what was bound before, so the count
    // has to be checked before the statement runs.
    auto db = open();
    runCoro(db->runStatement(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")));
    runCoro(db->runStatement(QStringLiteral("INSERT INTO t VALUES (1, 'one'), (2, 'two')")));
    const QString update = QStringLiteral("UPDATE t SET v = ? WHERE id = ?");
    // The first call caches the statement with {"changed", 2} bound.
    EXPECT_EQ(runCoro(db->updateRows(update, {QStringLiteral("changed"), 2})), 1);
    struct Case {
        const char *what;
        QString sql;
        QVariantList values;
        const char *counts;
    };
    // With the first case, running the cached statement on its leftover binding would write
    // 'wrong' to row 2. The last case uses ?1 in two places, which is still one placeholder, so
    // two values are one too many.
    const Case cases[] = {
        {"cached, too few", update, {QStringLiteral("wrong")}, "2 placeholders but 1 values"},
        {"cached, too many", update, {QStringLiteral("wrong"), 1, 3}, "2 placeholders but 3 values"},
        {"new, too few", QStringLiteral("UPDATE t SET v = ?1 || ?2 WHERE id = ?3"), {QStringLiteral("x"), QStringLiteral("y")},
         "3 placeholders but 2 values"},
        {"numbered twice", QStringLiteral("UPDATE t SET v = ?1 WHERE id = ?1"), {1, 1}, "1 placeholders but 2 values"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto failure = failureOf(db->updateRows(c.sql, c.values));
        ASSERT_TRUE(failure);
        EXPECT_THROW(std::rethrow_exception(failure), ArgumentException);
        EXPECT_TRUE(messageOf(failure).contains(QLatin1String(c.counts))) << messageOf(failure).toStdString();
    }
    // Row 1 untouched and row 2 still holding the value of the valid call prove that none of the
    // four cases reached the table.
    const auto rows = runCoro(db->selectRows(QStringLiteral("SELECT v FROM t ORDER BY id")));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].text(QStringLiteral("v")), QStringLiteral("one"));
    EXPECT_EQ(rows[1].text(QStringLiteral("v")), QStringLiteral("changed"));
}

TEST_F(DatabaseTest, RowsKeepEachCellsOwnValueWhereNeighboursRepeat)
{
    auto db = open();
    // Columns a and b have no declared type, so SQLite applies no conversion and returns text,
    // blob and integer as they were stored.
    runCoro(db->runStatement(QStringLiteral("CREATE TABLE cells (n INTEGER PRIMARY KEY, a, b)")));
    const QString longText = QString(60, QLatin1Char('x'));
    // Each row against the row before it, in the same column and across.
    struct Case {
        const char *what;
        QVariant a;
        QVariant b;
    };
    // The rows are ordered so that each differs from the one before in one respect: a byte, a
    // length, the column, the type, or null against empty. Code that reuses the previous cell's
    // string must not confuse any of these pairs. The texts of 48 and 60 characters do the same
    // for longer values.
    const Case cases[] = {
        {"first", QStringLiteral("draft"), QStringLiteral("typed")},
        {"both repeat", QStringLiteral("draft"), QStringLiteral("typed")},
        {"one byte differs", QStringLiteral("drafu"), QStringLiteral("typed")},
        {"a prefix of the last", QStringLiteral("draf"), QStringLiteral("typed")},
        {"the other column's text", QStringLiteral("typed"), QStringLiteral("draf")},
        {"null", QVariant(), QStringLiteral("draf")},
        {"empty after null", QString(QLatin1String("")), QStringLiteral("draf")},
        {"empty again", QString(QLatin1String("")), QStringLiteral("상담")},
        {"the same bytes as a blob", QByteArray("draf"), QStringLiteral("상담")},
        {"a number", 7, QStringLiteral("상담")},
        {"a number's digits as text", QStringLiteral("7"), QStringLiteral("상담 ")},
        {"48 bytes", QString(QString(47, QLatin1Char('x')) + QLatin1Char('a')), QStringLiteral("상담")},
        {"48 bytes, the last differs", QString(QString(47, QLatin1Char('x')) + QLatin1Char('b')), QStringLiteral("상담")},
        {"long", longText, QStringLiteral("상담")},
        {"long again", longText, QStringLiteral("상담")},
        {"long, last character differs", QString(longText.chopped(1) + QLatin1Char('y')), QStringLiteral("상담")},
    };
    QList<QVariantList> inserts;
    // The position in the array becomes the primary key, so ORDER BY n returns the rows in the
    // order of the cases.
    for (qsizetype n = 0; n < std::size(cases); ++n)
        inserts.append(QVariantList{n, cases[n].a, cases[n].b});
    runCoro(db->runBatch(QStringLiteral("INSERT INTO cells (n, a, b) VALUES (?, ?, ?)"), inserts));

    // Twice, as the second run reuses what the first prepared.
    for (int run = 0; run < 2; ++run) {
        const auto rows = runCoro(db->selectRows(QStringLiteral("SELECT a, b FROM cells ORDER BY n")));
        ASSERT_EQ(rows.size(), qsizetype(std::size(cases)));
        for (qsizetype n = 0; n < rows.size(); ++n) {
            SCOPED_TRACE(cases[n].what);
            const QVariant a = rows[n].value(QStringLiteral("a"));
            // An int goes in, but integers come back as 64-bit values, so the expected variant is
            // built with that type.
            const QVariant expectedA = cases[n].a.typeId() == QMetaType::Int ? QVariant(qint64(7)) : cases[n].a;
            // The type is checked separately, so that text and a blob with the same bytes, or 7
            // and the text "7", are told apart by more than their value.
            EXPECT_EQ(a.typeId(), expectedA.typeId());
            EXPECT_EQ(a, expectedA);
            // Tells a NULL cell from an empty text, which the cases place directly after one
            // another.
            EXPECT_EQ(a.isNull(), expectedA.isNull());
            EXPECT_EQ(rows[n].value(QStringLiteral("b")), cases[n].b);
        }
    }
}

TEST_F(DatabaseTest, ARepeatedSelectSeesColumnsTheSchemaChangedSince)
{
    auto db = open();
    runCoro(db->runStatement(QStringLiteral("CREATE TABLE t (a INTEGER, b TEXT)")));
    runCoro(db->runStatement(QStringLiteral("INSERT INTO t VALUES (1, 'one')")));
    // The text stays the same through all cases, so from the second on a prepared statement from
    // an earlier run may be reused, although the columns behind the * have changed.
    const QString select = QStringLiteral("SELECT * FROM t");
    struct Case {
        const char *what;
        QString change;
        QStringList columns;
    };
    // The changes add up: each case alters the table the one before it left. After the rename the
    // columns are a, label, c, and dropping a leaves label, c.
    const Case cases[] = {
        {"as created", QString(), {QStringLiteral("a"), QStringLiteral("b")}},
        {"a column added", QStringLiteral("ALTER TABLE t ADD COLUMN c TEXT DEFAULT 'new'"),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {"a column renamed", QStringLiteral("ALTER TABLE t RENAME COLUMN b TO label"),
         {QStringLiteral("a"), QStringLiteral("label"), QStringLiteral("c")}},
        {"a column dropped", QStringLiteral("ALTER TABLE t DROP COLUMN a"), {QStringLiteral("label"), QStringLiteral("c")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.change.isEmpty())
            runCoro(db->runStatement(c.change));
        const auto rows = runCoro(db->selectRows(select));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].columns(), c.columns);
        // Checked besides the names, so that a row with the new names but the old number of cells
        // does not pass.
        EXPECT_EQ(rows[0].cells().size(), c.columns.size());
        // The text column is called b until the rename and label after it. Its value has to be
        // found under the name it has at that moment.
        EXPECT_EQ(rows[0].text(c.columns.contains(QStringLiteral("b")) ? QStringLiteral("b") : QStringLiteral("label")),
                  QStringLiteral("one"));
    }
}

// --- file ---------------------------------------------------------------------

TEST(AppDatabaseFile, SanitisesTheUserIdByCodeUnit)
{
    struct Case {
        QString userId;
        QString fileName;
    };
    // Letters A to Z in both cases, digits, - and _ stay; each other UTF-16 code unit becomes one
    // underscore. The emoji takes two code units and so adds two underscores to the one in the
    // prefix, while 가 adds one. In "../x" the two dots and the slash give three, so no path
    // separator gets into the name.
    const Case cases[] = {
        {QStringLiteral("abc-_9"), QStringLiteral("norvash_abc-_9.db")},
        {QStringLiteral("a.b c"), QStringLiteral("norvash_a_b_c.db")},
        {QStringLiteral("가"), QStringLiteral("norvash__.db")},
        {QString::fromUcs4(U"\U0001F600"), QStringLiteral("norvash___.db")},
        {QString(), QStringLiteral("norvash_.db")},
        {QStringLiteral("../x"), QStringLiteral("norvash____x.db")},
        {QStringLiteral("AbC"), QStringLiteral("norvash_AbC.db")},
        // The ends of each allowed range stay; the code units just outside
        // them ("/" ":" "@" "[" "`" "{") become "_", so "userZ" and "user_"
        // never share a file.
        {QStringLiteral("AZaz09-_"), QStringLiteral("norvash_AZaz09-_.db")},
        {QStringLiteral("@[`{/:"), QStringLiteral("norvash_______.db")},
        {QStringLiteral("userZ"), QStringLiteral("norvash_userZ.db")},
        {QStringLiteral("user["), QStringLiteral("norvash_user_.db")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppDatabase::fileNameForUser(c.userId), c.fileName) << c.userId.toStdString();
}

TEST_F(DatabaseTest, OpeningCreatesNoFileUntilTheFirstStatement)
{
    auto db = open(QStringLiteral("a.b c"));
    EXPECT_EQ(db->supportDirectory(), dir.path());
    EXPECT_EQ(QFileInfo(db->filePath()).fileName(), QStringLiteral("norvash_a_b_c.db"));
    // openForUser has returned by now, but the file is created only when the worker handles a
    // statement.
    EXPECT_FALSE(QFileInfo::exists(db->filePath()));
    // Even a SELECT that reads no table is enough, since the file is opened and prepared before
    // the first statement, as the version check below shows.
    runCoro(db->runStatement(QStringLiteral("SELECT 1")));
    EXPECT_TRUE(QFileInfo::exists(db->filePath()));
    EXPECT_EQ(runCoro(db->selectOne(QStringLiteral("PRAGMA user_version"))).integer(QStringLiteral("user_version")),
              AccountSchema::kCurrentVersion);
}

// --- owner-only storage ------------------------------------------------------

namespace {

// Uses lstat, so a symbolic link reports itself and not its target. If the path does not exist the
// result is mode_t(-1), which no expected mode equals.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

// The umask most desktops start with: new files readable by everyone.
class OpenUmask {
public:
    // Under 022 a plainly created folder would get 0755 and a file 0644, so the 0700 and 0600 seen
    // in the tests must come from the database code and not from the environment.
    OpenUmask() : m_previous(::umask(022)) {}
    // The umask belongs to the whole process, so leaving it changed would affect the tests that
    // run afterwards.
    ~OpenUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

} // namespace

TEST_F(DatabaseTest, ANewAccountsFolderDatabaseAndJournalsAreOwnerOnly)
{
    const OpenUmask umask;
    AppDatabaseOptions options;
    // Neither share nor norvash exists yet, so opening has to create the path itself.
    options.supportDirectory = QDir(dir.path()).filePath(QStringLiteral("share/norvash"));
    auto db = open(QStringLiteral("teacher-1"), options);
    // The folder is already narrowed when openForUser returns, before a statement has created the
    // file in it.
    EXPECT_EQ(modeOf(options.supportDirectory), mode_t(0700));
    runCoro(db->runStatement(QStringLiteral("SELECT 1")));
    EXPECT_EQ(modeOf(db->filePath()), mode_t(0600));

    // The rollback journal exists while a transaction has written.
    mode_t journal = 0;
    runCoro(db->transaction([&](Transaction tx) -> QCoro::Task<> {
        co_await tx.runStatement(QStringLiteral("INSERT INTO classes (id, local_updated_at, academic_year, name) "
                                                "VALUES ('c1', 0, 2026, '1')"));
        // Must be read inside the unit and after the insert: SQLite creates the rollback journal
        // with the first write and by default deletes it at the commit.
        journal = modeOf(db->filePath() + QStringLiteral("-journal"));
    }));
    EXPECT_EQ(journal, mode_t(0600));
    // In WAL mode SQLite keeps two other side files. They are there once the following DELETE has
    // written and stay while the connection is open, which is when their modes are read.
    runCoro(db->selectRows(QStringLiteral("PRAGMA journal_mode = WAL")));
    runCoro(db->runStatement(QStringLiteral("DELETE FROM classes")));
    for (const char *suffix : {"-wal", "-shm"})
        EXPECT_EQ(modeOf(db->filePath() + QLatin1String(suffix)), mode_t(0600)) << suffix;
}

TEST_F(DatabaseTest, WhatAnEarlierVersionLeftOpenIsNarrowedAtTheNextOpen)
{
    const OpenUmask umask;
    const QDir support(dir.path());
    // Made under the open umask, so these folders start readable by others, as the ones given 0755
    // below do.
    for (const char *folder : {"assets/teacher-1", "audio/teacher-1", "audio/phone-relay", "pending_account_cleanup"})
        ASSERT_TRUE(support.mkpath(QLatin1String(folder)));
    QTemporaryDir outsideDir;
    const QString outside = outsideDir.path();
    // A link inside the support folder to a folder outside it. Narrowing must not pass through it.
    ASSERT_TRUE(QFile::link(outside, support.filePath(QStringLiteral("audio/linked"))));
    for (const QString &folder : {dir.path(), support.filePath(QStringLiteral("assets")), support.filePath(QStringLiteral("assets/teacher-1")),
                                  support.filePath(QStringLiteral("audio/phone-relay")), outside})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    {
        // An empty file is a valid empty database to SQLite, so the open treats it as a new one
        // while its mode is still that of a plainly created file.
        QFile earlier(support.filePath(AppDatabase::fileNameForUser(QStringLiteral("teacher-1"))));
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    }

    auto db = open();
    runCoro(db->runStatement(QStringLiteral("SELECT 1")));
    // The empty name stands for the support folder itself, which has to be narrowed as well.
    for (const char *folder : {"", "assets", "assets/teacher-1", "audio", "audio/teacher-1", "audio/phone-relay",
                               "pending_account_cleanup"})
        EXPECT_EQ(modeOf(support.filePath(QLatin1String(folder))), mode_t(0700)) << folder;
    EXPECT_EQ(modeOf(db->filePath()), mode_t(0600));
    // The folder behind the link keeps its 0755, so the walk did not follow the link.
    EXPECT_EQ(modeOf(outside), mode_t(0755));
}

TEST_F(DatabaseTest, ASupportFolderThatIsNotTheUsersOwnFailsTheOpen)
{
    const QString elsewhere = QDir(dir.path()).filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    AppDatabaseOptions linked;
    linked.supportDirectory = QDir(dir.path()).filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(elsewhere, linked.supportDirectory));
    // The error comes from openForUser itself and not from a first statement, so no database
    // object is handed out for a linked folder.
    EXPECT_THROW(runCoro(AppDatabase::openForUser(QStringLiteral("teacher-1"), linked)), PrivateFileException);

    AppDatabaseOptions foreign;
    foreign.supportDirectory = QDir(dir.path()).filePath(QStringLiteral("foreign"));
    ASSERT_TRUE(QDir().mkpath(foreign.supportDirectory + QStringLiteral("/assets")));
    // Only root may give a folder away, so elsewhere the rest is skipped. The check of the linked
    // folder has run by then. Here the support folder still belongs to the user and just assets
    // inside it has another owner, which must be enough to refuse.
    if (::geteuid() != 0 || ::chown(QFile::encodeName(foreign.supportDirectory + QStringLiteral("/assets")).constData(), 65534, 65534) != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    EXPECT_THROW(runCoro(AppDatabase::openForUser(QStringLiteral("teacher-1"), foreign)), PrivateFileException);
}

// --- schema -------------------------------------------------------------------

TEST_F(DatabaseTest, SchedulesTableIsCreatedFromItsDeclaration)
{
    auto db = open();
    const SqlRow row = runCoro(db->selectOne(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"),
                                             {QStringLiteral("schedules")}));
    // Compares the whole statement, so column order, defaults, CHECK clauses and the reference to
    // students are all fixed by this one text.
    EXPECT_EQ(row.text(QStringLiteral("sql")).toStdString(),
              "CREATE TABLE \"schedules\" (\"id\" TEXT NOT NULL, \"version\" INTEGER NULL, "
              "\"server_updated_at\" INTEGER NULL, \"deleted_at\" INTEGER NULL, "
              "\"mutation_revision\" INTEGER NOT NULL DEFAULT 0, \"synced_revision\" INTEGER NOT NULL DEFAULT 0, "
              "\"local_updated_at\" INTEGER NOT NULL, "
              "\"has_conflict\" INTEGER NOT NULL DEFAULT 0 CHECK (\"has_conflict\" IN (0, 1)), "
              "\"student_id\" TEXT NULL REFERENCES students (id), \"type\" TEXT NOT NULL, \"title\" TEXT NULL, "
              "\"starts_at\" INTEGER NOT NULL, \"ends_at\" INTEGER NULL, \"pre_memo\" TEXT NULL, "
              "\"notify_minutes_before\" TEXT NOT NULL, "
              "\"one_tap_record\" INTEGER NOT NULL CHECK (\"one_tap_record\" IN (0, 1)), "
              "\"import_batch_id\" TEXT NULL, PRIMARY KEY (\"id\"))");
    // Ordering by rowid lists the tables in the order they were created. The underscore in the
    // pattern is escaped because LIKE would otherwise take it for any character.
    const auto tables = runCoro(db->selectRows(
        // The full-text index and its shadow tables come after, at preparation.
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'records\\_fts%' "
                       "ESCAPE '\\' ORDER BY rowid")));
    QStringList names;
    for (const SqlRow &table : tables)
        names.append(table.text(QStringLiteral("name")));
    // The declared tables come first, in declaration order; the raw tables follow.
    QStringList declared;
    for (const TableDeclaration *table : declaredTables())
        declared.append(table->name());
    // Compares just the first declared.size() names, so the raw tables created later do not matter
    // here.
    EXPECT_EQ(names.mid(0, declared.size()), declared);
}

TEST_F(DatabaseTest, MirroredRowGetsTheMirrorDefaults)
{
    auto db = open();
    // The row carries four columns. Everything checked below comes from the table's defaults or is
    // NULL.
    runCoro(db->classRows.insert(classRow(QStringLiteral("c1"))));
    const auto rows = runCoro(db->classRows.select());
    ASSERT_EQ(rows.size(), 1);
    const SqlRow &row = rows.first();
    EXPECT_TRUE(row.isNull(QStringLiteral("version")));
    EXPECT_TRUE(row.isNull(QStringLiteral("server_updated_at")));
    EXPECT_TRUE(row.isNull(QStringLiteral("deleted_at")));
    EXPECT_EQ(row.integer(QStringLiteral("mutation_revision")), 0);
    EXPECT_EQ(row.integer(QStringLiteral("synced_revision")), 0);
    EXPECT_EQ(row.boolean(QStringLiteral("has_conflict")), false);
    EXPECT_EQ(row.dateTime(QStringLiteral("local_updated_at")), kNow);
    // A nullable column without a value reads as an empty optional and not as 0.
    EXPECT_FALSE(row.optionalInteger(QStringLiteral("grade")).has_value());
}

TEST_F(DatabaseTest, ConstraintsRejectBadRows)
{
    auto db = open();
    runCoro(db->classRows.insert(classRow(QStringLiteral("c1"))));

    // Each of the four rows breaks exactly one rule, so the code it fails with can be tied to that
    // rule.
    SqlRow conflict = classRow(QStringLiteral("c2"));
    conflict.set(QStringLiteral("has_conflict"), 2);
    SqlRow noLocalUpdate = classRow(QStringLiteral("c3"));
    noLocalUpdate.set(QStringLiteral("local_updated_at"), QVariant());
    SqlRow orphan{{QStringLiteral("id"), QStringLiteral("s1")}, {QStringLiteral("local_updated_at"), kNow},
                  {QStringLiteral("class_id"), QStringLiteral("no-such-class")}, {QStringLiteral("name"), QStringLiteral("김하나")}};
    SqlRow schedule{{QStringLiteral("id"), QStringLiteral("e1")}, {QStringLiteral("local_updated_at"), kNow},
                    {QStringLiteral("type"), QStringLiteral("counsel")}, {QStringLiteral("starts_at"), kNow},
                    {QStringLiteral("notify_minutes_before"), QStringLiteral("[]")}};

    struct Case {
        const char *what;
        Table table;
        SqlRow row;
        const char *sqliteCode;
    };
    // The codes are SQLite's extended ones: 275 for a CHECK, 1299 for NOT NULL and 787 for a
    // foreign key. All three share the primary code 19, so comparing only that would not tell
    // which rule refused the row.
    const Case cases[] = {
        {"has_conflict 2", db->classRows, conflict, "275"},
        {"no local_updated_at", db->classRows, noLocalUpdate, "1299"},
        {"unknown class_id", db->studentRows, orphan, "787"},
        {"schedule without one_tap_record", db->scheduleRows, schedule, "1299"},
    };
    for (const Case &c : cases) {
        // The cases hold table objects of the open database, so the same typed insert serves
        // classes, students and schedules.
        const auto error = failureOf(c.table.insert(c.row));
        ASSERT_TRUE(error) << c.what;
        try {
            std::rethrow_exception(error);
        } catch (const DatabaseException &e) {
            EXPECT_EQ(e.sqliteCode().toStdString(), c.sqliteCode) << c.what << ": " << e.message().toStdString();
        } catch (...) {
            ADD_FAILURE() << c.what << ": " << messageOf(error).toStdString();
        }
    }
    // A failed statement leaves the connection usable.
    EXPECT_EQ(runCoro(db->classRows.select()).size(), 1);
}

TEST_F(DatabaseTest, DeletingARecordRemovesItsSeals)
{
    auto db = open();
    // A stand-in records table, whatever the declared one looks like.
    runCoro(db->runStatement(QStringLiteral("DROP TABLE IF EXISTS records")));
    // record_seals names its parent by table name, so its foreign key applies to this new table as
    // it did to the dropped one.
    runCoro(db->runStatement(QStringLiteral("CREATE TABLE records (id TEXT NOT NULL PRIMARY KEY)")));
    runCoro(db->runStatement(QStringLiteral("INSERT INTO records (id) VALUES ('r1'), ('r2')")));
    const QString insertSeal = QStringLiteral(
        "INSERT INTO record_seals (id, record_id, kind, target_id, sha256, canonical_version, sealed_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    runCoro(db->runStatement(insertSeal, {QStringLiteral("s1"), QStringLiteral("r1"), QStringLiteral("original"), QVariant(),
                                          QStringLiteral("ab"), 1, kNow}));
    runCoro(db->runStatement(insertSeal, {QStringLiteral("s2"), QStringLiteral("r1"), QStringLiteral("edit"), QVariant(),
                                          QStringLiteral("cd"), 1, kNow}));
    runCoro(db->runStatement(insertSeal, {QStringLiteral("s3"), QStringLiteral("r2"), QStringLiteral("original"), QVariant(),
                                          QStringLiteral("ef"), 1, kNow}));
    EXPECT_TRUE(failureOf(db->runStatement(insertSeal, {QStringLiteral("s4"), QStringLiteral("nope"), QStringLiteral("original"),
                                                        QVariant(), QStringLiteral("ef"), 1, kNow})));

    // The count is 1 for the record alone. The two seals that go with it through the foreign key
    // are not included, as SQLite does not count such changes.
    EXPECT_EQ(runCoro(db->updateRows(QStringLiteral("DELETE FROM records WHERE id = ?"), {QStringLiteral("r1")})), 1);
    const auto seals = runCoro(db->recordSealRows.select());
    ASSERT_EQ(seals.size(), 1);
    EXPECT_EQ(seals.first().text(QStringLiteral("id")), QStringLiteral("s3"));
    EXPECT_EQ(seals.first().dateTime(QStringLiteral("sealed_at")), kNow);
}

TEST_F(DatabaseTest, DateTimesRoundTripAsWholeLocalSeconds)
{
    auto db = open();
    // 999 milliseconds tell cutting off from rounding: the stored second must be 12:00:00 and not
    // 12:00:01.
    const QDateTime withMillis(QDate(2026, 3, 2), QTime(12, 0, 0, 999), Qt::LocalTime);
    runCoro(db->runStatement(QStringLiteral("CREATE TABLE times (label TEXT, at INTEGER)")));
    runCoro(db->runStatement(QStringLiteral("INSERT INTO times VALUES (?1, ?2)"), {QStringLiteral("local"), withMillis}));
    runCoro(db->runStatement(QStringLiteral("INSERT INTO times VALUES (?1, ?2)"), {QStringLiteral("utc"), withMillis.toUTC()}));
    const auto rows = runCoro(db->selectRows(QStringLiteral("SELECT label, at, typeof(at) AS kind FROM times ORDER BY rowid")));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].text(QStringLiteral("kind")), QStringLiteral("integer"));
    // Both rows name the same moment, once as local time and once as UTC, so they must be stored
    // as the same integer.
    EXPECT_EQ(rows[0].integer(QStringLiteral("at")), rows[1].integer(QStringLiteral("at")));
    const QDateTime back = rows[1].dateTime(QStringLiteral("at"));
    // The value went in as UTC and still comes back as local time, since the stored number does
    // not keep the zone.
    EXPECT_EQ(back.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(back, QDateTime(QDate(2026, 3, 2), QTime(12, 0, 0), Qt::LocalTime));
}

// --- typed tables -------------------------------------------------------------

TEST_F(DatabaseTest, TypedOperationsWorkByDeclaredColumns)
{
    auto db = open();
    runCoro(db->classRows.insert(classRow(QStringLiteral("c1"), QStringLiteral("1반"))));
    runCoro(db->classRows.insert(classRow(QStringLiteral("c2"), QStringLiteral("2반"))));
    // Has the id of the first row, so insertOrUpdate must change that row's name; the two rows
    // counted below show that no third was added.
    SqlRow renamed = classRow(QStringLiteral("c1"), QStringLiteral("새 1반"));
    runCoro(db->classRows.insertOrUpdate(renamed));
    EXPECT_EQ(runCoro(db->classRows.update({{QStringLiteral("grade"), 3}}, {QStringLiteral("id = ?"), {QStringLiteral("c2")}})), 1);
    const auto rows = runCoro(db->classRows.select({}, QStringLiteral("id")));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].text(QStringLiteral("name")), QStringLiteral("새 1반"));
    EXPECT_EQ(rows[1].optionalInteger(QStringLiteral("grade")), 3);
    EXPECT_EQ(runCoro(db->classRows.remove({QStringLiteral("id = ?"), {QStringLiteral("c1")}})), 1);

    // A column the table does not declare never reaches SQL.
    SqlRow injected = classRow(QStringLiteral("c3"));
    // A column name cannot be bound like a value and has to be written into the SQL text, so names
    // are compared with the declaration first.
    injected.set(QStringLiteral("name\") VALUES (1); DROP TABLE classes; --"), 1);
    EXPECT_THROW(runCoro(db->classRows.insert(injected)), ArgumentException);
    // Called without runCoro because table() throws directly instead of returning a task that
    // fails.
    EXPECT_THROW(db->table(QStringLiteral("no_such_table")), ArgumentException);
    // Only c2 is left, as c1 was removed above and the rejected insert added nothing; that the
    // select works shows the table still exists.
    EXPECT_EQ(runCoro(db->table(QStringLiteral("classes")).select()).size(), 1);
}

// --- worker -------------------------------------------------------------------

TEST_F(DatabaseTest, StatementsRunInIssueOrder)
{
    auto db = open();
    runCoro(db->runStatement(QStringLiteral("CREATE TABLE seq (n INTEGER)")));
    std::vector<QCoro::Task<>> tasks;
    std::vector<int> completed;
    // No task is awaited inside the loop, so all 1000 statements are queued before the test waits
    // for the first result.
    for (int i = 0; i < 1000; ++i) {
        // Reads and writes interleaved: each read sees exactly the writes before it.
        if (i % 100 == 99) {
            tasks.push_back(db->selectOne(QStringLiteral("SELECT count(*) AS c FROM seq")).then([&completed, i](SqlRow row) {
                // Of the i statements before this one, i / 100 were reads. For i = 199 that is one
                // read, the one at 99, so 198 rows must be there.
                EXPECT_EQ(row.integer(QStringLiteral("c")), i - i / 100);
                completed.push_back(i);
            }));
        } else {
            tasks.push_back(db->runStatement(QStringLiteral("INSERT INTO seq VALUES (?)"), {i}).then([&completed, i] {
                completed.push_back(i);
            }));
        }
    }
    runCoro(whenAll(std::move(tasks)));
    ASSERT_EQ(completed.size(), 1000u);
    // Each task notes its number on completion, so a sorted list means that results also arrive in
    // the order of issue and not just that SQLite ran them so.
    EXPECT_TRUE(std::is_sorted(completed.begin(), completed.end()));
    const auto rows = runCoro(db->selectRows(QStringLiteral("SELECT n FROM seq ORDER BY rowid")));
    // Every hundredth of the 1000 statements was a read, which leaves 990 inserts.
    ASSERT_EQ(rows.size(), 990);
    // The numbers of the reads, such as 99 and 199, are missing from the table, so the check is
    // for rising values and not for consecutive ones.
    for (qsizetype k = 1; k < rows.size(); ++k)
        ASSERT_LT(rows[k - 1].integer(QStringLiteral("n")), rows[k].integer(QStringLiteral("n")));
}

// An AccountSchema that records where and how often it was prepared and can be told to fail. The
// two observed fields are atomic because prepare runs on the worker while the test reads them from
// its own thread.
class RecordingSchema : public AccountSchema {
public:
    void prepare(SqlConnection &connection) override
    {
        thread = QThread::currentThread();
        ++prepared;
        AccountSchema::prepare(connection);
        // Thrown after the real preparation has succeeded, so the failure strikes at the end of
        // the step, when the schema objects have already been made.
        if (failWith)
            throw DatabaseException(*failWith);
    }
    std::atomic<QThread *> thread{nullptr};
    std::atomic<int> prepared{0};
    // Has no lock, so it must be set before the database is opened and left alone from then on.
    std::optional<QString> failWith;
};

TEST_F(DatabaseTest, SqliteRunsOnTheWorkerThreadOnly)
{
    auto schema = std::make_shared<RecordingSchema>();
    auto db = open(QStringLiteral("t"), {QString(), schema, nullptr});
    // Any statement would do; it makes the worker open the file and call prepare.
    runCoro(db->readState(QStringLiteral("k")));
    EXPECT_NE(schema->thread.load(), nullptr);
    EXPECT_NE(schema->thread.load(), QThread::currentThread());
    // One call in all: opening and the read together prepare the file once.
    EXPECT_EQ(schema->prepared.load(), 1);
}

TEST_F(DatabaseTest, OpenFailureFailsEveryStatementUntilANewDatabase)
{
    auto schema = std::make_shared<RecordingSchema>();
    schema->failWith = QStringLiteral("injected open failure");
    auto db = open(QStringLiteral("u"), {QString(), schema, nullptr});

    const auto first = failureOf(db->runStatement(QStringLiteral("SELECT 1")));
    const auto second = failureOf(db->readState(QStringLiteral("k")));
    // The unit is empty, so the failure can come only from the open and not from a statement in
    // the unit.
    const auto third = failureOf(db->transaction([](Transaction) -> QCoro::Task<> { co_return; }));
    EXPECT_EQ(messageOf(first), QStringLiteral("injected open failure"));
    EXPECT_EQ(messageOf(second), QStringLiteral("injected open failure"));
    EXPECT_EQ(messageOf(third), QStringLiteral("injected open failure"));
    // The error of the first attempt is kept and given to later calls; preparation is not tried
    // again by the same object.
    EXPECT_EQ(schema->prepared.load(), 1);
    // user_version was never written, so the next object runs the steps again.
    auto again = open(QStringLiteral("u"));
    runCoro(again->writeState(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(runCoro(again->readState(QStringLiteral("k"))), QStringLiteral("v"));
}

TEST_F(DatabaseTest, ClosedDatabaseFailsEveryCall)
{
    auto db = open();
    runCoro(db->writeState(QStringLiteral("k"), QStringLiteral("v")));
    runCoro(db->close());
    EXPECT_TRUE(db->isClosed());
    // One call of each kind: raw statement, state, cache, typed table and transaction. None may
    // hang or touch the file after the close; each has to fail with the same message.
    const std::exception_ptr failures[] = {
        failureOf(db->runStatement(QStringLiteral("SELECT 1"))),
        failureOf(db->readState(QStringLiteral("k"))),
        failureOf(db->writeCache(QStringLiteral("k"), Json::object())),
        failureOf(db->classRows.select()),
        failureOf(db->transaction([](Transaction) -> QCoro::Task<> { co_return; })),
    };
    for (const auto &failure : failures) {
        ASSERT_TRUE(failure);
        EXPECT_THROW(std::rethrow_exception(failure), StateException);
        EXPECT_EQ(messageOf(failure), QStringLiteral("계정 데이터베이스가 닫혀 있습니다."));
    }
    // Watching is the exception: it returns a watcher that is simply inactive and does not throw.
    EXPECT_FALSE(db->classRows.watch()->isActive());
    // A second close must complete without an error.
    runCoro(db->close());
}

TEST_F(DatabaseTest, CloseWaitsForStatementsIssuedBefore)
{
    auto db = open();
    // Issued but not awaited, so the write may still be in the queue when close is called.
    auto write = db->writeState(QStringLiteral("k"), QStringLiteral("v"));
    runCoro(db->close());
    // Awaited after the close and must still succeed, because it was issued earlier. The reopened
    // file then shows that the value was really stored.
    runCoro(std::move(write));
    auto reopened = open();
    EXPECT_EQ(runCoro(reopened->readState(QStringLiteral("k"))), QStringLiteral("v"));
}

// --- transactions -------------------------------------------------------------

QCoro::Task<> insertClass(Transaction tx, QString id)
{
    // tx.on ties the table to the transaction. The same insert on classRows directly would count
    // as an outside statement and could not run until this transaction has ended.
    co_await tx.on(tx.database().classRows).insert(classRow(id));
}

TEST_F(DatabaseTest, TransactionCommitsAndOutsideStatementsWaitForIt)
{
    auto db = open();
    std::vector<QString> order;
    auto unit = [&order](Transaction tx) -> QCoro::Task<int> {
        co_await insertClass(tx, QStringLiteral("a"));
        order.push_back(QStringLiteral("a"));
        // Give an outside statement every chance to slip in.
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        co_await insertClass(tx, QStringLiteral("b"));
        order.push_back(QStringLiteral("b"));
        co_return 7;
    };
    auto inTransaction = db->transaction(unit);
    // Issued while the unit is unfinished. It must wait for the commit, so it sees both rows and
    // not just the first.
    auto outside = db->selectRows(QStringLiteral("SELECT id FROM classes ORDER BY id")).then([&order](QList<SqlRow> rows) {
        order.push_back(QStringLiteral("outside saw %1").arg(rows.size()));
    });
    EXPECT_EQ(runCoro(std::move(inTransaction)), 7);
    runCoro(std::move(outside));
    // The vector records the real sequence: both inserts of the unit come before the outside read,
    // despite the pause between them.
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("outside saw 2")}));
}

TEST_F(DatabaseTest, ThrowingUnitRollsBackAndPassesItsError)
{
    auto db = open();
    const auto failure = failureOf(db->transaction([](Transaction tx) -> QCoro::Task<> {
        co_await insertClass(tx, QStringLiteral("a"));
        co_await tx.writeState(QStringLiteral("k"), QStringLiteral("v"));
        throw FormatException(QStringLiteral("unit failed"));
    }));
    ASSERT_TRUE(failure);
    // The caller gets the unit's own exception with its type and message, not a general error
    // about a failed transaction.
    EXPECT_THROW(std::rethrow_exception(failure), FormatException);
    EXPECT_EQ(messageOf(failure), QStringLiteral("unit failed"));
    // Both the typed insert and the state value written before the throw have to be gone.
    EXPECT_TRUE(runCoro(db->classRows.select()).isEmpty());
    EXPECT_FALSE(runCoro(db->readState(QStringLiteral("k"))).has_value());
    // Nothing was left open: the next transaction commits normally.
    runCoro(db->transaction([](Transaction tx) -> QCoro::Task<> { co_await insertClass(tx, QStringLiteral("b")); }));
    EXPECT_EQ(runCoro(db->classRows.select()).size(), 1);
}

// A storage fault before a statement runs: whichever statement of a
// transaction it hits, the transaction leaves nothing behind and nothing open.
// (After the run, a "failed" BEGIN would leave SQLite inside a transaction and
// a "failed" COMMIT would have landed.)
TEST_F(DatabaseTest, AFaultBeforeAnyStatementOfATransactionLeavesNothingBehind)
{
    // Shared between the test, which names the next statement to fail, and the hook on the worker
    // thread, which reads and clears it; hence the mutex around both uses.
    struct Fault {
        std::mutex mutex;
        QString failing;
    };
    auto fault = std::make_shared<Fault>();
    AppDatabaseOptions options;
    options.beforeStatementHook = [fault](const QString &sql) {
        std::lock_guard lock(fault->mutex);
        // Matches by the beginning of the SQL, so INSERT catches the first insert of the unit,
        // whichever table it writes.
        if (!fault->failing.isEmpty() && sql.startsWith(fault->failing)) {
            // Cleared before throwing, so the fault strikes once. Otherwise a later statement with
            // the same beginning, such as the BEGIN of the next transaction, would fail too.
            fault->failing.clear();
            throw DatabaseException(QStringLiteral("Injected storage fault"));
        }
    };
    auto db = open(QStringLiteral("teacher-1"), options);
    // The three points are before anything has run, in the middle of the work, and after all of
    // the unit's writes but before they are final.
    for (const char *failing : {"BEGIN", "INSERT", "COMMIT"}) {
        SCOPED_TRACE(failing);
        {
            std::lock_guard lock(fault->mutex);
            fault->failing = QString::fromLatin1(failing);
        }
        const auto failure = failureOf(db->transaction([](Transaction tx) -> QCoro::Task<> {
            co_await insertClass(tx, QStringLiteral("a"));
            co_await tx.writeState(QStringLiteral("k"), QStringLiteral("v"));
        }));
        ASSERT_TRUE(failure);
        EXPECT_EQ(messageOf(failure), QStringLiteral("Injected storage fault"));
        EXPECT_TRUE(runCoro(db->classRows.select()).isEmpty());
        EXPECT_FALSE(runCoro(db->readState(QStringLiteral("k"))).has_value());
    }
    // Nothing was left open: the next transaction commits normally.
    runCoro(db->transaction([](Transaction tx) -> QCoro::Task<> { co_await insertClass(tx, QStringLiteral("b")); }));
    EXPECT_EQ(runCoro(db->classRows.select()).size(), 1);
}

TEST_F(DatabaseTest, NestedTransactionsJoinAndRollBackTogether)
{
    auto db = open();
    // The inner unit commits with the outer one.
    runCoro(db->transaction([](Transaction tx) -> QCoro::Task<> {
        co_await insertClass(tx, QStringLiteral("a"));
        // Opened through tx, so the inner unit joins the running transaction. Opening it on the
        // database would mean waiting for the outer one to end.
        co_await tx.transaction([](Transaction inner) -> QCoro::Task<> { co_await insertClass(inner, QStringLiteral("b")); });
    }));
    EXPECT_EQ(runCoro(db->classRows.select()).size(), 2);

    // The outer unit fails after the inner one completed: both are undone.
    EXPECT_TRUE(failureOf(db->transaction([](Transaction tx) -> QCoro::Task<> {
        co_await tx.transaction([](Transaction inner) -> QCoro::Task<> { co_await insertClass(inner, QStringLiteral("c")); });
        // The inner unit has finished without error by now, yet c must not stay, since nothing is
        // final before the outer commit.
        throw StateException(QStringLiteral("outer failed"));
    })));
    // The inner unit fails and the outer one swallows it: still nothing is kept.
    const auto swallowed = failureOf(db->transaction([](Transaction tx) -> QCoro::Task<> {
        // Once an inner unit has failed the whole transaction can only be rolled back, even if the
        // outer unit catches the error and returns normally. So d is lost together with e.
        co_await insertClass(tx, QStringLiteral("d"));
        bool caught = false;
        try {
            co_await tx.transaction([](Transaction inner) -> QCoro::Task<> {
                co_await insertClass(inner, QStringLiteral("e"));
                throw FormatException(QStringLiteral("inner failed"));
            });
        } catch (const FormatException &) {
            caught = true;
        }
        EXPECT_TRUE(caught);
    }));
    // The outer unit ended without throwing, so its caller would otherwise not learn that nothing
    // was kept; it receives the inner error.
    EXPECT_EQ(messageOf(swallowed), QStringLiteral("inner failed"));
    // Still a and b from the first transaction, and none of c, d or e.
    EXPECT_EQ(runCoro(db->classRows.select()).size(), 2);
}

TEST_F(DatabaseTest, HandleOfAnEndedTransactionFails)
{
    auto db = open();
    std::optional<Transaction> kept;
    runCoro(db->transaction([&kept](Transaction tx) -> QCoro::Task<> {
        // The copy outlives the unit, as a handle stored by mistake would.
        kept = tx;
        co_return;
    }));
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->isActive());
    // The handle refuses and does not pass the statement on to the database, where it would run
    // outside any transaction.
    EXPECT_THROW(runCoro(kept->runStatement(QStringLiteral("SELECT 1"))), StateException);
}

TEST_F(DatabaseTest, UnitIssuingAStatementOnTheDatabaseItselfFailsAtOnce)
{
    auto db = open();
    // A plain pointer, so the units do not keep the database alive; db outlives them in this test.
    AppDatabase *raw = db.get();
    // Each would wait for its own transaction forever: through a statement,
    // after an earlier statement of the unit, or a second transaction.
    const std::vector<std::function<QCoro::Task<>(Transaction)>> units{
        [raw](Transaction) -> QCoro::Task<> { co_await raw->selectRows(QStringLiteral("SELECT 1")); },
        [raw](Transaction tx) -> QCoro::Task<> {
            co_await insertClass(tx, QStringLiteral("a"));
            co_await raw->writeState(QStringLiteral("k"), QStringLiteral("v"));
        },
        [raw](Transaction tx) -> QCoro::Task<> {
            co_await insertClass(tx, QStringLiteral("a"));
            co_await raw->transaction([](Transaction inner) -> QCoro::Task<> { co_await insertClass(inner, QStringLiteral("b")); });
        },
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        // The time limit turns a unit that waits for itself into a failed test instead of one that
        // never ends.
        auto task = withTimeout(db->transaction(units[i]), std::chrono::seconds(5));
        const auto failure = failureOf(std::move(task));
        ASSERT_TRUE(failure);
        // A timeout is a failure as well, so it has to be ruled out before the type and text of
        // the error are looked at.
        ASSERT_NE(messageOf(failure), QStringLiteral("Operation timed out"));
        EXPECT_THROW(std::rethrow_exception(failure), StateException);
        EXPECT_TRUE(messageOf(failure).contains(QStringLiteral("transaction handle"))) << messageOf(failure).toStdString();
    }
    // Each unit was rolled back, and statements from outside still wait for
    // a transaction and then run.
    auto inTransaction = db->transaction([](Transaction tx) -> QCoro::Task<> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        co_await insertClass(tx, QStringLiteral("c"));
    });
    // Issued by the test and not from inside the unit, so it must wait and not be refused; telling
    // these two callers apart is the point here.
    auto outside = db->classRows.select();
    runCoro(std::move(inTransaction));
    // One row, c. Had any of the three units above been committed, a or b would be counted too.
    EXPECT_EQ(runCoro(std::move(outside)).size(), 1);
    EXPECT_FALSE(runCoro(db->readState(QStringLiteral("k"))).has_value());
}

TEST_F(DatabaseTest, DroppingTheLastOwnerMidTransactionTouchesNoFreedMemory)
{
    AppDatabaseOptions options;
    options.supportDirectory = dir.path();
    // Opened without the fixture's helper, so that the test itself holds the pointer it drops
    // below.
    auto db = runCoro(AppDatabase::openForUser(QStringLiteral("dropped"), options));
    // Prepares the file beforehand, so the later drop falls into the transaction and not into the
    // opening.
    runCoro(db->runStatement(QStringLiteral("SELECT 1")));
    bool unitEnded = false;
    auto inTransaction = db->transaction([&unitEnded](Transaction tx) -> QCoro::Task<> {
        co_await insertClass(tx, QStringLiteral("a"));
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        co_await insertClass(tx, QStringLiteral("b"));
        unitEnded = true;
    });
    // This read and the write after it are queued behind the transaction, so three kinds of work
    // are pending at the moment of the drop: a running unit, waiting statements and a watcher.
    auto waiting = db->selectRows(QStringLiteral("SELECT id FROM classes"));
    auto writing = db->writeState(QStringLiteral("k"), QStringLiteral("v"));
    auto watcher = db->classRows.watch();
    // Lets the test see when the object is destroyed without keeping it alive.
    const std::weak_ptr<AppDatabase> weak = db;
    db.reset();

    // In-flight work either ends normally or fails with the closed-database
    // error; under the sanitizers nothing reads freed memory.
    const auto acceptable = [](std::exception_ptr failure) {
        return !failure || messageOf(failure) == QStringLiteral("계정 데이터베이스가 닫혀 있습니다.");
    };
    const auto transactionFailure = failureOf(std::move(inTransaction));
    EXPECT_TRUE(acceptable(transactionFailure)) << messageOf(transactionFailure).toStdString();
    const auto waitingFailure = failureOf(std::move(waiting));
    EXPECT_TRUE(acceptable(waitingFailure)) << messageOf(waitingFailure).toStdString();
    const auto writingFailure = failureOf(std::move(writing));
    EXPECT_TRUE(acceptable(writingFailure)) << messageOf(writingFailure).toStdString();
    // Success may only be reported if the unit ran to its end; a failed transaction says nothing
    // about how far the unit got.
    if (!transactionFailure) {
        EXPECT_TRUE(unitEnded);
    }
    // Once the work has ended the database goes away.
    EXPECT_TRUE(test::waitUntil([&] { return weak.expired(); }));
    // Released last, so the watcher outlives the database it was watching and its destruction must
    // not reach back to it.
    watcher.reset();
}

// --- batches and mapped selects ---------------------------------------------------

TEST_F(DatabaseTest, BatchRunsEveryListInOneGoOrNone)
{
    std::atomic<int> statements{0};
    AppDatabaseOptions options;
    // The hook is called for statements run on the worker, so the counter is atomic.
    options.statementHook = [&statements](const QString &) { ++statements; };
    auto db = open(QStringLiteral("teacher-1"), options);
    runCoro(db->runStatement(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)")));
    const QString insert = QStringLiteral("INSERT INTO t (id, v) VALUES (?1, ?2)");

    // Reset here because preparing the file and creating the table have already been counted.
    statements = 0;
    EXPECT_EQ(runCoro(db->runBatch(insert, {QVariantList{1, QStringLiteral("a")}, QVariantList{2, QStringLiteral("b")},
                                            QVariantList{3, QStringLiteral("c")}})),
              3);
    // One hand-off: BEGIN, three inserts, COMMIT.
    EXPECT_EQ(statements.load(), 5);

    statements = 0;
    // An empty list gives 0 without any statement, so not even an empty transaction is started.
    EXPECT_EQ(runCoro(db->runBatch(insert, {})), 0);
    EXPECT_EQ(statements.load(), 0);

    struct Case {
        const char *what;
        QList<QVariantList> lists;
        qsizetype failedIndex;
    };
    // The failing position is counted from 0. In the first case list 1 has NULL for v, in the
    // second list 2 has one value instead of two, and in the third list 0 repeats key 1.
    const Case cases[] = {
        {"constraint", {QVariantList{4, QStringLiteral("d")}, QVariantList{5, QVariant()}, QVariantList{6, QStringLiteral("f")}}, 1},
        {"value count", {QVariantList{4, QStringLiteral("d")}, QVariantList{5, QStringLiteral("e")}, QVariantList{6}}, 2},
        {"duplicate key", {QVariantList{1, QStringLiteral("again")}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto failure = failureOf(db->runBatch(insert, c.lists));
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const BatchException &error) {
            EXPECT_EQ(error.failedIndex(), c.failedIndex);
            EXPECT_TRUE(error.message().contains(QStringLiteral("Value list %1").arg(c.failedIndex)));
        } catch (...) {
            ADD_FAILURE() << "not a BatchException: " << messageOf(failure).toStdString();
        }
        // Still the three rows of the first batch: in the first two cases 4 was valid and came
        // before the failing list, but must be undone with it.
        EXPECT_EQ(runCoro(db->selectOne(QStringLiteral("SELECT COUNT(*) AS n FROM t"))).integer(QStringLiteral("n")), 3);
    }
}

TEST_F(DatabaseTest, FailedBatchUndoesTheWholeTransactionItRunsIn)
{
    auto db = open();
    runCoro(db->runStatement(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)")));
    const auto failure = failureOf(db->transaction([](Transaction tx) -> QCoro::Task<> {
        co_await insertClass(tx, QStringLiteral("a"));
        QList<QVariantList> good;
        good.append(QVariantList{1, QStringLiteral("x")});
        // The first batch succeeds, so there is something besides the class row that the later
        // failure has to take back.
        const qint64 first = co_await tx.runBatch(QStringLiteral("INSERT INTO t VALUES (?, ?)"), good);
        EXPECT_EQ(first, 1);
        bool caught = false;
        try {
            QList<QVariantList> bad;
            bad.append(QVariantList{2, QStringLiteral("y")});
            bad.append(QVariantList{3, QVariant()});
            co_await tx.runBatch(QStringLiteral("INSERT INTO t VALUES (?, ?)"), bad);
        } catch (const BatchException &error) {
            // Catching the error shows that the unit can see which list failed; it does not save
            // the transaction.
            caught = error.failedIndex() == 1;
        }
        EXPECT_TRUE(caught);
    }));
    ASSERT_TRUE(failure);
    // The unit itself returned normally after its catch, so this error is the batch's own, handed
    // to the caller because the transaction was rolled back.
    EXPECT_THROW(std::rethrow_exception(failure), BatchException);
    EXPECT_TRUE(runCoro(db->classRows.select()).isEmpty());
    EXPECT_TRUE(runCoro(db->selectRows(QStringLiteral("SELECT * FROM t"))).isEmpty());
}

TEST_F(DatabaseTest, MappedSelectConvertsRowsOnTheWorker)
{
    auto db = open();
    runCoro(db->runBatch(QStringLiteral("INSERT INTO classes (id, local_updated_at, academic_year, name) VALUES (?, 0, ?, ?)"),
                         {QVariantList{QStringLiteral("c2"), 2026, QStringLiteral("2반")},
                          QVariantList{QStringLiteral("c1"), 2025, QStringLiteral("1반")}}));
    QThread *const uiThread = QThread::currentThread();
    const QString sql = QStringLiteral("SELECT id, name, academic_year FROM classes WHERE academic_year >= ? ORDER BY id");
    const auto mapped = runCoro(db->selectMapped<QString>(sql, {2000}, [uiThread](const SqlRow &row) {
        // Throwing turns a conversion on the wrong thread into a failed select, which the test
        // then reports.
        if (QThread::currentThread() == uiThread)
            throw StateException(QStringLiteral("mapped on the UI thread"));
        return QString(row.text(QStringLiteral("id")) + QLatin1Char('/') + row.text(QStringLiteral("name")));
    }));
    // c2 was inserted first; the order comes from the SQL and has to survive the conversion.
    EXPECT_EQ(mapped, (QList<QString>{QStringLiteral("c1/1반"), QStringLiteral("c2/2반")}));

    // Inside a transaction, and a mapper's error fails the select.
    const auto years = runCoro(db->transaction([sql](Transaction tx) -> QCoro::Task<QList<qint64>> {
        QVariantList values;
        values.append(2026);
        auto select = tx.selectMapped<qint64>(sql, values, [](const SqlRow &row) {
            return row.integer(QStringLiteral("academic_year"));
        });
        co_return co_await select;
    }));
    // With the limit 2026 only c2 remains, since c1 has the year 2025.
    EXPECT_EQ(years, (QList<qint64>{2026}));
    // Asking a row for a column it lacks throws inside the mapper on the worker. The error has to
    // reach the caller with the column's name in it.
    const auto failure = failureOf(db->selectMapped<int>(sql, {2000}, [](const SqlRow &row) -> int {
        return int(row.integer(QStringLiteral("no_such_column")));
    }));
    EXPECT_TRUE(messageOf(failure).contains(QStringLiteral("no_such_column")));
}

QCoro::Task<std::pair<QList<qint64>, bool>> countTo(std::shared_ptr<AppDatabase> db, int last)
{
    // The recursive query starts with 1 whatever the limit is, so for last = 0 the outer WHERE
    // removes that row and the result is empty. For 3 it yields 1, 2, 3.
    auto select = db->selectMapped<qint64>(
        QStringLiteral("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1) "
                       "SELECT i FROM seq WHERE i <= ?1"),
        {last}, [](const SqlRow &row) { return row.integer(QStringLiteral("i")); });
    QList<qint64> values = co_await select;
    // Whether the caller holds the only reference, so a change copies nothing.
    const bool own = values.isDetached();
    co_return std::make_pair(std::move(values), own);
}

// The same through the plain select, its rows as they come.
QCoro::Task<std::pair<QList<qint64>, bool>> countRowsTo(std::shared_ptr<AppDatabase> db, int last)
{
    auto select = db->selectRows(
        QStringLiteral("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1) "
                       "SELECT i FROM seq WHERE i <= ?1"),
        {last});
    QList<SqlRow> rows = co_await select;
    // Read before the loop, which uses as_const so that going through the rows does not detach the
    // list.
    const bool own = rows.isDetached();
    QList<qint64> values;
    for (const SqlRow &row : std::as_const(rows))
        values.append(row.integer(QStringLiteral("i")));
    co_return std::make_pair(std::move(values), own);
}

TEST_F(DatabaseTest, LargeSelectKeepsEveryRowInOrderInTheCallersOwnList)
{
    auto db = open();
    for (const bool mapped : {true, false}) {
        // None, one and many rows: the edge cases and a result large enough to show rows lost or
        // swapped if it is put together from parts.
        for (const int last : {0, 1, 20'000}) {
            SCOPED_TRACE(testing::Message() << (mapped ? "mapped " : "rows ") << last);
            const auto [values, own] = runCoro(mapped ? countTo(db, last) : countRowsTo(db, last));
            ASSERT_EQ(values.size(), last);
            // Collects the result in one flag, so a wrong order gives one failure and not up to
            // 20,000.
            bool ordered = true;
            for (qsizetype i = 0; i < values.size(); ++i)
                ordered = ordered && values.at(i) == i + 1;
            EXPECT_TRUE(ordered);
            // An empty QList owns no storage and reports that it is not detached, so the question
            // makes sense only when there are rows.
            if (last > 0)
                EXPECT_TRUE(own);
        }
    }
}

// --- watched selects ----------------------------------------------------------

TEST_F(DatabaseTest, WatchedSelectRedeliversAfterTypedWritesOnly)
{
    auto db = open();
    auto watcher = db->classRows.watch({QStringLiteral("deleted_at IS NULL")}, QStringLiteral("id"));
    // The first delivery comes without any write, and even an empty result counts as one.
    ASSERT_TRUE(test::waitUntil([&] { return watcher->deliveryCount() == 1; }));
    EXPECT_TRUE(watcher->rows().isEmpty());

    runCoro(db->classRows.insert(classRow(QStringLiteral("c1"))));
    ASSERT_TRUE(test::waitUntil([&] { return watcher->deliveryCount() == 2; }));
    EXPECT_EQ(watcher->rows().size(), 1);

    // Raw writes and typed writes to other tables do not re-deliver.
    runCoro(db->runStatement(QStringLiteral("INSERT INTO classes (id, local_updated_at, academic_year, name) "
                                            "VALUES ('c2', 0, 2026, 'x')")));
    runCoro(db->writeState(QStringLiteral("k"), QStringLiteral("v")));
    runCoro(db->selectRows(QStringLiteral("SELECT 1")));
    // Gives a notice that was already posted the chance to arrive, so that an unchanged count
    // means none was sent.
    QCoreApplication::processEvents();
    EXPECT_EQ(watcher->deliveryCount(), 2);

    // Inside a transaction the notice comes with the commit.
    runCoro(db->transaction([](Transaction tx) -> QCoro::Task<> { co_await insertClass(tx, QStringLiteral("c3")); }));
    ASSERT_TRUE(test::waitUntil([&] { return watcher->deliveryCount() == 3; }));
    // c1, c2 and c3. The row written by raw SQL did not cause a delivery, but it is in the table
    // and appears with the next one.
    EXPECT_EQ(watcher->rows().size(), 3);

    runCoro(db->close());
    // Closing the database ends the watcher too, although the test still holds it.
    EXPECT_FALSE(watcher->isActive());
}

} // namespace
} // namespace norvash
