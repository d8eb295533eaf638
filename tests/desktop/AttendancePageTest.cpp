// The attendance page over a real signed-in account database: the rows and
// their status chips, the memo fields' sync and save rules, day navigation,
// search and empty states, the layout, the monthly summary, failed writes
// and the memo kept when the teacher switches section.
#include "SettingsDialogsFixture.h"

#include "desktop/attendance/AttendancePage.h"
#include "desktop/attendance/AttendanceRules.h"
#include "desktop/shell/DesktopShell.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitText.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include <atomic>
#include <cstdlib>
#include <ctime>

using namespace norvash;
using namespace norvash::test;

namespace {

using S = AttendanceStatus;

// Puts an AttendancePage over the account, store and window that the base fixture sets up, and
// gives the tests one vocabulary for it. Helpers act through real clicks, keys and focus changes,
// then read the result from the row model, from the store or from the database. A test starts with
// roster() or signIn(), then either openPage() for the bare page or bindAndLoad() and openShell()
// for the page inside the shell. The hook's write counter, the fixture's clock and `now` are
// shared by the helpers and decide how many writes, how much snack bar time and which "today" a
// test sees.
class AttendancePageTest : public SettingsDialogsTest {
protected:
    void SetUp() override
    {
        // The base comes first: the lines below wrap the hook of the `instance` it leaves behind.
        SettingsDialogsTest::SetUp();
        // Snack bars run on the fixture's clock, so a message stays up until a test advances that
        // clock.
        SnackBarHost::setDefaultClock(&clock);
        // Counts the attendance rows written, after the fixture's fault switch.
        auto faults = instance->statementHook;
        // The earlier hook is copied into the lambda and called first. Replacing it without that
        // call would turn failStatements() off for these tests.
        instance->statementHook = [this, faults](const QString &sql) {
            if (faults)
                faults(sql);
            // Matches by the start of the statement, so reads, and inserts into tables whose names
            // merely begin with "attendance", are not counted.
            if (sql.startsWith(u"INSERT INTO attendance ("))
                ++writes;
        };
        // Thursday 5 March 2026. The expected titles, stored days and academic year bounds below
        // are worked out from this date.
        now = QDateTime(QDate(2026, 3, 5), QTime(10, 0));
    }
    void TearDown() override
    {
        // Drops the pointer only; the widget tree owns the page and deletes it.
        attendance.clear();
        // The base is torn down before the default clock is withdrawn, so a snack bar still alive
        // at that point keeps the clock it was set up with.
        SettingsDialogsTest::TearDown();
        SnackBarHost::setDefaultClock(nullptr);
    }

    // Students in an order other than by number; one name looks like HTML.
    void roster()
    {
        // The students are put in as 5, 3, 1, 2 and number 4 is left out, so a list that follows
        // insertion order, or that takes the number for the row index, fails the row checks.
        signIn();
        putStudent(QStringLiteral("s5"), QStringLiteral("오민수"), 5);
        putStudent(QStringLiteral("s3"), QStringLiteral("박민지"), 3);
        putStudent(QStringLiteral("s1"), QStringLiteral("김하나"), 1);
        putStudent(QStringLiteral("s2"), QStringLiteral("<b>이두리</b>"), 2);
    }

    void openPage()
    {
        // open() has to run before the layout is made, because `page`, the host widget, is used
        // right after it. The layout then makes that host the parent of the new AttendancePage.
        open();
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        attendance = new AttendancePage(store);
        layout->addWidget(attendance);
        settle();
    }

    void settle()
    {
        // Handling one event can post another, such as a layout request after a resize, so a
        // single pass may stop halfway. This does not wait for time or for writes; those need
        // waitUntil().
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }

    // The arguments run day, month, year: day() is 5 March 2026, day(4) is 4 March and day(2, 4)
    // is 2 April. The result is the start of that day in the local zone.
    QDateTime day(int d = 5, int m = 3, int y = 2026) const { return QDate(y, m, d).startOfDay(); }
    // The roster's ids are "s" and the number.
    static QString idOf(int number) { return QStringLiteral("s%1").arg(number); }
    // Answers from the store, not from the database. Tests that must prove what was persisted read
    // repos().attendance() instead.
    AttendanceEntry stored(int number, const QDateTime &on) const { return store.attendanceOf(on, idOf(number)); }
    // Uses the day the page is showing, so the page must still exist. Once it may be gone, pass
    // the day to the other overload.
    AttendanceEntry stored(int number) const { return stored(number, attendance->day().startOfDay()); }

