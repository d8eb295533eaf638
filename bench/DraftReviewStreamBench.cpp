// The AI draft streamed into the phone draft review's body: 20,000 characters
// in 200-character pieces cost at most twelve times the 2,000 characters in
// 20 pieces (the body grows by appending, never by rewriting its whole
// text), and the body equals the streamed text at the end. Each piece is
// handed over the way the screen's stream callback does, then painted.
#include "mobile/navigation/PhoneContext.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/record/DraftReviewScreen.h"
#include "mobile/record/StreamedTextField.h"
#include "platform/PlatformUi.h"
#include "ui/AppTheme.h"

#include "QtBenchmarkMain.h"
#include "StreamedDraftText.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <map>

using namespace norvash;
using namespace norvash::mobile;

namespace {

// Mean milliseconds of one streamed draft, keyed by its length. The scaling benchmark divides two
// of these entries, so both lengths have to be measured before it, in the same process.
std::map<int, double> reviewMsByLength;

void BM_DraftReviewStream(benchmark::State &state)
{
    const int length = int(state.range(0));
    const int pieces = int(state.range(1));
    // 2,000 / 20 gives pieces of 100 characters, 20,000 / 100 pieces of 200. The division must
    // leave no remainder: 2,000 / 30 would give 66, the loop would stop at 1,980 and the final
    // text comparison would fail.
    const int pieceLength = length / pieces;
    const QString draft = streamedDraftText(length);
    // Lives on this stack frame while PlatformUi holds its address, hence the reset to nullptr
    // before the function returns.
    DesktopPlatformUi still;
    still.setReduceMotion(true);
    PlatformUi::setCurrent(&still);
    QWidget window;
    window.resize(PhoneNavigator::frameSize);
    installAppTheme(&window, buildAppTheme(AppFontSize::step3));
    auto *navigator = new PhoneNavigator(PhoneContext{}, new QWidget, &window);
    navigator->setGeometry(window.rect());
    window.show();

    double totalMs = 0;
    bool intact = true;
    for (auto _ : state) {
        CounselRecordOptions options;
        options.draftText = QStringLiteral("처음 초안");
        auto record = std::make_shared<CounselRecord>(QStringLiteral("3-2"), QDateTime::currentDateTime(),
                                                      QStringLiteral("fmt_neis"), QStringLiteral("bench-1"),
                                                      QStringLiteral("글로 입력"), QStringLiteral("김민준"),
                                                      std::nullopt, QStringList(), options);
        auto *screen = new DraftReviewScreen(record, true);
        auto pushed = navigator->push(screen);
        // Lets the pushed screen handle its pending events before the clock starts, so only the
        // streaming is timed.
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        for (int at = pieceLength; at <= length; at += pieceLength) {
            // The body receives the whole text so far, not just the new piece, and has to find the
            // added tail itself. The prefixes alone add up to 21,000 characters for the short
            // draft and 1,010,000 for the long one.
            screen->body()->setStreamedText(draft.left(at));
            // Handling events after each piece keeps its repaint inside the timing; otherwise Qt
            // could merge several updates into one paint.
            QCoreApplication::processEvents();
        }
        totalMs += double(timer.nsecsElapsed()) / 1e6;
        intact = intact && screen->body()->text() == draft && screen->body()->fullReplaceCount() == 1;
        navigator->popUntilFirst();
        QCoreApplication::processEvents();
        // A plain processEvents call outside an event loop leaves deleteLater requests waiting, so
        // they are delivered here, before the next iteration builds its screen.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    PlatformUi::setCurrent(nullptr);
    if (!intact)
        state.SkipWithError("the body is not the streamed text, or was rewritten more than once");
    reviewMsByLength[length] = totalMs / double(state.iterations());
    state.counters["ms"] = reviewMsByLength[length];
}
BENCHMARK(BM_DraftReviewStream)
    ->Args({2'000, 20})
    ->Args({20'000, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_DraftReviewStreamScaling(benchmark::State &state)
{
    // Nothing is timed here, but the library still expects the state loop to run to its end.
    for (auto _ : state) {
    }
    const double ratio = reviewMsByLength[20'000] / reviewMsByLength[2'000];
    state.counters["ten_times_the_text"] = ratio;
    if (ratio > 12.0)
        state.SkipWithError("ten times the text took more than twelve times as long");
}
BENCHMARK(BM_DraftReviewStreamScaling)->Iterations(1);

} // namespace

// Qt reads this variable when the application object is constructed, so it must be set by then. A
// value chosen by the caller is kept.
NORVASH_BENCHMARK_MAIN_WITH_SETUP(QApplication, if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                                    qputenv("QT_QPA_PLATFORM", "offscreen"))
