// resumePendingExtractions over 200 pending imports spread over 20 jobs asks
// the service for each job once per poll interval: 20 job requests per
// interval, not 200. Measured on virtual time; the count is printed.

#include "QtBenchmarkMain.h"
#include "account/outbox/AssetOutboxService.h"
#include "account/repositories/M4Repository.h"
#include "account/repositories/RepositorySet.h"
#include "api/ApiClient.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "fakeservice/FakeService.h"
#include "fakeservice/FakeVisionService.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace norvash;

namespace {

// Seeds a database with pending import markers, starts the repository's resume as a detached
// coroutine and counts the job requests that reach an in-process fake service. Two kinds of time
// are at work: poll delays follow a virtual clock that moves only when advanced here, while the
// HTTP traffic needs the event loop to run for real milliseconds. Each measured step therefore
// advances the clock first and settles afterwards. The worst interval is kept and checked against
// the number of jobs.
constexpr int kMarkers = 200;
constexpr int kJobs = 20;
constexpr int kIntervals = 5;

// Runs the event loop for `ms` of real time so that loopback requests land.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

int jobRequests(const fake::FakeService &service)
{
    // Counts over the service's whole request log, so callers subtract an earlier count to get one
    // interval.
    int count = 0;
    for (const fake::FakeRequest &request : service.requests())
        count += request.path.startsWith(QLatin1String("/jobs/")) ? 1 : 0;
    return count;
}

void BM_ResumePendingExtractions(benchmark::State &state)
{
    double worstPerInterval = 0;
    for (auto _ : state) {
        fake::FakeService service;
        service.listen();
        fake::FakeVisionService vision(service);
        // The one status given is running, so the jobs stay unfinished and there is something to
        // poll in each interval.
        vision.setJobStatuses({QStringLiteral("running")});
        for (int job = 0; job < kJobs; ++job)
            vision.addJob(QStringLiteral("job-%1").arg(job), QStringLiteral("ext-%1").arg(job), QStringLiteral("r%1").arg(job));

        QTemporaryDir dir;
        VirtualClock clock;
        AppDatabaseOptions options;
        options.supportDirectory = dir.path();
        options.clock = &clock;
        auto db = test::runCoro(AppDatabase::openForUser(QStringLiteral("teacher-1"), options));
        RepositorySet set(db, QStringLiteral("teacher-1"), clock);
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        settings.clock = &clock;
        ApiClient client(QStringLiteral("device-bench"), settings);
        AssetOutboxDependencies outboxDeps;
        outboxDeps.accountId = QStringLiteral("teacher-1");
        outboxDeps.client = &client;
        outboxDeps.database = db;
        outboxDeps.repositories = &set;
        outboxDeps.loadCatalogConfig = []() -> QCoro::Task<std::optional<CatalogConfig>> { co_return std::nullopt; };
        auto outbox = std::make_shared<AssetOutboxService>(outboxDeps);
        M4RepositoryDependencies deps;
        deps.client = &client;
        deps.outbox = outbox.get();
        deps.database = db;
        deps.repositories = &set;
        deps.clock = &clock;
        deps.pollTimeout = std::chrono::hours(1);
        M4Repository repository(deps);
        for (int i = 0; i < kMarkers; ++i) {
            // Ten markers share each job: 3, 23, 43 and on to 183 all point to job-3.
            const int job = i % kJobs;
            M4ImportHandle handle;
            handle.recordId = QStringLiteral("record-%1").arg(i);
            handle.attachmentIds = {QStringLiteral("a-%1").arg(i)};
            handle.purpose = QStringLiteral("auto");
            handle = handle.withJob(QStringLiteral("ext-%1").arg(job), QStringLiteral("job-%1").arg(job));
            // The key ends in the record id, so markers of the same job remain separate entries.
            // They must be stored before the resume starts.
            test::runCoro(db->writeCache(QStringLiteral("m4.pending.") + handle.recordId, handle.toJson()));
        }

        auto token = std::make_shared<M4CancellationToken>();
        bool finished = false;
        // The coroutine reaches its captures through this lambda object, so the lambda needs a
        // name and must outlive the detached run; a temporary would leave them dangling.
        auto resume = [&]() -> QCoro::Task<> {
            auto run = repository.resumePendingExtractions(token);
            co_await run;
            finished = true;
        };
        launchDetached(resume(), QStringLiteral("bench resume"));
        // Lets the requests sent at the start land before the baseline is taken, so they do not
        // count towards the first interval.
        settle(300);
        int before = jobRequests(service);
        for (int interval = 0; interval < kIntervals; ++interval) {
            clock.advance(repository.pollInterval());
            settle(300);
            const int now = jobRequests(service);
            // Keeps the worst interval, not the mean, so one burst cannot hide among quiet
            // intervals: counts going 20, 40, 70 give 30.
            worstPerInterval = std::max(worstPerInterval, double(now - before));
            before = now;
        }
        std::printf("job requests per poll interval: %.0f (markers %d, jobs %d)\n", worstPerInterval, kMarkers, kJobs);
        repository.dispose();
        outbox->dispose();
        // After disposal the resume may still be waiting on the virtual clock, so time moves on,
        // at most ten intervals, until it reports its end. It refers to locals of this iteration,
        // which must not go away before it.
        for (int i = 0; i < 10 && !finished; ++i) {
            clock.advance(repository.pollInterval());
            settle(100);
        }
        // Waits for the repository's creations to come to rest before the database they share is
        // closed.
        test::runCoro(repository.quiesceCreations());
        test::runCoro(db->close());
    }
    state.counters["job_requests_per_interval"] = worstPerInterval;
    // One request per marker would give 200 here; one per job gives 20, which still passes.
    if (worstPerInterval > kJobs)
        state.SkipWithError("more than one job request per job and interval");
}

BENCHMARK(BM_ResumePendingExtractions)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

NORVASH_QT_BENCHMARK_MAIN()
