// The main window's start for an account restored from storage, from the
// entry's first step to the shell's first painted frame:
// - with 10k counselling sessions, 500 students and 5k schedules it takes at
//   most 2x the start of the same account with no rows;
// - the longest UI-thread delivery before that frame is printed (slice tracer).
// Each account is a real saved session against the development service's
// state in this process; both are started in turn, best of the runs kept.
#include "QtBenchmarkMain.h"
#include "DesktopAccountRows.h"
#include "LatenessProbe.h"

#include "account/session/SessionCoordinator.h"
#include "account/session/SttEngineController.h"
#include "api/ApiClient.h"
#include "api/LegalDocuments.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "core/Clock.h"
#include "data/AppDatabase.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "dev-service/DevServiceState.h"
#include "fakeservice/FakeService.h"
#include "main/AppStart.h"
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

namespace norvash {
namespace {

using TracingApplication = BasicSliceTracingApplication<QApplication>;

TracingApplication *tracingApp()
{
    return static_cast<TracingApplication *>(QCoreApplication::instance());
}

// Seen once the shell (or anything inside it) has painted.
class FirstShellPaint final : public QObject {
public:
    bool painted = false;
    qint64 atNs = 0;
    QElapsedTimer *clock = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!painted && event->type() == QEvent::Paint) {
            for (auto *at = qobject_cast<QWidget *>(watched); at; at = at->parentWidget()) {
                if (at->objectName() == QStringLiteral("desktop-shell")) {
                    painted = true;
                    atNs = clock->nsecsElapsed();
                    break;
                }
            }
        }
        return false;
    }
};

// One account with a saved session, as a previous run of the program leaves it.
struct SavedAccount {
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    QTemporaryDir folder;
};

class StartupFixture {
public:
    StartupFixture()
    {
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

    // Starts the program once and gives the time to the shell's first frame in
    // ms (negative when it never came); `fill` runs on the open account first.
    double startOnce(SavedAccount &account, bool trace, const std::function<void(AppDatabase &)> &fill = {})
    {
        FirstShellPaint paint;
        QElapsedTimer clock;
        paint.clock = &clock;
        qApp->installEventFilter(&paint);
        if (trace)
            tracingApp()->startRecording(std::chrono::milliseconds(2));
        clock.start();
        std::unique_ptr<StartedApp> started =
            test::runCoro(startMainWindow(LaunchOptions::parse({QStringLiteral("norvash")}), steps(account)));
        test::waitUntil([&paint] { return paint.painted; }, std::chrono::seconds(120));
        if (trace)
            tracingApp()->stopRecording();
        qApp->removeEventFilter(&paint);
        if (fill && started->coordinator->scope())
            fill(started->coordinator->scope()->database());
        // Let the first sync pass end, then close as the entry does.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        started.reset();
        test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
        return paint.painted ? double(paint.atNs) / 1e6 : -1;
    }

    fake::FakeService service;
    QHash<QString, QString> mailed;
    fake::DevServiceState state{service, [this](const QString &email, const QString &code) { mailed.insert(email, code); }};
    bool listening = false;
};

void BM_StartToShellFrame(benchmark::State &state)
{
    StartupFixture fixture;
    if (!fixture.listening) {
        state.SkipWithError("the service did not listen");
        return;
    }
    SavedAccount empty;
    SavedAccount full;
    fixture.save(empty, QStringLiteral("empty@example.com"));
    fixture.save(full, QStringLiteral("full@example.com"));
    // A first start of each makes its database; the full one gets its rows.
    if (fixture.startOnce(empty, false) < 0 || fixture.startOnce(full, false, fillDesktopAccount) < 0) {
        state.SkipWithError("the shell never painted");
        return;
    }
    for (auto _ : state) {
        double emptyMs = 1e300;
        double fullMs = 1e300;
        for (int run = 0; run < 3; ++run) {
            emptyMs = std::min(emptyMs, fixture.startOnce(empty, false));
            fullMs = std::min(fullMs, fixture.startOnce(full, false));
        }
        // Once more with every UI-thread delivery timed.
        const double tracedMs = fixture.startOnce(full, true);
        state.counters["empty_ms"] = emptyMs;
        state.counters["full_ms"] = fullMs;
        state.counters["ratio"] = fullMs / emptyMs;
        std::printf("start to the shell's first frame: empty account %.1f ms, 10k sessions / 500 students / 5k"
                    " schedules %.1f ms, ratio %.2f (goal <= 2)\n",
                    emptyMs, fullMs, fullMs / emptyMs);
        std::printf("traced start %.1f ms; longest UI-thread delivery before the frame:\n", tracedMs);
        tracingApp()->printSlices("UI-thread slices of the full account's start", 5);
    }
}
BENCHMARK(BM_StartToShellFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace norvash

NORVASH_BENCHMARK_MAIN_WITH(norvash::TracingApplication)
