// The calendar's reservation and day memo dialogs over a real account
// database, signed in to the development service in this process; and a
// reservation carried to a second device through the service's own program.
#include "DevServiceProcessAccount.h"
#include "CalendarFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TrashService.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "account/store/DesktopPreferences.h"
#include "account/sync/SyncEngine.h"
#include "api/SecretLogGuard.h"
#include "data/AppDatabase.h"
#include "data/DatabaseException.h"
#include "desktop/calendar/CalendarMemoDialog.h"
#include "desktop/calendar/CalendarMonthGrid.h"
#include "desktop/calendar/CalendarPage.h"
#include "desktop/calendar/CalendarReservationDialog.h"
#include "desktop/shell/DesktopShell.h"
#include "dev-service/DevServiceState.h"
#include "domain/Entities.h"
#include "support/CoroTest.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace norvash {
namespace {

using namespace std::chrono_literals;

// Tuesday 14 July 2026.
const QDate kDialogsToday(2026, 7, 14);

// The calendar page with its own dialogs over three students, with a
// storage fault switch and a hold on reservation writes.
class CalendarDialogsTest : public test::CalendarFixture {
protected:
    // The students are given out of number order, 7, 2, 12, so that a picker listing 2, 7, 12
    // shows that the order comes from the store and not from the insertion.
    CalendarDialogsTest()
        : CalendarFixture(QDateTime(kDialogsToday, QTime(10, 30)),
                          {{"st-7", "김민준", 7}, {"st-2", "이서연", 2}, {"st-12", "박지호", 12}})
    {
    }

    // The hold and the fault are lifted first, so that a write still waiting can finish and the
    // base teardown doesn't meet an injected failure. The shell goes before the base takes down
    // what it was built on; deleting it is harmless when it is already null.
    void TearDown() override
    {
        holdScheduleWrites = false;
        failStatements(QString(), 0);
        delete shell;
        CalendarFixture::TearDown();
    }

    // Sees the text of a statement and may delay it, then fail it. A reservation insert sleeps in
    // steps of 5 ms while the hold is on, at most 1000 times, so a test that stops early blocks
    // for about five seconds and not for good.
    void onStatement(const QString &sql) override
    {
        for (int i = 0; holdScheduleWrites && sql.startsWith(u"INSERT INTO schedules (") && i < 1000; ++i)
            QThread::msleep(5);
        // Locked after the wait and not before it: a held write would otherwise keep the mutex,
        // and `failStatements` would block until the hold ended.
        std::lock_guard lock(faultMutex);
        // The match is on the start of the statement, so the prefix must follow the SQL's exact
        // wording. The counter drops before the throw; with one failure armed, a second try of the
        // same write goes through.
        if (!failingSql.isEmpty() && sql.startsWith(failingSql) && failuresLeft > 0) {
            --failuresLeft;
            throw DatabaseException(QStringLiteral("Injected storage fault"));
        }
    }

