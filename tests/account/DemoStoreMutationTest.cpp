// The desktop store's writes against a real signed-in session: each one
// checks its input, writes through the repositories and completes only once
// the store shows the result.
#include "DemoStoreFixture.h"

#include "account/store/DesktopPreferences.h"
#include "account/sync/SyncEngine.h"

using namespace norvash;
using namespace norvash::test;

namespace {

// The search is linear and returns the shared pointer itself, so a test can compare object
// identity across reloads as well as fields. A missing id gives nullptr, which the removal tests
// compare against directly.
template<typename T>
std::shared_ptr<const T> byId(const QList<std::shared_ptr<const T>> &list, const QString &id)
{
    for (const auto &entry : list)
        if (entry->id == id)
            return entry;
    return nullptr;
}

// The error of a failing task: its type's argument name (when it has one)
// and its message.
struct Failure {
    // Stays empty when the exception type carries no argument name, as with FormatException.
    QString argument;
    QString message;
    bool formatError = false;
};

// Runs the task to its end and turns the outcome into a value, so that a test can check a refusal
// in one expression. C++ enters the first handler that matches, so the two specific types have to
// stand before Exception. An exception outside these three types passes through and fails the
// test.
Failure storeFailureOf(QCoro::Task<> task)
{
    try {
        // QCoro tasks can only be moved, hence the by-value parameter that is handed on here.
        runCoro(std::move(task));
    } catch (const ArgumentException &error) {
        return {error.argumentName(), error.message()};
    } catch (const FormatException &error) {
        return {QString(), error.message(), true};
    } catch (const Exception &error) {
        return {QString(), error.message()};
    }
    // Reached only when the task succeeded. The placeholder texts match no expected argument or
    // message, so a write that should have been refused fails the caller's comparison.
    return {QStringLiteral("<none>"), QStringLiteral("<no failure>")};
}

// Signs in before each test but leaves the store unbound, so a test can still set the time or put
// rows in place before roster() or bindAndLoad() loads them.
class MutationTest : public DemoStoreTest {
public:
    void SetUp() override
    {
        DemoStoreTest::SetUp();
        signIn();
    }

    // Three students (1, 2 and 5) and the store loaded.
    void roster()
    {
        // The gap between 2 and 5 is deliberate test data: it separates "highest number plus one"
        // from a plain count or from filling the first free number.
        putStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
        putStudent(QStringLiteral("s2"), QStringLiteral("이두리"), 2);
        putStudent(QStringLiteral("s5"), QStringLiteral("박다섯"), 5);
        bindAndLoad();
        // A fatal assertion in a helper leaves only the helper; the calling test goes on after it.
        ASSERT_EQ(store.state(), DemoStoreState::hydrated) << storeError().toStdString();
    }

    // The day is given at midnight and the time separately as text, because the store is expected
    // to join them. No id or title is set, so both have to come from the store.
    Schedule reservation(const QString &studentId, const QString &time) const
    {
        Schedule schedule;
        schedule.date = QDateTime(QDate(2026, 3, 12), QTime(0, 0));
        schedule.studentId = studentId;
        schedule.time = time;
        schedule.preMemo = QStringLiteral("준비");
        schedule.setReminders(QList<int>{10, 1440});
        return schedule;
    }

    // Source and topics are the labels shown to the user; the rows hold codes for them instead.
    // The day, 27 February 2026, lies just before the March start of the academic year and so
    // belongs to 2025.
    CounselRecord record(const QString &studentId) const
    {
        CounselRecord value;
        value.studentId = studentId;
        value.occurredAt = QDateTime(QDate(2026, 2, 27), QTime(15, 0));
        value.source = QStringLiteral("글 입력");
        value.topics = {QStringLiteral("진로"), QStringLiteral("생활지도")};
        value.originalText = QStringLiteral("상담 내용");
        value.aiDraft = QStringLiteral("정리된 글");
        value.formatKey = QStringLiteral("fmt_neis");
        return value;
    }

    // Reading by id also finds soft-deleted rows, which lets a test look at isDeleted() after a
    // removal.
    std::optional<LocalMirrorRow> row(const QString &table, const QString &id)
    {
        return runCoro(repos().get(table, id));
    }
    // Soft-deleted rows are not counted; all() returns them only when its second argument is true.
    qsizetype liveRows(const QString &table) { return runCoro(repos().all(table)).size(); }
};

} // namespace

// --- roster -----------------------------------------------------------------------

