// The timetable page over a real signed-in account database, on a virtual
// clock: the period-time rules, the read view and editing mode, the edit
// queue with its single-flight commit and the write on closing, periods,
// terms, the copy of the other semester, and the keyboard.
#include "TimetablePageFixture.h"

#include "desktop/shell/DesktopSidebar.h"
#include "desktop/timetable/TimetableTimes.h"
#include "ui/KitText.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <chrono>

using namespace norvash;
using namespace norvash::test;
using namespace std::chrono_literals;

namespace {

TEST(TimetableTimesTest, NormalisesTimesAndRanges)
{
    // No value means the text is refused. "900" reads as 9 and 00 and is padded to "09:00", but
    // "9" has no minutes and "9:5" only one minute digit. Outer blanks and the leading U+FEFF are
    // dropped, while full-width digits are not converted.
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {QStringLiteral("9:00"), QStringLiteral("09:00")},
        {QStringLiteral("0900"), QStringLiteral("09:00")},
        {QStringLiteral("900"), QStringLiteral("09:00")},
        {QStringLiteral(" 7:05 "), QStringLiteral("07:05")},
        {QStringLiteral("\uFEFF23:59"), QStringLiteral("23:59")},
        {QStringLiteral("9"), std::nullopt},
        {QStringLiteral("24:00"), std::nullopt},
        {QStringLiteral("12:60"), std::nullopt},
        {QStringLiteral("9:5"), std::nullopt},
        {QStringLiteral("９:００"), std::nullopt},
        {QStringLiteral("9:00~9:50"), std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(_normalizeTimetableTime(text), expected) << text.toStdString();

    // Both ends are normalised and the end must be strictly later than the start, so "9:00~9:00"
    // is refused like a reversed range. Blanks around "~" are allowed, a second "~" is not.
    const std::vector<std::pair<QString, std::optional<QString>>> ranges{
        {QStringLiteral("9:00~9:50"), QStringLiteral("09:00~09:50")},
        {QStringLiteral("13:40 ~ 14:30"), QStringLiteral("13:40~14:30")},
        {QStringLiteral("10:00~09:50"), std::nullopt},
        {QStringLiteral("9:00~9:00"), std::nullopt},
        {QStringLiteral("9:00"), std::nullopt},
        {QStringLiteral("9:00~9:50~10:00"), std::nullopt},
        {QStringLiteral("9:00~"), std::nullopt},
        {QStringLiteral("９:００~9:50"), std::nullopt},
    };
    for (const auto &[text, expected] : ranges)
        EXPECT_EQ(normalizeTimetableTimeRange(text), expected) << text.toStdString();
}

TEST(TimetableTimesTest, CurrentPeriodAndTimeParts)
{
    const QDateTime monday(QDate(2026, 3, 9), QTime(9, 50));
    const QDateTime saturday(QDate(2026, 3, 14), QTime(9, 50));
    struct Case {
        QString time;
        QDateTime now;
        bool current;
    };
    // Both ends count: at 09:50 a period ending at 09:50 and one starting then are both current,
    // while one ending at 09:49 is over. Weekends have no current period, and text that isn't a
    // range of full times never matches.
    const std::vector<Case> cases{
        {QStringLiteral("09:00~09:50"), monday, true},
        {QStringLiteral("09:50~10:40"), monday, true},
        {QStringLiteral("09:00~09:49"), monday, false},
        {QStringLiteral("09:00~09:50"), saturday, false},
        {QStringLiteral("09:00~09:50"), saturday.addDays(1), false},
        {QStringLiteral("시간 미정"), monday, false},
        {QStringLiteral(" 9:00 ~ 9:50 "), monday, true},
        {QStringLiteral("9~10"), monday, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_isCurrentPeriod(c.time, c.now), c.current) << c.time.toStdString();

    // Splits only at a single "~". Other text comes back whole as the first part with an empty
    // second, so free text such as "시간 미정" isn't lost.
    EXPECT_EQ(_timeParts(QStringLiteral("09:00~09:50")), std::pair(QStringLiteral("09:00"), QStringLiteral("09:50")));
    EXPECT_EQ(_timeParts(QStringLiteral("시간 미정")), std::pair(QStringLiteral("시간 미정"), QString()));
    EXPECT_EQ(_timeParts(QStringLiteral("1~2~3")), std::pair(QStringLiteral("1~2~3"), QString()));
}

TEST_F(TimetablePageTest, ReadViewEmptyStateEditingModeAndScreens)
{
    open();
    EXPECT_EQ(child<ElidedText>(QStringLiteral("d-page-title"))->text(), QStringLiteral("시간표"));
    EXPECT_EQ(child<ElidedText>(QStringLiteral("d-page-subtitle"))->text(), QStringLiteral("2026학년도 · 1학기"));
    EXPECT_EQ(button(QStringLiteral("timetable-term"))->text(), QStringLiteral("학기 바꾸기"));
    EXPECT_EQ(button(QStringLiteral("timetable-edit"))->text(), QStringLiteral("고치기"));
    // The copy button names the other semester: in semester 1 it offers semester 2.
    EXPECT_EQ(button(QStringLiteral("timetable-copy"))->text(), QStringLiteral("2학기 시간표 가져오기"));
    auto *empty = child(QStringLiteral("timetable-empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->findChild<KoreanWordText *>(QStringLiteral("d-state-title"))->text(), QStringLiteral("시간표가 비어 있어요"));
    EXPECT_EQ(empty->findChild<KoreanWordText *>(QStringLiteral("d-state-message"))->text(),
              QStringLiteral("위의 고치기 또는 다른 학기 시간표 가져오기를 이용해 시간표를 채워 주세요."));
    EXPECT_EQ(child(QStringLiteral("timetable-foot"))->findChild<KoreanWordText *>()->text(),
              QStringLiteral("칸을 클릭해 고치고, 교시 시간은 고치는 중 왼쪽에서 바꿀 수 있어요."));
    EXPECT_FALSE(child(QStringLiteral("timetable-grid"))->isVisible());
    // The page itself has the focus after opening, so key presses go to it and not to one of its
    // buttons.
    EXPECT_TRUE(page->hasFocus());

    // "—" and blanks count as empty; editing shows the whole table anyway.
    putCells({{1, 0, 0, QStringLiteral("—")}, {1, 1, 1, QStringLiteral("  ")}});
    // The rows went round the store, so the page learns of them only through the reload. The
    // pointer taken before it is used again below: the empty state is shown and hidden, not
    // rebuilt.
    reload();
    EXPECT_TRUE(empty->isVisible());
    startEditing();
    EXPECT_FALSE(empty->isVisible());
    EXPECT_TRUE(child(QStringLiteral("timetable-grid"))->isVisible());
    EXPECT_EQ(button(QStringLiteral("timetable-edit"))->text(), QStringLiteral("고치기 끝내기"));
    EXPECT_EQ(button(QStringLiteral("timetable-add-period"))->text(), QStringLiteral("＋ 교시 추가"));
    EXPECT_GE(button(QStringLiteral("timetable-add-period"))->height(), 48);
    EXPECT_EQ(child(QStringLiteral("timetable-head-0"))->width(), 156);
    // The stored "—" opens as an empty editor, so the user doesn't have to delete the dash before
    // typing.
    EXPECT_EQ(cellEdit(0, 0)->toPlainText(), QString());
    EXPECT_EQ(timeField(0, true)->text(), QStringLiteral("09:00"));
    EXPECT_EQ(timeField(0, false)->text(), QStringLiteral("09:50"));

    // A filled timetable at 09:50 on a Monday: the first period is current.
    putCells({{1, 0, 0, QStringLiteral("국어")}, {1, 0, 1, QStringLiteral("수학")}, {1, 1, 0, QStringLiteral("<b>")},
              {1, 2, 2, QStringLiteral("창의적 체험활동")}, {1, 3, 4, QStringLiteral("체육")}});
    now = QDateTime(QDate(2026, 3, 9), QTime(9, 50));
    reload();
    // Subjects are plain text: "<b>" must appear letter for letter in the editor and in the
    // accessible name, where rich text would swallow it as a tag.
    EXPECT_EQ(cellEdit(1, 0)->toPlainText(), QStringLiteral("<b>"));
    saveScreen(window.get(), QStringLiteral("timetable-editing"));
    click(button(QStringLiteral("timetable-edit")));
    // Finishing commits before the mode changes, so the mode is checked after the store has
    // settled.
    settle();
    ASSERT_FALSE(page->isEditing());
    EXPECT_EQ(child(QStringLiteral("timetable-head-0"))->width(), 110);
    EXPECT_EQ(child<ElidedText>(QStringLiteral("timetable-time-0"))->text(), QStringLiteral("09:00~09:50"));
    auto *cell = readCell(1, 0);
    EXPECT_EQ(cell->accessibleName(), QStringLiteral("<b>"));
    for (int period = 0; period < 4; ++period)
        EXPECT_GE(child(QStringLiteral("timetable-head-%1").arg(period))->height(), 56);
    saveScreen(window.get(), QStringLiteral("timetable"));
}

TEST_F(TimetablePageTest, CurrentPeriodFollowsTheStoreClock)
{
    // One filled cell is needed: an empty timetable hides the grid whose pixels are read below.
    putCells({{1, 0, 0, QStringLiteral("국어")}});
    open();
    // Replaces the third period's 11:00~11:50 with text that is no range, which is why 11:30 below
    // expects no current period.
    runCoro(store.setTimetableTime(2, QStringLiteral("시간 미정")));
    struct Case {
        QDateTime now;
        int current;
    };
    const std::vector<Case> cases{
        {QDateTime(QDate(2026, 3, 9), QTime(9, 50)), 0},
        {QDateTime(QDate(2026, 3, 9), QTime(10, 30)), 1},
        {QDateTime(QDate(2026, 3, 9), QTime(11, 30)), -1},
        {QDateTime(QDate(2026, 3, 14), QTime(9, 50)), -1},
    };
    auto *grid = child(QStringLiteral("timetable-grid"));
    for (const Case &c : cases) {
        now = c.now;
        // Assigning now tells nobody that the time changed; the nudge makes the store look at its
        // clock again.
        store.nudgeDateRollover();
        for (int period = 0; period < 4; ++period) {
            QWidget *head = child(QStringLiteral("timetable-head-%1").arg(period));
            EXPECT_EQ(head->property("currentPeriod").toBool(), period == c.current) << period;
            // The colour is read from the grid, so the point must be mapped from the head into the
            // grid's coordinates.
            const QPoint inHead = head->mapTo(grid, QPoint(3, head->height() / 2));
            // Compares the painted colour as well as the property, since the property can be right
            // without the style being applied. The other heads must not have this colour.
            EXPECT_EQ(pixelAt(grid, inHead) == 0xFFFEEFE1u, period == c.current) << period;
        }
    }
}

TEST_F(TimetablePageTest, TypingWritesOnceAfterAPauseAndOnlyChangedCells)
{
    putCells({{1, 0, 1, QStringLiteral("수학")}, {1, 0, 2, QStringLiteral("과학")}});
    open();
    startEditing();
    QTextEdit *edit = cellEdit(0, 0);
    click(edit);
    type(edit, QStringLiteral("국"));
    clock.advance(100ms);
    type(edit, QStringLiteral("어"));
    // The second character restarts the pause. Counted from the first, 600 ms would be over 500 ms
    // into this step; counted from the second, one millisecond is still missing at the check
    // below.
    clock.advance(599ms);
    settle();
    EXPECT_FALSE(slot(0, 0).has_value());
    clock.advance(1ms);
    flush();
    ASSERT_TRUE(slot(0, 0).has_value());
    EXPECT_EQ(subjectOf(0, 0), QStringLiteral("국어"));
    // Revision 1 means both characters went into the row with one write.
    EXPECT_EQ(slot(0, 0)->mutationRevision, 1);

    // Stored forms: trimmed, blank as "—"; a cell typed back writes nothing.
    const qint64 scienceRevision = slot(0, 2)->mutationRevision;
    replaceText(edit, QStringLiteral("국어 "));
    replaceText(cellEdit(0, 1), QStringLiteral("   "));
    replaceText(cellEdit(0, 2), QStringLiteral("과학x"));
    // The text differs from the stored one for a moment and is equal again at the commit, so what
    // counts is the comparison made then. The virtual clock stands still, so no pause can end
    // between the two keys.
    QTest::keyClick(cellEdit(0, 2), Qt::Key_Backspace);
    flush();
    settle();
    EXPECT_EQ(subjectOf(0, 0), QStringLiteral("국어"));
    EXPECT_EQ(slot(0, 0)->mutationRevision, 1);
    EXPECT_EQ(subjectOf(0, 1), QStringLiteral("—"));
    EXPECT_EQ(stored(0, 1), QStringLiteral("—"));
    EXPECT_EQ(slot(0, 2)->mutationRevision, scienceRevision);
    // Edits found unchanged leave the queue too, although they wrote nothing.
    EXPECT_FALSE(page->hasPendingEdits());
}

TEST_F(TimetablePageTest, PeriodTimesAreNormalisedAndABadRangeIsRefused)
{
    open();
    startEditing();
    replaceText(timeField(1, true), QStringLiteral("9:00"));
    replaceText(timeField(1, false), QStringLiteral("9:50"));
    // Return commits the fields at once, without the clock moving. The range is accepted although
    // the first period already has 09:00~09:50.
    QTest::keyClick(timeField(1, false), Qt::Key_Return);
    settle();
    flush();
    EXPECT_EQ(storedTime(1), QStringLiteral("09:00~09:50"));
    EXPECT_EQ(timeField(1, true)->text(), QStringLiteral("09:00"));

    // An end before the start: the message, the stored time back in the
    // fields, nothing written for it, while the cell of the batch is written.
    replaceText(timeField(2, true), QStringLiteral("11:00"));
    replaceText(timeField(2, false), QStringLiteral("10:30"));
    replaceText(cellEdit(2, 0), QStringLiteral("음악"));
    flush();
    EXPECT_EQ(snack(), QStringLiteral("시간은 09:00처럼 적고, 끝나는 시간은 시작보다 늦게 적어 주세요."));
    EXPECT_EQ(storedTime(2), QStringLiteral("11:00~11:50"));
    EXPECT_EQ(timeField(2, true)->text(), QStringLiteral("11:00"));
    EXPECT_EQ(timeField(2, false)->text(), QStringLiteral("11:50"));
    EXPECT_EQ(stored(2, 0), QStringLiteral("음악"));
    // Looks at the saved state in the database as well as the store's copy. The value exists
    // because the second period's time was saved above.
    EXPECT_FALSE(runCoro(db().readState(QStringLiteral("desktop.timetable.times")))->contains(QStringLiteral("10:30")));

    // Only digits and ":" stay, at most five, also when pasted.
    QLineEdit *field = timeField(3, true);
    click(field);
    field->selectAll();
    // The letters are dropped, which leaves "12:3045", and the cut to five characters gives
    // "12:30". Of the "x9" typed afterwards, x isn't allowed and 9 would be the sixth character.
    QApplication::clipboard()->setText(QStringLiteral("ab12:3045"));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QStringLiteral("12:30"));
    type(field, QStringLiteral("x9"));
    EXPECT_EQ(field->text(), QStringLiteral("12:30"));
    // Click focus keeps the time fields out of the Tab order, which runs through the cells.
    EXPECT_EQ(field->focusPolicy(), Qt::ClickFocus);

    // A tap outside a cell commits it.
    replaceText(cellEdit(3, 0), QStringLiteral("미술"));
    click(child(QStringLiteral("timetable-header-1")));
    // The clock hasn't moved and nothing has been flushed, so it is the tap that caused this
    // write.
    ASSERT_TRUE(waitUntil([this] { return slot(3, 0).has_value(); }));
    EXPECT_EQ(subjectOf(3, 0), QStringLiteral("미술"));
    EXPECT_FALSE(cellEdit(3, 0)->hasFocus());
}

TEST_F(TimetablePageTest, AnEditDuringACommitIsWrittenByTheNextOne)
{
    open();
    startEditing();
    // Armed before the edit, so the commit that Return starts stops at its first insert and stays
    // in flight.
    gate.arm(QStringLiteral("INSERT INTO timetable_slots"));
    replaceText(cellEdit(0, 0), QStringLiteral("국어"));
    QTest::keyClick(cellEdit(0, 0), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] { return gate.isHeld(); }));
    replaceText(cellEdit(0, 1), QStringLiteral("수학"));
    // The flush has to do two things: wait for the commit that is held, then write the edit queued
    // behind it. It is launched rather than run to its end, because the gate opens only later.
    auto flushing = launch(TimetablePage::flushActive());
    QTest::qWait(30);
    // Still waiting after 30 ms because the gate is closed; a flush that looked only at the queue
    // could end too early.
    EXPECT_FALSE(flushing->done);
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return flushing->done; }, 30s));
    EXPECT_EQ(subjectOf(0, 0), QStringLiteral("국어"));
    ASSERT_TRUE(slot(0, 1).has_value());
    EXPECT_EQ(subjectOf(0, 1), QStringLiteral("수학"));

    // Without a page there is nothing to wait for.
    delete page;
    settle();
    auto alone = launch(TimetablePage::flushActive());
    // Checked without returning to the event loop: the coroutine must have finished before launch
    // returned.
    EXPECT_TRUE(alone->done);
}

