/*
 * Drives the students page from roster to dialogs and checks it through its widgets, its counters
 * and the calls it makes. Page tests seed what they need, open the page, wait for answers that
 * arrive later, then click and compare. Two counters recur: the query generation, which a retry or
 * a saved change raises, and the number of statistics entries. Replaced dependencies record what
 * the page asked for. Two plain tests check the badge, subtitle and overdue rules as functions
 * without a page. Later tests follow pushed pages in the test navigator or the real shell.
 */
#include "StudentsPageFixture.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/store/DemoStore.h"
#include "core/Async.h"
#include "data/AppDatabase.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/students/StudentDetailHeader.h"
#include "desktop/students/StudentTabs.h"
#include "desktop/students/StudentsEmptyRoster.h"
#include "desktop/students/StudentsPage.h"
#include "desktop/students/StudentsRosterColumn.h"
#include "desktop/students/StudentsRosterModel.h"
#include "desktop/students/StudentsRules.h"
#include "shared/students/PreparationCardScreen.h"
#include "ui/DesktopPageFrame.h"
#include "ui/KitText.h"
#include "domain/Entities.h"
#include "support/CoroTest.h"
#include "support/WaitAssert.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/ModalTestSupport.h"
#include "ui/PageNavigator.h"
#include "ui/SnackBar.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace norvash;
using namespace norvash::test;

namespace {

// --- roster ------------------------------------------------------------------------------

TEST_F(StudentsPageTest, ListsTheRosterByNumberUnderTheClassLabelAndShowsTheFirstStudent)
{
    addRecord(QStringLiteral("r1"), QStringLiteral("s3"), 3);
    addEvidence(QStringLiteral("e1"), QStringLiteral("r1"), QStringLiteral("s3"), "pending", "strength");
    addEvidence(QStringLiteral("e2"), QStringLiteral("r1"), QStringLiteral("s3"), "reviewed", "strength");
    addRecord(QStringLiteral("r2"), QStringLiteral("s7"), 2);
    open(args());
    // Statistics arrive after the page opens. The badge of s7 marks their arrival for the roster,
    // so the badges of s3 can be read below without another wait.
    ASSERT_TRUE(waitUntil([this] { return badgesOf(QStringLiteral("s7")) == QStringList{QStringLiteral("기록 1")}; }));

    // Sorted by number, not text: the seeds come as 12, 3, 7, and as text 12 would lead.
    EXPECT_EQ(listedIds(), (QStringList{QStringLiteral("s3"), QStringLiteral("s7"), QStringLiteral("s12")}));
    EXPECT_EQ(labelText(QStringLiteral("students-roster-title")), QStringLiteral("학생"));
    EXPECT_EQ(labelText(QStringLiteral("students-roster-class-count")), QStringLiteral("2학년 3반 · 3명"));
    EXPECT_EQ(page->shownStudent()->id, QStringLiteral("s3"));
    EXPECT_EQ(page->selectedId(), QStringLiteral("s3"));
    EXPECT_EQ(badgesOf(QStringLiteral("s3")), (QStringList{QStringLiteral("검토 1"), QStringLiteral("+1")}));
    EXPECT_TRUE(model()->index(2).data(StudentsRosterModel::NoRecordsRole).toBool());
    EXPECT_EQ(page->rosterColumn()->width(), StudentsRosterColumn::columnWidth);
    // The header gets a wait of its own, apart from the roster's. Its first day comes from the
    // record added for 3 March.
    ASSERT_TRUE(waitUntil([this] { return page->header()->kpi(0)->valueText() == QStringLiteral("1"); }));
    EXPECT_EQ(page->header()->subtitle(), QStringLiteral("2학년 3반 3번 · 3월 3일부터 기록"));
    EXPECT_EQ(selectedLog.last(), QStringLiteral("s3"));
    EXPECT_FALSE(saveScreen(window.get(), QStringLiteral("students-page")).isEmpty());
}

// SetUp saves this class with neither grade nor name, so the store has no label and the page falls
// back to a general one; the head count stays.
TEST_F(StudentsPageNoClassTest, CallsTheClassOurClassWithoutOne)
{
    open(args());
    EXPECT_EQ(labelText(QStringLiteral("students-roster-class-count")), QStringLiteral("우리 반 · 3명"));
}

// Pins the precedence: pending, then strengths, then the plain record count, which appears only if
// the other counts are zero. With {5, 2, 3, 0} the pending 2 gets its badge and the strengths
// become +1, which stands for the one badge held back, not for three strengths. With {5, 0, 0, 4}
// the fourth count brings no badge and also suppresses the record count.
TEST(StudentsRosterRules, BadgesFollowPendingThenStrengthsAndNeverShowConcerns)
{
    using V = desktop::DBadgeVariant;
    struct Case {
        StudentRecordStats stats;
        bool noRecords;
        QList<StudentRosterBadge> badges;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, true, {}},
        {{5, 2, 3, 0}, false, {{QStringLiteral("검토 2"), V::orange}, {QStringLiteral("+1"), V::neutral}}},
        {{5, 0, 3, 0}, false, {{QStringLiteral("강점 3"), V::green}}},
        {{5, 0, 0, 4}, false, {}},
        {{5, 0, 0, 0}, false, {{QStringLiteral("기록 5"), V::neutral}}},
    };
    for (const Case &c : cases) {
        const StudentRosterTrailing trailing = studentRosterTrailing(c.stats);
        EXPECT_EQ(trailing.noRecords, c.noRecords) << c.stats.records << c.stats.pending;
        EXPECT_EQ(trailing.badges, c.badges) << c.stats.records << c.stats.pending << c.stats.strengths;
    }
}

