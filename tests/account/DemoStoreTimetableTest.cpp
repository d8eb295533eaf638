// The desktop store's timetable and attendance against a real signed-in
// session: name-based ids, periods with undo, cells and labels with their
// undo on a failed write, the term roll-over of today's timetable, and marks.
#include "DemoStoreFixture.h"
#include "domain/EntityIds.h"

using namespace norvash;
using namespace norvash::test;

namespace {

// Leaves the store unbound after signing in, because most tests put their slots in place first and
// then load them.
class TimetableTest : public DemoStoreTest {
public:
    void SetUp() override
    {
        DemoStoreTest::SetUp();
        signIn();
    }

    // Pass true to see soft-deleted slots as well, which tells a revived row from an additional
    // one.
    QList<LocalMirrorRow> slotRows(bool includeDeleted = false)
    {
        return runCoro(repos().timetable().all(includeDeleted));
    }

    // A slot's subject, or none when no live row holds it.
    std::optional<QString> subjectAt(int year, int semester, int weekday, int period)
    {
        // Rows count weekdays and periods from 1, while the store's cells are addressed from 0
        // with the period first. Cell (0, 1) is therefore weekday 2, period 1 here.
        for (const LocalMirrorRow &row : slotRows()) {
            if (row.payload.value(QStringLiteral("academic_year")) == MirrorValue(year)
                && row.payload.value(QStringLiteral("semester")) == MirrorValue(semester)
                && row.payload.value(QStringLiteral("day_of_week")) == MirrorValue(weekday)
                && row.payload.value(QStringLiteral("period")) == MirrorValue(period))
                return row.payload.value(QStringLiteral("subject")).text();
        }
        // No row at all is different from an empty cell, whose row holds the dash.
        return std::nullopt;
    }

    // Finds soft-deleted rows too, so deletedAt can be checked. An id without a row gives a
    // default row and no failure.
    LocalMirrorRow row(const QString &id)
    {
        return runCoro(repos().get(QStringLiteral("timetable_slots"), id)).value_or(LocalMirrorRow{});
    }

    // Six periods in semester 1 of 2026 (today's term), Monday's cells named.
    void sixPeriods()
    {
        // The numbers in each slot are year, semester, weekday and period. Six periods are two
        // more than the default four, so there is something to remove.
        for (int period = 1; period <= 6; ++period)
            runCoro(repos().timetable().put(TimetableSlotEntity{QStringLiteral("slot-%1").arg(period), 2026, 1, 1, period,
                                                                QStringLiteral("과목%1").arg(period)}));
        bindAndLoad();
    }
};

} // namespace

// The expected ids are written out in full and not computed, so a change in how they are derived
// shows up here. Such a change would give the same slot or mark a different id from the one it is
// already stored under.
TEST_F(TimetableTest, IdsAreNameBasedAndExistingRowsKeepTheirs)
{
    EXPECT_EQ(DemoStore::_timetableId(QStringLiteral("teacher-1"), 2026, 1, 3, 2),
              QStringLiteral("295cccda-e18c-517d-bef0-2f82013be419"));
    EXPECT_EQ(attendanceRowId(QStringLiteral("teacher-1"), QStringLiteral("s1"), QDate(2026, 3, 2)),
              QStringLiteral("8d7984fd-51aa-5249-b591-ac4c5e0361fd"));

    bindAndLoad();
    // Second period, third weekday: the row gets the id computed above for weekday 3, period 2.
    // The spaces around the subject are trimmed.
    runCoro(store.setTimetableCell(1, 2, QStringLiteral(" 수학 ")));
    const QList<LocalMirrorRow> written = slotRows();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written.first().id, QStringLiteral("295cccda-e18c-517d-bef0-2f82013be419"));
    EXPECT_EQ(store.timetableGrids().value(1).at(1).at(2), QStringLiteral("수학"));

    // A soft-deleted row of the slot comes back instead of a second row.
    runCoro(repos().timetable().put(TimetableSlotEntity{QStringLiteral("old-row"), 2026, 1, 1, 1, QStringLiteral("국어")}));
    // This id is not the name-based one, so the store can find the row again only by its year,
    // semester, weekday and period.
    runCoro(repos().softDelete(QStringLiteral("timetable_slots"), QStringLiteral("old-row")));
    runCoro(store.setTimetableCell(0, 0, QStringLiteral("영어")));
    // One row from each of the two cells, deleted ones included; a new row beside the old one
    // would make three.
    EXPECT_EQ(slotRows(true).size(), 2);
    EXPECT_EQ(subjectAt(2026, 1, 1, 1), QStringLiteral("영어"));
    EXPECT_FALSE(row(QStringLiteral("old-row")).deletedAt.has_value());
}

