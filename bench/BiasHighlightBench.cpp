// Highlighting a sentence's bias matches is one pass of one compiled
// alternation, not one search per string: with the same 200 match strings, a
// 20,000-character text must be cut into pieces and laid out in at most twelve
// times the time of a 2,000-character text. Each size counts its fastest
// repetition: the machine is shared, and a slower one measures the neighbours.
#include "WidgetBenchmarkMain.h"
#include "platform/PlatformUi.h"
#include "shared/review/BiasReview.h"
#include "ui/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

namespace norvash {
namespace {

QString proseOf(int length)
{
    static const QString words[] = {
        QStringLiteral("학생은 "), QStringLiteral("모둠 활동에서 "), QStringLiteral("의견을 "), QStringLiteral("정리해 "),
        QStringLiteral("발표했다. "), QStringLiteral("여학생답게 "), QStringLiteral("다툰 "), QStringLiteral("뒤 "),
        QStringLiteral("(웃음) "), QStringLiteral("약속함, "), QStringLiteral("점심시간에 "), QStringLiteral("확인. "),
    };
    QString text;
    for (int i = 0; text.size() < length; ++i)
        text += words[(i * 7 + i / 12) % 12];
    text.truncate(length);
    return text;
}

OutputSentenceDto sentenceOf(int length)
{
    OutputSentenceDto sentence;
    sentence.id = QStringLiteral("s1");
    sentence.text = proseOf(length);
    Json matches = Json::array();
    for (int i = 0; i < 197; ++i)
        matches.push_back(QStringLiteral("표현%1").arg(i).toStdString());
    sentence.flags = {Json{{"match", "여학생"}}, Json{{"match", "(웃음"}}, Json{{"match", "다툰"}},
                      Json{{"matches", matches}}};
    return sentence;
}

std::map<int, double> layoutMs;

void BM_HighlightLayout(benchmark::State &state)
{
    const int length = int(state.range(0));
    const OutputSentenceDto sentence = sentenceOf(length);
    QWidget window;
    installAppTheme(&window, buildAppTheme(AppFontSize::step3));
    double fastest = 1e300;
    int pieces = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto *highlighted = new BiasHighlightedSentence(sentence, &window);
        QTextLayout layout;
        benchmark::DoNotOptimize(highlighted->layOut(layout, 600));
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e6);
        pieces = int(highlighted->pieces().size());
        delete highlighted;
    }
    if (pieces < 3)
        state.SkipWithError("the text was not highlighted");
    layoutMs[length] = fastest;
    state.counters["pieces"] = pieces;
}
BENCHMARK(BM_HighlightLayout)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

void BM_HighlightRatio(benchmark::State &state)
{
    for (auto _ : state) {
    }
    const double ratio = layoutMs[20'000] / layoutMs[2'000];
    state.counters["layout_20k_over_2k"] = ratio;
    if (ratio > 12.0)
        state.SkipWithError("ten times the text took more than twelve times as long to highlight and lay out");
}
BENCHMARK(BM_HighlightRatio)->Iterations(1);

} // namespace
} // namespace norvash

NORVASH_WIDGET_BENCHMARK_MAIN(true)