TEST_F(StudentsPageTest, SearchListsMatchingNamesAndKeepsCountingTheWholeRoster)
{
    open(args());
    QLineEdit *search = page->rosterColumn()->searchField();
    EXPECT_EQ(search->placeholderText(), QStringLiteral("학생 이름으로 찾기"));
    search->setFocus();

    // Blanks alone do not filter, yet the field is not empty, so the clear action shows.
    typeText(search, QStringLiteral("   "));
    settle();
    EXPECT_EQ(listedIds().size(), 3);
    EXPECT_TRUE(page->rosterColumn()->clearSearchAction()->isVisible());

    search->clear();
    // One syllable from inside a name is enough; among the seeds it occurs only in the name of s3.
    typeText(search, QStringLiteral("하"));
    settle();
    EXPECT_EQ(listedIds(), QStringList{QStringLiteral("s3")});

    search->clear();
    typeText(search, QStringLiteral("없는"));
    settle();
    EXPECT_TRUE(visible(QStringLiteral("students-roster-no-match")));
    EXPECT_EQ(labelText(QStringLiteral("students-roster-no-match")), QStringLiteral("이름이 일치하는 학생이 없어요."));
    // The head count is that of the class, not of the matches: still 3 with nothing listed.
    EXPECT_EQ(labelText(QStringLiteral("students-roster-class-count")), QStringLiteral("2학년 3반 · 3명"));

    QAction *clear = page->rosterColumn()->clearSearchAction();
    EXPECT_EQ(clear->toolTip(), QStringLiteral("검색어 지우기"));
    clear->trigger();
    settle();
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_FALSE(clear->isVisible());
    EXPECT_EQ(listedIds().size(), 3);
}

TEST_F(StudentsPageTest, NamesThatLookLikeMarkupStayText)
{
    // Number 1 puts this student ahead of the seeds, so the page shows it first and it stands in
    // row 0. The put happens after the store is bound, hence the wait for a fourth student.
    runCoro(repos().students().put(
        StudentEntity{QStringLiteral("s1"), QStringLiteral("c1"), QStringLiteral("<b>굵게</b>"), 1}));
    ASSERT_TRUE(waitUntil([this] { return store.students().size() == 4; }));
    open(args());
    EXPECT_EQ(page->shownStudent()->name, QStringLiteral("<b>굵게</b>"));
    auto *subtitle = pageChild<QLabel>(QStringLiteral("student-detail-subtitle"));
    ASSERT_TRUE(subtitle);
    // A label left on automatic format would take such a name for rich text, so the format has to
    // be plain.
    EXPECT_EQ(subtitle->textFormat(), Qt::PlainText);
    EXPECT_EQ(model()->index(0).data(StudentsRosterModel::NameRole).toString(), QStringLiteral("<b>굵게</b>"));
}

// --- selection -----------------------------------------------------------------------------

TEST_F(StudentsPageTest, AnUnknownInitialStudentShowsTheFirstUntilTheStoreNotifies)
{
    // Showing and selecting differ here: the page falls back to s3 for display but keeps the
    // requested id, which matches no row, so none is marked as selected.
    open(args(QStringLiteral("gone")));
    EXPECT_EQ(page->shownStudent()->id, QStringLiteral("s3"));
    EXPECT_EQ(page->selectedId(), QStringLiteral("gone"));
    for (int row = 0; row < model()->rowCount(); ++row)
        EXPECT_FALSE(model()->index(row).data(StudentsRosterModel::SelectedRole).toBool());

    // Loading again makes the store notify without changing the students; the selection then
    // settles on s3, which is row 0.
    runCoro(store.retryHydration());
    settle();
    EXPECT_EQ(page->selectedId(), QStringLiteral("s3"));
    EXPECT_TRUE(model()->index(0).data(StudentsRosterModel::SelectedRole).toBool());
}

