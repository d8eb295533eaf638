/*
 * Runs M3Repository against a local mirror database and an in-process HTTP service, checking both
 * the rows it writes and the requests it sends. The fixture wires client, sync engine and
 * M2Repository together, and the tests ask it for a fresh M3Repository, so state that survives
 * between calls lives outside that object. Time comes from a manual clock: sync delays and job
 * polling move on when a test advances it, while short real waits let the event loop deliver
 * traffic. Tests that need an engine call useEngine before repository(), since the repository
 * receives whichever engine and M2Repository exist at that moment. Polling tests read the progress
 * stream through a detached listener coroutine and inspect the events it collected.
 */
#include "MirrorFixture.h"

#include "account/repositories/M2Repository.h"
#include "account/repositories/M3Repository.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "fakeservice/FakeService.h"

#include <QTest>
#include <QTimer>

#include <limits>

#include <gtest/gtest.h>

namespace norvash::test {
namespace {

using namespace std::chrono_literals;
using fake::FakeRequest;
using fake::FakeResponse;
using fake::FakeService;

const QString kM3RepositoryCatalogPath = QStringLiteral("/catalog/config");
const QString kBatchPath = QStringLiteral("/outputs/batch");

// A catalogue with the given follow-up values; none leaves a value out.
Json catalog(bool competencies, std::optional<int> gapDays, std::optional<int> batchMax)
{
    // The taxonomy object is present but empty, so without the next step the answer is well-formed
    // JSON that still lacks the competency list.
    Json answer = json::parse(QByteArrayLiteral(R"({"taxonomy": {}, "risk": {}, "errors": []})"));
    if (competencies)
        answer["taxonomy"]["competencies"] = Json::array({Json{{"key", "cooperation"}, {"label", "협력"}},
                                                          Json{{"key", "care"}, {"label", "배려"}}});
    if (gapDays)
        answer["feedback"] = Json{{"strength_gap_days", *gapDays}};
    // This tests whether a value is present, not whether it is non-zero: a batchMax of 0 is
    // written as 0, while std::nullopt leaves the whole outputs section out. The batch test uses
    // both cases.
    if (batchMax)
        answer["outputs"] = Json{{"batch_max", *batchMax}};
    return answer;
}

// Owns the network side of a test on top of the mirror database, clock and table set that the base
// fixture provides. The starting state has a listening service, a client and an M2Repository but
// no engine.
class M3RepositoryTest : public MirrorTest {
protected:
    void SetUp() override
    {
        // Runs first because the client takes the base fixture's clock and M2Repository takes its
        // database and table set.
        MirrorTest::SetUp();
        // A fatal failure here skips the test body, but TearDown still runs, so it has to cope
        // with a client and M2Repository that were never created.
        ASSERT_TRUE(service.listen());
        service.onJson("POST", QStringLiteral("/sync"), 200, Json::object());
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        // The client shares the manual clock, which is what lets the polling tests step through
        // two-second waits without really waiting.
        settings.clock = &clock;
        client = std::make_unique<ApiClient>(std::nullopt, settings);
        m2 = std::make_unique<M2Repository>(*client, db, *set);
    }

    void TearDown() override
    {
        // Stopping does not by itself mean a running sync is over, so the event loop is given time
        // until isSyncing() turns false. Destroying the client before that could pull it away from
        // a sync in progress.
        if (engine) {
            engine->stop();
            waitUntil([this] { return !engine->isSyncing(); });
        }
        // The engine and M2Repository were both built on *client, so they go before it, and all
        // three go before the base fixture takes down the database they use.
        engine.reset();
        m2.reset();
        client.reset();
        MirrorTest::TearDown();
    }

    // Builds a new repository on each call. The id generator counts in the fixture, so ids
    // continue across repositories: promise-1, promise-2 and so on. It captures this, so a
    // repository must not call it after the fixture is gone.
    M3Repository repository()
    {
        return M3Repository(*client, *set, *m2, engine.get(), [this] { return QStringLiteral("promise-%1").arg(++uuidCounter); });
    }