    // Arms the next `times` statements that start with the given text. An empty prefix switches
    // the fault off, since `onStatement` ignores it whatever the count; `TearDown` relies on that.
    void failStatements(const QString &startingWith, int times)
    {
        std::lock_guard lock(faultMutex);
        failingSql = startingWith;
        failuresLeft = times;
    }
    // Takes the store as an argument so that a test can show a page over another roster than the
    // fixture's. Adding the page to the window's layout makes it the window's child, which
    // `card()` and the snack bar lookups, both tied to the window, depend on.
    void openPage(DemoStore &from)
    {
        page = new CalendarPage(from);
        window->layout()->addWidget(page);
        page->show();
        settle();
    }
    void openPage() { openPage(store); }
    void tapDay(QDate date)
    {
        // The cell's geometry is in the coordinates of the `weeks()` widget, so the click must go
        // to that widget and not to the grid around it. A date without a cell in the shown month
        // stops the helper here.
        const std::optional<CalendarCellGeometry> cell = page->grid()->cellOf(date);
        ASSERT_TRUE(cell);
        QTest::mouseClick(page->grid()->weeks(), Qt::LeftButton, {}, cell->mark.center().toPoint());
        settle();
    }
    QPushButton *panelButton(const char *name) const
    {
        return page->panel()->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    void click(QWidget *widget)
    {
        // A failed assertion returns from this helper alone; the test goes on. Callers therefore
        // wait for the next dialog title or check a result after clicking.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton);
        settle();
    }
    bool waitForTitle(const QString &title)
    {
        // The card is looked up anew on each poll, because it may be missing for a moment or be
        // replaced while one dialog gives way to another.
        return test::waitUntil([&] { return card() && card()->titleText()->text() == title; });
    }
    // Opens the reservation dialog from the day panel.
    void openReservation()
    {
        // The button sits in the page's day panel, so a page has to be open, and the dialog starts
        // from the day selected there. Waiting for the title keeps later lookups from running
        // before the dialog's widgets exist.
        click(panelButton("calendar-add-reservation-button"));
        ASSERT_TRUE(waitForTitle(QStringLiteral("상담 예약")));
    }
    QString subtitle() const { return card()->subtitleText() ? card()->subtitleText()->text() : QString(); }
    QString selectValue(const char *name) const
    {
        return test::selectRowValue(find(QString::fromLatin1(name)));
    }
    bool shownInDialog(const char *name) const
    {
        // Visibility is asked relative to the card, so it doesn't depend on the window itself
        // being on screen. A widget that doesn't exist also counts as not shown; a false result
        // therefore doesn't prove that the name is right.
        QWidget *widget = find(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(card());
    }
    QPushButton *action(const char *name) const { return find<QPushButton>(QString::fromLatin1(name)); }
    QLineEdit *field(const char *name) const { return find<QLineEdit>(QString::fromLatin1(name)); }
    // As one key event: QTest spells out only ASCII keys.
    static void typeInto(QWidget *field, const QString &text)
    {
        ASSERT_NE(field, nullptr);
        if (!text.isEmpty())
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, text, Qt::NoModifier);
    }
    void chooseStudent(const QString &label)
    {
        // Goes from the reservation dialog to the student list and back. The label is the option's
        // object name, such as "김민준 · 7번"; the last wait makes sure that the caller finds the
        // reservation's own fields again.
        click(find(QStringLiteral("calendar-reservation-student")));
        ASSERT_TRUE(waitForTitle(QStringLiteral("학생")));
        click(find<QAbstractButton>(label));
        ASSERT_TRUE(waitForTitle(QStringLiteral("상담 예약")));
    }
    void chooseTime(const QString &preset)
    {
        click(find(QStringLiteral("calendar-reservation-time")));
        ASSERT_TRUE(waitForTitle(QStringLiteral("상담 시간 선택")));
        // Tapping a preset isn't enough to return: the choice has to be confirmed with "선택" before
        // the reservation dialog comes back. The preset is named in 24-hour form, "16:30",
        // although the row shows it as a morning or afternoon time.
        click(find<QAbstractButton>(preset));
        click(button(QStringLiteral("선택")));
        ASSERT_TRUE(waitForTitle(QStringLiteral("상담 예약")));
    }
    bool discardQuestionShown() const
    {
        return card() && card()->titleText()->text() == QStringLiteral("저장 안 하고 닫을까요?");
    }
    // Looked up on the window and not on the page or a dialog, so a message can still be read
    // after the dialog that caused it has closed.
    SnackBarHost *snacks() const { return SnackBarHost::of(window.get()); }
    // The store's reservations, as read back from the account database.
    QList<Schedule> reservations() const
    {
        QList<Schedule> out;
        // The schedules are copied out of their pointers, so the returned values stay as they were
        // read when the store reloads.
        for (const SchedulePtr &schedule : store.schedules())
            out.append(*schedule);
        return out;
    }
    std::optional<LocalMirrorRow> memoRow(const QString &id)
    {
        // Reads the row straight from the repositories, past the store. Deleted memos come back
        // too, with `deletedAt` set, which lets a test check the content of a memo that the
        // calendar no longer lists.
        return test::runCoro(repos().get(QStringLiteral("memos"), id));
    }

    // The shell becomes a child of the window, which may delete it. The guarded pointer then turns
    // null, so the delete in `TearDown` can't run on a dead object.
    QPointer<DesktopShell> shell;
    // Atomic because the test switches it while a held statement polls it in `onStatement`.
    std::atomic<bool> holdScheduleWrites = false;
    // Guards the two fields below, which the test sets and `onStatement` reads and counts down.
    std::mutex faultMutex;
    QString failingSql;
    int failuresLeft = 0;
};

// --- reservation ------------------------------------------------------------------

TEST_F(CalendarDialogsTest, ProposesTheStartFromTheSelectedDayAndTheClock)
{
    struct Case {
        const char *what;
        QDate day;
        QTime clock;
        ReservationStart start;
    };
    const QDate tomorrow = kDialogsToday.addDays(1);
    // For today the rule is the next full hour, from 08:00 at 7:00 up to 19:00 at 18:59. Outside
    // those hours it is 14:00, on the same day before seven in the morning and on the next day
    // from 19:00. Another day keeps its date and gets 14:00 whatever the clock says, even when
    // that day is past.
    const QList<Case> cases{
        {"today before seven", kDialogsToday, QTime(6, 59), {kDialogsToday, QStringLiteral("14:00")}},
        {"today at seven", kDialogsToday, QTime(7, 0), {kDialogsToday, QStringLiteral("08:00")}},
        {"today before seven in the evening", kDialogsToday, QTime(18, 59), {kDialogsToday, QStringLiteral("19:00")}},
        {"today at seven in the evening", kDialogsToday, QTime(19, 0), {tomorrow, QStringLiteral("14:00")}},
        {"today late at night", kDialogsToday, QTime(23, 30), {tomorrow, QStringLiteral("14:00")}},
        {"a past day", QDate(2026, 7, 10), QTime(10, 0), {QDate(2026, 7, 10), QStringLiteral("14:00")}},
        {"a future day", QDate(2026, 8, 3), QTime(20, 0), {QDate(2026, 8, 3), QStringLiteral("14:00")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_defaultReservationStart(c.day, QDateTime(kDialogsToday, c.clock)), c.start) << c.what;

    // In the evening the dialog proposes tomorrow; the calendar stays on today.
    now = QDateTime(kDialogsToday, QTime(19, 0));
    openPage();
    openReservation();
    EXPECT_EQ(subtitle(), QStringLiteral("7월 15일 (수)"));
    EXPECT_EQ(selectValue("calendar-reservation-time"), QStringLiteral("오후 2:00"));
    EXPECT_FALSE(shownInDialog("calendar-reservation-past"));
    EXPECT_EQ(page->selected(), kDialogsToday);
    // The dialog must be gone before the next request; otherwise the wait for the title below
    // would be met by this one, which has the same title.
    pressEscape();
    ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));

    // A past day asked for by another page warns at once.
    CalendarPage::requestReservation(QDateTime(QDate(2026, 7, 10), QTime(9, 0)));
    // The request reaches the open page without a click on its panel.
    ASSERT_TRUE(waitForTitle(QStringLiteral("상담 예약")));
    EXPECT_EQ(subtitle(), QStringLiteral("7월 10일 (금)"));
    // 10 July lies before today, so the warning shows before a time has been chosen, whichever
    // hour the dialog proposes.
    EXPECT_TRUE(shownInDialog("calendar-reservation-past"));
}

TEST_F(CalendarDialogsTest, ChoosesAStudentAndATime)
{
    // 06:30 serves two steps: it is before seven, so the proposal is 14:00, and it leaves 09:00 in
    // the future until the clock is moved further down.
    now = QDateTime(kDialogsToday, QTime(6, 30));
    openPage();
    openReservation();
    EXPECT_EQ(card()->closeButton(), nullptr);
    EXPECT_EQ(subtitle(), QStringLiteral("7월 14일 (화)"));
    EXPECT_EQ(selectValue("calendar-reservation-student"), QStringLiteral("학생 고르기"));
    EXPECT_TRUE(shownInDialog("calendar-reservation-student-hint"));
    EXPECT_EQ(find(QStringLiteral("calendar-reservation-student-hint"))->findChild<KoreanWordText *>()->text(),
              QStringLiteral("학생을 먼저 골라 주세요"));
    EXPECT_FALSE(action("calendar-reservation-add")->isEnabled());
    EXPECT_EQ(selectValue("calendar-reservation-time"), QStringLiteral("오후 2:00"));
    EXPECT_EQ(field("calendar-reservation-memo")->placeholderText(), QStringLiteral("사전 메모 (선택)"));

    // The roster in the store's order.
    click(find(QStringLiteral("calendar-reservation-student")));
    ASSERT_TRUE(waitForTitle(QStringLiteral("학생")));
    QStringList offered;
    // The card holds other buttons as well. Student options are told apart by an object name
    // ending in "번", as in "이서연 · 2번", and are collected in child order, which is the order being
    // checked.
    for (QAbstractButton *option : card()->body()->findChildren<QAbstractButton *>())
        if (option->objectName().endsWith(u"번"))
            offered.append(option->objectName());
    EXPECT_EQ(offered, (QStringList{QStringLiteral("이서연 · 2번"), QStringLiteral("김민준 · 7번"),
                                    QStringLiteral("박지호 · 12번")}));
    click(find<QAbstractButton>(QStringLiteral("김민준 · 7번")));
    ASSERT_TRUE(waitForTitle(QStringLiteral("상담 예약")));
    EXPECT_EQ(selectValue("calendar-reservation-student"), QStringLiteral("김민준 · 7번"));
    EXPECT_FALSE(shownInDialog("calendar-reservation-student-hint"));
    EXPECT_TRUE(action("calendar-reservation-add")->isEnabled());

    // The clock has moved on since the dialog opened: 09:00 is past now, a warning only.
    now = QDateTime(kDialogsToday, QTime(10, 30));
    // The choice is judged against the clock at this moment: 09:00 was ahead at 06:30 when the
    // dialog opened and is behind at 10:30.
    chooseTime(QStringLiteral("09:00"));
    EXPECT_EQ(selectValue("calendar-reservation-time"), QStringLiteral("오전 9:00"));
    ASSERT_TRUE(shownInDialog("calendar-reservation-past"));
    auto *warning = find(QStringLiteral("calendar-reservation-past"))->findChild<KoreanWordText *>();
    EXPECT_EQ(warning->text(), QStringLiteral("지난 시각이에요"));
    EXPECT_EQ(warning->effectiveStyle().color, 0xFFFF4242u);
    // A past time warns but doesn't block: a missing student is what disables the button, and one
    // has been chosen.
    EXPECT_TRUE(action("calendar-reservation-add")->isEnabled());
    test::saveScreen(window.get(), QStringLiteral("reservation-dialog"));
}

TEST_F(CalendarDialogsTest, WritesTheReservationWithTheStoresReminders)
{
    struct Case {
        const char *what;
        bool eveningBefore;
        std::optional<QString> serverLead;
        QString memo;
        QList<int> reminders;
        std::optional<QString> storedMemo;
    };
    // Reminders are minutes before the start. The default is 10; the evening-before preference
    // adds 1440, one day; a lead from the server replaces the 10 with 15. No two cases share a
    // list, and the search for the new reservation below depends on that.
    const QList<Case> cases{
        {"no preference", false, std::nullopt, QStringLiteral("  행동 관찰  "), {10}, QStringLiteral("행동 관찰")},
        {"the evening before", true, std::nullopt, QStringLiteral("   "), {10, 1440}, std::nullopt},
        {"the server's lead", false, QStringLiteral("15"), QString(), {15}, std::nullopt},
    };
    openPage();
    DesktopPreferences preferences(instance->session->scope()->sharedDatabase());
    // The service's own answer is kept so that the replacement handler can call it and change one
    // setting, leaving the rest of the configuration as the app expects it.
    const fake::FakeHandler config = dev.service.handler("GET", QStringLiteral("/config"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::runCoro(preferences.setEveningBeforeReminder(c.eveningBefore));
        if (c.serverLead) {
            // The original handler and the lead are captured by value, since the new handler stays
            // installed after this block has ended.
            dev.service.on("GET", QStringLiteral("/config"), [config, lead = *c.serverLead](const fake::FakeRequest &r) {
                fake::FakeResponse answer = config(r);
                Json body = Json::parse(answer.body.toStdString());
                body["config"]["reminder.lead_minutes_default"] = lead.toStdString();
                answer.body = QByteArray::fromStdString(body.dump());
                return answer;
            });
            // The session has to fetch the new configuration before the store reloads, or the
            // reservation would still be written with the lead of 10.
            test::runCoro(instance->session->refreshAppConfig());
            reload();
        }
        // Reservations from earlier cases stay in the store, so the test waits for one more than
        // before and not for a fixed number.
        const qsizetype before = store.schedules().size();
        openReservation();
        chooseStudent(QStringLiteral("박지호 · 12번"));
        chooseTime(QStringLiteral("16:30"));
        typeInto(field("calendar-reservation-memo"), c.memo);
        // Spaces alone are no pre-memo: "취소" would not ask.
        click(action("calendar-reservation-add"));
        ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));
        ASSERT_TRUE(test::waitUntil([&] { return store.schedules().size() == before + 1; }));
        Schedule added;
        // Picks out this case's reservation by its reminders, which no earlier case shares. If the
        // reminders came out wrong, nothing matches, `added` keeps no id, and the assertion after
        // the loop stops the test.
        for (const Schedule &schedule : reservations())
            if (schedule.notificationMinutesBefore == c.reminders)
                added = schedule;
        ASSERT_TRUE(added.id.has_value());
        EXPECT_EQ(added.title, QStringLiteral("상담"));
        EXPECT_EQ(added.studentId, QStringLiteral("st-12"));
        EXPECT_EQ(added.studentName, QStringLiteral("박지호"));
        EXPECT_EQ(added.date.date(), kDialogsToday);
        EXPECT_EQ(added.time, QStringLiteral("16:30"));
        // The pre-memo is stored without its outer spaces, and one made of spaces alone is stored
        // as absent, not as an empty text.
        EXPECT_EQ(added.preMemo, c.storedMemo);
        EXPECT_FALSE(added.fromExcel);
        EXPECT_FALSE(added.oneTapRecord);
    }
}

TEST_F(CalendarDialogsTest, NothingClosesWhileTheAddRunsAndAFailureKeepsTheEntry)
{
    openPage();
    openReservation();
    chooseStudent(QStringLiteral("이서연 · 2번"));
    typeInto(field("calendar-reservation-memo"), QStringLiteral("성적 상담"));
    // Fault and hold work on the same insert. `onStatement` waits first and throws afterwards, so
    // the write stays in progress for as long as the checks need and fails once the hold is
    // lifted.
    failStatements(QStringLiteral("INSERT INTO schedules ("), 1);
    holdScheduleWrites = true;
    click(action("calendar-reservation-add"));
    // The changed label shows that the add has begun. Without this wait the attempts to close
    // could come too early and prove nothing about a running write.
    ASSERT_TRUE(test::waitUntil([this] { return action("calendar-reservation-add")->text() == QStringLiteral("추가 중…"); }));
    EXPECT_FALSE(action("calendar-reservation-add")->isEnabled());
    EXPECT_FALSE(action("calendar-reservation-cancel")->isEnabled());
    // The three ways out are tried in turn: the key, a click beside the dialog and the cancel
    // button, which is disabled at this point.
    pressEscape();
    clickBarrier();
    click(action("calendar-reservation-cancel"));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("상담 예약"));
    EXPECT_FALSE(top()->isClosing());
    holdScheduleWrites = false;

