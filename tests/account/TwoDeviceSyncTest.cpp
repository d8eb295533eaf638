// Two program instances signed in to one account of the development service
// converge through real sync passes.
#include "DevServiceDevice.h"
#include "SessionFixture.h"

#include "account/repositories/MirrorTableColumns.h"
#include "core/Async.h"

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;

using Device = test::DevServiceDevice;

// Every mirrored row's payload and deletion time, by table and id.
QMap<QString, QString> twoDeviceSyncMirroredState(Device &device)
{
    // The result is keyed by table and id, so comparing two of these maps compares both devices
    // row by row. Versions, unsent edits and conflict marks are left out, which is why the tests
    // check those separately with the two counting helpers below.
    QMap<QString, QString> state;
    for (const MirrorTableSpec &spec : MirrorTableSpec::all()) {
        for (const LocalMirrorRow &row : runCoro(device.set->all(spec.table, true))) {
            // Columns come in the order of the table's spec, not of the payload, so equal rows
            // give equal text on both devices.
            QStringList values;
            for (const auto &[column, kind] : spec.columns)
                values.append(column + u'=' + row.payload.value(column).debugText());
            // A live row is written as -1, which keeps it distinct from a deleted one. Whole
            // seconds are compared, so deletion times of 1000.1 s and 1000.9 s count as the same.
            values.append(QStringLiteral("deleted_at=%1").arg(row.deletedAt ? row.deletedAt->toSecsSinceEpoch() : -1));
            state.insert(spec.table + u'/' + row.id, values.join(u';'));
        }
    }
    return state;
}

// Counts rows with edits that still have to be sent, over the pushable tables alone. Zero after a
// pass means that the service has answered for each local edit, whether it was taken or lost a
// conflict.
int twoDeviceSyncDirtyCount(Device &device)
{
    int dirty = 0;
    for (const QString &table : syncwire::pushableTables())
        dirty += int(runCoro(device.set->dirtyRows(table)).size());
    return dirty;
}

// Rows of every mirrored table that carry the conflict mark.
int markedRows(Device &device)
{
    // The table name is joined into the statement because SQL cannot bind an identifier as a
    // parameter. It comes from the spec list, not from test data.
    int marked = 0;
    for (const MirrorTableSpec &spec : MirrorTableSpec::all())
        marked += int(runCoro(device.db->selectRows(QString(u"SELECT id FROM " + spec.table + u" WHERE has_conflict = 1"))).size());
    return marked;
}

// Holds one service, one account and two devices that share a clock. The devices exchange rows
// through the service alone, so a test decides who wins or sees what by the order in which it
// calls their sync passes.
class TwoDeviceSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dev.listening);
        a = std::make_unique<Device>(QStringLiteral("device-A"), service.baseUrl(), clock);
        b = std::make_unique<Device>(QStringLiteral("device-B"), service.baseUrl(), clock);
        // The account has to exist before B can log in to it. The check on the user id makes sure
        // that both devices then open their local data for the same user, without which no test
        // here would mean anything.
        const AuthUser user = dev.signUp(*a);
        runCoro(b->client->login(QString::fromLatin1(dev.kEmail), QString::fromLatin1(dev.kPassword)));
        ASSERT_EQ(b->client->authenticatedUserId(), user.id);
        a->open(user.id);
        b->open(user.id);
    }

    void TearDown() override
    {
        // The devices are closed while the service is still alive, since the harness is destroyed
        // after this has run.
        for (Device *device : {a.get(), b.get()})
            device->close();
    }

    // Runs a pass of `device` and calls `during` while its request waits for
    // the answer (the service holds it until a request of the other device
    // arrives).
    void syncWhileInFlight(Device &device, const std::function<void()> &during)
    {
        // Earlier passes have left requests on this path, so the wait below looks for growth over
        // this count rather than for any request at all.
        const qsizetype before = service.requestsTo(QStringLiteral("/sync")).size();
        // Has to be set before the pass starts, or the answer could be out before `during` has
        // run. The two requests are the pass's own and the one the other device makes further
        // down.
        service.holdAnswersUntilWaiting(2);
        bool ended = false;
        // The lambda captures nothing and gets the task and the flag as parameters, because a
        // coroutine's parameters live in its frame while the captures of a temporary lambda would
        // be gone at the end of this statement.
        launchDetached(
            [](QCoro::Task<> pass, bool &done) -> QCoro::Task<> {
                co_await pass;
                done = true;
            }(device.engine->syncForRemoteSignal(), ended),
            QStringLiteral("sync pass"));
        // Once the service has the request, its body is fixed. Whatever `during` changes is
        // therefore not part of this push and has to survive the handling of its answer.
        ASSERT_TRUE(test::waitUntil([&] { return service.requestsTo(QStringLiteral("/sync")).size() > before; }));
        during();
        Device &other = &device == a.get() ? *b : *a;
        // This is the second waiting request that releases both answers. It reads a count and
        // changes no row, so it does not disturb what the test is looking at.
        runCoro(other.client->fetchConflictCount());
        ASSERT_TRUE(test::waitUntil([&] { return ended; }));
    }

    // Declared before the references, which bind to its members, and before the devices, so that
    // it is destroyed after them.
    test::DevServiceHarness dev;
    fake::FakeService &service = dev.service;
    QDateTime &serviceNow = dev.serviceNow;
    VirtualClock &clock = dev.clock;
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
};

