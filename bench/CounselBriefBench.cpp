// The counselling brief over 10k records, 10k sessions and 10k promises (with
// 10k record-student links, 5k extractions, 5k attendance entries, 2k
// schedules and 500 students):
// - loadBrief takes at most 1.5x a bare reference doing the same work in the
//   same run: the same reads of the student's rows, then one plain loop
//   joining them through QHash maps;
// - ten times the data takes at most 12x the time.
#include "QtBenchmarkMain.h"
#include "BenchDatabase.h"
#include "ProcessCpuTime.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "desktop/assist/DesktopCounselAssistRepository.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace norvash {
namespace {

// "?1" is the multiple of the base size. Every student has about twenty
// records, twenty promises and ten attendance entries at either size.
const char *const kBriefFill[] = {
    "INSERT INTO classes (id, local_updated_at, academic_year, grade, name) VALUES ('c1', 1772400000, 2026, 2, '3반')",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 500 * ?1)"
    " INSERT INTO students (id, local_updated_at, class_id, name, number)"
    " SELECT printf('s%06d', i), 1772300000, 'c1', printf('학생%d', i), 1 + i % 30 FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 2000 * ?1)"
    " INSERT INTO schedules (id, local_updated_at, student_id, type, title, starts_at, pre_memo,"
    " notify_minutes_before, one_tap_record)"
    " SELECT printf('sc%06d', i), 1772300000, printf('s%06d', 1 + i % (500 * ?1)), 'counsel', '진로 상담',"
    " 1772334000 + i * 600, CASE WHEN i % 2 = 0 THEN '준비물 확인' END, '[10]', 0 FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 10000 * ?1)"
    " INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year,"
    " primary_student_id, review_state, summary, body)"
    " SELECT printf('r%07d', i), 1772300000,"
    " CASE i % 4 WHEN 0 THEN 'counsel_student' WHEN 1 THEN 'observation' WHEN 2 THEN 'document' ELSE 'counsel_parent' END,"
    " 'typed', 1772334000 - i * 120, 2025, printf('s%06d', 1 + i % (500 * ?1)),"
    " CASE WHEN i % 8 = 0 THEN 'draft' ELSE 'reviewed' END, CASE WHEN i % 3 = 0 THEN '요약' END,"
    " '오늘 있었던 일을 정리했다.' FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 10000 * ?1)"
    " INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, link_source)"
    " SELECT printf('l%07d', i), 1772300000, printf('r%07d', i), printf('s%06d', 1 + (i * 7) % (500 * ?1)),"
    " 'participant', 'teacher' FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 10000 * ?1)"
    " INSERT INTO sessions (id, local_updated_at, student_id, record_id, topics, source, status, occurred_at,"
    " academic_year, final_text, draft_text)"
    " SELECT printf('se%07d', i), 1772300000, printf('s%06d', 1 + i % (500 * ?1)), printf('r%07d', i), '[]',"
    " 'text', CASE WHEN i % 10 = 1 THEN 'draft_ready' ELSE 'confirmed' END, 1772334000 - i * 120, 2025,"
    " CASE WHEN i % 5 = 0 THEN NULL ELSE '상담 정리: 관심 분야와 준비 계획을 확인함.' END, '초안' FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 10000 * ?1)"
    " INSERT INTO promises (id, local_updated_at, record_id, student_id, content, review_state, status, due_on)"
    " SELECT printf('p%07d', i), 1772300000, printf('r%07d', i), CASE WHEN i % 4 = 0 THEN NULL"
    " ELSE printf('s%06d', 1 + i % (500 * ?1)) END, '숙제 확인하기',"
    " CASE WHEN i % 6 = 0 THEN 'suggested' ELSE 'accepted' END,"
    " CASE i % 3 WHEN 0 THEN 'open' WHEN 1 THEN 'done' ELSE 'canceled' END,"
    " CASE WHEN i % 2 = 0 THEN date(1772334000 + i * 3600, 'unixepoch') END FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 5000 * ?1)"
    " INSERT INTO attendance (id, local_updated_at, student_id, date, status, note)"
    " SELECT printf('a%07d', i), 1772300000, printf('s%06d', 1 + i % (500 * ?1)),"
    " date(1772334000 - (i / (500 * ?1)) * 86400, 'unixepoch'),"
    " CASE i % 5 WHEN 0 THEN 'present' WHEN 1 THEN 'late' WHEN 2 THEN 'absent' WHEN 3 THEN 'early_leave' ELSE 'other' END,"
    " '메모' FROM seq",
    "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 5000 * ?1)"
    " INSERT INTO record_extractions (id, local_updated_at, record_id, status, summary)"
    " SELECT printf('x%07d', i), 1772300000, printf('r%07d', 2 * i), CASE WHEN i % 3 = 0 THEN 'running' ELSE 'done' END,"
    " '추출 요약' FROM seq",
};

