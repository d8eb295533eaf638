#pragma once

#include "desktop/runtime/DesktopTrayGateway.h"
#include "desktop/runtime/DesktopWindowGateway.h"
#include "desktop/runtime/FirstFrameWatch.h"
#include "desktop/runtime/LaunchAtLoginGateway.h"
#include "desktop/runtime/LocalDesktopNotifier.h"
#include "desktop/runtime/ToastScheduler.h"
#include "desktop/notifications/AiCompletionDetector.h"
#include "desktop/updates/DesktopInstallProgress.h"
#include "desktop/updates/DesktopUpdateState.h"
#include "desktop/updates/FileDesktopInstallStore.h"

#include "core/Json.h"
#include "core/SerialQueue.h"
#include "desktop/widgetprotocol/DesktopWidgetSnapshot.h"
#include "desktop/widgetprotocol/WidgetWindowArguments.h"
#include "desktop/widgetprotocol/WidgetWindowHost.h"
#include "platform/DesktopNotifier.h"

#include <QMainWindow>
#include <QObject>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace norvash {

class AppDatabase;
class Clock;
class DemoStore;
struct DemoStoreRows;
class DesktopPreferences;
class InstallerLauncher;
struct LocalMirrorRow;
class RepositorySet;
class RepositoryWidgetCommandHandler;
class WindowsInstallerUpdater;
class RunningVersion;
class SessionCoordinator;
class Timer;
struct SettingsRuntime;
enum class AppLifecycleState;

// What the runtime is built from; every empty member takes the program's own.
struct DesktopRuntimeDeps {
    // Every timer of the runtime; null: the system clock.
    Clock *clock = nullptr;
    // The system's desktop notices.
    std::unique_ptr<DesktopNotifier> notifier;
    // Made over the runtime's main window.
    std::function<std::unique_ptr<DesktopWindowGateway>(QMainWindow &window)> windowGateway;
    std::unique_ptr<DesktopTrayGateway> trayGateway;
    std::unique_ptr<LaunchAtLoginGateway> launchAtLoginGateway;
    // Null: DemoStore::instance().
    DemoStore *store = nullptr;
    // Ends the program's event loop; QCoreApplication::exit when empty.
    std::function<void(int code)> exitApplication;
    // The running program's version; null: RunningVersion::current().
    RunningVersion *runningVersion = nullptr;
    // Where "desktop_install.json" lives; empty: the application-data folder.
    std::function<QString()> applicationSupportFolder;
    // Where the installer is downloaded to; empty: the user's own temporary
    // folder.
    std::function<QString()> temporaryFolder;
    // Starts a downloaded installer; null: InstallerLauncher::system().
    InstallerLauncher *installerLauncher = nullptr;
    // The widget windows' facility; null: this program shows no widget
    // windows (snapshots are still built, and commands answered).
    std::unique_ptr<WidgetWindowHost> widgetWindows;
    // Sees these steps as each starts, in order, and may fail it:
    // "broadcastSnapshot", "buildSnapshot" (each build of a broadcast),
    // "_reconcileWindows", "_invalidateAndHideWidgets",
    // "installCommandChannel", and the reminder and AI notice steps
    // ("_rearmToasts", "_checkAiTransitions", "_restoreAiState",
    // "setJobCreatedHook"), each before its own work.
    std::function<QCoro::Task<>(QString step)> pendingStep;
};

// Keeps the program resident while the teacher works elsewhere: owns the main
// window's behaviour towards the system (minimum size, close to the tray, tray
// icon and menu, launch at login), the desktop notices and the periodic work,
// and re-aligns them with the signed-in account whenever the account scope
// changes. Made once, after the session coordinator; lives as long as the
// process. UI thread only.
class DesktopRuntime final : public QObject, public DesktopWindowListener, public DesktopTrayListener {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopRuntime)

