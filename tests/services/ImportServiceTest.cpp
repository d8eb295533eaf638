// The journalled schedule import against the development service: a real
// account database, mirror and sync engine, and the service's import batches.
#include "services/scheduleimport/ImportService.h"

#include "ScheduleImportAccount.h"
#include "account/repositories/TypedRepositories.h"
#include "account/store/DesktopPreferences.h"
#include "api/ApiException.h"
#include "core/Async.h"
#include "services/scheduleimport/ImportPreviewParser.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace norvash {
namespace {

using test::runCoro;
using Device = test::DevServiceDevice;
using State = ImportJournalState;

// Two fixed ids, so that the schedule ids derived from them are the same in every run. Tests that
// loop over cases draw a random id per turn instead, because journals of earlier turns stay in the
// same database.
const QString kJournal = QStringLiteral("3f0d2f4e-7a51-4c1e-9d7c-2b6b1f0a9e11");
const QString kOtherJournal = QStringLiteral("8a6c0e52-1b7d-4f39-a3e0-5d2c4b9f7a01");

// Gives each test a signed-up account with three students and one device. A test builds its
// service with makeService(), stores a journal with _ensureJournal(), runs it with resume() or
// undo(), and then compares the journal, the device's mirror and the development service's own
// state.
class ImportServiceTest : public ::testing::Test, protected test::ScheduleImportAccount {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dev.listening);
        students = signUpWithStudents({"가온", "나래", "다솜"});
        // Counts the mirror's change notifications. The undo tests reset the counter first and
        // then expect exactly one call for a whole batch, or none where nothing was deleted.
        device->set->onMutation = [this] { ++mutations; };
    }

    void TearDown() override
    {
        // The service was built on the device's client, database, mirror and engine, so it is
        // destroyed before the device closes.
        importer.reset();
        device->close();
    }

    // Builds the service under test on the fixture's device. The reference stays valid only until
    // the next call or TearDown, since a second call replaces the service held in importer. The
    // default null leadDefault stands for no configured reminder lead.
    ImportService &makeService(Json leadDefault = Json())
    {
        importer = std::make_unique<ImportService>(*device->client, device->db, *device->set, *device->engine,
                                                   std::move(leadDefault), dev.clock);
        return *importer;
    }

    // Rows for sheet rows 2, 3, … with the fixture's students in turn.
    QList<ImportScheduleRow> scheduleRows(int count, const QString &memo = QStringLiteral("진로"))
    {
        QList<ImportScheduleRow> rows;
        // Row i gets sheet row i + 2, student i modulo the number of students, day 4 + i of March
        // 2026 and the time 9 + i:30. With count 3 the last one is sheet row 4 on 6 March at
        // 11:30. Hours run out at i = 15, where QTime would be invalid, so count must stay at 15
        // or below.
        for (int i = 0; i < count; ++i)
            rows.append({i + 2, students[i % students.size()],
                         QDateTime(QDate(2026, 3, 4 + i), QTime(9 + i, 30), Qt::LocalTime), memo});
        return rows;
    }

    // Error rows in the JSON form the journal keeps. They number from 10, so they do not collide
    // with scheduleRows() as long as that gives at most eight rows.
    static QList<Json> errorRows(int count)
    {
        QList<Json> rows;
        for (int i = 0; i < count; ++i)
            rows.append(Json{{"row_number", 10 + i}, {"errors", Json::array({"날짜 형식이 올바르지 않아요."})}});
        return rows;
    }

    // Reads the schedules of one import from a device's mirror, by default the fixture's. Rows
    // deleted by an undo are still returned, with deletedAt set, and the undo tests depend on that
    // to inspect them.
    QList<LocalMirrorRow> batchSchedules(const QString &journalId, Device *on = nullptr)
    {
        Device &target = on ? *on : *device;
        auto rows = runCoro(target.set->readWhere(QStringLiteral("schedules"), {journalId},
                                                  QStringLiteral("import_batch_id = ?")));
        // The ids are name-based hashes, so this order is stable but is not the order of the
        // sheet. A test that wants a certain sheet row must look it up through
        // ImportService::scheduleId().
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
        return rows;
    }

    // Reduces rows to their ids, so that two reads can be compared without regard to order or to
    // other columns.
    QSet<QString> ids(const QList<LocalMirrorRow> &rows)
    {
        QSet<QString> set;
        for (const LocalMirrorRow &row : rows)
            set.insert(row.id);
        return set;
    }

    ImportJournalEntry entry(const QString &id)
    {
        // A missing journal is reported with EXPECT, because the ASSERT macros cannot be used in a
        // function that returns a value. The caller then goes on with an empty entry, and its own
        // checks fail as well.
        const auto found = runCoro(importer->journalEntry(id));
        EXPECT_TRUE(found.has_value()) << qPrintable(id);
        return found.value_or(ImportJournalEntry{});
    }

    // Sums the requests to the two paths an import uses. An equal count before and after a call
    // shows that the call contacted neither.
    qsizetype requestCount()
    {
        return dev.service.requestsTo(QStringLiteral("/import-batches")).size()
               + dev.service.requestsTo(QStringLiteral("/sync")).size();
    }

    // Makes "/sync" answer as `answer` says while it is set.
    void wrapSync(std::function<std::optional<fake::FakeResponse>(const fake::FakeRequest &)> answer)
    {
        // Takes the handler installed at this moment as the fallback. An answer of nullopt passes
        // the request on to it, and a second wrap would stack on the first instead of replacing
        // it.
        const fake::FakeHandler devSync = dev.service.handler("POST", QStringLiteral("/sync"));
        dev.service.on("POST", QStringLiteral("/sync"), [devSync, answer](const fake::FakeRequest &request) {
            if (auto replaced = answer(request))
                return *replaced;
            return devSync(request);
        });
    }

    QStringList students;
    int mutations = 0;
    std::unique_ptr<ImportService> importer;
};