TEST_F(TimetableTest, BlankSubjectsAreEmptyCellsAndAFailedWriteIsUndone)
{
    bindAndLoad();
    runCoro(store.setTimetableCell(0, 0, QStringLiteral("국어")));
    // A blank subject still writes a row, with the dash as its subject, and does not count as
    // filled.
    runCoro(store.setTimetableCell(0, 1, QStringLiteral("  ")));
    EXPECT_EQ(subjectAt(2026, 1, 2, 1), QStringLiteral("—"));
    EXPECT_EQ(store.timetableFilledCellCount(1), 1);
    EXPECT_EQ(store.timetableFilledCellCount(2), 0);
    EXPECT_EQ(store.todayTimetable().at(0).at(0), QStringLiteral("국어"));

    // Changing a cell that already has a row goes through an INSERT as well, so this fault hits
    // the change below.
    failStatements(QStringLiteral("INSERT INTO timetable_slots"));
    bool threw = false;
    try {
        runCoro(store.setTimetableCell(0, 0, QStringLiteral("과학")));
    } catch (const Exception &) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    // The new subject must be taken back in both the term's grid and today's timetable, and the
    // stored row must still hold the old one.
    EXPECT_EQ(store.timetableGrids().value(1).at(0).at(0), QStringLiteral("국어"));
    EXPECT_EQ(store.todayTimetable().at(0).at(0), QStringLiteral("국어"));
    EXPECT_EQ(subjectAt(2026, 1, 1, 1), QStringLiteral("국어"));
}

TEST_F(TimetableTest, SelectionIsCheckedAndAnEmptyYearShowsTheDefaults)
{
    bindAndLoad();
    // One year that is too early, then a semester on either side of the valid 1 and 2.
    for (const auto &[year, semester] : {std::pair{1999, 1}, std::pair{2026, 3}, std::pair{2026, 0}}) {
        try {
            runCoro(store.selectTimetablePeriod(year, semester));
            // Reached only if the selection was accepted.
            ADD_FAILURE() << year << ' ' << semester;
        } catch (const ArgumentException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid academic year or semester."));
        }
    }
    // A single slot in period 5 is enough for a grid of five periods, since the grid reaches to
    // the highest period stored.
    runCoro(repos().timetable().put(TimetableSlotEntity{QStringLiteral("t1"), 2027, 2, 1, 5, QStringLiteral("체육")}));
    runCoro(store.selectTimetablePeriod(2027, 2));
    // The selection is kept as text in the account's database, next to being set in the store.
    EXPECT_EQ(runCoro(db().readState(QStringLiteral("desktop.timetable.academic_year"))), QStringLiteral("2027"));
    EXPECT_EQ(runCoro(db().readState(QStringLiteral("desktop.timetable.semester"))), QStringLiteral("2"));
    EXPECT_EQ(store.timetableAcademicYear(), 2027);
    EXPECT_EQ(store.semester(), 2);
    EXPECT_EQ(store.timetableGrids().value(2).size(), 5);

    // No slot exists for this term, so the grid falls back to four periods of five empty weekdays,
    // with hourly labels from nine o'clock.
    runCoro(store.selectTimetablePeriod(2030, 1));
    const QList<QStringList> grid = store.timetableGrids().value(1);
    ASSERT_EQ(grid.size(), 4);
    for (const QStringList &cells : grid)
        EXPECT_EQ(cells, QStringList(5, QStringLiteral("—")));
    EXPECT_EQ(store.timetableTimes().value(1),
              (QStringList{QStringLiteral("09:00~09:50"), QStringLiteral("10:00~10:50"), QStringLiteral("11:00~11:50"),
                           QStringLiteral("12:00~12:50")}));
}

