/*
 * Runs the program's whole start in-process against a fake service, an in-memory secret store and
 * a temporary folder, and checks the order of the steps and the state each outcome leaves. The
 * fixture's step callbacks write their names to `steps` while building the real client, speech
 * controller, coordinator and runtime; start() passes them to startMainWindow and waits for the
 * result. Tests steer a start through fixture members, the store or canned service answers, set
 * beforehand because the steps read them as they run. The later tests go on past the start, to
 * draft texts and to loads waiting on the database thread.
 */
#include "SessionFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/session/DeviceIdentity.h"
#include "account/store/DemoStore.h"
#include "account/sync/SyncEngine.h"
#include "core/Env.h"
#include "desktop/root/DesktopAuthGate.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/today/TodayPage.h"
#include "dev-service/DevServiceState.h"
#include "api/ErrorReporter.h"
#include "api/LegalDocuments.h"
#include "main/AppStart.h"
#include "main/ErrorReportingSetup.h"
#include "main/LaunchOptions.h"
#include "platform/SecureDeviceIdStore.h"
#include "support/StoreStartSteps.h"
#include "ui/SnackBar.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QTest>

#include <qcoro/qcoroasyncgenerator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace norvash {
namespace {

using test::runCoro;
using Operation = InMemorySecureStore::Operation;

// Also the key under which the development service's mailed code is looked up in `mailed`, so both
// session helpers must sign up with this same address.
const QString kEmail = QStringLiteral("teacher@example.com");
const QString kPassword = QStringLiteral("password-s3cr3t");

// Looks through every widget of the application, parentless and hidden ones included, so a root
// that was built but not yet shown is found too.
bool anyRootExists()
{
    for (QWidget *widget : QApplication::allWidgets())
        if (qobject_cast<NorvashApp *>(widget))
            return true;
    return false;
}

// The step callbacks capture `this` and hand out pointers to the clock and shares of the store, so
// the started program must be gone before the fixture's members are.
class AppStartTest : public ::testing::Test {
public:
    // A fatal failure here makes gtest skip the test body, so no test runs without a listening
    // service.
    void SetUp() override { ASSERT_TRUE(service.listen()); }

    void TearDown() override
    {
        // Ends the program while the service, clock and folder it uses still exist. The wait after
        // it keeps the event loop turning before the folder is removed with the fixture.
        started.reset();
        QTest::qWait(50); // the database closes on its worker

    }

    ApiClientSettings clientSettings()
    {
        // Each client made from these settings shares the one secret store, which is how a session
        // saved by an earlier client is found by the started program.
        ApiClientSettings settings = test::storeClientSettings(service.baseUrl(), store);
        settings.clock = &clock;
        return settings;
    }