public:
    static constexpr int minimumWidth = 760;
    static constexpr int minimumHeight = 440;
    static constexpr std::chrono::seconds safetyTickInterval{60};
    static constexpr std::chrono::seconds updateCheckInterval{21600};
    static constexpr std::chrono::seconds notificationTimeLimit{10};
    static constexpr std::chrono::seconds storeLoadWait{5};
    // How long a wait for the main window's first frame lasts when it never comes.
    static constexpr std::chrono::milliseconds firstFrameWait{2000};

    static inline const QString trayHintId = QStringLiteral("tray-residency-hint");
    static inline const QString trayHintTitle = QStringLiteral("노르바시는 트레이에서 계속 실행돼요");
    static inline const QString trayHintBody = QStringLiteral("작업 표시줄의 노르바시 아이콘을 누르면 다시 열 수 있어요.");

    // Registers nothing and starts no timer.
    DesktopRuntime(SessionCoordinator &coordinator, bool startedFromAutostart, DesktopRuntimeDeps deps = {},
                   QObject *parent = nullptr);
    ~DesktopRuntime() override;

    SessionCoordinator &coordinator() const { return m_coordinator; }
    QMainWindow *mainWindow() const { return m_window; }
    bool startedFromAutostart() const { return m_startedFromAutostart; }
    const QString &sessionEpoch() const { return m_sessionEpoch; }
    bool isMainWindowVisible() const { return m_mainWindowVisible; }
    bool isQuitting() const { return m_quitting; }
    // The current scope's preferences: only while signed in with a database.
    const std::shared_ptr<DesktopPreferences> &preferences() const { return m_preferences; }
    // The reminder keys already delivered in this scope.
    QStringList toastDedupeKeys() const { return m_toastDedupe->keys(); }
    // The wait the reminder timer was last armed for while it runs; none
    // while no reminder is pending.
    std::optional<std::chrono::milliseconds> reminderTimerInterval() const;
    // How many reminder runs have started; a run that a newer one overtakes
    // shows nothing more.
    int reminderRunsStarted() const { return m_reminderGeneration; }
    // The AI notices' view of this scope's work items and server jobs.
    const AiCompletionDetector &aiDetector() const { return *m_aiDetector; }
    const AiJobRegistry &jobRegistry() const { return m_jobRegistry; }
    bool isAiCheckRunning() const { return m_aiCheckRunning; }
    // Whether widget commands are carried out for the current scope.
    bool hasCommandHandler() const { return m_commandHandler != nullptr; }
    // The last snapshot built for the current epoch; none after a scope change.
    const std::optional<DesktopWidgetSnapshot> &latestSnapshot() const { return m_latestSnapshot; }
    // Whether a broadcast runs; a request meanwhile only makes it build once more.
    bool isBroadcastRunning() const { return m_broadcastRunning; }
    // The widget windows known to this process, in the order they became known.
    const QList<std::pair<DesktopBootTarget, WidgetWindowHost::WindowId>> &widgetWindows() const
    {
        return m_widgetWindows;
    }
    bool isWidgetShown(DesktopBootTarget target) const { return m_shownWidgets.contains(int(target)); }
    bool updateNotificationsEnabled() const { return m_updateState.value().notificationsEnabled; }
    LocalDesktopNotifier &notifier() { return m_notifier; }
    bool isScopeSyncRunning() const { return m_scopeSyncRunning; }

    // Window gateway, minimum size, autostart hiding, listeners, notices, tray,
    // timers, then the first scope synchronisation, awaited (unless deferred).
    QCoro::Task<> initialize();
    // Called by the program's start before initialize: the first scope
    // synchronisation (snapshot, reminders, AI notices, update check) then
    // starts once the window that showRoot shows has drawn its first frame
    // (firstFrame), so that none of the account's work comes before the
    // window. While the account's store still makes its
    // first load then, the work waits for that load (which the shell waits
    // for), at most storeLoadWait. Until then the listeners wait for it.
    void deferStartWorkToFirstFrame() { m_deferStartWork = true; }
    bool isStartWorkPending() const { return m_startWorkPending; }
    // Makes the main window's drawing surface at the window's size and has
    // its memory touched on a worker: memory new to the process costs a page
    // fault at its first write, and for a whole window that held the UI thread
    // for longer than a frame when the first paint took them all. Nothing to
    // do for a window that starts hidden.
    QCoro::Task<> prepareWindowSurface();
    // Puts the root page into the main window; shows it unless hidden. The
    // first call starts the watch for the window's first frame.
    void showRoot(QWidget *root);
    // The main window's first frame since showRoot: drawn on the turn after
    // its first paint, at once when the window starts hidden, and after
    // firstFrameWait on the runtime's clock when it never draws. The start
    // work and the root's shell both wait for it.
    FirstFrameWatch &firstFrame() const { return *m_firstFrame; }
    // Whether the shell is what the root shows, past the consent and
    // password-change gates. The widget windows show only while it is (and
    // the session is signed in); a change reconciles them.
    void setShellShown(bool shown);
    bool isShellShown() const { return m_shellShown; }

    // The update state that the banner, dialog, gate and settings page read,
    // and the latest request for the "new version" dialog.
    DesktopUpdateStateSlot &updateState() { return m_updateState; }
    DesktopUpdateDialogRequestSlot &updateDialogRequest() { return m_updateDialogRequest; }
    // Reads the service's release feed against the running version and
    // publishes the outcome; then asks for the dialog (window shown) or shows
    // one toast per version for the installation (window hidden). True when
    // the check ran to its end, a malformed feed included; false when it was
    // skipped (one already running, signed out), overtaken by a change of
    // account, or failed.
    QCoro::Task<bool> checkForUpdates(bool manual = false);
    // Posts a dialog request when the state and the main window allow it.
    void _requestUpdateDialog(bool manual);
    // The teacher closed the banner of an available (not required) update.
    QCoro::Task<> dismissUpdate();
    // The dialog of `version` was shown.
    QCoro::Task<> markUpdateDialogSeen(QString version);

    // Where an installation from inside the program stands; checks never
    // reset it.
    DesktopInstallProgressSlot &installProgress() { return m_installProgress; }
    // Downloads, verifies and starts the installer of the state's release
    // and quits; opens the download address instead when the feed names no
    // usable digest. One at a time: a call while one runs does nothing. A
    // failure ends in the failed phase with its message.
    QCoro::Task<> installUpdate();
    // Opens the release's download address in the browser when it is valid.
    void openUpdateDownload();
    static inline const QString installFailedMessage =
        QStringLiteral("업데이트를 설치하지 못했어요. 잠시 후 다시 시도해 주세요.");

    // For the settings page; failures reach the caller.
    QCoro::Task<bool> launchAtLoginEnabled();
    QCoro::Task<bool> setLaunchAtLoginEnabled(bool enabled);
    // What the settings page gets of the runtime.
    std::shared_ptr<SettingsRuntime> settingsRuntime();
    // Releases the close button and the tray icon, then ends the event loop
    // with 0, so that the entry's teardown still runs.
    QCoro::Task<> quitApp();

    // Listeners.
    void _onSessionChanged();
    // Starts the first scope pass once the store's first load has ended.
    void _startDeferredWork();
    bool _storeLoadsThisAccount() const;
    // A single-shot limit on the runtime's clock that starts the deferred work.
    std::unique_ptr<Timer> _startWorkLimit(std::chrono::milliseconds wait);
    void _onDemoStoreChanged();
    void _onPreferencesChanged();
    void _onLifecycleState(AppLifecycleState state);

    // Window and tray events.
    void onWindowClose() override;
    void onTrayIconPressed(DesktopTrayPress press) override;
    void onTrayMenuItemClick(const DesktopTrayItem &item) override;

    // Single flight with a re-run flag: a call during a pass asks for one
    // more pass and returns at once.
    QCoro::Task<> _syncScope();
    QCoro::Task<> _openMain(std::optional<QString> scheduleId = std::nullopt);
    QCoro::Task<> _hideToTray();
    QCoro::Task<> _updateTrayMenu();
    QCoro::Task<> _toggleAllWidgets();
    QCoro::Task<> _runSafetyTick();

    // Widget windows. Single flight with a re-run flag: builds a snapshot for
    // the current epoch and delivers it to every known widget window. A
    // failing build reaches the caller.
    QCoro::Task<> broadcastSnapshot();
    // True when the snapshot was sent and is still current.
    QCoro::Task<bool> _deliverSnapshot(DesktopBootTarget target, WidgetWindowHost::WindowId window,
                                       DesktopWidgetSnapshot snapshot);
    QCoro::Task<> _recoverExistingWindows();
    void _scheduleSnapshotBoundaryRefresh(const DesktopWidgetSnapshot &snapshot);
    // Single flight with a re-run flag over _reconcileWindowsOnce.
    QCoro::Task<> _reconcileWindows();
    QCoro::Task<> _reconcileWindowsOnce();
    QCoro::Task<> _createWidget(DesktopBootTarget target);
    QCoro::Task<> _showWidget(DesktopBootTarget target, WidgetWindowHost::WindowId window);
    QCoro::Task<> _hideWidget(DesktopBootTarget target, WidgetWindowHost::WindowId window);
    QCoro::Task<> _invalidateAndHideWidgets(QString newEpoch);
    // The handler of the widget command channel: method "command" with a
    // command's wire map; the reply's wire map.
    QCoro::Task<Json> _onCommand(QString method, Json argument);

    // The notification queue: every notice operation runs after the one
    // before it, each with its own outcome.
    QCoro::Task<> _queueNotificationOperation(std::function<QCoro::Task<>()> operation);
    // Shows the request when `epoch` is still current and the session signed
    // in, waiting at most notificationTimeLimit; otherwise does nothing.
    QCoro::Task<> _showNotification(DesktopNotificationRequest request, QString epoch);
    QCoro::Task<> _clearNotifications();

    // Reminders: one run computes the schedules' reminder occurrences, shows
    // the due ones not yet delivered and arms the timer for the next one. A
    // newer run supersedes an older one at its next wait.
    QCoro::Task<> _rearmToasts();
    // The reminder text of a schedule row: "09:05 김하나 상담".
    static QString _notificationBody(const LocalMirrorRow &schedule, const QHash<QString, QString> &studentNames);

    // AI completion notices. The API client's job-created hook.
    void _registerJob(const QString &jobId, const QString &targetType, const QString &targetId);
    std::optional<QString> _jobIdForTarget(const QString &outputId) const;
    // Gathers the account's AI work items and shows one notice per item that
    // has just finished. Single flight: a call during a check returns at once.
    QCoro::Task<> _checkAiTransitions();
    // Writes the detector and the registry to the given preferences when
    // they are still the current ones (the current ones when none is given).
    QCoro::Task<> _persistAiState(std::shared_ptr<DesktopPreferences> preferences = nullptr);
    QCoro::Task<> _restoreAiState(std::shared_ptr<DesktopPreferences> preferences);
    QCoro::Task<> _openAiTarget(AiWorkSnapshot item);

    // Whether two scope keys name one database object: by owner, so a new
    // database at a freed one's address is another database.
    static bool _sameDatabase(const std::weak_ptr<AppDatabase> &a, const std::weak_ptr<AppDatabase> &b);

    static inline const QString updateNoticeBody = QStringLiteral("앱을 열어 업데이트 내용을 확인해 주세요.");
    static inline const QString requiredUpdateNoticeBody = QStringLiteral("안전한 사용을 위해 업데이트해 주세요.");