    // Replaces the engine and also rebuilds M2Repository so that it knows the new engine.
    // Repositories made before this call were given the old objects, so create them afterwards.
    // With online false the engine is never started, which is how a test gets the offline state.
    void useEngine(bool online)
    {
        engine = std::make_unique<SyncEngine>(*client, *db, [] {}, 30, *set, 3, clock);
        m2 = std::make_unique<M2Repository>(*client, db, *set, engine.get());
        if (online) {
            engine->start(false);
            runCoro(engine->syncNow());
        }
        // Drops the requests made by the initial sync, so that a test counts from zero.
        service.clearRequests();
    }

    void putSchedule()
    {
        runCoro(set->put(QStringLiteral("schedules"),
                         {{QStringLiteral("student_id"), QStringLiteral("s1")},
                          {QStringLiteral("type"), QStringLiteral("counsel")},
                          {QStringLiteral("title"), QStringLiteral("상담")},
                          {QStringLiteral("starts_at"), clock.now()},
                          {QStringLiteral("notify_minutes_before"), QList<qint64>()},
                          {QStringLiteral("one_tap_record"), false}},
                         QStringLiteral("sc1"), false));
    }

    void serveCatalog(const Json &answer) { service.onJson("GET", kM3RepositoryCatalogPath, 200, answer); }

    // Ties a student to a record through a row of its own. The id names the link, not the record,
    // which lets a test delete the link and leave the record in place.
    void link(const QString &id, const QString &recordId, const QString &studentId)
    {
        runCoro(set->put(QStringLiteral("record_students"),
                         {{QStringLiteral("record_id"), recordId},
                          {QStringLiteral("student_id"), studentId},
                          {QStringLiteral("role"), QStringLiteral("primary")},
                          {QStringLiteral("link_source"), QStringLiteral("teacher")}},
                         id, false));
    }