TEST_F(TimetablePageTest, ACommitWhileAddingAPeriodWritesNothingAndKeepsTheQueue)
{
    open();
    startEditing();
    gate.arm(QStringLiteral("INSERT INTO timetable_slots"));
    // Adding a period inserts rows into the same table, so the same text stops it.
    click(button(QStringLiteral("timetable-add-period")));
    ASSERT_TRUE(waitUntil([this] { return gate.isHeld(); }));
    EXPECT_EQ(button(QStringLiteral("timetable-add-period"))->text(), QStringLiteral("저장 중…"));
    EXPECT_FALSE(button(QStringLiteral("timetable-add-period"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("timetable-edit"))->isEnabled());
    replaceText(cellEdit(1, 1), QStringLiteral("영어"));
    // Return asks for a commit, but one that comes while the period is being added is turned away
    // and its edit stays queued.
    QTest::keyClick(cellEdit(1, 1), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->hasPendingEdits());
    gate.release();
    settle();
    ASSERT_TRUE(waitUntil([this] { return button(QStringLiteral("timetable-add-period"))->isEnabled(); }));
    EXPECT_EQ(store.timetableGrids().value(1).size(), 5);
    // The refused commit isn't made up for when the add ends; the edit waits for the next one,
    // here the flush.
    EXPECT_FALSE(slot(1, 1).has_value());
    EXPECT_TRUE(page->hasPendingEdits());
    EXPECT_EQ(button(QStringLiteral("timetable-add-period"))->text(), QStringLiteral("＋ 교시 추가"));
    flush();
    EXPECT_EQ(subjectOf(1, 1), QStringLiteral("영어"));
}

TEST_F(TimetablePageTest, AFailedCommitKeepsTheNewerEditAndStaysInEditing)
{
    open();
    startEditing();
    failStatements(QStringLiteral("INSERT INTO timetable_slots"));
    replaceText(cellEdit(0, 0), QStringLiteral("국어"));
    QTest::keyClick(cellEdit(0, 0), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] { return snackAction() && snackAction()->isVisible(); }));
    EXPECT_EQ(snackAction()->text(), QStringLiteral("다시 시도"));
    // Changes the same cell while the retry for the older text is still on offer.
    replaceText(cellEdit(0, 0), QStringLiteral("수학"));
    SnackBarHost::of(window.get())->dismissCurrent();
    settle();
    // No retry: the failed "국어" yields to the newer "수학".
    EXPECT_TRUE(page->hasPendingEdits());
    // The store still has the blank: a failed write must not show up as saved.
    EXPECT_EQ(stored(0, 0), QStringLiteral("—"));

    // Finishing editing commits, fails again and stays in editing.
    click(button(QStringLiteral("timetable-edit")));
    ASSERT_TRUE(waitUntil([this] { return !snack().isEmpty(); }));
    SnackBarHost::of(window.get())->dismissCurrent();
    settle();
    // The failed commit calls off the finish, so the unsaved text stays in front of the user.
    EXPECT_TRUE(page->isEditing());
    EXPECT_TRUE(page->hasPendingEdits());

    stopFailing();
    // The edit survived two failed commits in the queue, so it can be written as soon as
    // statements succeed again.
    flush();
    EXPECT_EQ(subjectOf(0, 0), QStringLiteral("수학"));
    click(button(QStringLiteral("timetable-edit")));
    settle();
    EXPECT_FALSE(page->isEditing());
}

