/*
 * Checks how a desktop shell moves between sections, answers notices, shows work counts and draws
 * its sidebar. The fixture gives it data functions and page builders that append to one shared
 * log, so a test can compare the order of reads, flushes and page builds; take() returns that log
 * and empties it. Notices travel through static intent slots: a test writes one, and the shell
 * acts on it and clears it unless a lock holds it back. Gates and held loads stop a coroutine
 * midway, so a test can change section, finish loads out of order or delete the shell before
 * letting it go on.
 */
#include "support/TestPaths.h"
#include "account/store/DemoStore.h"
#include "core/Clock.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/shell/DesktopSidebar.h"
#include "support/CoroTest.h"
#include "ui/AppTheme.h"
#include "ui/DesktopPageFrame.h"
#include "ui/ModalTestSupport.h"
#include "ui/SnackBar.h"

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <deque>

namespace norvash {
namespace {

using DesktopShellGate = std::shared_ptr<detail::Completion<std::monostate>>;

// The by-value gate keeps the completion alive in the frame for as long as the wait lasts.
QCoro::Task<> desktopShellWaitFor(DesktopShellGate gate)
{
    detail::Completion<std::monostate>::Awaiter awaiter{gate};
    co_await awaiter;
}

// Starts a task that completes when its pushed page closes.
std::shared_ptr<test::Started<bool>> startPushed(QCoro::Task<> task)
{
    // The task goes in as a parameter and is moved into the coroutine frame. A capture would die
    // with this temporary lambda while the coroutine still needed it. The returned true gives
    // Started a value for a task that has none.
    return test::start([](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    }(std::move(task)));
}

// Lets whoever waits on the gate go on. A null gate means that nothing was held and is ignored.
void open(DesktopShellGate &gate)
{
    if (gate)
        gate->succeed(std::monostate{});
}

// A shell over a scripted account: every read is a table the test fills, and
// every wait can be held open.
class DesktopShellTest : public test::ModalFixture {
protected:
    void SetUp() override
    {
        test::ModalFixture::SetUp();
        SnackBarHost::setDefaultClock(&clock);
        DesktopNavigationIntent::clearAll();
        store.setNow([] { return QDateTime(QDate(2025, 4, 7), QTime(9, 0)); });
        window->resize(1280, 800);
    }
    void TearDown() override
    {
        // Deleted first because the shell's callbacks reach into this fixture and its store. A
        // test that already deleted it leaves a null QPointer, which is harmless here.
        delete shell;
        DesktopNavigationIntent::clearAll();
        SnackBarHost::setDefaultClock(nullptr);
        test::ModalFixture::TearDown();
    }

    DesktopShellData data()
    {
        DesktopShellData d;
        // The lambdas read the fixture's members at call time, so a test can swap the account or
        // the counts after the shell was made.
        d.repositories = [this] { return repositories; };
        d.loadCounts = [this]() -> QCoro::Task<SidebarWorkCounts> {
            ++loads;
            if (holdLoads) {
                // Each held load gets a completion of its own, queued in the order of the calls,
                // so a test can finish a later load before an earlier one.
                auto pending = std::make_shared<detail::Completion<SidebarWorkCounts>>();
                pendingLoads.push_back(pending);
                detail::Completion<SidebarWorkCounts>::Awaiter awaiter{pending};
                co_return co_await awaiter;
            }
            // Thrown inside the coroutine, so the shell meets the failure when it awaits the task.
            if (failLoads)
                throw std::runtime_error("database is locked");
            co_return counts;
        };
        d.readRow = [this](QString table, QString id) -> QCoro::Task<std::optional<MirrorPayload>> {
            // Logged before the wait, so the log gives the order in which reads were asked for,
            // not the order in which they ended.
            log.append(QStringLiteral("read %1 %2").arg(table, id));
            // The gate is copied and the row looked up before the wait, so a held read returns
            // what the table held when it was asked. Keys join table and id, as in
            // "schedules/counsel".
            const DesktopShellGate gate = rowGate;
            const std::optional<MirrorPayload> row =
                rows.contains(table + QLatin1Char('/') + id) ? std::optional(rows.value(table + QLatin1Char('/') + id))
                                                             : std::nullopt;
            if (gate)
                co_await desktopShellWaitFor(gate);
            co_return row;
        };
        d.recordById = [this](QString id) -> QCoro::Task<std::optional<RecordQueryItem>> {
            log.append(QStringLiteral("record %1").arg(id));
            co_return records.contains(id) ? std::optional(records.value(id)) : std::nullopt;
        };
        d.initialSyncFailed = [this] { return initialSyncFailed; };
        d.retryInitialSync = [this] { ++syncRetries; };
        // Keeps the handler so that a test can deliver job events by calling jobEvents itself.
        d.subscribeJobEvents = [this](QObject *, std::function<void(const PipelineJobEvent &)> handler) {
            jobEvents = std::move(handler);
        };
        return d;
    }

