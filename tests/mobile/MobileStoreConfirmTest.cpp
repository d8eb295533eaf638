// The phone store's operations that wait for the server: confirming a record,
// saving its topics and producing it again in another format, with the real
// sync engine against the fake service, and an account change at each
// awaited step.
#include "MobileStoreFixture.h"

#include "support/QtPrinters.h"

#include "account/sync/SyncEngine.h"
#include "account/sync/SyncWireFormat.h"
#include "core/Errors.h"

using namespace norvash;
using namespace norvash::mobile;
using namespace norvash::test;

namespace {

// One voice case already has this as its final text, so the same constant decides between
// confirming an unchanged text and replacing another one.
const QString kConfirmText = QStringLiteral("교우 관계 상담을 마침.");
const QString kConfirmChanged = QStringLiteral("Account changed while confirming the record.");
const QString kConfirmTopicsChanged = QStringLiteral("Account scope changed while saving record topics.");
const QString kConfirmReformatChanged = QStringLiteral("Account changed while reformatting the record.");
const QString kConfirmNotSynced = QStringLiteral("주제를 서버에 동기화하지 못했어요. 다시 시도해 주세요.");
// The fixture looks for this text in each SQL statement, so every session upsert counts, also
// those that create a test's record. A sign-out on it is therefore armed only after the record
// exists.
const QString kSessionUpsert = QStringLiteral("INSERT INTO sessions");

// What a record shows, to tell that an operation left it alone.
struct RecordView {
    QString status;
    bool needsReview = false;
    QString draftText;
    QString formatKey;
    QStringList topics;
    QStringList history;

    // The defaulted comparison covers every field, so a field added to the struct joins the check
    // by itself once viewOf() fills it.
    bool operator==(const RecordView &) const = default;
};

// Copies the values, so a later change to the record does not reach the snapshot. The values go in
// by position: several fields share a type, so a swapped pair would still compile.
RecordView viewOf(const CounselRecord &record)
{
    return {record.status(), record.needsReview(), record.draftText(), record.formatKey(), record.topics(),
            record.history()};
}

} // namespace

// The service takes every pushed row and answers it back as its next version,
// unless the test has another answer ready.
class MobileStoreServerWait : public MobileStoreTest {
public:
    // The base set-up runs first because it creates the service's routes and the session. It
    // registers its own /sync answer, and the tests count on the one registered here taking its
    // place.
    void SetUp() override
    {
        MobileStoreTest::SetUp();
        service.on("POST", QStringLiteral("/sync"), [this](const fake::FakeRequest &request) {
            ++syncRequests;
            // One arming gives one sign-out. It starts before the answer is built, so the account
            // changes while the store is still waiting for this request.
            if (signOutAtSync) {
                signOutAtSync = false;
                startSignOut();
            }
            // Prepared answers are used up in order and leave serverRows as it was, so the service
            // has not taken the pushed rows.
            if (!syncAnswers.isEmpty())
                return syncAnswers.takeFirst();
            const Json changes = takePushedRows(request.json(), serverRows, "2026-03-10T01:00:00.000Z");
            return fake::FakeResponse::json(200, Json{{"changes", changes}, {"server_time", "2026-03-10T01:00:00Z"}});
        });
        // The answer is read when the request arrives, so a test sets summaryAnswer before it
        // starts the operation. It stays in use until it is replaced.
        service.on("POST", QStringLiteral("/ai/summarize"), [this](const fake::FakeRequest &) {
            ++summaryRequests;
            return summaryAnswer;
        });
    }

