// The schedule detail and edit dialogs over a real account database, signed
// in to the development service in this process, inside the desktop shell.
#include "RootTestSupport.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "desktop/brief/CounselBriefPage.h"
#include "desktop/schedules/ScheduleDialogs.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/textentry/TextEntryPage.h"
#include "dev-service/DevServiceState.h"
#include "domain/Entities.h"
#include "support/CoroTest.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace norvash {
namespace {

using namespace std::chrono_literals;

// Thursday 5 March 2026, 10:00.
const QDate kToday(2026, 3, 5);
// The clock and the store both use this moment, so a reservation at 9:00 has passed and the
// default one at 14:30 lies ahead.
const QDateTime kScheduleNow(kToday, QTime(10, 0));

// Gives each test a signed-in account with one class and two students, a store bound to it and a
// shell inside the window. Tests write rows through the repositories, have the store load them
// again, then open a dialog as a running coroutine whose `done` flag tells when it has closed.
class ScheduleDialogsTest : public test::ModalFixture {
protected:
    void SetUp() override
    {
        test::ModalFixture::SetUp();
        window->resize(1280, 860);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        SnackBarHost::setDefaultClock(&clock);
        ASSERT_TRUE(dev.listen());
        instance = std::make_unique<test::SessionInstance>(dev.service.baseUrl(), clock);
        // Runs for each statement on the database's own thread, so waiting here delays the write
        // while the interface stays responsive.
        instance->statementHook = [this](const QString &sql) {
            const bool scheduleWrite = (sql.startsWith(u"INSERT") || sql.startsWith(u"UPDATE")) &&
                                       sql.contains(QStringLiteral("schedules"));
            // The flag is read again on each round, so clearing it lets the write go on within
            // about 5 ms. The limit of 1000 rounds, about 5 seconds, keeps a failed test from
            // blocking for good.
            for (int i = 0; scheduleWrite && holdScheduleWrites && i < 1000; ++i)
                QThread::msleep(5);
        };
        // The sign-up code has to be mailed first; the next call reads it from what the service
        // recorded for that address.
        test::runCoro(instance->client->startSignup(QStringLiteral("teacher@example.com")));
        test::runCoro(instance->session->signUp(QStringLiteral("teacher@example.com"),
                                                dev.mailed.value(QStringLiteral("teacher@example.com")),
                                                QStringLiteral("password-s3cr3t")));
        ASSERT_EQ(instance->session->status(), SessionStatus::signedIn);
        // The store takes its idea of now separately from its clock, so both have to be set to the
        // same moment.
        store.setNow([] { return kScheduleNow; });
        store.setClock(clock);
        // The class and students are written before the store is bound, so its first load already
        // finds them.
        test::runCoro(repos().classes().put(ClassEntity{QStringLiteral("c1"), 2025, 2, QStringLiteral("3반")}));
        test::runCoro(repos().students().put(StudentEntity{QStringLiteral("st-1"), QStringLiteral("c1"),
                                                           QStringLiteral("김하늘"), 1}));
        test::runCoro(repos().students().put(StudentEntity{QStringLiteral("st-2"), QStringLiteral("c1"),
                                                           QStringLiteral("이바다"), 2}));
        store.bindSession(*instance->session);
        // Loading runs in the background; the shell is built only once both students are there, so
        // its pages do not start from an empty roster.
        ASSERT_TRUE(test::waitUntil([this] { return store.students().size() == 2; }));
        // The text entry page reads this test's store, not the program's.
        DesktopPageRegistry registry = DesktopPageRegistry::standard();
        registry.textEntryPage = [this](DesktopTextEntryArgs args) -> QWidget * {
            return new TextEntryPage(TextEntryPageDeps::forCoordinator(*instance->session, store),
                                     TextEntryPageOptions::fromArgs(std::move(args)));
        };
        // The shell gets the same session and store as the test, so a row the test writes is what
        // the dialogs show.
        shell = new DesktopShell(DesktopShellData::forCoordinator(*instance->session, store), store,
                                 std::move(registry));
        window->layout()->addWidget(shell);
        shell->show();
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        // Lets a held write go first. A test that stopped halfway would otherwise make the
        // shutdown below wait for the hook to run out.
        holdScheduleWrites = false;
        // The shell's pages use the store and the session, so the shell goes before either of
        // them.
        delete shell;
        QCoreApplication::processEvents();
        // The store lets go of the session before the instance that owns it is destroyed.
        store.clearScope();
        instance.reset();
        // The default clock is a plain pointer to a member of this fixture and must not outlast
        // it.
        SnackBarHost::setDefaultClock(nullptr);
        test::ModalFixture::TearDown();
    }

