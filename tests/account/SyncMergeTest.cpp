/*
 * Checks how rows received from the server are merged into the local mirror tables, and which side
 * wins when both have changed. Tests seed rows through the fixture's repository set and raw SQL,
 * pass server rows to applyServerRow or applyServerRows, then read back the rows, the sync state
 * keys and, for attachments, the files on disk. A row is dirty while synced_revision lags
 * mutation_revision; as a rule a dirty row is replaced only when its revision is the one that was
 * sent, or when replacement is forced. Confirmed voice sessions and server-owned tables add rules
 * of their own. Steps within a test run in sequence, so later assertions often rely on what
 * earlier merges left behind.
 */
#include "MirrorFixture.h"

#include "account/sync/SyncWireFormat.h"
#include "core/Errors.h"
#include "data/ManagedAssetPaths.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gmock/gmock.h>

namespace norvash {
namespace {

using test::failureOf;
using test::MirrorTest;
using test::runCoro;
using ::testing::ElementsAre;

const QString kSyncMergeSessions = QStringLiteral("sessions");
const QString kSyncMergeRecords = QStringLiteral("records");
const QString kSyncMergeMemos = QStringLiteral("memos");

// Builds a memo as the server would send it. The version defaults to 1; passing std::nullopt
// produces an explicit JSON null rather than leaving the key out.
Json memoRow(const char *id, const char *content, std::optional<int> version = 1)
{
    Json row = Json::object();
    row["id"] = id;
    row["date"] = "2026-03-02";
    row["content"] = content;
    row["version"] = version ? Json(*version) : Json(nullptr);
    row["updated_at"] = "2026-03-02T01:00:00.000Z";
    row["deleted_at"] = nullptr;
    return row;
}

// Adds helpers for building server input on top of the shared fixture, which supplies the
// database, the repository set and the clock. The helpers block until their coroutine has
// finished, so a test can read the result on its next line.
class SyncMergeTest : public MirrorTest {
protected:
    // A memo pushed at its current revision and acknowledged up to `synced`.
    void addMemo(const QString &id, qint64 revision, qint64 synced)
    {
        runCoro(set->memos().put({id, QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime), QStringLiteral("로컬")}));
        // The revisions are overwritten after put because put does its own revision bookkeeping.
        // With revision 5 and synced 4 the memo is dirty by one edit; with equal numbers it is
        // clean.
        exec("UPDATE memos SET mutation_revision = ?, synced_revision = ? WHERE id = ?", {revision, synced, id});
    }

    // A confirmed voice session at server version 2. Only the id, the record it belongs to and the
    // final text vary, so tests can make the final text agree or disagree with the local one.
    Json sessionJson(const QString &id, const QString &recordId, const QString &finalText)
    {
        Json row = Json::object();
        row["id"] = json::from(id);
        row["record_id"] = json::from(recordId);
        row["student_id"] = "s1";
        row["pipeline"] = "counsel";
        row["topics"] = Json::array();
        row["source"] = "voice";
        row["status"] = "confirmed";
        row["occurred_at"] = "2026-03-02T00:00:00.000Z";
        row["academic_year"] = 2025;
        // The part after the first word is a placeholder for an unknown place. The merge strips
        // it, so the stored draft is expected to be the first word alone.
        row["draft_text"] = "초안 장소(미상)";
        row["final_text"] = json::from(finalText);
        row["version"] = 2;
        return row;
    }