// The set works on the database in db. Being declared last, it is destroyed before this handle on
// the database is released.
struct BriefAccount {
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<RepositorySet> set;
};

// Called once with 1 and once with 10. The scale also goes into the name given to the set, so the
// two sets have different names.
BriefAccount openBriefAccount(const QTemporaryDir &dir, int scale)
{
    BriefAccount account;
    account.db = openFilledDatabase(dir, scale, kBriefFill);
    account.set = std::make_unique<RepositorySet>(account.db, QStringLiteral("brief-%1").arg(scale), Clock::system());
    return account;
}

// The value is first copied into a local, because get returns a pointer into it. Null and non-text
// values come back as an empty string, so the code below tests isEmpty() where it means "not set".
QString textAt(const LocalMirrorRow &row, const QString &column)
{
    const MirrorValue value = row.payload.value(column);
    const QString *text = value.get<QString>();
    return text ? *text : QString();
}

// Both counts are taken before loadBrief's limits on list length, so they may be higher than the
// sizes of its lists. Both stay zero if the student is not found.
struct ReferenceBrief {
    qsizetype records = 0;
    qsizetype openPromises = 0;
};

// The same reads, then the join as one plain loop over QHash maps.
QCoro::Task<ReferenceBrief> referenceBrief(RepositorySet &set, QString scheduleId)
{
    // The rows come from the repository's own read function. The reads are thus the same on both
    // sides, and the ratio mostly shows the cost of the join.
    auto reading = DesktopCounselAssistRepository::readBriefRows(set, scheduleId);
    // The maps below point into these lists. rows stays in the coroutine frame until the end and
    // must not be changed.
    const DesktopCounselAssistRepository::BriefRows rows = co_await reading;
    // The names are bound by position, so their order must match the order of the members in
    // std::tie.
    const auto &[classes, students, schedules, records, sessions, links, promises, attendance, extractions] =
        std::tie(rows.classes, rows.students, rows.schedules, rows.records, rows.sessions, rows.recordStudents,
                 rows.promises, rows.attendance, rows.extractions);

    // The id stays empty if the schedule is not among the rows or has no student. The lookup in
    // studentById then finds nothing and the function returns zeros.
    QString studentId;
    for (const auto &row : schedules)
        if (row.id == scheduleId)
            studentId = textAt(row, QStringLiteral("student_id"));
    QHash<QString, const LocalMirrorRow *> studentById;
    for (const auto &row : students)
        studentById.insert(row.id, &row);
    QHash<QString, const LocalMirrorRow *> classById;
    for (const auto &row : classes)
        classById.insert(row.id, &row);
    const LocalMirrorRow *student = studentById.value(studentId);
    if (!student)
        co_return ReferenceBrief{};
    (void)classById.value(textAt(*student, QStringLiteral("class_id")));

    // The links and each record's primary student go into one set, so a student named by both
    // counts once. Record 7 gets s000008 as primary and s000050 by link, which makes two at the
    // base size.
    QHash<QString, QSet<QString>> studentsByRecord;
    for (const auto &row : links)
        studentsByRecord[textAt(row, QStringLiteral("record_id"))].insert(textAt(row, QStringLiteral("student_id")));
    QHash<QString, const LocalMirrorRow *> recordById;
    for (const auto &row : records) {
        recordById.insert(row.id, &row);
        // Needed even where the record has links, since the primary student need not be among
        // them. The promises and records loops read these sets, so both sources must be in before
        // then.
        studentsByRecord[row.id].insert(textAt(row, QStringLiteral("primary_student_id")));
    }
    // If several sessions name the same record, the last one read replaces the earlier ones.
    QHash<QString, const LocalMirrorRow *> sessionByRecord;
    for (const auto &row : sessions)
        sessionByRecord.insert(textAt(row, QStringLiteral("record_id")), &row);
    QHash<QString, QString> extractionSummary;
    // Extractions still running are left out, so their summaries cannot become a preview.
    for (const auto &row : extractions)
        if (textAt(row, QStringLiteral("status")) == u"done")
            extractionSummary.insert(textAt(row, QStringLiteral("record_id")), textAt(row, QStringLiteral("summary")));

    std::vector<std::pair<QDateTime, QString>> open;
    QHash<QString, QStringList> promiseTexts;
    for (const auto &row : promises) {
        const QString recordId = textAt(row, QStringLiteral("record_id"));
        const QString owner = textAt(row, QStringLiteral("student_id"));
        // A promise that names a record outside the rows is dropped. One that names no record at
        // all goes on and is judged by its own student.
        if (!recordId.isEmpty() && !recordById.contains(recordId))
            continue;
        const QSet<QString> linked = studentsByRecord.value(recordId);
        // A promise without a student belongs to this one only if the record has no other student.
        // Promise 500 has none, and its record has s000001 both as primary and by link at the base
        // size, so it is that student's. Promise 4 has none either, but its record has two
        // students, so it is nobody's.
        const bool ours = owner.isEmpty() ? linked.size() == 1 && linked.contains(studentId) : owner == studentId;
        const QString content = textAt(row, QStringLiteral("content"));
        // Suggestions not yet accepted and promises without text are left out of both the open
        // list and the texts by record.
        if (!ours || content.isEmpty() || textAt(row, QStringLiteral("review_state")) != u"accepted")
            continue;
        const QString status = textAt(row, QStringLiteral("status"));
        if (status == u"open") {
            // A promise without a due date gets an invalid time, which Qt orders first, so it
            // comes ahead of the dated ones. Equal dates are settled by id.
            const QDateTime *due = row.payload.value(QStringLiteral("due_on")).get<QDateTime>();
            open.emplace_back(due ? *due : QDateTime(), row.id);
        }
        // This covers more than the open list: a done promise is still shown with its record, and
        // a canceled one is not.
        if (!recordId.isEmpty() && status != u"canceled")
            promiseTexts[recordId].append(content);
    }
    std::sort(open.begin(), open.end());

    std::vector<std::pair<QDateTime, QString>> kept;
    for (const auto &row : records) {
        // value returns an empty set for an unknown record, so the test simply fails and the map
        // does not grow.
        if (!studentsByRecord.value(row.id).contains(studentId))
            continue;
        const LocalMirrorRow *session = sessionByRecord.value(row.id);
        const bool counsel = textAt(row, QStringLiteral("kind")).startsWith(QLatin1String("counsel_"));
        // A counselling record with a session is final when the session is confirmed. Any other
        // record, also a counselling one without a session, goes by its own review state. Record 7
        // is counsel_parent with a confirmed session and passes. Record 1 has a draft_ready
        // session but is an observation, so its "reviewed" decides and it passes too.
        const bool final = counsel && session ? textAt(*session, QStringLiteral("status")) == u"confirmed"
                                              : textAt(row, QStringLiteral("review_state")) == u"reviewed";
        if (!final)
            continue;
        // The first text that is not empty wins: the session's final text, its draft, the record's
        // summary, the extraction's summary, then the body. Session 5 has no final text, so record
        // 5 takes the draft. The preview is not returned; building it is part of the measured
        // work.
        QString preview = session ? textAt(*session, QStringLiteral("final_text")) : QString();
        if (preview.isEmpty() && session)
            preview = textAt(*session, QStringLiteral("draft_text"));
        if (preview.isEmpty())
            preview = textAt(row, QStringLiteral("summary"));
        if (preview.isEmpty())
            preview = extractionSummary.value(row.id);
        if (preview.isEmpty())
            preview = textAt(row, QStringLiteral("body"));
        (void)promiseTexts.value(row.id);
        // A record without a time gets an invalid one, which the descending sort puts last.
        const QDateTime *at = row.payload.value(QStringLiteral("occurred_at")).get<QDateTime>();
        kept.emplace_back(at ? *at : QDateTime(), row.id);
    }
    std::sort(kept.begin(), kept.end(), std::greater<>());
    // Every status but "present" counts here, lateness and early leave included. The list is built
    // and sorted for its cost and is not part of the result.
    std::vector<QDateTime> absences;
    for (const auto &row : attendance)
        if (textAt(row, QStringLiteral("student_id")) == studentId && textAt(row, QStringLiteral("status")) != u"present")
            absences.push_back(*row.payload.value(QStringLiteral("date")).get<QDateTime>());
    std::sort(absences.begin(), absences.end(), std::greater<>());
    co_return ReferenceBrief{qsizetype(kept.size()), qsizetype(open.size())};
}

