// The coordinator's refreshes of the installed scope's configuration, and the
// confirmation of a server-made draft, against a scripted service.
#include "SessionFixture.h"

#include "account/outbox/RecordingPipelineCoordinator.h"
#include "account/repositories/MirrorTableColumns.h"
#include "account/repositories/RepositorySet.h"
#include "account/sync/SyncEngine.h"
#include "account/sync/SyncWireFormat.h"
#include "core/Errors.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using fake::FakeRequest;
using fake::FakeResponse;
using test::runCoro;
using test::startTask;
using test::waitUntil;

const QString kSessionRefreshUser = QStringLiteral("teacher-1");
const QString kSessionRefreshEmail = QStringLiteral("teacher@example.com");
const QString kSessionRefreshPassword = QStringLiteral("typed-secret-7");
const QString kSessionRefreshSessions = QStringLiteral("sessions");
// Expected when confirmDraft refuses on the local row alone, because it is missing, unsynced or in
// conflict. No sync pass runs in these cases.
const QString kSyncDraftFirst = QStringLiteral("초안을 동기화한 뒤 다시 저장해 주세요.");
// Expected when a sync pass did run but left no draft that could be relied on: the row was purged,
// edited here meanwhile, put in conflict, or is still being transcribed.
const QString kDraftUnverified = QStringLiteral("서버 초안을 확인하지 못했어요. 다시 시도해 주세요.");

// Builds a small catalogue that the parser accepts. Two of them differ in just the gap in days, so
// a test can tell 14, 20 and 30 apart by their text. The malformed answer in the first test is
// this object with all but its taxonomy left out.
Json catalogWith(int strengthGapDays)
{
    return Json{{"taxonomy", Json::object()},
                {"risk", Json::object()},
                {"errors", Json::array()},
                {"feedback", Json{{"strength_gap_days", strengthGapDays}}}};
}

// Gives a configuration as JSON text, so that it can be compared and printed by a failing check.
// An absent one becomes "none", which cannot equal the text of a JSON object.
QString catalogText(const std::optional<CatalogConfig> &config)
{
    return config ? json::dumpString(config->toJson()) : QStringLiteral("none");
}

// Sends a raw answer through the parser first. The expected text then has the same form as one
// taken from the coordinator, whatever the parser adds or drops.
QString catalogText(const Json &answer)
{
    return catalogText(CatalogConfig::fromJson(answer));
}

// The same comparison form for the app configuration.
QString appConfigText(const std::optional<AppConfig> &config)
{
    return config ? json::dumpString(config->toJson()) : QStringLiteral("none");
}

// Turns a task with a result into one without, which is the kind startTask accepts. The result and
// the flag are written through pointers, so both must outlive the task. If the task throws,
// neither is written and the error ends up in the Pending instead.
template<typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::optional<T> *result, bool *done)
{
    *result = co_await task;
    *done = true;
}

