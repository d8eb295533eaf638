/*
 * Keeps the program resident around one main window: tray, notices, widget windows, update checks
 * and installation follow the signed-in account. initialize() sets up gateways, listeners and
 * timers; _syncScope() then compares the account with the recorded one and, on a change, takes a
 * new session epoch, drops the old account's state and builds the new. Snapshot, widget windows,
 * tray menu and reminders follow in that order. The work runs as coroutines on the event loop, so
 * code that resumes after a wait tests whether the runtime still exists and whether the epoch it
 * began with still holds.
 */
#include "desktop/runtime/DesktopRuntime.h"

#include "account/repositories/RepositorySet.h"
#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "account/store/DesktopPreferences.h"
#include "account/sync/SyncEngine.h"
#include "account/sync/WorkerTasks.h"
#include "api/ApiClient.h"
#include "api/AppConfig.h"
#include "api/CatalogConfig.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/Text.h"
#include "desktop/runtime/PluginDesktopTrayGateway.h"
#include "desktop/runtime/PluginDesktopWindowGateway.h"
#include "desktop/runtime/PluginLaunchAtLoginGateway.h"
#include "desktop/runtime/RepositoryWidgetCommandHandler.h"
#include "desktop/runtime/RuntimeLog.h"
#include "desktop/runtime/WidgetSnapshotBuilder.h"
#include "desktop/widgetprotocol/WidgetChannel.h"
#include "desktop/widgetprotocol/WidgetCommand.h"
#include "desktop/widgetprotocol/WidgetCommandClient.h"
#include "desktop/updates/InstallerLauncher.h"
#include "desktop/updates/WindowsInstallerUpdater.h"
#include "desktop/settings/SettingsPage.h"
#include "domain/MainWindowGeometry.h"
#include "platform/DesktopNotifier.h"
#include "platform/RunningVersion.h"
#include "platform/UrlLauncher.h"
#include "ui/DesktopNavigationIntent.h"

#ifdef _WIN32
#include "desktop/runtime/TrayBalloonNotifier.h"
#include "platform/windows/TitleBarThemeFollower.h"
#else
#include "platform/linux/FreedesktopNotifier.h"
#endif

#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norvash {

namespace {

// The order in which reconciliation goes through the widgets. The primary target is left out, as
// it stands for the main window.
const DesktopBootTarget kRuntimeWidgetTargets[] = {DesktopBootTarget::widgetA, DesktopBootTarget::widgetB};

// The command channel's handler; the runtime may be gone by the time a call
// is delivered.
QCoro::Task<Json> runtimeCommandCall(QPointer<DesktopRuntime> runtime, QString method, Json argument)
{
    // The QPointer turns null once the runtime is destroyed. The exception then travels through
    // the returned task to whoever awaits the answer, and no member of a dead object is touched.
    if (!runtime)
        throw WidgetChannelException(WidgetChannelException::Kind::noHandler,
                                     QStringLiteral("The main window's runtime is gone"));
    auto answering = runtime->_onCommand(std::move(method), std::move(argument));
    co_return co_await answering;
}

// A callback of the widget command handler. A running command keeps that handler alive through a
// shared pointer, even after the runtime has let go of it, so the callback may not rely on the
// runtime and holds it weakly.
QCoro::Task<> runtimeBroadcastFor(QPointer<DesktopRuntime> runtime)
{
    if (!runtime)
        throw StateException(QStringLiteral("The main window's runtime is gone"));
    auto broadcasting = runtime->broadcastSnapshot();
    co_await broadcasting;
}

QCoro::Task<> runtimeOpenMainFor(QPointer<DesktopRuntime> runtime, std::optional<QString> scheduleId)
{
    if (!runtime)
        throw StateException(QStringLiteral("The main window's runtime is gone"));
    // _openMain logs a failing window gateway itself, so a widget that asks for the window sees
    // such a call as done.
    auto opening = runtime->_openMain(std::move(scheduleId));
    co_await opening;
}

// A stored window position: a JSON object whose "x" and "y" are numbers or
// absent. Throws on anything else.
std::pair<std::optional<double>, std::optional<double>> decodeWidgetPosition(const QString &text)
{
    // {"x": 120, "y": 40} gives 120.0 and 40.0, and {} gives two empty values, while {"x": "120"}
    // throws. A text that is not JSON throws in the parser.
    const Json value = json::parse(text);
    if (!value.is_object())
        throw FormatException(QStringLiteral("A stored widget position is not a JSON object"));
    const auto coordinate = [&value](const char *key) -> std::optional<double> {
        if (!value.contains(key))
            return std::nullopt;
        // A key that is present with the value null is not the same as an absent key: it is no
        // number and throws.
        if (!value[key].is_number() || !std::isfinite(value[key].get<double>()))
            throw FormatException(QStringLiteral("A stored widget position's %1 is not a number")
                                      .arg(QString::fromLatin1(key)));
        return value[key].get<double>();
    };
    return {coordinate("x"), coordinate("y")};
}

// Sizes and centres the main window on the primary screen's available area
// before it is first shown. Qt reports that area in device-independent
// pixels; it is turned back into device pixels at the screen's dpi so that
// the rounding is the one of the Windows host.
void placeMainWindow(QWidget &window)
{
    // Without a screen the window keeps the size and place Qt gives it.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const qreal ratio = screen->devicePixelRatio();
    const auto device = [ratio](int value) { return static_cast<int>(std::lround(value * ratio)); };
    // The right and bottom edges are computed as left + width and top + height, because
    // QRect::right() and bottom() lie one less than that. At a ratio of 1.5 an available area of
    // 1280 by 680 at the origin becomes 1920 by 1020, with 96 * 1.5 = 144 as the dpi.
    const WorkArea workArea{device(available.left()), device(available.top()),
                            device(available.left() + available.width()), device(available.top() + available.height())};
    const QRect placed = mainWindowGeometry(workArea, 96.0 * ratio);
    window.resize(placed.size());
    window.move(placed.topLeft());
}

QString newEpoch()
{
    // A random UUID, so no two sessions share an epoch, not even two of the same account. Epochs
    // are only compared for equality; they carry no order.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

std::unique_ptr<DesktopNotifier> systemNotifier([[maybe_unused]] DesktopTrayGateway *tray)
{
#ifdef _WIN32
    // The cast gives null when the tray gateway is of another class, for example one handed in
    // through the deps.
    return std::make_unique<TrayBalloonNotifier>(dynamic_cast<PluginDesktopTrayGateway *>(tray));
#else
    return std::make_unique<FreedesktopNotifier>();
#endif
}

// The stored reminder keys: a JSON array of texts. Throws on anything else.
QStringList decodeToastDedupeKeys(const QString &text)
{
    // ["a", "b"] gives two keys in that order. One wrong item rejects the whole list: ["a", 1]
    // throws, and the caller then starts with no remembered keys.
    const Json value = json::parse(text);
    if (!value.is_array())
        throw FormatException(QStringLiteral("Stored reminder keys are not a JSON array"));
    QStringList keys;
    for (const auto &item : value) {
        if (!item.is_string())
            throw FormatException(QStringLiteral("Stored reminder keys hold a value that is not a text"));
        keys.append(json::toQString(item.get<std::string>()));
    }
    return keys;
}

} // namespace

// What the deps leave empty is filled with the system's own implementation. The notifier is made
// from the tray gateway, and m_notifier refers to the made notifier. C++ initialises members in
// the order of their declaration, so the class must keep the three declared in that order. An
// epoch is set from the start, so the comparisons with it work before the first account is known.
DesktopRuntime::DesktopRuntime(SessionCoordinator &coordinator, bool startedFromAutostart, DesktopRuntimeDeps deps,
                               QObject *parent)
    : QObject(parent)
    , m_coordinator(coordinator)
    , m_clock(deps.clock ? *deps.clock : Clock::system())
    , m_store(deps.store ? *deps.store : DemoStore::instance())
    , m_exitApplication(deps.exitApplication ? std::move(deps.exitApplication)
                                             : std::function<void(int)>([](int code) { QCoreApplication::exit(code); }))
    , m_pendingStep(std::move(deps.pendingStep))
    , m_window(new QMainWindow)
    , m_trayGateway(deps.trayGateway ? std::move(deps.trayGateway) : std::make_unique<PluginDesktopTrayGateway>())
    , m_systemNotifier(deps.notifier ? std::move(deps.notifier) : systemNotifier(m_trayGateway.get()))
    , m_notifier(*m_systemNotifier)
    , m_launchAtLoginGateway(deps.launchAtLoginGateway ? std::move(deps.launchAtLoginGateway)
                                                       : std::make_unique<PluginLaunchAtLoginGateway>())
    , m_startedFromAutostart(startedFromAutostart)
    , m_runningVersion(deps.runningVersion ? *deps.runningVersion : RunningVersion::current())
    , m_installStore(deps.applicationSupportFolder
                         ? std::move(deps.applicationSupportFolder)
                         : FileDesktopInstallStore::FolderProvider(
                               [] { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }))
    , m_sessionEpoch(newEpoch())
    , m_widgetHost(std::move(deps.widgetWindows))
    , m_mainWindowVisible(!startedFromAutostart)
    , m_firstFrame(new FirstFrameWatch(m_clock, firstFrameWait, this))
{
    m_window->setObjectName(QStringLiteral("mainWindow"));
    m_window->setWindowTitle(QStringLiteral("노르바시"));
    placeMainWindow(*m_window);
#ifdef _WIN32
    // The title bar follows the system's light or dark app theme.
    TitleBarThemeFollower::follow(static_cast<quintptr>(m_window->winId()));
#endif
    // The window gateway works on the window made above, so the destructor has to release it
    // before it deletes the window.
    m_windowGateway = deps.windowGateway
        ? deps.windowGateway(*m_window)
        : std::make_unique<PluginDesktopWindowGateway>(*m_window, m_exitApplication);
    m_installer = std::make_unique<WindowsInstallerUpdater>(
        m_coordinator.client(), deps.installerLauncher ? *deps.installerLauncher : InstallerLauncher::system(),
        std::move(deps.temporaryFolder));
}

DesktopRuntime::~DesktopRuntime()
{
    // The command channel is shared by the program. The handler is taken away only if this runtime
    // installed one, so a runtime that never got that far leaves the channel as it found it.
    if (m_commandChannelInstalled)
        widgetCommandChannel().setHandler({});
    _cancelReminderTimer();
    _cancelSnapshotBoundaryTimer();
    // The gateway refers to the window and therefore goes first. Deleting the window also deletes
    // its central widget, the root; if the window is already gone, deleting null does nothing.
    m_windowGateway.reset();
    delete m_window.data();
}

// --- start-up ------------------------------------------------------------------------------

QCoro::Task<> DesktopRuntime::initialize()
{
    // The window, notifier and tray steps each catch and log their own failure, so that a desktop
    // without a tray or a notice service still gets a running program. The guard is tested after
    // the waits, because the runtime may be destroyed while one is pending.
    QPointer<DesktopRuntime> self(this);
    try {
        auto initializing = m_windowGateway->initialize(*this);
        co_await initializing;
        auto sizing = m_windowGateway->setMinimumSize(QSize(minimumWidth, minimumHeight));
        co_await sizing;
        // Signed in, the close button is held back and ends in onWindowClose, which hides the
        // window or quits. Signed out, the window may simply close. _syncScopeOnce sets this again
        // on later passes.
        auto preventing = m_windowGateway->setPreventClose(_isSignedIn());
        co_await preventing;
    } catch (...) {
        logRuntimeFailure(QStringLiteral("DesktopRuntime::initialize, window"), std::current_exception());
    }
    if (!self)
        co_return;
    if (m_startedFromAutostart) {
        auto hiding = _hideAutostartWindow();
        co_await hiding;
    }
    // The cast gives null under an application object without a user interface; the lifecycle is
    // then not followed.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                _onLifecycleState(AppLifecycleState::resumed);
        });
    }
    // The listeners are connected before the steps below wait, so a change of account, store or
    // preferences during the start is not missed.
    connect(&m_coordinator, &SessionCoordinator::changed, this, &DesktopRuntime::_onSessionChanged);
    connect(&m_store, &DemoStore::changed, this, &DesktopRuntime::_onDemoStoreChanged);
    connect(&DesktopPreferences::changes(), &DesktopPreferenceChanges::changed, this,
            [this](int) { _onPreferencesChanged(); });
    {
        auto installing = _pending(QStringLiteral("installCommandChannel"));
        co_await installing;
    }
    if (!self)
        co_return;
    // The handler captures the guarded pointer and not `this`, as a call can be delivered after
    // the runtime has gone.
    widgetCommandChannel().setHandler([self](QString method, Json argument) {
        return runtimeCommandCall(self, std::move(method), std::move(argument));
    });
    // Tells the destructor that there is a handler to take away.
    m_commandChannelInstalled = true;
    try {
        auto initializing = m_notifier.initialize();
        co_await initializing;
    } catch (...) {
        logRuntimeFailure(QStringLiteral("DesktopRuntime::initialize, notifier"), std::current_exception());
    }
    if (!self)
        co_return;
    try {
        auto initializing = m_trayGateway->initialize(*this);
        co_await initializing;
    } catch (...) {
        logRuntimeFailure(QStringLiteral("DesktopRuntime::initialize, tray"), std::current_exception());
    }
    if (!self)
        co_return;
    {
        auto hooking = _pending(QStringLiteral("setJobCreatedHook"));
        co_await hooking;
    }
    if (!self)
        co_return;
    // The client belongs to the coordinator and not to this object. The hook is not taken back in
    // the destructor; the guarded pointer makes it do nothing from then on.
    m_coordinator.client().onJobCreated = [self](const QString &jobId, const QString &targetType,
                                                 const QString &targetId) {
        if (self)
            self->_registerJob(jobId, targetType, targetId);
    };
    _scheduleMidnightRollover();

    m_safetyTickTimer = m_clock.createTimer();
    m_safetyTickTimer->setSingleShot(false);
    m_safetyTickTimer->setCallback([this] { _launchLogged(_runSafetyTick(), QStringLiteral("safety tick")); });
    m_safetyTickTimer->start(safetyTickInterval);

    m_updateCheckTimer = m_clock.createTimer();
    m_updateCheckTimer->setSingleShot(false);
    // checkForUpdates returns a bool, while _launchLogged takes a task without a result, so a
    // small coroutine awaits it and drops the value. That lambda captures nothing and gets the
    // task as a parameter. Parameters are kept in the coroutine's frame, whereas captures would go
    // with the lambda at the end of the statement.
    m_updateCheckTimer->setCallback([this] {
        _launchLogged(
            [](QCoro::Task<bool> checking) -> QCoro::Task<> { co_await std::move(checking); }(checkForUpdates(false)),
            QStringLiteral("update check"));
    });
    m_updateCheckTimer->start(updateCheckInterval);

    // With the deferral the first pass waits for the window's first frame. While
    // m_startWorkPending is set, the listeners for session, store, preferences and activation
    // return at once, since that first pass reads the current state anyway.
    if (m_deferStartWork) {
        m_startWorkPending = true;
        m_firstFrame->whenDrawn(this, [this] { _startDeferredWork(); });
        co_return;
    }
    auto syncing = _syncScope();
    co_await syncing;
}