TEST_F(MutationTest, TheFirstStudentOfAnAccountWithoutClassesMakesOurClass)
{
    // The time has to be set before the write that derives the year from it. The academic year
    // changes on 1 March, so on 28 February 2026 a new class still belongs to 2025.
    now = QDateTime(QDate(2026, 2, 28), QTime(9, 0));
    bindAndLoad();
    // The spaces around the name are there to be trimmed: the store shows it without them. With no
    // students yet, numbering starts at 1.
    runCoro(store.addStudent(QStringLiteral("  김하나 ")));
    const QList<LocalMirrorRow> classes = runCoro(repos().all(QStringLiteral("classes")));
    ASSERT_EQ(classes.size(), 1);
    EXPECT_EQ(classes.first().payload.value(QStringLiteral("name")), MirrorValue(QStringLiteral("우리 반")));
    EXPECT_EQ(classes.first().payload.value(QStringLiteral("academic_year")), MirrorValue(2025));
    // The account gives no grade to go by, so the column stays null and is not filled with a
    // made-up number.
    EXPECT_TRUE(classes.first().payload.value(QStringLiteral("grade")).isNull());
    // The store already shows the new student when the write completes.
    ASSERT_EQ(store.students().size(), 1);
    EXPECT_EQ(store.students().first()->name, QStringLiteral("김하나"));
    EXPECT_EQ(store.students().first()->number, 1);
    EXPECT_EQ(store.className(), QStringLiteral("우리 반"));
}

TEST_F(MutationTest, NewStudentsFollowTheHighestNumberAndBlankNamesAreRefused)
{
    roster();
    runCoro(store.addStudent(QStringLiteral("최여섯")));
    // The highest number is 5, so the next is 6; counting the three students would have given 4.
    EXPECT_EQ(byId(store.students(), store.students().last()->id)->number, 6);
    // The new student joins the class that is already there; a second one would make this 2.
    EXPECT_EQ(liveRows(QStringLiteral("classes")), 1);

    const qsizetype before = liveRows(QStringLiteral("students"));
    // QString::trimmed() does not count U+FEFF as a space, so the second value stays non-empty
    // after plain trimming and is refused only if the name check strips that character too.
    for (const QString &blank : {QString(), QStringLiteral("  \uFEFF")}) {
        const Failure failure = storeFailureOf(store.addStudent(blank));
        EXPECT_EQ(failure.argument, QStringLiteral("name"));
        const Failure rename = storeFailureOf(store.renameStudent(*store.students().first(), blank));
        EXPECT_EQ(rename.argument, QStringLiteral("name"));
    }
    // This covers the refused adds; a rename that slipped through would not change the number of
    // rows.
    EXPECT_EQ(liveRows(QStringLiteral("students")), before);
}

// The object taken before the reload is used for each later call, as a page would do that still
// holds an old list entry.
TEST_F(MutationTest, RenameAndRemoveFindTheStudentByIdAcrossReloads)
{
    roster();
    const StudentPtr earlier = byId(store.students(), QStringLiteral("s2"));
    runCoro(store.addStudent(QStringLiteral("최여섯")));
    // The comparison is between pointers. It makes sure that the reload replaced the objects;
    // otherwise the calls below would not be passing an outdated one.
    ASSERT_NE(byId(store.students(), QStringLiteral("s2")), earlier);

    runCoro(store.renameStudent(*earlier, QStringLiteral(" 이두리나 ")));
    EXPECT_EQ(byId(store.students(), QStringLiteral("s2"))->name, QStringLiteral("이두리나"));

    // The student is found through the id in the outdated object, although the name in it has
    // changed since.
    runCoro(store.removeStudent(*earlier, false));
    EXPECT_EQ(byId(store.students(), QStringLiteral("s2")), nullptr);
    // The id now names no student, so the rename has to fail and must not bring the row back.
    EXPECT_EQ(storeFailureOf(store.renameStudent(*earlier, QStringLiteral("누구"))).message,
              QStringLiteral("Student no longer exists."));
}

TEST_F(MutationTest, RemovingAStudentWithDataRemovesTheirRecordsAndReservations)
{
    roster();
    CounselRecord value = record(QStringLiteral("s1"));
    runCoro(store.addRecord(value));
    runCoro(store.addSchedule(reservation(QStringLiteral("s1"), QStringLiteral("10:30"))));
    // Without these two checks the empty lists at the end would prove nothing, since they would
    // also be empty if the adds had done nothing.
    ASSERT_EQ(store.records().size(), 1);
    ASSERT_EQ(store.schedules().size(), 1);

    // The second argument decides about the student's data: true takes the records and
    // reservations along with the student.
    runCoro(store.removeStudent(*byId(store.students(), QStringLiteral("s1")), true));
    EXPECT_TRUE(store.records().isEmpty());
    EXPECT_TRUE(store.schedules().isEmpty());
    EXPECT_EQ(byId(store.students(), QStringLiteral("s1")), nullptr);
}

