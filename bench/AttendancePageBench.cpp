// The attendance page over a class of 40 students with a month of entries,
// against the same over 4 students:
// - opening the page and changing the day take at most 12x the time;
// - while the list scrolls, no single UI-thread event delivery takes more
//   than 8 ms of UI-thread CPU time.
// Each class is a real signed-in account against the in-process fake service.
#include "QtBenchmarkMain.h"
#include "LatenessProbe.h"
#include "BenchAccountService.h"

#include "account/SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/store/DemoStore.h"
#include "core/Clock.h"
#include "desktop/attendance/AttendancePage.h"
#include "ui/AppTheme.h"
#include "domain/Entities.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {


// A signed-in account whose class has `students` students and a mark for
// every student on every day of March 2026 (one in five an exception).
struct ClassAccount {
    explicit ClassAccount(int students)
    {
        instance = signedInBenchInstance(service);
        if (!instance)
            return;
        RepositorySet &set = *instance->session->repositories();
        test::runCoro(set.classes().put(ClassEntity{QStringLiteral("c1"), 2026, 2, QStringLiteral("3반")}));
        const AttendanceKind kinds[] = {AttendanceKind::late, AttendanceKind::earlyLeave, AttendanceKind::absent,
                                        AttendanceKind::other};
        for (int number = 1; number <= students; ++number) {
            const QString id = QStringLiteral("s%1").arg(number);
            test::runCoro(set.students().put(StudentEntity{id, QStringLiteral("c1"),
                                                           QStringLiteral("학생%1").arg(number), number}));
            for (int day = 1; day <= 31; ++day) {
                const QDateTime date = QDate(2026, 3, day).startOfDay();
                const bool exception = (number + day) % 5 == 0;
                test::runCoro(set.attendance().put(AttendanceEntity{
                    QStringLiteral("a-%1-%2").arg(number).arg(day), id, date,
                    exception ? kinds[(number + day) % 4] : AttendanceKind::present,
                    exception ? QStringLiteral("사유 %1").arg(day) : QString()}));
            }
        }
        store.setNow([] { return QDateTime(QDate(2026, 3, 16), QTime(9, 0)); });
        store.bindSession(*instance->session);
        test::waitUntil([&] { return store.state() != DemoStoreState::loading; }, std::chrono::seconds(60));
        ready = store.students().size() == students;
    }
    ~ClassAccount() { store.clearScope(); }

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

struct Timings {
    double openMs = 1e300;
    double dayMs = 1e300;
};

Timings measure(ClassAccount &account, int runs)
{
    Timings best;
    for (int run = 0; run < runs; ++run) {
        QWidget window;
        window.resize(1100, 2200);
        window.show();
        QElapsedTimer elapsed;
        elapsed.start();
        auto *page = new AttendancePage(account.store, &window);
        page->resize(window.size());
        page->show();
        settle();
        best.openMs = std::min(best.openMs, double(elapsed.nsecsElapsed()) / 1e6);
        auto *next = page->findChild<QAbstractButton *>(QStringLiteral("attendance-next-day-button"));
        elapsed.restart();
        for (int step = 0; step < 5; ++step) {
            next->click();
            settle();
        }
        best.dayMs = std::min(best.dayMs, double(elapsed.nsecsElapsed()) / 1e6 / 5);
    }
    return best;
}

void BM_AttendancePage(benchmark::State &state)
{
    // The program draws in its bundled fonts; without them the list's digits
    // would come from the colour emoji fallback, a bitmap decode per glyph.
    registerAppFonts();
    ClassAccount small(4);
    ClassAccount large(40);
    if (!small.ready || !large.ready) {
        state.SkipWithError("the accounts did not load");
        return;
    }
    auto *app = static_cast<WidgetSliceTracingApplication *>(QCoreApplication::instance());
    for (auto _ : state) {
        measure(small, 1);
        measure(large, 1);
        const Timings four = measure(small, 5);
        const Timings forty = measure(large, 5);

        // Scrolling 40 rows in a window that shows about eight of them.
        QWidget window;
        window.resize(1100, 600);
        window.show();
        auto *page = new AttendancePage(large.store, &window);
        page->resize(window.size());
        page->show();
        settle();
        QScrollBar *bar = page->list()->verticalScrollBar();
        app->startRecording(std::chrono::milliseconds(2));
        for (int pass = 0; pass < 3; ++pass) {
            for (int value = 0; value <= bar->maximum(); value += 24) {
                bar->setValue(value);
                settle();
            }
            bar->setValue(0);
            settle();
        }
        app->stopRecording();

        state.counters["open_ratio"] = forty.openMs / four.openMs;
        state.counters["day_ratio"] = forty.dayMs / four.dayMs;
        state.counters["scroll_longest_cpu_ms"] = double(app->longestCpuNs()) / 1e6;
        std::printf("open: 4 students %.2f ms, 40 students %.2f ms, ratio %.2f (goal <= 12)\n", four.openMs,
                    forty.openMs, forty.openMs / four.openMs);
        std::printf("day change: 4 students %.2f ms, 40 students %.2f ms, ratio %.2f (goal <= 12)\n", four.dayMs,
                    forty.dayMs, forty.dayMs / four.dayMs);
        std::printf("scrolling: longest UI-thread delivery on CPU %.3f ms (goal <= 8)\n",
                    double(app->longestCpuNs()) / 1e6);
        app->printSlices("UI-thread slices while scrolling", 5);
    }
}
BENCHMARK(BM_AttendancePage)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

// Widgets need a GUI application: an off-screen one unless QT_QPA_PLATFORM
// names another platform.
NORVASH_BENCHMARK_MAIN_WITH_SETUP(norvash::WidgetSliceTracingApplication,
                                  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                      qputenv("QT_QPA_PLATFORM", "offscreen"))