    // The program's steps over this test's service, secret store and folder,
    // each one writing its name to `steps` when it runs.
    StartSteps recordingSteps()
    {
        StartSteps s;
        // The identity is a local of the coroutine and so lives until the read has ended. A
        // failing store throws out of the co_await; the step handles nothing itself.
        s.deviceId = [this]() -> QCoro::Task<QString> {
            record(QStringLiteral("device id"));
            DeviceIdentity identity{SecureDeviceIdStore(store)};
            auto reading = identity.getOrCreate();
            co_return co_await reading;
        };
        // The name is recorded before the address is worked out, so a refused address still leaves
        // "api base url" in `steps`. With no override set, the fake service's own address is used.
        s.apiBaseUrl = [this] {
            record(QStringLiteral("api base url"));
            return apiBaseUrl ? apiBaseUrl() : service.baseUrl();
        };
        // The address from the step before replaces the one in the shared settings, so the test
        // sees whether the start really passes that result on.
        s.makeClient = [this](std::optional<QString> deviceId, QString baseUrl) {
            record(QStringLiteral("client"));
            ApiClientSettings settings = clientSettings();
            settings.baseUrl = baseUrl;
            return std::make_unique<ApiClient>(std::move(deviceId), settings);
        };
        s.makeSttEngine = [this](ApiClient &client) {
            record(QStringLiteral("speech controller"));
            return std::make_unique<SttEngineController>(client, std::make_shared<SecureSttEngineStorage>(store), clock);
        };
        // Recorded after the await, so the name means the initialisation finished; if it threw, no
        // name would be written.
        s.initializeSttEngine = [this](SttEngineController &controller) -> QCoro::Task<> {
            auto running = controller.initializeBeforeLogin();
            co_await running;
            record(QStringLiteral("speech controller initialized"));
        };
        // Only notes its place in the order; no error reporting is installed here.
        s.installErrorReporting = [this](ApiClient &) { record(QStringLiteral("error reporting")); };
        // Replaces three options and keeps the rest as the start chose them. The statement hook is
        // read at this point, so setting the member later has no effect on this start.
        s.makeCoordinator = [this](ApiClient &client, SttEngineController &stt, SessionCoordinatorOptions options) {
            record(QStringLiteral("coordinator"));
            options.supportDirectory = folder.path();
            options.clock = &clock;
            options.statementHook = statementHook;
            return std::make_unique<SessionCoordinator>(client, false, stt, options);
        };
        // Keeps the exception until the root check and the record are done, then throws it on, so
        // both outcomes are noted and the start still sees the failure.
        s.initializeCoordinator = [this](SessionCoordinator &coordinator) -> QCoro::Task<> {
            std::exception_ptr failure;
            try {
                auto running = coordinator.initialize();
                co_await running;
            } catch (...) {
                failure = std::current_exception();
            }
            // Once true the flag stays true, so a root seen after either initialisation is not
            // forgotten by the later check.
            rootSeenBeforeInitialized = rootSeenBeforeInitialized || anyRootExists();
            record(failure ? QStringLiteral("coordinator initialize failed") : QStringLiteral("coordinator initialized"));
            if (failure)
                std::rethrow_exception(failure);
        };
        s.makeRuntime = [this](SessionCoordinator &coordinator, bool autostart) {
            record(QStringLiteral("runtime"));
            DesktopRuntimeDeps deps;
            // Without the flag the clock in the deps keeps its default, while client, speech
            // controller and coordinator use the test's clock in either case.
            if (runtimeOnTestClock)
                deps.clock = &clock;
            auto runtime = std::make_unique<DesktopRuntime>(coordinator, autostart, std::move(deps));
            // Set before the runtime is initialised, so that signal handlers running during the
            // start can reach it while `started` is still empty.
            madeRuntime = runtime.get();
            return runtime;
        };
        s.initializeRuntime = [this](DesktopRuntime &runtime) -> QCoro::Task<> {
            auto running = runtime.initialize();
            co_await running;
            // Looks for a root before the start gets control back, so a root found here was made
            // too early.
            rootSeenBeforeInitialized = rootSeenBeforeInitialized || anyRootExists();
            record(QStringLiteral("runtime initialized"));
        };
        s.pages = RootPages::standard();
        // The standard factory is copied out first and captured by value; the replacement would
        // otherwise call itself.
        auto signInPage = s.pages.signInPage;
        s.pages.signInPage = [this, signInPage](SessionCoordinator &coordinator) {
            // Stands for the root in `steps`, but is written when the sign-in page is made, not
            // when the NorvashApp object is constructed.
            record(QStringLiteral("root"));
            return signInPage(coordinator);
        };
        s.store = GateStore::standard();
        return s;
    }

    // Names pile up over several starts in one test; a test that compares the list per start has
    // to clear it itself.
    void record(const QString &step) { steps.append(step); }

    // Waits until the start has finished and lets its exceptions through to the caller. The
    // default list holds just the program name, so the window is shown.
    std::unique_ptr<StartedApp> start(const QStringList &arguments = {QStringLiteral("norvash")})
    {
        return runCoro(startMainWindow(LaunchOptions::parse(arguments), recordingSteps()));
    }

