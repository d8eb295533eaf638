// The desktop store's binding and reloads against a real signed-in session:
// its states, overtaken and failing reloads, and how rows become views.
#include "DemoStoreFixture.h"

#include <QSignalSpy>

using namespace norvash;
using namespace norvash::test;

namespace {

using Hydration = DemoStoreTest;

// Records the store's state at each notification while `guard` lives.
void recordStates(DemoStore &store, QList<DemoStoreState> &states, QObject &guard)
{
    // The guard is the connection's context object, so the recording stops when it is destroyed.
    // The lambda keeps references to the store and the list. A caller must therefore declare the
    // list before the guard: locals are destroyed in reverse order, and the list must still exist
    // while notifications can arrive.
    QObject::connect(&store, &DemoStore::changed, &guard, [&store, &states] { states.append(store.state()); });
}

// Searches the records in order and returns the first match, or null when no record has the id, so
// a caller asserts the pointer before using it. A record's id is optional, and an absent one
// compares unequal to any string, so such a record is passed over.
CounselRecordPtr recordById(const DemoStore &store, const QString &id)
{
    for (const CounselRecordPtr &record : store.records())
        if (record->id == id)
            return record;
    return nullptr;
}

// Works like recordById, on the schedules. The null result matters to the callers that dereference
// at once: they may do so only for an id that an earlier assertion has already found.
SchedulePtr scheduleById(const DemoStore &store, const QString &id)
{
    for (const SchedulePtr &schedule : store.schedules())
        if (schedule->id == id)
            return schedule;
    return nullptr;
}

} // namespace

// --- states -------------------------------------------------------------------