TEST_F(TwoDeviceSyncTest, ConcurrentEditsConvergeWithoutALostUpdateAndPurgesReachBoth)
{
    const QDateTime today(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime);
    // `put` without an id creates a row and returns the new id, while with an id it changes just
    // the given columns. The class comes before the student and the student before the record, as
    // each needs the id of the one before.
    const QString classId = a->put("classes", {{"academic_year", 2025}, {"grade", 3}, {"name", QStringLiteral("3-2")}});
    const QString studentId = a->put("students", {{"class_id", classId}, {"name", QStringLiteral("김하늘")}, {"number", 7}});
    const QString recordId = a->put("records", {{"kind", QStringLiteral("counsel_unknown")},
                                                {"capture_source", QStringLiteral("typed")},
                                                {"occurred_at", clock.now()},
                                                {"academic_year", 2025},
                                                {"primary_student_id", studentId},
                                                {"body", QStringLiteral("A1")},
                                                {"review_state", QStringLiteral("draft")},
                                                {"ai_fields", Json::object()},
                                                {"sensitive", false},
                                                {"risk_flag", false}});
    const QString memoId = a->put("memos", {{"date", today}, {"content", QStringLiteral("메모")}});
    const QString todoId = a->put("todos", {{"content", QStringLiteral("가정통신문 걷기")}});
    a->sync();
    b->sync();
    ASSERT_EQ(twoDeviceSyncMirroredState(*b), twoDeviceSyncMirroredState(*a));
    // One class, student, record, memo and to-do make 5. Without this check two empty devices
    // would also pass as equal.
    ASSERT_EQ(twoDeviceSyncMirroredState(*b).size(), 5);

    // Unsynced, both sides change the record; each makes other changes too.
    a->put("records", {{"body", QStringLiteral("A2")}}, recordId);
    b->put("records", {{"body", QStringLiteral("B2")}}, recordId);
    a->put("memos", {{"content", QStringLiteral("메모 고침")}}, memoId);
    runCoro(b->set->softDelete(QStringLiteral("todos"), todoId, false));
    const auto schedule = [&](Device &device, const char *title) {
        return device.put("schedules", {{"student_id", studentId},
                                        {"type", QStringLiteral("counsel")},
                                        {"title", QString::fromUtf8(title)},
                                        {"starts_at", clock.now().addDays(1)},
                                        {"notify_minutes_before", QList<qint64>{10}},
                                        {"one_tap_record", false}});
    };
    const QString scheduleA = schedule(*a, "A 상담");
    const QString scheduleB = schedule(*b, "B 상담");

    // The order decides the outcome. A's pass comes first, so A2 is taken, and B2, made on the
    // revision before it, loses. A's second pass is needed to fetch B's deletion and B's schedule.
    a->sync();
    b->sync();
    a->sync();

    const auto stateA = twoDeviceSyncMirroredState(*a);
    EXPECT_EQ(twoDeviceSyncMirroredState(*b), stateA);
    for (Device *device : {a.get(), b.get()}) {
        const auto record = runCoro(device->set->get(QStringLiteral("records"), recordId));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->payload.value(QStringLiteral("body")), MirrorValue(QStringLiteral("A2")));
        EXPECT_EQ(runCoro(device->set->get(QStringLiteral("memos"), memoId))->payload.value(QStringLiteral("content")),
                  MirrorValue(QStringLiteral("메모 고침")));
        // The deletion is still a mark on a stored row here, so `get` finds it. After the purge
        // further down it finds nothing.
        EXPECT_TRUE(runCoro(device->set->get(QStringLiteral("todos"), todoId))->isDeleted());
        EXPECT_TRUE(runCoro(device->set->get(QStringLiteral("schedules"), scheduleA)));
        EXPECT_TRUE(runCoro(device->set->get(QStringLiteral("schedules"), scheduleB)));
        // The losing edit must not stay dirty either, or B would send it again in each pass.
        EXPECT_EQ(twoDeviceSyncDirtyCount(*device), 0);
        EXPECT_TRUE(runCoro(device->set->pendingConflictCopies()).isEmpty());
    }

    // B's losing version is kept on the service as an open conflict.
    EXPECT_EQ(runCoro(a->client->fetchConflictCount()), 1);
    const ConflictPage page = runCoro(a->client->fetchConflicts(1));
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.items.first().entityTable, QStringLiteral("records"));
    EXPECT_EQ(page.items.first().entityId, recordId);
    const ConflictDetail detail = runCoro(a->client->fetchConflictDetail(page.items.first().id));
    EXPECT_EQ(detail.losingPayload["body"], "B2");
    // B acknowledges and A sees the count fall, so the open conflict belongs to the account and
    // not to the device that lost.
    runCoro(b->client->acknowledgeConflict(detail.id));
    EXPECT_EQ(runCoro(a->client->fetchConflictCount()), 0);

    // Past the purge delay the deleted to-do reaches both as a tombstone.
    serviceNow = serviceNow.addDays(31);
    a->sync();
    b->sync();
    for (Device *device : {a.get(), b.get()}) {
        // The row itself is gone now, and exactly one tombstone per device records its id.
        EXPECT_FALSE(runCoro(device->set->get(QStringLiteral("todos"), todoId)));
        const auto tombstones = runCoro(device->db->selectRows(
            QStringLiteral("SELECT entity_id FROM purged_tombstones WHERE entity_table = 'todos'")));
        ASSERT_EQ(tombstones.size(), 1);
        EXPECT_EQ(tombstones.first().text(QStringLiteral("entity_id")), todoId);
    }
    EXPECT_EQ(twoDeviceSyncMirroredState(*b), twoDeviceSyncMirroredState(*a));
}

