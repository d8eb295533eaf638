// The main window's start for an account restored from storage, through the
// program's own entry sequence, with 10k counselling sessions, 500 students
// and 5k schedules (the full account), a tenth of that, and no rows:
// - the first painted frame (the loading page or the shell) of the full
//   account comes at most 1.5x as late as the empty account's;
// - the shell with the today page is painted at most 30% later after the
//   root was made than the same start's store load takes (root to hydrated:
//   the store's load being the one thing in between the account must wait
//   for); the store's reload in an open program is printed beside it;
// - until the first frame no UI-thread delivery takes over 8 ms of UI-thread
//   CPU (slice tracer), and the full account's peak resident memory at the
//   first frame is at most 1.5x the empty account's plus the raw size of its
//   rows;
// - 10x the rows take at most 12x the time for each of these.
// A second benchmark changes one record through a sync pass with the shell
// open at 10k: the work that follows costs at most 1.5x one store reload
// alone (process CPU and wall time), and no UI-thread delivery takes over
// 8 ms of UI-thread CPU.
// Each account is a real saved session against the development service's
// state in this process; the best of three starts is kept.
// A third, BM_StartsInARow, starts and closes the full account twenty times in
// a row and only checks that each start reached the today page (for runs under
// the sanitizers).
#include "QtBenchmarkMain.h"
#include "DesktopAccountRows.h"
#include "LatenessProbe.h"
#include "ProcessCpuTime.h"
#include "ProcessMemory.h"
#include "RawMirrorRead.h"

#include "account/repositories/RepositorySet.h"
#include "account/session/SessionCoordinator.h"
#include "account/session/SttEngineController.h"
#include "account/store/DemoStore.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/LegalDocuments.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/today/TodayPage.h"
#include "dev-service/DevServiceState.h"
#include "fakeservice/FakeService.h"
#include "main/AppStart.h"
#include "main/NorvashApplication.h"
#include "platform/InMemorySecureStore.h"
#include "stt/SecureSttEngineStorage.h"
#include "support/CoroTest.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <malloc.h>

namespace norvash {
namespace {

using TracingApplication = BasicSliceTracingApplication<QApplication>;

TracingApplication *tracingApp()
{
    return static_cast<TracingApplication *>(QCoreApplication::instance());
}

// Sees the main window's first painted frame, the store's first load and the
// today page's first paint of one start.
class StartWatch final : public QObject {
public:
    explicit StartWatch(QElapsedTimer &clock)
        : m_clock(clock)
    {
        connect(&DemoStore::instance(), &DemoStore::changed, this, [this] {
            if (hydratedNs < 0 && DemoStore::instance().isHydrated())
                hydratedNs = m_clock.nsecsElapsed();
        });
    }

    QPointer<QWidget> window;
    qint64 frameNs = -1;
    qint64 frameHwmKb = -1;
    qint64 hydratedNs = -1;
    qint64 todayNs = -1;
    std::function<void()> onFrame;
    std::function<void()> onToday;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !window || widget->window() != window)
            return false;
        if (frameNs < 0) {
            frameNs = m_clock.nsecsElapsed();
            frameHwmKb = statusKb("VmHWM");
            if (onFrame)
                onFrame();
        }
        if (todayNs < 0) {
            for (QWidget *at = widget; at; at = at->parentWidget()) {
                if (qobject_cast<TodayPage *>(at)) {
                    todayNs = m_clock.nsecsElapsed();
                    if (onToday)
                        onToday();
                    break;
                }
            }
        }
        return false;
    }

private:
    QElapsedTimer &m_clock;
};

// One account with a saved session, as a previous run of the program leaves it.
struct SavedAccount {
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    QTemporaryDir folder;
    qint64 rawBytes = 0;
};