    // An account with a saved session in the secret store, as a previous run leaves it.
    QString savedSession()
    {
        // Signing up makes the service mail a code, which the devState callback puts into
        // `mailed`; verifying needs that code, so the order is fixed. The tokens and the login
        // marker stay in the shared store after this client is gone.
        ApiClient previous(std::nullopt, clientSettings());
        runCoro(previous.startSignup(kEmail));
        const AuthUser user = runCoro(previous.verifySignup(kEmail, mailed.value(kEmail), kPassword));
        runCoro(previous.writeLoginMarker(user.id));
        return user.id;
    }

    // The account's documents agreed to as well, so that the start reaches the shell.
    QString savedAgreedSession()
    {
        ApiClient previous(std::nullopt, clientSettings());
        runCoro(previous.startSignup(kEmail));
        const AuthUser user = runCoro(previous.verifySignup(kEmail, mailed.value(kEmail), kPassword));
        runCoro(previous.writeLoginMarker(user.id));
        // Asked only after sign-up, since the answer lists what this account still has to agree
        // to. Each pending type is paired with the version from the same answer, so the agreement
        // names the versions the service just reported.
        const ConsentStatus status = runCoro(previous.fetchConsents());
        QList<LegalConsentItem> items;
        for (LegalDocumentType type : status.pending)
            items.append({LegalDocumentTypeWire::wire(type), status.documents.forType(type)->version});
        // With nothing pending, no agreement is sent. The platform name is fixed, whatever system
        // the test runs on.
        if (!items.isEmpty())
            runCoro(previous.agreeToConsents(items, QStringLiteral("windows")));
        return user.id;
    }