TEST_F(TimetablePageTest, PeriodsAreAddedRemovedAndRestoredOnce)
{
    putCells({{1, 4, 0, QStringLiteral("국어")}, {1, 5, 0, QStringLiteral("미술")}, {1, 5, 4, QStringLiteral("체육")}});
    open();
    // The highest seeded period sets the length: rows at index 5 make six periods.
    ASSERT_EQ(store.timetableGrids().value(1).size(), 6);
    startEditing();
    EXPECT_TRUE(button(QStringLiteral("timetable-remove-period"))->isVisible());
    // A time of its own for the last period, so that the undo has more than its cells to bring
    // back.
    runCoro(store.setTimetableTime(5, QStringLiteral("14:40~15:30")));

    // A queued edit of the last period goes with it.
    replaceText(cellEdit(5, 2), QStringLiteral("음악"));
    click(button(QStringLiteral("timetable-remove-period")));
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("마지막 교시를 삭제했어요."); }));
    EXPECT_EQ(store.timetableGrids().value(1).size(), 5);
    // An edit still queued for the removed period would be written here and bring back a row
    // outside the table.
    flush();
    EXPECT_FALSE(slot(5, 2).has_value());
    EXPECT_EQ(snackAction()->text(), QStringLiteral("되돌리기"));
    click(snackAction());
    ASSERT_TRUE(waitUntil([this] { return store.timetableGrids().value(1).size() == 6; }));
    settle();
    EXPECT_EQ(stored(5, 0), QStringLiteral("미술"));
    // The undo restores what was stored at the removal, so the dropped "음악" doesn't return.
    EXPECT_EQ(stored(5, 2), QStringLiteral("—"));
    EXPECT_EQ(stored(5, 4), QStringLiteral("체육"));
    EXPECT_EQ(storedTime(5), QStringLiteral("14:40~15:30"));

    // An undo after another period was added can't restore.
    click(button(QStringLiteral("timetable-remove-period")));
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("마지막 교시를 삭제했어요."); }));
    // Keeps the button of the first message, to press it once the table has changed: six periods
    // fell to five, and the add makes them six again.
    QPushButton *undo = snackAction();
    click(button(QStringLiteral("timetable-add-period")));
    ASSERT_TRUE(waitUntil([this] { return store.timetableGrids().value(1).size() == 6; }));
    settle();
    click(undo);
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("시간표 범위가 바뀌어 삭제한 교시를 되돌리지 못했어요."); }));
    // The new sixth period stays blank. The equal count must not fool the undo into writing the
    // old cells over it.
    EXPECT_EQ(stored(5, 0), QStringLiteral("—"));

    // Down to four periods, the remove button goes.
    for (int periods = 6; periods > 4; --periods) {
        // The message at the window's foot would take the click.
        SnackBarHost::of(window.get())->clearAll();
        QPushButton *remove = button(QStringLiteral("timetable-remove-period"));
        // The button is disabled while a write runs, and a click then would be lost.
        ASSERT_TRUE(waitUntil([remove] { return remove->isEnabled(); }));
        click(remove);
        ASSERT_TRUE(waitUntil([this, periods] { return store.timetableGrids().value(1).size() == periods - 1; }));
        settle();
    }
    EXPECT_TRUE(waitUntil([this] { return !button(QStringLiteral("timetable-remove-period"))->isVisible(); }));
}

