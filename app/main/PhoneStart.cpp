/*
 * Builds the phone edition's start on the account start shared with the desktop. The standard
 * steps are taken over, with their secrets, data folder and transcription choice replaced and the
 * resident runtime left out. startPhoneWindow runs them, makes the phone's store and controllers
 * over the resulting coordinator, and last the window, whose gate reads the store through
 * callbacks. One StartedPhone owns it all; the callbacks and the shell factory point into it, so
 * its destructor takes things down in a fixed order.
 */
#include "main/PhoneStart.h"

#include "account/session/DeviceIdentity.h"
#include "account/session/SessionCoordinator.h"
#include "account/session/SttEngineController.h"
#include "api/ApiClient.h"
#include "api/ErrorMessages.h"
#include "api/SecureLoginMarkerStorage.h"
#include "api/SecureTokenStorage.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Env.h"
#include "desktop/root/DesktopAuthGate.h"
#include "main/ErrorReportingSetup.h"
#include "mobile/navigation/PhoneNavigator.h"
#include "mobile/services/NoopLocalNotificationsPlatform.h"
#include "mobile/services/NotificationService.h"
#include "mobile/state/AuthController.h"
#include "mobile/state/MobileNavigationController.h"
#include "mobile/state/MobileStore.h"
#include "mobile/state/MobileSyncSchedule.h"
#include "platform/LocalSingleInstance.h"
#include "platform/SecureDeviceIdStore.h"
#include "platform/SecureStore.h"
#include "stt/SecureSttEngineStorage.h"
#include "ui/AppTheme.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLoggingCategory>
#include <QVBoxLayout>

Q_DECLARE_LOGGING_CATEGORY(lcMain)

namespace norvash {

namespace {

QCoro::Task<QString> phoneDeviceId(std::shared_ptr<SecureStore> secrets)
{
    // Lives in the coroutine's frame, so the identity outlasts the await on its own task.
    DeviceIdentity identity{SecureDeviceIdStore(std::move(secrets))};
    auto reading = identity.getOrCreate();
    co_return co_await reading;
}

// The phone has no transcriber of its own: whatever the stored choice or the
// service's discovery says, speech becomes text at the service.
QCoro::Task<> phoneServerTranscription(SttEngineController &controller)
{
    auto initializing = controller.initializeBeforeLogin();
    co_await std::move(initializing);
    // Read only after the initialisation, which may settle on another mode; when it is already
    // server, no update is made.
    if (controller.mode() != SttEngineMode::server) {
        auto updating = controller.update(SttEngineMode::server);
        co_await std::move(updating);
    }
}

// A store that is null or already destroyed ends the task at once. An exception from the refresh
// is logged and goes no further, so neither the gate's retry nor the detached first pass sees it.
QCoro::Task<> phoneRetryHydration(QPointer<mobile::MobileStore> store)
{
    if (!store)
        co_return;
    try {
        auto refreshing = store->refresh();
        co_await std::move(refreshing);
    } catch (...) {
        // The store keeps its failed state; the gate shows the card again.
        qCWarning(lcMain).noquote() << "Phone data retry failed:" << describeException(std::current_exception());
    }
}

} // namespace

// The callbacks hold the store by reference, so it must outlive the gate that uses them;
// StartedPhone resets its window before its store for this.
GateStore gateStoreForMobileStore(mobile::MobileStore &store)
{
    GateStore gate;
    // Nothing to bind or clear here: the store is given its coordinator when it is made.
    gate.bindSession = [](SessionCoordinator &) {};
    gate.clearScope = [] {};
    gate.state = [&store] {
        switch (store.hydrationStatus()) {
        case mobile::MobileHydrationStatus::success:
            return GateStoreState::hydrated;
        case mobile::MobileHydrationStatus::failure:
            return GateStoreState::failed;
        case mobile::MobileHydrationStatus::loading:
            break;
        }
        return GateStoreState::loading;
    };
    gate.retryHydration = [&store] { return phoneRetryHydration(&store); };
    gate.onChanged = [&store](QObject *context, std::function<void()> listener) {
        // The context object bounds the connection: Qt drops it when that object is destroyed, and
        // the listener is not called afterwards.
        return QObject::connect(&store, &mobile::MobileStore::changed, context, std::move(listener));
    };
    return gate;
}

PhoneWindow::PhoneWindow(SessionCoordinator &coordinator, RootPages pages, GateStore store, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("phone-window"));
    setWindowTitle(QStringLiteral("노르바시"));
    setFixedSize(mobile::PhoneNavigator::frameSize);
    installAppTheme(this, buildAppTheme(AppFontSize::step3));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Made without a parent; addWidget below puts it under this window, which then owns it.
    m_gate = new _DesktopAuthGate(coordinator, std::move(pages), std::move(store), nullptr);
    column->addWidget(m_gate);
}

PhoneWindow::~PhoneWindow() = default;

mobile::PhoneNavigator *PhoneWindow::navigator() const
{
    // Searches the whole widget tree, not just direct children. Visibility is judged relative to
    // this window, so a navigator can be found even while the window itself is hidden; without a
    // visible one the result is null.
    for (mobile::PhoneNavigator *navigator : findChildren<mobile::PhoneNavigator *>())
        if (navigator->isVisibleTo(this))
            return navigator;
    return nullptr;
}

StartedPhone::StartedPhone() = default;

StartedPhone::~StartedPhone()
{
    // The window and its screens go first, then the store they looked at,
    // then the session under it.
    window.reset();
    // The schedule, like the store and auth, was made over the session's coordinator, so each goes
    // before the session. The store also uses the notification service by reference and is
    // therefore reset ahead of it.
    syncSchedule.reset();
    if (store)
        store->dispose();
    auth.reset();
    store.reset();
    notifications.reset();
    session.reset();
}

