#include "main/AppStart.h"

#include "account/session/DeviceIdentity.h"
#include "account/session/SessionCoordinator.h"
#include "account/session/SttEngineController.h"
#include "api/ApiClient.h"
#include "api/ErrorMessages.h"
#include "api/ErrorReporter.h"
#include "core/Async.h"
#include "core/Env.h"
#include "core/Errors.h"
#include "desktop/calendar/ExcelImportDialog.h"
#include "desktop/calendar/ExcelImportPage.h"
#include "desktop/root/NorvashApp.h"
#include "core/Clock.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/widget/QtWidgetWindowHost.h"
#include "main/ErrorReportingSetup.h"
#include "main/NorvashApplication.h"
#include "platform/KeychainSecureStore.h"
#include "platform/UrlLauncher.h"
#include "shared/ai/AiTextCleanup.h"
#include "stt/SecureSttEngineStorage.h"

#include <QGuiApplication>
#include <QLocale>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMain, "norvash.main")

namespace norvash {

namespace {

QCoro::Task<QString> readDeviceId(std::shared_ptr<DeviceIdentity> identity)
{
    auto reading = identity->getOrCreate();
    co_return co_await reading;
}

QCoro::Task<> initializeStt(SttEngineController &controller)
{
    auto running = controller.initializeBeforeLogin();
    co_await running;
    qCInfo(lcMain).noquote() << "Speech engine:" << controller.mode().wireName();
}

QCoro::Task<> initializeSession(SessionCoordinator &coordinator)
{
    auto running = coordinator.initialize();
    co_await running;
}

QCoro::Task<> initializeResident(DesktopRuntime &runtime)
{
    auto running = runtime.initialize();
    co_await running;
}

AppLifecycleState lifecycleState(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::suspended;
    }
    return AppLifecycleState::inactive;
}

} // namespace

StartedApp::StartedApp() = default;

StartedApp::~StartedApp()
{
    // The window (and the root in it) goes first, then what it looked at.
    runtime.reset();
    if (coordinator)
        coordinator->dispose();
    coordinator.reset();
    sttEngine.reset();
    client.reset();
}

StartSteps StartSteps::standard()
{
    StartSteps steps;
    steps.deviceId = [] {
        auto store = std::make_shared<KeychainSecureStore>();
        return readDeviceId(std::make_shared<DeviceIdentity>(SecureDeviceIdStore(store)));
    };
    steps.apiBaseUrl = [] { return Env::apiBaseUrl(); };
    steps.makeClient = [](std::optional<QString> deviceId, QString baseUrl) {
        ApiClientSettings settings;
        settings.baseUrl = std::move(baseUrl);
        settings.allowLoopbackHttpTransfers = Env::allowsLoopbackHttp();
        return std::make_unique<ApiClient>(std::move(deviceId), settings);
    };
    steps.makeSttEngine = [](ApiClient &client) {
        return std::make_unique<SttEngineController>(
            client, std::make_shared<SecureSttEngineStorage>(std::make_shared<KeychainSecureStore>()));
    };
    steps.initializeSttEngine = initializeStt;
    steps.installErrorReporting = [](ApiClient &client) { norvash::installErrorReporting(client); };
    steps.makeCoordinator = [](ApiClient &client, SttEngineController &sttEngine, SessionCoordinatorOptions options) {
        // The desktop relies on the service's transcription.
        return std::make_unique<SessionCoordinator>(client, false, sttEngine, std::move(options));
    };
    steps.initializeCoordinator = initializeSession;
    steps.makeRuntime = [](SessionCoordinator &coordinator, bool autostart) {
        DesktopRuntimeDeps deps;
        deps.widgetWindows = std::make_unique<QtWidgetWindowHost>(Clock::system());
        return std::make_unique<DesktopRuntime>(coordinator, autostart, std::move(deps));
    };
    steps.initializeRuntime = initializeResident;
    steps.pages = RootPages::standard();
    steps.store = GateStore::standard();
    return steps;
}