    // The failure: the controller's message with a retry, the entry as it was.
    ASSERT_TRUE(test::waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("저장하지 못했어요. 잠시 후 다시 해 주세요."));
    EXPECT_EQ(selectValue("calendar-reservation-student"), QStringLiteral("이서연 · 2번"));
    EXPECT_EQ(field("calendar-reservation-memo")->text(), QStringLiteral("성적 상담"));
    EXPECT_TRUE(store.schedules().isEmpty());
    // The host's first push button is taken to be the snack bar's action; its text is checked
    // before it is pressed.
    QPushButton *retry = snacks()->findChild<QPushButton *>();
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("다시 시도"));
    // The one armed failure is used up, so the retry's insert succeeds. It sends what the dialog
    // still holds, and the pre-memo read back at the end shows that nothing was lost on the way.
    click(retry);
    ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));
    ASSERT_TRUE(test::waitUntil([this] { return store.schedules().size() == 1; }));
    EXPECT_EQ(store.schedules().first()->preMemo, QStringLiteral("성적 상담"));
}

TEST_F(CalendarDialogsTest, AStudentWhoLeavesTheRosterMeanwhileFailsTheAdd)
{
    openPage();
    openReservation();
    chooseStudent(QStringLiteral("박지호 · 12번"));
    // The student is deleted in the repository behind the dialog's back, as a change from
    // elsewhere would do it. The dialog keeps its earlier choice, so the add button stays usable
    // and the failure comes at the time of writing.
    test::runCoro(repos().students().softDelete(QStringLiteral("st-12")));
    reload();
    ASSERT_EQ(store.studentForId(QStringLiteral("st-12")), nullptr);
    click(action("calendar-reservation-add"));
    ASSERT_TRUE(test::waitUntil([this] { return snacks()->isShowingSnack(); }));
    // The teacher sees the same message as for a storage failure, and the dialog stays open with
    // its entry.
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("저장하지 못했어요. 잠시 후 다시 해 주세요."));
    EXPECT_EQ(selectValue("calendar-reservation-student"), QStringLiteral("박지호 · 12번"));
    EXPECT_TRUE(store.schedules().isEmpty());
}