// A prepared journal takes the name, rows and errors of the latest call. Once its state has moved
// on, the call leaves it untouched and raises no error, so the stored rows stay those the batch
// was announced with.
TEST_F(ImportServiceTest, EnsureJournalRefreshesOnlyWhilePrepared)
{
    ImportService &service = makeService();
    runCoro(service._ensureJournal(kJournal, QStringLiteral("first.xlsx"), scheduleRows(1), {}));
    runCoro(service._ensureJournal(kJournal, QStringLiteral("second.xlsx"), scheduleRows(2), errorRows(1)));
    ImportJournalEntry stored = entry(kJournal);
    EXPECT_EQ(stored.fileName, QStringLiteral("second.xlsx"));
    EXPECT_EQ(stored.state, State::prepared);
    EXPECT_EQ(stored.rows, scheduleRows(2));
    EXPECT_EQ(stored.errors, errorRows(1));

    // Sets the state by hand, with no request to the service, to reach the branch where the
    // journal is frozen.
    runCoro(service._setState(kJournal, State::serverCreated));
    runCoro(service._ensureJournal(kJournal, QStringLiteral("third.xlsx"), scheduleRows(3), {}));
    stored = entry(kJournal);
    EXPECT_EQ(stored.fileName, QStringLiteral("second.xlsx"));
    EXPECT_EQ(stored.state, State::serverCreated);
    EXPECT_EQ(stored.rows, scheduleRows(2));
}

// Follows one import from the stored journal to another device: the batch on the service, the rows
// in the mirror, the state of the journal, and then the pull by a second device.
TEST_F(ImportServiceTest, ResumeAnnouncesEveryRowWritesTheImportableAndPushesThem)
{
    ImportService &service = makeService();
    runCoro(service._ensureJournal(kJournal, QStringLiteral("상담.xlsx"), scheduleRows(3), errorRows(2)));
    EXPECT_EQ(runCoro(service.resume(kJournal)), kJournal);

    const auto batch = dev.state.importBatches().batch(kJournal);
    ASSERT_TRUE(batch.has_value());
    // Three importable rows and two error rows make 5: the batch counts everything in the sheet
    // that was read, although only three schedules are written.
    EXPECT_EQ((*batch)["row_count"], 5);
    EXPECT_EQ((*batch)["file_name"], "상담.xlsx");
    EXPECT_EQ((*batch)["error_rows"], Json(errorRows(2)));

    const auto written = batchSchedules(kJournal);
    ASSERT_EQ(written.size(), 3);
    QSet<QString> expected;
    // Works out the ids without scheduleId(): a version 5 UUID with the journal's id as namespace
    // and the sheet row number as name. A change to that scheme shows up here, and it would make a
    // resumed import write new schedules beside the old ones.
    for (const int row : {2, 3, 4})
        expected.insert(QUuid::createUuidV5(QUuid(kJournal), QString::number(row)).toString(QUuid::WithoutBraces));
    EXPECT_EQ(ids(written), expected);
    // The rows are sorted by id, so sheet row 2 has to be searched for and may stand at any
    // position.
    const LocalMirrorRow first = *std::find_if(written.begin(), written.end(), [](const LocalMirrorRow &row) {
        return row.id == ImportService::scheduleId(kJournal, 2);
    });
    EXPECT_EQ(first.payload.value(QStringLiteral("type")), MirrorValue(QStringLiteral("counsel")));
    EXPECT_EQ(first.payload.value(QStringLiteral("student_id")), MirrorValue(students[0]));
    EXPECT_EQ(first.payload.value(QStringLiteral("starts_at")),
              MirrorValue(QDateTime(QDate(2026, 3, 4), QTime(9, 30), Qt::LocalTime)));
    EXPECT_EQ(first.payload.value(QStringLiteral("pre_memo")), MirrorValue(QStringLiteral("진로")));
    // An imported row has neither a title nor an end time, and both are stored as null values.
    EXPECT_EQ(first.payload.value(QStringLiteral("title")), MirrorValue());
    EXPECT_EQ(first.payload.value(QStringLiteral("ends_at")), MirrorValue());
    EXPECT_EQ(first.payload.value(QStringLiteral("one_tap_record")), MirrorValue(false));
    // With no preference and no configured lead the reminder falls back to 10 minutes.
    EXPECT_EQ(first.payload.value(QStringLiteral("notify_minutes_before")), MirrorValue(QList<qint64>{10}));
    // A row that is not dirty has nothing left to push, so the resume itself carried the rows up
    // and no later sync is needed.
    for (const LocalMirrorRow &row : written)
        EXPECT_FALSE(row.isDirty()) << qPrintable(row.id);
    const ImportJournalEntry done = entry(kJournal);
    EXPECT_EQ(done.state, State::pushed);
    EXPECT_EQ(done.lastError, std::nullopt);

    // A second device of the account pulls them.
    const auto other = secondDevice();
    other->sync();
    EXPECT_EQ(ids(batchSchedules(kJournal, other.get())), expected);
    other->close();

    // Finished journals are left alone.
    const qsizetype before = requestCount();
    // The journal is pushed here and undone in the next round. Either way resume() returns the id
    // at once, and the request count taken before must not move.
    EXPECT_EQ(runCoro(service.resume(kJournal)), kJournal);
    runCoro(service._setState(kJournal, State::undone));
    EXPECT_EQ(runCoro(service.resume(kJournal)), kJournal);
    EXPECT_EQ(requestCount(), before);
}