    // Signed in to the first account with the homeroom, every row taken by
    // the service; after a case that changed the account, signs in again.
    void openHomeroom()
    {
        // An empty text disarms the trigger. One left over from a case that never reached its
        // statement would otherwise fire during the writes below.
        signOutAtStatement(QString(), 0);
        signOutAtSync = false;
        // After an account change the second account is signed in. It has to be left first, or the
        // sign-in below would be skipped and the homeroom written to the wrong account.
        if (session().status() == SessionStatus::signedIn && session().scope()->userId() != u"teacher-1")
            runCoro(session().signOut());
        // startSignOut() does nothing while this is set, even when that sign-out has long ended.
        // Without the reset the next case would never change the account.
        signingOut.reset();
        if (session().status() != SessionStatus::signedIn)
            signIn();
        putHomeroom();
        settle();
    }
    // Pushes what is pending, waits until the engine rests and only then refreshes, so the store
    // reads the rows as the sync left them.
    void settle()
    {
        runCoro(session().scope()->syncEngine().syncNow());
        runCoro(session().scope()->syncEngine().idle());
        runCoro(store->refresh());
    }

    // A typed record from an AI draft, its row not yet synced.
    CounselRecordPtr typedRecord(const QString &id = QStringLiteral("typed-1"))
    {
        // Later checks rest on these values: the typed original goes out as the text to summarize,
        // and the academic topic shows on the record as 학업.
        return runCoro(store->addRecordFromDraft(QStringLiteral("AI 초안"), QStringLiteral("fmt_neis"),
                                                 id, QDateTime(QDate(2026, 3, 10), QTime(9, 0)),
                                                 QStringLiteral("입력한 원문"), std::nullopt, QStringLiteral("s1"), {},
                                                 {CounselTopic::academic}));
    }

    // A recorded session with its record, as the service has it.
    CounselRecordPtr voiceRecord(const QString &status, const std::optional<QString> &finalText = std::nullopt,
                                 const QString &id = QStringLiteral("voice-1"))
    {
        // The record id is derived from the session id, so "voice-1" belongs to "rec-voice-1".
        // Both rows are needed, as the session points to the record through record_id.
        const QString recordId = u"rec-" + id;
        putRecord(recordId, QStringLiteral("voice"));
        // These columns replace the defaults of putSession(), which would otherwise make a typed
        // session that is already confirmed.
        MirrorPayload extra{{QStringLiteral("source"), QStringLiteral("voice")},
                            {QStringLiteral("status"), status},
                            {QStringLiteral("record_id"), recordId},
                            {QStringLiteral("format_key"), QStringLiteral("fmt_neis")},
                            {QStringLiteral("draft_text"), QStringLiteral("서버 초안")}};
        // The confirmation time is the day before the test clock's today, so a confirmation that
        // stamped the row anew would show as a changed value.
        if (finalText) {
            extra.set(QStringLiteral("final_text"), *finalText);
            extra.set(QStringLiteral("confirmed_at"), QDateTime(QDate(2026, 3, 9), QTime(16, 0)));
        }
        putSession(id, extra);
        // The service made the draft: it has both rows, with the fields it owns.
        for (const QString &table : {QStringLiteral("records"), QStringLiteral("sessions")}) {
            const QString rowId = table == u"records" ? recordId : id;
            // Sets the synced revision level with the row's own, so no local change is waiting,
            // and gives it the version of the service's copy. The table name is joined into the
            // text because SQL cannot bind one; the id is bound.
            runCoro(db().runStatement(
                QString(u"UPDATE " + table + u" SET synced_revision = mutation_revision, version = 1 WHERE id = ?"), {rowId}));
            Json copy = runCoro(repos().get(table, rowId))->toPushJson();
            copy["version"] = 1;
            if (table == u"sessions") {
                // Lays the session's columns over the pushed form. A null stays null, and a value
                // that yields no text becomes an empty string.
                for (const auto &[column, value] : extra)
                    copy[column.toStdString()] = value.isNull() ? Json() : Json(value.text() ? value.text()->toStdString() : std::string());
                // The confirmation time is a date and not a text, so it is written again here in
                // the form the service sends.
                if (finalText)
                    copy["confirmed_at"] = syncwire::wireDateTime(QDateTime(QDate(2026, 3, 9), QTime(16, 0))).toStdString();
            }
            // The key joins table and id, for example "sessions/voice-1", so equal ids in two
            // tables stay apart.
            serverRows.insert(table + u'/' + rowId, copy);
        }
        settle();
        return store->recordForId(id);
    }

