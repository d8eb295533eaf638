/*
 * Checks that the full-text table records_fts stays in step with the live records, the text of
 * their confirmed sessions and the summaries of their finished extractions. Two paths keep it so:
 * triggers on the source tables while the database is open, and a check at open that refills the
 * index when it finds it out of step. Tests change the source rows and then look through a search,
 * or read records_fts and sqlite_master directly. For the second path they close the database,
 * often alter it through a raw connection, and reopen the same directory with a list that collects
 * statements. That list is cleared before it is used for another open, so a refill found in it
 * belongs to the latest one.
 */
#include "LegacySchemaFixtures.h"
#include "RecordTablesFixture.h"

#include "data/RecordFtsIndex.h"
#include "support/CoroTest.h"

#include <QMutex>
#include <QStringList>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::insertExtraction;
using test::insertRecord;
using test::insertSession;
using test::runCoro;
using test::searchRecords;
using test::TestDatabase;

// Names of the index table and its triggers, sorted. In LIKE a bare underscore matches any
// character, so it is escaped to stand for itself. The side tables that SQLite keeps for a
// full-text table, such as records_fts_content, meet neither condition.
QStringList ftsObjects(const std::shared_ptr<AppDatabase> &db)
{
    QStringList names;
    for (const SqlRow &row : runCoro(db->selectRows(QStringLiteral(
             "SELECT name FROM sqlite_master WHERE name = 'records_fts' OR (type = 'trigger' AND name LIKE '%\\_fts\\_%' "
             "ESCAPE '\\') ORDER BY name"))))
        names.append(row.text(QStringLiteral("name")));
    return names;
}

QString indexedBody(const std::shared_ptr<AppDatabase> &db, const QString &recordId)
{
    const auto row = runCoro(db->selectOptional(
        QStringLiteral("SELECT body FROM records_fts WHERE record_id = ?"), {recordId}));
    // The marker keeps a record without an index row apart from one that is indexed with an empty
    // body.
    return row ? row->text(QStringLiteral("body")) : QStringLiteral("<no row>");
}

class RecordFtsIndexTest : public ::testing::Test {
protected:
    void SetUp() override { m = TestDatabase::create(); }
    void TearDown() override { m.close(); }
    QStringList search(const QString &term) { return runCoro(searchRecords(m.db, term)); }

    // Tests that reopen put a new handle into m.db and keep m.directory, so TearDown closes the
    // handle that is current by then.
    TestDatabase m;
};

TEST_F(RecordFtsIndexTest, OpenCreatesTheIndexAndItsNineTriggers)
{
    EXPECT_TRUE(runCoro(m.db->recordFtsAvailable()));
    QStringList expected = RecordFtsIndex::triggerNames();
    expected.append(QStringLiteral("records_fts"));
    // SQLite sorts names by their bytes and QStringList::sort by code units, which agree for ASCII
    // names. Comparing whole lists makes a leftover trigger fail the test as well as a missing
    // one.
    expected.sort();
    EXPECT_EQ(ftsObjects(m.db), expected);
}