    RepositorySet &repos() { return *instance->session->repositories(); }

    // The defaults describe an upcoming reservation with a student, a memo and a reminder, so a
    // test names only what differs. The cases fill it by position, so the order of the fields
    // matters.
    struct Reservation {
        QString id;
        std::optional<QString> studentId = QStringLiteral("st-1");
        QTime at = QTime(14, 30);
        std::optional<QString> preMemo = QStringLiteral("성적표 챙기기");
        QList<int> reminders{10};
        bool oneTap = false;
        bool imported = false;
    };
    Schedule put(const Reservation &r)
    {
        ScheduleEntity entity;
        entity.id = r.id;
        entity.studentId = r.studentId;
        entity.title = QStringLiteral("진로 상담");
        entity.startsAt = QDateTime(kToday, r.at);
        entity.preMemo = r.preMemo;
        entity.notifyMinutesBefore = r.reminders;
        entity.oneTapRecord = r.oneTap;
        // A batch id is what marks a reservation as imported; the status test expects the Excel
        // mark for it.
        if (r.imported)
            entity.importBatchId = QStringLiteral("batch-1");
        test::runCoro(repos().schedules().put(entity));
        // The row went into the database past the store, so the store is told to load again before
        // its copy is read.
        test::runCoro(store.retryHydration());
        return scheduleOf(r.id);
    }
    // Writing under an id that exists updates that session, which is how a test moves it from one
    // status to the next.
    void putSession(const QString &id, const QString &scheduleId, const QString &status)
    {
        test::runCoro(repos().put(QStringLiteral("sessions"),
                                  {{QStringLiteral("student_id"), QStringLiteral("st-1")},
                                   {QStringLiteral("schedule_id"), scheduleId},
                                   {QStringLiteral("source"), QStringLiteral("voice")},
                                   {QStringLiteral("status"), status},
                                   {QStringLiteral("topics"), QStringList()},
                                   {QStringLiteral("occurred_at"), kScheduleNow},
                                   {QStringLiteral("academic_year"), 2025}},
                                  id));
        test::runCoro(store.retryHydration());
    }
    // The store's reservation once it has loaded it.
    Schedule scheduleOf(const QString &id)
    {
        // Holds a copy, so the result stays as it was even when the store replaces its list later.
        std::optional<Schedule> found;
        test::waitUntil([&] {
            for (const SchedulePtr &schedule : store.schedules())
                if (schedule->id == id)
                    found = *schedule;
            return found.has_value();
        });
        // A check that ends the function cannot be used where a value is returned, so a missing
        // reservation is reported here and an empty one is handed back.
        EXPECT_TRUE(found) << id.toStdString();
        return found.value_or(Schedule{});
    }
    void waitForStatuses(const QString &scheduleId, int count)
    {
        // Only the id is filled in, so the lookup has to find the linked sessions by that alone.
        Schedule probe;
        probe.id = scheduleId;
        EXPECT_TRUE(test::waitUntil([&] { return store.linkedSessionStatusesFor(probe).size() == count; }));
    }

    std::shared_ptr<test::Started<bool>> openDetail(const Schedule &schedule)
    {
        // The lambda captures nothing and takes what it needs as parameters. Parameters are kept
        // with the coroutine, while captures would be lost with the temporary lambda once this
        // statement ends and the dialog is still open.
        auto started = test::start([](QWidget *context, Schedule s, DemoStore *st) -> QCoro::Task<bool> {
            auto shown = showScheduleDetail(context, std::move(s), st);
            co_await std::move(shown);
            // The value carries no meaning; it is reached when the dialog has closed, and that
            // sets `done`.
            co_return true;
        }(shell->rootPage(), schedule, &store));
        QCoreApplication::processEvents();
        return started;
    }
    // The store is a parameter so that a test can open the editor over one without students.
    std::shared_ptr<test::Started<bool>> openEdit(const Schedule &schedule, DemoStore &in)
    {
        auto started = test::start([](QWidget *context, Schedule s, DemoStore *st, Clock *c) -> QCoro::Task<bool> {
            // The clock goes along as a pointer, for the same lifetime reason as in openDetail.
            auto shown = _editSchedule(context, std::move(s), *st, c);
            co_await std::move(shown);
            co_return true;
        }(shell->rootPage(), schedule, &in, &clock));
        QCoreApplication::processEvents();
        return started;
    }