QCoro::Task<> DesktopRuntime::prepareWindowSurface()
{
    // A window that starts hidden has no first paint to prepare for.
    if (!m_mainWindowVisible || !m_window)
        co_return;
    // The native window, and with it the backing store.
    (void)m_window->winId();
    QBackingStore *store = m_window->backingStore();
    if (!store)
        co_return;
    store->resize(m_window->size());
    QPaintDevice *device = store->paintDevice();
    // Only a raster backing store paints into a QImage; the static_cast below would be wrong for a
    // device of another type.
    if (!device || device->devType() != QInternal::Image)
        co_return;
    auto *image = static_cast<QImage *>(device);
    // bits() is called on this thread because it may detach the image and allocate. The worker
    // gets the plain address and the size and does not use the QImage itself.
    uchar *bits = image->bits();
    const qsizetype bytes = image->sizeInBytes();
    if (!bits || bytes <= 0)
        co_return;
    // The surface stays untouched on this thread until the worker is done:
    // the window is shown only after this returns.
    auto touching = syncwork::run(
        [bits, bytes] {
            // Writing to the whole buffer makes the system provide its memory on the worker, so
            // the first paint on the main thread does not have to wait for that. 0xff in each byte
            // is white in the common 32-bit formats.
            std::memset(bits, 0xff, std::size_t(bytes));
            return true;
        },
        QThreadPool::globalInstance());
    co_await touching;
}

void DesktopRuntime::showRoot(QWidget *root)
{
    // The window takes ownership of `root` and deletes a central widget it held before. After a
    // start at login the window stays hidden until _openMain shows it.
    m_window->setCentralWidget(root);
    if (m_mainWindowVisible)
        m_window->show();
    m_firstFrame->watch(m_window);
}

bool DesktopRuntime::_storeLoadsThisAccount() const
{
    // All three conditions matter: a store tied to another coordinator, an unbound store, or one
    // that has finished loading gives no reason to wait.
    return m_store.coordinator() == &m_coordinator && m_store.isBound() && m_store.state() == DemoStoreState::loading;
}

std::unique_ptr<Timer> DesktopRuntime::_startWorkLimit(std::chrono::milliseconds wait)
{
    // A single shot from the runtime's own clock. Its work goes through the event loop with the
    // runtime as context, so it is dropped if the runtime goes before it is delivered.
    std::unique_ptr<Timer> limit = m_clock.createTimer();
    limit->setSingleShot(true);
    // Queued: the work it starts may replace this very timer.
    QPointer<DesktopRuntime> self(this);
    limit->setCallback([self] {
        QTimer::singleShot(0, self.data(), [self] {
            if (self)
                self->_startDeferredWork();
        });
    });
    limit->start(wait);
    return limit;
}

void DesktopRuntime::_startDeferredWork()
{
    // Three events can lead here: the first frame, a change of the store, and the time limit.
    // Whichever comes after the work has begun finds the flag cleared and does nothing.
    if (!m_startWorkPending)
        return;
    // The account's first load is what the shell waits for, on the same
    // database thread: the work starts when it has ended (its snapshot reads
    // the store's rows then), or after a while all the same.
    if (!m_storeLoadWatch && _storeLoadsThisAccount()) {
        // Only the first call sets up the watch. A second call sees m_storeLoadWatch and goes on
        // even if the store is still loading, which is how the time limit gets past a slow load.
        QPointer<DesktopRuntime> self(this);
        auto *watch = new QObject(this);
        m_storeLoadWatch = watch;
        connect(&m_store, &DemoStore::changed, watch, [self] {
            if (self && !self->_storeLoadsThisAccount())
                self->_startDeferredWork();
        });
        m_storeLoadLimit = _startWorkLimit(storeLoadWait);
        return;
    }
    // This code may be running inside the slot that has the watch as its context, so the watch is
    // deleted later by the event loop and not here. Its end also ends the connection to the store.
    if (m_storeLoadWatch)
        m_storeLoadWatch->deleteLater();
    // Cleared before the pass is launched. From here on the listeners act again, and a change that
    // arrives during the pass asks for a rerun.
    m_startWorkPending = false;
    // Not logged here: a failed pass is an unhandled error, reported as such.
    launchDetached(_syncScope(), QStringLiteral("Scope synchronisation"));
}

