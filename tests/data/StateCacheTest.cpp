/*
 * Checks two keyed stores of the database: state, which holds text, and cache, which holds JSON
 * objects. Every database call is a coroutine that runCoro drives to its end before the next step,
 * except in the last test, where several transactions are outstanding together. Results are read
 * back through the store's own reader and, where the stored form matters, through plain SQL on the
 * underlying table.
 */
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "DatabaseFixture.h"

#include <cmath>

namespace norvash {
namespace {

using test::DatabaseTest;
using test::runCoro;

TEST_F(DatabaseTest, StateKeepsOneRowPerExactKey)
{
    auto db = open();
    EXPECT_FALSE(runCoro(db->readState(QStringLiteral("sync_cursor"))).has_value());

    runCoro(db->writeState(QStringLiteral("sync_cursor"), QStringLiteral("1")));
    runCoro(db->writeState(QStringLiteral("sync_cursor"), QStringLiteral("2")));
    runCoro(db->writeState(QStringLiteral("Sync_Cursor"), QStringLiteral("other")));
    // A null QString must come back as present but empty, so a reader can tell this key from one
    // that was never written.
    runCoro(db->writeState(QStringLiteral("empty"), QString()));
    runCoro(db->writeState(QStringLiteral("blank"), QStringLiteral("  ")));

    EXPECT_EQ(runCoro(db->readState(QStringLiteral("sync_cursor"))), QStringLiteral("2"));
    EXPECT_EQ(runCoro(db->readState(QStringLiteral("Sync_Cursor"))), QStringLiteral("other"));
    EXPECT_EQ(runCoro(db->readState(QStringLiteral("blank"))), QStringLiteral("  "));
    const auto empty = runCoro(db->readState(QStringLiteral("empty")));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());

    const auto rows = runCoro(db->selectRows(
        QStringLiteral("SELECT key, value, typeof(value) AS kind FROM sync_state_rows ORDER BY key")));
    // Five writes leave four rows: the second "sync_cursor" replaced the first, while
    // "Sync_Cursor" differs in case and has a row of its own. The typeof check below would report
    // "null" if the null string had been bound as SQL NULL.
    ASSERT_EQ(rows.size(), 4);
    for (const SqlRow &row : rows)
        EXPECT_EQ(row.text(QStringLiteral("kind")), QStringLiteral("text")) << row.text(QStringLiteral("key")).toStdString();
}

TEST_F(DatabaseTest, CacheStoresObjectsInTheirKeyOrder)
{
    // The half second shows how updated_at is cut to whole seconds: after the ten-second advance
    // the clock reads 08:00:10.500, and the row must hold 08:00:10, not a value rounded up to
    // 08:00:11.
    VirtualClock clock(QDateTime(QDate(2026, 4, 1), QTime(8, 0, 0, 500), Qt::LocalTime));
    auto db = open(QStringLiteral("teacher-1"), {QString(), nullptr, &clock});
    EXPECT_FALSE(runCoro(db->readCache(QStringLiteral("bootstrap.config"))).has_value());

    runCoro(db->writeCache(QStringLiteral("empty"), Json::object()));
    // A null Json is accepted and stored as an empty object, so the column holds "{}" for both
    // keys.
    runCoro(db->writeCache(QStringLiteral("null"), Json()));
    const auto stored = runCoro(db->selectRows(QStringLiteral("SELECT json FROM cache_rows ORDER BY key")));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].text(QStringLiteral("json")), QStringLiteral("{}"));
    EXPECT_EQ(stored[1].text(QStringLiteral("json")), QStringLiteral("{}"));
    EXPECT_EQ(runCoro(db->readCache(QStringLiteral("empty"))), Json::object());

    Json config = Json::object();
    // "z" goes in before "a" on purpose: a container or writer that sorted its keys would put "a"
    // first and fail the text comparison below.
    config["z"] = 1;
    config["a"] = Json{{"nested", true}};
    runCoro(db->writeCache(QStringLiteral("m2.catalog_config"), Json{{"old", 1}}));
    clock.advance(std::chrono::seconds(10));
    runCoro(db->writeCache(QStringLiteral("m2.catalog_config"), config));
    const auto read = runCoro(db->readCache(QStringLiteral("m2.catalog_config")));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(json::dumpString(*read), QStringLiteral(R"({"z":1,"a":{"nested":true}})"));
    // Cache keys are matched by exact case, as state keys are.
    EXPECT_FALSE(runCoro(db->readCache(QStringLiteral("M2.CATALOG_CONFIG"))).has_value());

    const auto row = runCoro(db->selectOne(QStringLiteral("SELECT count(*) AS n, max(updated_at) AS at FROM cache_rows "
                                                          "WHERE key = 'm2.catalog_config'")));
    EXPECT_EQ(row.integer(QStringLiteral("n")), 1);
    // The time is that of the second write, so replacing an entry also renews its timestamp.
    EXPECT_EQ(row.integer(QStringLiteral("at")), clock.now().toSecsSinceEpoch());
}

