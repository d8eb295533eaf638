// The all-records page over 10k records against the same page over 1k records
// (the same mix of kinds, of students and unassigned records, spread over the
// same 90 days):
// - from a loaded result (memoised, so no query) to the first painted list
//   frame: at most 12x;
// - the repaint after a kind filter's result arrives, on UI-thread CPU time:
//   at most 12x;
// - the whole first frame from showing the page, query included: at most 12x;
// - scrolling one page of the list and painting it (the mean of ten pages):
//   at most 2x.
// Prints the longest UI-thread event delivery (UI-thread CPU time) while the
// page opens over 10k records.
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
#include "desktop/records/AllRecordsList.h"
#include "desktop/records/AllRecordsPage.h"
#include "domain/Entities.h"
#include "ui/AppTheme.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace norvash {
namespace {

constexpr int kRecordsBenchStudents = 30;
// 5 March 2026, 10:00: the newest records fall on that day.
const QDateTime kRecordsBenchNow(QDate(2026, 3, 5), QTime(10, 0));
constexpr qint64 kRecordsBenchSpanSeconds = 90LL * 24 * 3600;

const char *const kRecordsBenchKinds[] = {"observation", "voice_memo",  "counsel_student", "counsel_parent",
                                          "parent_call", "parent_chat", "document",        "counsel_unknown"};

// Records of every kind, two in three linked to a student, spread over 90 days
// up to the bench's now.
void fillRecordsBench(AppDatabase &db, int records)
{
    const qint64 newest = kRecordsBenchNow.toSecsSinceEpoch() - 600;
    const qint64 step = kRecordsBenchSpanSeconds / records;
    QString kindCase = QStringLiteral("CASE i % 8");
    for (int k = 0; k < 8; ++k)
        kindCase += QStringLiteral(" WHEN %1 THEN '%2'").arg(k).arg(QString::fromLatin1(kRecordsBenchKinds[k]));
    kindCase += QStringLiteral(" END");
    test::runCoro(db.runStatement(
        QStringLiteral("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?)"
                       " INSERT INTO records (id, local_updated_at, kind, capture_source, occurred_at, academic_year,"
                       " review_state, body, summary, primary_student_id)"
                       " SELECT printf('r%06d', i), 0, ")
            + kindCase
            + QStringLiteral(", 'typed', ? - i * ?, 2025, 'reviewed',"
                             " printf('기록 %d: 쉬는 시간에 친구를 도와 교실을 정리하고 발표 준비를 함께 했다', i),"
                             " CASE WHEN i % 2 = 0 THEN printf('요약 %d', i) END,"
                             " CASE WHEN i % 3 <> 0 THEN printf('s%d', i % 30 + 1) END FROM seq"),
        {records, newest, step}));
    test::runCoro(db.runStatement(QStringLiteral(
        "INSERT INTO record_students (id, local_updated_at, record_id, student_id, role, link_source)"
        " SELECT 'l' || id, 0, id, primary_student_id, 'primary', 'teacher' FROM records"
        " WHERE primary_student_id IS NOT NULL")));
}

struct RecordsBenchAccount {
    RecordsBenchAccount(fake::FakeService &service, int records)
        : records(records)
    {
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), Clock::system());
        test::runCoro(instance->session->signIn(QStringLiteral("bench@example.com"), QStringLiteral("secret")));
        RepositorySet *set = instance->session->repositories();
        if (!set)
            return;
        test::runCoro(set->classes().put(ClassEntity{QStringLiteral("c1"), 2025, 3, QStringLiteral("2반")}));
        for (int number = 1; number <= kRecordsBenchStudents; ++number)
            test::runCoro(set->students().put(StudentEntity{QStringLiteral("s%1").arg(number), QStringLiteral("c1"),
                                                            QStringLiteral("학생%1").arg(number), number}));
        fillRecordsBench(instance->session->scope()->database(), records);
        store.setNow([] { return kRecordsBenchNow; });
        store.bindSession(*instance->session);
        ready = test::waitUntil([this] { return store.students().size() == kRecordsBenchStudents; },
                                std::chrono::seconds(60));
    }
    ~RecordsBenchAccount() { store.clearScope(); }

    int records;
    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    bool ready = false;
};

double recordsBenchCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void settleRecordsBench()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

bool recordsListShown(const AllRecordsPage *page)
{
    return page && page->listState() == QLatin1String("list");
}

struct RecordsBenchTimes {
    double firstFrameMs = 1e300;
    double loadedToFrameMs = 1e300;
    double kindRepaintCpuMs = 1e300;
    double scrollPageMs = 1e300;
};