void DesktopRuntime::setShellShown(bool shown)
{
    if (m_shellShown == shown)
        return;
    // Stored before the launch, because _reconcileWindowsOnce reads it: while it is false the
    // widget windows are hidden, whatever the preferences say.
    m_shellShown = shown;
    // Without an account's preferences there is nothing to show; the scope
    // synchronisation reconciles once they are open.
    if (m_preferences)
        _launchLogged(_reconcileWindows(), QStringLiteral("_reconcileWindows"));
}

// --- scope synchronisation -------------------------------------------------------------------

bool DesktopRuntime::_isSignedIn() const
{
    return m_coordinator.status() == SessionStatus::signedIn;
}

DesktopRuntime::ScopeKey DesktopRuntime::_currentScopeKey() const
{
    // Without a scope the key keeps an empty database and no user. The sign-in state is part of
    // the key, so signing in or out counts as a change even if the scope stays the same.
    ScopeKey key;
    if (const auto &scope = m_coordinator.scope()) {
        key.database = scope->sharedDatabase();
        key.userId = scope->userId();
    }
    key.signedIn = _isSignedIn();
    return key;
}

// Two empty pointers count as the same, so going from no account to no account is no move. An
// empty one and a held one differ.
bool DesktopRuntime::_sameDatabase(const std::weak_ptr<AppDatabase> &a, const std::weak_ptr<AppDatabase> &b)
{
    // By owner, never by address: a freed database's address can come back
    // for the next account, its control block cannot while we hold it.
    return !a.owner_before(b) && !b.owner_before(a);
}

bool DesktopRuntime::_scopeMovedFromRecorded() const
{
    // Used after a wait to see whether the account has moved on since the pass recorded it; one
    // differing part is enough.
    const ScopeKey now = _currentScopeKey();
    return !_sameDatabase(now.database, m_recordedScope.database) || now.userId != m_recordedScope.userId
        || now.signedIn != m_recordedScope.signedIn;
}

QCoro::Task<> DesktopRuntime::_syncScope()
{
    // Only one pass runs at a time. Calls that arrive meanwhile set a flag and return, and the
    // running call goes round again: three changes during one pass lead to one further pass, which
    // reads the newest state. Such a caller returns before its change has been taken in.
    if (m_scopeSyncRunning) {
        m_scopeSyncRerun = true;
        co_return;
    }
    m_scopeSyncRunning = true;
    QPointer<DesktopRuntime> self(this);
    try {
        do {
            m_scopeSyncRerun = false;
            auto pass = _syncScopeOnce();
            co_await pass;
            if (!self)
                co_return;
        } while (m_scopeSyncRerun);
    } catch (...) {
        // The flag has to be released before the exception goes on. Left set, it would make later
        // calls only ask for a rerun that nobody performs.
        if (self)
            m_scopeSyncRunning = false;
        throw;
    }
    m_scopeSyncRunning = false;
}

QCoro::Task<> DesktopRuntime::_syncScopeOnce()
{
    QPointer<DesktopRuntime> self(this);
    // A copy taken before the first wait. The pass works for this account throughout and compares
    // it later with what the coordinator holds by then.
    const ScopeKey current = _currentScopeKey();
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<RepositorySet> repositories;
    if (const auto &scope = m_coordinator.scope()) {
        database = scope->sharedDatabase();
        repositories = scope->resources()->repositories;
    }
    // m_scopeRecorded makes the first pass count as a change even when nobody is signed in,
    // because the recorded key has no meaning until then.
    const bool unchanged = m_scopeRecorded && _sameDatabase(current.database, m_recordedScope.database)
        && current.userId == m_recordedScope.userId && current.signedIn == m_recordedScope.signedIn;
    bool changed = false;
    if (!unchanged) {
        m_scopeRecorded = true;
        // The new epoch is set before the first wait. From this moment queued notices, snapshots
        // being built and widget commands of the old session fail their epoch test. `epoch` stays
        // as a local copy, so that the pass can tell whether it is still the current one.
        const QString epoch = newEpoch();
        m_sessionEpoch = epoch;
        try {
            auto clearing = _clearNotifications();
            co_await clearing;
        } catch (...) {
            logRuntimeFailure(QStringLiteral("scope change, clearing notices"), std::current_exception());
        }
        if (!self)
            co_return;
        // The old account's handler, preferences and snapshot go before anything of the new
        // account is read. The reminder and AI helpers are replaced by new objects and not
        // emptied, so a coroutine that kept an old pointer goes on with the old object and does
        // not write into the new one.
        m_recordedScope = current;
        m_commandHandler.reset();
        m_preferences.reset();
        m_latestSnapshot.reset();
        m_deliveredEpochs.clear();
        _cancelReminderTimer();
        _cancelSnapshotBoundaryTimer();
        m_toastDedupe = std::make_shared<ToastDedupe>();
        m_remindersInDelivery = std::make_shared<QSet<QString>>();
        m_aiDetector = std::make_shared<AiCompletionDetector>();
        m_jobRegistry.clear();
        {
            auto invalidating = _invalidateAndHideWidgets(epoch);
            co_await invalidating;
        }
        if (!self)
            co_return;
        // The coordinator's change behind a move has notified us too, so
        // another pass follows.
        if (m_sessionEpoch != epoch || _scopeMovedFromRecorded())
            co_return;
        // Preferences need a database and a signed-in account. The command handler further down
        // also needs repositories and a user id, so preferences can exist without a handler.
        if (database && current.signedIn)
            m_preferences = std::make_shared<DesktopPreferences>(database);
        if (database && repositories && current.userId && current.signedIn) {
            // The local copy keeps this object alive during the waits, even if another step resets
            // m_preferences.
            const std::shared_ptr<DesktopPreferences> preferences = m_preferences;
            auto reading = preferences->toastDedupeKeys();
            const std::optional<QString> stored = co_await reading;
            if (!self)
                co_return;
            // The account may have changed while the keys were read. Epoch, scope, database and
            // sign-in are compared again, so that one account's keys do not become another's.
            const auto scope = m_coordinator.scope();
            if (m_sessionEpoch != epoch || !scope || !_sameDatabase(scope->sharedDatabase(), current.database)
                || !_isSignedIn())
                co_return;
            // Stored keys that cannot be decoded are logged and count as none; they must not stop
            // the account from opening.
            QStringList keys;
            if (stored) {
                try {
                    keys = decodeToastDedupeKeys(*stored);
                } catch (...) {
                    logRuntimeFailure(QStringLiteral("scope change, reading the stored reminder keys"),
                                      std::current_exception());
                }
            }
            m_toastDedupe = std::make_shared<ToastDedupe>(keys);
            {
                auto restoring = _restoreAiState(preferences);
                co_await restoring;
            }
            if (!self)
                co_return;
            // Made last, after reminder keys and AI state are in place. Until then _onCommand
            // finds no handler and answers that the command failed. The callbacks hold the runtime
            // weakly, since the handler can outlive it during a call.
            m_commandHandler = std::make_shared<RepositoryWidgetCommandHandler>(
                repositories, *current.userId, m_preferences, [self] { return runtimeBroadcastFor(self); },
                [self](std::optional<QString> scheduleId) { return runtimeOpenMainFor(self, std::move(scheduleId)); },
                m_clock);
        }
        // Reached only when the account was set up to the end, so the update check at the foot of
        // this method runs once per change and not on each pass.
        changed = true;
    }

    // This and the steps after it run on passes without a change too; a failure here does not keep
    // the rest from running.
    try {
        auto preventing = m_windowGateway->setPreventClose(_isSignedIn());
        co_await preventing;
    } catch (...) {
        logRuntimeFailure(QStringLiteral("scope synchronisation, prevent close"), std::current_exception());
    }
    if (!self)
        co_return;
    {
        auto following = _followScopeAndPreferences();
        co_await following;
    }
    if (!self)
        co_return;
    {
        auto checking = _checkAiTransitions();
        co_await checking;
    }
    if (!self)
        co_return;
    // Comes last, because checkForUpdates needs the preferences opened above and returns false
    // without them.
    if (changed && _isSignedIn()) {
        auto checking = checkForUpdates(false);
        co_await checking;
    }
}

QCoro::Task<> DesktopRuntime::_pending(QString step)
{
    // An optional hook called with a step's name before the step goes on. It can hold the step
    // back until its task ends; without a hook nothing is awaited.
    if (m_pendingStep) {
        auto running = m_pendingStep(std::move(step));
        co_await running;
    }
}

// --- listeners -------------------------------------------------------------------------------