// Both journals hold sheet rows 2 and 3 with the same contents. Their schedules still get
// different ids, because the journal's id is part of each.
TEST_F(ImportServiceTest, ScheduleIdsBelongToTheirJournalAndRepeatOnResume)
{
    ImportService &service = makeService();
    runCoro(service._ensureJournal(kJournal, QStringLiteral("a.xlsx"), scheduleRows(2), {}));
    runCoro(service._ensureJournal(kOtherJournal, QStringLiteral("b.xlsx"), scheduleRows(2), {}));
    runCoro(service.resume(kJournal));
    runCoro(service.resume(kOtherJournal));
    const QSet<QString> first = ids(batchSchedules(kJournal));
    EXPECT_EQ(first.size(), 2);
    EXPECT_FALSE(first.intersects(ids(batchSchedules(kOtherJournal))));

    // As if the first run ended right after the service's answer.
    runCoro(service._setState(kJournal, State::prepared));
    // Runs the whole import again from prepared. The batch is announced under the same id and the
    // rows land on the same schedule ids, so the repeat overwrites where it could have added.
    runCoro(service.resume(kJournal));
    EXPECT_EQ(ids(batchSchedules(kJournal)), first);
    // Counts the whole table: two schedules for each of the two journals. A rerun that made new
    // ids would give 6.
    EXPECT_EQ(runCoro(device->set->all(QStringLiteral("schedules"), true)).size(), 4);
    EXPECT_EQ(dev.state.importBatches().batchCount(userId), 2) << "the batch is created once";
}

// The second caller joins the run that is under way. Each caller gets the id back, while the
// service sees one batch request and each row is written once.
TEST_F(ImportServiceTest, TwoResumesOfOneJournalShareOneRun)
{
    ImportService &service = makeService();
    runCoro(service._ensureJournal(kJournal, QStringLiteral("a.xlsx"), scheduleRows(3), {}));
    int written = 0;
    service.onStep = [&](const QString &point) { written += point == u"row-written" ? 1 : 0; };
    std::vector<QCoro::Task<QString>> runs;
    // A QCoro task starts when it is called, so the first run has begun by the time the second
    // resume is asked for.
    runs.push_back(service.resume(kJournal));
    runs.push_back(service.resume(kJournal));
    EXPECT_EQ(runCoro(whenAll(std::move(runs))), (std::vector<QString>{kJournal, kJournal}));
    EXPECT_EQ(dev.service.requestsTo(QStringLiteral("/import-batches")).size(), 1);
    EXPECT_EQ(written, 3);
}

// The lookup comes before anything else: no request goes out, and the failure leaves no journal
// row behind to hold an error.
TEST_F(ImportServiceTest, UnknownJournalFailsAndRecordsNothing)
{
    ImportService &service = makeService();
    const qsizetype before = requestCount();
    // EXPECT_THROW would only check the type. The explicit try also compares the message, and
    // ADD_FAILURE covers the case where nothing is thrown.
    try {
        runCoro(service.resume(kJournal));
        ADD_FAILURE() << "resume of an unknown journal succeeded";
    } catch (const StateException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Import journal not found: ") + kJournal);
    }
    EXPECT_EQ(requestCount(), before);
    EXPECT_EQ(runCoro(device->db->selectRows(QStringLiteral("SELECT id FROM import_journal"))).size(), 0);
}

TEST_F(ImportServiceTest, ReminderListFollowsPreferenceThenConfiguration)
{
    struct Case {
        std::optional<int> preference;
        bool eveningBefore;
        Json configured;
        QList<qint64> expected;
    };
    // The text "15" is accepted as a number, while -5, "abc" and null each fall back to 10. The
    // evening-before switch adds 1440, a day in minutes, behind the lead. The last case shows that
    // a preference of 0 is a real choice: it wins over the configured 15 and is not taken for
    // unset.
    const QList<Case> cases{
        {std::nullopt, false, Json("15"), {15}},
        {std::nullopt, false, Json(-5), {10}},
        {std::nullopt, false, Json("abc"), {10}},
        {std::nullopt, false, Json(), {10}},
        {std::nullopt, true, Json(), {10, 1440}},
        {0, false, Json("15"), {0}},
    };
    DesktopPreferences preferences(device->db);
    int n = 0;
    for (const Case &c : cases) {
        // A journal of its own for each case, so that the read by batch id finds exactly the one
        // schedule written with this case's settings.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        SCOPED_TRACE(n++);
        runCoro(preferences.setReminderLeadMinutes(c.preference));
        runCoro(preferences.setEveningBeforeReminder(c.eveningBefore));
        // The configured lead is a constructor argument, so every case needs a new service. The
        // two preferences go through the database.
        ImportService &service = makeService(c.configured);
        runCoro(service._ensureJournal(id, QStringLiteral("a.xlsx"), scheduleRows(1), {}));
        runCoro(service.resume(id));
        const auto written = batchSchedules(id);
        ASSERT_EQ(written.size(), 1);
        EXPECT_EQ(written[0].payload.value(QStringLiteral("notify_minutes_before")), MirrorValue(c.expected));
    }
}