TEST_F(CalendarDialogsTest, ClosingAsksOnlyForAPreMemo)
{
    openPage();
    // A chosen student and time alone close at once.
    openReservation();
    chooseStudent(QStringLiteral("김민준 · 7번"));
    chooseTime(QStringLiteral("15:00"));
    // A chosen student and time don't count as work to lose, so Escape closes the dialog without
    // the discard question.
    pressEscape();
    ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));

    // Spaces are no pre-memo either.
    openReservation();
    typeInto(field("calendar-reservation-memo"), QStringLiteral("   "));
    click(action("calendar-reservation-cancel"));
    ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));

    openReservation();
    typeInto(field("calendar-reservation-memo"), QStringLiteral("준비물"));
    // With a pre-memo typed, a click beside the dialog neither closes it nor asks; Escape and the
    // cancel button are what bring up the question.
    clickBarrier();
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("상담 예약"));
    pressEscape();
    ASSERT_TRUE(test::waitUntil([this] { return discardQuestionShown(); }));
    // Declining the question must return to the same entry, text included, so that the second
    // attempt below starts from unsaved typing again.
    click(find<QPushButton>(QStringLiteral("d-discard-cancel")));
    ASSERT_TRUE(waitForTitle(QStringLiteral("상담 예약")));
    EXPECT_EQ(field("calendar-reservation-memo")->text(), QStringLiteral("준비물"));
    click(action("calendar-reservation-cancel"));
    ASSERT_TRUE(test::waitUntil([this] { return discardQuestionShown(); }));
    click(find<QPushButton>(QStringLiteral("d-discard-ok")));
    ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));
    EXPECT_TRUE(store.schedules().isEmpty());
}