std::unique_ptr<SingleInstance> phoneSingleInstance(const QString &dataFolder)
{
    const QString runtime = LocalSingleInstance::runtimeFolder();
    // Without a runtime folder there is no place for the lock and the socket; the caller takes
    // null as leave to start without the single-instance check.
    if (runtime.isEmpty())
        return nullptr;
    // Socket paths are short on Unix: the folder goes in as a digest.
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(QDir::cleanPath(QDir(dataFolder).absolutePath()).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
    // The key is the first 16 of the digest's 64 hex digits. The path is made absolute and cleaned
    // before hashing, so /data/x/../phone and /data/phone share one lock and one socket.
    const QString name = QStringLiteral("phone-") + key;
    return std::make_unique<LocalSingleInstance>(QDir(runtime).filePath(name + QStringLiteral(".lock")),
                                                 QDir(runtime).filePath(name));
}

// Device id, tokens, login marker and speech choice all go to the one secret store passed in; each
// step captures the shared pointer, which keeps the store alive as long as the steps.
StartSteps phoneStartSteps(std::shared_ptr<SecureStore> secrets, QString supportDirectory)
{
    StartSteps steps = StartSteps::standard();
    steps.deviceId = [secrets] { return phoneDeviceId(secrets); };
    steps.makeClient = [secrets](std::optional<QString> deviceId, QString baseUrl) {
        ApiClientSettings settings;
        settings.baseUrl = std::move(baseUrl);
        settings.allowLoopbackHttpTransfers = Env::allowsLoopbackHttp();
        settings.tokenStorage = std::make_shared<SecureTokenStorage>(secrets);
        settings.loginMarkerStorage = std::make_shared<SecureLoginMarkerStorage>(secrets);
        return std::make_unique<ApiClient>(std::move(deviceId), settings);
    };
    steps.makeSttEngine = [secrets](ApiClient &client) {
        return std::make_unique<SttEngineController>(client, std::make_shared<SecureSttEngineStorage>(secrets));
    };
    steps.initializeSttEngine = phoneServerTranscription;
    steps.makeCoordinator = [supportDirectory](ApiClient &client, SttEngineController &sttEngine,
                                               SessionCoordinatorOptions options) {
        // Set on the options handed in, not on fresh ones, so that the draft clean-up installed by
        // startAccountSession is kept.
        options.supportDirectory = supportDirectory;
        // No transcriber on the device: the service turns speech into text.
        return std::make_unique<SessionCoordinator>(client, false, sttEngine, std::move(options));
    };
    // The phone has no resident runtime.
    steps.makeRuntime = nullptr;
    // Calling an empty std::function throws, so these steps suit startAccountSession, which uses
    // neither, and not startMainWindow, which calls both.
    steps.initializeRuntime = nullptr;
    return steps;
}

QCoro::Task<std::unique_ptr<StartedPhone>> startPhoneWindow(StartSteps steps, PhoneStartOptions options)
{
    auto phone = std::make_unique<StartedPhone>();
    // The steps are passed by reference and stay in this coroutine's frame meanwhile; their pages
    // are moved out only once the session is ready.
    auto starting = startAccountSession(steps);
    phone->session = co_await std::move(starting);
    SessionCoordinator &coordinator = *phone->session->coordinator;

    phone->notificationsPlatform = std::make_shared<mobile::NoopLocalNotificationsPlatform>();
    phone->notifications = std::make_unique<mobile::NotificationService>(phone->notificationsPlatform, Clock::system());
    phone->store = std::make_unique<mobile::MobileStore>(coordinator, *phone->notifications, Clock::system());
    phone->syncSchedule = std::make_unique<mobile::MobileSyncSchedule>(coordinator, Clock::system());
    phone->auth = std::make_unique<mobile::AuthController>(coordinator);
    phone->tabs = std::make_unique<mobile::MobileNavigationController>();
    // The first pass; later ones follow the coordinator.
    launchDetached(phoneRetryHydration(phone->store.get()), QStringLiteral("Phone data"));

    RootPages pages = std::move(steps.pages);
    // A plain pointer to the heap object, which stays valid when co_return hands the unique_ptr to
    // the caller. The shell factory may thus run long after this function ends, as long as the
    // StartedPhone lives.
    StartedPhone *held = phone.get();
    pages.shell = [held, home = std::move(options.home)](SessionCoordinator &signedIn, DesktopRuntime *) -> QWidget * {
        mobile::PhoneContext context;
        context.store = held->store.get();
        context.coordinator = &signedIn;
        context.routes = &held->routes;
        context.haptics = &held->haptics;
        context.tabs = held->tabs.get();
        // The captured options are copied, not moved, so the factory can build a fresh home screen
        // on a later call.
        return new mobile::PhoneNavigator(context, new mobile::PhoneHomeScreen(home));
    };
    // Made after the store and the tabs, since the gate's callbacks and the shell factory read
    // them.
    phone->window = std::make_unique<PhoneWindow>(coordinator, std::move(pages), gateStoreForMobileStore(*phone->store));
    phone->window->show();
    // A failed session initialisation does not stop the start; its message needs the gate and so
    // waits until the window exists.
    if (phone->session->initializationError)
        phone->window->gate()->showAtFoot(friendlyErrorMessage(phone->session->initializationError,
                                                               QStringLiteral("데이터를 불러오지 못했어요.")));
    co_return phone;
}

} // namespace norvash
