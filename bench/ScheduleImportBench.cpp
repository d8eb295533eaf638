// Goal: previewing a 10k-row schedule sheet takes at most 12x the time of 1k
// rows, and the import's local write of 2,000 schedules at most 12x the time
// of 200. Ratios of the best of five runs each, printed; for the local write
// (most of it on the database thread, one hand-over per statement) the
// process's CPU time is printed beside the wall time.
#include "ProcessCpuTime.h"
#include "QtBenchmarkMain.h"

#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "data/AppDatabase.h"
#include "services/scheduleimport/ImportPreviewParser.h"
#include "services/scheduleimport/ImportService.h"
#include "support/CoroTest.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace norvash {
namespace {

// Ten classes of thirty students, as a homeroom teacher's school year has.
struct Roster {
    QList<LocalMirrorRow> classes;
    QList<LocalMirrorRow> students;
};

// The names 학생1 to 학생30 repeat in each of the ten classes, so a name alone fits ten students and
// only the class cell of a sheet row tells them apart.
Roster roster()
{
    Roster out;
    for (int c = 1; c <= 10; ++c) {
        LocalMirrorRow row;
        row.id = QStringLiteral("class-%1").arg(c);
        row.payload = MirrorPayload{{QStringLiteral("academic_year"), 2026},
                                    {QStringLiteral("grade"), 3},
                                    {QStringLiteral("name"), QString::number(c)}};
        out.classes.append(row);
        for (int s = 1; s <= 30; ++s) {
            LocalMirrorRow student;
            student.id = QStringLiteral("student-%1-%2").arg(c).arg(s);
            student.payload = MirrorPayload{{QStringLiteral("class_id"), row.id},
                                            {QStringLiteral("name"), QStringLiteral("학생%1").arg(s)}};
            out.students.append(student);
        }
    }
    return out;
}

XlsxCell text(const QString &value)
{
    return XlsxCell{value, std::nullopt};
}

// A header and then `rows` data rows that mix text cells with numeric ones. Row 0 has the day
// serial 46083 (2 March 2026) and 0.375 of a day (09:00); row 1 has the texts 2026-03-03 and
// 10:30. The two date forms and two time forms combine in a pattern that repeats every six rows.
// Each name and class pair exists in roster(), so each row has a student to match.
XlsxSheet sheet(int rows)
{
    XlsxSheet out;
    out.rows.append({text(QStringLiteral("날짜")), text(QStringLiteral("시간")), text(QStringLiteral("학생 이름")),
                     text(QStringLiteral("반")), text(QStringLiteral("메모"))});
    for (int i = 0; i < rows; ++i) {
        const QDate day = QDate(2026, 3, 2).addDays(i % 300);
        out.rows.append({i % 2 ? text(day.toString(Qt::ISODate)) : XlsxCell{qint64(46083 + i % 300), std::nullopt},
                         i % 3 ? text(QStringLiteral("%1:30").arg(9 + i % 8)) : XlsxCell{0.375, std::nullopt},
                         text(QStringLiteral("학생%1").arg(1 + i % 30)),
                         text(QStringLiteral("3학년 %1반").arg(1 + i % 10)), text(QStringLiteral("상담 %1").arg(i))});
    }
    return out;
}

// Takes the minimum because other load on the machine can only make a run slower. `runs` must be
// at least 1, or the starting value 1e300 comes back as the result.
double bestMs(int runs, const std::function<void()> &work)
{
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer elapsed;
        elapsed.start();
        work();
        best = std::min(best, double(elapsed.nsecsElapsed()) / 1e6);
    }
    return best;
}

void report(benchmark::State &state, const char *what, int smallRows, double small, int largeRows, double large)
{
    const double ratio = large / small;
    state.counters["ms_small"] = small;
    state.counters["ms_large"] = large;
    state.counters["ratio"] = ratio;
    std::printf("%s: %d rows %.1f ms, %d rows %.1f ms; ratio %.2f (goal <= 12)\n", what, smallRows, small, largeRows,
                large, ratio);
    // A ratio of exactly 12 still meets the goal: 20 ms against 240 ms passes, 20 ms against 241
    // ms does not.
    if (ratio > 12)
        state.SkipWithError("the larger run took more than 12x the time of the smaller one");
}