TEST_F(TwoDeviceSyncTest, TheServiceRefusesStrangersAndRowsItCannotTake)
{
    // The stranger has the right address but never logs in, so both a push and a plain read have
    // to throw.
    ApiClientSettings settings;
    settings.baseUrl = service.baseUrl();
    ApiClient stranger(std::nullopt, settings);
    EXPECT_THROW(runCoro(stranger.sync(Json{{"changes", Json::object()}})), ApiException);
    EXPECT_THROW(runCoro(stranger.fetchConflictCount()), ApiException);

    // The body is written by hand and sent straight through the client, as the local tables would
    // not produce such rows. The memo has a number where text belongs, and the other two tables do
    // not accept pushes.
    Json body = Json::parse(R"({"changes":{
        "memos":[{"id":"m1","date":"2026-03-02","content":5,"deleted_at":null,"version":null}],
        "attachments":[{"id":"a1","version":null}],
        "grades":[{"id":"g1"}]}})");
    const Json answer = runCoro(a->client->sync(body));
    QStringList codes;
    for (const Json &entry : answer["rejected"])
        codes.append(QString::fromStdString(entry["id"].get<std::string>() + ":" + entry["code"].get<std::string>()));
    // Refusals come back row by row inside a successful answer, not as an exception. The list is
    // compared in the order in which the rows were sent.
    EXPECT_EQ(codes, (QStringList{QStringLiteral("m1:invalid_row"), QStringLiteral("a1:not_pushable"),
                                  QStringLiteral("g1:not_pushable")}));
    EXPECT_TRUE(answer["changes"].empty());
}

