/*
 * Drives the sync engine against a fake service, with a real local database and virtual time. A
 * test writes rows or state, sets the answer for the sync path, starts the engine and runs passes,
 * then compares the requests sent, the engine's status, the stored cursor and the rows. The order
 * matters: an engine that has not been started sends nothing, and the clock may be moved past a
 * timeout only once the request is out. Bodies are indexed by pass, so body(1) is the second
 * request since the service's list was last cleared.
 */
#include "MirrorFixture.h"

#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "fakeservice/FakeService.h"

#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using fake::FakeRequest;
using fake::FakeResponse;
using fake::FakeService;
using test::MirrorTest;
using test::runCoro;

const QString kMemos = QStringLiteral("memos");
const QString kSyncEngineSyncPath = QStringLiteral("/sync");

// The lines logged under norvash.sync while it lives.
class SyncLog {
public:
    // A Qt message handler is a plain function pointer, so the lambda cannot capture and reaches
    // the lists through static pointers. That allows one living SyncLog at a time: a second would
    // take over the pointers of the first.
    SyncLog()
    {
        s_lines = &m_lines;
        s_all = &m_all;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
            if (s_all)
                s_all->append(text);
            // The category is wrapped in a QByteArray to compare its text; comparing the bare
            // pointers would compare addresses.
            if (s_lines && context.category && QByteArray(context.category) == "norvash.sync")
                s_lines->append(text);
        });
    }
    // The earlier handler is put back before the pointers are cleared, and both happen before the
    // lists go away, so no later message is appended to a destroyed list.
    ~SyncLog()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
        s_all = nullptr;
    }
    const QStringList &lines() const { return m_lines; }
    // Every line, of every category.
    const QStringList &allLines() const { return m_all; }

private:
    static inline QStringList *s_lines = nullptr;
    static inline QStringList *s_all = nullptr;
    QStringList m_lines;
    QStringList m_all;
    QtMessageHandler m_previous;
};

class SyncEngineTest : public MirrorTest {
protected:
    // The base fixture comes first, since the engine is later built on its database and
    // repositories. The empty object is the default answer: a successful pass that brings nothing.
    void SetUp() override
    {
        MirrorTest::SetUp();
        ASSERT_TRUE(service.listen());
        answerWith(Json::object());
    }

    // A pass may still be waiting for its answer, so the engine is stopped and given time to
    // finish before it is destroyed. The engine goes before the client it uses, and both go before
    // the base fixture is torn down.
    void TearDown() override
    {
        if (engine) {
            engine->stop();
            test::waitUntil([this] { return !engine->isSyncing(); });
        }
        engine.reset();
        client.reset();
        MirrorTest::TearDown();
    }

    // Replaces client and engine, so a test can go on with a new engine over the same database. An
    // empty baseUrl means the fake service; a test passes another one to reach a port where
    // nothing listens. Without a device id the client sends no X-Device-ID header. The engine
    // still has to be started.
    void makeEngine(std::optional<QString> deviceId = std::nullopt, QString baseUrl = {})
    {
        ApiClientSettings settings;
        settings.baseUrl = baseUrl.isEmpty() ? service.baseUrl() : baseUrl;
        settings.clock = &clock;
        client = std::make_unique<ApiClient>(deviceId, settings);
        engine = std::make_unique<SyncEngine>(*client, *db, [this] { ++changes; }, 30, *set, 3, clock);
    }

    // Drops the earlier routes, so this answer holds for each later pass until it is replaced. The
    // handler keeps copies of the arguments because it runs after this call has returned.
    void answerWith(Json body, int delayMs = 0, int status = 200)
    {
        service.clearRoutes();
        service.on("POST", kSyncEngineSyncPath, [body, delayMs, status](const FakeRequest &) {
            FakeResponse response = FakeResponse::json(status, body);
            response.delayMs = delayMs;
            return response;
        });
    }

    // Answers every pass with this body, as the service wrote it.
    void answerWithText(const QByteArray &body)
    {
        service.clearRoutes();
        service.on("POST", kSyncEngineSyncPath, [body](const FakeRequest &) {
            return FakeResponse::text(200, body, "application/json");
        });
    }

    // Counts requests that have reached the service, so a pass counts while its answer is still
    // outstanding.
    int passes() const { return int(service.requestsTo(kSyncEngineSyncPath).size()); }
    Json body(int index) const { return service.requestsTo(kSyncEngineSyncPath).at(index).json(); }
    // Also waits for the engine to be at rest, so the results of the last pass can be read. More
    // passes than asked for satisfy it too; tests that need an exact number compare passes()
    // afterwards.
    bool waitForPasses(int count)
    {
        return test::waitUntil([&] { return passes() >= count && !engine->isSyncing(); });
    }