    // Members are destroyed in reverse order, which would leave the engine until after the client
    // it was built on. TearDown therefore releases these by hand.
    std::unique_ptr<SyncEngine> engine;
    FakeService service;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<M2Repository> m2;
};

TEST_F(M3RepositoryTest, FeedbackNeedsTheCompetencyListAndKeepsFirstSeenOrder)
{
    M3Repository m3 = repository();
    const AcademicTerm term = AcademicTerm::standard(2025, 2);
    // No ids: nothing is read, not even the catalogue.
    EXPECT_TRUE(runCoro(m3.feedbackForStudents({}, term)).isEmpty());
    EXPECT_TRUE(service.requestsTo(kM3RepositoryCatalogPath).isEmpty());

    // A failing catalogue request has to surface as a missing setting that names the first value
    // needed, not as a plain HTTP error.
    service.onJson("GET", kM3RepositoryCatalogPath, 500, Json::object());
    // Turns a failure into text that can be compared. An exception of another type becomes
    // "<other>", so the comparison fails with a readable value instead of the exception leaving
    // the test.
    const auto missing = [](const std::exception_ptr &failure) -> QString {
        try {
            std::rethrow_exception(failure);
        } catch (const M3ConfigMissingException &error) {
            return error.message();
        } catch (...) {
        }
        return QStringLiteral("<other>");
    };
    // An empty first argument does not skip the settings check here, unlike feedbackForStudents,
    // which returned early for an empty id list.
    EXPECT_EQ(missing(failureOf(m3.strengthGaps({}, clock.now()))),
              QStringLiteral("taxonomy.competencies 설정을 불러오지 못했어요. 다시 시도해 주세요."));
    serveCatalog(catalog(true, std::nullopt, std::nullopt));
    // The competency list is now served, so the check moves on to the next missing value. It also
    // shows that the failed answer was not kept: the catalogue is asked for again.
    EXPECT_EQ(missing(failureOf(repository().strengthGaps({}, clock.now()))),
              QStringLiteral("feedback.strength_gap_days 설정을 불러오지 못했어요. 다시 시도해 주세요."));

    addRecord(QStringLiteral("r1"));
    link(QStringLiteral("l1"), QStringLiteral("r1"), QStringLiteral("s1"));
    // The repeated s2 collapses into its first position, giving s2, s1. This works although
    // strength_gap_days is still missing, because feedback needs just the competency list.
    const auto summaries = runCoro(repository().feedbackForStudents({"s2", "s1", "s2"}, term));
    ASSERT_EQ(summaries.size(), 2);
    EXPECT_EQ(summaries.at(0).studentId, QStringLiteral("s2"));
    EXPECT_EQ(summaries.at(1).studentId, QStringLiteral("s1"));
    ASSERT_EQ(summaries.at(0).buckets.size(), 3);
    // s1's own record, and for s2 (no records) the account's first record.
    EXPECT_EQ(summaries.at(1).trackedSince, clock.now().toLocalTime());
    EXPECT_EQ(summaries.at(0).trackedSince, clock.now().toLocalTime());
    // The catalogue was cached by the first read; later reads ask nothing.
    EXPECT_EQ(service.requestsTo(kM3RepositoryCatalogPath).size(), 2);
}

TEST_F(M3RepositoryTest, TrackedSinceUsesLiveLinksThenTheAccountsFirstRecord)
{
    // Records r1, r2 and r3 fall on 2, 3 and 4 March 2026 UTC. s1 is linked to r2 and r3, so its
    // date is the earlier one, 3 March.
    addRecord(QStringLiteral("r1"));
    clock.advance(24h);
    addRecord(QStringLiteral("r2"));
    clock.advance(24h);
    addRecord(QStringLiteral("r3"));
    link(QStringLiteral("l2"), QStringLiteral("r2"), QStringLiteral("s1"));
    link(QStringLiteral("l3"), QStringLiteral("r3"), QStringLiteral("s1"));
    link(QStringLiteral("l1"), QStringLiteral("r1"), QStringLiteral("s2"));
    // With its one link deleted, s2 counts as having no records and falls back to the account's
    // first record, r1 on 2 March. A deleted link that still counted would give the same date,
    // since it also pointed at r1.
    runCoro(set->softDelete(QStringLiteral("record_students"), QStringLiteral("l1"), false));
    const auto tracked = runCoro(repository()._trackedSinceByStudent({"s1", "s2", "s1"}));
    const QDateTime first = QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(tracked.size(), 2);
    EXPECT_EQ(tracked.value(QStringLiteral("s1")), first.addDays(1));
    EXPECT_EQ(tracked.value(QStringLiteral("s2")), first);

    exec("DELETE FROM record_students");
    exec("DELETE FROM sessions");
    exec("DELETE FROM records");
    // With no records left there is nothing to fall back to, so the result holds no date.
    EXPECT_EQ(runCoro(repository()._trackedSinceByStudent({"s1"})).value(QStringLiteral("s1")), std::nullopt);
    EXPECT_TRUE(runCoro(repository()._trackedSinceByStudent({})).isEmpty());
}

TEST_F(M3RepositoryTest, PromiseWritesTouchOnlyTheirFieldsAndScheduleASync)
{
    useEngine(true);
    M3Repository m3 = repository();
    const QDateTime due(QDate(2026, 3, 20), QTime(0, 0), Qt::LocalTime);
    const QString id = runCoro(m3.addPromise(QStringLiteral("숙제 끝내기"), due, QStringLiteral("s1")));
    EXPECT_EQ(id, QStringLiteral("promise-1"));
    auto promise = *row(QStringLiteral("promises"), id);
    EXPECT_EQ(promise.payload.value(QStringLiteral("record_id")), MirrorValue());
    EXPECT_EQ(promise.payload.value(QStringLiteral("review_state")), MirrorValue(QStringLiteral("accepted")));
    EXPECT_EQ(promise.payload.value(QStringLiteral("status")), MirrorValue(QStringLiteral("open")));
    EXPECT_EQ(promise.payload.value(QStringLiteral("due_on")), MirrorValue(due));

    // A missing due date clears the stored one; it does not mean "leave it as it is". Callers that
    // change just the text must pass the old date again.
    runCoro(m3.updatePromise(id, QStringLiteral("숙제 다시"), std::nullopt));
    promise = *row(QStringLiteral("promises"), id);
    EXPECT_EQ(promise.payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("숙제 다시")));
    EXPECT_EQ(promise.payload.value(QStringLiteral("due_on")), MirrorValue());