// What one start took, in ms from the entry's first step.
struct StartFigures {
    double rootMs = -1;
    double frameMs = -1;
    double hydratedMs = -1;
    double todayMs = -1;
    double frameHwmMb = -1;
    double longestUiCpuMs = -1;
    // Traced with traceAfterFirstFrame.
    double longestUiCpuAfterFrameMs = -1;

    // The shell with the today page against the store's load, both of this
    // one start; for the best of several, the median of theirs.
    double shellRatio = -1;

    bool ok() const { return frameMs >= 0 && todayMs >= 0; }
    // The shell with the today page after the root was made.
    double shellMs() const { return todayMs - rootMs; }
    // The store's load after the root was made: the root binds the store, so
    // the load starts no later than that.
    double hydrationMs() const { return hydratedMs - rootMs; }
};

class StartupFixture {
public:
    StartupFixture()
    {
        // As the program's entry does before its start: the interface fonts
        // (the Korean text is shaped in them) and the system dialogs.
        static const bool installed = [] {
            installDesktopProgramServices();
            return true;
        }();
        (void)installed;
        listening = service.listen();
    }

    ApiClientSettings clientSettings(SavedAccount &account)
    {
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        settings.tokenStorage = std::make_shared<SecureTokenStorage>(account.store);
        settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(account.store);
        return settings;
    }

    StartSteps steps(SavedAccount &account)
    {
        StartSteps s;
        s.deviceId = []() -> QCoro::Task<QString> { co_return QStringLiteral("bench-device"); };
        s.apiBaseUrl = [this] { return service.baseUrl(); };
        s.makeClient = [this, &account](std::optional<QString> deviceId, QString) {
            return std::make_unique<ApiClient>(std::move(deviceId), clientSettings(account));
        };
        s.makeSttEngine = [&account](ApiClient &client) {
            return std::make_unique<SttEngineController>(client, std::make_shared<SecureSttEngineStorage>(account.store));
        };
        s.initializeSttEngine = [](SttEngineController &controller) -> QCoro::Task<> {
            auto running = controller.initializeBeforeLogin();
            co_await running;
        };
        s.installErrorReporting = [](ApiClient &) {};
        s.makeCoordinator = [&account](ApiClient &client, SttEngineController &stt, SessionCoordinatorOptions options) {
            options.supportDirectory = account.folder.path();
            return std::make_unique<SessionCoordinator>(client, false, stt, options);
        };
        s.initializeCoordinator = [](SessionCoordinator &coordinator) -> QCoro::Task<> {
            auto running = coordinator.initialize();
            co_await running;
        };
        s.makeRuntime = [](SessionCoordinator &coordinator, bool autostart) {
            // The program's own runtime: its tray and notices are part of the start.
            return std::make_unique<DesktopRuntime>(coordinator, autostart);
        };
        s.initializeRuntime = [](DesktopRuntime &runtime) -> QCoro::Task<> {
            auto running = runtime.initialize();
            co_await running;
        };
        s.pages = RootPages::standard();
        s.store = GateStore::standard();
        return s;
    }

    // Signs up, agrees to the documents and leaves the session saved.
    bool save(SavedAccount &account, const QString &email)
    {
        ApiClient client(std::nullopt, clientSettings(account));
        test::runCoro(client.startSignup(email));
        const AuthUser user = test::runCoro(client.verifySignup(email, mailed.value(email), QStringLiteral("password-s3cr3t")));
        test::runCoro(client.writeLoginMarker(user.id));
        const ConsentStatus status = test::runCoro(client.fetchConsents());
        QList<LegalConsentItem> items;
        for (LegalDocumentType type : status.pending)
            items.append({LegalDocumentTypeWire::wire(type), status.documents.forType(type)->version});
        if (!items.isEmpty())
            test::runCoro(client.agreeToConsents(items, QStringLiteral("windows")));
        return true;
    }

