/*
 * Checks how records and their seals are read from the database into RecordPdfMetadata. The
 * database tests open an AppDatabase whose statement hook logs the SQL, insert their own rows, run
 * loadRecordPdfMetadata on a list of ids and look into the map, keyed by id, that comes back. The
 * log and the failure switch are fixture state shared with the hook, which sees the inserts as
 * well, so a test clears the log or turns failure on only once its setup is done. The last test
 * needs no database and hands rows straight to recordPdfMetadataFromRow.
 */
#include "services/RecordPdfMetadata.h"

#include "core/Errors.h"
#include "data/DatabaseException.h"
#include "data/DatabaseFixture.h"
#include "domain/RecordIntegrity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace norvash;
using namespace norvash::test;

namespace {

// An invalid QVariant is bound as SQL NULL, so a missing value is stored as NULL and not as an
// empty string.
QVariant orNull(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

class RecordPdfMetadataTest : public DatabaseTest {
protected:
    std::shared_ptr<AppDatabase> openCounting()
    {
        AppDatabaseOptions options;
        // The hook captures the fixture itself, so it must not run once the fixture's members are
        // gone.
        options.statementHook = [this](const QString &sql) {
            std::lock_guard lock(mutex);
            // Throwing before the append keeps a refused statement out of the log.
            if (failEverything)
                throw DatabaseException(QStringLiteral("disk I/O error"), QStringLiteral("10"));
            statements.append(sql);
        };
        return open(QStringLiteral("teacher-1"), std::move(options));
    }

    void insertRecord(const std::shared_ptr<AppDatabase> &db, const QString &id, const std::optional<QString> &body,
                      const std::optional<QString> &recordNo = std::nullopt, qint64 revisions = 0)
    {
        // The four placeholders are id, body, record_no and revision_count, and the bound list
        // must keep that order.
        runCoro(db->runStatement(
            QStringLiteral("INSERT INTO records (id, kind, capture_source, occurred_at, academic_year, body, review_state, "
                           "record_no, revision_count, local_updated_at) VALUES (?, 'counsel_student', 'typed', 1772582700, "
                           "2026, ?, 'reviewed', ?, ?, 1772582700)"),
            QVariantList{id, orNull(body), orNull(recordNo), revisions}));
    }

    void insertSeal(const std::shared_ptr<AppDatabase> &db, const QString &recordId, const QString &kind,
                    const QString &sha256, const QVariant &sealedAt)
    {
        // The seal's own id is built from record and kind, such as "r-revision", so the original
        // and a revision of one record get different ids. sealed_at takes a QVariant because the
        // tests store both integers and text there.
        runCoro(db->runStatement(
            QStringLiteral("INSERT INTO record_seals (id, record_id, kind, sha256, canonical_version, sealed_at) "
                           "VALUES (?, ?, ?, ?, 1, ?)"),
            QVariantList{QString(recordId + QLatin1Char('-') + kind), recordId, kind, sha256, sealedAt}));
    }

    qsizetype statementCount()
    {
        std::lock_guard lock(mutex);
        return statements.size();
    }

    QList<qsizetype> selectPlaceholderCounts()
    {
        std::lock_guard lock(mutex);
        QList<qsizetype> counts;
        for (const QString &sql : std::as_const(statements)) {
            // Inserts name record_seals too, so only statements that begin with SELECT count. The
            // number of question marks is the number of bound values, which shows the size of a
            // chunk.
            if (sql.contains(QStringLiteral("record_seals")) && sql.startsWith(QStringLiteral("SELECT")))
                counts.append(sql.count(QLatin1Char('?')));
        }
        return counts;
    }

    std::mutex mutex;
    QStringList statements;
    // Atomic because the tests set it without taking the mutex.
    std::atomic<bool> failEverything{false};
};

TEST_F(RecordPdfMetadataTest, NoIdsRunNoStatement)
{
    auto db = openCounting();
    // From here any statement would throw, so an empty result also proves that none was run.
    failEverything = true;
    EXPECT_TRUE(runCoro(loadRecordPdfMetadata(db, {})).isEmpty());
    EXPECT_TRUE(runCoro(loadRecordPdfMetadata(db, {QString(), QString()})).isEmpty());
}

TEST_F(RecordPdfMetadataTest, ReadsInChunksOfFourHundredIdsAndLeavesUnknownIdsOut)
{
    auto db = openCounting();
    insertRecord(db, QStringLiteral("id-0"), QStringLiteral("본문"), QStringLiteral("2026-0001"), 2);
    insertRecord(db, QStringLiteral("id-400"), QStringLiteral("본문"));
    QStringList ids;
    for (int i = 0; i < 401; ++i) {
        // The loop gives 401 different ids, and "id-0" once more at each of 0, 50, up to 400, nine
        // extra entries. Only with duplicates and the empty id dropped do the chunks come out as
        // 400 and 1; all 411 entries would give 400 and 11.
        ids.append(QStringLiteral("id-%1").arg(i));
        if (i % 50 == 0)
            ids.append(QStringLiteral("id-0"));
    }
    ids.append(QString());
    {
        std::lock_guard lock(mutex);
        // Opening the database and inserting the two records went through the hook as well, and
        // would spoil the count.
        statements.clear();
    }
    const auto metadata = runCoro(loadRecordPdfMetadata(db, ids));
    EXPECT_EQ(statementCount(), 2);
    EXPECT_EQ(selectPlaceholderCounts(), (QList<qsizetype>{400, 1}));
    ASSERT_EQ(metadata.size(), 2);
    EXPECT_EQ(metadata.value(QStringLiteral("id-0")).recordNo, QStringLiteral("2026-0001"));
    EXPECT_EQ(metadata.value(QStringLiteral("id-0")).revisionCount, 2);
    // The last distinct id, so it is found only if the second chunk is read and merged with the
    // first.
    EXPECT_TRUE(metadata.contains(QStringLiteral("id-400")));
    EXPECT_FALSE(metadata.contains(QStringLiteral("id-7")));
}

TEST_F(RecordPdfMetadataTest, BodyMatchesTheSealThroughItsCanonicalForm)
{
    const QString sealed = QStringLiteral("첫 줄\n둘째 줄");
    // Every record below is sealed with this one digest; only the bodies differ.
    const QString digest = canonicalBodySha256(sealed);
    struct Case {
        const char *name;
        std::optional<QString> body;
        bool matches;
    };
    const Case cases[] = {
        {"same", sealed, true},
        {"trailing spaces", QStringLiteral("첫 줄   \n둘째 줄\t"), true},
        {"crlf", QStringLiteral("첫 줄\r\n둘째 줄"), true},
        {"edge blank lines", QStringLiteral("\n\n첫 줄\n둘째 줄\n\n"), true},
        {"edited", QStringLiteral("첫 줄\n셋째 줄"), false},
        {"null body", std::nullopt, false},
    };
    auto db = openCounting();
    for (const Case &c : cases) {
        const QString id = QString::fromLatin1(c.name);
        insertRecord(db, id, c.body, std::nullopt, 1);
        insertSeal(db, id, QStringLiteral("original"), digest, qint64(1772582700));
    }
    QStringList ids;
    for (const Case &c : cases)
        ids.append(QString::fromLatin1(c.name));
    const auto metadata = runCoro(loadRecordPdfMetadata(db, ids));
    for (const Case &c : cases) {
        const RecordPdfMetadata found = metadata.value(QString::fromLatin1(c.name));
        EXPECT_EQ(found.bodyMatchesSeal, c.matches) << c.name;
        // value() gives a default object for an id that is not in the map, whose match flag could
        // pass for a false case. The digest shows that the row was really read, and that an edited
        // or null body still reports its seal's fingerprint.
        EXPECT_EQ(found.fingerprintSha256, digest) << c.name;
    }
}

TEST_F(RecordPdfMetadataTest, OnlyTheOriginalSealCounts)
{
    auto db = openCounting();
    insertRecord(db, QStringLiteral("r"), QStringLiteral("본문"), QStringLiteral("2026-0042"), 3);
    // The digest fits the body on purpose: if a revision seal were taken into account, the
    // fingerprint, the seal time and the match would differ from the expected defaults.
    insertSeal(db, QStringLiteral("r"), QStringLiteral("revision"), canonicalBodySha256(QStringLiteral("본문")), qint64(1772582700));
    const auto metadata = runCoro(loadRecordPdfMetadata(db, {QStringLiteral("r")}));
    RecordPdfMetadata expected;
    expected.recordNo = QStringLiteral("2026-0042");
    expected.revisionCount = 3;
    EXPECT_EQ(metadata.value(QStringLiteral("r")), expected);
}

TEST_F(RecordPdfMetadataTest, SealTimeReadsAsSecondsOrIsoText)
{
    auto db = openCounting();
    // 1772582700 seconds is 2026-03-04T00:05:00Z, the text stored for "iso". QDateTime compares
    // instants, so the time zone of either side does not matter.
    const QDateTime expected = QDateTime::fromSecsSinceEpoch(1772582700);
    insertRecord(db, QStringLiteral("seconds"), QStringLiteral("본문"));
    insertSeal(db, QStringLiteral("seconds"), QStringLiteral("original"), QStringLiteral("ab"), qint64(1772582700));
    insertRecord(db, QStringLiteral("iso"), QStringLiteral("본문"));
    insertSeal(db, QStringLiteral("iso"), QStringLiteral("original"), QStringLiteral("ab"), QStringLiteral("2026-03-04T00:05:00Z"));
    const auto metadata = runCoro(loadRecordPdfMetadata(db, {QStringLiteral("seconds"), QStringLiteral("iso")}));
    EXPECT_EQ(metadata.value(QStringLiteral("seconds")).sealedAt, expected);
    EXPECT_EQ(metadata.value(QStringLiteral("iso")).sealedAt, expected);

    insertRecord(db, QStringLiteral("bad"), QStringLiteral("본문"));
    insertSeal(db, QStringLiteral("bad"), QStringLiteral("original"), QStringLiteral("ab"), QStringLiteral("어제 오후"));
    // The readable "iso" seal is asked for along with the bad one: a single unreadable time fails
    // the whole load instead of leaving its record out.
    const auto failure = failureOf(loadRecordPdfMetadata(db, {QStringLiteral("iso"), QStringLiteral("bad")}));
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), FormatException);
}