    QListView *list() const { return attendance->list(); }
    int rowOf(int number) const
    {
        // The dot is part of the match, so 1 finds "1. 김하나" and would not find a row starting
        // "10.". A student who is not listed, for instance filtered out by the search, gives -1.
        for (int row = 0; row < list()->model()->rowCount(); ++row)
            if (list()->model()->index(row, 0).data(Qt::DisplayRole).toString().startsWith(QString::number(number) + u'.'))
                return row;
        return -1;
    }
    QStringList rowTexts() const
    {
        QStringList texts;
        for (int row = 0; row < list()->model()->rowCount(); ++row)
            texts.append(list()->model()->index(row, 0).data(Qt::DisplayRole).toString());
        return texts;
    }
    S shownStatus(int number) const
    {
        // Reads the status the row model hands out, which can differ from the stored one until the
        // page has synced. The row must be listed: for -1 the index is invalid and the conversion
        // yields 0, which would pass for a real status.
        return S(list()->model()->index(rowOf(number), 0).data(Qt::UserRole + 2).toInt());
    }
    QPoint chipCentre(int number) const
    {
        // The chip is painted inside the row and is no widget of its own, so its place is computed
        // from the row's rectangle. The result is in viewport coordinates, which is why
        // clickChip() sends its click to the viewport.
        return AttendancePage::_chipRect(list()->visualRect(list()->model()->index(rowOf(number), 0))).center();
    }
    void clickChip(int number) { QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, chipCentre(number)); }
    QList<QAbstractButton *> menuItems() const
    {
        // Without an open menu this gives an empty list, so a loop over it checks nothing; compare
        // the list with the expected labels first.
        QWidget *menu = attendance->statusMenu();
        return menu ? menu->findChildren<QAbstractButton *>() : QList<QAbstractButton *>{};
    }
    QAbstractButton *menuItem(const QString &wire) const
    {
        // The entry is found by the status's wire name, so "late" looks for
        // "attendance-status-late". Null means that the menu is closed or has no such entry.
        QWidget *menu = attendance->statusMenu();
        return menu ? menu->findChild<QAbstractButton *>(QStringLiteral("attendance-status-") + wire) : nullptr;
    }
    // Chooses a status from the chip's menu and waits for the write to end.
    bool choose(int number, const QString &wire)
    {
        // The chip toggles its menu, so this must start with the menu closed. If it is already
        // open for this row, the click closes it and the function returns false.
        clickChip(number);
        QAbstractButton *item = menuItem(wire);
        if (!item)
            return false;
        QTest::mouseClick(item, Qt::LeftButton);
        // Not for writes meant to fail: the page stays busy while the error message is up, and
        // that lasts until the test advances the clock.
        return waitUntil([this] { return !attendance->isBusy(); });
    }
    QLineEdit *memo(int number) const { return attendance->memoField(idOf(number)); }
    QAbstractButton *action(const QString &name) const
    {
        // A toolbar action has two names: the plain one, such as "attendance-today", for the outer
        // widget that is shown or hidden, and the one with "-button" for the part that takes the
        // click.
        return attendance->findChild<QAbstractButton *>(name + QStringLiteral("-button"));
    }
    QString subtitle() const { return attendance->frame()->header()->subtitleText()->text(); }
    // The status menu is a popup window: the page's window takes the focus
    // back as it does when the menu closes on a desktop.
    void activate()
    {
        // Skipped when the window is already active. Otherwise the wait matters, since a field in
        // an inactive window does not receive the focus events that the memo rules depend on.
        if (QApplication::activeWindow() != window.get()) {
            window->activateWindow();
            QTest::qWaitForWindowActive(window.get());
        }
    }
    void typeInto(QLineEdit *field, const QString &text)
    {
        activate();
        field->setFocus();
        // Selecting everything makes the typed text replace the old memo instead of being added to
        // it. Tests that call typeText() directly do so to type without giving the field the
        // focus.
        field->selectAll();
        typeText(field, text);
    }
    // Moves the focus away from a memo field, as a click elsewhere does.
    void leaveField()
    {
        // The search field is the target because focusing it leaves the rows as they are, so the
        // only effect under test is the memo losing its focus.
        activate();
        attendance->findChild<QLineEdit *>(QStringLiteral("attendance-search"))->setFocus();
    }
    // The program's shell over the account, on its attendance section.
    DesktopShell *openShell(QSize size = QSize(1100, 800))
    {
        // The account must already be signed in and loaded with bindAndLoad(). This replaces the
        // fixture's window, so pointers into an earlier one are invalid afterwards.
        window = themedWindow(size);
        DesktopPageRegistry registry = DesktopPageRegistry::standard();
        // Only the attendance factory is replaced; the other sections keep their standard pages,
        // so the tests can switch to the calendar or to settings.
        registry.attendancePage = [this]() -> QWidget * { return new AttendancePage(store); };
        auto *shell = new DesktopShell(DesktopShellData::forCoordinator(session(), store), store, registry, nullptr,
                                       window.get());
        shell->resize(window->size());
        window->show();
        // The page is built during this selection. Tests fetch it afterwards with
        // shell->rootPage().
        runCoro(shell->select(DesktopShell::attendance));
        settle();
        return shell;
    }
    QStringList labelTexts(QWidget *root) const
    {
        // Texts are gathered from two widget types, as a sentence may sit in a QLabel or in a
        // KoreanWordText. Hidden widgets are included, so finding a text here does not prove that
        // it is on screen.
        QStringList texts;
        for (auto *label : root->findChildren<QLabel *>())
            texts.append(label->text());
        for (auto *text : root->findChildren<KoreanWordText *>())
            texts.append(text->text());
        return texts;
    }

    // Atomic because the statement hook raises it and may do so on a thread other than the test's.
    // Tests set it to 0 or compare it with an earlier value.
    std::atomic<int> writes{0};
    // Turns null by itself when the page is deleted, which the section change test uses to see
    // that the page is gone.
    QPointer<AttendancePage> attendance;
};

// --- rows and statuses -----------------------------------------------------------------

TEST_F(AttendancePageTest, DayWithoutRecordsListsEveryStudentPresentByNumber)
{
    // No attendance is stored, so each status below is the default for a missing entry. Opening
    // the menu and closing it again must not turn that default into a stored row.
    roster();
    openPage();
    // Stays attached for the whole test and reports, as warnings, a model that breaks Qt's rules
    // for rows, indexes or signals.
    QAbstractItemModelTester tester(list()->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("1. 김하나"), QStringLiteral("2. <b>이두리</b>"),
                                       QStringLiteral("3. 박민지"), QStringLiteral("5. 오민수")}));
    for (int number : {1, 2, 3, 5}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(shownStatus(number), S::present);
        ASSERT_NE(memo(number), nullptr);
        EXPECT_EQ(memo(number)->text(), QString());
        EXPECT_EQ(memo(number)->placeholderText(), QString());
    }

    clickChip(3);
    QStringList labels;
    for (QAbstractButton *item : menuItems())
        labels.append(item->text());
    EXPECT_EQ(labels, (QStringList{QStringLiteral("출석"), QStringLiteral("지각"), QStringLiteral("조퇴"),
                                   QStringLiteral("결석"), QStringLiteral("기타")}));
    for (QAbstractButton *item : menuItems()) {
        // Lower bounds for a comfortable click target: at least 120 wide and 48 high for each menu
        // entry.
        EXPECT_GE(item->width(), 120);
        EXPECT_GE(item->height(), 48);
    }
    // The chip closes its own menu.
    clickChip(3);
    // A closed menu is reported as null, so the same call tells whether a menu is open.
    EXPECT_EQ(attendance->statusMenu(), nullptr);
    EXPECT_EQ(writes, 0);
}