    // Starts the program once and waits for the today page. `trace` records
    // every UI-thread delivery until the first frame (with
    // traceAfterFirstFrame: those after the one that painted the first frame
    // until the today page's first paint); `fill` runs on the
    // open account first; `whileOpen` runs once the today page is shown.
    StartFigures startOnce(SavedAccount &account, bool trace, const std::function<void(AppDatabase &)> &fill = {},
                           const std::function<void(StartedApp &)> &whileOpen = {})
    {
        QElapsedTimer clock;
        StartWatch watch(clock);
        if (trace && traceAfterFirstFrame) {
            watch.onFrame = [&watch] {
                QMetaObject::invokeMethod(
                    tracingApp(),
                    [&watch] {
                        if (watch.todayNs < 0)
                            tracingApp()->startRecording(std::chrono::milliseconds(2));
                    },
                    Qt::QueuedConnection);
            };
            watch.onToday = [] { tracingApp()->stopRecording(); };
        } else if (trace) {
            watch.onFrame = [] { tracingApp()->stopRecording(); };
        }
        qApp->installEventFilter(&watch);
        // What earlier starts freed goes back to the system first, so that
        // each start's peak counts only its own memory.
        malloc_trim(0);
        resetPeak();
        if (trace && !traceAfterFirstFrame)
            tracingApp()->startRecording(std::chrono::milliseconds(2));
        clock.start();
        std::unique_ptr<StartedApp> started =
            test::runCoro(startMainWindow(LaunchOptions::parse({QStringLiteral("norvash")}), steps(account)));
        StartFigures figures;
        figures.rootMs = double(clock.nsecsElapsed()) / 1e6;
        watch.window = started->runtime->mainWindow();
        test::waitUntil([&watch] { return watch.todayNs >= 0; }, std::chrono::seconds(120));
        if (trace) {
            tracingApp()->stopRecording();
            (traceAfterFirstFrame ? figures.longestUiCpuAfterFrameMs : figures.longestUiCpuMs) =
                double(tracingApp()->longestCpuNs()) / 1e6;
        }
        qApp->removeEventFilter(&watch);
        figures.frameMs = double(watch.frameNs) / 1e6;
        figures.hydratedMs = double(watch.hydratedNs) / 1e6;
        figures.todayMs = double(watch.todayNs) / 1e6;
        figures.frameHwmMb = double(watch.frameHwmKb) / 1024;
        if (figures.ok() && figures.hydratedMs > figures.rootMs)
            figures.shellRatio = figures.shellMs() / figures.hydrationMs();
        if (fill && started->coordinator->scope())
            fill(started->coordinator->scope()->database());
        // Let the first sync pass and the pages' loads end.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(500));
        if (whileOpen)
            whileOpen(*started);
        // Closed as the entry does.
        started.reset();
        test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
        return figures;
    }

    // The best of three starts (each figure on its own), the third traced;
    // the shell's ratio to its own start's store load is the median of the
    // three starts' ratios, each printed into `ratios`.
    StartFigures bestOf3(SavedAccount &account, std::vector<double> *ratios = nullptr)
    {
        StartFigures best;
        std::vector<double> shellRatios;
        for (int run = 0; run < 3; ++run) {
            const StartFigures one = startOnce(account, run == 2);
            if (!one.ok())
                return one;
            shellRatios.push_back(one.shellRatio);
            const auto keep = [](double &kept, double value) { kept = kept < 0 ? value : std::min(kept, value); };
            keep(best.rootMs, one.rootMs);
            keep(best.frameMs, one.frameMs);
            keep(best.hydratedMs, one.hydratedMs);
            keep(best.todayMs, one.todayMs);
            keep(best.frameHwmMb, one.frameHwmMb);
            if (run == 2)
                best.longestUiCpuMs = one.longestUiCpuMs;
        }
        if (ratios)
            *ratios = shellRatios;
        std::sort(shellRatios.begin(), shellRatios.end());
        best.shellRatio = shellRatios[1];
        return best;
    }