    // Brace lists given as options are read in the order conflict, forceReplace, sentRevision. So
    // {true, false, 5} marks a conflict, does not force, and says that local revision 5 was the
    // one pushed.
    void merge(const QString &table, const Json &row, RepositorySet::MergeOptions options = {})
    {
        runCoro(set->applyServerRow(table, row, options));
    }
};

// Covers the basic decision for an ordinary table: replace, keep or insert, depending on whether
// the local revision is still the one that was sent.
TEST_F(SyncMergeTest, ServerRowsReplaceUntouchedRowsAndKeepNewerEdits)
{
    addMemo(QStringLiteral("pushed"), 5, 4);
    addMemo(QStringLiteral("edited"), 6, 4);
    // This marker belongs to the row that will be replaced. Once the server's version is accepted
    // it no longer describes a pending local change, so the merge has to remove it.
    runCoro(db->writeState(QStringLiteral("deleted_at_only_mutation:memos:pushed"), QStringLiteral("1")));
    // Seeding may already have raised the counter. Starting from zero lets the check after the
    // loop prove that merging server rows is not reported as a local mutation.
    mutations = 0;
    struct Case {
        const char *name;
        const char *id;
        RepositorySet::MergeOptions options;
        QString content;
        // The mutation and synced fields hold the revisions expected after the merge, not the ones
        // before it.
        qint64 mutation;
        qint64 synced;
        bool conflict;
    };
    // "pushed" is still at revision 5, the one sent, so the server text goes in and synced rises
    // from 4 to 5. "edited" has moved on to 6, so its text and its 6/4 revisions stay and it
    // remains dirty. "new" has no local row and is inserted clean at 0/0.
    const Case cases[] = {
        {"pushed at 5, untouched", "pushed", {true, false, 5}, QStringLiteral("서버"), 5, 5, true},
        {"edited to 6 meanwhile", "edited", {true, false, 5}, QStringLiteral("로컬"), 6, 4, true},
        {"unknown row", "new", {false, false, std::nullopt}, QStringLiteral("서버"), 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        merge(kSyncMergeMemos, memoRow(c.id, "서버", 7), c.options);
        const auto read = *row(kSyncMergeMemos, QString::fromLatin1(c.id));
        EXPECT_EQ(read.payload.value(QStringLiteral("content")), MirrorValue(c.content));
        EXPECT_EQ(read.mutationRevision, c.mutation);
        EXPECT_EQ(read.syncedRevision, c.synced);
        // Version 7 and the server time are taken even for the row that keeps its local text, so
        // the kept edit is recorded against the server's newest version.
        EXPECT_EQ(read.version, 7);
        EXPECT_EQ(read.hasConflict, c.conflict);
        EXPECT_EQ(read.serverUpdatedAt, QDateTime(QDate(2026, 3, 2), QTime(1, 0), Qt::UTC));
    }
    EXPECT_FALSE(stateKeys().contains(QStringLiteral("deleted_at_only_mutation:memos:pushed")));
    EXPECT_EQ(mutations, 0);

    // A later accepted row without a conflict clears the mark; a kept edit never does.
    merge(kSyncMergeMemos, memoRow("pushed", "서버", 8), {false, false, std::nullopt});
    EXPECT_FALSE(row(kSyncMergeMemos, QStringLiteral("pushed"))->hasConflict);
    // The row is still at revision 6 while 5 was sent, so the local edit is kept again. Passing
    // conflict as false must not clear the mark that the first merge set.
    merge(kSyncMergeMemos, memoRow("edited", "서버", 8), {false, false, 5});
    EXPECT_TRUE(row(kSyncMergeMemos, QStringLiteral("edited"))->hasConflict);
}

// A kept local edit is not all or nothing: fields that the server assigns, and the record's seals,
// are still taken from the incoming row.
TEST_F(SyncMergeTest, RecordsKeepLocalEditsButTakeTheServersNumbers)
{
    addRecord(QStringLiteral("r1"));
    runCoro(set->put(kSyncMergeRecords, {{QStringLiteral("body"), QStringLiteral("고침")}}, QStringLiteral("r1")));
    Json record = Json::parse(R"({"id":"r1","kind":"observation","capture_source":"typed",
        "occurred_at":"2026-03-02T00:00:00Z","academic_year":2025,"review_state":"draft","ai_fields":{},
        "sensitive":false,"risk_flag":false,"record_no":"2025-12","revision_count":3,"version":4,
        "seals":[{"id":"k1","kind":"original","sha256":"h","canonical_version":2,"sealed_at":"2026-03-02T00:00:00.999Z"}]})");
    // The put above moved the record past revision 1, the one named as sent, so the local body
    // survives. The record number and revision count still come from the server, and the row stays
    // dirty for the next push.
    merge(kSyncMergeRecords, record, {false, false, 1});
    const auto kept = *row(kSyncMergeRecords, QStringLiteral("r1"));
    EXPECT_EQ(kept.payload.value(QStringLiteral("body")), MirrorValue(QStringLiteral("고침")));
    EXPECT_EQ(kept.payload.value(QStringLiteral("record_no")), MirrorValue(QStringLiteral("2025-12")));
    EXPECT_EQ(kept.payload.value(QStringLiteral("revision_count")), MirrorValue(3));
    EXPECT_TRUE(kept.isDirty());
    const auto seals = runCoro(db->selectRows(QStringLiteral("SELECT id, sealed_at, canonical_version FROM record_seals")));
    ASSERT_EQ(seals.size(), 1);
    // The seal arrives with .999 seconds but is stored in whole seconds. The fraction is cut off,
    // not rounded up to the next second.
    EXPECT_EQ(seals[0].integer(QStringLiteral("sealed_at")), QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC).toSecsSinceEpoch());

    // Null, an object, or only unusable elements: no seals.
    for (const char *seals : {"null", R"({"id":"k"})", R"([5,{"id":"k2"}])"}) {
        SCOPED_TRACE(seals);
        // A seal is planted before each merge so that an empty result proves the old seals were
        // removed, and not merely that no new ones were added.
        exec("INSERT OR IGNORE INTO record_seals (id, record_id, kind, sha256, canonical_version, sealed_at) "
             "VALUES ('k9', 'r1', 'original', 'h', 1, 0)");
        record["seals"] = Json::parse(seals);
        merge(kSyncMergeRecords, record, {false, true, std::nullopt});
        EXPECT_TRUE(runCoro(db->selectRows(QStringLiteral("SELECT id FROM record_seals"))).isEmpty());
    }
}

// For a confirmed voice session a matching revision is not enough to replace the row. The final
// text must match as well, or the teacher's wording would be lost.
TEST_F(SyncMergeTest, ConfirmedVoiceSessionsKeepADifferentFinalText)
{
    addRecord(QStringLiteral("r1"));
    addSession(QStringLiteral("v1"), QStringLiteral("r1"), QStringLiteral("voice"), QStringLiteral("confirmed"));
    runCoro(set->put(kSyncMergeSessions, {{QStringLiteral("final_text"), QStringLiteral("교사의 최종본")}}, QStringLiteral("v1")));
    // The row gets a server version between the two edits, so the second edit is made to a session
    // the server already knows. The ASSERT on pendingFinalTextEdit confirms that this sequence
    // reaches the state the test needs.
    exec("UPDATE sessions SET version = 1 WHERE id = 'v1'");
    runCoro(set->put(kSyncMergeSessions, {{QStringLiteral("final_text"), QStringLiteral("다시 고친 최종본")}}, QStringLiteral("v1")));
    const auto before = *row(kSyncMergeSessions, QStringLiteral("v1"));
    ASSERT_TRUE(before.pendingFinalTextEdit);
    // The sent revision equals the current one, so the general rule would replace the row. The
    // differing final text overrides that rule: the local text stays and the row is still dirty.
    merge(kSyncMergeSessions, sessionJson(QStringLiteral("v1"), QStringLiteral("r1"), QStringLiteral("서버 최종본")),
          {false, false, before.mutationRevision});
    auto after = *row(kSyncMergeSessions, QStringLiteral("v1"));
    EXPECT_EQ(after.payload.value(QStringLiteral("final_text")), MirrorValue(QStringLiteral("다시 고친 최종본")));
    EXPECT_TRUE(after.isDirty());

    // The same final text: replaced, flags and markers cleared, texts cleaned.
    merge(kSyncMergeSessions, sessionJson(QStringLiteral("v1"), QStringLiteral("r1"), QStringLiteral("다시 고친 최종본")),
          {false, false, before.mutationRevision});
    after = *row(kSyncMergeSessions, QStringLiteral("v1"));
    EXPECT_FALSE(after.isDirty());
    EXPECT_FALSE(after.pendingConfirmation);
    EXPECT_FALSE(after.pendingFinalTextEdit);
    // The accepted row is stored in cleaned form: the placeholder after the first word of the
    // server's draft is gone.
    EXPECT_EQ(raw(kSyncMergeSessions, QStringLiteral("v1"), QStringLiteral("draft_text")).toString(), QStringLiteral("초안"));
}