TEST_F(AttendancePageTest, ChipMenuSetsAndKeepsTheMemo)
{
    roster();
    openPage();
    ASSERT_TRUE(choose(3, QStringLiteral("late")));
    EXPECT_EQ(stored(3).status, S::late);
    // Looks past the store at the persisted row. The payload holds the wire name "late" and not
    // the enum's number; no other row exists yet, so first() is this one.
    EXPECT_EQ(runCoro(repos().attendance().all()).first().payload.value(QStringLiteral("status")),
              MirrorValue(QStringLiteral("late")));
    EXPECT_EQ(shownStatus(3), S::late);
    EXPECT_EQ(memo(3)->placeholderText(), QStringLiteral("사유 메모"));
    EXPECT_EQ(memo(1)->placeholderText(), QString());
    // The chip is painted orange: its fill over white and its label.
    const QImage shot = list()->viewport()->grab().toImage();
    // The sample lies 4 pixels in from the chip's left edge, away from the label in the middle, so
    // it reads the fill and not a letter. Red must exceed blue by more than 10, which a white or
    // grey chip would not meet.
    const QColor fill = shot.pixelColor(AttendancePage::_chipRect(list()->visualRect(list()->model()->index(rowOf(3), 0)))
                                            .topLeft() + QPoint(4, 24));
    EXPECT_GT(fill.red(), fill.blue() + 10) << fill.name().toStdString();

    typeInto(memo(3), QStringLiteral("버스 지연"));
    leaveField();
    ASSERT_TRUE(waitUntil([&] { return stored(3).memo == QStringLiteral("버스 지연"); }));
    // The store can hold the memo before the page has finished its save. The next chip click would
    // be ignored while the page is busy, so both waits are needed.
    ASSERT_TRUE(waitUntil([this] { return !attendance->isBusy(); }));

    // Back to present: a present entry with the memo kept.
    ASSERT_TRUE(choose(3, QStringLiteral("present")));
    EXPECT_EQ(stored(3).status, S::present);
    EXPECT_EQ(stored(3).memo, QStringLiteral("버스 지연"));
    EXPECT_EQ(memo(3)->text(), QStringLiteral("버스 지연"));
    EXPECT_EQ(memo(3)->placeholderText(), QString());

    // The current status is written again (the store reloads after it).
    QSignalSpy reloads(&store, &DemoStore::changed);
    clickChip(3);
    ASSERT_NE(menuItem(QStringLiteral("present")), nullptr);
    EXPECT_TRUE(static_cast<QAbstractButton *>(menuItem(QStringLiteral("present")))->isEnabled());
    // Away from the last click, which would make it a double click.
    QTest::mouseClick(menuItem(QStringLiteral("present")), Qt::LeftButton, {}, QPoint(20, 12));
    ASSERT_TRUE(waitUntil([&] { return !reloads.isEmpty() && !attendance->isBusy(); }));
    EXPECT_EQ(stored(3).status, S::present);

    ASSERT_TRUE(choose(5, QStringLiteral("absent")));
    typeInto(memo(5), QStringLiteral("독감"));
    leaveField();
    ASSERT_TRUE(waitUntil([&] { return stored(5).memo == QStringLiteral("독감"); }));
    ASSERT_TRUE(choose(2, QStringLiteral("late")));
    ASSERT_TRUE(waitUntil([this] { return !attendance->isBusy(); }));
    saveScreen(window.get(), QStringLiteral("attendance"));
}

// --- memo fields -----------------------------------------------------------------------