    // Wraps the standard page builders so that each logs its name before the real page is built.
    // Sections 5 and 6 aren't wrapped, so moving to them leaves a flush in the log but no page
    // line.
    DesktopPageRegistry registry()
    {
        DesktopPageRegistry r = DesktopPageRegistry::standard();
        const DesktopPageRegistry base = DesktopPageRegistry::standard();
        // Makes a logging builder for pages without arguments. Name and builder are captured by
        // value because the shell calls the result long after registry() has returned.
        auto rootOf = [this](const QString &name, std::function<QWidget *()> make) {
            return [this, name, make] {
                log.append(QStringLiteral("page ") + name);
                return make();
            };
        };
        r.todayPage = rootOf(QStringLiteral("오늘"), base.todayPage);
        r.calendarPage = rootOf(QStringLiteral("캘린더"), base.calendarPage);
        r.settingsPage = rootOf(QStringLiteral("설정"), base.settingsPage);
        // The arguments are kept for each build, so a test can compare what successive pages of
        // the same section were given.
        r.studentsPage = [this, base](DesktopStudentsPageArgs args) {
            log.append(QStringLiteral("page 학생"));
            studentsArgs.push_back(args);
            return base.studentsPage(args);
        };
        r.allRecordsPage = [this, base](DesktopRecordsPageArgs args) {
            log.append(QStringLiteral("page 기록"));
            recordsArgs.push_back(args);
            return base.allRecordsPage(args);
        };
        r.materialsPage = [this, base](DesktopMaterialsPageArgs args) {
            log.append(QStringLiteral("page 자료 만들기"));
            materialsArgs.push_back(args);
            return base.materialsPage(args);
        };
        // Writes its line before waiting, so a test can see that the flush has begun while the
        // section has not changed yet.
        r.flushActive = [this]() -> QCoro::Task<> {
            log.append(QStringLiteral("flush"));
            const DesktopShellGate gate = flushGate;
            if (gate)
                co_await desktopShellWaitFor(gate);
        };
        r.textEntryPage = [this, base](DesktopTextEntryArgs args) {
            log.append(QStringLiteral("text entry ") + args.backLabel);
            return base.textEntryPage(args);
        };
        r.counselBriefPage = [this, base](DesktopCounselBriefArgs args) {
            log.append(QStringLiteral("brief ") + args.scheduleId);
            // Recorded before the account is removed below, so briefArgs keeps the arguments as
            // the shell passed them.
            briefArgs.push_back(args);
            // The account here is a stand-in pointer: the page gets none and
            // starts no load.
            args.repositories = nullptr;
            return base.counselBriefPage(args);
        };
        // The detail functions note the call and end at once, so no dialog stays open. The bare
        // co_return is what makes each of them a coroutine.
        r.showRecordDetail = [this](QWidget *, DesktopRecordDetailArgs args) -> QCoro::Task<> {
            shownRecords.push_back(args.record);
            log.append(QStringLiteral("record detail ") + args.coreRecordId);
            co_return;
        };
        r.showDesktopCoreRecordDetail = [this](QWidget *, DesktopCoreRecordDetailArgs args) -> QCoro::Task<> {
            log.append(QStringLiteral("core detail ") + args.item.id);
            co_return;
        };
        return r;
    }

    DesktopShell *makeShell()
    {
        // The window becomes the parent, and the QPointer goes null should the window delete the
        // shell first.
        shell = new DesktopShell(data(), store, registry(), nullptr, window.get());
        shell->resize(window->size());
        shell->show();
        // The shell leaves some work until after its first frame, and two passes give that work a
        // chance to run.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return shell;
    }

    SidebarNavRow *row(int index) const
    {
        return shell->findChild<SidebarNavRow *>(QStringLiteral("desktop-nav-%1").arg(index));
    }
    void click(int index) { QTest::mouseClick(row(index), Qt::LeftButton); }
    QString snack() const
    {
        SnackBarHost *host = window->findChild<SnackBarHost *>();
        return host ? host->currentMessage() : QString();
    }
    // Counts the snack on screen as one and adds those waiting, so one shown with two queued gives
    // 3. Without a host the count is 0.
    int snacksShownOrQueued() const
    {
        SnackBarHost *host = window->findChild<SnackBarHost *>();
        return host ? int(host->isShowingSnack()) + host->queuedCount() : 0;
    }
    // Runs pending events first so that queued work gets into the log, then empties it. Calling it
    // and ignoring the result drops the lines from before the step under test.
    QStringList take()
    {
        QCoreApplication::processEvents();
        return std::exchange(log, {});
    }