void DesktopRuntime::_launchLogged(QCoro::Task<> task, QString step)
{
    // Tasks of this kind start running when they are called, so the work has begun before it
    // arrives here. Its exception stays in the task until someone awaits it, which this wrapper
    // does in order to log it under the step's name. The wrapper takes task and name as parameters
    // because these live in the coroutine's frame.
    launchDetached(
        [](QCoro::Task<> running, QString what) -> QCoro::Task<> {
            try {
                co_await running;
            } catch (...) {
                logRuntimeFailure(what, std::current_exception());
            }
        }(std::move(task), std::move(step)),
        QStringLiteral("runtime step"));
}

void DesktopRuntime::_onSessionChanged()
{
    // The first pass after the window's first frame takes every change in.
    if (m_startWorkPending)
        return;
    // Not logged here: a failed pass is an unhandled error, reported as such.
    launchDetached(_syncScope(), QStringLiteral("Scope synchronisation"));
}

void DesktopRuntime::_onDemoStoreChanged()
{
    if (m_startWorkPending)
        return;
    // A page's hand-off or the service's settings change nothing shown here.
    const DemoStoreParts changes = m_store.lastChanges();
    // The mask removes the two parts that change nothing shown here. A change of `handOff` alone
    // leaves nothing and returns; `handOff` together with `students` leaves `students` and goes
    // on.
    if (!(changes & ~DemoStoreParts(DemoStorePart::handOff | DemoStorePart::config)))
        return;
    _launchLogged(broadcastSnapshot(), QStringLiteral("broadcastSnapshot"));
    // Reminders come from the schedules, with the students' names; a change
    // of records alone (a sync pass, an edit) leaves them as they are.
    const DemoStoreParts reminderParts =
        DemoStorePart::state | DemoStorePart::students | DemoStorePart::schedules | DemoStorePart::day;
    // When reminders are still waiting for the store, any change that gets this far arms them
    // again, even one that touches none of the parts listed above.
    if (m_remindersAwaitStore || (changes & reminderParts))
        _launchLogged(_rearmToasts(), QStringLiteral("_rearmToasts"));
    // Launched separately from the two steps above, so one that fails does not hold up the others.
    _launchLogged(_checkAiTransitions(), QStringLiteral("_checkAiTransitions"));
}

void DesktopRuntime::_onPreferencesChanged()
{
    if (m_startWorkPending)
        return;
    _launchLogged(_preferencesChanged(), QStringLiteral("preferences changed"));
}

QCoro::Task<> DesktopRuntime::_preferencesChanged()
{
    QPointer<DesktopRuntime> self(this);
    // The local pointer keeps the preferences alive while they are read, as a change of account
    // may reset the member.
    if (const std::shared_ptr<DesktopPreferences> preferences = m_preferences) {
        auto reading = preferences->updateNotificationsEnabled();
        const bool enabled = co_await reading;
        if (!self)
            co_return;
        // The state is read again after the wait and only this field is changed, so the result of
        // an update check that ended meanwhile is kept.
        m_updateState.set(m_updateState.value().copyWith({.notificationsEnabled = enabled}));
    }
    auto following = _followScopeAndPreferences();
    co_await following;
}

QCoro::Task<> DesktopRuntime::_followScopeAndPreferences()
{
    // The order matters: reconciliation shows a widget window only when a snapshot of the current
    // epoch exists, so the broadcast comes first. An exception in one step ends the sequence and
    // reaches the caller.
    QPointer<DesktopRuntime> self(this);
    {
        auto broadcasting = broadcastSnapshot();
        co_await broadcasting;
    }
    if (!self)
        co_return;
    {
        auto reconciling = _reconcileWindows();
        co_await reconciling;
    }
    if (!self)
        co_return;
    {
        auto updating = _updateTrayMenu();
        co_await updating;
    }
    if (!self)
        co_return;
    auto rearming = _rearmToasts();
    co_await rearming;
}

void DesktopRuntime::_onLifecycleState(AppLifecycleState state)
{
    // The window's first activation comes with the first frame; the first
    // pass does all of this.
    if (state != AppLifecycleState::resumed || m_startWorkPending)
        return;
    // Timers may not have run while the computer slept, so a return to the program checks the date
    // at once and computes the midnight timer afresh from the current time.
    m_store.nudgeDateRollover();
    _scheduleMidnightRollover();
    _launchLogged(_rearmToasts(), QStringLiteral("_rearmToasts"));
    _launchLogged(broadcastSnapshot(), QStringLiteral("broadcastSnapshot"));
}

// --- timers ----------------------------------------------------------------------------------

QCoro::Task<> DesktopRuntime::_runSafetyTick()
{
    QPointer<DesktopRuntime> self(this);
    // A computer that slept through midnight wakes with a timer hours late.
    if (m_midnightDue.isValid() && m_clock.now() >= m_midnightDue)
        _rollOverDate();
    try {
        if (const auto scope = m_coordinator.scope()) {
            // The shared pointer keeps the engine alive during the wait, even if the account's
            // scope is closed meanwhile.
            const std::shared_ptr<SyncEngine> engine = scope->resources()->syncEngine;
            if (engine) {
                auto syncing = engine->syncIfIdle();
                co_await syncing;
            }
        }
        if (!self)
            co_return;
        {
            auto rearming = _rearmToasts();
            co_await rearming;
        }
        if (!self)
            co_return;
        auto checking = _checkAiTransitions();
        co_await checking;
    } catch (...) {
        logRuntimeFailure(QStringLiteral("safety tick"), std::current_exception());
    }
}

void DesktopRuntime::_scheduleMidnightRollover()
{
    if (!m_midnightTimer) {
        m_midnightTimer = m_clock.createTimer();
        m_midnightTimer->setSingleShot(true);
        m_midnightTimer->setCallback([this] { _rollOverDate(); });
    }
    // The one timer is used again, so a pending shot is stopped before the new time is set.
    // Calling this several times leaves a single rollover pending.
    m_midnightTimer->stop();
    const QDateTime now = m_clock.now().toLocalTime();
    const QDateTime nextMidnight(now.date().addDays(1), QTime(0, 0), Qt::LocalTime);
    // One second past midnight, so that the date has surely changed when the timer fires. At
    // 23:59:30 the wait is 31 seconds, or 31000 ms.
    m_midnightDue = nextMidnight.addSecs(1);
    m_midnightTimer->start(std::chrono::milliseconds(std::max<qint64>(0, now.msecsTo(m_midnightDue))));
}

void DesktopRuntime::_rollOverDate()
{
    // The store takes in the new date before the snapshot is asked for. The timer fires only once,
    // so it has to be set again here, whether the timer or the safety tick led to this call.
    m_store.nudgeDateRollover();
    _launchLogged(broadcastSnapshot(), QStringLiteral("broadcastSnapshot"));
    _scheduleMidnightRollover();
}

// --- window and tray -------------------------------------------------------------------------

void DesktopRuntime::onWindowClose()
{
    // While quitting, a close must not turn into hiding the window. Signed out, closing is not
    // held back, so there is nothing to do.
    if (m_quitting || !_isSignedIn())
        return;
    // Without a tray nothing could bring the window back or quit: closing
    // quits, as "종료" does.
    if (!m_trayGateway->isAvailable())
        _launchLogged(quitApp(), QStringLiteral("quitApp"));
    else
        _launchLogged(_hideToTray(), QStringLiteral("_hideToTray"));
}

void DesktopRuntime::onTrayIconPressed(DesktopTrayPress press)
{
    switch (press) {
    case DesktopTrayPress::left:
        _launchLogged(_openMain(), QStringLiteral("_openMain"));
        return;
    case DesktopTrayPress::right:
        _launchLogged(_showTrayMenu(), QStringLiteral("_showTrayMenu"));
        return;
    }
}

void DesktopRuntime::onTrayMenuItemClick(const DesktopTrayItem &item)
{
    // The keys must match the ones _updateTrayMenu gives its items. An item without a key meets
    // none of the branches.
    const QString key = item.key.value_or(QString());
    if (key == QStringLiteral("open"))
        _launchLogged(_openMain(), QStringLiteral("_openMain"));
    else if (key == QStringLiteral("widget"))
        _launchLogged(_toggleAllWidgets(), QStringLiteral("_toggleAllWidgets"));
    else if (key == QStringLiteral("sync"))
        _launchLogged(_foregroundSync(), QStringLiteral("tray sync"));
    else if (key == QStringLiteral("quit"))
        _launchLogged(quitApp(), QStringLiteral("quitApp"));
}

QCoro::Task<> DesktopRuntime::_foregroundSync()
{
    auto running = m_coordinator.onForeground();
    co_await running;
}

QCoro::Task<> DesktopRuntime::_openMain(std::optional<QString> scheduleId)
{
    QPointer<DesktopRuntime> self(this);
    // The wish to see a schedule is published before the window is shown, and it stands even if
    // showing the window fails.
    if (scheduleId)
        DesktopNavigationIntent::scheduleId().set(*scheduleId);
    try {
        auto showing = m_windowGateway->show();
        co_await showing;
        if (!self)
            co_return;
        auto focusing = m_windowGateway->focus();
        co_await focusing;
        if (!self)
            co_return;
        // Set only after showing and focusing have worked. The dialog request follows because it
        // depends on this flag: an update found while the window was hidden can be offered now.
        m_mainWindowVisible = true;
        _requestUpdateDialog(false);
    } catch (...) {
        logRuntimeFailure(QStringLiteral("_openMain"), std::current_exception());
    }
}

