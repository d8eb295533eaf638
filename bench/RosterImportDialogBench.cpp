// The roster import dialog given 10,000 pasted lines, against 1,000, over a
// signed-in account whose class has 40 students:
// - from the paste until the preview shows every line, and for one more
//   keystroke, 10x the lines take at most 12x the time;
// - no single UI-thread event delivery takes more than 8 ms of UI-thread CPU
//   time, while pasting, previewing, typing and scrolling the preview.
// The dialog is the real one, off screen, in a shown window.
#include "QtBenchmarkMain.h"
#include "LatenessProbe.h"
#include "BenchAccountService.h"

#include "account/SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "desktop/students/RosterImportDialog.h"
#include "domain/Entities.h"
#include "domain/SchoolYear.h"
#include "ui/AppTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListView>
#include <QScrollBar>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace norvash {
namespace {

constexpr int kRosterBenchStudents = 40;

// A signed-in account with this school year's class of 40 students.
struct RosterBenchAccount {
    RosterBenchAccount()
    {
        instance = signedInBenchInstance(service);
        if (!instance)
            return;
        RepositorySet &set = *instance->session->repositories();
        test::runCoro(set.classes().put(
            ClassEntity{QStringLiteral("c1"), academicYearFor(QDateTime::currentDateTime()), 3, QStringLiteral("2반")}));
        for (int number = 1; number <= kRosterBenchStudents; ++number)
            test::runCoro(set.students().put(StudentEntity{QStringLiteral("s%1").arg(number), QStringLiteral("c1"),
                                                           QStringLiteral("학생%1").arg(number), number}));
        ready = true;
    }