// One round over one account: opens the page in a shown window, then switches
// kinds and scrolls.
RecordsBenchTimes measureRecordsPage(RecordsBenchAccount &account, WidgetSliceTracingApplication *tracer)
{
    RecordsBenchTimes times;
    QWidget window;
    window.resize(1280, 800);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    settleRecordsBench();

    // The whole first frame, query included.
    AllRecordsPage *page = nullptr;
    QElapsedTimer elapsed;
    elapsed.start();
    if (tracer)
        tracer->startRecording(std::chrono::milliseconds(2));
    QTimer::singleShot(0, &window, [&] {
        page = new AllRecordsPage(AllRecordsPageDeps::forCoordinator(*account.instance->session, account.store));
        layout->addWidget(page);
    });
    const bool shown = test::waitUntil([&] { return recordsListShown(page); }, std::chrono::seconds(120));
    page->repaint();
    times.firstFrameMs = double(elapsed.nsecsElapsed()) / 1e6;
    if (tracer)
        tracer->stopRecording();
    if (!shown) {
        std::printf("the list of %d records did not show\n", account.records);
        delete page;
        return times;
    }
    // Let the batched measuring of the rows run out.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    settleRecordsBench();

    // A kind's result arriving: the load runs on the database thread; the UI
    // thread's share is the mapping of the rows, the filtering, the grouping
    // and the paint.
    const double kindCpu = recordsBenchCpuMs();
    page->_setKind(RecordKind::observation);
    test::waitUntil([&] { return recordsListShown(page); }, std::chrono::seconds(60));
    page->repaint();
    times.kindRepaintCpuMs = recordsBenchCpuMs() - kindCpu;

    // Back to every kind: a memoised result, no query.
    elapsed.restart();
    page->_setKind(std::nullopt);
    page->repaint();
    times.loadedToFrameMs = double(elapsed.nsecsElapsed()) / 1e6;
    settleRecordsBench();

    // Scrolling one page at a time: the mean of ten pages from the top.
    QScrollBar *bar = page->listView()->verticalScrollBar();
    bar->setValue(0);
    settleRecordsBench();
    elapsed.restart();
    for (int i = 0; i < 10; ++i) {
        bar->setValue(bar->value() + bar->pageStep());
        page->listView()->viewport()->repaint();
    }
    times.scrollPageMs = double(elapsed.nsecsElapsed()) / 1e6 / 10;
    delete page;
    settleRecordsBench();
    return times;
}

void BM_AllRecordsPage(benchmark::State &state)
{
    registerAppFonts();
    fake::FakeService service;
    if (!service.listen()) {
        state.SkipWithError("the service did not listen");
        return;
    }
    scriptBenchAccountService(service);
    RecordsBenchAccount small(service, 1'000);
    RecordsBenchAccount large(service, 10'000);
    if (!small.ready || !large.ready) {
        state.SkipWithError("the accounts did not open");
        return;
    }
    auto *app = static_cast<WidgetSliceTracingApplication *>(QCoreApplication::instance());
    for (auto _ : state) {
        measureRecordsPage(small, nullptr);
        measureRecordsPage(large, nullptr);
        // Alternating rounds, the best of each, so that a slow spell of the
        // shared machine does not fall on one size only.
        RecordsBenchTimes best[2];
        double longestCpuMs = 0;
        for (int round = 0; round < 5; ++round) {
            for (int size = 0; size < 2; ++size) {
                const RecordsBenchTimes t = measureRecordsPage(size == 0 ? small : large, size == 1 ? app : nullptr);
                best[size].firstFrameMs = std::min(best[size].firstFrameMs, t.firstFrameMs);
                best[size].loadedToFrameMs = std::min(best[size].loadedToFrameMs, t.loadedToFrameMs);
                best[size].kindRepaintCpuMs = std::min(best[size].kindRepaintCpuMs, t.kindRepaintCpuMs);
                best[size].scrollPageMs = std::min(best[size].scrollPageMs, t.scrollPageMs);
                if (size == 1) {
                    longestCpuMs = std::max(longestCpuMs, double(app->longestCpuNs()) / 1e6);
                    // The last opening's slices, and any opening's that went over 8 ms.
                    if (round == 4 || app->longestCpuNs() > 8'000'000)
                        app->printSlices("UI-thread slices while opening over 10k records", 5);
                }
            }
        }
        const auto report = [&](const char *what, double smallMs, double largeMs, double goal, const char *counter) {
            state.counters[counter] = largeMs / smallMs;
            std::printf("%s: 1k %.3f ms, 10k %.3f ms, ratio %.2f (goal <= %.0f)\n", what, smallMs, largeMs,
                        largeMs / smallMs, goal);
        };
        report("loaded result to first painted list frame", best[0].loadedToFrameMs, best[1].loadedToFrameMs, 12,
               "loaded_ratio");
        report("kind filter result to repaint (UI CPU)", best[0].kindRepaintCpuMs, best[1].kindRepaintCpuMs, 12,
               "kind_ratio");
        report("first frame from showing the page", best[0].firstFrameMs, best[1].firstFrameMs, 12, "first_ratio");
        report("scrolling one page", best[0].scrollPageMs, best[1].scrollPageMs, 2, "scroll_ratio");
        state.counters["longest_cpu_ms"] = longestCpuMs;
        std::printf("longest UI-thread delivery on CPU while opening over 10k records: %.3f ms\n", longestCpuMs);
    }
}
BENCHMARK(BM_AllRecordsPage)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_BENCHMARK_MAIN_WITH_SETUP(norvash::WidgetSliceTracingApplication,
                                  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                      qputenv("QT_QPA_PLATFORM", "offscreen"))