    // Reads the database of the account signed in at the moment of the call, past the store's
    // memory. After a switch the same id is therefore looked up in the next account. It needs a
    // signed-in session.
    std::optional<LocalMirrorRow> sessionRow(const QString &id)
    {
        return runCoro(repos().get(QStringLiteral("sessions"), id));
    }

    // After the account changed: the next account never received the row.
    void expectNothingInTheNextAccount(const QString &id)
    {
        // Proves that the case's trigger fired, as only startSignOut() sets this. A mistyped
        // statement would otherwise let the case go on without an account change.
        ASSERT_TRUE(signingOut);
        ASSERT_TRUE(waitUntil([&] { return signingOut->done; }));
        // The fake login gives this address the user teacher-2 and any other address teacher-1.
        runCoro(session().signIn(QStringLiteral("second@example.com"), QStringLiteral("secret-7")));
        // Waits out a sync that runs after the sign-in, so a row arriving through it would be
        // there for the check below.
        runCoro(session().scope()->syncEngine().idle());
        EXPECT_EQ(session().scope()->userId(), QStringLiteral("teacher-2"));
        EXPECT_FALSE(sessionRow(id).has_value()) << id.toStdString();
    }

    // The service's copy of each row, by table/id.
    QHash<QString, Json> serverRows;
    int syncRequests = 0;
    bool signOutAtSync = false;
    QList<fake::FakeResponse> syncAnswers;
    int summaryRequests = 0;
    fake::FakeResponse summaryAnswer;
};

// --- confirmation ----------------------------------------------------------------------------

TEST_F(MobileStoreServerWait, ConfirmingARecordWritesItsTextThenSyncsItsTopics)
{
    const struct {
        const char *name;
        bool voice;
        QString status;
        std::optional<QString> finalText;
        // Revisions the confirmation adds to the session row (none: not checked).
        std::optional<qint64> revisions;
    } cases[] = {
        // A typed row that is not even synced yet is confirmed locally.
        {"typed", false, QString(), std::nullopt, std::nullopt},
        {"voice draft", true, QStringLiteral("draft_ready"), std::nullopt, std::nullopt},
        {"voice confirmed, same text", true, QStringLiteral("confirmed"), kConfirmText, 1},
        {"voice confirmed, other text", true, QStringLiteral("confirmed"), QStringLiteral("예전 글"), 2},
    };
    openHomeroom();
    int serial = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own session, "confirm-1" to "confirm-4", so revisions and history of
        // one case do not count in another.
        const QString caseId = QStringLiteral("confirm-%1").arg(++serial);
        const CounselRecordPtr record = c.voice ? voiceRecord(c.status, c.finalText, caseId) : typedRecord(caseId);
        ASSERT_TRUE(record);
        const QString id = record->id();
        const std::optional<LocalMirrorRow> before = sessionRow(id);
        const int historyBefore = int(record->history().size());

        // Topics go in as the labels the teacher sees and are stored as keys: 교우관계 becomes peer
        // and 진로 becomes career. The record in memory keeps the labels.
        runCoro(store->confirmRecord(record, kConfirmText, {QStringLiteral("교우관계"), QStringLiteral("진로")}));

        const std::optional<LocalMirrorRow> after = sessionRow(id);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->payload.value(QStringLiteral("status")), MirrorValue(QStringLiteral("confirmed")));
        EXPECT_EQ(after->payload.value(QStringLiteral("final_text")), MirrorValue(kConfirmText));
        EXPECT_EQ(after->payload.value(QStringLiteral("topics")),
                  MirrorValue(QStringList{QStringLiteral("peer"), QStringLiteral("career")}));
        EXPECT_FALSE(after->isDirty()) << "the topics reached the service";
        // Confirming again with the same text adds one revision, and with another text two. This
        // fits one write for the text, skipped when nothing changes, and one for the topics.
        if (c.revisions)
            EXPECT_EQ(after->mutationRevision - before->mutationRevision, *c.revisions);
        // A record confirmed before keeps its first confirmation time, even when its text is
        // replaced.
        if (c.finalText)
            EXPECT_EQ(after->payload.value(QStringLiteral("confirmed_at")), before->payload.value(QStringLiteral("confirmed_at")));

        // The object passed in is itself brought up to date, so a screen holding it needs no new
        // lookup.
        EXPECT_EQ(record->status(), QStringLiteral("confirmed"));
        EXPECT_FALSE(record->needsReview());
        EXPECT_EQ(record->draftText(), kConfirmText);
        EXPECT_EQ(record->topics(), (QStringList{QStringLiteral("교우관계"), QStringLiteral("진로")}));
        ASSERT_EQ(record->history().size(), historyBefore + 1);
        // The newest line stands first, and its date comes from the virtual clock, 10 March.
        EXPECT_EQ(record->history().first(), QStringLiteral("3/10 — 교사 확인 후 저장"));
        const CounselRecordPtr shown = store->recordForId(id);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->status(), QStringLiteral("confirmed"));
        EXPECT_EQ(shown->history(), record->history()) << "the history survives the hydration";
    }
}

