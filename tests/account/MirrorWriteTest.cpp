/*
 * Drives writes through the repository set against a database and checks what they leave in the
 * rows, in the marker keys and in the count of change signals. Calls run to their end through
 * runCoro, or through failureOf when an exception is expected, and results are read back with row,
 * raw and stateKeys. The tests share the fixture's clock, its mutations counter and its statement
 * counter, so a test moves the clock before a write whose time matters and zeroes mutations after
 * a setup that may have signalled. Direct SQL puts rows into states that the puts themselves would
 * not produce.
 */
#include "MirrorFixture.h"

#include "core/Errors.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace norvash {
namespace {

using test::failureOf;
using test::MirrorTest;
using test::runCoro;
using ::testing::ElementsAre;

const QString kSessions = QStringLiteral("sessions");
const QString kMirrorWriteRecords = QStringLiteral("records");

// A put is compared with the stored row first. Only a real difference raises the revision, moves
// the local time, clears the server time and signals, while the version and the synced revision
// stay as they were.
TEST_F(MirrorTest, PutsChangeOnlyWhatDiffersAndRaiseTheRevisionByOne)
{
    // Midnight matters here: the stored date reads back as the same value, so putting the memo
    // again finds no difference. The last step of this test shows the other case.
    const QDateTime day(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime);
    const MirrorPayload memo{{QStringLiteral("date"), day}, {QStringLiteral("content"), QStringLiteral("메모")}};
    EXPECT_EQ(runCoro(set->put(QStringLiteral("memos"), memo, QStringLiteral("m1"))), QStringLiteral("m1"));
    EXPECT_EQ(mutations, 1);
    // Gives the row values of its own for version, synced revision and server time. Without a
    // server time set here, the later check that an edit clears it would prove nothing.
    exec("UPDATE memos SET version = 4, synced_revision = 1, server_updated_at = 99 WHERE id = 'm1'");
    const auto first = *row(QStringLiteral("memos"), QStringLiteral("m1"));

    // The stored values again, and a live row's deletion cleared again.
    clock.advance(std::chrono::seconds(5));
    // The clock has moved by five seconds, so a put that wrote the row anyway would show up as a
    // new localUpdatedAt, even if the revision were left alone.
    runCoro(set->put(QStringLiteral("memos"), memo, QStringLiteral("m1")));
    runCoro(set->put(QStringLiteral("memos"), {{QStringLiteral("deleted_at"), MirrorValue()}}, QStringLiteral("m1")));
    const auto same = *row(QStringLiteral("memos"), QStringLiteral("m1"));
    EXPECT_EQ(same.mutationRevision, 1);
    EXPECT_EQ(same.localUpdatedAt, first.localUpdatedAt);
    EXPECT_EQ(same.serverUpdatedAt, first.serverUpdatedAt);
    EXPECT_EQ(mutations, 1);

    // Only content is in the payload, so the stored date must survive. The revision goes from 1 to
    // 2 while syncedRevision stays 1, which leaves the row one change ahead of its synced state.
    runCoro(set->put(QStringLiteral("memos"), {{QStringLiteral("content"), QStringLiteral("고친 메모")}}, QStringLiteral("m1")));
    const auto changed = *row(QStringLiteral("memos"), QStringLiteral("m1"));
    EXPECT_EQ(changed.mutationRevision, 2);
    EXPECT_EQ(changed.syncedRevision, 1);
    EXPECT_EQ(changed.version, 4);
    EXPECT_FALSE(changed.serverUpdatedAt.has_value());
    EXPECT_EQ(changed.localUpdatedAt, clock.now());
    EXPECT_EQ(changed.payload.value(QStringLiteral("date")), first.payload.value(QStringLiteral("date")));
    EXPECT_EQ(mutations, 2);

    // A date with a time of day reads back as midnight, so it always counts.
    runCoro(set->put(QStringLiteral("memos"), {{QStringLiteral("date"), clock.now()}}, QStringLiteral("m1")));
    EXPECT_EQ(row(QStringLiteral("memos"), QStringLiteral("m1"))->mutationRevision, 3);
}

// Some columns are not the caller's to set. A put ignores record_no and revision_count both on a
// new row and on a stored one, and columns left out of a new row get their defaults.
TEST_F(MirrorTest, NewRowsTakeTheirDefaults)
{
    runCoro(set->put(kMirrorWriteRecords,
                     {{QStringLiteral("kind"), QStringLiteral("observation")},
                      {QStringLiteral("capture_source"), QStringLiteral("typed")},
                      {QStringLiteral("occurred_at"), clock.now()},
                      {QStringLiteral("academic_year"), 2025},
                      {QStringLiteral("review_state"), QStringLiteral("draft")},
                      {QStringLiteral("ai_fields"), Json::object()},
                      {QStringLiteral("sensitive"), false},
                      {QStringLiteral("risk_flag"), false},
                      {QStringLiteral("record_no"), QStringLiteral("2025-7")},
                      {QStringLiteral("revision_count"), 9}},
                     QStringLiteral("r1")));
    // The payload asked for number 2025-7 and count 9, yet the new row holds no number and a count
    // of 0.
    auto record = *row(kMirrorWriteRecords, QStringLiteral("r1"));
    EXPECT_TRUE(record.payload.value(QStringLiteral("record_no")).isNull());
    EXPECT_EQ(record.payload.value(QStringLiteral("revision_count")), MirrorValue(0));
    // Stores a number and a count behind the repository's back, so the next put has something it
    // could wrongly overwrite. This SQL leaves mutation_revision at 1.
    exec("UPDATE records SET record_no = '2025-1', revision_count = 3 WHERE id = 'r1'");
    runCoro(set->put(kMirrorWriteRecords, {{QStringLiteral("record_no"), QStringLiteral("x")}, {QStringLiteral("revision_count"), 0},
                                {QStringLiteral("body"), QStringLiteral("본문")}},
                     QStringLiteral("r1")));
    record = *row(kMirrorWriteRecords, QStringLiteral("r1"));
    EXPECT_EQ(record.payload.value(QStringLiteral("record_no")), MirrorValue(QStringLiteral("2025-1")));
    EXPECT_EQ(record.payload.value(QStringLiteral("revision_count")), MirrorValue(3));
    // The ignored columns do not cancel the put: body is still written, and that one change takes
    // the revision from 1 to 2.
    EXPECT_EQ(record.mutationRevision, 2);

    // The payload leaves out pipeline and names no student. The row must come back with the
    // counsel pipeline and with needsStudent set.
    runCoro(set->put(kSessions,
                     {{QStringLiteral("record_id"), QStringLiteral("r1")}, {QStringLiteral("topics"), QStringList()},
                      {QStringLiteral("source"), QStringLiteral("text")},
                      {QStringLiteral("status"), QStringLiteral("recording")}, {QStringLiteral("occurred_at"), clock.now()},
                      {QStringLiteral("academic_year"), 2025}},
                     QStringLiteral("v1")));
    const auto session = *row(kSessions, QStringLiteral("v1"));
    EXPECT_EQ(session.payload.value(QStringLiteral("pipeline")), MirrorValue(QStringLiteral("counsel")));
    EXPECT_TRUE(session.needsStudent);

    runCoro(set->put(QStringLiteral("evidence_items"),
                     {{QStringLiteral("record_id"), QStringLiteral("r1")}, {QStringLiteral("student_id"), QStringLiteral("s1")},
                      {QStringLiteral("domain"), QStringLiteral("peer")}, {QStringLiteral("valence"), QStringLiteral("positive")},
                      {QStringLiteral("content"), QStringLiteral("도움")}, {QStringLiteral("review_state"), QStringLiteral("pending")},
                      {QStringLiteral("stale"), false}, {QStringLiteral("purged"), false},
                      {QStringLiteral("occurred_at"), clock.now()}},
                     QStringLiteral("e1")));
    // Reads the stored columns themselves, since the payload gave neither of them: the list column
    // holds an empty JSON array as text and the flag holds 0.
    EXPECT_EQ(raw(QStringLiteral("evidence_items"), QStringLiteral("e1"), QStringLiteral("impact")).toString(), QStringLiteral("[]"));
    EXPECT_EQ(raw(QStringLiteral("evidence_items"), QStringLiteral("e1"), QStringLiteral("abuse_suspected")).toLongLong(), 0);
}

// Whether a session put counts as a confirmation or as an edit of the final text depends on the
// stored source, status and version together with the columns in the payload. Each case sets up
// one such row, applies one change and checks both flags.
TEST_F(MirrorTest, SessionPutsDecideConfirmationAndFinalTextMarkers)
{
    // One starting row, the change put on it and the two flags expected afterwards. An empty
    // version leaves the column as addSession stored it.
    struct Case {
        const char *name;
        QString source;
        QString status;
        std::optional<qint64> version;
        MirrorPayload change;
        bool pendingConfirmation;
        bool finalTextMarker;
    };
    const QDateTime now = clock.now();
    // The cases work in near pairs. The first two differ only in whether the payload carries a
    // final text. The third and fourth make the same edit with and without a version: version 3
    // gives the text edit marker, no version gives a pending confirmation. The last repeats the
    // third on a text session and sets neither flag.
    const QList<Case> cases{
        {"confirming a ready draft", "voice", "draft_ready", std::nullopt,
         {{QStringLiteral("status"), QStringLiteral("confirmed")}, {QStringLiteral("final_text"), QStringLiteral("최종")},
          {QStringLiteral("confirmed_at"), now}},
         true, false},
        {"confirming without a final text", "voice", "draft_ready", std::nullopt,
         {{QStringLiteral("status"), QStringLiteral("confirmed")}, {QStringLiteral("confirmed_at"), now}}, false, false},
        {"final text edit with a version", "voice", "confirmed", 3, {{QStringLiteral("final_text"), QStringLiteral("고침")}},
         false, true},
        {"final text edit without a version", "voice", "confirmed", std::nullopt,
         {{QStringLiteral("final_text"), QStringLiteral("고침")}}, true, false},
        {"text session edit", "text", "confirmed", 3, {{QStringLiteral("final_text"), QStringLiteral("고침")}}, false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString record = QStringLiteral("r%1").arg(++n);
        const QString session = QStringLiteral("v%1").arg(n);
        addRecord(record);
        addSession(session, record, c.source, c.status);
        // Every session already has a final text before the put. The second case therefore shows
        // that a stored text is not enough: the confirming payload has to bring one itself.
        exec("UPDATE sessions SET final_text = '처음' WHERE id = ?", {session});
        if (c.version)
            exec(QStringLiteral("UPDATE sessions SET version = %1 WHERE id = ?").arg(*c.version), {session});
        runCoro(set->put(kSessions, c.change, session));
        auto read = *row(kSessions, session);
        EXPECT_EQ(read.pendingConfirmation, c.pendingConfirmation);
        EXPECT_EQ(read.pendingFinalTextEdit, c.finalTextMarker);
        // The flag on the row and the key in the state table must agree. For the third case the
        // key is session_final_text_edit:v3.
        EXPECT_EQ(stateKeys().contains(QString(u"session_final_text_edit:" + session)), c.finalTextMarker);
        // An unrelated later put keeps the flag.
        runCoro(set->put(kSessions, {{QStringLiteral("pre_memo"), QStringLiteral("메모")}}, session));
        EXPECT_EQ(row(kSessions, session)->pendingConfirmation, c.pendingConfirmation);
    }
}

// A record and its session share their deletion state. Deleting or restoring either one carries
// the other along in the same write, with one signal for the pair.
TEST_F(MirrorTest, SessionsAndRecordsAreDeletedAndRestoredTogether)
{
    addRecord(QStringLiteral("r1"));
    addSession(QStringLiteral("v1"), QStringLiteral("r1"));
    addRecord(QStringLiteral("r2"));
    addSession(QStringLiteral("v2"), QStringLiteral("r2"));
    // The setup helpers write rows too, so the count starts again here and the totals below cover
    // only the deletes, restores and puts under test.
    mutations = 0;

    runCoro(set->softDelete(kSessions, QStringLiteral("v1")));
    EXPECT_EQ(mutations, 1);
    // The clock has not moved since the delete, so both rows must carry exactly this time although
    // only the session was named.
    EXPECT_EQ(row(kMirrorWriteRecords, QStringLiteral("r1"))->deletedAt, clock.now());
    EXPECT_EQ(row(kSessions, QStringLiteral("v1"))->deletedAt, clock.now());
    clock.advance(std::chrono::seconds(3));
    runCoro(set->records().softDelete(QStringLiteral("r2")));
    EXPECT_EQ(mutations, 2);
    EXPECT_EQ(row(kSessions, QStringLiteral("v2"))->deletedAt, clock.now());
    // Deleting again moves the time and still signals.
    clock.advance(std::chrono::seconds(3));
    runCoro(set->softDelete(kMirrorWriteRecords, QStringLiteral("r2")));
    EXPECT_EQ(row(kSessions, QStringLiteral("v2"))->deletedAt, clock.now());
    EXPECT_EQ(mutations, 3);

    runCoro(set->records().restore(QStringLiteral("r2")));
    EXPECT_EQ(mutations, 4);
    EXPECT_FALSE(row(kMirrorWriteRecords, QStringLiteral("r2"))->deletedAt.has_value());
    EXPECT_FALSE(row(kSessions, QStringLiteral("v2"))->deletedAt.has_value());
    // A restore marks both rows as changed in their deletion time only. The match is exact, so it
    // also shows that the deletes of r1 and v1 left no marker behind.
    EXPECT_THAT(stateKeys(), ElementsAre(QStringLiteral("deleted_at_only_mutation:records:r2"),
                                         QStringLiteral("deleted_at_only_mutation:sessions:v2")));
    EXPECT_TRUE(row(kMirrorWriteRecords, QStringLiteral("r2"))->deletedAtOnlyMutation);

    // Editing the body means the record differs in more than its deletion time, so its marker has
    // to go. The session was not edited and keeps its own.
    runCoro(set->put(kMirrorWriteRecords, {{QStringLiteral("body"), QStringLiteral("고침")}}, QStringLiteral("r2")));
    EXPECT_THAT(stateKeys(), ElementsAre(QStringLiteral("deleted_at_only_mutation:sessions:v2")));
    EXPECT_EQ(mutations, 5);

    // The same pairing from the other side: restoring the session brings back the record that was
    // deleted with it, and both get the marker.
    runCoro(set->restore(kSessions, QStringLiteral("v1")));
    EXPECT_FALSE(row(kMirrorWriteRecords, QStringLiteral("r1"))->deletedAt.has_value());
    EXPECT_TRUE(row(kSessions, QStringLiteral("v1"))->deletedAtOnlyMutation);
    EXPECT_TRUE(row(kMirrorWriteRecords, QStringLiteral("r1"))->deletedAtOnlyMutation);
    EXPECT_EQ(mutations, 6);
}

// A put given a transaction becomes part of it. Its row stands or falls with the caller's commit,
// and its signal waits for that commit.
TEST_F(MirrorTest, PutsJoinACallersTransactionAndSignalOnlyAfterItsCommit)
{
    const QDateTime day(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime);
    const MirrorPayload memo{{QStringLiteral("date"), day}, {QStringLiteral("content"), QStringLiteral("메모")}};
    // Rolled back: nothing stays, nothing signals.
    const auto failure = failureOf(db->transaction([&](Transaction tx) -> QCoro::Task<> {
        // The fourth argument asks for a signal and the last one joins the caller's transaction.
        // The put itself succeeds; it is the exception thrown after it that must undo the row and
        // drop the signal.
        auto put = set->put(QStringLiteral("memos"), memo, QStringLiteral("m1"), true, tx);
        co_await put;
        throw StateException(QStringLiteral("later step failed"));
    }));
    EXPECT_TRUE(failure);
    EXPECT_FALSE(row(QStringLiteral("memos"), QStringLiteral("m1")).has_value());
    EXPECT_EQ(mutations, 0);

    // Committed: one signal per effective put, only after the commit.
    int signalsInside = -1;
    runCoro(db->transaction([&](Transaction tx) -> QCoro::Task<> {
        auto first = set->put(QStringLiteral("memos"), memo, QStringLiteral("m1"), true, tx);
        co_await first;
        auto second = set->put(QStringLiteral("memos"), memo, QStringLiteral("m2"), true, tx);
        co_await second;
        // Puts what m2 already holds inside the same transaction, so the comparison has to see the
        // uncommitted row. It adds no signal, which is why the total below is 2 and not 3.
        auto unchanged = set->put(QStringLiteral("memos"), memo, QStringLiteral("m2"), true, tx);
        co_await unchanged;
        signalsInside = mutations;
    }));
    // signalsInside starts at -1, so this also fails if the body never reached its last line.
    EXPECT_EQ(signalsInside, 0);
    EXPECT_EQ(mutations, 2);
}

// Many puts at once must end every row, marker and signal as the same puts
// one by one do. Two copies of one starting state, under the prefixes "a-"
// and "b-": the first is put row by row, the second through putMany, with
// rows stored before (unchanged, changed, deleted, restored with a
// deletion-only mark), rows listed twice in one slice and across slices,
// and a deletion given in the payload.
TEST_F(MirrorTest, PutManyEndsAsThePutsOneByOne)
{
    const QString table = QStringLiteral("memos");
    const QDateTime day(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime);
    const auto memo = [&](const char *content) {
        return MirrorPayload{{QStringLiteral("date"), day}, {QStringLiteral("content"), QString::fromUtf8(content)}};
    };
    // Both prefixes get the same five rows at the same clock time, so any later difference comes
    // from the way the rows are put.
    for (const QString prefix : {QStringLiteral("a-"), QStringLiteral("b-")}) {
        for (const char *name : {"same", "changed", "deleted", "restored", "dropped"})
            runCoro(set->put(table, memo("처음"), prefix + QLatin1String(name), false));
        runCoro(set->softDelete(table, prefix + u"deleted", false));
        runCoro(set->softDelete(table, prefix + u"restored", false));
        runCoro(set->restore(table, prefix + u"restored"));
    }
    // Makes every row look fully synced, with a version and no revision ahead. The check that
    // follows makes sure the restored row really has its marker, or the run could not show a put
    // clearing it.
    exec("UPDATE memos SET version = 3, synced_revision = mutation_revision");
    ASSERT_TRUE(stateKeys().contains(QStringLiteral("deleted_at_only_mutation:memos:b-restored")));

    const auto rowsFor = [&](const QString &prefix) {
        QList<RepositorySet::PutRow> rows{
            {prefix + u"same", memo("처음")},
            {prefix + u"changed", memo("고침")},
            {prefix + u"deleted", memo("처음")},
            {prefix + u"restored", memo("고침")},
            {prefix + u"dropped", {{QStringLiteral("deleted_at"), clock.now()}}},
            {prefix + u"new", memo("하나")},
            {prefix + u"new", memo("둘")},
            {prefix + u"same", memo("처음")},
            {prefix + u"changed", memo("또 고침")},
        };
        // Past the first slice of stored rows read at once.
        for (int i = 0; i < 400; ++i)
            rows.append({prefix + QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0')), memo("많이")});
        // These ids came earlier in the list: changed at places 2 and 9, new at 6 and 7, and n007
        // at 17. Now they stand at places 410 to 412, so a later slice must see what the earlier
        // ones wrote.
        rows.append({prefix + u"changed", memo("다시")});
        rows.append({prefix + u"new", memo("둘")});
        rows.append({prefix + u"n007", memo("일곱")});
        return rows;
    };
    // Moved once, before both runs and not between them. Changed rows get a time that differs from
    // the setup, yet the same one in both copies, so the time columns can be compared as well.
    clock.advance(std::chrono::seconds(5));
    mutations = 0;
    for (const RepositorySet::PutRow &row : rowsFor(QStringLiteral("a-")))
        runCoro(set->put(table, row.payload, row.id));
    EXPECT_GT(mutations, 1);
    mutations = 0;
    runCoro(set->putMany(table, rowsFor(QStringLiteral("b-"))));
    EXPECT_EQ(mutations, 1) << "one signal for the whole list";

    // Every column of every row, and the markers, with the prefix taken off.
    const auto stored = [&](const QString &prefix) {
        QStringList lines;
        for (const SqlRow &row : runCoro(db->selectRows(
                 QStringLiteral("SELECT * FROM memos WHERE substr(id, 1, 2) = ? ORDER BY id"), {prefix}))) {
            QStringList cells;
            const QVariantMap values = row.values();
            for (auto cell = values.cbegin(); cell != values.cend(); ++cell)
                cells.append(cell.key() + u'=' + cell.value().toString().replace(prefix, QString()));
            lines.append(cells.join(u' '));
        }
        for (const QString &key : stateKeys()) {
            if (key.contains(u':' + prefix))
                lines.append(QString(key).replace(prefix, QString()));
        }
        return lines;
    };
    const QStringList one = stored(QStringLiteral("a-"));
    const QStringList many = stored(QStringLiteral("b-"));
    // Five rows from the setup, the one called new and the 400 numbered ones make 406. That leaves
    // no room for a marker line: the edit of the restored row has cleared its marker.
    EXPECT_EQ(one.size(), 406);
    // The sizes must match before std::mismatch runs, because it walks the second list for the
    // length of the first and would read past a shorter one.
    ASSERT_EQ(many.size(), one.size());
    const auto differs = std::mismatch(one.cbegin(), one.cend(), many.cbegin());
    // The text after the check is built only when the check fails, so the end iterator is not
    // dereferenced when the lists are equal.
    EXPECT_TRUE(differs.first == one.cend())
        << "one by one: " << qPrintable(*differs.first) << "\nat once:    " << qPrintable(*differs.second);
    EXPECT_TRUE(row(table, QStringLiteral("b-dropped"))->deletedAt.has_value());
    // One revision from the setup and one for each of its three differing contents make 4. The row
    // called same was listed twice with its stored content and stays at 1.
    EXPECT_EQ(row(table, QStringLiteral("b-changed"))->mutationRevision, 4);
    EXPECT_EQ(row(table, QStringLiteral("b-same"))->mutationRevision, 1);
}

// Bad table names and unreadable values are refused before any statement is sent, which the
// unchanged statement count proves. Missing required columns are found by the database itself, and
// that too leaves no row and no signal.
TEST_F(MirrorTest, RefusedPutsWriteNothing)
{
    const int before = statementCount;
    const auto unknown = failureOf(set->put(QStringLiteral("memos; DROP TABLE memos"), {}, QStringLiteral("x")));
    try {
        // Only the expected type is caught. An exception of another type leaves the test body and
        // fails the test.
        std::rethrow_exception(unknown);
    } catch (const ArgumentException &error) {
        EXPECT_EQ(error.argumentName(), QStringLiteral("table"));
    }
    EXPECT_TRUE(failureOf(set->all(QStringLiteral("users"))));
    EXPECT_TRUE(failureOf(set->softDelete(QStringLiteral("users"), QStringLiteral("x"))));
    EXPECT_EQ(statementCount, before);

    const auto garbage = failureOf(set->put(QStringLiteral("memos"), {{QStringLiteral("deleted_at"), QStringLiteral("garbage")}},
                                            QStringLiteral("m1")));
    try {
        std::rethrow_exception(garbage);
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Expected datetime, got garbage"));
    }
    EXPECT_EQ(statementCount, before);

    // A new session without its required columns: the database refuses it.
    EXPECT_TRUE(failureOf(set->put(kSessions, {{QStringLiteral("final_text"), QStringLiteral("x")}}, QStringLiteral("v9"))));
    EXPECT_FALSE(row(kSessions, QStringLiteral("v9")).has_value());
    EXPECT_EQ(mutations, 0);
}

// Deleting a session writes two rows, so a fault partway through must leave neither of them
// deleted and send no signal.
TEST_F(MirrorTest, AStorageFaultRollsTheWriteBack)
{
    addRecord(QStringLiteral("r1"));
    addSession(QStringLiteral("v1"), QStringLiteral("r1"));
    mutations = 0;
    // get, marker delete, upsert of the session; then the record's get,
    // marker delete and upsert: fail that last upsert.
    failStatementAfter(7);
    EXPECT_TRUE(failureOf(set->softDelete(kSessions, QStringLiteral("v1"))));
    // Switches the planned fault off before the reads below, which need statements of their own.
    failAtStatement = 0;
    EXPECT_FALSE(row(kSessions, QStringLiteral("v1"))->deletedAt.has_value());
    EXPECT_FALSE(row(kMirrorWriteRecords, QStringLiteral("r1"))->deletedAt.has_value());
    EXPECT_EQ(mutations, 0);
}

// The typed repositories turn entities into columns, and they differ in what a put does to a
// deleted row: attendance and timetable entries come back to life, while a memo takes the new
// content and stays deleted.
TEST_F(MirrorTest, TypedRepositoriesWriteTheirTablesColumns)
{
    auto &attendance = set->attendance();
    runCoro(attendance.put({QStringLiteral("a1"), QStringLiteral("s1"), clock.now(), AttendanceKind::earlyLeave, std::nullopt}));
    EXPECT_EQ(row(QStringLiteral("attendance"), QStringLiteral("a1"))->payload.value(QStringLiteral("status")),
              MirrorValue(QStringLiteral("early_leave")));
    runCoro(attendance.softDelete(QStringLiteral("a1")));
    // The entity carries no deletion time, yet putting it brings the deleted row back.
    runCoro(attendance.put({QStringLiteral("a1"), QStringLiteral("s1"), clock.now(), AttendanceKind::late, std::nullopt}));
    EXPECT_FALSE(row(QStringLiteral("attendance"), QStringLiteral("a1"))->isDeleted());

    runCoro(set->timetable().put({QStringLiteral("t1"), 2025, 1, 1, 1, QStringLiteral("국어")}));
    runCoro(set->softDelete(QStringLiteral("timetable_slots"), QStringLiteral("t1")));
    // Lists hide deleted rows unless called with true, so the same table gives 0 entries and then
    // 1.
    EXPECT_TRUE(runCoro(set->timetable().all()).isEmpty());
    EXPECT_EQ(runCoro(set->timetable().all(true)).size(), 1);
    runCoro(set->timetable().put({QStringLiteral("t1"), 2025, 1, 1, 1, QStringLiteral("수학")}));
    EXPECT_EQ(runCoro(set->timetable().all()).size(), 1);

    runCoro(set->memos().put({QStringLiteral("m1"), clock.now(), QStringLiteral("메모")}));
    runCoro(set->memos().softDelete(QStringLiteral("m1")));
    runCoro(set->memos().put({QStringLiteral("m1"), clock.now().addDays(1), QStringLiteral("새 메모")}));
    const auto memo = *row(QStringLiteral("memos"), QStringLiteral("m1"));
    EXPECT_TRUE(memo.isDeleted());
    EXPECT_EQ(memo.payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("새 메모")));

    ScheduleEntity schedule;
    schedule.id = QStringLiteral("p1");
    schedule.startsAt = clock.now();
    schedule.notifyMinutesBefore = {10, 60};
    runCoro(set->schedules().put(schedule));
    // The list is stored as JSON text, while the payload read back holds a list of 64-bit integers
    // again.
    EXPECT_EQ(raw(QStringLiteral("schedules"), QStringLiteral("p1"), QStringLiteral("notify_minutes_before")).toString(),
              QStringLiteral("[10,60]"));
    EXPECT_EQ(row(QStringLiteral("schedules"), QStringLiteral("p1"))->payload.value(QStringLiteral("notify_minutes_before")),
              MirrorValue(QList<qint64>{10, 60}));

    runCoro(set->students().softDelete(QStringLiteral("s3")));
    EXPECT_EQ(runCoro(set->students().all()).size(), 2);
    EXPECT_EQ(runCoro(set->students().all(true)).size(), 3);

    RecordEntity record;
    record.id = QStringLiteral("r1");
    record.occurredAt = clock.now();
    record.academicYear = 2025;
    runCoro(set->records().put(record));
    // Three attachments of one record, each ready: f1 is live, f2 is purged and f3 has a deletion
    // time. Only f1 may be listed, so either mark alone is enough to hide an attachment.
    exec("INSERT INTO attachments (id, local_updated_at, record_id, kind, content_type, size_bytes, sha256, "
         "original_filename, ord, status, created_at, purged, deleted_at) VALUES "
         "('f1', 0, 'r1', 'image', 'image/png', 1, 'h', 'a.png', 0, 'ready', 0, 0, NULL), "
         "('f2', 0, 'r1', 'image', 'image/png', 1, 'h', 'b.png', 1, 'ready', 0, 1, NULL), "
         "('f3', 0, 'r1', 'image', 'image/png', 1, 'h', 'c.png', 2, 'ready', 0, 0, 5)");
    const auto attachments = runCoro(set->attachments().forRecord(QStringLiteral("r1")));
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(attachments.first().id, QStringLiteral("f1"));

    mutations = 0;
    record.body = QStringLiteral("본문");
    // Passing false silences the signal but not the write: the revision still goes from 1 to 2.
    runCoro(set->records().put(record, false));
    EXPECT_EQ(row(kMirrorWriteRecords, QStringLiteral("r1"))->mutationRevision, 2);
    EXPECT_EQ(mutations, 0);
}

} // namespace
} // namespace norvash