TEST_F(StudentsPageTest, RepeatedParametersChangeNothingAndANewRequestReselects)
{
    // The 1 is the request number. Together with the student id it decides whether later arguments
    // are a new request or a mere repeat.
    open(args(QStringLiteral("s7"), 1));
    EXPECT_EQ(page->shownStudent()->id, QStringLiteral("s7"));
    clickRow(QStringLiteral("s12"));
    EXPECT_EQ(page->shownStudent()->id, QStringLiteral("s12"));
    EXPECT_EQ(selectedLog.last(), QStringLiteral("s12"));
    // Filters are set so the test can tell a repeat, which leaves them, from a reselection, which
    // empties them.
    StudentTimelineFilters filters;
    filters.kind = RecordKind::observation;
    filters.pendingOnly = true;
    page->setFilters(filters);

    page->setArgs(args(QStringLiteral("s7"), 1));
    settle();
    EXPECT_EQ(page->shownStudent()->id, QStringLiteral("s12"));
    EXPECT_FALSE(page->filters().isEmpty());

    // A new number without a student asks for nobody, so s12 stays.
    page->setArgs(args(std::nullopt, 2));
    EXPECT_EQ(page->shownStudent()->id, QStringLiteral("s12"));

    // The number is still 2 but the id goes from none to s7, which is enough to select s7 and drop
    // the filters.
    page->setArgs(args(QStringLiteral("s7"), 2));
    settle();
    EXPECT_EQ(page->shownStudent()->id, QStringLiteral("s7"));
    EXPECT_TRUE(page->filters().isEmpty());
}

TEST_F(StudentsPageTest, DeletingTheShownStudentFallsBackToTheFirstByNumber)
{
    open(args(QStringLiteral("s7")));
    // Deleted through the repository, so the store is told and drops to two students. The fallback
    // goes by number: 3 comes before 12.
    runCoro(repos().softDelete(QStringLiteral("students"), QStringLiteral("s7")));
    ASSERT_TRUE(waitUntil([this] { return store.students().size() == 2; }));
    settle();
    EXPECT_EQ(page->shownStudent()->id, QStringLiteral("s3"));
    EXPECT_EQ(page->selectedId(), QStringLiteral("s3"));
    EXPECT_EQ(selectedLog.last(), QStringLiteral("s3"));
}

TEST_F(StudentsPageEmptyTest, AnEmptyRosterOffersTheImportInTheColumnAndTheDetail)
{
    // Counts the clicks that reach the import. The stub returns without adding students, so the
    // roster stays empty and both panels remain for the loop.
    int imports = 0;
    StudentsPageDeps d = deps();
    d.rosterImport = [&imports](QWidget *) -> QCoro::Task<> {
        ++imports;
        co_return;
    };
    open(std::move(d), args());
    EXPECT_EQ(page->shownStudent(), nullptr);
    // Every frame reports nobody (a store reload meanwhile adds a frame).
    ASSERT_FALSE(selectedLog.isEmpty());
    EXPECT_EQ(selectedLog.count(QStringLiteral("(none)")), selectedLog.size());
    const QList<StudentsEmptyRoster *> panels = page->findChildren<StudentsEmptyRoster *>();
    // One panel stands in the roster column and one in the detail area. Each has the same two
    // lines and a button, and one click on each makes 2 imports.
    ASSERT_EQ(panels.size(), 2);
    for (StudentsEmptyRoster *panel : panels) {
        EXPECT_TRUE(panel->isVisible());
        QStringList texts;
        for (QLabel *label : panel->findChildren<QLabel *>())
            texts.append(label->text());
        EXPECT_EQ(texts, (QStringList{QStringLiteral("학생 명부가 비어 있어요."),
                                      QStringLiteral("엑셀에서 번호와 이름을 복사해 붙여넣으세요.")}));
        auto *button = panel->findChild<QPushButton *>();
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), QStringLiteral("명부 가져오기"));
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    EXPECT_EQ(imports, 2);
}

// --- header --------------------------------------------------------------------------------