TEST_F(Hydration, BindingLoadsAndAFailedLoadRecoversThroughRetry)
{
    EXPECT_EQ(store.state(), DemoStoreState::unbound);
    signIn();
    putStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);

    // The fault is armed before binding, so that the very first load runs into it.
    failStatements(QStringLiteral("FROM students"));
    store.bindSession(session());
    // Binding returns while the load is still pending. The wait below therefore looks for any
    // state other than loading: a wrong outcome ends it at once and shows up in the next
    // expectation instead of running into the timeout.
    EXPECT_EQ(store.state(), DemoStoreState::loading);
    ASSERT_TRUE(waitUntil([this] { return store.state() != DemoStoreState::loading; }));
    EXPECT_EQ(store.state(), DemoStoreState::failed);
    EXPECT_TRUE(storeError().contains(QStringLiteral("Injected storage fault")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Desktop data hydration failed: ")));

    stopFailing();
    // Recording starts only after the failure, so the list holds the transitions of the retry
    // alone. It is declared before the guard so that it outlives the connection.
    QList<DemoStoreState> states;
    QObject guard;
    recordStates(store, states, guard);
    reload();
    // The comparison is exact. Since one state is appended per notification, a surplus
    // notification fails here even if it repeats the hydrated state.
    EXPECT_EQ(states, (QList<DemoStoreState>{DemoStoreState::loading, DemoStoreState::hydrated}));
    // The successful retry must also clear the message that the failed load left behind.
    EXPECT_EQ(storeError(), QString());
    ASSERT_EQ(store.students().size(), 1);
    EXPECT_EQ(store.students().first()->name, QStringLiteral("김하나"));
}

TEST_F(Hydration, ALocalWriteReloadsTheBoundStore)
{
    signIn();
    bindAndLoad();
    ASSERT_EQ(store.state(), DemoStoreState::hydrated);
    // Nothing here calls reload(): the write itself has to set off the load that brings the
    // student in, which is why the next line waits for the list instead of reading it at once.
    putStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
    ASSERT_TRUE(waitUntil([this] { return store.students().size() == 1; }));
    EXPECT_EQ(store.state(), DemoStoreState::hydrated);
}

// Once loaded, the store reloads for a new data revision only: another
// notification of the session, or binding the same session again (the root
// gate binds on every build), leaves it as it is.
// Under load the sign-in's sync pass moves the revision while the first load
// still runs: the store must remember that revision, or the configuration
// refresh below looks like new data and loads everything again.
TEST_F(Hydration, OnlyANewDataRevisionReloadsTheLoadedStore)
{
    signIn();
    putStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
    bindAndLoad();
    ASSERT_EQ(store.students().size(), 1);
    // Loads that session notifications started while the account was still
    // opening, and the sign-in's own sync pass, end first: the store has been
    // quiet for a second and the data revision stayed the same meanwhile.
    {
        // Each round notes the notification count and the revision, waits a second and compares.
        // Both start at -1, which no count equals, so the first round is sure to run. With a count
        // of 2 that grows to 3 during the wait, another round follows; if it is still 3 after that
        // and the revision stood still too, the loop ends. Twenty rounds are the upper limit.
        QSignalSpy settling(&store, &DemoStore::changed);
        qsizetype seen = -1;
        qint64 seenRevision = -1;
        for (int round = 0; round < 20 && (seen != settling.count() || seenRevision != session().dataRevision());
             ++round) {
            seen = settling.count();
            seenRevision = session().dataRevision();
            // A predicate that is never true turns the wait into a plain pause of the full
            // timeout, during which pending work can go on. Its result is false by design and is
            // ignored.
            waitUntil([] { return false; }, std::chrono::seconds(1));
        }
    }

    // A fresh spy starts at zero, so the notifications counted while settling do not spoil the
    // expectation of none below. The revision is taken before the refresh for the same reason: it
    // is the value that the refresh must leave alone.
    QSignalSpy notified(&store, &DemoStore::changed);
    const qint64 revision = session().dataRevision();
    runCoro(session().refreshAppConfig());
    store.bindSession(session());
    // An unwanted reload would run asynchronously, so its absence can only be judged after giving
    // it time to show itself.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    // This is the premise of the next check: only with an unmoved revision does a notification
    // count as one too many.
    EXPECT_EQ(session().dataRevision(), revision);
    EXPECT_EQ(notified.count(), 0);

    // The counterpart of the silence above: a write does move the data on, and the same store must
    // still follow it. Without this step, a store that had stopped listening altogether would
    // pass.
    putStudent(QStringLiteral("s2"), QStringLiteral("이둘"), 2);
    ASSERT_TRUE(waitUntil([this] { return store.students().size() == 2; }));
}

// While the first load runs, the gate's repeated bindings and the session's
// notices start no other load: each table is read once.
TEST_F(Hydration, NoticesDuringTheFirstLoadStartNoOtherLoad)
{
    signIn();
    putStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
    // The statement record is emptied after the student was stored and right before binding, so
    // the counts below cover the loads and nothing that came earlier.
    clearStatements();
    // The second binding follows directly, with no wait between the two, so it meets a load that
    // has not finished.
    store.bindSession(session());
    store.bindSession(session());
    runCoro(session().refreshAppConfig());
    store.bindSession(session());
    ASSERT_TRUE(waitUntil([this] { return store.state() == DemoStoreState::hydrated; }));
    // Reaching hydrated proves only that one load ended. Settling gives a second one, had it been
    // started, the time to read its tables, so that it would appear in the counts.
    ASSERT_TRUE(settle());
    EXPECT_EQ(storeReadsOf(QStringLiteral("students")), 1);
    EXPECT_EQ(storeReadsOf(QStringLiteral("sessions")), 1);
    EXPECT_EQ(store.students().size(), 1);
}

// A change reads again only the store's tables it touched, and one that
// touched none of them reads nothing: the lists it left alone keep their
// objects, and the listeners learn which parts changed.
TEST_F(Hydration, AChangeReadsOnlyTheTablesItTouched)
{
    signIn();
    putStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
    putSession(QStringLiteral("r1"), {});
    bindAndLoad();
    ASSERT_TRUE(settle());
    // The value(0) call gives a null pointer for an empty list, which the next line rules out.
    // Holding the pointer also keeps the object alive, so a rebuilt student could not reappear at
    // the same address, and the later comparisons prove that the object itself was kept, not just
    // equal content.
    const StudentPtr student = store.students().value(0);
    ASSERT_TRUE(student);
    QList<DemoStoreParts> told;
    QObject guard;
    // The changed parts are read inside the notification because lastChanges() describes the
    // latest change only; read later, it could already speak of another one.
    QObject::connect(&store, &DemoStore::changed, &guard, [&] { told.append(store.lastChanges()); });
    clearStatements();

    // A promise: a row the store does not hold.
    runCoro(repos().promises().put(
        PromiseEntity{QStringLiteral("p1"), std::nullopt, QStringLiteral("s1"), QStringLiteral("숙제 확인")}));
    ASSERT_TRUE(waitUntil([&] { return !told.isEmpty(); }));
    ASSERT_TRUE(settle());
    // A list with a single entry checks two things at once: there was one notification, and it
    // named the account rows and no other part.
    EXPECT_EQ(told, QList<DemoStoreParts>{DemoStorePart::accountRows});
    EXPECT_EQ(storeReads(), 0);
    EXPECT_EQ(store.students().value(0), student);

    // A session: only the sessions are read again.
    told.clear();
    // The new record is waited for by count: r1 was loaded at binding, so two records mean that
    // the load for r2 has been published.
    putSession(QStringLiteral("r2"), {});
    ASSERT_TRUE(waitUntil([this] { return store.records().size() == 2; }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(storeReadsOf(QStringLiteral("sessions")), 1);
    // Together with the line above this excludes every other table: one read of the sessions and
    // one read in all leave no room for a read of the students.
    EXPECT_EQ(storeReads(), 1);
    EXPECT_EQ(store.students().value(0), student);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().testFlag(DemoStorePart::records));
    EXPECT_TRUE(told.first().testFlag(DemoStorePart::accountRows));
    // The students flag has to agree with the object check above. A listener that rebuilds its
    // list on this flag would otherwise do so for students that are still the same objects.
    EXPECT_FALSE(told.first().testFlag(DemoStorePart::students));
    ASSERT_TRUE(store.rows());
    EXPECT_EQ(store.rows()->sessions.size(), 2);
    // The rows handed out after the load already contain both sessions, and they must not report
    // that table as changed, since the load has taken the change in.
    EXPECT_FALSE(store.rows()->hasChanged(QStringLiteral("sessions")));
}

TEST_F(Hydration, OvertakenReloadsChangeNothingAndRecordNoFailure)
{
    signIn();
    putStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);

    // Overtaken by clearScope: the reload's read fails after it was dropped.
    failStatements(QStringLiteral("FROM students"), 1);
    // The scope is cleared in the same run of code as the binding, so the load is dropped while
    // still under way. The fault armed above is good for one failure only, which the dropped load
    // uses up.
    store.bindSession(session());
    store.clearScope();
    // The counter at zero proves that the read of the dropped load really ran and failed. Without
    // this wait the expectations below could pass before the failure had happened.
    ASSERT_TRUE(waitUntil([this] { return failuresLeftToInject() == 0; }));
    // Let the dropped reload run to its end.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(store.state(), DemoStoreState::unbound);
    EXPECT_EQ(storeError(), QString());
    EXPECT_TRUE(store.students().isEmpty());

    // Overtaken by a newer reload: the first one's read fails, the newer one wins.
    failStatements(QStringLiteral("FROM students"), 1);
    // Two loads now compete for one injected failure. The older one takes it, so the newer one
    // reads the students undisturbed and its result has to stand.
    store.bindSession(session());
    reload();
    ASSERT_TRUE(waitUntil([this] { return failuresLeftToInject() == 0; }));
    EXPECT_EQ(store.state(), DemoStoreState::hydrated);
    EXPECT_EQ(storeError(), QString());
    EXPECT_EQ(store.students().size(), 1);
    // Checked last so that it covers both halves: neither the load dropped by clearScope nor the
    // one replaced by a newer load may log its failure.
    EXPECT_FALSE(logs.contains(QStringLiteral("Desktop data hydration failed")));
}

TEST_F(Hydration, AScopeThatNeverAppearsFailsAfterAHundredWaits)
{
    // Signed out: the coordinator has no scope.
    store.bindSession(session());
    // The store waits in steps of 50 ms on the fixture's clock, which is moved by hand here. After
    // 99 steps, or 4950 ms, it must still be loading; the next 50 ms complete the hundredth wait
    // at 5000 ms and end the attempt.
    clock.advance(std::chrono::milliseconds(99 * 50));
    EXPECT_EQ(store.state(), DemoStoreState::loading);
    clock.advance(std::chrono::milliseconds(50));
    // Advancing the clock only releases the last wait. The failed state may arrive a little later,
    // so it is waited for and not read at once.
    ASSERT_TRUE(waitUntil([this] { return store.state() != DemoStoreState::loading; }));
    EXPECT_EQ(store.state(), DemoStoreState::failed);
    EXPECT_EQ(storeError(), QStringLiteral("Session storage did not become ready."));
}

TEST_F(Hydration, ReloadingUnboundFails)
{
    reload();
    // Without a session the failure is reported through the error alone. The state stays unbound
    // and does not turn to failed, because there is no load whose content could be out of date.
    EXPECT_EQ(storeError(), QStringLiteral("Desktop session is not bound."));
    EXPECT_EQ(store.state(), DemoStoreState::unbound);
}

TEST_F(Hydration, AReloadFailingAfterLoadingTurnsTheStoreFailedAndKeepsTheContent)
{
    signIn();
    putStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
    runCoro(repos().todos().put(TodoEntity{QStringLiteral("t1"), QStringLiteral("가정통신문"), {}, {}, {}}));
    bindAndLoad();
    ASSERT_EQ(store.state(), DemoStoreState::hydrated);

    // A reload reads the tables that changed since the last one: the to-dos
    // change too, and their read fails.
    failStatements(QStringLiteral("FROM todos"));
    exec(QStringLiteral("UPDATE todos SET content = '회의 자료'"));
    putStudent(QStringLiteral("s2"), QStringLiteral("이두리"), 2);
    ASSERT_TRUE(waitUntil([this] { return store.state() == DemoStoreState::failed; }));
    // Two students are stored by now, yet the list still has one: a load that fails on the to-dos
    // publishes none of the other tables either, so the lists never show a mix of old and new
    // data.
    ASSERT_EQ(store.students().size(), 1);

    // A stored value of the wrong kind fails the same way.
    stopFailing();
    reload();
    // The retry also brings the student that the failed load did not show. A failed load must
    // therefore leave its tables due for reading, or s2 would stay missing until its next change.
    ASSERT_EQ(store.students().size(), 2);
    // The statement bypasses the repositories to store text where a number belongs. The load must
    // fail with a message that names the column and must not fall back to some number.
    exec(QStringLiteral("UPDATE students SET number = 'seven' WHERE id = 's2'"));
    reload();
    EXPECT_EQ(store.state(), DemoStoreState::failed);
    EXPECT_TRUE(storeError().contains(QStringLiteral("number")));
    EXPECT_EQ(store.students().size(), 2);
    // The number is repaired before the next step so that the store can load again; otherwise r1
    // would not appear, and the later failure could not be put down to the time.
    exec(QStringLiteral("UPDATE students SET number = 2 WHERE id = 's2'"));
    putSession(QStringLiteral("r1"), {});
    // Once the store shows the record, its stored time is broken.
    ASSERT_TRUE(waitUntil([this] { return store.records().size() == 1; }));
    // The good time is copied before the row is broken, because it is what the store must go on
    // showing after the failed reload.
    const QDateTime occurredAt = store.records().first()->occurredAt;
    exec(QStringLiteral("UPDATE sessions SET occurred_at = 'yesterday' WHERE id = 'r1'"));
    reload();
    EXPECT_EQ(store.state(), DemoStoreState::failed);
    ASSERT_EQ(store.records().size(), 1);
    EXPECT_EQ(store.records().first()->occurredAt, occurredAt);
}

TEST_F(Hydration, ClearScopeEmptiesTheAccountButKeepsTheHandOffs)
{
    signIn();
    putClass(QStringLiteral("c1"), 2, QStringLiteral("3반"));
    putStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
    putSession(QStringLiteral("r1"), {});
    runCoro(repos().todos().put(TodoEntity{QStringLiteral("t1"), QStringLiteral("가정통신문"), {}, {}, {}}));
    runCoro(repos().memos().put(MemoEntity{QStringLiteral("m1"), now, QStringLiteral("회의")}));
    bindAndLoad();
    ASSERT_EQ(store.records().size(), 1);

    DraftContext context;
    context.studentName = QStringLiteral("김하나");
    store.setDraftContext(context);
    // The hand-off is opened with a time of 14:30, but what is consumed further down is the date
    // alone, 20 March 2026.
    store.openCalendarAt(QDateTime(QDate(2026, 3, 20), QTime(14, 30)));
    // The spy is created after both hand-offs are set, so it counts only what clearScope and the
    // consuming calls send. Emptying all the lists must come as a single notification, not one for
    // each list.
    QSignalSpy notified(&store, &DemoStore::changed);
    store.clearScope();
    EXPECT_EQ(notified.size(), 1);
    EXPECT_EQ(store.state(), DemoStoreState::unbound);
    EXPECT_TRUE(store.students().isEmpty());
    EXPECT_TRUE(store.records().isEmpty());
    EXPECT_TRUE(store.todos().isEmpty());
    EXPECT_TRUE(store.dayMemos().isEmpty());
    EXPECT_TRUE(store.dayMemoIds().isEmpty());
    EXPECT_EQ(store.classCode(), QString());
    EXPECT_EQ(store.className(), QString());

    // Each hand-off is given once, without a notification.
    const auto draft = store.consumeDraftContext();
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->studentName, QStringLiteral("김하나"));
    EXPECT_FALSE(store.consumeDraftContext().has_value());
    EXPECT_EQ(store.consumePendingCalendarDate(), QDate(2026, 3, 20));
    EXPECT_EQ(store.consumePendingCalendarDate(), std::nullopt);
    // The count is still the one from clearScope, so none of the four consuming calls has notified
    // the listeners.
    EXPECT_EQ(notified.size(), 1);
}