TEST_F(TimetablePageTest, CopyingTheOtherSemesterAsksAsTheCountsSay)
{
    open();
    // Turning the page to semester 2 makes semester 1 the source of the copy.
    runCoro(store.selectTimetablePeriod(2026, 2));
    settle();
    EXPECT_EQ(button(QStringLiteral("timetable-copy"))->text(), QStringLiteral("1학기 시간표 가져오기"));

    // An empty source: a message, no dialog.
    click(button(QStringLiteral("timetable-copy")));
    ASSERT_TRUE(waitUntil([this] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), QStringLiteral("1학기 시간표가 비어 있어 복사할 게 없어요."));
    // The source is checked before anything is asked, so no dialog may have opened.
    EXPECT_EQ(DialogHost::of(window.get())->count(), 0);
    SnackBarHost::of(window.get())->clearAll();

    // An empty target: a plain question.
    putCells({{1, 0, 0, QStringLiteral("국어")}, {1, 1, 1, QStringLiteral("수학")}});
    reload();
    click(button(QStringLiteral("timetable-copy")));
    ASSERT_TRUE(waitUntil([this] { return !dialogTitle().isEmpty(); }));
    EXPECT_EQ(dialogTitle(), QStringLiteral("1학기 시간표 가져오기"));
    EXPECT_TRUE(dialogTexts().contains(QStringLiteral("1학기 시간표를 현재 2학기로 복사할까요?")));
    click(inDialog<QPushButton>(QStringLiteral("d-confirm-cancel")));
    ASSERT_TRUE(waitUntil([this] { return DialogHost::of(window.get())->count() == 0; }));

    // Twelve filled cells in semester 2: a destructive question naming them.
    QList<std::tuple<int, int, int, QString>> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append({2, i / 5, i % 5, QStringLiteral("과목%1").arg(i)});
    // Index i becomes period i / 5 and day i % 5: 7 is the second period on Wednesday. Twelve
    // cells fill two periods and two days of the third.
    putCells(twelve);
    reload();
    click(button(QStringLiteral("timetable-copy")));
    ASSERT_TRUE(waitUntil([this] { return !dialogTitle().isEmpty(); }));
    EXPECT_TRUE(dialogTexts().contains(QStringLiteral("지금 2학기 시간표 12칸이 지워지고 1학기 것으로 바뀌어요")));
    auto *confirm = inDialog<QPushButton>(QStringLiteral("d-confirm-ok"));
    // Because the copy deletes filled cells, the confirm button must be of the destructive kind.
    EXPECT_EQ(confirm->property("dKind").toString(), QStringLiteral("destructive"));
    click(confirm);
    ASSERT_TRUE(waitUntil([this] { return snack() == QStringLiteral("1학기 시간표를 2학기로 복사했어요."); }));
    // The copy replaces and doesn't merge. Both source cells lie on filled places of semester 2,
    // so a merge would still count twelve cells, whereas the replaced table has two.
    EXPECT_EQ(store.timetableGrids().value(2), store.timetableGrids().value(1));
    EXPECT_EQ(store.timetableFilledCellCount(2), 2);
}