// Takes one journal through three runs: the connection drops, then the service refuses one row,
// then all is well. The first two stop at localWritten with a reason, and the last continues from
// there.
TEST_F(ImportServiceTest, AFailedSyncLeavesTheJournalWrittenWithItsReason)
{
    ImportService &service = makeService();
    runCoro(service._ensureJournal(kJournal, QStringLiteral("a.xlsx"), scheduleRows(3), {}));

    // The handler reads this flag by reference, so setting it to false later lets requests through
    // without installing another handler.
    bool offline = true;
    wrapSync([&](const fake::FakeRequest &) -> std::optional<fake::FakeResponse> {
        if (!offline)
            return std::nullopt;
        fake::FakeResponse dropped;
        dropped.dropConnection = true;
        return dropped;
    });
    EXPECT_THROW(runCoro(service.resume(kJournal)), StateException);
    ImportJournalEntry stored = entry(kJournal);
    // The batch was created and the rows were written before the sync failed, so the state records
    // that progress and only the push is left to do.
    EXPECT_EQ(stored.state, State::localWritten);
    ASSERT_TRUE(stored.lastError.has_value());
    EXPECT_TRUE(stored.lastError->startsWith(QStringLiteral("동기화를 완료하지 못했습니다: "))) << qPrintable(*stored.lastError);
    // The prefix alone is not enough: a reason must follow it.
    EXPECT_GT(stored.lastError->size(), QStringLiteral("동기화를 완료하지 못했습니다: ").size());
    EXPECT_EQ(batchSchedules(kJournal).size(), 3);

    // The service turns one row away: the pass ends idle, the import is not done.
    offline = false;
    const QString refused = ImportService::scheduleId(kJournal, 3);
    const fake::FakeHandler devSync = dev.service.handler("POST", QStringLiteral("/sync"));
    // Removes the refused row before the development service sees the request, then names it in
    // the answer's rejected list. The other rows are handled as usual, so the device receives a
    // successful answer with one row turned away.
    dev.service.on("POST", QStringLiteral("/sync"), [&, devSync](const fake::FakeRequest &request) {
        fake::FakeRequest kept = request;
        Json pushed = request.json();
        // A reference into pushed, so the erase below changes the request body that is dumped
        // afterwards.
        Json &schedules = pushed["changes"]["schedules"];
        const auto before = schedules.size();
        schedules.erase(std::remove_if(schedules.begin(), schedules.end(),
                                       [&](const Json &row) { return row["id"] == refused.toStdString(); }),
                        schedules.end());
        kept.body = json::dump(pushed);
        fake::FakeResponse answer = devSync(kept);
        Json body = json::parse(answer.body);
        // Only a request that carried the row reports it as rejected. Other passes get the
        // service's answer without an added entry.
        if (schedules.size() != before)
            body["rejected"].push_back(Json{{"table", "schedules"}, {"id", refused.toStdString()}, {"code", "invalid_row"}});
        return fake::FakeResponse::json(answer.status, body);
    });
    EXPECT_THROW(runCoro(service.resume(kJournal)), StateException);
    stored = entry(kJournal);
    EXPECT_EQ(stored.state, State::localWritten);
    // The message counts what is still waiting: of the three schedules two went up and one did
    // not.
    EXPECT_EQ(stored.lastError, QStringLiteral("동기화를 완료하지 못했습니다: 일정 1건이 아직 올라가지 않았어요."));
    EXPECT_EQ(device->engine->status(), SyncStatus::idle);

    // Once the rejection is gone the next run completes and clears the error.
    dev.service.on("POST", QStringLiteral("/sync"), devSync);
    // The device remembers rejections in its own table. The test deletes those records and then
    // edits the row, so that there is a fresh change for the next pass to push.
    runCoro(device->db->runStatement(QStringLiteral("DELETE FROM sync_state_rows WHERE key LIKE 'sync_rejected:%'")));
    runCoro(device->set->put(QStringLiteral("schedules"), {{QStringLiteral("pre_memo"), QStringLiteral("다시")}},
                             refused, false));
    EXPECT_EQ(runCoro(service.resume(kJournal)), kJournal);
    stored = entry(kJournal);
    EXPECT_EQ(stored.state, State::pushed);
    EXPECT_EQ(stored.lastError, std::nullopt);
}

// The rows and the journal's step to localWritten form one unit. A fault at the start, in the
// middle or at the very end of it must leave no schedule behind, and a retry must still finish the
// import.
TEST_F(ImportServiceTest, AStorageFaultDuringTheLocalWriteKeepsNoRow)
{
    // The write's statements that a fault may meet: the read of the stored
    // schedules, one row's write in the middle of the batch, the journal's
    // step to localWritten (its second state update of the run).
    struct Case {
        const char *label;
        const char *sqlPrefix;
        // Counts from 0 among the statements that begin with sqlPrefix, so 1 with the insert
        // prefix hits the second row's write.
        int index;
        int rowsReported; // "row-written" steps before the fault
    };
    // The second case reports no rows although the first insert had already run, so the steps come
    // only after the rows' statements have gone through. In the third case all three rows were
    // reported, and they still roll back when the journal's update fails.
    const Case cases[] = {
        {"the stored schedules' read", "SELECT id, student_id, type", 0, 0},
        {"the second row's write", "INSERT INTO schedules", 1, 0},
        {"the journal's step", "UPDATE import_journal SET state", 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ImportService &service = makeService();
        runCoro(service._ensureJournal(id, QStringLiteral("a.xlsx"), scheduleRows(3), {}));
        int written = 0;
        service.onStep = [&](const QString &point) { written += point == u"row-written" ? 1 : 0; };
        device->fault->arm(c.index, QString::fromLatin1(c.sqlPrefix));
        EXPECT_ANY_THROW(runCoro(service.resume(id)));
        // Without this check a changed SQL text would never match the prefix. Disarming also
        // clears the way for the retry below.
        EXPECT_TRUE(device->fault->disarm()) << "the fault was met";
        EXPECT_EQ(batchSchedules(id).size(), 0) << "every row rolls back";
        EXPECT_EQ(written, c.rowsReported) << "a row is reported once it is written";
        ImportJournalEntry stored = entry(id);
        // The step to serverCreated was stored before the local write began, so the rollback does
        // not touch it. The error has to be saved outside the rolled-back write, or it would
        // vanish along with the rows.
        EXPECT_EQ(stored.state, State::serverCreated);
        EXPECT_TRUE(stored.lastError.has_value());

        // Drops the callback, which refers to this turn's counter, before the retry writes the
        // rows again.
        service.onStep = nullptr;
        runCoro(service.resume(id));
        EXPECT_EQ(batchSchedules(id).size(), 3);
        EXPECT_EQ(entry(id).state, State::pushed);
    }
}

// A journal may list a sheet row twice: the later one is written over the
// earlier, as two puts in turn would, and the import ends with one schedule
// for it on this device and on the service.
TEST_F(ImportServiceTest, ARowListedTwiceEndsAsItsLaterCopy)
{
    ImportService &service = makeService();
    QList<ImportScheduleRow> rows = scheduleRows(3);
    // Builds the list of sheet rows 2, 3, 4, 2, 3. The second copy of row 2 has another student
    // and memo, and the second copy of row 3 is identical to the first.
    ImportScheduleRow again = rows[0];
    again.studentId = students[2];
    again.memo = QStringLiteral("가정");
    rows.append(again);
    rows.append(rows[1]);
    runCoro(service._ensureJournal(kJournal, QStringLiteral("a.xlsx"), rows, {}));
    int written = 0;
    service.onStep = [&](const QString &point) { written += point == u"row-written" ? 1 : 0; };
    EXPECT_EQ(runCoro(service.resume(kJournal)), kJournal);
    // The steps count the listed rows, repeats included, while the mirror ends with three
    // schedules.
    EXPECT_EQ(written, 5);

    const QList<LocalMirrorRow> schedules = batchSchedules(kJournal);
    ASSERT_EQ(schedules.size(), 3);
    const auto stored = runCoro(device->set->get(QStringLiteral("schedules"), ImportService::scheduleId(kJournal, 2)));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->payload.value(QStringLiteral("student_id")), MirrorValue(students[2]));
    EXPECT_EQ(stored->payload.value(QStringLiteral("pre_memo")), MirrorValue(QStringLiteral("가정")));
    EXPECT_EQ(stored->mutationRevision, 2) << "the later copy changes the row the earlier one wrote";
    const auto same = runCoro(device->set->get(QStringLiteral("schedules"), ImportService::scheduleId(kJournal, 3)));
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->mutationRevision, 1) << "an identical copy changes nothing";
    EXPECT_EQ(entry(kJournal).state, State::pushed);
    for (const LocalMirrorRow &schedule : schedules)
        EXPECT_FALSE(schedule.isDirty()) << qPrintable(schedule.id);

    auto other = secondDevice();
    other->sync();
    const QList<LocalMirrorRow> there = batchSchedules(kJournal, other.get());
    ASSERT_EQ(there.size(), 3);
    for (const LocalMirrorRow &schedule : there) {
        if (schedule.id == stored->id)
            EXPECT_EQ(schedule.payload.value(QStringLiteral("pre_memo")), MirrorValue(QStringLiteral("가정")));
    }
    other->close();
}