// Extractions are decided by age instead of by local edits. Versions are compared when the
// incoming row has one; otherwise the update times are compared.
TEST_F(SyncMergeTest, StaleServerOwnedRowsAreIgnored)
{
    addRecord(QStringLiteral("r1"));
    const auto extraction = [](int version, const char *updatedAt, const char *status) {
        Json row = Json::parse(R"({"id":"x1","record_id":"r1","domains":[],"risk_flag":false,"sensitive":false,
            "risk_reasons":[],"purged":false})");
        row["status"] = status;
        // A negative version stands for a row without one and is sent as null, which makes the
        // merge fall back to updated_at.
        row["version"] = version < 0 ? Json(nullptr) : Json(version);
        row["updated_at"] = updatedAt;
        return row;
    };
    merge(QStringLiteral("record_extractions"), extraction(5, "2026-03-02T05:00:00Z", "first"));
    struct Case {
        const char *name;
        int version;
        const char *updatedAt;
        const char *status;
        const char *expected;
    };
    // The cases share one row and must run in this order. Version 4 loses to the stored 5 despite
    // its later time. An equal 5 is accepted despite its earlier time, which moves the stored time
    // to March 1. Without a version, February 28 is then too old and March 4 is new enough.
    const Case cases[] = {
        {"lower version", 4, "2026-03-03T00:00:00Z", "lower", "first"},
        {"equal version", 5, "2026-03-01T00:00:00Z", "equal", "equal"},
        {"no version, older time", -1, "2026-02-28T00:00:00Z", "older", "equal"},
        {"no version, newer time", -1, "2026-03-04T00:00:00Z", "newer", "newer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        merge(QStringLiteral("record_extractions"), extraction(c.version, c.updatedAt, c.status));
        EXPECT_EQ(row(QStringLiteral("record_extractions"), QStringLiteral("x1"))->payload.value(QStringLiteral("status")),
                  MirrorValue(QString::fromLatin1(c.expected)));
    }
}

// Covers the filters between a dirty row and the upload: a session still waiting for its student,
// a revision the server has rejected, and a table that is not pushed this way.
TEST_F(SyncMergeTest, DirtyRowsLeaveOutWhatMustStayLocal)
{
    addRecord(QStringLiteral("r1"));
    addRecord(QStringLiteral("r2"));
    addRecord(QStringLiteral("r3"));
    addSession(QStringLiteral("with-student"), QStringLiteral("r1"));
    addSession(QStringLiteral("no-student"), QStringLiteral("r2"));
    addSession(QStringLiteral("transcribe"), QStringLiteral("r3"));
    // Both sessions lose their student and are flagged as needing one. Only the pipeline set in
    // the next statement tells them apart, and a transcribe_only session may be sent without a
    // student.
    exec("UPDATE sessions SET student_id = NULL, needs_student = 1 WHERE id IN ('no-student', 'transcribe')");
    exec("UPDATE sessions SET pipeline = 'transcribe_only' WHERE id = 'transcribe'");
    QStringList ids;
    for (const auto &r : runCoro(set->dirtyRows(kSyncMergeSessions)))
        ids.append(r.id);
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre(QStringLiteral("with-student"), QStringLiteral("transcribe")));

    addMemo(QStringLiteral("m1"), 3, 0);
    runCoro(set->softDelete(kSyncMergeMemos, QStringLiteral("m1")));
    // The revision is put back to 3 after the soft delete so that it matches the revision in the
    // rejection key written next.
    exec("UPDATE memos SET mutation_revision = 3 WHERE id = 'm1'");
    runCoro(db->writeState(syncwire::syncRejectedKey(kSyncMergeMemos, QStringLiteral("m1"), 3), QStringLiteral("invalid")));
    EXPECT_TRUE(runCoro(set->dirtyRows(kSyncMergeMemos)).isEmpty());
    // A rejection holds for one revision only. At revision 4 the key for 3 no longer matches, so
    // the memo is offered again, now as a deletion.
    exec("UPDATE memos SET mutation_revision = 4 WHERE id = 'm1'");
    const auto dirty = runCoro(set->dirtyRows(kSyncMergeMemos));
    ASSERT_EQ(dirty.size(), 1);
    EXPECT_TRUE(dirty.first().isDeleted());

    // The attachment has mutation revision 5, yet dirtyRows returns nothing for this table. A
    // raised revision alone does not make an attachment part of the row upload.
    exec("INSERT INTO attachments (id, local_updated_at, mutation_revision, record_id, kind, content_type, size_bytes, "
         "sha256, original_filename, ord, status, created_at) VALUES ('f1', 0, 5, 'r1', 'image', 'image/png', 1, 'h', "
         "'a.png', 0, 'ready', 0)");
    EXPECT_TRUE(runCoro(set->dirtyRows(QStringLiteral("attachments"))).isEmpty());
}