    // A memo written locally (dirty at revision 1).
    void writeMemo(const QString &id, const QString &content)
    {
        runCoro(set->put(kMemos, {{QStringLiteral("date"), QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime)},
                                  {QStringLiteral("content"), content}},
                         id, false));
    }

    static bool sends(const Json &request, const char *table, const char *id)
    {
        for (const Json &row : request["changes"][table])
            if (row["id"] == id)
                return true;
        return false;
    }

    FakeService service;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<SyncEngine> engine;
    // Runs of the change callback. makeEngine() does not reset it, so it adds up over the engines
    // of one test.
    int changes = 0;
};

TEST_F(SyncEngineTest, ABurstOfSchedulesGivesOnePassThreeSecondsAfterTheLast)
{
    makeEngine();
    engine->start(false);
    for (int i = 0; i < 10; ++i) {
        engine->schedule();
        clock.advance(1s);
    }
    // The last schedule() came at 9 s and the loop ended at 10 s. This reaches 11.9 s, 2.9 s after
    // that call, and the 100 ms below complete the 3 s.
    clock.advance(1900ms);
    // Runs the event loop for real time, so a pass begun too early would show up in the count.
    QTest::qWait(20);
    EXPECT_EQ(passes(), 0);
    clock.advance(100ms);
    ASSERT_TRUE(waitForPasses(1));
    QTest::qWait(20);
    EXPECT_EQ(passes(), 1);
}

TEST_F(SyncEngineTest, AStoppedEngineAnswersAtOnceWithoutARequest)
{
    // The engine is built but not started. The three awaited calls must return by themselves, and
    // the 5 s below are longer than the 3 s a schedule would wait.
    makeEngine();
    runCoro(engine->syncNow());
    runCoro(engine->syncIfIdle());
    runCoro(engine->syncForRemoteSignal());
    engine->schedule();
    clock.advance(5s);
    QTest::qWait(20);
    EXPECT_EQ(passes(), 0);
    EXPECT_EQ(engine->status(), SyncStatus::stopped);
}

TEST_F(SyncEngineTest, RequestsDuringAPassJoinItAndCollapseIntoOneMore)
{
    makeEngine();
    // The delay keeps a pass open long enough for the calls below to meet it while it runs.
    answerWith(Json::object(), 200);
    engine->start(false);

    // syncNow three times: the running pass's completion, then one more pass.
    auto first = engine->syncNow();
    ASSERT_TRUE(test::waitUntil([&] { return passes() == 1; }));
    // These three join pass 1 and together ask for one repeat, so four calls make two requests in
    // total.
    auto a = engine->syncNow();
    auto b = engine->syncNow();
    auto c = engine->syncNow();
    runCoro(std::move(a));
    runCoro(std::move(b));
    runCoro(std::move(c));
    runCoro(std::move(first));
    EXPECT_TRUE(engine->isSyncing()); // the one repeat has begun
    // Waits for the repeat to end; the pause after it would reveal a third pass.
    runCoro(engine->idle());
    QTest::qWait(50);
    EXPECT_EQ(passes(), 2);

    // A remote signal during a pass completes only after the extra pass.
    auto pass = engine->syncNow();
    ASSERT_TRUE(test::waitUntil([&] { return passes() == 3; }));
    // Pass 3 may have been answered before the signalled change existed, so joining it is not
    // enough: the call returns once pass 4 is done.
    runCoro(engine->syncForRemoteSignal());
    EXPECT_EQ(passes(), 4);
    EXPECT_FALSE(engine->isSyncing());
    runCoro(std::move(pass));

    // syncIfIdle during a pass asks for no repeat.
    auto another = engine->syncNow();
    ASSERT_TRUE(test::waitUntil([&] { return passes() == 5; }));
    // Joins pass 5 without asking for more, so the count stays at 5 after the pause.
    runCoro(engine->syncIfIdle());
    runCoro(std::move(another));
    QTest::qWait(50);
    EXPECT_FALSE(engine->isSyncing());
    EXPECT_EQ(passes(), 5);
}