TEST_F(StudentsPageTest, HeaderCountsOnlyAcceptedOpenPromisesDueBeforeToday)
{
    // Each promise but p1 misses one condition as of 4 March: p2 is due that day, p3 is only
    // suggested, p4 is done. So the overdue figure is 1. Of the evidence, the reviewed e1 counts
    // as a strength and the pending e2 as waiting for review.
    addRecord(QStringLiteral("r1"), QStringLiteral("s7"), 4);
    addRecord(QStringLiteral("r2"), QStringLiteral("s7"), 2);
    addEvidence(QStringLiteral("e1"), QStringLiteral("r1"), QStringLiteral("s7"), "reviewed", "strength");
    addEvidence(QStringLiteral("e2"), QStringLiteral("r1"), QStringLiteral("s7"), "pending", "concern");
    addPromise(QStringLiteral("p1"), QStringLiteral("s7"), "accepted", "open", QDate(2026, 3, 3));
    addPromise(QStringLiteral("p2"), QStringLiteral("s7"), "accepted", "open", QDate(2026, 3, 4));
    addPromise(QStringLiteral("p3"), QStringLiteral("s7"), "suggested", "open", QDate(2026, 3, 1));
    addPromise(QStringLiteral("p4"), QStringLiteral("s7"), "accepted", "done", QDate(2026, 3, 1));
    runCoro(repos().students().put(StudentEntity{QStringLiteral("s7"), QStringLiteral("c1"), QStringLiteral("박서준"), 7}));
    open(args(QStringLiteral("s7")));
    StudentDetailHeader *header = page->header();
    ASSERT_TRUE(waitUntil([header] { return header->kpi(0)->valueText() == QStringLiteral("2"); }));

    QStringList labels;
    for (StudentKpi *kpi : header->findChildren<StudentKpi *>())
        labels.append(kpi->findChild<QLabel *>(QStringLiteral("student-kpi-label"))->text());
    EXPECT_EQ(labels, (QStringList{QStringLiteral("기록"), QStringLiteral("강점"), QStringLiteral("약속 · 기한 지남"),
                                   QStringLiteral("검토 대기")}));
    EXPECT_EQ(header->kpi(1)->valueText(), QStringLiteral("1"));
    EXPECT_EQ(header->kpi(2)->valueText(), QStringLiteral("1"));
    EXPECT_TRUE(header->kpi(2)->isAlert());
    EXPECT_EQ(header->kpi(3)->valueText(), QStringLiteral("1"));
    // The first day is that of the earliest record, 2 March from r2, though r1 was added before
    // it.
    EXPECT_EQ(header->subtitle(), QStringLiteral("2학년 3반 7번 · 3월 2일부터 기록"));
}

TEST(StudentsHeaderRules, SecondLineAndOverduePromises)
{
    const QDateTime march4(QDate(2026, 3, 4), QTime(9, 0));
    // Number and first day are left out when unknown: 0 drops the number, an empty optional drops
    // the day together with the separator before it.
    EXPECT_EQ(studentHeaderSubtitle(QStringLiteral("우리 반"), 7, march4), QStringLiteral("우리 반 7번 · 3월 4일부터 기록"));
    EXPECT_EQ(studentHeaderSubtitle(QStringLiteral("우리 반"), 7, std::nullopt), QStringLiteral("우리 반 7번"));
    EXPECT_EQ(studentHeaderSubtitle(QStringLiteral("우리 반"), 0, march4), QStringLiteral("우리 반 · 3월 4일부터 기록"));

    auto promise = [](const char *review, const char *status, std::optional<QDate> due) {
        PromiseQueryItem item;
        item.reviewState = QString::fromLatin1(review);
        item.status = QString::fromLatin1(status);
        if (due)
            item.dueOn = QDateTime(*due, QTime(0, 0));
        return item;
    };
    const QDate today(2026, 3, 4);
    // Overdue means strictly before today. With today at 4 March, 3 March counts and 4 March does
    // not; a promise without a due day, merely suggested or already done does not count either.
    EXPECT_EQ(studentOverduePromiseCount({promise("accepted", "open", today.addDays(-1))}, today), 1);
    EXPECT_EQ(studentOverduePromiseCount({promise("accepted", "open", today)}, today), 0);
    EXPECT_EQ(studentOverduePromiseCount({promise("accepted", "open", std::nullopt)}, today), 0);
    EXPECT_EQ(studentOverduePromiseCount({promise("suggested", "open", today.addDays(-3))}, today), 0);
    EXPECT_EQ(studentOverduePromiseCount({promise("accepted", "done", today.addDays(-3))}, today), 0);
}

TEST_F(StudentsPageTest, AFailingHeaderLoadShowsZerosAndNoFirstDay)
{
    addRecord(QStringLiteral("r1"), QStringLiteral("s3"), 2);
    // Set before the page opens, so the first load already fails. The record of s3 gives the zero
    // its meaning: a load that worked would show 1.
    failStats = true;
    open(args());
    settle();
    // The zeros give no sign of when the load has failed, so a fixed pause takes the place of
    // waitUntil.
    QTest::qWait(50);
    settle();
    EXPECT_EQ(page->header()->kpi(0)->valueText(), QStringLiteral("0"));
    EXPECT_EQ(page->header()->subtitle(), QStringLiteral("2학년 3반 3번"));
}

TEST_F(StudentsPageTest, ActionsSitRightOfTheNameFrom500PixelsAndBelowItUnder)
{
    open(args());
    StudentDetailHeader *header = page->header();
    // The detail area is the window less the roster column and its margins.
    const int around = StudentsRosterColumn::columnWidth + 48;
    // 500 and 499 are the two sides of the limit, and 800 checks that the actions return to the
    // right after having moved below.
    for (const auto &[width, below] : {std::pair{500, false}, std::pair{499, true}, std::pair{800, false}}) {
        window->resize(around + width, 800);
        settle();
        // Stops the test if column and margins no longer add up, since the results would then
        // belong to another width.
        ASSERT_EQ(header->width(), width);
        EXPECT_EQ(header->actionsBelow(), below) << width;
        EXPECT_TRUE(header->actions()->isVisible());
        if (width == 499)
            saveScreen(window.get(), QStringLiteral("students-page-narrow"));
    }
}

