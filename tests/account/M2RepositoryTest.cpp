/*
 * Tests the evidence, extraction and catalogue calls of M2Repository against a real local database
 * and a fake HTTP service. Reads are answered from the mirror tables, while reviews and extraction
 * retries need the service and are refused when the sync engine's status does not count as online.
 * A test seeds rows with SQL, brings the engine into a status with engineIn where that matters,
 * and then takes a repository, which is bound to the client and engine of that moment. The
 * answers, the merged rows and the recorded requests are then compared.
 */
#include "MirrorFixture.h"

#include "account/repositories/M2Repository.h"
#include "account/sync/SyncEngine.h"
#include "api/ApiClient.h"
#include "api/ApiException.h"
#include "api/EvidenceVersionConflict.h"
#include "fakeservice/FakeService.h"

#include <QTest>

#include <gtest/gtest.h>

namespace norvash::test {
namespace {

using namespace std::chrono_literals;
using fake::FakeRequest;
using fake::FakeResponse;
using fake::FakeService;

const QString kSyncPath = QStringLiteral("/sync");
const QString kCatalogPath = QStringLiteral("/catalog/config");

// The seal switch is the one part that varies, so the two possible results are two different
// catalogue answers. The cache test relies on that to tell a changed answer from a repeated one.
Json catalogJson(bool seal)
{
    return json::parse(QByteArray(R"({"taxonomy": {}, "risk": {}, "errors": [], "features": {"seal": )")
                       + (seal ? "true" : "false") + "}}");
}

// The service's evidence item e1 at a version, as the evidence calls answer it.
Json serverEvidence(qint64 version, const char *content)
{
    // The ids match addEvidence("e1", "r1", "s1", ...), so that the answer merges into that row
    // instead of adding another. Version and content vary, which shows whose state the mirror
    // holds afterwards.
    return Json{{"id", "e1"},
                {"record_id", "r1"},
                {"student_id", "s1"},
                {"domain", "peer"},
                {"valence", "strength"},
                {"content", content},
                {"review_state", "reviewed"},
                {"occurred_at", "2026-03-01T00:00:00Z"},
                {"version", version},
                {"updated_at", "2026-03-02T10:00:00Z"}};
}

class M2RepositoryTest : public MirrorTest {
protected:
    void SetUp() override
    {
        // Comes first, because the database, the repository set and the clock used below belong to
        // the base fixture.
        MirrorTest::SetUp();
        ASSERT_TRUE(service.listen());
        // A default answer for passes that a test does not care about; engineIn replaces it.
        answerSync(200, Json::object());
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        // Client and engine run on the test's clock, so advancing it moves both.
        settings.clock = &clock;
        client = std::make_unique<ApiClient>(std::nullopt, settings);
    }

    // The order matters: the engine refers to the client and the database, so a running pass has
    // to end, then the engine goes, then the client, and the base fixture with the database last.
    void TearDown() override
    {
        if (engine) {
            engine->stop();
            waitUntil([this] { return !engine->isSyncing(); });
        }
        engine.reset();
        client.reset();
        MirrorTest::TearDown();
    }

    // Takes the engine pointer as it is now, null if engineIn has not run. A repository made
    // earlier keeps the old pointer, so take a new one after each engineIn.
    M2Repository repository() { return M2Repository(*client, db, *set, engine.get()); }

    void answerSync(int status, Json body, int delayMs = 0)
    {
        // Status, body and delay are captured by value, since the handler answers long after this
        // call has returned.
        service.on("POST", kSyncPath, [status, body, delayMs](const FakeRequest &) {
            FakeResponse response = FakeResponse::json(status, body);
            response.delayMs = delayMs;
            return response;
        });
    }