// Runs a real client and coordinator against a local scripted service. The route handlers read the
// fixture's members when a request arrives, so a test changes the service's behaviour by assigning
// to them. Sign-in uses the same routes, which is why most tests sign in first and script their
// answers afterwards.
class SessionRefreshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before make(), which passes the service's address to the instance.
        ASSERT_TRUE(service.listen());
        service.on("POST", QStringLiteral("/auth/login"), [](const FakeRequest &) {
            return FakeResponse::json(200, Json{{"access_token", test::accessTokenFor(kSessionRefreshUser).toStdString()},
                                                {"refresh_token", "refresh-1"},
                                                {"token_type", "bearer"},
                                                {"user", Json{{"id", kSessionRefreshUser.toStdString()},
                                                              {"email", kSessionRefreshEmail.toStdString()},
                                                              {"display_name", "담임"},
                                                              {"password_must_change", false}}}});
        });
        service.on("POST", QStringLiteral("/auth/logout"), [](const FakeRequest &) { return FakeResponse::empty(204); });
        // The status and body are read at each request, so one test can open the account normally
        // and then let the next fetch fail.
        service.on("GET", QStringLiteral("/config"), [this](const FakeRequest &) {
            if (configStatus != 200)
                return FakeResponse::json(configStatus, Json{{"detail", "down"}});
            return FakeResponse::json(200, Json{{"config", config}});
        });
        service.on("GET", QStringLiteral("/formats"), [](const FakeRequest &) {
            return FakeResponse::json(200, Json::array());
        });
        service.on("GET", QStringLiteral("/me"), [](const FakeRequest &) {
            return FakeResponse::json(200, Json{{"email", kSessionRefreshEmail.toStdString()},
                                                {"display_name", "담임"},
                                                {"school_name", "한빛초"},
                                                {"password_must_change", false},
                                                {"has_mobile_device", false}});
        });
        // Scripted answers are used up first, in order of arrival, and the standing catalogue
        // serves the rest. The counter rises before an answer is chosen, so waiting on it tells a
        // test that the service has taken the request, even if the answer is delayed.
        service.on("GET", QStringLiteral("/catalog/config"), [this](const FakeRequest &) {
            ++catalogRequests;
            if (!catalogAnswers.isEmpty())
                return catalogAnswers.takeFirst();
            return FakeResponse::json(200, catalog);
        });
        // Without a script the service accepts what was pushed and returns it as the next version.
        // A scripted answer replaces that whole step, so rows pushed in that request are not
        // merged into serverRows.
        service.on("POST", QStringLiteral("/sync"), [this](const FakeRequest &r) {
            ++syncRequests;
            if (!syncAnswers.isEmpty())
                return syncAnswers.takeFirst();
            return FakeResponse::json(200, Json{{"changes", test::takePushedRows(r.json(), serverRows, "2026-03-02T00:00:00.000Z")}, {"server_time", "2026-03-02T00:00:00Z"}});
        });
    }

    // Ends the instance while the answers and counters used by the handlers still exist. They are
    // declared after it, so plain member destruction would remove them first.
    void TearDown() override { instance.reset(); }

    // Replaces any earlier instance. The new one has its own folder and secure store, so a test
    // that loops over cases starts each sign-in with nothing cached.
    test::SessionInstance &make()
    {
        instance = std::make_unique<test::SessionInstance>(service.baseUrl(), clock);
        return *instance;
    }
    // Needs make() or signIn() to have run.
    SessionCoordinator &session() { return *instance->session; }
    // Needs an installed scope. After a sign-out, tests ask session().scope() whether it holds a
    // value instead.
    const AccountScope &scope() { return *session().scope(); }

    // Signs in and lets the opening's own background work (the first sync
    // pass, the pipeline's engine refresh) finish, so that it cannot race the test.
    void signIn()
    {
        make();
        runCoro(session().signIn(kSessionRefreshEmail, kSessionRefreshPassword));
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_EQ(session().status(), SessionStatus::signedIn);
        runCoro(scope().recordingPipeline().refreshSttEngine(false));
        runCoro(scope().syncEngine().idle());
    }

    // The time is kept next to the text because a rewrite with equal content shows in the time
    // alone.
    struct CacheRow {
        QString json;
        qint64 updatedAt = -1;
    };
    // Reads the account's cache table directly, past the scope's own copy, so the tests can see
    // when the two differ. A missing key gives an empty text and the time -1.
    CacheRow cacheRow(const QString &key)
    {
        const auto rows = runCoro(scope().database().selectRows(
            QStringLiteral("SELECT json, updated_at FROM cache_rows WHERE key = ?"), {key}));
        if (rows.isEmpty())
            return {};
        return {rows.first().text(QStringLiteral("json")), rows.first().value(QStringLiteral("updated_at")).toLongLong()};
    }

    // Marks a local row as taken by the service at version 1, and gives the
    // service its copy.
    void seedServerRow(const QString &table, const QString &id)
    {
        // Equal revisions make the row count as synced. The table name is joined into the SQL
        // because SQLite binds values and not identifiers.
        runCoro(scope().database().runStatement(
            QString(u"UPDATE " + table + u" SET synced_revision = mutation_revision, version = 1 WHERE id = ?"), {id}));
        const std::optional<LocalMirrorRow> row = runCoro(scope().repositories().get(table, id));
        Json copy{{"id", id.toStdString()}};
        // Walks the table's own column list and converts by column kind, so the service's copy
        // holds the same columns in wire form as a pushed row would.
        for (const auto &[column, kind] : MirrorTableSpec::require(table).columns)
            copy[column.toStdString()] = syncwire::_toWire(row->payload.value(column), kind);
        // The deletion mark and the version are added by hand beside the listed columns. Version 1
        // matches the local row, so an answer with version 2 counts as newer.
        copy["deleted_at"] = nullptr;
        copy["version"] = 1;
        serverRows.insert(table + u'/' + id, copy);
    }

    // While on, every write to the account's cache table fails and leaves
    // nothing written.
    void failCacheWrites(bool on)
    {
        AppDatabase &database = scope().database();
        // Also called when no trigger was set, as in the cases without a write failure, hence IF
        // EXISTS.
        if (!on) {
            runCoro(database.runStatement(QStringLiteral("DROP TRIGGER IF EXISTS temp.fail_cache_insert")));
            runCoro(database.runStatement(QStringLiteral("DROP TRIGGER IF EXISTS temp.fail_cache_update")));
            return;
        }
        // A temporary trigger belongs to the connection and not to the database file, so it
        // disappears on close. ABORT undoes the statement and its text reaches the caller as the
        // error. Inserts and updates need a trigger each, because the key may or may not be in the
        // table already.
        runCoro(database.runStatement(QStringLiteral(
            "CREATE TEMP TRIGGER fail_cache_insert BEFORE INSERT ON cache_rows BEGIN SELECT RAISE(ABORT, 'disk full'); END")));
        runCoro(database.runStatement(QStringLiteral(
            "CREATE TEMP TRIGGER fail_cache_update BEFORE UPDATE ON cache_rows BEGIN SELECT RAISE(ABORT, 'disk full'); END")));
    }

    // Moves when a test advances it, independently of real time. The delays of the scripted
    // answers are real milliseconds and do not move it.
    VirtualClock clock{QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC)};
    fake::FakeService service;
    test::LogCapture logs;
    std::unique_ptr<test::SessionInstance> instance;

    Json config = Json{{"status_poll_interval_seconds", 5}};
    // With a value other than 200 the configuration route answers an error of that status.
    int configStatus = 200;
    Json catalog = catalogWith(14);
    // Must be filled after sign-in; the opening would otherwise take the first answer meant for
    // the test.
    QList<FakeResponse> catalogAnswers;
    int catalogRequests = 0;
    QList<FakeResponse> syncAnswers;
    // Shared by the default sync answer, seedServerRow and the confirmation test, which must agree
    // on the form of the key, such as sessions/session-1.
    QHash<QString, Json> serverRows; // by table/id
    int syncRequests = 0;
};

