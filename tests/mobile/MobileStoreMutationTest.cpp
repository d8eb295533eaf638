// The phone store's writing operations over a real account database:
// students, typed records from AI drafts, links and memos, and the trash.
// Each completes only after the store shows the change and a sync is due.
#include "MobileStoreFixture.h"

#include "support/QtPrinters.h"

#include "account/repositories/ObservationMemoService.h"
#include "account/sync/SyncEngine.h"
#include "core/Errors.h"

using namespace norvash;
using namespace norvash::mobile;
using namespace norvash::test;

namespace {

using MobileStoreMutations = MobileStoreTest;

// Every draft call in these tests passes this one id, so repeated calls count as saves of the same
// draft. The stored session and its linked record both take it as their own id.
const QString kMutationSessionId = QStringLiteral("draft-session-1");

// A record made from a draft, and the error of the call that made it.
struct DraftCall {
    // Becomes true on success and on failure alike, so a test waits on this first and then looks
    // at error before it touches record.
    bool done = false;
    CounselRecordPtr record;
    QString error;
};

// The shared pointer and the student id are taken by value, so the coroutine frame owns them and
// they outlive the caller's statement. The store is a bare pointer and must stay alive until done
// is set.
QCoro::Task<> mutationAddDraft(MobileStore *store, std::shared_ptr<DraftCall> call, QString studentId)
{
    try {
        // The call is made inside the try block, so an error thrown at once and one thrown while
        // awaiting both end up in the result. The two topic lists differ on purpose: peer and
        // emotion are the suggestions, peer alone is the choice, and a later test tells them
        // apart.
        auto adding = store->addRecordFromDraft(
            QStringLiteral("친구 관계로 상담함."), QStringLiteral("fmt_neis"), kMutationSessionId,
            QDateTime(QDate(2026, 3, 10), QTime(9, 30)), QStringLiteral("친구랑 다퉜다고 함"), std::nullopt, studentId,
            {CounselTopic::peer, CounselTopic::emotion}, {CounselTopic::peer});
        call->record = co_await adding;
    } catch (...) {
        // The exception is kept as text because nobody awaits this detached coroutine and could
        // catch it.
        call->error = describeException(std::current_exception());
    }
    // Set last, after the record or the error is in place, so a waiter that sees true can read
    // both.
    call->done = true;
}

// Starts the save and returns without waiting for it, which lets a test have two saves of one
// draft under way together. The result is shared between the caller and the coroutine, so neither
// has to outlive the other.
std::shared_ptr<DraftCall> mutationStartDraft(MobileStore &store, const QString &studentId = QStringLiteral("s1"))
{
    auto call = std::make_shared<DraftCall>();
    launchDetached(mutationAddDraft(&store, call, studentId), QStringLiteral("test draft"));
    return call;
}

// The query must name its count n, because the value is read back under that name.
int mutationRowCount(AppDatabase &database, const QString &sql)
{
    return runCoro(database.selectOne(sql, {})).value(QStringLiteral("n")).toInt();
}

} // namespace

// Every operation ends with a sync due: three seconds later one pass goes.
class MobileStoreMutationSync : public MobileStoreTest {
public:
    void SetUp() override
    {
        MobileStoreTest::SetUp();
        // Answers each sync request with no changes and counts it, so a pass is visible to the
        // test but brings in no rows that could disturb the checks.
        service.on("POST", QStringLiteral("/sync"), [this](const fake::FakeRequest &) {
            ++syncRequests;
            return fake::FakeResponse::json(200, Json{{"changes", Json::object()},
                                                      {"server_time", "2026-01-01T00:00:00Z"}});
        });
    }

    // Run before the write under test, so that a pass left over from signing in or refreshing is
    // not taken for the one the write asks for.
    void settleSync() { runCoro(session().scope()->syncEngine().idle()); }