TEST_F(AttendancePageTest, MemoRules)
{
    roster();
    openPage();
    // The cases run in this order on one page and build on each other: the focused field case
    // expects the "병원" that the second case saved. Moving or removing a case can break a later
    // one. An ASSERT in these lambdas leaves only the lambda, so the loop goes on to the next
    // step.
    const struct Case {
        const char *name;
        std::function<void()> steps;
        std::function<void()> check;
    } cases[] = {
        {"leaving the field by focus saves once",
         [&] {
             typeInto(memo(1), QStringLiteral("버스"));
             leaveField();
         },
         [&] {
             EXPECT_EQ(stored(1).memo, QStringLiteral("버스"));
             EXPECT_EQ(writes, 1);
         }},
        {"enter and then leaving writes once",
         [&] {
             typeInto(memo(2), QStringLiteral("병원"));
             // Return saves the text. The focus loss that follows finds the field equal to the
             // stored memo and must not save a second time, so the count stays at 1.
             QTest::keyClick(memo(2), Qt::Key_Return);
             ASSERT_TRUE(waitUntil([&] { return !attendance->isBusy(); }));
             leaveField();
         },
         [&] {
             EXPECT_EQ(stored(2).memo, QStringLiteral("병원"));
             EXPECT_EQ(writes, 1);
         }},
        {"the memo is stored untrimmed, for a present student too",
         [&] {
             typeInto(memo(3), QStringLiteral("  늦잠  "));
             leaveField();
         },
         [&] {
             EXPECT_EQ(stored(3).memo, QStringLiteral("  늦잠  "));
             EXPECT_EQ(stored(3).status, S::present);
         }},
        {"a memo changed elsewhere reaches an untouched field, unsaved text stays",
         [&] {
             // Typed without the focus: the teacher's unsaved text.
             typeText(memo(5), QStringLiteral("내 글"));
             runCoro(store.setAttendance(day(), idOf(5), AttendanceEntry{S::late, QStringLiteral("다른 기기 5")}));
             runCoro(store.setAttendance(day(), idOf(1), AttendanceEntry{S::present, QStringLiteral("다른 기기 1")}));
         },
         [&] {
             EXPECT_EQ(memo(1)->text(), QStringLiteral("다른 기기 1"));
             EXPECT_EQ(memo(5)->text(), QStringLiteral("내 글"));
             EXPECT_EQ(stored(5).memo, QStringLiteral("다른 기기 5"));
         }},
        {"a focused field is never changed by the store",
         [&] {
             activate();
             // Focus alone is enough to protect the field; nothing is typed here. The outside memo
             // waits in the store until the focus leaves.
             memo(2)->setFocus();
             runCoro(store.setAttendance(day(), idOf(2), AttendanceEntry{S::present, QStringLiteral("밖에서")}));
         },
         [&] {
             EXPECT_EQ(memo(2)->text(), QStringLiteral("병원"));
             // Leaving is part of the check, since the text has to be seen both before and after
             // it. Saving here would put the old "병원" back over "밖에서".
             leaveField();
             // Leaving an unedited field takes the stored memo without a write.
             EXPECT_EQ(memo(2)->text(), QStringLiteral("밖에서"));
             // Only the write from elsewhere.
             EXPECT_EQ(writes, 1);
         }},
        {"a memo typed on one day never lands on another",
         [&] {
             // The edit is still unsaved when the next-day button is clicked, so the page has to
             // store it under the day it was typed on, 5 March, and not under the day it moves to.
             typeInto(memo(3), QStringLiteral("3월 5일 메모"));
             QTest::mouseClick(action(QStringLiteral("attendance-next-day")), Qt::LeftButton);
         },
         [&] {
             ASSERT_TRUE(waitUntil([&] { return stored(3, day(5)).memo == QStringLiteral("3월 5일 메모"); }));
             EXPECT_EQ(attendance->day(), QDate(2026, 3, 6));
             // Both places are checked for 6 March, the store and the field. Either one alone
             // could still carry the text over.
             EXPECT_EQ(stored(3, day(6)).memo, QString());
             ASSERT_NE(memo(3), nullptr);
             EXPECT_EQ(memo(3)->text(), QString());
             QTest::mouseClick(action(QStringLiteral("attendance-prev-day")), Qt::LeftButton);
             settle();
             EXPECT_EQ(memo(3)->text(), QStringLiteral("3월 5일 메모"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set to 0 for each case, so an expected count covers that case's steps only.
        writes = 0;
        c.steps();
        ASSERT_TRUE(waitUntil([&] { return !attendance->isBusy(); }));
        settle();
        c.check();
    }
}

TEST_F(AttendancePageTest, FailedWritesShowTheMessageAndKeepWhatIsStored)
{
    roster();
    openPage();
    // A first write that succeeds leaves "late" in place, so the failed change to "absent" has an
    // earlier value that it must not disturb.
    ASSERT_TRUE(choose(3, QStringLiteral("late")));
    failStatements(QStringLiteral("INSERT INTO attendance ("));

    clickChip(3);
    // Clicked by hand because choose() would wait for the page to become idle, and it stays busy
    // until the clock moves.
    QTest::mouseClick(menuItem(QStringLiteral("absent")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return !snackText().isEmpty(); }));
    ASSERT_NE(snackAction(), nullptr);
    EXPECT_EQ(snackAction()->text(), QStringLiteral("다시 시도"));
    EXPECT_EQ(stored(3).status, S::late);
    EXPECT_EQ(shownStatus(3), S::late);

    // While the message is up the controller stays busy: nothing acts.
    EXPECT_TRUE(attendance->isBusy());
    clickChip(1);
    EXPECT_EQ(attendance->statusMenu(), nullptr);
    EXPECT_FALSE(memo(1)->isEnabled());
    // Lets the message time out. The clock stands still otherwise, so waiting in real time would
    // not end the busy state.
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(waitUntil([this] { return !attendance->isBusy(); }));
    EXPECT_TRUE(memo(1)->isEnabled());

    // A failed memo save keeps the text in its field.
    typeInto(memo(5), QStringLiteral("독감"));
    leaveField();
    ASSERT_TRUE(waitUntil([this] { return !snackText().isEmpty(); }));
    EXPECT_EQ(memo(5)->text(), QStringLiteral("독감"));
    // A save while busy is skipped and the text stays.
    activate();
    memo(5)->setFocus();
    leaveField();
    EXPECT_EQ(memo(5)->text(), QStringLiteral("독감"));
    // Writes work again before the message expires, so the empty memo checked below shows that the
    // expiry does not repeat the failed save by itself.
    stopFailing();
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(waitUntil([this] { return !attendance->isBusy(); }));
    EXPECT_EQ(stored(5).memo, QString());
    // The next save event writes it.
    activate();
    // The field still differs from the stored memo, so focusing and leaving it is enough to
    // trigger a save; nothing has to be typed again.
    memo(5)->setFocus();
    leaveField();
    ASSERT_TRUE(waitUntil([&] { return stored(5).memo == QStringLiteral("독감"); }));
}

TEST_F(AttendancePageTest, StudentGoneWhileTheMenuIsOpenIsReported)
{
    roster();
    openPage();
    clickChip(5);
    ASSERT_NE(menuItem(QStringLiteral("late")), nullptr);
    // The student is removed from the database and the store is reloaded while the menu, opened
    // before that, still offers its entries. The click then names a student the store no longer
    // has.
    runCoro(repos().students().softDelete(QStringLiteral("s5")));
    runCoro(store.retryHydration());
    QTest::mouseClick(menuItem(QStringLiteral("late")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackAction()->text(), QStringLiteral("다시 시도"));
    // The choice must not leave an attendance row for the removed student, and the message must
    // appear instead of the click being dropped silently.
    EXPECT_TRUE(runCoro(repos().attendance().all()).isEmpty());
    EXPECT_EQ(rowOf(5), -1);
}

// Last year's class stays in the account with its own student 1 and that
// student's mark on the shown day. The sheet lists this year's class, and a
// status and a memo chosen on its row 1 are stored for that student alone.
TEST_F(AttendancePageTest, StudentsOfOneNumberInTwoClassesKeepTheirOwnMarks)
{
    roster();
    // The old class has its own number 1 and a mark on the same day, so looking up a mark by
    // number and day would find the wrong student. Only the student's id tells the two apart.
    runCoro(repos().classes().put(ClassEntity{QStringLiteral("c-2025"), 2025, 1, QStringLiteral("4반")}));
    putStudent(QStringLiteral("old1"), QStringLiteral("작년하나"), 1, QStringLiteral("c-2025"));
    runCoro(repos().attendance().put(
        AttendanceEntity{QStringLiteral("a-old"), QStringLiteral("old1"), day(), AttendanceKind::late, QStringLiteral("작년 메모")}));
    // Opened after the old records are in place, so the first load already has to sort them out.
    openPage();
    EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("1. 김하나"), QStringLiteral("2. <b>이두리</b>"),
                                       QStringLiteral("3. 박민지"), QStringLiteral("5. 오민수")}));
    // Last year's mark is not this year's student's.
    EXPECT_EQ(shownStatus(1), S::present);
    // Takes the field from the row itself and not by student id, so the test types into the widget
    // a teacher would see in row 1.
    auto *field = qobject_cast<QLineEdit *>(list()->indexWidget(list()->model()->index(rowOf(1), 0)));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QString());

    // The count is compared with this value, so rows put in during the setup do not matter. One
    // status and one memo must add exactly 2.
    const int before = writes;
    ASSERT_TRUE(choose(1, QStringLiteral("absent")));
    typeInto(field, QStringLiteral("감기"));
    leaveField();
    ASSERT_TRUE(waitUntil([&] { return !attendance->isBusy() && writes == before + 2; }));
    // Read back from the database: one row per student, each with its own mark.
    QStringList rows;
    for (const LocalMirrorRow &row : runCoro(repos().attendance().all()))
        rows.append(row.payload.value(QStringLiteral("student_id")).text().value_or(QString()) + u' '
                    + row.payload.value(QStringLiteral("status")).text().value_or(QString()) + u' '
                    + row.payload.value(QStringLiteral("note")).text().value_or(QString()));
    // The order in which the database returns rows does not matter here; sorted, "old1 …" comes
    // before "s1 …".
    rows.sort();
    EXPECT_EQ(rows, (QStringList{QStringLiteral("old1 late 작년 메모"), QStringLiteral("s1 absent 감기")}));
    EXPECT_EQ(shownStatus(1), S::absent);
    EXPECT_EQ(field->text(), QStringLiteral("감기"));
    saveScreen(window.get(), QStringLiteral("attendance-two-classes"));
}