// --- catalogue configuration ------------------------------------------------

TEST_F(SessionRefreshTest, CatalogRefreshWhileSignedInStoresWhatItFetched)
{
    // Separates four results that can differ after one refresh: what the caller gets, what the
    // scope holds, what the cache holds, and whether listeners were told.
    struct Case {
        const char *name;
        FakeResponse answer;
        bool failCacheWrite = false;
        QString returned;    // what the refresh gives
        QString scopeHolds;  // the installed scope's catalogue afterwards
        bool scopeReplaced;
        QString cached;      // "m2.catalog_config" afterwards
        bool cacheRewritten; // its updated_at moved
        int notifications;
    };
    const QString old = catalogText(catalogWith(14));
    const QString fresh = catalogText(catalogWith(30));
    // Fetching 14 over 14 still replaces the scope and rewrites the cache, but notifies nobody
    // because nothing visible changed. Fetching 30 over 14 does the same and notifies once. A
    // failed or malformed answer changes nothing and gives the caller the old catalogue.
    const QList<Case> cases = {
        {"identical configuration", FakeResponse::json(200, catalogWith(14)), false, old, old, true, old, true, 0},
        {"changed configuration", FakeResponse::json(200, catalogWith(30)), false, fresh, fresh, true, fresh, true, 1},
        {"failed fetch", FakeResponse::json(503, Json{{"detail", "down"}}), false, old, old, false, old, false, 0},
        {"malformed answer", FakeResponse::json(200, Json{{"taxonomy", Json::object()}}), false, old, old, false, old,
         false, 0},
        // The scope was replaced before the write; the answer falls back all the same.
        {"failed cache write", FakeResponse::json(200, catalogWith(30)), true, old, fresh, true, old, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signIn();
        // A copy on purpose, since the refresh may replace the installed scope and the comparison
        // needs its former value.
        const AccountScope before = scope();
        const CacheRow cachedBefore = cacheRow(QStringLiteral("m2.catalog_config"));
        // Confirms the starting point: the opening has already cached the catalogue with 14 days.
        ASSERT_EQ(catalogText(json::parse(cachedBefore.json.toUtf8())), old);
        // Lets a rewrite show in updated_at. The case with the identical configuration has no
        // other trace in the cache.
        clock.advance(1s);
        catalogAnswers = {c.answer};
        failCacheWrites(c.failCacheWrite);
        // Created after sign-in, whose own notifications would otherwise be counted.
        QSignalSpy notified(&session(), &SessionCoordinator::changed);

        const std::optional<CatalogConfig> returned = runCoro(session().refreshCatalogConfig());
        failCacheWrites(false);

        EXPECT_EQ(catalogText(returned), c.returned);
        EXPECT_EQ(catalogText(scope().catalogConfig()), c.scopeHolds);
        EXPECT_EQ(!scope().sameValueAs(before), c.scopeReplaced);
        // The token stays the same even when the scope's value is replaced. A refresh continues
        // the same sign-in and does not begin a new one.
        EXPECT_TRUE(scope().sameTokenAs(before.token()));
        const CacheRow cachedAfter = cacheRow(QStringLiteral("m2.catalog_config"));
        EXPECT_EQ(catalogText(json::parse(cachedAfter.json.toUtf8())), c.cached);
        EXPECT_EQ(cachedAfter.updatedAt != cachedBefore.updatedAt, c.cacheRewritten);
        EXPECT_EQ(notified.count(), c.notifications);
    }
}

// Starts a slow refresh, lets a second one overtake it, and expects the older answer to be handed
// to its caller without replacing the newer one.
TEST_F(SessionRefreshTest, OfTwoOverlappingCatalogRefreshesTheLaterToFinishStoresNothing)
{
    signIn();
    FakeResponse slow = FakeResponse::json(200, catalogWith(20));
    slow.delayMs = 1500;
    // The order matters: the first request to arrive takes the delayed answer.
    catalogAnswers = {slow, FakeResponse::json(200, catalogWith(30))};
    const int requestsBefore = catalogRequests;
    QSignalSpy notified(&session(), &SessionCoordinator::changed);

    // Two levels of optional: the outer one tells whether the task delivered a result, the inner
    // one is the refresh's own possibly missing catalogue.
    std::optional<std::optional<CatalogConfig>> first;
    bool firstDone = false;
    auto pending = startTask(collect(session().refreshCatalogConfig(), &first, &firstDone));
    // Holds the second refresh back until the service has the first request. Otherwise either of
    // them could draw the slow answer.
    ASSERT_TRUE(waitUntil([&] { return catalogRequests == requestsBefore + 1; }));
    const std::optional<CatalogConfig> second = runCoro(session().refreshCatalogConfig());
    // Checks the premise. Had the slow refresh already ended, the two would not have finished in
    // the order under test.
    ASSERT_FALSE(firstDone) << "the slow answer came before the fast refresh ended";
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));

    EXPECT_EQ(catalogText(second), catalogText(catalogWith(30)));
    ASSERT_TRUE(first.has_value());
    // The overtaken refresh still returns the 20 days it fetched, while the scope and the cache
    // checked next hold 30.
    EXPECT_EQ(catalogText(*first), catalogText(catalogWith(20)));
    EXPECT_EQ(catalogText(scope().catalogConfig()), catalogText(catalogWith(30)));
    EXPECT_EQ(catalogText(json::parse(cacheRow(QStringLiteral("m2.catalog_config")).json.toUtf8())),
              catalogText(catalogWith(30)));
    // The one notification is from the second refresh; the overtaken one sends none.
    EXPECT_EQ(notified.count(), 1);
}

