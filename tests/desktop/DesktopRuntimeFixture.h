/*
 * Builds a desktop runtime around a session with the development service, so that a test can drive
 * sign-ins and then read one ordered log of what the runtime did. Set-up leaves the session signed
 * out and no runtime yet; a test calls make, adjusts the fakes if it needs to and then
 * initializes, or does both through makeAndInitialize. The window, notifier and tray fakes and the
 * runtime's named steps all append to the shared log. The sign-up and sign-in helpers return once
 * the runtime and the first sync have come to rest.
 */
#pragma once
// The resident runtime over a signed-in account of the development service,
// with fake window, tray, launch-at-login and notice facilities that write
// their calls to one log.

#include "RootTestSupport.h"
#include "RuntimeFakes.h"

#include "account/store/DemoStore.h"
#include "account/store/DesktopPreferences.h"
#include "account/sync/SyncEngine.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/runtime/PluginDesktopWindowGateway.h"

#include <QMainWindow>

#include <gtest/gtest.h>

namespace norvash::test {

using namespace std::chrono_literals;

inline const QString kDesktopRuntimePassword = QStringLiteral("password-s3cr3t");
inline const QString kFirst = QStringLiteral("first@example.com");
inline const QString kSecond = QStringLiteral("second@example.com");

// A whole pass for a signed-in account whose scope has not changed. Signed out, the first entry
// reads off and buildSnapshot is missing; a changed scope adds entries such as
// _invalidateAndHideWidgets.
inline const QStringList kPassSteps{QStringLiteral("window.preventClose on"), QStringLiteral("broadcastSnapshot"),
                             QStringLiteral("buildSnapshot"),
                             QStringLiteral("_reconcileWindows"), QStringLiteral("tray.setMenu"),
                             QStringLiteral("_rearmToasts"), QStringLiteral("_checkAiTransitions")};

struct RuntimeOptions {
    bool autostart = false;
    // Null means the fixture's own virtual clock. Another clock must outlive the runtime, which
    // goes on reading it.
    Clock *clock = nullptr;
    // The real main window instead of the fake gateway.
    bool realWindow = false;
    // Read by the fake gateway's factory alone, so it has no effect together with realWindow.
    bool failWindow = false;
};

class DesktopRuntimeTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<SessionInstance>(dev.service.baseUrl(), clock);
        runCoro(session().initialize());
        ASSERT_EQ(session().status(), SessionStatus::signedOut);
    }

    void TearDown() override
    {
        // The runtime was built on a reference to the session that instance owns, so it has to go
        // first.
        runtime.reset();
        instance.reset();
    }

    SessionCoordinator &session() { return *instance->session; }

    void make(RuntimeOptions options = {})
    {
        DesktopRuntimeDeps deps;
        deps.clock = options.clock ? options.clock : &clock;
        auto notifierFake = std::make_unique<FakeDesktopNotifier>(log);
        // Taken before the move: from then on the runtime owns the fake, and this pointer is good
        // no longer than the runtime. The tray and launch fakes are handled alike.
        notifier = notifierFake.get();
        deps.notifier = std::move(notifierFake);
        if (options.realWindow) {
            deps.windowGateway = [this](QMainWindow &window) {
                return std::make_unique<PluginDesktopWindowGateway>(window, [this](int code) { exits << code; });
            };
        } else {
            deps.windowGateway = [this, fail = options.failWindow](QMainWindow &) {
                auto fake = std::make_unique<FakeWindowGateway>(log);
                fake->failInitialize = fail;
                // Set when the runtime asks for its window gateway, so the pointer stays null with
                // a real window.
                window = fake.get();
                return fake;
            };
        }
        auto trayFake = std::make_unique<FakeTrayGateway>(log);
        tray = trayFake.get();
        deps.trayGateway = std::move(trayFake);
        auto launchFake = std::make_unique<FakeLaunchAtLoginGateway>();
        launch = launchFake.get();
        deps.launchAtLoginGateway = std::move(launchFake);
        deps.store = &store;
        deps.exitApplication = [this](int code) { exits << code; };
        deps.pendingStep = [this](QString step) { return pendingStep(std::move(step)); };
        runtime = std::make_unique<DesktopRuntime>(session(), options.autostart, std::move(deps));
        // The update check has its own tests; here only its place in the order counts.
        QObject::connect(runtime.get(), &DesktopRuntime::updateCheckRequested, runtime.get(),
                         [this](bool) { *log << QStringLiteral("checkForUpdates"); });
    }

    void makeAndInitialize(RuntimeOptions options = {})
    {
        make(options);
        runCoro(runtime->initialize());
    }

    // Logs the step before anything else, so a held or throwing step is already in the log. An
    // exception from onStep passes through to the runtime.
    QCoro::Task<> pendingStep(QString step)
    {
        *log << step;
        // Once hold is completed, later passes go straight through the same step.
        if (holdStep == step && hold && !hold->done) {
            norvash::detail::Completion<void>::Awaiter waiting{hold};
            co_await waiting;
        }
        if (onStep) {
            auto extra = onStep(step);
            co_await extra;
        }
    }

    bool settle() { return waitUntil([this] { return !runtime->isScopeSyncRunning(); }); }
    // The scope's first sync pass ends with a change notice, which runs one
    // more runtime pass; on a busy machine it ends after the sign-in's own
    // pass, so a test that counts the steps of its next pass waits for both.
    bool settleFirstSync()
    {
        return waitUntil([this] {
            if (runtime->isScopeSyncRunning())
                return false;
            if (!session().scope())
                return true;
            const SyncEngine &engine = session().scope()->syncEngine();
            // A first sync that ended in an error counts as finished too; an unknown hasSyncedOnce
            // counts as not yet.
            return !engine.isSyncing() && (engine.hasSyncedOnce().value_or(false) || engine.lastError());
        });
    }

    void signUp(const QString &email)
    {
        runCoro(instance->client->startSignup(email));
        runCoro(session().signUp(email, dev.mailed.value(email), kDesktopRuntimePassword));
        ASSERT_EQ(session().status(), SessionStatus::signedIn);
        ASSERT_TRUE(settleFirstSync());
    }
    void signIn(const QString &email)
    {
        runCoro(session().signIn(email, kDesktopRuntimePassword));
        ASSERT_TRUE(settleFirstSync());
    }
    void signOut()
    {
        runCoro(session().signOut());
        ASSERT_TRUE(settle());
    }
    int count(const QString &entry) const { return static_cast<int>(log->count(entry)); }

    // Fourteen hours before midnight, so a test can advance two six-hour update periods, to 22:00,
    // without a change of date.
    VirtualClock clock{QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::LocalTime)};
    RootDevService dev;
    std::unique_ptr<SessionInstance> instance;
    DemoStore store;
    CallLog log = std::make_shared<QStringList>();
    FakeDesktopNotifier *notifier = nullptr;
    FakeWindowGateway *window = nullptr;
    FakeTrayGateway *tray = nullptr;
    FakeLaunchAtLoginGateway *launch = nullptr;
    QList<int> exits;
    QString holdStep;
    std::shared_ptr<norvash::detail::Completion<void>> hold;
    std::function<QCoro::Task<>(QString)> onStep;
    std::unique_ptr<DesktopRuntime> runtime;
};

} // namespace norvash::test