TEST_F(CalendarDialogsTest, AnEmptyRosterLeadsToTheSettings)
{
    // No session is bound to this store, so its roster is empty. It takes the fixture's clock, so
    // both stores agree on today.
    DemoStore empty;
    empty.setNow([this] { return now; });
    DesktopPageRegistry registry = DesktopPageRegistry::standard();
    // The factory captures the local store by reference, and the page keeps using it. The shell,
    // and later the page opened on its own, therefore have to be deleted before this test returns.
    registry.calendarPage = [&empty]() -> QWidget * { return new CalendarPage(empty); };
    shell = new DesktopShell(DesktopShellData::forCoordinator(*instance->session, store), store, std::move(registry));
    window->layout()->addWidget(shell);
    shell->show();
    test::runCoro(shell->select(DesktopShell::calendar));
    // The shell built this page through the registry. `page` is pointed at it so that
    // `panelButton` works here as it does for a page opened directly.
    page = qobject_cast<CalendarPage *>(shell->rootPage());
    ASSERT_NE(page, nullptr);
    click(panelButton("calendar-add-reservation-button"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("학생 명단이 비어 있어요")));
    EXPECT_EQ(find<KoreanWordText>(QStringLiteral("calendar-empty-roster"))->text(),
              QStringLiteral("상담을 예약하려면 설정에서 학생 명단을 먼저 추가해 주세요."));
    EXPECT_NE(card()->closeButton(), nullptr);
    click(action("calendar-empty-roster-settings"));
    ASSERT_TRUE(test::waitUntil([this] { return shell->selectedIndex() == DesktopShell::settings; }));
    EXPECT_TRUE(test::waitUntil([this] { return top() == nullptr; }));
    // The page belongs to the shell, so the pointer is cleared before the shell and its pages are
    // deleted.
    page = nullptr;
    delete shell;
    settle();

    // Outside the shell it only closes.
    openPage(empty);
    click(panelButton("calendar-add-reservation-button"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("학생 명단이 비어 있어요")));
    click(action("calendar-empty-roster-settings"));
    EXPECT_TRUE(test::waitUntil([this] { return top() == nullptr; }));
    // Deleted here because the page refers to `empty`, which ends with this test body, before the
    // fixture's teardown runs.
    delete page;
}

// --- day memos --------------------------------------------------------------------