// --- rows to views -----------------------------------------------------------------

TEST_F(Hydration, ClassLabels)
{
    struct Case {
        std::optional<int> grade;
        QString name; // empty: no class at all
        QString code;
        QString label;
    };
    // With a grade, the code joins it to the name without its last syllable, so grade 2 and 3반
    // give 2-3, while the label spells both out. Without a grade, code and label are the name as
    // stored. Without a class both are empty.
    const QList<Case> cases{
        {2, QStringLiteral("3반"), QStringLiteral("2-3"), QStringLiteral("2학년 3반")},
        {std::nullopt, QStringLiteral("햇살반"), QStringLiteral("햇살반"), QStringLiteral("햇살반")},
        {std::nullopt, QString(), QString(), QString()},
    };
    signIn();
    bindAndLoad();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // The cases share the class id c1 and depend on their order: the second overwrites the
        // class of the first, and the third deletes what the second left.
        if (c.name.isEmpty())
            runCoro(repos().softDelete(QStringLiteral("classes"), QStringLiteral("c1")));
        else
            putClass(QStringLiteral("c1"), c.grade, c.name);
        reload();
        EXPECT_EQ(store.classCode(), c.code) << c.name.toStdString();
        EXPECT_EQ(store.className(), c.label) << c.name.toStdString();
    }
}