    // Two single-field updates in a row. The checks below show that neither one undoes the other
    // or touches the content written before.
    runCoro(m3.updatePromiseStatus(id, QStringLiteral("done")));
    runCoro(m3.updatePromiseReview(id, QStringLiteral("dismissed")));
    promise = *row(QStringLiteral("promises"), id);
    EXPECT_EQ(promise.payload.value(QStringLiteral("status")), MirrorValue(QStringLiteral("done")));
    EXPECT_EQ(promise.payload.value(QStringLiteral("review_state")), MirrorValue(QStringLiteral("dismissed")));
    EXPECT_EQ(promise.payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("숙제 다시")));

    putSchedule();
    // The memo shares its row with the rest of the schedule, so the title is checked afterwards to
    // show that the update merges into the row instead of replacing it.
    runCoro(m3.updateSchedulePreMemo(QStringLiteral("sc1"), QStringLiteral("준비물")));
    EXPECT_EQ(runCoro(m3.schedulePreMemo(QStringLiteral("sc1"))), QStringLiteral("준비물"));
    EXPECT_EQ(row(QStringLiteral("schedules"), QStringLiteral("sc1"))->payload.value(QStringLiteral("title")),
              MirrorValue(QStringLiteral("상담")));
    runCoro(m3.updateSchedulePreMemo(QStringLiteral("sc1"), std::nullopt));
    EXPECT_EQ(runCoro(m3.schedulePreMemo(QStringLiteral("sc1"))), std::nullopt);
    // An unknown schedule reads the same as one whose memo was cleared: no value and no error.
    EXPECT_EQ(runCoro(m3.schedulePreMemo(QStringLiteral("none"))), std::nullopt);

    // The writes above have not sent anything yet. The sync waits on the manual clock, and its
    // request appears once three seconds have passed.
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/sync")).isEmpty());
    clock.advance(3s);
    EXPECT_TRUE(waitUntil([&] { return !service.requestsTo(QStringLiteral("/sync")).isEmpty(); }));
}