TEST_F(RecordFtsIndexTest, FindsThreeCharacterKoreanRunsInBodySessionAndExtraction)
{
    runCoro(insertRecord(m.db, QStringLiteral("r-body"), QStringLiteral("오늘 운동장에서 친구와 다투었다")));
    runCoro(insertRecord(m.db, QStringLiteral("r-session"), QStringLiteral("상담 기록")));
    runCoro(insertSession(m.db, QStringLiteral("s-1"), QStringLiteral("r-session"), QStringLiteral("confirmed"),
                          QStringLiteral("진로 고민을 함께 나누었다")));
    runCoro(insertRecord(m.db, QStringLiteral("r-extract"), std::nullopt));
    runCoro(insertExtraction(m.db, QStringLiteral("x-1"), QStringLiteral("r-extract"), QStringLiteral("done"),
                             QStringLiteral("교우 관계 개선이 필요함")));
    // Not searchable: an unconfirmed session's text and an unfinished extraction.
    runCoro(insertRecord(m.db, QStringLiteral("r-draft"), std::nullopt));
    runCoro(insertSession(m.db, QStringLiteral("s-2"), QStringLiteral("r-draft"), QStringLiteral("draft_ready"),
                          QStringLiteral("운동장 초안")));
    runCoro(insertRecord(m.db, QStringLiteral("r-pending"), std::nullopt));
    runCoro(insertExtraction(m.db, QStringLiteral("x-2"), QStringLiteral("r-pending"), QStringLiteral("running"),
                             QStringLiteral("관계 개선 예정")));

    // r-draft also holds 운동장, and r-pending also holds 계 개선. The one-element lists therefore prove
    // that those two records stay out, as well as that the right one is found.
    EXPECT_EQ(search(QStringLiteral("운동장")), QStringList{QStringLiteral("r-body")});
    EXPECT_EQ(search(QStringLiteral("고민을")), QStringList{QStringLiteral("r-session")});
    // The run crosses a space. The stored 관계 개선이 contains the trigrams "계 개" and " 개선", which are
    // the two that the four characters of the term break into.
    EXPECT_EQ(search(QStringLiteral("계 개선")), QStringList{QStringLiteral("r-extract")});
    // Two characters cannot match through trigrams.
    EXPECT_TRUE(search(QStringLiteral("진로")).isEmpty());

    // The same rows come back from the rebuild at the next open.
    m.close();
    // The statements of this open are not inspected, so the searches below must hold whether it
    // keeps the index or refills it.
    m.db = TestDatabase::open(m.directory->path());
    EXPECT_EQ(search(QStringLiteral("운동장")), QStringList{QStringLiteral("r-body")});
    EXPECT_EQ(search(QStringLiteral("고민을")), QStringList{QStringLiteral("r-session")});
    EXPECT_EQ(search(QStringLiteral("계 개선")), QStringList{QStringLiteral("r-extract")});
}

TEST_F(RecordFtsIndexTest, SoftDeletingARecordRemovesItsRowAndRestoringAddsItBack)
{
    runCoro(insertRecord(m.db, QStringLiteral("r-1"), QStringLiteral("학부모 상담 내용")));
    // The record itself stays in the table; a change of deleted_at alone takes it out of the index
    // and, further down, puts it back.
    runCoro(m.db->runStatement(QStringLiteral("UPDATE records SET deleted_at = 1741046400 WHERE id = 'r-1'")));
    EXPECT_TRUE(search(QStringLiteral("학부모")).isEmpty());
    runCoro(m.db->runStatement(QStringLiteral("UPDATE records SET deleted_at = NULL WHERE id = 'r-1'")));
    EXPECT_EQ(search(QStringLiteral("학부모")), QStringList{QStringLiteral("r-1")});
}

TEST_F(RecordFtsIndexTest, ARecordInsertedDeletedIsIndexedUntilTheNextOpen)
{
    runCoro(insertRecord(m.db, QStringLiteral("r-1"), QStringLiteral("삭제된 기록"), std::nullopt, true));
    // The index now holds a row although there is no live record. The open that follows has to
    // settle this, as no further write touches the record.
    EXPECT_EQ(search(QStringLiteral("삭제된")), QStringList{QStringLiteral("r-1")});
    m.close();
    m.db = TestDatabase::open(m.directory->path());
    EXPECT_TRUE(search(QStringLiteral("삭제된")).isEmpty());
}