    // A sync pass follows within the debounce delay of the last write.
    bool syncFollows()
    {
        // The count is read before the clock moves, and any rise is enough. This shows that at
        // least one pass followed the write, not exactly one.
        const int before = syncRequests;
        clock.advance(SyncEngine::debounceDelay);
        return waitUntil([&] { return syncRequests > before; });
    }

    int syncRequests = 0;
};

// --- students ---------------------------------------------------------------------------

TEST_F(MobileStoreMutationSync, AddStudentTakesTheSmallestFreeNumberOfTheYearsClassAndShowsTheStudent)
{
    signIn();
    // A class of the year before, whose student holds number 3. Had numbers been compared across
    // classes, 3 would be taken and the new student would get 5.
    putClass(QStringLiteral("old"), 2025, 2, QStringLiteral("5반"));
    putHomeroom();
    putStudent(QStringLiteral("s2"), QStringLiteral("c1"), QStringLiteral("이두리"), 2);
    putStudent(QStringLiteral("s4"), QStringLiteral("c1"), QStringLiteral("박네오"), 4);
    putStudent(QStringLiteral("s3"), QStringLiteral("old"), QStringLiteral("지난해"), 3);
    runCoro(store->refresh());
    settleSync();

    // The spaces around the name must be gone both in the returned student and in the stored row.
    const Student added = runCoro(store->addStudent(QStringLiteral(" 가나 ")));
    EXPECT_EQ(added.name, QStringLiteral("가나"));
    EXPECT_EQ(added.number, 3) << "3 is free in this year's class; last year's class does not count";
    EXPECT_EQ(added.classLabel, QStringLiteral("3-2"));
    // No refresh stands between the call and this lookup, so the operation itself has to update
    // what the store shows.
    EXPECT_EQ(store->studentForId(added.id), added) << "the store shows the student when the call ends";
    const std::optional<LocalMirrorRow> row = runCoro(repos().get(QStringLiteral("students"), added.id));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->payload.value(QStringLiteral("class_id")), MirrorValue(QStringLiteral("c1")));
    EXPECT_EQ(row->payload.value(QStringLiteral("name")), MirrorValue(QStringLiteral("가나")));
    EXPECT_TRUE(syncFollows());
}

TEST_F(MobileStoreMutations, AddStudentMakesOurClassInTheSameTransactionAndRejectsABlankName)
{
    signIn();
    putClass(QStringLiteral("old"), 2025, 2, QStringLiteral("5반"));
    const QString countClasses = QStringLiteral("SELECT COUNT(*) AS n FROM classes");
    const QString countStudents = QStringLiteral("SELECT COUNT(*) AS n FROM students");

    // A blank name (the byte-order mark counts as blank) writes nothing.
    try {
        runCoro(store->addStudent(QStringLiteral(" \uFEFF\t")));
        ADD_FAILURE() << "a blank name was accepted";
    } catch (const ArgumentException &error) {
        EXPECT_EQ(error.argumentName(), QStringLiteral("name"));
    }
    // The one class is last year's, so the refused name did not cause a class for this year to be
    // made.
    EXPECT_EQ(mutationRowCount(db(), countClasses), 1);

    // A failing student write takes the new class with it.
    failStatements(QStringLiteral("INSERT INTO students"));
    // The small coroutine drops the returned student, which gives the plain task that the helper
    // is also handed elsewhere. It takes the store as a parameter and not as a capture, so the
    // pointer lives in the coroutine frame.
    EXPECT_FALSE(storeErrorOf([](MobileStore *s) -> QCoro::Task<> { co_await s->addStudent(QStringLiteral("가나")); }(
                                     store.get()))
                     .isEmpty());
    EXPECT_EQ(mutationRowCount(db(), countClasses), 1) << "no class is left without its student";
    EXPECT_EQ(mutationRowCount(db(), countStudents), 0);

    failStatements(QString());
    const Student added = runCoro(store->addStudent(QStringLiteral("가나")));
    // The class is new and has no students, so the smallest free number is 1.
    EXPECT_EQ(added.number, 1);
    const QList<LocalMirrorRow> classes = runCoro(repos().classes().all());
    ASSERT_EQ(classes.size(), 2);
    // The order of the two rows is not relied on: whichever is not last year's class is the one
    // just made.
    const LocalMirrorRow &made = classes[0].id == u"old" ? classes[1] : classes[0];
    EXPECT_EQ(made.payload.value(QStringLiteral("name")), MirrorValue(QStringLiteral("우리 반")));
    EXPECT_EQ(made.payload.value(QStringLiteral("academic_year")), MirrorValue(2026));
    EXPECT_TRUE(made.payload.value(QStringLiteral("grade")).isNull());
    EXPECT_EQ(store->className(), QStringLiteral("우리 반"));
    EXPECT_EQ(store->studentForId(added.id), added);

    // Without a signed-in account the call must fail with the store's own message, even though the
    // same name was accepted a moment ago.
    runCoro(session().signOut());
    EXPECT_EQ(storeErrorOf([](MobileStore *s) -> QCoro::Task<> { co_await s->addStudent(QStringLiteral("가나")); }(
                  store.get())),
              QStringLiteral("Authenticated student storage is unavailable."));
}