TEST_F(SyncEngineTest, FailuresSetTheStatusByKindAndHistory)
{
    // Listening and closing again yields a port number where nothing listens any more, so a
    // connection to it is refused at once.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();

    Json wrongChanges = Json::parse(R"({"changes":{"memos":[{"id":"m9","date":"2026-03-02","content":"서버",
        "version":1,"updated_at":"2026-03-02T01:00:00.000Z","deleted_at":null}],"todos":"nope"},"next_cursor":"c2"})");
    struct Case {
        const char *name;
        bool storedCursor;
        bool refusedConnection;
        int status;
        Json answer;
        bool timeOut;
        SyncStatus expected;
    };
    // Without a stored cursor each failure here gives initialSyncFailed. With one, an HTTP 500
    // gives error, while a refused connection, a timeout or an answer of the wrong type gives
    // offline.
    const Case cases[] = {
        {"refused, new account", false, true, 200, Json::object(), false, SyncStatus::initialSyncFailed},
        {"refused, stored cursor", true, true, 200, Json::object(), false, SyncStatus::offline},
        {"HTTP 500, stored cursor", true, false, 500, Json::object(), false, SyncStatus::error},
        {"HTTP 500, new account", false, false, 500, Json::object(), false, SyncStatus::initialSyncFailed},
        {"changes of the wrong type", true, false, 200, wrongChanges, false, SyncStatus::offline},
        {"changes of the wrong type, new account", false, false, 200, wrongChanges, false,
         SyncStatus::initialSyncFailed},
        {"30 s without an answer", true, false, 200, Json::object(), true, SyncStatus::offline},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the state of the round before, so that only storedCursor decides whether the
        // account counts as new.
        exec("DELETE FROM sync_state_rows");
        if (c.storedCursor)
            runCoro(db->writeState(QStringLiteral("sync_cursor"), QStringLiteral("c1")));
        answerWith(c.answer, c.timeOut ? 60'000 : 0, c.status);
        makeEngine(std::nullopt, c.refusedConnection ? refused : QString());
        changes = 0;
        engine->start(false);
        auto pass = engine->syncNow();
        if (c.timeOut) {
            // The clock moves only once the request is out; advancing earlier could pass before
            // the timeout is running.
            ASSERT_TRUE(test::waitUntil([&] { return engine->isSyncing() && service.requestsTo(kSyncEngineSyncPath).size() > 0; }));
            QTest::qWait(20);
            clock.advance(30s);
        }
        runCoro(std::move(pass));
        EXPECT_EQ(syncStatusText(engine->status()), syncStatusText(c.expected));
        EXPECT_TRUE(engine->lastError());
        // The change callback runs once for a failed pass too.
        EXPECT_EQ(changes, 1);
        EXPECT_FALSE(row(kMemos, QStringLiteral("m9")).has_value());
        // A failed pass leaves the cursor as it was: c1 stays c1, and a missing one stays missing.
        EXPECT_EQ(runCoro(db->readState(QStringLiteral("sync_cursor"))),
                  c.storedCursor ? std::optional<QString>(QStringLiteral("c1")) : std::nullopt);
        engine->stop();
        // Empties the request list, so the wait in the timeout case sees a request of its own
        // round.
        service.clearRequests();
    }
}

TEST_F(SyncEngineTest, AWriteDuringThePassKeepsItsEditAndTheDeviceIdGoesOnlyWhenKnown)
{
    writeMemo(QStringLiteral("m1"), QStringLiteral("처음"));
    Json echoed = Json::parse(R"({"changes":{"memos":[{"id":"m1","date":"2026-03-02","content":"처음","version":1,
        "updated_at":"2026-03-02T01:00:00.000Z","deleted_at":null}]},"next_cursor":"c1"})");
    // The delay of 400 ms leaves room to edit m1 between the request and its answer.
    answerWith(echoed, 400);
    makeEngine(QStringLiteral("device-1"));
    engine->start(false);
    auto pass = engine->syncNow();
    ASSERT_TRUE(test::waitUntil([&] { return passes() == 1; }));
    // The request already carries the old text, so the echoed row confirms a state that is out of
    // date. The memo takes version 1 from it but keeps the new text and its dirty mark; otherwise
    // the edit would be lost or not sent.
    runCoro(set->put(kMemos, {{QStringLiteral("content"), QStringLiteral("고침")}}, QStringLiteral("m1"), false));
    runCoro(std::move(pass));
    EXPECT_EQ(engine->status(), SyncStatus::idle);
    const auto memo = *row(kMemos, QStringLiteral("m1"));
    EXPECT_EQ(memo.payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("고침")));
    EXPECT_TRUE(memo.isDirty());
    EXPECT_EQ(memo.version, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(service.requestsTo(kSyncEngineSyncPath).first().header("X-Device-ID"), QByteArray("device-1"));
    EXPECT_EQ(runCoro(db->readState(QStringLiteral("sync_cursor"))), QStringLiteral("c1"));

    // The edit goes out in the next pass with the version it now has.
    answerWith(Json::object());
    runCoro(engine->syncNow());
    EXPECT_EQ(body(1)["changes"]["memos"][0]["content"], "고침");
    EXPECT_EQ(body(1)["changes"]["memos"][0]["version"], 1);
    EXPECT_EQ(body(1)["cursor"], "c1");

    // A second engine on the same database, this time without a device id.
    makeEngine(std::nullopt);
    engine->start(false);
    runCoro(engine->syncNow());
    EXPECT_FALSE(service.requestsTo(kSyncEngineSyncPath).last().hasHeader("X-Device-ID"));
    // Two passes of the first engine and one of the second, each with one callback: 2 + 1 = 3.
    EXPECT_EQ(changes, 3);
}