TEST_F(RecordFtsIndexTest, ConfirmingAndMovingASessionReindexesBothRecords)
{
    runCoro(insertRecord(m.db, QStringLiteral("r-a"), QStringLiteral("가 기록")));
    runCoro(insertRecord(m.db, QStringLiteral("r-b"), QStringLiteral("나 기록")));
    runCoro(insertSession(m.db, QStringLiteral("s-1"), QStringLiteral("r-a"), QStringLiteral("draft_ready"),
                          std::nullopt));
    // Status and text change in one statement. Before it the session had neither a confirmed
    // status nor any text to index.
    runCoro(m.db->runStatement(QStringLiteral(
        "UPDATE sessions SET status = 'confirmed', final_text = '진로 상담 결과' WHERE id = 's-1'")));
    EXPECT_EQ(search(QStringLiteral("상담 결")), QStringList{QStringLiteral("r-a")});

    runCoro(m.db->runStatement(QStringLiteral("UPDATE sessions SET record_id = 'r-b' WHERE id = 's-1'")));
    // The move must rewrite two index rows: r-b gains the text and r-a loses it. Updating just the
    // new record would leave r-a as a second hit.
    EXPECT_EQ(search(QStringLiteral("상담 결")), QStringList{QStringLiteral("r-b")});
    // The space at the end is real: body, separator and an empty session text are joined. Deleting
    // a session, in a later test, leaves the body without it, which is why indexRows() evens out
    // white space.
    EXPECT_EQ(indexedBody(m.db, QStringLiteral("r-a")), QStringLiteral("가 기록 "));
    EXPECT_EQ(indexedBody(m.db, QStringLiteral("r-b")), QStringLiteral("나 기록 진로 상담 결과"));
}

TEST_F(RecordFtsIndexTest, PurgingTheExtractionRemovesItsSummary)
{
    runCoro(insertRecord(m.db, QStringLiteral("r-1"), QStringLiteral("본문")));
    runCoro(insertExtraction(m.db, QStringLiteral("x-1"), QStringLiteral("r-1"), QStringLiteral("done"),
                             QStringLiteral("정서 지원 필요")));
    EXPECT_EQ(search(QStringLiteral("정서 지")), QStringList{QStringLiteral("r-1")});
    // The extraction row stays and its status is still done; the purged flag alone must take the
    // summary out of the index.
    runCoro(m.db->runStatement(QStringLiteral("UPDATE record_extractions SET purged = 1 WHERE id = 'x-1'")));
    EXPECT_TRUE(search(QStringLiteral("정서 지")).isEmpty());
}

TEST_F(RecordFtsIndexTest, DeletingASessionKeepsTheBodyAloneIndexed)
{
    runCoro(insertRecord(m.db, QStringLiteral("r-1"), QStringLiteral("수업 태도 관찰")));
    runCoro(insertSession(m.db, QStringLiteral("s-1"), QStringLiteral("r-1"), QStringLiteral("confirmed"),
                          QStringLiteral("확정된 상담문")));
    runCoro(m.db->runStatement(QStringLiteral("DELETE FROM sessions WHERE id = 's-1'")));
    // Exact text rather than a search, so a leftover separator or a piece of the session text
    // would show.
    EXPECT_EQ(indexedBody(m.db, QStringLiteral("r-1")), QStringLiteral("수업 태도 관찰"));
    EXPECT_EQ(search(QStringLiteral("태도 관")), QStringList{QStringLiteral("r-1")});
    EXPECT_TRUE(search(QStringLiteral("상담문")).isEmpty());
}

TEST_F(RecordFtsIndexTest, TouchingARecordThroughItsExtractionKeepsItsColumns)
{
    runCoro(insertRecord(m.db, QStringLiteral("r-1"), QStringLiteral("본문 내용")));
    // The whole row is kept for comparison, so an index trigger that altered local_updated_at, or
    // another column of the record, would be caught.
    const SqlRow before = runCoro(m.db->selectOne(QStringLiteral("SELECT * FROM records WHERE id = 'r-1'")));
    runCoro(insertExtraction(m.db, QStringLiteral("x-1"), QStringLiteral("r-1"), QStringLiteral("done"),
                             QStringLiteral("요약 문장")));
    runCoro(m.db->runStatement(QStringLiteral("DELETE FROM record_extractions WHERE id = 'x-1'")));
    EXPECT_EQ(runCoro(m.db->selectOne(QStringLiteral("SELECT * FROM records WHERE id = 'r-1'"))), before);
    EXPECT_TRUE(search(QStringLiteral("요약 문")).isEmpty());
}

// Debug lines that start with the unavailability prefix, from any thread.
struct LogCapture {
    // A Qt message handler is a plain function pointer with no room for an object, so the state
    // has to be static. Two captures at once would share it, and the second would clear the lines
    // of the first.
    static inline QMutex mutex;
    static inline QStringList lines;
    static inline QtMessageHandler previous = nullptr;

