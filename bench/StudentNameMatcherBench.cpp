// Goal: over a 30-student roster, 1 MB of text takes at most 12 times as long
// as 100 KB (linear time, also when the text is one long line).
#include "domain/students/StudentNameMatcher.h"

#include <benchmark/benchmark.h>

using namespace norvash;

namespace {

// Matches student names in a memo made of one repeated sentence, either with a line break after
// each sentence or as a single line. The matcher and the text are built once, outside the timed
// loop. The growth is read from the reported times and the linear fit, as no limit is checked in
// code.
QList<StudentNameEntry> roster()
{
    const QStringList families{QStringLiteral("김"), QStringLiteral("이"), QStringLiteral("박"), QStringLiteral("남궁"),
                               QStringLiteral("최")};
    const QStringList givens{QStringLiteral("민준"), QStringLiteral("서연"), QStringLiteral("하늘"),
                             QStringLiteral("지우"), QStringLiteral("봄"),  QStringLiteral("도윤")};
    QList<StudentNameEntry> entries;
    // Five family and six given names share no factor, so the 30 pairs all differ. Entry 0 is 김민준
    // with number 1, entry 2 is 박하늘 with number 3.
    for (int i = 0; i < 30; ++i)
        entries.append({QStringLiteral("student-%1").arg(i), families[i % families.size()] + givens[i % givens.size()], i + 1});
    return entries;
}

QString memoText(qsizetype units, bool oneLine)
{
    // The sentence mixes a full roster name, a number, and the given names 하늘 and 봄 used as
    // ordinary words.
    const QString sentence = oneLine ? QStringLiteral("오늘 김민준이 3번과 함께 발표했고 하늘이 맑아 봄 소풍 이야기를 했다. ")
                                     : QStringLiteral("오늘 김민준이 3번과 함께 발표했고 하늘이 맑아 봄 소풍 이야기를 했다.\n");
    QString text;
    text.reserve(units + sentence.size());
    while (text.size() < units)
        text += sentence;
    // The loop overshoots by less than a sentence; cutting back gives exactly the requested
    // length, even mid-sentence.
    text.truncate(units);
    return text;
}

void matchText(benchmark::State &state, bool oneLine)
{
    const StudentNameMatcher matcher(roster());
    // Arguments are sizes in KB of UTF-16 text.
    const QString text = memoText(state.range(0) * 1024 / 2, oneLine);
    for (auto _ : state)
        benchmark::DoNotOptimize(matcher.match(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
    state.SetComplexityN(state.range(0));
}

void BM_MatchMemo(benchmark::State &state)
{
    matchText(state, false);
}

void BM_MatchOneLongLine(benchmark::State &state)
{
    matchText(state, true);
}

} // namespace

BENCHMARK(BM_MatchMemo)->Arg(100)->Arg(1024)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchOneLongLine)->Arg(100)->Arg(1024)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