TEST_F(TimetablePageTest, TermPickCommitsFirstAndListsSixTerms)
{
    open();
    startEditing();
    replaceText(cellEdit(0, 3), QStringLiteral("도덕"));
    click(button(QStringLiteral("timetable-term")));
    ASSERT_TRUE(waitUntil([this] { return dialogTitle() == QStringLiteral("학년도·학기 선택"); }));
    // The row is already there when the dialog opens, since picking another term would change the
    // table the edit belongs to.
    EXPECT_EQ(subjectOf(0, 3), QStringLiteral("도덕"));
    QStringList labels;
    for (int year = 2025; year <= 2027; ++year)
        for (int semester = 1; semester <= 2; ++semester) {
            const QString label = QStringLiteral("%1학년도 %2학기").arg(year).arg(semester);
            // The options are the years before and after 2026 and 2026 itself, with two semesters
            // each; only the current term has the check mark.
            auto *option = inDialog(label);
            ASSERT_NE(option, nullptr) << label.toStdString();
            EXPECT_EQ(option->findChild<QWidget *>(QStringLiteral("d-select-check")) != nullptr,
                      year == 2026 && semester == 1);
            labels << label;
        }
    EXPECT_EQ(labels.size(), 6);
    click(inDialog(QStringLiteral("2027학년도 2학기")));
    ASSERT_TRUE(waitUntil([this] {
        return child<ElidedText>(QStringLiteral("d-page-subtitle"))->text() == QStringLiteral("2027학년도 · 2학기");
    }));
    EXPECT_EQ(store.timetableAcademicYear(), 2027);
    EXPECT_EQ(store.semester(), 2);
    // Changing the term keeps the editing mode, now over the other term's table.
    EXPECT_TRUE(page->isEditing());
}