// --- records from drafts -----------------------------------------------------------------

TEST_F(MobileStoreMutationSync, ConcurrentSavesOfOneDraftWriteOneTypedSessionAndShareTheRecord)
{
    signIn();
    putHomeroom();
    runCoro(store->refresh());
    settleSync();

    // Both saves are started before either is waited for, so the second arrives with the same id
    // before the test has seen the first finish.
    auto first = mutationStartDraft(*store);
    auto second = mutationStartDraft(*store);
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    ASSERT_EQ(first->error, QString());
    ASSERT_EQ(second->error, QString());
    ASSERT_TRUE(first->record);
    EXPECT_EQ(first->record, second->record) << "both callers receive the same record";
    // By now both earlier calls are done, so this one cannot simply join a running save and still
    // has to yield the same record.
    auto late = mutationStartDraft(*store);
    ASSERT_TRUE(waitUntil([&] { return late->done; }));
    EXPECT_EQ(late->record, first->record) << "a call after the first has finished gets the same result";

    const CounselRecord &record = *first->record;
    EXPECT_EQ(record.id(), kMutationSessionId);
    EXPECT_EQ(record.studentName(), QStringLiteral("김하나"));
    EXPECT_EQ(record.classLabel(), QStringLiteral("3-2"));
    EXPECT_EQ(record.sourceLabel(), QStringLiteral("글로 입력"));
    // The chosen list holds only peer and gives one label, while the suggested list holds peer and
    // emotion and gives two.
    EXPECT_EQ(record.topics(), QStringList{QStringLiteral("교우관계")});
    EXPECT_EQ(record.suggestedTopics(), (QStringList{QStringLiteral("교우관계"), QStringLiteral("정서·심리")}));
    EXPECT_EQ(record.status(), QStringLiteral("draft_ready"));
    EXPECT_TRUE(record.needsReview());
    EXPECT_EQ(record.originalText(), QStringLiteral("친구랑 다퉜다고 함"));
    // The day comes from the time passed with the draft, 10 March 2026 at 9:30, and is written as
    // 3/10.
    EXPECT_EQ(record.history(), QStringList{QStringLiteral("3/10 — AI 초안 생성 (NEIS 누가기록)")});

    // Three calls have been made by this point, and together they left one row.
    EXPECT_EQ(mutationRowCount(db(), QStringLiteral("SELECT COUNT(*) AS n FROM sessions")), 1);
    const std::optional<LocalMirrorRow> session = runCoro(repos().get(QStringLiteral("sessions"), kMutationSessionId));
    ASSERT_TRUE(session.has_value());
    // The local variable session hides the fixture's function of that name from here to the end of
    // the test, so the account session cannot be reached by calling it below.
    const auto column = [&](const char *name) { return session->payload.value(QString::fromLatin1(name)); };
    EXPECT_EQ(column("record_id"), MirrorValue(kMutationSessionId));
    EXPECT_EQ(column("status"), MirrorValue(QStringLiteral("draft_ready")));
    EXPECT_EQ(column("pipeline"), MirrorValue(QStringLiteral("counsel")));
    EXPECT_EQ(column("source"), MirrorValue(QStringLiteral("text")));
    // The row keeps the topic's code, peer, whereas the record object shows its Korean label.
    EXPECT_EQ(column("topics"), MirrorValue(QStringList{QStringLiteral("peer")}));
    EXPECT_EQ(column("draft_text"), MirrorValue(QStringLiteral("친구 관계로 상담함.")));
    const std::optional<LocalMirrorRow> linked = runCoro(repos().get(QStringLiteral("records"), kMutationSessionId));
    ASSERT_TRUE(linked.has_value());
    // The origin is stored under two different words: text on the session and typed on the record
    // linked to it.
    EXPECT_EQ(linked->payload.value(QStringLiteral("capture_source")), MirrorValue(QStringLiteral("typed")));

    // The store shows the record, history included, and a sync is due.
    const CounselRecordPtr shown = store->recordForId(kMutationSessionId);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->history(), record.history());
    EXPECT_TRUE(syncFollows());
}