TEST_F(M3RepositoryTest, ReplacingASuggestionWritesBothRowsOrNeither)
{
    useEngine(true);
    const QDateTime due(QDate(2026, 3, 20), QTime(0, 0), Qt::LocalTime);
    // Stores a suggestion directly through the table set, bypassing the repository, because
    // addPromise creates promises that are already accepted.
    const auto suggest = [&](const QString &id) {
        runCoro(set->put(QStringLiteral("promises"),
                         {{QStringLiteral("record_id"), QStringLiteral("r1")},
                          {QStringLiteral("student_id"), QStringLiteral("s1")},
                          {QStringLiteral("content"), QStringLiteral("AI가 제안한 약속")},
                          {QStringLiteral("review_state"), QStringLiteral("suggested")},
                          {QStringLiteral("status"), QStringLiteral("open")},
                          {QStringLiteral("due_on"), due}},
                         id, false));
    };
    addRecord(QStringLiteral("r1"));
    suggest(QStringLiteral("sg1"));
    suggest(QStringLiteral("sg2"));
    M3Repository m3 = repository();

    // The second promises write (the dismissal) fails: the new promise goes too.
    int promiseWrites = 0;
    // The counter rises just for statements that write to promises, thanks to the short-circuit.
    // The first such write inside replaceSuggestion passes and the second throws. The suggestions
    // were stored earlier, so they are not counted.
    failWhen = [&promiseWrites](const QString &sql) {
        return sql.startsWith(u"INSERT INTO promises ") && ++promiseWrites == 2;
    };
    EXPECT_THROW(runCoro(m3.replaceSuggestion(QStringLiteral("sg1"), QStringLiteral("내 약속"), due, QStringLiteral("s1"))),
                 std::exception);
    // Must be cleared before the next writes, and before promiseWrites, which it captures by
    // reference, goes out of scope.
    failWhen = nullptr;
    EXPECT_EQ(promiseWrites, 2);
    // The first insert had succeeded, so its absence shows that both writes share one transaction.
    // Both suggestions are also still waiting, and no open promise has appeared.
    EXPECT_FALSE(row(QStringLiteral("promises"), QStringLiteral("promise-1")).has_value());
    EXPECT_EQ(runCoro(m3.suggestedPromises(QStringLiteral("s1"))).size(), 2);
    EXPECT_TRUE(runCoro(m3.promises(clock.now(), QStringLiteral("s1"))).open.isEmpty());
    // A suggestion that is no longer there dismisses nothing and adds nothing.
    runCoro(set->softDelete(QStringLiteral("promises"), QStringLiteral("sg2"), false));
    EXPECT_THROW(runCoro(m3.replaceSuggestion(QStringLiteral("sg2"), QStringLiteral("내 약속"), due, QStringLiteral("s1"))),
                 StateException);
    EXPECT_THROW(runCoro(m3.replaceSuggestion(QStringLiteral("none"), QStringLiteral("내 약속"), due, QStringLiteral("s1"))),
                 StateException);
    // Dismissing an unknown id must not create a row for it, which a plain insert-or-update could
    // do.
    EXPECT_FALSE(row(QStringLiteral("promises"), QStringLiteral("none")).has_value());

    // The returned id is used instead of a fixed name, because the failed attempt may already have
    // used up a generated id.
    const QString id =
        runCoro(m3.replaceSuggestion(QStringLiteral("sg1"), QStringLiteral("내 약속"), due, QStringLiteral("s1")));
    const auto promise = *row(QStringLiteral("promises"), id);
    // The replacement is the teacher's own promise: it starts accepted and does not inherit the
    // suggestion's record r1. The suggestion stays as a dismissed row and is not deleted.
    EXPECT_EQ(promise.payload.value(QStringLiteral("record_id")), MirrorValue());
    EXPECT_EQ(promise.payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("내 약속")));
    EXPECT_EQ(promise.payload.value(QStringLiteral("review_state")), MirrorValue(QStringLiteral("accepted")));
    EXPECT_EQ(promise.payload.value(QStringLiteral("status")), MirrorValue(QStringLiteral("open")));
    EXPECT_EQ(promise.payload.value(QStringLiteral("due_on")), MirrorValue(due));
    EXPECT_EQ(row(QStringLiteral("promises"), QStringLiteral("sg1"))->payload.value(QStringLiteral("review_state")),
              MirrorValue(QStringLiteral("dismissed")));
    EXPECT_TRUE(runCoro(m3.suggestedPromises(QStringLiteral("s1"))).isEmpty());

    EXPECT_TRUE(service.requestsTo(QStringLiteral("/sync")).isEmpty());
    clock.advance(3s);
    // Both rows travel with a single sync request.
    EXPECT_TRUE(waitUntil([&] { return service.requestsTo(QStringLiteral("/sync")).size() == 1; }));
}

