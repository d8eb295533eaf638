/*
 * Pins down the JSON exchanged with the sync server in both directions, and the stored position
 * that decides where the next exchange starts. Rows to push are LocalMirrorRow values that
 * toPushJson filters column by column; buildSyncRequest groups rows by table, and replies go
 * through readSyncResponse. The tests based on MirrorTest use its database for the position, which
 * storeSyncPosition writes and readSyncPosition reads inside a transaction. Key lists are compared
 * in order, so a changed order of emitted keys fails just as a missing key does.
 */
#include "MirrorFixture.h"

#include "account/sync/SyncWireFormat.h"
#include "core/Errors.h"

#include <gmock/gmock.h>

namespace norvash {
namespace {

using namespace syncwire;
using test::LocalZone;
using test::MirrorTest;
using test::runCoro;

// Sets every column of the table to null first, so a key missing from the pushed JSON was dropped
// by toPushJson and was not merely absent from the payload.
LocalMirrorRow sessionRow(const QString &source, bool pendingConfirmation, bool finalTextEdit, std::optional<qint64> version)
{
    LocalMirrorRow row;
    row.table = QStringLiteral("sessions");
    row.id = QStringLiteral("v1");
    for (const auto &[column, kind] : MirrorTableSpec::require(row.table).columns)
        row.payload.set(column, MirrorValue());
    row.payload.set(QStringLiteral("source"), source);
    row.payload.set(QStringLiteral("status"), QStringLiteral("confirmed"));
    row.payload.set(QStringLiteral("pipeline"), QStringLiteral("counsel"));
    row.pendingConfirmation = pendingConfirmation;
    row.pendingFinalTextEdit = finalTextEdit;
    row.version = version;
    return row;
}

// Returns the keys in the object's own iteration order. The later expectation of "cursor" before
// "changes" is not alphabetical, so it holds only while Json keeps insertion order.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    return keys;
}

TEST(SyncWireFormat, PushRowsFilterTheirColumns)
{
    // The expected keys come from the table spec: id first, the columns in spec order, then
    // deleted_at and version. A column added to the spec is therefore expected in every case below
    // until it is listed as dropped.
    const QStringList allSession = [] {
        QStringList keys{QStringLiteral("id")};
        for (const auto &[column, kind] : MirrorTableSpec::require(QStringLiteral("sessions")).columns)
            keys.append(column);
        keys << QStringLiteral("deleted_at") << QStringLiteral("version");
        return keys;
    }();
    const auto without = [&allSession](const QStringList &dropped) {
        QStringList keys = allSession;
        for (const QString &key : dropped)
            keys.removeAll(key);
        return keys;
    };
    // Withheld from a voice session in all three of its states below, whereas a text session loses
    // only transcript_asr_text of these.
    const QStringList voiceHidden{"transcript_asr_text", "transcript_text", "draft_text", "format_key", "suggested_topics"};
    struct Case {
        const char *name;
        LocalMirrorRow row;
        QStringList keys;
    };
    // A row without a version still sends the version key, and only such a row sends pipeline. A
    // settled voice session holds back status, confirmed_at and final_text; a pending confirmation
    // releases all three, a final text edit only final_text.
    const QList<Case> cases{
        {"text session, first push", sessionRow("text", false, false, std::nullopt), without({"transcript_asr_text"})},
        {"text session with a version", sessionRow("text", false, false, 3), without({"transcript_asr_text", "pipeline"})},
        {"voice session settled", sessionRow("voice", false, false, 3),
         without(voiceHidden + QStringList{"pipeline", "status", "confirmed_at", "final_text"})},
        {"voice session awaiting confirmation", sessionRow("voice", true, false, 3), without(voiceHidden + QStringList{"pipeline"})},
        {"voice session with a final text edit", sessionRow("voice", false, true, 3),
         without(voiceHidden + QStringList{"pipeline", "status", "confirmed_at"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keysOf(c.row.toPushJson()), c.keys);
    }

    // Only two columns are set and both must be withheld. risk_flag is never set yet must appear,
    // so the pushed keys follow the table's columns and not what the payload happens to hold.
    LocalMirrorRow record;
    record.table = QStringLiteral("records");
    record.id = QStringLiteral("r1");
    record.payload.set(QStringLiteral("record_no"), QStringLiteral("2025-1"));
    record.payload.set(QStringLiteral("revision_count"), 3);
    const Json pushed = record.toPushJson();
    EXPECT_FALSE(pushed.contains("record_no"));
    EXPECT_FALSE(pushed.contains("revision_count"));
    EXPECT_TRUE(pushed.contains("risk_flag"));

    // The flag cuts the push down to three keys although the payload still holds other columns.
    // The unset deletion time goes out as an explicit null, not as a missing key.
    LocalMirrorRow restored = record;
    restored.deletedAtOnlyMutation = true;
    restored.version = 4;
    EXPECT_EQ(restored.toPushJson(), Json::parse(R"({"id":"r1","deleted_at":null,"version":4})"));
}

TEST(SyncWireFormat, DatesAndTimesTakeTheirWireForms)
{
    // One zone lies ahead of UTC and one behind it, so a conversion slip in either direction shows
    // up.
    for (const char *zoneName : {"Asia/Seoul", "America/Los_Angeles"}) {
        const LocalZone zone(zoneName);
        SCOPED_TRACE(zoneName);
        LocalMirrorRow memo;
        memo.table = QStringLiteral("todos");
        memo.id = QStringLiteral("t1");
        // A date keeps its local calendar day. In Los Angeles 23:30 on 1 March is 07:30 UTC on 2
        // March, so going through UTC would give 2025-03-02.
        memo.payload.set(QStringLiteral("due_date"), QDateTime(QDate(2025, 3, 1), QTime(23, 30), Qt::LocalTime));
        // Handed over in local time, 14:06:07 in Seoul or 21:06:07 the day before in Los Angeles,
        // and expected back as the same UTC instant. Milliseconds are written even when they are
        // zero.
        memo.payload.set(QStringLiteral("done_at"), QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC).toLocalTime());
        memo.deletedAt = QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 250), Qt::UTC);
        const Json pushed = memo.toPushJson();
        EXPECT_EQ(pushed["due_date"], "2025-03-01");
        EXPECT_EQ(pushed["done_at"], "2025-03-04T05:06:07.000Z");
        EXPECT_EQ(pushed["deleted_at"], "2025-03-04T05:06:07.250Z");
    }
}

