// The recording pipeline's on-device transcription step, over the generated
// models and speech of the tests:
// - a recording carried end to end through the outbox (session check,
//   creation, upload, transcription of its sidecar, announcement with the
//   transcript) takes at most 1.10x a bare loop over the sherpa-onnx calls on
//   the same sidecar and models, run at the transcription's priority (process
//   CPU time, every thread counted but the fake service's; wall times are
//   printed too). The recording is a voice memo, so its job makes the calls of
//   the bare loop: voice-activity detection and recognition, no speaker
//   labelling. Where the outbox's CPU went, thread
//   by thread, is printed for its cheapest and costliest run;
// - while ten recordings are transcribed at once no UI-thread event delivery
//   takes over 8 ms of the UI thread's CPU time. The 99th-percentile lateness
//   of a UI-thread timer against idle is printed for information only: on a
//   shared machine it mostly measures when the scheduler gives the UI thread
//   a core, not what the program runs on it.

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/RepositorySet.h"
#include "api/ApiClient.h"
#include "api/ApiClientTesting.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "domain/Entities.h"
#include "fakeservice/FakeRecordingService.h"
#include "fakeservice/FakeService.h"
#include "platform/ThreadPriority.h"
#include "stt/DeviceRecordingTranscriber.h"
#include "stt/NativeM4Bridge.h"
#include "stt/SttJob.h"
#include "stt/SttModelStore.h"
#include "stt/SttWav.h"

#include "LatenessProbe.h"
#include "QtBenchmarkMain.h"
#include "ServiceThread.h"
#include "SpeechBenchSupport.h"
#include "support/CoroTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace norvash;
using namespace norvash::bench;

namespace {

Json pipelineSettings()
{
    // The job settings of the bare loop, with the desktop's speaker
    // thresholds and the interjection switch (off) that the catalogue's
    // settings must hold.
    Json settings = config();
    settings["interjections"] = Json{{"enabled", false}, {"words", Json::array()}};
    settings["speaker_thresholds"] = Json{{"android", {{"teacher_min", 0.6}, {"other_max", 0.2}}}};
    return settings;
}

// The fake recording service on a thread of its own, as the real service is
// not in the program: its work must not count as the UI thread's.
struct RemoteService {
    ServiceThread thread;
    std::unique_ptr<fake::FakeService> service;
    std::unique_ptr<fake::FakeRecordingService> recordings;

    RemoteService()
    {
        thread.run([this] {
            service = std::make_unique<fake::FakeService>();
            recordings = std::make_unique<fake::FakeRecordingService>(*service);
            recordings->setAcceptAllSessions(true);
            service->listen();
        });
    }
    ~RemoteService()
    {
        thread.run([this] {
            recordings.reset();
            service.reset();
        });
    }
    template<typename Work>
    void run(Work work)
    {
        thread.run(std::move(work));
    }
    // Announcements that carry a transcript (or none, for the server's engine).
    qsizetype announced(bool withTranscript) const
    {
        return std::count_if(recordings->recordings().begin(), recordings->recordings().end(),
                             [withTranscript](const fake::FakeRecordingService::Recording &recording) {
                                 return recording.announced && recording.transcript.has_value() == withTranscript;
                             });
    }
};

// One account with its outbox over the fake recording service, and the
// device transcriber over the generated models.
struct Account {
    QTemporaryDir dir{QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/norvash-bench-XXXXXX")
                                                               : QDir::tempPath() + QStringLiteral("/norvash-bench-XXXXXX")};
    RemoteService remote;
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<RepositorySet> set;
    std::unique_ptr<ApiClient> client;
    std::shared_ptr<RecordingTranscriber> transcriber;
    std::unique_ptr<RecordingPipelineCoordinator> pipeline;
    QString audioDir;
    int sessions = 0;
    // Off: the server's engine, so the outbox announces without a transcript.
    bool onDevice = true;

