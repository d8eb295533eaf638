// The students page's 기록 tab over 40 students, 10k records of which 250 are
// the shown student's, and 20k evidence items, against the same page over 1k
// records with 25 on the shown student and 2k evidence items:
// - building the timeline (selecting the student to its painted list, the
//   query included): 250 cards at most 12x 25 cards;
// - one scroll frame of the list (the mean of ten page steps): at most 2x;
// - `_openEvidenceId` of the last evidence item (the detail dialog answering
//   at once): 20k items at most 12x 2k.
#include "QtBenchmarkMain.h"
#include "LatenessProbe.h"
#include "BenchAccountService.h"

#include "account/SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "desktop/students/StudentTimelineParts.h"
#include "desktop/students/StudentsPage.h"
#include "domain/Entities.h"
#include "ui/AppTheme.h"

#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {

// Fills two signed-in accounts of different size, opens the students page on each in turn, and
// times selecting a student, scrolling the list and opening an evidence item. Both accounts use
// one fake service, which must be listening and scripted before they sign in. Each measurement
// builds its own window and page and deletes the page again, while the accounts stay as they are.
// After an untimed round the sizes alternate, and the smallest time of each step goes into the
// ratios.
constexpr int kTimelineBenchStudents = 40;
const QDateTime kTimelineBenchNow(QDate(2026, 3, 5), QTime(10, 0));

// `records` records, the first `shown` of student s1 and the rest spread over
// the other students, one day apart backwards; two evidence items per record.
void fillTimelineBench(AppDatabase &db, int records, int shown)
{
    // Record i lies i hours before 09:50, so r000001 is at 08:50 and higher numbers are older.
    const qint64 newest = kTimelineBenchNow.toSecsSinceEpoch() - 600;
    // The values bind in the order of the question marks: row count, newest time, shown count.
    // Past the shown count, i % 39 + 2 gives s2 to s40 and never s1: record 38 of the small
    // account goes to s40, record 39 to s2. Odd records have no summary.
    test::runCoro(db.runStatement(
        QStringLiteral("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?)"
                       " INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year,"
                       " review_state, body, summary, primary_student_id)"
                       " SELECT printf('r%06d', i), 0, CASE i % 3 WHEN 0 THEN 'observation' WHEN 1 THEN"
                       " 'counsel_student' ELSE 'voice_memo' END, 'typed', ? - i * 3600, 2025, 'reviewed',"
                       " printf('기록 %d: 쉬는 시간에 친구를 도와 교실을 정리하고 발표 준비를 함께 했다', i),"
                       " CASE WHEN i % 2 = 0 THEN printf('요약 %d', i) END,"
                       " CASE WHEN i <= ? THEN 's1' ELSE printf('s%d', i % 39 + 2) END FROM seq"),
        {records, newest, shown}));
    // Links are derived from the records just inserted, so this must come after them.
    test::runCoro(db.runStatement(QStringLiteral(
        "INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, link_source)"
        " SELECT 'l' || id, 0, id, primary_student_id, 'primary', 'teacher' FROM records")));
    // Integer division pairs the items: 1 and 2 belong to record 1, 3 and 4 to record 2. In each
    // pair the odd item is a concern and the even one a strength.
    test::runCoro(db.runStatement(
        QStringLiteral("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?)"
                       " INSERT INTO evidence_items (id, local_updated_at, record_id, student_id, domain, valence,"
                       " content, review_state, occurred_at, version)"
                       " SELECT printf('e%06d', i), 0, r.id, r.primary_student_id, 'peer',"
                       " CASE i % 2 WHEN 0 THEN 'strength' ELSE 'concern' END, '근거', 'reviewed', r.occurred_at, 1"
                       " FROM seq JOIN records r ON r.id = printf('r%06d', (i - 1) / 2 + 1)"),
        {records * 2}));
}

struct TimelineBenchAccount {
    TimelineBenchAccount(fake::FakeService &service, int records, int shown)
        : records(records)
        , shown(shown)
    {
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), Clock::system());
        test::runCoro(instance->session->signIn(QStringLiteral("bench@example.com"), QStringLiteral("secret")));
        RepositorySet *set = instance->session->repositories();
        // Without repositories the constructor stops here and ready stays false, which the
        // benchmark checks before measuring.
        if (!set)
            return;
        test::runCoro(set->classes().put(ClassEntity{QStringLiteral("c1"), 2026, 3, QStringLiteral("2반")}));
        for (int number = 1; number <= kTimelineBenchStudents; ++number)
            test::runCoro(set->students().put(StudentEntity{QStringLiteral("s%1").arg(number), QStringLiteral("c1"),
                                                            QStringLiteral("학생%1").arg(number), number}));
        // The rows and the fixed clock are in place before the store binds to the session, so it
        // starts from the full data.
        fillTimelineBench(instance->session->scope()->database(), records, shown);
        store.setNow([] { return kTimelineBenchNow; });
        store.bindSession(*instance->session);
        ready = test::waitUntil([this] { return store.students().size() == kTimelineBenchStudents; },
                                std::chrono::seconds(60));
    }
    // Detaches the store while the session still exists. The store is also declared after the
    // instance, so it is destroyed first.
    ~TimelineBenchAccount() { store.clearScope(); }

    int records;
    int shown;
    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    bool ready = false;
};

// Several passes, because handling one event may post another.
void settleTimelineBench()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct TimelineBenchTimes {
    // The huge start values lose to any real time in std::min, so a step that was never reached
    // cannot become the best.
    double buildMs = 1e300;
    double scrollFrameMs = 1e300;
    double openEvidenceMs = 1e300;
};