// --- tabs and the 학생부 body ---------------------------------------------------------------

TEST_F(StudentsPageSlotsTest, TabsSwitchTheBodyAndTheBehaviourDraftIsNotOffered)
{
    // Tab 0 holds the timeline and tab 1 the record slots. The slots may take a while to appear,
    // hence the wait after the first click and none on the way back.
    open(args(QStringLiteral("s3")));
    ASSERT_TRUE(page->recordSlotsEnabled());
    ASSERT_TRUE(page->tabs());
    EXPECT_TRUE(visible(QStringLiteral("student-timeline")));
    EXPECT_FALSE(pageChild(QStringLiteral("student-behavior-materials")));
    QTest::mouseClick(page->tabs()->tab(1), Qt::LeftButton);
    settle();
    EXPECT_TRUE(page->showStudentRecord());
    ASSERT_TRUE(waitUntil([this] { return visible(QStringLiteral("desktop-record-slots")); }));
    EXPECT_EQ(page->studentRowEntries(), 1);
    QTest::mouseClick(page->tabs()->tab(0), Qt::LeftButton);
    settle();
    EXPECT_FALSE(page->showStudentRecord());
    EXPECT_TRUE(visible(QStringLiteral("student-timeline")));
}

TEST_F(StudentsPageSlotsTest, AStudentRowWithoutAClassCannotShowItsRecordSlots)
{
    // The store keeps both students: the raw writes do not notify it.
    exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
    // Two ways to lack a class: s3 keeps its row with an empty class id, s7 has no row at all.
    // Foreign keys are off meanwhile because an empty id refers to no class.
    exec(QStringLiteral("UPDATE students SET class_id = '' WHERE id = 's3'"));
    exec(QStringLiteral("DELETE FROM students WHERE id = 's7'"));
    exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    for (const QString id : {QStringLiteral("s3"), QStringLiteral("s7")}) {
        open(args(id, 1, true));
        ASSERT_TRUE(waitUntil([this] { return visible(QStringLiteral("student-record-no-class")); })) << id.toStdString();
        EXPECT_EQ(labelText(QStringLiteral("student-record-no-class")), QStringLiteral("반 정보를 불러오지 못했어요."));
        EXPECT_TRUE(visible(QStringLiteral("student-tabs")));
        delete page;
    }
}

TEST_F(StudentsPageTest, WithoutRecordSlotsThereAreNoTabsAndTheBehaviourDraftIsOffered)
{
    // Asks for the record view, but with slots off that request has no effect and the timeline
    // shows.
    open(args(QStringLiteral("s3"), 1, true));
    EXPECT_FALSE(page->recordSlotsEnabled());
    EXPECT_FALSE(page->tabs());
    EXPECT_TRUE(visible(QStringLiteral("student-timeline")));
    EXPECT_FALSE(pageChild(QStringLiteral("student-record-body")));
    ASSERT_TRUE(visible(QStringLiteral("student-behavior-materials")));
    clickButton(QStringLiteral("student-behavior-materials"));
    clickButton(QStringLiteral("student-complaint-materials"));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("materials 행동특성 초안 s3"), QStringLiteral("materials 민원 경위 자료 s3")}));
}

TEST_F(StudentsPageTest, WithoutStorageTheRosterStillListsTheStoresStudents)
{
    StudentsPageDeps d = deps();
    // Without a coordinator the names still come from the store, but there are no statistics: the
    // first row reads as having no records, and the detail area shows a notice.
    d.coordinator = nullptr;
    open(std::move(d), args());
    EXPECT_EQ(listedIds().size(), 3);
    EXPECT_TRUE(model()->index(0).data(StudentsRosterModel::NoRecordsRole).toBool());
    EXPECT_TRUE(visible(QStringLiteral("students-detail-no-storage")));
    EXPECT_EQ(labelText(QStringLiteral("students-detail-no-storage")), QStringLiteral("기록 저장소를 준비하고 있어요."));
}

// --- statistics ---------------------------------------------------------------------------

