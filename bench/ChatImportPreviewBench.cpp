// The chat review opened over a long chat, in a shown window: 5,000 messages
// may cost at most twelve times what 500 cost until the first frame is
// painted, and scrolling one page (the next frame painted) at most twice the
// 500 case.
#include "QtBenchmarkMain.h"

#include "shared/imports/ChatImportPreviewScreen.h"
#include "ui/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace norvash {
namespace {

// Forty messages fall on each day, four to an hour from 09 to 18, with parent and teacher taking
// turns. Message 45 lands on 3 March: 45 % 40 = 5 gives hour 9 + 5 / 4 = 10, and 45 * 7 % 60 = 15
// gives "10:15", sent by the teacher. Minutes wrap within an hour, so message 8 reads 11:56 and
// message 9 reads 11:03.
QList<ImportedChatMessage> chatOf(int count)
{
    // Three lengths of text, so that rows differ in height. Senders alternate by two and texts by
    // three, so each sender gets all three lengths within six messages.
    const QStringList texts{QStringLiteral("네 알겠습니다"),
                            QStringLiteral("선생님 안녕하세요, 오늘 민준이가 학교에서 조금 힘들어 보였다고 들었어요. 혹시 무슨 일이 있었는지 여쭤봐도 될까요?"),
                            QStringLiteral("내일 상담 시간은 오후 세 시로 하면 좋겠습니다. 준비물은 따로 없어요.")};
    QList<ImportedChatMessage> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QDateTime day(QDate(2026, 3, 2).addDays(i / 40), QTime(0, 0));
        const QString time = QStringLiteral("%1:%2").arg(9 + (i % 40) / 4, 2, 10, QLatin1Char('0')).arg((i * 7) % 60, 2, 10, QLatin1Char('0'));
        messages.append(ImportedChatMessage(day, time, i % 2 ? ChatSender::teacher : ChatSender::parent,
                                            i % 2 ? QStringLiteral("박지훈") : QStringLiteral("민준 엄마"),
                                            texts[i % texts.size()], true));
    }
    return messages;
}

ChatImportPreviewArgs argsOf(int count)
{
    ChatImportPreviewArgs args;
    args.recordId = QStringLiteral("record");
    args.messages = chatOf(count);
    // These must be the names chatOf gives its messages; the teacher's is the one on the odd
    // messages.
    args.senderNames = {QStringLiteral("민준 엄마"), QStringLiteral("박지훈")};
    args.teacherName = QStringLiteral("박지훈");
    return args;
}

// Mean milliseconds by message count, left here by the two timed benchmarks for
// BM_ChatReviewRatios. That one has to run after them in the same process, since an absent count
// would read as 0.
std::map<int, double> openMs;
std::map<int, double> scrollMs;

void BM_ChatReviewOpen(benchmark::State &state)
{
    const int count = int(state.range(0));
    // Built once, outside the timer, so that making the messages is not counted as opening the
    // review.
    const ChatImportPreviewArgs args = argsOf(count);
    QWidget window;
    installAppTheme(&window, buildAppTheme(AppFontSize::step3));
    window.resize(1280, 900);
    window.show();
    QCoreApplication::processEvents();
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto *screen = new ChatImportPreviewScreen(args, &window);
        screen->resize(window.size());
        screen->show();
        // Grabbing renders the screen at once, without waiting for the event loop, so the time
        // below includes the painting.
        const QPixmap frame = screen->grab();
        benchmark::DoNotOptimize(frame.cacheKey());
        // Added up before the screen is deleted, which keeps its teardown out of the mean used for
        // the ratio.
        total += timer.nsecsElapsed() / 1e6;
        delete screen;
    }
    openMs[count] = total / double(state.iterations());
}
BENCHMARK(BM_ChatReviewOpen)->Arg(500)->Arg(5'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ChatReviewScrollPage(benchmark::State &state)
{
    const int count = int(state.range(0));
    QWidget window;
    installAppTheme(&window, buildAppTheme(AppFontSize::step3));
    window.resize(1280, 900);
    // One screen serves all repetitions; its construction and first events happen before the loop
    // and are not timed.
    auto *screen = new ChatImportPreviewScreen(argsOf(count), &window);
    screen->resize(window.size());
    window.show();
    QCoreApplication::processEvents();
    QListView *list = screen->messageList();
    QScrollBar *bar = list->verticalScrollBar();
    double total = 0;

    for (auto _ : state) {
        // Goes back to the top, before the timer starts, when less than a full page is left, so a
        // timed step is not cut short at the end. With a page of 800 and a maximum of 2000 the bar
        // visits 0, 800 and 1600, then restarts, as 2400 is past the end.
        if (bar->value() + bar->pageStep() > bar->maximum())
            bar->setValue(0);
        QElapsedTimer timer;
        timer.start();
        bar->setValue(bar->value() + bar->pageStep());
        // The frame the window would show next, painted now.
        list->viewport()->repaint();
        total += timer.nsecsElapsed() / 1e6;
    }
    scrollMs[count] = total / double(state.iterations());

}
BENCHMARK(BM_ChatReviewScrollPage)->Arg(500)->Arg(5'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

void BM_ChatReviewRatios(benchmark::State &state)
{
    // The library expects its loop to be run; the single pass does nothing, as the figures were
    // measured earlier.
    for (auto _ : state) {
    }
    const double open = openMs[5'000] / openMs[500];
    const double scroll = scrollMs[5'000] / scrollMs[500];
    state.counters["open_5000_over_500"] = open;
    state.counters["scroll_5000_over_500"] = scroll;
    // Opening may grow with the chat, a page of scrolling hardly at all, as one page shows about
    // as much of a long chat as of a short one. If 500 messages open in 20 ms, 5,000 may take 240
    // ms.
    if (open > 12.0 || scroll > 2.0)
        state.SkipWithError("the long chat's review costs more than its bound");
}
BENCHMARK(BM_ChatReviewRatios)->Iterations(1);

} // namespace
} // namespace norvash

// Qt reads the platform name when the application is constructed, so the default has to be set
// before that. A value already in the environment is kept.
NORVASH_BENCHMARK_MAIN_WITH_SETUP(QApplication, if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                                     qputenv("QT_QPA_PLATFORM", "offscreen"))