TEST_F(TimetablePageTest, KeyboardTraversalAndEscape)
{
    putCells({{1, 1, 2, QStringLiteral("수학")}});
    open();
    click(readCell(1, 2));
    // The click starts editing, and the focus reaches the cell's editor only after the event loop
    // has run.
    QTest::qWait(10);
    ASSERT_TRUE(page->isEditing());
    EXPECT_EQ(QApplication::focusWidget(), cellEdit(1, 2));

    // Tab: Monday to Friday, then the next period; Shift+Tab back.
    cellEdit(0, 4)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), cellEdit(1, 0));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), cellEdit(0, 4));

    // Escape under a dialog leaves editing alone (the dialog closes).
    click(button(QStringLiteral("timetable-term")));
    ASSERT_TRUE(waitUntil([this] { return DialogHost::of(window.get())->count() == 1; }));
    // Goes to whichever widget has the focus, as a real key press would, so the page has to notice
    // the open dialog by itself.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([this] { return DialogHost::of(window.get())->count() == 0; }));
    settle();
    EXPECT_TRUE(page->isEditing());

    // Escape finishes editing, also while a write runs, and is taken.
    gate.arm(QStringLiteral("INSERT INTO timetable_slots"));
    click(button(QStringLiteral("timetable-add-period")));
    ASSERT_TRUE(waitUntil([this] { return gate.isHeld(); }));
    int escapesSeen = 0;
    // Counts the Escape presses that reach a watched widget and lets them through, so a count of
    // zero means the key was taken before delivery.
    class Probe final : public QObject {
    public:
        explicit Probe(int &seen) : m_seen(seen) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                ++m_seen;
            return false;
        }
        int &m_seen;
    } probe(escapesSeen);
    cellEdit(2, 2)->setFocus();
    cellEdit(2, 2)->installEventFilter(&probe);
    QTest::keyClick(cellEdit(2, 2), Qt::Key_Escape);
    settle();
    // The gate is still closed here, so editing ended without waiting for the new period to be
    // written.
    EXPECT_FALSE(page->isEditing());
    EXPECT_EQ(escapesSeen, 0);
    gate.release();
    ASSERT_TRUE(waitUntil([this] { return store.timetableGrids().value(1).size() == 5; }));
    settle();

    // In the read view Escape goes on to the focused widget.
    page->setFocus();
    page->installEventFilter(&probe);
    QTest::keyClick(page, Qt::Key_Escape);
    // One press was counted, so the page leaves the key alone when there is no editing to finish.
    // Qt removes the filter itself when the probe is destroyed.
    EXPECT_EQ(escapesSeen, 1);
    EXPECT_FALSE(page->isEditing());
}