    QString kv(const QString &label)
    {
        QWidget *row = find(u"desktop-schedule-kv-" + label);
        // Told apart from an empty value, so a test can check that a row is missing altogether.
        if (!row)
            return QStringLiteral("<none>");
        // The value widgets of all rows share one object name, so the search has to start from the
        // row of that label.
        return row->findChild<KoreanWordText *>(QStringLiteral("desktop-schedule-kv-value"))->text();
    }
    QString badge()
    {
        auto *status = find<desktop::DBadge>(QStringLiteral("desktop-schedule-status"));
        // The badge is read through its accessible name, which checks what a screen reader is
        // given as well.
        return status ? status->accessibleName() : QString();
    }
    QPushButton *action(const char *name) { return find<QPushButton>(QString::fromLatin1(name)); }
    bool shown(const char *name)
    {
        QPushButton *button = action(name);
        // Visibility is taken relative to the card, so the answer depends on what the dialog hides
        // and not on the state of the window. A missing button counts as not shown.
        return button && button->isVisibleTo(top()->card());
    }
    QString selectValue(const char *name)
    {
        return test::selectRowValue(find(QString::fromLatin1(name)));
    }
    void click(QWidget *widget)
    {
        // A failed assertion leaves only this helper; the test goes on after the call, but with a
        // failure recorded.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    void closeWithEscape(const std::shared_ptr<test::Started<bool>> &started)
    {
        pressEscape();
        // Closing takes a few turns of the event loop, so the end of the dialog's coroutine is
        // awaited and not assumed.
        ASSERT_TRUE(test::waitUntil([&] { return started->done; }));
    }

    test::RootDevService dev;
    VirtualClock clock{kScheduleNow};
    std::unique_ptr<test::SessionInstance> instance;
    DemoStore store;
    // Turns null when the shell is deleted, so the delete in TearDown is harmless if the window
    // has already taken it down.
    QPointer<DesktopShell> shell;
    // Set by the test and read on the database thread, hence atomic.
    std::atomic<bool> holdScheduleWrites = false;
};

// --- detail -----------------------------------------------------------------------

TEST_F(ScheduleDialogsTest, ShowsTheReservationWithItsActions)
{
    const Schedule schedule = put({QStringLiteral("sc-1")});
    auto detail = openDetail(schedule);
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("김하늘 · 진로 상담"));
    EXPECT_EQ(kv(QStringLiteral("일시")), QStringLiteral("3월 5일 (목)  14:30"));
    EXPECT_EQ(kv(QStringLiteral("유형")), QStringLiteral("진로 상담"));
    EXPECT_EQ(kv(QStringLiteral("사전 메모")), QStringLiteral("성적표 챙기기"));
    EXPECT_EQ(kv(QStringLiteral("알림")), QStringLiteral("10분 전"));
    EXPECT_EQ(badge(), QStringLiteral("예정"));
    EXPECT_EQ(action("desktop-schedule-delete")->text(), QStringLiteral("삭제"));
    EXPECT_EQ(action("desktop-schedule-edit")->text(), QStringLiteral("고치기"));
    EXPECT_EQ(action("desktop-schedule-counsel-brief")->text(), QStringLiteral("상담 준비"));
    EXPECT_EQ(action("desktop-schedule-record")->text(), QStringLiteral("기록 남기기"));
    // Taken while the dialog is open, after the checks on its contents.
    test::saveScreen(window.get(), QStringLiteral("schedule-detail"));
    closeWithEscape(detail);
}

TEST_F(ScheduleDialogsTest, TheStatusFollowsClockAndLinkedSessions)
{
    // The memo comes last with a default, so only the rows that expect something else have to name
    // it.
    struct Case {
        const char *name;
        Reservation reservation;
        QString sessionStatus; // empty: no linked session
        QString badge;
        bool excel;
        QString reminder; // "<none>": no row
        bool brief;
        bool record;
        QString memo = QStringLiteral("성적표 챙기기");
    };
    // With now at 10:00, row "a" at 9:00 has passed: it loses the reminder and the preparation
    // button but can still be recorded. A linked session takes the record button away in rows "b"
    // and "c", whether confirmed or still a draft. Row "f" has no student and so nothing to
    // prepare for. A missing memo in "d" and an empty one in "e" both show as a dash.
    const QList<Case> cases{
        {"passed", {QStringLiteral("a"), QStringLiteral("st-1"), QTime(9, 0)}, {}, QStringLiteral("지난 일정"), false,
         QStringLiteral("<none>"), false, true},
        {"passed with a confirmed record", {QStringLiteral("b"), QStringLiteral("st-1"), QTime(9, 0)},
         QStringLiteral("confirmed"), QStringLiteral("기록 ✓"), false, QStringLiteral("<none>"), false, false},
        {"future, draft to review", {QStringLiteral("c")}, QStringLiteral("draft_ready"), QStringLiteral("검토 필요"),
         false, QStringLiteral("10분 전"), true, false},
        {"future, imported", {QStringLiteral("d"), QStringLiteral("st-1"), QTime(14, 30), {}, {10}, false, true}, {},
         QStringLiteral("예정"), true, QStringLiteral("10분 전"), true, true, QStringLiteral("—")},
        {"no reminder, one tap", {QStringLiteral("e"), QStringLiteral("st-1"), QTime(15, 0), QString(), {1440}, true},
         {}, QStringLiteral("예정"), false, QStringLiteral("0분 전 · 원탭 녹음"), true, true, QStringLiteral("—")},
        {"without a student", {QStringLiteral("f"), std::nullopt}, {}, QStringLiteral("예정"), false,
         QStringLiteral("10분 전"), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Schedule schedule = put(c.reservation);
        // An empty status means that no session is written, and then there is nothing to wait for.
        if (!c.sessionStatus.isEmpty()) {
            putSession(u"ses-" + c.reservation.id, c.reservation.id, c.sessionStatus);
            // The dialog should open on the final state, so the linked session has to be in the
            // store first.
            waitForStatuses(c.reservation.id, 1);
        }
        auto detail = openDetail(schedule);
        EXPECT_EQ(badge(), c.badge);
        // This asks whether the mark exists at all, while shown() below also accepts a button that
        // exists but is hidden.
        EXPECT_EQ(find(QStringLiteral("desktop-schedule-excel")) != nullptr, c.excel);
        EXPECT_EQ(kv(QStringLiteral("알림")), c.reminder);
        EXPECT_EQ(kv(QStringLiteral("사전 메모")), c.memo);
        EXPECT_EQ(shown("desktop-schedule-counsel-brief"), c.brief);
        EXPECT_EQ(shown("desktop-schedule-record"), c.record);
        // Closed before the next round, so that the lookups by name do not meet two dialogs.
        closeWithEscape(detail);
    }

    // A time text that is not "H:mm" never counts as passed.
    Schedule odd = scheduleOf(QStringLiteral("a"));
    // This is a local copy of the 9:00 reservation that counted as passed above, so the changed
    // text alone makes the difference. The store keeps its own version.
    odd.time = QStringLiteral("9시");
    EXPECT_FALSE(_scheduleHasPassed(odd, kScheduleNow));
    // The same rule seen through the dialog: it shows the badge and the reminder of an upcoming
    // reservation.
    auto detail = openDetail(odd);
    EXPECT_EQ(badge(), QStringLiteral("예정"));
    EXPECT_EQ(kv(QStringLiteral("알림")), QStringLiteral("10분 전"));
    closeWithEscape(detail);
}

TEST_F(ScheduleDialogsTest, TheBadgeTurnsWhenTheLinkedSessionIsConfirmedWhileOpen)
{
    // At 14:30 the reservation is still ahead, so the badge texts below come from the session and
    // not from the clock.
    const Schedule schedule = put({QStringLiteral("sc-rec")});
    putSession(QStringLiteral("ses-rec"), QStringLiteral("sc-rec"), QStringLiteral("recording"));
    waitForStatuses(QStringLiteral("sc-rec"), 1);
    auto detail = openDetail(schedule);
    EXPECT_EQ(badge(), QStringLiteral("처리 중"));
    // A session still being recorded is enough to take the record button away.
    EXPECT_FALSE(shown("desktop-schedule-record"));
    // Same session id, so the status changes in place. The dialog is not reopened and has to
    // follow the store by itself.
    putSession(QStringLiteral("ses-rec"), QStringLiteral("sc-rec"), QStringLiteral("confirmed"));
    EXPECT_TRUE(test::waitUntil([this] { return badge() == QStringLiteral("기록 ✓"); }));
    closeWithEscape(detail);
}

TEST_F(ScheduleDialogsTest, WriteTheRecordOpensTheTextEntryForTheReservation)
{
    const Schedule schedule = put({QStringLiteral("sc-2")});
    auto detail = openDetail(schedule);
    click(action("desktop-schedule-record"));
    // The dialog closes first and the page appears afterwards, so the two are awaited one after
    // the other.
    ASSERT_TRUE(test::waitUntil([&] { return detail->done; }));
    ASSERT_TRUE(test::waitUntil([this] { return qobject_cast<TextEntryPage *>(shell->topPage()) != nullptr; }));
    auto *page = qobject_cast<TextEntryPage *>(shell->topPage());
    EXPECT_EQ(page->selectedStudentId(), QStringLiteral("st-1"));
    EXPECT_EQ(page->scheduleId(), QStringLiteral("sc-2"));
    // The page gets the day and the time of the reservation joined, not the current time of 10:00.
    EXPECT_EQ(page->date(), QDateTime(kToday, QTime(14, 30)));
    // The memo is handed over as the start of the text; only the beginning is compared, so text
    // after it does not matter.
    EXPECT_TRUE(page->rawField()->toPlainText().startsWith(QStringLiteral("[사전 메모] 성적표 챙기기")));
}

TEST_F(ScheduleDialogsTest, PrepareOpensTheBrief)
{
    const Schedule schedule = put({QStringLiteral("sc-3")});
    auto detail = openDetail(schedule);
    click(action("desktop-schedule-counsel-brief"));
    ASSERT_TRUE(test::waitUntil([&] { return detail->done; }));
    // Asked again and again because the page is opened after the dialog has gone; topPage() still
    // gives the earlier page until then.
    ASSERT_TRUE(test::waitUntil([this] { return qobject_cast<CounselBriefPage *>(shell->topPage()) != nullptr; }));
}

TEST_F(ScheduleDialogsTest, EditClosesTheDetailThenOpensTheEditor)
{
    const Schedule schedule = put({QStringLiteral("sc-4")});
    auto detail = openDetail(schedule);
    click(action("desktop-schedule-edit"));
    ASSERT_TRUE(test::waitUntil([&] { return detail->done; }));
    // Between the two dialogs there may be no card at all, hence the null check before reading the
    // title.
    ASSERT_TRUE(test::waitUntil([this] { return card() && card()->titleText()->text() == QStringLiteral("일정 편집"); }));
    // The detail must be gone and not merely covered by the editor.
    EXPECT_EQ(find(QStringLiteral("desktop-schedule-detail")), nullptr);
    pressEscape();
    // Nothing was changed, so Escape closes the editor without a question.
    EXPECT_TRUE(test::waitUntil([this] { return top() == nullptr; }));
}

TEST_F(ScheduleDialogsTest, DeleteAsksThenSoftDeletesWhileNothingCloses)
{
    const Schedule schedule = put({QStringLiteral("sc-5")});
    auto detail = openDetail(schedule);
    click(action("desktop-schedule-delete"));
    // The question opens on top of the detail, so card() now means the question.
    ASSERT_TRUE(test::waitUntil([this] { return card()->titleText()->text() == QStringLiteral("상담 일정을 삭제할까요?"); }));
    auto *message = qobject_cast<KoreanWordText *>(card()->body());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("삭제한 일정은 휴지통에서 복원할 수 있어요."));
    // Set before the confirmation, so the delete is sure to be still running while the checks
    // below look at the busy state. They have to finish before the hook's limit of about 5
    // seconds.
    holdScheduleWrites = true;
    click(find<QPushButton>(QStringLiteral("d-confirm-ok")));
    // The detail stays open under the question and shows the progress itself; its delete button is
    // looked up anew on each try.
    ASSERT_TRUE(test::waitUntil([this] { return action("desktop-schedule-delete") && !action("desktop-schedule-delete")->isEnabled(); }));
    EXPECT_EQ(action("desktop-schedule-delete")->text(), QStringLiteral("삭제 중…"));
    EXPECT_FALSE(action("desktop-schedule-edit")->isEnabled());
    EXPECT_FALSE(card()->closeButton()->isEnabled());
    // Escape, the barrier and the close button are each tried, as any of them could otherwise
    // close the dialog in the middle of the write.
    pressEscape();
    clickBarrier();
    QTest::mouseClick(card()->closeButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(detail->done);
    // Checked besides `done`, because a dialog that has begun to close would not have finished its
    // coroutine yet.
    EXPECT_FALSE(top()->isClosing());
    // Lets the write finish, and with it the dialog closes on its own.
    holdScheduleWrites = false;
    ASSERT_TRUE(test::waitUntil([&] { return detail->done; }));
    const std::optional<LocalMirrorRow> row = test::runCoro(repos().get(QStringLiteral("schedules"), QStringLiteral("sc-5")));
    // The row is still there with its deletion time set, which is what allows a restore from the
    // trash.
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->deletedAt.has_value());
}

// --- edit -------------------------------------------------------------------------

TEST_F(ScheduleDialogsTest, TheEditorShowsTheReservationAndAsksBeforeLosingAChange)
{
    // Stored without a student, so the editor has to preselect one and differs from the stored
    // reservation from the start.
    const Schedule schedule = put({QStringLiteral("sc-6"), std::nullopt});
    auto edit = openEdit(schedule, store);
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("일정 편집"));
    // The editor has no close button; the test leaves it through Escape.
    EXPECT_EQ(card()->closeButton(), nullptr);
    EXPECT_EQ(selectValue("desktop-schedule-edit-student"), QStringLiteral("김하늘")); // the store's first student
    EXPECT_EQ(selectValue("desktop-schedule-edit-date"), QStringLiteral("2026.03.05"));
    EXPECT_EQ(selectValue("desktop-schedule-edit-time"), QStringLiteral("오후 2:30"));
    EXPECT_TRUE(action("desktop-schedule-edit-save")->isEnabled());
    test::saveScreen(window.get(), QStringLiteral("schedule-edit"));
    clickBarrier();
    QCoreApplication::processEvents();
    // A click beside the editor does nothing, not even ask, so a slip of the mouse cannot lose
    // input.
    EXPECT_FALSE(edit->done);