TEST_F(CalendarDialogsTest, AddsATrimmedMemoAndAsksBeforeLosingTyping)
{
    openPage();
    click(panelButton("calendar-add-memo-button"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("날짜 메모")));
    EXPECT_EQ(subtitle(), QStringLiteral("7월 14일 (화)"));
    EXPECT_EQ(card()->closeButton(), nullptr);
    // A new memo has nothing to delete, so the button is absent and not merely disabled.
    EXPECT_EQ(action("calendar-memo-delete"), nullptr);
    EXPECT_EQ(action("calendar-memo-save")->text(), QStringLiteral("추가"));
    QLineEdit *input = field("calendar-memo-input");
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->hasFocus());
    EXPECT_EQ(input->placeholderText(), QStringLiteral("메모 내용"));

    // Spaces alone: nothing to add, nothing to lose.
    typeInto(input, QStringLiteral("   "));
    EXPECT_FALSE(action("calendar-memo-save")->isEnabled());
    // Return follows the same rule as the save button: with no words typed it must not add a memo
    // or close the dialog.
    QTest::keyClick(input, Qt::Key_Return);
    settle();
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("날짜 메모"));
    pressEscape();
    ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));

    click(panelButton("calendar-add-memo-button"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("날짜 메모")));
    // The earlier field went with its dialog, so it has to be looked up again before typing.
    input = field("calendar-memo-input");
    typeInto(input, QStringLiteral("  현장체험 준비  "));
    EXPECT_TRUE(action("calendar-memo-save")->isEnabled());
    pressEscape();
    ASSERT_TRUE(test::waitUntil([this] { return discardQuestionShown(); }));
    click(find<QPushButton>(QStringLiteral("d-discard-cancel")));
    ASSERT_TRUE(waitForTitle(QStringLiteral("날짜 메모")));
    // The field keeps the outer spaces as typed. They are cut off on saving, as the stored text
    // below shows.
    EXPECT_EQ(field("calendar-memo-input")->text(), QStringLiteral("  현장체험 준비  "));
    test::saveScreen(window.get(), QStringLiteral("day-memo-dialog"));
    // The field is looked up once more after the discard question, and Return now saves, because
    // the text holds words.
    QTest::keyClick(field("calendar-memo-input"), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([this] { return store.dayMemos().value(kDialogsToday).size() == 1; }));
    EXPECT_EQ(store.dayMemos().value(kDialogsToday), QStringList{QStringLiteral("현장체험 준비")});
    EXPECT_EQ(top(), nullptr);

    // On a past day the memo goes under that day.
    tapDay(QDate(2026, 7, 10));
    click(panelButton("calendar-add-memo-button"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("날짜 메모")));
    EXPECT_EQ(subtitle(), QStringLiteral("7월 10일 (금)"));
    typeInto(field("calendar-memo-input"), QStringLiteral("소풍"));
    click(action("calendar-memo-save"));
    ASSERT_TRUE(test::waitUntil([this] { return store.dayMemos().contains(QDate(2026, 7, 10)); }));
    EXPECT_EQ(store.dayMemos().value(QDate(2026, 7, 10)), QStringList{QStringLiteral("소풍")});
}

TEST_F(CalendarDialogsTest, SavesAnEditOnlyWhenTheWordsChange)
{
    // The memo is written to the database first and then read by `reload()`; without the reload
    // the page would open with no row to click.
    putMemo(QStringLiteral("m-1"), kDialogsToday, QStringLiteral("학부모 전화"));
    reload();
    openPage();
    click(page->panel()->findChild<QWidget *>(QStringLiteral("calendar-memo-row")));
    ASSERT_TRUE(waitForTitle(QStringLiteral("날짜 메모 고치기")));
    EXPECT_EQ(action("calendar-memo-save")->text(), QStringLiteral("저장"));
    EXPECT_NE(action("calendar-memo-delete"), nullptr);
    QLineEdit *input = field("calendar-memo-input");
    EXPECT_EQ(input->text(), QStringLiteral("학부모 전화"));
    // The text equals the stored memo, so there is nothing to save yet.
    EXPECT_FALSE(action("calendar-memo-save")->isEnabled());

    // Surrounding spaces are no change: Escape closes without asking.
    input->setCursorPosition(input->text().size());
    typeInto(input, QStringLiteral("  "));
    EXPECT_FALSE(action("calendar-memo-save")->isEnabled());
    click(action("calendar-memo-cancel"));
    ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));

    // A cleared memo cannot be saved; new words can.
    click(page->panel()->findChild<QWidget *>(QStringLiteral("calendar-memo-row")));
    ASSERT_TRUE(waitForTitle(QStringLiteral("날짜 메모 고치기")));
    input = field("calendar-memo-input");
    input->selectAll();
    QTest::keyClick(input, Qt::Key_Delete);
    EXPECT_FALSE(action("calendar-memo-save")->isEnabled());
    typeInto(input, QStringLiteral(" 학부모 면담 "));
    click(action("calendar-memo-save"));
    ASSERT_TRUE(test::waitUntil([this] {
        return store.dayMemos().value(kDialogsToday) == QStringList{QStringLiteral("학부모 면담")};
    }));
    // The id is still "m-1": the edit rewrites the existing memo and doesn't replace it with a new
    // one.
    EXPECT_EQ(store.dayMemoIds().value(kDialogsToday), QStringList{QStringLiteral("m-1")});
}