QCoro::Task<> DesktopRuntime::_hideAutostartWindow()
{
    // Set before the hiding is tried, so showRoot and prepareWindowSurface treat the window as
    // hidden even if the gateway fails.
    m_mainWindowVisible = false;
    try {
        auto hiding = m_windowGateway->hide();
        co_await hiding;
    } catch (...) {
        logRuntimeFailure(QStringLiteral("_hideAutostartWindow"), std::current_exception());
    }
}

QCoro::Task<> DesktopRuntime::_hideToTray()
{
    QPointer<DesktopRuntime> self(this);
    // The epoch at the moment of closing. The hint belongs to this session and must not appear for
    // the next account.
    const QString epoch = m_sessionEpoch;
    m_mainWindowVisible = false;
    try {
        auto hiding = m_windowGateway->hide();
        co_await hiding;
    } catch (...) {
        logRuntimeFailure(QStringLiteral("_hideToTray, hide"), std::current_exception());
    }
    if (!self)
        co_return;
    const std::shared_ptr<DesktopPreferences> preferences = m_preferences;
    if (!preferences)
        co_return;
    // Captures by reference, which works because the locals live in this coroutine's frame for as
    // long as it runs. It is asked again after the waits below; the click handler further down
    // fires much later and therefore copies what it needs.
    const auto stillCurrent = [&] {
        return self && m_sessionEpoch == epoch && m_preferences == preferences && _isSignedIn();
    };
    try {
        auto reading = preferences->trayHintShown();
        const bool shown = co_await reading;
        if (shown || !stillCurrent())
            co_return;
        DesktopNotificationRequest hint;
        hint.id = trayHintId;
        hint.title = trayHintTitle;
        hint.body = trayHintBody;
        hint.silent = false;
        hint.onClick = [self, epoch] {
            if (self && self->m_sessionEpoch == epoch && self->_isSignedIn())
                self->_launchLogged(self->_openMain(), QStringLiteral("_openMain"));
        };
        auto showing = _showNotification(std::move(hint), epoch);
        co_await showing;
        if (!stillCurrent())
            co_return;
        // The mark is written only after the hint has been shown. If showing it throws, the mark
        // is missing and the hint comes again at the next close.
        auto marking = preferences->markTrayHintShown();
        co_await marking;
    } catch (...) {
        logRuntimeFailure(QStringLiteral("_hideToTray, residency hint"), std::current_exception());
    }
}

QCoro::Task<> DesktopRuntime::_showTrayMenu()
{
    try {
        auto opening = m_trayGateway->popup();
        co_await opening;
    } catch (...) {
        logRuntimeFailure(QStringLiteral("_showTrayMenu"), std::current_exception());
    }
}

QCoro::Task<> DesktopRuntime::_updateTrayMenu()
{
    QPointer<DesktopRuntime> self(this);
    // Without preferences the menu has four entries: open, sync, a separator and quit. With them a
    // fifth entry toggles the widgets, and its label names what a click would do, not the present
    // state.
    QList<DesktopTrayItem> items{{QStringLiteral("open"), QStringLiteral("노르바시 열기")}};
    if (const std::shared_ptr<DesktopPreferences> preferences = m_preferences) {
        // A failed read reaches the caller.
        auto reading = preferences->widgetEnabled();
        const bool widgetsOn = co_await reading;
        if (!self)
            co_return;
        items.append({QStringLiteral("widget"),
                      widgetsOn ? QStringLiteral("바탕화면 위젯 숨기기") : QStringLiteral("바탕화면 위젯 보이기")});
    }
    items.append({QStringLiteral("sync"), QStringLiteral("지금 동기화")});
    items.append(DesktopTrayItem::separator());
    items.append({QStringLiteral("quit"), QStringLiteral("종료")});
    try {
        auto setting = m_trayGateway->setMenu(items);
        co_await setting;
    } catch (...) {
        logRuntimeFailure(QStringLiteral("_updateTrayMenu"), std::current_exception());
    }
}

QCoro::Task<> DesktopRuntime::_toggleAllWidgets()
{
    // Without an account there are no widgets to toggle. Only the common switch is turned; the
    // separate choices for the two widgets stay as they are and count again when it is switched
    // on.
    const std::shared_ptr<DesktopPreferences> preferences = m_preferences;
    if (!preferences)
        co_return;
    auto reading = preferences->widgetEnabled();
    const bool on = co_await reading;
    // The write raises the preferences' change counter; its listener then
    // rebuilds the menu with the other label.
    auto writing = preferences->setWidgetEnabled(!on);
    co_await writing;
}

QCoro::Task<> DesktopRuntime::quitApp()
{
    // Set first, so that a close event arriving during the waits below is not taken as a wish to
    // hide the window. The exit call stands outside the try block: a failing gateway is logged and
    // the program still ends.
    m_quitting = true;
    try {
        auto releasing = m_windowGateway->setPreventClose(false);
        co_await releasing;
        auto removing = m_trayGateway->destroy();
        co_await removing;
    } catch (...) {
        logRuntimeFailure(QStringLiteral("quitApp"), std::current_exception());
    }
    // The event loop ends and the entry tears down in order, so writes still
    // queued for the account database are not lost.
    m_exitApplication(0);
}

// --- launch at login -------------------------------------------------------------------------

QCoro::Task<bool> DesktopRuntime::launchAtLoginEnabled()
{
    auto reading = m_launchAtLoginGateway->isEnabled();
    co_return co_await reading;
}

QCoro::Task<bool> DesktopRuntime::setLaunchAtLoginEnabled(bool enabled)
{
    auto writing = m_launchAtLoginGateway->setEnabled(enabled);
    co_return co_await writing;
}

std::shared_ptr<SettingsRuntime> DesktopRuntime::settingsRuntime()
{
    // The settings page gets functions and not the runtime itself, so it may outlive the runtime.
    // The three asynchronous ones then throw, while updateState returns a default state.
    QPointer<DesktopRuntime> self(this);
    auto runtime = std::make_shared<SettingsRuntime>();
    runtime->launchAtLoginEnabled = [self]() -> QCoro::Task<bool> {
        if (!self)
            throw StateException(QStringLiteral("The resident runtime is gone"));
        auto reading = self->launchAtLoginEnabled();
        co_return co_await reading;
    };
    runtime->setLaunchAtLoginEnabled = [self](bool enabled) -> QCoro::Task<bool> {
        if (!self)
            throw StateException(QStringLiteral("The resident runtime is gone"));
        auto writing = self->setLaunchAtLoginEnabled(enabled);
        co_return co_await writing;
    };
    runtime->checkForUpdates = [self](bool manual) -> QCoro::Task<bool> {
        if (!self)
            throw StateException(QStringLiteral("The resident runtime is gone"));
        auto checking = self->checkForUpdates(manual);
        co_return co_await checking;
    };
    runtime->updateState = [self] {
        SettingsUpdateState out;
        if (!self)
            return out;
        // The values are copied at the time of the call; to see the result of a later check the
        // page has to call again.
        const DesktopUpdateState &state = self->m_updateState.value();
        // The version line shows the running version before the first check too.
        out.currentVersion =
            state.currentVersion.isEmpty() ? self->m_runningVersion.read().text() : state.currentVersion;
        out.hasCheckError = state.hasCheckError();
        out.updateFound = state.severity() != DesktopUpdateSeverity::none;
        out.latestVersionLabel = state.info ? state.info->latestVersionLabel() : QString();
        return out;
    };
    return runtime;
}

// --- notification queue ----------------------------------------------------------------------

QCoro::Task<> DesktopRuntime::_queueNotificationOperation(std::function<QCoro::Task<>()> operation)
{
    // Showing and clearing notices share this one queue.
    auto running = m_notificationQueue.run(std::move(operation));
    co_await running;
}

QCoro::Task<> DesktopRuntime::_showNotification(DesktopNotificationRequest request, QString epoch)
{
    QPointer<DesktopRuntime> self(this);
    // The operation may get its turn after the runtime has gone. It then returns a task that has
    // already ended, so the queue can go on.
    auto queued = _queueNotificationOperation([self, request, epoch]() -> QCoro::Task<> {
        if (!self)
            return []() -> QCoro::Task<> { co_return; }();
        return self->_showNow(request, epoch);
    });
    co_await queued;
}

QCoro::Task<> DesktopRuntime::_showNow(DesktopNotificationRequest request, QString epoch)
{
    // The epoch is compared when the notice gets its turn, not when it was asked for. A notice
    // left over from the previous account is dropped here without an error, so callers that record
    // a notice as shown must compare the epoch themselves.
    if (epoch != m_sessionEpoch || !_isSignedIn())
        co_return;
    // The time limit is there because a notification service that never answers would otherwise
    // hold the task, and with it the queued operation, open for good.
    auto shown = withTimeout(m_notifier.show(std::move(request)), notificationTimeLimit, m_clock);
    co_await shown;
}

QCoro::Task<> DesktopRuntime::_clearNotifications()
{
    QPointer<DesktopRuntime> self(this);
    auto queued = _queueNotificationOperation([self]() -> QCoro::Task<> {
        if (!self)
            return []() -> QCoro::Task<> { co_return; }();
        return self->m_notifier.clearAll();
    });
    co_await queued;
}

} // namespace norvash

