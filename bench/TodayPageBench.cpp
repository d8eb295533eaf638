// The today page over 10k counselling sessions and 5k schedules, against the
// same page over 1k sessions and 500 schedules (500 students each):
// - the first frame (the page made, shown and painted) takes at most 12x;
// - a rebuild after a store notification plus its paint takes at most 12x.
// Each account is a real signed-in session against the in-process fake
// service; the store is hydrated before measuring. Judged on the UI thread's
// CPU time (the loads the page starts run on the database thread and are
// waited for between runs).
#include "QtBenchmarkMain.h"
#include "BenchAccountService.h"
#include "DesktopAccountRows.h"

#include "account/SessionFixture.h"

#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "core/Clock.h"
#include "desktop/today/TodayPage.h"
#include "ui/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace norvash {
namespace {

// 2 March 2026, 10:00 in Seoul: some of the schedules (an hour apart from
// 06:20 that day) fall on it at both sizes.
const QDateTime kTodayBenchNow(QDate(2026, 3, 2), QTime(10, 0));

struct TodayAccount {
    TodayAccount(int sessions, int schedules)
    {
        if (!service.listen())
            return;
        scriptBenchAccountService(service);
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), Clock::system());
        test::runCoro(instance->session->signIn(QStringLiteral("bench@example.com"), QStringLiteral("secret")));
        fillDesktopAccount(instance->session->scope()->database(), kDesktopAccountStudents, sessions, schedules);
        store.setNow([] { return kTodayBenchNow; });
        store.bindSession(*instance->session);
        test::waitUntil([&] { return store.state() != DemoStoreState::loading; }, std::chrono::seconds(120));
        ready = store.records().size() == sessions && store.schedules().size() == schedules;
    }
    ~TodayAccount() { store.clearScope(); }

    fake::FakeService service;
    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    bool ready = false;
};

double uiThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct TodayTimes {
    double cpuMs = 1e300;
    double wallMs = 1e300;

    void keep(double cpu, double wall)
    {
        cpuMs = std::min(cpuMs, cpu);
        wallMs = std::min(wallMs, wall);
    }
};

void waitForTodayLoads(TodayPage *page)
{
    test::waitUntil(
        [page] {
            return page->attentionState() != TodayPage::LoadState::pending
                && page->assistState() != TodayPage::LoadState::pending;
        },
        std::chrono::seconds(60));
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The fastest of `runs` first frames and of `runs` rebuilds after a store
// notification, each with its paint.
std::pair<TodayTimes, TodayTimes> todayPageMs(TodayAccount &account, int runs)
{
    QWidget window;
    window.resize(1280, 800);
    installAppTheme(&window, buildAppTheme(AppFontSize::step3));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    TodayTimes first;
    TodayTimes rebuild;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer elapsed;
        elapsed.start();
        double cpuStart = uiThreadCpuMs();
        auto *page = new TodayPage(TodayPageData::forCoordinator(*account.instance->session), &account.store);
        layout->addWidget(page);
        page->show();
        QPixmap painted = page->grab();
        first.keep(uiThreadCpuMs() - cpuStart, double(elapsed.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(painted.cacheKey());
        waitForTodayLoads(page);

        elapsed.restart();
        cpuStart = uiThreadCpuMs();
        Q_EMIT account.store.changed();
        painted = page->grab();
        rebuild.keep(uiThreadCpuMs() - cpuStart, double(elapsed.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(painted.cacheKey());
        waitForTodayLoads(page);
        delete page;
        QCoreApplication::processEvents();
    }
    return {first, rebuild};
}

void BM_TodayPage(benchmark::State &state)
{
    registerAppFonts();
    TodayAccount small(1'000, 500);
    TodayAccount large(10'000, 5'000);
    if (!small.ready || !large.ready) {
        state.SkipWithError("the accounts did not load");
        return;
    }
    for (auto _ : state) {
        todayPageMs(small, 2);
        todayPageMs(large, 2);
        TodayTimes smallFirst, smallRebuild, largeFirst, largeRebuild;
        // Both sizes in turn, so that both meet the same machine.
        for (int round = 0; round < 5; ++round) {
            const auto [sf, sr] = todayPageMs(small, 2);
            const auto [lf, lr] = todayPageMs(large, 2);
            smallFirst.keep(sf.cpuMs, sf.wallMs);
            smallRebuild.keep(sr.cpuMs, sr.wallMs);
            largeFirst.keep(lf.cpuMs, lf.wallMs);
            largeRebuild.keep(lr.cpuMs, lr.wallMs);
        }
        state.counters["first_frame_ratio"] = largeFirst.cpuMs / smallFirst.cpuMs;
        state.counters["rebuild_ratio"] = largeRebuild.cpuMs / smallRebuild.cpuMs;
        std::printf("first frame: 1k sessions/500 schedules %.2f ms CPU (%.2f wall), 10k/5k %.2f ms CPU (%.2f wall),"
                    " ratio %.2f (goal <= 12; wall %.2f)\n",
                    smallFirst.cpuMs, smallFirst.wallMs, largeFirst.cpuMs, largeFirst.wallMs,
                    largeFirst.cpuMs / smallFirst.cpuMs, largeFirst.wallMs / smallFirst.wallMs);
        std::printf("rebuild after a store notification: 1k/500 %.2f ms CPU (%.2f wall), 10k/5k %.2f ms CPU"
                    " (%.2f wall), ratio %.2f (goal <= 12; wall %.2f)\n",
                    smallRebuild.cpuMs, smallRebuild.wallMs, largeRebuild.cpuMs, largeRebuild.wallMs,
                    largeRebuild.cpuMs / smallRebuild.cpuMs, largeRebuild.wallMs / smallRebuild.wallMs);
    }
}
BENCHMARK(BM_TodayPage)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

// Widgets need a GUI application: an off-screen one unless QT_QPA_PLATFORM
// names another platform.
NORVASH_BENCHMARK_MAIN_WITH_SETUP(QApplication, if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                                    qputenv("QT_QPA_PLATFORM", "offscreen"))