TEST_F(CalendarDialogsTest, DeletesAfterAskingAndLeavesTheMemoInTheTrash)
{
    putMemo(QStringLiteral("m-1"), kDialogsToday, QStringLiteral("교실 청소"));
    reload();
    openPage();
    // Returns whether the dialog came up, so the caller can assert it in the test body, where a
    // failed assertion ends the test.
    auto openEdit = [this] {
        click(page->panel()->findChild<QWidget *>(QStringLiteral("calendar-memo-row")));
        return waitForTitle(QStringLiteral("날짜 메모 고치기"));
    };
    ASSERT_TRUE(openEdit());
    click(action("calendar-memo-delete"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("메모를 삭제할까요?")));
    // In this question the card's body is itself the text widget, so it is cast and not searched.
    EXPECT_EQ(qobject_cast<KoreanWordText *>(card()->body())->text(), QStringLiteral("삭제한 메모는 휴지통에서 복원할 수 있어요."));
    click(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitForTitle(QStringLiteral("날짜 메모 고치기")));

    // A failing write: the controller's message, no deletion message, the memo stays.
    failStatements(QStringLiteral("INSERT INTO memos ("), 1);
    click(action("calendar-memo-delete"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("메모를 삭제할까요?")));
    click(find<QPushButton>(QStringLiteral("d-confirm-ok")));
    ASSERT_TRUE(test::waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("저장하지 못했어요. 잠시 후 다시 해 주세요."));
    // The message goes by the fixture's clock, so the test moves that clock by the four seconds
    // that a message lasts and doesn't wait in real time.
    clock.advance(4s);
    // Waits for the page's action as well as for the message: the next deletion should start from
    // an idle page and an empty snack bar.
    ASSERT_TRUE(test::waitUntil([this] { return !snacks()->isShowingSnack() && !page->action().isBusy(); }));
    EXPECT_EQ(store.dayMemos().value(kDialogsToday), QStringList{QStringLiteral("교실 청소")});

    ASSERT_TRUE(openEdit());
    click(action("calendar-memo-delete"));
    ASSERT_TRUE(waitForTitle(QStringLiteral("메모를 삭제할까요?")));
    click(find<QPushButton>(QStringLiteral("d-confirm-ok")));
    ASSERT_TRUE(test::waitUntil([this] { return snacks()->isShowingSnack(); }));
    EXPECT_EQ(snacks()->currentMessage(), QStringLiteral("메모를 지웠어요. 휴지통에서 되살릴 수 있어요."));
    EXPECT_TRUE(store.dayMemos().value(kDialogsToday).isEmpty());
    EXPECT_EQ(page->panel()->findChild<QWidget *>(QStringLiteral("calendar-memo-row")), nullptr);
    EXPECT_TRUE(page->grid()->cellOf(kDialogsToday)->pills.isEmpty());
    // Together the two steps make 4000 ms. The message must still be there at 3900 and be gone
    // after the last 100.
    clock.advance(3900ms);
    EXPECT_TRUE(snacks()->isShowingSnack());
    clock.advance(100ms);
    EXPECT_TRUE(test::waitUntil([this] { return !snacks()->isShowingSnack(); }));
    // Reads the trash over the same repositories: the deletion has to leave one entry that names
    // the table and the id, as the confirmation text promises.
    TrashService trash(repos(), 30, clock);
    const QList<TrashEntry> entries = test::runCoro(trash.entries());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].table, QStringLiteral("memos"));
    EXPECT_EQ(entries[0].id, QStringLiteral("m-1"));
}

TEST_F(CalendarDialogsTest, AReloadWhileEditingNeverRedirectsTheWrite)
{
    // An earlier memo of the day that is not yet on this computer (deleted
    // here until a sync brings it back), then the memo the teacher opens.
    putMemo(QStringLiteral("m-0-early"), kDialogsToday, QStringLiteral("아침 조회"));
    test::runCoro(repos().memos().softDelete(QStringLiteral("m-0-early")));
    putMemo(QStringLiteral("m-1-opened"), kDialogsToday, QStringLiteral("상담 준비"));
    reload();
    openPage();
    // Rows are addressed by their place in the panel, and the same place can hold another memo
    // after a reload. An index out of range gives a null widget, which `click` reports.
    auto openEdit = [this](int row) {
        click(page->panel()->findChildren<QWidget *>(QStringLiteral("calendar-memo-row")).value(row));
        return waitForTitle(QStringLiteral("날짜 메모 고치기"));
    };
    ASSERT_TRUE(openEdit(0));
    // Clears the deletion mark directly in the table, so the earlier memo reappears while the
    // dialog is open. After the reload the opened memo has moved from row 0 to row 1; a write
    // aimed at row 0 would now hit the wrong memo.
    test::runCoro(instance->session->scope()->database().runStatement(
        QStringLiteral("UPDATE memos SET deleted_at = NULL WHERE id = ?"), {QStringLiteral("m-0-early")}));
    reload();
    // An assertion and not an expectation: unless the rows have really shifted, the rest of the
    // test shows nothing.
    ASSERT_EQ(store.dayMemoIds().value(kDialogsToday),
              (QStringList{QStringLiteral("m-0-early"), QStringLiteral("m-1-opened")}));
    typeInto(field("calendar-memo-input"), QStringLiteral(" 자료"));
    click(action("calendar-memo-save"));
    ASSERT_TRUE(test::waitUntil([this] { return !page->action().isBusy() && top() == nullptr; }));
    // Both texts are compared: the edit must reach the second memo, and the one now standing in
    // row 0 must stay as it was.
    EXPECT_EQ(store.dayMemos().value(kDialogsToday),
              (QStringList{QStringLiteral("아침 조회"), QStringLiteral("상담 준비 자료")}));

    // A memo deleted elsewhere meanwhile is neither saved nor deleted, nor
    // is the memo that took its place.
    for (const char *answer : {"save", "delete"}) {
        SCOPED_TRACE(answer);
        ASSERT_TRUE(openEdit(0));
        // Deletes the memo that is open in the dialog. "m-1-opened" then moves up into row 0, the
        // place the dialog was opened from.
        test::runCoro(repos().memos().softDelete(QStringLiteral("m-0-early")));
        reload();
        if (QByteArray(answer) == "save") {
            // One character is typed to enable the save button, which stays disabled while the
            // words are unchanged.
            typeInto(field("calendar-memo-input"), QStringLiteral("!"));
            click(action("calendar-memo-save"));
        } else {
            click(action("calendar-memo-delete"));
            ASSERT_TRUE(waitForTitle(QStringLiteral("메모를 삭제할까요?")));
            click(find<QPushButton>(QStringLiteral("d-confirm-ok")));
        }
        ASSERT_TRUE(test::waitUntil([this] { return top() == nullptr; }));
        settle();
        EXPECT_FALSE(page->action().isBusy());
        // The dropped write is silent: the dialog closes and neither a success nor a failure
        // message appears.
        EXPECT_FALSE(snacks()->isShowingSnack());
        EXPECT_EQ(store.dayMemos().value(kDialogsToday), QStringList{QStringLiteral("상담 준비 자료")});
        const std::optional<LocalMirrorRow> early = memoRow(QStringLiteral("m-0-early"));
        ASSERT_TRUE(early);
        EXPECT_TRUE(early->deletedAt.has_value());
        // The deleted row keeps its old words. "아침 조회!" here would mean that the save had written
        // to a deleted memo.
        EXPECT_EQ(early->payload.value(QStringLiteral("content")), MirrorValue(QStringLiteral("아침 조회")));
        // Brings the memo back so that the second round, with "delete", starts from the same two
        // rows as the first.
        test::runCoro(instance->session->scope()->database().runStatement(
            QStringLiteral("UPDATE memos SET deleted_at = NULL WHERE id = ?"), {QStringLiteral("m-0-early")}));
        reload();
    }
}