    VirtualClock clock;
    // Sees every statement of the account's database on its thread; set
    // before the start.
    std::function<void(const QString &sql)> statementHook;
    // Declared before devState, which holds a reference to it; `mailed` comes before devState too,
    // because its callback writes there. Destruction runs the other way round.
    fake::FakeService service;
    QHash<QString, QString> mailed;
    fake::DevServiceState devState{service, [this](const QString &email, const QString &code) { mailed.insert(email, code); }};
    // Outlives single starts within a test, so a second start finds the device id and session that
    // the first one left.
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    QTemporaryDir folder;
    QStringList steps;
    // Left empty, the fake service's address is used; a function that throws plays the part of a
    // refused address.
    std::function<QString()> apiBaseUrl;
    bool rootSeenBeforeInitialized = false;
    // The runtime's timers on this test's clock instead of the system's.
    bool runtimeOnTestClock = false;
    // The runtime of the latest start, from its making on.
    QPointer<DesktopRuntime> madeRuntime;
    // Declared last and so destroyed first, before the clock, service and store it refers to.
    std::unique_ptr<StartedApp> started;
};

// The plain case: an empty secret store, so the start ends signed out on the sign-in page.
TEST_F(AppStartTest, StepsRunInOrderAndTheRootComesAfterBothInitialisations)
{
    started = start();
    // Compares the whole list, so an extra, repeated or missing step fails as well as a wrong
    // order.
    EXPECT_EQ(steps, (QStringList{QStringLiteral("device id"), QStringLiteral("api base url"), QStringLiteral("client"),
                                  QStringLiteral("speech controller"), QStringLiteral("speech controller initialized"),
                                  QStringLiteral("error reporting"), QStringLiteral("coordinator"),
                                  QStringLiteral("coordinator initialized"), QStringLiteral("runtime"),
                                  QStringLiteral("runtime initialized"), QStringLiteral("root")}));
    EXPECT_FALSE(rootSeenBeforeInitialized);
    ASSERT_TRUE(started->root);
    EXPECT_EQ(started->coordinator->status(), SessionStatus::signedOut);
    EXPECT_EQ(started->runtime->mainWindow()->centralWidget(), started->root.data());
    EXPECT_TRUE(started->runtime->mainWindow()->isVisible());
    EXPECT_EQ(started->runtime->mainWindow()->windowTitle(), QStringLiteral("노르바시"));
    EXPECT_EQ(started->root->gate()->currentWidget()->objectName(), QStringLiteral("desktop-auth-page"));

    // The device id made on the first start is the one the client sends.
    const QString deviceId = store->values().value(SecureDeviceIdStore::key);
    EXPECT_EQ(started->client->deviceId(), deviceId);
    // A missing key reads as an empty string, which would equal an empty id in the client; this
    // rules out such a match.
    EXPECT_FALSE(deviceId.isEmpty());
}

TEST_F(AppStartTest, AFailingSecretStoreLeavesTheDeviceIdOutAndTheStartGoesOn)
{
    // Only reads fail; the device id step then throws, and the start has to go on with no id at
    // all.
    store->setFailing(Operation::Read, true, QStringLiteral("keychain locked"));
    test::LogCapture logs;
    started = start();
    EXPECT_TRUE(logs.contains(QStringLiteral("Installation device ID initialization failed: ")))
        << logs.lines().join(u'\n').toStdString();
    EXPECT_EQ(started->client->deviceId(), std::nullopt);
    ASSERT_TRUE(started->root);
    EXPECT_TRUE(steps.contains(QStringLiteral("root")));

    // A canned answer with no changes lets the sync call succeed, so that the headers of its
    // request can be looked at.
    service.onJson("POST", QStringLiteral("/sync"), 200, Json{{"cursor", "c-1"}, {"changes", Json::array()}});
    runCoro(started->client->sync(Json{{"changes", Json::array()}}));
    // Guards the call of last() below, which needs a request in the list.
    ASSERT_FALSE(service.requestsTo(QStringLiteral("/sync")).isEmpty());
    // The header has to be absent, not sent with an empty value.
    EXPECT_FALSE(service.requestsTo(QStringLiteral("/sync")).last().hasHeader("X-Device-ID"));
}

TEST_F(AppStartTest, AnUnacceptableApiBaseUrlStopsTheStartBeforeTheClient)
{
    // The resolver throws for this plain-http address inside the step, so the exception leaves
    // startMainWindow before a client is made.
    apiBaseUrl = [] { return resolveApiBaseUrl(QStringLiteral("http://api.example.test"), true); };
    EXPECT_THROW(start(), StateException);
    EXPECT_EQ(steps, (QStringList{QStringLiteral("device id"), QStringLiteral("api base url")}));
    EXPECT_FALSE(anyRootExists());
}

TEST_F(AppStartTest, AnUnopenableDatabaseStillReachesTheSignInPageWithOneMessage)
{
    // Comes first because the database's file name is made from the user id. The folder planted
    // under that name, with another folder inside, keeps the file from being opened.
    const QString userId = savedSession();
    // A folder where the account's database file belongs.
    ASSERT_TRUE(QDir(folder.path()).mkpath(AppDatabase::fileNameForUser(userId) + QStringLiteral("/blocked")));

    test::LogCapture logs;
    started = start();
    // The step threw its failure on, yet "root" is still the last name: the start kept the error
    // in initializationError and went on.
    EXPECT_TRUE(steps.contains(QStringLiteral("coordinator initialize failed")));
    EXPECT_EQ(steps.last(), QStringLiteral("root"));
    ASSERT_TRUE(started->initializationError);
    EXPECT_EQ(started->coordinator->status(), SessionStatus::signedOut);
    ASSERT_TRUE(started->root);
    EXPECT_EQ(started->root->gate()->currentWidget()->objectName(), QStringLiteral("desktop-auth-page"));
    EXPECT_TRUE(logs.contains(QStringLiteral("Session initialization failed")));
    // The reporter is shared by the whole process and may hold other records, so one with this
    // screen name is looked for instead of comparing the list.
    const QList<ErrorRecord> reported = ErrorReporter::instance().recent();
    EXPECT_TRUE(std::any_of(reported.begin(), reported.end(), [](const ErrorRecord &record) {
        return record.screen() == QStringLiteral("Session initialization");
    }));

    SnackBarHost *host = SnackBarHost::of(started->root);
    // The message can appear after the start has returned, so the test waits for it with the event
    // loop running.
    ASSERT_TRUE(test::waitUntil([&] { return host->isShowingSnack(); }));
    EXPECT_TRUE(host->currentMessage().startsWith(QStringLiteral("데이터를 불러오지 못했어요.")))
        << host->currentMessage().toStdString();
    // "blocked" is part of the planted path; the teacher's message must not carry such details of
    // the failure.
    EXPECT_FALSE(host->currentMessage().contains(QStringLiteral("blocked")));
    // Nothing queued now, and nothing shown after dismissing and a further turn of the event loop,
    // together mean there was exactly one message.
    EXPECT_EQ(host->queuedCount(), 0);
    host->dismissCurrent();
    QTest::qWait(50);
    EXPECT_FALSE(host->isShowingSnack());

    // The saved session stays for the next start.
    EXPECT_TRUE(store->values().contains(SecureTokenStorage::refreshTokenKey));
    EXPECT_TRUE(store->values().contains(SecureLoginMarkerStorage::userIdKey));
}

TEST_F(AppStartTest, OnlyTheWholeAutostartArgumentKeepsTheWindowHidden)
{
    // The argument counts only as a whole string and only after the first position:
    // "--autostart=1" and a program itself called "--autostart" both show the window, while
    // "--other --autostart" hides it.
    const struct {
        QStringList arguments;
        bool hidden;
    } cases[] = {
        {{QStringLiteral("norvash"), QStringLiteral("--autostart")}, true},
        {{QStringLiteral("norvash"), QStringLiteral("--other"), QStringLiteral("--autostart")}, true},
        {{QStringLiteral("norvash"), QStringLiteral("--autostart=1")}, false},
        {{QStringLiteral("norvash"), QStringLiteral("--autostarted")}, false},
        {{QStringLiteral("--autostart")}, false}, // the program's own name
        {{QStringLiteral("norvash")}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(LaunchOptions::parse(c.arguments).autostart, c.hidden);
        // Earlier cases' names would otherwise stay in the list.
        steps.clear();
        started = start(c.arguments);
        EXPECT_EQ(started->runtime->mainWindow()->isVisible(), !c.hidden);
        EXPECT_EQ(started->runtime->startedFromAutostart(), c.hidden);
        EXPECT_TRUE(started->root); // the root is made either way
        // Ends this case's program before the next start. Assignment alone would build the next
        // one first, with two alive at once.
        started.reset();
    }
}

// The streamed summary's final draft as the client hands it on.
QCoro::Task<QString> finalSummaryDraft(ApiClient &client)
{
    // Each draft callback overwrites this, so after the stream ends it holds the last one. It is
    // captured by reference and lives in this coroutine for as long as the stream runs.
    QString finalDraft;
    auto stream = client.summarizeTextStream(
        QStringLiteral("soap"), [&finalDraft](const QString &draft) { finalDraft = draft; },
        QDateTime(QDate(2025, 3, 5), QTime(10, 30)), QStringLiteral("s-stream"), QStringLiteral("김민지"),
        QStringLiteral("친구와 다툼"), {});
    // The stream does its work only while it is advanced, so it is run to the end although the
    // yielded values are ignored; the drafts arrive through the callback.
    auto it = co_await stream.begin();
    while (it != stream.end())
        co_await ++it;
    co_return finalDraft;
}

TEST_F(AppStartTest, EveryWayAnAiDraftEntersComesOutCleaned)
{
    // The cleaning drops the leading place note and the space before the full stop. Since the two
    // texts differ, every check below fails if a path hands the raw text on.
    const QString raw = QStringLiteral("장소(미상), 학생 면담 .");
    const QString cleaned = QStringLiteral("학생 면담.");
    const QString userId = savedSession();
    started = start();
    ASSERT_EQ(started->coordinator->status(), SessionStatus::signedIn);
    // The scope is dereferenced here, which the signed-in check above allows.
    const AccountScope scope = *started->coordinator->scope();
    ApiClient &client = *started->client;

    // A recording pipeline's status.
    service.onJson("GET", QStringLiteral("/sessions/{id}/status"), 200,
                   Json{{"session_status", "draft_ready"},
                        {"jobs", Json::array()},
                        {"draft_text", raw.toStdString()},
                        {"draft_preview", raw.toStdString()}});
    const PipelineStatus status = runCoro(client.fetchSessionStatus(QStringLiteral("s-status")));
    EXPECT_EQ(status.draftText, cleaned);
    EXPECT_EQ(status.draftPreview, cleaned);

    // The streamed summary's final draft.
    service.on("POST", QStringLiteral("/ai/summarize"), [&raw](const fake::FakeRequest &) {
        fake::FakeResponse response;
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
        // One event in a single chunk; the blank line at its end is what completes an event in
        // this format.
        response.chunks = {{0, "event: done\ndata: " + json::dump(Json{{"draft", raw.toStdString()}}) + "\n\n"}};
        return response;
    });
    EXPECT_EQ(runCoro(finalSummaryDraft(client)), cleaned);

    // A session row sent to the service, then changed there by the AI.
    RepositorySet &set = scope.repositories();
    // The session refers to this id through record_id, so the record is stored first.
    const QString record = set.newUuid();
    const QString session = set.newUuid();
    runCoro(set.put(QStringLiteral("records"),
                    {{QStringLiteral("kind"), QStringLiteral("counsel_student")},
                     {QStringLiteral("capture_source"), QStringLiteral("recording")},
                     {QStringLiteral("occurred_at"), clock.now()},
                     {QStringLiteral("academic_year"), 2025},
                     {QStringLiteral("review_state"), QStringLiteral("draft")},
                     {QStringLiteral("ai_fields"), Json::object()},
                     {QStringLiteral("sensitive"), false},
                     {QStringLiteral("risk_flag"), false}},
                    record, false));
    runCoro(set.put(QStringLiteral("sessions"),
                    {{QStringLiteral("record_id"), record},
                     {QStringLiteral("pipeline"), QStringLiteral("transcribe_only")},
                     {QStringLiteral("topics"), QStringList()},
                     {QStringLiteral("source"), QStringLiteral("voice")},
                     {QStringLiteral("status"), QStringLiteral("draft_ready")},
                     {QStringLiteral("occurred_at"), clock.now()},
                     {QStringLiteral("academic_year"), 2025}},
                    session, false));
    // The first pass sends both rows up so that the service has a session to change; the pass
    // after the change brings the raw texts back down.
    runCoro(scope.syncEngine().syncForRemoteSignal());
    devState.sync().writeServiceRow(userId, QStringLiteral("sessions"), session,
                                    Json{{"draft_text", raw.toStdString()}, {"final_text", raw.toStdString()}});
    runCoro(scope.syncEngine().syncForRemoteSignal());
    // Selects the columns directly. Reading through the repository also cleans, as checked further
    // down, and would hide a raw text stored by the sync.
    const SqlRow stored = runCoro(scope.sharedDatabase()->selectOne(
        QStringLiteral("SELECT draft_text, final_text FROM sessions WHERE id = ?"), {session}));
    EXPECT_EQ(stored.optionalText(QStringLiteral("draft_text")), cleaned) << "applied from a sync pass";
    EXPECT_EQ(stored.optionalText(QStringLiteral("final_text")), cleaned) << "applied from a sync pass";

    // A session row whose stored texts were never cleaned, read back.
    runCoro(scope.sharedDatabase()->runStatement(
        QStringLiteral("UPDATE sessions SET draft_text = ?, final_text = ? WHERE id = ?"), {raw, raw, session}));
    // The update above went past the repository and stored the raw texts, so this checks the
    // cleaning done on reading.
    const std::optional<LocalMirrorRow> read = runCoro(set.get(QStringLiteral("sessions"), session));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->payload.value(QStringLiteral("draft_text")).text(), cleaned) << "read from the database";
    EXPECT_EQ(read->payload.value(QStringLiteral("final_text")).text(), cleaned) << "read from the database";

    // A pipeline draft before it is stored.
    runCoro(set.hydratePipelineDraft(raw, QStringLiteral("soap"), session, QStringLiteral("draft_ready"), std::nullopt));
    const SqlRow hydrated = runCoro(scope.sharedDatabase()->selectOne(
        QStringLiteral("SELECT draft_text FROM sessions WHERE id = ?"), {session}));
    EXPECT_EQ(hydrated.optionalText(QStringLiteral("draft_text")), cleaned) << "pipeline draft";
}

TEST(PackageVersion, IsVersionPlusBuildOrNoneWithALogLine)
{
    // Starts capturing before the first call, so that the complete case can be shown to log
    // nothing.
    test::LogCapture logs;
    EXPECT_EQ(packageVersionText(QStringLiteral("0.1.0"), QStringLiteral("42")), QStringLiteral("0.1.0+42"));
    EXPECT_TRUE(logs.lines().isEmpty());
    // With either half empty there is no version at all, rather than a half one such as "+42" or
    // "0.1.0+".
    EXPECT_EQ(packageVersionText(QString(), QStringLiteral("42")), std::nullopt);
    EXPECT_EQ(packageVersionText(QStringLiteral("0.1.0"), QString()), std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("Package info unavailable: ")));
}