TEST_F(MobileStoreServerWait, AnAccountChangeAtAnyStepOfAConfirmationRaisesAndWritesNothingForTheNextAccount)
{
    const struct {
        const char *name;
        bool voice;
        // Matched as part of the SQL text. For a typed record the first session upsert confirms it
        // and the second writes its topics.
        QString statement; // empty: at the sync request
        int nth;
    } cases[] = {
        {"typed, confirming", false, kSessionUpsert, 1},
        {"typed, writing the topics", false, kSessionUpsert, 2},
        {"typed, syncing the topics", false, QString(), 0},
        {"voice, reading the row", true, QStringLiteral("FROM sessions WHERE id"), 1},
        {"voice, confirming the draft", true, kSessionUpsert, 1},
    };
    int serial = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case ends in the second account, so each one starts by going back to the first.
        openHomeroom();
        const QString caseId = QStringLiteral("switch-%1").arg(++serial);
        const CounselRecordPtr record =
            c.voice ? voiceRecord(QStringLiteral("draft_ready"), std::nullopt, caseId) : typedRecord(caseId);
        ASSERT_TRUE(record);
        const RecordView before = viewOf(*record);
        // Armed after the record was made and synced, so the set-up's own statements and requests
        // do not use up the trigger.
        if (c.statement.isEmpty())
            signOutAtSync = true;
        else
            signOutAtStatement(c.statement, c.nth);

        EXPECT_EQ(storeErrorOf(store->confirmRecord(record, kConfirmText, {QStringLiteral("진로")})), kConfirmChanged);
        // This holds also where the row was already confirmed in the first account's database: the
        // record in memory changes only after the last step.
        EXPECT_EQ(viewOf(*record), before) << "the record in memory is unchanged";
        expectNothingInTheNextAccount(record->id());
    }

    // Before it starts: a disposed store confirms nothing.
    openHomeroom();
    const CounselRecordPtr record = typedRecord(QStringLiteral("disposed"));
    store->dispose();
    EXPECT_EQ(storeErrorOf(store->confirmRecord(record, kConfirmText, {})), kConfirmChanged);
    // The account is still open here, so its row can be read and shows that the disposed store
    // wrote nothing.
    EXPECT_EQ(sessionRow(record->id())->payload.value(QStringLiteral("status")), MirrorValue(QStringLiteral("draft_ready")));
    // With no account open, the missing storage is reported instead of the account change,
    // although the store is disposed as well.
    runCoro(session().signOut());
    EXPECT_EQ(storeErrorOf(store->confirmRecord(record, kConfirmText, {})),
              QStringLiteral("Authenticated record storage is unavailable."));
}