// --- reservations -------------------------------------------------------------------

TEST_F(MutationTest, ReservationsAreCheckedBeforeAnythingIsWritten)
{
    roster();
    // For a format error only the exception type is compared, so those cases leave argument and
    // message empty. The student id is optional because a reservation may carry none at all.
    struct Case {
        std::optional<QString> studentId;
        QString time;
        QString argument;
        QString message;
        bool formatError;
    };
    // The student cases have a valid time, so only the student can be the reason. The time cases
    // fail in different ways: "9시" has no colon, "ab:cd" has one but no digits, and "25:00" is
    // numeric but beyond hour 23.
    const QList<Case> cases{
        {QStringLiteral("nobody"), QStringLiteral("10:00"), QStringLiteral("studentId"), QStringLiteral("Unknown student."), false},
        {std::nullopt, QStringLiteral("10:00"), QStringLiteral("studentId"), QStringLiteral("Unknown student."), false},
        {QStringLiteral("s1"), QStringLiteral("9시"), QString(), QString(), true},
        {QStringLiteral("s1"), QStringLiteral("ab:cd"), QString(), QString(), true},
        {QStringLiteral("s1"), QStringLiteral("25:00"), QString(), QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time.toStdString());
        // The helper takes only a plain id, so the case's id, possibly unset, replaces it
        // afterwards.
        Schedule schedule = reservation(QStringLiteral("s1"), c.time);
        schedule.studentId = c.studentId;
        const Failure failure = storeFailureOf(store.addSchedule(schedule));
        EXPECT_EQ(failure.formatError, c.formatError);
        if (!c.formatError) {
            EXPECT_EQ(failure.argument, c.argument);
            // Only the end is compared, which leaves room for text in front of the reason.
            EXPECT_TRUE(failure.message.endsWith(c.message)) << failure.message.toStdString();
        }
    }
    // Checked once after the loop: a row written by any of the five cases would still be here.
    EXPECT_EQ(liveRows(QStringLiteral("schedules")), 0);
}

TEST_F(MutationTest, AddUpdateAndRemoveAReservation)
{
    roster();
    // The single-digit hour is normalised. "9:05" is stored as "09:05" and joined with midnight of
    // 12 March to give 12 March, 9:05.
    runCoro(store.addSchedule(reservation(QStringLiteral("s1"), QStringLiteral("9:05"))));
    ASSERT_EQ(store.schedules().size(), 1);
    // Kept for the rest of the test, so the update, the removal and the last refused update all
    // get this first version of the object.
    const SchedulePtr added = store.schedules().first();
    EXPECT_EQ(added->time, QStringLiteral("09:05"));
    // This title is filled in for display only; the row checked below holds null for it.
    EXPECT_EQ(added->title, QStringLiteral("상담"));
    EXPECT_EQ(added->studentName, QStringLiteral("김하나"));
    EXPECT_EQ(added->notificationMinutesBefore, (QList<int>{10, 1440}));
    EXPECT_EQ(added->date, QDateTime(QDate(2026, 3, 12), QTime(9, 5)));
    const std::optional<LocalMirrorRow> stored = row(QStringLiteral("schedules"), *added->id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->payload.value(QStringLiteral("title")).isNull());
    EXPECT_EQ(stored->payload.value(QStringLiteral("type")), MirrorValue(QStringLiteral("counsel")));

    // Editing does not check the roster.
    runCoro(repos().students().softDelete(QStringLiteral("s5")));
    // copyWith changes what it is given and carries the rest over: the preparation note is not
    // passed here and still reads the same after the update.
    Schedule moved = added->copyWith(QDateTime(QDate(2026, 3, 13), QTime(0, 0)), std::nullopt,
                                     QStringLiteral("박다섯"), QStringLiteral("s5"), QStringLiteral("14:00"));
    // Replaces the whole list, so the former 10 and 1440 are gone and the single value 30 remains.
    moved.setReminders(QList<int>{30});
    runCoro(store.updateSchedule(*added, moved));
    // Still one entry: the update changed the existing row and did not add another.
    ASSERT_EQ(store.schedules().size(), 1);
    const SchedulePtr updated = store.schedules().first();
    EXPECT_EQ(updated->studentId, QStringLiteral("s5"));
    EXPECT_EQ(updated->studentName, QStringLiteral("박다섯"));
    EXPECT_EQ(updated->date, QDateTime(QDate(2026, 3, 13), QTime(14, 0)));
    EXPECT_EQ(updated->preMemo, QStringLiteral("준비"));
    EXPECT_EQ(updated->notifyMinutesBefore, 30);

    // The page's old object is found by id.
    runCoro(store.removeSchedule(*added));
    EXPECT_TRUE(store.schedules().isEmpty());
    // Updating a removed reservation is refused and does not create it anew.
    EXPECT_EQ(storeFailureOf(store.updateSchedule(*added, moved)).message, QStringLiteral("Schedule is no longer available."));
}