// "오늘" shows only on another day, yet the actions keep their rows: the list
// stays where it was, so the next click lands on the row it was aimed at.
TEST_F(AttendancePageTest, ToolbarKeepsItsHeightOnEveryDay)
{
    roster();
    bindAndLoad();
    DesktopShell *shell = openShell(QSize(1280, 800));
    attendance = qobject_cast<AttendancePage *>(shell->rootPage());
    ASSERT_NE(attendance, nullptr);
    // Measured in window coordinates, so any change in height above the list shows up, whichever
    // widget caused it.
    const auto listTop = [this] { return list()->mapTo(window.get(), QPoint(0, 0)).y(); };
    QWidget *today = attendance->findChild<QWidget *>(QStringLiteral("attendance-today"));
    // Each pass starts and ends on today, which the next width relies on. Narrow and wide windows
    // are both tried because the toolbar may lay out its actions differently at each width.
    for (const int width : {1280, 1100, 900, 1600}) {
        SCOPED_TRACE(width);
        window->resize(width, 800);
        settle();
        ASSERT_TRUE(today->isHidden());
        const int onToday = listTop();
        QTest::mouseClick(action(QStringLiteral("attendance-prev-day")), Qt::LeftButton);
        settle();
        ASSERT_FALSE(today->isHidden());
        EXPECT_EQ(listTop(), onToday);
        if (width == 1280)
            saveScreen(window.get(), QStringLiteral("attendance-toolbar-other-day"));
        QTest::mouseClick(action(QStringLiteral("attendance-today")), Qt::LeftButton);
        settle();
        EXPECT_EQ(listTop(), onToday);
        if (width == 1280)
            saveScreen(window.get(), QStringLiteral("attendance-toolbar-today"));
    }
}

// --- navigation ------------------------------------------------------------------------

