// The calendar page on a July holding 500 schedules and 60 day memos,
// against the same July with 50 schedules, and against 500 with 5,000 more
// schedules in other months:
// - a rebuild after a store notification plus the first paint take at most
//   12x the time of the 50-schedule month;
// - the 5,000 schedules of other months add at most 1.5x.
// Each month is a real signed-in account against the in-process fake service.
#include "QtBenchmarkMain.h"
#include "BenchAccountService.h"
#include "ProcessCpuTime.h"

#include "account/SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "core/Clock.h"
#include "desktop/calendar/CalendarPage.h"
#include "domain/Entities.h"
#include "ui/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {

const QDate kJuly(2026, 7, 1);

// A signed-in account with 30 students, `inJuly` schedules spread over July
// 2026, 60 memos in it and `elsewhere` schedules in the months around it.
struct CalendarAccount {
    CalendarAccount(int inJuly, int elsewhere)
    {
        instance = signedInBenchInstance(service);
        if (!instance)
            return;
        RepositorySet &set = *instance->session->repositories();
        test::runCoro(set.classes().put(ClassEntity{QStringLiteral("c1"), 2026, 1, QStringLiteral("3반")}));
        for (int number = 1; number <= 30; ++number)
            test::runCoro(set.students().put(StudentEntity{QStringLiteral("s%1").arg(number), QStringLiteral("c1"),
                                                           QStringLiteral("학생%1").arg(number), number}));
        auto schedule = [&](const QString &id, QDate day, int i) {
            ScheduleEntity entity;
            entity.id = id;
            entity.studentId = QStringLiteral("s%1").arg(i % 30 + 1);
            entity.title = QStringLiteral("상담");
            entity.startsAt = QDateTime(day, QTime(8 + i % 10, (i % 4) * 15));
            if (i % 3 == 0)
                entity.importBatchId = QStringLiteral("batch");
            test::runCoro(set.schedules().put(entity));
        };
        for (int i = 0; i < inJuly; ++i)
            schedule(QStringLiteral("j%1").arg(i), kJuly.addDays(i % 31), i);
        for (int i = 0; i < elsewhere; ++i) {
            // Two years either side of July 2026, never in it.
            QDate month = kJuly.addMonths(i % 48 - 24);
            if (month == kJuly)
                month = kJuly.addMonths(25);
            schedule(QStringLiteral("o%1").arg(i), month.addDays(i % month.daysInMonth()), i);
        }
        for (int i = 0; i < 60; ++i)
            test::runCoro(set.memos().put(
                MemoEntity{QStringLiteral("m%1").arg(i), kJuly.addDays(i % 31).startOfDay(), QStringLiteral("메모 %1").arg(i)}));
        store.setNow([] { return QDateTime(QDate(2026, 7, 14), QTime(10, 0)); });
        store.bindSession(*instance->session);
        test::waitUntil([&] { return store.state() != DemoStoreState::loading; }, std::chrono::seconds(120));
        ready = store.schedules().size() == inJuly + elsewhere;
    }
    ~CalendarAccount() { store.clearScope(); }

    fake::FakeService service;
    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    bool ready = false;
};

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct RebuildTimes {
    double wallMs = 1e300;
    double cpuMs = 1e300;
};

// The fastest of `runs` rebuilds after a store notification, each with the
// page's first paint after it: wall time and the process's CPU time.
RebuildTimes rebuildMs(CalendarAccount &account, int runs)
{
    QWidget window;
    window.resize(1280, 800);
    installAppTheme(&window, buildAppTheme(AppFontSize::step3));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new CalendarPage(account.store);
    layout->addWidget(page);
    window.show();
    settle();
    RebuildTimes best;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer elapsed;
        elapsed.start();
        const double cpuStart = processCpuMs();
        // A notification that keeps the month and day shown.
        account.store.openCalendarAt(QDateTime(QDate(2026, 7, 14), QTime(9, 0)));
        const QPixmap painted = page->grab();
        best.cpuMs = std::min(best.cpuMs, processCpuMs() - cpuStart);
        best.wallMs = std::min(best.wallMs, double(elapsed.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(painted.cacheKey());
        settle();
    }
    return best;
}

void BM_CalendarPage(benchmark::State &state)
{
    registerAppFonts();
    CalendarAccount fifty(50, 0);
    CalendarAccount fiveHundred(500, 0);
    CalendarAccount crowded(500, 5000);
    if (!fifty.ready || !fiveHundred.ready || !crowded.ready) {
        state.SkipWithError("the accounts did not load");
        return;
    }
    for (auto _ : state) {
        rebuildMs(fifty, 3);
        const RebuildTimes small = rebuildMs(fifty, 15);
        const RebuildTimes large = rebuildMs(fiveHundred, 15);
        const RebuildTimes busy = rebuildMs(crowded, 15);
        // Judged on CPU time: on a shared machine the wall time also counts
        // the waits for a core.
        state.counters["month_ratio"] = large.cpuMs / small.cpuMs;
        state.counters["other_months_ratio"] = busy.cpuMs / large.cpuMs;
        std::printf("rebuild and paint: 50 schedules %.2f ms CPU (%.2f wall), 500 schedules %.2f ms CPU (%.2f wall), "
                    "ratio %.2f (goal <= 12; wall %.2f)\n",
                    small.cpuMs, small.wallMs, large.cpuMs, large.wallMs, large.cpuMs / small.cpuMs,
                    large.wallMs / small.wallMs);
        std::printf("with 5000 schedules in other months: %.2f ms CPU (%.2f wall), ratio %.2f (goal <= 1.5; wall %.2f)\n",
                    busy.cpuMs, busy.wallMs, busy.cpuMs / large.cpuMs, busy.wallMs / large.wallMs);
    }
}
BENCHMARK(BM_CalendarPage)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

// Widgets need a GUI application: an off-screen one unless QT_QPA_PLATFORM
// names another platform.
NORVASH_BENCHMARK_MAIN_WITH_SETUP(QApplication, if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                                    qputenv("QT_QPA_PLATFORM", "offscreen"))
