// The today page over 10k counselling sessions and 5k schedules, against the
// same page over 1k sessions and 500 schedules (500 students each):
// - the first frame (the page made, shown and painted) takes at most 12x;
// - a rebuild after a store notification plus its paint takes at most 12x.
// And its to-dos: 1,000 to-dos (20 of them open) against 100 (20 open), over
// a small class:
// - the management dialog opens (made, shown and painted) within 12x, and
//   rebuilds after a tick in it (the store's write, reload and notification,
//   then the paint) within 12x;
// - the to-do card (only the visible to-dos) rebuilds within 2x.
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
#include "desktop/today/TodayTodosCard.h"
#include "desktop/today/TodayTodosManager.h"
#include "platform/PlatformUi.h"
#include "ui/AppTheme.h"
#include "ui/DialogHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QMouseEvent>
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

// `todos` to-dos, the first 20 open and the rest done long ago (so the card
// never shows them); every third has a due date, every fifth repeats.
void fillTodayTodos(AppDatabase &db, int todos)
{
    test::runCoro(db.runStatement(
        QStringLiteral("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ")
        + QString::number(todos)
        + QStringLiteral(") INSERT INTO todos (id, local_updated_at, content, due_date, repeat_rule, done_at)"
                         " SELECT printf('t%05d', i), 1772400000, printf('할 일 %d번: 가정통신문 회수와 확인', i),"
                         " CASE WHEN i % 3 = 0 THEN 1772600000 ELSE NULL END,"
                         " CASE WHEN i % 5 = 0 THEN 'weekly' ELSE NULL END,"
                         " CASE WHEN i <= 20 THEN NULL ELSE 1770000000 - i END FROM seq")));
}

struct TodayAccount {
    TodayAccount(int sessions, int schedules, int students = kDesktopAccountStudents, int todos = 0)
    {
        if (!service.listen())
            return;
        scriptBenchAccountService(service);
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), Clock::system());
        test::runCoro(instance->session->signIn(QStringLiteral("bench@example.com"), QStringLiteral("secret")));
        fillDesktopAccount(instance->session->scope()->database(), students, sessions, schedules);
        if (todos > 0)
            fillTodayTodos(instance->session->scope()->database(), todos);
        store.setNow([] { return kTodayBenchNow; });
        store.bindSession(*instance->session);
        test::waitUntil([&] { return store.state() != DemoStoreState::loading; }, std::chrono::seconds(120));
        ready = store.records().size() == sessions && store.schedules().size() == schedules
            && store.todos().size() == todos;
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

// The window the page goes in: the program's size and theme.
QVBoxLayout *showTodayWindow(QWidget &window)
{
    window.resize(1280, 800);
    installAppTheme(&window, buildAppTheme(AppFontSize::step3));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    return layout;
}