    // What a traced start records; see startOnce.
    bool traceAfterFirstFrame = false;
    fake::FakeService service;
    QHash<QString, QString> mailed;
    fake::DevServiceState state{service, [this](const QString &email, const QString &code) { mailed.insert(email, code); }};
    bool listening = false;
};

// Signs up the three accounts and gives them their rows.
bool prepare(StartupFixture &fixture, SavedAccount &empty, SavedAccount &tenth, SavedAccount &full)
{
    fixture.save(empty, QStringLiteral("empty@example.com"));
    fixture.save(tenth, QStringLiteral("tenth@example.com"));
    fixture.save(full, QStringLiteral("full@example.com"));
    const auto fillWith = [](SavedAccount &account, int scale) {
        return [&account, scale](AppDatabase &db) {
            fillDesktopAccount(db, kDesktopAccountStudents / scale, kDesktopAccountSessions / scale,
                               kDesktopAccountSchedules / scale);
            account.rawBytes = rawStoreRead(db.filePath()).bytes;
        };
    };
    // A first start of each makes its database and gives it its rows.
    return fixture.startOnce(empty, false).ok() && fixture.startOnce(tenth, false, fillWith(tenth, 10)).ok()
        && fixture.startOnce(full, false, fillWith(full, 1)).ok();
}

// The service and the three accounts every start benchmark runs over, with their rows.
struct StartupAccounts {
    StartupFixture fixture;
    SavedAccount empty;
    SavedAccount tenth;
    SavedAccount full;

    // False, with the benchmark skipped, when the service did not listen or a start failed.
    bool ready(benchmark::State &state)
    {
        if (fixture.listening && prepare(fixture, empty, tenth, full))
            return true;
        state.SkipWithError("the service did not listen or a start never showed the today page");
        return false;
    }
};

// The store's reload alone, in the open program: the best of three.
CpuWallMs storeReload()
{
    CpuWallMs best;
    for (int run = 0; run < 3; ++run)
        best.keepFastest(timedRun([] { test::runCoro(DemoStore::instance().retryHydration()); }));
    return best;
}