    Account()
    {
        AppDatabaseOptions options;
        options.supportDirectory = dir.path();
        db = test::runCoro(AppDatabase::openForUser(QStringLiteral("teacher-1"), options));
        set = std::make_unique<RepositorySet>(db, QStringLiteral("teacher-1"), Clock::system());
        test::runCoro(db->runStatement(QStringLiteral(
            "INSERT INTO classes (id, local_updated_at, academic_year, name) VALUES ('c1', 0, 2026, '3-2')")));
        test::runCoro(db->runStatement(QStringLiteral(
            "INSERT INTO students (id, local_updated_at, class_id, name) VALUES ('s1', 0, 'c1', '학생')")));
        ApiClientSettings settings;
        settings.baseUrl = remote.service->baseUrl();
        settings.allowLoopbackHttpTransfers = true;
        client = std::make_unique<ApiClient>(QStringLiteral("device-bench"), settings);
        ApiClientTesting::adoptSession(*client, QStringLiteral("access-token-1"));

        const QString models = QDir(dir.path()).filePath(QStringLiteral("models/stt"));
        test::installSpeechModels(models, QStringLiteral("bench"), QString());
        DeviceRecordingTranscriber::Sources sources;
        sources.models = std::make_shared<SttModelStore>([models] { return models; });
        sources.configuration = []() -> QCoro::Task<std::optional<SttPipelineSettings>> {
            co_return SttPipelineSettings::tryParse(pipelineSettings());
        };
        transcriber = std::make_shared<DeviceRecordingTranscriber>(std::make_shared<DesktopM4Bridge>(), sources);

        RecordingPipelineDependencies deps;
        deps.client = client.get();
        deps.database = db;
        deps.repositories = set.get();
        // The sessions reach the service at once.
        std::shared_ptr<AppDatabase> database = db;
        deps.syncNow = [database]() -> QCoro::Task<> {
            auto mark = database->runStatement(QStringLiteral(
                "UPDATE sessions SET version = 1, synced_revision = mutation_revision, has_conflict = 0"));
            co_await mark;
        };
        deps.statusPollIntervalSeconds = 3600;
        deps.engineMode = [this] { return SttEngineMode(onDevice ? SttEngineMode::onDevice : SttEngineMode::server); };
        std::shared_ptr<RecordingTranscriber> device = transcriber;
        deps.deviceTranscriberFactory = [device] { return device; };
        pipeline = std::make_unique<RecordingPipelineCoordinator>(deps);
        audioDir = QDir(dir.path()).filePath(QStringLiteral("audio/teacher-1"));
        QDir().mkpath(audioDir);
    }
    ~Account()
    {
        pipeline->dispose();
        test::runCoro(pipeline->quiesce());
        test::waitUntil([] { return SttJob::runningWorkers() == 0; }, std::chrono::seconds(60));
        test::runCoro(db->close());
    }

    // A voice memo waiting for its session's sync, its sidecar a copy of `wav`.
    QString addMemo(const QString &wav)
    {
        const QString sessionId = QStringLiteral("session-%1").arg(++sessions);
        SessionEntity session;
        session.id = sessionId;
        session.studentId = QStringLiteral("s1");
        session.source = CounselSource::voice;
        session.occurredAt = QDateTime::currentDateTimeUtc();
        session.academicYear = 2026;
        test::runCoro(set->createCounselSession(session, RecordCaptureSource::recording, false));
        const QString path = QDir(audioDir).filePath(sessionId + QStringLiteral(".m4a"));
        QFile audio(path);
        audio.open(QIODevice::WriteOnly);
        QByteArray bytes("\0\0\0\x18" "ftypM4A ", 12);
        bytes.append(QByteArray(64 * 1024, 'a'));
        audio.write(bytes);
        audio.close();
        QFile::copy(wav, sttWavPathFor(path));
        const QString id = test::runCoro(pipeline->outbox().beginCapture(path, QStringLiteral("audio/mp4")));
        RecordingOutboxRowsCompanion columns;
        columns.sessionId = std::optional<QString>(sessionId);
        columns.studentId = std::optional<QString>(QStringLiteral("s1"));
        columns.originalDurationSeconds = std::optional<qint64>(60);
        columns.uploadedDurationSeconds = std::optional<qint64>(60);
        columns.recordKind = QStringLiteral("voice_memo");
        test::runCoro(pipeline->outbox().patch(id, RecordingOutboxState::waitingSessionSync, columns));
        return id;
    }