void BM_PreviewScaling(benchmark::State &state)
{
    const Roster people = roster();
    const XlsxSheet small = sheet(1'000);
    const XlsxSheet large = sheet(10'000);
    for (auto _ : state) {
        const auto parse = [&](const XlsxSheet &s) {
            const ImportPreview preview = ImportPreviewParser::parse(2026, people.classes, s, people.students);
            // The header is the one row that yields no schedule. Without this check, rows that
            // were dropped early would make the parse look faster than it is.
            if (preview.scheduleRows().size() != s.rows.size() - 1)
                state.SkipWithError("a benchmark row did not parse");
            benchmark::DoNotOptimize(preview);
        };
        const double smallMs = bestMs(5, [&] { parse(small); });
        const double largeMs = bestMs(5, [&] { parse(large); });
        report(state, "preview", 1'000, smallMs, 10'000, largeMs);
    }
}
BENCHMARK(BM_PreviewScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

// One local write: a journal of `rows` rows in state serverCreated, resumed
// with a sync engine that is not running, so the run ends after the write.
CpuWallMs localWriteMs(int rows)
{
    // Each call gets an empty folder, so no run finds rows of an earlier one. Declared first, it
    // is destroyed after the objects that use the database file in it.
    QTemporaryDir dir;
    AppDatabaseOptions options;
    options.supportDirectory = dir.path();
    auto db = test::runCoro(AppDatabase::openForUser(QStringLiteral("bench"), options));
    test::runCoro(db->runStatement(QStringLiteral(
        "INSERT INTO classes (id, local_updated_at, academic_year, grade, name) VALUES ('class-1', 0, 2026, 3, '2')")));
    // The recursion starts at 0 and adds rows while i < 299, giving student-0 to student-299. The
    // schedule rows below take i % 300, so each refers to a student that exists, and the table is
    // equally large for both row counts.
    test::runCoro(db->runStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
        "INSERT INTO students (id, local_updated_at, class_id, name) "
        "SELECT 'student-' || i, 0, 'class-1', '학생' || i FROM n")));
    RepositorySet set(db, QStringLiteral("bench"), Clock::system());
    ApiClientSettings settings;
    // The .invalid domain is reserved and does not resolve, so no request can reach a server.
    settings.baseUrl = QStringLiteral("https://bench.invalid");
    ApiClient client(QStringLiteral("bench-device"), settings);
    SyncEngine engine(client, *db, [] { }, 30, set, 3, Clock::system());
    ImportService service(client, db, set, engine, Json(), Clock::system());
    QList<ImportScheduleRow> scheduleRows;
    // With 200 rows each schedule has its own student. With 2,000 they wrap: row 300 is student-0
    // again, on the same day and time as row 0, and differs in its text.
    for (int i = 0; i < rows; ++i)
        scheduleRows.append({i + 2, QStringLiteral("student-%1").arg(i % 300),
                             QDateTime(QDate(2026, 3, 2).addDays(i % 300), QTime(9, 30), Qt::LocalTime),
                             QStringLiteral("상담 %1").arg(i)});
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    test::runCoro(service._ensureJournal(id, QStringLiteral("bench.xlsx"), scheduleRows, {}));
    test::runCoro(service._setState(id, ImportJournalState::serverCreated));
    // Building the database and the journal stays outside the timing. The sync step that fails is
    // inside it, so its cost counts too.
    const CpuWallMs ms = timedRun([&service, &id] {
        try {
            test::runCoro(service.resume(id));
        } catch (const StateException &) {
            // The engine is not running: the sync step fails after the write.
        }
    });
    // The catch above hides which step threw, so the journal's state is what shows that the write
    // finished. A run that did not get there is reported on stderr, and its time is still
    // returned.
    if (test::runCoro(service.journalEntry(id))->state != ImportJournalState::localWritten)
        std::fprintf(stderr, "the local write of %d rows did not complete\n", rows);
    test::runCoro(db->close());
    return ms;
}

void BM_LocalWriteScaling(benchmark::State &state)
{
    const auto best = [](int rows) {
        CpuWallMs ms;
        for (int run = 0; run < 5; ++run)
            ms.keepFastest(localWriteMs(rows));
        return ms;
    };
    for (auto _ : state) {
        const CpuWallMs small = best(200);
        const CpuWallMs large = best(2'000);
        std::printf("local write CPU: 200 rows %.1f ms, 2000 rows %.1f ms; ratio %.2f\n", small.cpuMs, large.cpuMs,
                    large.cpuMs / small.cpuMs);
        // The goal is checked on wall time; the CPU ratio is only printed.
        report(state, "local write", 200, small.wallMs, 2'000, large.wallMs);
    }
}
BENCHMARK(BM_LocalWriteScaling)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_QT_BENCHMARK_MAIN();