void BM_StartToFirstFrameAndShell(benchmark::State &state)
{
    StartupAccounts accounts;
    if (!accounts.ready(state))
        return;
    StartupFixture &fixture = accounts.fixture;
    SavedAccount &empty = accounts.empty;
    SavedAccount &tenth = accounts.tenth;
    SavedAccount &full = accounts.full;
    for (auto _ : state) {
        // Each account's traced start names its own longest deliveries.
        const StartFigures none = fixture.bestOf3(empty);
        tracingApp()->printSlices("UI-thread slices of the empty account's start until its first frame", 3);
        std::vector<double> smallRatios;
        std::vector<double> bigRatios;
        const StartFigures small = fixture.bestOf3(tenth, &smallRatios);
        tracingApp()->printSlices("UI-thread slices of a tenth's start until its first frame", 3);
        const StartFigures big = fixture.bestOf3(full, &bigRatios);
        // The store's reload alone, measured in an open program of each size.
        CpuWallMs smallReload;
        CpuWallMs bigReload;
        fixture.startOnce(tenth, false, {}, [&smallReload](StartedApp &) { smallReload = storeReload(); });
        fixture.startOnce(full, false, {}, [&bigReload](StartedApp &) { bigReload = storeReload(); });
        if (!none.ok() || !small.ok() || !big.ok()) {
            state.SkipWithError("a start never showed the today page");
            return;
        }
        state.counters["frame_ratio"] = big.frameMs / none.frameMs;
        state.counters["shell_ratio"] = big.shellRatio;
        const auto print = [](const char *label, const StartFigures &f) {
            std::printf("%s: root %.1f ms, first frame %.1f ms, store hydrated %.1f ms, today page %.1f ms;"
                        " peak memory at the first frame %.1f MB; longest UI-thread delivery until the first frame"
                        " %.3f ms of UI-thread CPU (goal <= 8)\n",
                        label, f.rootMs, f.frameMs, f.hydratedMs, f.todayMs, f.frameHwmMb, f.longestUiCpuMs);
        };
        print("empty account", none);
        print("a tenth (1k sessions)", small);
        print("full account (10k sessions)", big);
        std::printf("first frame: full / empty %.2f (goal <= 1.5)\n", big.frameMs / none.frameMs);
        std::printf("store reload alone: a tenth %.1f ms (%.1f ms CPU), full %.1f ms (%.1f ms CPU)\n",
                    smallReload.wallMs, smallReload.cpuMs, bigReload.wallMs, bigReload.cpuMs);
        // A start's load runs on memory the process has just taken from the
        // system, as a new program's does; a reload in an open program runs
        // on memory it has already used, so it is shown only for comparison.
        std::printf("shell with the today page after the root / the same start's store load (root to hydrated):"
                    " full %.2f / %.2f / %.2f, median %.2f (goal <= 1.3); a tenth %.2f / %.2f / %.2f, median %.2f\n",
                    bigRatios[0], bigRatios[1], bigRatios[2], big.shellRatio, smallRatios[0], smallRatios[1],
                    smallRatios[2], small.shellRatio);
        std::printf("shell with the today page after the root: full %.1f ms, store load %.1f ms (best of three each);"
                    " against the store's reload in an open program %.2fx; a tenth %.1f ms, %.1f ms, %.2fx\n",
                    big.shellMs(), big.hydrationMs(), big.shellMs() / bigReload.wallMs, small.shellMs(),
                    small.hydrationMs(), small.shellMs() / smallReload.wallMs);
        const double rawMb = double(full.rawBytes) / 1024 / 1024;
        std::printf("peak memory at the first frame: full %.1f MB, empty %.1f MB, raw rows %.1f MB; full <= 1.5 x empty"
                    " + raw = %.1f MB: %s\n",
                    big.frameHwmMb, none.frameHwmMb, rawMb, 1.5 * none.frameHwmMb + rawMb,
                    big.frameHwmMb <= 1.5 * none.frameHwmMb + rawMb ? "holds" : "FAILS");
        std::printf("10x the rows (goal <= 12 each): first frame %.2fx, store reload %.2fx, shell with the today page"
                    " %.2fx\n",
                    big.frameMs / small.frameMs, bigReload.wallMs / smallReload.wallMs, big.shellMs() / small.shellMs());
        tracingApp()->printSlices("UI-thread slices of the full account's start until its first frame", 5);
        // Three more traced starts of each, interleaved, from the first frame
        // to the today page; one start's figure scatters, so the median counts.
        fixture.traceAfterFirstFrame = true;
        std::vector<double> noneAfter;
        std::vector<double> bigAfter;
        for (int run = 0; run < 3; ++run) {
            noneAfter.push_back(fixture.startOnce(empty, true).longestUiCpuAfterFrameMs);
            bigAfter.push_back(fixture.startOnce(full, true).longestUiCpuAfterFrameMs);
        }
        fixture.traceAfterFirstFrame = false;
        const auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        std::printf("longest UI-thread delivery from the first frame to the today page, median of three: empty %.3f ms"
                    " (%.3f / %.3f / %.3f), full %.3f ms (%.3f / %.3f / %.3f) of UI-thread CPU\n",
                    median(noneAfter), noneAfter[0], noneAfter[1], noneAfter[2], median(bigAfter), bigAfter[0],
                    bigAfter[1], bigAfter[2]);
        tracingApp()->printLongestOnCpu("UI-thread slices of the full account's start from its first frame to its"
                                        " today page",
                                        5);
    }
}
BENCHMARK(BM_StartToFirstFrameAndShell)->Iterations(1)->Unit(benchmark::kMillisecond);