    // Unchanged but for the preselected student: choosing nothing else, the
    // student still differs, so use a reservation with one for Escape.
    pressEscape();
    // The preselected student counts as a change, so Escape asks before closing.
    ASSERT_TRUE(test::waitUntil([this] { return find<QPushButton>(QStringLiteral("d-discard-cancel")) != nullptr; }));
    click(find<QPushButton>(QStringLiteral("d-discard-ok")));
    ASSERT_TRUE(test::waitUntil([&] { return edit->done; }));

    // With st-1 stored, the editor opens equal to the reservation, and Escape closes it at once.
    const Schedule withStudent = put({QStringLiteral("sc-7")});
    auto unchanged = openEdit(withStudent, store);
    pressEscape();
    ASSERT_TRUE(test::waitUntil([&] { return unchanged->done; }));

    auto changed = openEdit(withStudent, store);
    click(find(QStringLiteral("desktop-schedule-edit-time")));
    ASSERT_TRUE(test::waitUntil([this] { return find<QAbstractButton>(QStringLiteral("15:00")) != nullptr; }));
    // The picker lies over the editor, so card() is the picker until the choice is confirmed.
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("시간 선택"));
    // Choosing a time only marks it in the picker; the editor takes it over after the confirming
    // button, where 15:00 reads as 오후 3:00.
    click(find<QAbstractButton>(QStringLiteral("15:00")));
    click(button(QStringLiteral("선택")));
    ASSERT_TRUE(test::waitUntil([this] { return selectValue("desktop-schedule-edit-time") == QStringLiteral("오후 3:00"); }));
    pressEscape();
    ASSERT_TRUE(test::waitUntil([this] { return find<QPushButton>(QStringLiteral("d-discard-cancel")) != nullptr; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("저장 안 하고 닫을까요?"));
    // Going back from the question leaves the editor open with the new time still in it.
    click(find<QPushButton>(QStringLiteral("d-discard-cancel")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(changed->done);
    EXPECT_EQ(selectValue("desktop-schedule-edit-time"), QStringLiteral("오후 3:00"));
}

TEST_F(ScheduleDialogsTest, WithoutStudentsSaveIsDisabled)
{
    // Never bound to a session, so it has no students to offer, unlike the fixture's store.
    DemoStore empty;
    Schedule schedule;
    schedule.id = QStringLiteral("x");
    // The reservation is built by hand and never stored; opening the editor needs just these
    // fields.
    schedule.date = kScheduleNow;
    schedule.time = QStringLiteral("14:30");
    auto edit = openEdit(schedule, empty);
    EXPECT_FALSE(action("desktop-schedule-edit-save")->isEnabled());
}

TEST_F(ScheduleDialogsTest, SavingAClearedMemoStoresNone)
{
    const Schedule schedule = put({QStringLiteral("sc-8")});
    auto edit = openEdit(schedule, store);
    auto *memo = find<QPlainTextEdit>(QStringLiteral("desktop-schedule-edit-memo"));
    ASSERT_NE(memo, nullptr);
    // The keys below need the focus on the memo; selecting all first makes one Delete clear the
    // old text.
    memo->setFocus();
    memo->selectAll();
    QTest::keyClick(memo, Qt::Key_Delete);
    // Two spaces are left in the field, so the test covers a memo that looks empty but is not an
    // empty string.
    QTest::keyClicks(memo, QStringLiteral("  "));
    click(action("desktop-schedule-edit-save"));
    ASSERT_TRUE(test::waitUntil([&] { return edit->done; }));
    EXPECT_FALSE(scheduleOf(QStringLiteral("sc-8")).preMemo.has_value());
    const std::optional<LocalMirrorRow> row = test::runCoro(repos().get(QStringLiteral("schedules"), QStringLiteral("sc-8")));
    ASSERT_TRUE(row);
    // The column holds null and not an empty or blank text, so a cleared memo is stored the same
    // way as one never written.
    EXPECT_TRUE(row->payload.value(QStringLiteral("pre_memo")).isNull());
    test::waitUntil([this] { return !scheduleOf(QStringLiteral("sc-8")).preMemo; });
    auto detail = openDetail(scheduleOf(QStringLiteral("sc-8")));
    // Opened again from the store's copy, to show that the cleared memo reaches the detail as a
    // dash.
    EXPECT_EQ(kv(QStringLiteral("사전 메모")), QStringLiteral("—"));
    closeWithEscape(detail);
}

TEST_F(ScheduleDialogsTest, AReservationRemovedMeanwhileFailsWithRetry)
{
    const Schedule schedule = put({QStringLiteral("sc-9")});
    auto edit = openEdit(schedule, store);
    // The editor works on its own copy and stays open, so the reservation disappears from the
    // store without the editor noticing until the save.
    test::runCoro(store.removeSchedule(schedule));
    click(action("desktop-schedule-edit-save"));
    auto *snacks = SnackBarHost::of(window.get());
    // The save fails in the background, so the message is awaited.
    ASSERT_TRUE(test::waitUntil([snacks] { return snacks->isShowingSnack(); }));
    // The store's English reason stays in the log; the teacher reads the Korean one, with a retry.
    EXPECT_EQ(snacks->currentMessage(), QStringLiteral("저장하지 못했어요. 잠시 후 다시 해 주세요."));
    QPushButton *retry = snacks->findChild<QPushButton *>();
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("다시 시도"));
    // The editor stays open after the failure, so what the teacher entered is still there for the
    // retry.
    EXPECT_FALSE(edit->done);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("일정 편집"));
}

} // namespace
} // namespace norvash