// In March of a new school year last year's class is still stored: the
// roster, the labels and the class are this year's, every student stays
// known to the records, and attendance belongs to each student's own id.
TEST_F(Hydration, TheCurrentSchoolYearsClassIsTheRoster)
{
    signIn();
    putClass(QStringLiteral("old"), 1, QStringLiteral("4반"), 2025);
    putStudent(QStringLiteral("old1"), QStringLiteral("작년하나"), 1, QStringLiteral("old"));
    putStudent(QStringLiteral("old2"), QStringLiteral("작년두리"), 2, QStringLiteral("old"));
    const QDateTime day(QDate(2026, 3, 9), QTime(0, 0));
    // The mark lies on a day of the new school year but belongs to a student of last year's class.
    // That student has number 1, as does s1 further down, so a lookup by class number would mix up
    // the two marks.
    runCoro(repos().attendance().put(
        AttendanceEntity{QStringLiteral("a-old"), QStringLiteral("old1"), day, AttendanceKind::late, QStringLiteral("버스")}));
    bindAndLoad();
    // Nothing of this year yet: no class, an empty roster, no labels.
    EXPECT_EQ(store.classId(), std::nullopt);
    EXPECT_TRUE(store.classStudents().isEmpty());
    EXPECT_EQ(store.className(), QString());
    // The two lists differ on purpose: students() holds every stored student that is not deleted,
    // while classStudents() is limited to the current class and is still empty here.
    EXPECT_EQ(store.students().size(), 2);

    putClass(QStringLiteral("c1"), 2, QStringLiteral("3반"), 2026);
    putStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
    // Number 2 is left out so that the number given to a new student shows its rule: the highest
    // number plus one gives 4, whereas counting the students would give 3 and collide with this
    // one.
    putStudent(QStringLiteral("s3"), QStringLiteral("박세나"), 3);
    runCoro(repos().attendance().put(
        AttendanceEntity{QStringLiteral("a-new"), QStringLiteral("s1"), day, AttendanceKind::absent, QStringLiteral("감기")}));
    reload();
    EXPECT_EQ(store.classId(), QStringLiteral("c1"));
    EXPECT_EQ(store.className(), QStringLiteral("2학년 3반"));
    QStringList roster;
    for (const StudentPtr &student : store.classStudents())
        roster.append(QString::number(student->number) + u' ' + student->name);
    EXPECT_EQ(roster, (QStringList{QStringLiteral("1 김하나"), QStringLiteral("3 박세나")}));
    EXPECT_NE(store.studentForId(QStringLiteral("old1")), nullptr);
    EXPECT_EQ(store.attendanceOf(day, QStringLiteral("old1")).status, AttendanceStatus::late);
    EXPECT_EQ(store.attendanceOf(day, QStringLiteral("old1")).memo, QStringLiteral("버스"));
    EXPECT_EQ(store.attendanceOf(day, QStringLiteral("s1")).status, AttendanceStatus::absent);
    EXPECT_EQ(store.attendanceOf(day, QStringLiteral("s1")).memo, QStringLiteral("감기"));

    // A new student joins this year's class after its highest number.
    runCoro(store.addStudent(QStringLiteral("최우진")));
    // The list is read without a wait, so the new student must be in it when addStudent's
    // coroutine ends. The student is last because the roster is ordered by number.
    const StudentPtr added = store.classStudents().constLast();
    EXPECT_EQ(added->name, QStringLiteral("최우진"));
    EXPECT_EQ(added->number, 4);
    // The student was put into the existing class: there are still the two classes stored above,
    // last year's and this year's.
    EXPECT_EQ(runCoro(repos().classes().all()).size(), 2);
}

// A class number beyond what an integer holds is no number at all, never
// wrapped onto another student's.
TEST_F(Hydration, StudentNumbersReadBackExactlyOrNotAtAll)
{
    signIn();
    putClass(QStringLiteral("c1"), 2, QStringLiteral("3반"));
    // The limit is the largest 32-bit integer, 2147483647, which is kept; one more gives 0. The
    // last two values are the dangerous ones: 4294967297 and -4294967295 both become 1 when cut to
    // 32 bits, which is the number of the first student here.
    const std::pair<qint64, int> cases[] = {
        {1, 1}, {999, 999}, {2147483647, 2147483647}, {2147483648, 0}, {4294967297, 0}, {-4294967295, 0},
    };
    // The payload carries the number as a 64-bit value, so it reaches the table uncut. The id is
    // built from the number, for example n2147483648, which keeps the six rows apart and lets the
    // check below find each one again.
    for (const auto &[stored, shown] : cases)
        runCoro(repos().put(QStringLiteral("students"),
                            MirrorPayload{{QStringLiteral("class_id"), QStringLiteral("c1")},
                                          {QStringLiteral("name"), QStringLiteral("학생%1").arg(stored)},
                                          {QStringLiteral("number"), stored}},
                            QStringLiteral("n%1").arg(stored)));
    bindAndLoad();
    for (const auto &[stored, shown] : cases) {
        SCOPED_TRACE(stored);
        const StudentPtr student = store.studentForId(QStringLiteral("n%1").arg(stored));
        // A number out of range costs the student only the number: the row itself must still load.
        ASSERT_NE(student, nullptr);
        EXPECT_EQ(student->number, shown);
    }
}