TEST_F(M3RepositoryTest, BehaviourDraftsGoOutInSequentialBatches)
{
    QStringList students;
    // Ids are padded to two digits, st01 to st25, so that the expected batch edges are easy to
    // read.
    for (int i = 1; i <= 25; ++i)
        students.append(QStringLiteral("st%1").arg(i, 2, 10, QLatin1Char('0')));
    const AcademicTerm term = AcademicTerm::standard(2025, 1);

    useEngine(false);
    // Being offline is detected before anything is sent, even before the catalogue is read.
    EXPECT_THROW(runCoro(repository().createBehaviorDrafts(QStringLiteral("1학기"), students, term)), M2OfflineException);
    EXPECT_TRUE(service.requests().isEmpty());

    useEngine(true);
    // A limit of 0 is treated like a missing one, since batches of zero students could never
    // finish the list. In both cases no batch request may go out.
    for (const std::optional<int> batchMax : {std::optional<int>(0), std::optional<int>()}) {
        serveCatalog(catalog(true, 30, batchMax));
        try {
            runCoro(repository().createBehaviorDrafts(QStringLiteral("1학기"), students, term));
            ADD_FAILURE() << "no error";
        } catch (const M3ConfigMissingException &error) {
            EXPECT_EQ(error.name(), QStringLiteral("outputs.batch_max"));
        }
        EXPECT_TRUE(service.requestsTo(kBatchPath).isEmpty());
    }

    // The limit of 10 has to be picked up although earlier answers without a usable limit were
    // already read.
    serveCatalog(catalog(true, 30, 10));
    int inFlight = 0;
    int mostInFlight = 0;
    service.on("POST", kBatchPath, [&](const FakeRequest &request) {
        // Counts requests that have arrived but are not yet answered. Each one stays counted for
        // the same 50 ms by which its response is delayed, so batches sent side by side would push
        // the maximum to 2 or more.
        mostInFlight = std::max(mostInFlight, ++inFlight);
        Json items = Json::array();
        const Json body = request.json();
        for (const Json &id : body["student_ids"])
            items.push_back(Json{{"student_id", id}, {"output_id", "o-" + id.get<std::string>()},
                                 {"job_id", "j-" + id.get<std::string>()}});
        FakeResponse response = FakeResponse::json(200, Json{{"items", items}});
        response.delayMs = 50;
        QTimer::singleShot(50, [&inFlight] { --inFlight; });
        return response;
    });
    // 26 entries with st01 twice become 25 distinct students, split by the limit of 10 into 10, 10
    // and 5. The second batch therefore starts with st11.
    QStringList withRepeat = students;
    withRepeat.append(QStringLiteral("st01"));
    const auto items = runCoro(repository().createBehaviorDrafts(QStringLiteral("1학기"), withRepeat, term));
    ASSERT_EQ(items.size(), 25);
    EXPECT_EQ(items.first().studentId, QStringLiteral("st01"));
    EXPECT_EQ(items.last().jobId, QStringLiteral("j-st25"));
    const QList<FakeRequest> batches = service.requestsTo(kBatchPath);
    ASSERT_EQ(batches.size(), 3);
    QList<int> sizes;
    for (const FakeRequest &batch : batches)
        sizes.append(int(batch.json()["student_ids"].size()));
    EXPECT_EQ(sizes, QList<int>({10, 10, 5}));
    EXPECT_EQ(batches.at(1).json()["student_ids"][0], "st11");
    EXPECT_EQ(batches.at(0).json()["from"], "2025-03-01");
    EXPECT_EQ(batches.at(0).json()["to"], "2025-08-31");
    EXPECT_EQ(batches.at(0).json()["type"], "behavior_draft");
    EXPECT_EQ(mostInFlight, 1);

    // A failing second batch fails the call.
    service.clearRequests();
    int calls = 0;
    service.on("POST", kBatchPath, [&calls](const FakeRequest &) {
        return ++calls == 2 ? FakeResponse::json(500, Json::object()) : FakeResponse::json(200, Json{{"items", Json::array()}});
    });
    EXPECT_THROW(runCoro(repository().createBehaviorDrafts(QStringLiteral("1학기"), students, term)), ApiException);
    // The call stops at the failing batch: the third is not sent, and the second is not tried
    // again.
    EXPECT_EQ(service.requestsTo(kBatchPath).size(), 2);
}

TEST_F(M3RepositoryTest, APreparationCardWithoutBriefingShowsFiveRecentRecordsAndEveryOpenPromise)
{
    serveCatalog(catalog(true, 30, 10));
    // Records are one hour apart, so r7 is the newest. The card keeps five of the seven, newest
    // first, while the promises are not cut to five.
    for (int i = 1; i <= 7; ++i) {
        const QString id = QStringLiteral("r%1").arg(i);
        addRecord(id);
        link(QStringLiteral("l%1").arg(i), id, QStringLiteral("s1"));
        clock.advance(1h);
    }
    M3Repository m3 = repository();
    for (int i = 0; i < 7; ++i)
        runCoro(m3.addPromise(QStringLiteral("약속 %1").arg(i), std::nullopt, QStringLiteral("s1")));
    const auto [card, config] = runCoro(m3.preparationCard(QStringLiteral("s1")));
    EXPECT_TRUE(config.has_value());
    ASSERT_EQ(card.recentRecords.size(), 5);
    EXPECT_EQ(card.recentRecords.first().recordId, QStringLiteral("r7"));
    EXPECT_EQ(card.openPromises.size(), 7);
}