    VirtualClock clock{QDateTime(QDate(2025, 4, 7), QTime(9, 0))};
    DemoStore store;
    QPointer<DesktopShell> shell;
    // Any non-null value stands for an open account's repository set; the
    // shell only compares it and hands it on.
    RepositorySet *repositories = reinterpret_cast<RepositorySet *>(&store);
    // The first number ends up on the pill of row 0, the second on that of row 2.
    SidebarWorkCounts counts{7, 5};
    bool holdLoads = false;
    bool failLoads = false;
    int loads = 0;
    std::deque<std::shared_ptr<detail::Completion<SidebarWorkCounts>>> pendingLoads;
    QHash<QString, MirrorPayload> rows;
    QHash<QString, RecordQueryItem> records;
    // While a gate is null its callback finishes without waiting. Setting one holds the calls made
    // from then on.
    DesktopShellGate rowGate;
    DesktopShellGate flushGate;
    bool initialSyncFailed = false;
    int syncRetries = 0;
    std::function<void(const PipelineJobEvent &)> jobEvents;
    QStringList log;
    std::vector<DesktopStudentsPageArgs> studentsArgs;
    std::vector<DesktopRecordsPageArgs> recordsArgs;
    std::vector<DesktopMaterialsPageArgs> materialsArgs;
    std::vector<CounselRecord> shownRecords;
    std::vector<DesktopCounselBriefArgs> briefArgs;
};

// grab() renders the widget into an image, so the pixel doesn't depend on what the screen shows.
QColor pixelAt(QWidget *widget, QPoint at) { return widget->grab().toImage().pixelColor(at); }

TEST_F(DesktopShellTest, drawsTheSidebarWithGroupsCountsAndClassCard)
{
    // Set before the shell is made, since its first load reads them.
    counts = {7, 12};
    makeShell();
    // The counts arrive through a coroutine, so the pill may appear some time after the shell
    // does.
    ASSERT_TRUE(test::waitUntil([&] { return row(2)->pill() != nullptr; }));
    EXPECT_EQ(shell->sidebar()->width(), 216);
    EXPECT_EQ(pixelAt(shell, QPoint(4, 400)).rgba(), 0xFF292D37u);

    QStringList labels;
    for (int i = 0; i < 8; ++i) {
        labels << row(i)->accessibleName();
        EXPECT_EQ(row(i)->isChecked(), i == 0) << i;
        EXPECT_EQ(row(i)->height(), 42);
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral("오늘"), QStringLiteral("학생"), QStringLiteral("기록"),
                                   QStringLiteral("자료 만들기"), QStringLiteral("캘린더"), QStringLiteral("시간표"),
                                   QStringLiteral("출결"), QStringLiteral("설정")}));
    // The divider between the upper and middle groups; "설정" and the card at the foot.
    auto *divider = shell->findChild<QWidget *>(QStringLiteral("desktop-sidebar-divider"));
    // The rows, the divider and the card are compared in the shell's coordinates, because their
    // own positions are relative to their parents.
    const int dividerY = divider->mapTo(shell, QPoint()).y();
    EXPECT_GT(dividerY, row(3)->mapTo(shell, QPoint()).y());
    EXPECT_LT(dividerY, row(4)->mapTo(shell, QPoint()).y());
    auto *card = shell->findChild<QWidget *>(QStringLiteral("desktop-class-card"));
    EXPECT_GT(card->mapTo(shell, QPoint()).y(), 700);
    EXPECT_GT(row(7)->mapTo(shell, QPoint()).y(), 600);
    EXPECT_LT(row(7)->mapTo(shell, QPoint()).y(), card->mapTo(shell, QPoint()).y());
    EXPECT_EQ(shell->sidebar()->classCardLabel(), QStringLiteral("학급 미지정"));
    EXPECT_EQ(shell->sidebar()->classCardTerm(), QStringLiteral("2025학년도 1학기"));

    EXPECT_EQ(row(2)->pill()->count(), 12);
    EXPECT_EQ(row(0)->pill()->count(), 7);
    QTest::qWait(260); // the selection's fade
    // The value is in ARGB order: white with alpha 0x1F, which is 31 of 255 or about 12 percent.
    EXPECT_EQ(row(0)->backgroundColor().rgba(), 0x1FFFFFFFu);

    const QString folder = norvash::test::screensDir();
    QDir().mkpath(folder);
    EXPECT_TRUE(shell->grab().save(QDir(folder).filePath(QStringLiteral("shell.png"))));
    // The selected row's icon is apricot.
    const QImage image = shell->grab().toImage();
    const QPoint icon = row(0)->mapTo(shell, QPoint(12, 11));
    bool apricot = false;
    // Looks through a 20 by 20 square for one exact match. A single pixel is enough, because the
    // icon's smoothed edges blend with the row behind it.
    for (int dx = 0; dx < 20 && !apricot; ++dx)
        for (int dy = 0; dy < 20 && !apricot; ++dy)
            apricot = image.pixelColor(icon + QPoint(dx, dy)).rgb() == QColor::fromRgb(0xF9BB83).rgb();
    EXPECT_TRUE(apricot);
}

TEST_F(DesktopShellTest, theLockRefusesEverySectionTapWithItsText)
{
    makeShell();
    // Drops the start-up lines, so the empty log at the end proves that neither tap flushed or
    // built anything.
    take();
    DesktopNavigationIntent::navigationLock().set(desktopAiDraftLockText);
    click(3);
    EXPECT_EQ(snack(), desktopAiDraftLockText);
    EXPECT_EQ(shell->selectedIndex(), 0);
    EXPECT_TRUE(row(0)->isChecked());
    EXPECT_FALSE(row(3)->isChecked());
    click(0); // the current section too: its same text joins the one on screen
    EXPECT_EQ(snack(), desktopAiDraftLockText);
    EXPECT_EQ(snacksShownOrQueued(), 1);
    EXPECT_EQ(shell->selectedIndex(), 0);
    EXPECT_EQ(take(), QStringList());
}

TEST_F(DesktopShellTest, tappingTheCurrentSectionLeavesAPushedPageForANewRoot)
{
    makeShell();
    QWidget *firstRoot = shell->rootPage();
    // The task stays unfinished while the page is open, so done turning true later shows that the
    // tap closed the page.
    auto counsel = startPushed(shell->openTextCounsel());
    EXPECT_EQ(shell->pushedPageCount(), 1);
    take();
    click(0);
    EXPECT_TRUE(counsel->done);
    EXPECT_EQ(shell->pushedPageCount(), 0);
    // The old root is compared by address and not used, as it may already be deleted.
    EXPECT_NE(shell->rootPage(), firstRoot);
    // The same section: no flush.
    EXPECT_EQ(take(), QStringList{QStringLiteral("page 오늘")});
    click(5);
    // Moving from section 0 to 5 is a real change and therefore flushes, unlike the tap on the
    // current section above.
    EXPECT_EQ(take(), (QStringList{QStringLiteral("flush")}));
    EXPECT_EQ(shell->selectedIndex(), 5);
    EXPECT_TRUE(row(5)->isChecked());
    EXPECT_FALSE(row(0)->isChecked());
}