namespace norvash {

// --- updates ---------------------------------------------------------------------------------

QCoro::Task<bool> DesktopRuntime::checkForUpdates(bool manual)
{
    // Emitted for each request, even when the check is refused below because another one runs or
    // nobody is signed in.
    Q_EMIT updateCheckRequested(manual);
    if (m_updateCheckRunning)
        co_return false;
    if (!_isSignedIn() || !m_preferences)
        co_return false;
    QPointer<DesktopRuntime> self(this);
    // Set before the first wait, so a second call during the check returns false instead of
    // starting another. The flag is cleared on success and failure alike; if the runtime is gone
    // there is no member left to clear.
    m_updateCheckRunning = true;
    m_updateState.set(m_updateState.value().copyWith({.checking = true}));
    bool completed = false;
    try {
        auto checking = _checkForUpdates(manual);
        completed = co_await checking;
    } catch (...) {
        if (self) {
            logRuntimeFailure(QStringLiteral("checkForUpdates"), std::current_exception());
            // The failure is put into the state first; `checking` is then cleared in a second
            // change, which keeps the rest of the state.
            m_updateState.set(m_updateState.value().withCheckFailure());
        }
    }
    if (!self)
        co_return false;
    m_updateCheckRunning = false;
    m_updateState.set(m_updateState.value().copyWith({.checking = false}));
    co_return completed;
}

QCoro::Task<bool> DesktopRuntime::_checkForUpdates(bool manual)
{
    QPointer<DesktopRuntime> self(this);
    const QString epoch = m_sessionEpoch;
    const std::shared_ptr<DesktopPreferences> preferences = m_preferences;
    const auto stillCurrent = [&] {
        return self && m_sessionEpoch == epoch && m_preferences == preferences && _isSignedIn();
    };

    const QString current = m_runningVersion.read().text();
    // Published before the network is asked, so the running version is known even if fetching the
    // configuration fails.
    m_updateState.set(m_updateState.value().copyWith({.currentVersion = current}));

    auto fetchingConfig = m_coordinator.refreshAppConfig();
    const AppConfig config = co_await fetchingConfig;
    if (!self)
        co_return false;
    auto fetchingCatalog = m_coordinator.refreshCatalogConfig();
    const std::optional<CatalogConfig> catalog = co_await fetchingCatalog;
    if (!self)
        co_return false;
    // The lowest version allowed on Windows is passed on only if a catalogue came back.
    const DesktopUpdateResult result = DesktopUpdateInfo::fromConfig(
        config.values(), current, catalog ? catalog->minAppVersion.windows : std::nullopt);
    if (!stillCurrent())
        co_return false;

    bool dismissed = false;
    if (result.info) {
        auto reading = preferences->dismissedUpdateVersion();
        const std::optional<QString> stored = co_await reading;
        // Dismissing counts for one version only: a stored 1.2.0 hides 1.2.0, but 1.3.0 is offered
        // again. With nothing stored the comparison is false.
        dismissed = stored == result.info->latestVersion;
    }
    auto readingEnabled = preferences->updateNotificationsEnabled();
    const bool notificationsEnabled = co_await readingEnabled;
    auto readingSeen = preferences->seenUpdateDialogVersion();
    const std::optional<QString> seen = co_await readingSeen;
    // The preference reads waited on the account database too.
    if (!stillCurrent())
        co_return false;

    // The new state is built whole and set once, so observers never see the new version together
    // with the old dismissal or dialog mark.
    DesktopUpdateState next;
    next.currentVersion = current;
    next.info = result.info;
    next.dismissed = dismissed;
    next.checking = false;
    next.notificationsEnabled = notificationsEnabled;
    next.seenDialogVersion = seen;
    next.result = result.type;
    m_updateState.set(next);

    _requestUpdateDialog(manual);

    const DesktopUpdateState &state = m_updateState.value();
    // A visible window gets the dialog requested above, a hidden one a notice. A version whose
    // dialog was already seen gets no notice. state.info is read only after canShowDialog() has
    // been true, so the order of the conditions has to stay.
    if (m_mainWindowVisible || !state.canShowDialog() || state.seenDialogVersion == state.info->latestVersion)
        co_return true;
    auto readingToast = preferences->notificationToast();
    const bool toasts = co_await readingToast;
    if (!self)
        co_return false;
    // With notices switched off the check still counts as completed, hence true.
    if (!toasts)
        co_return true;
    auto announcing = _announceUpdate(preferences, epoch);
    co_return co_await announcing;
}

QCoro::Task<bool> DesktopRuntime::_announceUpdate(std::shared_ptr<DesktopPreferences> preferences, QString epoch)
{
    QPointer<DesktopRuntime> self(this);
    // A copy, because the shared state may change during the waits below while the notice has to
    // keep to one version.
    const DesktopUpdateState state = m_updateState.value();
    const QString latest = state.info->latestVersion;
    // A list of another kind fails the check; an unreadable file reads as empty.
    auto reading = m_installStore.notifiedUpdateVersions();
    QSet<QString> announced = co_await reading;
    if (!self)
        co_return false;
    // The announced versions are kept in the application's data folder and not in the account's
    // preferences. A version is therefore announced once per installation, not once for each
    // account that signs in.
    if (announced.contains(latest))
        co_return true;
    // Changed only in this local set for now; the file is written after the notice has been shown.
    announced.insert(latest);
    try {
        auto readingSound = preferences->notificationSound();
        const bool sound = co_await readingSound;
        if (!self)
            co_return false;
        DesktopNotificationRequest notice;
        notice.id = QStringLiteral("update:") + latest;
        notice.title = QStringLiteral("새 버전 ") + state.info->latestVersionLabel() + QStringLiteral("이 나왔어요");
        notice.body = state.severity() == DesktopUpdateSeverity::required ? requiredUpdateNoticeBody : updateNoticeBody;
        notice.silent = !sound;
        // The click may come long after this coroutine has ended, so pointer and epoch are copied.
        // After a change of account the click does nothing.
        notice.onClick = [self, epoch] {
            if (self && self->m_sessionEpoch == epoch && self->_isSignedIn())
                self->_launchLogged(self->_openMain(), QStringLiteral("_openMain"));
        };
        auto showing = _showNotification(std::move(notice), epoch);
        co_await showing;
        // _showNow drops a notice of an old session silently, so a return without an exception
        // does not prove that it appeared. If the session has moved on, the version is not
        // recorded as announced.
        if (!self || m_sessionEpoch != epoch || m_preferences != preferences || !_isSignedIn())
            co_return false;
        auto writing = m_installStore.setNotifiedUpdateVersions(std::move(announced));
        co_await writing;
    } catch (...) {
        // Not remembered: the next check announces this version again.
        if (self)
            logRuntimeFailure(QStringLiteral("checkForUpdates, update notice"), std::current_exception());
    }
    // True also after a failed notice: the update check itself was completed. Only a runtime that
    // is gone gives false.
    co_return static_cast<bool>(self);
}

void DesktopRuntime::_requestUpdateDialog(bool manual)
{
    const DesktopUpdateState &state = m_updateState.value();
    if (!state.info || !shouldRequestUpdateDialog(state, manual, m_mainWindowVisible))
        return;
    // The rising number makes a second request for the same version a different value from the
    // first, so the two can be told apart.
    ++m_updateDialogSequence;
    m_updateDialogRequest.set(DesktopUpdateDialogRequest{m_updateDialogSequence, *state.info});
}

QCoro::Task<> DesktopRuntime::dismissUpdate()
{
    QPointer<DesktopRuntime> self(this);
    const DesktopUpdateState &state = m_updateState.value();
    // A required update cannot be dismissed, and without a version there is nothing to remember.
    if (!state.info || state.info->latestVersion.isEmpty() || state.severity() == DesktopUpdateSeverity::required)
        co_return;
    // Copied before the wait, since `state` is a reference to the shared value, which may be
    // replaced meanwhile.
    const QString latest = state.info->latestVersion;
    if (const std::shared_ptr<DesktopPreferences> preferences = m_preferences) {
        auto writing = preferences->setDismissedUpdateVersion(latest);
        co_await writing;
        if (!self)
            co_return;
    }
    m_updateState.set(m_updateState.value().copyWith({.dismissed = true}));
}

QCoro::Task<> DesktopRuntime::markUpdateDialogSeen(QString version)
{
    QPointer<DesktopRuntime> self(this);
    if (const std::shared_ptr<DesktopPreferences> preferences = m_preferences) {
        auto writing = preferences->setSeenUpdateDialogVersion(version);
        co_await writing;
        if (!self)
            co_return;
    }
    const DesktopUpdateState &state = m_updateState.value();
    // A check that ran during the write may have found a newer version. The mark is then left out
    // of the state, so the newer version's dialog is not taken as seen.
    if (state.info && state.info->latestVersion == version)
        m_updateState.set(state.copyWith({.seenDialogVersion = std::optional<QString>(version)}));
}

// --- installation ----------------------------------------------------------------------------

QCoro::Task<> DesktopRuntime::installUpdate()
{
    QPointer<DesktopRuntime> self(this);
    // The details are copied, so the download keeps to one address, checksum and version even if a
    // check changes the state meanwhile. A call while an installation is active does nothing.
    const std::optional<DesktopUpdateInfo> info = m_updateState.value().info;
    if (!info || m_installProgress.value().isActive())
        co_return;
    if (!info->canInstallInApp()) {
        openUpdateDownload();
        co_return;
    }
    // Set before the first wait; this is what makes a second click find the installation active.
    m_installProgress.set({DesktopInstallPhase::downloading, 0.0, std::nullopt});
    try {
        // The download may report progress after the runtime has gone, so the callback holds it
        // weakly.
        const auto publish = [self](std::optional<double> fraction) {
            if (self)
                self->m_installProgress.set({DesktopInstallPhase::downloading, fraction, std::nullopt});
        };
        auto downloading = m_installer->download(QUrl(text::trim(info->downloadUrl)), info->sha256,
                                                 info->latestVersion, publish);
        const QString installer = co_await std::move(downloading);
        if (!self)
            co_return;
        m_installProgress.set({DesktopInstallPhase::launching, std::nullopt, std::nullopt});
        // The installer is started first and the program then quits, so that its files are free to
        // be replaced. If starting it throws, quitting is skipped and the failure is shown.
        m_installer->launchSilent(installer);
        auto quitting = quitApp();
        co_await quitting;
    } catch (...) {
        // The error is kept and thrown again inside a second try block to find its type. A
        // DesktopInstallException brings its own message for the user; any other error shows the
        // general one, and its details go to the log only.
        const std::exception_ptr error = std::current_exception();
        logRuntimeFailure(QStringLiteral("installUpdate"), error);
        QString message = installFailedMessage;
        try {
            std::rethrow_exception(error);
        } catch (const DesktopInstallException &failure) {
            message = failure.message();
        } catch (...) {
        }
        if (self)
            m_installProgress.set({DesktopInstallPhase::failed, std::nullopt, message});
    }
}

void DesktopRuntime::openUpdateDownload()
{
    const QString address = m_updateState.value().info ? text::trim(m_updateState.value().info->downloadUrl) : QString();
    // The address comes from the fetched configuration, so one that does not pass the check is not
    // handed to the browser and the call ends without a message.
    if (!isValidDesktopDownloadUrl(address))
        return;
    try {
        if (!UrlLauncher::current().openUrl(QUrl(address)))
            logRuntimeFailure(QStringLiteral("openUpdateDownload"),
                              std::make_exception_ptr(StateException(QStringLiteral("The browser did not start"))));
    } catch (...) {
        logRuntimeFailure(QStringLiteral("openUpdateDownload"), std::current_exception());
    }
}

} // namespace norvash