TEST_F(SyncEngineTest, AThrowingChangeCallbackIsLoggedAndTheEngineGoesOn)
{
    SyncLog log;
    ApiClientSettings settings;
    settings.baseUrl = service.baseUrl();
    settings.clock = &clock;
    client = std::make_unique<ApiClient>(std::nullopt, settings);
    // Built by hand because makeEngine() fixes the callback to the counter.
    engine = std::make_unique<SyncEngine>(*client, *db, [] { throw std::runtime_error("page gone"); }, 30, *set, 3, clock);
    engine->start(false);
    runCoro(engine->syncNow());
    runCoro(engine->syncNow());
    EXPECT_EQ(passes(), 2);
    EXPECT_EQ(engine->status(), SyncStatus::idle);
    // One line for each of the two passes: the exception is caught each time and the status still
    // ends as idle.
    EXPECT_TRUE(log.lines().filter(QStringLiteral("page gone")).size() == 2);
}

// A losing local version in the form it is kept in the state table, as JSON under
// "pending_conflict_copy:<table>:<id>". The row has version 0, as copies are sent, and attempts
// counts the refusals so far.
Json conflictCopy(const char *table, const char *id)
{
    Json row = Json::object();
    row["id"] = id;
    row["date"] = "2026-03-02";
    row["content"] = "졌던 판";
    row["deleted_at"] = "2026-03-02T00:00:00.000Z";
    row["version"] = 0;
    Json copy = Json::object();
    copy["table"] = table;
    copy["id"] = id;
    copy["row"] = row;
    copy["attempts"] = 0;
    return copy;
}

TEST_F(SyncEngineTest, ConflictCopiesAreSentHeldBackRowsFollowAndRepeatedClientErrorsGiveThemUp)
{
    writeMemo(QStringLiteral("m1"), QStringLiteral("로컬"));
    runCoro(db->writeState(QStringLiteral("pending_conflict_copy:memos:m1"), json::dumpString(conflictCopy("memos", "m1"))));
    runCoro(db->writeState(QStringLiteral("sync_cursor"), QStringLiteral("c1")));
    // The position to take up once the copy is settled. Until then passes go on from c1.
    runCoro(db->writeState(QStringLiteral("sync_cursor_after_conflict_copy"), QStringLiteral("held")));
    makeEngine();
    engine->start(false);
    // Reads the counter from the stored copy; -1 means the copy is no longer pending.
    const auto attempts = [this] {
        const auto stored = runCoro(db->readState(QStringLiteral("pending_conflict_copy:memos:m1")));
        return stored ? int(json::parse(stored->toUtf8())["attempts"].get<qint64>()) : -1;
    };

    // 401 and 503 are no attempts of the copy.
    for (const int status : {401, 503}) {
        SCOPED_TRACE(status);
        answerWith(Json::parse(R"({"code":"busy"})"), 0, status);
        runCoro(engine->syncNow());
        EXPECT_EQ(attempts(), 0);
    }
    // The copy travels as the row of m1; the local m1 is held back.
    const Json sent = body(0)["changes"]["memos"];
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["version"], 0);
    EXPECT_EQ(sent[0]["content"], "졌던 판");

    answerWith(Json::parse(R"({"code":"copy_refused"})"), 0, 409);
    for (int i = 1; i <= 3; ++i) {
        runCoro(engine->syncNow());
        // The counter reads 1 and 2 after the first two refusals. The third removes the pending
        // copy, hence -1, and leaves a record under conflict_copy_unsent instead.
        EXPECT_EQ(attempts(), i < 3 ? i : -1);
    }
    EXPECT_EQ(engine->status(), SyncStatus::error);
    const auto unsent = runCoro(db->readState(QStringLiteral("conflict_copy_unsent:memos:m1")));
    ASSERT_TRUE(unsent);
    const Json record = json::parse(unsent->toUtf8());
    EXPECT_EQ(record["attempts"], 3);
    EXPECT_EQ(record["status_code"], 409);
    // The reason is the code from the service's answer when it has one.
    EXPECT_EQ(record["unsent_reason"], "copy_refused");
    EXPECT_FALSE(record.contains("detail"));
    // Giving the copy up releases the held position: it becomes the cursor and its own key is
    // removed.
    EXPECT_EQ(runCoro(db->readState(QStringLiteral("sync_cursor"))), QStringLiteral("held"));
    EXPECT_FALSE(runCoro(db->readState(QStringLiteral("sync_cursor_after_conflict_copy"))));

    // Now the held-back row itself goes out.
    answerWith(Json::object());
    runCoro(engine->syncNow());
    const Json last = service.requestsTo(kSyncEngineSyncPath).last().json();
    ASSERT_EQ(last["changes"]["memos"].size(), 1u);
    EXPECT_EQ(last["changes"]["memos"][0]["content"], "로컬");
    EXPECT_EQ(last["cursor"], "held");

    // Without a code in the answer the reason names the status.
    runCoro(db->writeState(QStringLiteral("pending_conflict_copy:memos:m5"), json::dumpString(conflictCopy("memos", "m5"))));
    // The answer has a message but no code, so after three refusals the reason is built from the
    // status as http_409.
    answerWith(Json::parse(R"({"message":"conflict"})"), 0, 409);
    for (int i = 0; i < 3; ++i)
        runCoro(engine->syncNow());
    const auto byStatus = runCoro(db->readState(QStringLiteral("conflict_copy_unsent:memos:m5")));
    ASSERT_TRUE(byStatus);
    EXPECT_EQ(json::parse(byStatus->toUtf8())["unsent_reason"], "http_409");
    answerWith(Json::object());

    // A copy of a server-owned table is given up without being sent.
    runCoro(db->writeState(QStringLiteral("pending_conflict_copy:attachments:a1"),
                           json::dumpString(conflictCopy("attachments", "a1"))));
    // One pass is enough here: the copy is given up on its table alone, and the request does not
    // mention attachments.
    runCoro(engine->syncNow());
    const auto given = runCoro(db->readState(QStringLiteral("conflict_copy_unsent:attachments:a1")));
    ASSERT_TRUE(given);
    EXPECT_EQ(json::parse(given->toUtf8())["unsent_reason"], "not_pushable");
    EXPECT_FALSE(service.requestsTo(kSyncEngineSyncPath).last().json()["changes"].contains("attachments"));
}