TEST_F(DesktopShellTest, aSectionChangeWaitsForTheTimetableFlush)
{
    makeShell();
    flushGate = std::make_shared<detail::Completion<std::monostate>>();
    take();
    click(4);
    // The tap has been taken, but the old section stays selected for as long as the flush is held.
    EXPECT_EQ(shell->selectedIndex(), 0);
    EXPECT_EQ(take(), QStringList{QStringLiteral("flush")});
    open(flushGate);
    // Checked without running events first: opening the gate resumes the section change directly.
    EXPECT_EQ(shell->selectedIndex(), 4);
    EXPECT_EQ(take(), QStringList{QStringLiteral("page 캘린더")});
}

TEST_F(DesktopShellTest, aRecordNoticeWaitsForTheLockAndOpensAfterIt)
{
    makeShell();
    RecordQueryItem item;
    // An item with nothing but an id is enough here. Having no draft_ready session, it goes to the
    // core record detail.
    item.id = QStringLiteral("rec-1");
    records.insert(item.id, item);
    DesktopNavigationIntent::navigationLock().set(desktopAiDraftLockText);
    take();
    DesktopNavigationIntent::recordId().set(QStringLiteral("rec-1"));
    EXPECT_EQ(snacksShownOrQueued(), 1);
    EXPECT_EQ(snack(), desktopAiDraftLockText);
    // The refused notice stays in its slot, which is how it can still be carried out once the lock
    // is gone.
    EXPECT_EQ(DesktopNavigationIntent::recordId().value(), QStringLiteral("rec-1"));
    EXPECT_EQ(take(), QStringList());

    DesktopNavigationIntent::navigationLock().clear();
    // Clearing the lock runs the waiting notice right away and empties its slot. The log then
    // shows the full path: flush, page, record lookup, detail.
    EXPECT_FALSE(DesktopNavigationIntent::recordId().hasValue());
    EXPECT_EQ(shell->selectedIndex(), 2);
    EXPECT_EQ(take(), (QStringList{QStringLiteral("flush"), QStringLiteral("page 기록"), QStringLiteral("record rec-1"),
                                   QStringLiteral("core detail rec-1")}));
}

TEST_F(DesktopShellTest, pendingNoticesRunScheduleRecordSectionOutputInOrder)
{
    makeShell();
    DesktopNavigationIntent::navigationLock().set(desktopAiDraftLockText);
    // The slots are filled in the reverse of the expected order, so the order seen later can't
    // come from the order of writing.
    DesktopNavigationIntent::outputKind().set(QStringLiteral("neis_export"));
    DesktopNavigationIntent::outputId().set(QStringLiteral("out-1"));
    DesktopNavigationIntent::section().set(QStringLiteral("today"));
    DesktopNavigationIntent::recordId().set(QStringLiteral("rec-9"));
    DesktopNavigationIntent::scheduleId().set(QStringLiteral("sch-1"));
    // Holds the schedule read open, so that it is asked for first but ends after the other notices
    // are done.
    rowGate = std::make_shared<detail::Completion<std::monostate>>();
    take();
    DesktopNavigationIntent::navigationLock().clear();
    const QStringList order = take();
    // Stops the test on a short log, since first() below needs a list that isn't empty.
    ASSERT_GE(order.size(), 4);
    EXPECT_EQ(order.first(), QStringLiteral("read schedules sch-1"));
    EXPECT_LT(order.indexOf(QStringLiteral("record rec-9")), order.indexOf(QStringLiteral("page 오늘")));
    EXPECT_LT(order.indexOf(QStringLiteral("page 오늘")), order.indexOf(QStringLiteral("page 자료 만들기")));
    // The output notice is handled last, so its section is the one that stays selected.
    EXPECT_EQ(shell->selectedIndex(), 3);
    ASSERT_FALSE(materialsArgs.empty());
    EXPECT_EQ(materialsArgs.back().title, QStringLiteral("나이스 입력 준비"));
    EXPECT_EQ(materialsArgs.back().outputId, QStringLiteral("out-1"));
    for (DesktopNavigationSlot *slot : {&DesktopNavigationIntent::scheduleId(), &DesktopNavigationIntent::recordId(),
                                        &DesktopNavigationIntent::section(), &DesktopNavigationIntent::outputId(),
                                        &DesktopNavigationIntent::outputKind()})
        EXPECT_FALSE(slot->hasValue());
    // The schedule read ends after the teacher was moved on: it gives up.
    open(rowGate);
    EXPECT_EQ(shell->selectedIndex(), 3);
}