    bool announced(const QString &id)
    {
        const auto row = test::runCoro(pipeline->get(id));
        return row && row->state == QLatin1String("processing") && row->transcript.has_value() == onDevice;
    }

    // Reconciles the rows and waits until each is announced with its
    // transcript. The wait sleeps in the event loop until the service is told
    // of an announcement: polling the rows would itself load the UI and
    // database threads.
    bool carry(const QStringList &ids)
    {
        qsizetype target = 0;
        remote.run([&] { target = remote.announced(onDevice) + ids.size(); });
        QEventLoop loop;
        remote.run([&] {
            remote.recordings->onStateChanged = [&](fake::FakeRecordingService::Call call) {
                if (call == fake::FakeRecordingService::Call::announce && remote.announced(onDevice) >= target)
                    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            };
        });
        const int waitSeconds = qEnvironmentVariableIntValue("NORVASH_BENCH_WAIT_SECONDS");
        QTimer::singleShot(std::chrono::seconds(waitSeconds > 0 ? waitSeconds : 600), &loop, &QEventLoop::quit);
        // Each reconcile starts in an event, as the program's own do.
        for (const QString &id : ids)
            runFromEvent([&] { return pipeline->reconcile(id); });
        qsizetype now = 0;
        remote.run([&] { now = remote.announced(onDevice); });
        if (now < target)
            loop.exec();
        remote.run([&] { remote.recordings->onStateChanged = nullptr; });
        // The rows' last write follows the service's answer.
        const bool done = test::waitUntil(
            [&] {
                return std::all_of(ids.begin(), ids.end(), [&](const QString &id) {
                    return !pipeline->isTranscribing(id) && announced(id);
                });
            },
            std::chrono::seconds(5));
        if (!done) {
            for (const QString &id : ids) {
                const auto row = test::runCoro(pipeline->get(id));
                std::printf("not announced: %s in %s, last error %s\n", qPrintable(id),
                            row ? qPrintable(row->state) : "(gone)",
                            row && row->lastError ? qPrintable(*row->lastError) : "none");
            }
        }
        return done;
    }
};

// On-CPU nanoseconds of each live thread of the process, by thread id, with
// the thread's name.
struct ThreadCpu {
    QByteArray name;
    qint64 ns = 0;
};

QHash<qint64, ThreadCpu> threadCpu()
{
    QHash<qint64, ThreadCpu> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        QByteArray name = comm.readAll();
        if (name.endsWith('\n'))
            name.chop(1);
        threads.insert(tid.toLongLong(), {name, stat.readAll().split(' ').value(0).toLongLong()});
    }
    return threads;
}

// A run's CPU by thread name, and what threads that ended within it used.
struct CpuByThread {
    QMap<QByteArray, qint64> ns;
    qint64 endedNs = 0;

    void print(const char *label, const Cost &cost) const
    {
        std::printf("  %s (CPU %.1f ms, wall %.1f ms):", label, double(cost.cpuNanos) / 1e6, double(cost.wallNanos) / 1e6);
        for (auto it = ns.begin(); it != ns.end(); ++it)
            if (it.value() >= 100'000)
                std::printf(" %s %.1f ms;", it.key().constData(), double(it.value()) / 1e6);
        std::printf(" threads that ended %.1f ms\n", double(endedNs) / 1e6);
    }
};

CpuByThread cpuByThread(const QHash<qint64, ThreadCpu> &before, const QHash<qint64, ThreadCpu> &after,
                        const Cost &cost)
{
    CpuByThread split;
    qint64 listed = 0;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const qint64 ns = it->ns - before.value(it.key()).ns;
        split.ns[it->name] += ns;
        listed += ns;
    }
    split.endedNs = std::max<qint64>(cost.cpuNanos - listed, 0);
    return split;
}