// Without an id the store can go only by content, so the outcome depends on how many reservations
// have the same content.
TEST_F(MutationTest, AnIdLessReservationIsRemovedOnlyWhenItMatchesExactlyOne)
{
    roster();
    const Schedule twin = reservation(QStringLiteral("s2"), QStringLiteral("11:00"));
    runCoro(store.addSchedule(twin));
    // The probe is copied from what the store shows and not from twin, because the store has
    // filled in the title and joined date and time. After the id is reset, it differs from the
    // shown entry in nothing else.
    Schedule probe = *store.schedules().first();
    probe.id.reset();
    runCoro(store.removeSchedule(probe));
    EXPECT_TRUE(store.schedules().isEmpty());

    runCoro(store.addSchedule(twin));
    // The second add is not treated as a duplicate; it makes another reservation with its own id
    // and the same content.
    runCoro(store.addSchedule(twin));
    probe = *store.schedules().first();
    probe.id.reset();
    EXPECT_EQ(storeFailureOf(store.removeSchedule(probe)).message, QStringLiteral("Schedule is no longer available."));
    // With two equal candidates the store picks neither, so both remain.
    EXPECT_EQ(store.schedules().size(), 2);
}

// The lead time is the user's own preference, else the configured value, else 10 minutes. The
// evening reminder adds 1440 minutes, which is one day, behind it.
TEST_F(MutationTest, DefaultReminderMinutes)
{
    struct Case {
        Json configured; // null: none
        std::optional<int> preferred;
        bool eveningBefore;
        QList<int> expected;
    };
    // Configured values may be text or numbers. "15" counts as 15, the preference 5 wins over it,
    // 20.7 is cut down to 20, and the negative "-3" is dropped in favour of 10.
    const QList<Case> cases{
        {Json(), std::nullopt, true, {10, 1440}},
        {Json("15"), std::nullopt, true, {15, 1440}},
        {Json("15"), 5, false, {5}},
        {Json(20.7), std::nullopt, false, {20}},
        {Json("-3"), std::nullopt, false, {10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.configured.dump());
        // "None" means that the key is absent from the object, not that it is there with a null
        // value.
        config = c.configured.is_null() ? Json::object() : Json{{"reminder.lead_minutes_default", c.configured}};
        // The session is opened anew after the configuration was replaced, so the store is bound
        // to one that started with this case's value.
        runCoro(session().signOut());
        signIn();
        DesktopPreferences preferences(session().scope()->sharedDatabase());
        // Both preferences are written in each case, an unset one included, so that nothing
        // carries over from the case before.
        runCoro(preferences.setReminderLeadMinutes(c.preferred));
        runCoro(preferences.setEveningBeforeReminder(c.eveningBefore));
        bindAndLoad();
        EXPECT_EQ(runCoro(store.defaultScheduleNotificationMinutes()), c.expected);
    }
    // Without an account database there is no preference and no evening reminder.
    store.clearScope();
    // The configured value is taken away as well, which leaves only the built-in 10.
    config = Json::object();
    EXPECT_EQ(runCoro(store.defaultScheduleNotificationMinutes()), QList<int>{10});
}

// --- counselling records ----------------------------------------------------------------

TEST_F(MutationTest, AddingARecordWritesAConfirmedSessionWithItsRecord)
{
    roster();
    // The current day lies in academic year 2026 while the conversation took place in 2025. The
    // year checked below can therefore only come from the record's own date.
    now = QDateTime(QDate(2026, 3, 9), QTime(10, 0));
    CounselRecord voice = record(QStringLiteral("s1"));
    // This label is not kept as text. It becomes "voice" on the session and "recording" on the
    // record, and is shown again as the shorter "녹음".
    voice.source = QStringLiteral("녹음 파일");
    // A fixed id lets the test find the row and later add the same record a second time.
    voice.id = QStringLiteral("session-1");
    runCoro(store.addRecord(voice));

    ASSERT_EQ(store.records().size(), 1);
    const CounselRecordPtr shown = store.records().first();
    EXPECT_EQ(shown->source, QStringLiteral("녹음"));
    EXPECT_EQ(shown->topics, (QStringList{QStringLiteral("진로"), QStringLiteral("생활지도")}));
    EXPECT_TRUE(shown->confirmed);
    const std::optional<LocalMirrorRow> session = row(QStringLiteral("sessions"), QStringLiteral("session-1"));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->payload.value(QStringLiteral("source")), MirrorValue(QStringLiteral("voice")));
    EXPECT_EQ(session->payload.value(QStringLiteral("status")), MirrorValue(QStringLiteral("confirmed")));
    // 27 February counts to the academic year before.
    EXPECT_EQ(session->payload.value(QStringLiteral("academic_year")), MirrorValue(2025));
    // The labels are stored as codes in the order given: 진로 as "career", 생활지도 as "behavior".
    EXPECT_EQ(session->payload.value(QStringLiteral("topics")),
              MirrorValue(QStringList{QStringLiteral("career"), QStringLiteral("behavior")}));
    EXPECT_EQ(session->payload.value(QStringLiteral("confirmed_at")), MirrorValue(now.toUTC()));
    // The store chose the id of the record row, so the test follows the link in the session to
    // find it.
    const std::optional<LocalMirrorRow> linked =
        row(QStringLiteral("records"), *session->payload.value(QStringLiteral("record_id")).text());
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->payload.value(QStringLiteral("capture_source")), MirrorValue(QStringLiteral("recording")));

    // The same id again creates nothing, but the store still reloads.
    exec(QStringLiteral("UPDATE sessions SET final_text = '바뀐 글' WHERE id = 'session-1'"));
    // The object still carries its first text. Seeing the changed text afterwards shows that the
    // add neither wrote over the row nor left the old list in place.
    runCoro(store.addRecord(voice));
    EXPECT_EQ(liveRows(QStringLiteral("sessions")), 1);
    EXPECT_EQ(store.records().first()->aiDraft, QStringLiteral("바뀐 글"));

    CounselRecord stranger = record(QStringLiteral("nobody"));
    const Failure failure = storeFailureOf(store.addRecord(stranger));
    EXPECT_EQ(failure.argument, QStringLiteral("studentId"));
    EXPECT_TRUE(failure.message.endsWith(QStringLiteral("Unknown student.")));
}