TEST_F(RecordPdfMetadataTest, DatabaseErrorReachesTheCallerUnchanged)
{
    auto db = openCounting();
    insertRecord(db, QStringLiteral("r"), QStringLiteral("본문"));
    // Set after the insert, so that the load is what meets the error.
    failEverything = true;
    const auto failure = failureOf(loadRecordPdfMetadata(db, {QStringLiteral("r")}));
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const DatabaseException &error) {
        // Both parts must equal what the hook threw; an exception of another type would leave the
        // try block and fail the test.
        EXPECT_EQ(error.message(), QStringLiteral("disk I/O error"));
        EXPECT_EQ(error.sqliteCode(), QStringLiteral("10"));
    }
}

// The schema keeps revision_count NOT NULL, so a damaged row is fed to the
// row reading directly.
TEST(RecordPdfMetadataRowTest, NullRevisionCountFailsAndOtherSealTimeKindsGiveNone)
{
    SqlRow damaged{{QStringLiteral("id"), QStringLiteral("r")}, {QStringLiteral("record_no"), QVariant()},
                   {QStringLiteral("revision_count"), QVariant()}, {QStringLiteral("body"), QStringLiteral("본문")},
                   {QStringLiteral("sha256"), QVariant()}, {QStringLiteral("sealed_at"), QVariant()}};
    EXPECT_THROW(recordPdfMetadataFromRow(damaged), StateException);

    // The count is a valid 0 here, so the row is read to its end. A floating-point seal time is
    // neither seconds nor text and gives no time, where malformed text throws.
    SqlRow real{{QStringLiteral("id"), QStringLiteral("r")}, {QStringLiteral("record_no"), QVariant()},
                {QStringLiteral("revision_count"), qint64(0)}, {QStringLiteral("body"), QVariant()},
                {QStringLiteral("sha256"), QStringLiteral("ab")}, {QStringLiteral("sealed_at"), 1.5}};
    EXPECT_EQ(recordPdfMetadataFromRow(real).second.sealedAt, std::nullopt);
}

} // namespace