TEST_F(SyncEngineTest, ACopyLeftPendingByAPassStartsAnotherAtOnceFromTheSamePosition)
{
    writeMemo(QStringLiteral("m2"), QStringLiteral("로컬"));
    runCoro(db->writeState(QStringLiteral("sync_cursor"), QStringLiteral("c1")));
    makeEngine();
    // Captured by reference to tell the passes apart; it stays alive while both passes run.
    int answered = 0;
    service.on("POST", kSyncEngineSyncPath, [&answered](const FakeRequest &) {
        // First the row is refused and the service's version sent back; then all is accepted.
        if (answered++ == 0)
            return FakeResponse::json(200, Json::parse(R"({"rejected":[{"table":"memos","id":"m2","code":"version_conflict"}],
                "changes":{"memos":[{"id":"m2","date":"2026-03-02","content":"서버","version":4,
                "updated_at":"2026-03-02T01:00:00.000Z","deleted_at":null}]},"next_cursor":"c2"})"));
        return FakeResponse::json(200, Json::parse(R"({"next_cursor":"c3"})"));
    });
    engine->start(false);
    runCoro(engine->syncForRemoteSignal());
    // One call makes two passes, because the first turns the refused local row into a pending
    // copy.
    ASSERT_EQ(passes(), 2);
    EXPECT_EQ(body(0)["cursor"], "c1");
    // The first answer offered c2, but with a copy pending the position is not moved on: the
    // second request starts from c1 again, and c3 is stored once the copy has been accepted.
    EXPECT_EQ(body(1)["cursor"], "c1");
    // The second pass carried the losing local version as a copy.
    EXPECT_EQ(body(1)["changes"]["memos"][0]["content"], "로컬");
    EXPECT_EQ(body(1)["changes"]["memos"][0]["version"], 0);
    EXPECT_EQ(runCoro(db->readState(QStringLiteral("sync_cursor"))), QStringLiteral("c3"));
    EXPECT_TRUE(runCoro(set->pendingConflictCopies()).isEmpty());
    const auto memo = *row(kMemos, QStringLiteral("m2"));
    EXPECT_EQ(memo.payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("서버")));
    // The service's text has replaced the local one. The row is clean, since the losing text went
    // out as the copy, but stays marked as having had a conflict.
    EXPECT_TRUE(memo.hasConflict);
    EXPECT_FALSE(memo.isDirty());
}

