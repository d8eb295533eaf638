/*
 * Exercises the row types of the two outbox tables from both sides: what a companion may write,
 * and what a select gives back. The tests insert or update through a companion, then read the
 * stored row and compare it with an expected one; raw SQL comes in where a stored form must be
 * seen, or where a companion would refuse the value. Database calls are coroutines, and runCoro
 * drives them to their result, so the steps of a test run strictly one after another. The fixture
 * gives each test a newly created database and closes it afterwards.
 */
#include "RecordTablesFixture.h"

#include "data/AssetOutboxRows.h"
#include "data/DatabaseException.h"
#include "data/RecordingOutboxRows.h"
#include "data/RowValidationException.h"
#include "support/CoroTest.h"

#include <gtest/gtest.h>

#include <functional>

namespace norvash {
namespace {

using test::runCoro;
using test::TestDatabase;

// Whole seconds, so equality after a round trip does not depend on whether the column keeps
// fractions of a second.
const QDateTime kCreated = QDateTime::fromSecsSinceEpoch(1741046400);

// Rows from here differ in nothing but the id. Tests take the companion as a base, then clear or
// add slots for the case at hand.
RecordingOutboxRowsCompanion recording(const QString &id)
{
    return RecordingOutboxRowsCompanion::insert(id, QStringLiteral("capturing"), QStringLiteral("/tmp/a.m4a"),
                                                kCreated, kCreated);
}

// A real insert needs a record with the id recordId; the database refuses the row otherwise.
AssetOutboxRowsCompanion asset(const QString &id, const QString &recordId)
{
    return test::assetOutboxRow(id, recordId, kCreated);
}

// Awaits the update and drops its result, so the type fits Case::write. The parameters are taken
// by value because a coroutine keeps its own copies across a suspension; an exception from the
// update comes out when the returned task is awaited.
QCoro::Task<> updateRecording(std::shared_ptr<AppDatabase> db, RecordingOutboxRowsCompanion row)
{
    auto task = RecordingOutboxRows::update(db->recordingOutboxRows, QStringLiteral("rec-1"), std::move(row));
    co_await task;
}

class OutboxTablesTest : public ::testing::Test {
protected:
    void SetUp() override { m = TestDatabase::create(); }
    // RefusedRowsRunNoSql has already closed the database by the time this runs, so close() must
    // bear a second call.
    void TearDown() override { m.close(); }

    RecordingOutboxRow readRecording(const QString &id)
    {
        const auto rows = runCoro(RecordingOutboxRows::select(
            m.db->recordingOutboxRows, SqlWhere{QStringLiteral("id = ?"), {id}}));
        // ASSERT_EQ needs a function that returns void, so a wrong count is recorded and the code
        // goes on. With no row, value(0) yields a default-constructed one instead of reading out
        // of range.
        EXPECT_EQ(rows.size(), 1);
        return rows.value(0);
    }

