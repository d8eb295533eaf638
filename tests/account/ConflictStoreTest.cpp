/*
 * Checks how the conflict store sorts out sync conflicts that need no person: voice sessions whose
 * two versions differ only in fields such as draft and status. The first tests take the comparison
 * on its own, turning a losing JSON payload into mirror values and setting it against the local
 * row. The others run whole refreshes against a scripted service, whose list of conflicts shrinks
 * as acknowledgements arrive, over a local mirror whose rows carry a conflict mark. A refresh
 * counts, lists, examines, acknowledges and counts again, and the fixture's switches make single
 * steps of it fail, stall or lose the account.
 */
#include "MirrorFixture.h"

#include "account/sync/ConflictStore.h"
#include "api/ApiClient.h"
#include "core/Async.h"
#include "fakeservice/FakeService.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace norvash::test {
namespace {

using fake::FakeRequest;
using fake::FakeResponse;

// All times of these tests fall on one day, 2 March 2026, so only hour and minute need to be
// given.
QDateTime utc(int hour, int minute = 0) { return QDateTime(QDate(2026, 3, 2), QTime(hour, minute), Qt::UTC); }

// A date-time may arrive as text from the service and as a real date-time from the mirror. The two
// must compare as equal when they mean the same instant, or each such field would look changed.
TEST(ConflictValueTest, ComparesDateTimesByInstantAndListsInOrder)
{
    struct Case {
        const char *name;
        MirrorValue a;
        MirrorValue b;
        bool same;
    };
    // 18:30 at +09:00 is 09:30 UTC, so that pair is the same. The rule stops at single values: the
    // last case holds one instant written in two zones inside lists, and these count as different.
    // Lists must also agree in order and length.
    const QList<Case> cases = {
        {"two nulls", {}, {}, true},
        {"equal texts", QStringLiteral("x"), QStringLiteral("x"), true},
        {"null and text", {}, QStringLiteral("x"), false},
        {"text and its date-time in another zone", QStringLiteral("2026-03-02T18:30:00+09:00"), utc(9, 30), true},
        {"date-time and the text of its instant", utc(9, 30), QStringLiteral("2026-03-02T09:30:00.000Z"), true},
        {"text of another instant", QStringLiteral("2026-03-02T09:31:00Z"), utc(9, 30), false},
        {"text that is no date-time", QStringLiteral("soon"), utc(9, 30), false},
        {"integer and its text", qint64(3), QStringLiteral("3"), false},
        {"text lists in order", QStringList{QStringLiteral("a"), QStringLiteral("b")},
         QStringList{QStringLiteral("a"), QStringLiteral("b")}, true},
        {"text lists in another order", QStringList{QStringLiteral("a"), QStringLiteral("b")},
         QStringList{QStringLiteral("b"), QStringLiteral("a")}, false},
        {"lists of different length", QStringList{QStringLiteral("a")},
         QStringList{QStringLiteral("a"), QStringLiteral("a")}, false},
        {"JSON list against an integer list", Json::array({1, 2}), QList<qint64>{1, 2}, true},
        {"list elements compared as date-times", Json::array({"2026-03-02T18:30:00+09:00"}),
         Json::array({"2026-03-02T09:30:00Z"}), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(_sameConflictValue(c.a, c.b), c.same) << c.name;
        // Swapping the sides must not change the answer, since the local and the losing value may
        // each be the text or the date-time.
        EXPECT_EQ(_sameConflictValue(c.b, c.a), c.same) << c.name << " (reversed)";
    }
}

// Two conditions are pinned: at least one pipeline field must differ, and no other shared field
// may. The local row must also be a voice session.
TEST(ConflictValueTest, PipelineOnlyWhenAVoiceSessionDiffersOnlyInPipelineFields)
{
    const Json base = {{"source", "voice"},
                       {"student_id", "s1"},
                       {"topics", Json::array({"academic", "peer"})},
                       {"occurred_at", "2026-03-02T09:00:00Z"},
                       {"status", "draft_ready"},
                       {"draft_text", "초안"},
                       {"final_text", nullptr}};
    // The local side is built from the same JSON as the losing one, so a case differs only in what
    // it changes.
    const MirrorPayload local = _conflictPayloadFromJson(base);
    struct Case {
        const char *name;
        Json losing;
        std::optional<QString> localSource; // replaces the local source when set
        bool pipelineOnly;
    };
    // Works on a copy of the base. Dropping the source removes the key, which is not the same as
    // setting it to null: a missing field is not compared, a null one is.
    auto with = [&](std::initializer_list<std::pair<const char *, Json>> changes, bool dropSource = false) {
        Json losing = base;
        for (const auto &[key, value] : changes)
            losing[key] = value;
        if (dropSource)
            losing.erase("source");
        return losing;
    };
    // Status and draft text may differ freely, while a changed time, final text or order of topics
    // makes the conflict one for a person. Transcript and suggested topics are absent from the
    // local side, so that case has no differing shared field and gives false, just like two equal
    // versions.
    const QList<Case> cases = {
        {"draft and status differ", with({{"draft_text", "다른 초안"}, {"status", "transcribing"}}), {}, true},
        {"transcripts and suggested topics differ",
         with({{"transcript_text", "a"}, {"suggested_topics", Json::array({"peer"})}}), {}, false},
        {"occurred_at differs as well", with({{"draft_text", "다른 초안"}, {"occurred_at", "2026-03-02T10:00:00Z"}}), {},
         false},
        {"topics in another order", with({{"draft_text", "다른 초안"}, {"topics", Json::array({"peer", "academic"})}}),
         {}, false},
        {"final text differs", with({{"draft_text", "다른 초안"}, {"final_text", "최종"}}), {}, false},
        {"text source", with({{"source", "text"}, {"draft_text", "다른 초안"}}), {}, false},
        {"no losing source, local voice", with({{"draft_text", "다른 초안"}}, true), {}, true},
        // The source is judged by the local row, but a null source still
        // differs from the local "voice" as a field.
        {"null losing source, local voice", with({{"source", nullptr}, {"draft_text", "다른 초안"}}), {}, false},
        {"no losing source, local text", with({{"draft_text", "다른 초안"}}, true), QStringLiteral("text"), false},
        {"equal on every shared field", with({}), {}, false},
        {"a field only the losing side has", with({{"draft_text", "다른 초안"}, {"pre_memo", "메모"}}), {}, true},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so that a replaced source does not carry over to the next.
        MirrorPayload localPayload = local;
        if (c.localSource)
            localPayload.set(QStringLiteral("source"), *c.localSource);
        // The transcript case: the local side has no such keys, so only
        // fields present on both sides are compared.
        EXPECT_EQ(_pipelineOnlySessionConflict(_conflictPayloadFromJson(c.losing), localPayload), c.pipelineOnly)
            << c.name;
    }

    // A local date-time against the losing text of the same instant.
    MirrorPayload withDateTime = local;
    // 09:00 UTC is the instant the base gives as text. Were the two forms not compared by instant,
    // this field would count as a real difference and the draft conflict would wait for a person.
    withDateTime.set(QStringLiteral("occurred_at"), utc(9));
    EXPECT_TRUE(_pipelineOnlySessionConflict(
        _conflictPayloadFromJson(with({{"draft_text", "다른 초안"}})), withDateTime));
}

// The type a JSON list is read as decides whether it can equal the mirror's list, and through that
// whether a conflict is acknowledged.
TEST(ConflictValueTest, ATextListIsReadAsTextsAndAListHoldingANumberOrAMapAsSent)
{
    // The local version of a voice session, as the mirror gives it back.
    MirrorPayload local;
    local.set(QStringLiteral("source"), QStringLiteral("voice"));
    local.set(QStringLiteral("topics"), QStringList{QStringLiteral("academic"), QStringLiteral("peer")});
    local.set(QStringLiteral("draft_text"), QStringLiteral("초안"));
    struct Case {
        const char *name;
        Json topics;
        MirrorValue read;
        // Acknowledged here, so the conflicts page never lists it.
        bool pipelineOnly;
    };
    // One element that is not a text keeps the whole list as JSON. It then differs from the local
    // list of texts, so the conflict stays open and no element is silently lost or converted.
    const Json withNumber = Json::array({"academic", 2});
    const Json withMap = Json::array({"academic", Json{{"label", "peer"}}});
    const QList<Case> cases = {
        {"texts only", Json::array({"academic", "peer"}),
         QStringList{QStringLiteral("academic"), QStringLiteral("peer")}, true},
        {"a number among the texts", withNumber, withNumber, false},
        {"a map among the texts", withMap, withMap, false},
    };
    for (const Case &c : cases) {
        const Json losing = {{"source", "voice"}, {"topics", c.topics}, {"draft_text", "다른 초안"}};
        const MirrorPayload payload = _conflictPayloadFromJson(losing);
        // Compared with == inside EXPECT_TRUE, with the value's debug text added by hand so that a
        // failure shows what was read.
        EXPECT_TRUE(payload.value(QStringLiteral("topics")) == c.read)
            << c.name << ": " << payload.value(QStringLiteral("topics")).debugText().toStdString();
        EXPECT_EQ(_pipelineOnlySessionConflict(payload, local), c.pipelineOnly) << c.name;
    }
}

// A store on a scripted conflict service over an account mirror.
class ConflictStoreTest : public MirrorTest {
protected:
    // One open conflict as the service holds it. The losing payload is given out only when that
    // conflict is fetched by id; the list pages show just its table and entity.
    struct Conflict {
        QString id;
        QString table;
        QString entityId;
        Json losing;
    };

    void SetUp() override
    {
        MirrorTest::SetUp();
        // The service must be listening before its base address is read for the client.
        ASSERT_TRUE(service.listen());
        ApiClientSettings settings;
        settings.baseUrl = service.baseUrl();
        settings.allowLoopbackHttpTransfers = true;
        client = std::make_unique<ApiClient>(QStringLiteral("device-1"), settings);
        // The store gets the repositories through a callback instead of a pointer, so closing the
        // scope in the middle of a refresh takes effect at its next lookup.
        store = std::make_unique<ConflictStore>(*client, [this] { return scopeOpen ? set.get() : nullptr; });

        // The request is numbered before it is compared, so failCountAt 1 fails the first count, 2
        // the second, and 0 none. The answer is the list's present size, which is why a count
        // after acknowledgements comes out lower.
        service.on("GET", QStringLiteral("/conflicts/count"), [this](const FakeRequest &) {
            if (failCountAt == ++countRequests)
                return FakeResponse::json(500, Json{{"detail", "down"}});
            FakeResponse answer = FakeResponse::json(200, Json{{"count", qint64(conflicts.size())}});
            answer.delayMs = slowPath == QStringLiteral("/conflicts/count") ? 100 : 0;
            return answer;
        });
        service.on("GET", QStringLiteral("/conflicts"), [this](const FakeRequest &request) {
            // Pages start at 1, which lets a failPage of 0 mean that no page fails.
            const int page = request.query.queryItemValue(QStringLiteral("page")).toInt();
            if (page == failPage)
                return FakeResponse::json(500, Json{{"detail", "down"}});
            Json items = Json::array();
            // With 50 to a page, page 2 begins at index 50. A page past the end is answered with
            // an empty list and not with an error.
            for (qsizetype i = (page - 1) * pageSize; i < conflicts.size() && i < page * pageSize; ++i)
                items.push_back({{"id", json::toStd(conflicts[i].id)},
                                 {"entity_table", json::toStd(conflicts[i].table)},
                                 {"entity_id", json::toStd(conflicts[i].entityId)},
                                 {"created_at", "2026-03-02T10:00:00Z"}});
            FakeResponse answer = FakeResponse::json(200, Json{{"page", page}, {"items", items}});
            answer.delayMs = slowPath == QStringLiteral("/conflicts") ? 100 : 0;
            return answer;
        });
        service.on("GET", QStringLiteral("/conflicts/{id}"), [this](const FakeRequest &request) {
            for (const Conflict &conflict : std::as_const(conflicts)) {
                if (conflict.id == request.params.value(QStringLiteral("id")))
                    return FakeResponse::json(200, Json{{"id", json::toStd(conflict.id)},
                                                        {"entity_table", json::toStd(conflict.table)},
                                                        {"entity_id", json::toStd(conflict.entityId)},
                                                        {"losing_payload", conflict.losing}});
            }
            return FakeResponse::json(404, Json{{"detail", "not found"}});
        });
        service.on("POST", QStringLiteral("/conflicts/{id}/ack"), [this](const FakeRequest &request) {
            const QString id = request.params.value(QStringLiteral("id"));
            // The account's scope closes while the acknowledgement is on its way.
            if (closeScopeOnAck)
                scopeOpen = false;
            // A refused conflict stays in the list and is still counted afterwards.
            if (refusedAcks.contains(id))
                return FakeResponse::json(409, Json{{"detail", "refused"}});
            conflicts.removeIf([&](const Conflict &conflict) { return conflict.id == id; });
            return FakeResponse::empty();
        });
    }

    // A voice session s-<n> whose row is marked in conflict, and the losing
    // version of it that differs only in its draft and status.
    Json conflictedSession(const QString &id, const QString &source = QStringLiteral("voice"))
    {
        // The session refers to its record, so the record is added first.
        addRecord(QStringLiteral("r-") + id);
        addSession(id, QStringLiteral("r-") + id, source);
        // Set by plain SQL, so the mark is there without a sync having made it.
        exec("UPDATE sessions SET has_conflict = 1 WHERE id = ?", {id});
        // Status and draft text are the fields meant to differ from the local row. A test that
        // wants another outcome edits the returned payload or the row.
        return {{"student_id", "s1"},
                {"record_id", json::toStd(QStringLiteral("r-") + id)},
                {"topics", Json::array()},
                {"source", json::toStd(source)},
                {"status", "transcribing"},
                {"occurred_at", "2026-03-02T09:00:00+09:00"}, // the clock's instant, written in Seoul time
                {"academic_year", 2025},
                {"draft_text", "서버 초안"},
                {"deleted_at", nullptr}};
    }

    QStringList acknowledged() const
    {
        // Collects ids in the order they were posted. Refused attempts are included, as the
        // service records the request whatever it answers. In "/conflicts/c1/ack" the part at
        // index 2 is c1, because the leading slash makes part 0 empty.
        QStringList ids;
        for (const FakeRequest &request : service.requests()) {
            if (request.method == "POST")
                ids.append(request.path.section(u'/', 2, 2));
        }
        return ids;
    }

    qsizetype requestsTo(const QString &path) const { return service.requestsTo(path).size(); }

    // The order of these three matters: members are destroyed last to first, so the store goes
    // before the client it refers to, and the client before the service.
    fake::FakeService service;
    std::unique_ptr<ApiClient> client;
    std::unique_ptr<ConflictStore> store;
    QList<Conflict> conflicts;
    QStringList refusedAcks;
    bool scopeOpen = true;
    bool closeScopeOnAck = false;
    int pageSize = 50;
    int failPage = 0;
    int failCountAt = 0;
    int countRequests = 0;
    // Answers to this path wait 100 ms.
    QString slowPath;
};

// A first count of zero ends the refresh at once, with no listing and no second count, but
// listeners are still notified.
TEST_F(ConflictStoreTest, NoConflictsTakeOneRequestAndNotify)
{
    QSignalSpy changed(store.get(), &ConflictStore::changed);
    runCoro(store->refresh());
    EXPECT_EQ(store->count(), 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(service.requests().size(), 1);
}

TEST_F(ConflictStoreTest, AcknowledgesOnlyPipelineOnlySessionConflicts)
{
    // conflictedSession() both writes the marked local row and returns the losing version, so one
    // call prepares the two sides.
    conflicts.append({QStringLiteral("c-draft"), QStringLiteral("sessions"), QStringLiteral("s-draft"),
                      conflictedSession(QStringLiteral("s-draft"))});
    Json moved = conflictedSession(QStringLiteral("s-moved"));
    // 10:00 UTC is ten hours after the local row's midnight UTC, a real difference beside the
    // draft.
    moved["occurred_at"] = "2026-03-02T10:00:00Z";
    conflicts.append({QStringLiteral("c-moved"), QStringLiteral("sessions"), QStringLiteral("s-moved"), moved});
    Json reordered = conflictedSession(QStringLiteral("s-topics"));
    reordered["topics"] = Json::array({"peer", "academic"});
    // The local row gets the same topics in the other order, which still counts as a difference.
    exec("UPDATE sessions SET topics = '[\"academic\",\"peer\"]' WHERE id = 's-topics'");
    conflicts.append({QStringLiteral("c-topics"), QStringLiteral("sessions"), QStringLiteral("s-topics"), reordered});
    conflicts.append({QStringLiteral("c-text"), QStringLiteral("sessions"), QStringLiteral("s-text"),
                      conflictedSession(QStringLiteral("s-text"), QStringLiteral("text"))});
    // With the source missing from the losing version, the local row's "voice" decides, so this
    // one is acknowledged.
    Json sourceless = conflictedSession(QStringLiteral("s-nosource"));
    sourceless.erase("source");
    conflicts.append({QStringLiteral("c-nosource"), QStringLiteral("sessions"), QStringLiteral("s-nosource"), sourceless});
    // With the status set back and the draft removed, no shared field differs. Having nothing to
    // explain the conflict, the store leaves it open.
    Json unchanged = conflictedSession(QStringLiteral("s-same"));
    unchanged["status"] = "draft_ready";
    unchanged.erase("draft_text");
    conflicts.append({QStringLiteral("c-same"), QStringLiteral("sessions"), QStringLiteral("s-same"), unchanged});
    // There is no local row to compare with, so a payload that looks like a voice draft is not
    // enough.
    conflicts.append({QStringLiteral("c-gone"), QStringLiteral("sessions"), QStringLiteral("s-gone"),
                      Json{{"source", "voice"}, {"draft_text", "x"}}});
    conflicts.append({QStringLiteral("c-promise"), QStringLiteral("promises"), QStringLiteral("p1"),
                      Json{{"source", "voice"}, {"draft_text", "x"}}});
    // The entity id is that of an existing session on purpose: the table must be judged first, or
    // this conflict could be taken for one on s-draft.
    conflicts.append({QStringLiteral("c-unknown"), QStringLiteral("grades"), QStringLiteral("s-draft"),
                      Json{{"source", "voice"}, {"draft_text", "x"}}});
    // Read before the refresh, to show below that clearing the mark does not raise the revision as
    // an edit of the row would.
    const qint64 revision = row(QStringLiteral("sessions"), QStringLiteral("s-draft"))->mutationRevision;

    QSignalSpy changed(store.get(), &ConflictStore::changed);
    runCoro(store->refresh());

    EXPECT_EQ(acknowledged(), (QStringList{QStringLiteral("c-draft"), QStringLiteral("c-nosource")}));
    // Nine conflicts less the two acknowledged. The figure comes from the second count, asked for
    // after the acknowledgements.
    EXPECT_EQ(store->count(), 7);
    EXPECT_EQ(countRequests, 2);
    EXPECT_EQ(changed.count(), 1);
    const auto cleared = row(QStringLiteral("sessions"), QStringLiteral("s-draft"));
    EXPECT_FALSE(cleared->hasConflict);
    EXPECT_EQ(cleared->mutationRevision, revision);
    EXPECT_FALSE(row(QStringLiteral("sessions"), QStringLiteral("s-nosource"))->hasConflict);
    for (const char *kept : {"s-moved", "s-topics", "s-text", "s-same"})
        EXPECT_TRUE(row(QStringLiteral("sessions"), QString::fromLatin1(kept))->hasConflict) << kept;
    // Only session conflicts are examined; a table outside the mirror is skipped.
    EXPECT_EQ(requestsTo(QStringLiteral("/conflicts/c-promise")), 0);
    EXPECT_EQ(requestsTo(QStringLiteral("/conflicts/c-unknown")), 0);
}

TEST_F(ConflictStoreTest, ExaminesOnlyTheFirstTwentyPages)
{
    // One conflict a page turns 25 conflicts into 25 pages, five beyond the limit.
    pageSize = 1;
    for (int i = 1; i <= 25; ++i)
        conflicts.append({QStringLiteral("c%1").arg(i), QStringLiteral("sessions"), QStringLiteral("s-%1").arg(i),
                          conflictedSession(QStringLiteral("s-%1").arg(i))});
    // The pages must all be read before the first acknowledgement. Acknowledged conflicts leave
    // the list, so acting between pages would shift the rest: after c1 went, page 2 would show c3,
    // and the list would run out well before page 20.
    runCoro(store->refresh());
    QStringList pages;
    for (const FakeRequest &request : service.requestsTo(QStringLiteral("/conflicts")))
        pages.append(request.query.queryItemValue(QStringLiteral("page")));
    EXPECT_EQ(pages.size(), 20);
    EXPECT_EQ(pages.last(), QStringLiteral("20"));
    EXPECT_EQ(acknowledged().size(), 20);
    // The five conflicts left over are still counted, and their sessions keep the mark.
    EXPECT_EQ(store->count(), 5);
    EXPECT_TRUE(row(QStringLiteral("sessions"), QStringLiteral("s-21"))->hasConflict);
}

TEST_F(ConflictStoreTest, FailuresKeepTheLastGoodCountAndNotifyNobody)
{
    struct Case {
        const char *name;
        int failCountAt;
        int failPage;
        qint64 count;
    };
    // The count of 2 is taken over as soon as the first count answers, so a later failure leaves
    // it at 2 and only a failed first count keeps the 7. Listeners hear of neither, even where the
    // number has changed.
    const QList<Case> cases = {
        {"first count", 1, 0, 7}, // the 7 of an earlier refresh stays
        {"a conflict page", 0, 1, 2},
        {"second count", 2, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Conflicts on promises are never examined, so no acknowledgement can disturb the numbers.
        conflicts = {{QStringLiteral("c1"), QStringLiteral("promises"), QStringLiteral("p1"), Json::object()},
                     {QStringLiteral("c2"), QStringLiteral("promises"), QStringLiteral("p2"), Json::object()}};
        for (int i = 3; i <= 7; ++i)
            conflicts.append({QStringLiteral("c%1").arg(i), QStringLiteral("promises"), QStringLiteral("p"), Json::object()});
        // The switches of the previous case are cleared, so that this first refresh succeeds and
        // sets the 7 to fall back on.
        countRequests = 0;
        failCountAt = 0;
        failPage = 0;
        runCoro(store->refresh());
        ASSERT_EQ(store->count(), 7);
        conflicts.resize(2);

        // Numbering starts again, since failCountAt refers to the requests of the second refresh
        // alone.
        countRequests = 0;
        failCountAt = c.failCountAt;
        failPage = c.failPage;
        // Created after the first refresh, whose notification would otherwise be counted.
        QSignalSpy changed(store.get(), &ConflictStore::changed);
        runCoro(store->refresh());
        EXPECT_EQ(store->count(), c.count);
        EXPECT_EQ(changed.count(), 0);
    }
}

TEST_F(ConflictStoreTest, ARefusedAcknowledgementSkipsToTheNextConflict)
{
    conflicts.append({QStringLiteral("c1"), QStringLiteral("sessions"), QStringLiteral("s-1"),
                      conflictedSession(QStringLiteral("s-1"))});
    // The losing version is a bare JSON text instead of an object. It must be passed over without
    // ending the loop, or c3 would never be reached.
    conflicts.append({QStringLiteral("c-broken"), QStringLiteral("sessions"), QStringLiteral("s-2"), Json("x")});
    conflicts.append({QStringLiteral("c3"), QStringLiteral("sessions"), QStringLiteral("s-3"),
                      conflictedSession(QStringLiteral("s-3"))});
    // c1 fits the rule and is tried, so it shows among the acknowledgements, but a 409 must leave
    // its local mark alone.
    refusedAcks = {QStringLiteral("c1")};
    QSignalSpy changed(store.get(), &ConflictStore::changed);
    runCoro(store->refresh());
    EXPECT_EQ(acknowledged(), (QStringList{QStringLiteral("c1"), QStringLiteral("c3")}));
    EXPECT_TRUE(row(QStringLiteral("sessions"), QStringLiteral("s-1"))->hasConflict);
    EXPECT_FALSE(row(QStringLiteral("sessions"), QStringLiteral("s-3"))->hasConflict);
    // Only c3 was accepted, leaving two of three. A refusal is not a failed refresh, so listeners
    // are still told.
    EXPECT_EQ(store->count(), 2);
    EXPECT_EQ(changed.count(), 1);
}

// The store goes (with its window) while a request of a refresh waits; the
// refresh ends when the answer comes and touches nothing of the store.
TEST_F(ConflictStoreTest, ARefreshOutlivingTheStoreEndsQuietly)
{
    // The store is destroyed at two points: while the first count waits, and while the first page
    // does.
    for (const QString &path : {QStringLiteral("/conflicts/count"), QStringLiteral("/conflicts")}) {
        SCOPED_TRACE(path.toStdString());
        // The first round has destroyed the store, so the second needs a new one.
        if (!store)
            store = std::make_unique<ConflictStore>(*client, [this] { return scopeOpen ? set.get() : nullptr; });
        // Ending the local session's id in the last part of the path gives "s-1count" and then
        // "s-1conflicts", so the second round does not insert the same row again.
        conflicts = {{QStringLiteral("c-1"), QStringLiteral("sessions"), QStringLiteral("s-1"), conflictedSession(
                          QStringLiteral("s-1") + path.section(u'/', -1))}};
        slowPath = path;
        const qsizetype before = requestsTo(path);
        bool ended = false;
        // Task and flag are passed as parameters, not captured. A coroutine keeps its parameters
        // in its own frame, whereas captures would vanish with the temporary lambda while the
        // refresh is still suspended.
        launchDetached(
            [](QCoro::Task<> refresh, bool &done) -> QCoro::Task<> {
                co_await refresh;
                done = true;
            }(store->refresh(), ended),
            QStringLiteral("refresh"));
        // The request must have reached the service before the store goes. Its answer is held back
        // for 100 ms, which leaves time to destroy the store in between.
        ASSERT_TRUE(waitUntil([&] { return requestsTo(path) > before; }));
        store.reset();
        // The flag is set only after the awaited refresh returns, so this shows that it ends
        // instead of hanging.
        EXPECT_TRUE(waitUntil([&] { return ended; }));
    }
}

// The account may change while the service acknowledges: the local mark is
// cleared in the account that is current then, never in the one that was.
TEST_F(ConflictStoreTest, AScopeClosedDuringTheAcknowledgementKeepsItsMark)
{
    conflicts.append({QStringLiteral("c1"), QStringLiteral("sessions"), QStringLiteral("s-1"),
                      conflictedSession(QStringLiteral("s-1"))});
    // The service accepts the acknowledgement and drops the conflict, but by then the callback
    // returns null, so there is no account whose mark may be cleared.
    closeScopeOnAck = true;
    runCoro(store->refresh());
    EXPECT_EQ(acknowledged(), QStringList{QStringLiteral("c1")});
    EXPECT_TRUE(row(QStringLiteral("sessions"), QStringLiteral("s-1"))->hasConflict);
}

TEST_F(ConflictStoreTest, WithoutAScopeOnlyCounts)
{
    // Closed from the start, so no local row can be compared and listing conflicts would be
    // pointless.
    scopeOpen = false;
    conflicts.append({QStringLiteral("c1"), QStringLiteral("sessions"), QStringLiteral("s-1"),
                      conflictedSession(QStringLiteral("s-1"))});
    runCoro(store->refresh());
    EXPECT_EQ(requestsTo(QStringLiteral("/conflicts")), 0);
    // Both counts are still made, so the number shown is kept current even without an open
    // account.
    EXPECT_EQ(countRequests, 2);
    EXPECT_EQ(store->count(), 1);
}

} // namespace
} // namespace norvash::test
