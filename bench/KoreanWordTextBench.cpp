// Word-kept Korean text laid out at a fixed width: ten times the text must
// cost at most twelve times as long, for a name without a single space (the
// worst case: every line is cut inside one unbreakable run) and for prose.
#include "ui/AppTheme.h"
#include "ui/KoreanWordText.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace norvash {
namespace {

constexpr int width = 360;

QString textOf(int length, bool spaced)
{
    const QString name = QStringLiteral("김민준서연도윤하은");
    const QString prose = QStringLiteral("학생은 수업에 적극적으로 참여하며 친구들과 잘 지내요 ");
    const QString &source = spaced ? prose : name;
    QString text;
    text.reserve(length);
    while (text.size() < length)
        text += source.at(text.size() % source.size());
    return text;
}

// Milliseconds per layout, by kind and length.
std::map<std::pair<bool, int>, double> layoutMs;

void BM_KoreanWordTextLayout(benchmark::State &state)
{
    const bool spaced = state.range(0) != 0;
    const int length = int(state.range(1));
    const QString text = textOf(length, spaced);
    QWidget window;
    installAppTheme(&window, buildAppTheme(AppFontSize::step3));
    double total = 0;
    int lines = 0;
    for (auto _ : state) {
        // A fresh view each time: nothing is measured from an earlier run.
        auto view = std::make_unique<KoreanWordText>(QString(), TextRole::body, &window);
        QElapsedTimer timer;
        timer.start();
        view->setText(text);
        const int height = view->heightForWidth(width);
        lines = int(view->lines(width).size());
        benchmark::DoNotOptimize(height);
        total += timer.nsecsElapsed() / 1e6;
    }
    layoutMs[{spaced, length}] = total / double(state.iterations());
    state.counters["lines"] = lines;
}
BENCHMARK(BM_KoreanWordTextLayout)
    ->ArgsProduct({{0, 1}, {5'000, 50'000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_KoreanWordTextRatios(benchmark::State &state)
{
    for (auto _ : state) {
    }
    const double name = layoutMs[{false, 50'000}] / layoutMs[{false, 5'000}];
    const double prose = layoutMs[{true, 50'000}] / layoutMs[{true, 5'000}];
    state.counters["name_50k_over_5k"] = name;
    state.counters["prose_50k_over_5k"] = prose;
    if (name > 12.0 || prose > 12.0)
        state.SkipWithError("ten times the text took more than twelve times as long to lay out");
}
BENCHMARK(BM_KoreanWordTextRatios)->Iterations(1);

} // namespace
} // namespace norvash

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    norvash::registerAppFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