TEST_F(DesktopShellTest, outputKindsPickTheMaterialsTool)
{
    // Related kinds share a tool, and an unknown kind gets the same fallback as none at all.
    const std::vector<std::pair<std::optional<QString>, QString>> cases = {
        {QStringLiteral("behavior_draft"), QStringLiteral("행동특성 초안")},
        {QStringLiteral("neis"), QStringLiteral("나이스 입력 준비")},
        {QStringLiteral("neis_export"), QStringLiteral("나이스 입력 준비")},
        {QStringLiteral("strength_feedback"), QStringLiteral("강점과 성장 피드백")},
        {QStringLiteral("growth_feedback"), QStringLiteral("강점과 성장 피드백")},
        {QStringLiteral("something_new"), QStringLiteral("민원 경위 자료")},
        {std::nullopt, QStringLiteral("민원 경위 자료")},
    };
    for (const auto &[kind, title] : cases)
        EXPECT_EQ(DesktopShell::materialsTitleForOutputKind(kind), title) << kind.value_or(QStringLiteral("none")).toStdString();

    makeShell();
    DesktopNavigationIntent::outputKind().set(QStringLiteral("growth_feedback"));
    DesktopNavigationIntent::outputId().set(QStringLiteral("out-7"));
    QCoreApplication::processEvents();
    EXPECT_EQ(shell->selectedIndex(), 3);
    EXPECT_EQ(shell->materialsTitle(), QStringLiteral("강점과 성장 피드백"));
    EXPECT_EQ(shell->materialsOutputId(), QStringLiteral("out-7"));
}

TEST_F(DesktopShellTest, scheduleNoticesOpenTheBriefOrTheCalendar)
{
    const QDateTime startsAt(QDate(2025, 4, 9), QTime(15, 30));
    // The start time is a QDateTime in this row and UTC text in the next, so both forms must be
    // understood. In a UTC+9 zone the text reads 2025-04-09T06:30:00Z and still has to give 9
    // April.
    rows.insert(QStringLiteral("schedules/counsel"),
                MirrorPayload{{QStringLiteral("type"), QStringLiteral("counsel")},
                              {QStringLiteral("student_id"), QStringLiteral("st-1")},
                              {QStringLiteral("starts_at"), startsAt}});
    rows.insert(QStringLiteral("schedules/no-student"),
                MirrorPayload{{QStringLiteral("type"), QStringLiteral("counsel")},
                              {QStringLiteral("starts_at"), startsAt.toUTC().toString(Qt::ISODate)}});
    makeShell();

    take();
    DesktopNavigationIntent::scheduleId().set(QStringLiteral("counsel"));
    QCoreApplication::processEvents();
    // A counsel schedule with a student opens its brief as a pushed page, and the log shows no
    // section change on the way.
    EXPECT_EQ(take(), (QStringList{QStringLiteral("read schedules counsel"), QStringLiteral("brief counsel")}));
    EXPECT_EQ(shell->pushedPageCount(), 1);

    DesktopNavigationIntent::scheduleId().set(QStringLiteral("no-student"));
    QCoreApplication::processEvents();
    // Without a student there is no brief to open: the calendar is shown, the earlier brief is
    // closed and the schedule's day is left in the store.
    EXPECT_EQ(shell->selectedIndex(), 4);
    EXPECT_EQ(shell->pushedPageCount(), 0);
    EXPECT_EQ(store.consumePendingCalendarDate(), startsAt.date());

    // Goes back to the first section, so that arriving at the calendar again is a visible change.
    click(0);
    take();
    DesktopNavigationIntent::scheduleId().set(QStringLiteral("unknown"));
    QCoreApplication::processEvents();
    EXPECT_EQ(shell->selectedIndex(), 4);
    // A schedule without a row still opens the calendar, but there is no date to pass along. The
    // check above consumed the earlier date, so it can't show up here.
    EXPECT_EQ(store.consumePendingCalendarDate(), std::nullopt);
}

TEST_F(DesktopShellTest, aSectionTapDuringTheScheduleReadWins)
{
    makeShell();
    rowGate = std::make_shared<detail::Completion<std::monostate>>();
    DesktopNavigationIntent::scheduleId().set(QStringLiteral("unknown"));
    // The tap comes while the read is held. A missing row would otherwise lead to the calendar, so
    // staying on section 6 shows that the late result was dropped.
    click(6);
    EXPECT_EQ(shell->selectedIndex(), 6);
    open(rowGate);
    QCoreApplication::processEvents();
    EXPECT_EQ(shell->selectedIndex(), 6);
}

TEST_F(DesktopShellTest, noticesWrittenBeforeTheShellActAfterItsFirstFrame)
{
    DesktopNavigationIntent::section().set(QStringLiteral("materials"));
    makeShell();
    // Waits because the shell acts on notices it finds at birth only after its first frame.
    ASSERT_TRUE(test::waitUntil([&] { return shell->selectedIndex() == 3; }));
    EXPECT_FALSE(DesktopNavigationIntent::section().hasValue());
}