// A conflict entry whose winning row is another row than the entry names is
// not merged into that other row: its unsent edit survives and goes out next.
TEST_F(TwoDeviceSyncTest, AConflictEntryCarryingAnotherRowLeavesThatRowsEditToBePushed)
{
    const QDateTime today(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime);
    const QString m1 = QStringLiteral("m1");
    const QString m2 = QStringLiteral("m2");
    a->put("memos", {{"date", today}, {"content", QStringLiteral("처음 메모")}}, m2);
    a->sync();
    b->sync();

    // The service's answer to B's push of m1 names m1 but carries m2.
    const fake::FakeHandler devSync = service.handler("POST", QStringLiteral("/sync"));
    ASSERT_TRUE(devSync);
    auto hostile = std::make_shared<bool>(true);
    service.on("POST", QStringLiteral("/sync"), [devSync, hostile](const fake::FakeRequest &request) {
        fake::FakeResponse answer = devSync(request);
        // The flag is shared and cleared on first use, so one answer is altered and the later
        // passes of both devices get the real ones.
        if (std::exchange(*hostile, false)) {
            Json body = Json::parse(answer.body.toStdString());
            body["conflicts"].push_back(Json::parse(R"({"table":"memos","id":"m1","winning_row":{"id":"m2",
                "date":"2026-03-02","content":"처음 메모","version":1,"updated_at":"2026-03-02T01:00:00.000Z",
                "deleted_at":null}})"));
            answer.body = QByteArray::fromStdString(body.dump());
        }
        return answer;
    });
    // m1 is new on B and gives the coming pass something to push, which makes a conflict entry
    // about m1 plausible.
    b->put("memos", {{"date", today}, {"content", QStringLiteral("새 메모")}}, m1);
    test::LogCapture logs;
    // m2 is edited at the revision at which m1 went out.
    syncWhileInFlight(*b, [&] { b->put("memos", {{"content", QStringLiteral("B가 고친 메모")}}, m2); });

    const auto edited = runCoro(b->set->get(QStringLiteral("memos"), m2));
    ASSERT_TRUE(edited);
    // Merging the carried row would have put the old text back over B's edit and cleared its dirty
    // state, and the edit would be lost unseen.
    EXPECT_EQ(edited->payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("B가 고친 메모")));
    EXPECT_TRUE(edited->isDirty());
    EXPECT_FALSE(edited->hasConflict);
    EXPECT_EQ(logs.lines().filter(QStringLiteral("memos/m1 carries the winning row m2")).size(), 1);

    // This answer is no longer altered. B sends its edit of m2, and A's pass then fetches it
    // together with m1.
    b->sync();
    a->sync();
    EXPECT_EQ(runCoro(a->set->get(QStringLiteral("memos"), m2))->payload.value(QStringLiteral("content")),
              MirrorValue(QStringLiteral("B가 고친 메모")));
    EXPECT_EQ(twoDeviceSyncMirroredState(*b), twoDeviceSyncMirroredState(*a));
    EXPECT_EQ(markedRows(*a) + markedRows(*b), 0);
}