// A forced merge overwrites a dirty row, so the losing local version is first saved in sync state
// as a conflict copy to be sent later. The test follows that copy as it is created, replaced, and
// left out when nothing was lost.
TEST_F(SyncMergeTest, ForcedReplacementKeepsTheLosingVersionAsAConflictCopy)
{
    addRecord(QStringLiteral("r1"));
    addSession(QStringLiteral("v1"), QStringLiteral("r1"), QStringLiteral("text"), QStringLiteral("confirmed"));
    runCoro(db->writeState(syncwire::syncRejectedKey(kSyncMergeSessions, QStringLiteral("v1"), 1), QStringLiteral("invalid")));
    runCoro(db->writeState(syncwire::syncRejectedKey(kSyncMergeSessions, QStringLiteral("v1"), 7), QStringLiteral("invalid")));
    // The id v10 begins with v1. Clearing the rejections of v1 must remove its keys for every
    // revision, here 1 and 7, without also matching this row by prefix.
    runCoro(db->writeState(syncwire::syncRejectedKey(kSyncMergeSessions, QStringLiteral("v10"), 1), QStringLiteral("other row")));
    // Moving the clock separates the time of the merge from the time the row was created, so the
    // deleted_at check below can tell which one the copy carries.
    clock.advance(std::chrono::minutes(5));
    merge(kSyncMergeSessions, sessionJson(QStringLiteral("v1"), QStringLiteral("r1"), QStringLiteral("서버")), {true, true, std::nullopt});

    const auto copies = runCoro(set->pendingConflictCopies());
    ASSERT_EQ(copies.size(), 1);
    const Json &copy = copies.first();
    // The first 35 characters cover the table, id and row keys in that order. This pins the
    // serialized key order as well as the values.
    EXPECT_EQ(json::dumpString(copy).left(35), QStringLiteral(R"({"table":"sessions","id":"v1","row")"));
    EXPECT_EQ(copy["attempts"], 0);
    // The copy's row starts at version 0 and carries the merge time as its deletion time, although
    // the local session was not deleted. The pipeline is left out of it.
    EXPECT_EQ(copy["row"]["version"], 0);
    EXPECT_EQ(copy["row"]["deleted_at"], json::from(syncwire::wireDateTime(clock.now())));
    EXPECT_FALSE(copy["row"].contains("pipeline"));
    EXPECT_TRUE(row(kSyncMergeSessions, QStringLiteral("v1"))->hasConflict);
    EXPECT_FALSE(row(kSyncMergeSessions, QStringLiteral("v1"))->isDirty());
    // The forced merge leaves exactly two keys: the new copy, and the rejection of the unrelated
    // row v10.
    EXPECT_THAT(stateKeys(), ElementsAre(QStringLiteral("pending_conflict_copy:sessions:v1"),
                                         QStringLiteral("sync_rejected:sessions:v10:1")));

    // A second copy replaces the first and its attempts.
    runCoro(set->incrementConflictCopyAttempts(copy));
    EXPECT_EQ(runCoro(set->pendingConflictCopies()).first()["attempts"], 1);
    // A new edit makes the session dirty again, so the next forced merge has something to lose and
    // must write a fresh copy.
    runCoro(set->put(kSyncMergeSessions, {{QStringLiteral("final_text"), QStringLiteral("또 고침")}}, QStringLiteral("v1")));
    merge(kSyncMergeSessions, sessionJson(QStringLiteral("v1"), QStringLiteral("r1"), QStringLiteral("서버")), {false, true, std::nullopt});
    EXPECT_EQ(runCoro(set->pendingConflictCopies()).first()["attempts"], 0);
    EXPECT_EQ(runCoro(set->pendingConflictCopies()).first()["row"]["final_text"], "또 고침");

    // Equal payload and deletion state: no copy.
    exec("DELETE FROM sync_state_rows");
    // Setting a field and then resetting it to null raises the revision but brings the payload
    // back to where it was. The row is dirty, yet replacing it loses nothing.
    runCoro(set->put(kSyncMergeSessions, {{QStringLiteral("pre_memo"), QStringLiteral("메모")}}, QStringLiteral("v1")));
    runCoro(set->put(kSyncMergeSessions, {{QStringLiteral("pre_memo"), MirrorValue()}}, QStringLiteral("v1")));
    merge(kSyncMergeSessions, sessionJson(QStringLiteral("v1"), QStringLiteral("r1"), QStringLiteral("서버")), {false, true, std::nullopt});
    EXPECT_TRUE(runCoro(set->pendingConflictCopies()).isEmpty());
}

// A copy that cannot be sent moves from its pending key to an unsent key, together with the
// reason, so it is no longer retried but its content is kept.
TEST_F(SyncMergeTest, ConflictCopiesAreGivenUpWithTheirReason)
{
    // One value is not JSON at all, the other is valid JSON but a list instead of an object. The
    // listing must skip both and still return the one good copy.
    runCoro(db->writeState(QStringLiteral("pending_conflict_copy:memos:broken"), QStringLiteral("{not json")));
    runCoro(db->writeState(QStringLiteral("pending_conflict_copy:memos:list"), QStringLiteral("[1]")));
    const Json copy = Json::parse(R"({"table":"memos","id":"m1","row":{"id":"m1"},"attempts":2})");
    runCoro(db->writeState(syncwire::pendingConflictCopyKey(kSyncMergeMemos, QStringLiteral("m1")), json::dumpString(copy)));
    ASSERT_EQ(runCoro(set->pendingConflictCopies()).size(), 1);

    runCoro(set->markConflictCopyUnsent(copy, QStringLiteral("http_413"), std::nullopt, 413));
    const Json unsent = json::parse(*runCoro(db->readState(QStringLiteral("conflict_copy_unsent:memos:m1"))));
    EXPECT_EQ(unsent["unsent_reason"], "http_413");
    EXPECT_EQ(unsent["status_code"], 413);
    // A detail that was not given is left out of the stored object instead of being written as
    // null.
    EXPECT_FALSE(unsent.contains("detail"));
    EXPECT_EQ(unsent["unsent_at"], json::from(syncwire::wireDateTime(clock.now())));
    EXPECT_TRUE(runCoro(set->pendingConflictCopies()).isEmpty());
    // Unreadable records stay untouched.
    EXPECT_TRUE(runCoro(db->readState(QStringLiteral("pending_conflict_copy:memos:broken"))).has_value());
    // The table is a number here, so no pending key can be built from it. The call reports 0
    // attempts instead of throwing.
    EXPECT_EQ(runCoro(set->incrementConflictCopyAttempts(Json::parse(R"({"table":1,"id":"x"})"))), 0);
}

