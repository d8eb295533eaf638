#include "data/SqlConnection.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <thread>

namespace norvash {
namespace {

// Runs `body` with a connection to a fresh in-memory database on a thread of
// its own, as the database's worker runs its connection; an error thrown
// there is thrown again here.
void onConnectionThread(const std::function<void(SqlConnection &)> &body)
{
    std::exception_ptr failure;
    std::thread worker([&body, &failure] {
        try {
            SqlConnection connection(QStringLiteral(":memory:"));
            connection.open();
            body(connection);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

// The select a row callback interrupts, and what it reads when left alone.
const QString kRunningSelect = QStringLiteral("SELECT n FROM numbers WHERE n >= ? ORDER BY n");
const QList<qint64> kAllNumbers{1, 2, 3};

QList<qint64> numbersFrom(SqlConnection &connection, const std::function<void(qint64)> &onRow = {})
{
    QList<qint64> numbers;
    connection.forEachCursor(kRunningSelect, {1}, [&numbers, &onRow](const SqlCursor &row) {
        numbers.append(row.integer(0));
        if (onRow)
            onRow(row.integer(0));
    });
    return numbers;
}

TEST(SqlConnectionTest, ARunningStatementOutlastsTheStatementsItsRowCallbackRuns)
{
    struct Case {
        const char *what;
        // Runs on the connection's thread while the select stands on row `n`.
        std::function<void(SqlConnection &, qint64 n)> duringRow;
    };
    const Case cases[] = {
        {"more new statements than the cache keeps",
         [](SqlConnection &connection, qint64 n) {
             for (int i = 0; i < 300; ++i)
                 connection.execute(QStringLiteral("SELECT %1").arg(n * 1000 + i));
         }},
        {"the running statement's own text, from the start",
         [](SqlConnection &connection, qint64) { EXPECT_EQ(numbersFrom(connection), kAllNumbers); }},
        {"the running statement's own text, twice nested",
         [](SqlConnection &connection, qint64 n) {
             if (n == 2)
                 EXPECT_EQ(numbersFrom(connection, [&connection](qint64) { numbersFrom(connection); }), kAllNumbers);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        onConnectionThread([&c](SqlConnection &connection) {
            connection.execute(QStringLiteral("CREATE TABLE numbers (n INTEGER)"));
            connection.execute(QStringLiteral("INSERT INTO numbers VALUES (1), (2), (3)"));
            EXPECT_EQ(numbersFrom(connection, [&](qint64 n) { c.duringRow(connection, n); }), kAllNumbers);
            // The statement is still prepared and bound afresh at its next run.
            EXPECT_EQ(numbersFrom(connection), kAllNumbers);
            EXPECT_EQ(connection.select(QStringLiteral("SELECT count(*) AS c FROM numbers")).first().integer(
                          QStringLiteral("c")),
                      3);
        });
    }
}

} // namespace
} // namespace norvash