namespace norvash {

// --- widget windows --------------------------------------------------------------------------

std::shared_ptr<RepositorySet> DesktopRuntime::_scopeRepositories() const
{
    if (const auto &scope = m_coordinator.scope())
        return scope->resources()->repositories;
    return nullptr;
}

std::shared_ptr<const DemoStoreRows> DesktopRuntime::_storeRows(const std::shared_ptr<RepositorySet> &repositories,
                                                                const QStringList &tables, bool &wait) const
{
    // There are three results. Rows mean that the store's data can be used directly. Null with
    // `wait` false means that the build goes on without them. Null with `wait` true means that the
    // caller should stop, because the store is reading and its change signal starts the work
    // again.
    wait = false;
    if (!repositories)
        return nullptr;
    const std::shared_ptr<AppDatabase> &database = repositories->databasePointer();
    std::shared_ptr<const DemoStoreRows> rows = m_store.rows();
    // The rows must come from this account's database, and none of the listed tables may have
    // changed since they were read: if only `memos` has changed, all rows are refused.
    if (m_store.isHydrated() && rows && rows->isFrom(database)
        && std::none_of(tables.begin(), tables.end(), [&rows](const QString &table) { return rows->hasChanged(table); }))
        return rows;
    // The store of this account reads them now (its first load, or a load
    // after a change): its notification brings the work back.
    wait = m_store.coordinator() == &m_coordinator && m_store.isBound()
        && (m_store.state() == DemoStoreState::loading || m_store.isReloading());
    return nullptr;
}

std::optional<WidgetWindowHost::WindowId> DesktopRuntime::_widgetWindow(DesktopBootTarget target) const
{
    for (const auto &[known, window] : m_widgetWindows)
        if (known == target)
            return window;
    return std::nullopt;
}

QCoro::Task<> DesktopRuntime::broadcastSnapshot()
{
    QPointer<DesktopRuntime> self(this);
    {
        auto observing = _pending(QStringLiteral("broadcastSnapshot"));
        co_await observing;
    }
    if (!self)
        co_return;
    // One broadcast runs at a time. A call that arrives meanwhile asks for another round and
    // returns before that round has delivered anything.
    if (m_broadcastRunning) {
        m_broadcastRerun = true;
        co_return;
    }
    if (!_scopeRepositories() || !m_preferences)
        co_return;
    m_broadcastRunning = true;
    try {
        do {
            m_broadcastRerun = false;
            const QString epoch = m_sessionEpoch;
            const std::shared_ptr<RepositorySet> repositories = _scopeRepositories();
            const std::shared_ptr<DesktopPreferences> preferences = m_preferences;
            // In a do-while loop `continue` jumps to the condition at the end, so the loop stops
            // here unless another call has asked for a rerun.
            if (!repositories || !preferences)
                continue;
            {
                auto observing = _pending(QStringLiteral("buildSnapshot"));
                co_await observing;
            }
            if (!self)
                co_return;
            bool storeReading = false;
            std::shared_ptr<const DemoStoreRows> storeRows = _storeRows(
                repositories,
                {QStringLiteral("classes"), QStringLiteral("students"), QStringLiteral("schedules"),
                 QStringLiteral("memos"), QStringLiteral("todos"), QStringLiteral("attendance"),
                 QStringLiteral("timetable_slots")},
                storeReading);
            // Nothing is built from half-read data; _onDemoStoreChanged broadcasts again when the
            // store reports its change.
            if (storeReading)
                continue;
            // The builder gets references, so the shared pointers above have to stay in this scope
            // until the build is done.
            WidgetSnapshotBuilder builder(*repositories, *preferences, m_coordinator, m_clock);
            auto building = builder.build(epoch, std::move(storeRows));
            const DesktopWidgetSnapshot snapshot = co_await building;
            if (!self)
                co_return;
            // Work begun for another account never reaches a window.
            if (epoch != m_sessionEpoch || repositories != _scopeRepositories() || preferences != m_preferences)
                continue;
            // Kept before it is delivered, so that a reconciliation running at the same time can
            // already use it.
            m_latestSnapshot = snapshot;
            _scheduleSnapshotBoundaryRefresh(snapshot);
            {
                auto recovering = _recoverExistingWindows();
                co_await recovering;
            }
            if (!self)
                co_return;
            // A window made meanwhile gets the latest snapshot from _createWidget.
            const auto windows = m_widgetWindows;
            for (const auto &[target, window] : windows) {
                auto delivering = _deliverSnapshot(target, window, snapshot);
                co_await delivering;
                if (!self)
                    co_return;
            }
        } while (m_broadcastRerun);
    } catch (...) {
        if (self)
            m_broadcastRunning = false;
        throw;
    }
    m_broadcastRunning = false;
}

QCoro::Task<bool> DesktopRuntime::_deliverSnapshot(DesktopBootTarget target, WidgetWindowHost::WindowId window,
                                                   DesktopWidgetSnapshot snapshot)
{
    // The epoch is compared before sending and again after it. Only a delivery whose epoch still
    // holds at the end is recorded and gives true.
    if (!m_widgetHost || snapshot.sessionEpoch != m_sessionEpoch)
        co_return false;
    QPointer<DesktopRuntime> self(this);
    try {
        auto sending = m_widgetHost->invoke(window, QString::fromUtf16(kWidgetSnapshotMethod), snapshot.toJson());
        co_await sending;
    } catch (...) {
        if (!self)
            co_return false;
        logRuntimeFailure(QStringLiteral("_deliverSnapshot to ") + desktopBootTargetName(target),
                          std::current_exception());
        // Without the record the next reconciliation sends the snapshot again before it shows this
        // window.
        m_deliveredEpochs.remove(int(target));
        co_return false;
    }
    if (!self || snapshot.sessionEpoch != m_sessionEpoch)
        co_return false;
    m_deliveredEpochs.insert(int(target), snapshot.sessionEpoch);
    co_return true;
}

QCoro::Task<> DesktopRuntime::_recoverExistingWindows()
{
    // Looks for windows the host has but this object does not know, and is skipped once both
    // widgets are known. The target is read from each window's start arguments. A known target
    // takes over the id found, so the list holds one entry per target.
    if (!m_widgetHost || (_widgetWindow(DesktopBootTarget::widgetA) && _widgetWindow(DesktopBootTarget::widgetB)))
        co_return;
    for (const WidgetWindowHost::WindowEntry &entry : m_widgetHost->windows()) {
        const DesktopBootTarget target = parseDesktopBootArguments(entry.arguments);
        if (target == DesktopBootTarget::primary)
            continue;
        bool replaced = false;
        for (auto &known : m_widgetWindows) {
            if (known.first == target) {
                known.second = entry.id;
                replaced = true;
            }
        }
        if (!replaced)
            m_widgetWindows.append({target, entry.id});
    }
}

void DesktopRuntime::_cancelSnapshotBoundaryTimer()
{
    if (m_snapshotBoundaryTimer)
        m_snapshotBoundaryTimer->stop();
}

void DesktopRuntime::_scheduleSnapshotBoundaryRefresh(const DesktopWidgetSnapshot &snapshot)
{
    _cancelSnapshotBoundaryTimer();
    // Without a coming session no time is known at which the snapshot would go out of date, and
    // the old timer stays stopped.
    if (!snapshot.nextCounseling)
        return;
    if (!m_snapshotBoundaryTimer) {
        m_snapshotBoundaryTimer = m_clock.createTimer();
        m_snapshotBoundaryTimer->setSingleShot(true);
        m_snapshotBoundaryTimer->setCallback(
            [this] { _launchLogged(broadcastSnapshot(), QStringLiteral("snapshot boundary refresh")); });
    }
    // One second after the session begins, so that the build counts it begun.
    const qint64 untilStart = std::max<qint64>(0, m_clock.now().msecsTo(snapshot.nextCounseling->startsAt));
    m_snapshotBoundaryTimer->start(std::chrono::milliseconds(untilStart + 1000));
}

QCoro::Task<> DesktopRuntime::_reconcileWindows()
{
    QPointer<DesktopRuntime> self(this);
    {
        auto observing = _pending(QStringLiteral("_reconcileWindows"));
        co_await observing;
    }
    if (!self)
        co_return;
    // The shell or a preference may change after the running pass has read it. The flag makes that
    // pass go round once more, so the last change wins without two passes creating the same window
    // twice.
    if (m_reconcileRunning) {
        m_reconcileRerun = true;
        co_return;
    }
    m_reconcileRunning = true;
    try {
        do {
            m_reconcileRerun = false;
            auto once = _reconcileWindowsOnce();
            co_await once;
            if (!self)
                co_return;
        } while (m_reconcileRerun);
    } catch (...) {
        if (self)
            m_reconcileRunning = false;
        throw;
    }
    m_reconcileRunning = false;
}

QCoro::Task<> DesktopRuntime::_reconcileWindowsOnce()
{
    if (!m_widgetHost)
        co_return;
    QPointer<DesktopRuntime> self(this);
    const std::shared_ptr<DesktopPreferences> preferences = m_preferences;
    // Never over the sign-in, consent or password-change page.
    if (!preferences || !_isSignedIn() || !m_shellShown) {
        const auto windows = m_widgetWindows;
        for (const auto &[target, window] : windows) {
            auto hiding = _hideWidget(target, window);
            co_await hiding;
            if (!self)
                co_return;
        }
        co_return;
    }
    // Both stay false when the common switch is off, whatever the separate ones say; windows that
    // exist are then hidden further down and not closed.
    bool wantA = false;
    bool wantB = false;
    {
        auto reading = preferences->widgetEnabled();
        const bool enabled = co_await reading;
        if (!self)
            co_return;
        if (enabled) {
            auto readingA = preferences->widgetAEnabled();
            wantA = co_await readingA;
            auto readingB = preferences->widgetBEnabled();
            wantB = co_await readingB;
            if (!self)
                co_return;
        }
    }
    {
        auto recovering = _recoverExistingWindows();
        co_await recovering;
    }
    for (const DesktopBootTarget target : kRuntimeWidgetTargets) {
        const bool wanted = target == DesktopBootTarget::widgetA ? wantA : wantB;
        const std::optional<WidgetWindowHost::WindowId> window = _widgetWindow(target);
        if (wanted && !window) {
            auto creating = _createWidget(target);
            co_await creating;
        } else if (wanted) {
            // Never shown before it holds a snapshot of the current epoch.
            bool ready = false;
            // If the window was last sent epoch A and the session is now B, the current snapshot
            // is sent first and its success decides. Without a snapshot of this epoch `ready`
            // stays false and the window is hidden, so it cannot show the previous account's data.
            if (m_latestSnapshot && m_latestSnapshot->sessionEpoch == m_sessionEpoch) {
                ready = m_deliveredEpochs.value(int(target)) == m_sessionEpoch;
                if (!ready) {
                    auto delivering = _deliverSnapshot(target, *window, *m_latestSnapshot);
                    ready = co_await delivering;
                    if (!self)
                        co_return;
                }
            }
            if (ready) {
                auto showing = _showWidget(target, *window);
                co_await showing;
            } else {
                auto hiding = _hideWidget(target, *window);
                co_await hiding;
            }
        } else if (window) {
            auto hiding = _hideWidget(target, *window);
            co_await hiding;
        }
        if (!self)
            co_return;
    }
}

QCoro::Task<> DesktopRuntime::_createWidget(DesktopBootTarget target)
{
    if (!m_widgetHost)
        co_return;
    QPointer<DesktopRuntime> self(this);
    const QString name = desktopBootTargetName(target);
    std::optional<double> x;
    std::optional<double> y;
    if (const std::shared_ptr<DesktopPreferences> preferences = m_preferences) {
        auto reading = preferences->widgetPosition(name);
        const std::optional<QString> stored = co_await reading;
        if (!self)
            co_return;
        if (stored) {
            // A position that does not decode counts as none; failing here
            // would keep the window from ever appearing for this account.
            try {
                std::tie(x, y) = decodeWidgetPosition(*stored);
            } catch (...) {
                logRuntimeFailure(QStringLiteral("_createWidget, stored position of ") + name, std::current_exception());
            }
        }
    }
    // The window is entered in the list with no wait in between, so other coroutines cannot see a
    // state in which it exists but is unknown here.
    const WidgetWindowHost::WindowId window = m_widgetHost->createWindow(widgetWindowArguments(target, x, y));
    m_widgetWindows.append({target, window});
    // The window is shown only after it has received a snapshot. Without a current one it stays
    // unshown until a later reconciliation delivers it; a broadcast alone delivers but does not
    // show.
    if (m_latestSnapshot && m_latestSnapshot->sessionEpoch == m_sessionEpoch) {
        auto delivering = _deliverSnapshot(target, window, *m_latestSnapshot);
        const bool delivered = co_await delivering;
        if (!self || !delivered)
            co_return;
        auto showing = _showWidget(target, window);
        co_await showing;
    }
}

QCoro::Task<> DesktopRuntime::_showWidget(DesktopBootTarget target, WidgetWindowHost::WindowId window)
{
    // A window already marked as shown is left alone, so repeated passes do not call show() on it
    // again.
    if (!m_widgetHost || m_shownWidgets.contains(int(target)))
        co_return;
    m_widgetHost->show(window);
    m_shownWidgets.insert(int(target));
}

QCoro::Task<> DesktopRuntime::_hideWidget(DesktopBootTarget target, WidgetWindowHost::WindowId window)
{
    // The mark goes first and in every case, so a later _showWidget really shows the window again.
    m_shownWidgets.remove(int(target));
    if (m_widgetHost)
        m_widgetHost->hide(window);
    co_return;
}

QCoro::Task<> DesktopRuntime::_invalidateAndHideWidgets(QString newEpoch)
{
    QPointer<DesktopRuntime> self(this);
    {
        auto observing = _pending(QStringLiteral("_invalidateAndHideWidgets"));
        co_await observing;
    }
    if (!self || !m_widgetHost)
        co_return;
    {
        auto recovering = _recoverExistingWindows();
        co_await recovering;
    }
    const auto windows = m_widgetWindows;
    for (const auto &[target, window] : windows) {
        try {
            // Tells the window the new epoch so that it can drop what it holds. If the message
            // fails it is logged and the window is hidden all the same: the old account's data
            // must not stay on the desktop. Forgetting the delivery forces a new snapshot before
            // the window is shown again.
            auto telling = m_widgetHost->invoke(window, QString::fromUtf16(kWidgetInvalidateMethod),
                                                Json{{"sessionEpoch", json::toStd(newEpoch)}});
            co_await telling;
        } catch (...) {
            if (!self)
                co_return;
            logRuntimeFailure(QStringLiteral("_invalidateAndHideWidgets, ") + desktopBootTargetName(target),
                              std::current_exception());
        }
        if (!self)
            co_return;
        m_deliveredEpochs.remove(int(target));
        auto hiding = _hideWidget(target, window);
        co_await hiding;
        if (!self)
            co_return;
    }
}

QCoro::Task<Json> DesktopRuntime::_onCommand(QString method, Json argument)
{
    // A method name other than the command method is answered with an exception, not with a failed
    // result.
    if (method != QStringView(kWidgetCommandMethod))
        throw WidgetChannelException(WidgetChannelException::Kind::notImplemented,
                                     QStringLiteral("Method %1 is not implemented").arg(method));
    const WidgetCommand command = WidgetCommand::fromJson(argument);
    // A widget may still hold the previous session's epoch when the user clicks it. Such a command
    // is refused with an ordinary answer, so it is not carried out on the new account's data.
    if (!widgetCommandMatchesEpoch(command, m_sessionEpoch))
        co_return WidgetCommandResult{false, Json{{"error", "stale_session"}}}.toJson();
    QPointer<DesktopRuntime> self(this);
    if (command.type == WidgetCommandType::requestSnapshot) {
        auto broadcasting = broadcastSnapshot();
        co_await broadcasting;
        if (!self)
            throw StateException(QStringLiteral("The main window's runtime is gone"));
        // The snapshot itself travels as a "snapshot" message.
        const bool current = m_latestSnapshot && m_latestSnapshot->sessionEpoch == m_sessionEpoch;
        co_return WidgetCommandResult{current, Json{{"sessionEpoch", json::toStd(m_sessionEpoch)}}}.toJson();
    }
    // The local pointer keeps the handler alive during the call, as a change of account resets the
    // member. A null handler means that no account is set up yet, and the answer is a plain
    // failure.
    const std::shared_ptr<RepositoryWidgetCommandHandler> handler = m_commandHandler;
    if (!handler)
        co_return WidgetCommandResult{false, Json::object()}.toJson();
    auto calling = handler->call(command);
    const WidgetCommandResult result = co_await calling;
    co_return result.toJson();
}

} // namespace norvash
