// The streamed summary handles 10,000 pieces in time linear in their count
// (ten times the pieces take at most twelve times as long), and what it holds
// does not grow with the text already handed on. A 64 KB line that arrives
// one byte per read costs at most twice what it costs in one read.
#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "api/SummaryEventReader.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <map>

using namespace norvash;

namespace {

constexpr int kEventsPerChunk = 100;

fake::FakeService *service = nullptr;

QByteArray deltaEvent(int index)
{
    return "event: delta\ndata: {\"text\":\"조각 " + QByteArray::number(index) + " \"}\n\n";
}

// The whole answer of `count` pieces and the final draft, cut into chunks.
QList<fake::FakeChunk> answerChunks(int count)
{
    QList<fake::FakeChunk> chunks;
    QByteArray chunk;
    for (int i = 0; i < count; ++i) {
        chunk += deltaEvent(i);
        if ((i + 1) % kEventsPerChunk == 0) {
            chunks.append({0, chunk});
            chunk.clear();
        }
    }
    chunk += "event: done\ndata: {\"draft\":\"끝\"}\n\n";
    chunks.append({0, chunk});
    return chunks;
}

QCoro::Task<int> countPieces(QCoro::AsyncGenerator<QString> stream)
{
    auto generator = std::move(stream);
    int pieces = 0;
    auto begin = generator.begin();
    auto it = co_await begin;
    while (it != generator.end()) {
        ++pieces;
        auto next = ++it;
        co_await next;
    }
    co_return pieces;
}

std::map<int, double> streamMsByCount;

void BM_SummaryStream(benchmark::State &state)
{
    const int count = int(state.range(0));
    service->on("POST", QStringLiteral("/ai/summarize"), [count](const fake::FakeRequest &) {
        fake::FakeResponse response;
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
        response.chunks = answerChunks(count);
        return response;
    });
    ApiClientSettings settings;
    settings.baseUrl = service->baseUrl();
    ApiClient client(std::nullopt, settings);
    ApiClientTesting::adoptSession(client, QStringLiteral("access"));

    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const int pieces = test::runCoro(countPieces(client.summarizeTextStream(
            QStringLiteral("soap"), [](const QString &) {}, QDateTime::currentDateTime(), QStringLiteral("s"),
            QStringLiteral("학생"), QStringLiteral("메모"), {})));
        totalMs += double(timer.nsecsElapsed()) / 1e6;
        if (pieces != count)
            state.SkipWithError("pieces went missing");
    }
    streamMsByCount[count] = totalMs / double(state.iterations());
    state.SetComplexityN(count);
}
BENCHMARK(BM_SummaryStream)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SummaryStreamScaling(benchmark::State &state)
{
    for (auto _ : state) {
    }
    const double ratio = streamMsByCount[10'000] / streamMsByCount[1'000];
    state.counters["ten_times_the_pieces"] = ratio;
    if (ratio > 12.0)
        state.SkipWithError("ten times the pieces took more than twelve times as long");
}
BENCHMARK(BM_SummaryStreamScaling)->Iterations(1);

// The reader alone: what it holds stays at about one chunk however many
// pieces went through.
void BM_SummaryEventReader(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QList<fake::FakeChunk> chunks = answerChunks(count);
    qsizetype largestChunk = 0;
    for (const auto &chunk : chunks)
        largestChunk = std::max(largestChunk, chunk.data.size());
    qsizetype mostHeld = 0;
    for (auto _ : state) {
        SummaryEventReader reader;
        int pieces = 0;
        for (const auto &chunk : chunks) {
            reader.append(chunk.data);
            mostHeld = std::max(mostHeld, reader.bufferedBytes());
            while (const auto line = reader.nextLine())
                pieces += reader.onLine(*line).kind == SummaryEventReader::Step::Kind::piece ? 1 : 0;
        }
        benchmark::DoNotOptimize(pieces);
    }
    state.counters["most_bytes_held"] = double(mostHeld);
    state.SetComplexityN(count);
    if (mostHeld > 2 * largestChunk)
        state.SkipWithError("the reader kept text it had already handed on");
}
BENCHMARK(BM_SummaryEventReader)->Arg(1'000)->Arg(10'000)->Complexity(benchmark::oN);

// One event whose "data:" line is 64 KB long.
QByteArray longLineEvent()
{
    QByteArray text;
    while (text.size() < 64 * 1024)
        text += "가나다라 마바사 ";
    return "event: delta\ndata: {\"text\":\"" + text + "\"}\n\n";
}

// Reads the pieces as they would arrive and gives the number of pieces of
// the draft they held.
int readPieces(const QList<QByteArray> &pieces)
{
    SummaryEventReader reader;
    int found = 0;
    for (const QByteArray &piece : pieces) {
        reader.append(piece);
        while (const auto line = reader.nextLine())
            found += reader.onLine(*line).kind == SummaryEventReader::Step::Kind::piece ? 1 : 0;
    }
    return found;
}

std::map<int, double> longLineMsByPieceSize;

// Argument: the size of each piece in bytes, 0 for the whole event at once.
void BM_LongLine(benchmark::State &state)
{
    const int pieceSize = int(state.range(0));
    const QByteArray event = longLineEvent();
    QList<QByteArray> pieces;
    if (pieceSize == 0) {
        pieces.append(event);
    } else {
        for (qsizetype at = 0; at < event.size(); at += pieceSize)
            pieces.append(event.mid(at, pieceSize));
    }
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const int found = readPieces(pieces);
        totalMs += double(timer.nsecsElapsed()) / 1e6;
        if (found != 1)
            state.SkipWithError("the event went missing");
    }
    longLineMsByPieceSize[pieceSize] = totalMs / double(state.iterations());
    state.counters["bytes"] = double(event.size());
}
BENCHMARK(BM_LongLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

void BM_LongLineRatio(benchmark::State &state)
{
    for (auto _ : state) {
    }
    const double ratio = longLineMsByPieceSize[1] / longLineMsByPieceSize[0];
    state.counters["one_byte_pieces_vs_one_piece"] = ratio;
    if (ratio > 2.0)
        state.SkipWithError("one-byte pieces took more than twice as long as one piece");
}
BENCHMARK(BM_LongLineRatio)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    fake::FakeService fakeService;
    if (!fakeService.listen())
        return 1;
    service = &fakeService;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