// A session and its record must end up both deleted or both present. Each case deletes one side,
// leaves the other, and checks which of the two the reconciliation brings into line.
TEST_F(SyncMergeTest, LinkedDeletionsFollowWhoWins)
{
    // Describes one side of the pair. The minutes are offsets from the current clock time, and a
    // negative serverMinute is stored as NULL.
    struct Side {
        bool dirty;
        int localMinute;
        int serverMinute; // < 0: unknown
        bool conflict;
    };
    struct Case {
        const char *name;
        bool sessionDeleted;
        Side deleted;
        Side modified;
        bool modifiedWins;
    };
    // If both sides are dirty, the later local change wins. If one is dirty, it wins whatever the
    // times say. If both are clean, the later server time decides; on a tie, such as 5 and 5, a
    // conflict mark on the modified side saves it. With nothing to separate them, the deletion
    // wins.
    const Case cases[] = {
        {"dirty/dirty, modified later", true, {true, 1, -1, false}, {true, 2, -1, false}, true},
        {"dirty/dirty, modified earlier", false, {true, 2, -1, false}, {true, 1, -1, false}, false},
        {"dirty/clean", true, {true, 1, -1, false}, {false, 2, 5, false}, false},
        {"clean/dirty", false, {false, 2, 5, false}, {true, 1, -1, false}, true},
        {"clean/clean, later server time", true, {false, 1, 5, false}, {false, 1, 6, false}, true},
        {"clean/clean, earlier server time", false, {false, 1, 6, false}, {false, 1, 5, true}, false},
        {"clean/clean, only modified conflicted", true, {false, 1, 5, false}, {false, 1, 5, true}, true},
        {"clean/clean, neither", false, {false, 1, -1, false}, {false, 1, -1, false}, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a record and session of its own. Pairs from earlier cases are already
        // consistent by then, so they add nothing to this case's mutation count.
        const QString record = QStringLiteral("r%1").arg(++n);
        const QString session = QStringLiteral("v%1").arg(n);
        addRecord(record);
        addSession(session, record);
        const QString deletedTable = c.sessionDeleted ? kSyncMergeSessions : kSyncMergeRecords;
        const QString modifiedTable = c.sessionDeleted ? kSyncMergeRecords : kSyncMergeSessions;
        const QString deletedId = c.sessionDeleted ? session : record;
        const QString modifiedId = c.sessionDeleted ? record : session;
        const qint64 base = clock.now().toSecsSinceEpoch();
        const auto setSide = [&](const QString &table, const QString &id, const Side &side, bool deleted) {
            // SQL cannot bind a table name, so it is concatenated; it is one of the two table
            // constants. All the values are bound.
            exec(QString(u"UPDATE " + table + u" SET mutation_revision = ?, synced_revision = ?, local_updated_at = ?, "
                         u"server_updated_at = ?, has_conflict = ?, deleted_at = ? WHERE id = ?"),
                 {3, side.dirty ? 2 : 3, base + side.localMinute * 60,
                  side.serverMinute < 0 ? QVariant() : QVariant(base + side.serverMinute * 60), side.conflict ? 1 : 0,
                  deleted ? QVariant(base) : QVariant(), id});
        };
        setSide(deletedTable, deletedId, c.deleted, true);
        setSide(modifiedTable, modifiedId, c.modified, false);
        mutations = 0;
        runCoro(set->reconcileSessionRecordDeletion());
        const auto deletedRow = *row(deletedTable, deletedId);
        const auto modifiedRow = *row(modifiedTable, modifiedId);
        EXPECT_EQ(deletedRow.isDeleted(), !c.modifiedWins);
        EXPECT_EQ(modifiedRow.isDeleted(), !c.modifiedWins);
        const auto &corrected = c.modifiedWins ? deletedRow : modifiedRow;
        // The losing row is changed as a local edit, from revision 3 to 4, so that the correction
        // itself will be pushed to the server.
        EXPECT_EQ(corrected.mutationRevision, 4);
        if (!c.modifiedWins) {
            // The deletion time is copied from the deleted side, not taken anew.
            EXPECT_EQ(modifiedRow.deletedAt->toSecsSinceEpoch(), base);
        }
        EXPECT_EQ(mutations, 1);
    }
}

// A purge removes a row for good but leaves a tombstone. Where other rows still refer to it, or it
// holds unsent edits, the row itself has to stay in some form.
TEST_F(SyncMergeTest, PurgedRowsLeaveTombstonesAndPlaceholders)
{
    // 96354 is what a running sum in base 31 gives over the character codes: (97 * 31 + 98) * 31 +
    // 99. The fixed number pins the result, so an id keeps the same ordinal between runs.
    EXPECT_EQ(RepositorySet::_tombstoneOrdinal(QStringLiteral("abc")), 96354);
    try {
        // Without a local row there is nothing to build an attachment placeholder from, so the
        // call must throw. The exception is caught by hand because its argument name is checked
        // too.
        RepositorySet::_minimalPurgedPayload(QStringLiteral("attachments"), std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const ArgumentException &error) {
        EXPECT_EQ(error.argumentName(), QStringLiteral("table"));
    }
    // A class with students: a clean, deleted placeholder.
    exec("UPDATE classes SET mutation_revision = 1, synced_revision = 1 WHERE id = 'c1'");
    merge(QStringLiteral("classes"), Json::parse(R"({"id":"c1","purged":true,"version":3,
        "updated_at":"2026-03-01T00:00:00Z","deleted_at":"2026-03-01T00:00:01Z"})"));
    const auto placeholder = *row(QStringLiteral("classes"), QStringLiteral("c1"));
    EXPECT_EQ(placeholder.payload.value(QStringLiteral("name")), MirrorValue(QStringLiteral("")));
    EXPECT_EQ(placeholder.payload.value(QStringLiteral("academic_year")), MirrorValue(0));
    EXPECT_TRUE(placeholder.isDeleted());
    EXPECT_FALSE(placeholder.isDirty());
    EXPECT_EQ(placeholder.version, 3);

    // A second report overwrites the tombstone.
    merge(QStringLiteral("classes"), Json::parse(R"({"id":"c1","purged":true,"version":4})"));
    const auto tombstone = runCoro(db->selectOne(
        QStringLiteral("SELECT version, deleted_at, server_updated_at FROM purged_tombstones WHERE entity_id = 'c1'")));
    EXPECT_EQ(tombstone.integer(QStringLiteral("version")), 4);
    EXPECT_EQ(tombstone.integer(QStringLiteral("deleted_at")), clock.now().toSecsSinceEpoch());
    EXPECT_TRUE(tombstone.isNull(QStringLiteral("server_updated_at")));

    // Unreferenced rows go; two slots get different placeholder periods.
    addMemo(QStringLiteral("m1"), 1, 1);
    merge(kSyncMergeMemos, Json::parse(R"({"id":"m1","purged":true})"));
    EXPECT_FALSE(row(kSyncMergeMemos, QStringLiteral("m1")).has_value());
    // The two rows differ only in their ids, so the differing periods must be derived from the id.
    const auto slotA = RepositorySet::_minimalPurgedPayload(QStringLiteral("timetable_slots"),
                                                            LocalMirrorRow{QStringLiteral("timetable_slots"), QStringLiteral("a")});
    const auto slotB = RepositorySet::_minimalPurgedPayload(QStringLiteral("timetable_slots"),
                                                            LocalMirrorRow{QStringLiteral("timetable_slots"), QStringLiteral("b")});
    EXPECT_NE(slotA.value(QStringLiteral("period")), slotB.value(QStringLiteral("period")));

    // Edited after the push: content kept, still dirty, tombstone written.
    addMemo(QStringLiteral("m2"), 3, 1);
    // Revision 2 was sent but the memo is at 3, so it was edited afterwards. The edit outlives the
    // purge, while version 9 and the tombstone are still recorded.
    merge(kSyncMergeMemos, Json::parse(R"({"id":"m2","purged":true,"version":9})"), {false, false, 2});
    const auto edited = *row(kSyncMergeMemos, QStringLiteral("m2"));
    EXPECT_EQ(edited.payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("로컬")));
    EXPECT_TRUE(edited.isDirty());
    EXPECT_EQ(edited.version, 9);
    EXPECT_EQ(runCoro(db->selectRows(QStringLiteral("SELECT 1 FROM purged_tombstones WHERE entity_id = 'm2'"))).size(), 1);
}

// Purges and cleanup share one transaction. Database rows go within it, but a file cannot be
// rolled back, so its deletion has to wait for the commit.
TEST_F(SyncMergeTest, CleanupRemovesWhatHangsOnPurgedRecordsAfterTheCommit)
{
    const QString folder = accountManagedFolders(dir.path(), QStringLiteral("teacher-1")).first();
    QDir().mkpath(folder);
    const QString managed = QDir(folder).filePath(QStringLiteral("a.png"));
    // This file lies outside the account's managed folder. An outbox row points to it, yet it must
    // survive when that row is removed.
    const QString outside = QDir(dir.path()).filePath(QStringLiteral("outside.png"));
    for (const QString &path : {managed, outside}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("png");
    }
    addRecord(QStringLiteral("r1"));
    addRecord(QStringLiteral("r2"));
    // Marks both records as synced, so that the purge of r1 is not held back as if it had unsent
    // edits.
    exec("UPDATE records SET synced_revision = mutation_revision");
    exec("INSERT INTO record_extractions (id, local_updated_at, record_id, status) VALUES ('x1', 0, 'r1', 'done'), "
         "('x2', 0, 'r2', 'done')");
    exec("INSERT INTO evidence_items (id, local_updated_at, record_id, student_id, extraction_id, domain, valence, "
         "content, review_state, occurred_at) VALUES ('e1', 0, 'r1', 's1', 'x1', 'peer', 'positive', 'c', 'pending', 0), "
         "('e2', 0, 'r2', 's1', 'x2', 'peer', 'positive', 'c', 'pending', 0)");
    exec("INSERT INTO attachments (id, local_updated_at, record_id, kind, content_type, size_bytes, sha256, "
         "original_filename, ord, status, created_at) VALUES ('f1', 0, 'r1', 'image', 'image/png', 1, 'h', 'a.png', 0, "
         "'ready', 0)");
    exec("INSERT INTO asset_outbox_rows (id, record_id, kind, local_path, sha256, size_bytes, content_type, "
         "original_filename, ord, state, created_at) VALUES ('o1', 'r1', 'image', ?, 'h', 3, 'image/png', 'a.png', 0, "
         "'done', 0), ('o2', 'r1', 'image', ?, 'h', 3, 'image/png', 'b.png', 1, 'done', 0)",
         {managed, outside});
    runCoro(db->writeCache(QStringLiteral("m4.pending.r1"), Json::object()));
    runCoro(db->writeCache(QStringLiteral("m4.pending.r2"), Json::object()));

    runCoro(db->transaction([this, managed](Transaction tx) -> QCoro::Task<> {
        // Within r1 the dependent rows are purged before the record they refer to. x2 is purged
        // although e2 still needs it, which forces a placeholder.
        const char *purged[][2] = {{"attachments", "f1"}, {"evidence_items", "e1"}, {"record_extractions", "x1"},
                                   {"records", "r1"}, {"record_extractions", "x2"}};
        for (const auto &[table, id] : purged) {
            Json row = Json::object();
            row["id"] = id;
            row["purged"] = true;
            auto merge = set->applyServerRow(QString::fromLatin1(table), row, {}, tx);
            co_await merge;
        }
        auto cleanup = set->cleanupPurgedM2Mirrors(tx);
        co_await cleanup;
        // Nothing is deleted before the commit.
        EXPECT_TRUE(QFile::exists(managed));
    }));
    // The file goes away some time after the commit, so the test polls for it instead of checking
    // once.
    EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(managed); }));
    EXPECT_TRUE(QFile::exists(outside));
    for (const char *table : {"records", "attachments", "evidence_items", "record_extractions"}) {
        SCOPED_TRACE(table);
        const auto left = runCoro(db->selectRows(QString(u"SELECT id FROM " + QString::fromLatin1(table) + u" ORDER BY id")));
        QStringList ids;
        for (const auto &r : left)
            ids.append(r.text(QStringLiteral("id")));
        // r2 and its evidence were not purged; x2 is still referenced by e2.
        const QString expected = QString::fromLatin1(table) == u"records" ? QStringLiteral("r2")
            : QString::fromLatin1(table) == u"evidence_items"             ? QStringLiteral("e2")
            : QString::fromLatin1(table) == u"record_extractions"         ? QStringLiteral("x2")
                                                                          : QString();
        // No attachment is expected to remain. Joining an empty list gives an empty string, which
        // compares equal to the null QString used for that case.
        EXPECT_EQ(ids.join(u','), expected);
    }
    const auto x2 = *row(QStringLiteral("record_extractions"), QStringLiteral("x2"));
    // x2 stays only as a placeholder, and its purged flag tells it apart from a live extraction.
    EXPECT_EQ(x2.payload.value(QStringLiteral("purged")), MirrorValue(true));
    EXPECT_TRUE(runCoro(db->selectRows(QStringLiteral("SELECT id FROM asset_outbox_rows"))).isEmpty());
    // The cached entry of the purged record is removed, and the one for r2 stays because the
    // cleanup goes by record.
    EXPECT_FALSE(runCoro(db->readCache(QStringLiteral("m4.pending.r1"))).has_value());
    EXPECT_TRUE(runCoro(db->readCache(QStringLiteral("m4.pending.r2"))).has_value());
}