TEST_F(Hydration, RowsBecomeViews)
{
    signIn();
    putClass(QStringLiteral("c1"), 2, QStringLiteral("3반"));
    putStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
    putStudent(QStringLiteral("s2"), QStringLiteral("이두리"), std::nullopt);
    putStudent(QStringLiteral("s3"), QStringLiteral("박세나"), 3);
    const QDateTime start(QDate(2026, 3, 10), QTime(9, 5));
    // This schedule has no title and belongs to s3, who is deleted before the store loads. It
    // shows that the default title is filled in and that the name of a deleted student is still
    // found.
    runCoro(repos().schedules().put(ScheduleEntity{QStringLiteral("sc1"), QStringLiteral("s3"), ScheduleKind::counsel,
                                                   std::nullopt, start, std::nullopt, std::nullopt, {1440}, false,
                                                   std::nullopt}));
    runCoro(repos().schedules().put(ScheduleEntity{QStringLiteral("sc2"), QStringLiteral("s1"), ScheduleKind::counsel,
                                                   QStringLiteral("진로 면담"), start.addDays(1), std::nullopt,
                                                   QStringLiteral("준비물"), {1440, 15}, true, QStringLiteral("batch-1")}));
    // A title of blanks only counts as no title, so it gets the same default as sc1.
    runCoro(repos().schedules().put(ScheduleEntity{QStringLiteral("sc3"), QStringLiteral("s1"), ScheduleKind::counsel,
                                                   QStringLiteral("  "), start, std::nullopt, std::nullopt, {}, false,
                                                   std::nullopt}));
    // The three topics are different spellings of one, so the view must show it once and not three
    // times. The link to sc2 is shared with r2, which gives that schedule two sessions.
    putSession(QStringLiteral("r1"),
               {{QStringLiteral("topics"),
                 QStringList{QStringLiteral("school_life"), QStringLiteral("생활지도"), QStringLiteral("behavior")}},
                {QStringLiteral("schedule_id"), QStringLiteral("sc2")}});
    // The topic is unknown to the store and must end up as 기타 instead of being shown raw or
    // dropped.
    putSession(QStringLiteral("r2"), {{QStringLiteral("student_id"), QStringLiteral("s2")},
                                      {QStringLiteral("topics"), QStringList{QStringLiteral("weather")}},
                                      {QStringLiteral("status"), QStringLiteral("draft_ready")},
                                      {QStringLiteral("schedule_id"), QStringLiteral("sc2")}});
    putSession(QStringLiteral("r3"), {{QStringLiteral("student_id"), QStringLiteral("s3")}});
    putSession(QStringLiteral("r4"), {{QStringLiteral("topics"), QStringList{QStringLiteral("진로 상담")}}});
    putSession(QStringLiteral("r5"), {{QStringLiteral("source"), QStringLiteral("voice")},
                                      {QStringLiteral("status"), QStringLiteral("recording")},
                                      {QStringLiteral("transcript_text"), QStringLiteral("전사")},
                                      {QStringLiteral("transcript_asr_text"), QStringLiteral("원문")},
                                      {QStringLiteral("draft_text"), QStringLiteral("초안")}});
    putSession(QStringLiteral("r6"), {{QStringLiteral("input_text"), QStringLiteral("입력")},
                                      {QStringLiteral("transcript_asr_text"), QStringLiteral("원문")},
                                      {QStringLiteral("draft_text"), QStringLiteral("초안")},
                                      {QStringLiteral("final_text"), QStringLiteral("최종")}});
    // The flag is set directly in the table. The record then shows 학생 미지정 in place of a name but
    // keeps the number 1 of the student it is stored with, as the expected values for r4 state.
    exec(QStringLiteral("UPDATE sessions SET needs_student = 1 WHERE id = 'r4'"));
    const QDateTime day(QDate(2026, 3, 9), QTime(0, 0));
    runCoro(repos().attendance().put(AttendanceEntity{QStringLiteral("a1"), QStringLiteral("s1"), day,
                                                      AttendanceKind::late, QStringLiteral("버스")}));
    runCoro(repos().attendance().put(AttendanceEntity{QStringLiteral("a2"), QStringLiteral("s2"), day,
                                                      AttendanceKind::other, std::nullopt}));
    runCoro(repos().attendance().put(AttendanceEntity{QStringLiteral("a3"), QStringLiteral("s3"), day,
                                                      AttendanceKind::absent, std::nullopt}));
    // The deletion comes after everything that refers to s3 has been stored. The schedule and the
    // record keep the name, while the student leaves the roster, the record loses its number and
    // the attendance mark disappears.
    runCoro(repos().students().softDelete(QStringLiteral("s3")));
    bindAndLoad();
    ASSERT_EQ(store.state(), DemoStoreState::hydrated) << storeError().toStdString();

    // Roster: a student without a number is 0 and comes first; deleted ones are gone.
    ASSERT_EQ(store.students().size(), 2);
    EXPECT_EQ(store.students().at(0)->id, QStringLiteral("s2"));
    EXPECT_EQ(store.students().at(0)->number, 0);
    EXPECT_EQ(store.students().at(1)->id, QStringLiteral("s1"));

    struct ScheduleCase {
        QString id;
        QString studentName;
        QString title;
        QString time;
        int notify;
        QList<int> reminders;
        bool fromExcel;
    };
    // The single notify value is not simply the smallest reminder: 1440 alone gives 0, while 1440
    // with 15 gives 15. The full list is passed on unchanged in each case. Only sc2 was stored
    // with a batch id, and only it counts as coming from Excel.
    const QList<ScheduleCase> schedules{
        {QStringLiteral("sc1"), QStringLiteral("박세나"), QStringLiteral("상담"), QStringLiteral("09:05"), 0, {1440}, false},
        {QStringLiteral("sc2"), QStringLiteral("김하나"), QStringLiteral("진로 면담"), QStringLiteral("09:05"), 15,
         {1440, 15}, true},
        {QStringLiteral("sc3"), QStringLiteral("김하나"), QStringLiteral("상담"), QStringLiteral("09:05"), 0, {}, false},
    };
    for (const ScheduleCase &c : schedules) {
        const SchedulePtr schedule = scheduleById(store, c.id);
        ASSERT_TRUE(schedule) << c.id.toStdString();
        EXPECT_EQ(schedule->studentName, c.studentName) << c.id.toStdString();
        EXPECT_EQ(schedule->title, c.title) << c.id.toStdString();
        EXPECT_EQ(schedule->time, c.time) << c.id.toStdString();
        EXPECT_EQ(schedule->notifyMinutesBefore, c.notify) << c.id.toStdString();
        EXPECT_EQ(schedule->notificationMinutesBefore, c.reminders) << c.id.toStdString();
        EXPECT_EQ(schedule->fromExcel, c.fromExcel) << c.id.toStdString();
    }
    EXPECT_EQ(scheduleById(store, QStringLiteral("sc2"))->preMemo, QStringLiteral("준비물"));
    EXPECT_TRUE(scheduleById(store, QStringLiteral("sc2"))->oneTapRecord);

    struct RecordCase {
        QString id;
        QString studentName;
        QStringList topics;
        QString type;
        std::optional<int> number;
        QString label;
        QString source;
    };
    // The number has two kinds of nothing: 0 for r2, whose student exists without a number, and no
    // value for r3, whose student is deleted. The label leaves the number out in both cases. The
    // type of a record without topics is 기타, although its topic list stays empty.
    const QList<RecordCase> records{
        {QStringLiteral("r1"), QStringLiteral("김하나"), {QStringLiteral("생활지도")}, QStringLiteral("생활지도"), 1,
         QStringLiteral("김하나 · 1번"), QStringLiteral("글 입력")},
        {QStringLiteral("r2"), QStringLiteral("이두리"), {QStringLiteral("기타")}, QStringLiteral("기타"), 0,
         QStringLiteral("이두리"), QStringLiteral("글 입력")},
        {QStringLiteral("r3"), QStringLiteral("박세나"), {}, QStringLiteral("기타"), std::nullopt,
         QStringLiteral("박세나"), QStringLiteral("글 입력")},
        {QStringLiteral("r4"), QStringLiteral("학생 미지정"), {QStringLiteral("진로")}, QStringLiteral("진로"), 1,
         QStringLiteral("학생 미지정 · 1번"), QStringLiteral("글 입력")},
        {QStringLiteral("r5"), QStringLiteral("김하나"), {}, QStringLiteral("기타"), 1, QStringLiteral("김하나 · 1번"),
         QStringLiteral("녹음")},
    };
    for (const RecordCase &c : records) {
        const CounselRecordPtr record = recordById(store, c.id);
        ASSERT_TRUE(record) << c.id.toStdString();
        EXPECT_EQ(record->studentName, c.studentName) << c.id.toStdString();
        EXPECT_EQ(record->topics, c.topics) << c.id.toStdString();
        EXPECT_EQ(record->type(), c.type) << c.id.toStdString();
        EXPECT_EQ(record->studentNumber, c.number) << c.id.toStdString();
        EXPECT_EQ(record->studentLabel(), c.label) << c.id.toStdString();
        EXPECT_EQ(record->source, c.source) << c.id.toStdString();
    }
    // Texts: typed input wins over the transcript, the final text over the draft.
    const CounselRecordPtr voice = recordById(store, QStringLiteral("r5"));
    EXPECT_EQ(voice->originalText, QStringLiteral("전사"));
    EXPECT_EQ(voice->asrText, QStringLiteral("원문"));
    EXPECT_EQ(voice->aiDraft, QStringLiteral("초안"));
    const CounselRecordPtr typed = recordById(store, QStringLiteral("r6"));
    EXPECT_EQ(typed->originalText, QStringLiteral("입력"));
    // The row of r6 does hold a raw transcript, the same text as r5, yet a record with typed input
    // must not show one.
    EXPECT_EQ(typed->asrText, std::nullopt);
    EXPECT_EQ(typed->aiDraft, QStringLiteral("최종"));
    EXPECT_EQ(recordById(store, QStringLiteral("r1"))->scheduleId, QStringLiteral("sc2"));

    // Only draft-ready and confirmed records are shown.
    QStringList visible;
    for (const CounselRecordPtr &record : store.visibleRecords())
        visible.append(*record->id);
    // The one missing is r5, which is still recording. The others appear in the order of their
    // ids, so the list comparison checks the order too.
    EXPECT_EQ(visible, (QStringList{QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3"),
                                    QStringLiteral("r4"), QStringLiteral("r6")}));
    const SchedulePtr linked = scheduleById(store, QStringLiteral("sc2"));
    // Both statuses come from the two sessions linked to sc2: r2 is stored as draft_ready and r1
    // as confirmed. They are compared as a set, so the order of the sessions does not matter. No
    // session names sc1, so it has no record.
    EXPECT_EQ(store.linkedSessionStatusesFor(*linked),
              (QSet<QString>{QStringLiteral("confirmed"), QStringLiteral("draft_ready")}));
    EXPECT_TRUE(store.recordExistsFor(*linked));
    EXPECT_FALSE(store.recordExistsFor(*scheduleById(store, QStringLiteral("sc1"))));

    // Attendance by day and student id; the deleted student's row is gone.
    const auto marks = store.attendance().value(QDate(2026, 3, 9));
    // Three marks were stored for this day; only that of the deleted s3 is missing. A mark without
    // a memo reads as an empty string, as the check on s2 shows.
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks.value(QStringLiteral("s1")).status, AttendanceStatus::late);
    EXPECT_EQ(marks.value(QStringLiteral("s1")).memo, QStringLiteral("버스"));
    EXPECT_EQ(marks.value(QStringLiteral("s2")).status, AttendanceStatus::etc);
    EXPECT_EQ(marks.value(QStringLiteral("s2")).memo, QString());
}