TEST_F(TimetablePageTest, ClosingThePageWritesWhatIsQueuedWithoutAWord)
{
    open();
    startEditing();
    replaceText(cellEdit(0, 0), QStringLiteral("국어"));
    // Only the end is changed, which makes 10:00~09:30. This reversed range is dropped on closing,
    // so the stored 10:00~10:50 stays and no message appears.
    replaceText(timeField(1, false), QStringLiteral("09:30"));
    delete page;
    // The write outlives the page that started it, so the test polls for the row.
    ASSERT_TRUE(waitUntil([this] { return slot(0, 0).has_value(); }));
    settle();
    EXPECT_EQ(subjectOf(0, 0), QStringLiteral("국어"));
    EXPECT_EQ(storedTime(1), QStringLiteral("10:00~10:50"));
    EXPECT_EQ(snack(), QString());

    // A failing final write is only logged.
    page = new TimetablePage(store, clock, window.get());
    window->layout()->addWidget(page);
    page->show();
    startEditing();
    failStatements(QStringLiteral("INSERT INTO timetable_slots"));
    replaceText(cellEdit(0, 1), QStringLiteral("수학"));
    // Cleared so that the line waited for below can come only from this page's closing.
    logs.clear();
    delete page;
    ASSERT_TRUE(waitUntil([this] { return logs.contains(QStringLiteral("Final timetable save failed: ")); }));
    settle();
    EXPECT_EQ(snack(), QString());
    EXPECT_EQ(stored(0, 1), QStringLiteral("—"));
}

