// Account database throughput against the raw SQLite C API in the same run:
// - 100k rows through runBatch in one transaction: <= 1.5x raw prepared inserts;
// - one record insert (with its index triggers) at 100k records <= 2x at 10k;
// - 10k session inserts <= 12x 1k session inserts;
// - reopening a 100k-record file <= 3x reopening a 1k-record file;
// - the statement by which RecordQueries searches, at 100k records, <= 1.5x
//   the raw FTS5 MATCH of the same query: the same statement, full-text
//   MATCH and all, through the raw C API. Through AppDatabase it is read as
//   the search reads it, by position on the database thread; the same
//   statement into generic rows (a value per cell) is printed beside it. A MATCH that returns rowids alone
//   is printed beside it, but is not the search's work: the search must
//   also read the hits' records, find the students named by the query and
//   sort, which the C API needs about three times the rowid MATCH for.
// The process's CPU time (both threads) is printed beside the wall times the
// goals of the inserts and the search take: on a shared machine the wall
// time also counts waiting for a core and for the disk.
#include "ProcessCpuTime.h"
#include "data/AppDatabase.h"
#include "data/RecordQueries.h"
#include "data/SqlConnection.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>

namespace norvash {
namespace {

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

std::shared_ptr<AppDatabase> openDatabase(const QString &directory, const QString &user)
{
    AppDatabaseOptions options;
    options.supportDirectory = directory;
    return test::runCoro(AppDatabase::openForUser(user, options));
}

// `count` live records (one in a thousand holding the search term), each with
// one of 30 students as primary student and linked to it, written as the
// program writes many rows (a sync merge, an import): one batch, each row its
// own statement, so the full-text index takes the shape those writes give
// it. (One INSERT ... SELECT of them all through the triggers leaves the index
// in a shape no program path makes, with every later write paying for merging
// its large segments.)
void fillRecords(AppDatabase &db, int count)
{
    test::runCoro(db.runStatement(
        QStringLiteral("INSERT INTO classes (id, local_updated_at, academic_year, name) VALUES ('c1', 0, 2025, '3-2')")));
    test::runCoro(db.runStatement(
        QStringLiteral("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 30)"
                       " INSERT INTO students (id, local_updated_at, class_id, name, number)"
                       " SELECT printf('s%02d', i), 0, 'c1', printf('학생%02d', i), i FROM seq")));
    QList<QVariantList> records;
    QList<QVariantList> links;
    records.reserve(count);
    links.reserve(count);
    for (int i = 1; i <= count; ++i) {
        QString body = QStringLiteral("상담 내용 %1: 친구 관계와 학업 계획을 이야기함").arg(i);
        if (i % 1000 == 7)
            body += QStringLiteral(" 등교거부");
        const QString id = QString::asprintf("r%07d", i);
        const QString student = QString::asprintf("s%02d", i % 30 + 1);
        records.append(QVariantList{id, qint64(1772400000) + i, body, student});
        links.append(QVariantList{QString(QLatin1Char('l') + id), id, student});
    }
    test::runCoro(db.runBatch(QStringLiteral("INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at,"
                                             " academic_year, review_state, body, primary_student_id) VALUES (?, 0,"
                                             " 'counsel_student', 'typed', ?, 2025, 'draft', ?, ?)"),
                              std::move(records)));
    test::runCoro(db.runBatch(QStringLiteral("INSERT INTO record_students (id, local_updated_at, record_id, student_id,"
                                             " role, link_source) VALUES (?, 0, ?, ?, 'primary', 'teacher')"),
                              std::move(links)));
}

// --- batch against raw ----------------------------------------------------------------

// The connection settings the account database uses.
void applyAccountPragmas(sqlite3 *handle)
{
    sqlite3_exec(handle, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
    sqlite3_exec(handle, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
}

CpuWallMs rawInsertMs(sqlite3 *handle, int rows)
{
    return timedRun([handle, rows] {
        sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(handle, "INSERT INTO bulk (n, label) VALUES (?, ?)", -1, &statement, nullptr);
        for (int i = 0; i < rows; ++i) {
            const QByteArray label = QStringLiteral("row %1").arg(i).toUtf8();
            sqlite3_bind_int64(statement, 1, i);
            sqlite3_bind_text(statement, 2, label.constData(), int(label.size()), SQLITE_TRANSIENT);
            sqlite3_step(statement);
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    });
}

CpuWallMs batchInsertMs(AppDatabase &db, int rows)
{
    return timedRun([&db, rows] {
        // Building the value lists is part of the caller's cost.
        QList<QVariantList> lists;
        lists.reserve(rows);
        for (int i = 0; i < rows; ++i)
            lists.append(QVariantList{i, QStringLiteral("row %1").arg(i)});
        test::runCoro(db.runBatch(QStringLiteral("INSERT INTO bulk (n, label) VALUES (?, ?)"), std::move(lists)));
    });
}

// Rounds of 100k rows each way, alternating, into the same two tables; the
// best round of each (the machine is shared, and a round that another
// process slowed says nothing about either side).
void compareBatchWithRaw(const QString &directory)
{
    auto db = openDatabase(directory, QStringLiteral("batch"));
    test::runCoro(db->runStatement(QStringLiteral("CREATE TABLE bulk (n INTEGER, label TEXT)")));
    sqlite3 *handle = nullptr;
    sqlite3_open_v2(QDir(directory).filePath(QStringLiteral("raw.db")).toUtf8().constData(), &handle,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    applyAccountPragmas(handle);
    sqlite3_exec(handle, "CREATE TABLE bulk (n INTEGER, label TEXT)", nullptr, nullptr, nullptr);
    CpuWallMs batch;
    CpuWallMs raw;
    for (int round = 0; round < 5; ++round) {
        batch.keepFastest(batchInsertMs(*db, 100'000));
        raw.keepFastest(rawInsertMs(handle, 100'000));
    }
    sqlite3_close(handle);
    test::runCoro(db->close());
    std::printf("100k inserts: runBatch %.1f ms, raw sqlite3 %.1f ms, ratio %.2f (goal <= 1.5);"
                " CPU runBatch %.1f ms, raw %.1f ms, ratio %.2f\n",
                batch.wallMs, raw.wallMs, batch.wallMs / raw.wallMs, batch.cpuMs, raw.cpuMs, batch.cpuMs / raw.cpuMs);
}

// --- writes that fire the index triggers ------------------------------------------------

// Per insert, over 500 single-record inserts in one transaction.
double recordInsertMs(AppDatabase &db, const QString &prefix)
{
    QElapsedTimer timer;
    timer.start();
    test::runCoro(db.transaction([prefix](Transaction tx) -> QCoro::Task<> {
        for (int i = 0; i < 500; ++i) {
            QVariantList values{QString(prefix + QString::number(i)), QStringLiteral("새 상담 기록 %1").arg(i)};
            auto task = tx.runStatement(
                QStringLiteral("INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at,"
                               " academic_year, review_state, body) VALUES (?, 0, 'counsel_student', 'typed',"
                               " 1772400000, 2025, 'draft', ?)"),
                values);
            co_await task;
        }
    }));
    return msSince(timer) / 500;
}

CpuWallMs sessionInsertMs(AppDatabase &db, int sessions)
{
    QList<QVariantList> lists;
    lists.reserve(sessions);
    for (int i = 1; i <= sessions; ++i)
        lists.append(QVariantList{QStringLiteral("x%1").arg(i), QString::asprintf("r%07d", i),
                                  QStringLiteral("확정된 상담 %1").arg(i)});
    return timedRun([&db, &lists] {
        test::runCoro(db.runBatch(QStringLiteral("INSERT INTO sessions (id, local_updated_at, record_id, source, status,"
                                                 " occurred_at, academic_year, final_text) VALUES (?, 0, ?, 'text',"
                                                 " 'confirmed', 1772400000, 2025, ?)"),
                                  std::move(lists)));
    });
}

// --- reopen and search -------------------------------------------------------------------

double reopenMs(const QString &directory, const QString &user)
{
    QElapsedTimer timer;
    timer.start();
    auto db = openDatabase(directory, user);
    test::runCoro(db->runStatement(QStringLiteral("SELECT 1")));
    const double ms = msSince(timer);
    test::runCoro(db->close());
    return ms;
}

const QString kTerm = QStringLiteral("등교거부");
const QString kMatch = QString(QLatin1Char('"') + kTerm + QLatin1Char('"'));

struct Statement {
    QString sql;
    QVariantList values;
};

// The statement that selects the records of a search, as RecordQueries
// builds it (the details of the hits follow in statements of their own).
Statement searchStatement(const std::shared_ptr<AppDatabase> &db)
{
    RecordQueries queries(db);
    std::optional<Statement> first;
    queries.setStatementObserver([&first](const QString &sql, const QVariantList &values) {
        if (!first)
            first = Statement{sql, values};
    });
    const auto items = test::runCoro(queries.searchRecords(kTerm));
    if (items.isEmpty() || !first || !first->sql.contains(QStringLiteral("records_fts MATCH")))
        std::printf("the search did not use the full-text index\n");
    return first.value_or(Statement{});
}

CpuWallMs searchMs(AppDatabase &db, const Statement &statement, int repeats)
{
    qsizetype hits = 0;
    const CpuWallMs run = timedRun([&] {
        for (int i = 0; i < repeats; ++i)
            hits += test::runCoro(db.selectRows(statement.sql, statement.values)).size();
    });
    if (hits == 0)
        std::printf("search found nothing\n");
    return run.per(repeats);
}

// The statement as the search runs it: read by position on the database
// thread, each cell into a text or an integer by its class, as the search's
// own row reader fills its items (without their JSON and dates, which the C
// API side does not parse either).
struct PositionedRow {
    static constexpr int kColumns = 16;
    std::array<QString, kColumns> texts;
    std::array<qint64, kColumns> integers{};
};

CpuWallMs positionedSearchMs(AppDatabase &db, const Statement &statement, int repeats)
{
    qsizetype hits = 0;
    const CpuWallMs run = timedRun([&] {
        for (int i = 0; i < repeats; ++i) {
            hits += test::runCoro(db.selectByPosition<PositionedRow>(
                                      statement.sql, statement.values,
                                      [](const SqlCursor &cursor) {
                                          PositionedRow row;
                                          const int count = std::min(cursor.columnCount(), PositionedRow::kColumns);
                                          for (int column = 0; column < count; ++column) {
                                              if (cursor.isNull(column))
                                                  continue;
                                              if (cursor.isInteger(column))
                                                  row.integers[column] = cursor.integer(column);
                                              else
                                                  row.texts[column] = cursor.text(column);
                                          }
                                          return row;
                                      }))
                        .size();
        }
    });
    if (hits == 0)
        std::printf("search found nothing\n");
    return run.per(repeats);
}

// The whole search, the details of its hits included.
double fullSearchMs(const std::shared_ptr<AppDatabase> &db, int repeats)
{
    RecordQueries queries(db);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < repeats; ++i)
        test::runCoro(queries.searchRecords(kTerm));
    return msSince(timer) / repeats;
}

// One statement through the raw API, every column of every row read. The
// values are texts, as the search binds them.
CpuWallMs rawStatementMs(sqlite3 *handle, const Statement &statement, int repeats)
{
    sqlite3_stmt *prepared = nullptr;
    sqlite3_prepare_v2(handle, statement.sql.toUtf8().constData(), -1, &prepared, nullptr);
    QList<QByteArray> texts;
    for (const QVariant &value : statement.values)
        texts.append(value.toString().toUtf8());
    qint64 bytes = 0;
    const CpuWallMs run = timedRun([&] {
        for (int i = 0; i < repeats; ++i) {
            for (int n = 0; n < texts.size(); ++n)
                sqlite3_bind_text(prepared, n + 1, texts[n].constData(), int(texts[n].size()), SQLITE_TRANSIENT);
            while (sqlite3_step(prepared) == SQLITE_ROW) {
                for (int column = 0; column < sqlite3_column_count(prepared); ++column)
                    bytes += sqlite3_column_bytes(prepared, column);
            }
            sqlite3_reset(prepared);
        }
    });
    sqlite3_finalize(prepared);
    if (bytes < 0)
        std::printf("unreachable\n");
    return run.per(repeats);
}

int run()
{
    QTemporaryDir dir;
    const QString directory = dir.path();

    compareBatchWithRaw(directory);

    auto small = openDatabase(directory, QStringLiteral("r1k"));
    fillRecords(*small, 1'000);
    auto medium = openDatabase(directory, QStringLiteral("r10k"));
    fillRecords(*medium, 10'000);
    auto large = openDatabase(directory, QStringLiteral("r100k"));
    fillRecords(*large, 100'000);

    const double insert10k = recordInsertMs(*medium, QStringLiteral("n"));
    const double insert100k = recordInsertMs(*large, QStringLiteral("n"));
    std::printf("one record insert: at 10k %.3f ms, at 100k %.3f ms, ratio %.2f (goal <= 2)\n", insert10k, insert100k,
                insert100k / insert10k);

    // Alternating rounds, the best of each; the sessions go again between
    // rounds (not timed), so every round inserts into records without one.
    CpuWallMs sessions1k;
    CpuWallMs sessions10k;
    for (int round = 0; round < 3; ++round) {
        if (round > 0) {
            test::runCoro(small->runStatement(QStringLiteral("DELETE FROM sessions")));
            test::runCoro(medium->runStatement(QStringLiteral("DELETE FROM sessions")));
        }
        sessions1k.keepFastest(sessionInsertMs(*small, 1'000));
        sessions10k.keepFastest(sessionInsertMs(*medium, 10'000));
    }
    std::printf("session inserts: 1k %.1f ms, 10k %.1f ms, ratio %.2f (goal <= 12); CPU 1k %.1f ms, 10k %.1f ms,"
                " ratio %.2f\n",
                sessions1k.wallMs, sessions10k.wallMs, sessions10k.wallMs / sessions1k.wallMs, sessions1k.cpuMs,
                sessions10k.cpuMs, sessions10k.cpuMs / sessions1k.cpuMs);

    // Alternating rounds, the best of each side, as for the batch. Beside the
    // search statement through AppDatabase and through the raw API: the raw
    // MATCH of rowids only, the MATCH reading the index's own rows and the
    // whole search with the hits' details.
    const Statement search = searchStatement(large);
    const Statement matchRowids{QStringLiteral("SELECT rowid FROM records_fts WHERE records_fts MATCH ?"), {kMatch}};
    const Statement matchRows{QStringLiteral("SELECT * FROM records_fts WHERE records_fts MATCH ?"), {kMatch}};
    sqlite3 *raw = nullptr;
    sqlite3_open_v2(large->filePath().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    applyAccountPragmas(raw);
    CpuWallMs searchedRun;
    CpuWallMs rowsRun;
    CpuWallMs statementRun;
    double match = 1e9;
    double matchWithRows = 1e9;
    double full = 1e9;
    for (int round = 0; round < 5; ++round) {
        searchedRun.keepFastest(positionedSearchMs(*large, search, 20));
        rowsRun.keepFastest(searchMs(*large, search, 20));
        match = std::min(match, rawStatementMs(raw, matchRowids, 20).wallMs);
        matchWithRows = std::min(matchWithRows, rawStatementMs(raw, matchRows, 20).wallMs);
        statementRun.keepFastest(rawStatementMs(raw, search, 20));
        full = std::min(full, fullSearchMs(large, 5));
    }
    const double searched = searchedRun.wallMs;
    const double statement = statementRun.wallMs;
    sqlite3_close(raw);
    for (auto *db : {&small, &medium, &large})
        test::runCoro((*db)->close());
    std::printf("search statement at 100k: AppDatabase %.3f ms, the same statement through the raw API %.3f ms,"
                " ratio %.2f (goal <= 1.5); CPU %.3f ms and %.3f ms, ratio %.2f\n",
                searched, statement, searched / statement, searchedRun.cpuMs, statementRun.cpuMs,
                searchedRun.cpuMs / statementRun.cpuMs);
    std::printf("  the same statement into generic rows (a value per cell, selectRows, which the search does not use):"
                " %.3f ms, %.2f x the raw API\n",
                rowsRun.wallMs, rowsRun.wallMs / statement);
    std::printf("  beside it: the raw FTS5 MATCH of rowids only %.3f ms (AppDatabase %.2f x it, the statement through"
                " the raw API %.2f x it); the MATCH with its index rows %.3f ms (AppDatabase %.2f x it); the whole"
                " search with the hits' details %.3f ms\n",
                match, searched / match, statement / match, matchWithRows, searched / matchWithRows, full);

    // The first reopen of each converts nothing; take the better of three.
    double reopen1k = 1e9;
    double reopen100k = 1e9;
    for (int i = 0; i < 3; ++i) {
        reopen1k = std::min(reopen1k, reopenMs(directory, QStringLiteral("r1k")));
        reopen100k = std::min(reopen100k, reopenMs(directory, QStringLiteral("r100k")));
    }
    std::printf("reopen: 1k records %.1f ms, 100k records %.1f ms, ratio %.2f (goal <= 3)\n", reopen1k, reopen100k,
                reopen100k / reopen1k);
    return 0;
}

} // namespace
} // namespace norvash

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return norvash::run();
}