// --- across devices ---------------------------------------------------------------

TEST(CalendarReservationSyncTest, AReservationAddedHereShowsOnTheAccountsOtherDevice)
{
    // This test has no fixture, so it sets up the platform and the window itself. The platform is
    // declared before the window and so outlives it, even when an assertion returns early.
    DesktopPlatformUi platform;
    platform.setReduceMotion(true);
    PlatformUi::setCurrent(&platform);
    std::unique_ptr<QWidget> window = test::themedWindow(QSize(1000, 760));
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    window->show();

    // The service runs as a process of its own, and both devices reach it by its address; they
    // share no state inside this test.
    test::DevServiceProcess program({});
    const QString email = QStringLiteral("homeroom@school.kr");
    const QString password = QStringLiteral("calendar-s3cr3t");
    std::unique_ptr<test::SessionInstance> here = test::signUpOnDevServiceProcess(program, Clock::system(), email, password);
    ASSERT_TRUE(here);
    ASSERT_EQ(here->session->status(), SessionStatus::signedIn);
    RepositorySet &repos = *here->session->repositories();
    // The class goes in first, because the student names it by its id "c1".
    test::runCoro(repos.classes().put(ClassEntity{QStringLiteral("c1"), 2026, 1, QStringLiteral("3반")}));
    test::runCoro(repos.students().put(
        StudentEntity{QStringLiteral("st-7"), QStringLiteral("c1"), QStringLiteral("김민준"), 7}));

    DemoStore store;
    store.bindSession(*here->session);
    // The roster has to be in the store before the dialog opens; with no students the calendar
    // shows its empty-roster dialog and no picker.
    ASSERT_TRUE(test::waitUntil([&] { return store.students().size() == 1; }));
    auto *page = new CalendarPage(store);
    layout->addWidget(page);
    page->show();
    QCoreApplication::processEvents();
    DialogHost *dialogs = DialogHost::of(window.get());
    // Asks the host for the current card at each call, since the card on top changes between the
    // reservation and the student list.
    auto dialogCard = [&] { return dialogs->top() ? dialogs->top()->card() : nullptr; };
    QTest::mouseClick(page->panel()->findChild<QPushButton *>(QStringLiteral("calendar-add-reservation-button")),
                      Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return dialogCard() != nullptr; }));
    QTest::mouseClick(dialogCard()->findChild<QWidget *>(QStringLiteral("calendar-reservation-student")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return dialogCard() && dialogCard()->findChild<QAbstractButton *>(QStringLiteral("김민준 · 7번")); }));
    QTest::mouseClick(dialogCard()->findChild<QAbstractButton *>(QStringLiteral("김민준 · 7번")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return dialogCard() && dialogCard()->findChild<QPushButton *>(QStringLiteral("calendar-reservation-add")); }));
    QPushButton *add = dialogCard()->findChild<QPushButton *>(QStringLiteral("calendar-reservation-add"));
    // The button stays disabled until a student is chosen, so waiting for it confirms that the
    // choice has arrived.
    ASSERT_TRUE(test::waitUntil([&] { return add->isEnabled(); }));
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return store.schedules().size() == 1; }, 20s));
    // Copied by value, so the comparison at the end doesn't depend on what the first store holds
    // after the sync.
    const Schedule added = *store.schedules().first();
    // Sends the new reservation to the service before the second device signs in; that device can
    // learn of it from nowhere else.
    test::runCoro(here->session->scope()->syncEngine().syncNow());

    auto there = std::make_unique<test::SessionInstance>(program.baseUrl(), Clock::system());
    test::runCoro(there->session->signIn(email, password));
    ASSERT_EQ(there->session->status(), SessionStatus::signedIn);
    DemoStore second;
    second.bindSession(*there->session);
    test::runCoro(there->session->scope()->syncEngine().syncNow());
    ASSERT_TRUE(test::waitUntil([&] { return second.schedules().size() == 1; }, 20s));
    const Schedule shown = *second.schedules().first();
    // The same id on both sides shows that the second device has this very reservation and not a
    // similar one.
    EXPECT_EQ(shown.id, added.id);
    EXPECT_EQ(shown.studentName, QStringLiteral("김민준"));
    EXPECT_EQ(shown.date.date(), added.date.date());
    EXPECT_EQ(shown.time, added.time);

    // Taken down from the user to the used: the page before its store, the stores' scopes before
    // the sessions they are bound to, then the window, and the platform pointer last, since
    // widgets may still ask for it.
    delete page;
    QCoreApplication::processEvents();
    second.clearScope();
    store.clearScope();
    there.reset();
    here.reset();
    window.reset();
    PlatformUi::setCurrent(nullptr);
}

} // namespace
} // namespace norvash
