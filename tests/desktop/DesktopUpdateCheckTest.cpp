/*
 * Drives the desktop runtime's update check from the HTTP answer to its visible results: the
 * published state, numbered dialog requests, tray notices, settings texts and what is stored. The
 * fixture wraps two of the fake service's handlers, so a test changes the feed, minimum, failure
 * or delay and the next request sees it. A test calls make() before signUp(), because signing in
 * waits for the runtime's own pass, which already includes one automatic check. Seen and dismissed
 * versions are stored per account, while announced versions sit in a file in the support folder
 * and outlast both accounts and runtimes.
 */
#include "RootTestSupport.h"
#include "RuntimeFakes.h"

#include "account/store/DemoStore.h"
#include "account/store/DesktopPreferences.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/settings/SettingsPage.h"
#include "platform/RunningVersion.h"
#include "platform/UrlLauncher.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;

const QString kDesktopUpdateCheckPassword = QStringLiteral("password-s3cr3t");
const QString kDesktopUpdateCheckFirst = QStringLiteral("first@example.com");
const QString kDesktopUpdateCheckSecond = QStringLiteral("second@example.com");
// Newer than the running 1.0.64+64, so with a minimum of 1.0.0 it counts as available but not
// required. User-facing texts show it as "1.0.70 (70)".
const QString kLatest = QStringLiteral("1.0.70+70");

// The two versions decide the outcome against the running 1.0.64+64: latest 1.0.70+70 with minimum
// 1.0.0 is available, latest 1.0.80+80 with minimum 1.0.80 is required. The other entries are
// fixed, because a feed holding only latest_version ends as a configuration error.
Json windowsFeed(const QString &latest, const QString &minimum)
{
    return Json{{"latest_version", json::toStd(latest)},
                {"min_supported_version", json::toStd(minimum)},
                {"download_url", "https://downloads.example.com/norvash-setup.exe"},
                {"release_notes", "고쳤어요"},
                {"sha256", std::string(64, 'a')}};
}