TEST_F(MutationTest, EditingARecordKeepsItsConfirmationTime)
{
    roster();
    const QDateTime confirmed(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    // One session already has a confirmation time, the other is still a draft. The same edit has
    // to keep the first time and set the second.
    putSession(QStringLiteral("kept"), {{QStringLiteral("confirmed_at"), confirmed}});
    putSession(QStringLiteral("fresh"), {{QStringLiteral("status"), QStringLiteral("draft_ready")}});
    // The rows were written past the store, which shows them only after a reload.
    reload();

    for (const QString &id : {QStringLiteral("kept"), QStringLiteral("fresh")}) {
        const CounselRecordPtr current = byId(store.records(), id);
        ASSERT_TRUE(current);
        // The edit is made on a copy. The update takes the shown object to find the record and the
        // copy for the new values.
        CounselRecord edited = *current;
        edited.topics = {QStringLiteral("학업")};
        edited.aiDraft = QStringLiteral("고친 글");
        runCoro(store.updateRecord(*current, edited));
    }
    const auto kept = row(QStringLiteral("sessions"), QStringLiteral("kept"));
    const auto fresh = row(QStringLiteral("sessions"), QStringLiteral("fresh"));
    EXPECT_EQ(kept->payload.value(QStringLiteral("confirmed_at")), MirrorValue(confirmed));
    // Saving a draft confirms it, so it gets the current time in UTC and its status changes too.
    EXPECT_EQ(fresh->payload.value(QStringLiteral("confirmed_at")), MirrorValue(now.toUTC()));
    EXPECT_EQ(fresh->payload.value(QStringLiteral("status")), MirrorValue(QStringLiteral("confirmed")));
    EXPECT_EQ(fresh->payload.value(QStringLiteral("topics")), MirrorValue(QStringList{QStringLiteral("academic")}));
    EXPECT_EQ(byId(store.records(), QStringLiteral("fresh"))->aiDraft, QStringLiteral("고친 글"));
}

// The student check has one exception: a record may keep the student it already has, even one no
// longer on the roster. Moving it to some other unknown student is refused.
TEST_F(MutationTest, ARecordOfADeletedStudentStaysEditableWithThatStudent)
{
    roster();
    putSession(QStringLiteral("r1"), {{QStringLiteral("student_id"), QStringLiteral("s5")}});
    // Deleting the student here leaves the session row alone, so the record can still be found
    // after the reload.
    runCoro(repos().students().softDelete(QStringLiteral("s5")));
    reload();
    const CounselRecordPtr current = byId(store.records(), QStringLiteral("r1"));
    ASSERT_TRUE(current);

    CounselRecord edited = *current;
    edited.originalText = QStringLiteral("고친 내용");
    runCoro(store.updateRecord(*current, edited));
    EXPECT_EQ(byId(store.records(), QStringLiteral("r1"))->originalText, QStringLiteral("고친 내용"));

    // Differs from both the stored student and the roster, so the exception for the unchanged
    // student does not apply.
    edited.studentId = QStringLiteral("other-unknown");
    const Failure failure = storeFailureOf(store.updateRecord(*current, edited));
    EXPECT_EQ(failure.argument, QStringLiteral("studentId"));
    // The refused update left the stored student as it was.
    EXPECT_EQ(row(QStringLiteral("sessions"), QStringLiteral("r1"))->payload.value(QStringLiteral("student_id")),
              MirrorValue(QStringLiteral("s5")));
}

// --- vanished objects -------------------------------------------------------------------

TEST_F(MutationTest, ObjectsThatVanishedAreRefused)
{
    roster();
    putSession(QStringLiteral("r1"), {});
    runCoro(store.addTodo(QStringLiteral("할 일"), std::nullopt, false));
    reload();
    const StudentPtr student = byId(store.students(), QStringLiteral("s1"));
    // From here on the name hides the fixture's record() helper. The shared pointers keep the
    // three objects alive after the reload has dropped them from the store.
    const CounselRecordPtr record = byId(store.records(), QStringLiteral("r1"));
    const TodoPtr todo = store.todos().first();
    // Deleting through the repositories takes the rows away without the store's own remove
    // methods, as if it had happened elsewhere.
    runCoro(repos().students().softDelete(QStringLiteral("s1")));
    runCoro(repos().sessions().softDelete(QStringLiteral("r1")));
    runCoro(repos().todos().softDelete(*todo->id));
    reload();

    EXPECT_EQ(storeFailureOf(store.removeStudent(*student, false)).message, QStringLiteral("Student no longer exists."));
    // The new values equal the old ones, so the missing row is the only possible reason for the
    // refusal.
    EXPECT_EQ(storeFailureOf(store.updateRecord(*record, *record)).message, QStringLiteral("Record no longer exists."));
    EXPECT_EQ(storeFailureOf(store.toggleTodo(*todo)).message, QStringLiteral("Todo no longer exists."));
    EXPECT_EQ(storeFailureOf(store.removeTodo(*todo)).message, QStringLiteral("Todo no longer exists."));
}

// --- day memos and to-dos -----------------------------------------------------------------

TEST_F(MutationTest, DayMemosAreAddressedByDayAndPosition)
{
    roster();
    // Memos are kept per date, and the time of day plays no part: 8:00 and 9:00 land in the same
    // list, in the order they were added.
    const QDateTime morning(QDate(2026, 3, 9), QTime(8, 0));
    // Unlike a student's name, the text is kept with its surrounding spaces.
    runCoro(store.addDayMemo(morning, QStringLiteral(" 회의 ")));
    runCoro(store.addDayMemo(morning.addSecs(3600), QStringLiteral("상담")));
    EXPECT_EQ(store.dayMemos().value(morning.date()),
              (QStringList{QStringLiteral(" 회의 "), QStringLiteral("상담")}));

    // Positions count from zero, so 1 is the second memo; 10:00 still addresses the same day.
    runCoro(store.updateDayMemo(morning.addSecs(7200), 1, QStringLiteral("학부모 상담")));
    EXPECT_EQ(store.dayMemos().value(morning.date()).at(1), QStringLiteral("학부모 상담"));

    // Out of range: nothing happens.
    const qint64 revision = session().dataRevision();
    // With two memos the valid positions are 0 and 1. Position 2 is just past the end, the next
    // day has no memos at all, and -1 lies before the start. The unchanged revision shows that
    // none of these calls wrote anything.
    runCoro(store.updateDayMemo(morning, 2, QStringLiteral("없음")));
    runCoro(store.updateDayMemo(morning.addDays(1), 0, QStringLiteral("없음")));
    runCoro(store.removeDayMemo(morning, -1));
    EXPECT_EQ(session().dataRevision(), revision);

    runCoro(store.removeDayMemo(morning, 0));
    // The remaining memo moves up to position 0.
    EXPECT_EQ(store.dayMemos().value(morning.date()), QStringList{QStringLiteral("학부모 상담")});
}

TEST_F(MutationTest, TodosToggleRemoveAndRestore)
{
    roster();
    const QDateTime due(QDate(2026, 3, 13), QTime(0, 0));
    runCoro(store.addTodo(QStringLiteral("가정통신문"), due, true));
    ASSERT_EQ(store.todos().size(), 1);
    const TodoPtr added = store.todos().first();
    EXPECT_TRUE(added->weekly);
    EXPECT_EQ(added->dueDate, due);

    runCoro(store.toggleTodo(*added));
    EXPECT_TRUE(store.todos().first()->done);
    EXPECT_EQ(store.todos().first()->doneAt, now);
    // The object passed still says "not done". That the second call clears the mark shows that the
    // toggle starts from the current state and not from the one handed in.
    runCoro(store.toggleTodo(*added));
    EXPECT_FALSE(store.todos().first()->done);
    EXPECT_EQ(store.todos().first()->doneAt, std::nullopt);

    // The second argument says whether the due date is to be changed. With false the missing date
    // is ignored and the old one stays; with true, as in the next update, it clears the date.
    runCoro(store.updateTodo(*added, false, std::nullopt, false, QStringLiteral("가정통신문 걷기")));
    const TodoPtr edited = store.todos().first();
    EXPECT_EQ(edited->content, QStringLiteral("가정통신문 걷기"));
    EXPECT_EQ(edited->dueDate, due);
    EXPECT_FALSE(edited->weekly);
    runCoro(store.updateTodo(*edited, true, std::nullopt, false, edited->content));
    EXPECT_EQ(store.todos().first()->dueDate, std::nullopt);

    // Marked done first, so that the restore has a completion time to bring back.
    runCoro(store.toggleTodo(*store.todos().first()));
    // A copy of the value, taken before the removal, holds all that the restore needs.
    const Todo before = *store.todos().first();
    runCoro(store.removeTodo(before));
    EXPECT_TRUE(store.todos().isEmpty());
    runCoro(store.restoreTodo(before, 0));
    ASSERT_EQ(store.todos().size(), 1);
    const TodoPtr restored = store.todos().first();
    EXPECT_EQ(restored->id, before.id);
    EXPECT_EQ(restored->content, before.content);
    EXPECT_EQ(restored->doneAt, before.doneAt);
    EXPECT_EQ(liveRows(QStringLiteral("todos")), 1);
    // Deleted rows are counted here too. One in total means that the restore revived the old row;
    // a new row beside it would give 2.
    EXPECT_EQ(runCoro(repos().all(QStringLiteral("todos"), true)).size(), 1);
}

TEST_F(MutationTest, TodosHeldFromBeforeASyncReloadChangeTheirOwnRowsAndGoOut)
{
    roster();
    runCoro(store.addTodo(QStringLiteral("가정통신문"), std::nullopt, false));
    runCoro(store.addTodo(QStringLiteral("우유 급식 신청서"), std::nullopt, false));
    ASSERT_EQ(store.todos().size(), 2);
    // Returns a copy, so later reloads cannot change what the test holds. A text that is not found
    // gives a to-do without an id, which the assertion below catches.
    const auto held = [this](const QString &content) {
        for (const TodoPtr &todo : store.todos())
            if (todo->content == content)
                return *todo;
        return Todo{};
    };
    // What the to-do list holds: copies made before the pass below.
    const Todo letter = held(QStringLiteral("가정통신문"));
    const Todo milk = held(QStringLiteral("우유 급식 신청서"));
    ASSERT_TRUE(letter.id && milk.id);

    // A sync pass brings a to-do written on another device; the store reloads.
    QList<Json> pushed;
    service.on("POST", QStringLiteral("/sync"), [&pushed](const fake::FakeRequest &request) {
        // Read before the request is appended; afterwards the list is never empty. Only the first
        // pass brings the foreign to-do, later ones answer with no changes.
        const bool first = pushed.isEmpty();
        pushed.append(request.json());
        const Json other = Json::parse(R"({"changes":{"todos":[{"id":"td-other","content":"다른 기기 할 일",
            "due_date":null,"repeat_rule":null,"done_at":null,"version":1,
            "updated_at":"2026-03-09T00:00:00.000Z","deleted_at":null}]},"next_cursor":"c1"})");
        return fake::FakeResponse::json(200, first ? other : Json{{"changes", Json::object()}, {"next_cursor", "c2"}});
    });
    runCoro(session().scope()->syncEngine().syncNow());
    // The store reloads some time after the pass has ended, so the test waits for the third entry.
    ASSERT_TRUE(waitUntil([this] { return store.todos().size() == 3; }));

    runCoro(store.toggleTodo(letter));
    runCoro(store.updateTodo(milk, false, std::nullopt, true, QStringLiteral("우유 급식 신청서 걷기")));
    EXPECT_EQ(row(QStringLiteral("todos"), *letter.id)->payload.value(QStringLiteral("done_at")), MirrorValue(now));
    const std::optional<LocalMirrorRow> edited = row(QStringLiteral("todos"), *milk.id);
    EXPECT_EQ(edited->payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("우유 급식 신청서 걷기")));
    EXPECT_EQ(edited->payload.value(QStringLiteral("repeat_rule")), MirrorValue(QStringLiteral("weekly")));
    EXPECT_TRUE(edited->payload.value(QStringLiteral("done_at")).isNull());
    const std::optional<LocalMirrorRow> other = row(QStringLiteral("todos"), QStringLiteral("td-other"));
    EXPECT_EQ(other->payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("다른 기기 할 일")));
    EXPECT_TRUE(other->payload.value(QStringLiteral("done_at")).isNull());
    // A clean row shows that neither edit hit the wrong to-do, and it leaves nothing to send for
    // this one.
    EXPECT_FALSE(other->isDirty());

    runCoro(store.removeTodo(letter));
    EXPECT_TRUE(row(QStringLiteral("todos"), *letter.id)->isDeleted());
    // What is left is the edited to-do and the one from the other device.
    EXPECT_EQ(liveRows(QStringLiteral("todos")), 2);

    // The changes go out under the rows' own ids with the next pass.
    const auto sent = [&pushed](const QString &id) {
        Json last;
        for (const Json &body : pushed)
            if (body.contains("changes") && body["changes"].contains("todos"))
                for (const Json &change : body["changes"]["todos"])
                    if (change.value("id", std::string()) == id.toStdString())
                        last = change;
        return last;
    };
    // The sync after a write waits on the test clock, so time has to be moved on by hand.
    clock.advance(std::chrono::seconds(3));
    // Waiting for the deletion time matters: an earlier request might carry the letter only as
    // done.
    EXPECT_TRUE(waitUntil([&] { return !sent(*letter.id).is_null() && !sent(*milk.id).is_null()
                                       && !sent(*letter.id)["deleted_at"].is_null(); }));
    EXPECT_EQ(sent(*milk.id)["content"], "우유 급식 신청서 걷기");
    // A row that was only received must not be sent back.
    EXPECT_TRUE(sent(QStringLiteral("td-other")).is_null());
}