// Changes one counselling record on the service and lets a sync pass bring it
// in with the shell open; `measured` is the wall and process CPU time from the
// pass's start until the store shows the change and the process is quiet.
bool changeOneRecord(StartupFixture &fixture, StartedApp &app, int round, CpuWallMs &measured, double &longestUiCpuMs)
{
    SessionCoordinator &coordinator = *app.coordinator;
    const QString id = QStringLiteral("r%1").arg(100 + round, 5, 10, QLatin1Char('0'));
    const std::optional<LocalMirrorRow> row = test::runCoro(coordinator.repositories()->get(QStringLiteral("sessions"), id));
    if (!row)
        return false;
    Json columns = row->toPushJson();
    // A pushed session leaves out what only the service sets; the service's
    // row carries it.
    columns["status"] = "confirmed";
    const QString text = QStringLiteral("동기화로 바뀐 상담 정리 %1").arg(round);
    columns["final_text"] = json::toStd(text);
    fixture.state.sync().writeServiceRow(*coordinator.userId(), QStringLiteral("sessions"), id, columns);

    const auto shows = [&text] {
        for (const CounselRecordPtr &record : DemoStore::instance().records())
            if (record->aiDraft == text)
                return true;
        return false;
    };
    tracingApp()->startRecording(std::chrono::milliseconds(2));
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = processCpuMs();
    test::runCoro(coordinator.scope()->syncEngine().syncForRemoteSignal());
    const bool shown = test::waitUntil(shows, std::chrono::seconds(60));
    if (!shown) {
        // Where the change stopped: in the pass, or between the row and the store.
        const std::optional<LocalMirrorRow> after =
            test::runCoro(coordinator.repositories()->get(QStringLiteral("sessions"), id));
        QString stored;
        for (const CounselRecordPtr &record : DemoStore::instance().records())
            if (record->id == id)
                stored = record->aiDraft.value_or(QStringLiteral("(none)"));
        std::printf("the change of %s did not show: the local row's final text \"%s\" (version %lld, %s);"
                    " the store's \"%s\"\n",
                    qPrintable(id),
                    after ? qPrintable(after->payload.value(QStringLiteral("final_text")).text().value_or(QString()))
                          : "(no row)",
                    after && after->version ? qint64(*after->version) : -1LL,
                    after && after->isDirty() ? "dirty" : "clean", qPrintable(stored));
    }
    // The change's work has ended once the process has been quiet for two
    // windows of 100 ms in a row (under 2 ms of process CPU in each). It is
    // timed to the last short step (one turn of the waiting loop, about 5 ms)
    // in which the process used a quarter of a core or more (the idle
    // process, this loop's own wake-ups included, stays near a fiftieth), not
    // to the end of the window holding that step: the windows only tell when
    // to stop looking, and their length is no part of the change.
    double lastCpu = processCpuMs();
    qint64 lastAt = wall.nsecsElapsed();
    double busyCpu = lastCpu;
    qint64 busyAt = lastAt;
    double windowCpu = lastCpu;
    qint64 windowAt = lastAt;
    int quietWindows = 0;
    while (quietWindows < 2 && wall.elapsed() < 60'000) {
        test::waitUntil([] { return false; }, std::chrono::milliseconds(1));
        const double cpu = processCpuMs();
        const qint64 at = wall.nsecsElapsed();
        if (cpu - lastCpu >= 0.25 * double(at - lastAt) / 1e6) {
            busyCpu = cpu;
            busyAt = at;
        }
        lastCpu = cpu;
        lastAt = at;
        if (at - windowAt >= 100'000'000) {
            quietWindows = cpu - windowCpu < 2.0 ? quietWindows + 1 : 0;
            windowCpu = cpu;
            windowAt = at;
        }
    }
    tracingApp()->stopRecording();
    measured = {busyCpu - cpuStart, double(busyAt) / 1e6};
    longestUiCpuMs = double(tracingApp()->longestCpuNs()) / 1e6;
    return shown;
}