TEST(NewestVisibleRecords, TakeTheNewestVisibleOnesNewestFirst)
{
    // A record by id, occurrence day in March 2026 (0: no time) and status.
    const auto record = [](const char *id, int day, const char *status = "confirmed") {
        auto made = std::make_shared<CounselRecord>();
        made->id = QString::fromLatin1(id);
        // Day 0 leaves the time unset, which is how the case of a record without a time is built.
        if (day > 0)
            made->occurredAt = QDateTime(QDate(2026, 3, day), QTime(9, 0));
        made->status = QString::fromLatin1(status);
        return CounselRecordPtr(made);
    };
    struct Case {
        const char *what;
        QList<CounselRecordPtr> records;
        qsizetype count;
        QStringList expected;
    };
    // The status case shows that hidden records are dropped before counting: r and x are the
    // newest, and picking three first and filtering afterwards would leave only d. In the case of
    // equal times, d is cut because it comes last in the list.
    const QList<Case> cases{
        {"newest first", {record("2", 2), record("5", 5), record("1", 1), record("4", 4)}, 3, {"5", "4", "2"}},
        {"fewer than asked", {record("1", 1), record("3", 3)}, 3, {"3", "1"}},
        {"none", {}, 3, {}},
        {"only drafts ready and confirmed ones",
         {record("r", 9, "recording"), record("d", 3, "draft_ready"), record("x", 8, "failed"), record("c", 2)},
         3,
         {"d", "c"}},
        {"the same time: the earlier in the list first",
         {record("a", 3), record("b", 3), record("c", 3), record("d", 3)},
         3,
         {"a", "b", "c"}},
        {"a record without a time last", {record("none", 0), record("1", 1)}, 3, {"1", "none"}},
        {"a null entry is skipped", {nullptr, record("1", 1)}, 3, {"1"}},
        {"no count, no records", {record("1", 1)}, 0, {}},
    };
    for (const Case &c : cases) {
        const QList<CounselRecordPtr> input = c.records;
        QStringList ids;
        for (const CounselRecordPtr &found : newestVisibleRecords(input, c.count))
            ids.append(*found->id);
        EXPECT_EQ(ids, c.expected) << c.what;
        // The list given stays as it was.
        EXPECT_EQ(input, c.records) << c.what;
    }
}