TEST_F(MobileStoreMutations, ASavedDraftIsFoundAfterARestartAndFailuresCanBeRetried)
{
    signIn();
    putHomeroom();
    runCoro(store->refresh());

    // Unknown students and failed writes leave no flight behind.
    auto unknown = mutationStartDraft(*store, QStringLiteral("nobody"));
    ASSERT_TRUE(waitUntil([&] { return unknown->done; }));
    // The error has to name the argument at fault as well as end with the message.
    EXPECT_TRUE(unknown->error.contains(QStringLiteral("studentId"))) << unknown->error.toStdString();
    EXPECT_TRUE(unknown->error.endsWith(QStringLiteral("Unknown student."))) << unknown->error.toStdString();
    failStatements(QStringLiteral("INSERT INTO sessions"));
    auto failed = mutationStartDraft(*store);
    ASSERT_TRUE(waitUntil([&] { return failed->done; }));
    EXPECT_TRUE(failed->error.contains(QStringLiteral("Injected storage fault"))) << failed->error.toStdString();
    failStatements(QString());
    // The retry uses the same id as the failed save. If the failure were remembered under that id,
    // it would come back here instead of a record.
    auto retried = mutationStartDraft(*store);
    ASSERT_TRUE(waitUntil([&] { return retried->done; }));
    ASSERT_EQ(retried->error, QString());
    // Kept to compare after the restart: a further write to the row would show as a changed
    // revision, which the row count alone would miss.
    const qint64 revision = runCoro(repos().get(QStringLiteral("sessions"), kMutationSessionId))->mutationRevision;

    // A new store (the app restarted) finds the row and writes nothing.
    store = std::make_unique<MobileStore>(session(), *notifications, clock);
    // The new store has the same account session and database but none of the old one's memory, so
    // what it finds must come from the stored rows. No draft call is still running when the old
    // store is destroyed, which matters because those calls hold a bare pointer to it.
    runCoro(store->refresh());
    auto again = mutationStartDraft(*store);
    ASSERT_TRUE(waitUntil([&] { return again->done; }));
    ASSERT_EQ(again->error, QString());
    EXPECT_EQ(again->record, store->recordForId(kMutationSessionId));
    EXPECT_EQ(runCoro(repos().get(QStringLiteral("sessions"), kMutationSessionId))->mutationRevision, revision);
    EXPECT_EQ(mutationRowCount(db(), QStringLiteral("SELECT COUNT(*) AS n FROM sessions")), 1);

    // A row that was deleted meanwhile cannot be given back.
    runCoro(repos().softDelete(QStringLiteral("sessions"), kMutationSessionId));
    // Again a fresh store, so the answer cannot come from a result the previous one had in memory.
    // The deleted row still occupies the id, and the call must report that rather than make a
    // second record.
    store = std::make_unique<MobileStore>(session(), *notifications, clock);
    runCoro(store->refresh());
    auto deleted = mutationStartDraft(*store);
    ASSERT_TRUE(waitUntil([&] { return deleted->done; }));
    EXPECT_EQ(deleted->error, QStringLiteral("The saved recovery record is unavailable."));
}