// Reads a progress stream into `events`, and drops it after `limit` events.
struct Listener {
    QList<BehaviorBatchProgress> events;
    bool ended = false;
};

// Takes the stream by value so that the coroutine owns it: returning early at the limit destroys
// the stream, which is how a consumer that walks away is simulated. ended is set just when the
// stream runs out by itself, so it stays false after an early return or an exception.
QCoro::Task<> listen(QCoro::AsyncGenerator<BehaviorBatchProgress> stream, std::shared_ptr<Listener> listener,
                     int limit = std::numeric_limits<int>::max())
{
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        listener->events.append(*it);
        if (listener->events.size() >= limit)
            co_return;
        co_await ++it;
    }
    listener->ended = true;
}

// Builds a job answer as the service would send it. error_code is left out entirely when no code
// is given.
Json job(const char *id, const char *status, const char *errorCode = nullptr)
{
    Json answer{{"id", id}, {"purpose", "behavior_draft"}, {"target_type", "output"}, {"target_id", "o"},
                {"status", status}, {"created_at", "2026-03-02T00:00:00Z"}, {"updated_at", "2026-03-02T00:00:00Z"}};
    if (errorCode)
        answer["error_code"] = errorCode;
    return answer;
}

QList<OutputBatchItemDto> batchItems(int count)
{
    QList<OutputBatchItemDto> items;
    for (int i = 1; i <= count; ++i)
        items.append({QStringLiteral("s%1").arg(i), QStringLiteral("o%1").arg(i), QStringLiteral("j%1").arg(i)});
    return items;
}

TEST_F(M3RepositoryTest, PollingUsesUpToFourWorkersEveryTwoSeconds)
{
    // Every job runs until told otherwise.
    QSet<QString> finished;
    service.on("GET", QStringLiteral("/jobs/{id}"), [&finished](const FakeRequest &request) {
        // Cuts off the six characters of "/jobs/", so "/jobs/j1" gives "j1".
        const QString id = QString::fromUtf8(request.target.mid(6));
        return FakeResponse::json(200, job(id.toUtf8().constData(), finished.contains(id) ? "succeeded" : "running"));
    });
    const int cases[][2] = {{2, 2}, {9, 4}};
    for (const auto &[items, workers] : cases) {
        SCOPED_TRACE(items);
        service.clearRequests();
        finished.clear();
        auto listener = std::make_shared<Listener>();
        // The temporary repository is destroyed at the end of this statement while the stream goes
        // on, so the stream must carry what it needs itself.
        launchDetached(listen(repository().pollBehaviorJobs(batchItems(items)), listener), QStringLiteral("listener"));
        // In the first round each worker reports queued and running for its item: 2 * 4 = 8 events
        // for nine items.
        ASSERT_TRUE(waitUntil([&] { return listener->events.size() == 2 * workers; }));
        QTest::qWait(20);
        EXPECT_EQ(service.requests().size(), workers);
        // All jobs are finished before the clock moves, but the workers may not notice until the
        // full two seconds have passed. At 1900 ms the request count must still be unchanged.
        for (int i = 1; i <= items; ++i)
            finished.insert(QStringLiteral("j%1").arg(i));
        clock.advance(1900ms);
        QTest::qWait(20);
        EXPECT_EQ(service.requests().size(), workers);
        clock.advance(100ms);
        ASSERT_TRUE(waitUntil([&] { return listener->ended; }));
        // Each item: queued, running, succeeded.
        EXPECT_EQ(listener->events.size(), 2 * workers + workers + 2 * (items - workers));
        QStringList order;
        for (const BehaviorBatchProgress &event : listener->events) {
            if (event.studentId == u"s1")
                order.append(event.status);
        }
        EXPECT_EQ(order, QStringList({"queued", "running", "succeeded"}));
    }
}