TEST_F(DesktopShellTest, directOpeningSetsAndClearsThePagesArguments)
{
    makeShell();
    test::runCoro(shell->openStudent(QStringLiteral("st-1"), true));
    // Opening the same student again still builds a page, and the serial going from 1 to 2 lets
    // that page tell the two requests apart.
    test::runCoro(shell->openStudent(QStringLiteral("st-1"), true));
    ASSERT_EQ(studentsArgs.size(), 2u);
    EXPECT_EQ(studentsArgs[0].openSerial, 1);
    EXPECT_EQ(studentsArgs[1].openSerial, 2);
    EXPECT_TRUE(studentsArgs[1].showStudentRecord);

    click(1); // the current section from the sidebar: the last student stays, the school record view goes
    ASSERT_EQ(studentsArgs.size(), 3u);
    EXPECT_EQ(studentsArgs[2].studentId, QStringLiteral("st-1"));
    EXPECT_FALSE(studentsArgs[2].showStudentRecord);

    // A direct opening carries a filter and a student. The sidebar tap that follows must clear
    // both, whereas the students section keeps its last student.
    test::runCoro(shell->openRecords(DesktopRecordsInitialFilter::pendingReview, QStringLiteral("st-2")));
    EXPECT_EQ(recordsArgs.back().filter, DesktopRecordsInitialFilter::pendingReview);
    EXPECT_EQ(recordsArgs.back().studentId, QStringLiteral("st-2"));
    click(2);
    EXPECT_EQ(recordsArgs.back().filter, std::nullopt);
    EXPECT_EQ(recordsArgs.back().studentId, std::nullopt);

    test::runCoro(shell->openMaterials(QStringLiteral("행동특성 초안"), QStringLiteral("o-1"), QStringLiteral("st-3")));
    EXPECT_EQ(materialsArgs.back().studentId, QStringLiteral("st-3"));
    click(3);
    EXPECT_EQ(materialsArgs.back().title, std::nullopt);
    EXPECT_EQ(materialsArgs.back().studentId, std::nullopt);
    EXPECT_EQ(materialsArgs.back().outputId, std::nullopt);

    click(0);
    take();
    auto counsel = startPushed(shell->openTextCounsel());
    // The back label names the section under the pushed page.
    EXPECT_EQ(take(), QStringList{QStringLiteral("text entry 오늘")});
    // Its back link pops it.
    auto *back = shell->topPage()->findChild<QAbstractButton *>(QStringLiteral("d-page-back"));
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(counsel->done);
    EXPECT_EQ(shell->pushedPageCount(), 0);
}

TEST_F(DesktopShellTest, aDraftReadyRecordMissingFromTheStoreIsBuiltFromItsSession)
{
    makeShell();
    RecordQueryItem item;
    item.id = QStringLiteral("rec-5");
    item.sessionId = QStringLiteral("ses-5");
    // This status, together with a record that DemoStore doesn't hold, makes the shell read the
    // session row and put a CounselRecord together from it.
    item.sessionStatus = QStringLiteral("draft_ready");
    records.insert(item.id, item);
    rows.insert(QStringLiteral("sessions/ses-5"),
                MirrorPayload{{QStringLiteral("occurred_at"), QDateTime(QDate(2025, 4, 3), QTime(10, 0))},
                              {QStringLiteral("source"), QStringLiteral("voice")},
                              {QStringLiteral("student_id"), QStringLiteral("st-9")},
                              {QStringLiteral("topics"), QStringList{QStringLiteral("교우관계")}},
                              {QStringLiteral("transcript_text"), QStringLiteral("전사")},
                              {QStringLiteral("transcript_asr_text"), QStringLiteral("원문")},
                              {QStringLiteral("draft_text"), QStringLiteral("초안")}});
    test::runCoro(shell->openRecord(QStringLiteral("rec-5")));
    ASSERT_EQ(shownRecords.size(), 1u);
    const CounselRecord &record = shownRecords.front();
    EXPECT_EQ(record.source, QStringLiteral("녹음"));
    // No student with this id was added to the store, so the name falls back to the unassigned
    // label while the id is kept.
    EXPECT_EQ(record.studentName, QStringLiteral("학생 미지정"));
    EXPECT_EQ(record.studentId, QStringLiteral("st-9"));
    // The built record takes the session's id, not that of the record that was opened.
    EXPECT_EQ(record.id, QStringLiteral("ses-5"));
    EXPECT_EQ(record.status, QStringLiteral("draft_ready"));
    EXPECT_FALSE(record.confirmed);
    EXPECT_EQ(record.topics, QStringList{QStringLiteral("교우관계")});
    EXPECT_EQ(record.originalText, QStringLiteral("전사"));
    EXPECT_EQ(record.asrText, QStringLiteral("원문"));
    EXPECT_EQ(record.aiDraft, QStringLiteral("초안"));

    // A typed text wins over the transcript and drops the raw recognition.
    rows[QStringLiteral("sessions/ses-5")].set(QStringLiteral("input_text"), QStringLiteral("입력"));
    // The row is changed in place, so opening the same record again has to read the session
    // afresh.
    rows[QStringLiteral("sessions/ses-5")].set(QStringLiteral("source"), QStringLiteral("text"));
    test::runCoro(shell->openRecord(QStringLiteral("rec-5")));
    EXPECT_EQ(shownRecords.back().originalText, QStringLiteral("입력"));
    EXPECT_EQ(shownRecords.back().asrText, std::nullopt);
    EXPECT_EQ(shownRecords.back().source, QStringLiteral("글 입력"));
}

TEST_F(DesktopShellTest, withoutAnAccountRecordsAndBriefsOpenNothing)
{
    // Set before the shell is made, so that it starts without an account.
    repositories = nullptr;
    makeShell();
    take();
    test::runCoro(shell->openRecord(QStringLiteral("rec-1")));
    test::runCoro(shell->openCounselBrief(QStringLiteral("sch-1")));
    EXPECT_EQ(take(), QStringList());
    EXPECT_EQ(shell->selectedIndex(), 0);
    // The scripted load would have returned 7 and 5, so missing counts mean that no account leaves
    // the pills out altogether.
    EXPECT_FALSE(shell->shownCounts().has_value());
    EXPECT_EQ(row(0)->pill(), nullptr);

    // A live account, but a record id without a live record: only the switch.
    repositories = reinterpret_cast<RepositorySet *>(&store);
    test::runCoro(shell->openRecord(QStringLiteral("gone")));
    EXPECT_EQ(shell->selectedIndex(), 2);
    EXPECT_FALSE(take().contains(QStringLiteral("core detail gone")));
}