// --- topics -----------------------------------------------------------------------------------

TEST_F(MobileStoreServerWait, TopicsCountAsSavedOnlyOnceTheServerHasThem)
{
    openHomeroom();
    const CounselRecordPtr record = voiceRecord(QStringLiteral("draft_ready"));
    ASSERT_TRUE(record);
    const QStringList labels{QStringLiteral("건강·출결")};

    // Offline, or the service does not take the row: the topics stay written
    // locally, the record in memory keeps its own.
    const struct {
        const char *name;
        // The second answer is a success by its status, but it brings no row back. The save must
        // therefore look at whether its row was taken and not only at the request's result.
        fake::FakeResponse answer;
    } failures[] = {
        {"offline", fake::FakeResponse::json(503, Json{{"detail", "down"}})},
        {"not taken", fake::FakeResponse::json(200, Json{{"changes", Json::object()},
                                                          {"server_time", "2026-03-10T01:00:00Z"}})},
    };
    for (const auto &c : failures) {
        SCOPED_TRACE(c.name);
        // Up to three sync requests of one save get the failing answer, which leaves room for
        // repeated attempts.
        syncAnswers = {c.answer, c.answer, c.answer};
        EXPECT_EQ(storeErrorOf(store->saveRecordTopics(record, labels)), kConfirmNotSynced);
        // Drops the answers that were not used, so they cannot reach the next case or the
        // successful save at the end.
        syncAnswers.clear();
        // The voice record starts without topics, so an empty list means that it was left alone.
        EXPECT_TRUE(record->topics().isEmpty());
        EXPECT_EQ(sessionRow(record->id())->payload.value(QStringLiteral("topics")),
                  MirrorValue(QStringList{QStringLiteral("health")}));
    }

    // The same call now succeeds because the service takes rows again. The earlier failures leave
    // nothing behind that blocks a retry.
    runCoro(store->saveRecordTopics(record, labels));
    EXPECT_EQ(record->topics(), labels);
    EXPECT_FALSE(sessionRow(record->id())->isDirty());
}

TEST_F(MobileStoreServerWait, ATopicSyncThatDoesNotEndWithinThirtySecondsIsCut)
{
    openHomeroom();
    const CounselRecordPtr record = voiceRecord(QStringLiteral("draft_ready"));
    ASSERT_TRUE(record);
    // The pass stops in its first read of the database.
    stallStatements(QStringLiteral("SELECT value FROM sync_state_rows WHERE key >="));
    // Started without waiting for its end, because the test has to move the clock while the save
    // is held.
    auto saving = startTask(store->saveRecordTopics(record, {QStringLiteral("학업")}));
    // The clock may move only once the sync really stands in the database. Earlier, the time could
    // pass before there was anything to cut.
    ASSERT_TRUE(waitUntil([&] { return stalledStatementCount() > 0; }));
    // 29 seconds stay below the limit and must not end the save. The 2 seconds added later make 31
    // and pass it.
    clock.advance(std::chrono::seconds(29));
    // Gives a timer that came due the chance to run, so the check below does not pass merely
    // because no event was handled.
    QCoreApplication::processEvents();
    EXPECT_FALSE(saving->done);
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(waitUntil([&] { return saving->done; }));
    EXPECT_EQ(saving->errorText(), QStringLiteral("주제 동기화가 끝나지 않았어요. 다시 시도해 주세요."));
    EXPECT_TRUE(record->topics().isEmpty());
    // The database's thread is held until here. Waiting for the engine or reading the row before
    // the release would not come to an end.
    releaseStatements();
    runCoro(session().scope()->syncEngine().idle());
    EXPECT_EQ(sessionRow(record->id())->payload.value(QStringLiteral("topics")),
              MirrorValue(QStringList{QStringLiteral("academic")}))
        << "the topics stay written and go with a later sync";
}