TEST_F(TimetableTest, RemovedPeriodsComeBackOnlyAsTheLastPeriodOfTheirTerm)
{
    bindAndLoad();
    // Four periods are the least a term can have, so nothing is removed and there is nothing to
    // undo.
    EXPECT_EQ(runCoro(store.removePeriod()), std::nullopt);
    EXPECT_EQ(store.timetableGrids().value(1).size(), 4);

    // Added periods and their labels.
    for (int i = 0; i < 4; ++i)
        runCoro(store.addPeriod());
    // The first four labels are the defaults. The fifth period starts at 13:40, the next two
    // follow an hour apart, and the eighth has no preset time and gets the "undecided" label.
    const QStringList labels = store.timetableTimes().value(1);
    EXPECT_EQ(labels.mid(4), (QStringList{QStringLiteral("13:40~14:30"), QStringLiteral("14:40~15:30"),
                                          QStringLiteral("15:40~16:30"), QStringLiteral("시간 미정")}));
    EXPECT_EQ(store.timetableGrids().value(1).size(), 8);
    // Adding a period also writes its rows, each cell holding the dash.
    EXPECT_EQ(subjectAt(2026, 1, 3, 8), QStringLiteral("—"));
    // The labels are kept under this term's key.
    const Json times = json::parse(*runCoro(db().readState(QStringLiteral("desktop.timetable.times"))));
    // The key is made of year and semester, and the list has one label for each of the eight
    // periods.
    EXPECT_EQ(times.at("2026:1").size(), 8u);
}

TEST_F(TimetableTest, RemoveAndRestoreAPeriod)
{
    sixPeriods();
    // A label of its own for the sixth period, unlike the preset one, shows that the undo brings
    // back the stored text.
    runCoro(store.setTimetableTime(5, QStringLiteral("15:00~15:45")));
    // The result carries all that the undo needs: position, cells, label and term.
    const std::optional<TimetablePeriod> removed = runCoro(store.removePeriod());
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->index, 5);
    EXPECT_EQ(removed->cells.first(), QStringLiteral("과목6"));
    EXPECT_EQ(removed->time, QStringLiteral("15:00~15:45"));
    EXPECT_EQ(removed->academicYear, 2026);
    EXPECT_EQ(removed->semester, 1);
    EXPECT_EQ(store.timetableGrids().value(1).size(), 5);
    EXPECT_EQ(subjectAt(2026, 1, 1, 6), std::nullopt);

    EXPECT_TRUE(runCoro(store.restorePeriod(*removed)));
    EXPECT_EQ(store.timetableGrids().value(1).size(), 6);
    EXPECT_EQ(store.timetableGrids().value(1).at(5).first(), QStringLiteral("과목6"));
    EXPECT_EQ(store.timetableTimes().value(1).at(5), QStringLiteral("15:00~15:45"));
    EXPECT_EQ(subjectAt(2026, 1, 1, 6), QStringLiteral("과목6"));
    // The undo revives the original row under its old id.
    EXPECT_FALSE(row(QStringLiteral("slot-6")).deletedAt.has_value());

    // Not the last period any more, or another term: refused.
    const std::optional<TimetablePeriod> again = runCoro(store.removePeriod());
    ASSERT_TRUE(again);
    // The new period takes the sixth place, so the removed one no longer fits at index 5.
    runCoro(store.addPeriod());
    EXPECT_FALSE(runCoro(store.restorePeriod(*again)));
    TimetablePeriod otherTerm = *again;
    otherTerm.semester = 2;
    // Frees the sixth place again, so that only the semester is wrong in the next call. The last
    // call, with the term unchanged, succeeds and confirms this.
    runCoro(store.removePeriod());
    EXPECT_FALSE(runCoro(store.restorePeriod(otherTerm)));
    EXPECT_TRUE(runCoro(store.restorePeriod(*again)));
}