void BM_SyncChangeWithShellOpen(benchmark::State &state)
{
    StartupAccounts accounts;
    if (!accounts.ready(state))
        return;
    StartupFixture &fixture = accounts.fixture;
    SavedAccount &tenth = accounts.tenth;
    SavedAccount &full = accounts.full;
    for (auto _ : state) {
        const auto run = [&fixture](SavedAccount &account, const char *label, CpuWallMs &change, CpuWallMs &reload) {
            bool ok = false;
            double longest = 0;
            int longestRound = -1;
            QList<TracingApplication::Slice> longestSlices;
            fixture.startOnce(account, false, {}, [&](StartedApp &app) {
                reload = storeReload();
                ok = true;
                for (int round = 0; round < 3 && ok; ++round) {
                    CpuWallMs one;
                    double oneLongest = 0;
                    ok = changeOneRecord(fixture, app, round, one, oneLongest);
                    change.keepFastest(one);
                    if (oneLongest >= longest) {
                        longest = oneLongest;
                        longestRound = round;
                        longestSlices = tracingApp()->slices();
                    }
                }
            });
            std::printf("%s: one record changed by a sync pass %.1f ms (%.1f ms CPU); store reload alone %.1f ms"
                        " (%.1f ms CPU); ratio %.2f wall, %.2f CPU (goal <= 1.5); longest UI-thread delivery %.3f ms"
                        " of UI-thread CPU (goal <= 8)\n",
                        label, change.wallMs, change.cpuMs, reload.wallMs, reload.cpuMs, change.wallMs / reload.wallMs,
                        change.cpuMs / reload.cpuMs, longest);
            // The change that held the longest delivery, by UI-thread CPU.
            std::sort(longestSlices.begin(), longestSlices.end(),
                      [](const auto &a, const auto &b) { return a.cpuNs > b.cpuNs; });
            std::printf("UI-thread slices over 2 ms of change %d (the one with the longest delivery), by CPU:\n",
                        longestRound + 1);
            for (const auto &slice : longestSlices.mid(0, 5))
                std::printf("  %.3f ms (%.3f ms on CPU) at %lld: %s\n", double(slice.ns) / 1e6, double(slice.cpuNs) / 1e6,
                            slice.startNs, slice.what.constData());
            return ok;
        };
        CpuWallMs smallChange;
        CpuWallMs smallReload;
        CpuWallMs bigChange;
        CpuWallMs bigReload;
        if (!run(tenth, "a tenth (1k sessions)", smallChange, smallReload)
            || !run(full, "full account (10k sessions)", bigChange, bigReload)) {
            state.SkipWithError("the change never reached the store");
            return;
        }
        state.counters["change_ratio_cpu"] = bigChange.cpuMs / bigReload.cpuMs;
        std::printf("10x the rows: the change's work %.2fx (goal <= 12; CPU %.2fx)\n", bigChange.wallMs / smallChange.wallMs,
                    bigChange.cpuMs / smallChange.cpuMs);
    }
}
BENCHMARK(BM_SyncChangeWithShellOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

// Starts the full account `state.range(0)` times in a row, each closed before
// the next, as a teacher who quits and starts the program again would.
void BM_StartsInARow(benchmark::State &state)
{
    StartupAccounts accounts;
    if (!accounts.ready(state))
        return;
    StartupFixture &fixture = accounts.fixture;
    SavedAccount &full = accounts.full;
    for (auto _ : state) {
        const int starts = int(state.range(0));
        int shown = 0;
        double slowestMs = 0;
        for (int start = 0; start < starts; ++start) {
            const StartFigures one = fixture.startOnce(full, false);
            if (one.ok()) {
                ++shown;
                slowestMs = std::max(slowestMs, one.todayMs);
            }
        }
        std::printf("%d starts of the full account in a row: %d reached the today page; slowest %.1f ms\n", starts,
                    shown, slowestMs);
        if (shown != starts) {
            state.SkipWithError("a start never showed the today page");
            return;
        }
    }
}
BENCHMARK(BM_StartsInARow)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_BENCHMARK_MAIN_WITH(norvash::TracingApplication)