TEST_F(TimetablePageTest, TheFinalWriteLandsAfterTheCommitStillWriting)
{
    open();
    startEditing();
    // The running commit holds [영어 on Tuesday, 국어 on Monday]; the page
    // closes with 수학 typed into Monday meanwhile.
    gate.arm(QStringLiteral("INSERT INTO timetable_slots"));
    replaceText(cellEdit(0, 1), QStringLiteral("영어"));
    replaceText(cellEdit(0, 0), QStringLiteral("국어"));
    QTest::keyClick(cellEdit(0, 0), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] { return gate.isHeld(); }));
    // Typed while the commit with the older text for the same cell is held, so two writes for
    // Monday are now under way in a fixed order.
    replaceText(cellEdit(0, 0), QStringLiteral("수학"));
    delete page;
    gate.release();
    // The running commit gives Monday's row revision 1 with "국어" and the final write revision 2
    // with "수학". Waiting just for the row to exist would stop at the older text.
    ASSERT_TRUE(waitUntil([this] { return slot(0, 0) && slot(0, 0)->mutationRevision >= 2; }));
    settle();
    // Leaves time for a late write or reload that would put the older subject back.
    QTest::qWait(100);
    settle();
    EXPECT_EQ(subjectOf(0, 1), QStringLiteral("영어"));
    EXPECT_EQ(subjectOf(0, 0), QStringLiteral("수학"));
    EXPECT_EQ(stored(0, 0), QStringLiteral("수학"));
}

TEST_F(TimetablePageTest, TheShellFlushesThePageBeforeItLeaves)
{
    // Does the steps of open except building the page, which is the shell's part here.
    bindAndLoad();
    showWindow();
    QStringList calls;
    DesktopPageRegistry registry = DesktopPageRegistry::standard();
    registry.timetablePage = [this]() -> QWidget * { return new TimetablePage(store, clock); };
    // Copies the standard factory before it is replaced, then notes what the store holds at the
    // moment the calendar page is built.
    registry.calendarPage = [this, &calls, base = registry.calendarPage] {
        calls << QStringLiteral("calendar page, Monday holds ") + stored(0, 0);
        return base();
    };
    // The two entries enclose the real flush. The captures of a coroutine lambda live in the
    // lambda and not in the coroutine's frame, so the registry must stay alive until the flush
    // ends.
    registry.flushActive = [&calls]() -> QCoro::Task<> {
        calls << QStringLiteral("flush");
        auto flushing = TimetablePage::flushActive();
        co_await std::move(flushing);
        calls << QStringLiteral("flushed");
    };
    shell = new DesktopShell(DesktopShellData::forCoordinator(session(), store), store, std::move(registry), nullptr,
                             window.get());
    window->layout()->addWidget(shell);
    QTest::qWait(20);
    click(shell->findChild<QWidget *>(QStringLiteral("desktop-nav-%1").arg(DesktopShell::timetable)));
    QTest::qWait(20);
    // The helpers and TearDown work through this pointer, so it is set to the page the shell made.
    page = shell->findChild<TimetablePage *>();
    ASSERT_NE(page, nullptr);
    // Opening the timetable may already have added entries, and only those of the next change of
    // page count.
    calls.clear();
    startEditing();
    replaceText(cellEdit(0, 0), QStringLiteral("국어"));
    click(shell->findChild<QWidget *>(QStringLiteral("desktop-nav-%1").arg(DesktopShell::calendar)));
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 3; }));
    // The order is the point: the calendar page is built after the flush has ended, so it already
    // finds Monday's new subject in the store.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("flush"), QStringLiteral("flushed"),
                                  QStringLiteral("calendar page, Monday holds 국어")}));
}

} // namespace
