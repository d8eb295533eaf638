// Goal: a 10 MB export takes at most 12 times as long as a 1 MB one, also
// when its lines are megabytes long.
#include "domain/chat/KakaoTxtParser.h"

#include <benchmark/benchmark.h>

using namespace norvash;

namespace {

QString exportText(qsizetype units)
{
    const QString day = QStringLiteral(
        "--------------- 2024년 3월 5일 화요일 ---------------\n"
        "[김선생] [오후 3:07] 안녕하세요, 민준이 어머니. 오늘 상담 관련해서 연락드렸습니다.\n"
        "[민준 엄마] [오후 3:09] 네 선생님 안녕하세요\n"
        "내일 오후에 시간 괜찮습니다.\n"
        "\n"
        "2024년 3월 6일 오전 9:30, 민준 엄마 : 사진을 보냈습니다\n"
        "홍길동님이 들어왔습니다.\n"
        "2024.03.06 09:31 다른 형식\n");
    QString text;
    text.reserve(units + day.size());
    while (text.size() < units)
        text += day;
    return text;
}

// Six lines, each a sixth of the text, that come close to a line form
// without matching it: megabytes long in the larger run.
QString longLines(qsizetype units)
{
    const qsizetype lineLength = units / 6;
    const QString spaces = QString(u' ').repeated(lineLength);
    const QStringList forms{
        QStringLiteral("--------------- 2024년 3월 5일 화요일 ---------------"),
        QStringLiteral("[김선생] [오후 3:07] ") + QString(u'가').repeated(lineLength),
        QStringLiteral("2024년 3월 5일 오전 9:30, 학부모") + spaces + u'x',
        QStringLiteral("[a]") + spaces + QStringLiteral("[오후") + spaces + u'x',
        QStringLiteral("2024.03.05") + spaces + u'x',
        QString(u'-').repeated(lineLength) + u'x',
    };
    return forms.join(u'\n');
}

void parse(benchmark::State &state, const QString &text)
{
    // Once untimed: the first parse takes its memory fresh from the system,
    // which the 10 MB text would do in its only timed run while the 1 MB text
    // spreads it over dozens of runs.
    benchmark::DoNotOptimize(KakaoTxtParser::parse(text));
    for (auto _ : state)
        benchmark::DoNotOptimize(KakaoTxtParser::parse(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
    state.SetComplexityN(state.range(0));
}

// Arguments are sizes in MB of UTF-16 text.
void BM_ParseExport(benchmark::State &state)
{
    parse(state, exportText(state.range(0) * (1 << 20) / 2));
}

void BM_ParseMegabyteLines(benchmark::State &state)
{
    parse(state, longLines(state.range(0) * (1 << 20) / 2));
}

} // namespace

BENCHMARK(BM_ParseExport)->Arg(1)->Arg(10)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMegabyteLines)->Arg(1)->Arg(10)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