TEST_F(SyncEngineTest, ARejectedRowStaysLocalUntilItsNextEdit)
{
    SyncLog log;
    writeMemo(QStringLiteral("m1"), QStringLiteral("로컬"));
    // The second entry has no id or code. It must not spoil the pass or the handling of the first
    // entry.
    answerWith(Json::parse(R"({"rejected":[{"table":"memos","id":"m1","code":"invalid_row"},{"table":"memos"}]})"));
    makeEngine();
    engine->start(false);
    runCoro(engine->syncNow());
    // The key ends in the row's revision, here 1. Later passes leave the row out while it is at
    // that revision; an edit raises the revision, the key no longer matches, and the row is sent
    // again.
    EXPECT_EQ(runCoro(db->readState(QStringLiteral("sync_rejected:memos:m1:1"))), QStringLiteral("invalid_row"));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("Sync push rejected: memos/m1 (invalid_row)")));

    answerWith(Json::object());
    runCoro(engine->syncNow());
    // The second pass leaves m1 out even though the service would now accept it.
    EXPECT_FALSE(sends(body(1), "memos", "m1"));
    runCoro(set->put(kMemos, {{QStringLiteral("content"), QStringLiteral("다시")}}, QStringLiteral("m1"), false));
    runCoro(engine->syncNow());
    EXPECT_TRUE(sends(body(2), "memos", "m1"));
}

TEST_F(SyncEngineTest, AnExtractionInWorkBringsFollowUpPassesWithinABudget)
{
    addRecord(QStringLiteral("r1"));
    // A pending extraction makes the engine plan another pass by itself after each pass.
    exec("INSERT INTO record_extractions (id, record_id, status, local_updated_at) VALUES ('x1', 'r1', 'pending', 0)");
    makeEngine();
    engine->start(false);
    runCoro(engine->syncNow());
    // 45 steps of 3 s give more chances than the budget allows, so the end of the budget is seen
    // and not just the end of the loop.
    for (int i = 0; i < 45; ++i) {
        clock.advance(3s);
        // Each follow-up has to finish before the clock moves again, since the next one is planned
        // from there.
        test::waitUntil([&] { return !engine->isSyncing(); }, 2s);
        QTest::qWait(1);
    }
    // The first pass and 40 follow-ups make 41; the last five steps bring none.
    EXPECT_EQ(passes(), 41);

    // A pass that finds nothing in work re-arms the budget.
    exec("UPDATE record_extractions SET status = 'done'");
    // Pass 42 finds the extraction done, so it plans nothing and restores the budget. Pass 43 then
    // finds it running, and after 3 s its follow-up is pass 44.
    runCoro(engine->syncNow());
    exec("UPDATE record_extractions SET status = 'running'");
    runCoro(engine->syncNow());
    clock.advance(3s);
    ASSERT_TRUE(waitForPasses(44));

    // Stopped during a pass: it ends with its own status, no follow-up, no repeat.
    answerWith(Json::object(), 200);
    auto pass = engine->syncNow();
    ASSERT_TRUE(test::waitUntil([&] { return passes() == 45; }));
    // Asks for a repeat of pass 45, which stop() then has to cancel while still letting this call
    // complete.
    auto joined = engine->syncNow();
    engine->stop();
    EXPECT_EQ(engine->status(), SyncStatus::stopped);
    runCoro(std::move(pass));
    runCoro(std::move(joined));
    // stop() set the status to stopped at once, but the running pass still gets its answer and
    // writes its own result over it.
    EXPECT_EQ(engine->status(), SyncStatus::idle);
    // Well past the 3 s of a follow-up, so a pass that had stayed planned would be counted.
    clock.advance(10s);
    QTest::qWait(50);
    EXPECT_EQ(passes(), 45);
    EXPECT_FALSE(engine->isSyncing());
}