TEST_F(MirrorTest, RequestBodiesChooseTheirPosition)
{
    // Reads the position afresh on each call, so a writeState between two calls shows in the next
    // body.
    const auto body = [this]() {
        const auto position = runCoro(db->transaction([](Transaction tx) { return readSyncPosition(tx); }));
        return buildSyncRequest(position, 30, {});
    };
    const Json first = body();
    // With no position stored, neither cursor nor since is sent, while changes still names each
    // pushable table with an empty array.
    EXPECT_EQ(keysOf(first), QStringList{QStringLiteral("changes")});
    EXPECT_EQ(keysOf(first["changes"]), pushableTables());
    EXPECT_EQ(pushableTables(),
              (QStringList{"classes", "students", "records", "record_students", "promises", "schedules", "sessions",
                           "attendance", "timetable_slots", "memos", "todos"}));
    for (const auto &rows : first["changes"])
        EXPECT_EQ(rows, Json::array());

    runCoro(db->writeState(kLastServerTime, QStringLiteral("2025-03-04T05:06:07.000Z")));
    // The 30 passed to buildSyncRequest is an overlap in seconds: 05:06:07 less 30 seconds gives
    // 05:05:37.
    EXPECT_EQ(body()["since"], "2025-03-04T05:05:37.000Z");
    // A stored time that cannot be parsed is no error; the request looks as if there were no
    // position.
    runCoro(db->writeState(kLastServerTime, QStringLiteral("yesterday")));
    EXPECT_EQ(keysOf(body()), QStringList{QStringLiteral("changes")});
    // A valid time is put back so that both positions are stored. The cursor then wins and since
    // is left out.
    runCoro(db->writeState(kLastServerTime, QStringLiteral("2025-03-04T05:06:07.000Z")));
    runCoro(db->writeState(kSyncCursor, QStringLiteral("c-17")));
    const Json withCursor = body();
    EXPECT_EQ(keysOf(withCursor), (QStringList{QStringLiteral("cursor"), QStringLiteral("changes")}));
    EXPECT_EQ(withCursor["cursor"], "c-17");

    // Dirty rows, then conflict copies of the same table.
    runCoro(set->memos().put({QStringLiteral("m1"), clock.now(), QStringLiteral("메모")}));
    const auto rows = runCoro(set->all(QStringLiteral("memos")));
    // The copy wraps the row in its own bookkeeping; only the inner row object may reach the
    // request.
    const Json copy = Json::parse(R"({"table":"memos","id":"m0","row":{"id":"m0"},"attempts":0})");
    const Json withRows = buildSyncRequest({}, 30, rows, {copy});
    ASSERT_EQ(withRows["changes"]["memos"].size(), 2u);
    EXPECT_EQ(withRows["changes"]["memos"][0]["id"], "m1");
    EXPECT_EQ(withRows["changes"]["memos"][1], Json::parse(R"({"id":"m0"})"));
}