// The outbox's cost of carrying one memo: the process's CPU without the fake
// service's thread, which stands in for the remote service and is no part of
// the program.
Cost outboxCost(Account &account, const QString &wav, CpuByThread *split = nullptr)
{
    const QString id = account.addMemo(wav);
    const auto threadsBefore = threadCpu();
    const CostMeter meter;
    if (!account.carry({id}))
        return {};
    Cost cost = meter.cost();
    const CpuByThread threads = cpuByThread(threadsBefore, threadCpu(), cost);
    cost.cpuNanos -= threads.ns.value(ServiceThread::threadName);
    if (split)
        *split = threads;
    test::waitUntil([] { return SttJob::runningWorkers() == 0; });
    return cost;
}

// The bare loop on a thread at the transcription thread's priority (below
// the window's, see lowerCurrentThreadPriority): on a busy machine a thread of
// the idle class is taken off its core whenever anything else wants it, and
// each return costs it the caches again, so a loop at normal priority would
// pay less CPU for the same calls.
Cost bareCostAtJobPriority(const QString &wav)
{
    Cost cost;
    const std::unique_ptr<QThread> thread(QThread::create([&] {
        lowerCurrentThreadPriority();
        cost = bareCost(wav);
    }));
    thread->start();
    thread->wait();
    return cost;
}

// The device transcriber's job on its own, opened as the outbox opens it.
Cost transcriberCost(Account &account, const QString &wav)
{
    const CostMeter meter;
    std::unique_ptr<SttStream> job = test::runCoro(account.transcriber->open(false));
    if (!job)
        return {};
    job->addWavFile(wav);
    benchmark::DoNotOptimize(test::runCoro(job->finish()));
    const Cost cost = meter.cost();
    job.reset();
    test::waitUntil([] { return SttJob::runningWorkers() == 0; });
    return cost;
}

