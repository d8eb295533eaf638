// Many calls in flight at once must not queue behind one another: 100
// parallel calls to a service that answers after 50 ms should take at most
// three times as long as one call.
#include "api/ApiClient.h"
#include "core/Async.h"
#include "fakeservice/FakeService.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

using namespace norvash;

namespace {

fake::FakeService *service = nullptr;

std::unique_ptr<ApiClient> makeClient()
{
    ApiClientSettings settings;
    settings.baseUrl = service->baseUrl();
    return std::make_unique<ApiClient>(std::nullopt, settings);
}

QCoro::Task<std::vector<ApiResponse>> sendAll(ApiClient *client, int count)
{
    std::vector<QCoro::Task<ApiResponse>> calls;
    for (int i = 0; i < count; ++i)
        calls.push_back(client->_send(QStringLiteral("GET"), QStringLiteral("/slow/%1").arg(i)));
    co_return co_await whenAll(std::move(calls));
}

double oneCallMs(ApiClient &client)
{
    QElapsedTimer timer;
    timer.start();
    test::runCoro(client._send(QStringLiteral("GET"), QStringLiteral("/slow/0")));
    return double(timer.nsecsElapsed()) / 1e6;
}

void BM_OneCall(benchmark::State &state)
{
    auto client = makeClient();
    oneCallMs(*client); // opens the connection
    for (auto _ : state)
        test::runCoro(client->_send(QStringLiteral("GET"), QStringLiteral("/slow/0")));
}
BENCHMARK(BM_OneCall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HundredParallelCalls(benchmark::State &state)
{
    auto client = makeClient();
    const double single = oneCallMs(*client);
    // The first burst opens the lanes and their connections; measured is the
    // steady state of a running program.
    test::runCoro(sendAll(client.get(), 100));
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto responses = test::runCoro(sendAll(client.get(), 100));
        totalMs += double(timer.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(responses.size());
    }
    const double ratio = totalMs / double(state.iterations()) / single;
    state.counters["times_one_call"] = ratio;
    if (ratio > 3.0)
        state.SkipWithError("100 parallel calls took more than three times one call");
}
BENCHMARK(BM_HundredParallelCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    fake::FakeService fakeService;
    if (!fakeService.listen())
        return 1;
    fakeService.on("GET", QStringLiteral("/slow/{n}"), [](const fake::FakeRequest &) {
        fake::FakeResponse response = fake::FakeResponse::json(200, Json::object());
        response.delayMs = 50;
        return response;
    });
    service = &fakeService;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