TEST_F(DesktopShellTest, countsShowTheNewestRefreshAndHideOnFailure)
{
    EXPECT_EQ(desktopTodayAttentionCount({}), 0);
    // The attention count is the sum of its four parts: 2 + 1 + 0 + 4 gives 7.
    EXPECT_EQ(desktopTodayAttentionCount({2, 1, 0, 4}), 7);

    makeShell();
    ASSERT_TRUE(test::waitUntil([&] { return shell->shownCounts().has_value(); }));
    // From here on each change of the store starts a load that waits, so two changes leave two
    // loads open at once.
    holdLoads = true;
    Q_EMIT store.changed();
    Q_EMIT store.changed();
    ASSERT_EQ(pendingLoads.size(), 2u);
    // The newer load finishes first and puts 3 on the records row. The older one then brings 9 and
    // must be ignored, or stale numbers would replace fresh ones.
    pendingLoads[1]->succeed({2, 3});
    EXPECT_EQ(row(2)->pill()->count(), 3);
    pendingLoads[0]->succeed({9, 9});
    EXPECT_EQ(row(2)->pill()->count(), 3);
    EXPECT_EQ(row(0)->pill()->count(), 2);

    holdLoads = false;
    failLoads = true;
    Q_EMIT store.changed();
    QCoreApplication::processEvents();
    EXPECT_TRUE(shell->countsFailed());
    // After a failed load the pills disappear instead of keeping the last numbers. The next load
    // that succeeds brings them back.
    EXPECT_EQ(row(0)->pill(), nullptr);
    EXPECT_EQ(row(2)->pill(), nullptr);
    failLoads = false;
    counts = {0, 4};
    Q_EMIT store.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(row(0)->pill(), nullptr); // 0 shows nothing
    EXPECT_EQ(row(2)->pill()->count(), 4);
}

TEST_F(DesktopShellTest, pillsKeepTheirSizeAndShrinkLongNumbers)
{
    makeShell();
    // One digit is measured as two, so 1 and 10 to 99 share one size.
    const int one = SidebarCountPill::diameterFor(1, shell);
    EXPECT_GE(one, 24);
    EXPECT_EQ(SidebarCountPill::diameterFor(10, shell), one);
    EXPECT_EQ(SidebarCountPill::diameterFor(99, shell), one);
    // Wide numbers let the pill grow, but not beyond 40 pixels. These pills are locals with the
    // shell as parent, and leaving the scope takes them off its child list before TearDown deletes
    // it.
    SidebarCountPill big(1000, shell);
    EXPECT_LE(big.width(), 40);
    EXPECT_GE(big.width(), one);
    SidebarCountPill huge(123456789, shell);
    // At the cap the width no longer grows, and the digits get smaller to fit instead.
    EXPECT_EQ(huge.width(), 40);
    EXPECT_LT(huge.numberPixelSize(), SidebarCountPill(1, shell).numberPixelSize());
}