TEST_F(SessionRefreshTest, ACatalogRefreshOvertakenBySignOutStoresNothing)
{
    signIn();
    FakeResponse slow = FakeResponse::json(200, catalogWith(30));
    // Long enough for the sign-out below to finish while the request is still open.
    slow.delayMs = 1000;
    catalogAnswers = {slow};
    const int requestsBefore = catalogRequests;

    std::optional<std::optional<CatalogConfig>> result;
    bool done = false;
    auto pending = startTask(collect(session().refreshCatalogConfig(), &result, &done));
    ASSERT_TRUE(waitUntil([&] { return catalogRequests == requestsBefore + 1; }));
    runCoro(session().signOut());
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));
    // Losing the scope halfway is not an error for the caller, who still receives the fetched
    // catalogue.
    EXPECT_EQ(pending->errorText(), QString());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(catalogText(*result), catalogText(catalogWith(30)));
    EXPECT_FALSE(session().scope().has_value());

    // The account's cache still holds the catalogue of the opening.
    AppDatabaseOptions options;
    // There is no scope left to read through, so the test opens the account's database itself from
    // the instance's folder.
    options.supportDirectory = instance->supportDirectory;
    auto database = runCoro(AppDatabase::openForUser(kSessionRefreshUser, options));
    const auto cached = runCoro(database->readCache(QStringLiteral("m2.catalog_config")));
    runCoro(database->close());
    ASSERT_TRUE(cached.has_value());
    // A late write would have left 30 here.
    EXPECT_EQ(catalogText(*cached), catalogText(catalogWith(14)));
}

TEST_F(SessionRefreshTest, CatalogRefreshWithoutAScopeOnlyFetches)
{
    // Makes an instance without signing in, so there is neither a scope nor an account cache.
    make();
    EXPECT_EQ(catalogText(runCoro(session().refreshCatalogConfig())), catalogText(catalogWith(14)));
    // Offline: nothing to fall back on.
    catalogAnswers = {FakeResponse::json(503, Json{{"detail", "down"}})};
    // A failed fetch gives an empty result here and not an exception. The signed-in case differs
    // in that it can return the scope's catalogue.
    EXPECT_FALSE(runCoro(session().refreshCatalogConfig()).has_value());
    // One request for each of the two calls, so creating the instance fetched nothing and the
    // failure was not retried.
    EXPECT_EQ(catalogRequests, 2);
}

// This comparison is what a refresh needs to tell an identical catalogue from a changed one. It is
// checked without a service or an account.
TEST(SameCatalogTest, ComparesTheJsonTextsOfBothForms)
{
    const CatalogConfig a = CatalogConfig::fromJson(catalogWith(14));
    // A missing catalogue differs from any present one, so the first one to arrive counts as a
    // change.
    EXPECT_FALSE(SessionCoordinator::_sameCatalog(std::nullopt, a));
    EXPECT_TRUE(SessionCoordinator::_sameCatalog(a, CatalogConfig::fromJson(catalogWith(14))));
    EXPECT_FALSE(SessionCoordinator::_sameCatalog(a, CatalogConfig::fromJson(catalogWith(30))));
    Json withEngine = catalogWith(14);
    // An optional key that one side lacks is a difference too, even with the same gap in days.
    withEngine["stt_engine"] = "clova";
    EXPECT_FALSE(SessionCoordinator::_sameCatalog(a, CatalogConfig::fromJson(withEngine)));
}

// --- app configuration --------------------------------------------------------