// This is wall time, so waits for the database thread count as well. 1,500,000 ns give 1.5 ms.
double elapsedMs(const std::function<void()> &work)
{
    QElapsedTimer elapsed;
    elapsed.start();
    work();
    return double(elapsed.nsecsElapsed()) / 1e6;
}

// Each size is first run once untimed, for its counts, and then timed in five rounds. The counters
// carry the results, since the library's own time covers all of this together.
void BM_LoadBrief(benchmark::State &state)
{
    QTemporaryDir dir;
    // Both databases are filled before the timing loop starts. dir is declared first and so
    // outlives them.
    BriefAccount accounts[2] = {openBriefAccount(dir, 1), openBriefAccount(dir, 10)};
    // Schedule 7 exists at both sizes and leads to student 1 + 7 % 500 = s000008 in the small
    // account and 1 + 7 % 5000, the same id, in the large one. That student has about as many rows
    // in both, so the scaling shows what the larger tables around them cost.
    const QString scheduleId = QStringLiteral("sc000007");

    for (auto _ : state) {
        // Larger than any real time, so the first round sets each entry.
        double loadMs[2] = {1e300, 1e300};
        // The process's CPU time of the same runs: the wall time of a loaded
        // machine also counts the waits for a core.
        double loadCpuMs[2] = {1e300, 1e300};
        double referenceMs[2] = {1e300, 1e300};
        for (int size = 0; size < 2; ++size) {
            RepositorySet &set = *accounts[size].set;
            DesktopCounselAssistRepository repository(set);
            // This first call at each size is not timed. Its counts are printed next to the
            // reference's but not compared, because the reference ignores the limits.
            const auto bundle = test::runCoro(repository.loadBrief(scheduleId));
            const ReferenceBrief expected = test::runCoro(referenceBrief(set, scheduleId));
            // -1 stands for no brief at all, which keeps it apart from a brief with empty lists.
            std::printf("%dx: brief of %lld counselling and %lld other records, %lld open promises"
                        " (reference: %lld records, %lld open promises before the limits)\n",
                        size == 0 ? 1 : 10, bundle ? qint64(bundle->data.recentCounsels.size()) : -1,
                        bundle ? qint64(bundle->data.otherRecords.size()) : -1,
                        bundle ? qint64(bundle->data.openPromises.size()) : -1, qint64(expected.records),
                        qint64(expected.openPromises));
        }
        // Both sizes and both ways in turn, so all four meet the same
        // machine; each keeps its fastest round.
        for (int round = 0; round < 5; ++round) {
            for (int size = 0; size < 2; ++size) {
                RepositorySet &set = *accounts[size].set;
                // Taken around the same call that loadMs times. As each minimum is kept on its
                // own, the two may still come from different rounds.
                const double cpuStart = processCpuMs();
                // A new repository is made inside the timed part, so nothing it might hold from an
                // earlier round can help, and making it counts.
                loadMs[size] = std::min(loadMs[size], elapsedMs([&] {
                    DesktopCounselAssistRepository repository(set);
                    test::runCoro(repository.loadBrief(scheduleId));
                }));
                // Read before the reference runs; any later and the reference's CPU time would be
                // counted as loadBrief's.
                loadCpuMs[size] = std::min(loadCpuMs[size], processCpuMs() - cpuStart);
                referenceMs[size] = std::min(referenceMs[size],
                                             elapsedMs([&] { test::runCoro(referenceBrief(set, scheduleId)); }));
            }
        }
        for (int size = 0; size < 2; ++size)
            std::printf("%dx: loadBrief %.1f ms, reference %.1f ms, ratio %.2f (goal <= 1.5)\n", size == 0 ? 1 : 10,
                        loadMs[size], referenceMs[size], loadMs[size] / referenceMs[size]);
        // Only the wall time is held against the goal of 12. A missed goal shows in the output but
        // does not fail the run.
        const double scaling = loadMs[1] / loadMs[0];
        std::printf("10x data: %.2fx the time (goal <= 12), %.2fx the process CPU time (%.1f -> %.1f ms)\n", scaling,
                    loadCpuMs[1] / loadCpuMs[0], loadCpuMs[0], loadCpuMs[1]);
        state.counters["ratio_1x"] = loadMs[0] / referenceMs[0];
        state.counters["ratio_10x"] = loadMs[1] / referenceMs[1];
        state.counters["scaling"] = scaling;
    }
}
// The five rounds inside already do the repeating, so the library is told to run the body once.
BENCHMARK(BM_LoadBrief)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_QT_BENCHMARK_MAIN()
