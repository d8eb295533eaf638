// The strengths feedback grid of the behaviour materials: its first frame
// with 500 students must cost at most 12 times what it costs with 50, and a
// scrolled frame at most twice, since the grid is one model/view table that
// paints only the rows in sight (no widget per row).
#include "desktop/materials/BehaviorFeedbackGrid.h"
#include "ui/AppTheme.h"
#include "ui/DesktopWidgets.h"

#include <QApplication>
#include <QScrollBar>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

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

// The grid in its card in a shown window, drawn once.
std::unique_ptr<FeedbackStage> feedbackStage(int students)
{
    auto stage = std::make_unique<FeedbackStage>();
    stage->window = std::make_unique<QWidget>();
    stage->window->resize(1200, 800);
    installAppTheme(stage->window.get(), buildAppTheme(AppFontSize::step3));
    auto *layout = new QVBoxLayout(stage->window.get());
    stage->table = new BehaviorFeedbackTable(feedbackBenchCompetencies(), feedbackBenchRows(students, 8), {});
    layout->addWidget(new desktop::DCard(stage->table, QMargins(0, 0, 0, 0)));
    layout->addStretch(1);
    stage->window->show();
    QCoreApplication::processEvents();
    stage->window->grab();
    return stage;
}

// One iteration: the grid built, laid out and drawn for the first time.
void BM_FeedbackFirstFrame(benchmark::State &state)
{
    const int students = int(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<FeedbackStage> stage = feedbackStage(students);
        benchmark::DoNotOptimize(stage->table);
        state.PauseTiming();
        stage.reset();
        state.ResumeTiming();
    }
    state.counters["students"] = students;
}
BENCHMARK(BM_FeedbackFirstFrame)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

// One iteration: the list scrolled by one row and drawn.
void BM_FeedbackScrollFrame(benchmark::State &state)
{
    const int students = int(state.range(0));
    const std::unique_ptr<FeedbackStage> stage = feedbackStage(students);
    QScrollBar *bar = stage->table->verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        const int span = std::max(1, bar->maximum() / BehaviorFeedbackTable::minimumRowHeight);
        bar->setValue((step++ % span) * BehaviorFeedbackTable::minimumRowHeight);
        stage->table->viewport()->repaint();
    }
    state.counters["students"] = students;
}
BENCHMARK(BM_FeedbackScrollFrame)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace norvash

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