// --- links and memos --------------------------------------------------------------------------

TEST_F(MobileStoreMutationSync, LinksAndMemosGoThroughTheMemoServiceAndShowAfterwards)
{
    signIn();
    putHomeroom();
    putStudent(QStringLiteral("s2"), QStringLiteral("c1"), QStringLiteral("이두리"), 2);
    runCoro(store->refresh());
    auto made = mutationStartDraft(*store);
    ASSERT_TRUE(waitUntil([&] { return made->done; }));
    ASSERT_EQ(made->error, QString());
    settleSync();
    // Reads the links from the database and not from the store. The ids are sorted, so the
    // comparisons do not depend on row order.
    const auto liveLinks = [&](const QString &recordId) {
        QStringList students;
        for (const LocalMirrorRow &link : runCoro(repos().recordStudents().all()))
            if (link.payload.value(QStringLiteral("record_id")) == MirrorValue(recordId))
                students.append(link.payload.value(QStringLiteral("student_id")).text().value_or(QString()));
        students.sort();
        return students;
    };

    // The last argument is false, and s1 stays the primary student, as the refused removal below
    // shows.
    runCoro(store->addRecordStudent(kMutationSessionId, QStringLiteral("s2"), false));
    EXPECT_EQ(liveLinks(kMutationSessionId), (QStringList{QStringLiteral("s1"), QStringLiteral("s2")}));
    EXPECT_TRUE(syncFollows());
    EXPECT_EQ(storeErrorOf(store->removeRecordStudent(kMutationSessionId, QStringLiteral("s1"))),
              CounselPrimaryStudentRequiredException().message())
        << "the service's refusal passes on";
    // The same removal succeeds once s2 is named as the successor, so the record is never left
    // without a primary student.
    runCoro(store->removeRecordStudent(kMutationSessionId, QStringLiteral("s1"), QStringLiteral("s2")));
    EXPECT_EQ(liveLinks(kMutationSessionId), QStringList{QStringLiteral("s2")});
    EXPECT_EQ(store->recordForId(kMutationSessionId)->studentId(), QStringLiteral("s2"))
        << "the store shows the new primary student";

    const QString memoId = runCoro(store->createObservationMemo(QStringLiteral("김하나 발표를 잘함"), RecordCaptureSource::typed,
                                                                QList<MemoStudentLink>{{QStringLiteral("s1"), RecordStudentRole::primary}}));
    EXPECT_EQ(liveLinks(memoId), QStringList{QStringLiteral("s1")});
    // The list with s2 adds to the links and does not replace them: s1 was linked when the memo
    // was made and is still there afterwards.
    runCoro(store->updateObservationMemo(memoId, QStringLiteral("발표를 아주 잘함"), {QStringLiteral("s2")}, {}));
    EXPECT_EQ(liveLinks(memoId), (QStringList{QStringLiteral("s1"), QStringLiteral("s2")}));
    runCoro(store->deleteObservationMemo(memoId));
    // Deletion marks the row and keeps it, so it can still be fetched here.
    EXPECT_TRUE(runCoro(repos().get(QStringLiteral("records"), memoId))->isDeleted());
    // The clock has not moved since the earlier check, so this one covers the unlinking and all
    // three memo calls as a group.
    EXPECT_TRUE(syncFollows());
}