// Conflict entries that name nothing this pass can merge are left out; the
// rest of the answer is applied and the position moves on.
TEST_F(SyncEngineTest, ConflictEntriesOfAnUnknownTableOrAnotherRowAreSkippedAndLogged)
{
    struct Case {
        const char *name;
        const char *conflict;
        QString logged;
    };
    // The first entry names a table that is not mirrored. The second names m1 but brings a row for
    // m2; merging by either id would put the wrong content on a row.
    const Case cases[] = {
        {"a table the program does not keep", R"({"table":"grades","id":"g1","winning_row":{"id":"g1","score":3}})",
         QStringLiteral("unknown table grades (g1)")},
        {"a winning row of another id",
         R"({"table":"memos","id":"m1","winning_row":{"id":"m2","date":"2026-03-02","content":"서버","version":4,
            "updated_at":"2026-03-02T01:00:00.000Z","deleted_at":null}})",
         QStringLiteral("memos/m1 carries the winning row m2")},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM memos");
        exec("DELETE FROM sync_state_rows");
        // m2 edited locally at the revision m1 is pushed at.
        writeMemo(QStringLiteral("m1"), QStringLiteral("새 메모"));
        writeMemo(QStringLiteral("m2"), QStringLiteral("고친 메모"));
        // m3 is a plain change beside the bad conflict entry, there to show that the rest of the
        // answer is still stored. The cursor is numbered by round, c1 then c2, so a value from the
        // other round cannot pass for this one.
        const QByteArray answer = QByteArray(R"({"changes":{"memos":[{"id":"m3","date":"2026-03-02","content":"받은 메모",
            "version":1,"updated_at":"2026-03-02T01:00:00.000Z","deleted_at":null}]},"conflicts":[)")
            + c.conflict + R"(],"next_cursor":"c)" + QByteArray::number(++round) + R"("})";
        answerWithText(answer);
        // A new log for each round, so the counts of one line below start from zero.
        SyncLog log;
        makeEngine();
        engine->start(false);
        runCoro(engine->syncNow());

        EXPECT_EQ(syncStatusText(engine->status()), syncStatusText(SyncStatus::idle));
        EXPECT_TRUE(row(kMemos, QStringLiteral("m3")).has_value());
        EXPECT_EQ(runCoro(db->readState(QStringLiteral("sync_cursor"))), QStringLiteral("c%1").arg(round));
        const auto m2 = row(kMemos, QStringLiteral("m2"));
        // m2 keeps its local text and dirty mark. Its revision equals that of the pushed m1, so a
        // check of revisions alone would not stop the winning row from overwriting it.
        EXPECT_EQ(m2->payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("고친 메모")));
        EXPECT_TRUE(m2->isDirty());
        EXPECT_FALSE(m2->hasConflict);
        EXPECT_FALSE(row(kMemos, QStringLiteral("m1"))->hasConflict);
        EXPECT_EQ(log.lines().filter(QStringLiteral("Sync conflict skipped")).size(), 1) << log.lines().join(u'\n').toStdString();
        EXPECT_EQ(log.lines().filter(c.logged).size(), 1);
        engine->stop();
    }
}