// The fastest of `runs` first frames and of `runs` rebuilds after a store
// notification, each with its paint.
std::pair<TodayTimes, TodayTimes> todayPageMs(TodayAccount &account, int runs)
{
    QWidget window;
    QVBoxLayout *layout = showTodayWindow(window);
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

// A left click at `at`, as the view gets it from the window system.
void clickAt(QWidget *widget, const QPoint &at)
{
    const QPointF global = widget->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// The to-dos of one account: the dialog's opening, its rebuild after a tick
// and the card's rebuild, the fastest of `runs` each.
struct TodoTimes {
    TodayTimes open;
    TodayTimes tick;
    TodayTimes card;
};

TodoTimes todayTodosMs(TodayAccount &account, int runs)
{
    QWidget window;
    QVBoxLayout *layout = showTodayWindow(window);
    auto *page = new TodayPage(TodayPageData::forCoordinator(*account.instance->session), &account.store);
    layout->addWidget(page);
    page->show();
    waitForTodayLoads(page);
    TodoTimes times;
    for (int run = 0; run < runs; ++run) {
        auto *manage = page->findChild<QPushButton *>(QStringLiteral("desktop-today-todos-manage"));
        if (!manage)
            break;
        QElapsedTimer elapsed;
        elapsed.start();
        double cpuStart = uiThreadCpuMs();
        manage->click();
        QPixmap painted = window.grab();
        times.open.keep(uiThreadCpuMs() - cpuStart, double(elapsed.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(painted.cacheKey());
        TodayTodosManager *manager = page->todoManager();
        if (!manager)
            break;

        // Two ticks of the first (open) to-do, so that it ends as it began.
        for (int tick = 0; tick < 2; ++tick) {
            const QRect check = manager->partRect(0, TodayTodoDelegate::Part::check);
            elapsed.restart();
            cpuStart = uiThreadCpuMs();
            clickAt(manager->view()->viewport(), check.center());
            test::waitUntil([page] { return !page->isTodoBusy(); }, std::chrono::seconds(60));
            painted = window.grab();
            times.tick.keep(uiThreadCpuMs() - cpuStart, double(elapsed.nsecsElapsed()) / 1e6);
            benchmark::DoNotOptimize(painted.cacheKey());
            waitForTodayLoads(page);
        }
        if (ModalOverlay *overlay = DialogHost::of(&window)->top())
            overlay->pop();
        test::waitUntil([page] { return page->todoManager() == nullptr; }, std::chrono::seconds(10));

        elapsed.restart();
        cpuStart = uiThreadCpuMs();
        auto *card = new TodayTodosCard(account.store.visibleTodos(), kTodayBenchNow.date(), {}, false);
        card->setFixedWidth(560);
        painted = card->grab();
        times.card.keep(uiThreadCpuMs() - cpuStart, double(elapsed.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(painted.cacheKey());
        delete card;
    }
    delete page;
    QCoreApplication::processEvents();
    return times;
}

void BM_TodayTodos(benchmark::State &state)
{
    registerAppFonts();
    // Dialogs open and close without their fades.
    DesktopPlatformUi platform;
    platform.setReduceMotion(true);
    PlatformUi::setCurrent(&platform);
    TodayAccount small(50, 20, 30, 100);
    TodayAccount large(50, 20, 30, 1'000);
    if (!small.ready || !large.ready || small.store.visibleTodos().size() != 20
        || large.store.visibleTodos().size() != 20) {
        state.SkipWithError("the accounts did not load");
        PlatformUi::setCurrent(nullptr);
        return;
    }
    for (auto _ : state) {
        todayTodosMs(small, 1);
        todayTodosMs(large, 1);
        TodoTimes smallTimes, largeTimes;
        // Both sizes in turn, so that both meet the same machine.
        for (int round = 0; round < 5; ++round) {
            const TodoTimes s = todayTodosMs(small, 2);
            const TodoTimes l = todayTodosMs(large, 2);
            smallTimes.open.keep(s.open.cpuMs, s.open.wallMs);
            smallTimes.tick.keep(s.tick.cpuMs, s.tick.wallMs);
            smallTimes.card.keep(s.card.cpuMs, s.card.wallMs);
            largeTimes.open.keep(l.open.cpuMs, l.open.wallMs);
            largeTimes.tick.keep(l.tick.cpuMs, l.tick.wallMs);
            largeTimes.card.keep(l.card.cpuMs, l.card.wallMs);
        }
        const auto report = [&](const char *name, const char *counter, const TodayTimes &s, const TodayTimes &l,
                                 double goal) {
            state.counters[counter] = l.cpuMs / s.cpuMs;
            std::printf("%s: 100 to-dos %.2f ms CPU (%.2f wall), 1,000 %.2f ms CPU (%.2f wall), ratio %.2f"
                        " (goal <= %.0f; wall %.2f)\n",
                        name, s.cpuMs, s.wallMs, l.cpuMs, l.wallMs, l.cpuMs / s.cpuMs, goal, l.wallMs / s.wallMs);
        };
        report("management dialog opens", "dialog_open_ratio", smallTimes.open, largeTimes.open, 12);
        report("dialog rebuild after a tick", "dialog_tick_ratio", smallTimes.tick, largeTimes.tick, 12);
        report("to-do card rebuild", "card_ratio", smallTimes.card, largeTimes.card, 2);
    }
    PlatformUi::setCurrent(nullptr);
}
BENCHMARK(BM_TodayTodos)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

// Widgets need a GUI application: an off-screen one unless QT_QPA_PLATFORM
// names another platform.
NORVASH_BENCHMARK_MAIN_WITH_SETUP(QApplication, if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                                    qputenv("QT_QPA_PLATFORM", "offscreen"))