TEST_F(Hydration, TheRecentRecordsFollowEveryLoad)
{
    signIn();
    putStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
    const auto at = [](int day) { return QDateTime(QDate(2026, 3, day), QTime(9, 0)); };
    putSession(QStringLiteral("r1"), {{QStringLiteral("occurred_at"), at(1)}});
    putSession(QStringLiteral("r2"), {{QStringLiteral("occurred_at"), at(2)}});
    putSession(QStringLiteral("r3"), {{QStringLiteral("occurred_at"), at(3)},
                                      {QStringLiteral("status"), QStringLiteral("recording")}});
    bindAndLoad();
    ASSERT_TRUE(settle());
    const auto recentIds = [this] {
        QStringList ids;
        for (const CounselRecordPtr &record : store.recentRecords())
            ids.append(*record->id);
        return ids;
    };
    // The same objects as the store's records, visible ones only.
    EXPECT_EQ(recentIds(), (QStringList{QStringLiteral("r2"), QStringLiteral("r1")}));
    ASSERT_FALSE(store.recentRecords().isEmpty());
    EXPECT_TRUE(store.records().contains(store.recentRecords().first()));

    // A newer visible record and one turning visible take their places.
    putSession(QStringLiteral("r4"), {{QStringLiteral("occurred_at"), at(4)}});
    // Storing r3 again without a status replaces the recording one, so the record becomes visible
    // without a new id.
    putSession(QStringLiteral("r3"), {{QStringLiteral("occurred_at"), at(3)}});
    // The two writes may arrive through separate loads, so both counts are needed: four records
    // alone could still include r3 in its hidden state.
    ASSERT_TRUE(waitUntil([this] { return store.records().size() == 4 && store.visibleRecords().size() == 4; }));
    ASSERT_TRUE(settle());
    // Four records are visible now but three are listed: r4 and r3 enter at the front, and r1, the
    // oldest, drops out.
    EXPECT_EQ(recentIds(), (QStringList{QStringLiteral("r4"), QStringLiteral("r3"), QStringLiteral("r2")}));

    // A load that rebuilds no record keeps them.
    const QList<CounselRecordPtr> before = store.recentRecords();
    runCoro(repos().schedules().put(ScheduleEntity{QStringLiteral("sc1"), QStringLiteral("s1"), ScheduleKind::counsel,
                                                   std::nullopt, at(10), std::nullopt, std::nullopt, {}, false,
                                                   std::nullopt}));
    ASSERT_TRUE(waitUntil([this] { return store.schedules().size() == 1; }));
    ASSERT_TRUE(settle());
    // The lists are compared by pointer, so records rebuilt with the same content would fail here.
    // The schedule's load must leave the list alone.
    EXPECT_EQ(store.recentRecords(), before);

    // Emptied with the account.
    store.clearScope();
    EXPECT_TRUE(store.recentRecords().isEmpty());
}