// Numbers beyond the signed 64-bit range are values of the wrong type: they
// fail the pass instead of wrapping; the two ends of the range are kept exactly.
TEST_F(SyncEngineTest, IntegersBeyondSixtyFourBitsFailThePassAndTheRangeEndsAreKept)
{
    struct Case {
        const char *number;
        std::optional<qint64> stored;
    };
    // The signed range ends near 9.22e18, so 1e19 is just outside it. 18446744073709551615 fits an
    // unsigned 64-bit number and would turn into -1 if it were cast to a signed one. The last two
    // are the ends themselves and must survive without rounding.
    const Case numbers[] = {
        {"1e19", std::nullopt},
        {"-1e19", std::nullopt},
        {"1e300", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
    };
    // Three places where an integer is read: the row's version, an ordinary column, and a seal
    // nested in a record.
    const char *fields[] = {"version", "period", "canonical_version"};
    int round = 0;
    for (const Case &c : numbers) {
        for (const char *field : fields) {
            SCOPED_TRACE(std::string(field) + " = " + c.number);
            // Six numbers by three fields give the ids t1 to t18, so a record stored in an earlier
            // round is not mistaken for the current one.
            const QByteArray id = "t" + QByteArray::number(++round);
            // The answer is put together as text, so the number reaches the parser with exactly
            // these digits.
            const QByteArray number(c.number);
            const QByteArray field_(field);
            QByteArray answer;
            if (field_ == "canonical_version") {
                answer = R"({"changes":{"records":[{"id":")" + id + R"(","kind":"counsel","capture_source":"typed",
                    "occurred_at":"2026-03-02T01:00:00.000Z","academic_year":2026,"review_state":"draft",
                    "ai_fields":{},"sensitive":false,"risk_flag":false,"version":1,
                    "updated_at":"2026-03-02T01:00:00.000Z","deleted_at":null,
                    "seals":[{"id":"seal-)" + id + R"(","kind":"final","sha256":"abc","canonical_version":)" + number + R"(,
                    "sealed_at":"2026-03-02T01:00:00.000Z"}]}]},"next_cursor":"c)" + id + R"("})";
            } else {
                // Only the field under test gets the number and the other stays 1, so a failure
                // can be traced to that field.
                answer = R"({"changes":{"timetable_slots":[{"id":")" + id + R"(","academic_year":2026,"semester":1,
                    "day_of_week":1,"period":)" + (field_ == "period" ? number : QByteArray("1")) + R"(,"subject":"국어",
                    "version":)" + (field_ == "version" ? number : QByteArray("1")) + R"(,
                    "updated_at":"2026-03-02T01:00:00.000Z","deleted_at":null}]},"next_cursor":"c)" + id + R"("})";
            }
            answerWithText(answer);
            exec("DELETE FROM timetable_slots");
            exec("DELETE FROM sync_state_rows");
            // With a cursor stored, a failed pass reads as offline instead of initialSyncFailed,
            // and c0 shows that the position has not moved.
            runCoro(db->writeState(QStringLiteral("sync_cursor"), QStringLiteral("c0")));
            makeEngine();
            engine->start(false);
            runCoro(engine->syncNow());
            const QString table = field_ == "canonical_version" ? QStringLiteral("records") : QStringLiteral("timetable_slots");
            const auto stored = row(table, QString::fromLatin1(id));
            if (!c.stored) {
                EXPECT_EQ(syncStatusText(engine->status()), syncStatusText(SyncStatus::offline));
                EXPECT_FALSE(stored.has_value());
                EXPECT_EQ(runCoro(db->readState(QStringLiteral("sync_cursor"))), QStringLiteral("c0"));
            } else if (field_ == "canonical_version") {
                ASSERT_TRUE(stored.has_value());
                // Seals sit in a table of their own, so the number is read back from there by the
                // record's id.
                const auto seals = runCoro(db->selectRows(
                    QStringLiteral("SELECT canonical_version FROM record_seals WHERE record_id = ?"), {QString::fromLatin1(id)}));
                ASSERT_EQ(seals.size(), 1);
                EXPECT_EQ(seals.first().integer(QStringLiteral("canonical_version")), *c.stored);
            } else {
                ASSERT_TRUE(stored.has_value());
                const MirrorValue period = stored->payload.value(QStringLiteral("period"));
                // The version is held beside the payload while period is inside it. A period that
                // is not an integer gives nullopt, which fails the comparison below instead of
                // reading a missing value.
                const std::optional<qint64> value =
                    field_ == "version" ? stored->version
                                        : (period.get<qint64>() ? std::optional<qint64>(*period.get<qint64>()) : std::nullopt);
                EXPECT_EQ(value, c.stored);
            }
            engine->stop();
        }
    }
}

// What the service sent may be anything the teacher wrote: a malformed row
// fails the pass with a message that names the column, never the value.
TEST_F(SyncEngineTest, AMalformedRowFailsThePassWithoutRepeatingItsValues)
{
    // secret is a piece of the bad value that must not turn up in the error or the log.
    struct Case {
        const char *name;
        QByteArray memo;
        QString secret;
    };
    const Case cases[] = {
        {"an object in a text column",
         R"({"id":"m1","date":"2026-03-02","content":{"note":"비밀 메모"},"version":1,"deleted_at":null})",
         QStringLiteral("비밀 메모")},
        {"an impossible date", R"({"id":"m1","date":"2024-99-99","content":"메모","version":1,"deleted_at":null})",
         QStringLiteral("2024-99-99")},
        {"an impossible update time",
         R"({"id":"m1","date":"2026-03-02","content":"메모","version":1,"updated_at":"2024-99-99","deleted_at":null})",
         QStringLiteral("2024-99-99")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answerWithText(R"({"changes":{"memos":[)" + c.memo + R"(]},"next_cursor":"c1"})");
        SyncLog log;
        makeEngine();
        engine->start(false);
        runCoro(engine->syncNow());
        // No cursor has been stored in this test, so the failed pass counts as a failed first
        // sync.
        EXPECT_EQ(syncStatusText(engine->status()), syncStatusText(SyncStatus::initialSyncFailed));
        EXPECT_FALSE(row(kMemos, QStringLiteral("m1")).has_value());
        const QString error = describeException(engine->lastError());
        // The message has to name table and column, as in "memos.content", so that the fault can
        // still be found without the value.
        EXPECT_TRUE(error.contains(QStringLiteral("memos."))) << error.toStdString();
        EXPECT_FALSE(error.contains(c.secret)) << error.toStdString();
        // Searches the lines of every category, since the value could also leak through a message
        // logged outside norvash.sync.
        EXPECT_FALSE(log.allLines().join(u'\n').contains(c.secret)) << log.allLines().join(u'\n').toStdString();
        // Without a logged line the check above would hold for an empty log and prove nothing.
        EXPECT_FALSE(log.lines().isEmpty());
        engine->stop();
    }
}

} // namespace
} // namespace norvash