    fake::FakeService service;
    std::unique_ptr<test::SessionInstance> instance;
    bool ready = false;
};

// Numbered lines, lines without a number, and every fifth line a stored
// number under another name, so that additions, skips and rename choices
// all occur.
QString rosterBenchPaste(int lines)
{
    QStringList out;
    out.reserve(lines);
    for (int i = 0; i < lines; ++i) {
        if (i % 5 == 0)
            out.append(QString::number(i % kRosterBenchStudents + 1) + QStringLiteral("\t새이름") + QString::number(i));
        else if (i % 5 == 1)
            out.append(QStringLiteral("번호없는학생") + QString::number(i));
        else
            out.append(QString::number(i % 999 + 1) + QStringLiteral(" 학생") + QString::number(i));
    }
    return out.join(u'\n');
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

template<typename Done>
bool spinUntil(Done done)
{
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > 120'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct RosterTimings {
    double previewMs = 1e300;
    double keystrokeMs = 1e300;
};

// A shown, painted window with an empty page, as the program's window is
// when the dialog opens over it.
std::unique_ptr<QWidget> rosterBenchWindow()
{
    auto window = std::make_unique<QWidget>();
    window->resize(1280, 800);
    auto *layout = new QVBoxLayout(window.get());
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("roster-bench-page"));
    layout->addWidget(page);
    window->show();
    settle();
    return window;
}

// One dialog over the window's page: the paste and its preview, one
// keystroke and its preview, then the preview scrolled through. Every step
// is delivered as an event, so that the slice tracer sees it.
std::optional<RosterTimings> runRosterDialog(RosterBenchAccount &account, std::unique_ptr<QWidget> host, int lines,
                                             bool scroll)
{
    QWidget &window = *host;
    auto *page = window.findChild<QWidget *>(QStringLiteral("roster-bench-page"));
    launchDetached(
        [](QWidget *page, RepositorySet &repositories) -> QCoro::Task<> {
            auto showing = showDesktopRosterImportDialog(page, repositories);
            co_await std::move(showing);
        }(page, *account.instance->session->repositories()),
        QStringLiteral("roster bench dialog"));
    _RosterImportDialogState *dialog = nullptr;
    if (!spinUntil([&] {
            dialog = window.findChild<_RosterImportDialogState *>(QStringLiteral("roster-import"));
            return dialog && !dialog->loadingExisting();
        }))
        return std::nullopt;
    settle();

    const auto previewShown = [&] {
        return !dialog->parsing() && dialog->previewModel()->rowCount() == dialog->parsed().rows.size()
            && dialog->parsed().rows.size() + dialog->parsed().errors.size() >= lines;
    };
    RosterTimings timings;
    QApplication::clipboard()->setText(rosterBenchPaste(lines));
    dialog->field()->setFocus();
    QElapsedTimer elapsed;
    elapsed.start();
    QCoreApplication::postEvent(dialog->field(), new QKeyEvent(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier));
    if (!spinUntil(previewShown))
        return std::nullopt;
    timings.previewMs = double(elapsed.nsecsElapsed()) / 1e6;

    elapsed.restart();
    QCoreApplication::postEvent(dialog->field(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    if (!spinUntil([&] { return !dialog->parsing() && dialog->field()->toPlainText().endsWith(u'a'); }))
        return std::nullopt;
    settle();
    timings.keystrokeMs = double(elapsed.nsecsElapsed()) / 1e6;

    if (scroll) {
        QScrollBar *bar = dialog->previewList()->verticalScrollBar();
        const int step = std::max(1, bar->maximum() / 200);
        for (int value = 0; value <= bar->maximum(); value += step) {
            QMetaObject::invokeMethod(bar, [bar, value] { bar->setValue(value); }, Qt::QueuedConnection);
            QCoreApplication::processEvents();
        }
        settle();
    }
    return timings;
}

void BM_RosterImportDialog(benchmark::State &state)
{
    registerAppFonts();
    RosterBenchAccount account;
    if (!account.ready) {
        state.SkipWithError("the account did not load");
        return;
    }
    auto *app = static_cast<WidgetSliceTracingApplication *>(QCoreApplication::instance());
    for (auto _ : state) {
        // Warm-up: fonts, the thread pool, the dialog's first layout.
        runRosterDialog(account, rosterBenchWindow(), 1000, false);
        // The windows the dialogs open over are made and painted before the
        // recording: a new top-level window's first paint is not the dialog's.
        std::vector<std::unique_ptr<QWidget>> windows;
        for (int i = 0; i < 6; ++i)
            windows.push_back(rosterBenchWindow());
        RosterTimings small;
        RosterTimings large;
        app->startRecording(std::chrono::milliseconds(2));
        for (int run = 0; run < 3; ++run) {
            const std::optional<RosterTimings> thousand =
                runRosterDialog(account, std::move(windows[std::size_t(2 * run)]), 1000, false);
            const std::optional<RosterTimings> tenThousand =
                runRosterDialog(account, std::move(windows[std::size_t(2 * run + 1)]), 10'000, run == 0);
            if (!thousand || !tenThousand) {
                app->stopRecording();
                state.SkipWithError("the preview did not come");
                return;
            }
            small.previewMs = std::min(small.previewMs, thousand->previewMs);
            small.keystrokeMs = std::min(small.keystrokeMs, thousand->keystrokeMs);
            large.previewMs = std::min(large.previewMs, tenThousand->previewMs);
            large.keystrokeMs = std::min(large.keystrokeMs, tenThousand->keystrokeMs);
        }
        app->stopRecording();

        const double longestMs = double(app->longestCpuNs()) / 1e6;
        state.counters["preview_ratio"] = large.previewMs / small.previewMs;
        state.counters["keystroke_ratio"] = large.keystrokeMs / small.keystrokeMs;
        state.counters["longest_cpu_ms"] = longestMs;
        std::printf("paste to preview: 1,000 lines %.1f ms, 10,000 lines %.1f ms, ratio %.2f (goal <= 12)\n",
                    small.previewMs, large.previewMs, large.previewMs / small.previewMs);
        std::printf("one more keystroke: 1,000 lines %.1f ms, 10,000 lines %.1f ms, ratio %.2f (goal <= 12)\n",
                    small.keystrokeMs, large.keystrokeMs, large.keystrokeMs / small.keystrokeMs);
        std::printf("longest UI-thread delivery on CPU %.3f ms (goal <= 8)\n", longestMs);
        app->printSlices("UI-thread slices", 5);
        // The goal is on CPU time: the deliveries longest on CPU, which the
        // list by wall time may not show on a loaded machine.
        auto byCpu = app->slices();
        std::sort(byCpu.begin(), byCpu.end(), [](const auto &a, const auto &b) { return a.cpuNs > b.cpuNs; });
        for (const auto &slice : byCpu.mid(0, 5))
            std::printf("  on CPU %.3f ms (%.3f ms wall) at %lld: %s\n", double(slice.cpuNs) / 1e6,
                        double(slice.ns) / 1e6, slice.startNs, slice.what.constData());
        if (large.previewMs / small.previewMs > 12 || large.keystrokeMs / small.keystrokeMs > 12)
            state.SkipWithError("ten times the lines took more than twelve times as long");
        else if (longestMs > 8)
            state.SkipWithError("a UI-thread delivery took more than 8 ms of CPU time");
    }
}
BENCHMARK(BM_RosterImportDialog)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

// Widgets need a GUI application: an off-screen one unless QT_QPA_PLATFORM
// names another platform.
NORVASH_BENCHMARK_MAIN_WITH_SETUP(norvash::WidgetSliceTracingApplication,
                                  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                      qputenv("QT_QPA_PLATFORM", "offscreen"))