TEST_F(DatabaseTest, CacheReadFailsOnStoredTextThatIsNotAnObject)
{
    auto db = open();
    struct Case {
        QString stored;
        bool typeError;
    };
    const Case cases[] = {
        {QStringLiteral("[1,2]"), true},
        {QStringLiteral("\"text\""), true},
        {QStringLiteral("3"), true},
        {QStringLiteral("{broken"), false},
    };
    for (const Case &c : cases) {
        // Plain SQL plants the text because writeCache refuses anything but an object. OR REPLACE
        // lets each case reuse the key "bad".
        runCoro(db->runStatement(QStringLiteral("INSERT OR REPLACE INTO cache_rows (key, json, updated_at) VALUES ('bad', ?, 0)"),
                                 {c.stored}));
        // Well-formed JSON of another kind is a type error; text that does not parse is a format
        // error.
        if (c.typeError)
            EXPECT_THROW(runCoro(db->readCache(QStringLiteral("bad"))), TypeException) << c.stored.toStdString();
        else
            EXPECT_THROW(runCoro(db->readCache(QStringLiteral("bad"))), FormatException) << c.stored.toStdString();
        // The row is left as it was.
        EXPECT_EQ(runCoro(db->selectOne(QStringLiteral("SELECT json FROM cache_rows WHERE key = 'bad'"))).text(QStringLiteral("json")),
                  c.stored);
    }
}

TEST_F(DatabaseTest, CacheWriteOfAnUnencodableValueWritesNothing)
{
    auto db = open();
    runCoro(db->writeCache(QStringLiteral("k"), Json{{"kept", 1}}));
    // JSON has no form for NaN, so encoding fails. This must happen before the row is touched, or
    // the value kept above would be lost.
    EXPECT_THROW(runCoro(db->writeCache(QStringLiteral("k"), Json{{"x", std::nan("")}})), FormatException);
    EXPECT_THROW(runCoro(db->writeCache(QStringLiteral("k"), Json::array())), ArgumentException);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(runCoro(db->readCache(QStringLiteral("k"))), (Json{{"kept", 1}}));
}

TEST_F(DatabaseTest, ReadModifyWriteInsideOneTransaction)
{
    auto db = open();
    runCoro(db->writeState(QStringLiteral("counter"), QStringLiteral("0")));
    // The tasks are collected rather than awaited one by one, so all five transactions compete for
    // the same counter.
    std::vector<QCoro::Task<>> increments;
    for (int i = 0; i < 5; ++i) {
        // The lambda captures nothing: captures would live in the lambda object, not in the
        // coroutine's frame, and could be gone when the body resumes. The by-value parameter does
        // live in the frame.
        increments.push_back(db->transaction([](Transaction tx) -> QCoro::Task<> {
            const auto value = co_await tx.readState(QStringLiteral("counter"));
            co_await tx.writeState(QStringLiteral("counter"), QString::number(value.value_or(QStringLiteral("0")).toInt() + 1));
        }));
    }
    runCoro(whenAll(std::move(increments)));
    // If two bodies could interleave at their co_await, both might read the same number and one
    // increment would vanish, ending below 5.
    EXPECT_EQ(runCoro(db->readState(QStringLiteral("counter"))), QStringLiteral("5"));
}

} // namespace
} // namespace norvash
