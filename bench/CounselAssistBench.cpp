// The home page's counsel assist data over 10k sessions, 10k records, 10k
// record-student links, 5k extractions, 2k schedules and 500 students:
// - loadToday takes at most 1.5x a bare reference doing the same work in the
//   same run: the same six repository reads, then one plain loop joining them
//   through QHash maps on the UI thread;
// - ten times the data takes at most 12x the time;
// - while it runs, no single UI-thread event delivery takes more than 8 ms of
//   UI-thread CPU time.
#include "QtBenchmarkMain.h"
#include "BenchDatabase.h"
#include "LatenessProbe.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "desktop/assist/DesktopCounselAssistRepository.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <benchmark/benchmark.h>

#include <memory>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace norvash {
namespace {

// 2026-03-01 12:00 in Seoul; every row lies within the two weeks before it at
// the base size.
constexpr qint64 kNowSecs = 1772334000;

// "?1" is the multiple of the base size.
const char *const kFill[] = {
    "INSERT INTO classes (id, local_updated_at, academic_year, grade, name) VALUES ('c1', 1772400000, 2026, 2, '3반')",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 500 * ?1)"
    " INSERT INTO students (id, local_updated_at, class_id, name, number)"
    " SELECT printf('s%06d', i), 1772300000, 'c1', printf('학생%d', i), i FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 2000 * ?1)"
    " INSERT INTO schedules (id, local_updated_at, student_id, type, title, starts_at, notify_minutes_before,"
    " one_tap_record)"
    " SELECT printf('sc%06d', i), 1772300000, printf('s%06d', 1 + i % (500 * ?1)), 'counsel',"
    " CASE WHEN i % 3 = 0 THEN NULL ELSE '진로 상담' END, 1772334000 - (i * 600) / ?1, '[10]', 0 FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 10000 * ?1)"
    " INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year,"
    " primary_student_id, review_state, body)"
    " SELECT printf('r%07d', i), 1772300000,"
    " CASE i % 4 WHEN 0 THEN 'counsel_student' WHEN 1 THEN 'observation' WHEN 2 THEN 'document' ELSE 'parent_call' END,"
    " 'typed', 1772334000 - (i * 120) / ?1, 2025, printf('s%06d', 1 + i % (500 * ?1)),"
    " CASE WHEN i % 8 = 0 THEN 'draft' ELSE 'reviewed' END, '오늘 상담 내용을 정리했다.' FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 10000 * ?1)"
    " INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, link_source)"
    " SELECT printf('l%07d', i), 1772300000, printf('r%07d', i), printf('s%06d', 1 + (i * 7) % (500 * ?1)),"
    " 'primary', 'teacher' FROM seq",
    // Sessions belong to the odd records; one in twenty waits for review,
    // one in three was made for a reservation.
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 10000 * ?1)"
    " INSERT INTO sessions (id, local_updated_at, server_updated_at, student_id, record_id, schedule_id, topics,"
    " source, status, occurred_at, academic_year, final_text)"
    " SELECT printf('se%07d', i), 1772300000, CASE WHEN i % 5 = 0 THEN NULL ELSE 1772310000 + i END,"
    " printf('s%06d', 1 + i % (500 * ?1)), CASE WHEN i % 2 = 1 THEN printf('r%07d', i) END,"
    " CASE WHEN i % 3 = 0 THEN printf('sc%06d', 1 + i % (2000 * ?1)) END, '[\"career\"]',"
    " CASE WHEN i % 4 = 0 THEN 'voice' ELSE 'text' END, CASE WHEN i % 20 = 1 THEN 'draft_ready' ELSE 'confirmed' END,"
    " 1772334000 - (i * 120) / ?1, 2025, '진로 상담 정리: 관심 분야와 준비 계획을 확인함.' FROM seq",
    // Extractions of the even records, which have no session.
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 5000 * ?1)"
    " INSERT INTO record_extractions (id, local_updated_at, record_id, status, summary, extracted_at)"
    " SELECT printf('x%07d', i), 1772300000, printf('r%07d', 2 * i), CASE WHEN i % 3 = 0 THEN 'running' ELSE 'done' END,"
    " '요약', CASE WHEN i % 2 = 0 THEN 1772320000 + i END FROM seq",
};

// The two members share one database. set is declared last and so is destroyed first, while this
// handle still keeps db alive.
struct Account {
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<RepositorySet> set;
};

// scale fills the "?1" of the statements, so 10 gives ten times the rows. The returned Account
// should not outlive dir, so the caller declares dir first.
Account openAccount(const QTemporaryDir &dir, int scale)
{
    Account account;
    account.db = openFilledDatabase(dir, scale, kFill);
    account.set = std::make_unique<RepositorySet>(account.db, QStringLiteral("bench-%1").arg(scale), Clock::system());
    return account;
}