TEST_F(M3RepositoryTest, AFailedJobOrPollEndsOnlyItsOwnItem)
{
    service.on("GET", QStringLiteral("/jobs/{id}"), [](const FakeRequest &request) {
        if (request.target.endsWith("j1"))
            return FakeResponse::json(200, job("j1", "failed", "model_error"));
        // Here the poll itself fails, not the job. The item still ends as failed, with the code
        // taken from the error body.
        if (request.target.endsWith("j2"))
            return FakeResponse::json(500, Json{{"code", "server_busy"}});
        return FakeResponse::json(200, job("j3", "succeeded"));
    });
    auto listener = std::make_shared<Listener>();
    launchDetached(listen(repository().pollBehaviorJobs(batchItems(3)), listener), QStringLiteral("listener"));
    ASSERT_TRUE(waitUntil([&] { return listener->ended; }));
    QList<BehaviorBatchProgress> s1, s2, s3;
    for (const BehaviorBatchProgress &event : listener->events)
        (event.studentId == u"s1" ? s1 : event.studentId == u"s2" ? s2 : s3).append(event);
    EXPECT_EQ(s1, (QList<BehaviorBatchProgress>{{"s1", "queued", std::nullopt}, {"s1", "failed", QStringLiteral("model_error")}}));
    EXPECT_EQ(s2, (QList<BehaviorBatchProgress>{{"s2", "queued", std::nullopt}, {"s2", "failed", QStringLiteral("server_busy")}}));
    EXPECT_EQ(s3.last(), (BehaviorBatchProgress{"s3", "succeeded", std::nullopt}));

    auto empty = std::make_shared<Listener>();
    service.clearRequests();
    // An empty list can be awaited directly, because the stream ends without waiting on the clock
    // or sending a request.
    runCoro(listen(repository().pollBehaviorJobs({}), empty));
    EXPECT_TRUE(empty->ended);
    EXPECT_TRUE(empty->events.isEmpty());
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(M3RepositoryTest, DroppingTheStreamStopsEveryRequest)
{
    service.onJson("GET", QStringLiteral("/jobs/{id}"), 200, job("j", "running"));
    auto listener = std::make_shared<Listener>();
    // The limit of 6 is reached after queued and running for all three items, just as the workers
    // would begin to wait for their next poll.
    launchDetached(listen(repository().pollBehaviorJobs(batchItems(3)), listener, 6), QStringLiteral("listener"));
    ASSERT_TRUE(waitUntil([&] { return listener->events.size() == 6; }));
    QTest::qWait(20);
    const qsizetype sent = service.requests().size();
    EXPECT_EQ(sent, 3);
    // Five full polling intervals pass, so a worker that outlived the stream would have sent
    // further requests.
    for (int i = 0; i < 5; ++i) {
        clock.advance(2s);
        QTest::qWait(10);
    }
    EXPECT_EQ(service.requests().size(), sent);
    EXPECT_FALSE(listener->ended);
}

TEST_F(M3RepositoryTest, PollingStopsWhenTheClientEnds)
{
    service.onJson("GET", QStringLiteral("/jobs/{id}"), 200, job("j", "running"));
    auto listener = std::make_shared<Listener>();
    launchDetached(listen(repository().pollBehaviorJobs(batchItems(3)), listener), QStringLiteral("listener"));
    ASSERT_TRUE(waitUntil([&] { return listener->events.size() == 6; }));
    QTest::qWait(20);
    const qsizetype sent = service.requests().size();
    // M2Repository was built on the client and so goes first. The workers are waiting between
    // polls when the client disappears beneath them.
    m2.reset();
    client.reset();
    for (int i = 0; i < 3; ++i) {
        clock.advance(2s);
        QTest::qWait(10);
    }
    // The stream has to finish normally: an exception or an endless wait would leave ended false.
    // No failed events are reported for the unfinished items either, so the count stays at 6.
    EXPECT_TRUE(waitUntil([&] { return listener->ended; }));
    EXPECT_EQ(listener->events.size(), 6);
    EXPECT_EQ(service.requests().size(), sent);
}

} // namespace
} // namespace norvash::test