    LogCapture()
    {
        const QMutexLocker lock(&mutex);
        lines.clear();
        // Stored under the lock that handle() takes first, so a message from another thread cannot
        // read previous before it is set.
        previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // The captured lines are kept here and dropped when the next capture starts.
    ~LogCapture() { qInstallMessageHandler(previous); }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            // The inner block gives the mutex back before the message is passed on. QMutex is not
            // recursive, so a previous handler that logged something itself would otherwise block
            // on it.
            const QMutexLocker lock(&mutex);
            if (message.startsWith(RecordFtsIndex::unavailableLogPrefix()))
                lines.append(message);
        }
        if (previous)
            previous(type, context, message);
    }
    static QStringList captured()
    {
        // The caller gets a copy made under the lock and can read it while other threads go on
        // logging.
        const QMutexLocker lock(&mutex);
        return lines;
    }
};

// Whether the open's preparation refilled the index.
bool rebuilt(const QStringList &statements)
{
    for (const QString &sql : statements) {
        // The text must stand at the start: a CREATE TRIGGER statement may carry the same insert
        // in its body and is no refill. The prefix is tied to the wording of the refill statement,
        // so changing that wording means changing it here too.
        if (sql.startsWith(QLatin1String("INSERT INTO records_fts(rowid")))
            return true;
    }
    return false;
}

// Index rows whose rowid is not their live record's.
qint64 misplacedRows(const std::shared_ptr<AppDatabase> &db)
{
    // Counts an index row when no live record has both its rowid and its id: one stored under
    // another record's rowid, one for a trashed record, or one whose record is gone. A live record
    // that has no index row is not counted, so the tests pair this with searches or row
    // comparisons.
    return runCoro(db->selectOne(QStringLiteral(
                       "SELECT COUNT(*) AS n FROM records_fts f WHERE NOT EXISTS "
                       "(SELECT 1 FROM records r WHERE r.rowid = f.rowid AND r.id = f.record_id AND r.deleted_at IS NULL)")))
        .integer(QStringLiteral("n"));
}

TEST_F(RecordFtsIndexTest, IndexOfTheOlderShapeIsConvertedOnceAndLaterOpensDoNotRebuild)
{
    for (int i = 0; i < 5; ++i)
        runCoro(insertRecord(m.db, QStringLiteral("r-%1").arg(i), QStringLiteral("관찰 기록 %1번").arg(i)));
    EXPECT_EQ(misplacedRows(m.db), 0);
    const QString path = m.db->filePath();
    m.close();
    {
        // What an older release left: rows keyed by record id only, in another
        // order, and a trigger that deletes by record id.
        test::RawSqlite raw(path);
        // The database is closed while the raw connection works on it, and the block ends that
        // connection before the reopen.
        raw.exec(QStringLiteral("DROP TRIGGER records_fts_ad"));
        raw.exec(QStringLiteral("CREATE TRIGGER records_fts_ad AFTER DELETE ON records BEGIN\n"
                                "  DELETE FROM records_fts WHERE record_id = old.id;\nEND"));
        raw.exec(QStringLiteral("DELETE FROM records_fts"));
        // Without a rowid in the insert, the rows are numbered as they arrive: r-4 gets 1 and r-0
        // gets 5, the reverse of their records. Just r-2 keeps its place at 3. The counts still
        // agree, five to five, so a count alone could not tell that the index needs converting.
        raw.exec(QStringLiteral("INSERT INTO records_fts(record_id, body, summary) "
                                "SELECT id, body, '' FROM records ORDER BY id DESC"));
    }
    auto statements = std::make_shared<QStringList>();
    m.db = TestDatabase::open(m.directory->path(), false, statements);
    EXPECT_EQ(search(QStringLiteral("기록 3")), QStringList{QStringLiteral("r-3")});
    EXPECT_TRUE(rebuilt(*statements));
    EXPECT_EQ(misplacedRows(m.db), 0);
    // Deleting a record now removes its row by rowid.
    runCoro(m.db->runStatement(QStringLiteral("DELETE FROM records WHERE id = 'r-3'")));
    // The refill and the replaced trigger have to agree here: removal by rowid finds the right row
    // only if the index row has its record's rowid.
    EXPECT_TRUE(search(QStringLiteral("기록 3")).isEmpty());
    EXPECT_EQ(misplacedRows(m.db), 0);
    m.close();

    statements->clear();
    m.db = TestDatabase::open(m.directory->path(), false, statements);
    EXPECT_EQ(search(QStringLiteral("기록 4")), QStringList{QStringLiteral("r-4")});
    // Shows that statements were collected at all; with an empty list, the absence of a refill
    // would prove nothing.
    EXPECT_FALSE(statements->isEmpty());
    EXPECT_FALSE(rebuilt(*statements));

    // A count out of step (an index row lost behind the program's back) is
    // caught by the cheap check at the next open.
    m.close();
    {
        test::RawSqlite raw(m.db->filePath());
        // Four live records are left after r-3 was deleted, and this leaves three index rows. The
        // record r-4 itself is untouched, so a refill can bring its row back.
        raw.exec(QStringLiteral("DELETE FROM records_fts WHERE record_id = 'r-4'"));
    }
    statements->clear();
    m.db = TestDatabase::open(m.directory->path(), false, statements);
    EXPECT_EQ(search(QStringLiteral("기록 4")), QStringList{QStringLiteral("r-4")});
    EXPECT_TRUE(rebuilt(*statements));
}