QDateTime benchNow()
{
    // The moment is fixed, but the conversion uses the machine's own time zone. now.date(), and
    // with it the look-back window, therefore follows that zone.
    return QDateTime::fromSecsSinceEpoch(kNowSecs).toLocalTime();
}

// An empty optional is unequal to any string. In the tests below a row without the column thus
// fails == u"draft_ready" and passes != u"done", which drops it in both cases.
std::optional<QString> text(const LocalMirrorRow &row, const QString &column)
{
    return row.payload.value(column).text();
}

// A missing value, or one that is not a date, becomes an invalid QDateTime. Qt orders those before
// all valid ones, so a schedule without a start time fails the look-back test.
QDateTime time(const LocalMirrorRow &row, const QString &column)
{
    const QDateTime *value = row.payload.value(column).get<QDateTime>();
    return value ? value->toLocalTime() : QDateTime();
}

// Only the two counts leave the reference. They are compared with the sizes of loadToday's lists
// before anything is timed.
struct ReferenceResult {
    qsizetype pending = 0;
    qsizetype unrecorded = 0;
};

// The same six reads, then the join written as one plain loop over QHash
// maps, all on the UI thread.
QCoro::Task<ReferenceResult> reference(RepositorySet &set, QDateTime now)
{
    // The order of these six pushes fixes the meaning of rows[0] to rows[5] below. A read added or
    // moved here needs the same change in the std::tie.
    std::vector<QCoro::Task<QList<LocalMirrorRow>>> reads;
    reads.push_back(set.students().all(true));
    reads.push_back(set.schedules().all(true));
    reads.push_back(set.sessions().all());
    reads.push_back(set.records().all());
    reads.push_back(set.recordStudents().all());
    reads.push_back(set.all(QStringLiteral("record_extractions")));
    auto reading = whenAll(std::move(reads));
    // rows lives in the coroutine frame until the end. The maps keep pointers into its lists, so
    // the lists must not change after this.
    const std::vector<QList<LocalMirrorRow>> rows = co_await reading;
    const auto &[students, schedules, sessions, records, links, extractions] =
        std::tie(rows[0], rows[1], rows[2], rows[3], rows[4], rows[5]);

    QHash<QString, QString> names;
    for (const auto &row : students)
        names.insert(row.id, text(row, QStringLiteral("name")).value_or(QString()));
    // The map holds addresses of rows instead of copies, so building it costs one hash insert per
    // record.
    QHash<QString, const LocalMirrorRow *> recordById;
    for (const auto &row : records)
        recordById.insert(row.id, &row);
    // This is the fallback name for a record. The first link in read order that leads to a known
    // student wins, and later links to the same record leave it alone.
    QHash<QString, QString> firstLinkedName;
    for (const auto &row : links) {
        const QString recordId = text(row, QStringLiteral("record_id")).value_or(QString());
        const auto name = names.constFind(text(row, QStringLiteral("student_id")).value_or(QString()));
        if (name != names.cend() && !firstLinkedName.contains(recordId))
            firstLinkedName.insert(recordId, *name);
    }
    // The name is sought in three steps: the given student if known, then the first linked
    // student, then a fixed placeholder. Callers drop the result, but the lookups stay part of the
    // timed work.
    const auto label = [&](const QString &recordId, const std::optional<QString> &studentId) {
        if (studentId && names.contains(*studentId))
            return names.value(*studentId);
        return firstLinkedName.value(recordId, QStringLiteral("학생 미지정"));
    };

    // The time comes first in each pair, so the default comparison sorts by time and settles ties
    // by record id.
    std::vector<std::pair<QDateTime, QString>> pending;
    // These three are filled by the sessions loop and read by the extractions and schedules loops,
    // so that loop has to finish first.
    QSet<QString> withSession;
    QSet<QString> linkedSchedules;
    QHash<QString, QList<QDateTime>> unlinkedByStudent;
    for (const auto &row : sessions) {
        const auto scheduleId = text(row, QStringLiteral("schedule_id"));
        // A session with a schedule settles that schedule directly. One without is kept by student
        // and may still match a schedule through its time.
        if (scheduleId)
            linkedSchedules.insert(*scheduleId);
        else
            unlinkedByStudent[text(row, QStringLiteral("student_id")).value_or(QString())].append(
                time(row, QStringLiteral("occurred_at")));
        const auto recordId = text(row, QStringLiteral("record_id"));
        if (!recordId)
            continue;
        // The record is marked before the status is looked at. A confirmed session thus also keeps
        // its record out of the extractions loop, and no record is counted by both loops.
        withSession.insert(*recordId);
        // In the fill, sessions 1, 21, 41 and so on up to 9981 are draft_ready. All are odd and so
        // have a record, which gives 500 pending reviews at the base size.
        if (text(row, QStringLiteral("status")) == u"draft_ready" && recordById.contains(*recordId)) {
            (void)label(*recordId, text(row, QStringLiteral("student_id")));
            // The server's time is preferred, then the local one. A row with neither gets an
            // invalid time and sorts to the front.
            pending.emplace_back(row.serverUpdatedAt.value_or(row.localUpdatedAt.value_or(QDateTime())), *recordId);
        }
    }
    for (const auto &row : extractions) {
        const QString recordId = text(row, QStringLiteral("record_id")).value_or(QString());
        const auto record = recordById.constFind(recordId);
        // An extraction counts only if its record was read, has no session and is still a draft,
        // and the extraction is done. Extraction i belongs to record 2i, so i must be divisible by
        // 4 but not by 3. That leaves 1250 - 416 = 834 at the base size, or 1334 pending with the
        // 500 from sessions.
        if (record == recordById.cend() || withSession.contains(recordId)
            || text(row, QStringLiteral("status")) != u"done"
            || text(**record, QStringLiteral("review_state")) != u"draft")
            continue;
        (void)label(recordId, text(**record, QStringLiteral("primary_student_id")));
        pending.emplace_back(time(row, QStringLiteral("extracted_at")), recordId);
    }
    std::sort(pending.begin(), pending.end());

    // The window opens at local midnight seven days back, not 168 hours back. With now at noon on
    // 1 March it starts on 22 February at 00:00.
    const QDateTime lookbackStart = QDateTime(now.date(), QTime(0, 0)).addDays(-7);
    std::vector<std::pair<QDateTime, QString>> unrecorded;
    for (const auto &row : schedules) {
        const QString studentId = text(row, QStringLiteral("student_id")).value_or(QString());
        const QDateTime start = time(row, QStringLiteral("starts_at"));
        // A schedule is due once an hour has passed since its start. With now at 12:00, a start at
        // 11:00 is kept and one at 11:01 is not yet.
        if (row.isDeleted() || text(row, QStringLiteral("type")) != u"counsel" || studentId.isEmpty()
            || start < lookbackStart || start.addSecs(3600) > now || linkedSchedules.contains(row.id))
            continue;
        (void)names.value(studentId);
        // An unlinked session of the same student counts as the record of this schedule from half
        // an hour before the start up to the next midnight. For a start at 10:00, a session at
        // 09:30 matches and one at 00:00 the next day does not.
        const QDateTime from = start.addSecs(-1800);
        const QDateTime until = QDateTime(start.date().addDays(1), QTime(0, 0));
        bool matched = false;
        for (const QDateTime &occurred : unlinkedByStudent.value(studentId))
            matched = matched || (occurred >= from && occurred < until);
        if (!matched)
            unrecorded.emplace_back(start, row.id);
    }
    // Newest first, the reverse of the pending list.
    std::sort(unrecorded.begin(), unrecorded.end(), std::greater<>());
    co_return ReferenceResult{qsizetype(pending.size()), qsizetype(unrecorded.size())};
}