// Covers two things: which journal counts as the latest unfinished one, and that a damaged journal
// raises FormatException and is not read in part.
TEST_F(ImportServiceTest, JournalsAreReadStrictly)
{
    ImportService &service = makeService();
    const QString older = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString newest = QUuid::createUuid().toString(QUuid::WithoutBraces);
    runCoro(service._ensureJournal(older, QStringLiteral("older.xlsx"), scheduleRows(1), {}));
    // The clock stands still unless a test moves it, so the journals need these steps to differ in
    // age.
    dev.clock.advance(std::chrono::seconds(5));
    runCoro(service._ensureJournal(kJournal, QStringLiteral("middle.xlsx"), scheduleRows(1), {}));
    runCoro(service._setState(kJournal, State::localWritten));
    dev.clock.advance(std::chrono::seconds(5));
    runCoro(service._ensureJournal(newest, QStringLiteral("newest.xlsx"), scheduleRows(1), {}));
    runCoro(service._setState(newest, State::pushed));
    // The newest journal is pushed and therefore passed over, which leaves the middle one. Should
    // nothing be found, value_or yields an empty entry and the comparison of ids fails without a
    // crash.
    EXPECT_EQ(runCoro(service.latestUnfinishedJournal()).value_or(ImportJournalEntry{}).id, kJournal);
    runCoro(service._setState(kJournal, State::undone));
    EXPECT_EQ(runCoro(service.latestUnfinishedJournal()).value_or(ImportJournalEntry{}).id, older);
    runCoro(service._setState(older, State::pushed));
    EXPECT_FALSE(runCoro(service.latestUnfinishedJournal()).has_value());

    struct Case {
        const char *column;
        const char *value;
    };
    // An unknown state name, JSON that does not parse, a row without its other fields, and null
    // where a list belongs.
    for (const Case &c : {Case{"state", "done"}, Case{"rows_json", "{"}, Case{"rows_json", R"([{"row_number": 2}])"},
                          Case{"errors_json", "null"}}) {
        SCOPED_TRACE(c.value);
        // A column name cannot be bound as a parameter, so it is joined into the statement. The
        // damaged value itself is bound.
        runCoro(device->db->runStatement(QString(u"UPDATE import_journal SET " + QString::fromLatin1(c.column)
                                                 + u" = ? WHERE id = ?"),
                                         {QString::fromUtf8(c.value), older}));
        EXPECT_THROW(runCoro(service.journalEntry(older)), FormatException);
        // From the second case on the state is pushed, which resume() would otherwise leave alone.
        // It still throws, so the whole journal is read before its state is looked at.
        EXPECT_THROW(runCoro(service.resume(older)), FormatException);
        // Puts all three columns back to readable values, so that each turn tests a single kind of
        // damage.
        runCoro(device->db->runStatement(QStringLiteral("UPDATE import_journal SET state = 'pushed', rows_json = '[]', "
                                                        "errors_json = '[]' WHERE id = ?"),
                                         {older}));
    }
}