void BM_OutboxAgainstBareLoop(benchmark::State &state)
{
    if (!assetsOr(state))
        return;
    const QString wav = longWav(workDir(), 1);
    Account account;
    outboxCost(account, wav); // the first request and engine load warmed up once
    double ratio = 0;
    for (auto _ : state) {
        // Runs taken in pairs, so a busy stretch of the machine falls on
        // both sides; the ratio is that of the cheapest run of each side.
        Cost outbox;
        Cost bare;
        std::vector<double> pairRatios;
        std::vector<Cost> bareRuns;
        std::vector<Cost> outboxRuns;
        std::pair<Cost, CpuByThread> cheapest{Cost{}, {}};
        std::pair<Cost, CpuByThread> costliest{Cost{0, 0}, {}};
        for (int i = 0; i < 9; ++i) {
            const Cost bareRun = bareCostAtJobPriority(wav);
            CpuByThread split;
            const Cost outboxRun = outboxCost(account, wav, &split);
            if (outboxRun.cpuNanos == std::numeric_limits<qint64>::max()) {
                state.SkipWithError("a recording was not announced with its transcript");
                return;
            }
            bare = bare.cheaper(bareRun);
            outbox = outbox.cheaper(outboxRun);
            bareRuns.push_back(bareRun);
            outboxRuns.push_back(outboxRun);
            if (outboxRun.cpuNanos < cheapest.first.cpuNanos)
                cheapest = {outboxRun, split};
            if (outboxRun.cpuNanos > costliest.first.cpuNanos)
                costliest = {outboxRun, split};
            pairRatios.push_back(double(outboxRun.cpuNanos) / double(bareRun.cpuNanos));
        }
        std::sort(pairRatios.begin(), pairRatios.end());
        std::printf("CPU of each pair, bare / outbox (ms):");
        for (std::size_t i = 0; i < bareRuns.size(); ++i)
            std::printf(" %.1f / %.1f;", double(bareRuns[i].cpuNanos) / 1e6, double(outboxRuns[i].cpuNanos) / 1e6);
        std::printf("\nthe outbox's CPU by thread:\n");
        cheapest.second.print("cheapest run", cheapest.first);
        costliest.second.print("costliest run", costliest.first);
        ratio = double(outbox.cpuNanos) / double(bare.cpuNanos);
        // What the outbox's own steps cost, without the transcription.
        account.onDevice = false;
        Cost steps;
        for (int i = 0; i < 3; ++i)
            steps = steps.cheaper(outboxCost(account, wav));
        account.onDevice = true;
        Cost job;
        for (int i = 0; i < 3; ++i)
            job = job.cheaper(transcriberCost(account, wav));
        std::printf("the outbox's steps alone: CPU %.1f ms, wall %.1f ms; the transcriber's job alone: CPU %.1f ms,"
                    " wall %.1f ms\n",
                    double(steps.cpuNanos) / 1e6, double(steps.wallNanos) / 1e6, double(job.cpuNanos) / 1e6,
                    double(job.wallNanos) / 1e6);
        state.counters["pair_median"] = pairRatios[pairRatios.size() / 2];
        state.counters["outbox_cpu_ms"] = double(outbox.cpuNanos) / 1e6;
        state.counters["bare_cpu_ms"] = double(bare.cpuNanos) / 1e6;
        state.counters["outbox_over_bare_wall"] = double(outbox.wallNanos) / double(bare.wallNanos);
        std::printf("outbox against bare loop: CPU outbox %.1f ms, bare %.1f ms, ratio %.3f (goal <= 1.10), median"
                    " within a pair %.3f; wall outbox %.1f ms, bare %.1f ms, ratio %.3f\n",
                    double(outbox.cpuNanos) / 1e6, double(bare.cpuNanos) / 1e6, ratio,
                    pairRatios[pairRatios.size() / 2], double(outbox.wallNanos) / 1e6, double(bare.wallNanos) / 1e6,
                    double(outbox.wallNanos) / double(bare.wallNanos));
    }
    state.counters["outbox_over_bare"] = ratio;
    if (ratio > 1.10)
        state.SkipWithError(
            ("the outbox adds more than 10% to the bare engine calls: " + std::to_string(ratio)).c_str());
}
BENCHMARK(BM_OutboxAgainstBareLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_UiTimerDuringTenTranscriptions(benchmark::State &state)
{
    if (!assetsOr(state))
        return;
    const QString wav = longWav(workDir(), 1);
    Account account;
    outboxCost(account, wav);
    double idle = 0;
    double busy = 0;
    double longestCpuMs = 0;
    for (auto _ : state) {
        QStringList ids;
        for (int i = 0; i < 10; ++i)
            ids.append(account.addMemo(wav));
        LatenessProbe probe;
        QElapsedTimer length;
        length.start();
        probe.start();
        sliceTracer()->startRecording(std::chrono::milliseconds(2));
        const bool carried = account.carry(ids);
        sliceTracer()->stopRecording();
        probe.stopWorstMs();
        const qint64 busyMs = length.elapsed();
        longestCpuMs = double(sliceTracer()->longestCpuNs()) / 1e6;
        if (!carried) {
            state.SkipWithError("the ten recordings were not all announced with their transcripts");
            return;
        }
        busy = probe.percentileMs(0.99);
        const std::size_t busySamples = probe.sampleCount();
        test::waitUntil([] { return SttJob::runningWorkers() == 0; });
        probe.start();
        QEventLoop loop;
        QTimer::singleShot(int(busyMs), &loop, &QEventLoop::quit);
        loop.exec();
        probe.stopWorstMs();
        idle = probe.percentileMs(0.99);
        std::printf("ten transcriptions at once: %lld ms; longest UI-thread delivery on CPU %.3f ms (goal <= 8)\n",
                    busyMs, longestCpuMs);
        sliceTracer()->printLongestOnCpu("UI-thread slices during ten transcriptions", 5);
        std::printf("UI timer p99 lateness (information): %.3f ms over %zu ticks, idle %.3f ms over %zu ticks\n", busy,
                    busySamples, idle, probe.sampleCount());
    }
    state.counters["idle_p99_ms"] = idle;
    state.counters["ten_p99_ms"] = busy;
    state.counters["longest_cpu_ms"] = longestCpuMs;
    if (longestCpuMs > 8)
        state.SkipWithError(("ten transcriptions hold the UI thread: a delivery took " + std::to_string(longestCpuMs)
                             + " ms of its CPU")
                                .c_str());
}
BENCHMARK(BM_UiTimerDuringTenTranscriptions)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

NORVASH_BENCHMARK_MAIN_WITH(norvash::SliceTracingApplication)