// The runtime's update check against the fake service, a real account
// database and a virtual clock. The service's feed and catalogue minimum are
// the test's; the running version is 1.0.64+64.
class DesktopUpdateCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dev.listen());
        ASSERT_TRUE(support.isValid());
        // The default handler is taken before on() registers the wrapper for the same method and
        // path, so the wrapper can still call it and patch its answer.
        const fake::FakeHandler config = dev.service.handler("GET", QStringLiteral("/config"));
        dev.service.on("GET", QStringLiteral("/config"), [this, config](const fake::FakeRequest &request) {
            if (configFails)
                return fake::FakeResponse::json(503, Json{{"error", Json{{"code", "unavailable"}}}});
            fake::FakeResponse answer = config(request);
            Json body = json::parse(answer.body);
            // Without a feed the default body passes through unpatched, which the check reads as
            // version 0.0.0 and up to date.
            if (feed)
                body["config"]["desktop.update"] = Json{{"windows", *feed}};
            // The delay applies to successful answers only; the 503 above goes out without it. A
            // delayed answer is how a test keeps a check in flight.
            fake::FakeResponse out = fake::FakeResponse::json(200, body);
            out.delayMs = configDelayMs;
            return out;
        });
        const fake::FakeHandler catalog = dev.service.handler("GET", QStringLiteral("/catalog/config"));
        dev.service.on("GET", QStringLiteral("/catalog/config"), [this, catalog](const fake::FakeRequest &request) {
            fake::FakeResponse answer = catalog(request);
            // This second source of a minimum version is independent of the feed. Answers that are
            // not 200 pass through, so an error body is not parsed and turned into a success.
            if (!catalogMinimum || answer.status != 200)
                return answer;
            Json body = json::parse(answer.body);
            body["min_app_version"] = Json{{"windows", json::toStd(*catalogMinimum)}};
            return fake::FakeResponse::json(200, body);
        });
        // The session gets the address of the service that is already listening, and the same
        // clock that make() hands to the runtime.
        instance = std::make_unique<test::SessionInstance>(dev.service.baseUrl(), clock);
        runCoro(session().initialize());
    }

    void TearDown() override
    {
        // The runtime works on the session that instance owns, so it has to go first.
        runtime.reset();
        instance.reset();
    }

    SessionCoordinator &session() { return *instance->session; }

    // Autostart leaves the main window hidden.
    void make(bool windowVisible = true)
    {
        // Builds a runtime on fakes and runs its initialization to the end. With an account
        // already signed in, the first pass checks for updates at once, so a result may be
        // published by the time this returns.
        DesktopRuntimeDeps deps;
        deps.clock = &clock;
        auto notifierFake = std::make_unique<test::FakeDesktopNotifier>(log);
        // The raw pointer is kept because ownership moves into the runtime. It is valid only while
        // that runtime lives, and a later make() replaces it with a new fake whose list of shown
        // notices is empty.
        notifier = notifierFake.get();
        deps.notifier = std::move(notifierFake);
        deps.windowGateway = [this](QMainWindow &) { return std::make_unique<test::FakeWindowGateway>(log); };
        deps.trayGateway = std::make_unique<test::FakeTrayGateway>(log);
        deps.launchAtLoginGateway = std::make_unique<test::FakeLaunchAtLoginGateway>();
        // The store, clock and running version are passed as pointers to fixture members, which
        // must outlive the runtime.
        deps.store = &store;
        deps.exitApplication = [](int) {};
        deps.runningVersion = &running;
        // The folder belongs to the fixture, so desktop_install.json survives a runtime.reset()
        // followed by make(), as it would survive a restart.
        deps.applicationSupportFolder = [this] { return support.path(); };
        // The second argument means start hidden, hence the negation.
        runtime = std::make_unique<DesktopRuntime>(session(), !windowVisible, std::move(deps));
        runCoro(runtime->initialize());
    }

    // Waits for the pass that follows a change of account. It needs a runtime, so make() has to
    // come first.
    bool settle() { return test::waitUntil([this] { return !runtime->isScopeSyncRunning(); }); }
    // The sign-up code comes from the mail the fake service recorded for this address. A failed
    // ASSERT here leaves only this helper, not the calling test.
    void signUp(const QString &email)
    {
        runCoro(instance->client->startSignup(email));
        runCoro(session().signUp(email, dev.mailed.value(email), kDesktopUpdateCheckPassword));
        ASSERT_EQ(session().status(), SessionStatus::signedIn);
        ASSERT_TRUE(settle());
    }
    void signOut()
    {
        runCoro(session().signOut());
        ASSERT_TRUE(settle());
    }

    // True means the check ran to a result, even a configuration error. False means it was
    // refused, failed, or was dropped because the account signed out meanwhile.
    bool check(bool manual = false) { return runCoro(runtime->checkForUpdates(manual)); }
    const DesktopUpdateState &state() const { return runtime->updateState().value(); }
    // Reads the signed-in account's database, so it needs a signed-in session, unlike
    // installFile(), which is shared by all accounts.
    std::optional<QString> storedPreference(const QString &key)
    {
        return runCoro(session().scope()->sharedDatabase()->readState(key));
    }
    // Zero stands for no request yet. The number rises by one with each new request, so tests read
    // it as a count, even when two requests name the same version.
    int sequence() const
    {
        const auto &request = runtime->updateDialogRequest().value();
        return request ? request->sequence : 0;
    }
    // Keeps the order in which notices were handed to the notifier. The fake also records a notice
    // it refuses, so this counts attempts and not only successes.
    QList<DesktopNotice> updateNotices() const
    {
        QList<DesktopNotice> out;
        for (const DesktopNotice &notice : notifier->shown)
            if (notice.id.startsWith(QStringLiteral("update:")))
                out << notice;
        return out;
    }
    Json installFile() const
    {
        QFile file(QDir(support.path()).filePath(QStringLiteral("desktop_install.json")));
        // A missing file gives a null Json, which lets a test tell "nothing was written" from an
        // empty list.
        if (!file.open(QIODevice::ReadOnly))
            return Json();
        return json::parse(file.readAll());
    }
    void writeInstallFile(const QByteArray &bytes) const
    {
        // Takes raw bytes so a test can plant content that is not valid JSON. The QFile closes at
        // the end of the scope, so the bytes are written out before a runtime reads them.
        QFile file(QDir(support.path()).filePath(QStringLiteral("desktop_install.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // No test here moves this clock forward, so checks come from check(), the settings page, a
    // sign-in or a new runtime, not from time passing.
    VirtualClock clock{QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::LocalTime)};
    test::RootDevService dev;
    QTemporaryDir support;
    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    FixedRunningVersion running{QStringLiteral("1.0.64+64")};
    // One list shared by the notifier, window and tray fakes, so their calls can be looked up in
    // one place.
    test::CallLog log = std::make_shared<QStringList>();
    test::FakeDesktopNotifier *notifier = nullptr;
    // This and the next three fields are read when a request arrives, not when the handler is
    // registered, so a change takes effect from the next fetch.
    std::optional<Json> feed;
    std::optional<QString> catalogMinimum;
    bool configFails = false;
    int configDelayMs = 0;
    // Declared last and therefore destroyed first, before the members it points to.
    std::unique_ptr<DesktopRuntime> runtime;
};

// --- the check -------------------------------------------------------------------------------

TEST_F(DesktopUpdateCheckTest, RunsOnlySignedInAndOneAtATime)
{
    make();
    QList<bool> requested;
    QObject::connect(runtime.get(), &DesktopRuntime::updateCheckRequested, runtime.get(),
                     [&requested](bool manual) { requested << manual; });
    // Refused because nobody is signed in: the state stays untouched, even its current version.
    // The request signal still fires, which is the leading true in the list expected below.
    EXPECT_FALSE(check(true));
    EXPECT_EQ(state().currentVersion, QString());

    // Set before signing up, because the sign-in's own pass fetches it.
    feed = windowsFeed(kLatest, QStringLiteral("1.0.0"));
    signUp(kDesktopUpdateCheckFirst);
    // The sign-in's pass ran an automatic check.
    EXPECT_EQ(requested, (QList<bool>{true, false}));
    EXPECT_EQ(state().result, DesktopUpdateResultType::available);
    EXPECT_EQ(state().currentVersion, QStringLiteral("1.0.64+64"));
    EXPECT_FALSE(state().checking);

    configDelayMs = 300;
    feed = windowsFeed(QStringLiteral("1.0.71+71"), QStringLiteral("1.0.0"));
    // Shared ownership keeps the result slot alive for the detached coroutine, even if the test
    // returns early on a failed ASSERT.
    auto first = std::make_shared<std::optional<bool>>();
    // The lambda captures nothing and takes its inputs as parameters. Parameters are copied into
    // the coroutine's frame, while captures would vanish with the temporary lambda at the first
    // suspension.
    launchDetached([](DesktopRuntime *r, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
        auto checking = r->checkForUpdates(false);
        *out = co_await checking;
    }(runtime.get(), first), QStringLiteral("first check"));
    // No wait is needed before this: the launch runs the check up to its first suspension, where
    // the flag is already set.
    EXPECT_TRUE(state().checking);
    // A manual check is turned away too while one is running, and the earlier result stays
    // readable until the running check replaces it.
    EXPECT_FALSE(check(true));
    EXPECT_EQ(state().info->latestVersion, kLatest);
    ASSERT_TRUE(test::waitUntil([&] { return first->has_value(); }));
    EXPECT_TRUE(**first);
    EXPECT_EQ(state().info->latestVersion, QStringLiteral("1.0.71+71"));
    EXPECT_FALSE(state().checking);
}

// The two halves differ only in what was known before the fetch failed. An available update gives
// way to a network error, while a required one must stay in force, or going offline would lift the
// requirement.
TEST_F(DesktopUpdateCheckTest, AFailedFetchKeepsRequiredAndTurnsAvailableIntoANetworkError)
{
    make();
    signUp(kDesktopUpdateCheckFirst);
    auto settings = runtime->settingsRuntime();
    // Without a feed of its own the service names 0.0.0: up to date.
    EXPECT_EQ(state().result, DesktopUpdateResultType::upToDate);
    EXPECT_EQ(state().info->latestVersion, QStringLiteral("0.0.0"));

    feed = windowsFeed(kLatest, QStringLiteral("1.0.0"));
    EXPECT_TRUE(check());
    EXPECT_TRUE(state().showsBanner());
    {
        test::LogCapture logs;
        configFails = true;
        EXPECT_FALSE(check(true));
        EXPECT_TRUE(logs.contains(QStringLiteral("checkForUpdates")));
    }
    EXPECT_EQ(state().result, DesktopUpdateResultType::networkError);
    // The version details survive the failure; only the result changes, and with it the severity
    // and the banner.
    EXPECT_EQ(state().info->latestVersion, kLatest);
    EXPECT_EQ(state().severity(), DesktopUpdateSeverity::none);
    EXPECT_FALSE(state().showsBanner());
    EXPECT_FALSE(state().checking);
    EXPECT_EQ(settingsUpdateCheckMessage(settings->updateState()),
              QStringLiteral("업데이트 정보를 확인하지 못했어요. 잠시 후 다시 시도해 주세요."));

    configFails = false;
    // The feed still says minimum 1.0.0, but the catalogue's 1.0.65 is above the running 1.0.64,
    // so the same latest version now counts as required.
    catalogMinimum = QStringLiteral("1.0.65");
    EXPECT_TRUE(check());
    EXPECT_EQ(state().result, DesktopUpdateResultType::required);
    EXPECT_EQ(state().info->minSupportedVersion, QStringLiteral("1.0.65"));
    configFails = true;
    EXPECT_FALSE(check());
    EXPECT_EQ(state().result, DesktopUpdateResultType::required);
    EXPECT_TRUE(state().showsBanner());
}

// Incomplete feed data is a finished check with a bad result, so it returns true. A version number
// that cannot be parsed aborts the check instead, so it returns false and ends as a network error.
TEST_F(DesktopUpdateCheckTest, AMalformedFeedCompletesAsAConfigurationErrorAndAHugeVersionFailsTheCheck)
{
    make();
    signUp(kDesktopUpdateCheckFirst);
    feed = Json{{"latest_version", "1.0.70"}};
    EXPECT_TRUE(check());
    EXPECT_EQ(state().result, DesktopUpdateResultType::configError);
    EXPECT_FALSE(state().info.has_value());
    EXPECT_TRUE(state().hasCheckError());

    // The twenty nines, about 1e20, exceed even an unsigned 64-bit integer, whose maximum is about
    // 1.8e19.
    feed = windowsFeed(QStringLiteral("99999999999999999999.0.0"), QStringLiteral("1.0.0"));
    test::LogCapture logs;
    EXPECT_FALSE(check());
    EXPECT_EQ(state().result, DesktopUpdateResultType::networkError);
    EXPECT_TRUE(logs.contains(QStringLiteral("too large")));
}

TEST_F(DesktopUpdateCheckTest, ASignOutDuringTheFetchPublishesNothing)
{
    make();
    signUp(kDesktopUpdateCheckFirst);
    // A copy, to compare with the state after the dropped check.
    const DesktopUpdateState before = state();
    feed = windowsFeed(kLatest, QStringLiteral("1.0.0"));
    configDelayMs = 300;
    const qsizetype fetches = dev.service.requestsTo(QStringLiteral("/config")).size();
    auto outcome = std::make_shared<std::optional<bool>>();
    launchDetached([](DesktopRuntime *r, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
        auto checking = r->checkForUpdates(true);
        *out = co_await checking;
    }(runtime.get(), outcome), QStringLiteral("check"));
    // Waits until the new request has reached the service. Its answer is held back for 300 ms, so
    // the sign-out below falls inside the fetch and not before it.
    ASSERT_TRUE(test::waitUntil([&] { return dev.service.requestsTo(QStringLiteral("/config")).size() > fetches; }));
    runCoro(session().signOut());
    // The check has to finish before the comparisons, otherwise they would pass simply because the
    // late answer had not been handled yet.
    ASSERT_TRUE(test::waitUntil([&] { return outcome->has_value(); }));
    EXPECT_FALSE(**outcome);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(sequence(), 0);
    EXPECT_TRUE(updateNotices().isEmpty());
}

// Dismissal is tied to a version, not to the banner in general: 1.0.70+70 stays dismissed across
// checks, and 1.0.71+71 brings the banner back.
TEST_F(DesktopUpdateCheckTest, ADismissedLatestShowsNoBannerUntilANewerOne)
{
    make();
    feed = windowsFeed(kLatest, QStringLiteral("1.0.0"));
    signUp(kDesktopUpdateCheckFirst);
    ASSERT_TRUE(state().showsBanner());
    runCoro(runtime->dismissUpdate());
    EXPECT_FALSE(state().showsBanner());
    EXPECT_EQ(storedPreference(QStringLiteral("pref.desktop_update_dismissed")), kLatest);
    EXPECT_TRUE(check());
    EXPECT_TRUE(state().dismissed);
    EXPECT_FALSE(state().showsBanner());

    feed = windowsFeed(QStringLiteral("1.0.71+71"), QStringLiteral("1.0.0"));
    EXPECT_TRUE(check());
    EXPECT_TRUE(state().showsBanner());

    // A required update cannot be dismissed.
    feed = windowsFeed(QStringLiteral("1.0.71+71"), QStringLiteral("1.0.71"));
    EXPECT_TRUE(check());
    runCoro(runtime->dismissUpdate());
    EXPECT_FALSE(state().dismissed);
    // The refused dismissal also leaves the stored value alone, so it still names the earlier
    // 1.0.70+70.
    EXPECT_EQ(storedPreference(QStringLiteral("pref.desktop_update_dismissed")), kLatest);
}

// Turning notices off silences an available update on all three channels, banner, dialog and
// toast. A required update ignores the preference.
TEST_F(DesktopUpdateCheckTest, WithUpdateNoticesOffOnlyARequiredUpdateIsAnnounced)
{
    make(false);
    signUp(kDesktopUpdateCheckFirst);
    runCoro(runtime->preferences()->setUpdateNotificationsEnabled(false));
    // The runtime re-reads the preference on every change.
    ASSERT_TRUE(test::waitUntil([this] { return !state().notificationsEnabled; }));

    feed = windowsFeed(kLatest, QStringLiteral("1.0.0"));
    EXPECT_TRUE(check());
    // The check still classifies the update; only its presentation is held back.
    EXPECT_EQ(state().severity(), DesktopUpdateSeverity::available);
    EXPECT_FALSE(state().showsBanner());
    EXPECT_FALSE(state().canShowDialog());
    EXPECT_TRUE(updateNotices().isEmpty());
    // Opening the window is a second trigger for the dialog, so it is tried as well. It also
    // leaves the window visible for the next step.
    runCoro(runtime->_openMain());
    EXPECT_EQ(sequence(), 0);

    // With the window visible the required update asks for the dialog and sends no toast. Once
    // hidden to the tray, the next version takes the toast instead.
    feed = windowsFeed(QStringLiteral("1.0.80+80"), QStringLiteral("1.0.80"));
    EXPECT_TRUE(check());
    EXPECT_TRUE(state().showsBanner());
    EXPECT_EQ(sequence(), 1);
    EXPECT_TRUE(updateNotices().isEmpty());
    runCoro(runtime->_hideToTray());
    feed = windowsFeed(QStringLiteral("1.0.81+81"), QStringLiteral("1.0.81"));
    EXPECT_TRUE(check());
    ASSERT_EQ(updateNotices().size(), 1);
    EXPECT_EQ(updateNotices().at(0).body, QStringLiteral("안전한 사용을 위해 업데이트해 주세요."));
}

// --- the dialog ------------------------------------------------------------------------------

TEST_F(DesktopUpdateCheckTest, DialogRequestsFollowTheWindowAndTheSeenVersion)
{
    make();
    feed = windowsFeed(kLatest, QStringLiteral("1.0.0"));
    signUp(kDesktopUpdateCheckFirst);
    EXPECT_EQ(sequence(), 1);
    EXPECT_EQ(runtime->updateDialogRequest().value()->info.latestVersion, kLatest);
    // Until the dialog is marked as seen, another check asks again for the same version.
    EXPECT_TRUE(check());
    EXPECT_EQ(sequence(), 2);

    runCoro(runtime->markUpdateDialogSeen(kLatest));
    EXPECT_EQ(state().seenDialogVersion, kLatest);
    EXPECT_EQ(storedPreference(QStringLiteral("pref.desktop_update_dialog_seen")), kLatest);
    EXPECT_TRUE(check());
    EXPECT_EQ(sequence(), 2);
    // A manual check asks even for a version already seen, while the automatic one above and
    // opening the window below do not.
    EXPECT_TRUE(check(true));
    EXPECT_EQ(sequence(), 3);
    runCoro(runtime->_openMain());
    EXPECT_EQ(sequence(), 3);

    // Hidden, a check asks for nothing; opening the window does.
    runCoro(runtime->_hideToTray());
    feed = windowsFeed(QStringLiteral("1.0.71+71"), QStringLiteral("1.0.0"));
    EXPECT_TRUE(check(true));
    EXPECT_EQ(sequence(), 3);
    runCoro(runtime->_openMain());
    EXPECT_EQ(sequence(), 4);
    EXPECT_EQ(runtime->updateDialogRequest().value()->info.latestVersion, QStringLiteral("1.0.71+71"));
    // Marking another version stores it but leaves the state.
    runCoro(runtime->markUpdateDialogSeen(QStringLiteral("1.0.1")));
    EXPECT_EQ(state().seenDialogVersion, kLatest);
    EXPECT_EQ(storedPreference(QStringLiteral("pref.desktop_update_dialog_seen")), QStringLiteral("1.0.1"));
}

// Signing out takes the preferences away but not the published update, so marking and dismissing
// must work without a store behind them.
TEST_F(DesktopUpdateCheckTest, WithoutPreferencesMarkingAndDismissingOnlyChangeTheState)
{
    make();
    feed = windowsFeed(kLatest, QStringLiteral("1.0.0"));
    signUp(kDesktopUpdateCheckFirst);
    signOut();
    ASSERT_EQ(runtime->preferences(), nullptr);
    // A change of account keeps the state.
    ASSERT_EQ(state().result, DesktopUpdateResultType::available);
    runCoro(runtime->markUpdateDialogSeen(kLatest));
    EXPECT_EQ(state().seenDialogVersion, kLatest);
    runCoro(runtime->dismissUpdate());
    EXPECT_TRUE(state().dismissed);

    // Nothing reached the account: a fresh sign-in reads neither.
    runCoro(session().signIn(kDesktopUpdateCheckFirst, kDesktopUpdateCheckPassword));
    ASSERT_TRUE(settle());
    // The sign-in reads both values from the account again, which replaces what was set in memory
    // while signed out.
    EXPECT_EQ(state().seenDialogVersion, std::nullopt);
    EXPECT_FALSE(state().dismissed);
}

// --- the toast -------------------------------------------------------------------------------

TEST_F(DesktopUpdateCheckTest, TheToastComesOncePerVersionForTheInstallation)
{
    // The unrelated entry and the older version must both survive when the runtime adds its own
    // version to the file.
    writeInstallFile(R"({"other": {"kept": [1, 2.0]}, "notified_update_versions": ["1.0.9"]})");
    make(false);
    feed = windowsFeed(kLatest, QStringLiteral("1.0.0"));
    signUp(kDesktopUpdateCheckFirst);
    ASSERT_EQ(updateNotices().size(), 1);
    const DesktopNotice notice = updateNotices().at(0);
    EXPECT_EQ(notice.id, QStringLiteral("update:1.0.70+70"));
    EXPECT_EQ(notice.title, QStringLiteral("새 버전 1.0.70 (70)이 나왔어요"));
    EXPECT_EQ(notice.body, QStringLiteral("앱을 열어 업데이트 내용을 확인해 주세요."));
    EXPECT_TRUE(notice.silent);
    EXPECT_EQ(sequence(), 0);
    // The list comes out in text order, not version order: "1.0.70+70" stands before "1.0.9"
    // because '7' sorts before '9'.
    EXPECT_EQ(installFile(), json::parse(QByteArrayLiteral(
                                 R"({"other": {"kept": [1, 2.0]}, "notified_update_versions": ["1.0.70+70", "1.0.9"]})")));

    // A click opens the main window, which then asks for the dialog.
    log->clear();
    notifier->clickLast(QStringLiteral("update:1.0.70+70"));
    ASSERT_TRUE(test::waitUntil([this] { return runtime->isMainWindowVisible(); }));
    EXPECT_TRUE(log->contains(QStringLiteral("window.show")));
    EXPECT_EQ(sequence(), 1);

    // Hidden again, so a toast would be the channel for this version. Neither another check nor a
    // second account brings one, because the record belongs to the installation.
    runCoro(runtime->_hideToTray());
    EXPECT_TRUE(check());
    signOut();
    signUp(kDesktopUpdateCheckSecond);
    EXPECT_EQ(updateNotices().size(), 1);

    // After a restart, too.
    runtime.reset();
    make(false);
    EXPECT_EQ(state().result, DesktopUpdateResultType::available);
    EXPECT_TRUE(check());
    EXPECT_EQ(updateNotices().size(), 0);
}

// A version is recorded only after its toast was accepted and the file was written. If either step
// fails, the check still succeeds and the next one announces the version again.
TEST_F(DesktopUpdateCheckTest, AFailedToastOrWriteIsAnnouncedAgainAtTheNextCheck)
{
    make(false);
    signUp(kDesktopUpdateCheckFirst);
    runCoro(runtime->preferences()->setNotificationSound(true));
    feed = windowsFeed(kLatest, QStringLiteral("1.0.0"));
    // Refuses only the next notice; the retry below goes through.
    notifier->failures = {true};
    {
        test::LogCapture logs;
        EXPECT_TRUE(check());
        EXPECT_TRUE(logs.contains(QStringLiteral("notice refused")));
    }
    EXPECT_EQ(installFile(), Json());
    EXPECT_TRUE(check());
    // The refused attempt counts as the first notice, the retry as the second. The retry is not
    // silent because the sound was switched on above.
    ASSERT_EQ(updateNotices().size(), 2);
    EXPECT_FALSE(updateNotices().at(1).silent);
    EXPECT_EQ(installFile()["notified_update_versions"], Json::array({"1.0.70+70"}));

    // The store cannot be written: a folder stands where the file would be.
    feed = windowsFeed(QStringLiteral("1.0.71+71"), QStringLiteral("1.0.0"));
    // Removing the file frees its name for the folder. The removed 1.0.70+70 is still in the final
    // list, so the runtime writes from the list it holds and does not read the file again.
    QFile::remove(QDir(support.path()).filePath(QStringLiteral("desktop_install.json")));
    ASSERT_TRUE(QDir(support.path()).mkdir(QStringLiteral("desktop_install.json")));
    {
        test::LogCapture logs;
        EXPECT_TRUE(check());
        EXPECT_TRUE(logs.contains(QStringLiteral("desktop_install.json")));
    }
    ASSERT_TRUE(QDir(support.path()).rmdir(QStringLiteral("desktop_install.json")));
    EXPECT_TRUE(check());
    // Two notices from before, one whose record could not be written, and one more after the
    // folder was gone.
    EXPECT_EQ(updateNotices().size(), 4);
    EXPECT_EQ(installFile()["notified_update_versions"], Json::array({"1.0.70+70", "1.0.71+71"}));
}

// Content that is not JSON is replaced by a fresh record. Valid JSON with a number where the list
// belongs is not treated as empty: the check fails and no toast is sent.
TEST_F(DesktopUpdateCheckTest, AnUnreadableInstallFileReadsAsEmptyButAForeignListFailsTheCheck)
{
    writeInstallFile("not json");
    make(false);
    feed = windowsFeed(kLatest, QStringLiteral("1.0.0"));
    signUp(kDesktopUpdateCheckFirst);
    EXPECT_EQ(updateNotices().size(), 1);
    EXPECT_EQ(installFile(), (Json{{"notified_update_versions", Json::array({"1.0.70+70"})}}));

    // The list is read by a new runtime, so the old one goes before the file is replaced.
    runtime.reset();
    writeInstallFile(R"({"notified_update_versions": 3})");
    test::LogCapture logs;
    // The new runtime's first pass checks at once, and fails.
    make(false);
    EXPECT_EQ(state().result, DesktopUpdateResultType::networkError);
    EXPECT_FALSE(check());
    EXPECT_EQ(state().result, DesktopUpdateResultType::networkError);
    EXPECT_TRUE(logs.contains(QStringLiteral("not a list")));
    EXPECT_EQ(updateNotices().size(), 0);
}

// --- the settings page -----------------------------------------------------------------------

TEST_F(DesktopUpdateCheckTest, TheSettingsPageReadsTheRunningVersionAndWhatTheCheckFound)
{
    make();
    // The runtime's own state has no current version before the first check, yet the settings
    // state already reports the running one.
    auto settings = runtime->settingsRuntime();
    // Before any check the running version shows.
    EXPECT_EQ(settingsVersionText(settings->updateState().currentVersion), QStringLiteral("버전 1.0.64 (64)"));
    signUp(kDesktopUpdateCheckFirst);
    // The callback is tested before it is called, because calling an empty std::function throws.
    ASSERT_TRUE(settings->checkForUpdates);
    EXPECT_TRUE(runCoro(settings->checkForUpdates(true)));
    EXPECT_EQ(settingsUpdateCheckMessage(settings->updateState()), QStringLiteral("최신 버전을 사용하고 있어요."));

    feed = windowsFeed(kLatest, QStringLiteral("1.0.0"));
    EXPECT_TRUE(runCoro(settings->checkForUpdates(true)));
    const SettingsUpdateState found = settings->updateState();
    EXPECT_EQ(settingsUpdateCheckMessage(found), QStringLiteral("새 버전 1.0.70 (70)을 확인했어요."));
    EXPECT_EQ(settingsVersionText(found.currentVersion), QStringLiteral("버전 1.0.64 (64)"));
}

} // namespace
} // namespace norvash