// Runs a whole pass in one transaction and breaks it at the end. Nothing of it may remain: no
// merged row, conflict copy, tombstone, sync position or deleted file.
TEST_F(SyncMergeTest, AFailedPassRollsEverythingBackAndDeletesNoFile)
{
    const QString folder = accountManagedFolders(dir.path(), QStringLiteral("teacher-1")).first();
    QDir().mkpath(folder);
    const QString managed = QDir(folder).filePath(QStringLiteral("a.png"));
    {
        QFile file(managed);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    addRecord(QStringLiteral("r1"));
    exec("UPDATE records SET synced_revision = mutation_revision");
    exec("INSERT INTO asset_outbox_rows (id, record_id, kind, local_path, sha256, size_bytes, content_type, "
         "original_filename, ord, state, created_at) VALUES ('o1', 'r1', 'image', ?, 'h', 3, 'image/png', 'a.png', 0, "
         "'done', 0)", {managed});
    addMemo(QStringLiteral("m1"), 2, 1);
    const auto before = runCoro(db->selectRows(QStringLiteral("SELECT * FROM memos")));
    const auto failure = failureOf(db->transaction([this](Transaction tx) -> QCoro::Task<> {
        // The memo is dirty and the merge is forced, so this step would leave a conflict copy in
        // sync state if the rollback missed it.
        auto memo = set->applyServerRow(kSyncMergeMemos, memoRow("m1", "서버", 3), {true, true, std::nullopt}, tx);
        co_await memo;
        auto purge = set->applyServerRow(kSyncMergeRecords, Json::parse(R"({"id":"r1","purged":true})"), {}, tx);
        co_await purge;
        auto cleanup = set->cleanupPurgedM2Mirrors(tx);
        co_await cleanup;
        auto position = syncwire::storeSyncPosition(tx, false, QStringLiteral("c1"), std::nullopt);
        co_await position;
        // The last statement of the pass fails.
        failStatementAfter(1);
        auto last = tx.runStatement(QStringLiteral("DELETE FROM sync_state_rows WHERE key = 'none'"));
        co_await last;
    }));
    // The injected failure is switched off before the checks below run statements of their own.
    failAtStatement = 0;
    EXPECT_TRUE(failure);
    EXPECT_EQ(runCoro(db->selectRows(QStringLiteral("SELECT * FROM memos"))), before);
    EXPECT_TRUE(stateKeys().isEmpty());
    EXPECT_TRUE(runCoro(db->selectRows(QStringLiteral("SELECT * FROM purged_tombstones"))).isEmpty());
    EXPECT_EQ(runCoro(db->selectRows(QStringLiteral("SELECT * FROM asset_outbox_rows"))).size(), 1);
    // File deletion happens outside the transaction and can lag behind it. The short wait runs the
    // event loop, so a deletion scheduled by mistake would show up before the check.
    QTest::qWait(50);
    EXPECT_TRUE(QFile::exists(managed));

    const int statements = statementCount;
    // The name is not a known table and would end up inside SQL. It must be refused before any
    // statement runs, which the unchanged statement count proves.
    const auto injected = failureOf(set->clearConflict(QStringLiteral("records; DROP TABLE x"), QStringLiteral("r1")));
    try {
        // The failure is held as an exception pointer, so it has to be rethrown before its type
        // and argument name can be examined.
        std::rethrow_exception(injected);
    } catch (const ArgumentException &error) {
        EXPECT_EQ(error.argumentName(), QStringLiteral("table"));
    }
    EXPECT_EQ(statementCount, statements);
}

TEST_F(SyncMergeTest, AWholeTableMergedInBatchesEqualsRowByRow)
{
    // 420 rows span two read slices: untouched, edited since the push,
    // forced over a dirty row, new, a purge, and an id sent twice.
    const int count = 420;
    // Every third memo exists locally at revision 2. Even ids are clean at 2/2 and odd ids are
    // dirty at 2/1, so m0 and m6 start clean while m3 and m9 start dirty.
    for (int i = 0; i < count; i += 3)
        addMemo(QStringLiteral("m%1").arg(i), 2, i % 2 == 0 ? 2 : 1);
    QList<syncwire::ServerRow> rows;
    const MirrorTableSpec &spec = MirrorTableSpec::require(kSyncMergeMemos);
    for (int i = 0; i < count; ++i)
        rows.append(syncwire::decodeServerRow(spec, memoRow(qPrintable(QStringLiteral("m%1").arg(i)), "서버", 3)));
    // m4 and m6 have already appeared near the start of the list. Their second rows come at the
    // very end, so the merge has to build on its own earlier result for them.
    rows.append(syncwire::decodeServerRow(spec, memoRow("m4", "다시 서버", 4)));
    rows.append(syncwire::decodeServerRow(spec, Json::parse(R"({"id":"m6","purged":true,"version":5})")));
    const auto optionsFor = [](const QString &id) {
        RepositorySet::MergeOptions options;
        // Every row claims that revision 1 was sent, while local memos are at 2. Dirty ones
        // therefore count as edited since the push, and only m9 is replaced regardless. Clean ones
        // are replaced even though the numbers differ.
        options.sentRevision = 1;
        options.forceReplace = id == u"m9";
        options.conflict = id == u"m9";
        return options;
    };
    // Captures what both runs must agree on, in a fixed order. local_updated_at is left out
    // because the rows are restored below with 0 there.
    const auto snapshot = [this] {
        return std::pair{runCoro(db->selectRows(QStringLiteral(
                             "SELECT id, content, version, mutation_revision, synced_revision, has_conflict, deleted_at "
                             "FROM memos ORDER BY id"))),
                         runCoro(db->selectRows(QStringLiteral("SELECT key, value FROM sync_state_rows ORDER BY key")))};
    };
    const auto before = snapshot();

    runCoro(set->applyServerRows(kSyncMergeMemos, rows, optionsFor));
    const auto merged = snapshot();

    // The same rows one by one, from the same starting point.
    exec("DELETE FROM memos");
    exec("DELETE FROM sync_state_rows");
    // Tombstones are cleared as well, or the second run would start with the one that the first
    // run left for m6.
    exec("DELETE FROM purged_tombstones");
    for (const SqlRow &memo : before.first)
        exec("INSERT INTO memos (id, date, content, version, mutation_revision, synced_revision, has_conflict, "
             "deleted_at, local_updated_at) VALUES (?, '2026-03-02', ?, ?, ?, ?, ?, ?, 0)",
             {memo.value(QStringLiteral("id")), memo.value(QStringLiteral("content")),
              memo.value(QStringLiteral("version")), memo.value(QStringLiteral("mutation_revision")),
              memo.value(QStringLiteral("synced_revision")), memo.value(QStringLiteral("has_conflict")),
              memo.value(QStringLiteral("deleted_at"))});
    // Each call receives a single row, so it reads the local state afresh. That makes this run the
    // reference for the batched one.
    for (const syncwire::ServerRow &one : rows)
        runCoro(set->applyServerRows(kSyncMergeMemos, {one}, optionsFor));
    EXPECT_EQ(snapshot(), merged);

    EXPECT_EQ(row(kSyncMergeMemos, QStringLiteral("m4"))->payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("다시 서버")));
    EXPECT_EQ(row(kSyncMergeMemos, QStringLiteral("m4"))->version, 4);
    EXPECT_FALSE(row(kSyncMergeMemos, QStringLiteral("m6")).has_value());
    EXPECT_TRUE(stateKeys().contains(QStringLiteral("pending_conflict_copy:memos:m9")));
    // Edited since the push (revision 2, pushed at 1): the local text stays.
    EXPECT_EQ(row(kSyncMergeMemos, QStringLiteral("m3"))->payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("로컬")));
    EXPECT_EQ(row(kSyncMergeMemos, QStringLiteral("m3"))->version, 3);
    EXPECT_TRUE(row(kSyncMergeMemos, QStringLiteral("m3"))->isDirty());
    EXPECT_EQ(row(kSyncMergeMemos, QStringLiteral("m0"))->payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("서버")));
    // m1 did not exist locally. A row first received from the server starts at revision 0, so it
    // is clean and will not be sent back.
    EXPECT_EQ(row(kSyncMergeMemos, QStringLiteral("m1"))->mutationRevision, 0);
}