    // An engine whose last pass left it in `status`.
    void engineIn(SyncStatus status)
    {
        // A pass of the previous engine could still write its state, so it has to be over before
        // the state rows are cleared.
        if (engine) {
            engine->stop();
            waitUntil([this] { return !engine->isSyncing(); });
        }
        engine = std::make_unique<SyncEngine>(*client, *db, [] {}, 30, *set, 3, clock);
        // Removes the sync cursor among the rest. Whether a cursor exists is what separates error
        // from initialSyncFailed below, so a leftover one would give the wrong status.
        exec("DELETE FROM sync_state_rows");
        switch (status) {
        // An engine that was never started is already in this status.
        case SyncStatus::stopped:
            return;
        case SyncStatus::idle:
        case SyncStatus::syncing:
            // Both get a good, empty answer. For syncing it is held back for two seconds, which
            // keeps the pass under way while the test looks at it.
            answerSync(200, Json::object(), status == SyncStatus::syncing ? 2'000 : 0);
            break;
        case SyncStatus::offline:
            runCoro(db->writeState(QStringLiteral("sync_cursor"), QStringLiteral("c1")));
            answerSync(200, json::parse(QByteArrayLiteral(R"({"changes":{"todos":"nope"},"next_cursor":"c2"})")));
            break;
        case SyncStatus::error:
            // A failing service after an earlier sync: the cursor written here makes it error.
            runCoro(db->writeState(QStringLiteral("sync_cursor"), QStringLiteral("c1")));
            answerSync(500, Json::object());
            break;
        case SyncStatus::initialSyncFailed:
            // The same 500 as for error, but without a cursor, so it counts as a first sync that
            // failed.
            answerSync(500, Json::object());
            break;
        }
        engine->start(false);
        if (status == SyncStatus::syncing) {
            // Detached, because waiting for the pass would only return once it is no longer
            // syncing. The wait that follows covers the time until it has really begun.
            launchDetached(engine->syncNow(), QStringLiteral("slow pass"));
            waitUntil([this] { return engine->status() == SyncStatus::syncing; });
        } else {
            // A failed pass ends in a status and not in an exception, which is why nothing is
            // caught here.
            runCoro(engine->syncNow());
        }
        // Forgets the requests of the preparation, so that the counts in the tests start from
        // zero.
        service.clearRequests();
    }

    // Inserts the item at version 3, the number that later shows up as base_version in a review.
    // The override is JSON text with the teacher's corrections, or NULL by default.
    void addEvidence(const char *id, const char *recordId, const char *studentId, const char *reviewState,
                     const char *domain = "peer", const char *valence = "strength", const QVariant &override = {})
    {
        exec("INSERT INTO evidence_items (id, local_updated_at, record_id, student_id, domain, valence, content, "
             "review_state, occurred_at, teacher_override, version) VALUES (?, 0, ?, ?, ?, ?, '내용', ?, 0, ?, 3)",
             {QString::fromUtf8(id), QString::fromUtf8(recordId), QString::fromUtf8(studentId), QString::fromUtf8(domain),
              QString::fromUtf8(valence), QString::fromUtf8(reviewState), override});
    }

    // Keeps the order of the list, so one comparison checks both the selection and the sorting.
    static QStringList ids(const QList<M2EvidenceView> &views)
    {
        QStringList result;
        for (const M2EvidenceView &view : views)
            result.append(view.id);
        return result;
    }

    // Gives an invalid QVariant when there is no cache row. Compared before and after a load, the
    // time shows whether the cache was written.
    QVariant cacheUpdatedAt()
    {
        const auto rows = runCoro(db->selectRows(QStringLiteral("SELECT updated_at FROM cache_rows WHERE key = ?"),
                                                 {QString::fromLatin1(M2Repository::catalogCacheKey)}));
        return rows.isEmpty() ? QVariant() : rows.first().value(QStringLiteral("updated_at"));
    }

    FakeService service;
    std::unique_ptr<ApiClient> client;
    // Declared after the client that it refers to, so that it is also destroyed before it.
    std::unique_ptr<SyncEngine> engine;
};

// Eight items that each fall under a different mix of filters: purged, deleted, of a deleted
// student, of a deleted record, pending or corrected by the teacher. The list calls, the lookup by
// id, the count and the record ids do not apply the same filters, and the expectations pin down
// the differences.
TEST_F(M2RepositoryTest, ListsOnlyLiveItemsOfLiveStudentsAndRecordsInRecordTimeOrder)
{
    addRecord(QStringLiteral("r1"));
    addRecord(QStringLiteral("r2"));
    addRecord(QStringLiteral("r3"));
    // r1 is one hour (3,600 seconds) later than r2, although it was added first. So e2 of r2 leads
    // the list, followed by e0 and e1 by id.
    exec("UPDATE records SET occurred_at = 1772413200 WHERE id = 'r1'");
    exec("UPDATE records SET occurred_at = 1772409600 WHERE id = 'r2'");
    addEvidence("e1", "r1", "s1", "pending");
    addEvidence("e0", "r1", "s1", "reviewed");
    // The stored domain is career and the correction says peer. The domain queries below have to
    // go by the correction.
    addEvidence("e2", "r2", "s1", "reviewed", "career", "strength", QStringLiteral(R"({"domain":"peer"})"));
    addEvidence("e3", "r3", "s1", "reviewed", "peer", "strength", QStringLiteral(R"({"valence":"concern"})"));
    addEvidence("e4", "r1", "s2", "pending");
    addEvidence("e5", "r1", "s1", "pending");
    addEvidence("e6", "r1", "s1", "pending");
    addEvidence("e7", "r3", "s1", "pending");
    // purged and deleted_at are separate marks, and either one alone hides an item.
    exec("UPDATE evidence_items SET purged = 1 WHERE id = 'e5'");
    exec("UPDATE evidence_items SET deleted_at = 1 WHERE id = 'e6'");
    // Deletes a record and a student, not their evidence, so e3, e4 and e7 can be hidden only by
    // looking at what they belong to.
    runCoro(set->softDelete(QStringLiteral("records"), QStringLiteral("r3"), false));
    runCoro(set->softDelete(QStringLiteral("students"), QStringLiteral("s2"), false));

    M2Repository m2 = repository();
    EXPECT_EQ(ids(runCoro(m2.allEvidence())), QStringList({"e2", "e0", "e1"}));
    EXPECT_EQ(ids(runCoro(m2.evidenceForRecord(QStringLiteral("r1")))), QStringList({"e0", "e1"}));
    EXPECT_EQ(ids(runCoro(m2.evidenceForRecord(QStringLiteral("r3")))), QStringList());
    EXPECT_EQ(ids(runCoro(m2.evidenceForStudent(QStringLiteral("s1")))), QStringList({"e2", "e0", "e1"}));
    EXPECT_EQ(ids(runCoro(m2.evidenceForStudent(QStringLiteral("s2")))), QStringList());
    // By id, exactly the items the whole list shows: not a purged or deleted
    // item (e5, e6), nor one of a deleted student (e4) or record (e3, e7).
    const QStringList listed = ids(runCoro(m2.allEvidence()));
    for (const char *id : {"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e-none"}) {
        const std::optional<M2EvidenceView> found = runCoro(m2.evidenceById(QString::fromUtf8(id)));
        EXPECT_EQ(found.has_value(), listed.contains(QString::fromUtf8(id))) << id;
        // A missing result was already counted as right or wrong above; this keeps the test from
        // reading an empty optional.
        if (found) {
            EXPECT_EQ(found->id, QString::fromUtf8(id));
        }
    }
    EXPECT_EQ(runCoro(m2.evidenceById(QStringLiteral("e2")))->recordId, QStringLiteral("r2"));
    // e1 and e4 (its student is deleted, its record live); e7's record is deleted.
    EXPECT_EQ(runCoro(m2.pendingEvidenceCount()), 2);

    using Ids = QSet<QString>;
    // r3 is in the set although the record is deleted: unlike the lists, this call does not leave
    // out deleted records.
    EXPECT_EQ(runCoro(m2.studentEvidenceRecordIds(QStringLiteral("s1"))), Ids({"r1", "r2", "r3"}));
    EXPECT_EQ(runCoro(m2.studentEvidenceRecordIds(QStringLiteral("s1"), QStringLiteral("peer"))), Ids({"r1", "r2", "r3"}));
    // Empty, since the one item stored as career was corrected to peer.
    EXPECT_EQ(runCoro(m2.studentEvidenceRecordIds(QStringLiteral("s1"), QStringLiteral("career"))), Ids());
    // Only e3 matches, through its corrected valence; it is stored as strength.
    EXPECT_EQ(runCoro(m2.studentEvidenceRecordIds(QStringLiteral("s1"), std::nullopt, QStringLiteral("concern"))),
              Ids({"r3"}));
    // Both filters must hold for the same item, so e3 (peer, but concern) does not count. e7 on r3
    // is peer and strength but still pending, and r3 is missing here, so pending items do not
    // count for this call.
    EXPECT_EQ(runCoro(m2.studentEvidenceRecordIds(QStringLiteral("s1"), QStringLiteral("peer"), QStringLiteral("strength"))),
              Ids({"r1", "r2"}));

    // The view carries the student's current name and the record's time in local time.
    const M2EvidenceView e1 = runCoro(m2.evidenceForRecord(QStringLiteral("r1"))).at(1);
    EXPECT_EQ(e1.studentName, QStringLiteral("학생"));
    EXPECT_EQ(e1.occurredAt, QDateTime::fromSecsSinceEpoch(1772413200));
    EXPECT_EQ(e1.occurredAt.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(e1.version, 3);
}

TEST_F(M2RepositoryTest, TheEvidenceQueriesUseTheEvidenceIndexes)
{
    // Asks SQLite how it would run the query, without running it, so the tables can stay empty.
    // The SQL is a copy written here: if the repository's own query changes its joins or its
    // order, this text has to change with it, or the plans no longer say anything about the real
    // query.
    const auto plan = [this](const QString &condition) {
        QStringList details;
        for (const SqlRow &row : runCoro(db->selectRows(
                 QString(u"EXPLAIN QUERY PLAN SELECT e.id FROM evidence_items e "
                         u"JOIN students s ON s.id = e.student_id AND s.deleted_at IS NULL "
                         u"JOIN records r ON r.id = e.record_id AND r.deleted_at IS NULL "
                         u"WHERE e.deleted_at IS NULL AND e.purged = 0 AND (" + condition + u") "
                         u"ORDER BY r.occurred_at, e.id"),
                 {QStringLiteral("x")})))
            details.append(row.text(QStringLiteral("detail")));
        return details.join(u'\n');
    };
    // A record's items come through either index on record_id (the plain one
    // serves deletions as well).
    const QString byRecord = plan(QStringLiteral("e.record_id = ?"));
    EXPECT_TRUE(byRecord.contains(u"SEARCH e USING INDEX ix_evidence_record_review (record_id=?)")
                || byRecord.contains(u"SEARCH e USING INDEX ix_evidence_items_record (record_id=?)"))
        << byRecord.toStdString();
    EXPECT_TRUE(plan(QStringLiteral("e.student_id = ?")).contains(u"ix_evidence_student_filter")) << plan(QStringLiteral("e.student_id = ?")).toStdString();
    // One item by its id is one key lookup, whatever the number of items.
    const QString byId = plan(QStringLiteral("e.id = ?"));
    // Checks for a search by id and leaves the name of the index open.
    EXPECT_TRUE(byId.contains(u"SEARCH e USING INDEX") && byId.contains(u"(id=?)")) << byId.toStdString();
}

// Runs the list and then examines the plan of the very statement that was sent. SQLite should walk
// the records by time through an index and sort no more than the items that share one time.
TEST_F(M2RepositoryTest, TheWholeListFollowsTheRecordTimelineAndSortsOnlyItemsOfOneTime)
{
    // r1 and r2 share a time, so their items are ordered by id across both
    // records; r3 is earlier and comes first.
    for (const char *id : {"r1", "r2", "r3"})
        addRecord(QString::fromUtf8(id));
    exec("UPDATE records SET occurred_at = 1772413200 WHERE id IN ('r1', 'r2')");
    exec("UPDATE records SET occurred_at = 1772409600 WHERE id = 'r3'");
    // The ids alternate between r1 and r2, so a list grouped by record would give e2, e4, e1, e3
    // or the reverse grouping and not the expected e1 to e4.
    addEvidence("e4", "r1", "s1", "pending");
    addEvidence("e1", "r2", "s2", "reviewed");
    addEvidence("e3", "r2", "s1", "pending");
    addEvidence("e2", "r1", "s3", "reviewed");
    addEvidence("e9", "r3", "s1", "reviewed");

    QString listSql;
    // Used here to listen, not to fail: it returns false for each statement and notes the SQL that
    // reads evidence.
    failWhen = [&listSql](const QString &sql) {
        if (sql.contains(u"FROM evidence_items") || sql.contains(u"JOIN evidence_items"))
            listSql = sql;
        return false;
    };
    EXPECT_EQ(ids(runCoro(repository().allEvidence())), QStringList({"e9", "e1", "e2", "e3", "e4"}));
    // Has to come off before the EXPLAIN below, whose text contains the same table and would
    // overwrite listSql.
    failWhen = {};
    // Fatal, because without a captured statement there is no plan to check.
    ASSERT_FALSE(listSql.isEmpty());

    // Every item copied into one sorter would make the list's cost grow
    // faster than its length.
    QStringList plan;
    // Explains the captured SQL itself, so the check follows later changes to the query.
    for (const SqlRow &row : runCoro(db->selectRows(QString(u"EXPLAIN QUERY PLAN " + listSql))))
        plan.append(row.text(QStringLiteral("detail")));
    const QString details = plan.join(u'\n');
    EXPECT_TRUE(details.contains(u"ix_records_timeline")) << details.toStdString();
    // SQLite prints this wording when it sorts whole rows for the ORDER BY. Sorting just the
    // trailing terms within equal times is reported in other words and is allowed.
    EXPECT_FALSE(details.contains(u"USE TEMP B-TREE FOR ORDER BY")) << details.toStdString();
}

// One bad time is an error for the caller. Skipping the row would hide an item without anyone
// noticing.
TEST_F(M2RepositoryTest, AnUnreadableTimeFailsTheWholeList)
{
    addRecord(QStringLiteral("r1"));
    addEvidence("e1", "r1", "s1", "pending");
    // SQLite stores text even in a column meant for numbers, so such a value can reach the reader.
    exec("UPDATE records SET occurred_at = 'gestern' WHERE id = 'r1'");
    try {
        runCoro(repository().allEvidence());
        FAIL() << "no error";
    } catch (const FormatException &error) {
        // Compares the fixed start of the message and leaves the rest open.
        EXPECT_TRUE(error.message().startsWith(u"Invalid datetime: ")) << error.message().toStdString();
    }
}

// Two rules decide between the original and the correction. Content and valence change only if the
// correction holds a value, so a null there leaves the original. Competency and impact follow the
// presence of the key, so a null clears them. For example {"competency": null} shows no
// competency, while {"content": null} still shows the original content.
TEST(M2EvidenceViewTest, DisplayGettersApplyTheValueRuleAndTheKeyRule)
{
    // Severity is left unset and no case corrects it, so displaySeverity has to stay empty
    // throughout.
    M2EvidenceView base;
    base.content = QStringLiteral("원래 내용");
    base.valence = QStringLiteral("strength");
    base.domain = QStringLiteral("peer");
    base.competency = QStringLiteral("협력");
    base.impact = {QStringLiteral("원래")};
    base.setting = QStringLiteral("교실");
    struct Case {
        const char *name;
        std::optional<Json> override;
        QString content;
        QString valence;
        std::optional<QString> competency;
        QStringList impact;
        std::optional<QString> setting;
    };
    const std::optional<QString> none;
    // An absent key leaves the field alone in each row. For impact, the list [3, "a", "b"] keeps
    // the two texts and drops the number, and a null entry gives an empty list instead of the
    // original.
    const Case cases[] = {
        {"no override", std::nullopt, "원래 내용", "strength", QStringLiteral("협력"), {"원래"}, QStringLiteral("교실")},
        {"empty override", Json::object(), "원래 내용", "strength", QStringLiteral("협력"), {"원래"}, QStringLiteral("교실")},
        {"competency cleared", Json{{"competency", nullptr}}, "원래 내용", "strength", none, {"원래"}, QStringLiteral("교실")},
        {"null content is no correction", Json{{"content", nullptr}}, "원래 내용", "strength", QStringLiteral("협력"),
         {"원래"}, QStringLiteral("교실")},
        {"corrected", Json{{"content", "고친 내용"}, {"valence", "concern"}, {"competency", "자기관리"}, {"setting", "복도"}},
         "고친 내용", "concern", QStringLiteral("자기관리"), {"원래"}, QStringLiteral("복도")},
        {"impact keeps texts", Json{{"impact", Json::array({3, "a", "b"})}}, "원래 내용", "strength",
         QStringLiteral("협력"), {"a", "b"}, QStringLiteral("교실")},
        {"empty impact entry", Json{{"impact", nullptr}}, "원래 내용", "strength", QStringLiteral("협력"), {},
         QStringLiteral("교실")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that no correction carries over to the next.
        M2EvidenceView view = base;
        view.teacherOverride = c.override;
        EXPECT_EQ(view.displayContent(), c.content);
        EXPECT_EQ(view.displayValence(), c.valence);
        EXPECT_EQ(view.displayDomain(), QStringLiteral("peer"));
        EXPECT_EQ(view.displayCompetency(), c.competency);
        EXPECT_EQ(view.displayImpact(), c.impact);
        EXPECT_EQ(view.displaySetting(), c.setting);
        EXPECT_EQ(view.displaySeverity(), std::nullopt);
    }
}

// Feeds the static readers with values of the right and the wrong type. Flags, lists and maps fall
// back to a default on a bad value, whereas a bad time throws, in line with the failing list
// above.
TEST(M2ValueReadersTest, ReadStoredValuesAsThePartsOfTheViewNeedThem)
{
    // Only the integer 1 and a real true count as true; the text "1" and the number 2 do not.
    const std::pair<QVariant, bool> booleans[] = {
        {QVariant(qint64(1)), true}, {QVariant(true), true},   {QVariant(qint64(0)), false},
        {QVariant(), false},         {QVariant(QStringLiteral("1")), false}, {QVariant(qint64(2)), false},
    };
    for (const auto &[value, expected] : booleans)
        EXPECT_EQ(M2Repository::_bool(value), expected) << value.toString().toStdString();

    // Takes JSON text as well as a ready list, keeps the texts and drops other entries. Unreadable
    // text and null both give an empty list.
    EXPECT_EQ(M2Repository::_stringList(QVariant(QStringLiteral(R"(["a", 1, "b"])"))), QStringList({"a", "b"}));
    EXPECT_EQ(M2Repository::_stringList(QVariant(QStringLiteral("not a list"))), QStringList());
    EXPECT_EQ(M2Repository::_stringList(QVariant(QVariantList{QStringLiteral("x"), 2})), QStringList({"x"}));
    EXPECT_EQ(M2Repository::_stringList(QVariant()), QStringList());

    EXPECT_EQ(M2Repository::_jsonMap(QVariant(QStringLiteral(R"({"b":1,"a":null})"))),
              json::parse(QByteArrayLiteral(R"({"b":1,"a":null})")));
    // JSON text that is not an object gives an empty map, while null or a number gives no map at
    // all. Callers can thus tell an unusable value from an absent one.
    EXPECT_EQ(M2Repository::_jsonMap(QVariant(QStringLiteral("[1]"))), Json::object());
    EXPECT_EQ(M2Repository::_jsonMap(QVariant()), std::nullopt);
    EXPECT_EQ(M2Repository::_jsonMap(QVariant(qint64(3))), std::nullopt);

    // 1741305900 is 00:05 UTC on 7 March 2025. The expected 09:05 is local time, so the tests have
    // to run in a time zone nine hours ahead of UTC.
    EXPECT_EQ(M2Repository::_dateTime(QVariant(qint64(1741305900))), QDateTime(QDate(2025, 3, 7), QTime(9, 5), Qt::LocalTime));
    EXPECT_EQ(M2Repository::_dateTime(QVariant(QStringLiteral("2025-03-07T00:05:00Z"))).timeSpec(), Qt::LocalTime);
    // Null, text that is no date and a fraction: none of them is turned into some default time.
    for (const QVariant &bad : {QVariant(), QVariant(QStringLiteral("어제")), QVariant(1.5)}) {
        try {
            M2Repository::_dateTime(bad);
            ADD_FAILURE() << "read " << bad.toString().toStdString();
        } catch (const FormatException &error) {
            EXPECT_TRUE(error.message().startsWith(u"Invalid datetime: "));
        }
    }
}

// Covers a finished, a purged and a failed extraction and a record without any. A failed one is
// still returned, with its error code, so that a caller can show it; purged and deleted ones are
// not.
TEST_F(M2RepositoryTest, ExtractionForRecordReadsOneLiveRow)
{
    for (const char *id : {"r1", "r2", "r3", "r4"})
        addRecord(QString::fromLatin1(id));
    // The domains of x1 contain a number on purpose; the view should list a and b only.
    exec("INSERT INTO record_extractions (id, local_updated_at, record_id, status, summary, domains, risk_flag, "
         "error_code) VALUES ('x1', 0, 'r1', 'done', '요약', '[\"a\", 1, \"b\"]', 1, NULL), "
         "('x2', 0, 'r2', 'done', '요약', '[]', 0, NULL), ('x3', 0, 'r3', 'failed', NULL, '[]', 0, 'timeout')");
    exec("UPDATE record_extractions SET purged = 1 WHERE id = 'x2'");
    M2Repository m2 = repository();
    const auto x1 = runCoro(m2.extractionForRecord(QStringLiteral("r1")));
    ASSERT_TRUE(x1);
    EXPECT_EQ(x1->id, QStringLiteral("x1"));
    EXPECT_EQ(x1->status, QStringLiteral("done"));
    EXPECT_EQ(x1->summary, QStringLiteral("요약"));
    EXPECT_EQ(x1->domains, QStringList({"a", "b"}));
    EXPECT_TRUE(x1->riskFlag);
    EXPECT_EQ(runCoro(m2.extractionForRecord(QStringLiteral("r2"))).has_value(), false);
    EXPECT_EQ(runCoro(m2.extractionForRecord(QStringLiteral("r3")))->errorCode, QStringLiteral("timeout"));
    exec("UPDATE record_extractions SET deleted_at = 1 WHERE id = 'x3'");
    EXPECT_FALSE(runCoro(m2.extractionForRecord(QStringLiteral("r3"))).has_value());
    EXPECT_FALSE(runCoro(m2.extractionForRecord(QStringLiteral("r4"))).has_value());
}

// Loads that overlap share a request if they belong to the same database, even when they come from
// different repository objects. Loads for different databases must not, since each account fills
// its own cache.
TEST_F(M2RepositoryTest, ConcurrentCatalogueLoadsShareOneRequestPerDatabase)
{
    service.on("GET", kCatalogPath, [](const FakeRequest &) {
        FakeResponse response = FakeResponse::json(200, catalogJson(true));
        // Keeps the first request open long enough for the second load to arrive while it is under
        // way.
        response.delayMs = 200;
        return response;
    });
    // A second account with its own database and repository set, but the same client.
    auto other = open(QStringLiteral("teacher-2"));
    RepositorySet otherSet(other, QStringLiteral("teacher-2"), clock);
    M2Repository first = repository();
    M2Repository second = repository();
    M2Repository elsewhere(*client, other, otherSet);
    std::vector<QCoro::Task<std::optional<CatalogConfig>>> loads;
    // Both tasks are started before either is awaited, which is what makes them overlap.
    loads.push_back(first.loadCatalogConfig());
    loads.push_back(second.loadCatalogConfig());
    const auto sameDatabase = runCoro(whenAll(std::move(loads)));
    EXPECT_TRUE(sameDatabase.at(0) && sameDatabase.at(1));
    EXPECT_EQ(service.requestsTo(kCatalogPath).size(), 1);

    // Resets the count, so the 2 expected below belongs to the second pair alone.
    service.clearRequests();
    std::vector<QCoro::Task<std::optional<CatalogConfig>>> apart;
    apart.push_back(first.loadCatalogConfig());
    apart.push_back(elsewhere.loadCatalogConfig());
    runCoro(whenAll(std::move(apart)));
    EXPECT_EQ(service.requestsTo(kCatalogPath).size(), 2);
    EXPECT_TRUE(runCoro(elsewhere.cachedCatalogConfig()).has_value());
}

// The steps build on each other: each one starts from the cache that the previous one left, so
// they cannot be reordered. Together they show when the cache is written, when it is the fallback
// and when it is not used.
TEST_F(M2RepositoryTest, TheCatalogueCacheIsWrittenOnlyWhenTheAnswerChanges)
{
    M2Repository m2 = repository();
    // Without refresh nothing is asked.
    EXPECT_EQ(runCoro(m2.loadCatalogConfig(false)).has_value(), false);
    EXPECT_TRUE(service.requestsTo(kCatalogPath).isEmpty());
    // Down, and nothing cached.
    service.onJson("GET", kCatalogPath, 500, Json::object());
    EXPECT_FALSE(runCoro(m2.loadCatalogConfig()).has_value());

    service.onJson("GET", kCatalogPath, 200, catalogJson(true));
    ASSERT_TRUE(runCoro(m2.loadCatalogConfig()).has_value());
    const QVariant written = cacheUpdatedAt();
    ASSERT_TRUE(written.isValid());
    // Moves the clock, so that rewriting the same catalogue would show up as a new updated_at.
    clock.advance(1h);
    EXPECT_TRUE(runCoro(m2.loadCatalogConfig())->features.isOn(QStringLiteral("seal")));
    EXPECT_EQ(cacheUpdatedAt(), written);

    service.onJson("GET", kCatalogPath, 200, catalogJson(false));
    EXPECT_FALSE(runCoro(m2.loadCatalogConfig())->features.isOn(QStringLiteral("seal")));
    EXPECT_NE(cacheUpdatedAt(), written);
    EXPECT_FALSE(runCoro(m2.cachedCatalogConfig())->features.isOn(QStringLiteral("seal")));

    // Down again: the cached value; refresh false: the cache without a request.
    service.onJson("GET", kCatalogPath, 500, Json::object());
    // The value is the one cached last, with seal off, and not the earlier one.
    EXPECT_FALSE(runCoro(m2.loadCatalogConfig())->features.isOn(QStringLiteral("seal")));
    service.clearRequests();
    EXPECT_TRUE(runCoro(m2.loadCatalogConfig(false)).has_value());
    EXPECT_TRUE(service.requestsTo(kCatalogPath).isEmpty());

    // A failing cache write gives the value cached before the fetch.
    service.onJson("GET", kCatalogPath, 200, catalogJson(true));
    // Fails the writes to the cache table and lets the SELECT pass, since the load still has to
    // read the old value. The service now says seal on, but the caller gets off: a value that
    // could not be stored is not returned.
    failWhen = [](const QString &sql) { return sql.contains(u"cache_rows") && !sql.startsWith(u"SELECT"); };
    EXPECT_FALSE(runCoro(m2.loadCatalogConfig())->features.isOn(QStringLiteral("seal")));
    failWhen = nullptr;

    // A cache row that does not decode counts as none.
    exec("UPDATE cache_rows SET json = 'not json' WHERE key = 'm2.catalog_config'");
    // Without a refresh there is no request that could make up for the unreadable row.
    EXPECT_FALSE(runCoro(m2.loadCatalogConfig(false)).has_value());
}

// A page's load may outlive its account: the program ends (the client goes)
// or the teacher signs out (the database closes) while it waits for the cache.
TEST_F(M2RepositoryTest, ACatalogueLoadWhoseAccountClosedEndsWithoutTheService)
{
    // The service would answer, so an empty result and an empty request list come from the closed
    // account and not from a service that is down.
    service.onJson("GET", kCatalogPath, 200, catalogJson(true));
    // Kept at hand because the client is destroyed twice and has to be built again with the same
    // settings.
    ApiClientSettings settings;
    settings.baseUrl = service.baseUrl();
    settings.clock = &clock;

    // The client is destroyed while the load waits for the cache read.
    {
        M2Repository m2 = repository();
        // The task starts at once and stops at the cache read, so the client disappears between
        // that read and the request.
        QCoro::Task<std::optional<CatalogConfig>> load = m2.loadCatalogConfig();
        client.reset();
        EXPECT_FALSE(runCoro(std::move(load)).has_value());
    }
    // A load started after the client went, by a caller that kept the
    // repository (the follow-up's fallback after a failed cache read).
    client = std::make_unique<ApiClient>(std::nullopt, settings);
    {
        M2Repository m2 = repository();
        client.reset();
        EXPECT_FALSE(runCoro(m2.loadCatalogConfig()).has_value());
    }
    client = std::make_unique<ApiClient>(std::nullopt, settings);
    // The database closes while the load waits for the cache read.
    {
        M2Repository m2 = repository();
        QCoro::Task<std::optional<CatalogConfig>> load = m2.loadCatalogConfig();
        // Closing begins while the load is still waiting. Both tasks are then run to their end, so
        // that neither is left pending when the block closes.
        QCoro::Task<> closing = db->close();
        EXPECT_FALSE(runCoro(std::move(load)).has_value());
        runCoro(std::move(closing));
    }
    // Counts over all three blocks, as the requests are not cleared in between.
    EXPECT_TRUE(service.requestsTo(kCatalogPath).isEmpty());
}

// Goes through the six engine statuses, then through a cleared correction, a version conflict and
// a plain failure. Reviewing is refused before any request when not online; an answer or a
// conflict updates the mirror, and other failures do not.
TEST_F(M2RepositoryTest, ReviewsNeedTheServiceAndMergeItsAnswer)
{
    addRecord(QStringLiteral("r1"));
    addEvidence("e1", "r1", "s1", "pending");
    service.onJson("PATCH", QStringLiteral("/evidence/{id}"), 200, serverEvidence(4, "검토됨"));
    // Read once and reused, so the view stays at version 3 while the mirror moves on. That is why
    // the later request still sends 3.
    const M2EvidenceView view = runCoro(repository().evidenceForRecord(QStringLiteral("r1"))).first();

    // A pass under way counts as online; the two failures, offline and a stopped engine do not.
    const std::pair<SyncStatus, bool> statuses[] = {
        {SyncStatus::stopped, false}, {SyncStatus::offline, false},
        {SyncStatus::error, false},   {SyncStatus::initialSyncFailed, false},
        {SyncStatus::idle, true},     {SyncStatus::syncing, true},
    };
    for (const auto &[status, online] : statuses) {
        SCOPED_TRACE(syncStatusText(status).toStdString());
        engineIn(status);
        // Makes sure that engineIn really produced the status, since the rest of the round would
        // otherwise test something else.
        ASSERT_EQ(engine->status(), status);
        M2Repository m2 = repository();
        EXPECT_EQ(m2.isOnline(), online);
        if (online) {
            EXPECT_EQ(runCoro(m2.reviewEvidence(view, QStringLiteral("reviewed"))).version, 4);
            // Exactly one, because engineIn cleared the requests of the round before.
            EXPECT_EQ(service.requestsTo(QStringLiteral("/evidence/e1")).size(), 1);
        } else {
            try {
                runCoro(m2.reviewEvidence(view, QStringLiteral("reviewed")));
                ADD_FAILURE() << "reviewed while not online";
            } catch (const M2OfflineException &error) {
                EXPECT_EQ(error.message(), QStringLiteral("인터넷에 연결되어 있을 때 검토할 수 있어요."));
            }
            EXPECT_TRUE(service.requestsTo(QStringLiteral("/evidence/e1")).isEmpty());
            EXPECT_THROW(runCoro(m2.retryExtraction(QStringLiteral("r1"))), M2OfflineException);
            EXPECT_TRUE(service.requestsTo(QStringLiteral("/records/r1/extract")).isEmpty());
        }
    }
    // A repository without an engine has no status to go by and counts as online.
    EXPECT_TRUE(M2Repository(*client, db, *set).isOnline());

    // Replaces the engine whose slow pass may still be running from the last round.
    engineIn(SyncStatus::idle);
    M2Repository m2 = repository();
    const auto merged = *row(QStringLiteral("evidence_items"), QStringLiteral("e1"));
    EXPECT_EQ(merged.version, 4);
    EXPECT_EQ(merged.payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("검토됨")));

    service.clearRequests();
    runCoro(m2.reviewEvidence(view, QStringLiteral("rejected"), true));
    // Compares the bytes, so the order of the keys counts. The correction is sent as an explicit
    // null, which clears it, and the version is the one of the view.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/evidence/e1")).first().body,
              QByteArray(R"({"teacher_override":null,"review_state":"rejected","base_version":3})"));

    // A conflict stores the service's current item and reaches the caller.
    service.onJson("PATCH", QStringLiteral("/evidence/{id}"), 409,
                   Json{{"code", "version_conflict"}, {"detail", {{"current", serverEvidence(9, "다른 기기")}}}});
    try {
        runCoro(m2.reviewEvidence(view, QStringLiteral("reviewed")));
        ADD_FAILURE() << "no conflict";
    } catch (const EvidenceVersionConflict &conflict) {
        // The exception carries the service's item, so the caller can show the newer state without
        // another request.
        EXPECT_EQ(conflict.message(), QStringLiteral("다른 기기에서 바뀌었어요."));
        EXPECT_EQ(conflict.current().version, 9);
    }
    // The mirror took over version 9 although the call threw, so a new attempt can start from the
    // current item.
    const auto current = *row(QStringLiteral("evidence_items"), QStringLiteral("e1"));
    EXPECT_EQ(current.version, 9);
    EXPECT_EQ(current.payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("다른 기기")));