// The program ends (or the teacher signs out) while the start's loads (the
// home page's, the runtime's) still wait for the database: each load finds
// its account closed and ends there, quietly, without reaching the client the
// program has already destroyed.
TEST_F(AppStartTest, AnAccountClosedWhileItsStartLoadsRunEndsThemQuietly)
{
    // The documents must be agreed to as well; the home page whose loads this test holds is part
    // of the shell.
    savedAgreedSession();
    // No catalogue on the service: every load that wants one asks for it.
    service.onJson("GET", QStringLiteral("/catalog/config"), 500, Json::object());
    // Once the store has loaded, the loads' reads of the cached catalogue (a
    // cache row by its key) wait on the database's thread until the program
    // has closed. Only those: holding the sync pass's clean-up of the cache
    // as well kept the shell from showing for as long as the hold lasted.
    struct Hold {
        // Written by the signal handler and read on the database's thread, hence atomic. It is
        // never switched off; `done` is what lets later statements pass.
        std::atomic<bool> holding{false};
        std::atomic<int> held{0};
        std::mutex mutex;
        std::condition_variable released;
        bool done = false;
    };
    // Shared with the hook, so the state stays alive for a statement still running on the
    // database's thread when the test itself has returned.
    const auto hold = std::make_shared<Hold>();
    statementHook = [hold](const QString &sql) {
        // Everything but a read of one cache row by its key passes straight through, also while
        // holding is on.
        if (!hold->holding || !sql.startsWith(u"SELECT") || !sql.contains(u"\"cache_rows\" WHERE \"key\" = ?"))
            return;
        // Counted before blocking, so the test can tell that a load is really waiting.
        ++hold->held;
        std::unique_lock lock(hold->mutex);
        // Returns at once when `done` is already set. The time limit keeps the database's thread
        // from being stuck for good if the test fails before the release.
        hold->released.wait_for(lock, std::chrono::seconds(10), [&hold] { return hold->done; });
    };
    QObject guard;
    QObject::connect(&DemoStore::instance(), &DemoStore::changed, &guard, [hold] {
        if (DemoStore::instance().isHydrated())
            hold->holding = true;
    });
    // Null until the start has returned and the page exists, so it can be polled from the wait
    // below.
    const auto homePage = [this]() -> TodayPage * {
        return started && started->root ? started->root->findChild<TodayPage *>() : nullptr;
    };

    started = start();
    ASSERT_EQ(started->coordinator->status(), SessionStatus::signedIn);
    // The home page shown and a load waiting. Which loads wait depends on the
    // order their reads reach the database thread: the page's attention load
    // may have read the catalogue before the store's load ended.
    ASSERT_TRUE(test::waitUntil([&] { return homePage() && hold->held > 0; }, std::chrono::seconds(60)));
    // Counted while a load is held and before the program ends; any later request would come from
    // a load that outlived its account.
    const qsizetype asked = service.requestsTo(QStringLiteral("/catalog/config")).size();
    // Capturing begins only now, so log lines from the service's failed catalogue answers during
    // the start are left out.
    test::LogCapture logs;
    // The program goes first and the reads are released afterwards; the other way round the loads
    // could finish while the client still exists, and the test would prove nothing.
    started.reset();
    {
        // Set under the mutex, so a waiter cannot check the predicate and then miss the
        // notification.
        const std::lock_guard lock(hold->mutex);
        hold->done = true;
    }
    hold->released.notify_all();
    // The condition never holds, so this simply runs the event loop for a full second and gives
    // the released loads time to do something wrong.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(1000));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/catalog/config")).size(), asked);
    EXPECT_FALSE(logs.contains(QStringLiteral("catalogue"))) << logs.lines().join(u'\n').toStdString();
    QObject::disconnect(&DemoStore::instance(), nullptr, &guard, nullptr);
}