TEST_F(StudentsPageTest, AFailingStatisticsLoadOffersARetryThatRecovers)
{
    addRecord(QStringLiteral("r1"), QStringLiteral("s3"), 2);
    failStats = true;
    open(args());
    ASSERT_TRUE(waitUntil([this] { return visible(QStringLiteral("students-roster-error")); }));
    EXPECT_FALSE(visible(QStringLiteral("students-search")));
    auto *error = pageChild(QStringLiteral("students-roster-error"));
    auto *title = error->findChild<KoreanWordText *>(QStringLiteral("d-state-title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("학생 기록을 불러오지 못했어요."));
    auto *retry = error->findChild<QPushButton *>();
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->text(), QStringLiteral("다시 시도"));

    // Cleared before the click, or the retry would fail like the first load.
    failStats = false;
    const int generation = page->queryGeneration();
    QTest::mouseClick(retry, Qt::LeftButton);
    // Checked straight after the click, without a settle, so the click itself must raise the
    // generation. One statistics entry is left here, whereas a saved memo adds one to those
    // already present.
    EXPECT_EQ(page->queryGeneration(), generation + 1);
    EXPECT_EQ(page->rosterStatsEntries(), 1);
    EXPECT_EQ(page->studentRowEntries(), 0);
    ASSERT_TRUE(waitUntil([this] { return badgesOf(QStringLiteral("s3")) == QStringList{QStringLiteral("기록 1")}; }));
    EXPECT_TRUE(visible(QStringLiteral("students-search")));
}

TEST_F(StudentsPageTest, TheAllRecordsRowCountsUnassignedRecordsAndOpensTheRecords)
{
    addUnassignedRecord(QStringLiteral("u1"));
    addUnassignedRecord(QStringLiteral("u2"));
    open(args());
    // The badge is missing until the count has loaded, so the wait looks for the widget itself.
    ASSERT_TRUE(waitUntil([this] { return pageChild<desktop::DBadge>(QStringLiteral("students-unassigned-badge")); }));
    auto *badge = pageChild<desktop::DBadge>(QStringLiteral("students-unassigned-badge"));
    EXPECT_EQ(badge->variant(), desktop::DBadgeVariant::apricot);
    EXPECT_EQ(badge->accessibleName(), QStringLiteral("학생 미지정 2"));
    QWidget *row = pageChild(QStringLiteral("students-all-records"));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
    EXPECT_EQ(calls, QStringList{QStringLiteral("records")});
}

// --- adding a record ------------------------------------------------------------------------

TEST_F(StudentsPageTest, TheAddRecordModalOffersThreeWaysAndDismissingDoesNothing)
{
    open(args());
    clickButton(QStringLiteral("student-add-record"));
    ASSERT_TRUE(card());
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("기록"));
    EXPECT_EQ(card()->width(), 480);
    QStringList titles;
    // The name prefix picks out the choices among the card's buttons. Title and description are
    // joined with "|" so that one comparison covers both, and the order too.
    for (QAbstractButton *choice : card()->findChildren<QAbstractButton *>())
        if (choice->objectName().startsWith(QStringLiteral("student-add-record-")))
            titles.append(choice->text() + QLatin1Char('|') + choice->accessibleDescription());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("메모 쓰기|학생 이름을 연결해 관찰 메모를 남겨요."),
                                   QStringLiteral("글로 상담 입력|상담 내용을 AI가 기록으로 정리해요."),
                                   QStringLiteral("파일 가져오기|사진·문서를 이 학생의 기록으로 연결해요.")}));
    const qsizetype records = runCoro(repos().all(QStringLiteral("records"))).size();
    // The store may still report a late change of its own (a reload for new account data), and each
    // one queries again; dismissing the modal must add no query of its own.
    QObject noticeCounter;
    int storeNotices = 0;
    // noticeCounter is the connection's context object: when it goes at the end of the test, so
    // does the connection, while the store lives on with the fixture.
    QObject::connect(&store, &DemoStore::changed, &noticeCounter, [&storeNotices] { ++storeNotices; });
    const int generation = page->queryGeneration();
    pressEscape();
    NORVASH_ASSERT_EVENTUALLY(!top());
    settle();
    // With one late notice, for example, the generation has to rise by exactly one; with none it
    // must not move.
    EXPECT_EQ(page->queryGeneration(), generation + storeNotices);
    EXPECT_TRUE(navigator->pushed.isEmpty());
    EXPECT_EQ(runCoro(repos().all(QStringLiteral("records"))).size(), records);
}

TEST_F(StudentsPageTest, ASavedMemoRaisesTheGenerationAndACancelledOneChangesNothing)
{
    // First a cancelled memo, then a saved one. The generation is read anew in each round, so
    // adding round expects +0 for the answer false and +1 for true; the statistics entries follow
    // the same count.
    QList<bool> answers{false, true};
    QStringList memoFor;
    StudentsPageDeps d = deps();
    d.writeMemo = [&](QWidget *, Student student) -> QCoro::Task<bool> {
        memoFor.append(student.id);
        co_return answers.takeFirst();
    };
    open(std::move(d), args(QStringLiteral("s7")));
    for (int round = 0; round < 2; ++round) {
        const int generation = page->queryGeneration();
        const int entries = page->rosterStatsEntries();
        clickButton(QStringLiteral("student-add-record"));
        QAbstractButton *memo = find<QAbstractButton>(QStringLiteral("student-add-record-memo"));
        ASSERT_TRUE(memo);
        QTest::mouseClick(memo, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return memoFor.size() == round + 1; }));
        settle();
        EXPECT_EQ(page->queryGeneration(), generation + round);
        EXPECT_EQ(page->rosterStatsEntries(), entries + round);
    }
    EXPECT_EQ(memoFor, (QStringList{QStringLiteral("s7"), QStringLiteral("s7")}));
}

