// The strengths feedback grid of the behaviour materials: its first frame
// with 500 students must cost at most 12 times what it costs with 50, and a
// scrolled frame at most twice, since the grid is one model/view table that
// paints only the rows in sight (no widget per row).
#include "ProcessCpuTime.h"
#include "QtBenchmarkMain.h"
#include "desktop/materials/BehaviorFeedbackGrid.h"
#include "ui/AppTheme.h"
#include "ui/DesktopWidgets.h"

#include <QApplication>
#include <QScrollBar>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {

const QStringList kFeedbackBenchNames{QStringLiteral("김하늘"), QStringLiteral("이도윤"), QStringLiteral("박서준"),
                                      QStringLiteral("최지우"), QStringLiteral("정하린")};

QList<ConfigLabel> feedbackBenchCompetencies()
{
    QList<ConfigLabel> labels;
    for (const char *label : {"자기관리", "협력", "의사소통", "문제해결", "창의", "배려", "책임", "시민"})
        labels.append(ConfigLabel{QString::fromUtf8(label), QString::fromUtf8(label)});
    return labels;
}

QList<BehaviorFeedbackRow> feedbackBenchRows(int students, int competencies)
{
    QList<BehaviorFeedbackRow> rows;
    for (int i = 0; i < students; ++i) {
        BehaviorFeedbackRow row;
        row.student = {QStringLiteral("s%1").arg(i), i + 1, kFeedbackBenchNames[i % kFeedbackBenchNames.size()]};
        for (int c = 0; c <= competencies; ++c)
            row.counts.append((i + c) % 4);
        if (i % 3 != 0)
            row.lastStrengthAt = QDateTime(QDate(2025, 4, 1 + i % 28), QTime(9, 0));
        row.gap = i % 5 == 0;
        rows.append(std::move(row));
    }
    return rows;
}

struct FeedbackStage {
    std::unique_ptr<QWidget> window;
    BehaviorFeedbackTable *table = nullptr;
};

// The grid over `rows` in its card in a shown window, drawn once.
std::unique_ptr<FeedbackStage> feedbackStage(const QList<BehaviorFeedbackRow> &rows)
{
    auto stage = std::make_unique<FeedbackStage>();
    stage->window = std::make_unique<QWidget>();
    stage->window->resize(1200, 800);
    installAppTheme(stage->window.get(), buildAppTheme(AppFontSize::step3));
    auto *layout = new QVBoxLayout(stage->window.get());
    stage->table = new BehaviorFeedbackTable(feedbackBenchCompetencies(), rows, {});
    layout->addWidget(new desktop::DCard(stage->table, QMargins(0, 0, 0, 0)));
    layout->addStretch(1);
    stage->window->show();
    QCoreApplication::processEvents();
    stage->window->grab();
    return stage;
}

// The grid built, laid out and drawn for the first time: the fastest of `runs`.
CpuWallMs firstFrameMs(const QList<BehaviorFeedbackRow> &rows, int runs)
{
    CpuWallMs best;
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<FeedbackStage> stage;
        best.keepFastest(timedRun([&stage, &rows] { stage = feedbackStage(rows); }));
        benchmark::DoNotOptimize(stage->table);
        stage.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return best;
}

// The list scrolled by one row and drawn, `frames` times: the mean of a frame.
CpuWallMs scrollFrameMs(FeedbackStage &stage, int frames)
{
    QScrollBar *bar = stage.table->verticalScrollBar();
    const int span = std::max(1, bar->maximum() / BehaviorFeedbackTable::minimumRowHeight);
    bar->setValue(0);
    stage.table->viewport()->repaint();
    return timedRun([&stage, bar, span, frames] {
               for (int frame = 1; frame <= frames; ++frame) {
                   bar->setValue((frame % (span + 1)) * BehaviorFeedbackTable::minimumRowHeight);
                   stage.table->viewport()->repaint();
               }
           })
        .per(frames);
}

void BM_FeedbackGrid(benchmark::State &state)
{
    registerAppFonts();
    const QList<BehaviorFeedbackRow> rows[2] = {feedbackBenchRows(50, 8), feedbackBenchRows(500, 8)};
    const std::unique_ptr<FeedbackStage> scrolled[2] = {feedbackStage(rows[0]), feedbackStage(rows[1])};
    for (int size = 0; size < 2; ++size)
        if (scrolled[size]->table->model()->rowCount() != rows[size].size()
            || scrolled[size]->table->verticalScrollBar()->maximum() <= 0) {
            state.SkipWithError("the grid does not hold every student in a scrolled list");
            return;
        }
    for (auto _ : state) {
        firstFrameMs(rows[0], 2);
        firstFrameMs(rows[1], 2);
        // Alternating rounds, the best of each, so that a slow spell of the
        // shared machine does not fall on one size only.
        CpuWallMs first[2];
        CpuWallMs scroll[2];
        for (int round = 0; round < 5; ++round) {
            for (int size = 0; size < 2; ++size) {
                first[size].keepFastest(firstFrameMs(rows[size], 3));
                scroll[size].keepFastest(scrollFrameMs(*scrolled[size], 40));
            }
        }
        // Judged on CPU time: on a shared machine the wall time also counts
        // the waits for a core.
        state.counters["first_frame_ratio"] = first[1].cpuMs / first[0].cpuMs;
        state.counters["scroll_ratio"] = scroll[1].cpuMs / scroll[0].cpuMs;
        std::printf("first frame of 8 competencies: 50 students %.2f ms CPU (%.2f wall), 500 students %.2f ms CPU "
                    "(%.2f wall), ratio %.2f (goal <= 12; wall %.2f)\n",
                    first[0].cpuMs, first[0].wallMs, first[1].cpuMs, first[1].wallMs, first[1].cpuMs / first[0].cpuMs,
                    first[1].wallMs / first[0].wallMs);
        std::printf("frame scrolled by a row: 50 students %.3f ms CPU (%.3f wall), 500 students %.3f ms CPU "
                    "(%.3f wall), ratio %.2f (goal <= 2; wall %.2f)\n",
                    scroll[0].cpuMs, scroll[0].wallMs, scroll[1].cpuMs, scroll[1].wallMs,
                    scroll[1].cpuMs / scroll[0].cpuMs, scroll[1].wallMs / scroll[0].wallMs);
    }
}
BENCHMARK(BM_FeedbackGrid)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_WIDGET_BENCHMARK_MAIN()