TEST_F(DesktopShellTest, theSidebarShowsConflictsAndABlankClassAsUnassigned)
{
    makeShell();
    shell->sidebar()->setConflictCount(3);
    EXPECT_EQ(row(7)->badgeCount(), 3);
    // The name is made of plain spaces and an ideographic space, U+3000, which must count as blank
    // too.
    shell->sidebar()->setClassCard(QStringLiteral("   \u3000"), 2025, 2);
    EXPECT_EQ(shell->sidebar()->classCardLabel(), QStringLiteral("학급 미지정"));
    EXPECT_EQ(shell->sidebar()->classCardTerm(), QStringLiteral("2025학년도 2학기"));

    // A synced name that looks like markup shows as typed, in the tooltip too.
    const QString markup = QStringLiteral("<b>3-2</b><img src=x>");
    shell->sidebar()->setClassCard(markup, 2025, 2);
    auto *label = shell->findChild<QLabel *>(QStringLiteral("desktop-class-card-label"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Qt tooltips switch to rich text when the string looks like markup, so the name has to be
    // escaped there even though the label itself is plain text.
    EXPECT_TRUE(label->toolTip().contains(QStringLiteral("&lt;b&gt;3-2&lt;/b&gt;&lt;img src=x&gt;")));
    // Rendering the tooltip back to plain text shows that the reader sees exactly the name that
    // was set.
    QTextDocument shown;
    shown.setHtml(label->toolTip());
    EXPECT_EQ(shown.toPlainText(), markup);
}

TEST_F(DesktopShellTest, theBrandAndTheClassCardFollowTheFontSizeStep)
{
    makeShell();
    shell->sidebar()->setClassCard(QStringLiteral("3학년 2반"), 2025, 1);
    auto *brand = shell->findChild<QLabel *>(QStringLiteral("desktop-sidebar-brand"));
    auto *label = shell->findChild<QLabel *>(QStringLiteral("desktop-class-card-label"));
    auto *term = shell->findChild<QLabel *>(QStringLiteral("desktop-class-card-term"));
    ASSERT_TRUE(brand && label && term);
    struct Step {
        AppFontSize size;
        int brandSize, cardSize;
        const char *screen;
    };
    // Tries two far-apart size steps, so a label with a fixed size would fail at one of them.
    for (const Step &step : {Step{AppFontSize::step1, 20, 12, "sidebar-step1"},
                             Step{AppFontSize::step5, 32, 17, "sidebar-step5"}}) {
        SCOPED_TRACE(step.screen);
        // The theme is installed on the window while the shell is showing, so the labels have to
        // follow a live change.
        installAppTheme(window.get(), buildAppTheme(step.size));
        QCoreApplication::processEvents();
        EXPECT_EQ(brand->font().pixelSize(), step.brandSize);
        EXPECT_EQ(brand->font().weight(), QFont::Bold);
        EXPECT_EQ(label->font().pixelSize(), step.cardSize);
        EXPECT_EQ(label->font().weight(), QFont::DemiBold);
        EXPECT_EQ(term->font().pixelSize(), step.cardSize);
        EXPECT_EQ(label->text(), QStringLiteral("3학년 2반"));
        EXPECT_EQ(term->text(), QStringLiteral("2025학년도 1학기"));
        // The label must be at least as tall as a line of its new font, or the larger step would
        // cut the text off.
        EXPECT_GE(label->height(), QFontMetrics(label->font()).height());
        const QString folder = norvash::test::screensDir();
        QDir().mkpath(folder);
        EXPECT_TRUE(shell->sidebar()->grab().save(QDir(folder).filePath(QLatin1String(step.screen) + QStringLiteral(".png"))));
    }
}

TEST_F(DesktopShellTest, aClickedRowLooksUnfocusedAndTheKeyboardGivesItTheRing)
{
    makeShell();
    window->show();
    window->activateWindow();
    // A widget gets real keyboard focus only in an active window, and the focus checks below
    // depend on that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    SidebarNavRow *calendar = row(4);
    QTest::mouseClick(calendar, Qt::LeftButton);
    QTest::qWait(260); // the selection's fade
    ASSERT_TRUE(calendar->hasFocus());
    // Taken while the row has the focus from a mouse click. The picture after clearFocus() must be
    // identical, which shows that a click draws no ring.
    const QImage clicked = calendar->grab().toImage();
    calendar->clearFocus();
    EXPECT_EQ(calendar->grab().toImage(), clicked);

    calendar->setFocus(Qt::OtherFocusReason);
    // Shift does nothing to the row by itself, but it is a key press, and that is what brings out
    // the focus ring.
    QTest::keyClick(calendar, Qt::Key_Shift);
    EXPECT_NE(calendar->grab().toImage(), clicked);
    const QString folder = norvash::test::screensDir();
    QDir().mkpath(folder);
    EXPECT_TRUE(shell->sidebar()->grab().save(QDir(folder).filePath(QStringLiteral("sidebar-keyboard-focus.png"))));
}

TEST_F(DesktopShellTest, phoneRelayEventsAndTheFirstSyncBannerReachTheTeacher)
{
    makeShell();
    ASSERT_TRUE(jobEvents);
    // Another kind of event must stay silent, so the snack after it can come only from the relay
    // event.
    jobEvents({QStringLiteral("draft_ready"), QStringLiteral("s")});
    EXPECT_EQ(snacksShownOrQueued(), 0);
    jobEvents({QStringLiteral("phone_relay_ready"), QStringLiteral("s")});
    EXPECT_EQ(snack(), QStringLiteral("녹음 파일을 올렸어요. 폰에서 노르바시를 열면 글로 바꿔요."));
    // The snack must still be there after 3900 ms and must go once 200 more have passed, which
    // puts its life between 3.9 and 4.1 seconds of clock time.
    clock.advance(std::chrono::milliseconds(3900));
    QCoreApplication::processEvents();
    EXPECT_FALSE(snack().isEmpty());
    clock.advance(std::chrono::milliseconds(200));
    QCoreApplication::processEvents();
    // The virtual clock ends the snack, but the wait allows up to two real seconds for it to leave
    // the screen.
    EXPECT_TRUE(test::waitUntil([&] { return snack().isEmpty(); }, std::chrono::seconds(2)));

    auto *banner = shell->findChild<QWidget *>(QStringLiteral("desktop-initial-sync-banner"));
    EXPECT_FALSE(banner->isVisible());
    initialSyncFailed = true;
    // The flag is a plain member that announces nothing, so the shell has to be told to read it
    // again.
    shell->refreshDependencies();
    EXPECT_TRUE(banner->isVisible());
    shell->grab().save(QDir(norvash::test::screensDir()).filePath(QStringLiteral("shell-sync-banner.png")));
    auto *retry = banner->findChild<QAbstractButton *>(QStringLiteral("desktop-initial-sync-retry"));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(syncRetries, 1);
    initialSyncFailed = false;
    shell->refreshDependencies();
    EXPECT_FALSE(banner->isVisible());
}

TEST_F(DesktopShellTest, destroyingTheShellDuringItsWaitsIsQuiet)
{
    makeShell();
    // Sets up three open waits, one after another: a count load, a schedule read and the flush of
    // a section change.
    holdLoads = true;
    Q_EMIT store.changed();
    rowGate = std::make_shared<detail::Completion<std::monostate>>();
    DesktopNavigationIntent::scheduleId().set(QStringLiteral("sch"));
    flushGate = std::make_shared<detail::Completion<std::monostate>>();
    click(5);
    delete shell;
    // Discards what was logged while the shell lived, so the last check sees only what the
    // released coroutines do.
    take();
    // Finishes the waits after the shell is gone. None of them may touch it or go on to build a
    // page, so the log has to stay empty.
    for (auto &pending : pendingLoads)
        pending->succeed({1, 1});
    open(rowGate);
    open(flushGate);
    QCoreApplication::processEvents();
    EXPECT_EQ(take(), QStringList());
}

} // namespace
} // namespace norvash