TEST_F(TimetableTest, CopyingASemesterReplacesTheSelectedOne)
{
    for (int period = 1; period <= 4; ++period)
        runCoro(repos().timetable().put(TimetableSlotEntity{QStringLiteral("a%1").arg(period), 2026, 1, 2, period,
                                                            QStringLiteral("일학기%1").arg(period)}));
    for (int period = 1; period <= 6; ++period)
        runCoro(repos().timetable().put(TimetableSlotEntity{QStringLiteral("b%1").arg(period), 2026, 2, 2, period,
                                                            QStringLiteral("이학기%1").arg(period)}));
    bindAndLoad();
    // Semester 1 is still selected here, so the label belongs to the semester that is copied
    // later.
    runCoro(store.setTimetableTime(0, QStringLiteral("08:50~09:40")));
    runCoro(store.selectTimetablePeriod(2026, 2));
    ASSERT_EQ(store.timetableGrids().value(2).size(), 6);
    EXPECT_EQ(store.timetableFilledCellCount(2), 6);

    // The argument names the source; the target is the selected semester 2.
    runCoro(store.copySemesterInto(1));
    EXPECT_EQ(store.timetableGrids().value(2), store.timetableGrids().value(1));
    EXPECT_EQ(store.timetableTimes().value(2).first(), QStringLiteral("08:50~09:40"));
    // The source has four periods and the target had six, so the two left over are soft-deleted.
    EXPECT_TRUE(row(QStringLiteral("b5")).deletedAt.has_value());
    EXPECT_TRUE(row(QStringLiteral("b6")).deletedAt.has_value());
    EXPECT_EQ(subjectAt(2026, 2, 2, 3), QStringLiteral("일학기3"));
    // Rows that both semesters have keep their ids and only take over the subject.
    EXPECT_EQ(row(QStringLiteral("b3")).payload.value(QStringLiteral("subject")), MirrorValue(QStringLiteral("일학기3")));
}

TEST_F(TimetableTest, TodaysTimetableFollowsTheTermAfterMidnight)
{
    // One minute before the term changes: 28 February 2027 is still semester 2 of 2026, and 1
    // March opens semester 1 of 2027. The time must be set before loading, which picks today's
    // term by it.
    now = QDateTime(QDate(2027, 2, 28), QTime(23, 59));
    runCoro(repos().timetable().put(TimetableSlotEntity{QStringLiteral("winter"), 2026, 2, 1, 1, QStringLiteral("겨울")}));
    runCoro(repos().timetable().put(TimetableSlotEntity{QStringLiteral("spring"), 2027, 1, 1, 1, QStringLiteral("봄")}));
    bindAndLoad();
    EXPECT_EQ(store.todayTimetable().at(0).at(0), QStringLiteral("겨울"));

    now = QDateTime(QDate(2027, 3, 1), QTime(0, 0, 1));
    // Only starts the reload and returns, so the change becomes visible later.
    store.nudgeDateRollover();
    // Until the reload it started has ended, reads give the old rows.
    EXPECT_EQ(store.todayTimetable().at(0).at(0), QStringLiteral("겨울"));
    ASSERT_TRUE(waitUntil([this] { return store.todayTimetableYear() == 2027; }));
    EXPECT_EQ(store.todayTimetable().at(0).at(0), QStringLiteral("봄"));
    EXPECT_EQ(store.todayTimetableSemester(), 1);
}

TEST_F(TimetableTest, LabelsOfOneAccountNeverReachTheNext)
{
    // Labels for two terms: one for today's term, which is shown, and one for another term that
    // must not turn up in the next account.
    runCoro(db().writeState(QStringLiteral("desktop.timetable.times"),
                            QStringLiteral(R"({"2025:1":["a","b","c","d"],"2026:1":["e","f","g","h"]})")));
    bindAndLoad();
    EXPECT_EQ(store.timetableTimes().value(1).first(), QStringLiteral("e"));
    store.clearScope();

    // Another account, without stored labels.
    instance.reset();
    instance = std::make_unique<SessionInstance>(service.baseUrl(), clock);
    signIn();
    bindAndLoad();
    // Setting one label stores the whole list of the term, the other three with their defaults.
    runCoro(store.setTimetableTime(0, QStringLiteral("08:30~09:20")));
    const Json times = json::parse(*runCoro(db().readState(QStringLiteral("desktop.timetable.times"))));
    // Compared as a whole, so a leftover "2025:1" or any of the single letters would be noticed.
    EXPECT_EQ(times, Json({{"2026:1", Json::array({"08:30~09:20", "10:00~10:50", "11:00~11:50", "12:00~12:50"})}}));
}