TEST(SyncWireFormat, MalformedResponsesFailWhole)
{
    struct Case {
        const char *name;
        const char *body;
        // True where a value has the wrong JSON type, false where it is text, as it should be, but
        // does not parse as a date.
        bool typeError;
    };
    const Case cases[] = {
        {"body not an object", R"([1])", true},
        {"changes not an object", R"({"changes":[]})", true},
        {"table entry not an array", R"({"changes":{"memos":{}}})", true},
        {"conflicts not an array", R"({"conflicts":{}})", true},
        {"rejected not an array", R"({"rejected":"x"})", true},
        {"conflict not an object", R"({"conflicts":[1]})", true},
        {"conflict table not text", R"({"conflicts":[{"table":1,"id":"a","winning_row":{}}]})", true},
        {"conflict row not an object", R"({"conflicts":[{"table":"memos","id":"a","winning_row":[]}]})", true},
        {"row id not text", R"({"changes":{"memos":[{"id":5}]}})", true},
        {"column of the wrong type", R"({"changes":{"memos":[{"id":"m","content":5}]}})", true},
        {"boolean as a number", R"({"changes":{"records":[{"id":"r","sensitive":1}]}})", true},
        {"unparsable date", R"({"changes":{"memos":[{"id":"m","date":"soon"}]}})", false},
        {"unparsable deleted_at", R"({"changes":{"memos":[{"id":"m","deleted_at":"x"}]}})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            readSyncResponse(Json::parse(c.body));
            // Records the failure and lets the remaining cases run. An exception of a third type
            // would leave the loop and fail the test.
            ADD_FAILURE() << "no error";
        } catch (const TypeException &) {
            EXPECT_TRUE(c.typeError);
        } catch (const FormatException &) {
            EXPECT_FALSE(c.typeError);
        }
    }
}

