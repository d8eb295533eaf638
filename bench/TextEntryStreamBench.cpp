// The streamed AI draft into the text entry page: ten times the text in ten
// times the pieces costs at most twelve times as long (the field grows by
// appending, never by rewriting its whole text), and the field equals the
// streamed text at the end.
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "desktop/textentry/TextEntryPage.h"
#include "fakeservice/FakeService.h"
#include "platform/PlatformUi.h"
#include "shared/ai/AiDraftOptionsPanel.h"
#include "support/CoroTest.h"
#include "ui/AppTheme.h"

#include "QtBenchmarkMain.h"
#include "StreamedDraftText.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <map>

using namespace norvash;

namespace {

// Counted in UTF-16 units: a draft of 2,000 becomes 200 delta events and one of 20,000 becomes
// 2,000, so the pieces grow with the text.
constexpr int kPieceLength = 10;

// Encodes the draft as server-sent events: one delta per piece, then a done event that carries the
// whole draft again.
QByteArray answerOf(const QString &draft)
{
    QByteArray answer;
    for (qsizetype at = 0; at < draft.size(); at += kPieceLength) {
        // The last piece may be shorter: 25 units split into 10, 10 and 5. The draft should not
        // hold surrogate pairs, as a pair cut in two would not survive the conversion to UTF-8.
        const QString piece = draft.mid(at, kPieceLength);
        // Dumping the JSON escapes line breaks inside the text, so each payload stays on one data
        // line and the blank line after it ends the event.
        answer += "event: delta\ndata: " + QByteArray::fromStdString(Json{{"text", piece.toStdString()}}.dump())
                  + "\n\n";
    }
    answer += "event: done\ndata: " + QByteArray::fromStdString(Json{{"draft", draft.toStdString()}}.dump()) + "\n\n";
    return answer;
}

// Mean milliseconds per draft length, written by BM_TextEntryStream and read by
// BM_TextEntryStreamScaling.
std::map<int, double> msByLength;

void BM_TextEntryStream(benchmark::State &state)
{
    const int length = int(state.range(0));
    const QString draft = streamedDraftText(length);
    fake::FakeService service;
    service.listen();
    const QByteArray answer = answerOf(draft);
    service.on("POST", QStringLiteral("/ai/summarize"), [answer](const fake::FakeRequest &) {
        fake::FakeResponse response;
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
        // Many small writes, so that the pieces arrive one by one.
        for (qsizetype at = 0; at < answer.size(); at += 4096)
            response.chunks.append({0, answer.mid(at, 4096)});
        // The 4,096-byte cuts ignore event borders, so the reader has to join an event that is
        // split over two chunks.
        return response;
    });
    service.on("POST", QStringLiteral("/ai/suggest"), [](const fake::FakeRequest &) {
        return fake::FakeResponse::json(200, Json{{"suggested_topics", Json::array({"peer"})}});
    });
    service.on("GET", QStringLiteral("/formats"),
               [](const fake::FakeRequest &) { return fake::FakeResponse::json(200, Json::array()); });
    ApiClientSettings settings;
    settings.baseUrl = service.baseUrl();
    ApiClient client(std::nullopt, settings);
    ApiClientTesting::adoptSession(client, QStringLiteral("access"));
    DemoStore store;
    // Dialogs close without their fade: what is timed is the stream.
    DesktopPlatformUi still;
    still.setReduceMotion(true);
    PlatformUi::setCurrent(&still);
    QWidget window;
    window.resize(1280, 800);
    installAppTheme(&window, buildAppTheme(AppFontSize::step3));
    window.show();

    double totalMs = 0;
    bool intact = true;
    for (auto _ : state) {
        TextEntryPageDeps deps;
        deps.store = &store;
        deps.client = &client;
        auto *page = new TextEntryPage(deps, {}, &window);
        page->setGeometry(window.rect());
        page->show();
        page->rawField()->setPlainText(QStringLiteral("친구와 다툼이 있었다."));
        bool ended = false;
        // The page and the flag are parameters, not captures: a coroutine copies its parameters
        // into its frame, while captures would die with the temporary lambda at the first
        // suspension.
        auto run = [](TextEntryPage *p, bool *done) -> QCoro::Task<> {
            co_await p->summarize();
            *done = true;
        }(page, &ended);
        AiDraftOptionsPanel *panel = nullptr;
        // The options panel appears while summarize is still running, so the event loop has to
        // turn until it can be found.
        test::waitUntil([&] { return (panel = window.findChild<AiDraftOptionsPanel *>()) != nullptr; });
        // Toggling would remove a topic that is already chosen, so it is done only when none is.
        if (panel->topics().isEmpty())
            panel->toggleTopic(QStringLiteral("peer"));
        // Timing starts with the panel ready, which leaves out building the page and opening the
        // panel.
        QElapsedTimer timer;
        timer.start();
        panel->submit();
        test::waitUntil([&] { return ended; }, std::chrono::minutes(2));
        totalMs += double(timer.nsecsElapsed()) / 1e6;
        // One wrong or unfinished iteration keeps this false for the rest of the run. The
        // comparison happens after the time is taken.
        intact = intact && ended && page->draftField()->toPlainText() == draft;
        delete page;
        QCoreApplication::processEvents();
    }
    // The platform object is a local, so the global pointer to it must be cleared before it goes
    // out of scope.
    PlatformUi::setCurrent(nullptr);
    if (!intact)
        state.SkipWithError("the field is not the streamed text");
    // The benchmark's own time also includes the page setup, so the scaling check uses this mean
    // of the streamed part instead.
    msByLength[length] = totalMs / double(state.iterations());
    state.counters["ms"] = msByLength[length];
}
BENCHMARK(BM_TextEntryStream)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Does no timed work of its own. It needs both lengths measured earlier in the same process,
// because indexing the map for a missing length would insert zero.
void BM_TextEntryStreamScaling(benchmark::State &state)
{
    // The library expects the state to be iterated even when there is nothing to time.
    for (auto _ : state) {
    }
    // For example, 30 ms for the short draft and 330 ms for the long one give 11, which passes;
    // 390 ms would give 13 and be reported as an error.
    const double ratio = msByLength[20'000] / msByLength[2'000];
    state.counters["ten_times_the_text"] = ratio;
    if (ratio > 12.0)
        state.SkipWithError("ten times the text took more than twelve times as long");
}
// Registered after the streaming benchmark so that it runs once the map is filled.
BENCHMARK(BM_TextEntryStreamScaling)->Iterations(1);

} // namespace

NORVASH_BENCHMARK_MAIN_WITH_SETUP(QApplication, if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                                                    qputenv("QT_QPA_PLATFORM", "offscreen"))