    TestDatabase m;
};

TEST_F(OutboxTablesTest, ARecordingInsertedWithTheRequiredColumnsTakesTheDefaults)
{
    runCoro(RecordingOutboxRows::insert(m.db->recordingOutboxRows, recording(QStringLiteral("rec-1"))));

    RecordingOutboxRow expected;
    expected.id = QStringLiteral("rec-1");
    expected.state = QStringLiteral("capturing");
    expected.filePath = QStringLiteral("/tmp/a.m4a");
    // recording() does not pass this or the next four values; they have to be filled in on the way
    // to the stored row.
    expected.ext = QStringLiteral("m4a");
    expected.contentType = QStringLiteral("audio/mp4");
    expected.pipeline = QStringLiteral("counsel");
    expected.captureSource = QStringLiteral("recording");
    expected.recordKind = QStringLiteral("counsel_unknown");
    expected.createdAt = kCreated;
    expected.updatedAt = kCreated;
    EXPECT_EQ(readRecording(QStringLiteral("rec-1")), expected);
}

TEST_F(OutboxTablesTest, RefusedRowsRunNoSql)
{
    struct Case {
        const char *name;
        std::function<QCoro::Task<>(std::shared_ptr<AppDatabase>)> write;
        // SQL column names, compared as an ordered list: state has to be reported before ext.
        QStringList refused;
    };
    const QList<Case> cases{
        {"recording without updated_at",
         [](std::shared_ptr<AppDatabase> db) {
             RecordingOutboxRowsCompanion row = recording(QStringLiteral("rec-1"));
             row.updatedAt = {};
             return RecordingOutboxRows::insert(db->recordingOutboxRows, row);
         },
         {QStringLiteral("updated_at")}},
        {"recording with a null state and a null ext",
         [](std::shared_ptr<AppDatabase> db) {
             RecordingOutboxRowsCompanion row;
             // A null QString, not an empty one. The other slots stay absent, and an update
             // accepts that: updated_at, which an insert demands, is not among the refused columns
             // here.
             row.state = QString();
             row.ext = QString();
             return updateRecording(db, row);
         },
         {QStringLiteral("state"), QStringLiteral("ext")}},
        {"recording transcript that is not an object",
         [](std::shared_ptr<AppDatabase> db) {
             RecordingOutboxRowsCompanion row = recording(QStringLiteral("rec-1"));
             // Valid JSON of the wrong kind. Writing it is refused, while the same text already in
             // a cell reads as an empty object.
             row.transcript = Json::array({1, 2});
             return RecordingOutboxRows::insert(db->recordingOutboxRows, row);
         },
         {QStringLiteral("transcript")}},
        {"asset without ord",
         [](std::shared_ptr<AppDatabase> db) {
             AssetOutboxRowsCompanion row = asset(QStringLiteral("as-1"), QStringLiteral("r-1"));
             row.ord = {};
             return AssetOutboxRows::insert(db->assetOutboxRows, row);
         },
         {QStringLiteral("ord")}},
        {"asset with an invalid created_at",
         [](std::shared_ptr<AppDatabase> db) {
             AssetOutboxRowsCompanion row = asset(QStringLiteral("as-1"), QStringLiteral("r-1"));
             // The slot is present but holds an invalid time, which is refused under the column's
             // name just as a missing value is.
             row.createdAt = QDateTime();
             return AssetOutboxRows::insert(db->assetOutboxRows, row);
         },
         {QStringLiteral("created_at")}},
    };
    // On a closed database any statement fails with StateException, so a
    // RowValidationException shows that no SQL was attempted.
    m.close();
    // m.db is still set after close(), and the writes go on reaching the table members through it.
    for (const Case &c : cases) {
        try {
            runCoro(c.write(m.db));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const RowValidationException &error) {
            EXPECT_EQ(error.columns(), c.refused) << c.name;
        } catch (const std::exception &error) {
            // Any other exception means that the refusal did not come from validation. It is
            // recorded without ending the loop, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": " << error.what();
        }
    }
}

// A slot has three states: absent leaves the column alone, a value replaces it, and std::nullopt
// writes NULL.
TEST_F(OutboxTablesTest, AnUpdateWritesOnlyPresentSlots)
{
    RecordingOutboxRowsCompanion insert = recording(QStringLiteral("rec-1"));
    insert.sessionId = QStringLiteral("s-1");
    insert.topics = QStringList{};
    insert.uploadHeaders = Json{{"Content-Type", "audio/mp4"}, {"_phone_relay", true}};
    runCoro(RecordingOutboxRows::insert(m.db->recordingOutboxRows, insert));
    // Read as raw text because a damaged topics cell also reads as an empty list; the row type
    // could not prove that [] was stored.
    EXPECT_EQ(runCoro(m.db->selectOne(QStringLiteral("SELECT topics FROM recording_outbox_rows")))
                  .text(QStringLiteral("topics")),
              QStringLiteral("[]"));

    RecordingOutboxRowsCompanion change;
    change.state = QStringLiteral("captured");
    EXPECT_EQ(runCoro(RecordingOutboxRows::update(m.db->recordingOutboxRows, QStringLiteral("rec-1"), change)), 1);
    RecordingOutboxRow row = readRecording(QStringLiteral("rec-1"));
    EXPECT_EQ(row.state, QStringLiteral("captured"));
    EXPECT_EQ(row.sessionId, QStringLiteral("s-1"));
    EXPECT_EQ(row.topics, QStringList{});
    // The extra parentheses are needed: the preprocessor does not group by braces and would split
    // the argument at the commas.
    EXPECT_EQ(row.uploadHeaders, (Json{{"Content-Type", "audio/mp4"}, {"_phone_relay", true}}));

    RecordingOutboxRowsCompanion clear;
    clear.sessionId = std::nullopt;
    clear.uploadHeaders = std::nullopt;
    runCoro(RecordingOutboxRows::update(m.db->recordingOutboxRows, QStringLiteral("rec-1"), clear));
    row = readRecording(QStringLiteral("rec-1"));
    EXPECT_EQ(row.sessionId, std::nullopt);
    EXPECT_EQ(row.uploadHeaders, std::nullopt);
    EXPECT_EQ(row.state, QStringLiteral("captured"));
}

TEST_F(OutboxTablesTest, DamagedJsonCellsAndUnknownStatesStillRead)
{
    runCoro(RecordingOutboxRows::insert(m.db->recordingOutboxRows, recording(QStringLiteral("rec-1"))));
    // Raw SQL, since the companion refuses a transcript like this one. The cells are damaged in
    // different ways: an array where an object belongs, text that does not parse, and an object
    // where a list belongs.
    runCoro(m.db->runStatement(QStringLiteral(
        "UPDATE recording_outbox_rows SET transcript = '[1, 2]', upload_headers = 'not json', topics = '{\"a\": 1}', "
        "state = 'teleporting'")));
    const RecordingOutboxRow row = readRecording(QStringLiteral("rec-1"));
    EXPECT_EQ(row.transcript, Json::object());
    // An empty object, not std::nullopt, so a damaged cell stays distinct from a NULL one.
    EXPECT_EQ(row.uploadHeaders, Json::object());
    EXPECT_EQ(row.topics, QStringList{});
    EXPECT_EQ(row.state, QStringLiteral("teleporting"));
}

TEST_F(OutboxTablesTest, JoinedRowsReadBehindTheirTablePrefix)
{
    runCoro(RecordingOutboxRows::insert(m.db->recordingOutboxRows, recording(QStringLiteral("rec-1"))));
    // Built by hand in the shape a join gives: id becomes o.id. The prefix is passed to fromRow
    // without the dot.
    SqlRow prefixed;
    const SqlRow plain = runCoro(m.db->selectOne(QStringLiteral("SELECT * FROM recording_outbox_rows")));
    for (const QString &column : plain.columns())
        prefixed.set(QStringLiteral("o.") + column, plain.value(column));
    EXPECT_EQ(RecordingOutboxRow::fromRow(prefixed, QStringLiteral("o")), RecordingOutboxRow::fromRow(plain));
}

TEST_F(OutboxTablesTest, AssetRowsNeedTheirRecordAndKeepUntouchedColumns)
{
    EXPECT_THROW(runCoro(AssetOutboxRows::insert(m.db->assetOutboxRows,
                                                 asset(QStringLiteral("as-1"), QStringLiteral("no-record")))),
                 DatabaseException);

    runCoro(test::insertRecord(m.db, QStringLiteral("r-1"), QStringLiteral("본문")));
    runCoro(AssetOutboxRows::insert(m.db->assetOutboxRows, asset(QStringLiteral("as-1"), QStringLiteral("r-1"))));
    // Two files of one record may share a position.
    runCoro(AssetOutboxRows::insert(m.db->assetOutboxRows, asset(QStringLiteral("as-2"), QStringLiteral("r-1"))));

    AssetOutboxRowsCompanion change;
    change.state = QStringLiteral("failed");
    change.lastError = QStringLiteral("source_missing");
    runCoro(AssetOutboxRows::update(m.db->assetOutboxRows, QStringLiteral("as-1"), change));

    // Ordered by id, so rows[0] is the changed as-1 and rows[1] the untouched as-2.
    const auto rows = runCoro(AssetOutboxRows::select(m.db->assetOutboxRows, {}, QStringLiteral("id")));
    ASSERT_EQ(rows.size(), 2);
    // Both assets came from the same helper and record, so as-2 shows what as-1 held before the
    // update. Only the fields that depend on the id or were changed are then set.
    AssetOutboxRow expected = rows[1];
    expected.id = QStringLiteral("as-1");
    expected.localPath = QStringLiteral("/tmp/assets/as-1.jpg");
    expected.state = QStringLiteral("failed");
    expected.lastError = QStringLiteral("source_missing");
    EXPECT_EQ(rows[0], expected);
    EXPECT_EQ(rows[1].attempts, 0);
    // Needed because expected is copied from rows[1]: an update that wrongly hit both rows would
    // pass the comparison above, but would leave source_missing here.
    EXPECT_EQ(rows[1].lastError, std::nullopt);
}

} // namespace
} // namespace norvash