TEST(SyncWireFormat, ResponsesReadIntoTypedValues)
{
    // In contrast to the malformed replies above, the oddities mixed in here must be tolerated,
    // each without losing the entries around it.
    const SyncResponse response = readSyncResponse(Json::parse(R"({
        "changes": {
            "todos": [{"id":"t1","content":"x","extra":1,"version":2.7,"updated_at":"2025-03-04T05:06:07.000Z"}],
            "unknown_table": [{"id":"u"}],
            "records": [{"id":"r1","kind":"observation","seals":{"id":"s"}},
                        {"id":"r2","revision_count":2,"seals":[
                            {"id":"k1","kind":"original","sha256":"h","canonical_version":1,"sealed_at":"2025-03-04T05:06:07.900Z"},
                            {"id":"k2","kind":"original","sha256":"h","canonical_version":"1","sealed_at":"2025-03-04T05:06:07Z"},
                            7]}],
            "sessions": [{"id":"v1","purged":true}],
            "evidence_items": [{"id":"e1"}]
        },
        "conflicts": [{"table":"memos","id":"m1","winning_row":{"id":"m1","v":1}},
                      {"table":"memos","id":"m1","winning_row":{"id":"m1","v":2}}],
        "rejected": [{"table":"memos","id":"m1","code":"first"}, 5, {"table":"memos","id":null},
                     {"table":"memos","id":"m1","code":"second"}, {"table":"todos","id":"t1"}],
        "next_cursor": "",
        "server_time": "2025-03-04T05:06:07.000Z"
    })"));
    ASSERT_EQ(response.changes.size(), 4);
    EXPECT_EQ(response.changes[0].first, QStringLiteral("records"));
    EXPECT_EQ(response.changes[1].first, QStringLiteral("evidence_items"));
    EXPECT_EQ(response.changes[2].first, QStringLiteral("sessions"));
    EXPECT_EQ(response.changes[3].first, QStringLiteral("todos"));
    const ServerRow &todo = response.changes[3].second.first();
    // The fraction is cut off, not rounded: 2.7 becomes 2.
    EXPECT_EQ(todo.version, 2);
    EXPECT_EQ(todo.updatedAt->toSecsSinceEpoch(), QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC).toSecsSinceEpoch());
    // The payload has the full set of columns although the reply gave only content; the unknown
    // key extra is gone.
    EXPECT_EQ(todo.payload.keys(), (QStringList{"content", "due_date", "repeat_rule", "done_at"}));
    const auto &records = response.changes[0].second;
    // A missing revision_count reads as 0, not null.
    EXPECT_EQ(records[0].payload.value(QStringLiteral("revision_count")), MirrorValue(0));
    // An object where an array of seals belongs gives no seals, but the record itself survives.
    EXPECT_TRUE(records[0].seals.isEmpty());
    EXPECT_EQ(records[1].payload.value(QStringLiteral("revision_count")), MirrorValue(2));
    // Of three entries only k1 remains: k2 has its canonical_version as text and 7 is not an
    // object.
    ASSERT_EQ(records[1].seals.size(), 1);
    EXPECT_EQ(records[1].seals[0].id, QStringLiteral("k1"));
    const ServerRow &evidence = response.changes[1].second.first();
    EXPECT_EQ(evidence.payload.value(QStringLiteral("impact")), MirrorValue(QStringList()));
    EXPECT_EQ(evidence.payload.value(QStringLiteral("abuse_suspected")), MirrorValue(false));
    EXPECT_TRUE(response.changes[2].second.first().purged);
    EXPECT_EQ(response.changes[2].second.first().payload.value(QStringLiteral("topics")), MirrorValue(QStringList()));

    // Conflicts are keyed by table and id, so two for memos:m1 collapse into one and the later,
    // with v 2, wins.
    EXPECT_EQ(response.conflicts.size(), 1);
    EXPECT_EQ(response.conflicts.value(QStringLiteral("memos:m1")).winningRow["v"], 2);
    EXPECT_EQ(response.rejections.size(), 2);
    EXPECT_EQ(response.rejections.value(QStringLiteral("memos:m1")).code, QStringLiteral("second"));
    EXPECT_EQ(response.rejections.value(QStringLiteral("todos:t1")).code, QStringLiteral("rejected"));
    // An empty cursor counts as none, and so does a number in its place.
    EXPECT_FALSE(response.nextCursor.has_value());
    EXPECT_EQ(response.serverTime, QStringLiteral("2025-03-04T05:06:07.000Z"));
    EXPECT_FALSE(readSyncResponse(Json::parse(R"({"next_cursor":5})")).nextCursor.has_value());
}

TEST_F(MirrorTest, PositionsAreHeldWhileACopyIsPendingAndPromotedAfter)
{
    // While a copy is pending, the new values go under separate keys and the cursor that requests
    // use stays at "old".
    runCoro(db->writeState(kSyncCursor, QStringLiteral("old")));
    runCoro(db->transaction([](Transaction tx) {
        return storeSyncPosition(tx, true, QStringLiteral("new"), QStringLiteral("2025-03-04T05:06:07.000Z"));
    }));
    EXPECT_EQ(runCoro(db->readState(kSyncCursor)), QStringLiteral("old"));
    EXPECT_EQ(runCoro(db->readState(kSyncCursorAfterConflictCopy)), QStringLiteral("new"));
    EXPECT_EQ(runCoro(db->readState(kLastServerTimeAfterConflictCopy)), QStringLiteral("2025-03-04T05:06:07.000Z"));

    // No copy pending and nothing new: the held values are promoted.
    runCoro(db->transaction([](Transaction tx) { return storeSyncPosition(tx, false, std::nullopt, std::nullopt); }));
    EXPECT_EQ(runCoro(db->readState(kSyncCursor)), QStringLiteral("new"));
    EXPECT_EQ(runCoro(db->readState(kLastServerTime)), QStringLiteral("2025-03-04T05:06:07.000Z"));
    // Promotion also clears the held keys, so nothing is left for a later call to promote again.
    EXPECT_FALSE(runCoro(db->readState(kSyncCursorAfterConflictCopy)).has_value());
    EXPECT_FALSE(runCoro(db->readState(kLastServerTimeAfterConflictCopy)).has_value());

    // With nothing held back, a new cursor goes straight into place.
    runCoro(db->transaction([](Transaction tx) { return storeSyncPosition(tx, false, QStringLiteral("newer"), std::nullopt); }));
    EXPECT_EQ(runCoro(db->readState(kSyncCursor)), QStringLiteral("newer"));
}

} // namespace
} // namespace norvash