TEST_F(Hydration, DoneTodosStayVisibleForTheConfiguredDays)
{
    struct Case {
        Json days; // null: not configured
        QStringList visible;
    };
    // Without a setting even the to-do finished an hour ago is hidden. With 3 days, those finished
    // an hour and two days ago stay and the one from four days ago goes. A fractional 3.9 is
    // accepted and shows the same as 3.
    const QList<Case> cases{
        {Json(), {QStringLiteral("open")}},
        {Json(3), {QStringLiteral("open"), QStringLiteral("done-1h"), QStringLiteral("done-2d")}},
        {Json(3.9), {QStringLiteral("open"), QStringLiteral("done-1h"), QStringLiteral("done-2d")}},
    };
    for (const Case &c : cases) {
        // The configuration comes with the scope: each case signs in anew.
        config = c.days.is_null() ? Json::object() : Json{{"todo.done_visible_days", c.days}};
        // The first case starts signed out and has nothing to end; the later ones must leave the
        // previous session first, or the new configuration would not be fetched with the scope.
        if (session().isAuthenticated())
            runCoro(session().signOut());
        signIn();
        runCoro(repos().todos().put(TodoEntity{QStringLiteral("open"), QStringLiteral("A"), {}, {}, {}}));
        runCoro(repos().todos().put(TodoEntity{QStringLiteral("done-1h"), QStringLiteral("B"), {},
                                               QStringLiteral("weekly"), now.addSecs(-3600)}));
        runCoro(repos().todos().put(TodoEntity{QStringLiteral("done-2d"), QStringLiteral("C"), {}, {}, now.addDays(-2)}));
        runCoro(repos().todos().put(TodoEntity{QStringLiteral("done-4d"), QStringLiteral("D"), {}, {}, now.addDays(-4)}));
        bindAndLoad();
        QStringList visible;
        for (const TodoPtr &todo : store.visibleTodos())
            visible.append(*todo->id);
        EXPECT_EQ(visible, c.visible) << c.days.dump();
        // The full list keeps all four whatever the setting, since the setting limits only
        // visibleTodos(). The entry at index 1 is the weekly one finished an hour ago.
        ASSERT_EQ(store.todos().size(), 4);
        EXPECT_TRUE(store.todos().at(1)->weekly);
        EXPECT_TRUE(store.todos().at(1)->done);
    }
}

TEST_F(Hydration, TimetableTimesAndMemos)
{
    signIn();
    runCoro(repos().timetable().put(TimetableSlotEntity{QStringLiteral("t1"), 2025, 1, 1, 1, QStringLiteral("국어")}));
    runCoro(repos().timetable().put(TimetableSlotEntity{QStringLiteral("t2"), 2025, 1, 5, 6, QStringLiteral("체육")}));
    // This slot would fill the second column of the first row, but it belongs to 2026. The dash
    // expected there below proves that slots of another year stay out of the selected year's grid.
    runCoro(repos().timetable().put(TimetableSlotEntity{QStringLiteral("t3"), 2026, 1, 2, 1, QStringLiteral("수학")}));
    runCoro(repos().memos().put(MemoEntity{QStringLiteral("m1"), now, QStringLiteral("첫째")}));
    runCoro(repos().memos().put(MemoEntity{QStringLiteral("m2"), now.addSecs(3600), QStringLiteral("둘째")}));
    runCoro(db().writeState(QStringLiteral("desktop.timetable.academic_year"), QStringLiteral("2025")));
    runCoro(db().writeState(QStringLiteral("desktop.timetable.semester"), QStringLiteral("1")));
    runCoro(db().writeState(QStringLiteral("desktop.timetable.times"), QStringLiteral("{not json")));
    bindAndLoad();
    ASSERT_EQ(store.state(), DemoStoreState::hydrated) << storeError().toStdString();

    EXPECT_EQ(store.timetableAcademicYear(), 2025);
    EXPECT_EQ(store.semester(), 1);
    const QList<QStringList> grid = store.timetableGrids().value(1);
    // The grid has a row for each period and a column for each weekday, both stored counting from
    // 1: the slot with weekday 5 and period 6 is found at row 5, column 4. The sixth period also
    // stretches this grid to six rows, while the second semester, which has no slots, keeps four.
    ASSERT_EQ(grid.size(), 6);
    EXPECT_EQ(grid.at(0), (QStringList{QStringLiteral("국어"), QStringLiteral("—"), QStringLiteral("—"),
                                       QStringLiteral("—"), QStringLiteral("—")}));
    EXPECT_EQ(grid.at(5).at(4), QStringLiteral("체육"));
    EXPECT_EQ(store.timetableGrids().value(2).size(), 4);
    // Today's timetable follows the current term whatever is selected.
    EXPECT_EQ(store.todayTimetableYear(), 2026);
    EXPECT_EQ(store.todayTimetableSemester(), 1);
    // The undecodable times value is ignored.
    EXPECT_EQ(store.timetableTimes().value(1).first(), QStringLiteral("09:00~09:50"));
    EXPECT_EQ(store.timetableTimes().value(1).last(), QStringLiteral("14:00~14:50"));

    // Stored labels count only when there are enough for the grid.
    const QStringList four{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    // The keys join year and semester. Four labels are too few for the six rows of the first
    // semester, so its default times remain. Five are more than the four rows of the second need,
    // so the first four are used and e is dropped.
    Json times{{"2025:1", Json::array({"a", "b", "c", "d"})}, {"2025:2", Json::array({"a", "b", "c", "d", "e"})}};
    runCoro(db().writeState(QStringLiteral("desktop.timetable.times"), json::dumpString(times)));
    reload();
    EXPECT_EQ(store.timetableTimes().value(1).size(), 6);
    EXPECT_EQ(store.timetableTimes().value(1).first(), QStringLiteral("09:00~09:50"));
    EXPECT_EQ(store.timetableTimes().value(2), four);

    const QStringList memos = store.dayMemos().value(now.date());
    EXPECT_EQ(memos, (QStringList{QStringLiteral("첫째"), QStringLiteral("둘째")}));
    // The two lists run in parallel: the id at an index belongs to the text at the same index. A
    // change to the order of one must be made in the other, or an action on a memo would reach the
    // wrong one.
    EXPECT_EQ(store.dayMemoIds().value(now.date()), (QStringList{QStringLiteral("m1"), QStringLiteral("m2")}));
}