// Local rows are read a slice at a time; an id met again in a later slice must
// be decided against what the earlier slice wrote, not against the row as it
// was before the merge. A newer attachment row followed by an older copy of
// it keeps the newer one.
TEST_F(SyncMergeTest, AnIdRepeatedInALaterSliceSeesWhatTheEarlierSliceDecided)
{
    addRecord(QStringLiteral("r1"));
    // All copies carry the same update time and purge state, so for a repeated id only the version
    // can decide.
    const auto attachment = [](const QString &id, int version, const char *status) {
        return Json{{"id", json::from(id)},           {"record_id", "r1"},
                    {"kind", "image"},                {"content_type", "image/png"},
                    {"size_bytes", 10},               {"sha256", "abc"},
                    {"original_filename", "a.png"},   {"ord", 0},
                    {"status", status},               {"created_at", "2026-03-02T01:00:00.000Z"},
                    {"version", version},             {"updated_at", "2026-03-02T01:00:00.000Z"},
                    {"purged", false},                {"deleted_at", nullptr}};
    };
    const QString attachments = QStringLiteral("attachments");
    const MirrorTableSpec &spec = MirrorTableSpec::require(attachments);
    QList<syncwire::ServerRow> rows;
    rows.append(syncwire::decodeServerRow(spec, attachment(QStringLiteral("a0"), 7, "uploaded")));
    for (int i = 1; i < 400; ++i)
        rows.append(syncwire::decodeServerRow(spec, attachment(QStringLiteral("a%1").arg(i), 1, "uploaded")));
    // The older copy is the 401st row. Version 6 must lose to the 7 merged from the first row;
    // judged against the table as it was before the merge, where a0 did not exist, it would look
    // new and overwrite it.
    rows.append(syncwire::decodeServerRow(spec, attachment(QStringLiteral("a0"), 6, "pending_upload")));

    runCoro(set->applyServerRows(attachments, rows, {}));
    const auto kept = row(attachments, QStringLiteral("a0"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->version, 7);
    EXPECT_EQ(kept->payload.value(QStringLiteral("status")), MirrorValue(QStringLiteral("uploaded")));
}

// A value of the wrong type or a time that cannot be parsed fails the whole call instead of being
// dropped or stored as null.
TEST_F(SyncMergeTest, MalformedServerRowsFailTheMerge)
{
    addMemo(QStringLiteral("m1"), 1, 1);
    EXPECT_TRUE(failureOf(set->applyServerRow(kSyncMergeMemos, Json::parse(R"({"id":"m1","content":5})"))));
    EXPECT_TRUE(failureOf(set->applyServerRow(kSyncMergeMemos, Json::parse(R"({"id":"m1","updated_at":"soon"})"))));
    // The memo is clean, so a valid server row would have replaced its text. The unchanged text
    // shows that neither failed merge wrote its content.
    EXPECT_EQ(row(kSyncMergeMemos, QStringLiteral("m1"))->payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("로컬")));
}

} // namespace
} // namespace norvash