void installDesktopProgramServices()
{
    installProgramServices();
    setExcelImportPageFactory([] { return new ExcelImportPage; });
}

QCoro::Task<std::unique_ptr<StartedApp>> startAccountSession(StartSteps &steps)
{
    // Korean month and weekday names for every date on screen.
    QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));

    std::optional<QString> deviceId;
    try {
        auto reading = steps.deviceId();
        deviceId = co_await reading;
    } catch (...) {
        qCWarning(lcMain).noquote() << "Installation device ID initialization failed:"
                                    << describeException(std::current_exception());
    }

    const QString baseUrl = steps.apiBaseUrl();
    // Addresses the service hands out (legal documents) follow the same rule.
    UrlLauncher::setServiceLoopbackHttpAllowed(Env::allowsLoopbackHttp());

    auto app = std::make_unique<StartedApp>();
    app->client = steps.makeClient(deviceId, baseUrl);
    // Every AI draft is cleaned where it enters the program: in the client
    // (pipeline statuses, the streamed summary) and in the repositories
    // (session rows read, applied from the service or stored from a pipeline).
    app->client->draftTextCleaner = omitUnknownFieldPhrases;
    app->sttEngine = steps.makeSttEngine(*app->client);
    {
        auto settling = steps.initializeSttEngine(*app->sttEngine);
        co_await settling;
    }
    steps.installErrorReporting(*app->client);

    SessionCoordinatorOptions coordinatorOptions;
    coordinatorOptions.cleanDraftText = omitUnknownFieldPhrases;
    app->coordinator = steps.makeCoordinator(*app->client, *app->sttEngine, std::move(coordinatorOptions));
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        SessionCoordinator *coordinator = app->coordinator.get();
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, coordinator,
                         [coordinator](Qt::ApplicationState state) {
                             coordinator->didChangeAppLifecycleState(lifecycleState(state));
                         });
    }
    try {
        auto initializing = steps.initializeCoordinator(*app->coordinator);
        co_await initializing;
    } catch (...) {
        // Stored credentials stay, so the next start tries again.
        app->initializationError = std::current_exception();
        qCWarning(lcMain).noquote() << "Session initialization failed; starting signed out:"
                                    << describeException(app->initializationError);
        ErrorReporter::instance().recordHandled(QStringLiteral("Session initialization"), app->initializationError,
                                                QString());
    }
    co_return app;
}

QCoro::Task<std::unique_ptr<StartedApp>> startMainWindow(LaunchOptions options, StartSteps steps)
{
    auto starting = startAccountSession(steps);
    std::unique_ptr<StartedApp> app = co_await std::move(starting);

    app->runtime = steps.makeRuntime(*app->coordinator, options.autostart);
    // The window comes first: the runtime's account work (widget snapshot,
    // reminders, AI notices, update check) starts after its first frame.
    app->runtime->deferStartWorkToFirstFrame();
    {
        auto initializing = steps.initializeRuntime(*app->runtime);
        co_await initializing;
    }

    // The window's surface is readied on a worker meanwhile; the root is
    // made, shown and first drawn on turns of the event loop of their own, so
    // that none of them holds the UI thread for long.
    auto surface = app->runtime->prepareWindowSurface();
    {
        auto turning = nextEventLoopTurn();
        co_await turning;
    }
    // Made inside the window, which takes the theme before the pages exist.
    auto *root = new NorvashApp(*app->client, *app->coordinator, *app->runtime, std::move(steps.pages),
                                std::move(steps.store), app->runtime->mainWindow());
    app->root = root;
    co_await std::move(surface);
    {
        auto turning = nextEventLoopTurn();
        co_await turning;
    }
    app->runtime->showRoot(root);
    if (app->initializationError)
        root->showAtFoot(friendlyErrorMessage(app->initializationError, QStringLiteral("데이터를 불러오지 못했어요.")));
    co_return app;
}

} // namespace norvash