    // Any other failure leaves the mirror.
    service.onJson("PATCH", QStringLiteral("/evidence/{id}"), 500, Json::object());
    EXPECT_THROW(runCoro(m2.reviewEvidence(view, QStringLiteral("reviewed"))), ApiException);
    // Still 9: the failed call has changed nothing.
    EXPECT_EQ(row(QStringLiteral("evidence_items"), QStringLiteral("e1"))->version, 9);
}

// The order is the point: asking for a sync before the extraction was accepted could not bring its
// result.
TEST_F(M2RepositoryTest, RetryingAnExtractionAsksTheServiceAndThenPullsTheResult)
{
    addRecord(QStringLiteral("r1"));
    service.onJson("POST", QStringLiteral("/records/{id}/extract"), 200, Json{{"job_id", "job-7"}});
    engineIn(SyncStatus::idle);
    service.clearRequests();
    runCoro(repository().retryExtraction(QStringLiteral("r1")));
    const QList<FakeRequest> requests = service.requests();
    // At least two, as further requests may follow; only the first two are pinned down.
    ASSERT_GE(requests.size(), 2);
    EXPECT_EQ(requests.at(0).target, QByteArray("/records/r1/extract"));
    EXPECT_EQ(requests.at(1).target, QByteArray("/sync"));
    // The call returns after the pull has finished, so the caller can read the mirror straight
    // away.
    EXPECT_FALSE(engine->isSyncing());
}

// Takes the call through its refusals one by one: no extraction, an unfinished one, a blank
// summary and a missing record. Then it lets it succeed while offline, as this changes the local
// record first and leaves the sending to a later sync.
TEST_F(M2RepositoryTest, AdoptingTheAiSummaryNeedsAFinishedNonBlankSummary)
{
    addRecord(QStringLiteral("r1"));
    // An existing entry in ai_fields, there to show that adopting adds to the map and does not
    // replace it.
    runCoro(set->put(QStringLiteral("records"), {{QStringLiteral("ai_fields"), Json{{"mood", "calm"}}}},
                     QStringLiteral("r1"), false));
    // Marks the record as synced, so that isDirty further down reports just what adopting does.
    exec("UPDATE records SET synced_revision = mutation_revision");
    const QString nothing = QStringLiteral("채택할 AI 요약이 없어요.");
    // Turns the outcome into a text: the message of the refusal, or a marker if the call
    // succeeded.
    auto failureText = [this](const QString &recordId) -> QString {
        try {
            runCoro(repository().adoptAiSummary(recordId));
        } catch (const StateException &error) {
            return error.message();
        }
        return QStringLiteral("<adopted>");
    };
    EXPECT_EQ(failureText(QStringLiteral("r1")), nothing);
    exec("INSERT INTO record_extractions (id, local_updated_at, record_id, status, summary) "
         "VALUES ('x1', 0, 'r1', 'running', '요약')");
    EXPECT_EQ(failureText(QStringLiteral("r1")), nothing);
    exec("UPDATE record_extractions SET status = 'done', summary = '  '");
    EXPECT_EQ(failureText(QStringLiteral("r1")), nothing);
    // An extraction without its record breaks a foreign key, so the check is switched off for this
    // one insert.
    exec("PRAGMA foreign_keys = OFF");
    exec("INSERT INTO record_extractions (id, local_updated_at, record_id, status, summary) "
         "VALUES ('x9', 0, 'gone', 'done', '요약')");
    exec("PRAGMA foreign_keys = ON");
    EXPECT_EQ(failureText(QStringLiteral("gone")), QStringLiteral("기록을 찾지 못했어요."));
    // None of the refused attempts has touched the record.
    EXPECT_FALSE(row(QStringLiteral("records"), QStringLiteral("r1"))->isDirty());

    // Works offline; the write is synced later.
    exec("UPDATE record_extractions SET summary = '  AI 요약 \n'");
    engineIn(SyncStatus::offline);
    EXPECT_EQ(failureText(QStringLiteral("r1")), QStringLiteral("<adopted>"));
    const auto record = *row(QStringLiteral("records"), QStringLiteral("r1"));
    // The spaces and the line break around the summary are gone.
    EXPECT_EQ(record.payload.value(QStringLiteral("summary")), MirrorValue(QStringLiteral("AI 요약")));
    EXPECT_EQ(record.payload.value(QStringLiteral("ai_fields")), MirrorValue(Json{{"mood", "calm"}, {"summary_from_ai", true}}));
    EXPECT_TRUE(record.isDirty());
    // The offline status was made with an unusable answer, so a good one is needed before the next
    // pass.
    answerSync(200, Json::object());
    // Nobody calls syncNow here: the request has to come from the engine itself once the clock has
    // moved. Earlier requests were cleared by engineIn.
    clock.advance(3s);
    EXPECT_TRUE(waitUntil([&] { return !service.requestsTo(kSyncPath).isEmpty(); }));
}

} // namespace
} // namespace norvash::test