// --- completion, sync and failures ------------------------------------------------------------

TEST_F(MutationTest, AMutationSchedulesSyncAndSurvivesAFailingReload)
{
    roster();
    // Requests may have been made before this point, so only the increase counts.
    const int before = syncRequests;
    runCoro(store.addTodo(QStringLiteral("첫째"), std::nullopt, false));
    EXPECT_EQ(store.todos().size(), 1);
    clock.advance(std::chrono::seconds(3));
    EXPECT_TRUE(waitUntil([&] { return syncRequests > before; }));

    // The reload after the write fails: the write stands and the store turns
    // failed. (A reload reads the tables that changed: the class is touched
    // too, and its read fails.)
    failStatements(QStringLiteral("FROM classes"));
    exec(QStringLiteral("UPDATE classes SET name = name"));
    // The call returns normally although the reload fails; an exception would end the test here.
    runCoro(store.addTodo(QStringLiteral("둘째"), std::nullopt, false));
    EXPECT_EQ(store.state(), DemoStoreState::failed);
    // Two rows against one shown entry: the second to-do is stored, but the list is still the one
    // from before the failed reload.
    EXPECT_EQ(liveRows(QStringLiteral("todos")), 2);
    EXPECT_EQ(store.todos().size(), 1);

    // A failing write reaches the caller and leaves the store as it was.
    stopFailing();
    // With the fault gone, a reload brings the store back and the second to-do appears, which
    // makes the count of 2 below.
    reload();
    ASSERT_EQ(store.state(), DemoStoreState::hydrated);
    failStatements(QStringLiteral("INSERT INTO todos"));
    EXPECT_TRUE(storeFailureOf(store.addTodo(QStringLiteral("셋째"), std::nullopt, false))
                    .message.contains(QStringLiteral("Injected storage fault")));
    EXPECT_EQ(store.state(), DemoStoreState::hydrated);
    // The third to-do shows up nowhere, and the failed write did not turn the store to failed as
    // the failed reload did.
    EXPECT_EQ(store.todos().size(), 2);
}
