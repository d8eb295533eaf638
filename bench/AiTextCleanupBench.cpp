// The unknown-field clean-up of an AI draft: ten times the text (200 KB
// against 20 KB) must cost at most twelve times as long, so that neither the
// splitting nor the rebuilding of lines grows quadratically.
#include "shared/ai/AiTextCleanup.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <map>

namespace norvash {
namespace {

// A draft of about `bytes` UTF-8 bytes: lines with phrases to remove, parts
// that stay, numbers with commas and long lines without a newline for a while.
QString draftOf(int bytes)
{
    const QStringList lines{
        QStringLiteral("장소(미상), 상담 내용은 진로 고민이며 학생은 1,000원을 잃어버렸다고 했다 ."),
        QStringLiteral("시간: (미상)이며 학생이 울었다, 담당자(미상), 3,4교시에 면담을 했다"),
        QStringLiteral("학생은 친구와의 다툼 이후 불안해했고, 보호자와 통화하기로 했다 !"),
        QStringLiteral(""),
    };
    QString draft;
    int index = 0;
    while (draft.toUtf8().size() < bytes) {
        for (int i = 0; i < 64; ++i) {
            draft += lines.at(index % lines.size());
            ++index;
            draft += index % 7 == 0 ? QStringLiteral(", ") : QStringLiteral("\n");
        }
    }
    return draft;
}

std::map<int, double> cleanupMs;

void BM_OmitUnknownFieldPhrases(benchmark::State &state)
{
    const int bytes = int(state.range(0));
    const QString draft = draftOf(bytes);
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QString cleaned = omitUnknownFieldPhrases(draft);
        benchmark::DoNotOptimize(cleaned.size());
        total += timer.nsecsElapsed() / 1e6;
    }
    cleanupMs[bytes] = total / double(state.iterations());
    state.counters["chars"] = double(draft.size());
}
BENCHMARK(BM_OmitUnknownFieldPhrases)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OmitUnknownFieldPhrasesRatio(benchmark::State &state)
{
    for (auto _ : state) {
    }
    const double ratio = cleanupMs[200'000] / cleanupMs[20'000];
    state.counters["200k_over_20k"] = ratio;
    if (ratio > 12.0)
        state.SkipWithError("ten times the draft took more than twelve times as long to clean");
}
BENCHMARK(BM_OmitUnknownFieldPhrasesRatio)->Iterations(1);

} // namespace
} // namespace norvash

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