// The service took B's push but B's database failed somewhere in the pass
// (every statement in turn): the next pass sends the same changes again, the
// service takes them as applied, and both devices end with the same rows, no
// duplicate, no loss and no conflict mark.
TEST_F(TwoDeviceSyncTest, AStorageFaultAtAnyStatementOfAPassLosesAndDuplicatesNothing)
{
    const QDateTime today(QDate(2026, 3, 2), QTime(0, 0), Qt::LocalTime);
    const QString studentId = a->putStudent();
    const QString memoId = a->put("memos", {{"date", today}, {"content", QStringLiteral("메모")}});
    const QString todoId = a->put("todos", {{"content", QStringLiteral("할 일")}});
    a->sync();
    b->sync();

    // A pass of a few rows runs a few dozen statements; the bound only keeps
    // a fault that never stops from looping for ever.
    constexpr int kMostStatements = 200;
    int index = 0;
    QString previousAdded;
    for (; index < kMostStatements; ++index) {
        SCOPED_TRACE(index);
        // Each round gives the pass an insert and three updates, and from the second round on a
        // deletion of the memo added the round before, so the fault can hit the handling of each
        // kind of change.
        const QString added = b->put("memos", {{"date", today}, {"content", QStringLiteral("새 메모 %1").arg(index)}});
        b->put("memos", {{"content", QStringLiteral("고친 메모 %1").arg(index)}}, memoId);
        b->put("todos", {{"content", QStringLiteral("할 일 %1").arg(index)}}, todoId);
        b->put("students", {{"number", index + 8}}, studentId);
        if (!previousAdded.isEmpty())
            runCoro(b->set->softDelete(QStringLiteral("memos"), previousAdded, false));
        previousAdded = added;

        // Round 0 fails the first statement, round 1 the second, and so on. The pass has to end
        // without throwing, since an exception would leave through `runCoro` and fail the test.
        b->fault->arm(index);
        runCoro(b->engine->syncForRemoteSignal());
        // False means that the pass ended before it reached the armed statement, so each of its
        // statements has had its turn.
        const bool met = b->fault->disarm();
        b->sync();
        a->sync();

        const auto stateB = twoDeviceSyncMirroredState(*b);
        ASSERT_EQ(twoDeviceSyncMirroredState(*a), stateB);
        const auto memo = runCoro(a->set->get(QStringLiteral("memos"), added));
        ASSERT_TRUE(memo);
        EXPECT_EQ(memo->payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("새 메모 %1").arg(index)));
        EXPECT_EQ(runCoro(a->set->get(QStringLiteral("todos"), todoId))->payload.value(QStringLiteral("content")),
                  MirrorValue(QStringLiteral("할 일 %1").arg(index)));
        EXPECT_EQ(twoDeviceSyncDirtyCount(*b), 0);
        EXPECT_EQ(markedRows(*a) + markedRows(*b), 0);
        EXPECT_TRUE(runCoro(b->set->pendingConflictCopies()).isEmpty());
        EXPECT_EQ(runCoro(a->client->fetchConflictCount()), 0);
        // Stands after the checks so that the last round, which ran without a fault, is checked
        // too. Leaving here also keeps `index` at the number of that round.
        if (!met)
            break;
    }
    EXPECT_LT(index, kMostStatements);
    // Students, to-dos and every memo once: nothing was sent twice as new.
    EXPECT_EQ(runCoro(a->set->all(QStringLiteral("memos"), true)).size(), qsizetype(index + 2));
}

// A record the teacher edits while the pass that brings its purge is in
// flight keeps the edit through that pass's clean-up; the next pass sends it,
// and the service's refusal turns it into a conflict copy with her text.
TEST_F(TwoDeviceSyncTest, AnEditMadeWhileItsRecordIsPurgedEndsAsAConflictCopy)
{
    const QString studentId = a->putStudent();
    const QString recordId = a->put("records", {{"kind", QStringLiteral("counsel_unknown")},
                                                {"capture_source", QStringLiteral("typed")},
                                                {"occurred_at", clock.now()},
                                                {"academic_year", 2025},
                                                {"primary_student_id", studentId},
                                                {"body", QStringLiteral("처음")},
                                                {"review_state", QStringLiteral("draft")},
                                                {"ai_fields", Json::object()},
                                                {"sensitive", false},
                                                {"risk_flag", false}});
    a->sync();
    b->sync();
    runCoro(a->set->softDelete(QStringLiteral("records"), recordId, false));
    a->sync();
    // The time is moved before B syncs again, so B still holds the record as a live row when the
    // purge reaches it.
    serviceNow = serviceNow.addDays(31);

    const QString text = QStringLiteral("선생님이 덧붙인 관찰 내용");
    syncWhileInFlight(*b, [&] { b->put("records", {{"body", text}}, recordId); });
    // For now the edited row and its tombstone exist side by side. Removing the row along with the
    // purge would have thrown away text that had not been sent.
    const auto kept = runCoro(b->set->get(QStringLiteral("records"), recordId));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->payload.value(QStringLiteral("body")), MirrorValue(text));
    EXPECT_TRUE(kept->isDirty());
    EXPECT_EQ(runCoro(b->db->selectRows(QStringLiteral("SELECT entity_id FROM purged_tombstones WHERE entity_table = 'records'")))
                  .size(),
              1);

    // The edit goes out, the service refuses it, and the row can be removed because the text is
    // now kept there. No copy is left waiting on B, and A can read the conflict as well.
    b->sync();
    EXPECT_FALSE(runCoro(b->set->get(QStringLiteral("records"), recordId)));
    EXPECT_TRUE(runCoro(b->set->pendingConflictCopies()).isEmpty());
    const ConflictPage page = runCoro(a->client->fetchConflicts(1));
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.items.first().entityId, recordId);
    const ConflictDetail detail = runCoro(a->client->fetchConflictDetail(page.items.first().id));
    EXPECT_EQ(detail.losingPayload["body"], text.toStdString());
}

} // namespace
} // namespace norvash