// --- attendance ----------------------------------------------------------------------

TEST_F(TimetableTest, AttendanceMarks)
{
    putStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
    putStudent(QStringLiteral("s2"), QStringLiteral("이두리"), 2);
    bindAndLoad();
    const QDateTime day(QDate(2026, 3, 2), QTime(0, 0));

    runCoro(store.setAttendance(day, QStringLiteral("s1"), AttendanceEntry{AttendanceStatus::late, QStringLiteral("버스")}));
    // A second mark for the same student and day replaces the first; there is one row per pair,
    // and its id is derived from both.
    runCoro(store.setAttendance(day, QStringLiteral("s1"), AttendanceEntry{AttendanceStatus::earlyLeave, QStringLiteral("병원")}));
    const QList<LocalMirrorRow> marks = runCoro(repos().attendance().all());
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks.first().id, attendanceRowId(QStringLiteral("teacher-1"), QStringLiteral("s1"), day.date()));
    EXPECT_EQ(marks.first().payload.value(QStringLiteral("status")), MirrorValue(QStringLiteral("early_leave")));
    // Only the date counts, so an hour later finds the same mark.
    EXPECT_EQ(store.attendanceOf(day.addSecs(3600), QStringLiteral("s1")).status, AttendanceStatus::earlyLeave);
    EXPECT_EQ(store.attendanceOf(day, QStringLiteral("s1")).memo, QStringLiteral("병원"));
    // A student without a mark reads as present, with no row needed for it.
    EXPECT_EQ(store.attendanceOf(day, QStringLiteral("s2")).status, AttendanceStatus::present);

    // An unknown stored status reads as present.
    runCoro(store.setAttendance(day, QStringLiteral("s2"), AttendanceEntry{AttendanceStatus::etc, QString()}));
    // Written past the store, since the status enum has no such value; the reload then has to cope
    // with it.
    exec(QStringLiteral("UPDATE attendance SET status = 'sleeping' WHERE student_id = 's2'"));
    reload();
    EXPECT_EQ(store.attendanceOf(day, QStringLiteral("s2")).status, AttendanceStatus::present);

    const QMap<AttendanceStatus, int> summary = store.monthlyAttendanceSummary(2026, 3);
    // Each status has an entry, with 0 where there was no mark, so a caller need not check for
    // missing keys.
    EXPECT_EQ(summary.keys(), (QList<AttendanceStatus>{AttendanceStatus::present, AttendanceStatus::late,
                                                       AttendanceStatus::earlyLeave, AttendanceStatus::absent,
                                                       AttendanceStatus::etc}));
    // This one is the mark with the unknown status. Days without a mark are not counted as
    // present, which is why April gives 0.
    EXPECT_EQ(summary.value(AttendanceStatus::present), 1);
    EXPECT_EQ(summary.value(AttendanceStatus::earlyLeave), 1);
    EXPECT_EQ(summary.value(AttendanceStatus::absent), 0);
    EXPECT_EQ(store.monthlyAttendanceSummary(2026, 4).value(AttendanceStatus::present), 0);

    // A student id nobody has: refused while bound, nothing changes.
    try {
        runCoro(store.setAttendance(day, QStringLiteral("s9"), AttendanceEntry{AttendanceStatus::absent, QString()}));
        ADD_FAILURE() << "expected a failure";
    } catch (const Exception &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Student no longer exists."));
    }
    // The refused mark left nothing in memory either, so the student still reads as present.
    EXPECT_EQ(store.attendanceOf(day, QStringLiteral("s9")).status, AttendanceStatus::present);
    EXPECT_EQ(runCoro(repos().attendance().all()).size(), 2);

    // Unbound, the mark is only kept in memory.
    store.clearScope();
    // Without a bound account there is no roster to check against, so the same id that was refused
    // above is accepted.
    runCoro(store.setAttendance(day, QStringLiteral("s9"), AttendanceEntry{AttendanceStatus::absent, QStringLiteral("메모")}));
    EXPECT_EQ(store.attendanceOf(day, QStringLiteral("s9")).status, AttendanceStatus::absent);
}