// The runtime's account work (snapshot, reminders, AI notices, update check)
// waits for the store's first load, which the shell waits for on the same
// database thread, and then still runs: the widget snapshot is built.
TEST_F(AppStartTest, TheRuntimesAccountWorkRunsAfterTheStoresFirstLoad)
{
    savedAgreedSession();
    // The waits' limits end only when this test's clock moves, which it does
    // not: however slow the machine, the order seen is the runtime's own.
    runtimeOnTestClock = true;
    // Empty means the load has not been seen yet, which is kept apart from a load seen with no
    // work pending.
    std::optional<bool> pendingAtLoad;
    QObject guard;
    // The captured local is declared before the guard, so on an early return the guard, and with
    // it the connection, goes first.
    QObject::connect(&DemoStore::instance(), &DemoStore::changed, &guard, [this, &pendingAtLoad] {
        DemoStore &store = DemoStore::instance();
        // Takes only the first matching change. The store is shared by the process, so the
        // coordinator is compared to leave out another program's state, and madeRuntime is used
        // because the load may end before start() returns.
        if (!pendingAtLoad && madeRuntime && store.coordinator() == &madeRuntime->coordinator() && store.isHydrated())
            pendingAtLoad = madeRuntime->isStartWorkPending();
    });

    started = start();
    ASSERT_EQ(started->coordinator->status(), SessionStatus::signedIn);
    ASSERT_TRUE(test::waitUntil([&] { return pendingAtLoad.has_value(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(*pendingAtLoad) << "the runtime's work began while the store still made its first load";
    DesktopRuntime &runtime = *started->runtime;
    // Two separate waits: first the work has to stop being pending, then the snapshot it builds
    // has to turn up.
    ASSERT_TRUE(test::waitUntil([&] { return !runtime.isStartWorkPending(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(test::waitUntil([&] { return runtime.latestSnapshot().has_value(); }, std::chrono::seconds(30)));
    QObject::disconnect(&DemoStore::instance(), nullptr, &guard, nullptr);
}

} // namespace
} // namespace norvash