TEST_F(SessionRefreshTest, AppConfigRefreshNotifiesAfterEveryStoredFetch)
{
    // Unlike the catalogue refresh, this one reports its failures to the caller, so a case names
    // the expected error and has no fallback value.
    struct Case {
        const char *name;
        Json served;
        int status = 200;
        bool failCacheWrite = false;
        QString error;      // reaches the caller; empty: none
        bool scopeReplaced;
        bool cacheRewritten;
        int notifications;
    };
    const Json same = Json{{"status_poll_interval_seconds", 5}};
    const Json changed = Json{{"status_poll_interval_seconds", 9}, {"trash_retention_days", 30}};
    // Serving the same configuration still notifies once, where the catalogue refresh stays
    // silent. In the last case the scope takes the new value before the cache write fails, so the
    // scope and the cache differ and no notification is sent.
    const QList<Case> cases = {
        {"same configuration", same, 200, false, {}, true, true, 1},
        {"changed configuration", changed, 200, false, {}, true, true, 1},
        {"failed fetch", changed, 503, false, QStringLiteral("any"), false, false, 0},
        {"failed cache write", changed, 200, true, QStringLiteral("disk full"), true, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case, which may have left a 503 or another configuration in place.
        // The sign-in below reads this route as well.
        config = same;
        configStatus = 200;
        signIn();
        const AccountScope before = scope();
        const CacheRow cachedBefore = cacheRow(QStringLiteral("bootstrap.config"));
        clock.advance(1s);
        config = c.served;
        configStatus = c.status;
        failCacheWrites(c.failCacheWrite);
        QSignalSpy notified(&session(), &SessionCoordinator::changed);

        std::optional<AppConfig> returned;
        bool done = false;
        // Started and not run directly, so that a failure is kept in the Pending where its text
        // can be compared.
        auto pending = startTask(collect(session().refreshAppConfig(), &returned, &done));
        ASSERT_TRUE(waitUntil([&] { return pending->done; }));
        failCacheWrites(false);

        // Wrapped in the same envelope the route uses and parsed, to match the form of the
        // returned value.
        const QString served = appConfigText(AppConfig::fromJson(Json{{"config", c.served}}));
        if (c.error.isEmpty()) {
            EXPECT_EQ(pending->errorText(), QString());
            EXPECT_EQ(appConfigText(returned), served);
        } else if (c.error != QStringLiteral("any")) {
            EXPECT_TRUE(pending->errorText().contains(c.error)) << pending->errorText().toStdString();
        } else {
            EXPECT_NE(pending->errorText(), QString());
        }
        EXPECT_EQ(!scope().sameValueAs(before), c.scopeReplaced);
        // The scope holds either the newly served configuration or exactly what it held before the
        // refresh.
        EXPECT_EQ(appConfigText(scope().appConfig()), c.scopeReplaced ? served : appConfigText(before.appConfig()));
        const CacheRow cachedAfter = cacheRow(QStringLiteral("bootstrap.config"));
        EXPECT_EQ(cachedAfter.updatedAt != cachedBefore.updatedAt, c.cacheRewritten);
        if (c.cacheRewritten) {
            EXPECT_EQ(appConfigText(AppConfig::fromJson(json::parse(cachedAfter.json.toUtf8()))), served);
        }
        EXPECT_EQ(notified.count(), c.notifications);
    }
}

TEST_F(SessionRefreshTest, AppConfigRefreshWhileSignedOutOnlyFetches)
{
    // Without a scope there is nowhere to store the answer, so the caller receives it and the
    // session stays signed out.
    make();
    config = Json{{"trash_retention_days", 30}};
    const AppConfig returned = runCoro(session().refreshAppConfig());
    EXPECT_EQ(appConfigText(returned), appConfigText(AppConfig::fromJson(Json{{"config", config}})));
    EXPECT_FALSE(session().scope().has_value());
}

// --- speech engine ------------------------------------------------------------

TEST_F(SessionRefreshTest, SttEngineRefreshFollowsTheCatalogueAndSwallowsFailures)
{
    // The one added key is what moves the controller from on-device to server transcription. The
    // standing catalogue lacks it.
    Json withEngine = catalogWith(14);
    withEngine["stt_engine"] = "clova";
    struct Case {
        const char *name;
        FakeResponse answer;
        bool failCacheWrite = false;
        bool applied;
    };
    // All the effects go together here: if the fetch or the cache write fails, the engine, the
    // scope and the cache stay as they were. That differs from the catalogue refresh, where the
    // scope has already changed when the write fails.
    const QList<Case> cases = {
        {"known engine", FakeResponse::json(200, withEngine), false, true},
        {"failed fetch", FakeResponse::json(503, Json{{"detail", "down"}}), false, false},
        {"failed cache write", FakeResponse::json(200, withEngine), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signIn();
        // The opening must not have chosen the server engine already, or the successful case would
        // prove nothing.
        ASSERT_EQ(instance->sttEngine->mode(), SttEngineMode::onDevice);
        const AccountScope before = scope();
        catalogAnswers = {c.answer};
        failCacheWrites(c.failCacheWrite);
        // A failure logged earlier would otherwise satisfy the check at the end of the case.
        logs.clear();
        QSignalSpy notified(&session(), &SessionCoordinator::changed);

        // Returns normally in the failing cases as well. The log line is the one sign of the
        // failure.
        runCoro(session().refreshSttEngine());
        failCacheWrites(false);

        EXPECT_EQ(instance->sttEngine->mode(), c.applied ? SttEngineMode::server : SttEngineMode::onDevice);
        EXPECT_EQ(!scope().sameValueAs(before), c.applied);
        EXPECT_EQ(catalogText(scope().catalogConfig()), c.applied ? catalogText(withEngine) : catalogText(catalog));
        EXPECT_EQ(catalogText(json::parse(cacheRow(QStringLiteral("m2.catalog_config")).json.toUtf8())),
                  c.applied ? catalogText(withEngine) : catalogText(catalog));
        EXPECT_EQ(notified.count(), c.applied ? 1 : 0);
        EXPECT_EQ(logs.contains(QStringLiteral("STT engine refresh failed: ")), !c.applied);
    }
}

TEST_F(SessionRefreshTest, SttEngineRefreshWhileSignedOutDoesNothing)
{
    make();
    runCoro(session().refreshSttEngine());
    // It does not even ask the service, unlike the catalogue refresh, which fetches without a
    // scope too.
    EXPECT_EQ(catalogRequests, 0);
    EXPECT_EQ(instance->sttEngine->mode(), SttEngineMode::onDevice);
}

// --- draft confirmation --------------------------------------------------------

TEST_F(SessionRefreshTest, ConfirmDraftConfirmsOnlyAVerifiedServerDraft)
{
    // What the service answers to the pass that checks the draft.
    enum class Pull { nothing, purged, conflict, transcribing, draftReady, confirmedOther };
    // Combines the local row's state, what the service sends during the checking pass, and the
    // expected outcome. An unset optional among the expectations means that value is not checked.
    struct Case {
        const char *name;
        std::optional<QString> localStatus; // none: no row
        QString localFinalText;             // of a confirmed row
        bool dirty = false;
        bool conflict = false;
        Pull pull = Pull::nothing;
        // Delays the service's answer and edits the row here in the meantime.
        bool writeWhilePulling = false;
        QString error;                    // empty: confirmed
        std::optional<QString> status;    // the row's status afterwards
        std::optional<QString> finalText; // and its final text
        // 0 means the row was not written by a local edit, 1 that it was written once. The case
        // that edits the row itself leaves this unset.
        std::optional<int> revisionDelta; // its mutation revision's change
        bool pushesConfirmation = false;
    };
    const QString draftReady = QStringLiteral("draft_ready");
    const QString confirmed = QStringLiteral("confirmed");
    const QString transcribing = QStringLiteral("transcribing");
    const QString typed = QStringLiteral("선생님이 고친 글");
    const QString earlier = QStringLiteral("먼저 저장한 글");
    // The first three are refused before any pass. The next four run one, and it brings no usable
    // draft. The others succeed: a draft is confirmed in full, a confirmed row gets the new text
    // alone, and a row that already has the same text is not written at all.
    const QList<Case> cases = {
        {.name = "no row", .error = kSyncDraftFirst},
        {.name = "row in conflict", .localStatus = draftReady, .conflict = true, .error = kSyncDraftFirst,
         .status = draftReady, .revisionDelta = 0},
        {.name = "unsynced draft", .localStatus = draftReady, .dirty = true, .error = kSyncDraftFirst,
         .status = draftReady, .revisionDelta = 0},
        {.name = "purged by the pass", .localStatus = transcribing, .pull = Pull::purged, .error = kDraftUnverified},
        {.name = "changed here during the pass", .localStatus = transcribing, .writeWhilePulling = true,
         .error = kDraftUnverified, .status = transcribing},
        {.name = "in conflict after the pass", .localStatus = transcribing, .pull = Pull::conflict,
         .error = kDraftUnverified, .status = draftReady, .revisionDelta = 0},
        {.name = "no draft yet", .localStatus = transcribing, .pull = Pull::transcribing, .error = kDraftUnverified,
         .status = transcribing, .revisionDelta = 0},
        {.name = "draft made by the service", .localStatus = transcribing, .pull = Pull::draftReady,
         .status = confirmed, .finalText = typed, .revisionDelta = 1, .pushesConfirmation = true},
        {.name = "draft ready here", .localStatus = draftReady, .status = confirmed, .finalText = typed,
         .revisionDelta = 1, .pushesConfirmation = true},
        {.name = "confirmed with the same text", .localStatus = confirmed, .localFinalText = typed, .status = confirmed,
         .finalText = typed, .revisionDelta = 0},
        {.name = "confirmed with another text", .localStatus = confirmed, .localFinalText = earlier, .status = confirmed,
         .finalText = typed, .revisionDelta = 1},
        {.name = "confirmed by the pass with another text", .localStatus = draftReady, .pull = Pull::confirmedOther,
         .status = confirmed, .finalText = typed, .revisionDelta = 1},
    };

    // Done once, so the cases share one account and one service. Their rows are kept apart by the
    // serial number in their ids.
    signIn();
    // A session without its student is held back from the push.
    {
        RepositorySet &repositories = scope().repositories();
        runCoro(repositories.put(QStringLiteral("classes"),
                                 {{QStringLiteral("academic_year"), 2025}, {QStringLiteral("grade"), 3},
                                  {QStringLiteral("name"), QStringLiteral("3-2")}},
                                 QStringLiteral("class-1"), false));
        runCoro(repositories.put(QStringLiteral("students"),
                                 {{QStringLiteral("class_id"), QStringLiteral("class-1")},
                                  {QStringLiteral("name"), QStringLiteral("김하늘")}, {QStringLiteral("number"), 7}},
                                 QStringLiteral("student-1"), false));
        // Gets the class and the student accepted now, so the cases' own passes are not concerned
        // with them.
        runCoro(scope().syncEngine().syncNow());
    }
    int serial = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RepositorySet &repositories = scope().repositories();
        AppDatabase &database = scope().database();
        // The number is raised here and reused for the record: the first case uses session-1 and
        // record-1, the second session-2 and record-2.
        const QString id = QStringLiteral("session-%1").arg(++serial);
        const QString recordId = QStringLiteral("record-%1").arg(serial);
        if (c.localStatus) {
            // Written before the session, which refers to it by id.
            runCoro(repositories.put(QStringLiteral("records"),
                                     {{QStringLiteral("kind"), QStringLiteral("counsel_unknown")},
                                      {QStringLiteral("capture_source"), QStringLiteral("voice")},
                                      {QStringLiteral("occurred_at"), clock.now()},
                                      {QStringLiteral("academic_year"), 2025},
                                      {QStringLiteral("primary_student_id"), QStringLiteral("student-1")},
                                      {QStringLiteral("review_state"), QStringLiteral("draft")},
                                      {QStringLiteral("ai_fields"), Json::object()},
                                      {QStringLiteral("sensitive"), false},
                                      {QStringLiteral("risk_flag"), false}},
                                     recordId, false));
            MirrorPayload payload{{QStringLiteral("student_id"), QStringLiteral("student-1")},
                                  {QStringLiteral("record_id"), recordId},
                                  {QStringLiteral("topics"), QStringList()},
                                  {QStringLiteral("source"), QStringLiteral("voice")},
                                  {QStringLiteral("status"), *c.localStatus},
                                  {QStringLiteral("occurred_at"), clock.now()},
                                  {QStringLiteral("academic_year"), 2025},
                                  {QStringLiteral("draft_text"), QStringLiteral("서버 초안")}};
            // An already confirmed row gets a time 60 seconds in the past and a format other than
            // the one passed to confirmDraft. A full confirmation would overwrite both, and the
            // last checks can tell.
            if (*c.localStatus == confirmed) {
                payload.set(QStringLiteral("final_text"), c.localFinalText);
                payload.set(QStringLiteral("confirmed_at"), clock.now().addSecs(-60));
                payload.set(QStringLiteral("format_key"), QStringLiteral("fmt_old"));
            }
            runCoro(repositories.put(kSessionRefreshSessions, payload, id, false));
            // Makes both rows look synced. Straight after put they count as local changes, and
            // confirmDraft would refuse the session as unsynced in every case.
            seedServerRow(QStringLiteral("records"), recordId);
            seedServerRow(kSessionRefreshSessions, id);
            // Raises the revision past the synced one without touching the content, which is how
            // an unsent edit appears.
            if (c.dirty)
                runCoro(database.runStatement(
                    QStringLiteral("UPDATE sessions SET mutation_revision = mutation_revision + 1 WHERE id = ?"), {id}));
            if (c.conflict)
                runCoro(database.runStatement(QStringLiteral("UPDATE sessions SET has_conflict = 1 WHERE id = ?"), {id}));
        }
        // Read after the preparation, so the revision compared later already includes the bump of
        // the unsynced case.
        const std::optional<LocalMirrorRow> before = runCoro(repositories.get(kSessionRefreshSessions, id));

        // The service's version of the row, with another status.
        const auto serverRow = [&](const QString &status, std::optional<QString> finalText = std::nullopt) {
            // Begins with the seeded copy, so the answer differs from the local row just in the
            // fields set here. The changed row is stored back as well, which gives a later push
            // the right version to be merged over.
            Json row = serverRows.value(kSessionRefreshSessions + u'/' + id);
            row["status"] = status.toStdString();
            if (finalText)
                row["final_text"] = finalText->toStdString();
            row["version"] = 2;
            row["updated_at"] = syncwire::wireDateTime(clock.now()).toStdString();
            serverRows.insert(kSessionRefreshSessions + u'/' + id, row);
            return row;
        };
        // With no changes added, this is the answer of a pass that brings nothing. The case that
        // edits during the pass uses it in that form.
        Json answer{{"changes", Json::object()}, {"server_time", "2026-03-02T00:00:00Z"}};
        switch (c.pull) {
        case Pull::nothing:
            break;
        // A purged row arrives as a bare notice with id and version, and the local row is removed.
        // The case therefore expects no status afterwards.
        case Pull::purged:
            answer["changes"]["sessions"] = Json::array({Json{{"id", id.toStdString()}, {"purged", true}, {"version", 2}}});
            break;
        // Even though the winning row is a finished draft and its status is taken over, the
        // conflict alone keeps it from being confirmed.
        case Pull::conflict:
            answer["conflicts"] = Json::array({Json{{"table", "sessions"},
                                                    {"id", id.toStdString()},
                                                    {"winning_row", serverRow(draftReady)}}});
            break;
        case Pull::transcribing:
            answer["changes"]["sessions"] = Json::array({serverRow(transcribing)});
            break;
        case Pull::draftReady:
            answer["changes"]["sessions"] = Json::array({serverRow(draftReady)});
            break;
        // The service already holds a confirmation with other words. The teacher's text must
        // replace them without confirming a second time.
        case Pull::confirmedOther:
            answer["changes"]["sessions"] = Json::array({serverRow(confirmed, earlier)});
            break;
        }
        FakeResponse pullAnswer = FakeResponse::json(200, answer);
        if (c.writeWhilePulling)
            pullAnswer.delayMs = 1000;
        // Otherwise the service answers every pass with what it took.
        if (c.pull != Pull::nothing || c.writeWhilePulling)
            syncAnswers = {pullAnswer};
        // Restricts the search through pushed rows further down to the requests of this case.
        service.clearRequests();
        const int syncsBefore = syncRequests;
        // Falls back to 0 when there is no row; the case without one checks no revision.
        const qint64 revisionBefore = before ? before->mutationRevision : 0;
        const QDateTime now = clock.now();

        // Started without waiting, because one case has to act while the pass is under way, and
        // because the error texts are compared.
        auto pending = startTask(session().confirmDraft(id, typed, QStringLiteral("fmt_neis")));
        if (c.writeWhilePulling) {
            // The request has left, so the edit that follows cannot be part of it. It raises the
            // row's revision before the delayed answer is applied, which confirmDraft has to
            // notice.
            ASSERT_TRUE(waitUntil([&] { return syncRequests > syncsBefore; }));
            runCoro(repositories.put(kSessionRefreshSessions, {{QStringLiteral("pre_memo"), QStringLiteral("메모")}}, id));
        }
        ASSERT_TRUE(waitUntil([&] { return pending->done; }));
        // An answer nobody fetched must not be left for the next case's pass.
        syncAnswers.clear();

        // Both sides are empty when the confirmation is expected to succeed.
        EXPECT_EQ(pending->errorText(), c.error);
        const std::optional<LocalMirrorRow> after = runCoro(repositories.get(kSessionRefreshSessions, id));
        if (c.status) {
            ASSERT_TRUE(after.has_value());
            EXPECT_EQ(after->payload.value(QStringLiteral("status")), MirrorValue(*c.status));
        }
        if (c.finalText) {
            EXPECT_EQ(after->payload.value(QStringLiteral("final_text")), MirrorValue(*c.finalText));
        }
        if (c.revisionDelta) {
            EXPECT_EQ(after->mutationRevision - revisionBefore, *c.revisionDelta);
        }
        if (c.error.isEmpty()) {
            // The confirmation waited for a pass that carried it.
            EXPECT_GT(syncRequests, syncsBefore);
            // A row that is not dirty has no local change left to send, so success is reported
            // after the service has taken the text.
            EXPECT_FALSE(after->isDirty());
        }
        // Refused on local knowledge alone, without asking the service.
        if (c.error == kSyncDraftFirst) {
            EXPECT_EQ(syncRequests, syncsBefore);
        }

        // Looks at what was really sent, since the local row cannot show whether the status went
        // along with the text.
        bool pushedText = false;
        bool pushedConfirmation = false;
        for (const FakeRequest &request : service.requestsTo(QStringLiteral("/sync"))) {
            const Json pushed = request.json().value("changes", Json::object()).value("sessions", Json::array());
            for (const Json &row : pushed) {
                // Considers rows of this session that carry the teacher's text. Pushes of other
                // rows or of an older text do not count.
                if (row.value("id", "") != id.toStdString() || row.value("final_text", "") != typed.toStdString())
                    continue;
                pushedText = true;
                pushedConfirmation = pushedConfirmation || row.value("status", "") == "confirmed";
            }
        }
        // Confirming with the same text succeeds with a revision change of 0, so nothing may be
        // pushed. The other successful cases write once and push that text.
        EXPECT_EQ(pushedText, c.error.isEmpty() && c.revisionDelta == 1);
        // Correcting an already confirmed row sends the new text without the confirmed status; the
        // three cases marked for it send both.
        EXPECT_EQ(pushedConfirmation, c.pushesConfirmation);
        if (c.pushesConfirmation) {
            // The time is that of the call, taken from the clock and stored in UTC.
            EXPECT_EQ(after->payload.value(QStringLiteral("confirmed_at")), MirrorValue(now.toUTC()));
        } else if (c.localStatus == confirmed) {
            // Only the final text was written.
            EXPECT_EQ(after->payload.value(QStringLiteral("format_key")), MirrorValue(QStringLiteral("fmt_old")));
            EXPECT_EQ(after->payload.value(QStringLiteral("confirmed_at")), before->payload.value(QStringLiteral("confirmed_at")));
        }
    }

    // The id used next belongs to the case without a row. The error is nevertheless about storage,
    // so the missing scope is noticed before the row is looked up.
    runCoro(session().signOut());
    auto withoutScope = startTask(session().confirmDraft(QStringLiteral("session-1"), typed, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return withoutScope->done; }));
    EXPECT_EQ(withoutScope->errorText(), QStringLiteral("Session storage is unavailable."));
}

} // namespace
} // namespace norvash