TEST_F(MobileStoreServerWait, AnAccountChangeWhileSavingTopicsRaisesAndWritesNothingForTheNextAccount)
{
    const struct {
        const char *name;
        QString statement; // empty: at the sync request
    } cases[] = {
        {"writing", kSessionUpsert},
        {"syncing", QString()},
    };
    int serial = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openHomeroom();
        const CounselRecordPtr record = typedRecord(QStringLiteral("topics-%1").arg(++serial));
        // The topics are the first session upsert after the arming, so the default count of one
        // meets exactly that write.
        if (c.statement.isEmpty())
            signOutAtSync = true;
        else
            signOutAtStatement(c.statement);
        // Called on its own, saving topics reports its own text. The same change during a
        // confirmation comes out with the confirmation's text.
        EXPECT_EQ(storeErrorOf(store->saveRecordTopics(record, {QStringLiteral("진로")})), kConfirmTopicsChanged);
        EXPECT_EQ(record->topics(), QStringList{QStringLiteral("학업")});
        expectNothingInTheNextAccount(record->id());
    }
}

// --- another format -----------------------------------------------------------------------------

TEST_F(MobileStoreServerWait, ReformattingStreamsTheDraftAndWritesItToTheSession)
{
    openHomeroom();
    const CounselRecordPtr record = typedRecord();
    // The two pieces join to "친구와 다툼". The closing event brings the same text with a full stop, so
    // the final draft can be told from the joined pieces.
    summaryAnswer = summaryEventStream({{0, summaryEvent("delta", Json{{"text", "친구와 "}})},
                                        {20, summaryEvent("delta", Json{{"text", "다툼"}})},
                                        {20, summaryEvent("done", Json{{"draft", "친구와 다툼."}})}});
    QStringList drafts;
    // The callback gets the whole text so far on each call and not just the new piece, so a screen
    // can simply show what it receives.
    runCoro(store->reformatRecord(record, QStringLiteral("fmt_incident"), {QStringLiteral("교우관계")}, std::nullopt,
                                  [&](const QString &draft) { drafts.append(draft); }));

    EXPECT_EQ(drafts, (QStringList{QStringLiteral("친구와 "), QStringLiteral("친구와 다툼"), QStringLiteral("친구와 다툼.")}))
        << "the growing text, then the final draft that differs";
    const QList<fake::FakeRequest> requests = service.requestsTo(QStringLiteral("/ai/summarize"));
    ASSERT_EQ(requests.size(), 1);
    const Json body = requests.first().json();
    EXPECT_EQ(body.value("format_key", ""), "fmt_incident");
    // The teacher's original text is sent and not the earlier AI draft, so a new format does not
    // build on a summary of a summary.
    EXPECT_EQ(body.value("text", ""), "입력한 원문");
    EXPECT_EQ(body.value("session_id", ""), "typed-1");
    EXPECT_EQ(body.value("student_name", ""), "김하나");
    // The label 교우관계 goes out as its key, just as it is stored.
    EXPECT_EQ(body.value("topics", Json()), Json::array({"peer"}));

    const std::optional<LocalMirrorRow> row = sessionRow(record->id());
    EXPECT_EQ(row->payload.value(QStringLiteral("format_key")), MirrorValue(QStringLiteral("fmt_incident")));
    EXPECT_EQ(row->payload.value(QStringLiteral("draft_text")), MirrorValue(QStringLiteral("친구와 다툼.")));
    EXPECT_EQ(row->payload.value(QStringLiteral("status")), MirrorValue(QStringLiteral("draft_ready")));
    EXPECT_EQ(record->formatKey(), QStringLiteral("fmt_incident"));
    EXPECT_EQ(record->draftText(), QStringLiteral("친구와 다툼."));
    EXPECT_TRUE(record->needsReview());
    // Making the record in another format adds its line in front of the one already there. The
    // name in brackets is that of the chosen format.
    ASSERT_EQ(record->history().size(), 2);
    EXPECT_EQ(record->history().first(), QStringLiteral("3/10 — 다른 형식으로 재정리 (사안 경위 보고)"));
    EXPECT_EQ(store->recordForId(record->id())->history(), record->history());

    // A draft made before: no request, no history line.
    runCoro(store->reformatRecord(record, QStringLiteral("fmt_neis"), {}, QStringLiteral("예전 초안")));
    // The count is still the one from the streamed run, so the given draft was written without
    // asking the service.
    EXPECT_EQ(summaryRequests, 1);
    EXPECT_EQ(record->history().size(), 2);
    EXPECT_EQ(record->draftText(), QStringLiteral("예전 초안"));
    EXPECT_EQ(sessionRow(record->id())->payload.value(QStringLiteral("draft_text")), MirrorValue(QStringLiteral("예전 초안")));

    // A failing stream passes its error on and writes nothing.
    summaryAnswer = fake::FakeResponse::json(500, Json{{"detail", "down"}});
    const QString failure = storeErrorOf(
        store->reformatRecord(record, QStringLiteral("fmt_summary5"), {}, std::nullopt, [](const QString &) {}));
    EXPECT_FALSE(failure.isEmpty());
    // The format is the one set by the step before and not the one asked for, so a failed run
    // leaves record and row on their last good state.
    EXPECT_EQ(record->formatKey(), QStringLiteral("fmt_neis"));
    EXPECT_EQ(sessionRow(record->id())->payload.value(QStringLiteral("format_key")), MirrorValue(QStringLiteral("fmt_neis")));
}