TEST_F(AttendancePageTest, DayNavigationAndPicker)
{
    roster();
    openPage();
    EXPECT_EQ(subtitle(), QStringLiteral("3월 5일 (목)"));
    // isHidden() is true only for a widget that was hidden itself, not for the child of a hidden
    // one. The button or its outer widget may be the one that is hidden, so either counts.
    EXPECT_TRUE(action(QStringLiteral("attendance-today"))->isHidden()
                || attendance->findChild<QWidget *>(QStringLiteral("attendance-today"))->isHidden());
    QTest::mouseClick(action(QStringLiteral("attendance-prev-day")), Qt::LeftButton);
    EXPECT_EQ(subtitle(), QStringLiteral("3월 4일 (수)"));
    QWidget *today = attendance->findChild<QWidget *>(QStringLiteral("attendance-today"));
    EXPECT_FALSE(today->isHidden());
    QTest::mouseClick(action(QStringLiteral("attendance-today")), Qt::LeftButton);
    EXPECT_EQ(attendance->day(), QDate(2026, 3, 5));
    EXPECT_TRUE(today->isHidden());

    // The picker is bounded by the academic year of the shown day.
    QList<QDate> asked;
    std::optional<QDate> answer = QDate(2026, 2, 28);
    attendance->setCalendarPicker([&](QWidget *, QDate first, QDate initial, QDate last)
                                      -> QCoro::Task<std::optional<QDate>> {
        asked = {first, initial, last};
        co_return answer;
    });
    // Moves the clock to January: the button has to read the current date when it is clicked, not
    // keep the one from when the page was opened.
    now = QDateTime(QDate(2026, 1, 15), QTime(9, 0));
    QTest::mouseClick(action(QStringLiteral("attendance-today")), Qt::LeftButton);
    EXPECT_EQ(attendance->day(), QDate(2026, 1, 15));
    QTest::mouseClick(action(QStringLiteral("attendance-pick-day")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return attendance->day() == QDate(2026, 2, 28); }));
    // The academic year runs from 1 March to the end of February, so 15 January 2026 belongs to
    // the year that began on 1 March 2025 and ends on 28 February 2026.
    EXPECT_EQ(asked, (QList<QDate>{QDate(2025, 3, 1), QDate(2026, 1, 15), QDate(2026, 2, 28)}));
    // The next day leaves the academic year; dismissing the picker changes nothing.
    QTest::mouseClick(action(QStringLiteral("attendance-next-day")), Qt::LeftButton);
    // 28 February plus one day is 1 March 2026, the first day of the next academic year. The
    // buttons may cross that border although the picker was limited to it.
    EXPECT_EQ(subtitle(), QStringLiteral("3월 1일 (일)"));
    // An empty answer stands for a dismissed picker. The day does not change then, so the wait
    // below watches the recorded arguments instead.
    answer.reset();
    QTest::mouseClick(action(QStringLiteral("attendance-pick-day")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return asked.value(1) == QDate(2026, 3, 1); }));
    EXPECT_EQ(asked.value(0), QDate(2026, 3, 1));
    EXPECT_EQ(asked.value(2), QDate(2027, 2, 28));
    EXPECT_EQ(attendance->day(), QDate(2026, 3, 1));
}

// Under a zone with daylight saving both buttons cross the change by one date.
TEST_F(AttendancePageTest, DayStepsCrossDaylightSavingByOneDate)
{
    // Kept so that the end of the test can put the zone back. A null value means that the variable
    // was not set, which differs from being set to an empty text.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    // Makes the C library read the changed variable. It comes before the page opens, so that its
    // dates are worked out in the new zone.
    tzset();
    roster();
    openPage();
    // In New York, 8 March 2026 has 23 hours and 1 November has 25. Steps of 24 hours would fail
    // here: from midnight on 9 March back they reach 23:00 on 7 March and skip the 8th, and from
    // midnight on 1 November forward they reach 23:00 of the same date.
    const struct {
        QDate from;
        const char *button;
        QDate to;
    } steps[] = {
        {QDate(2026, 3, 7), "attendance-next-day", QDate(2026, 3, 8)},
        {QDate(2026, 3, 8), "attendance-next-day", QDate(2026, 3, 9)},
        {QDate(2026, 3, 9), "attendance-prev-day", QDate(2026, 3, 8)},
        {QDate(2026, 3, 8), "attendance-prev-day", QDate(2026, 3, 7)},
        {QDate(2026, 11, 1), "attendance-next-day", QDate(2026, 11, 2)},
        {QDate(2026, 11, 2), "attendance-prev-day", QDate(2026, 11, 1)},
        {QDate(2026, 11, 1), "attendance-prev-day", QDate(2026, 10, 31)},
    };
    std::optional<QDate> pick;
    attendance->setCalendarPicker(
        [&](QWidget *, QDate, QDate, QDate) -> QCoro::Task<std::optional<QDate>> { co_return pick; });
    for (const auto &step : steps) {
        SCOPED_TRACE(step.from.toString(Qt::ISODate).toStdString() + " " + step.button);
        // Each step starts from its own date through the picker, so one wrong step does not shift
        // the ones after it.
        pick = step.from;
        QTest::mouseClick(action(QStringLiteral("attendance-pick-day")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return attendance->day() == step.from; }));
        QTest::mouseClick(action(QString::fromLatin1(step.button)), Qt::LeftButton);
        EXPECT_EQ(attendance->day(), step.to);
    }
    EXPECT_EQ(subtitle(), QStringLiteral("10월 31일 (토)"));
    attendance.clear();
    // The page and its window are destroyed while the test's zone is still in force, before the
    // old one returns.
    window.reset();
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}

// --- search and empty states -----------------------------------------------------------