TEST_F(MobileStoreMutations, LinksAndMemosWithoutAnAccountNameTheirStorage)
{
    signIn();
    runCoro(session().signOut());
    const QString records = QStringLiteral("Authenticated record storage is unavailable.");
    const QString memos = QStringLiteral("Authenticated observation memo storage is unavailable.");
    const struct {
        const char *name;
        // A plain function pointer, so the lambdas in the table cannot capture anything and
        // receive the store as an argument.
        QCoro::Task<> (*call)(MobileStore &);
        QString error;
    } cases[] = {
        {"link", [](MobileStore &s) -> QCoro::Task<> { co_await s.addRecordStudent(QStringLiteral("r"), QStringLiteral("s1"), true); },
         records},
        {"unlink", [](MobileStore &s) -> QCoro::Task<> { co_await s.removeRecordStudent(QStringLiteral("r"), QStringLiteral("s1")); },
         records},
        {"create memo",
         [](MobileStore &s) -> QCoro::Task<> { co_await s.createObservationMemo(QStringLiteral("메모")); }, memos},
        {"update memo", [](MobileStore &s) -> QCoro::Task<> { co_await s.updateObservationMemo(QStringLiteral("r"), QStringLiteral("메모"), {}, {}); },
         memos},
        {"delete memo", [](MobileStore &s) -> QCoro::Task<> { co_await s.deleteObservationMemo(QStringLiteral("r")); }, memos},
        {"restore core record", [](MobileStore &s) -> QCoro::Task<> { co_await s.restoreCoreRecord(QStringLiteral("r")); },
         records},
    };
    // None of the ids used here was ever stored, yet the expected error is about the account, so
    // that check has to come before any lookup. The name tells which case failed.
    for (const auto &c : cases)
        EXPECT_EQ(storeErrorOf(c.call(*store)), c.error) << c.name;
}

// --- the trash -----------------------------------------------------------------------------------

TEST_F(MobileStoreMutationSync, DeletedRecordsLeaveTheStoreAndComeBackWhenRestored)
{
    signIn();
    putHomeroom();
    // The record and its session have different ids here, unlike those made from a draft, so
    // mixing up the two would show.
    putRecord(QStringLiteral("rec-1"), QStringLiteral("typed"));
    putSession(QStringLiteral("r1"), {{QStringLiteral("record_id"), QStringLiteral("rec-1")}});
    runCoro(store->refresh());
    settleSync();
    // This handle is kept because the store no longer finds the record once it is deleted, and
    // restoring needs it.
    const CounselRecordPtr record = store->recordForId(QStringLiteral("r1"));
    ASSERT_TRUE(record);

    runCoro(store->deleteRecord(record));
    EXPECT_FALSE(store->recordForId(QStringLiteral("r1")));
    // Deleting through the session must mark both rows, its own and that of the linked record.
    EXPECT_TRUE(runCoro(repos().get(QStringLiteral("sessions"), QStringLiteral("r1")))->isDeleted());
    EXPECT_TRUE(runCoro(repos().get(QStringLiteral("records"), QStringLiteral("rec-1")))->isDeleted());
    EXPECT_TRUE(syncFollows());

    runCoro(store->restoreCounselRecord(record));
    EXPECT_TRUE(store->recordForId(QStringLiteral("r1")));
    EXPECT_FALSE(runCoro(repos().get(QStringLiteral("records"), QStringLiteral("rec-1")))->isDeleted());
    EXPECT_TRUE(syncFollows());

    // Deletes the pair a second time, to try the other way back: by the id of the core record
    // instead of the record object.
    runCoro(store->deleteRecord(store->recordForId(QStringLiteral("r1"))));
    runCoro(store->restoreCoreRecord(QStringLiteral("rec-1")));
    EXPECT_TRUE(store->recordForId(QStringLiteral("r1"))) << "restoring the record brings its session back";
    EXPECT_TRUE(syncFollows());
}