TEST_F(StudentsPageTest, CounselPushesTheTextEntryPageForTheStudentThenRetries)
{
    std::optional<TextEntryPageOptions> made;
    StudentsPageDeps d = deps();
    d.textEntryPage = [&made](TextEntryPageOptions options) -> QWidget * {
        // Keeps the options, so the test can read them and later call their close callback in
        // place of the page.
        made = options;
        auto *stand = new QWidget;
        stand->setObjectName(QStringLiteral("text-entry-stand-in"));
        return stand;
    };
    open(std::move(d), args(QStringLiteral("s12")));
    clickButton(QStringLiteral("student-add-record"));
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("student-add-record-counsel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return navigator->pushed.size() == 1; }));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->studentId, QStringLiteral("s12"));
    EXPECT_FALSE(made->consumeDraftContext);
    // Read while the text entry page is still open: the generation rises only once that page has
    // closed.
    const int generation = page->queryGeneration();
    made->close();
    ASSERT_TRUE(waitUntil([&] { return page->queryGeneration() == generation + 1; }));
    EXPECT_TRUE(navigator->pushed.isEmpty());
}

TEST_F(StudentsPageTest, ImportStartsWithTheStudentAndAnEmptyClassLabel)
{
    std::optional<M4ImportStart> started;
    std::optional<M4ImportKind> kind;
    StudentsPageDeps d = deps();
    d.startImport = [&](QWidget *, M4ImportKind k, M4ImportStart start) -> QCoro::Task<bool> {
        kind = k;
        started = std::move(start);
        co_return true;
    };
    open(std::move(d), args(QStringLiteral("s7")));
    const int generation = page->queryGeneration();
    clickButton(QStringLiteral("student-add-record"));
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("student-add-record-import")), Qt::LeftButton);
    // The generation rises after the import has answered true, so by now the stub has filled both
    // kind and started.
    ASSERT_TRUE(waitUntil([&] { return page->queryGeneration() == generation + 1; }));
    ASSERT_TRUE(started && started->initialStudent);
    EXPECT_EQ(kind, M4ImportKind::anything);
    EXPECT_EQ(started->initialStudent->id, QStringLiteral("s7"));
    EXPECT_EQ(started->initialStudent->number, 7);
    EXPECT_EQ(started->initialStudent->name, QStringLiteral("박서준"));
    EXPECT_TRUE(started->initialStudent->classLabel.isEmpty());
}

TEST_F(StudentsPageTest, PreparationPushesItsPageAndFailuresOfOpenedDialogsReachTheReporter)
{
    std::optional<StudentsPreparationArgs> made;
    StudentsPageDeps d = deps();
    d.preparationPage = [&made](StudentsPreparationArgs args) -> QWidget * {
        made = args;
        return new QWidget;
    };
    d.writeMemo = [](QWidget *, Student) -> QCoro::Task<bool> {
        // The co_return after the throw makes this lambda a coroutine, so the exception travels in
        // the task. Without it the lambda would throw straight at its caller.
        throw std::runtime_error("memo dialog broke");
        co_return false;
    };
    open(std::move(d), args(QStringLiteral("s3")));
    clickButton(QStringLiteral("student-preparation"));
    ASSERT_TRUE(waitUntil([this] { return navigator->pushed.size() == 1; }));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->studentId, QStringLiteral("s3"));
    EXPECT_EQ(made->studentName, QStringLiteral("김하늘"));
    EXPECT_TRUE(made->followUp && made->followUp->m3 && made->queries);
    made->close();
    ASSERT_TRUE(waitUntil([this] { return navigator->pushed.isEmpty(); }));

    clickButton(QStringLiteral("student-add-record"));
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("student-add-record-memo")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return !uncaught.isEmpty(); }));
    // The reporter receives the label of the action that failed, and the page outlives the
    // failure.
    EXPECT_EQ(uncaught, QStringList{QStringLiteral("students add record")});
    EXPECT_TRUE(page);
}