// CPU time of every thread of the process, in milliseconds: the database
// thread's reads and the UI thread's join, without the time spent waiting
// for a core on a loaded machine.
double processCpuMs()
{
    // Seconds and nanoseconds are joined into milliseconds: 2 s and 500,000,000 ns give 2500.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The result can exceed the elapsed time when several threads run at once, so it is not to be
// compared with the wall times.
template<typename Work>
double cpuMs(Work work)
{
    const double start = processCpuMs();
    work();
    return processCpuMs() - start;
}

// The work runs in three passes: an untimed check against the reference, five timed rounds, and
// separate traced runs. The results are the counters and the printed lines, not the time the
// benchmark library reports.
void BM_LoadToday(benchmark::State &state)
{
    // Declared before the accounts, so the directory is removed only after both of them are gone.
    QTemporaryDir dir;
    Account base = openAccount(dir, 1);
    Account large = openAccount(dir, 10);
    const QDateTime now = benchNow();
    const Json config = Json::object();

    for (auto _ : state) {
        // The start value is larger than any real time, so the first round always replaces it.
        double loadMs[2] = {1e300, 1e300};
        double loadCpuMs[2] = {1e300, 1e300};
        double referenceMs[2] = {1e300, 1e300};
        double longestCpuMs[2] = {};
        Account *accounts[2] = {&base, &large};
        // One repository per size serves all passes. The check below makes the first call on it,
        // so the timed calls are repeat calls.
        std::unique_ptr<DesktopCounselAssistRepository> repositories[2];
        TodayCounselAssistData todays[2];
        for (int size = 0; size < 2; ++size) {
            RepositorySet &set = *accounts[size]->set;
            repositories[size] = std::make_unique<DesktopCounselAssistRepository>(set);
            todays[size] = test::runCoro(repositories[size]->loadToday(config, now));
            const ReferenceResult expected = test::runCoro(reference(set, now));
            // The reference does not tell skipped schedules apart, so both of loadToday's lists
            // are added before the comparison. A mismatch is printed and the run goes on.
            if (todays[size].pendingReviews.size() != expected.pending
                || todays[size].unrecorded.size() + todays[size].skippedUnrecorded.size() != expected.unrecorded) {
                std::printf("the reference disagrees: %lld/%lld pending, %lld/%lld unrecorded\n",
                            qint64(todays[size].pendingReviews.size()), qint64(expected.pending),
                            qint64(todays[size].unrecorded.size()), qint64(expected.unrecorded));
            }
        }
        // Both sizes and both ways in turn, so that all four meet the same
        // machine; each keeps its fastest round.
        for (int round = 0; round < 5; ++round) {
            for (int size = 0; size < 2; ++size) {
                RepositorySet &set = *accounts[size]->set;
                DesktopCounselAssistRepository &repository = *repositories[size];
                loadMs[size] = std::min(loadMs[size],
                                        bestMs(1, [&] { test::runCoro(repository.loadToday(config, now)); }));
                // This is a second call of loadToday. The wall and CPU figures of a round
                // therefore come from different runs.
                loadCpuMs[size] = std::min(loadCpuMs[size],
                                           cpuMs([&] { test::runCoro(repository.loadToday(config, now)); }));
                referenceMs[size] = std::min(referenceMs[size], bestMs(1, [&] { test::runCoro(reference(set, now)); }));
            }
        }
        for (int size = 0; size < 2; ++size) {
            // Tracing has its own three loads after the timed rounds, so its cost does not enter
            // loadMs. The longest delivery is read before recording starts again for the other
            // size.
            sliceTracer()->startRecording(std::chrono::milliseconds(2));
            for (int i = 0; i < 3; ++i)
                test::runCoro(repositories[size]->loadToday(config, now));
            sliceTracer()->stopRecording();
            longestCpuMs[size] = double(sliceTracer()->longestCpuNs()) / 1e6;
            std::printf("%dx: %lld pending, %lld unrecorded; loadToday %.1f ms, reference %.1f ms, ratio %.2f"
                        " (goal <= 1.5)\n",
                        size == 0 ? 1 : 10, qint64(todays[size].pendingReviews.size()),
                        qint64(todays[size].unrecorded.size()), loadMs[size], referenceMs[size],
                        loadMs[size] / referenceMs[size]);
            sliceTracer()->printSlices(size == 0 ? "UI-thread slices, 1x" : "UI-thread slices, 10x", 3);
        }
        // The goal is on the wall time. The process's CPU time is printed
        // beside it: it also counts the other threads' work in the meantime.
        const double scaling = loadMs[1] / loadMs[0];
        // The goals are printed for the reader and not enforced: a missed one does not fail the
        // run. For example, 20 ms and 180 ms give a scaling of 9.
        std::printf("10x data: %.2fx the time (goal <= 12), %.2fx the process CPU time (%.1f -> %.1f ms);"
                    " longest UI-thread delivery on CPU %.3f / %.3f ms (goal <= 8)\n",
                    scaling, loadCpuMs[1] / loadCpuMs[0], loadCpuMs[0], loadCpuMs[1], longestCpuMs[0],
                    longestCpuMs[1]);
        state.counters["ratio_1x"] = loadMs[0] / referenceMs[0];
        state.counters["ratio_10x"] = loadMs[1] / referenceMs[1];
        state.counters["scaling"] = scaling;
        state.counters["scaling_cpu"] = loadCpuMs[1] / loadCpuMs[0];
        // The limit on a single delivery holds at either size, so the worse of the two is
        // reported.
        state.counters["longest_cpu_ms"] = std::max(longestCpuMs[0], longestCpuMs[1]);
    }
}
// The body already repeats each measurement and keeps the fastest. One iteration stops the library
// from repeating all of it to fill its minimum time.
BENCHMARK(BM_LoadToday)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

// Times every UI-thread delivery, so a stall can be traced to its event.
NORVASH_BENCHMARK_MAIN_WITH(norvash::SliceTracingApplication)