TEST_F(AttendancePageTest, SearchAndEmptyStates)
{
    roster();
    openPage();
    auto *search = attendance->findChild<QLineEdit *>(QStringLiteral("attendance-search"));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->width(), 240);
    EXPECT_EQ(search->placeholderText(), QStringLiteral("학생 이름 검색"));
    auto *clear = search->findChild<QAction *>(QStringLiteral("attendance-search-clear"));
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isVisible());

    search->setFocus();
    // The spaces around the text are ignored, and the match may fall inside a name: "민" is in 박민지
    // and 오민수 but in neither of the other two.
    typeText(search, QStringLiteral("  민  "));
    EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("3. 박민지"), QStringLiteral("5. 오민수")}));
    EXPECT_TRUE(clear->isVisible());
    EXPECT_EQ(clear->toolTip(), QStringLiteral("검색어 지우기"));

    search->setText(QStringLiteral("없는이름"));
    settle();
    auto *empty = attendance->findChild<DesktopStateMessage *>(QStringLiteral("attendance-empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisibleTo(attendance));
    EXPECT_TRUE(labelTexts(empty).contains(QStringLiteral("검색 결과가 없어요")));
    EXPECT_TRUE(labelTexts(empty).contains(QStringLiteral("학생 이름을 다시 확인해 보세요.")));
    // A search without results offers no way to settings, because the roster is not what is
    // missing.
    EXPECT_EQ(empty->button(), nullptr);

    // Clearing has to bring back the full list and hide the clear action in one go, without
    // waiting for events.
    clear->trigger();
    EXPECT_EQ(search->text(), QString());
    EXPECT_EQ(rowTexts().size(), 4);
    EXPECT_FALSE(clear->isVisible());
}

TEST_F(AttendancePageTest, EmptyRosterSendsTheTeacherToSettings)
{
    signIn();
    bindAndLoad();
    DesktopShell *shell = openShell();
    auto *page = qobject_cast<AttendancePage *>(shell->rootPage());
    ASSERT_NE(page, nullptr);

    // Several messages can carry this object name while only one is shown, so findChild() might
    // return a hidden one. Null means that no message is showing.
    auto shownMessage = [page]() -> DesktopStateMessage * {
        for (auto *message : page->findChildren<DesktopStateMessage *>(QStringLiteral("attendance-empty")))
            if (message->isVisibleTo(page))
                return message;
        return nullptr;
    };
    auto *search = page->findChild<QLineEdit *>(QStringLiteral("attendance-search"));
    // With no students at all, a search text still decides the message: "no results" is shown
    // until the field is cleared.
    search->setText(QStringLiteral("김"));
    DesktopStateMessage *empty = shownMessage();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(labelTexts(empty).contains(QStringLiteral("검색 결과가 없어요")));
    EXPECT_EQ(empty->button(), nullptr);
    search->clear();
    // Looked up again, since the message shown now may be another widget than the one before.
    empty = shownMessage();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(labelTexts(empty).contains(QStringLiteral("등록된 학생이 없어요")));
    EXPECT_TRUE(labelTexts(empty).contains(QStringLiteral("설정에서 학생 명부를 먼저 등록해 주세요.")));
    ASSERT_NE(empty->button(), nullptr);
    EXPECT_EQ(empty->button()->text(), QStringLiteral("설정 열기"));
    QTest::mouseClick(empty->button(), Qt::LeftButton);
    // The button works through the shell, so this test needs openShell(); the bare page from
    // openPage() has no section to switch to.
    ASSERT_TRUE(waitUntil([&] { return shell->selectedIndex() == DesktopShell::settings; }));
}

// --- leaving the page ------------------------------------------------------------------

TEST_F(AttendancePageTest, MemoBeingTypedIsStoredWhenTheSectionChanges)
{
    roster();
    bindAndLoad();
    DesktopShell *shell = openShell();
    attendance = qobject_cast<AttendancePage *>(shell->rootPage());
    ASSERT_NE(attendance, nullptr);

    // One memo typed in the focused field, one typed without the focus
    // (never left, so only the page's disposal can keep it).
    typeInto(memo(1), QStringLiteral("조회 늦음"));
    typeText(memo(3), QStringLiteral("병원 진료"));
    runCoro(shell->select(DesktopShell::calendar));
    // Null means that the page has been deleted. The saves may finish only after that, so they are
    // awaited separately.
    ASSERT_TRUE(waitUntil([&] { return attendance.isNull(); }));
    // The day is passed explicitly because the short form of stored() asks the page for it, and
    // the page no longer exists.
    ASSERT_TRUE(waitUntil([&] {
        return stored(1, day()).memo == QStringLiteral("조회 늦음") && stored(3, day()).memo == QStringLiteral("병원 진료");
    }));
    EXPECT_EQ(stored(5, day()).memo, QString());
    // Waits until the store has settled after the late writes, so the teardown does not start in
    // the middle of a reload.
    ASSERT_TRUE(waitUntil([&] { return store.state() == DemoStoreState::hydrated; }));
}

// --- layout ----------------------------------------------------------------------------

TEST_F(AttendancePageTest, LayoutBannerFootNoteAndColumns)
{
    roster();
    openPage();
    EXPECT_TRUE(labelTexts(attendance).contains(QStringLiteral("교사 개인 참고용 기록이에요. 나이스 출결을 대신하지 않아요.")));
    EXPECT_TRUE(labelTexts(attendance).contains(QStringLiteral("기본값은 출석이며, 예외가 있는 학생의 상태만 클릭해 바꿔요.")));

    auto *body = attendance->findChild<QScrollArea *>(QStringLiteral("attendance-body"));
    ASSERT_NE(body, nullptr);
    // Everything in the window except the scrolling body. A window of chrome + 200 therefore
    // leaves a body of exactly 200, which the ASSERT confirms before the card is measured.
    const int chrome = window->height() - body->height();
    window->resize(1000, chrome + 200);
    settle();
    ASSERT_EQ(body->height(), 200);
    // The card stops shrinking at 320, so in a body of 200 it no longer fits and the scroll bar
    // gets a range. In the taller window below it grows and the range falls back to 0.
    EXPECT_EQ(attendance->card()->height(), 320);
    EXPECT_GT(body->verticalScrollBar()->maximum(), 0);

    window->resize(1000, 800);
    settle();
    EXPECT_GT(attendance->card()->height(), 320);
    EXPECT_EQ(body->verticalScrollBar()->maximum(), 0);

    int widths[3];
    for (int i = 0; i < 3; ++i)
        widths[i] = attendance->findChild<QLabel *>(QStringLiteral("attendance-head-%1").arg(i))->width();
    EXPECT_NEAR(widths[0], widths[2], 3) << widths[0] << " " << widths[2];
    // The columns share the width as 7 : 5 : 7, so the middle one is 5/7 of the first. The
    // tolerance covers rounding to whole pixels.
    EXPECT_NEAR(double(widths[1]) / widths[0], 5.0 / 7.0, 0.01);
    for (int width : {300, 761, 1000}) {
        // Each pair is a column's start and its width. The first two columns must touch, and the
        // last must end 16 before the right edge, at 984 for a width of 1000. The odd width 761
        // brings in the rounding.
        const auto grid = AttendancePage::_grid(width);
        EXPECT_NEAR(double(grid[0].second) / grid[1].second, 7.0 / 5.0, 0.05) << width;
        EXPECT_EQ(grid[1].first, grid[0].first + grid[0].second);
        EXPECT_EQ(grid[2].first + grid[2].second, width - 16);
    }
    EXPECT_GE(list()->visualRect(list()->model()->index(0, 0)).height(), 48);
}

// --- monthly summary -------------------------------------------------------------------

TEST_F(AttendancePageTest, MonthlySummary)
{
    roster();
    openPage();
    QTest::mouseClick(action(QStringLiteral("attendance-summary")), Qt::LeftButton);
    ASSERT_TRUE(dialogsBecome(1));
    EXPECT_EQ(dialogTitle(), QStringLiteral("3월 출결 집계"));
    ASSERT_NE(find<QLabel>(QStringLiteral("attendance-summary-empty")), nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("attendance-summary-empty"))->text(), QStringLiteral("이 달 예외 기록이 없어요."));
    EXPECT_EQ(find<QWidget>(QStringLiteral("attendance-summary-tiles")), nullptr);
    pressEscape();
    ASSERT_TRUE(dialogsBecome(0));

    // The entries cover what counts and what does not: two late marks for student 3, one absence
    // for 5, a present entry with only a memo for 1, and a mark for 1 on 2 April. In March that
    // leaves 2 late and 1 absent, and student 1 gets no line.
    runCoro(store.setAttendance(day(3), idOf(3), AttendanceEntry{S::late, {}}));
    runCoro(store.setAttendance(day(4), idOf(3), AttendanceEntry{S::late, {}}));
    runCoro(store.setAttendance(day(4), idOf(5), AttendanceEntry{S::absent, QStringLiteral("독감")}));
    runCoro(store.setAttendance(day(4), idOf(1), AttendanceEntry{S::present, QStringLiteral("메모만")}));
    runCoro(store.setAttendance(day(2, 4), idOf(1), AttendanceEntry{S::etc, {}}));
    QTest::mouseClick(action(QStringLiteral("attendance-summary")), Qt::LeftButton);
    ASSERT_TRUE(dialogsBecome(1));
    auto *card = qobject_cast<DModalCard *>(top()->card());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->subtitleText()->text(), QStringLiteral("지각·조퇴·결석·기타만 세요."));
    EXPECT_EQ(card->width(), 400);
    // Joins count and label, as in "2 지각". A missing tile gives an empty string, which is what the
    // check for "etc" expects, as its only entry lies in April.
    auto tileText = [&](const char *wire) -> QString {
        auto *tile = find<QWidget>(QStringLiteral("attendance-summary-tile-") + QLatin1String(wire));
        return tile ? tile->findChild<QLabel *>(QStringLiteral("count"))->text() + u' '
                          + tile->findChild<QLabel *>(QStringLiteral("label"))->text()
                    : QString();
    };
    EXPECT_EQ(tileText("late"), QStringLiteral("2 지각"));
    EXPECT_EQ(tileText("absent"), QStringLiteral("1 결석"));
    EXPECT_EQ(tileText("etc"), QString());
    EXPECT_EQ(find<QWidget>(QStringLiteral("attendance-summary-tile-late"))->width(), 96);
    auto *line3 = find<QWidget>(QStringLiteral("attendance-summary-line-s3"));
    auto *line5 = find<QWidget>(QStringLiteral("attendance-summary-line-s5"));
    ASSERT_TRUE(line3 && line5);
    EXPECT_EQ(find<QWidget>(QStringLiteral("attendance-summary-line-s1")), nullptr);
    EXPECT_LT(line3->y(), line5->y());
    EXPECT_EQ(line3->findChild<QLabel *>(QStringLiteral("who"))->text(), QStringLiteral("3. 박민지"));
    EXPECT_EQ(line3->findChild<QLabel *>(QStringLiteral("counts"))->text(), QStringLiteral("지각 2"));
    EXPECT_EQ(line5->findChild<QLabel *>(QStringLiteral("counts"))->text(), QStringLiteral("결석 1"));
    // Names are shown as plain text, so one like "<b>이두리</b>" appears as typed and is not rendered
    // as markup.
    EXPECT_EQ(line5->findChild<QLabel *>(QStringLiteral("who"))->textFormat(), Qt::PlainText);
    saveScreen(window.get(), QStringLiteral("attendance-summary"));
    pressEscape();
    ASSERT_TRUE(dialogsBecome(0));
}

} // namespace