TEST_F(StudentsPageTest, PreparationOpensTheStudentsCardWhoseRowsOpenTheirRecords)
{
    addRecord(QStringLiteral("r1"), QStringLiteral("s3"), 2);
    QStringList shownRecords;
    StudentsPageDeps d = deps();
    d.showDesktopCoreRecordDetail = [&shownRecords](QWidget *, DesktopCoreRecordDetailArgs args,
                                                    std::function<void()>) -> QCoro::Task<bool> {
        shownRecords.append(args.item.id);
        co_return false;
    };
    open(std::move(d), args(QStringLiteral("s3")));
    clickButton(QStringLiteral("student-preparation"));
    ASSERT_TRUE(waitUntil([this] { return navigator->pushed.size() == 1; }));
    QPointer<PreparationCardScreen> card = qobject_cast<PreparationCardScreen *>(navigator->pushed.first().data());
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitUntil([&card] { return !card->isLoading(); }));
    EXPECT_EQ(card->frame()->header()->findChild<ElidedText *>(QStringLiteral("d-page-title"))->text(),
              QStringLiteral("김하늘 상담 준비"));
    auto *row = card->findChild<QWidget *>(QStringLiteral("preparation-record-r1"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    ASSERT_TRUE(waitUntil([&shownRecords] { return !shownRecords.isEmpty(); }));
    EXPECT_EQ(shownRecords, QStringList{QStringLiteral("r1")});
    // The back link has to pop the card, and the empty uncaught list shows that no detached
    // failure was reported on the way.
    QTest::mouseClick(card->frame()->header()->backLink(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return navigator->pushed.isEmpty(); }));
    EXPECT_TRUE(uncaught.isEmpty());
}

TEST_F(StudentsPageTest, InsideTheShellItReportsTheStudentAndUsesItsSections)
{
    DesktopPageRegistry registry = DesktopPageRegistry::standard();
    // The shell builds the page, so the factory hands it to the fixture's pointer; without that,
    // clickRow and the other helpers would have no page.
    registry.studentsPage = [this](DesktopStudentsPageArgs shellArgs) -> QWidget * {
        StudentsPageDeps d = StudentsPageDeps::forCoordinator(*instance->session, store);
        d.textEntryPage = [](TextEntryPageOptions) -> QWidget * { return new QWidget; };
        // fromShell turns the shell's arguments into the page's own, so selections and ways out
        // reach the shell, not the logs that deps and args fill.
        page = new StudentsPage(std::move(d), StudentsPageArgs::fromShell(std::move(shellArgs)));
        return page;
    };
    auto *shell = new DesktopShell(DesktopShellData::forCoordinator(*instance->session, store), store, registry);
    navigator->layout()->addWidget(shell);
    settle();
    runCoro(shell->openStudent(QStringLiteral("s7")));
    settle();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->shownStudent()->id, QStringLiteral("s7"));
    ASSERT_TRUE(shell->selectedStudent());
    EXPECT_EQ(shell->selectedStudent()->id, QStringLiteral("s7"));
    // The selection runs both ways: openStudent has reached the page, and now a click in the
    // roster has to reach the shell.
    clickRow(QStringLiteral("s12"));
    EXPECT_EQ(shell->selectedStudent()->id, QStringLiteral("s12"));

    clickButton(QStringLiteral("student-add-record"));
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("student-add-record-counsel")), Qt::LeftButton);
    // The text entry page is pushed on the shell here, not on the test navigator, and has to be
    // popped there.
    ASSERT_TRUE(waitUntil([shell] { return shell->pushedPageCount() == 1; }));
    shell->popPage(shell->topPage());
    ASSERT_TRUE(waitUntil([shell] { return shell->pushedPageCount() == 0; }));

    // The student chosen by the click, s12, goes along to the materials section, not s7 from the
    // start.
    clickButton(QStringLiteral("student-complaint-materials"));
    ASSERT_TRUE(waitUntil([shell] { return shell->selectedIndex() == DesktopShell::materials; }));
    EXPECT_EQ(shell->materialsTitle(), QStringLiteral("민원 경위 자료"));
    EXPECT_EQ(shell->materialsStudentId(), QStringLiteral("s12"));

    runCoro(shell->openStudent(QStringLiteral("s3")));
    settle();
    QWidget *row = pageChild(QStringLiteral("students-all-records"));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
    ASSERT_TRUE(waitUntil([shell] { return shell->selectedIndex() == DesktopShell::records; }));
    EXPECT_FALSE(shell->recordsFilter());
    // Deleted before TearDown, while the store and session it was built on still exist. The page
    // inside it goes too, and the fixture's pointer turns null.
    delete shell;
}

TEST_F(StudentsPageTest, AnswersAfterThePageIsGoneAreDropped)
{
    open(args());
    // Deleted right after opening, when loads may still be running. The reload and the pause give
    // late answers a chance to arrive; one that reached for the page could crash or report an
    // error.
    delete page;
    runCoro(store.retryHydration());
    QTest::qWait(50);
    settle();
    EXPECT_TRUE(uncaught.isEmpty());
}

} // namespace
