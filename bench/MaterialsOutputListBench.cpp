// The complaint report list of the materials page: its first frame with
// 2,000 reports must cost at most 12 times what it costs with 200, and a
// frame of the page's body scrolled by a row at most twice, since the list
// is one model/view list that paints only the rows in sight (no widget per
// row) inside the body's scroll area.
#include "ProcessCpuTime.h"
#include "QtBenchmarkMain.h"
#include "desktop/materials/MaterialsOutputList.h"
#include "ui/AppTheme.h"
#include "ui/DesktopWidgets.h"
#include "ui/SlimScrollArea.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace norvash {
namespace {

const char *const kOutputBenchStatuses[] = {"ready", "confirmed", "generating", "failed"};

QList<OutputSummaryDto> outputBenchRows(int count)
{
    QList<OutputSummaryDto> rows;
    for (int i = 0; i < count; ++i) {
        OutputSummaryDto row;
        row.id = QStringLiteral("o%1").arg(i);
        row.type = QStringLiteral("complaint_report");
        row.studentId = QStringLiteral("s%1").arg(i % 30);
        row.status = QString::fromLatin1(kOutputBenchStatuses[i % 4]);
        if (row.status == u"failed")
            row.errorCode = QStringLiteral("no_reviewed_evidence");
        row.params = Json{{"from", "2025-03-02"}, {"to", "2025-03-31"}};
        row.updatedAt = QDateTime(QDate(2025, 4, 1), QTime(9, 30)).addSecs(i * 60);
        rows.append(std::move(row));
    }
    return rows;
}

QHash<QString, QString> outputBenchLabels()
{
    QHash<QString, QString> labels;
    for (int i = 0; i < 30; ++i)
        labels.insert(QStringLiteral("s%1").arg(i), QStringLiteral("2-3 %1번 학생%1").arg(i + 1));
    return labels;
}

struct OutputListStage {
    std::unique_ptr<QWidget> window;
    MaterialsOutputModel *model = nullptr;
    MaterialsOutputListView *view = nullptr;
    QScrollArea *scroll = nullptr;
};

// The list over `rows` in its card in the page's scrolling body, in a shown window, drawn once.
std::unique_ptr<OutputListStage> outputListStage(const QList<OutputSummaryDto> &rows, const QHash<QString, QString> &labels)
{
    auto stage = std::make_unique<OutputListStage>();
    stage->window = std::make_unique<QWidget>();
    stage->window->resize(1200, 800);
    installAppTheme(stage->window.get(), buildAppTheme(AppFontSize::step3));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    stage->model = new MaterialsOutputModel(content);
    stage->view = new MaterialsOutputListView(stage->model);
    column->addWidget(new desktop::DCard(stage->view, QMargins(0, 0, 0, 0)));
    column->addStretch(1);
    stage->scroll = slimScrollArea(content);
    auto *layout = new QVBoxLayout(stage->window.get());
    layout->addWidget(stage->scroll);
    stage->model->setOutputs(rows, labels);
    stage->window->show();
    QCoreApplication::processEvents();
    stage->window->grab();
    return stage;
}

CpuWallMs firstFrameMs(const QList<OutputSummaryDto> &rows, const QHash<QString, QString> &labels, int runs)
{
    CpuWallMs best;
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<OutputListStage> stage;
        best.keepFastest(timedRun([&stage, &rows, &labels] { stage = outputListStage(rows, labels); }));
        benchmark::DoNotOptimize(stage->view);
        stage.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return best;
}

// The body scrolled by one row and drawn, `frames` times: the mean of a frame.
CpuWallMs scrollFrameMs(OutputListStage &stage, int frames)
{
    QScrollBar *bar = stage.scroll->verticalScrollBar();
    const int row = MaterialsOutputDelegate::rowHeight;
    const int span = std::max(1, std::min(bar->maximum(), 150 * row) / row);
    bar->setValue(0);
    stage.scroll->viewport()->repaint();
    return timedRun([&stage, bar, span, frames, row] {
               for (int frame = 1; frame <= frames; ++frame) {
                   bar->setValue((frame % (span + 1)) * row);
                   stage.scroll->viewport()->repaint();
               }
           })
        .per(frames);
}

void BM_MaterialsOutputList(benchmark::State &state)
{
    registerAppFonts();
    const QHash<QString, QString> labels = outputBenchLabels();
    const QList<OutputSummaryDto> rows[2] = {outputBenchRows(200), outputBenchRows(2000)};
    const std::unique_ptr<OutputListStage> scrolled[2] = {outputListStage(rows[0], labels),
                                                          outputListStage(rows[1], labels)};
    for (int size = 0; size < 2; ++size)
        if (scrolled[size]->model->rowCount() != rows[size].size() || scrolled[size]->scroll->verticalScrollBar()->maximum() <= 0) {
            state.SkipWithError("the list does not hold every report in the scrolled body");
            return;
        }
    for (auto _ : state) {
        firstFrameMs(rows[0], labels, 2);
        firstFrameMs(rows[1], labels, 2);
        // Alternating rounds, the best of each, so that a slow spell of the
        // shared machine does not fall on one size only.
        CpuWallMs first[2];
        CpuWallMs scroll[2];
        for (int round = 0; round < 5; ++round) {
            for (int size = 0; size < 2; ++size) {
                first[size].keepFastest(firstFrameMs(rows[size], labels, 3));
                scroll[size].keepFastest(scrollFrameMs(*scrolled[size], 40));
            }
        }
        state.counters["first_frame_ratio"] = first[1].cpuMs / first[0].cpuMs;
        state.counters["scroll_ratio"] = scroll[1].cpuMs / scroll[0].cpuMs;
        std::printf("first frame: 200 reports %.2f ms CPU (%.2f wall), 2000 reports %.2f ms CPU (%.2f wall), ratio %.2f "
                    "(goal <= 12; wall %.2f)\n",
                    first[0].cpuMs, first[0].wallMs, first[1].cpuMs, first[1].wallMs, first[1].cpuMs / first[0].cpuMs,
                    first[1].wallMs / first[0].wallMs);
        std::printf("frame scrolled by a row: 200 reports %.3f ms CPU (%.3f wall), 2000 reports %.3f ms CPU (%.3f wall), "
                    "ratio %.2f (goal <= 2; wall %.2f)\n",
                    scroll[0].cpuMs, scroll[0].wallMs, scroll[1].cpuMs, scroll[1].wallMs,
                    scroll[1].cpuMs / scroll[0].cpuMs, scroll[1].wallMs / scroll[0].wallMs);
    }
}
BENCHMARK(BM_MaterialsOutputList)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_WIDGET_BENCHMARK_MAIN()