Q_SIGNALS:
    // Every call of checkForUpdates, before its rules decide whether it runs.
    void updateCheckRequested(bool manual);

private:
    struct ScopeKey {
        std::weak_ptr<AppDatabase> database;
        std::optional<QString> userId;
        bool signedIn = false;
    };

    bool _isSignedIn() const;
    ScopeKey _currentScopeKey() const;
    bool _scopeMovedFromRecorded() const;
    QCoro::Task<> _syncScopeOnce();
    QCoro::Task<> _pending(QString step);
    QCoro::Task<> _showNow(DesktopNotificationRequest request, QString epoch);
    QCoro::Task<> _hideAutostartWindow();
    QCoro::Task<> _showTrayMenu();
    QCoro::Task<> _preferencesChanged();
    // After a pass or a preferences change: broadcastSnapshot,
    // _reconcileWindows, _updateTrayMenu and _rearmToasts, in this order.
    QCoro::Task<> _followScopeAndPreferences();
    QCoro::Task<> _foregroundSync();
    void _armReminderTimer(std::chrono::milliseconds wait);
    void _armReminderRetry();
    void _cancelReminderTimer();
    // The items of one AI check, in the order the check gathers them; a
    // failing output list or job fetch only drops its items.
    QCoro::Task<QList<AiWorkSnapshot>> _gatherAiItems(std::shared_ptr<AppDatabase> database,
                                                      std::function<bool()> isCurrent);
    QCoro::Task<bool> _checkForUpdates(bool manual);
    // The toast of a check whose main window is hidden; false when the check
    // was overtaken by a change of account meanwhile.
    QCoro::Task<bool> _announceUpdate(std::shared_ptr<DesktopPreferences> preferences, QString epoch);
    void _scheduleMidnightRollover();
    void _rollOverDate();
    void _launchLogged(QCoro::Task<> task, QString step);
    std::shared_ptr<RepositorySet> _scopeRepositories() const;
    // The desktop store's rows of `repositories`' database when none of
    // `tables` changed since it read them. Null otherwise; then `wait` tells
    // whether the store is reading them now and will notify once it has.
    std::shared_ptr<const DemoStoreRows> _storeRows(const std::shared_ptr<RepositorySet> &repositories,
                                                   const QStringList &tables, bool &wait) const;
    std::optional<WidgetWindowHost::WindowId> _widgetWindow(DesktopBootTarget target) const;
    void _cancelSnapshotBoundaryTimer();

    SessionCoordinator &m_coordinator;
    Clock &m_clock;
    DemoStore &m_store;
    std::function<void(int)> m_exitApplication;
    std::function<QCoro::Task<>(QString)> m_pendingStep;
    QPointer<QMainWindow> m_window;
    // Before the notifier: on Windows the notices are the tray icon's balloons.
    std::unique_ptr<DesktopTrayGateway> m_trayGateway;
    std::unique_ptr<DesktopNotifier> m_systemNotifier;
    LocalDesktopNotifier m_notifier;
    std::unique_ptr<LaunchAtLoginGateway> m_launchAtLoginGateway;
    std::unique_ptr<DesktopWindowGateway> m_windowGateway;
    bool m_startedFromAutostart;
    RunningVersion &m_runningVersion;
    FileDesktopInstallStore m_installStore;
    DesktopUpdateStateSlot m_updateState;
    DesktopUpdateDialogRequestSlot m_updateDialogRequest;
    DesktopInstallProgressSlot m_installProgress;
    std::unique_ptr<WindowsInstallerUpdater> m_installer;

    ScopeKey m_recordedScope;
    bool m_scopeRecorded = false;
    QString m_sessionEpoch;
    std::shared_ptr<RepositoryWidgetCommandHandler> m_commandHandler;
    bool m_commandChannelInstalled = false;
    std::shared_ptr<DesktopPreferences> m_preferences;

    std::unique_ptr<WidgetWindowHost> m_widgetHost;
    // Added when made or adopted, never removed; a re-adopted one keeps its place.
    QList<std::pair<DesktopBootTarget, WidgetWindowHost::WindowId>> m_widgetWindows;
    QSet<int> m_shownWidgets;
    QHash<int, QString> m_deliveredEpochs;
    std::optional<DesktopWidgetSnapshot> m_latestSnapshot;
    std::unique_ptr<Timer> m_snapshotBoundaryTimer;
    bool m_broadcastRunning = false;
    bool m_broadcastRerun = false;
    bool m_reconcileRunning = false;
    bool m_reconcileRerun = false;
    std::shared_ptr<ToastDedupe> m_toastDedupe = std::make_shared<ToastDedupe>();
    std::shared_ptr<QSet<QString>> m_remindersInDelivery = std::make_shared<QSet<QString>>();
    int m_reminderGeneration = 0;
    // A reminder run ended waiting for the store's rows: the store's next
    // notification runs it again, whatever that notification is about.
    bool m_remindersAwaitStore = false;
    std::unique_ptr<Timer> m_reminderTimer;
    std::chrono::milliseconds m_reminderArmedFor{0};
    // When a failed display is to be looked at again; kept here, not in
    // the run that failed, so a newer run that overtakes it keeps the date.
    std::optional<QDateTime> m_reminderRetryAt;

    std::shared_ptr<AiCompletionDetector> m_aiDetector = std::make_shared<AiCompletionDetector>();
    AiJobRegistry m_jobRegistry;
    bool m_aiCheckRunning = false;

    std::unique_ptr<Timer> m_midnightTimer;
    // When the midnight timer is due by the wall clock; a timer that slept
    // through it leaves the roll-over to the next safety tick.
    QDateTime m_midnightDue;
    std::unique_ptr<Timer> m_safetyTickTimer;
    std::unique_ptr<Timer> m_updateCheckTimer;

    bool m_mainWindowVisible;
    bool m_deferStartWork = false;
    // The first scope synchronisation waits for the window's first frame.
    bool m_startWorkPending = false;
    FirstFrameWatch *m_firstFrame;
    // Lives while the start work waits for the store's first load.
    QPointer<QObject> m_storeLoadWatch;
    // The store wait's limit, on the runtime's clock.
    std::unique_ptr<Timer> m_storeLoadLimit;
    bool m_shellShown = false;
    bool m_scopeSyncRunning = false;
    bool m_scopeSyncRerun = false;
    bool m_quitting = false;
    bool m_updateCheckRunning = false;
    int m_updateDialogSequence = 0;
    SerialQueue m_notificationQueue;
};

} // namespace norvash