TEST_F(MobileStoreServerWait, AnAccountChangeWhileReformattingRaisesAndWritesNothingForTheNextAccount)
{
    const struct {
        const char *name;
        // Chooses where the account changes: inside the draft callback, or at the session upsert
        // when a ready draft spares the request.
        bool midStream;
        std::optional<QString> cachedDraft;
    } cases[] = {
        {"mid-stream", true, std::nullopt},
        {"writing the draft", false, QStringLiteral("예전 초안")},
    };
    int serial = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openHomeroom();
        const CounselRecordPtr record = typedRecord(QStringLiteral("reformat-%1").arg(++serial));
        const RecordView before = viewOf(*record);
        // Kept so that the first account's row can be compared after signing in to it again.
        const qint64 revision = sessionRow(record->id())->mutationRevision;
        // More events follow the first piece, so the stream is still open when the callback starts
        // the sign-out.
        summaryAnswer = summaryEventStream({{0, summaryEvent("delta", Json{{"text", "하나"}})},
                                            {50, summaryEvent("delta", Json{{"text", "둘"}})},
                                            {20, summaryEvent("done", Json{{"draft", "하나둘"}})}});
        if (!c.midStream)
            signOutAtStatement(kSessionUpsert);
        // The callback may run more than once. startSignOut() acts on the first call only, so one
        // sign-out is started per case.
        const QString error = storeErrorOf(store->reformatRecord(
            record, QStringLiteral("fmt_incident"), {}, c.cachedDraft, [&](const QString &) { startSignOut(); }));
        EXPECT_EQ(error, kConfirmReformatChanged);
        EXPECT_EQ(viewOf(*record), before);
        expectNothingInTheNextAccount(record->id());
        // Checked only for the change in mid-stream. In the other case the upsert itself still
        // runs in the first account's database, so its revision may have moved.
        if (c.midStream) {
            openHomeroom();
            EXPECT_EQ(sessionRow(record->id())->mutationRevision, revision) << "the first account's row is untouched";
        }
    }
}