TimelineBenchTimes measureTimeline(TimelineBenchAccount &account)
{
    TimelineBenchTimes times;
    QWidget window;
    window.resize(1280, 800);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    StudentsPageDeps deps = StudentsPageDeps::forCoordinator(*account.instance->session, account.store);
    int opened = 0;
    // Stands in for the detail dialog: it counts the call and answers false at once, so no dialog
    // waits for input and its cost stays out of the timing.
    deps.showDesktopCoreRecordDetail = [&opened](QWidget *, DesktopCoreRecordDetailArgs,
                                                 std::function<void()>) -> QCoro::Task<bool> {
        ++opened;
        co_return false;
    };
    StudentsPageArgs args;
    // Another student first, so that selecting s1 builds its timeline anew.
    args.initialStudentId = QStringLiteral("s2");
    auto *page = new StudentsPage(std::move(deps), std::move(args));
    layout->addWidget(page);
    window.show();
    test::waitUntil([&] { return page->timelineSettled(); }, std::chrono::seconds(60));
    settleTimelineBench();

    const StudentPtr student = account.store.studentForId(QStringLiteral("s1"));
    QElapsedTimer elapsed;
    elapsed.start();
    page->_selectStudent(student);
    // The wait is inside the timed stretch, as the timeline may settle only after further events
    // have run.
    const bool shown = test::waitUntil([&] { return page->timelineSettled(); }, std::chrono::seconds(60));
    // repaint paints before it returns, so the build time includes the first painting.
    page->repaint();
    times.buildMs = double(elapsed.nsecsElapsed()) / 1e6;
    if (!shown) {
        std::printf("the timeline of %d records did not show\n", account.shown);
        // The scroll and evidence times keep their start values here, so this run cannot win those
        // steps.
        return times;
    }
    settleTimelineBench();

    QScrollBar *bar = page->timelineView()->list()->verticalScrollBar();
    bar->setValue(0);
    settleTimelineBench();
    elapsed.restart();
    for (int i = 0; i < 10; ++i) {
        // Goes back to the top when the next step would reach the end. With a maximum of 1000 and
        // a page of 300, the positions are 300, 600, 900, 0. A list that fits one page stays at 0.
        bar->setValue(bar->value() + bar->pageStep() >= bar->maximum() ? 0 : bar->value() + bar->pageStep());
        // Painting at once gives one frame per step; update would let Qt merge several steps into
        // one.
        page->timelineView()->list()->viewport()->repaint();
    }
    times.scrollFrameMs = double(elapsed.nsecsElapsed()) / 1e6 / 10;

    // Pads to six digits like the SQL printf: 10,000 records have 20,000 items, so the last is
    // e020000. It belongs to the last record, which is not one of the shown student's.
    const QString last = QStringLiteral("e%1").arg(account.records * 2, 6, 10, QLatin1Char('0'));
    elapsed.restart();
    test::runCoro(page->_openEvidenceId(last));
    times.openEvidenceMs = double(elapsed.nsecsElapsed()) / 1e6;
    if (opened != 1)
        std::printf("the evidence item %s did not open its record\n", qPrintable(last));
    // The page's callback refers to the local counter, so the page is deleted here, before that
    // counter goes out of scope. Deleting it also takes it out of the window, which then does not
    // delete it again.
    delete page;
    settleTimelineBench();
    return times;
}

void BM_StudentTimeline(benchmark::State &state)
{
    registerAppFonts();
    fake::FakeService service;
    if (!service.listen()) {
        state.SkipWithError("the service did not listen");
        return;
    }
    scriptBenchAccountService(service);
    TimelineBenchAccount small(service, 1'000, 25);
    TimelineBenchAccount large(service, 10'000, 250);
    if (!small.ready || !large.ready) {
        state.SkipWithError("the accounts did not open");
        return;
    }
    for (auto _ : state) {
        // The results of this first round are dropped, so one-time costs such as filling caches do
        // not count against either size.
        measureTimeline(small);
        measureTimeline(large);
        // Alternating rounds, the best of each.
        TimelineBenchTimes best[2];
        for (int round = 0; round < 5; ++round) {
            for (int size = 0; size < 2; ++size) {
                const TimelineBenchTimes t = measureTimeline(size == 0 ? small : large);
                best[size].buildMs = std::min(best[size].buildMs, t.buildMs);
                best[size].scrollFrameMs = std::min(best[size].scrollFrameMs, t.scrollFrameMs);
                best[size].openEvidenceMs = std::min(best[size].openEvidenceMs, t.openEvidenceMs);
            }
        }
        // Publishes the ratio as a counter and prints it beside its goal. The goal is only
        // printed: a higher ratio does not fail the run.
        const auto report = [&](const char *what, double smallMs, double largeMs, double goal, const char *counter) {
            state.counters[counter] = largeMs / smallMs;
            std::printf("%s: small %.3f ms, large %.3f ms, ratio %.2f (goal <= %.0f)\n", what, smallMs, largeMs,
                        largeMs / smallMs, goal);
        };
        report("timeline build, 25 vs 250 cards", best[0].buildMs, best[1].buildMs, 12, "build_ratio");
        report("scroll frame, 25 vs 250 cards", best[0].scrollFrameMs, best[1].scrollFrameMs, 2, "scroll_ratio");
        report("open evidence, 2k vs 20k items", best[0].openEvidenceMs, best[1].openEvidenceMs, 12, "evidence_ratio");
    }
}
BENCHMARK(BM_StudentTimeline)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

// Picks the offscreen platform only when the variable is unset or empty, so a caller can still run
// the page on a real display.
NORVASH_BENCHMARK_MAIN_WITH_SETUP(norvash::WidgetSliceTracingApplication,
                                  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                      qputenv("QT_QPA_PLATFORM", "offscreen"))