// Whatever the preview offers reads back from the journal, so that no journal
// can stop the imports after it; a row that would not is refused unwritten.
TEST_F(ImportServiceTest, EveryImportableRowOfAPreviewReadsBackFromTheJournal)
{
    const auto cells = [](std::initializer_list<XlsxValue> values) {
        QList<XlsxCell> row;
        for (const XlsxValue &value : values)
            row.append(XlsxCell{value, std::nullopt});
        return row;
    };
    const QString klass = QStringLiteral("3-2");
    XlsxSheet sheet;
    // A header and seven data rows, several with dates at or past the edge. As a spreadsheet day
    // number 2,958,465 is 31 December 9999, so 3,000,000 lies beyond it, and 20266 is a five-digit
    // year. The last name is spelled in decomposed Hangul, which differs from the composed
    // spelling code unit by code unit.
    sheet.rows = {
        cells({QStringLiteral("날짜"), QStringLiteral("시간"), QStringLiteral("학생 이름"), QStringLiteral("반"),
               QStringLiteral("메모")}),
        cells({qint64(20260304), 0.375, QStringLiteral("가온"), klass, QStringLiteral("진로")}),
        cells({qint64(3'000'000), QStringLiteral("10:00"), QStringLiteral("나래"), klass}),
        cells({QStringLiteral("20266-03-10"), QStringLiteral("10:00"), QStringLiteral("나래"), klass}),
        cells({qint64(-700'000), QStringLiteral("10:00"), QStringLiteral("나래"), klass}),
        cells({qint64(0), QStringLiteral("10:00"), QStringLiteral("나래"), klass}),
        cells({qint64(2'958'465), 0.99999, QStringLiteral("다솜"), klass}),
        cells({QStringLiteral("3/4"), QStringLiteral("23:59"),
               QStringLiteral("다솜").normalized(QString::NormalizationForm_D), klass}),
    };
    const ImportPreview preview = ImportPreviewParser::parse(2026, runCoro(device->set->classes().all()), sheet,
                                                             runCoro(device->set->students().all()));
    const QList<ImportScheduleRow> rows = preview.scheduleRows();
    // Only three of the seven data rows may be offered for import. The comparisons below then
    // require exactly these to come back from the journal.
    ASSERT_EQ(rows.size(), 3);
    ImportService &service = makeService();
    runCoro(service._ensureJournal(kJournal, QStringLiteral("a.xlsx"), rows, preview.errorRows()));
    EXPECT_EQ(entry(kJournal).rows, rows);
    EXPECT_EQ(runCoro(service.latestUnfinishedJournal()).value_or(ImportJournalEntry{}).rows, rows);

    // The year 57370 has five digits, and a start time like that cannot be read back from the
    // journal. One such row is enough to refuse the whole call, so the good row beside it is not
    // stored either.
    ImportScheduleRow far = rows.first();
    far.startsAt = QDateTime(QDate(57370, 10, 28), QTime(0, 0), Qt::LocalTime);
    EXPECT_THROW(runCoro(service._ensureJournal(kOtherJournal, QStringLiteral("b.xlsx"), {rows.first(), far}, {})),
                 FormatException);
    EXPECT_FALSE(runCoro(service.journalEntry(kOtherJournal)).has_value());
}

// A journal an older version wrote that cannot be read back is set aside as
// failed, with the reason, and stops neither the imports before it nor its
// own undo.
TEST_F(ImportServiceTest, AJournalThatCannotBeReadIsSetAsideAsFailed)
{
    ImportService &service = makeService();
    // The readable journal is the older one. The damaged journal is therefore the latest, the one
    // that would block the search if it were not set aside.
    runCoro(service._ensureJournal(kOtherJournal, QStringLiteral("older.xlsx"), scheduleRows(1), {}));
    dev.clock.advance(std::chrono::seconds(5));
    runCoro(service._ensureJournal(kJournal, QStringLiteral("newer.xlsx"), scheduleRows(2), {}));
    // Writes the damage straight into the table, because _ensureJournal() refuses a row with such
    // a date.
    runCoro(device->db->runStatement(
        QStringLiteral("UPDATE import_journal SET rows_json = ? WHERE id = ?"),
        {QStringLiteral(R"([{"row_number": 2, "student_id": "x", "starts_at": "57370-10-28T00:00:00", "memo": null}])"),
         kJournal}));

    const QList<UnreadableImportJournal> failed = runCoro(service.failUnreadableJournals());
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].id, kJournal);
    EXPECT_EQ(failed[0].fileName, QStringLiteral("newer.xlsx"));
    EXPECT_TRUE(failed[0].message.startsWith(QStringLiteral("가져오기 기록을 읽지 못했어요: "))) << qPrintable(failed[0].message);
    // Reads the columns directly, since journalEntry() would throw on the damaged rows. The same
    // holds for the state check after the undo.
    const SqlRow marked = runCoro(device->db->selectOne(
        QStringLiteral("SELECT state, last_error FROM import_journal WHERE id = ?"), {kJournal}));
    EXPECT_EQ(marked.text(QStringLiteral("state")), QStringLiteral("failed"));
    EXPECT_EQ(marked.text(QStringLiteral("last_error")), failed[0].message);
    EXPECT_TRUE(runCoro(service.failUnreadableJournals()).isEmpty()) << "set aside once";

    // A failed journal no longer counts as unfinished, so the older one is found and can be
    // completed. Resuming the failed one by its id still throws.
    EXPECT_EQ(runCoro(service.latestUnfinishedJournal()).value_or(ImportJournalEntry{}).id, kOtherJournal);
    EXPECT_EQ(runCoro(service.resume(kOtherJournal)), kOtherJournal);
    EXPECT_FALSE(runCoro(service.latestUnfinishedJournal()).has_value());
    EXPECT_THROW(runCoro(service.resume(kJournal)), FormatException);

    // The service never heard of its batch: there is nothing to take back.
    const ImportUndoOutcome outcome = runCoro(service.undo(kJournal));
    EXPECT_TRUE(outcome.deleted.isEmpty());
    EXPECT_EQ(runCoro(device->db->selectOne(QStringLiteral("SELECT state FROM import_journal WHERE id = ?"), {kJournal}))
                  .text(QStringLiteral("state")),
              QStringLiteral("undone"));
}

TEST_F(ImportServiceTest, UndoOfACleanBatchTakesEverythingBack)
{
    ImportService &service = makeService();
    runCoro(service._ensureJournal(kJournal, QStringLiteral("a.xlsx"), scheduleRows(3), {}));
    runCoro(service.resume(kJournal));
    // Separates the time of the deletion from the time the rows were written, so the comparison of
    // deletedAt below can tell them apart.
    dev.clock.advance(std::chrono::minutes(3));
    mutations = 0;

    const ImportUndoOutcome outcome = runCoro(service.undo(kJournal));
    QSet<QString> deletedIds;
    for (const UndoItem &item : outcome.deleted) {
        deletedIds.insert(item.id);
        EXPECT_EQ(item.version, 2) << "the service's deletion";
    }
    // The mirror keeps the deleted rows, so all three ids can still be read after the undo.
    EXPECT_EQ(deletedIds, ids(batchSchedules(kJournal)));
    EXPECT_EQ(outcome.deleted.size(), 3);
    EXPECT_TRUE(outcome.skippedEdited.isEmpty());
    EXPECT_TRUE(outcome.alreadyDeleted.isEmpty());
    EXPECT_EQ(mutations, 1);
    EXPECT_EQ(entry(kJournal).state, State::undone);
    // Deletion times are compared in whole seconds, which is why the clock goes through _seconds()
    // first.
    const qint64 now = ImportService::_seconds(dev.clock.now());
    for (const LocalMirrorRow &row : batchSchedules(kJournal)) {
        ASSERT_TRUE(row.deletedAt.has_value()) << qPrintable(row.id);
        EXPECT_EQ(row.deletedAt->toSecsSinceEpoch(), now);
        EXPECT_EQ(row.version, 2);
        EXPECT_FALSE(row.isDirty()) << "the deletion is the service's own";
    }
    // The undo applies the service's deletions as already known to it. If they were marked dirty,
    // the next sync would push them as changes of this device.
    EXPECT_TRUE(runCoro(device->set->dirtyRows(QStringLiteral("schedules"))).isEmpty());

    // A second undo finds everything deleted already and keeps the deletion
    // times the mirror has by then.
    device->sync();
    // Notes the deletion times after a sync, so that the second undo is measured against what the
    // mirror holds by then.
    QHash<QString, std::optional<QDateTime>> deletedAt;
    for (const LocalMirrorRow &row : batchSchedules(kJournal))
        deletedAt.insert(row.id, row.deletedAt);
    const ImportUndoOutcome again = runCoro(service.undo(kJournal));
    EXPECT_TRUE(again.deleted.isEmpty());
    EXPECT_EQ(again.alreadyDeleted.size(), 3);
    for (const LocalMirrorRow &row : batchSchedules(kJournal)) {
        EXPECT_EQ(row.deletedAt, deletedAt.value(row.id));
        EXPECT_FALSE(row.isDirty());
    }
}

// Sheet row 2 is edited and pushed, row 3 is edited only on this device, and row 4 is left as
// imported. Only row 4 may be deleted.
TEST_F(ImportServiceTest, UndoKeepsSchedulesEditedOnEitherSide)
{
    ImportService &service = makeService();
    runCoro(service._ensureJournal(kJournal, QStringLiteral("a.xlsx"), scheduleRows(3), {}));
    runCoro(service.resume(kJournal));
    const QString pushedEdit = ImportService::scheduleId(kJournal, 2);
    const QString localEdit = ImportService::scheduleId(kJournal, 3);
    device->put("schedules", {{"pre_memo", QStringLiteral("올린 수정")}}, pushedEdit);
    device->sync();
    // Comes after the sync on purpose: this edit stays dirty and is known to the device alone.
    device->put("schedules", {{"pre_memo", QStringLiteral("안 올린 수정")}}, localEdit);
    // The undo's own pass cannot reach the service, so the second edit stays here.
    wrapSync([](const fake::FakeRequest &) -> std::optional<fake::FakeResponse> {
        fake::FakeResponse dropped;
        dropped.dropConnection = true;
        return dropped;
    });

    const ImportUndoOutcome outcome = runCoro(service.undo(kJournal));
    const auto itemIds = [](const QList<UndoItem> &items) {
        QStringList list;
        for (const UndoItem &item : items)
            list.append(item.id);
        return list;
    };
    EXPECT_EQ(itemIds(outcome.deleted), QStringList{ImportService::scheduleId(kJournal, 4)});
    // The lists are compared in order, row 2 before row 3. The two edits are reported alike,
    // whether the service or only the device knew of them.
    EXPECT_EQ(itemIds(outcome.skippedEdited), (QStringList{pushedEdit, localEdit}));
    EXPECT_TRUE(outcome.alreadyDeleted.isEmpty());
    const auto local = runCoro(device->set->get(QStringLiteral("schedules"), localEdit));
    ASSERT_TRUE(local.has_value());
    EXPECT_FALSE(local->isDeleted());
    // The local edit is still waiting to be pushed: keeping the schedule must not cost the user
    // the change.
    EXPECT_TRUE(local->isDirty());
    EXPECT_FALSE(runCoro(device->set->get(QStringLiteral("schedules"), pushedEdit))->isDeleted());
}

// Schedules written here that the service never got (the sync failed) or
// refused are taken back by the undo too, and never reach another device.
TEST_F(ImportServiceTest, UndoTakesBackWhatTheServiceNeverHad)
{
    ImportService &service = makeService();
    runCoro(service._ensureJournal(kJournal, QStringLiteral("offline.xlsx"), scheduleRows(3), {}));
    runCoro(service._ensureJournal(kOtherJournal, QStringLiteral("refused.xlsx"), scheduleRows(2), {}));
    const QString refused = ImportService::scheduleId(kOtherJournal, 3);
    bool offline = false;
    const fake::FakeHandler devSync = dev.service.handler("POST", QStringLiteral("/sync"));
    dev.service.on("POST", QStringLiteral("/sync"), [&, devSync](const fake::FakeRequest &request) {
        if (offline) {
            fake::FakeResponse dropped;
            dropped.dropConnection = true;
            return dropped;
        }
        // The service turns the live row away; its deletion it takes.
        fake::FakeRequest kept = request;
        Json pushed = request.json();
        Json &schedules = pushed["changes"]["schedules"];
        const auto before = schedules.size();
        schedules.erase(std::remove_if(schedules.begin(), schedules.end(),
                                       [&](const Json &row) {
                                           // Only the live form of the row is turned away. Once
                                           // the undo has marked it deleted it passes, so the
                                           // deletion can reach the service.
                                           return row["id"] == refused.toStdString() && row["deleted_at"].is_null();
                                       }),
                        schedules.end());
        kept.body = json::dump(pushed);
        fake::FakeResponse answer = devSync(kept);
        Json body = json::parse(answer.body);
        if (schedules.size() != before)
            body["rejected"].push_back(Json{{"table", "schedules"}, {"id", refused.toStdString()}, {"code", "invalid_row"}});
        return fake::FakeResponse::json(answer.status, body);
    });
    // The order matters: this journal runs while the service answers, so one of its two rows goes
    // up and one is refused. The other journal runs offline and gets none of its rows up.
    EXPECT_THROW(runCoro(service.resume(kOtherJournal)), StateException);
    offline = true;
    EXPECT_THROW(runCoro(service.resume(kJournal)), StateException);
    ASSERT_EQ(batchSchedules(kJournal).size(), 3);
    ASSERT_EQ(batchSchedules(kOtherJournal).size(), 2);

    // Undone while the service still cannot be reached by a pass.
    mutations = 0;
    // Only "/sync" is cut off, so the undo request itself is still answered. The service has none
    // of these schedules, and all three are reported as deleted from what the device holds.
    const ImportUndoOutcome offlineOutcome = runCoro(service.undo(kJournal));
    EXPECT_EQ(offlineOutcome.deleted.size(), 3);
    EXPECT_TRUE(offlineOutcome.skippedEdited.isEmpty());
    EXPECT_EQ(entry(kJournal).state, State::undone);
    EXPECT_EQ(mutations, 1);
    offline = false;
    const ImportUndoOutcome refusedOutcome = runCoro(service.undo(kOtherJournal));
    EXPECT_EQ(refusedOutcome.deleted.size(), 2) << "the one the service had, and the one it refused";
    EXPECT_TRUE(refusedOutcome.skippedEdited.isEmpty());
    for (const QString &journal : {kJournal, kOtherJournal})
        for (const LocalMirrorRow &row : batchSchedules(journal))
            EXPECT_TRUE(row.isDeleted()) << qPrintable(row.id);

    // Pushes the deletions that were made here while no pass could get through.
    device->sync();
    const auto other = secondDevice();
    other->sync();
    for (const QString &journal : {kJournal, kOtherJournal})
        for (const LocalMirrorRow &row : batchSchedules(journal, other.get()))
            EXPECT_TRUE(row.isDeleted()) << qPrintable(row.id);
    other->close();
    // Asks the service directly: no live schedule may still point to an import batch.
    for (const Json &row : dev.state.sync().liveRows(userId, QStringLiteral("schedules")))
        EXPECT_TRUE(row.value("import_batch_id", Json()).is_null()) << row.dump();
}

TEST_F(ImportServiceTest, UndoOfAJournalTheServiceNeverSawEndsUndone)
{
    ImportService &service = makeService();
    runCoro(service._ensureJournal(kJournal, QStringLiteral("a.xlsx"), scheduleRows(2), {}));
    // The journal is still prepared, so a batch the service does not know is an expected case. The
    // undo returns three empty lists, marks the journal undone and sends no change notification.
    const ImportUndoOutcome outcome = runCoro(service.undo(kJournal));
    EXPECT_TRUE(outcome.deleted.isEmpty() && outcome.skippedEdited.isEmpty() && outcome.alreadyDeleted.isEmpty());
    EXPECT_EQ(entry(kJournal).state, State::undone);
    EXPECT_EQ(mutations, 0);

    // Past prepared the batch must exist: the service's answer stands.
    runCoro(service._ensureJournal(kOtherJournal, QStringLiteral("b.xlsx"), scheduleRows(2), {}));
    // Claims a created batch without having made one. From this state on an unknown batch is a
    // real error, so it reaches the caller and the journal keeps its state.
    runCoro(service._setState(kOtherJournal, State::serverCreated));
    EXPECT_THROW(runCoro(service.undo(kOtherJournal)), ApiException);
    EXPECT_EQ(entry(kOtherJournal).state, State::serverCreated);
}

// Talks to the development service through the client alone, without ImportService, and pins down
// the answers the other tests build on.
TEST_F(ImportServiceTest, TheDevelopmentServiceKeepsBatchesPerAccount)
{
    const auto create = [](Device &on, const QString &id) {
        return runCoro(on.client->createImportBatch({}, QStringLiteral("a.xlsx"), id, 1)).id;
    };
    // Turns the outcome of a call into a short text such as "404 not_found", or "ok" when nothing
    // is thrown, so that status and code are compared together.
    const auto statusOf = [](const std::function<void()> &call) {
        try {
            call();
        } catch (const ApiException &error) {
            return QString(QString::number(error.statusCode()) + u' ' + error.code().value_or(QString()));
        }
        return QStringLiteral("ok");
    };
    EXPECT_EQ(create(*device, kJournal), kJournal);
    EXPECT_EQ(create(*device, kJournal), kJournal) << "the same batch again";
    EXPECT_EQ(dev.state.importBatches().batchCount(userId), 1);
    EXPECT_EQ(statusOf([&] { create(*device, QStringLiteral("not-a-uuid")); }), QStringLiteral("422 validation_error"));
    EXPECT_EQ(statusOf([&] { runCoro(device->client->undoImportBatch(kOtherJournal)); }), QStringLiteral("404 not_found"));

    // A separate account, not a second device of the first one: it signs up with its own address
    // and the code mailed to it.
    Device other(QStringLiteral("device-B"), dev.service.baseUrl(), dev.clock);
    const QString email = QStringLiteral("other@example.com");
    runCoro(other.client->startSignup(email));
    runCoro(other.client->verifySignup(email, dev.mailed.value(email), QString::fromLatin1(dev.kPassword)));
    // Batch ids are unique across accounts, so creating one that another account holds is a
    // conflict. Undoing it gives the same answer as for a batch that does not exist.
    EXPECT_EQ(statusOf([&] { create(other, kJournal); }), QStringLiteral("409 conflict"));
    EXPECT_EQ(statusOf([&] { runCoro(other.client->undoImportBatch(kJournal)); }), QStringLiteral("404 not_found"));

    // The batch was announced but no schedule was ever pushed for it, so the undo deletes nothing
    // and still stamps the batch as undone.
    EXPECT_TRUE(runCoro(device->client->undoImportBatch(kJournal)).deleted.isEmpty());
    EXPECT_TRUE(dev.state.importBatches().batch(kJournal).value()["undone_at"].is_string());
}

} // namespace
} // namespace norvash
