// Record presentation at list scale: the body-versus-summary test and the seal
// digest must grow linearly with the text (100 KB against 10 KB), and a list
// of 1,000 cards with previews must build and lay out in about ten times the
// time of 100. Each size counts its fastest repetition: the machine is
// shared, and a slower one measures the neighbours.
#include "WidgetBenchmarkMain.h"
#include "core/Clock.h"
#include "domain/RecordIntegrity.h"
#include "platform/PlatformUi.h"
#include "shared/records/CoreRecordCard.h"
#include "shared/records/RecordPresentation.h"
#include "ui/AppTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>

namespace norvash {
namespace {

// Korean prose with spaces, punctuation and line breaks.
QString proseOf(int length, int seed = 0)
{
    static const QString words[] = {
        QStringLiteral("학생은 "), QStringLiteral("모둠 활동에서 "), QStringLiteral("의견을 "), QStringLiteral("정리해 "),
        QStringLiteral("발표했다. "), QStringLiteral("친구와 "), QStringLiteral("다툰 "), QStringLiteral("뒤 "),
        QStringLiteral("사과하기로 "), QStringLiteral("약속함, "), QStringLiteral("점심시간에 "), QStringLiteral("확인.\n"),
    };
    QString text;
    text.reserve(length + 16);
    // Seven shares no factor with twelve, so every twelve steps use each word once, and `i / 12`
    // shifts the order by one in each round: the first round starts with word 0, the second with
    // word 1. The seed must not be negative, as it leads to an array index.
    for (int i = seed; text.size() < length; ++i)
        text += words[(i * 7 + i / 12) % 12];
    text.truncate(length);
    return text;
}

// Fastest times by size, left here by the three benchmarks below for BM_RecordPresentationRatios,
// which looks them up by the same sizes.
std::map<int, double> nearlyMs;
std::map<int, double> digestMs;
std::map<int, double> cardsMs;

void BM_NearlySame(benchmark::State &state)
{
    const int length = int(state.range(0));
    const QString a = proseOf(length);
    // Seed 3 skips the first three words, ten characters in all, so `b` is the same prose starting
    // ten characters later: much alike, yet not equal from the start.
    QString b = proseOf(length, 3);
    double fastest = 1e300;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 20; ++i)
            benchmark::DoNotOptimize(_nearlySame(a, b));
        // The time covers all twenty calls. Both sizes make twenty, so the ratio is not affected.
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e6);
    }
    nearlyMs[length] = fastest;
}
BENCHMARK(BM_NearlySame)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CanonicalDigest(benchmark::State &state)
{
    const int length = int(state.range(0));
    QString body = proseOf(length);
    // Each line break becomes four characters of mixed whitespace, which makes the body somewhat
    // longer than `length`, in about the same proportion at both sizes.
    body.replace(u'\n', QStringLiteral(" \t\r\n"));
    double fastest = 1e300;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 20; ++i)
            benchmark::DoNotOptimize(canonicalBodySha256(body));
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e6);
    }
    digestMs[length] = fastest;
}
BENCHMARK(BM_CanonicalDigest)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Bodies run from 240 to 289 characters and start at different words, so neighbouring cards differ
// in text and length. The kinds alternate, and the strength and risk marks fall together only on
// every 21st item.
QList<RecordQueryItem> itemsOf(int count)
{
    QList<RecordQueryItem> items;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < count; ++i) {
        RecordQueryItem item;
        item.id = QStringLiteral("r%1").arg(i);
        item.kind = i % 2 ? RecordKind::observation : RecordKind::counselStudent;
        item.occurredAt = now.addSecs(-i * 3600);
        item.body = proseOf(240 + i % 50, i);
        item.summary = QStringLiteral("모둠 발표를 이끌고 친구와 화해함 %1").arg(i);
        item.studentNames = {QStringLiteral("김하늘"), QStringLiteral("이도윤")};
        item.studentIds = {QStringLiteral("s1"), QStringLiteral("s2")};
        item.hasStrength = i % 3 == 0;
        item.riskFlag = i % 7 == 0;
        items.append(item);
    }
    return items;
}

void BM_CardList(benchmark::State &state)
{
    const int count = int(state.range(0));
    // Built before the loop, so the times hold the widgets' work and not the making of the text.
    const QList<RecordQueryItem> items = itemsOf(count);
    double fastest = 1e300;
    int previews = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // As in the program: the cards in a scrolled list, every one built and
        // laid out, only the visible ones painted.
        auto window = std::make_unique<QScrollArea>();
        installAppTheme(window.get(), buildAppTheme(AppFontSize::step3));
        window->setWidgetResizable(true);
        auto *list = new QWidget;
        auto *layout = new QVBoxLayout(list);
        layout->setSpacing(12);
        for (const RecordQueryItem &item : items)
            layout->addWidget(new CoreRecordCard(item, [] {}));
        window->setWidget(list);
        window->resize(440, 800);
        window->show();
        QApplication::processEvents();
        // A list shorter than its layout needs would mean the layout was still pending, and the
        // time would then look too good.
        if (list->height() < layout->totalHeightForWidth(list->width()))
            state.SkipWithError("the list was not laid out in full");
        // Taken before the search for previews and the teardown, so neither is counted.
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e6);
        previews = 0;
        // isVisibleTo() asks whether the preview would show if the window did, so cards scrolled
        // out of view count too.
        for (const auto *preview : window->findChildren<_HighlightedText *>(QStringLiteral("record-card-preview")))
            previews += preview->isVisibleTo(window.get()) ? 1 : 0;
        window.reset();
        QApplication::processEvents();
    }
    // With 100 cards, 50 previews pass and 49 do not. Cards without previews would be cheaper to
    // lay out and make the ratio meaningless.
    if (previews * 2 < count)
        state.SkipWithError("fewer than half the cards showed their preview");
    cardsMs[count] = fastest;
    state.counters["previews"] = previews;
}
BENCHMARK(BM_CardList)->Arg(100)->Arg(1'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RecordPresentationRatios(benchmark::State &state)
{
    // There is nothing to time, but Google Benchmark expects the loop to be run through.
    for (auto _ : state) {
    }
    // Needs the other three benchmarks to have run earlier in the same process, at both sizes; a
    // filter that selects this one alone leaves the maps without their times.
    const double nearly = nearlyMs[100'000] / nearlyMs[10'000];
    const double digest = digestMs[100'000] / digestMs[10'000];
    const double cards = cardsMs[1'000] / cardsMs[100];
    state.counters["nearly_same_100k_over_10k"] = nearly;
    state.counters["digest_100k_over_10k"] = digest;
    state.counters["cards_1000_over_100"] = cards;
    // Ten times the size may take twelve times as long, which leaves a fifth for noise; quadratic
    // work would come out near 100. Only the first ratio over the limit is reported.
    if (nearly > 12.0)
        state.SkipWithError("ten times the text took more than twelve times as long to compare");
    else if (digest > 12.0)
        state.SkipWithError("ten times the body took more than twelve times as long to digest");
    else if (cards > 12.0)
        state.SkipWithError("ten times the cards took more than twelve times as long to build and lay out");
}
// Registered last because benchmarks run in the order of registration, and this one reads what the
// others stored.
BENCHMARK(BM_RecordPresentationRatios)->Iterations(1);

} // namespace
} // namespace norvash

NORVASH_WIDGET_BENCHMARK_MAIN(true)
