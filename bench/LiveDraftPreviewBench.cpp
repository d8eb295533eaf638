// The live draft preview under a streaming draft: 200 growing updates must
// cost time linear in the text (one layout per update), and animation ticks
// after the last update must only repaint.
#include "WidgetBenchmarkMain.h"
#include "platform/PlatformUi.h"
#include "ui/AppTheme.h"
#include "ui/LiveDraftPreview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QVariantAnimation>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace norvash {
namespace {

// Feeds a growing text to the preview at two lengths, 2,000 and 20,000 characters, and compares
// what they cost. The stream and tick benchmarks build a fresh window per iteration, run
// streamInto on it and leave their mean milliseconds in two shared maps keyed by length. The ratio
// benchmark only divides those stored means, so it has to run after the other two, which the
// registration order gives.
constexpr int updates = 200;

QString draftOf(int length)
{
    QString text;
    text.reserve(length);
    const QString words = QStringLiteral("학생은 수업에 적극적으로 참여하며 ");
    while (text.size() < length) {
        text += words.at(text.size() % words.size());
        // Breaks fall at indexes 199, 399 and so on, so a longer draft gets more paragraphs, not
        // longer ones.
        if (text.size() % 200 == 199)
            text += QLatin1Char('\n');
    }
    // A break can overshoot by one: for length 199 the loop ends with 200 characters.
    text.truncate(length);
    return text;
}

struct Stage {
    std::unique_ptr<QWidget> window;
    // Owned by window as its child widget, so it must not be deleted separately.
    LiveDraftPreview *preview = nullptr;
};

Stage stage()
{
    Stage s;
    s.window = std::make_unique<QWidget>();
    s.window->resize(360, 360);
    installAppTheme(s.window.get(), buildAppTheme(AppFontSize::step3));
    s.preview = new LiveDraftPreview(QString(), std::nullopt, QMargins(16, 16, 16, 16), s.window.get());
    s.preview->setGeometry(s.window->rect());
    s.window->show();
    return s;
}

// Grows the draft in `updates` steps and paints after each, as the screen does.
void streamInto(LiveDraftPreview *preview, const QString &draft)
{
    for (int i = 1; i <= updates; ++i) {
        // Multiplying before dividing keeps the steps even: 2,000 characters grow by 10 per
        // update, and the last update holds the whole draft.
        preview->setText(draft.left(draft.size() * i / updates));
        // repaint() draws at once; update() would wait for an event loop that never runs here.
        preview->viewport()->repaint();
    }
}

std::map<int, double> streamMs;
std::map<int, double> tickMs;

void BM_LiveDraftStream(benchmark::State &state)
{
    const int length = int(state.range(0));
    const QString draft = draftOf(length);
    double total = 0;
    for (auto _ : state) {
        Stage s = stage();
        QElapsedTimer timer;
        timer.start();
        streamInto(s.preview, draft);
        total += timer.nsecsElapsed() / 1e6;
    }
    streamMs[length] = total / double(state.iterations());
    state.SetComplexityN(length);
}
BENCHMARK(BM_LiveDraftStream)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LiveDraftTicks(benchmark::State &state)
{
    const int length = int(state.range(0));
    const QString draft = draftOf(length);
    double total = 0;
    for (auto _ : state) {
        Stage s = stage();
        streamInto(s.preview, draft);
        const int layouts = s.preview->layoutCount();
        QElapsedTimer timer;
        timer.start();
        for (int tick = 0; tick < 60; ++tick) {
            // Times are set by hand, so no event loop is needed: this one goes from 0 to 196 ms,
            // the cursor's from 0 to 1357.
            s.preview->chunkAnimation()->setCurrentTime(tick * 200 / 60);
            s.preview->cursorAnimation()->setCurrentTime(tick * 23);
            s.preview->viewport()->repaint();
        }
        total += timer.nsecsElapsed() / 1e6;
        if (s.preview->layoutCount() != layouts)
            state.SkipWithError("an animation tick laid the text out again");
    }
    tickMs[length] = total / double(state.iterations());
}
BENCHMARK(BM_LiveDraftTicks)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LiveDraftRatios(benchmark::State &state)
{
    for (auto _ : state) {
    }
    const double stream = streamMs[20'000] / streamMs[2'000];
    const double ticks = tickMs[20'000] / tickMs[2'000];
    state.counters["stream_20k_over_2k"] = stream;
    state.counters["ticks_20k_over_2k"] = ticks;
    // Linear cost gives about 10, so 12 leaves some slack: 30 ms against 330 ms is 11 and passes.
    if (stream > 12.0)
        state.SkipWithError("ten times the text took more than twelve times as long to stream");
    else if (ticks > 2.0)
        state.SkipWithError("ticks on the long draft cost more than twice those on the short one");
}
BENCHMARK(BM_LiveDraftRatios)->Iterations(1);

} // namespace
} // namespace norvash

NORVASH_WIDGET_BENCHMARK_MAIN(false)
