// The counselling journal over 5,000 counselling entries against the same
// over 500: reaching the first frame and repainting after a student filter
// take at most 12x the time. Each journal reads a real signed-in account.
#include "QtBenchmarkMain.h"
#include "BenchAccountService.h"
#include "DesktopAccountRows.h"

#include "account/SessionFixture.h"

#include "account/store/DemoStore.h"
#include "core/Clock.h"
#include "desktop/journal/RecordsPage.h"
#include "ui/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {

// A signed-in account with 50 students and `sessions` confirmed counselling
// sessions, all in the spring semester of 2026.
struct JournalAccount {
    // The steps depend on each other: sign in, fill the database, shift the dates, set the clock,
    // then bind the store. ready stays false if the sign-in fails or the store does not show
    // exactly the expected number of records.
    explicit JournalAccount(int sessions)
    {
        instance = signedInBenchInstance(service);
        if (!instance)
            return;
        AppDatabase &db = instance->session->scope()->database();
        fillDesktopAccount(db, 50, sessions, 10);
        // Forty days on: every entry falls between 7 March and 11 April.
        test::runCoro(db.runStatement(QStringLiteral("UPDATE sessions SET occurred_at = occurred_at + 3456000")));
        // A fixed date within the semester keeps the result the same whatever day the benchmark
        // runs.
        store.setNow([] { return QDateTime(QDate(2026, 4, 20), QTime(9, 0)); });
        store.bindSession(*instance->session);
        test::waitUntil([&] { return store.state() != DemoStoreState::loading; }, std::chrono::seconds(120));
        ready = store.visibleRecords().size() == sessions;
    }
    // The store lets go of its account while session and service still exist. Members are
    // destroyed in reverse order, so store goes first, then instance, then service.
    ~JournalAccount() { store.clearScope(); }

    fake::FakeService service;
    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    bool ready = false;
};

void settleJournal()
{
    // Handling one event can post another, so a single pass may leave work behind. The number of
    // passes is fixed, so this never waits for a timer.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct JournalTimings {
    double firstFrameMs = 1e300;
    double filterMs = 1e300;
};

// Each field keeps its own minimum, so the two may come from different runs.
JournalTimings measureJournal(JournalAccount &account, int runs)
{
    JournalTimings best;
    for (int run = 0; run < runs; ++run) {
        // The window is new in each run and is shown and settled before the clock starts, so its
        // own cost stays out of the first frame.
        QWidget window;
        window.resize(1280, 800);
        window.show();
        settleJournal();
        QElapsedTimer elapsed;
        elapsed.start();
        RecordsPageDeps deps;
        deps.store = &account.store;
        // The window owns the page and deletes it at the end of the run. Building the page is part
        // of the first-frame time.
        auto *page = new RecordsPage(deps, {}, &window);
        page->resize(window.size());
        page->show();
        // repaint paints at once, where update would only schedule it.
        page->repaint();
        settleJournal();
        best.firstFrameMs = std::min(best.firstFrameMs, double(elapsed.nsecsElapsed()) / 1e6);
        elapsed.restart();
        for (int student = 1; student <= 5; ++student) {
            // The number is padded to four digits: student 3 gives "s0003".
            page->setStudentFilter(QStringLiteral("s%1").arg(student, 4, 10, QLatin1Char('0')));
            page->repaint();
            settleJournal();
        }
        // The time of five filter changes is divided by five, so 10 ms in total counts as 2 ms.
        best.filterMs = std::min(best.filterMs, double(elapsed.nsecsElapsed()) / 1e6 / 5);
    }
    return best;
}

void BM_CounselJournal(benchmark::State &state)
{
    registerAppFonts();
    JournalAccount small(500);
    JournalAccount large(5000);
    if (!small.ready || !large.ready) {
        state.SkipWithError("the accounts did not load");
        return;
    }
    for (auto _ : state) {
        // A warm-up for both accounts, whose results are dropped, so one-time costs do not fall on
        // the account measured first.
        measureJournal(small, 1);
        measureJournal(large, 1);
        const JournalTimings hundreds = measureJournal(small, 5);
        const JournalTimings thousands = measureJournal(large, 5);
        state.counters["first_frame_ratio"] = thousands.firstFrameMs / hundreds.firstFrameMs;
        state.counters["filter_ratio"] = thousands.filterMs / hundreds.filterMs;
        std::printf("first frame: 500 entries %.2f ms, 5000 entries %.2f ms, ratio %.2f (goal <= 12)\n",
                    hundreds.firstFrameMs, thousands.firstFrameMs, thousands.firstFrameMs / hundreds.firstFrameMs);
        std::printf("student filter: 500 entries %.2f ms, 5000 entries %.2f ms, ratio %.2f (goal <= 12)\n",
                    hundreds.filterMs, thousands.filterMs, thousands.filterMs / hundreds.filterMs);
    }
}
BENCHMARK(BM_CounselJournal)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

// The offscreen platform is only a default that lets this run without a display. A value already
// set in the environment is kept.
NORVASH_BENCHMARK_MAIN_WITH_SETUP(QApplication,
                                  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                      qputenv("QT_QPA_PLATFORM", "offscreen"))