// The stored statement of every index trigger, by name.
QStringList triggerSql(const std::shared_ptr<AppDatabase> &db)
{
    // SQLite keeps the text of a CREATE TRIGGER statement, so two lists are equal only if the
    // definitions match down to their white space.
    return runCoro(db->selectMapped<QString>(
        QStringLiteral("SELECT name || ': ' || sql AS line FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                       "'%\\_fts\\_%' ESCAPE '\\' ORDER BY name"),
        {}, [](const SqlRow &row) { return row.text(QStringLiteral("line")); }));
}

TEST_F(RecordFtsIndexTest, TriggersThatTouchTrashedRecordsAreReplacedAtOpenAndSearchStaysTheSame)
{
    // The live and the trashed record both get a body, a confirmed session and a finished
    // extraction. 상담 내용 occurs in the sessions of both, so a trashed row that came back would
    // appear as a second hit, while 지워질 occurs in the trashed one alone.
    runCoro(insertRecord(m.db, QStringLiteral("r-live"), QStringLiteral("살아있는 기록 본문")));
    runCoro(insertSession(m.db, QStringLiteral("s-live"), QStringLiteral("r-live"), QStringLiteral("confirmed"),
                          QStringLiteral("확정된 상담 내용")));
    runCoro(insertExtraction(m.db, QStringLiteral("x-live"), QStringLiteral("r-live"), QStringLiteral("done"),
                             QStringLiteral("교우 관계 요약")));
    runCoro(insertRecord(m.db, QStringLiteral("r-trash"), QStringLiteral("휴지통 기록 본문")));
    runCoro(insertSession(m.db, QStringLiteral("s-trash"), QStringLiteral("r-trash"), QStringLiteral("confirmed"),
                          QStringLiteral("지워질 상담 내용")));
    runCoro(insertExtraction(m.db, QStringLiteral("x-trash"), QStringLiteral("r-trash"), QStringLiteral("done"),
                             QStringLiteral("지워질 요약 문장")));
    runCoro(m.db->runStatement(QStringLiteral("UPDATE records SET deleted_at = 1741046400 WHERE id = 'r-trash'")));
    // Taken from a database that the current code has set up, as the reference for what the reopen
    // must restore.
    const QStringList current = triggerSql(m.db);
    const QString path = m.db->filePath();
    m.close();
    {
        // The delete triggers as an earlier release made them: they rewrite
        // the record even when it is in the trash.
        test::RawSqlite raw(path);
        raw.exec(QStringLiteral("DROP TRIGGER record_extractions_fts_ad"));
        // Setting a column to itself changes no value but still counts as an update of the record,
        // so it can set off the update triggers on records. Nothing in the WHERE clause leaves out
        // a trashed record.
        raw.exec(QStringLiteral("CREATE TRIGGER record_extractions_fts_ad\n"
                                "AFTER DELETE ON record_extractions BEGIN\n"
                                "  UPDATE records SET local_updated_at = local_updated_at\n"
                                "  WHERE id = old.record_id;\n"
                                "END"));
        raw.exec(QStringLiteral("DROP TRIGGER sessions_fts_ad"));
        // This one works on the index directly: it removes the row by rowid, then inserts it again
        // if the record is live. The new row takes the record's own body and summary and nothing
        // from its extractions.
        raw.exec(QStringLiteral("CREATE TRIGGER sessions_fts_ad AFTER DELETE ON sessions\n"
                                "WHEN old.record_id IS NOT NULL BEGIN\n"
                                "  DELETE FROM records_fts\n"
                                "  WHERE rowid = (SELECT rowid FROM records WHERE id = old.record_id);\n"
                                "  INSERT INTO records_fts(rowid, record_id, body, summary)\n"
                                "  SELECT r.rowid, r.id, COALESCE(r.body, ''), COALESCE(r.summary, '')\n"
                                "  FROM records r WHERE r.id = old.record_id AND r.deleted_at IS NULL;\n"
                                "END"));
    }
    auto statements = std::make_shared<QStringList>();
    m.db = TestDatabase::open(m.directory->path(), false, statements);
    EXPECT_EQ(triggerSql(m.db), current);
    // One live record and one index row agree in number, so the refill here goes with the replaced
    // triggers, not with a difference in count.
    EXPECT_TRUE(rebuilt(*statements));

    const auto expectLiveHitsOnly = [this](const char *when) {
        // The checks run at two stages from the same lines; the trace adds the stage to a failure
        // message.
        SCOPED_TRACE(when);
        EXPECT_EQ(search(QStringLiteral("살아있는")), QStringList{QStringLiteral("r-live")});
        EXPECT_EQ(search(QStringLiteral("상담 내용")), QStringList{QStringLiteral("r-live")});
        EXPECT_EQ(search(QStringLiteral("관계 요약")), QStringList{QStringLiteral("r-live")});
        EXPECT_TRUE(search(QStringLiteral("휴지통")).isEmpty());
        EXPECT_TRUE(search(QStringLiteral("지워질")).isEmpty());
        EXPECT_EQ(misplacedRows(m.db), 0);
    };
    expectLiveHitsOnly("after the open");
    // What the purge does to a trashed record's rows leaves the index alone.
    runCoro(m.db->runStatement(QStringLiteral("DELETE FROM record_extractions WHERE id = 'x-trash'")));
    // The record is still in the trash, so these deletes have no index row to update and must not
    // create one.
    runCoro(m.db->runStatement(QStringLiteral("DELETE FROM sessions WHERE id = 's-trash'")));
    expectLiveHitsOnly("after deleting the trashed record's extraction and session");
    // A live record's still do their work.
    runCoro(m.db->runStatement(QStringLiteral("DELETE FROM record_extractions WHERE id = 'x-live'")));
    runCoro(m.db->runStatement(QStringLiteral("DELETE FROM sessions WHERE id = 's-live'")));
    EXPECT_TRUE(search(QStringLiteral("관계 요약")).isEmpty());
    EXPECT_TRUE(search(QStringLiteral("상담 내용")).isEmpty());
    // With session and extraction both gone, the row is back to the bare body, with no separator
    // left behind.
    EXPECT_EQ(indexedBody(m.db, QStringLiteral("r-live")), QStringLiteral("살아있는 기록 본문"));
    // Restored, the trashed record is indexed with what it has left.
    runCoro(m.db->runStatement(QStringLiteral("UPDATE records SET deleted_at = NULL WHERE id = 'r-trash'")));
    // The body returns to the index with the record. Its session and extraction were deleted while
    // it lay in the trash, so 지워질 still finds nothing.
    EXPECT_EQ(search(QStringLiteral("휴지통")), QStringList{QStringLiteral("r-trash")});
    EXPECT_TRUE(search(QStringLiteral("지워질")).isEmpty());

    // The next open finds its own triggers and goes straight on.
    m.close();
    statements->clear();
    m.db = TestDatabase::open(m.directory->path(), false, statements);
    EXPECT_FALSE(rebuilt(*statements));
    EXPECT_EQ(triggerSql(m.db), current);
}

// Every index row in rowid order, as text (white space aside: the triggers
// and the rebuild join the parts with different spacing).
QStringList indexRows(const std::shared_ptr<AppDatabase> &db)
{
    return runCoro(db->selectMapped<QString>(
        QStringLiteral("SELECT rowid, record_id, body, summary FROM records_fts ORDER BY rowid"), {}, [](const SqlRow &row) {
            // Gives rowid|record_id|body|summary. With the rowid in the text, a comparison also
            // covers where a row is stored. simplified() trims the ends and reduces inner runs of
            // white space to one space, so "가 기록 " and "가 기록" come out the same.
            return QStringList{QString::number(row.integer(QStringLiteral("rowid"))), row.text(QStringLiteral("record_id")),
                               row.text(QStringLiteral("body")).simplified(), row.text(QStringLiteral("summary")).simplified()}
                .join(QLatin1Char('|'));
        }));
}

// Compares the two ways of filling the index on data that mixes their cases by divisibility of the
// rowid. Record 12, for example, gets a summary of its own (divisible by 4) and a session (by 3)
// that is confirmed (by 2), but no extraction, edit or deletion.
TEST_F(RecordFtsIndexTest, TriggersKeepTheSameRowsAFullRebuildMakesOnAGeneratedAccount)
{
    // 10k records; sessions and extractions on some, then edits, moves and
    // deletes, all through the triggers.
    const char *const fill[] = {
        "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 10000)"
        " INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year, review_state, body,"
        " summary) SELECT printf('r%05d', i), 0, 'counsel_student', 'typed', 1772400000 + i, 2025, 'draft',"
        " printf('상담 %d 친구 관계', i), CASE WHEN i % 4 = 0 THEN printf('요약 %d', i) END FROM seq",
        "INSERT INTO sessions (id, local_updated_at, record_id, source, status, occurred_at, academic_year, final_text)"
        " SELECT 'x' || id, 0, id, 'text', CASE WHEN rowid % 2 = 0 THEN 'confirmed' ELSE 'draft_ready' END,"
        " occurred_at, 2025, '확정 본문 ' || id FROM records WHERE rowid % 3 = 0",
        "INSERT INTO record_extractions (id, local_updated_at, record_id, status, summary)"
        " SELECT 'e' || id, 0, id, 'done', '추출 요약 ' || id FROM records WHERE rowid % 5 = 0",
        "UPDATE records SET body = body || ' 수정됨' WHERE rowid % 7 = 0",
        "UPDATE records SET deleted_at = 1 WHERE rowid % 11 = 0",
        "UPDATE sessions SET record_id = 'r00001' WHERE id = 'xr00003'",
        "DELETE FROM sessions WHERE rowid % 13 = 0",
        "UPDATE record_extractions SET purged = 1 WHERE rowid % 17 = 0",
        "DELETE FROM records WHERE rowid % 19 = 0 AND id NOT IN (SELECT record_id FROM sessions WHERE record_id IS NOT NULL)"
        " AND id NOT IN (SELECT record_id FROM record_extractions)",
    };
    // The order counts, as later statements pick from what earlier ones left. The last delete
    // skips records that a session or an extraction still refers to. The literals are narrow
    // strings with Korean text, hence fromUtf8.
    for (const char *sql : fill)
        runCoro(m.db->runStatement(QString::fromUtf8(sql)));
    const QStringList maintained = indexRows(m.db);
    // Record 7 is edited and stays live, so it is indexed with the added word. Record 77 is edited
    // too but then trashed, since 77 is divisible by 7 and 11, and so leaves the index.
    const QStringList hits = search(QStringLiteral("수정됨"));
    // Of 10000 records 909 are trashed (every 11th) and at most 526 deleted (every 19th), so at
    // least 8565 stay live. The bound makes sure that the comparison below has rows to work on.
    ASSERT_GT(maintained.size(), 8000);
    EXPECT_EQ(misplacedRows(m.db), 0);

    // The open's check finds the index in step after all that.
    const QString path = m.db->filePath();
    auto statements = std::make_shared<QStringList>();
    m.close();
    m.db = TestDatabase::open(m.directory->path(), false, statements);
    EXPECT_FALSE(rebuilt(*statements));
    // With no refill in between, these are the rows the triggers wrote, read back unchanged after
    // the reopen.
    EXPECT_EQ(indexRows(m.db), maintained);

    // Force a full rebuild at the next open (one row lost) and compare.
    m.close();
    statements->clear();
    {
        test::RawSqlite raw(path);
        // The record of the lost row stays live, so the index is one row short and the refill has
        // to bring that row back.
        raw.exec(QStringLiteral("DELETE FROM records_fts WHERE rowid = (SELECT MIN(rowid) FROM records_fts)"));
    }
    m.db = TestDatabase::open(m.directory->path(), false, statements);
    const QStringList fresh = indexRows(m.db);
    EXPECT_TRUE(rebuilt(*statements));
    // Stops here on a difference in size, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(fresh.size(), maintained.size());
    // ASSERT ends the test at the first row that differs instead of reporting thousands, and
    // std::string lets the test library print the rows as readable text.
    for (qsizetype i = 0; i < fresh.size(); ++i)
        ASSERT_EQ(fresh[i].toStdString(), maintained[i].toStdString()) << i;
    EXPECT_EQ(search(QStringLiteral("수정됨")), hits);
    // Two empty results would also be equal, so the comparison above needs this to mean something.
    EXPECT_FALSE(hits.isEmpty());
}

TEST(RecordFtsUnavailableTest, AFailedPreparationLeavesNoIndexAndTheOpenSucceeds)
{
    // In place before the database is created, because the expected message is logged while it
    // opens. Declared first, it is also destroyed last, after the database.
    LogCapture log;
    // Made here rather than in a fixture, as the failure has to be requested when the database is
    // created.
    TestDatabase m = TestDatabase::create(/*failRecordFts=*/true);
    EXPECT_FALSE(runCoro(m.db->recordFtsAvailable()));
    // No trigger may stay behind without the table: it would refer to a missing records_fts and
    // make the insert below fail.
    EXPECT_TRUE(ftsObjects(m.db).isEmpty());
    EXPECT_EQ(LogCapture::captured().size(), 1);
    // Records are still written without triggers.
    runCoro(insertRecord(m.db, QStringLiteral("r-1"), QStringLiteral("검색 대상 기록")));

    // The open without the index is marked for the next one.
    EXPECT_TRUE(runCoro(m.db->readState(RecordFtsIndex::staleStateKey())).has_value());

    // The next open with a working library builds the index from the rows,
    // and the one after it goes straight on.
    m.close();
    auto statements = std::make_shared<QStringList>();
    m.db = TestDatabase::open(m.directory->path(), false, statements);
    EXPECT_TRUE(runCoro(m.db->recordFtsAvailable()));
    // No trigger saw this record being written, so the hit proves that the refill read it from the
    // records table.
    EXPECT_EQ(runCoro(searchRecords(m.db, QStringLiteral("검색 대"))), QStringList{QStringLiteral("r-1")});
    EXPECT_TRUE(rebuilt(*statements));
    // The mark goes once the index is built; the last open below relies on that to go on without
    // another refill.
    EXPECT_FALSE(runCoro(m.db->readState(RecordFtsIndex::staleStateKey())).has_value());
    // The capture is still running and its lines add up, so a count of one means that the working
    // open logged no further message with the prefix.
    EXPECT_EQ(LogCapture::captured().size(), 1);
    m.close();
    statements->clear();
    m.db = TestDatabase::open(m.directory->path(), false, statements);
    EXPECT_TRUE(runCoro(m.db->recordFtsAvailable()));
    EXPECT_FALSE(rebuilt(*statements));
    // There is no TearDown for this test, so it closes the last handle itself.
    m.close();
}

} // namespace
} // namespace norvash
